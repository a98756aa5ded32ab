// The DNS-SD backend's calls to the daemon, against a fake avahi-daemon on a D-Bus daemon of the
// test's own: how many wait for their replies at once, what happens to those the bus refuses, and how
// the resolves of one host share the reading of its addresses. The fake serves org.freedesktop.Avahi
// from a thread of this process, holds resolves until the test lets them go, and counts what it is
// asked; a real daemon could not say how many calls wait at once. A monitor on the bus sees its
// refusals.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PrivateBus.h"
#include "platform/DnssdBackend.h"
#include "platform/RunLoop.h"

namespace km {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 20s;  // stops a hang; nothing here takes long
// The backend sends the calls it may send in one go; once none has come for this long, it has sent
// them all. Longer only slows the test down.
constexpr auto kSettle = 100ms;
// The backend's own limit of calls waiting for their replies.
constexpr std::size_t kMaxCallsInFlight = 64;
// How long the backend waits after a refusal before it sends the refused calls again.
constexpr auto kRefusedPause = 50ms;

constexpr char kAvahiXml[] = R"(<node>
<interface name="org.freedesktop.Avahi.Server">
  <method name="GetState"><arg type="i" direction="out"/></method>
  <method name="ResolveService">
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="in"/>
    <arg type="i" direction="out"/><arg type="i" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="i" direction="out"/><arg type="s" direction="out"/><arg type="q" direction="out"/>
    <arg type="aay" direction="out"/><arg type="u" direction="out"/>
  </method>
  <method name="RecordBrowserNew">
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="in"/>
    <arg type="q" direction="in"/><arg type="q" direction="in"/><arg type="u" direction="in"/>
    <arg type="o" direction="out"/>
  </method>
</interface>
<interface name="org.freedesktop.Avahi.RecordBrowser"><method name="Free"/></interface>
</node>)";

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypeAaaa = 28;

// A host's address records in the fake's cache: what a record browser reads before CacheExhausted,
// and one that comes after it, as the network's answer to the browser's own query would.
struct HostRecords {
  std::vector<std::string> cached;
  std::string later;
};

