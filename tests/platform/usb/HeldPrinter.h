#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string_view>

#include "platform/usb/MemoryUsbBus.h"

namespace km::usb::test {

// A printer on the in-memory bus whose every request waits until the test lets it answer: a device
// that is slow to answer, for as long as the test needs. Released at the latest when it goes; a
// request whose stop is cancelled ends its wait, as the host's do.
class HeldPrinter {
 public:
  HeldPrinter(MemoryDevice::Identity identity, std::string_view deviceID) {
    PrinterScript script;
    script.identity = std::move(identity);
    script.deviceIDAnswer = test::deviceIDAnswer(deviceID);
    answers_ = makePrinter(script);
    device = makePrinter(script);
    device->setResponder([this, released = released_.get_future().share()](const ControlSetup& setup,
                                                                          std::size_t length, const StopToken* stop) {
      asked = true;
      while (released.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
        if (stop && stop->cancelled()) return ControlAnswer{ECANCELED, {}};
      }
      Bytes data(length);
      std::size_t transferred = 0;
      const int status = answers_->controlRequest(setup, data, transferred, std::chrono::seconds(1), nullptr);
      data.resize(transferred);
      return ControlAnswer{status, data};
    });
  }
  ~HeldPrinter() { release(); }
  HeldPrinter(const HeldPrinter&) = delete;
  HeldPrinter& operator=(const HeldPrinter&) = delete;

  void release() {
    if (!isReleased_) released_.set_value();
    isReleased_ = true;
  }

  std::shared_ptr<MemoryDevice> device;
  std::atomic<bool> asked{false};

 private:
  std::shared_ptr<MemoryDevice> answers_;
  std::promise<void> released_;
  bool isReleased_ = false;
};

}  // namespace km::usb::test
