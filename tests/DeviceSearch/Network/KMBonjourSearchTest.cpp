/*
 * Drives KMBonjourSearch with posted browser notifications and checks which device events its
 * observers hear. The fixture writes a bundle Info.plist naming the browsed service type and
 * installs it as the main bundle, restoring the previous bundle after each test. post fakes a
 * browser's report, resolve or removal for an _ipp._tcp. service in local. Recorder turns each
 * observer call into a one-line event string and keeps the record, so each case compares event
 * sequences.
 */
#include "DeviceSearch/Network/KMBonjourSearch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceSearch/KMDevice.h"
#include "KMCoreNetwork/mDNS/IsolatedBus.h"
#include "TempDir.h"
#include "platform/Bundle.h"

// Service events come from the notifications the browsers' platform callbacks post; there is no
// daemon here, so nothing else reaches the search.
namespace km {
namespace {

constexpr char kIpp[] = "_ipp._tcp.";

// "update Office [_ipp._tcp.]": event, display name and the record's service types.
struct Recorder : KMDeviceObserver {
  std::vector<std::string> events;
  std::vector<Dictionary> devices;
  // Runs after each recorded event. One test uses it to destroy the search in the middle of a
  // delivery.
  std::function<void()> onEvent;
  void addKMDevice(const Dictionary& d) override { record("add", d); }
  void updateKMDevice(const Dictionary& d) override { record("update", d); }
  void removeKMDevice(const Dictionary& d) override { record("remove", d); }
  void record(const char* what, const Dictionary& device) {
    std::ostringstream line;
    line << what << " " << *find(device, kKMDeviceDisplayNameKey)->string() << " [";
    // The service types are concatenated with no separator between them.
    for (const Value& type : *find(device, kKMDeviceTypeKey)->array()) line << *type.string();
    line << "]";
    events.push_back(line.str());
    devices.push_back(device);
    if (onEvent) onEvent();
  }
};

struct KMBonjourSearchTest : ::testing::Test {
  TempDir bundleDir;
  // Captured when the fixture is constructed, before SetUp replaces the main bundle, so that
  // TearDown can put it back.
  std::shared_ptr<const Bundle> previous = Bundle::main();

  void SetUp() override { useServiceType(kIpp); }
  void TearDown() override { Bundle::setMain(previous); }

