#pragma once

// An in-memory USB bus for tests: scripted devices that arrive and leave on the run loop of the
// port that watches them, and answer control requests from a script.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Value.h"
#include "platform/usb/UsbHost.h"

namespace km::usb::test {

// What a scripted device answers one request with; the device cuts data to the request's length.
struct ControlAnswer {
  int status = 0;
  Bytes data;
};

class MemoryDevice final : public Device {
 public:
  struct Identity {
    std::uint16_t vendorID = 0;
    std::uint16_t productID = 0;
    std::uint32_t locationID = 0;
    std::string name;
    std::string busAddress;
  };
  struct Request {
    ControlSetup setup;
    std::size_t length;
  };
  // stop is the request's own: a responder that waits ends its wait once it is cancelled.
  using Responder = std::function<ControlAnswer(const ControlSetup& setup, std::size_t length, const StopToken* stop)>;

  MemoryDevice(Identity identity, std::vector<InterfaceDescriptor> interfaces, Responder responder)
      : identity_(std::move(identity)), interfaces_(std::move(interfaces)), responder_(std::move(responder)) {}

  std::uint16_t vendorID() const override { return identity_.vendorID; }
  std::uint16_t productID() const override { return identity_.productID; }
  std::uint32_t locationID() const override { return identity_.locationID; }
  std::string busAddress() const override { return identity_.busAddress; }
  std::string registryName() const override { return identity_.name; }
  std::vector<InterfaceDescriptor> interfaces() const override { return interfaces_; }
  int open() override {
    if (openStatus == 0) open_ = true;
    return openStatus;
  }
  void close() override { open_ = false; }
  // Opened by open() or a request, and not closed since.
  bool isOpen() const { return open_; }
  int controlRequest(const ControlSetup& setup, std::span<std::uint8_t> data, std::size_t& transferred,
                     std::chrono::milliseconds timeout, const StopToken* stop) override;

  // Requests seen, in order.
  const std::vector<Request>& requests() const { return requests_; }
  void setResponder(Responder responder) { responder_ = std::move(responder); }

  int openStatus = 0;  // what open() and every request answer when non-zero

 private:
  Identity identity_;
  std::vector<InterfaceDescriptor> interfaces_;
  Responder responder_;
  std::vector<Request> requests_;
  bool open_ = false;
};

// A printer-class device: interface 0 (7/1/2) with an interrupt IN, a bulk OUT and a bulk IN pipe.
struct PrinterScript {
  MemoryDevice::Identity identity;
  std::optional<Bytes> deviceIDAnswer;        // GET_DEVICE_ID answer as sent; none: the request stalls
  std::map<std::uint8_t, Bytes> strings;      // string descriptors as sent, by index
  std::uint8_t manufacturerIndex = 0;
  std::uint8_t productIndex = 0;
  std::uint8_t serialNumberIndex = 0;
  std::vector<InterfaceDescriptor> interfaces = {printerInterface()};

  static InterfaceDescriptor printerInterface(std::uint8_t number = 0);
};

std::shared_ptr<MemoryDevice> makePrinter(PrinterScript script);

// A GET_DEVICE_ID answer: big-endian length (counting itself), then text.
Bytes deviceIDAnswer(std::string_view text);
// A string descriptor of UTF-16LE text with a correct length byte.
Bytes stringDescriptor(std::u16string_view text);
// The 18-byte device descriptor.
Bytes deviceDescriptor(std::uint16_t vendorID, std::uint16_t productID, std::uint8_t manufacturerIndex,
                       std::uint8_t productIndex, std::uint8_t serialNumberIndex);

class MemoryBus final : public Host, public std::enable_shared_from_this<MemoryBus> {
 public:
  // The devices arrive together: one arrival event per port.
  void plug(const std::vector<std::shared_ptr<MemoryDevice>>& devices);
  void unplug(const std::shared_ptr<MemoryDevice>& device);
  bool present(const Device& device) const;

  std::unique_ptr<NotificationPort> createNotificationPort(GMainContext* runLoop, int* error) override;

  // Runs the run loop until every queued event has been handed on. Never waits.
  static void settle(GMainContext* runLoop = nullptr);

  int portError = 0;  // when non-zero, createNotificationPort fails with it

 private:
  class Port;
  std::vector<std::shared_ptr<MemoryDevice>> present_;
  std::vector<Port*> ports_;
};

}  // namespace km::usb::test