// Avahi's service on the private bus. A resolve of service NAME finds host NAME.local, unless hosts
// says otherwise; it reports the host's first cached address, or 192.0.2.1.
class FakeAvahi {
 public:
  FakeAvahi(const std::string& bus, std::map<std::string, std::string> serviceHosts,
            std::map<std::string, HostRecords> hosts)
      : serviceHosts_(std::move(serviceHosts)), hosts_(std::move(hosts)) {
    node_ = g_dbus_node_info_new_for_xml(kAvahiXml, nullptr);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::mutex mutex;
    std::condition_variable readySignal;
    bool ready = false;
    thread_ = std::thread([&] {
      g_main_context_push_thread_default(context_);
      serve(bus);
      {
        // Signalled under the lock: the constructor's waiter may return and take the condition
        // variable with it as soon as it sees ready.
        std::lock_guard lock(mutex);
        ready = true;
        readySignal.notify_one();
      }
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    std::unique_lock lock(mutex);
    readySignal.wait(lock, [&] { return ready; });
  }

  ~FakeAvahi() {
    release();
    g_main_loop_quit(loop_);
    thread_.join();
    for (GDBusConnection* connection : {bus_, monitor_}) {
      if (!connection) continue;
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    g_dbus_node_info_unref(node_);
  }

  bool serving() const { return serving_; }

  // While holding, resolves wait for release(); otherwise they are answered at once.
  void hold(bool holding) {
    std::lock_guard lock(mutex_);
    holding_ = holding;
  }
  // Answers every resolve held; returns how many.
  std::size_t release() {
    std::vector<GDBusMethodInvocation*> held;
    {
      std::lock_guard lock(mutex_);
      held.swap(held_);
    }
    for (GDBusMethodInvocation* invocation : held) answerResolve(invocation);
    return held.size();
  }

  std::size_t held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // When the last resolve came.
  Clock::time_point lastCall() const {
    std::lock_guard lock(mutex_);
    return lastCall_;
  }
  std::size_t mostHeld() const {
    std::lock_guard lock(mutex_);
    return mostHeld_;
  }
  // The services asked for, by how often.
  std::map<std::string, int> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // Record browsers made, by host and record type.
  std::map<std::pair<std::string, std::uint16_t>, int> browsers() const {
    std::lock_guard lock(mutex_);
    return browsers_;
  }
  int browsersFreed() const {
    std::lock_guard lock(mutex_);
    return freed_;
  }
  // When the bus refused a call of the backend's.
  std::vector<Clock::time_point> refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
  }

 private:
  void serve(const std::string& bus) {
    const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = g_dbus_connection_new_for_address_sync(bus.c_str(), flags, nullptr, nullptr, nullptr);
    monitor_ = g_dbus_connection_new_for_address_sync(bus.c_str(), flags, nullptr, nullptr, nullptr);
    if (!bus_ || !monitor_) return;
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<FakeAvahi*>(self)->serverCall(method, parameters, invocation);
        },
        nullptr, nullptr, {}};
    if (!g_dbus_connection_register_object(bus_, "/", node_->interfaces[0], &vtable, this, nullptr, nullptr)) return;
    // The bus's refusals, seen as it sends them.
    g_dbus_connection_add_filter(
        monitor_,
        [](GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) -> GDBusMessage* {
          if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_ERROR) return message;
          if (g_strcmp0(g_dbus_message_get_error_name(message), "org.freedesktop.DBus.Error.LimitsExceeded") == 0) {
            auto* fake = static_cast<FakeAvahi*>(self);
            std::lock_guard lock(fake->mutex_);
            fake->refusals_.push_back(Clock::now());
          }
          g_object_unref(message);
          return nullptr;
        },
        this, nullptr);
    const char* rules[] = {"type='error'", nullptr};
    GVariant* monitoring = g_dbus_connection_call_sync(
        monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
        g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!monitoring) return;
    g_variant_unref(monitoring);
    GVariant* owned = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Avahi", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!owned) return;
    g_variant_unref(owned);
    serving_ = true;
  }

  std::string hostOf(const std::string& service) const {
    const auto it = serviceHosts_.find(service);
    return it != serviceHosts_.end() ? it->second : service + ".local";
  }

  void serverCall(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (std::strcmp(method, "GetState") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 2));
      return;
    }
    if (std::strcmp(method, "RecordBrowserNew") == 0) {
      browseRecords(parameters, invocation);
      return;
    }
    const gchar* name = nullptr;
    g_variant_get_child(parameters, 2, "&s", &name);
    {
      std::lock_guard lock(mutex_);
      ++asked_[name];
      lastCall_ = Clock::now();
      if (holding_) {
        held_.push_back(invocation);
        mostHeld_ = std::max(mostHeld_, held_.size());
        return;
      }
    }
    answerResolve(invocation);
  }

  void answerResolve(GDBusMethodInvocation* invocation) {
    const gchar* name = nullptr;
    g_variant_get_child(g_dbus_method_invocation_get_parameters(invocation), 2, "&s", &name);
    const std::string host = hostOf(name);
    const auto records = hosts_.find(host);
    const std::string address =
        records != hosts_.end() && !records->second.cached.empty() ? records->second.cached.front() : "192.0.2.1";
    GVariantBuilder txt;
    g_variant_builder_init(&txt, G_VARIANT_TYPE("aay"));
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(iissssisqaayu)", 1, 0, name, "_ipp._tcp", "local", host.c_str(), 0,
                                  address.c_str(), static_cast<guint16>(631), &txt, 0u));
  }

  // Makes a record browser, which reads the cache at once, as avahi-daemon's does, then hears the
  // later record.
  void browseRecords(GVariant* parameters, GDBusMethodInvocation* invocation) {
    const gchar* host = nullptr;
    guint16 type = 0;
    g_variant_get_child(parameters, 2, "&s", &host);
    g_variant_get_child(parameters, 4, "q", &type);
    const std::string path = "/Client1/RecordBrowser" + std::to_string(++made_);
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeAvahi*>(data);
          {
            std::lock_guard lock(self->mutex_);
            ++self->freed_;
          }
          const auto object = self->objects_.extract(g_dbus_method_invocation_get_object_path(invocation));
          if (!object.empty()) g_dbus_connection_unregister_object(bus, object.mapped());
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    objects_[path] = g_dbus_connection_register_object(bus_, path.c_str(), node_->interfaces[1], &vtable, this,
                                                         nullptr, nullptr);
    {
      std::lock_guard lock(mutex_);
      ++browsers_[{host, type}];
    }
    const std::string client = g_dbus_method_invocation_get_sender(invocation);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));

    const auto emit = [&](const char* member, GVariant* arguments) {
      g_dbus_connection_emit_signal(bus_, client.c_str(), path.c_str(), "org.freedesktop.Avahi.RecordBrowser", member,
                                    arguments, nullptr);
    };
    const auto item = [&](const std::string& address) {
      const int family = type == kTypeA ? AF_INET : AF_INET6;
      in6_addr bytes{};
      if (inet_pton(family, address.c_str(), &bytes) != 1) return;
      const gsize size = family == AF_INET ? 4 : 16;
      emit("ItemNew", g_variant_new("(iisqq@ayu)", 1, family == AF_INET ? 0 : 1, host, 1, type,
                                    g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, &bytes, size, 1), 0u));
    };
    const auto records = hosts_.find(host);
    if (records != hosts_.end()) {
      for (const std::string& address : records->second.cached) item(address);
    }
    emit("CacheExhausted", nullptr);
    if (records != hosts_.end() && !records->second.later.empty()) item(records->second.later);
    emit("AllForNow", nullptr);
  }

  const std::map<std::string, std::string> serviceHosts_;
  const std::map<std::string, HostRecords> hosts_;
  GDBusNodeInfo* node_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* bus_ = nullptr;
  GDBusConnection* monitor_ = nullptr;
  bool serving_ = false;
  // Of the fake's thread alone.
  int made_ = 0;
  std::map<std::string, guint> objects_;

  mutable std::mutex mutex_;
  bool holding_ = false;
  std::vector<GDBusMethodInvocation*> held_;
  std::size_t mostHeld_ = 0;
  Clock::time_point lastCall_;
  std::map<std::string, int> asked_;
  std::map<std::pair<std::string, std::uint16_t>, int> browsers_;
  int freed_ = 0;
  std::vector<Clock::time_point> refusals_;
};

