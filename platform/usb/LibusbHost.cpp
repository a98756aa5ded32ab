// The system's USB host over libusb-1.0. Hot-plug and transfer events are handled on the run loop
// of the thread that made the port: libusb's poll descriptors become run-loop watches, and its
// hot-plug callbacks only queue events, which are handed on once libusb has returned (libusb
// refuses synchronous transfers from inside its own event handling, and arrival handlers make them).
#include <errno.h>
#include <libusb.h>
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/RunLoop.h"
#include "platform/LazyLibrary.h"
#include "platform/usb/UsbHost.h"
#include "platform/usb/UsbSysfs.h"

namespace km::usb {
namespace {

// The libusb functions this host calls. libusb (with libudev) is opened when a program first
// watches USB rather than when it starts, so that it does not delay every program's start.
#define KM_LIBUSB_FUNCTIONS(X) \
  X(libusb_alloc_transfer) X(libusb_cancel_transfer) X(libusb_close) X(libusb_exit)                    \
  X(libusb_free_config_descriptor) X(libusb_free_device_list) X(libusb_free_pollfds)                  \
  X(libusb_free_transfer) X(libusb_get_active_config_descriptor)                                      \
  X(libusb_get_bus_number) X(libusb_get_device_address) X(libusb_get_device_descriptor) X(libusb_get_device_list)                  \
  X(libusb_get_version)                                                                                \
  X(libusb_get_next_timeout) X(libusb_get_pollfds) X(libusb_get_port_numbers)                         \
  X(libusb_handle_events_timeout_completed) X(libusb_has_capability)                                  \
  X(libusb_hotplug_deregister_callback) X(libusb_hotplug_register_callback) X(libusb_init)            \
  X(libusb_open) X(libusb_pollfds_handle_timeouts) X(libusb_ref_device)                               \
  X(libusb_set_pollfd_notifiers) X(libusb_submit_transfer) X(libusb_unref_device)

struct Libusb {
  static constexpr LibraryName kLibrary{"libusb-1.0.so.0", "libusb-1.0-0"};
  KM_LIBUSB_FUNCTIONS(KM_LAZY_POINTER)
  void resolve(LibrarySymbols& symbol) { KM_LIBUSB_FUNCTIONS(KM_LAZY_RESOLVE) }
};

// The library's functions; only called once a port exists, which needs them loaded.
const Libusb& lib() { return *LazyLibrary<Libusb>::open().functions(); }

struct ContextDeleter {
  void operator()(libusb_context* context) const { lib().libusb_exit(context); }
};
struct DeviceDeleter {
  void operator()(libusb_device* device) const { lib().libusb_unref_device(device); }
};
struct HandleDeleter {
  void operator()(libusb_device_handle* handle) const { lib().libusb_close(handle); }
};
struct ConfigDeleter {
  void operator()(libusb_config_descriptor* config) const { lib().libusb_free_config_descriptor(config); }
};
struct PollfdsDeleter {
  void operator()(const libusb_pollfd** fds) const { lib().libusb_free_pollfds(fds); }
};
struct TransferDeleter {
  void operator()(libusb_transfer* transfer) const { lib().libusb_free_transfer(transfer); }
};

using ContextPtr = std::unique_ptr<libusb_context, ContextDeleter>;
using DeviceRef = std::unique_ptr<libusb_device, DeviceDeleter>;
using HandlePtr = std::unique_ptr<libusb_device_handle, HandleDeleter>;
using ConfigPtr = std::unique_ptr<libusb_config_descriptor, ConfigDeleter>;

DeviceRef reference(libusb_device* device) { return DeviceRef(lib().libusb_ref_device(device)); }

int errnoFromLibusb(int code) {
  switch (code) {
    case LIBUSB_SUCCESS: return 0;
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED: return EINTR;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOTSUP;
    default: return EIO;
  }
}

// How long a request waits on the device before it looks at its stop again.
constexpr std::chrono::milliseconds kStopSlice{50};

// GET_DEVICE_ID of the printer class (USB Printer Class 1.1, 4.2.1): class, interface, IN; wIndex
// carries the interface number in its high byte and the alternate setting in its low byte.
bool isGetDeviceID(const ControlSetup& setup) { return setup.bmRequestType == 0xA1 && setup.bRequest == 0; }

std::optional<std::uint8_t> parseByte(const std::optional<std::string>& text) {
  // sysfs pads some numbers on the left ("%2d").
  const auto digits = text ? std::string_view(*text).substr(std::min(text->find_first_not_of(' '), text->size()))
                           : std::string_view();
  if (digits.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string truncateUtf8(std::string text, std::size_t max) {
  if (text.size() <= max) return text;
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// One libusb context, shared by the port and every device made through it, so that it ends after
// the last of them.
struct Context {
  ContextPtr context;
};

class LibusbDevice final : public Device {
 public:
  LibusbDevice(std::shared_ptr<Context> context, libusb_device* device)
      : context_(std::move(context)), device_(reference(device)) {
    libusb_device_descriptor descriptor{};
    if (lib().libusb_get_device_descriptor(device, &descriptor) == LIBUSB_SUCCESS) {
      vendor_ = descriptor.idVendor;
      product_ = descriptor.idProduct;
    }
    std::uint8_t ports[8] = {};
    const int depth = lib().libusb_get_port_numbers(device, ports, sizeof ports);
    const std::span<const std::uint8_t> path(ports, depth > 0 ? static_cast<std::size_t>(depth) : 0);
    const std::uint8_t bus = lib().libusb_get_bus_number(device);
    location_ = locationIDFromPortPath(bus, path);
    char busAddress[8];
    std::snprintf(busAddress, sizeof busAddress, "%03u:%03u", static_cast<unsigned>(bus),
                  static_cast<unsigned>(lib().libusb_get_device_address(device)));
    busAddress_ = busAddress;
    sysfsName_ = sysfs::deviceName(bus, path);
  }

  std::uint16_t vendorID() const override { return vendor_; }
  std::uint16_t productID() const override { return product_; }
  std::uint32_t locationID() const override { return location_; }
  std::string busAddress() const override { return busAddress_; }

  // The product string the kernel read at enumeration, else the kernel's name for the device.
  std::string registryName() const override {
    auto product = sysfs::deviceAttribute(sysfs::kRoot, sysfsName_, "product");
    return truncateUtf8(product && !product->empty() ? std::move(*product) : sysfsName_, 127);
  }

  std::vector<InterfaceDescriptor> interfaces() const override {
    libusb_config_descriptor* raw = nullptr;
    if (lib().libusb_get_active_config_descriptor(device_.get(), &raw) != LIBUSB_SUCCESS) return {};
    const ConfigPtr config(raw);
    std::vector<InterfaceDescriptor> out;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& interface = config->interface[i];
      if (interface.num_altsetting < 1) continue;
      // The alternate setting in use is only published in sysfs (a driver such as usblp picks one).
      const libusb_interface_descriptor* chosen = &interface.altsetting[0];
      const auto current = parseByte(sysfs::interfaceAttribute(
          sysfs::kRoot, sysfsName_, config->bConfigurationValue, chosen->bInterfaceNumber, "bAlternateSetting"));
      for (int a = 0; current && a < interface.num_altsetting; ++a) {
        if (interface.altsetting[a].bAlternateSetting == *current) chosen = &interface.altsetting[a];
      }
      InterfaceDescriptor descriptor{config->bConfigurationValue, chosen->bInterfaceNumber,
                                     chosen->bAlternateSetting,   chosen->bInterfaceClass,
                                     chosen->bInterfaceSubClass,  chosen->bInterfaceProtocol,
                                     {}};
      for (int e = 0; e < chosen->bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = chosen->endpoint[e];
        descriptor.endpoints.push_back(Endpoint{endpoint.bEndpointAddress,
                                                static_cast<TransferType>(endpoint.bmAttributes & 0x03),
                                                static_cast<std::uint16_t>(endpoint.wMaxPacketSize & 0x07FF),
                                                endpoint.bInterval});
      }
      out.push_back(std::move(descriptor));
    }
    return out;
  }

  int open() override {
    if (handle_) return 0;
    libusb_device_handle* raw = nullptr;
    const int status = lib().libusb_open(device_.get(), &raw);
    if (status != LIBUSB_SUCCESS) return errnoFromLibusb(status);
    handle_.reset(raw);
    return 0;
  }

  void close() override { handle_.reset(); }

  int controlRequest(const ControlSetup& setup, std::span<std::uint8_t> data, std::size_t& transferred,
                     std::chrono::milliseconds timeout, const StopToken* stop) override {
    transferred = 0;
    if (data.size() > 0xFFFF || timeout.count() < 0) return EINVAL;
    if (stop && stop->cancelled()) return ECANCELED;
    int status = open();
    if (status == 0) status = transfer(setup, data, transferred, timeout, stop);
    if (status == 0 || status == ECANCELED) return status;
    // usblp keeps the ID it read when it bound the interface; a request refused while it holds the
    // interface, or a device node we may not open, still leaves that copy readable.
    if (isGetDeviceID(setup) && status != ENODEV && answerFromSysfs(setup, data, transferred)) return 0;
    return status;
  }

 private:
  // libusb's synchronous transfer, with a stop: its own wait cannot be ended from another thread.
  // Events are handled in slices so that a cancelled stop is seen within one slice.
  int transfer(const ControlSetup& setup, std::span<std::uint8_t> data, std::size_t& transferred,
               std::chrono::milliseconds timeout, const StopToken* stop) {
    auto buffer = std::make_unique<unsigned char[]>(LIBUSB_CONTROL_SETUP_SIZE + data.size());
    libusb_fill_control_setup(buffer.get(), setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                              static_cast<std::uint16_t>(data.size()));
    const bool in = (setup.bmRequestType & LIBUSB_ENDPOINT_IN) != 0;
    if (!in) std::copy(data.begin(), data.end(), buffer.get() + LIBUSB_CONTROL_SETUP_SIZE);
    std::unique_ptr<libusb_transfer, TransferDeleter> request(lib().libusb_alloc_transfer(0));
    if (!request) return ENOMEM;
    int completed = 0;
    libusb_fill_control_transfer(
        request.get(), handle_.get(), buffer.get(),
        [](libusb_transfer* done) { *static_cast<int*>(done->user_data) = 1; }, &completed,
        static_cast<unsigned>(timeout.count()));
    if (const int result = lib().libusb_submit_transfer(request.get()); result < 0) return errnoFromLibusb(result);

    libusb_context* context = context_->context.get();
    bool cancelled = false;
    while (!completed) {
      if (!cancelled && stop && stop->cancelled()) {
        lib().libusb_cancel_transfer(request.get());
        cancelled = true;
      }
      timeval slice{0, static_cast<suseconds_t>(kStopSlice.count() * 1000)};
      const int result = lib().libusb_handle_events_timeout_completed(context, &slice, &completed);
      if (result >= 0 || result == LIBUSB_ERROR_INTERRUPTED) continue;
      if (cancelled) {
        // As libusb's own wait does when event handling fails twice: the kernel may still write
        // into the transfer, so it is left to libusb rather than freed.
        (void)request.release();
        (void)buffer.release();
        return EIO;
      }
      lib().libusb_cancel_transfer(request.get());
      cancelled = true;
    }
    switch (request->status) {
      case LIBUSB_TRANSFER_COMPLETED: {
        transferred = std::min(static_cast<std::size_t>(std::max(request->actual_length, 0)), data.size());
        if (in) std::copy_n(buffer.get() + LIBUSB_CONTROL_SETUP_SIZE, transferred, data.begin());
        return 0;
      }
      case LIBUSB_TRANSFER_TIMED_OUT: return ETIMEDOUT;
      case LIBUSB_TRANSFER_STALL: return EPIPE;
      case LIBUSB_TRANSFER_NO_DEVICE: return ENODEV;
      case LIBUSB_TRANSFER_OVERFLOW: return EOVERFLOW;
      case LIBUSB_TRANSFER_CANCELLED: return stop && stop->cancelled() ? ECANCELED : EIO;
      default: return EIO;
    }
  }

  bool answerFromSysfs(const ControlSetup& setup, std::span<std::uint8_t> data, std::size_t& transferred) const {
    const auto configuration =
        parseByte(sysfs::deviceAttribute(sysfs::kRoot, sysfsName_, "bConfigurationValue"));
    if (!configuration) return false;
    const auto interface = static_cast<std::uint8_t>(setup.wIndex >> 8);
    const auto id = sysfs::ieee1284DeviceID(sysfs::kRoot, sysfsName_, *configuration, interface);
    if (!id) return false;
    // Rebuild the answer as the device sends it: a big-endian length that counts itself, then the text.
    const std::size_t length = std::min<std::size_t>(id->size() + 2, 0xFFFF);
    std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    answer.insert(answer.end(), id->begin(), id->begin() + static_cast<std::ptrdiff_t>(length - 2));
    transferred = std::min(answer.size(), data.size());
    std::copy_n(answer.begin(), transferred, data.begin());
    return true;
  }

  // Destroyed in reverse: the handle closes, then the device is let go, then the context.
  std::shared_ptr<Context> context_;
  DeviceRef device_;
  HandlePtr handle_;
  std::uint16_t vendor_ = 0;
  std::uint16_t product_ = 0;
  std::uint32_t location_ = 0;
  std::string busAddress_;
  std::string sysfsName_;
};

class LibusbPort final : public NotificationPort {
 public:
  static std::unique_ptr<LibusbPort> create(GMainContext* runLoop, int* error) {
    if (!LazyLibrary<Libusb>::open().functions()) {
      if (error) *error = ELIBACC;
      return nullptr;
    }
    libusb_context* raw = nullptr;
    const int status = lib().libusb_init(&raw);
    if (status != LIBUSB_SUCCESS) {
      if (error) *error = errnoFromLibusb(status);
      return nullptr;
    }
    auto context = std::make_shared<Context>(Context{ContextPtr(raw)});
    std::unique_ptr<LibusbPort> port(new LibusbPort(std::move(context), runLoop));
    if (const int failed = port->start(); failed != 0) {
      if (error) *error = failed;
      return nullptr;
    }
    return port;
  }

  ~LibusbPort() override {
    libusb_context* context = context_->context.get();
    if (hotplugRegistered_) lib().libusb_hotplug_deregister_callback(context, hotplug_);
    lib().libusb_set_pollfd_notifiers(context, nullptr, nullptr, nullptr);
  }

  std::uint32_t addArrivalNotification(ArrivalHandler handler, DeviceIterator& present) override {
    const std::uint32_t id = addArrivalHandler(std::move(handler));
    libusb_device** list = nullptr;
    const ssize_t count = lib().libusb_get_device_list(context_->context.get(), &list);
    std::deque<std::shared_ptr<Device>> devices;
    for (ssize_t i = 0; i < count; ++i) {
      if (!known_.contains(list[i])) devices.push_back(adopt(list[i]));
    }
    if (list) lib().libusb_free_device_list(list, 1);
    present = DeviceIterator(std::move(devices));
    return id;
  }

 protected:
  bool knows(const Device& device) const override {
    return std::any_of(known_.begin(), known_.end(),
                       [&](const auto& entry) { return entry.second.device.lock().get() == &device; });
  }

 private:
  struct Known {
    DeviceRef reference;  // keeps the address from being reused while it is a key
    std::weak_ptr<Device> device;
  };
  struct Pending {
    libusb_hotplug_event event;
    DeviceRef device;
  };

  LibusbPort(std::shared_ptr<Context> context, GMainContext* runLoop)
      : context_(std::move(context)), runLoop_(runLoop) {}

  int start() {
    libusb_context* context = context_->context.get();
    if (lib().libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
      const int status = lib().libusb_hotplug_register_callback(
          context, static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, &LibusbPort::hotplugCallback, this, &hotplug_);
      if (status != LIBUSB_SUCCESS) return errnoFromLibusb(status);
      hotplugRegistered_ = true;
    }
    lib().libusb_set_pollfd_notifiers(context, &LibusbPort::pollfdAdded, &LibusbPort::pollfdRemoved, this);
    const std::unique_ptr<const libusb_pollfd*, PollfdsDeleter> fds(lib().libusb_get_pollfds(context));
    for (const libusb_pollfd* const* fd = fds.get(); fd && *fd; ++fd) pollfdAdded((*fd)->fd, (*fd)->events, this);
    armTimeout();
    return 0;
  }

  std::shared_ptr<Device> adopt(libusb_device* device) {
    auto adopted = std::make_shared<LibusbDevice>(context_, device);
    known_.insert_or_assign(device, Known{reference(device), adopted});
    return adopted;
  }

  // Runs inside libusb's event handling: queue only.
  static int LIBUSB_CALL hotplugCallback(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                         void* self) {
    auto* port = static_cast<LibusbPort*>(self);
    port->pending_.push_back(Pending{event, reference(device)});
    // Events seen by a transfer's own event handling, outside this port's handling, wait for the
    // run loop's next turn.
    if (!port->draining_ && !port->drainSoon_.active()) {
      port->drainSoon_ = scheduleTimer(std::chrono::milliseconds(0), [port] { port->drain(); }, port->runLoop_);
    }
    return 0;  // stay registered
  }

  static void LIBUSB_CALL pollfdAdded(int fd, short events, void* self) {
    auto* port = static_cast<LibusbPort*>(self);
    int conditions = 0;
    if (events & POLLIN) conditions |= G_IO_IN;
    if (events & POLLOUT) conditions |= G_IO_OUT;
    port->watches_.insert_or_assign(
        fd, watchFd(
                fd, static_cast<GIOCondition>(conditions),
                [port, alive = port->lifetime()](GIOCondition) {
                  if (!*alive) return false;
                  port->handleEvents();
                  return *alive;
                },
                port->runLoop_));
  }

  static void LIBUSB_CALL pollfdRemoved(int fd, void* self) { static_cast<LibusbPort*>(self)->watches_.erase(fd); }

  // Returns false when a handler destroyed the port.
  bool handleEvents() {
    timeval zero{};
    lib().libusb_handle_events_timeout_completed(context_->context.get(), &zero, nullptr);
    if (!drain()) return false;
    armTimeout();
    return true;
  }

  // Linux libusb times transfers with a timerfd among its poll descriptors; elsewhere it asks to
  // be called back.
  void armTimeout() {
    libusb_context* context = context_->context.get();
    timeval next{};
    if (lib().libusb_pollfds_handle_timeouts(context) || lib().libusb_get_next_timeout(context, &next) != 1) {
      timeoutTimer_.cancel();
      return;
    }
    const auto delay = std::chrono::milliseconds(next.tv_sec * 1000 + next.tv_usec / 1000);
    timeoutTimer_ = scheduleTimer(delay, [this] { handleEvents(); }, runLoop_);
  }

  // Hands the queued events on in order; consecutive arrivals go as one batch. Returns false when
  // a handler destroyed the port.
  bool drain() {
    if (draining_) return true;
    draining_ = true;
    std::deque<std::shared_ptr<Device>> batch;
    while (!pending_.empty() || !batch.empty()) {
      if (!batch.empty() && (pending_.empty() || pending_.front().event != LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) {
        if (!deliverArrivals(std::exchange(batch, {}))) return false;
        continue;
      }
      Pending next = std::move(pending_.front());
      pending_.pop_front();
      if (next.event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        if (!known_.contains(next.device.get())) batch.push_back(adopt(next.device.get()));
        continue;
      }
      const auto it = known_.find(next.device.get());
      if (it == known_.end()) continue;
      const std::shared_ptr<Device> device = it->second.device.lock();
      known_.erase(it);
      if (device && !deliverDeparture(device.get())) return false;
    }
    draining_ = false;
    return true;
  }

  std::shared_ptr<Context> context_;
  GMainContext* runLoop_;
  libusb_hotplug_callback_handle hotplug_{};
  bool hotplugRegistered_ = false;
  std::map<libusb_device*, Known> known_;
  std::deque<Pending> pending_;
  bool draining_ = false;
  // Last, so that they are cancelled before the state their callbacks use goes away.
  std::map<int, RunLoopSource> watches_;
  RunLoopSource timeoutTimer_;
  RunLoopSource drainSoon_;
};

class LibusbHost final : public Host {
 public:
  std::unique_ptr<NotificationPort> createNotificationPort(GMainContext* runLoop, int* error) override {
    return LibusbPort::create(runLoop, error);
  }
};

}  // namespace

std::shared_ptr<Host> systemHost() {
  static const std::shared_ptr<Host> host = std::make_shared<LibusbHost>();
  return host;
}

std::optional<MissingLibrary> systemHostLibraryMissing() { return LazyLibrary<Libusb>::open().missing(); }

std::optional<std::string> systemHostLibraryVersion() {
  if (!LazyLibrary<Libusb>::open().functions()) return std::nullopt;
  const libusb_version* version = lib().libusb_get_version();
  return std::to_string(version->major) + "." + std::to_string(version->minor) + "." + std::to_string(version->micro);
}

}  // namespace km::usb
