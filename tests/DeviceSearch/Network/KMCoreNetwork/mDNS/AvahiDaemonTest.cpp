// Against real daemons: runs inside the avahi-net fixture's client namespace, whose avahi-daemon sees
// every service of the publisher side on two links (kmav1 and kmav2). Services are published with
// avahi-publish on the publisher side; names are unique per test, so the tests share the daemons.
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DeviceSearch/KMDevice.h"
#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMBonjour.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"
#include "Publisher.h"
#include "platform/DnssdBackend.h"
#include "platform/RunLoop.h"

namespace km {
namespace {

using std::chrono::seconds;
using test::Publisher;

// The publisher's addresses, one per link and IP version.
const std::set<std::string> kPublisherAddresses{"198.51.100.2", "198.51.100.130", "2001:db8:1::2", "2001:db8:2::2"};
constexpr auto kWait = seconds(20);  // an upper bound for the network to settle, not a speed goal

// Runs the run loop until done returns true or kWait has passed. The result is wrapped in
// ASSERT_TRUE, so a service that never shows up fails the test instead of hanging it.
bool waitFor(const std::function<bool()>& done) { return runRunLoopUntil(done, kWait); }

std::set<std::string> asSet(const std::optional<std::vector<std::string>>& list) {
  // A missing list becomes an empty set, so the comparison fails instead of reading an empty
  // optional. Duplicates collapse into one, which is why the address count is checked on its own.
  return list ? std::set<std::string>(list->begin(), list->end()) : std::set<std::string>{};
}

class AvahiDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::publisherBus().empty()) GTEST_SKIP() << "needs the avahi-net fixture (KM_AVAHI_PUBLISHER_BUS unset)";
  }
  // Publishes and waits until the publisher side's daemon has established the service.
  static std::unique_ptr<Publisher> publish(const std::vector<std::string>& arguments) {
    auto publisher = std::make_unique<Publisher>(arguments);
    // This is EXPECT, not ASSERT, so the publisher is returned even if it was not established. The
    // test then fails at its own waits.
    EXPECT_TRUE(publisher->established()) << publisher->output();
    return publisher;
  }
};

// The browse callbacks of the function-table interface keep what they see here.
struct BrowseLog {
  std::vector<NetServiceRef> added;
  std::vector<NetServiceRef> removed;
  std::vector<NetServiceRef> resolved;
  std::string name;  // only this instance counts
};
// The state is global because the callbacks are plain functions in a constant table and get no
// context of their own.
BrowseLog gLog;

int logAdded(const NetServiceRef& s, std::uint32_t) {
  // Other tests' services share the daemons, so only the instance named in gLog is recorded. The
  // interface index is ignored here.
  if (s->name() == gLog.name) gLog.added.push_back(s);
  return 0;
}
int logRemoved(const NetServiceRef& s, std::uint32_t) {
  if (s->name() == gLog.name) gLog.removed.push_back(s);
  return 0;
}
int logResolved(const NetServiceRef& s) {
  if (s->name() == gLog.name) gLog.resolved.push_back(s);
  return 0;
}
constexpr KMNetServiceCallBacks kLogCallBacks{logAdded, logRemoved, logResolved};

