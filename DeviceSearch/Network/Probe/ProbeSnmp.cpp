/*
 * Asks one SNMP agent for four printer variables in one get and turns the reply into a probe
 * answer, driven by the caller's poll loop. The constructor sends at once. descriptor() gives the
 * socket to wait on, and take() collects finished gets through finish(). finish() either fills the
 * answer or drops the one variable the agent lacks and calls ask() again. asked_ holds indexes
 * into kVariables, and ask() rebuilds names_, oids_, columns_ and table_ from it before making a
 * new get_ that points into them. answer() may be read at any time.
 */
#include "DeviceSearch/Network/Probe/ProbeSnmp.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Probe/ProbeFields.h"

namespace km {

namespace {

// key names the column the manager fills in the reply; oid is the variable's name.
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

// Why an agent's datagrams were no answer, for people; "" for silence.
std::string failureDetail(const SnmpOutcome& outcome) {
  // Silence and any other outcome give "", so answer() leaves the detail empty.
  switch (outcome.failure) {
    case SnmpFailure::ErrorStatus:
      return "error-status " + std::to_string(outcome.errorStatus);
    case SnmpFailure::Malformed:
      return "malformed answer";
    case SnmpFailure::TooLarge:
      return "answer too large";
    default:
      return "";
  }
}

}  // namespace

// Prefers the first IPv4 address and otherwise takes the first address, so target must hold at
// least one. asked_ starts with all four variables. A probe already cancelled ends here without
// sending, so get_ is never made.
ProbeSnmpWay::ProbeSnmpWay(const ProbeTarget& target) : target_(target) {
  const auto ipv4 = std::find_if(target.addresses.begin(), target.addresses.end(),
                                 [](const HostAddress& address) { return address.address.ss_family == AF_INET; });
  node_ = (ipv4 != target.addresses.end() ? *ipv4 : target.addresses.front()).text;
  answer_.way = KMProbeWay::Snmp;
  answer_.uri = "snmp://" + UriHost(node_);
  answer_.failure = KMProbeFailure::SnmpSilent;
  for (std::size_t i = 0; i < kVariables.size(); ++i) asked_.push_back(i);
  if (target.limits.cancelled()) {
    ended_ = true;
    return;
  }
  ask();
}

ProbeSnmpWay::~ProbeSnmpWay() = default;

// names_ gets fresh copies each time because the manager overwrites the names in its table.
void ProbeSnmpWay::ask() {
  names_.clear();
  oids_.clear();
  columns_.clear();
  for (const std::size_t variable : asked_) names_.push_back(kVariables[variable].oid);
  for (std::size_t i = 0; i < asked_.size(); ++i) {
    // The OID's length in arcs, for example 9 for sysName.0.
    const auto count = static_cast<std::uint16_t>(names_[i].size());
    oids_.push_back(KmOID{kBerTagOctetString, oidm{count, count, names_[i].data()}});
    columns_.push_back(KmTableColumn{kVariables[asked_[i]].key, KMSNMPManagerAddString});
  }
  // table_ points into oids_ and columns_, so these vectors must not change while get_ uses them.
  table_ = KmTableDesc{oids_.data(), static_cast<std::int32_t>(oids_.size()), columns_.data()};
  // One request, answered until the probe's deadline: the probe has no time for another.
  SnmpRequestOptions options;
  // The get ends at the probe's deadline or on the caller's cancel, and it uses the caller's SNMP
  // port.
  options.cancel = target_.options.cancel;
  options.deadline = target_.limits.deadline().at();
  options.port = target_.options.snmpPort;
  // Only one get exists at a time. The old one is dropped before the new one is made over the
  // rebuilt table.
  get_.reset();  // its table is the one just rebuilt
  get_ = std::make_unique<KMSNMPManagerUnicastGet>(table_, node_.c_str(), options);
}

// ended_ is true whenever get_ was never made, so get_ is only dereferenced when it exists.
int ProbeSnmpWay::descriptor() const { return ended_ ? -1 : get_->descriptor(); }

// finish() may start a new get, so the loop takes again in case that get has already finished.
bool ProbeSnmpWay::take() {
  while (!ended_ && get_->take()) finish();
  return ended_;
}

void ProbeSnmpWay::finish() {
  const SnmpOutcome& outcome = get_->outcome();
  if (const auto& values = get_->device()) {
    answer_.name = stringAt(*values, "name");
    answer_.serialNumber = stringAt(*values, "serial");
    ProbeSetMakerAndModel(answer_, stringAt(*values, "deviceId"), stringAt(*values, "description"));
    answer_.deviceId = stringAt(*values, "deviceId");
    // A device ID alone does not count as telling; the answer needs a model, a name or a serial
    // number.
    const bool told = !answer_.model.empty() || !answer_.name.empty() || !answer_.serialNumber.empty();
    if (!told) answer_.detail = "none of the printer's variables";
    answer_.failure = told ? KMProbeFailure::None : KMProbeFailure::SnmpSilent;
    ended_ = true;
    return;
  }
  // errorIndex is 1-based in the order of asked_. If asked_ is {0,1,2,3} and the agent lacks
  // hrDeviceDescr.1, errorIndex 2 erases entry 1, and {0,2,3} is asked again. An index outside
  // asked_ is treated like any other failure.
  if (outcome.failure == SnmpFailure::ErrorStatus && outcome.errorStatus == kNoSuchName && outcome.errorIndex >= 1 &&
      outcome.errorIndex <= asked_.size()) {
    asked_.erase(asked_.begin() + outcome.errorIndex - 1);
    if (asked_.empty()) {
      ended_ = true;
    } else {
      ask();
    }
    return;
  }
  answer_.detail = failureDetail(outcome);
  ended_ = true;
}

// An ended way that answered is returned as it stands.
KMProbeAnswer ProbeSnmpWay::answer() const {
  KMProbeAnswer answer = answer_;
  if (ended_ && answer.answered()) return answer;
  // At the deadline: what the datagrams so far were, if they came.
  if (!ended_ && get_ && answer.detail.empty()) answer.detail = failureDetail(get_->outcome());
  // The caller's cancel ends the request itself, before the probe has raised its own flag.
  const bool cancelled = target_.limits.cancelled() || (target_.options.cancel && target_.options.cancel->cancelled());
  // Whatever the detail, a way that did not answer reports either Cancelled or SnmpSilent.
  answer.failure = cancelled ? KMProbeFailure::Cancelled : KMProbeFailure::SnmpSilent;
  // asked_ is empty only when the agent lacked every variable.
  if (answer.detail.empty() && asked_.empty()) answer.detail = "none of the printer's variables";
  return answer;
}

}  // namespace km
