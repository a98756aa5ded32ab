// Every source keeps the same contract with the session: what it finds arrives as a typed finding of
// its own kind, a way that goes is withdrawn, a daemon or peer that is gone is a problem of its
// status, and after stop nothing more arrives. One table of the sources on in-memory fakes.
#include <gtest/gtest.h>
#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "AppTestBundle.h"
#include "LoopbackListener.h"
#include "TempDir.h"
#include "platform/RunLoop.h"
#include "platform/dnssd/MemoryDnssd.h"
#include "platform/usb/MemoryUsbBus.h"
#include "search/sources/AddressSource.h"
#include "search/sources/NetworkSource.h"
#include "search/sources/RangeSource.h"
#include "search/sources/ScannerSource.h"
#include "search/sources/SnmpSource.h"
#include "search/sources/UsbSource.h"
#include "search/sources/WideAreaSource.h"
#include "search/sources/WsdSource.h"

namespace km::search {
namespace {

using namespace std::chrono_literals;

// Keeps findings and withdrawals in the order they arrive. Each status call replaces problems_
// rather than appending, so problems_ always holds the latest status only, and the seen devices it
// carries are dropped.
struct RecordingSink final : SourceSink {
  std::vector<Finding> found_;
  std::vector<Finding> withdrawn_;
  std::vector<SourceProblem> problems_;
  bool done_ = false;
  void found(Finding finding) override { found_.push_back(std::move(finding)); }
  void withdrawn(const Finding& finding) override { withdrawn_.push_back(finding); }
  void status(std::vector<SourceProblem> problems, std::vector<SeenDevice>) override { problems_ = std::move(problems); }
  void done() override { done_ = true; }
};

// First runs the run loop past the USB source's start delay so that source is watching the bus. It
// then lets the memory bus deliver its pending plugs and unplugs, and runs the loop again so
// callbacks posted by them reach the sink.
void settle() {
  runRunLoopUntil([] { return false; }, UsbSource::kStartDelay + 50ms);
  usb::test::MemoryBus::settle();
  runRunLoopUntil([] { return false; }, 30ms);
}

// One source kind on its fake: how to make it, make it find a device, lose that device's way, and
// lose the daemon or peer it asks.
struct Driver {
  const char* what;
  SourceKind kind;
  WayKind way;
  std::function<std::unique_ptr<SearchSource>()> make;
  std::function<void()> find;
  std::function<void()> withdraw;  // empty: the source never withdraws (its answers are one-off)
  std::function<void()> losePeer;
  std::optional<SourceProblemKind> peerGone;  // none: the source searches on without its peers
  // What the source tells until its peers have answered, if anything.
  std::optional<SourceProblemKind> whileAsking = std::nullopt;
};

// Gives false for an empty list, so a source that has not sent a status yet never matches.
bool holds(const std::vector<SourceProblem>& problems, SourceProblemKind kind) {
  return std::any_of(problems.begin(), problems.end(), [kind](const SourceProblem& p) { return p.kind == kind; });
}

class SourceContractTest : public testing::Test {
 protected:
  // Both fakes are made once per test and shared by every driver's functions, so state left by one
  // driver is seen by the next.
  SourceContractTest() {
    dnssd_ = std::make_shared<dnssd::test::MemoryDnssd>();
    bus_ = std::make_shared<usb::test::MemoryBus>();
  }

  // What the peers answer, put there by the test and taken by the source's query thread.
  template <typename Found>
  struct Answers {
    std::mutex mutex;
    std::vector<Found> items;
    void push(Found item) {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
    }
    // Returns a copy of the items from index next on. An index past the end is clamped to the size
    // and gives an empty vector, so a query can safely ask again before anything new was pushed.
    std::vector<Found> from(std::size_t next) {
      std::lock_guard lock(mutex);
      return {items.begin() + static_cast<std::ptrdiff_t>(std::min(next, items.size())), items.end()};
    }
  };

