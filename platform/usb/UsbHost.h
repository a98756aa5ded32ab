#pragma once

// The USB host as the device library sees it: devices arriving and leaving, delivered on a run
// loop, and the few things asked of a device (identity, location, interfaces, control requests on
// the default pipe). One implementation talks to the system through libusb; tests bring an
// in-memory bus.
//
// Status values are 0 or an errno value, translated once at the backend: EACCES (no permission on
// the device node), ENODEV (the device has gone), EPIPE (the device stalled the request),
// ETIMEDOUT, EBUSY, EIO and so on.

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/LazyLibrary.h"
#include "platform/StopToken.h"

namespace km::usb {

// The first four fields of a SETUP packet (USB 2.0, 9.3); wLength is the size of the data stage.
struct ControlSetup {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
};

// bmAttributes bits 1..0 of an endpoint descriptor (USB 2.0, table 9-13).
enum class TransferType : std::uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct Endpoint {
  std::uint8_t address = 0;  // bit 7 set: IN (device to host)
  TransferType type = TransferType::Control;
  std::uint16_t maxPacketSize = 0;
  std::uint8_t interval = 0;

  std::uint8_t number() const { return address & 0x0F; }
  std::uint8_t direction() const { return static_cast<std::uint8_t>(address >> 7); }  // 0 OUT, 1 IN
};

// One interface of the active configuration, in its current alternate setting.
struct InterfaceDescriptor {
  std::uint8_t configurationValue = 0;
  std::uint8_t number = 0;
  std::uint8_t alternateSetting = 0;
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  std::vector<Endpoint> endpoints;  // pipe index i is endpoints[i - 1]; pipe 0 is the default pipe
};

class Device {
 public:
  virtual ~Device() = default;

  virtual std::uint16_t vendorID() const = 0;
  virtual std::uint16_t productID() const = 0;
  // Stable while the device stays on the same port; see locationIDFromPortPath.
  virtual std::uint32_t locationID() const = 0;
  // "BBB:DDD", the bus and the device's number on it while it stays plugged in, as SANE names a
  // device its libusb backends drive ("genesys:libusb:001:005").
  virtual std::string busAddress() const = 0;
  // A human-readable name that needs no access to the device (at most 127 bytes, may be empty).
  virtual std::string registryName() const = 0;
  virtual std::vector<InterfaceDescriptor> interfaces() const = 0;

  // Makes the device ready for requests. Requests open the device themselves; this tells early
  // whether they can (EACCES when the device node is not ours to open).
  virtual int open() = 0;
  // Lets go of the device: closes what open() or a request opened, which releases every interface
  // claimed on it, also the claim usbfs makes by itself for a request addressed to an interface. A
  // later request opens the device again.
  virtual void close() = 0;
  // One request on the default pipe with a data stage of data.size() bytes (at most 65535), in the
  // direction bit 7 of bmRequestType gives. transferred receives the bytes moved, never more than
  // data.size(). A zero timeout waits without limit. Once stop (when given) is cancelled, from any
  // thread, the request ends with ECANCELED, also one already waiting on the device.
  virtual int controlRequest(const ControlSetup& setup, std::span<std::uint8_t> data, std::size_t& transferred,
                             std::chrono::milliseconds timeout, const StopToken* stop) = 0;
};

// An interface of a device. Opening never claims it: a kernel driver (usblp for printers) may hold
// it, and the requests made here go to the device's default pipe, which needs no claim.
class Interface {
 public:
  // Requests made through the interface end once stop (when given) is cancelled.
  Interface(std::shared_ptr<Device> device, InterfaceDescriptor descriptor,
            std::shared_ptr<const StopToken> stop = nullptr);

  std::uint8_t configurationValue() const { return descriptor_.configurationValue; }
  std::uint8_t interfaceNumber() const { return descriptor_.number; }
  std::uint8_t alternateSetting() const { return descriptor_.alternateSetting; }
  std::uint8_t interfaceClass() const { return descriptor_.interfaceClass; }
  std::uint8_t interfaceSubClass() const { return descriptor_.interfaceSubClass; }
  std::size_t numEndpoints() const { return descriptor_.endpoints.size(); }
  // Pipe index 1..numEndpoints(); null outside that range.
  const Endpoint* pipe(std::size_t index) const;
  const std::shared_ptr<Device>& device() const { return device_; }

