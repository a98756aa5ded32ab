#pragma once

#include <memory>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "DeviceSearch/Network/Probe/ProbeWay.h"

namespace km {

// The SNMP way: one get of the Printer Port Monitor MIB's IEEE 1284 device ID, hrDeviceDescr.1,
// sysName.0 and prtGeneralSerialNumber.1 from the target's first IPv4 address (else its first),
// asked again without each variable the agent does not have, on port 161, until the probe's
// deadline. Sent when made; the probe's one wait watches descriptor() beside its other ways.
class ProbeSnmpWay {
 public:
  explicit ProbeSnmpWay(const ProbeTarget& target);
  ~ProbeSnmpWay();
  ProbeSnmpWay(const ProbeSnmpWay&) = delete;
  ProbeSnmpWay& operator=(const ProbeSnmpWay&) = delete;

  // Readable when an answer waits; -1 once the way has ended.
  int descriptor() const;
  // Takes what has come, without waiting: true once the way has ended.
  bool take();
  // Its answer: once ended, or else the silence (or cancel) at the deadline.
  KMProbeAnswer answer() const;

 private:
  // Sends the get of the variables still asked.
  void ask();
  // What the ended get says: the answer, or the get again without the variable the agent lacks.
  void finish();

  const ProbeTarget& target_;
  std::string node_;
  KMProbeAnswer answer_;
  bool ended_ = false;
  std::vector<std::size_t> asked_;  // of the way's variables
  // The get's table: the manager writes the answer's names over the table's, so each get has its own.
  std::vector<std::vector<std::uint16_t>> names_;
  std::vector<KmOID> oids_;
  std::vector<KmTableColumn> columns_;
  KmTableDesc table_{};
  std::unique_ptr<KMSNMPManagerUnicastGet> get_;
};

}  // namespace km