// The outcome of one resolve.
struct Outcome {
  int answers = 0;
  dnssd::Error error = dnssd::Error::None;
  dnssd::Resolution resolution;
};

std::set<std::string> addressTexts(const dnssd::Resolution& resolution) {
  std::set<std::string> texts;
  for (const sockaddr_storage& address : resolution.addresses) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes = address.ss_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    inet_ntop(address.ss_family, bytes, text, sizeof text);
    texts.insert(text);
  }
  return texts;
}

std::string serviceName(std::size_t index) { return "S" + std::to_string(index); }

class AvahiCallsTest : public ::testing::Test {
 protected:
  void startDaemons(std::optional<int> maxReplies, std::map<std::string, std::string> serviceHosts = {},
                    std::map<std::string, HostRecords> hosts = {}) {
    bus_.start(maxReplies);
    if (IsSkipped() || HasFatalFailure()) return;
    fake_ = std::make_unique<FakeAvahi>(bus_.address(), std::move(serviceHosts), std::move(hosts));
    ASSERT_TRUE(fake_->serving());
  }
  void TearDown() override {
    resolves_.clear();
    fake_.reset();
    bus_.stop();
  }

  // Starts a resolve of service name; its outcome goes to outcomes_[name].
  void resolve(const std::string& name) {
    dnssd::Error error = dnssd::Error::None;
    Outcome& outcome = outcomes_[name];
    auto operation = dnssd::avahiBackend()->resolve(
        context_, name, "_ipp._tcp.", "local.",
        [&outcome](dnssd::Error result, dnssd::Resolution resolution) {
          ++outcome.answers;
          outcome.error = result;
          outcome.resolution = std::move(resolution);
        },
        &error);
    ASSERT_TRUE(operation) << dnssd::errorName(error);
    resolves_[name] = std::move(operation);
  }
  bool answered(const std::string& name) const {
    const auto it = outcomes_.find(name);
    return it != outcomes_.end() && it->second.answers > 0;
  }
  bool waitFor(const std::function<bool()>& done) { return runRunLoopUntil(done, kWait, context_); }
  // Until at least count resolves wait at the fake and no more are on their way, or one has failed.
  bool waitHeld(std::size_t count) {
    const auto failed = [&] {
      return std::any_of(outcomes_.begin(), outcomes_.end(), [](const auto& entry) {
        return entry.second.answers > 0 && entry.second.error != dnssd::Error::None;
      });
    };
    waitFor([&] { return failed() || (fake_->held() >= count && Clock::now() - fake_->lastCall() >= kSettle); });
    return !failed() && fake_->held() >= count;
  }