  // A query handing over the answers as they come, then waiting for stop as a real one waits out its
  // deadline; the stop ends it.
  template <typename Found>
  std::function<void(const std::function<void(Found)>&, const StopToken&)> waitingQuery(
      std::shared_ptr<Answers<Found>> answers) {
    // next counts the answers already handed over, so each pushed item is delivered once even
    // though from() returns the whole tail each round. Between rounds the query waits up to 10 ms
    // on the stop descriptor, so a cancel ends it promptly; the query never ends on its own.
    return [answers](const std::function<void(Found)>& found, const StopToken& stop) {
      for (std::size_t next = 0; !stop.cancelled();) {
        for (Found& item : answers->from(next)) {
          found(std::move(item));
          ++next;
        }
        pollfd entry{stop.fd(), POLLIN, 0};
        ::poll(&entry, 1, 10);
      }
    };
  }

  std::vector<Driver> drivers() {
    // Each answers queue is shared by the driver's make, whose query reads it, and by its find and
    // losePeer, which push to it.
    auto snmpAnswers = std::make_shared<Answers<Finding>>();
    auto wsdAnswers = std::make_shared<Answers<WsdFinding>>();
    auto saneAnswers = std::make_shared<Answers<ScannerReport>>();
    auto wideAreaAnswers = std::make_shared<Answers<WideAreaFinding>>();
    // The flags are set by the test thread and read by the probe threads, hence atomic. answer
    // releases the answering host and silence releases the silent one.
    struct Asked {
      std::atomic<bool> answer{false};
      std::atomic<bool> silence{false};
    };
    auto asked = std::make_shared<Asked>();
    auto rangeAsked = std::make_shared<Asked>();
    // Holds the printer that find plugs in, so withdraw can unplug that same device. It is a
    // shared pointer to a pointer so every lambda that copies it sees the later assignment.
    auto printer = std::make_shared<std::shared_ptr<usb::test::MemoryDevice>>();
    // The lambdas capture copies of the shared pointers, which keeps the fakes and the bundle
    // alive as long as the drivers' functions.
    const auto dnssd = dnssd_;
    const auto bus = bus_;
    const auto bundle = table_.bundle();
    return {
        {"network", SourceKind::Network, WayKind::Service,
         [dnssd] {
           // The source browses only _ipp._tcp. on the in-memory daemon, so the published "Office"
           // service is the one it resolves.
           return std::make_unique<NetworkSource>(
               std::make_unique<KMBonjourSearch>(std::vector<std::string>{"_ipp._tcp."}, dnssd), std::vector<std::string>{});
         },
         [dnssd] {
           dnssd::test::MemoryDnssd::Service service{"Office", "_ipp._tcp.", "local.", 1, {}};
           service.resolution.hostName = "office.local.";
           service.resolution.port = 631;
           sockaddr_storage address{};
           auto& in = reinterpret_cast<sockaddr_in&>(address);
           in.sin_family = AF_INET;
           inet_pton(AF_INET, "192.0.2.7", &in.sin_addr);
           service.resolution.addresses.push_back(address);
           const std::string_view model = "usb_MDL=KM-MFP 5500";
           // TXT data is in DNS wire form: each item is one length byte followed by its bytes, and
           // here the single item carries the model.
           service.resolution.txt.push_back(static_cast<std::uint8_t>(model.size()));
           service.resolution.txt.insert(service.resolution.txt.end(), model.begin(), model.end());
           dnssd->publish(service);
         },
         [dnssd] { dnssd->withdraw("Office", "_ipp._tcp."); }, [dnssd] { dnssd->stopDaemon(); },
         SourceProblemKind::NetworkNoDaemon},
        {"snmp", SourceKind::Snmp, WayKind::Snmp,
         [this, snmpAnswers] { return std::make_unique<SnmpSource>(waitingQuery<Finding>(snmpAnswers)); },
         [snmpAnswers] { snmpAnswers->push(snmpFinding("192.0.2.11", "Kelmot", "KM-MFP 5500", "X1")); }, {},
         [] {}, std::nullopt},
        {"wsd", SourceKind::Wsd, WayKind::Wsd,
         [this, wsdAnswers] { return std::make_unique<WsdSource>(waitingQuery<WsdFinding>(wsdAnswers)); },
         [wsdAnswers] {
           // The device carries a print device type and metadata naming the model, which the
           // finding must report.
           WsdDevice device;
           device.uuid = "4509a320-00a0-008f-00b6-002507510eca";
           device.endpoint = "urn:uuid:" + device.uuid;
           device.from = "192.0.2.5";
           device.types = {{"http://schemas.microsoft.com/windows/2006/08/wdp/print", "PrintDeviceType"}};
           device.metadata.xaddr = "http://192.0.2.5:5357/x";
           device.metadata.metadata.modelName = "KM-MFP 5500";
           wsdAnswers->push(device);
         },
         {}, [wsdAnswers] { wsdAnswers->push(WsdDiscovery{WsdFailure::SendFailed, "Network is unreachable"}); },
         SourceProblemKind::WsdFailed},
        {"scanners", SourceKind::Scanners, WayKind::Scanner,
         [this, saneAnswers] { return std::make_unique<ScannerSource>(waitingQuery<ScannerReport>(saneAnswers), std::nullopt); },
         [saneAnswers] { saneAnswers->push(SaneListing{{{"kelmot:libusb:001:004", "Kelmot", "KM-MFP 5500", "flatbed scanner"}}}); },
         {}, [saneAnswers] { saneAnswers->push(SaneListing{{}, SaneFailure::NoAnswer, "net", "4"}); },
         SourceProblemKind::ScannersNoAnswer},
        {"wide-area", SourceKind::WideArea, WayKind::Service,
         [this, wideAreaAnswers] {
           return std::make_unique<WideAreaSource>(waitingQuery<WideAreaFinding>(wideAreaAnswers));
         },
         [wideAreaAnswers] {
           // The TXT data is one item whose length byte, 19, is the length of "usb_MDL=KM-MFP
           // 5500".
           wideAreaAnswers->push(widearea::WideAreaService{"Office", "_ipp._tcp.", "example.com.",
                                                            "office.example.com.", 631,
                                                            {19, 'u', 's', 'b', '_', 'M', 'D', 'L', '=', 'K', 'M', '-',
                                                             'M', 'F', 'P', ' ', '5', '5', '0', '0'},
                                                            {"192.0.2.7"}});
         },
         {},
         [wideAreaAnswers] {
           widearea::WideAreaListing listing;
           // A domain that gave no answer must become WideAreaNoAnswer in the source's status.
           listing.problems.push_back({"example.com.", widearea::DomainTrouble::NoAnswer, "192.0.2.53"});
           wideAreaAnswers->push(std::move(listing));
         },
         SourceProblemKind::WideAreaNoAnswer},
        {"address", SourceKind::Address, WayKind::Ipp,
         [asked] {
           // Two hosts are asked. Until the test sets a flag, both probes wait and the source
           // reports AddressWaiting. Setting answer lets office-printer answer by IPP with the
           // model; setting silence lets gone-printer time out, which must become AddressSilent.
           return std::make_unique<AddressSource>(
               std::vector<std::string>{"office-printer", "gone-printer"},
               [asked](const std::string& host, const StopToken& stop) {
                 // Each answers, or falls silent, when the test says so.
                 const bool office = host == "office-printer";
                 // The office host waits on answer and the other host waits on silence, so find
                 // and losePeer release one probe each. A stop releases both.
                 while (!stop.cancelled() && !(office ? asked->answer : asked->silence)) {
                   pollfd entry{stop.fd(), POLLIN, 0};
                   ::poll(&entry, 1, 10);
                 }
                 KMProbeResult result;
                 result.host = host;
                 result.addresses = {office ? "198.51.100.7" : "198.51.100.8"};
                 result.answers = {{KMProbeWay::Ipp, office ? KMProbeFailure::None : KMProbeFailure::TimedOut,
                                    "ipp://" + result.addresses[0] + ":631/ipp/print"}};
                 // The chained assignment gives the model to both the result and its single
                 // answer.
                 if (office) result.model = result.answers[0].model = "KM-MFP 5500";
                 return result;
               },
               std::nullopt, std::nullopt);
         },
         [asked] { asked->answer = true; }, {}, [asked] { asked->silence = true; }, SourceProblemKind::AddressSilent,
         SourceProblemKind::AddressWaiting},
        {"range", SourceKind::Range, WayKind::Ipp,
         [this, rangeAsked] {
           // The sweep asks loopback, where the listener takes 127.0.0.1's connects.
           return std::make_unique<RangeSource>(
               std::vector<std::string>{"127.0.0.1"},
               [rangeAsked](const std::string& host, const StopToken& stop) {
                 // The single host is released by either flag. silence turns its answer into a
                 // timeout and leaves the model empty.
                 while (!stop.cancelled() && !rangeAsked->answer && !rangeAsked->silence) {
                   pollfd entry{stop.fd(), POLLIN, 0};
                   ::poll(&entry, 1, 10);
                 }
                 KMProbeResult result;
                 result.host = host;
                 result.addresses = {host};
                 result.answers = {{KMProbeWay::Ipp, rangeAsked->silence ? KMProbeFailure::TimedOut : KMProbeFailure::None,
                                    "ipp://" + host + ":631/ipp/print"}};
                 if (!rangeAsked->silence) result.model = result.answers[0].model = "KM-MFP 5500";
                 return result;
               },
               std::nullopt, std::nullopt, loopbackSweep());
         },
         [rangeAsked] { rangeAsked->answer = true; }, {}, [rangeAsked] { rangeAsked->silence = true; }, SourceProblemKind::RangeSwept,
         SourceProblemKind::RangeWaiting},
        {"usb", SourceKind::Usb, WayKind::Usb,
         [bus, bundle] {
           // The source runs on the current run loop, so its callbacks run inside runRunLoopUntil
           // and settle.
           return std::make_unique<UsbSource>(KMUSBMonitorEnvironment{bus, bundle, {}, {}}, currentRunLoop());
         },
         [bus, printer] {
           usb::test::PrinterScript script;
           // The device ID answer carries MFG and MDL, which give the finding its model "KM-MFP
           // 5500".
           script.identity = {kKMUSBMakerVendorID, 0x0042, 0x01100000, "KM-MFP 5500"};
           script.deviceIDAnswer = usb::test::deviceIDAnswer("MFG:Kelmot;MDL:KM-MFP 5500;");
           *printer = usb::test::makePrinter(script);
           bus->plug({*printer});
         },
         [bus, printer] { bus->unplug(*printer); },
         [bus] {
           usb::test::PrinterScript script;
           script.identity = {kKMUSBMakerVendorID, 0x0043, 0x01200000, "KM-Scan 3200"};
           script.deviceIDAnswer = usb::test::deviceIDAnswer("MFG:Kelmot;MDL:KM-Scan 3200;");
           auto locked = usb::test::makePrinter(script);
           // With EACCES as its open status the second device cannot be opened, which the source
           // must report as UsbNoPermission.
           locked->openStatus = EACCES;
           bus->plug({locked});
         },
         SourceProblemKind::UsbNoPermission},
    };
  }

