#pragma once

// Peers of the SNMP tests, which run inside the namespace kmtest-snmp of the snmp-net fixture: the
// two net-snmp agents there, net-snmp's snmpget as a second client, and a scripted agent on
// 127.0.0.1:161 for answers no real agent gives.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "SnmpOidText.h"

namespace km::test {

inline constexpr char kAgentA[] = "192.0.2.11";  // sysName node-a, sysLocation "lab a"
inline constexpr char kAgentB[] = "192.0.2.12";  // sysName node-b, sysLocation "lab b"
inline constexpr char kNobody[] = "192.0.2.99";  // on the agents' network, where nothing answers
inline constexpr char kFakeAgent[] = "127.0.0.1";
inline constexpr char kSysContact[] = "1.3.6.1.2.1.1.4.0";  // writable with the read-write communities
inline constexpr char kSysName[] = "1.3.6.1.2.1.1.5.0";
inline constexpr char kSysLocation[] = "1.3.6.1.2.1.1.6.0";
inline constexpr char kIfNumber[] = "1.3.6.1.2.1.2.1.0";  // an INTEGER
inline constexpr char kMissing[] = "1.3.6.1.2.1.1.99.0";  // noSuchName

using Octets = std::vector<std::uint8_t>;

inline std::string dotted(const oidm& oid) {
  std::string out;
  for (std::size_t i = 0; i < oid.count; ++i) out += (i > 0 ? "." : "") + std::to_string(oid.subids[i]);
  return out;
}

// net-snmp's own reading of a variable: snmpget -Oqv, without the quotes around strings. Nothing
// when snmpget fails. Client configuration of its own, so no MIB files are needed.
inline std::optional<std::string> snmpget(const char* host, std::string_view oid, const char* community = "public") {
  static const std::string config = [] {
    char pattern[] = "/tmp/kmtest-snmpget-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    if (std::FILE* f = std::fopen((dir + "/snmp.conf").c_str(), "w")) {
      std::fputs("mibs :\n", f);
      std::fclose(f);
    }
    return dir;
  }();
  const std::string command = "SNMPCONFPATH=" + config + " SNMP_PERSISTENT_DIR=" + config + " snmpget -v1 -c " +
                              community + " -t 1 -r 1 -Oqv " + host + " " + std::string(oid) + " 2>/dev/null";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) out += chunk.data();
  if (::pclose(pipe) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (out.size() >= 2 && out.front() == '"' && out.back() == '"') out = out.substr(1, out.size() - 2);
  return out;
}

// --- Messages as the tests write them: any octets, hostile ones included ---