TEST_F(AvahiDaemonTest, BrowseSeesTheServiceOnBothLinksResolvesEveryAddressAndSeesItGo) {
  // gLog outlives each test, so it is reset before the name is set.
  gLog = BrowseLog{};
  // The name holds a space, a slash, two non-ASCII octets and a dot. The device URI below encodes
  // them as %20, %2F and %C3%BC, and leaves the dot as it is.
  gLog.name = "Lab Printer 1/\xC3\xBC.x";
  auto publisher = publish({"-s", gLog.name, "_ipp._tcp", "631", "usb_MDL=Model X", "usb_MFG=Maker", "note=Room 1"});

  std::unique_ptr<NetServiceBrowser> browser;
  ASSERT_EQ(KMNetServiceBrowse(&browser, "", "_ipp._tcp.", &kLogCallBacks), 0);
  // The wait is for at least two reports. The next line then requires exactly two, one per link.
  ASSERT_TRUE(waitFor([] { return gLog.added.size() >= 2; }));
  // One report per link, whatever the IP versions.
  EXPECT_EQ(gLog.added.size(), 2u);
  EXPECT_NE(gLog.added[0]->interfaceIndex(), gLog.added[1]->interfaceIndex());

  const NetServiceRef service = gLog.added[1];
  // The second report is resolved. Its addresses must cover both links and both IP versions.
  ASSERT_EQ(KMNetServiceResolve(service, &kLogCallBacks), 0);
  ASSERT_TRUE(waitFor([] { return !gLog.resolved.empty(); }));
  const auto addresses = KMNetServiceCopyIPAddressListFromService(service.get());
  ASSERT_TRUE(addresses);
  // The set comparison on the next line ignores duplicates, so matching the set's size shows that
  // no address came twice.
  EXPECT_EQ(addresses->size(), kPublisherAddresses.size()) << "no address twice";
  EXPECT_EQ(asSet(addresses), kPublisherAddresses);
  EXPECT_EQ(KMNetServiceCopyModelNameFromService(service.get()), "Model X");
  EXPECT_EQ(KMNetServiceCopyVendorNameFromService(service.get()), "Maker");
  EXPECT_EQ(KMNetServiceCopyLocationFromService(service.get()), "Room 1");
  EXPECT_EQ(KMNetServiceCreateDeviceURIFromService(service.get()), "dnssd://Lab%20Printer%201%2F%C3%BC.x._ipp._tcp.local.");
  EXPECT_FALSE(service->isResolving());

  publisher->withdraw();
  // Withdrawing the service yields one removal per link, just as adding it gave one report per
  // link.
  ASSERT_TRUE(waitFor([] { return gLog.removed.size() >= 2; }));
  EXPECT_EQ(gLog.removed.size(), 2u);
  EXPECT_EQ(KMNetServiceCancelBrowse(browser.get()), 0);
}

TEST_F(AvahiDaemonTest, BlockingResolvesOfANameAndOfItsDeviceURI) {
  auto publisher = publish({"-s", "Front.Desk", "_pdl-datastream._tcp", "9100", "usb_MDL=Model Y"});
  const std::string uri = KMNetServiceCreateDeviceURIFromNameTypeDomain("Front.Desk", "_pdl-datastream._tcp.", "local.");
  // Unlike the _ipp URI above, the URI built for this type ends in "/?bidi". The dot in the name
  // stays unencoded.
  EXPECT_EQ(uri, "dnssd://Front.Desk._pdl-datastream._tcp.local./?bidi");

  std::optional<std::vector<std::string>> byName;
  ASSERT_EQ(KMNetServiceResolveNameWithTimeout("Front.Desk", "_pdl-datastream._tcp.", "local.", &byName, 10), 0);
  EXPECT_EQ(asSet(byName), kPublisherAddresses);
  std::optional<std::vector<std::string>> byURI;
  ASSERT_EQ(KMNetServiceResolveDeviceURIWithTimeout(uri, &byURI, 10), 0);
  EXPECT_EQ(asSet(byURI), kPublisherAddresses);

  // Well-formed but refused, or naming nothing: the list stays as it was.
  for (const std::string refused : {"dnssd://Front.Desk._pdl-datastream._tcp.office.", "dnssd://_pdl-datastream._tcp.local.",
                                    "dnssd://Front%2.Desk._pdl-datastream._tcp.local.",
                                    "dnssd://Nobody._pdl-datastream._tcp.local."}) {
    // The list is seeded with "x", so any write to it on failure would show.
    std::optional<std::vector<std::string>> untouched = std::vector<std::string>{"x"};
    EXPECT_EQ(KMNetServiceResolveDeviceURIWithTimeout(refused, &untouched, 2), 1) << refused;
    EXPECT_EQ(untouched, std::vector<std::string>{"x"}) << refused;
  }
}

// Records the device events of a search.
struct DeviceLog : KMDeviceObserver {
  std::vector<std::pair<std::string, Dictionary>> events;
  void addKMDevice(const Dictionary& d) override { events.emplace_back("add", d); }
  void updateKMDevice(const Dictionary& d) override { events.emplace_back("update", d); }
  void removeKMDevice(const Dictionary& d) override { events.emplace_back("remove", d); }
  const Dictionary* last(const std::string& event, const std::string& name) const {
    // The search runs newest first, so the latest event for the name wins. The returned pointer
    // lives in events and is invalidated by the next emplace_back, which is why callers copy it at
    // once.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      // Every recorded dictionary must carry a display name, because the lookup dereferences it
      // unchecked.
      if (it->first == event && *find(it->second, kKMDeviceDisplayNameKey)->string() == name) return &it->second;
    }
    return nullptr;
  }
};

// The key must be present, because the value is dereferenced unchecked.
std::string text(const Dictionary& device, const char* key) { return *find(device, key)->string(); }

