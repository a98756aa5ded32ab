#include "DeviceSearch/Network/Probe/ProbeSnmp.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "DeviceSearch/Network/Probe/ProbeFields.h"

namespace km {
namespace {

struct Variable {
  const char* key;
  std::vector<std::uint16_t> oid;
};

// ppmPrinterIEEE1284DeviceId.1 (Printer Port Monitor MIB), hrDeviceDescr.1 (RFC 2790), sysName.0
// (RFC 3418), prtGeneralSerialNumber.1 (RFC 3805).
const std::array<Variable, 4> kVariables{{
    {"deviceId", {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3, 1}},
    {"description", {1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1}},
    {"name", {1, 3, 6, 1, 2, 1, 1, 5, 0}},
    {"serial", {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17, 1}},
}};
// SNMPv1's error-status noSuchName (RFC 1157 4.1.2).
constexpr std::uint32_t kNoSuchName = 2;

std::string text(const Dictionary& values, const char* key) {
  const Value* value = find(values, key);
  return value && value->string() ? *value->string() : std::string();
}

}  // namespace

KMProbeAnswer ProbeSnmp(const ProbeTarget& target) {
  KMProbeAnswer answer;
  answer.way = KMProbeWay::Snmp;
  const auto ipv4 = std::find_if(target.addresses.begin(), target.addresses.end(),
                                 [](const HostAddress& address) { return address.address.ss_family == AF_INET; });
  const HostAddress& node = ipv4 != target.addresses.end() ? *ipv4 : target.addresses.front();
  answer.uri = "snmp://" + UriHost(node.text);
  if (target.limits.cancelled()) {
    answer.failure = KMProbeFailure::Cancelled;
    return answer;
  }
  std::vector<const Variable*> asked;
  for (const auto& variable : kVariables) asked.push_back(&variable);
  while (!asked.empty()) {
    // The manager writes the answer's names over the table's, so each request gets fresh copies.
    std::vector<std::vector<std::uint16_t>> names;
    std::vector<KmOID> oids;
    std::vector<KmTableColumn> columns;
    for (const Variable* variable : asked) names.push_back(variable->oid);
    for (std::size_t i = 0; i < asked.size(); ++i) {
      const auto count = static_cast<std::uint16_t>(names[i].size());
      oids.push_back(KmOID{kBerTagOctetString, oidm{count, count, names[i].data()}});
      columns.push_back(KmTableColumn{asked[i]->key, KMSNMPManagerAddString});
    }
    const KmTableDesc table{oids.data(), static_cast<std::int32_t>(oids.size()), columns.data()};
    std::uint8_t commFailed = 0;
    SnmpOutcome outcome;
    // One request, waiting until the probe's deadline: the probe has no time for another.
    SnmpRequestOptions options;
    options.cancel = target.options.cancel;
    options.deadline = target.limits.deadline().at();
    options.port = target.options.snmpPort;
    const auto values = KMSNMPManagerCreateNetDeviceUnicastOnce(&table, node.text.c_str(), &commFailed, nullptr,
                                                                nullptr, &outcome, options);
    if (values) {
      answer.name = text(*values, "name");
      answer.serialNumber = text(*values, "serial");
      ProbeSetMakerAndModel(answer, text(*values, "deviceId"), text(*values, "description"));
      answer.deviceId = text(*values, "deviceId");
      if (!answer.model.empty() || !answer.name.empty() || !answer.serialNumber.empty()) return answer;
      answer.detail = "none of the printer's variables";
      break;
    }
    if (outcome.failure == SnmpFailure::ErrorStatus && outcome.errorStatus == kNoSuchName &&
        outcome.errorIndex >= 1 && outcome.errorIndex <= asked.size()) {
      asked.erase(asked.begin() + outcome.errorIndex - 1);
      continue;
    }
    if (outcome.failure == SnmpFailure::ErrorStatus) answer.detail = "error-status " + std::to_string(outcome.errorStatus);
    if (outcome.failure == SnmpFailure::Malformed) answer.detail = "malformed answer";
    if (outcome.failure == SnmpFailure::TooLarge) answer.detail = "answer too large";
    break;
  }
  // The caller's cancel ends the request itself, before the probe has raised its own flag.
  const bool cancelled = target.limits.cancelled() || (target.options.cancel && target.options.cancel->cancelled());
  answer.failure = cancelled ? KMProbeFailure::Cancelled : KMProbeFailure::SnmpSilent;
  if (answer.detail.empty() && asked.empty()) answer.detail = "none of the printer's variables";
  return answer;
}

}  // namespace km
