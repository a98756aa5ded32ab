#include "search/SearchEngine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <thread>

#include "AppTestBundle.h"
#include "ScriptedSource.h"
#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "platform/dnssd/MemoryDnssd.h"
#include "platform/usb/HeldPrinter.h"

namespace km::search {
namespace {

using namespace std::chrono_literals;
using km::test::AppTestBundle;
using km::test::modelRow;

// A supported printer whose device ID request waits until the test releases it.
const usb::test::MemoryDevice::Identity kSupportedPrinter{kKMUSBMakerVendorID, 0x0042, 0x01100000, "KM-MFP 5500"};
constexpr char kSupportedDeviceID[] = "MFG:Kelmot;MDL:KM-MFP 5500;CMD:PJL,PCL;";

class SearchEngineTest : public testing::Test {
 protected:
  // No network, SNMP, WS-Discovery or print queues: USB only.
  SearchEnvironment environment() {
    SearchEnvironment environment{[] { return nullptr; }, [] { return SnmpQuery(); }, [] { return WsdQuery(); }, [] { return ScannerQuery(); },
                                  {bus_, table_.bundle(), {}}};
    environment.makeQueueQuery = [] { return QueueQuery(); };
    environment.makeWideAreaQuery = [] { return WideAreaQuery(); };
    return environment;
  }

