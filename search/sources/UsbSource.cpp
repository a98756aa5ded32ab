#include "search/sources/UsbSource.h"

#include <cstdio>
#include <functional>
#include <mutex>

#include "DeviceSearch/KMDevice.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "search/Worker.h"

namespace km::search {
namespace {

constexpr char kAddNotification[] = "addNotificationInternal";
constexpr char kRemoveNotification[] = "removeNotificationInternal";

// Posts the device record of a reported USB device; one never reported (no URI) posts nothing. The
// monitor reports only devices whose ID has both fields, so empty text is a field present but empty.
int postUSBDevice(const MyPrivateData& record, const char* name) {
  if (record.deviceURI.empty()) return 0;
  Dictionary device = KMDevice::initWithUsbMFG(record.MFG.c_str(), record.MDL.c_str(), record.deviceURI.c_str());
  if (!record.busAddress.empty()) device.insert_or_assign(kKMDeviceBusAddressKey, Value(record.busAddress));
  NotificationCenter::defaultCenter().post(name, std::move(device));
  return 0;
}

// Who holds the process's one monitor, and who waits for it: the latest source to ask.
struct MonitorSlot {
  std::mutex mutex;
  bool held = false;
  std::function<void()> next;
  const void* nextOwner = nullptr;
};

// Never destroyed: a monitor may be let go while the process takes its globals down.
MonitorSlot& monitorSlot() {
  static auto* slot = new MonitorSlot;
  return *slot;
}

// The monitor keeps a pointer to its context while it runs, hence static storage; only the holder
// of the slot touches it.
KMUSBServiceContext sKMUSBServiceContext;

}  // namespace

Finding usbFinding(const Dictionary& record) {
  Finding finding;
  finding.source = SourceKind::Usb;
  finding.way = WayKind::Usb;
  finding.uri = stringAt(record, kKMDeviceDeviceURIKey);
  finding.name = stringAt(record, kKMDeviceDisplayNameKey);
  finding.maker = stringAt(record, kKMDeviceMFGKey);
  finding.model = stringAt(record, kKMDeviceMDLKey);
  finding.usbLocation = stringAt(record, kKMDeviceBusAddressKey);
  return finding;
}

// What the monitor's thread and the search's share; either may outlive the source.
struct UsbSource::Shared : std::enable_shared_from_this<UsbSource::Shared> {
  ~Shared() {
    if (searchContext) g_main_context_unref(searchContext);
    g_main_context_unref(monitorContext);
  }

  KMUSBMonitorEnvironment environment;
  // Cancelled when the source stops, from the search's thread: a request waiting on a slow device
  // ends then, so that the monitor's thread comes to the stop without delay.
  std::shared_ptr<StopToken> requests = std::make_shared<StopToken>();
  // Both held: the monitor may report after the search's thread has ended, and be stopped after the
  // source has gone.
  GMainContext* monitorContext = nullptr;
  GMainContext* searchContext = nullptr;
  SourceSink* sink = nullptr;  // the search's thread only
  std::atomic<bool> open{false};
  // The monitor's thread only:
  bool holding = false;  // the slot is this source's
  bool monitoring = false;
  RunLoopSource startTimer;

  // Runs work on the search's thread unless the source has stopped by then.
  void toSearch(std::function<void(SourceSink&)> work) {
    postTo(searchContext, [self = shared_from_this(), work = std::move(work)] {
      if (self->open && self->sink) work(*self->sink);
    });
  }

  // On the monitor's thread, once the slot is this source's.
  void took() {
    holding = true;
    if (!open) return release();
    startTimer = scheduleTimer(kStartDelay, [this] { startMonitor(); }, monitorContext);
  }

