#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/NetworkInterfaces.h"
#include "search/BackgroundQuery.h"
#include "search/Source.h"

namespace km::search {

using SnmpFound = BackgroundQuery<Finding>::Deliver;
using SnmpQuery = BackgroundQuery<Finding>::Query;

// The way a printer that answered SNMP at address names itself: its device ID's fields, or only a
// model (hrDeviceDescr).
Finding snmpFinding(const std::string& address, const std::string& maker, const std::string& model,
                    const std::string& serialNumber, const std::string& deviceId = {});

// The printers on the local IPv4 networks that answer SNMP, for those that do not announce
// themselves over multicast DNS: a broadcast get of the IEEE 1284 device ID that the Printer Port
// Monitor MIB keeps (ppmPrinterIEEE1284DeviceId.1), then one of hrDeviceDescr.1 (RFC 2790) for the
// agents that did not answer the first. Model, maker and serial number come from the device ID's
// MDL, MFG and SN fields; an agent without a model is passed over. hrDeviceDescr gives the model
// alone. Blocks for two SNMP waits (setting KMSNMPWaitMilliseconds), or until stop.
void snmpFindPrinters(const SnmpFound& found, const StopToken& stop,
                      const NetworkInterfaces& system = systemNetworkInterfaces());

// The SNMP broadcast as a source of the search. Works whether anyone answers or not.
class SnmpSource final : public SearchSource {
 public:
  explicit SnmpSource(SnmpQuery query) : query_(std::move(query)) {}
  SourceKind kind() const override { return SourceKind::Snmp; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  SnmpQuery query_;
  std::optional<BackgroundQuery<Finding>> running_;
};

}  // namespace km::search
