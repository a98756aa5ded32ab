#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

#include <gtest/gtest.h>

#include <thread>

#include "LoopbackListener.h"

namespace km {
namespace {

// A loopback TCP port whose connections the kernel accepts and nobody ever answers.
using SilentPort = test::LoopbackListener;

KMProbeOptions silentOptions(const SilentPort& silent, const StopToken& cancel) {
  KMProbeOptions options;
  // Only the cancel ends these ways before the test's own timeout.
  options.timeout = std::chrono::seconds(60);
  options.ippPort = options.httpPort = options.httpsPort = options.snmpPort = silent.port();
  options.cancel = &cancel;
  return options;
}

TEST(KMDeviceProbe, ACancelEndsTheWaysThatWait) {
  const SilentPort silent;
  ASSERT_NE(silent.port(), 0);
  StopToken cancel;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  const KMProbeResult result = KMProbeDevice("127.0.0.1", silentOptions(silent, cancel));
  ASSERT_EQ(result.answers.size(), 5u);
  for (const auto& answer : result.answers) {
    SCOPED_TRACE(KMProbeWayName(answer.way));
    EXPECT_EQ(answer.failure, KMProbeFailure::Cancelled);
  }
  EXPECT_FALSE(result.answered());
}

TEST(KMDeviceProbe, ACancelBeforeTheStartAsksNothing) {
  const SilentPort silent;
  StopToken cancel;
  cancel.cancel();
  const KMProbeResult result = KMProbeDevice("127.0.0.1", silentOptions(silent, cancel));
  const KMProbeWay ways[] = {KMProbeWay::Ipp, KMProbeWay::Ipps, KMProbeWay::Escl, KMProbeWay::Escls,
                             KMProbeWay::Snmp};
  ASSERT_EQ(result.answers.size(), std::size(ways));
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    EXPECT_EQ(result.answers[i].way, ways[i]);
    EXPECT_EQ(result.answers[i].failure, KMProbeFailure::Cancelled) << KMProbeWayName(ways[i]);
  }
}

TEST(KMDeviceProbe, AHostThatDoesNotResolveAsksNoWay) {
  // An unknown interface: the resolver fails without asking any server.
  const KMProbeResult result = KMProbeDevice("fe80::1%no-such-interface");
  EXPECT_NE(result.resolveError, "");
  EXPECT_TRUE(result.addresses.empty());
  EXPECT_TRUE(result.answers.empty());
  EXPECT_FALSE(result.answered());
}

}  // namespace
}  // namespace km
