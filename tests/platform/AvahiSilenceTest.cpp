// The DNS-SD backend against a daemon that takes longer than the silence limit to answer a resolve:
// one at work (its process running) is waited for, one asleep is given up on. The daemon is this
// program itself, started as a child ("--fake-avahi spin|sleep") on a D-Bus daemon of the test's
// own, under avahi-daemon's process name, answering GetState at once and ResolveService late. The
// DNS-SD module meets it stopped.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"
#include "PrivateBus.h"
#include "platform/DnssdBackend.h"
#include "platform/RunLoop.h"

namespace {

using namespace std::chrono_literals;

// Longer than the backend's 3 s silence limit.
constexpr auto kLateAnswer = 4500ms;

// The introspection data declares the two methods the fake daemon serves; the reply built below
// with "(iissssisqaayu)" follows ResolveService's out arguments in order, so changing one means
// changing the other.
constexpr char kServerXml[] = R"(<node><interface name="org.freedesktop.Avahi.Server">
  <method name="GetState"><arg name="state" type="i" direction="out"/></method>
  <method name="ResolveService">
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="in"/>
    <arg type="i" direction="out"/><arg type="i" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="i" direction="out"/><arg type="s" direction="out"/><arg type="q" direction="out"/>
    <arg type="aay" direction="out"/><arg type="u" direction="out"/>
  </method>
</interface></node>)";

// The fake daemon: its main thread, which /proc reports, spins or sleeps over each resolve.
int fakeAvahi(bool spin) {
  // Gives the main thread avahi-daemon's name, so the child passes for the daemon when its process
  // is looked up in /proc.
  prctl(PR_SET_NAME, "avahi-daemon");
  GError* error = nullptr;
  // The system bus here is the PrivateBus started before the spawn. On failure the child returns 1
  // without printing "ready", so the parent's readLine assertion fails.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServerXml, &error);
  // The vtable's handler is a capture-less lambda, so the mode reaches it through this static, set
  // on each call before registration.
  static bool spinning;
  spinning = spin;
  static const GDBusInterfaceVTable vtable{
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
         GDBusMethodInvocation* invocation, gpointer) {
        // GetState is answered at once, so only ResolveService comes late.
        if (std::strcmp(method, "GetState") == 0) {
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 2));
          return;
        }
        // Both modes answer after kLateAnswer, 1.5 s past the 3 s limit. The busy loop keeps the
        // main thread running while g_usleep leaves it asleep, which is the only difference the
        // two test cases see.
        const auto until = std::chrono::steady_clock::now() + kLateAnswer;
        if (spinning) {
          while (std::chrono::steady_clock::now() < until) {
          }
        } else {
          g_usleep(std::chrono::duration_cast<std::chrono::microseconds>(kLateAnswer).count());
        }
        // An empty TXT record list of type aay.
        GVariantBuilder txt;
        g_variant_builder_init(&txt, G_VARIANT_TYPE("aay"));
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(iissssisqaayu)", 2, 0, "Slow", "_ipp._tcp", "local", "slow.local", 0,
                                      "192.0.2.7", static_cast<guint16>(631), &txt, 0u));
      },
      nullptr, nullptr, {}};
  // interfaces[0] is the only interface in kServerXml. It is registered before the name is
  // requested, so no call can arrive before the object exists.
  g_dbus_connection_register_object(bus, "/", node->interfaces[0], &vtable, nullptr, nullptr, &error);
  GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.Avahi", 4u), G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) return 1;
  g_variant_unref(owned);
  // Printed only once the name is held; the parent blocks on this line, so each test starts with
  // the daemon reachable.
  std::printf("ready\n");
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Runs until stopDaemons sends SIGTERM.
  g_main_loop_run(loop);
  return 0;
}

// A D-Bus daemon of the test's own as the system bus, with the fake daemon on it.
class FakeAvahi {
 protected:
  void startDaemons(bool spin) {
    bus_.start();
    // A skipped or fatally failed bus start spawns no child and leaves fake_ at 0, which
    // stopDaemons checks.
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    int out = -1;
    // /proc/self/exe runs this same binary again, and main sends these three arguments to
    // fakeAvahi.
    const gchar* fakeArgv[] = {"/proc/self/exe", "--fake-avahi", spin ? "spin" : "sleep", nullptr};
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<gchar**>(fakeArgv), nullptr, G_SPAWN_DEFAULT, nullptr,
                                         nullptr, &fake_, nullptr, &out, nullptr, nullptr));
    ASSERT_EQ(km::test::PrivateBus::readLine(out), "ready");
    close(out);
  }
  void stopDaemons() {
    if (fake_ > 0) {
      // SIGCONT comes first so a child left stopped by StoppedAvahiTest can act on the SIGTERM.
      // waitpid then reaps it before the bus stops.
      kill(fake_, SIGCONT);
      kill(fake_, SIGTERM);
      waitpid(fake_, nullptr, 0);
    }
    bus_.stop();
  }

  km::test::PrivateBus bus_;
  // 0 means no child was spawned; g_spawn_async_with_pipes fills in the pid.
  GPid fake_ = 0;
};

