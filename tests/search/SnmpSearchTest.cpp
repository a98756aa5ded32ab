/*
 * Checks that destroying an SnmpSearch cancels the query it runs through the StopToken. It also
 * checks that a device the query reports after the cancel never reaches the delivery callback.
 */
#include "search/SnmpSearch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <optional>

#include "DeviceSearch/KMDevice.h"
#include "platform/RunLoop.h"

namespace km::search {
namespace {

using namespace std::chrono_literals;

// A query that finds one printer, then waits as a broadcast with no answers would, on its cancel.
TEST(SnmpSearchTest, DestroyingTheSearchCancelsItsQueryAndDeliversNothingLater) {
  std::atomic<bool> sawCancel = false;
  int delivered = 0;
  std::optional<SnmpSearch> search;
  search.emplace(
      [&](const SnmpFound& found, const StopToken& cancel) {
        found(KMDevice::initWithSnmpAddress("192.0.2.11", "Kelmot", "KM-MFP 5500", "X1"));
        pollfd entry{cancel.fd(), POLLIN, 0};
        // The poll waits up to 30 s for the cancel descriptor to become readable. Only a wake-up
        // that also finds cancelled() set counts as having seen the cancel.
        sawCancel = ::poll(&entry, 1, 30'000) == 1 && cancel.cancelled();
        // This second device is reported after the cancel, so the delivery count must stay at one.
        found(KMDevice::initWithSnmpAddress("192.0.2.12", "", "Other Printer", ""));
      },
      [&](Dictionary) { ++delivered; });
  ASSERT_TRUE(runRunLoopUntil([&] { return delivered == 1; }, 30s));

  const auto start = std::chrono::steady_clock::now();
  search.reset();
  // reset() has to return well before the 30 s poll would time out, which shows it woke the query
  // instead of waiting it out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the query ran to its own end";
  EXPECT_TRUE(sawCancel);
  // The run loop is spun briefly so that any delivery queued from the query thread would run
  // before the count is checked.
  runRunLoopUntil([] { return false; }, 100ms);
  EXPECT_EQ(delivered, 1) << "a device was delivered after the search was destroyed";
}

}  // namespace
}  // namespace km::search