inline Octets tlv(std::uint8_t tag, const Octets& contents) {
  Octets out{tag};
  const std::size_t n = contents.size();
  if (n >= 0x100) {
    out.insert(out.end(), {0x82, static_cast<std::uint8_t>(n >> 8)});
  } else if (n >= 0x80) {
    out.push_back(0x81);
  }
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

inline Octets operator+(Octets a, const Octets& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Octets integer(std::int64_t value, std::uint8_t tag = 0x02) {
  const auto v = static_cast<std::int32_t>(value);
  const std::size_t n = v >= -128 && v <= 127           ? 1
                        : v >= -32768 && v <= 32767       ? 2
                        : v >= -8388608 && v <= 8388607   ? 3
                                                          : 4;
  Octets contents;
  for (std::size_t i = n; i-- > 0;) contents.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  return tlv(tag, contents);
}

inline Octets octetString(std::string_view text, std::uint8_t tag = 0x04) { return tlv(tag, Octets(text.begin(), text.end())); }

inline Octets oid(const std::vector<std::uint16_t>& ids) {
  Octets contents{static_cast<std::uint8_t>(ids.at(0) * 40 + ids.at(1))};
  for (std::size_t i = 2; i < ids.size(); ++i) {
    const std::uint16_t s = ids[i];
    if (s >= 0x4000) contents.push_back(static_cast<std::uint8_t>(0x80 | (s >> 14)));
    if (s >= 0x80) contents.push_back(static_cast<std::uint8_t>(0x80 | ((s >> 7) & 0x7F)));
    contents.push_back(static_cast<std::uint8_t>(s & 0x7F));
  }
  return tlv(0x06, contents);
}

inline Octets binding(std::string_view name, const Octets& value) { return tlv(0x30, oid(subids(name)) + value); }

// A whole message around its bindings (each a finished binding element).
inline Octets message(std::int64_t requestId, const std::vector<Octets>& bindings, std::int64_t errorStatus = 0,
                      std::int64_t errorIndex = 0, std::uint8_t pduTag = 0xA2, std::string_view community = "public") {
  Octets list;
  for (const Octets& b : bindings) list = list + b;
  return tlv(0x30, integer(0) + octetString(community) +
                       tlv(pduTag, integer(requestId) + integer(errorStatus) + integer(errorIndex) + tlv(0x30, list)));
}

// A request as the scripted agent saw it.
struct SeenRequest {
  Octets octets;
  std::int64_t pduTag = -1;  // the PDU's tag octet
  std::int64_t requestId = -1;
  std::string community;
  std::vector<std::string> names;
  std::vector<std::int64_t> types;
  std::vector<std::string> strings;  // the value octets of string-typed bindings, else ""
  std::vector<std::int64_t> integers;
};

// The GetResponse a well-behaved agent gives: the request's id and names, with these value elements.
inline Octets answer(const SeenRequest& request, const std::vector<Octets>& values, std::int64_t errorStatus = 0,
                     std::int64_t errorIndex = 0) {
  std::vector<Octets> bindings;
  for (std::size_t i = 0; i < request.names.size(); ++i) {
    bindings.push_back(binding(request.names[i], i < values.size() ? values[i] : Octets{0x05, 0x00}));
  }
  return message(request.requestId, bindings, errorStatus, errorIndex);
}

inline std::optional<SeenRequest> readRequest(const Octets& octets) {
  SnmpPdu pdu{};
  SnmpWorkArea work;
  SnmpPrepareForAnswer(pdu, work);
  if (octets.size() < 2 || BerDecode(pdu, octets, work.values) != kBerStatusOk) return std::nullopt;
  SeenRequest seen;
  seen.octets = octets;
  // The PDU tag follows the version and community elements.
  const std::size_t at = (octets[1] & 0x80 ? 2 + (octets[1] & 0x7F) : 2) + 3 + 2 + pdu.community.length;
  seen.pduTag = at < octets.size() ? octets[at] : -1;
  seen.requestId = pdu.requestId;
  seen.community.assign(reinterpret_cast<const char*>(pdu.community.data), pdu.community.length);
  for (std::int64_t i = 0; i < pdu.varBindCount; ++i) {
    const SnmpVarBind& b = pdu.varBinds[i];
    seen.names.push_back(dotted(*b.oid));
    seen.types.push_back(b.type);
    const bool string = b.type == 0x04 || b.type == 0x40 || b.type == 0x44;
    seen.strings.emplace_back(string ? std::string(reinterpret_cast<const char*>(b.octets->data), b.octets->length)
                                     : std::string());
    seen.integers.push_back(b.intValue);
  }
  return seen;
}

// A scripted agent on 127.0.0.1:161: each request goes to reply, whose datagrams are sent back to
// its sender. reply gets the request and how many came before it.
class FakeSnmpAgent {
 public:
  using Reply = std::function<std::vector<Octets>(const SeenRequest& request, std::size_t index)>;

  explicit FakeSnmpAgent(Reply reply, std::chrono::microseconds pace = {}) : reply_(std::move(reply)), pace_(pace) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(161);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::pipe(stop_) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeSnmpAgent() {
    if (thread_.joinable()) {
      const char byte = 0;
      [[maybe_unused]] const auto written = ::write(stop_[1], &byte, 1);
      thread_.join();
    }
    for (const int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  FakeSnmpAgent(const FakeSnmpAgent&) = delete;
  FakeSnmpAgent& operator=(const FakeSnmpAgent&) = delete;

  bool listening() const { return thread_.joinable(); }
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    Octets buffer(65536);
    while (true) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) return;
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n <= 0) continue;
      const auto request = readRequest(Octets(buffer.begin(), buffer.begin() + n));
      if (!request) continue;
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex_);
        index = requests_.size();
        requests_.push_back(*request);
      }
      for (const Octets& datagram : reply_(*request, index)) {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromLength);
        if (pace_.count() > 0) std::this_thread::sleep_for(pace_);
      }
    }
  }

  Reply reply_;
  std::chrono::microseconds pace_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<SeenRequest> requests_;
  std::thread thread_;
};

// Names of a request's variables and room for them, for the engine's and the manager's records.
struct Names {
  std::vector<std::vector<std::uint16_t>> ids;
  std::vector<oidm> records;

  explicit Names(const std::vector<std::string_view>& dottedNames) {
    for (const auto name : dottedNames) ids.push_back(subids(name));
    for (auto& id : ids) {
      const auto count = static_cast<std::uint16_t>(id.size());
      records.push_back(oidm{count, count, id.data()});
    }
  }
};

}  // namespace km::test
