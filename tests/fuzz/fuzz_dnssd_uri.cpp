// Device URIs (dnssd://name.type.domain) from outside: reading the service back from a URI, the
// percent escaping of instance names and both ways of forming a URI. Input: the URI or name text.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"
#include "platform/Utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exact-size heap copy, so that the sanitizers see a read one byte past the end.
  const std::unique_ptr<char[]> bytes(new char[size ? size : 1]);
  if (size) std::memcpy(bytes.get(), data, size);
  const std::string_view text(bytes.get(), size);

  if (const auto service = km::KMNetServiceParseDeviceURI(text)) {
    if (!text.starts_with("dnssd://") && !text.starts_with("mdns://")) __builtin_trap();
    if (!km::isValidUtf8(service->name) || service->domain != "local.") __builtin_trap();
    if (!service->type.ends_with("_tcp.") && !service->type.ends_with("_udp.")) __builtin_trap();
  }
  if (const auto name = km::KMNetServiceUnescapeInstanceName(text); name && !km::isValidUtf8(*name)) __builtin_trap();

  if (!km::isValidUtf8(text)) return 0;
  // As an instance name: the escaped form holds only unreserved characters and escapes, and reads back.
  const std::string escaped = km::KMNetServiceEscapeInstanceName(text);
  for (const char c : escaped) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("-_.!~*'$%").find(c) == std::string_view::npos) {
      __builtin_trap();
    }
  }
  // Control characters never read back: a name that holds one is refused, any other round-trips.
  const bool control = std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (km::KMNetServiceUnescapeInstanceName(escaped) != (control ? std::nullopt : std::optional<std::string>(text))) {
    __builtin_trap();
  }
  for (const char* type : {"_ipp._tcp.", "_pdl-datastream._tcp."}) {
    const std::string uri = km::KMNetServiceCreateDeviceURIFromNameTypeDomain(text, type, "local.");
    // A name that holds a protocol label, also one completed by the dot that follows the name, would
    // be taken for the type; any other reads back.
    const std::string followed = std::string(text) + ".";
    if (followed.find("_tcp.") == std::string::npos && followed.find("_udp.") == std::string::npos) {
      const auto back = km::KMNetServiceParseDeviceURI(uri);
      if (control ? back.has_value() : (!back || back->name != text || back->type != type)) __builtin_trap();
    }
    const std::string name(text.substr(0, text.find('\0')));
    const auto other = km::KMmDNSServiceCreateDeviceURImDNS(name.c_str(), type, "local.");
    if (!other || *other != km::KMNetServiceCreateDeviceURIFromNameTypeDomain(name, type, "local.")) __builtin_trap();
  }
  return 0;
}
