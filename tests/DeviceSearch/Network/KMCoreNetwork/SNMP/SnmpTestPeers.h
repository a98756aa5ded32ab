#pragma once

// Peers of the SNMP tests that prove the UDP path, which run inside the namespace kmtest-snmp of
// the snmp-net fixture: the two net-snmp agents there, and net-snmp's snmpget as a second client.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "SnmpTestMessages.h"

namespace km::test {

inline constexpr char kAgentA[] = "192.0.2.11";  // sysName node-a, sysLocation "lab a"
inline constexpr char kAgentB[] = "192.0.2.12";  // sysName node-b, sysLocation "lab b"
inline constexpr char kNobody[] = "192.0.2.99";  // on the agents' network, where nothing answers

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

}  // namespace km::test