  int open();
  void close() { open_ = false; }
  bool isOpen() const { return open_; }
  int controlRequest(const ControlSetup& setup, std::span<std::uint8_t> data, std::size_t& transferred,
                     std::chrono::milliseconds timeout) {
    return device_->controlRequest(setup, data, transferred, timeout, stop_.get());
  }

 private:
  std::shared_ptr<Device> device_;
  InterfaceDescriptor descriptor_;
  std::shared_ptr<const StopToken> stop_;
  bool open_ = false;
};

// The devices of one arrival, handed out one at a time.
class DeviceIterator {
 public:
  DeviceIterator() = default;
  explicit DeviceIterator(std::deque<std::shared_ptr<Device>> devices) : devices_(std::move(devices)) {}
  // The next device, or null when none is left.
  std::shared_ptr<Device> next();

 private:
  std::deque<std::shared_ptr<Device>> devices_;
};

enum class Message : std::uint32_t { Terminated = 0xE0000010 };

using ArrivalHandler = std::function<void(DeviceIterator&)>;
using DepartureHandler = std::function<void(Message)>;

// Where a host delivers its events: on the run loop given when the port was made, one at a time.
// Destroying the port ends every registration; no handler of the port runs afterwards, even when
// the port is destroyed from inside one of its handlers.
class NotificationPort {
 public:
  NotificationPort();
  virtual ~NotificationPort();
  NotificationPort(const NotificationPort&) = delete;
  NotificationPort& operator=(const NotificationPort&) = delete;

  // Registers for devices that arrive from now on; present receives the devices already there.
  // Returns the registration's ID (never 0).
  virtual std::uint32_t addArrivalNotification(ArrivalHandler handler, DeviceIterator& present) = 0;
  // Registers for the departure of device; 0 when the port does not know the device.
  std::uint32_t addDepartureNotification(const std::shared_ptr<Device>& device, DepartureHandler handler);
  // Ends one registration; unknown IDs are ignored.
  void removeNotification(std::uint32_t registration);

 protected:
  std::uint32_t addArrivalHandler(ArrivalHandler handler);
  // Backends report events through these. Each returns false when a handler destroyed the port,
  // in which case the backend must not touch its members any more.
  bool deliverArrivals(std::deque<std::shared_ptr<Device>> devices);
  bool deliverDeparture(const Device* device);
  virtual bool knows(const Device& device) const = 0;
  // False once the port is destroyed; for callbacks that may outlive it.
  std::shared_ptr<const bool> lifetime() const { return alive_; }

 private:
  struct Departure {
    std::weak_ptr<Device> device;
    DepartureHandler handler;
  };
  std::uint32_t nextID_ = 1;
  std::map<std::uint32_t, ArrivalHandler> arrivals_;
  std::map<std::uint32_t, Departure> departures_;
  std::shared_ptr<bool> alive_;
};

class Host {
 public:
  virtual ~Host() = default;
  // A port whose events arrive on runLoop; null, with an errno value in *error, when the host
  // cannot be reached.
  virtual std::unique_ptr<NotificationPort> createNotificationPort(GMainContext* runLoop, int* error = nullptr) = 0;
};

// The system's USB host (libusb). Shared by every caller in the process.
std::shared_ptr<Host> systemHost();
// Why the system's host cannot be reached when its library cannot be loaded; nothing otherwise.
std::optional<MissingLibrary> systemHostLibraryMissing();
// The version of the system host's library ("1.0.26"), loading it; nothing when it cannot be loaded.
std::optional<std::string> systemHostLibraryVersion();

// A 32-bit location ID from the bus number and the port path from the root hub:
//   bits 31..24  bus number
//   bits 23..0   one nibble per port, root hub port first, left-aligned (bus 1, ports 2.4 -> 0x01240000)
// Port numbers start at 1, so a device behind a port never has 0 in bits 23..20. A path that does
// not fit (a port above 15, or more than six ports) keeps bits 23..20 at 0 and puts a non-zero
// 20-bit FNV-1a hash of the path in bits 19..0. A root hub (no ports) is bus << 24.
std::uint32_t locationIDFromPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports);

}  // namespace km::usb
