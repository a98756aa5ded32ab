#pragma once

// Watches the USB bus for the maker's printers and scanners, and for other vendors' devices that
// the allow-list resource names; reads each one's IEEE 1284 device ID, finds its interface 0 and
// bulk pipes, forms its device URI, keeps a record of it and reports it. A reported device that
// leaves is reported too. One monitor per process; all of it runs on the run loop of the thread
// that started it, one event at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeviceSearch/USB/MyPrivateDataListFunc.h"
#include "platform/Bundle.h"
#include "platform/usb/UsbHost.h"

namespace km {

// The maker's USB vendor ID: its devices need no allow-list entry.
inline constexpr std::uint16_t kKMUSBMakerVendorID = 0x2FE4;
// Property list in the bundle's resources naming other vendors' devices to watch:
//   VendorID:  { vendor name: "0x%04X" vendor ID, ... }
//   ProductID: { vendor name: { any key: "0x%04X" product ID, ... } (empty: every product), ... }
inline constexpr char kKMUSBAllowListResource[] = "KMDeviceSearchID";
// The udev rule that gives the logged-in user access to those devices.
inline constexpr char kKMUSBUdevRuleName[] = "70-kmdevice-usb.rules";

// The caller's callbacks, kept for as long as the monitor runs. Either may be empty. The record and
// its strings belong to the monitor and are valid during the call. removeCallBack also comes for a
// device that was registered but never reported; its deviceURI is then empty. Results are ignored.
struct KMUSBServiceContext {
  std::function<int(const MyPrivateData& record)> addCallBack;
  std::function<int(const MyPrivateData& record)> removeCallBack;
};

// Why a device was not reported.
enum class KMUSBDropReason {
  NotAccepted,            // another vendor's device that the allow-list does not name
  DeviceIDUnreadable,     // GET_DEVICE_ID failed
  NoPermission,           // the device node may not be opened (status EACCES)
  NoManufacturerOrModel,  // the device ID lacks "MFG:" or "MDL:"
  NotRegistered,          // the device left before its departure could be watched
  NoURI,                  // watched until it leaves, but no URI could be formed
};

struct KMUSBDroppedDevice {
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::uint32_t locationID = 0;
  std::string deviceName;
  KMUSBDropReason reason = KMUSBDropReason::NotAccepted;
  int status = 0;  // errno value of the failed request, 0 when none failed
};

// One line for people: what happened and, for a permission failure, what to do about it.
std::string KMUSBDropDescription(const KMUSBDroppedDevice& dropped);
// What to do when a device may not be opened: install and load the udev rule.
std::string KMUSBPermissionRemedy();

// A device's IEEE 1284 device ID as read, for diagnostics.
struct KMUSBDeviceIDRead {
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::uint32_t locationID = 0;
  std::string deviceID;
};

// Collaborators of one monitoring run; an empty field takes the process's own.
struct KMUSBMonitorEnvironment {
  std::shared_ptr<usb::Host> host;                            // the system's USB host
  std::shared_ptr<const Bundle> bundle;                       // Bundle::main(), for the allow-list
  std::function<void(const KMUSBDroppedDevice&)> dropped;     // diagnostics, for tools
  std::function<void(const KMUSBDeviceIDRead&)> deviceIDRead; // diagnostics, for tools
  // Ends the requests to devices, the one waiting on a slow device too, from any thread: a search
  // that stops does not wait for its devices. A device cut short is neither reported nor dropped.
  std::shared_ptr<const StopToken> stop;
};

// Starts watching on the calling thread's run loop and installs the SIGINT handler. Devices present
// now are reported before it returns. 0 when monitoring runs; -1 when the USB host cannot be
// reached. Not to be called while the monitor runs.
std::int32_t KMUSBMonitoringStart(const KMUSBServiceContext* context);
std::int32_t KMUSBMonitoringStart(const KMUSBServiceContext* context, KMUSBMonitorEnvironment environment);

// Stops watching and restores SIGINT's previous disposition; no callback follows. The reported
// records stay listed, with their USB objects, each device closed. Safe when not running.
void KMUsBMonitoringEnd();

// The host's arrival handler: takes in every device the iterator yields.
void DeviceAdded(void* reference, usb::DeviceIterator& iterator);

// The per-device departure handler; reference is the device's record.
void DeviceNotification(void* reference, usb::Message messageType);

// SIGINT while monitoring: ends the process at once with status 0.
[[noreturn]] void SignalHandler(int signal);

// The records of the reported devices, most recent first.
const MyPrivateDataItem* KMUSBMonitorReportedDevices();

}  // namespace km