TEST_F(AvahiDaemonTest, NetworkSearchReportsDevicesOfSeveralTypesAndTheirRemoval) {
  struct Case {
    std::vector<std::string> publish;
    std::string type;
    std::string name, model, vendor, location, uri;
  };
  // The three service types carry their model, vendor and location under different TXT keys. A
  // value a case does not publish is expected as an empty string.
  const Case cases[] = {
      {{"-s", "Search IPP", "_ipp._tcp", "631", "usb_MDL=Model X", "usb_MFG=Maker", "note=Floor 2"}, "_ipp._tcp.",
       "Search IPP", "Model X", "Maker", "Floor 2", "dnssd://Search%20IPP._ipp._tcp.local."},
      {{"-s", "Search Scan", "_scanner._tcp", "6566", "mdl=Scan 9", "mfg=Maker"}, "_scanner._tcp.", "Search Scan",
       "Scan 9", "Maker", "", "dnssd://Search%20Scan._scanner._tcp.local."},
      {{"-s", "Search LPD", "_printer._tcp", "515", "note=Cellar"}, "_printer._tcp.", "Search LPD", "", "", "Cellar",
       "dnssd://Search%20LPD._printer._tcp.local."},
  };
  for (const auto& c : cases) {
    auto publisher = publish(c.publish);
    KMBonjourSearch search({c.type});
    DeviceLog log;
    search.addKMDeviceObserver(&log);
    search.startBrowsing();
    ASSERT_TRUE(search.browsers().back()->isBrowsing());
    // The checks read the latest update for the name, not its add event.
    ASSERT_TRUE(waitFor([&] { return log.last("update", c.name) != nullptr; })) << c.name;
    const Dictionary device = *log.last("update", c.name);
    EXPECT_EQ(text(device, kKMDeviceMDLKey), c.model);
    EXPECT_EQ(text(device, kKMDeviceMFGKey), c.vendor);
    EXPECT_EQ(text(device, kKMDeviceLocationKey), c.location);
    EXPECT_EQ(text(device, kKMDeviceDeviceURIKey), c.uri);
    EXPECT_EQ(*find(device, kKMDeviceTypeKey), Value(Array{Value(c.type)}));
    std::set<std::string> addresses;
    for (const Value& a : *find(device, kKMDeviceAddressKey)->array()) addresses.insert(*a.string());
    EXPECT_EQ(addresses, kPublisherAddresses);

    publisher->withdraw();
    ASSERT_TRUE(waitFor([&] { return log.last("remove", c.name) != nullptr; })) << c.name;
    // The removal event reports the device with an empty type list.
    EXPECT_EQ(*find(*log.last("remove", c.name), kKMDeviceTypeKey), Value(Array{}));
    search.stopBrowsing();
    // log is destroyed before search at the end of each iteration, so the search must drop its
    // pointer to log first.
    search.removeKMDeviceObserver(&log);
  }
}

// Watches the browser's own notifications right after the browser has handled them.
struct ReportWatch {
  std::vector<NetServiceRef> reports;
  std::vector<bool> resolvingAfter;  // per report: were the earlier reports' resolves cancelled, this one's running?
  std::string name;
  ReportWatch() {
    // The observer is registered under this, and the lambda captures this. The destructor removes
    // it, so the lambda never runs on a destroyed watch.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kKMBonjourAddNotificationName), [this](const Notification& n) {
      // any_cast on a pointer yields null for any other payload type, and such notifications are
      // skipped.
      const auto* info = std::any_cast<KMBonjourNotificationInfo>(&n.userInfo);
      if (!info || info->service->name() != name) return;
      reports.push_back(info->service);
      // A report is recorded as true only if it is resolving itself and every earlier report for
      // the name has stopped resolving.
      bool asExpected = reports.back()->isResolving();
      for (size_t i = 0; i + 1 < reports.size(); ++i) asExpected = asExpected && !reports[i]->isResolving();
      resolvingAfter.push_back(asExpected);
    });
  }
  ~ReportWatch() { NotificationCenter::defaultCenter().removeObserver(this); }
};

struct ServiceLog : KMBonjourObserver {
  int resolved = 0;
  int removed = 0;
  void addBonjourService(const NetServiceRef&) override {}
  void removeBonjourService(const NetServiceRef&) override { ++removed; }
  void resolvedBonjourService(const NetServiceRef&) override { ++resolved; }
};