  std::shared_ptr<usb::test::MemoryBus> bus_ = std::make_shared<usb::test::MemoryBus>();
  AppTestBundle table_{Value(Dictionary{{"KM-MFP 5500", modelRow(true, true)}})};
};

TEST_F(SearchEngineTest, DeviceRequestsRunOnTheWorkerAndResultsArriveOnTheCallersContext) {
  usb::test::HeldPrinter printer(kSupportedPrinter, kSupportedDeviceID);
  bus_->plug({printer.device});
  SearchEngine engine(*table_.bundle(), environment(), g_main_context_default());
  engine.startBrowsing();
  // The request waits on the worker; this thread goes on.
  while (!printer.asked) std::this_thread::yield();
  EXPECT_EQ(engine.connectedModelCount(), 0u);

  printer.release();
  while (engine.devices().empty()) std::this_thread::yield();
  // Found on the worker, but the caller learns of it only from its own context.
  EXPECT_EQ(engine.connectedModelCount(), 0u);
  EXPECT_TRUE(runRunLoopUntil([&] { return engine.connectedModelCount() == 1; }, 10s, g_main_context_default()));
  EXPECT_EQ(engine.connectedModelList(), std::vector<std::string>{"KM-MFP 5500"});
}

TEST_F(SearchEngineTest, TheNetworkSearchGoesOnWhileAUSBRequestWaits) {
  usb::test::HeldPrinter printer(kSupportedPrinter, kSupportedDeviceID);
  bus_->plug({printer.device});
  auto dnssd = std::make_shared<dnssd::test::MemoryDnssd>();
  dnssd::test::MemoryDnssd::Service service{"Office MFP", "_pdl-datastream._tcp.", "local.", 1, {}};
  service.resolution.hostName = "office.local.";
  service.resolution.port = 9100;
  const std::string_view model = "usb_MDL=KM-MFP 5500";
  service.resolution.txt.push_back(static_cast<std::uint8_t>(model.size()));
  service.resolution.txt.insert(service.resolution.txt.end(), model.begin(), model.end());
  sockaddr_storage address{};
  auto& in = reinterpret_cast<sockaddr_in&>(address);
  in.sin_family = AF_INET;
  inet_pton(AF_INET, "192.0.2.7", &in.sin_addr);
  service.resolution.addresses.push_back(address);
  dnssd->publish(service);
  // The first resolve fails: the service resolves on the restart a second later, when the USB
  // request (made after UsbSource::kStartDelay) already waits.
  dnssd->failResolves(1);
  SearchEnvironment environment = this->environment();
  environment.makeNetworkSearch = [dnssd] {
    return std::make_unique<KMBonjourSearch>(std::vector<std::string>{"_pdl-datastream._tcp."}, dnssd);
  };
  SearchEngine engine(*table_.bundle(), std::move(environment), g_main_context_default());
  engine.startBrowsing();

  EXPECT_TRUE(runRunLoopUntil([&] { return engine.connectedModelCount() == 1; }, 10s, g_main_context_default()));
  EXPECT_TRUE(printer.asked);
  printer.release();
  EXPECT_TRUE(runRunLoopUntil([&] { return engine.connectedModelCount() == 2; }, 10s, g_main_context_default()));
}

TEST_F(SearchEngineTest, NothingReachesTheCallerAfterStop) {
  auto script = std::make_shared<test::SourceScript>();
  SearchEnvironment environment = this->environment();
  environment.extra = [script] { return std::make_unique<test::ScriptedSource>(SourceKind::Usb, script); };
  SearchEngine engine(*table_.bundle(), std::move(environment), g_main_context_default());
  engine.startBrowsing();
  script->found(test::usbWay("KM-MFP 5500", "a"));
  EXPECT_TRUE(runRunLoopUntil([&] { return engine.connectedModelCount() == 1; }, 10s, g_main_context_default()));

  engine.stopBrowsing();
  script->found(test::usbWay("KM-MFP 5500", "b"));
  runRunLoopUntil([] { return false; }, 50ms, g_main_context_default());
  EXPECT_EQ(engine.connectedModelCount(), 1u);
  EXPECT_EQ(engine.connectedModelList().size(), 1u);
  EXPECT_EQ(engine.devices().size(), 1u) << "a source stopped hands the session nothing";
}

// The window's and kmdev's search: one outcome, on the caller's context, after one period when a
// supported device was found in it and after two when not.
TEST_F(SearchEngineTest, TheSearchDecidesOnceAndHandsOverItsOutcome) {
  for (const bool finds : {true, false}) {
    SCOPED_TRACE(finds ? "finds" : "finds nothing");
    auto script = std::make_shared<test::SourceScript>();
    if (finds) script->found(test::usbWay("KM-MFP 5500", "a"));
    script->status({{SourceProblemKind::UsbNoPermission, "2fe4:0042", kKMUSBUdevRuleName}});
    SearchEnvironment environment = this->environment();
    environment.extra = [script] { return std::make_unique<test::ScriptedSource>(SourceKind::Usb, script); };
    SearchEngine engine(*table_.bundle(), std::move(environment), g_main_context_default());
    std::vector<SearchOutcome> outcomes;
    engine.startDeciding(50ms, [&](SearchOutcome outcome) { outcomes.push_back(std::move(outcome)); });
    ASSERT_TRUE(runRunLoopUntil([&] { return !outcomes.empty(); }, 10s, g_main_context_default()));
    runRunLoopUntil([] { return false; }, 150ms, g_main_context_default());
    ASSERT_EQ(outcomes.size(), 1u);
    const SearchOutcome& outcome = outcomes.front();
    EXPECT_EQ(outcome.periods, finds ? 1 : SearchTimer::kPeriods);
    EXPECT_EQ(outcome.models, finds ? std::vector<std::string>{"KM-MFP 5500"} : std::vector<std::string>{});
    EXPECT_EQ(outcome.devices.size(), finds ? 1u : 0u);
    ASSERT_EQ(outcome.sources.size(), 2u) << "the USB monitor's source and the scripted one";
    EXPECT_EQ(outcome.sources[1].state(), "no-permission");
    ASSERT_EQ(outcome.records.size(), 2u);
    EXPECT_EQ(outcome.records[1].findings.size(), finds ? 1u : 0u);
  }
}

TEST_F(SearchEngineTest, DestroyingTheEngineEndsTheDeviceRequestItWaitsOn) {
  usb::test::HeldPrinter printer(kSupportedPrinter, kSupportedDeviceID);
  bus_->plug({printer.device});
  auto first = std::make_unique<SearchEngine>(*table_.bundle(), environment(), g_main_context_default());
  first->startBrowsing();
  while (!printer.asked) std::this_thread::yield();
  // Returns although the printer never answers: its request is cut short and the workers joined.
  first.reset();
  printer.asked = false;
  // The process's one USB monitor has come back: the next search asks the printer again.
  SearchEngine second(*table_.bundle(), environment(), g_main_context_default());
  second.startBrowsing();
  // Asked on the USB worker, which posts nothing to this loop until the printer answers.
  while (!printer.asked) std::this_thread::yield();
  EXPECT_EQ(second.connectedModelCount(), 0u);
  printer.release();
  EXPECT_TRUE(runRunLoopUntil([&] { return second.connectedModelCount() == 1; }, 10s, g_main_context_default()));
}

}  // namespace
}  // namespace km::search
