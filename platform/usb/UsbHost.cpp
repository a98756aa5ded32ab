/*
 * Holds the backend-independent half of the USB host: interfaces that forward requests to a shared
 * device, the arrival batch iterator, the notification port's registration tables and event
 * delivery, and location IDs. Arrival and departure registrations draw IDs from one counter, so
 * removeNotification can erase an ID from both maps. Backends report events through
 * deliverArrivals and deliverDeparture, which check a shared alive flag after every handler
 * because a handler may destroy the port.
 */
#include "platform/usb/UsbHost.h"

#include <utility>

namespace km::usb {

Interface::Interface(std::shared_ptr<Device> device, InterfaceDescriptor descriptor,
                     std::shared_ptr<const StopToken> stop)
    : device_(std::move(device)), descriptor_(std::move(descriptor)), stop_(std::move(stop)) {}

const Endpoint* Interface::pipe(std::size_t index) const {
  // Pipes are numbered from 1, so with two endpoints pipe(2) is endpoints[1]; pipe 0 and anything
  // past the end give null.
  if (index == 0 || index > descriptor_.endpoints.size()) return nullptr;
  return &descriptor_.endpoints[index - 1];
}

int Interface::open() {
  const int status = device_->open();
  // A failed open clears the flag even when an earlier open succeeded.
  open_ = status == 0;
  return status;
}

std::shared_ptr<Device> DeviceIterator::next() {
  if (devices_.empty()) return nullptr;
  auto device = std::move(devices_.front());
  devices_.pop_front();
  return device;
}

NotificationPort::NotificationPort() : alive_(std::make_shared<bool>(true)) {}

// Delivery loops and run-loop callbacks hold copies of this flag and stop once it reads false.
NotificationPort::~NotificationPort() { *alive_ = false; }

std::uint32_t NotificationPort::addArrivalHandler(ArrivalHandler handler) {
  const std::uint32_t id = nextID_++;
  arrivals_.emplace(id, std::move(handler));
  return id;
}

std::uint32_t NotificationPort::addDepartureNotification(const std::shared_ptr<Device>& device,
                                                         DepartureHandler handler) {
  if (!device || !handler || !knows(*device)) return 0;
  const std::uint32_t id = nextID_++;
  departures_.emplace(id, Departure{device, std::move(handler)});
  return id;
}

void NotificationPort::removeNotification(std::uint32_t registration) {
  arrivals_.erase(registration);
  departures_.erase(registration);
}

bool NotificationPort::deliverArrivals(std::deque<std::shared_ptr<Device>> devices) {
  if (devices.empty()) return true;
  // This copy keeps the flag alive after a handler destroys the port and its own pointer.
  const auto alive = alive_;
  // Handlers may add or remove registrations; each runs from its own copy.
  std::vector<ArrivalHandler> handlers;
  for (const auto& [id, handler] : arrivals_) handlers.push_back(handler);
  for (auto& handler : handlers) {
    // Each handler gets a fresh iterator over the same batch, so every handler sees every device.
    DeviceIterator iterator(devices);
    handler(iterator);
    if (!*alive) return false;
  }
  return true;
}

bool NotificationPort::deliverDeparture(const Device* device) {
  const auto alive = alive_;
  std::vector<std::uint32_t> ids;
  for (const auto& [id, departure] : departures_) {
    // An expired device locks to null and never matches, so its registration stays until removed.
    if (departure.device.lock().get() == device) ids.push_back(id);
  }
  for (const std::uint32_t id : ids) {
    const auto it = departures_.find(id);
    if (it == departures_.end()) continue;  // removed by an earlier handler
    const DepartureHandler handler = it->second.handler;
    handler(Message::Terminated);
    if (!*alive) return false;
  }
  return true;
}

std::uint32_t locationIDFromPortPath(std::uint8_t bus, std::span<const std::uint8_t> ports) {
  const std::uint32_t top = static_cast<std::uint32_t>(bus) << 24;
  bool fits = ports.size() <= 6;
  for (const std::uint8_t port : ports) fits = fits && port >= 1 && port <= 15;
  if (fits) {
    std::uint32_t path = 0;
    int shift = 20;
    for (const std::uint8_t port : ports) {
      path |= static_cast<std::uint32_t>(port) << shift;
      shift -= 4;
    }
    return top | path;
  }
  // Reached when, for example, a port is 16 or the path has seven ports.
  std::uint32_t hash = 2166136261u;  // FNV-1a, 32 bits
  for (const std::uint8_t port : ports) {
    hash ^= port;
    hash *= 16777619u;
  }
  // Folded to 20 bits and kept non-zero, so it can be neither a root hub nor a nibble path.
  const std::uint32_t folded = ((hash >> 20) ^ hash) & 0xFFFFFu;
  return top | (folded == 0 ? 1u : folded);
}

}  // namespace km::usb
