// Runs, lookups and one-shot resolves of the DNS-SD module over the in-memory DNS-SD service: what
// each reports as services come and go, resolves that never answer, the daemon going, and
// callbacks that end the run.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"
#include "IsolatedBus.h"
#include "TxtRecord.h"
#include "platform/dnssd/MemoryDnssd.h"

namespace km {
namespace {

using namespace std::chrono_literals;
using dnssd::test::MemoryDnssd;

// The name, type and domain are joined with dots, so the type's own final dot doubles.
constexpr char kKey[] = "Office._ipp._tcp..local.";

// Handles every reply that waits on the calling thread's run loop.
void settle() {
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

// "localhost": the host lookup of a resolve reply stays on this machine.
MemoryDnssd::Service office(int interfaceIndex, Bytes txt = test::txtRecord({"usb_MDL=Model X", "note=Lab"})) {
  return {"Office", "_ipp._tcp.", "local.", interfaceIndex, {"localhost", 631, std::move(txt), {}}};
}

// Both helpers give readable placeholders: "(none)" for a missing or non-string value, and "null"
// for a missing record.
std::string text(const Value* value) { return value && value->string() ? *value->string() : "(none)"; }
std::string nameOf(const Dictionary* record) { return record ? text(KMmDNSServiceGetInstanceDevName(record)) : "null"; }

// One run over an in-memory service of its own, recording what its callbacks see.
struct DnssdRun {
  // calls routes each DNS-SD call to this run's own dnssd. start fills serviceRef and source, and
  // end hands both back.
  MemoryDnssd dnssd;
  KMmDNSCalls calls{dnssd};
  KMmDNSServiceBrowseInfo info;
  DNSServiceRef serviceRef = nullptr;
  std::unique_ptr<KMmDNSEventSource> source;
  // Guards end, so the destructor and a callback that ends the run tear it down only once.
  bool started = false;
  std::vector<std::string> events;  // in order

  DnssdRun() {
    // Returning 0 lets the module resolve the new record;
    // AnAddCallbackThatDeclinesKeepsTheRecordUnresolved returns 1 instead.
    info.addServiceCallBack = [this](const Dictionary& record) {
      events.push_back("add " + nameOf(&record));
      return 0;
    };
    info.removeServiceCallBack = [this](const Dictionary* record) { events.push_back("remove " + nameOf(record)); };
    info.browseDoneCallBack = [this] { events.push_back("browse done"); };
    info.resolvedCallBack = [this](const Dictionary* record) {
      events.push_back("resolved " + text(KMmDNSServiceGetInstanceModelName(record)));
    };
    info.resolveDoneCallBack = [this](const Dictionary* record) { events.push_back("resolve done " + nameOf(record)); };
  }
  ~DnssdRun() { end(); }

  DNSServiceErrorType start() {
    started = true;
    return KMmDNSServiceBrowseAndResolveStart(calls, &serviceRef, "_ipp._tcp.", &info, &source);
  }
  void end() {
    if (!std::exchange(started, false)) return;
    KMmDNSServiceBrowseAndResolveEnd(std::exchange(serviceRef, nullptr), std::move(source));
    // "end" is pushed after the teardown, so any report that comes later shows up after it.
    events.push_back("end");
  }
  // A change of the service, and every reply it brings.
  void change(const std::function<void()>& what) {
    what();
    settle();
  }
  std::vector<std::string> take() { return std::exchange(events, {}); }
  // Looks the record up under kKey in the run's instance dictionary, or gives null when there is
  // none.
  const Dictionary* record() const {
    const Value* value = find(info.instances, kKey);
    return value ? value->dictionary() : nullptr;
  }
};

struct KMmDNSServiceRunTest : ::testing::Test, DnssdRun {};

// Each link's report is added and resolved on its own, and the one record under a single name
// counts 2. After the resolves end, only the browse holds a reference. Withdrawing link 1 brings
// the count to 1; withdrawing link 2 removes the record and its name. end releases the last
// reference.
TEST_F(KMmDNSServiceRunTest, RunReportsAddsResolvesAndRemovalsOfEveryLink) {
  dnssd.publish(office(1));
  ASSERT_EQ(start(), kDNSServiceErr_NoError);
  settle();
  change([&] { dnssd.publish(office(2)); });
  // Each report resolves on its own; the record counts both links.
  EXPECT_EQ(take(), (std::vector<std::string>{"add Office", "browse done", "resolved Model X", "resolve done Office",
                                              "add Office", "browse done", "resolved Model X", "resolve done Office"}));
  ASSERT_TRUE(record());
  EXPECT_EQ(KMmDNSServiceGetReferenceCount(record()), 2);
  EXPECT_EQ(text(KMmDNSServiceGetInstanceLocationInfo(record())), "Lab");
  const std::string address = text(KMmDNSServiceGetInstanceIPAddress(record()));
  EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
  EXPECT_EQ(info.names, Array{Value(kKey)});
  EXPECT_TRUE(info.resolves.empty());
  EXPECT_EQ(calls.references(), 1u) << "resolves end with their reply";

  change([&] { dnssd.withdraw("Office", "_ipp._tcp.", 1); });
  EXPECT_EQ(take(), (std::vector<std::string>{"remove Office", "browse done"}));
  ASSERT_TRUE(record());
  EXPECT_EQ(KMmDNSServiceGetReferenceCount(record()), 1);
  change([&] { dnssd.withdraw("Office", "_ipp._tcp.", 2); });
  EXPECT_EQ(take(), (std::vector<std::string>{"remove Office", "browse done"}));
  EXPECT_FALSE(record());
  EXPECT_TRUE(info.names.empty());

  end();
  EXPECT_EQ(take(), std::vector<std::string>{"end"});
  EXPECT_EQ(calls.references(), 0u);
}

// A declined add starts no resolve, and the record stays without TXT keys. The replaced callback
// records nothing, so only "browse done" appears.
TEST_F(KMmDNSServiceRunTest, AnAddCallbackThatDeclinesKeepsTheRecordUnresolved) {
  info.addServiceCallBack = [](const Dictionary&) { return 1; };
  dnssd.publish(office(1));
  ASSERT_EQ(start(), kDNSServiceErr_NoError);
  settle();
  EXPECT_EQ(dnssd.resolveAttempts(), 0);
  ASSERT_TRUE(record());
  EXPECT_FALSE(find(*record(), kKMmDNSServiceTXTRecordKeysKey));
  EXPECT_EQ(take(), std::vector<std::string>{"browse done"});
}

// With a key repeated in the TXT record, the first item feeds both the model field and the raw
// usb_MDL entry, and likewise the location.
TEST_F(KMmDNSServiceRunTest, TheFirstItemOfAKeyCounts) {
  dnssd.publish(office(1, test::txtRecord({"usb_MDL=First", "note=Here", "usb_MDL=Second", "note=There"})));
  ASSERT_EQ(start(), kDNSServiceErr_NoError);
  settle();
  ASSERT_TRUE(record());
  EXPECT_EQ(text(KMmDNSServiceGetInstanceModelName(record())), "First");
  EXPECT_EQ(text(find(*record(), "usb_MDL")), "First");
  EXPECT_EQ(text(KMmDNSServiceGetInstanceLocationInfo(record())), "Here");
}

// Held resolves leave one resolve pending when the daemon stops.
TEST_F(KMmDNSServiceRunTest, DaemonStopEndsTheResolvesAndLeavesTheBrowseQuiet) {
  dnssd.holdResolves();
  dnssd.publish(office(1));
  ASSERT_EQ(start(), kDNSServiceErr_NoError);
  settle();
  EXPECT_EQ(take(), (std::vector<std::string>{"add Office", "browse done"}));
  ASSERT_EQ(info.resolves.size(), 1u);

  EXPECT_TRUE(info.browsing);
  change([&] { dnssd.stopDaemon(); });
  // The browse's failure ends a batch; the failed resolve ends its own without a result.
  EXPECT_EQ(take(), (std::vector<std::string>{"browse done", "resolve done Office"}));
  EXPECT_FALSE(info.browsing);
  EXPECT_EQ(info.browseError, kDNSServiceErr_Unknown);
  EXPECT_TRUE(info.resolves.empty());
  // The browse's reference remains until end is called, even though its browse failed.
  EXPECT_EQ(calls.references(), 1u);
  ASSERT_TRUE(record());
  EXPECT_FALSE(find(*record(), kKMmDNSServiceTXTRecordKeysKey));

  // Nothing starts while the daemon is away, and nothing waits.
  end();
  // With the daemon away, a new start and a lookup both fail with Unknown, and the lookup leaves
  // its result empty.
  EXPECT_EQ(start(), kDNSServiceErr_Unknown);
  std::optional<Dictionary> looked;
  EXPECT_EQ(KMmDNSServiceServiceLookup(calls, "Office", "_ipp._tcp.", "local.", &looked, nullptr), kDNSServiceErr_Unknown);
  EXPECT_FALSE(looked);
}

// A browse that never hears back is not counted as browsing, yet it records no error and reports
// nothing.
TEST_F(KMmDNSServiceRunTest, ADaemonThatDoesNotAnswerNeverTakesTheBrowse) {
  dnssd.silence();
  dnssd.publish(office(1));
  ASSERT_EQ(start(), kDNSServiceErr_NoError);
  settle();
  EXPECT_FALSE(info.browsing);
  EXPECT_EQ(info.browseError, kDNSServiceErr_NoError);
  EXPECT_TRUE(take().empty());
}

// Each callback in turn ends the run from inside, with resolves of the run still waiting.
TEST(KMmDNSServiceRunEndTest, ACallbackMayEndTheRun) {
  const std::pair<const char*, std::function<void(DnssdRun&)>> cases[] = {
      {"add", [](DnssdRun& r) { r.info.addServiceCallBack = [&r](const Dictionary&) { return r.end(), 0; }; }},
      {"browse done", [](DnssdRun& r) { r.info.browseDoneCallBack = [&r] { r.end(); }; }},
      {"resolved", [](DnssdRun& r) { r.info.resolvedCallBack = [&r](const Dictionary*) { r.end(); }; }},
      {"resolve done", [](DnssdRun& r) { r.info.resolveDoneCallBack = [&r](const Dictionary*) { r.end(); }; }},
      {"remove", [](DnssdRun& r) { r.info.removeServiceCallBack = [&r](const Dictionary*) { r.end(); }; }},
  };
  // Publishing on two links leaves resolves still pending when a callback ends the run, and the
  // withdrawal reaches the remove callback. The run must end last, with no resolves and no
  // references left, and must be able to start again.
  for (const auto& [callback, endFrom] : cases) {
    DnssdRun run;
    run.dnssd.publish(office(1));
    run.dnssd.publish(office(2));
    endFrom(run);
    ASSERT_EQ(run.start(), kDNSServiceErr_NoError) << callback;
    settle();
    run.change([&] { run.dnssd.withdraw("Office", "_ipp._tcp.", 1); });
    EXPECT_FALSE(run.started) << callback;
    ASSERT_FALSE(run.events.empty()) << callback;
    EXPECT_EQ(run.events.back(), "end") << callback << ": a report after the run's end";
    EXPECT_TRUE(run.info.resolves.empty()) << callback;
    EXPECT_EQ(run.calls.references(), 0u) << callback << ": a reference outlives the run";
    // And a new run may start.
    EXPECT_EQ(run.start(), kDNSServiceErr_NoError) << callback;
  }
}

// A started run whose browse failed still blocks a second start, which gets NoMemory. After end,
// the second start reaches the daemon and fails with Unknown. A null info is refused with
// BadParam.
TEST_F(KMmDNSServiceRunTest, OnlyOneRunAtATimeEvenWhenItsBrowseFailed) {
  dnssd.stopDaemon();
  KMmDNSServiceBrowseInfo second;
  DNSServiceRef secondRef = nullptr;
  std::unique_ptr<KMmDNSEventSource> secondSource;
  EXPECT_EQ(start(), kDNSServiceErr_Unknown);
  EXPECT_EQ(KMmDNSServiceBrowseAndResolveStart(calls, &secondRef, "_ipp._tcp.", &second, &secondSource),
            kDNSServiceErr_NoMemory);
  end();
  EXPECT_EQ(KMmDNSServiceBrowseAndResolveStart(calls, &secondRef, "_ipp._tcp.", &second, &secondSource),
            kDNSServiceErr_Unknown);
  KMmDNSServiceBrowseAndResolveEnd(secondRef, std::move(secondSource));
  EXPECT_EQ(KMmDNSServiceBrowseAndResolveStart(calls, &secondRef, "_ipp._tcp.", nullptr, &secondSource),
            kDNSServiceErr_BadParam);
}

// The blocking calls against a service that answers, and one that never does, under each limit.
TEST_F(KMmDNSServiceRunTest, BlockingCallsEndAtTheirLimits) {
  dnssd.publish(office(1));
  // The first field is the silence limit, as the label below shows. The run answers, so these
  // limits do not cut it short.
  const KMmDNSHandleEventsLimits quick{0ms, 1h};
  std::optional<Dictionary> looked;
  std::atomic<std::int32_t> stop{0};
  EXPECT_EQ(KMmDNSServiceServiceLookup(calls, "Office", "_ipp._tcp.", "local.", &looked, &stop, quick),
            kDNSServiceErr_NoError);
  ASSERT_TRUE(looked);
  EXPECT_EQ(text(KMmDNSServiceGetInstanceModelName(&*looked)), "Model X");
  // The lookup sets stop to 1 when it ends.
  EXPECT_EQ(stop, 1);
  std::optional<Dictionary> resolved;
  EXPECT_EQ(KMmDNSServiceServiceResolve(calls, "Office", "_ipp._tcp.", "local.", &resolved, quick),
            kDNSServiceErr_NoError);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(text(KMmDNSServiceGetInstanceModelName(&*resolved)), "Model X");

  // With resolves held, either limit at 0 ms ends the wait. The lookup still returns NoError with
  // nothing found, and the resolve gives only the bare instance dictionary.
  dnssd.holdResolves();
  for (const KMmDNSHandleEventsLimits limits : {KMmDNSHandleEventsLimits{0ms, 1h}, KMmDNSHandleEventsLimits{1h, 0ms}}) {
    const auto what = "silence " + std::to_string(limits.silence.count()) + " ms";
    std::optional<Dictionary> none;
    stop = 0;
    EXPECT_EQ(KMmDNSServiceServiceLookup(calls, "Office", "_ipp._tcp.", "local.", &none, &stop, limits),
              kDNSServiceErr_NoError)
        << what;
    EXPECT_FALSE(none) << what;
    EXPECT_EQ(stop, 1) << what;
    std::optional<Dictionary> created;
    EXPECT_EQ(KMmDNSServiceServiceResolve(calls, "Office", "_ipp._tcp.", "local.", &created, limits),
              kDNSServiceErr_NoError)
        << what;
    EXPECT_EQ(created, kmCreateServiceInstanceDict("Office", "_ipp._tcp.", "local.")) << what;
  }
  EXPECT_EQ(calls.references(), 0u);
}

// A failed reply ends the wait at once, and its error is the call's result.
TEST_F(KMmDNSServiceRunTest, BlockingCallsReturnTheErrorOfTheirReply) {
  dnssd.publish(office(1));
  const KMmDNSHandleEventsLimits patient{1h, 1h};
  // The lookup and the resolve each fail once with NoSuchName, so the third call succeeds.
  dnssd.failResolves(2);
  std::optional<Dictionary> looked;
  EXPECT_EQ(KMmDNSServiceServiceLookup(calls, "Office", "_ipp._tcp.", "local.", &looked, nullptr, patient),
            kDNSServiceErr_NoSuchName);
  EXPECT_FALSE(looked);
  std::optional<Dictionary> resolved;
  EXPECT_EQ(KMmDNSServiceServiceResolve(calls, "Office", "_ipp._tcp.", "local.", &resolved, patient),
            kDNSServiceErr_NoSuchName);
  EXPECT_EQ(resolved, kmCreateServiceInstanceDict("Office", "_ipp._tcp.", "local."));
  // The answer ends the wait too: nothing follows a resolve's one reply.
  EXPECT_EQ(KMmDNSServiceServiceLookup(calls, "Office", "_ipp._tcp.", "local.", &looked, nullptr, patient),
            kDNSServiceErr_NoError);
  EXPECT_TRUE(looked);
  EXPECT_EQ(calls.references(), 0u);
}

// A reply channel that ends, as when the library's side is gone: the source comes down, and its
// record goes too or stays with its owner.
TEST_F(KMmDNSServiceRunTest, ProcessingErrorTearsASourceDown) {
  // The loop runs once with freeOnError off and once with it on, checking which of the two
  // teardowns happens.
  for (const std::int32_t freeOnError : {0, 1}) {
    bool freed = false;
    auto source = std::make_unique<KMmDNSEventSource>();
    DNSServiceRef raw = nullptr;
    ASSERT_EQ(calls.DNSServiceBrowse(&raw, 0, 0, "_ipp._tcp.", "",
                                     [](DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType, const char*,
                                        const char*, const char*, void*) {},
                                     nullptr),
              kDNSServiceErr_NoError);
    // The source takes the browse reference, released through calls.
    source->serviceRef = KMmDNSServiceRefPtr(raw, {&calls});
    source->freeOnError = freeOnError;
    // When freeOnError is 1 the source frees itself on error, and the test learns of it through
    // this hook.
    source->free = [&] {
      freed = true;
      source.reset();
    };
    KMmDNSHandleEventsAddSource(g_main_context_default(), source.get());
    ASSERT_TRUE(source->runLoopSource);
    // Shutting down the read side ends the reply channel, so the next dispatch fails to process.
    shutdown(calls.DNSServiceRefSockFD(raw), SHUT_RD);
    settle();
    EXPECT_EQ(freed, freeOnError == 1);
    // When the source was not freed, it must have cleared its run loop source, socket and service
    // reference.
    if (source) {
      EXPECT_FALSE(source->runLoopSource);
      EXPECT_FALSE(source->socketRef);
      EXPECT_FALSE(source->serviceRef);
    }
    // Either way, the browse reference is released exactly once.
    EXPECT_EQ(calls.references(), 0u) << "deallocated once";
  }
}

}  // namespace
}  // namespace km
