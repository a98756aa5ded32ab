#include "search/SearchEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "AppTestBundle.h"
#include "DeviceSearch/KMDevice.h"
#include "platform/usb/MemoryUsbBus.h"

namespace km::search {
namespace {

using namespace std::chrono_literals;
using km::test::AppTestBundle;
using km::test::modelRow;

// A printer of the maker's whose every request waits until the test lets it answer.
class HeldPrinter {
 public:
  HeldPrinter() {
    usb::test::PrinterScript script;
    script.identity = {kKMUSBMakerVendorID, 0x0042, 0x01100000, "KM-MFP 5500"};
    script.deviceIDAnswer = usb::test::deviceIDAnswer("MFG:Kelmot;MDL:KM-MFP 5500;CMD:PJL,PCL;");
    answers_ = usb::test::makePrinter(script);
    device = usb::test::makePrinter(script);
    device->setResponder([this, released = released_.get_future().share()](const usb::ControlSetup& setup,
                                                                          std::size_t length) {
      asked = true;
      released.wait();
      Bytes data(length);
      std::size_t transferred = 0;
      const int status = answers_->controlRequest(setup, data, transferred, 1s);
      data.resize(transferred);
      return usb::test::ControlAnswer{status, data};
    });
  }
  ~HeldPrinter() { release(); }

  void release() {
    if (!released) released_.set_value();
    released = true;
  }

  std::shared_ptr<usb::test::MemoryDevice> device;
  std::atomic<bool> asked{false};

 private:
  std::shared_ptr<usb::test::MemoryDevice> answers_;
  std::promise<void> released_;
  bool released = false;
};

class SearchEngineTest : public testing::Test {
 protected:
  SearchEnvironment environment() { return {[] { return nullptr; }, {bus_, table_.bundle(), {}}}; }

  std::shared_ptr<usb::test::MemoryBus> bus_ = std::make_shared<usb::test::MemoryBus>();
  AppTestBundle table_{Value(Dictionary{{"KM-MFP 5500", modelRow(true, true)}})};
};

TEST_F(SearchEngineTest, DeviceRequestsRunOnTheWorkerAndResultsArriveOnTheCallersContext) {
  HeldPrinter printer;
  bus_->plug({printer.device});
  SearchEngine engine(*table_.bundle(), environment(), g_main_context_default());
  engine.startBrowsing();
  // The request waits on the worker; this thread goes on.
  while (!printer.asked) std::this_thread::yield();
  EXPECT_EQ(engine.connectedModelCount(), 0u);

  printer.release();
  while (engine.session().connectedModelCount() == 0) std::this_thread::yield();
  // Found on the worker, but the caller learns of it only from its own context.
  EXPECT_EQ(engine.connectedModelCount(), 0u);
  EXPECT_TRUE(runRunLoopUntil([&] { return engine.connectedModelCount() == 1; }, 10s, g_main_context_default()));
  EXPECT_EQ(engine.connectedModelList(), std::vector<std::string>{"KM-MFP 5500"});
}

TEST_F(SearchEngineTest, NothingReachesTheCallerAfterStop) {
  SearchEngine engine(*table_.bundle(), environment(), g_main_context_default());
  engine.startBrowsing();
  engine.session().addKMDevice(KMDevice::initWithUsbMFG("Kelmot", "KM-MFP 5500", "usb://Kelmot/a"));
  EXPECT_TRUE(runRunLoopUntil([&] { return engine.connectedModelCount() == 1; }, 10s, g_main_context_default()));

  engine.stopBrowsing();
  engine.session().addKMDevice(KMDevice::initWithUsbMFG("Kelmot", "KM-MFP 5500", "usb://Kelmot/b"));
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
  EXPECT_EQ(engine.connectedModelCount(), 1u);
  EXPECT_EQ(engine.connectedModelList().size(), 1u);
}

}  // namespace
}  // namespace km::search
