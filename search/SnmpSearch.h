#pragma once

#include <glib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPCancel.h"
#include "platform/NetworkInterfaces.h"
#include "platform/RunLoop.h"
#include "platform/Value.h"

namespace km::search {

// Hands each device record (KMDevice) found to found, on the calling thread.
using SnmpFound = std::function<void(Dictionary device)>;
// Ends at once when cancel is cancelled (from another thread).
using SnmpQuery = std::function<void(const SnmpFound& found, const SnmpCancel& cancel)>;

// The printers on the local IPv4 networks that answer SNMP, for those that do not announce
// themselves over multicast DNS: a broadcast get of the IEEE 1284 device ID that the Printer Port
// Monitor MIB keeps (ppmPrinterIEEE1284DeviceId.1), then one of hrDeviceDescr.1 (RFC 2790) for the
// agents that did not answer the first. Model, maker and serial number come from the device ID's
// MDL, MFG and SN fields; an agent without a model is passed over. hrDeviceDescr gives the model
// alone. Blocks for two SNMP waits (setting KMSNMPWaitMilliseconds), or until cancel.
void snmpFindPrinters(const SnmpFound& found, const SnmpCancel& cancel,
                      const NetworkInterfaces& system = systemNetworkInterfaces());

// Runs a query on a thread of its own, so that its waits hold up neither the caller nor the
// events of the caller's run loop, and hands what it finds to found on the thread that iterates
// context. Made and destroyed on that thread.
class SnmpSearch {
 public:
  SnmpSearch(SnmpQuery query, SnmpFound found, GMainContext* context = currentRunLoop());
  // Cancels the query and waits for it to end, which is then at once; found is not called afterwards.
  ~SnmpSearch();
  SnmpSearch(const SnmpSearch&) = delete;
  SnmpSearch& operator=(const SnmpSearch&) = delete;

 private:
  struct Delivery {
    std::atomic<bool> open{true};
    SnmpFound found;
  };
  std::shared_ptr<Delivery> delivery_;
  SnmpCancel cancel_;
  std::thread thread_;
};

}  // namespace km::search