TEST_F(AvahiDaemonTest, BrowserResolvesOnlyTheNewestReportAndRemovesAfterTheLastLink) {
  ServiceLog log;
  KMBonjour browser{std::string("_ipp._tcp.")};
  browser.addKMBonjourObserver(&log);
  browser.startBrowsing();
  ReportWatch watch;  // registered after the browser: sees each report once the browser has handled it
  watch.name = "Two Links";
  auto publisher = publish({"-s", watch.name, "_ipp._tcp", "631"});

  // A resolve that finished before a later report came does not count: the newest must resolve.
  ASSERT_TRUE(waitFor([&] {
    // The wait needs a second report and then a resolved service, so the resolve being checked
    // started after the later report.
    return watch.reports.size() >= 2 && browser.didServiceResolved(watch.name, "_ipp._tcp.", "local.");
  }));
  EXPECT_GE(log.resolved, 1);
  EXPECT_EQ(watch.resolvingAfter, std::vector<bool>(watch.reports.size(), true));

  publisher->withdraw();
  ASSERT_TRUE(waitFor([&] { return log.removed >= 1; }));
  // Two links reported the service, yet the observer hears of its removal only once.
  EXPECT_EQ(log.removed, 1);
  EXPECT_FALSE(browser.isServiceContained(watch.name, "_ipp._tcp.", "local."));
}

TEST_F(AvahiDaemonTest, DnssdRunResolvesEveryReportAndForgetsTheInstanceAfterItsLastRemoval) {
  const std::string name = "DNS-SD Probe";
  // The type already ends in a dot, so the key has two in a row: "DNS-SD Probe._ipp._tcp..local.".
  const std::string key = name + "._ipp._tcp..local.";
  // "duplex" is a TXT item with no '=' and no value.
  auto publisher = publish({"-s", name, "_ipp._tcp", "631", "usb_MDL=Model Z", "note=Annex", "duplex"});

  KMmDNSServiceBrowseInfo info;
  int adds = 0;
  int removals = 0;
  std::optional<Dictionary> resolved;
  info.addServiceCallBack = [&](const Dictionary& record) {
    if (*KMmDNSServiceGetInstanceDevName(&record)->string() == name) ++adds;
    return 0;
  };
  info.resolvedCallBack = [&](const Dictionary* record) {
    if (record && *KMmDNSServiceGetInstanceDevName(record)->string() == name) resolved = *record;
  };
  info.removeServiceCallBack = [&](const Dictionary* record) {
    if (record && *KMmDNSServiceGetInstanceDevName(record)->string() == name) ++removals;
  };
  DNSServiceRef serviceRef = nullptr;
  std::unique_ptr<KMmDNSEventSource> source;
  ASSERT_EQ(KMmDNSServiceBrowseAndResolveStart(&serviceRef, "_ipp._tcp.", &info, &source), kDNSServiceErr_NoError);

  // One report per link, whatever the IP versions; the record counts them all.
  ASSERT_TRUE(waitFor([&] {
    const Value* record = find(info.instances, key);
    // The instance record's reference count must equal the number of reports seen, so each report
    // on each link is counted.
    return adds >= 2 && resolved && record && KMmDNSServiceGetReferenceCount(record->dictionary()) == adds;
  })) << "adds " << adds;
  EXPECT_EQ(adds, 2);
  EXPECT_EQ(*KMmDNSServiceGetInstanceModelName(&*resolved)->string(), "Model Z");
  EXPECT_EQ(*KMmDNSServiceGetInstanceLocationInfo(&*resolved)->string(), "Annex");
  EXPECT_EQ(kPublisherAddresses.count(*KMmDNSServiceGetInstanceIPAddress(&*resolved)->string()), 1u);
  const Array& keys = *find(*resolved, kKMmDNSServiceTXTRecordKeysKey)->array();
  for (const char* txtKey : {"usb_MDL", "note", "duplex"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), Value(txtKey)), keys.end()) << txtKey;
  }
  // The key without a value appears in the key list but is not stored as an entry of its own.
  EXPECT_FALSE(find(*resolved, "duplex"));

  std::optional<Dictionary> once;
  EXPECT_EQ(KMmDNSServiceServiceResolve(name.c_str(), "_ipp._tcp.", "local.", &once), kDNSServiceErr_NoError);
  ASSERT_TRUE(once);
  EXPECT_EQ(*KMmDNSServiceGetInstanceModelName(&*once)->string(), "Model Z");
  std::optional<Dictionary> looked;
  std::atomic<std::int32_t> stop{7};
  // The lookup leaves 1 in stop, whatever it held before; here it starts at 7.
  EXPECT_EQ(KMmDNSServiceServiceLookup(name.c_str(), "_ipp._tcp.", "local.", &looked, &stop), kDNSServiceErr_NoError);
  ASSERT_TRUE(looked);
  EXPECT_EQ(kPublisherAddresses.count(*KMmDNSServiceGetInstanceIPAddress(&*looked)->string()), 1u);
  EXPECT_EQ(stop, 1);

  publisher->withdraw();
  // The record goes only after the last removal. By then removals has caught up with adds and the
  // key has left info.names too.
  ASSERT_TRUE(waitFor([&] { return !find(info.instances, key); }));
  EXPECT_EQ(removals, adds);
  EXPECT_EQ(std::find(info.names.begin(), info.names.end(), Value(key)), info.names.end());
  // Ending the browse takes back both the service reference and ownership of the event source.
  KMmDNSServiceBrowseAndResolveEnd(serviceRef, std::move(source));
}

