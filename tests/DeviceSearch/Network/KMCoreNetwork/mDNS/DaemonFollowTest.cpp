// Browsing and resolving against the in-memory DNS-SD service: the daemon going and coming back,
// resolves that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMBonjour.h"
#include "IsolatedBus.h"
#include "TxtRecord.h"
#include "platform/RunLoop.h"
#include "platform/dnssd/MemoryDnssd.h"

namespace km {
namespace {

using namespace std::chrono_literals;
using dnssd::test::MemoryDnssd;

// Dispatches whatever is ready on the default GLib main context without blocking, and returns at
// the first pass that handles nothing. By then every reply the in-memory daemon has posted has
// reached its callback.
void settle() {
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

// Builds an _ipp._tcp. record in local., seen on interface 2, that resolves to host.local port 631
// with a single usb_MDL TXT item. Port 631 is what a successful resolve shows in ResolveRetries.
MemoryDnssd::Service printer(const char* name) {
  return {name, "_ipp._tcp.", "local.", 2, {"host.local", 631, test::txtRecord({"usb_MDL=KM-1"}), {}}};
}

// Records each observer call as "verb name", in order. take hands back the list and empties it, so
// each step of a test checks only the events that step caused.
struct Recorder : KMBonjourObserver {
  std::vector<std::string> events;
  void addBonjourService(const NetServiceRef& s) override { events.push_back("add " + s->name()); }
  void removeBonjourService(const NetServiceRef& s) override { events.push_back("remove " + s->name()); }
  void resolvedBonjourService(const NetServiceRef& s) override { events.push_back("resolved " + s->name()); }
  std::vector<std::string> take() { return std::exchange(events, {}); }
};

// The browser and the test share one daemon through the shared_ptr, so the test can stop, start
// and publish under the running browser. The recorder is registered before any browse starts, so
// no early event is missed.
struct DaemonFollowTest : ::testing::Test {
  std::shared_ptr<MemoryDnssd> daemon = std::make_shared<MemoryDnssd>();
  KMBonjour browser{std::string("_ipp._tcp"), daemon};
  Recorder recorder;
  void SetUp() override { browser.addKMBonjourObserver(&recorder); }
};

TEST_F(DaemonFollowTest, LossWithdrawsEveryRecordAndTheReturnBrowsesAgain) {
  daemon->publish(printer("Office"));
  browser.startBrowsing();
  settle();
  // A service that is found and resolved reaches this observer as a single "resolved" event, with
  // no "add".
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"resolved Office"});

  daemon->stopDaemon();
  settle();
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"remove Office"});
  EXPECT_FALSE(browser.isServiceContained("Office", "_ipp._tcp.", "local."));
  // Losing the daemon ends the browse as well as removing every record it had made.
  EXPECT_FALSE(browser.isBrowsing());

  // Published while the daemon was away: found once it is back, without a new start.
  daemon->publish(printer("Desk"));
  daemon->startDaemon();
  settle();
  auto events = recorder.take();
  // Sorted, because the test does not fix the order in which the two resolves finish after the
  // return.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::string>{"resolved Desk", "resolved Office"}));
  EXPECT_TRUE(browser.isBrowsing());
  // The return brings back browsing without the test calling startBrowsing again.
  EXPECT_EQ(daemon->browses(), 1u);
}

TEST_F(DaemonFollowTest, LossEndsAResolveInProgress) {
  // Held resolves never answer, so Office is still mid-resolve when the daemon stops.
  daemon->holdResolves();
  daemon->publish(printer("Office"));
  browser.startBrowsing();
  settle();
  const NetServiceRef office = browser.serviceWithName("Office._ipp._tcp.local.");
  ASSERT_TRUE(office);
  EXPECT_TRUE(office->isResolving());

  daemon->stopDaemon();
  settle();
  EXPECT_FALSE(office->isResolving());
  EXPECT_EQ(recorder.take(), std::vector<std::string>{"remove Office"});
}

// A browser stopped before the daemon goes away reports nothing when it comes back, and the daemon
// counts no browse for it.
TEST_F(DaemonFollowTest, AStoppedBrowserIgnoresTheDaemon) {
  browser.startBrowsing();
  browser.stopBrowsing();
  daemon->stopDaemon();
  daemon->publish(printer("Office"));
  daemon->startDaemon();
  settle();
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(daemon->browses(), 0u);
}

// Each row gives failures (how many resolves the daemon fails), restarts (the bound passed to
// resolveAsync) and the expected attempts and outcome. Attempts come to the smaller of failures
// and restarts, plus one. For example, 5 failures with 2 restarts gives 3 attempts and then
// NotFound, and 2 failures with 2 restarts succeeds on attempt 3.
TEST(ResolveRetries, AFailedResolveIsRestartedABoundedNumberOfTimes) {
  const struct {
    int failures;
    int restarts;
    int attempts;
    dnssd::Error outcome;
  } cases[] = {
      {0, 2, 1, dnssd::Error::None},
      {2, 2, 3, dnssd::Error::None},
      {5, 2, 3, dnssd::Error::NotFound},
      {5, 0, 1, dnssd::Error::NotFound},
  };
  for (const auto& c : cases) {
    auto daemon = std::make_shared<MemoryDnssd>();
    daemon->publish(printer("Office"));
    daemon->failResolves(c.failures);
    // -1 is passed as the interface index.
    const NetServiceRef service = NetService::create("local.", "_ipp._tcp.", "Office", -1, daemon);
    std::optional<dnssd::Error> outcome;
    int calls = 0;
    service->resolveAsync(
        g_main_context_default(),
        [&](dnssd::Error error) {
          outcome = error;
          ++calls;
        },
        {c.restarts, 1ms});
    EXPECT_TRUE(runRunLoopUntil([&] { return outcome.has_value(); }, 10s, g_main_context_default()));
    // Dispatching after the outcome arrives lets a second callback surface if there is one; calls
    // must still be 1.
    settle();
    EXPECT_EQ(outcome, c.outcome) << c.failures << " failures";
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(daemon->resolveAttempts(), c.attempts) << c.failures << " failures";
    // A successful resolve carries port 631 from printer(); a failed one leaves the port at 0.
    EXPECT_EQ(service->port(), c.outcome == dnssd::Error::None ? 631 : 0);
  }
}

// With the daemon down, the resolve ends at once with NoDaemon even though 3 restarts are allowed.
// The second resolve fails once and then waits out a 1 h pause; cancelResolve ends that wait, the
// callback never runs, and only the single attempt is counted.
TEST(ResolveRetries, NoRestartWithoutADaemonAndCancelEndsThePause) {
  auto daemon = std::make_shared<MemoryDnssd>();
  daemon->publish(printer("Office"));
  daemon->stopDaemon();
  const NetServiceRef service = NetService::create("local.", "_ipp._tcp.", "Office", -1, daemon);
  std::optional<dnssd::Error> outcome;
  service->resolveAsync(g_main_context_default(), [&](dnssd::Error error) { outcome = error; }, {3, 1ms});
  settle();
  EXPECT_EQ(outcome, dnssd::Error::NoDaemon);

  daemon->startDaemon();
  daemon->failResolves(1);
  outcome.reset();
  service->resolveAsync(g_main_context_default(), [&](dnssd::Error error) { outcome = error; }, {3, 1h});
  settle();
  EXPECT_TRUE(service->isResolving());  // waiting out the pause
  service->cancelResolve();
  EXPECT_FALSE(service->isResolving());
  EXPECT_EQ(daemon->resolveAttempts(), 1);
  EXPECT_FALSE(outcome);
}

}  // namespace
}  // namespace km
