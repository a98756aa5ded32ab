#include "DeviceSearch/USB/KMUSBMonitor.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "DeviceSearch/USB/PrtDrv/DeviceID.h"
#include "DeviceSearch/USB/PrtDrv/USBDeviceURI.h"
#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/Utf8.h"

namespace km {
namespace {

// USB Printer Class 1.1, 4.2.1: GET_DEVICE_ID of configuration index 0, interface 0, alternate 0.
constexpr usb::ControlSetup kGetDeviceID{0xA1, 0, 0, 0};
constexpr std::size_t kDeviceIDBufferSize = 256;
// The device answers on the caller's run loop, so it gets a bound, not an endless wait.
constexpr std::chrono::milliseconds kDeviceIDTimeout{5000};
constexpr std::size_t kMaxFieldValue = 255;
constexpr std::size_t kMaxDeviceName = 127;

std::unique_ptr<usb::NotificationPort> gNotifyPort;
std::uint32_t gAddedIter = 0;
GMainContext* gRunLoop = nullptr;
const KMUSBServiceContext* gKMUSBServiceContext = nullptr;
MyPrivateDataList gMyPrivateData;

// Devices being watched for their departure without having been reported (no URI).
MyPrivateDataList gUnreportedData;
KMUSBMonitorEnvironment gEnvironment;
struct sigaction gPreviousSigint;
bool gSigintInstalled = false;

bool kmEqualsIgnoringCase(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string kmFormatID(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(id));
  return text;
}

// The first value of dictionary equal to text, ignoring case; its key, or null.
const std::string* kmFindValue(const Dictionary& dictionary, std::string_view text) {
  for (const auto& [key, value] : dictionary) {
    if (value.string() && kmEqualsIgnoringCase(*value.string(), text)) return &key;
  }
  return nullptr;
}

const Dictionary* kmDictionary(const Dictionary& in, std::string_view key) {
  const Value* value = find(in, key);
  return value ? value->dictionary() : nullptr;
}

// An unreadable list, a vendor it does not name, and a vendor without a product dictionary all
// reject: only what the file says is let in, and an empty product dictionary says "every product".
bool kmAllowListAccepts(const usb::Device& device) {
  const auto bundle = gEnvironment.bundle ? gEnvironment.bundle : Bundle::main();
  if (!bundle) return false;
  const auto path = bundle->pathForResource(kKMUSBAllowListResource, "plist");
  if (!path) return false;
  const auto list = readPropertyList(*path);
  const Dictionary* root = list ? list->dictionary() : nullptr;
  const Dictionary* vendors = root ? kmDictionary(*root, "VendorID") : nullptr;
  if (!vendors) return false;
  const std::string* vendorName = kmFindValue(*vendors, kmFormatID(device.vendorID()));
  if (!vendorName) return false;
  const Dictionary* productsByVendor = kmDictionary(*root, "ProductID");
  const Dictionary* products = productsByVendor ? kmDictionary(*productsByVendor, *vendorName) : nullptr;
  if (!products) return false;
  return products->empty() || kmFindValue(*products, kmFormatID(device.productID())) != nullptr;
}

// The value of the field that key (else alternateKey) names, up to ";" or '"'; none when no field
// has either key, or the value is not closed within text, is longer than 255 bytes, or is not UTF-8.
// Leading spaces stay: the value is the device's own spelling.
std::optional<std::string> kmFieldValue(std::string_view text, const char* key, const char* alternateKey) {
  const auto at = DeviceIDFindValue(text, key, alternateKey);
  if (!at) return std::nullopt;
  // The device ID's parser folds case; the monitor takes a key only as the standard spells it.
  const auto spelled = [&](std::string_view name) {
    return *at >= name.size() && text.substr(*at - name.size(), name.size()) == name;
  };
  if (!spelled(key) && !spelled(alternateKey)) return std::nullopt;
  const auto value = text.substr(*at);
  const auto end = value.find_first_of(";\"");
  if (end == std::string_view::npos || end > kMaxFieldValue) return std::nullopt;
  if (!isValidUtf8(value.substr(0, end))) return std::nullopt;
  return std::string(value.substr(0, end));
}

std::string kmTruncate(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

void kmReportDrop(const usb::Device& device, const MyPrivateData& record, KMUSBDropReason reason, int status) {
  if (status == EACCES) reason = KMUSBDropReason::NoPermission;
  KMUSBDroppedDevice dropped{device.vendorID(), device.productID(), device.locationID(), record.deviceName,
                             reason, status};
  if (reason == KMUSBDropReason::NoPermission) logMessage(LogLevel::Warning, KMUSBDropDescription(dropped));
  if (gEnvironment.dropped) gEnvironment.dropped(dropped);
}

// Interface number 0 of the device, with its first bulk OUT and IN pipes. Returns the status of a
// failed open, 0 otherwise.
int kmFindInterfaceZero(const std::shared_ptr<usb::Device>& device, MyPrivateData& record) {
  int openStatus = 0;
  for (auto& descriptor : device->interfaces()) {
    auto interface = std::make_shared<usb::Interface>(device, std::move(descriptor), gEnvironment.stop);
    if (const int status = interface->open(); status != 0) {
      openStatus = status;
      continue;
    }
    if (interface->interfaceNumber() != 0) {
      interface->close();
      continue;
    }
    for (std::size_t index = 1; index <= interface->numEndpoints(); ++index) {
      const usb::Endpoint* pipe = interface->pipe(index);
      if (pipe->type != usb::TransferType::Bulk) continue;
      if (pipe->direction() == 0 && record.bulkOutPipeRef == 0) {
        record.bulkOutPipeRef = static_cast<std::uint8_t>(index);
        record.bulkOutMaxPacketSize = pipe->maxPacketSize;
      } else if (pipe->direction() == 1 && record.bulkInPipeRef == 0) {
        record.bulkInPipeRef = static_cast<std::uint8_t>(index);
        record.bulkInMaxPacketSize = pipe->maxPacketSize;
      }
    }
    interface->close();
    record.interfaceInterface = std::move(interface);
    return 0;
  }
  return openStatus;
}

// Whether the record is among the unreported ones; removes it from there if so.
bool kmTakeUnreported(const MyPrivateData* record) {
  for (MyPrivateDataList* link = &gUnreportedData; *link; link = &(*link)->next) {
    if ((*link)->data.get() == record) {
      MyPrivateDataList removed = std::move(*link);
      *link = std::move(removed->next);
      return true;
    }
  }
  return false;
}

// Takes in one device. A device dropped on the way leaves nothing behind: the record and the USB
// objects in it go when this returns.
void kmAddDevice(const std::shared_ptr<usb::Device>& device) {
  // Read once and let go: an open device keeps the claim that a request addressed to interface 0
  // makes, which would lock out the driver of a non-printer interface 0 (a scanner's).
  const struct Closer {
    usb::Device& device;
    ~Closer() { device.close(); }
  } closer{*device};
  std::unique_ptr<MyPrivateData> record(new (std::nothrow) MyPrivateData);
  if (!record) return;
  record->deviceName = kmTruncate(device->registryName(), kMaxDeviceName);
  record->deviceInterface = device;

  if (device->vendorID() != kKMUSBMakerVendorID && !kmAllowListAccepts(*device)) {
    return kmReportDrop(*device, *record, KMUSBDropReason::NotAccepted, 0);
  }
  record->locationID = device->locationID();
  record->busAddress = device->busAddress();

  std::array<std::uint8_t, kDeviceIDBufferSize> answer{};
  std::size_t transferred = 0;
  if (const int status = device->controlRequest(kGetDeviceID, answer, transferred, kDeviceIDTimeout,
                                                gEnvironment.stop.get());
      status != 0) {
    if (status == ECANCELED) return;
    return kmReportDrop(*device, *record, KMUSBDropReason::DeviceIDUnreadable, status);
  }
  // The text follows the two length bytes and ends at the first zero byte or the end of the answer.
  std::string_view text;
  if (transferred > 2) text = std::string_view(reinterpret_cast<const char*>(answer.data()) + 2, transferred - 2);
  text = text.substr(0, text.find('\0'));
  if (gEnvironment.deviceIDRead) {
    gEnvironment.deviceIDRead({device->vendorID(), device->productID(), record->locationID, std::string(text)});
  }
  auto manufacturer = kmFieldValue(text, kDeviceIDManufacturerKey, kDeviceIDManufacturerAlternateKey);
  auto model = kmFieldValue(text, kDeviceIDModelKey, kDeviceIDModelAlternateKey);
  if (!manufacturer || !model) return kmReportDrop(*device, *record, KMUSBDropReason::NoManufacturerOrModel, 0);
  record->MFG = std::move(*manufacturer);
  record->MDL = std::move(*model);

  const int openStatus = kmFindInterfaceZero(device, *record);

  MyPrivateData* const raw = record.get();
  record->notification = gNotifyPort ? gNotifyPort->addDepartureNotification(
                                           device, [raw](usb::Message message) { DeviceNotification(raw, message); })
                                     : 0;
  if (record->notification == 0) return kmReportDrop(*device, *record, KMUSBDropReason::NotRegistered, 0);

  auto uri = createDeviceURI(record->interfaceInterface.get(), record->locationID);
  if (!uri && gEnvironment.stop && gEnvironment.stop->cancelled()) {
    gNotifyPort->removeNotification(record->notification);
    return;
  }
  if (!uri) {
    // Watched until it leaves, so that its departure is still reported.
    kmReportDrop(*device, *record, KMUSBDropReason::NoURI, openStatus);
    pushFront(gUnreportedData, newitem(std::move(record)));
    return;
  }
  record->deviceURI = std::move(*uri);
  pushFront(gMyPrivateData, newitem(std::move(record)));
  if (gKMUSBServiceContext && gKMUSBServiceContext->addCallBack) gKMUSBServiceContext->addCallBack(*raw);
}

}  // namespace

std::string KMUSBPermissionRemedy() {
  return std::string("Install ") + kKMUSBUdevRuleName +
         " in /etc/udev/rules.d (or the package's copy in /usr/lib/udev/rules.d), run "
         "'udevadm control --reload && udevadm trigger', and plug the device in again";
}

std::string KMUSBDropDescription(const KMUSBDroppedDevice& dropped) {
  char head[96];
  std::snprintf(head, sizeof head, "USB device %04x:%04x at location %08x", static_cast<unsigned>(dropped.vendorID),
                static_cast<unsigned>(dropped.productID), static_cast<unsigned>(dropped.locationID));
  std::string line = head;
  if (!dropped.deviceName.empty()) line += " (" + dropped.deviceName + ")";
  switch (dropped.reason) {
    case KMUSBDropReason::NotAccepted:
      return line + ": not the maker's and not in the allow-list";
    case KMUSBDropReason::DeviceIDUnreadable:
      return line + ": no IEEE 1284 device ID (" + std::strerror(dropped.status) + ")";
    case KMUSBDropReason::NoPermission:
      return line + ": no permission to open it. " + KMUSBPermissionRemedy();
    case KMUSBDropReason::NoManufacturerOrModel:
      return line + ": its device ID has no manufacturer (MFG:) or model (MDL:) field";
    case KMUSBDropReason::NotRegistered:
      return line + ": it left while it was being read";
    case KMUSBDropReason::NoURI:
      return line + ": no device URI could be formed";
  }
  return line;
}

std::int32_t KMUSBMonitoringStart(const KMUSBServiceContext* context) {
  return KMUSBMonitoringStart(context, KMUSBMonitorEnvironment{});
}

std::int32_t KMUSBMonitoringStart(const KMUSBServiceContext* context, KMUSBMonitorEnvironment environment) {
  gNotifyPort.reset();
  // Records of an earlier run can no longer learn of their departure; they go now.
  delAlltem(gMyPrivateData);
  delAlltem(gUnreportedData);
  gKMUSBServiceContext = context;
  gEnvironment = std::move(environment);
  if (!gSigintInstalled) {
    struct sigaction action {};
    action.sa_handler = SignalHandler;
    sigemptyset(&action.sa_mask);
    gSigintInstalled = sigaction(SIGINT, &action, &gPreviousSigint) == 0;
  }

  const auto host = gEnvironment.host ? gEnvironment.host : usb::systemHost();
  gRunLoop = currentRunLoop();
  gNotifyPort = host ? host->createNotificationPort(gRunLoop) : nullptr;
  if (!gNotifyPort) return -1;

  usb::DeviceIterator present;
  gAddedIter = gNotifyPort->addArrivalNotification(
      [](usb::DeviceIterator& iterator) { DeviceAdded(nullptr, iterator); }, present);
  DeviceAdded(nullptr, present);
  return 0;
}

void KMUsBMonitoringEnd() {
  // The records stay, but no handle or claim outlives the search.
  for (const MyPrivateDataList* list : {&gMyPrivateData, &gUnreportedData}) {
    for (const MyPrivateDataItem* item = list->get(); item; item = item->next.get()) {
      if (item->data && item->data->deviceInterface) item->data->deviceInterface->close();
    }
  }
  gNotifyPort.reset();
  gAddedIter = 0;
  if (gSigintInstalled) {
    sigaction(SIGINT, &gPreviousSigint, nullptr);
    gSigintInstalled = false;
  }
}

void DeviceAdded(void* /*reference*/, usb::DeviceIterator& iterator) {
  while (auto device = iterator.next()) kmAddDevice(device);
}

void DeviceNotification(void* reference, usb::Message messageType) {
  auto* record = static_cast<MyPrivateData*>(reference);
  if (record == nullptr || messageType != usb::Message::Terminated) return;
  const auto removeCallBack = gKMUSBServiceContext ? gKMUSBServiceContext->removeCallBack : nullptr;
  record->interfaceInterface.reset();
  record->deviceInterface.reset();
  if (gNotifyPort) gNotifyPort->removeNotification(record->notification);
  record->notification = 0;
  if (removeCallBack) removeCallBack(*record);
  if (!kmTakeUnreported(record)) gMyPrivateData = delitem(std::move(gMyPrivateData), record->locationID);
}

void SignalHandler(int /*signal*/) {
  // Only async-signal-safe work here (POSIX.1-2017, 2.4.3). Ending the monitor would free memory
  // and call into libusb and GLib; what it achieves for the devices, the kernel does at exit: it
  // closes the usbfs descriptors, which cancels their requests, and no callback runs after _exit.
  _exit(0);
}

const MyPrivateDataItem* KMUSBMonitorReportedDevices() { return gMyPrivateData.get(); }

}  // namespace km