  // Each test its own context, and with it a connection to its own bus; a context is never freed,
  // so that no later test's context takes the place of one whose connection is still going.
  GMainContext* context_ = [] {
    static std::vector<GMainContext*> contexts;
    return contexts.emplace_back(g_main_context_new());
  }();
  // Wakes the test's waits, which watch the fake's thread.
  RunLoopSource ticker_ = [this] {
    GSource* source = g_timeout_source_new(10);
    g_source_set_callback(source, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(source, context_);
    return RunLoopSource(source);
  }();
  test::PrivateBus bus_;
  std::unique_ptr<FakeAvahi> fake_;
  std::map<std::string, std::unique_ptr<dnssd::Operation>> resolves_;
  std::map<std::string, Outcome> outcomes_;
};

// Many more resolves than may wait at once, through a bus that refuses calls beyond the backend's
// limit or one that refuses them earlier: each is asked of the daemon once and answered once, and
// no more wait for their replies than either limit lets.
struct Crowd {
  int maxReplies;  // the bus's
  std::size_t resolves;
  std::size_t waiting;  // at most, at once
};
void PrintTo(const Crowd& crowd, std::ostream* out) {
  *out << crowd.resolves << " resolves, bus limit " << crowd.maxReplies;
}

class AvahiCrowdTest : public AvahiCallsTest, public ::testing::WithParamInterface<Crowd> {};

TEST_P(AvahiCrowdTest, EveryResolveIsAnsweredOnceWithABoundedNumberWaiting) {
  const Crowd& c = GetParam();
  startDaemons(c.maxReplies);
  if (IsSkipped() || HasFatalFailure()) return;
  fake_->hold(true);
  for (std::size_t i = 0; i < c.resolves; ++i) resolve(serviceName(i));
  // As many as may wait are let go at a time, once they all wait.
  for (std::size_t released = 0; released < c.resolves;) {
    const std::size_t expected = std::min(c.waiting, c.resolves - released);
    ASSERT_TRUE(waitHeld(expected)) << "released " << released;
    released += fake_->release();
  }
  ASSERT_TRUE(waitFor([&] {
    return std::all_of(outcomes_.begin(), outcomes_.end(), [](const auto& entry) { return entry.second.answers > 0; });
  }));
  EXPECT_LE(fake_->mostHeld(), c.waiting);
  if (c.waiting < kMaxCallsInFlight) EXPECT_FALSE(fake_->refusals().empty()) << "the bus refused nothing";
  const auto asked = fake_->asked();
  EXPECT_EQ(asked.size(), c.resolves);
  for (std::size_t i = 0; i < c.resolves; ++i) {
    const std::string name = serviceName(i);
    const Outcome& outcome = outcomes_[name];
    EXPECT_EQ(asked.count(name) ? asked.at(name) : 0, 1) << name;
    EXPECT_EQ(outcome.answers, 1) << name;
    EXPECT_EQ(outcome.error, dnssd::Error::None) << name << ": " << dnssd::errorName(outcome.error);
    EXPECT_EQ(outcome.resolution.hostName, name + ".local");
  }
}

INSTANTIATE_TEST_SUITE_P(Bus, AvahiCrowdTest,
                         ::testing::Values(Crowd{100000, 3 * kMaxCallsInFlight + 7, kMaxCallsInFlight},
                                           Crowd{8, 30, 8}),
                         [](const auto& info) { return info.param.maxReplies < 100 ? "Refusing" : "Roomy"; });

// Refused calls wait a moment before they go again: a bus that refuses them at once would be asked
// again at once, over and over, while the daemon works on the calls it has.
TEST_F(AvahiCallsTest, RefusedCallsWaitBeforeTheyGoAgain) {
  constexpr int kMaxReplies = 8;
  constexpr std::size_t kResolves = 20;
  constexpr std::size_t kRefusedEachTime = kResolves - kMaxReplies;
  startDaemons(kMaxReplies);
  if (IsSkipped() || HasFatalFailure()) return;
  fake_->hold(true);
  for (std::size_t i = 0; i < kResolves; ++i) resolve(serviceName(i));
  // Three rounds of refusals: two pauses between them.
  ASSERT_TRUE(waitFor([&] { return fake_->refusals().size() >= 3 * kRefusedEachTime; }))
      << fake_->refusals().size() << " refusals";
  const auto refusals = fake_->refusals();
  const auto soon = std::count_if(refusals.begin(), refusals.end(),
                                  [&](Clock::time_point at) { return at - refusals.front() < kRefusedPause * 3 / 2; });
  EXPECT_LE(static_cast<std::size_t>(soon), 2 * kRefusedEachTime) << "refused calls went again without a pause";

  fake_->hold(false);
  fake_->release();
  ASSERT_TRUE(waitFor([&] {
    return std::all_of(outcomes_.begin(), outcomes_.end(), [](const auto& entry) { return entry.second.answers > 0; });
  }));
  for (const auto& [name, outcome] : outcomes_) {
    EXPECT_EQ(outcome.answers, 1) << name;
    EXPECT_EQ(outcome.error, dnssd::Error::None) << name << ": " << dnssd::errorName(outcome.error);
    EXPECT_EQ(fake_->asked().at(name), 1) << name;
  }
}

// A resolve ended while its call waits for its turn costs the daemon nothing: the call is not sent.
TEST_F(AvahiCallsTest, AResolveEndedWhileItsCallWaitsIsNotSent) {
  constexpr std::size_t kResolves = kMaxCallsInFlight + 30;
  startDaemons(100000);
  if (IsSkipped() || HasFatalFailure()) return;
  fake_->hold(true);
  for (std::size_t i = 0; i < kResolves; ++i) resolve(serviceName(i));
  ASSERT_TRUE(waitHeld(kMaxCallsInFlight));
  EXPECT_EQ(fake_->held(), kMaxCallsInFlight);
  // Every other waiting one ends.
  const auto sent = fake_->asked();
  std::set<std::string> ended;
  for (std::size_t i = 0; i < kResolves; ++i) {
    const std::string name = serviceName(i);
    if (sent.count(name) || i % 2 == 0) continue;
    resolves_.erase(name);
    ended.insert(name);
  }
  ASSERT_FALSE(ended.empty());
  fake_->hold(false);
  fake_->release();
  ASSERT_TRUE(waitFor([&] {
    return std::all_of(resolves_.begin(), resolves_.end(), [&](const auto& entry) { return answered(entry.first); });
  }));
  const auto asked = fake_->asked();
  for (const std::string& name : ended) {
    EXPECT_FALSE(asked.count(name)) << name << " was sent";
    EXPECT_FALSE(answered(name)) << name;
  }
  for (const auto& [name, operation] : resolves_) {
    EXPECT_EQ(outcomes_[name].answers, 1) << name;
    EXPECT_EQ(outcomes_[name].error, dnssd::Error::None) << name;
  }
  EXPECT_EQ(asked.size() + ended.size(), kResolves);
}

// The services of one host read its addresses once, from the daemon's cache: what the cache holds,
// not what the network says later; a resolve soon after uses what was read.
TEST_F(AvahiCallsTest, TheServicesOfOneHostReadItsAddressesOnce) {
  const std::set<std::string> kShared{"192.0.2.10", "2001:db8::10"};
  startDaemons(100000, {{"A1", "shared.local"}, {"A2", "shared.local"}, {"A3", "shared.local"},
                        {"A4", "shared.local"}, {"A5", "shared.local"}, {"B1", "other.local"}},
               {{"shared.local", {{"192.0.2.10", "2001:db8::10"}, "192.0.2.99"}},
                {"other.local", {{"192.0.2.20"}, ""}}});
  if (IsSkipped() || HasFatalFailure()) return;
  const auto browsersOf = [&](const std::string& host) {
    const auto browsers = fake_->browsers();
    int count = 0;
    for (const std::uint16_t type : {kTypeA, kTypeAaaa}) {
      const auto it = browsers.find({host, type});
      if (it != browsers.end()) count += it->second;
    }
    return count;
  };

  for (const char* name : {"A1", "A2", "A3", "B1"}) resolve(name);
  ASSERT_TRUE(waitFor([&] { return answered("A1") && answered("A2") && answered("A3") && answered("B1"); }));
  for (const char* name : {"A1", "A2", "A3"}) {
    EXPECT_EQ(outcomes_[name].error, dnssd::Error::None) << name;
    EXPECT_EQ(addressTexts(outcomes_[name].resolution), kShared) << name;
  }
  EXPECT_EQ(addressTexts(outcomes_["B1"].resolution), std::set<std::string>{"192.0.2.20"});
  EXPECT_EQ(browsersOf("shared.local"), 2) << "one A and one AAAA browser for the host's three services";
  EXPECT_EQ(browsersOf("other.local"), 2);

  // While the first resolves are there, and once they have gone.
  for (const char* name : {"A4", "A5"}) {
    SCOPED_TRACE(name);
    // B1 keeps the connection, and with it what was read.
    if (std::strcmp(name, "A5") == 0) std::erase_if(resolves_, [](const auto& entry) { return entry.first[0] == 'A'; });
    resolve(name);
    ASSERT_TRUE(waitFor([&] { return answered(name); }));
    EXPECT_EQ(outcomes_[name].error, dnssd::Error::None);
    EXPECT_EQ(addressTexts(outcomes_[name].resolution), kShared);
    EXPECT_EQ(browsersOf("shared.local"), 2);
  }
  // The daemon forgets every browser once it has read the cache.
  EXPECT_TRUE(waitFor([&] { return fake_->browsersFreed() == browsersOf("shared.local") + browsersOf("other.local"); }))
      << fake_->browsersFreed() << " freed";
}

}  // namespace
}  // namespace km
