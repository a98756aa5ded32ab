#pragma once

// Probe results as a fake probe gives them to the search and the window.
#include <string>

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

namespace km::test {

// A device at address whose IPP answer names ippModel and whose SNMP answer names snmpModel; its
// summed-up model is the first named, as the probe gives it.
inline KMProbeResult probeNamingTwoModels(const std::string& host, const std::string& address,
                                          const std::string& ippModel, const std::string& snmpModel) {
  KMProbeResult result;
  result.host = host;
  result.addresses = {address};
  result.maker = "Kelmot";
  result.model = ippModel;
  result.answers = {{KMProbeWay::Ipp, KMProbeFailure::None, "ipp://" + address + ":631/ipp/print"},
                    {KMProbeWay::Snmp, KMProbeFailure::None, "snmp://" + address}};
  result.answers[0].model = ippModel;
  result.answers[1].model = snmpModel;
  return result;
}

}  // namespace km::test
