/*
 * Simulates USB devices and a bus for tests. A MemoryDevice logs every control request and answers
 * it through a responder function, and makePrinter builds a responder that serves the
 * printer-class GET_DEVICE_ID and the standard device and string descriptors from a PrinterScript.
 * MemoryBus keeps the present devices and the live notification Ports, which register themselves
 * on construction. plug and unplug queue an event on every port, and each port drains its queue
 * from a zero-delay timer on its own run loop. Handlers therefore only see a change once that loop
 * runs, which settle forces.
 */
#include "platform/usb/MemoryUsbBus.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <set>

#include "platform/RunLoop.h"

namespace km::usb::test {

int MemoryDevice::controlRequest(const ControlSetup& setup, std::span<std::uint8_t> data, std::size_t& transferred,
                                 std::chrono::milliseconds, const StopToken* stop) {
  // The request is logged before any check, so requests() also lists those answered with
  // openStatus, a cancellation or a stall.
  transferred = 0;
  requests_.push_back({setup, data.size()});
  // openStatus wins over cancellation and leaves the device closed, as open() does.
  if (openStatus != 0) return openStatus;
  if (stop && stop->cancelled()) return ECANCELED;
  open_ = true;
  // Without a responder every request stalls with EPIPE, although the device now counts as open.
  if (!responder_) return EPIPE;
  // The responder may unplug this very device; keep it alive and work from a copy.
  const Responder responder = responder_;
  const ControlAnswer answer = responder(setup, data.size(), stop);
  // Checked again after the responder returns: one that ended its wait on the stop token reports
  // ECANCELED, not its answer.
  if (stop && stop->cancelled()) return ECANCELED;
  if (answer.status != 0) return answer.status;
  // A longer answer is cut to the caller's buffer: a 20-byte answer into an 8-byte span copies and
  // reports 8.
  transferred = std::min(answer.data.size(), data.size());
  std::copy_n(answer.data.begin(), transferred, data.begin());
  return 0;
}

InterfaceDescriptor PrinterScript::printerInterface(std::uint8_t number) {
  // Class, subclass and protocol 7/1/2; endpoint 0x83 is the interrupt IN pipe, 0x01 is bulk OUT
  // and 0x82 is bulk IN.
  return InterfaceDescriptor{1, number, 0, 7, 1, 2,
                             {Endpoint{0x83, TransferType::Interrupt, 8, 10}, Endpoint{0x01, TransferType::Bulk, 512, 0},
                              Endpoint{0x82, TransferType::Bulk, 256, 0}}};
}

Bytes deviceIDAnswer(std::string_view text) {
  // Two length bytes plus the text: a 3-character text gives size 5, so the answer starts 0x00
  // 0x05.
  Bytes answer(text.size() + 2);
  answer[0] = static_cast<std::uint8_t>(answer.size() >> 8);
  answer[1] = static_cast<std::uint8_t>(answer.size());
  std::copy(text.begin(), text.end(), answer.begin() + 2);
  return answer;
}

Bytes stringDescriptor(std::u16string_view text) {
  // The length byte counts itself and the type byte 3: u"Hi" gives 6, 3, 'H', 0, 'i', 0, with each
  // unit written low byte first.
  Bytes bytes{static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

Bytes deviceDescriptor(std::uint16_t vendorID, std::uint16_t productID, std::uint8_t manufacturerIndex,
                       std::uint8_t productIndex, std::uint8_t serialNumberIndex) {
  auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  // Standard 18-byte layout: USB 2.00, class 0, 64-byte control packets, little-endian IDs,
  // release 1.00, the three string indices and one configuration.
  return {18, 1, 0x00, 0x02, 0, 0, 0, 64, low(vendorID), high(vendorID), low(productID), high(productID), 0x00, 0x01,
          manufacturerIndex, productIndex, serialNumberIndex, 1};
}

std::shared_ptr<MemoryDevice> makePrinter(PrinterScript script) {
  // Copied before the call because argument evaluation order is unspecified, and the lambda
  // capture may already have moved script.
  auto interfaces = script.interfaces;
  auto identity = script.identity;
  return std::make_shared<MemoryDevice>(
      std::move(identity), std::move(interfaces), [script = std::move(script)](const ControlSetup& setup, std::size_t, const StopToken*) {
        // Printer-class GET_DEVICE_ID; without a scripted answer it stalls.
        if (setup.bmRequestType == 0xA1 && setup.bRequest == 0) {
          return script.deviceIDAnswer ? ControlAnswer{0, *script.deviceIDAnswer} : ControlAnswer{EPIPE, {}};
        }
        if (setup.bmRequestType == 0x80 && setup.bRequest == 6 && setup.wValue == 0x0100) {
          return ControlAnswer{0, deviceDescriptor(script.identity.vendorID, script.identity.productID,
                                                   script.manufacturerIndex, script.productIndex,
                                                   script.serialNumberIndex)};
        }
        // High byte 3 asks for a string descriptor and the low byte is its index; an index missing
        // from strings, index 0 included, falls through to the stall.
        if (setup.bmRequestType == 0x80 && setup.bRequest == 6 && (setup.wValue >> 8) == 3) {
          const auto it = script.strings.find(static_cast<std::uint8_t>(setup.wValue & 0xFF));
          if (it != script.strings.end()) return ControlAnswer{0, it->second};
        }
        return ControlAnswer{EPIPE, {}};
      });
}

class MemoryBus::Port final : public NotificationPort {
 public:
  // Holding the bus by shared_ptr keeps it alive while this port is in its ports_ list.
  Port(std::shared_ptr<MemoryBus> bus, GMainContext* runLoop) : bus_(std::move(bus)), runLoop_(runLoop) {
    bus_->ports_.push_back(this);
  }
  ~Port() override { std::erase(bus_->ports_, this); }

  // Devices already present are handed back through present, not as an event, and marked seen so
  // that a queued arrival for them is not delivered twice.
  std::uint32_t addArrivalNotification(ArrivalHandler handler, DeviceIterator& present) override {
    const std::uint32_t id = addArrivalHandler(std::move(handler));
    std::deque<std::shared_ptr<Device>> devices;
    for (const auto& device : bus_->present_) {
      if (seen_.insert(device.get()).second) devices.push_back(device);
    }
    present = DeviceIterator(std::move(devices));
    return id;
  }

  void queue(bool arrival, std::vector<std::shared_ptr<MemoryDevice>> devices) {
    pending_.push_back({arrival, std::move(devices)});
    // One zero-delay timer serves every event queued before the loop next runs.
    if (!drainSoon_.active()) drainSoon_ = scheduleTimer(std::chrono::milliseconds(0), [this] { drain(); }, runLoop_);
  }

 protected:
  // A device counts as known only while it is on the bus and this port has announced it.
  bool knows(const Device& device) const override { return bus_->present(device) && seen_.contains(&device); }

 private:
  struct Event {
    bool arrival;
    std::vector<std::shared_ptr<MemoryDevice>> devices;
  };

  void drain() {
    while (!pending_.empty()) {
      Event event = std::move(pending_.front());
      pending_.pop_front();
      if (event.arrival) {
        std::deque<std::shared_ptr<Device>> devices;
        for (auto& device : event.devices) {
          if (seen_.insert(device.get()).second) devices.push_back(device);
        }
        // A false delivery stops draining, and the remaining events stay in pending_.
        if (!deliverArrivals(std::move(devices))) return;
      } else {
        for (auto& device : event.devices) {
          // A device this port never announced gets no departure.
          if (seen_.erase(device.get()) == 0) continue;
          if (!deliverDeparture(device.get())) return;
        }
      }
    }
  }

  std::shared_ptr<MemoryBus> bus_;
  GMainContext* runLoop_;
  std::set<const Device*> seen_;
  std::deque<Event> pending_;
  RunLoopSource drainSoon_;
};

void MemoryBus::plug(const std::vector<std::shared_ptr<MemoryDevice>>& devices) {
  // Every port gets all the devices as one arrival event.
  present_.insert(present_.end(), devices.begin(), devices.end());
  for (Port* port : ports_) port->queue(true, devices);
}

void MemoryBus::unplug(const std::shared_ptr<MemoryDevice>& device) {
  // Unplugging a device that is not present queues nothing.
  const auto removed = std::erase(present_, device);
  if (removed == 0) return;
  for (Port* port : ports_) port->queue(false, {device});
}

bool MemoryBus::present(const Device& device) const {
  return std::any_of(present_.begin(), present_.end(), [&](const auto& d) { return d.get() == &device; });
}

std::unique_ptr<NotificationPort> MemoryBus::createNotificationPort(GMainContext* runLoop, int* error) {
  if (portError != 0) {
    if (error) *error = portError;
    return nullptr;
  }
  // shared_from_this requires the bus itself to be owned by a shared_ptr.
  return std::make_unique<Port>(shared_from_this(), runLoop);
}

void MemoryBus::settle(GMainContext* runLoop) {
  GMainContext* context = runLoop ? runLoop : currentRunLoop();
  // Non-blocking iterations until one dispatches nothing; timers not yet due are left for later.
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace km::usb::test
