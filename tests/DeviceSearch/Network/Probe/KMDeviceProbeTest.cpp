/*
 * Tests KMProbeDevice, which asks one host in five ways (IPP, IPPS, eSCL, eSCLS and SNMP) and
 * returns one answer per way. The cancel tests point every way's port at a loopback listener that
 * accepts connections but never answers, so only the StopToken can end them. One test cancels from
 * another thread while the probe waits, and one cancels before the call. The settling test runs a
 * small eSCL responder on its own port and uses the options' settles callback to decide whether
 * its answer stops the other ways. A last test shows that a host the resolver rejects gets no
 * answers at all.
 */
#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "LoopbackListener.h"
#include "fixtures/ResponderHttp.h"

namespace km {
namespace {

// A loopback TCP port whose connections the kernel accepts and nobody ever answers.
using SilentPort = test::LoopbackListener;

// All four ports go to the one silent listener, so every way connects and then waits. The 60 s
// timeout is far above the cancel delay, so a Cancelled failure can only come from the token. The
// options hold a pointer to cancel, so the token must outlive the probe call.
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
  // The 300 ms sleep lets the probe reach its waits before the token fires. The jthread joins at
  // the end of the scope, after the probe has returned.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel.cancel();
  });
  const KMProbeResult result = KMProbeDevice("127.0.0.1", silentOptions(silent, cancel));
  // Even a cancelled probe reports an entry for each of the five ways.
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
  // This is the order in which the result lists its answers, and it is checked index by index.
  const KMProbeWay ways[] = {KMProbeWay::Ipp, KMProbeWay::Ipps, KMProbeWay::Escl, KMProbeWay::Escls,
                             KMProbeWay::Snmp};
  ASSERT_EQ(result.answers.size(), std::size(ways));
  for (std::size_t i = 0; i < std::size(ways); ++i) {
    EXPECT_EQ(result.answers[i].way, ways[i]);
    EXPECT_EQ(result.answers[i].failure, KMProbeFailure::Cancelled) << KMProbeWayName(ways[i]);
  }
}

// A scanner on a loopback port that answers every eSCL request with its capabilities.
class EsclScanner {
 public:
  // The thread polls with a 20 ms timeout so that it sees the jthread's stop request soon after
  // the scanner is destroyed. Each accepted client gets one request read and at most one answer,
  // and is then closed.
  explicit EsclScanner(std::string makeAndModel) : document_(capabilities(makeAndModel)) {
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        pollfd listening{listener_.fd(), POLLIN, 0};
        if (poll(&listening, 1, 20) <= 0) continue;
        const int client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (!test::readHttpRequest(client).empty()) test::writeHttpAnswer(client, true, "text/xml", document_);
        close(client);
      }
    });
  }
  int port() const { return listener_.port(); }

 private:
  static std::string capabilities(const std::string& makeAndModel) {
    return R"(<?xml version="1.0"?><scan:ScannerCapabilities xmlns:scan="http://schemas.hp.com/imaging/escl/2011/05/03" )"
           R"(xmlns:pwg="http://www.pwg.org/schemas/2010/12/sm"><pwg:MakeAndModel>)" +
           makeAndModel + "</pwg:MakeAndModel></scan:ScannerCapabilities>";
  }

  // Declared before thread_, so it exists before the thread starts and is destroyed only after
  // thread_ has requested stop and joined.
  const test::LoopbackListener listener_;
  const std::string document_;
  std::jthread thread_;
};

// The scanner answers at once while the other ways' ports stay silent: a way that settles the
// probe stops those, and one that does not leaves them to the deadline.
TEST(KMDeviceProbe, AWayThatSettlesTheProbeStopsTheOthers) {
  // In the first case settles returns true for the eSCL answer, so the probe cancels every other
  // way, SNMP included. In the second case it returns false, so the silent ways run to the 2 s
  // timeout: the TCP ways end as TimedOut and SNMP ends as SnmpSilent.
  const struct {
    const char* what;
    const char* settlingModel;
    KMProbeFailure others;
    KMProbeFailure snmp;
  } cases[] = {
      {"the scanner's model settles it", "KM-Scan 3200", KMProbeFailure::Cancelled, KMProbeFailure::Cancelled},
      {"another model would", "KM-MFP 7700", KMProbeFailure::TimedOut, KMProbeFailure::SnmpSilent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SilentPort silent;
    const EsclScanner scanner("Kelmot KM-Scan 3200");
    ASSERT_NE(silent.port(), 0);
    ASSERT_NE(scanner.port(), 0);
    KMProbeOptions options;
    // Long enough that only a stop ends the silent ways before it.
    options.timeout = std::chrono::seconds(2);
    // Only httpPort reaches the responder, so plain eSCL is the one way that gets an answer.
    options.ippPort = options.httpsPort = options.snmpPort = silent.port();
    options.httpPort = scanner.port();
    std::atomic<int> asked{0};
    options.settles = [&](const KMProbeAnswer& answer) {
      ++asked;
      return answer.model == c.settlingModel;
    };
    const KMProbeResult result = KMProbeDevice("127.0.0.1", options);
    ASSERT_EQ(result.answers.size(), 5u);
    // A count of 1 shows that settles is asked only about a way that answered, never about the
    // failed ones.
    EXPECT_EQ(asked.load(), 1) << "asked of the answered way only";
    EXPECT_EQ(result.model, "KM-Scan 3200");
    for (const auto& answer : result.answers) {
      SCOPED_TRACE(KMProbeWayName(answer.way));
      if (answer.way == KMProbeWay::Escl) {
        EXPECT_TRUE(answer.answered()) << KMProbeFailureText(answer.failure) << " " << answer.detail;
      } else {
        EXPECT_EQ(answer.failure, answer.way == KMProbeWay::Snmp ? c.snmp : c.others);
      }
    }
  }
}

// The zone "%no-such-interface" names no interface, so resolving fails locally. resolveError is
// set and no way is tried, so answers stays empty instead of holding five failures.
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
