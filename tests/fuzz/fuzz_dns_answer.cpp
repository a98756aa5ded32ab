// DNS answers from a server (RFC 1035 §4.1), as wide-area DNS-SD reads them: every reader on the
// same message, asked about the name of its first question. Input: one DNS message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "DeviceSearch/Network/WideArea/DnsMessage.h"

namespace {

using namespace km::widearea;

// The wire length of name, which a reader must never let exceed 255 octets.
std::size_t octets(const DnsName& name) {
  std::size_t total = 1;
  for (const std::string& label : name) {
    if (label.empty() || label.size() > kMaxLabelOctets) __builtin_trap();
    total += 1 + label.size();
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > UINT16_MAX) return 0;  // a message over TCP has a 16-bit length
  // Exact-size heap copy, so that the sanitizers see a read one byte past the end.
  const std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  const std::span<const std::uint8_t> message(copy.get(), size);

  const DnsName names[] = {{"_ipp", "_tcp", "example", "com"}, {"b", "_dns-sd", "_udp", "example", "com"}};
  for (const DnsName& name : names) {
    const PtrAnswer ptr = readPtrAnswer(message, name, 8);
    if (ptr.targets.size() > 8) __builtin_trap();
    for (const DnsName& target : ptr.targets) {
      if (octets(target) > kMaxNameOctets) __builtin_trap();
    }
    const SrvAnswer srv = readSrvAnswer(message, name);
    if (srv.target && (srv.target->host.empty() || octets(srv.target->host) > kMaxNameOctets)) __builtin_trap();
    const TxtAnswer txt = readTxtAnswer(message, name);
    if (txt.txt && txt.txt->size() > kMaxTxtOctets) __builtin_trap();
    for (const RecordType type : {RecordType::A, RecordType::Aaaa}) {
      if (readAddressAnswer(message, name, type, 4).addresses.size() > 4) __builtin_trap();
    }
  }
  responseCode(message);
  return 0;
}