// avahi-publish puts the items on the wire in the order of its arguments.
TEST_F(AvahiDaemonTest, TheFirstTxtItemOfAKeyOnTheWireCounts) {
  // usb_MDL and note each appear twice. The first value of each wins, and the key list names each
  // key once, in the order they first appear.
  auto publisher = publish({"-s", "Twice Keyed", "_ipp._tcp", "631", "usb_MDL=First", "note=Here", "usb_MDL=Second",
                            "note=There", "pdl=a"});
  std::optional<Dictionary> resolved;
  ASSERT_EQ(KMmDNSServiceServiceResolve("Twice Keyed", "_ipp._tcp.", "local.", &resolved), kDNSServiceErr_NoError);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(*KMmDNSServiceGetInstanceModelName(&*resolved)->string(), "First");
  EXPECT_EQ(*find(*resolved, "usb_MDL")->string(), "First");
  EXPECT_EQ(*KMmDNSServiceGetInstanceLocationInfo(&*resolved)->string(), "Here");
  EXPECT_EQ(*find(*resolved, kKMmDNSServiceTXTRecordKeysKey),
            Value(Array{Value("usb_MDL"), Value("note"), Value("pdl")}));
}

TEST_F(AvahiDaemonTest, LookupWithoutAHostAddressGivesNoRecord) {
  // Only an IPv6 address: the IPv4-only host lookup of the machine's name service finds nothing.
  auto address = publish({"-a", "-R", "ghost6.local", "2001:db8:1::99"});
  auto publisher = publish({"-s", "-H", "ghost6.local", "Ghost Host", "_ipp._tcp", "631"});
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  // If the machine's resolver does find the name, the precondition of this test does not hold, so
  // the test is skipped.
  if (getaddrinfo("ghost6.local", "631", &hints, &found) == 0) {
    freeaddrinfo(found);
    GTEST_SKIP() << "this machine's name service looks IPv6 .local names up";
  }
  // The service itself resolves...
  std::optional<Dictionary> resolved;
  EXPECT_EQ(KMmDNSServiceServiceResolve("Ghost Host", "_ipp._tcp.", "local.", &resolved), kDNSServiceErr_NoError);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(find(*resolved, kKMmDNSServiceTXTRecordKeysKey));
  // The resolved record carries the TXT keys but no IP address.
  EXPECT_FALSE(KMmDNSServiceGetInstanceIPAddress(&*resolved));
  // ...but the lookup hands out only records with an address.
  std::optional<Dictionary> record;
  EXPECT_EQ(KMmDNSServiceServiceLookup("Ghost Host", "_ipp._tcp.", "local.", &record, nullptr), kDNSServiceErr_NoError);
  // The lookup still reports no error, but it leaves the record empty.
  EXPECT_FALSE(record);
}

// The daemon answers a resolve only once the network has, here after its own 5 s timeout, and says
// nothing meanwhile: that silence is not a stopped daemon's.
TEST_F(AvahiDaemonTest, AResolveNobodyAnswersEndsNotFound) {
  std::optional<dnssd::Error> outcome;
  dnssd::Error error = dnssd::Error::None;
  // The backend's resolve is called directly on GLib's default context. It reports a failure to
  // start through error, and the handle is held in resolve until the test ends.
  const auto resolve = dnssd::avahiBackend()->resolve(
      g_main_context_default(), "Nobody Here", "_ipp._tcp.", "local.",
      [&](dnssd::Error result, dnssd::Resolution) { outcome = result; }, &error);
  ASSERT_TRUE(resolve) << dnssd::errorName(error);
  // kWait's 20 s is well beyond the daemon's 5 s timeout, so the wait ends with the daemon's
  // answer rather than a timeout.
  ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, dnssd::Error::NotFound) << dnssd::errorName(*outcome);
}

}  // namespace
}  // namespace km