  // On the monitor's thread; a source stopped by now has its stopMonitor on the way.
  void startMonitor() {
    if (!open) return;
    auto& center = NotificationCenter::defaultCenter();
    // The network browser posts its own payloads under the same names; only device records count.
    center.addObserver(this, kAddNotification, [this](const Notification& n) {
      if (const auto* record = std::any_cast<Dictionary>(&n.userInfo)) {
        toSearch([finding = usbFinding(*record)](SourceSink& sink) { sink.found(finding); });
      }
    });
    center.addObserver(this, kRemoveNotification, [this](const Notification& n) {
      if (const auto* record = std::any_cast<Dictionary>(&n.userInfo)) {
        toSearch([finding = usbFinding(*record)](SourceSink& sink) { sink.withdrawn(finding); });
      }
    });
    sKMUSBServiceContext.addCallBack = [](const MyPrivateData& record) { return postUSBDevice(record, kAddNotification); };
    sKMUSBServiceContext.removeCallBack = [](const MyPrivateData& record) {
      return postUSBDevice(record, kRemoveNotification);
    };
    KMUSBMonitorEnvironment usb = environment;
    usb.dropped = [self = shared_from_this(), observer = environment.dropped](const KMUSBDroppedDevice& dropped) {
      if (observer) observer(dropped);
      if (dropped.reason != KMUSBDropReason::NoPermission) return;
      char device[16];
      std::snprintf(device, sizeof device, "%04x:%04x", static_cast<unsigned>(dropped.vendorID),
                    static_cast<unsigned>(dropped.productID));
      std::string subject = device + (dropped.deviceName.empty() ? "" : " (" + dropped.deviceName + ")");
      self->toSearch([subject](SourceSink& sink) {
        sink.status({{SourceProblemKind::UsbNoPermission, subject, kKMUSBUdevRuleName}}, {});
      });
    };
    monitoring = KMUSBMonitoringStart(&sKMUSBServiceContext, std::move(usb)) == 0;
    if (!monitoring) {
      const auto missing = environment.host ? std::nullopt : usb::systemHostLibraryMissing();
      SourceProblem problem = missing ? SourceProblem{SourceProblemKind::LibraryMissing, missing->library, missing->package}
                                      : SourceProblem{SourceProblemKind::UsbUnavailable, "/dev/bus/usb", ""};
      toSearch([problem](SourceSink& sink) { sink.status({problem}, {}); });
    }
    // Every device present has been reported.
    toSearch([](SourceSink& sink) { sink.done(); });
  }

  // On the monitor's thread.
  void stopMonitor() {
    if (!holding) return;
    startTimer.cancel();
    NotificationCenter::defaultCenter().removeObserver(this);
    if (monitoring) KMUsBMonitoringEnd();
    monitoring = false;
    sKMUSBServiceContext = {};
    release();
  }

  // Hands the monitor to the source that waits for it, if any.
  void release() {
    holding = false;
    std::function<void()> next;
    {
      std::lock_guard lock(monitorSlot().mutex);
      next = std::exchange(monitorSlot().next, nullptr);
      monitorSlot().nextOwner = nullptr;
      monitorSlot().held = static_cast<bool>(next);
    }
    if (next) next();
  }
};

UsbSource::UsbSource(KMUSBMonitorEnvironment environment, GMainContext* monitorContext)
    : shared_(std::make_shared<Shared>()) {
  shared_->environment = std::move(environment);
  shared_->environment.stop = shared_->requests;
  shared_->monitorContext = g_main_context_ref(monitorContext);
}

UsbSource::~UsbSource() { stop(); }

void UsbSource::start(SourceSink& sink, const StopToken&) {
  shared_->sink = &sink;
  shared_->searchContext = g_main_context_ref(currentRunLoop());
  shared_->open = true;
  // Taking part from now on, working until the monitor says otherwise.
  sink.status({}, {});
  // A monitor on this thread's own run loop is started and stopped here and now, so that a search
  // whose loop has ended leaves no step of it waiting there.
  auto take = [shared = shared_] {
    if (shared->monitorContext == currentRunLoop()) return shared->took();
    postTo(shared->monitorContext, [shared] { shared->took(); });
  };
  {
    std::lock_guard lock(monitorSlot().mutex);
    if (monitorSlot().held) {
      // An earlier search's monitor is still being taken down: this one starts when it is.
      monitorSlot().next = std::move(take);
      monitorSlot().nextOwner = shared_.get();
      return;
    }
    monitorSlot().held = true;
  }
  take();
}

void UsbSource::stop() {
  if (!shared_->open.exchange(false)) return;
  shared_->requests->cancel();
  {
    std::lock_guard lock(monitorSlot().mutex);
    if (monitorSlot().nextOwner == shared_.get()) {
      // Never got the monitor: nothing to take down.
      monitorSlot().next = nullptr;
      monitorSlot().nextOwner = nullptr;
      return;
    }
  }
  if (shared_->monitorContext == currentRunLoop()) return shared_->stopMonitor();
  postTo(shared_->monitorContext, [shared = shared_] { shared->stopMonitor(); });
}

}  // namespace km::search