  void useServiceType(std::optional<std::string> type) {
    // nullopt writes a dict with no BonjourNetwork key. The bundle is created with no languages.
    std::ofstream(bundleDir.path() / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        << (type ? "<key>BonjourNetwork</key><string>" + *type + "</string>" : std::string()) << "</dict></plist>\n";
    Bundle::setMain(std::make_shared<Bundle>(bundleDir.path(), std::vector<std::string>{}));
  }

  static void post(std::string_view what, const std::string& name) {
    const NetServiceRef service = NetService::create("local.", kIpp, name);
    // Any word other than report or resolve, such as "gone", posts the removal notification.
    const std::string_view notification = what == "report"    ? kKMBonjourAddNotificationName
                                          : what == "resolve" ? kKMBonjourResolveNotificationName
                                                              : kKMBonjourRemoveNotificationName;
    NotificationCenter::defaultCenter().post(notification, KMBonjourNotificationInfo{service});
  }
};

TEST_F(KMBonjourSearchTest, ServiceEventsBecomeDeviceEvents) {
  struct Case {
    std::vector<std::string_view> steps;  // report, resolve or gone, each for "Office"
    std::vector<std::string> expected;
  };
  // A report alone produces no event. The first resolve yields an update rather than an add, and a
  // removal lists no types.
  const Case cases[] = {
      {{"report", "resolve"}, {"update Office [_ipp._tcp.]"}},
      {{"report", "resolve", "resolve"}, {"update Office [_ipp._tcp.]", "update Office [_ipp._tcp.]"}},
      {{"report", "resolve", "gone"}, {"update Office [_ipp._tcp.]", "remove Office []"}},
      {{"report", "gone"}, {"remove Office []"}},
      {{"report"}, {}},
      // Seen on two links: one removal leaves it (resolving again), the second removes it.
      {{"report", "report", "resolve", "gone"}, {"update Office [_ipp._tcp.]"}},
      {{"report", "report", "resolve", "gone", "gone"}, {"update Office [_ipp._tcp.]", "remove Office []"}},
  };
  for (const auto& c : cases) {
    KMBonjourSearch search;
    Recorder recorder;
    search.addKMDeviceObserver(&recorder);
    search.startBrowsing();
    for (const auto step : c.steps) post(step, "Office");
    EXPECT_EQ(recorder.events, c.expected) << ::testing::PrintToString(c.steps);
  }
}

TEST_F(KMBonjourSearchTest, ResolvedServiceBecomesANetworkRecord) {
  KMBonjourSearch search;
  Recorder recorder;
  search.addKMDeviceObserver(&recorder);
  search.startBrowsing();
  post("resolve", "Front Desk");
  ASSERT_EQ(recorder.devices.size(), 1u);
  const Dictionary& device = recorder.devices[0];
  // The record has twelve keys, the same set the KMDevice tests expect. Without a TXT record the
  // model is empty.
  EXPECT_EQ(device.size(), 12u);
  EXPECT_EQ(*find(device, kKMDeviceDeviceURIKey)->string(), "dnssd://Front%20Desk._ipp._tcp.local.");
  EXPECT_EQ(find(device, kKMDeviceIsNetworkKey)->boolean(), true);
  EXPECT_EQ(*find(device, kKMDeviceMDLKey)->string(), "");
}

TEST_F(KMBonjourSearchTest, RemovalOfAServiceABrowserStillHoldsIsAnUpdate) {
  KMBonjourSearch search;
  Recorder recorder;
  search.addKMDeviceObserver(&recorder);
  search.startBrowsing();
  post("report", "Office");
  // Removing the service through the search while a browser still holds it reports an update, not
  // a removal.
  search.removeBonjourService(NetService::create("local.", kIpp, "Office"));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"update Office [_ipp._tcp.]"});
}

TEST_F(KMBonjourSearchTest, EachStartAddsABrowserAndStopsTheEarlierOnes) {
  KMBonjourSearch search;
  Recorder recorder;
  search.addKMDeviceObserver(&recorder);
  search.startBrowsing();
  search.startBrowsing();
  ASSERT_EQ(search.browsers().size(), 2u);
  post("resolve", "Office");
  // Only the second browser still listens: one event, one type.
  EXPECT_EQ(recorder.events, std::vector<std::string>{"update Office [_ipp._tcp.]"});
  // The stopped first browser holds no record of the service posted after the second start.
  EXPECT_FALSE(search.browsers()[0]->isServiceContained("Office", kIpp, "local."));
}

TEST_F(KMBonjourSearchTest, GivenTypesAreBrowsedOneBrowserEach) {
  // Browsers keep the given order, so index 1 is _ipp._tcp. Only that browser matches the posted
  // service, so there is one event. A second start adds another three browsers rather than
  // replacing them.
  KMBonjourSearch search({"_pdl-datastream._tcp.", kIpp, "_uscan._tcp."});
  Recorder recorder;
  search.addKMDeviceObserver(&recorder);
  search.startBrowsing();
  ASSERT_EQ(search.browsers().size(), 3u);
  EXPECT_EQ(search.browsers()[1]->type(), kIpp);
  post("resolve", "Office");
  EXPECT_EQ(recorder.events, std::vector<std::string>{"update Office [_ipp._tcp.]"});
  search.startBrowsing();
  EXPECT_EQ(search.browsers().size(), 6u);
}

TEST_F(KMBonjourSearchTest, AnObserverRegisteredTwiceHearsTwiceUntilRemovedOnce) {
  KMBonjourSearch search;
  Recorder recorder;
  search.addKMDeviceObserver(&recorder);
  search.addKMDeviceObserver(&recorder);
  search.startBrowsing();
  post("resolve", "Office");
  EXPECT_EQ(recorder.events.size(), 2u);
  // Adding the observer twice registers it twice, and this single removal silences both
  // registrations.
  search.removeKMDeviceObserver(&recorder);
  post("resolve", "Office");
  EXPECT_EQ(recorder.events.size(), 2u);
}

TEST_F(KMBonjourSearchTest, WithoutAConfiguredTypeNothingIsBrowsed) {
  useServiceType(std::nullopt);
  KMBonjourSearch search;
  Recorder recorder;
  search.addKMDeviceObserver(&recorder);
  search.startBrowsing();
  post("resolve", "Office");
  EXPECT_TRUE(recorder.events.empty());
  // A browser is still created, but it has no type, so the posted service matches nothing.
  EXPECT_FALSE(search.browsers().back()->type());
}

TEST_F(KMBonjourSearchTest, AnObserverMayDestroyTheSearchFromItsCallback) {
  auto search = std::make_unique<KMBonjourSearch>();
  Recorder first;
  Recorder second;
  search->addKMDeviceObserver(&first);
  search->addKMDeviceObserver(&second);
  search->startBrowsing();
  // Destroying the search inside the first observer's callback ends delivery. The second observer
  // hears nothing, and the second post reaches no one.
  first.onEvent = [&] { search.reset(); };
  post("resolve", "Office");
  post("resolve", "Office");
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_TRUE(second.events.empty());
}

}  // namespace
}  // namespace km