// The parameter is the spin mode: true is the daemon at work, false the one asleep.
class AvahiSilenceTest : public ::testing::TestWithParam<bool>, protected FakeAvahi {
 protected:
  void SetUp() override { startDaemons(GetParam()); }
  void TearDown() override { stopDaemons(); }
};

TEST_P(AvahiSilenceTest, AResolveWaitsForADaemonAtWorkAndNotForOneAsleep) {
  const bool atWork = GetParam();
  std::optional<km::dnssd::Error> outcome;
  km::dnssd::Resolution resolution;
  km::dnssd::Error error = km::dnssd::Error::None;
  // The callback writes to these locals by reference, so it must have run before the test returns;
  // the run loop below waits for it.
  const auto resolve = km::dnssd::avahiBackend()->resolve(
      g_main_context_default(), "Slow", "_ipp._tcp.", "local.",
      [&](km::dnssd::Error result, km::dnssd::Resolution resolved) {
        outcome = result;
        resolution = std::move(resolved);
      },
      &error);
  ASSERT_TRUE(resolve) << km::dnssd::errorName(error);
  // 20 s leaves ample room over the 4.5 s late answer.
  ASSERT_TRUE(km::runRunLoopUntil([&] { return outcome.has_value(); }, 20s));
  if (atWork) {
    EXPECT_EQ(*outcome, km::dnssd::Error::None) << km::dnssd::errorName(*outcome);
    // slow.local and 631 come from the fake daemon's late reply, showing the backend waited past
    // its limit and took the answer.
    EXPECT_EQ(resolution.hostName, "slow.local");
    EXPECT_EQ(resolution.port, 631);
  } else {
    // The sleeping daemon is given up on once the silence limit passes, before its reply arrives.
    EXPECT_EQ(*outcome, km::dnssd::Error::NoAnswer) << km::dnssd::errorName(*outcome);
  }
}

INSTANTIATE_TEST_SUITE_P(Daemon, AvahiSilenceTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "AtWork" : "Asleep"; });

// The DNS-SD module against a daemon that holds its name but is stopped (SIGSTOP): the backend's
// verdict ends each call, however long the module itself would wait.
class StoppedAvahiTest : public ::testing::Test, protected FakeAvahi {
 protected:
  void SetUp() override {
    startDaemons(false);
    if (IsSkipped() || HasFatalFailure()) return;
    // Stopped after "ready", the daemon still holds org.freedesktop.Avahi but answers nothing, not
    // even GetState.
    ASSERT_EQ(kill(fake_, SIGSTOP), 0);
  }
  void TearDown() override { stopDaemons(); }
};

TEST_F(StoppedAvahiTest, LookupResolveAndBrowseFailWithTheDaemonsSilence) {
  km::KMmDNSCalls& calls = km::KMmDNSAvahiCalls();
  // Hour-long limits mean any Timeout within the test must come from the backend's verdict, not
  // the module's own wait.
  const km::KMmDNSHandleEventsLimits patient{1h, 1h};
  std::optional<km::Dictionary> looked;
  EXPECT_EQ(km::KMmDNSServiceServiceLookup(calls, "Office", "_ipp._tcp.", "local.", &looked, nullptr, patient),
            km::kDNSServiceErr_Timeout);
  EXPECT_FALSE(looked);
  std::optional<km::Dictionary> resolved;
  EXPECT_EQ(km::KMmDNSServiceServiceResolve(calls, "Office", "_ipp._tcp.", "local.", &resolved, patient),
            km::kDNSServiceErr_Timeout);

  km::KMmDNSServiceBrowseInfo info;
  km::DNSServiceRef serviceRef = nullptr;
  std::unique_ptr<km::KMmDNSEventSource> source;
  ASSERT_EQ(km::KMmDNSServiceBrowseAndResolveStart(calls, &serviceRef, "_ipp._tcp.", &info, &source),
            km::kDNSServiceErr_NoError);
  // The browse failure comes in asynchronously, so the run loop turns until browseError changes
  // from NoError.
  EXPECT_TRUE(km::runRunLoopUntil([&] { return info.browseError != km::kDNSServiceErr_NoError; }, 20s));
  EXPECT_EQ(info.browseError, km::kDNSServiceErr_Timeout);
  EXPECT_FALSE(info.browsing);
  km::KMmDNSServiceBrowseAndResolveEnd(serviceRef, std::move(source));
  // Ending the browse must release every reference taken on calls.
  EXPECT_EQ(calls.references(), 0u);
}

}  // namespace

int main(int argc, char** argv) {
  // The child mode is checked before InitGoogleTest, so the fake daemon never parses test flags or
  // runs tests.
  if (argc == 3 && std::strcmp(argv[1], "--fake-avahi") == 0) return fakeAvahi(std::strcmp(argv[2], "spin") == 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
