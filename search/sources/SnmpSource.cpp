/*
 * Finds printers by SNMP broadcast. broadcastGet asks every local network for one object through
 * KMSNMPManager and keeps one answer per sender. snmpFindPrinters runs it twice, first for the
 * device ID and then for the description. The second pass counts only the agents that gave no
 * answer to the first. Each answer is turned into a Finding by snmpFinding. SnmpSource runs its
 * query in a BackgroundQuery and passes each finding and the end straight to the sink.
 */
#include "search/sources/SnmpSource.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "DeviceSearch/USB/PrtDrv/DeviceID.h"

namespace km::search {
namespace {

// The column name under which the manager stores each answer's text, read back below.
constexpr char kAnswerKey[] = "answer";
// ppmPrinterIEEE1284DeviceId.1 (Printer Port Monitor MIB) and hrDeviceDescr.1 (RFC 2790).
constexpr std::array<std::uint16_t, 14> kDeviceIDObject{1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3};
constexpr std::array<std::uint16_t, 12> kDeviceDescrObject{1, 3, 6, 1, 2, 1, 25, 3, 2, 1, 3, 1};

// The answers to a broadcast get of one object: (sender's address, the object's text).
template <std::size_t N>
std::vector<std::pair<std::string, std::string>> broadcastGet(const std::array<std::uint16_t, N>& object,
                                                              const StopToken& cancel,
                                                              const NetworkInterfaces& system) {
  // The manager writes the names of the answers back into the table's names.
  std::array<std::uint16_t, N + 1> subids{};
  std::copy(object.begin(), object.end(), subids.begin());
  // One more subidentifier, 1, follows the object's own: the 14 of the device ID become 15.
  subids[N] = 1;
  // The OID points into subids on this stack frame, so the table is valid only during this call.
  KmOID oid{kBerTagOctetString, oidm{static_cast<std::uint16_t>(N + 1), static_cast<std::uint16_t>(N + 1), subids.data()}};
  KmTableColumn column{kAnswerKey, KMSNMPManagerAddString};
  const KmTableDesc table{&oid, 1, &column};
  std::vector<std::pair<std::string, std::string>> answers;
  SnmpRequestOptions options;
  options.cancel = &cancel;
  // Each value is one agent's record; one without a dictionary, or without text for address or
  // answer, is skipped.
  for (const Value& device : KMSNMPManagerCreateNetDevice(&table, system, options)) {
    const Dictionary* fields = device.dictionary();
    const Value* address = fields ? find(*fields, kKMSnmpIPaddressKey) : nullptr;
    const Value* answer = fields ? find(*fields, kAnswerKey) : nullptr;
    if (!address || !address->string() || !answer || !answer->string()) continue;
    // An agent on two networks, or one that answers twice, counts once.
    const auto seen = [&](const auto& known) { return known.first == *address->string(); };
    // Only the first answer per address is kept.
    if (std::none_of(answers.begin(), answers.end(), seen)) answers.emplace_back(*address->string(), *answer->string());
  }
  return answers;
}

}  // namespace

Finding snmpFinding(const std::string& address, const std::string& maker, const std::string& model,
                    const std::string& serialNumber, const std::string& deviceId) {
  Finding finding;
  finding.source = SourceKind::Snmp;
  finding.way = WayKind::Snmp;
  finding.uri = "snmp://" + address;
  finding.name = maker.empty() ? model : maker + " " + model;
  finding.maker = maker;
  finding.model = model;
  finding.serialNumber = serialNumber;
  finding.deviceId = deviceId;
  finding.addresses = {address};
  return finding;
}

void snmpFindPrinters(const SnmpFound& found, const StopToken& cancel, const NetworkInterfaces& system) {
  std::vector<std::string> answered;
  // Every agent that answered is recorded, even one whose ID names no model, so the description
  // pass skips it too.
  for (const auto& [address, deviceID] : broadcastGet(kDeviceIDObject, cancel, system)) {
    answered.push_back(address);
    const auto model = DeviceIDCreateValueList(deviceID, kDeviceIDModelKey, kDeviceIDModelAlternateKey);
    if (!model) continue;
    const auto maker = DeviceIDCreateValueList(deviceID, kDeviceIDManufacturerKey, kDeviceIDManufacturerAlternateKey);
    const auto serial = DeviceIDCreateValueList(deviceID, kDeviceIDSerialNumberKey, kDeviceIDSerialNumberAlternateKey);
    found(snmpFinding(address, maker.value_or(""), *model, serial.value_or(""), deviceID));
  }
  for (const auto& [address, description] : broadcastGet(kDeviceDescrObject, cancel, system)) {
    if (std::find(answered.begin(), answered.end(), address) != answered.end()) continue;
    // The description stands as the model, with no maker, serial number or device ID.
    found(snmpFinding(address, "", description, ""));
  }
}

void SnmpSource::start(SourceSink& sink, const StopToken& stop) {
  // The broadcast either reaches the local networks or finds nobody: the source works either way.
  sink.status({}, {});
  // Both callbacks hold the sink by reference: it must outlive the query until stop closes it.
  running_.emplace(query_, [&sink](Finding finding) { sink.found(std::move(finding)); }, [&sink] { sink.done(); }, stop);
}

void SnmpSource::stop() {
  // A source never started has no query to close.
  if (running_) running_->close();
}

}  // namespace km::search