  KMSweepOptions loopbackSweep() const {
    KMSweepOptions sweep;
    sweep.ippPort = ipp_.port();
    sweep.answerWait = 200ms;
    return sweep;
  }

  std::shared_ptr<dnssd::test::MemoryDnssd> dnssd_;
  std::shared_ptr<usb::test::MemoryBus> bus_;
  // The listener lives as long as the fixture, so its port stays open for the whole test.
  const test::LoopbackListener ipp_;
  test::AppTestBundle table_{Value(Dictionary{})};
};

TEST_F(SourceContractTest, FoundWithdrawnPeerGoneAndStopped) {
  // drivers() is called once, so the answers queues and flags are shared by all steps of one
  // driver, while make builds a new source for each driver.
  for (const Driver& driver : drivers()) {
    SCOPED_TRACE(driver.what);
    // A fresh fake per source kind: the drivers share the bus and the daemon.
    StopToken stop;
    RecordingSink sink;
    std::unique_ptr<SearchSource> source = driver.make();
    EXPECT_EQ(source->kind(), driver.kind);
    source->start(sink, stop);
    settle();
    // Before find, every problem must be the driver's whileAsking kind. For drivers without one,
    // any problem compares against nullopt and fails.
    for (const SourceProblem& problem : sink.problems_) {
      EXPECT_EQ(problem.kind, driver.whileAsking) << "a source with its peers there starts without a problem";
    }

    // Found: a typed finding of the source's own kind and way.
    driver.find();
    // Up to 10 s is allowed because the finding comes from a query thread that looks for answers
    // every 10 ms and then posts back to the run loop.
    ASSERT_TRUE(runRunLoopUntil([&] { return !sink.found_.empty(); }, 10s));
    const Finding& finding = sink.found_.front();
    EXPECT_EQ(finding.source, driver.kind);
    EXPECT_EQ(finding.way, driver.way);
    EXPECT_FALSE(finding.uri.empty());
    EXPECT_EQ(finding.model, "KM-MFP 5500");

    // Withdrawn: the same way, by its URI.
    if (driver.withdraw) {
      driver.withdraw();
      ASSERT_TRUE(runRunLoopUntil([&] { return !sink.withdrawn_.empty(); }, 10s));
      // A withdrawal names the way it takes back by the same URI the finding had.
      EXPECT_EQ(sink.withdrawn_.front().uri, finding.uri);
    }

    // Peer gone: told as a problem of the status, or not at all by a source that needs no peer.
    driver.losePeer();
    if (driver.peerGone) {
      // The sink keeps only the latest status, so this waits for a status that holds the lost
      // peer's problem.
      EXPECT_TRUE(runRunLoopUntil([&] { return holds(sink.problems_, *driver.peerGone); }, 10s));
    } else {
      settle();
      // For a source that needs no peer, settling first gives any wrongly reported problem time to
      // arrive before the emptiness check.
      EXPECT_TRUE(sink.problems_.empty());
    }

    // Stopped: at once, and nothing more arrives, whatever the fakes still do.
    stop.cancel();
    source->stop();
    const std::size_t found = sink.found_.size();
    driver.find();
    settle();
    const auto before = std::chrono::steady_clock::now();
    // Destroying the source must wait for its work to end. Work that ignored the stop would keep
    // the waiting queries alive past the bound.
    source.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << "the source's work did not see the stop";
    runRunLoopUntil([] { return false; }, 50ms);
    EXPECT_EQ(sink.found_.size(), found) << "found after stop";
    // The network driver's losePeer left the daemon stopped. Restarting it keeps every later run
    // starting with its peers present.
    dnssd_->startDaemon();
  }
}

// A search that heard every host out counts the remembered devices' answers in the user's file; a
// remembered device silent for the third search running is told as one to forget, and a search
// stopped before the answers came counts nothing.
TEST(AddressSourceTest, ARememberedDeviceSilentInSearchesInARowIsToldAsOneToForget) {
  TempDir dir;
  const auto file = dir.path() / "addresses.plist";
  ASSERT_EQ(rememberAddress({"gone.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"office.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  // After these two counted searches, gone.example has been silent in two searches running and
  // office.example in one.
  ASSERT_EQ(countAnswers({}, {"gone.example", "office.example"}, file), PlistStatus::Ok);
  ASSERT_EQ(countAnswers({}, {"gone.example"}, file), PlistStatus::Ok);
  const auto probe = [](const std::string& host, const StopToken& stop) {
    if (host == "slow.example") {
      pollfd entry{stop.fd(), POLLIN, 0};
      ::poll(&entry, 1, 10000);
    }
    // OFFICE.example must count as office.example, as the file's entries after the search show.
    const bool office = sameAddress(host, "office.example");
    KMProbeResult result;
    result.host = host;
    result.answers = {{KMProbeWay::Ipp, office ? KMProbeFailure::None : KMProbeFailure::TimedOut,
                       "ipp://" + host + ":631/ipp/print"}};
    if (office) result.model = result.answers[0].model = "KM-MFP 5500";
    return result;
  };
  {
    StopToken stop;
    RecordingSink sink;
    // site.example is not remembered, so its silence is AddressSilent and nothing about it is
    // written to the file.
    AddressSource source({"gone.example", "OFFICE.example", "site.example"}, probe, std::nullopt, file);
    source.start(sink, stop);
    ASSERT_TRUE(runRunLoopUntil([&] { return sink.done_; }, 10s));
    std::vector<SourceProblem> problems = sink.problems_;
    // Sorting by subject puts gone.example before site.example, so the checks do not depend on the
    // order the probes finished.
    std::sort(problems.begin(), problems.end(), [](const auto& a, const auto& b) { return a.subject < b.subject; });
    ASSERT_EQ(problems.size(), 2u);
    // gone.example's silence here is its third running, giving detail "3". office.example
    // answered, which resets its count to 0.
    EXPECT_EQ(problems[0], (SourceProblem{SourceProblemKind::AddressForgettable, "gone.example", "3"}));
    EXPECT_EQ(problems[1].kind, SourceProblemKind::AddressSilent);
    EXPECT_EQ(problems[1].subject, "site.example");
    EXPECT_EQ(rememberedAddresses(file), (std::vector<RememberedAddress>{{"gone.example", "KM-MFP 5500", 3},
                                                                         {"office.example", "KM-MFP 5500", 0}}));
  }
  {
    StopToken stop;
    RecordingSink sink;
    AddressSource source({"gone.example", "slow.example"}, probe, std::nullopt, file);
    source.start(sink, stop);
    // The forgettable problem can come from gone.example's answer while slow.example's probe still
    // waits on the stop.
    ASSERT_TRUE(runRunLoopUntil([&] { return holds(sink.problems_, SourceProblemKind::AddressForgettable); }, 10s));
    stop.cancel();
    ASSERT_TRUE(runRunLoopUntil([&] { return sink.done_; }, 10s));
    // The search was stopped before slow.example was heard out, so nothing is counted and
    // gone.example stays at 3.
    EXPECT_EQ(rememberedAddresses(file)[0].silentSearches, 3);
  }
}

// Each range is told once when swept, with how many of its addresses answered (a refused connect
// counts), each address asked once however many ranges hold it; a search that heard every address
// out counts the remembered ranges' answers: one in which a device answered starts again from none.
TEST(RangeSourceTest, EachRangeIsToldOnceAndItsAnswersCounted) {
  TempDir dir;
  const auto file = dir.path() / "addresses.plist";
  ASSERT_EQ(rememberAddress({"127.0.0.0/30", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"127.0.0.8/30", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(countAnswers({}, {"127.0.0.0/30"}, file), PlistStatus::Ok);
  const test::LoopbackListener ipp;  // 127.0.0.1 takes the connect; the others refuse it
  KMSweepOptions sweep;
  sweep.ippPort = ipp.port();
  sweep.answerWait = 200ms;
  std::atomic<int> probes{0};
  const auto probe = [&probes](const std::string& host, const StopToken&) {
    ++probes;
    KMProbeResult result;
    result.host = host;
    result.addresses = {host};
    result.answers = {{KMProbeWay::Ipp, KMProbeFailure::None, "ipp://" + host + ":631/ipp/print"}};
    result.model = result.answers[0].model = "KM-MFP 5500";
    return result;
  };
  StopToken stop;
  RecordingSink sink;
  // The first two ranges share addresses, and each address is swept once. "not a range" gets no
  // RangeSwept entry.
  RangeSource source({"127.0.0.0/30", "127.0.0.1-2", "127.0.0.8/30", "not a range"}, probe, std::nullopt, file, sweep);
  source.start(sink, stop);
  ASSERT_TRUE(runRunLoopUntil([&] { return sink.done_; }, 10s));
  EXPECT_EQ(probes, 1) << "only the address that took the connect is probed, once";
  ASSERT_EQ(sink.found_.size(), 1u);
  EXPECT_EQ(sink.found_[0].source, SourceKind::Range);
  EXPECT_EQ(sink.found_[0].addresses, std::vector<std::string>{"127.0.0.1"});
  // "2/2" says both of the range's two addresses answered, a refused connect counting as an
  // answer.
  EXPECT_EQ(sink.problems_, (std::vector<SourceProblem>{{SourceProblemKind::RangeSwept, "127.0.0.0/30", "2/2"},
                                                         {SourceProblemKind::RangeSwept, "127.0.0.1-2", "2/2"},
                                                         {SourceProblemKind::RangeSwept, "127.0.0.8/30", "2/2"}}));
  EXPECT_EQ(rememberedAddresses(file), (std::vector<RememberedAddress>{{"127.0.0.0/30", "KM-MFP 5500", 0},
                                                                       {"127.0.0.8/30", "KM-MFP 5500", 1}}));
}

}  // namespace
}  // namespace km::search
