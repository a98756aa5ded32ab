/*
 * Checks how KMBonjour turns the add, remove and resolve notifications posted on the default
 * NotificationCenter into records and observer calls. A record counts its reports and goes away
 * only at the last removal. Every resolve is reported. Notifications of another type, or with a
 * payload that is not a KMBonjourNotificationInfo, are ignored, and lookups need the whole
 * name.type.domain key. The later tests stop, destroy or unregister from inside an observer
 * callback, to show the delivery loop copes with each.
 */
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMBonjour.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "IsolatedBus.h"

// Drives the browser through the notifications its platform callbacks post; there is no daemon
// here, so browses and resolves never start and every event comes from the test.
namespace km {
namespace {

// Written with its final dot. KMBonjourTypeTest shows that a browser built from "_ipp._tcp"
// reports this spelling as its type().
constexpr char kIpp[] = "_ipp._tcp.";

// Wraps the service in KMBonjourNotificationInfo, the only payload the browser acts on; the three
// helpers below each pick one notification name.
void post(std::string_view name, const NetServiceRef& service) {
  NotificationCenter::defaultCenter().post(name, KMBonjourNotificationInfo{service});
}
void reported(const NetServiceRef& s) { post(kKMBonjourAddNotificationName, s); }
void gone(const NetServiceRef& s) { post(kKMBonjourRemoveNotificationName, s); }
void resolved(const NetServiceRef& s) { post(kKMBonjourResolveNotificationName, s); }

// Makes a new NetService on each call. Tests post distinct objects with the same name, so the
// browser must match records by key, not by pointer.
NetServiceRef service(const std::string& name, const std::string& type = kIpp) {
  return NetService::create("local.", type, name);
}

// onEvent runs after the event is stored, letting a test act on the browser from inside a
// callback.
struct Recorder : KMBonjourObserver {
  std::vector<std::string> events;
  std::function<void()> onEvent;
  void addBonjourService(const NetServiceRef& s) override { record("add", s); }
  void removeBonjourService(const NetServiceRef& s) override { record("remove", s); }
  void resolvedBonjourService(const NetServiceRef& s) override { record("resolved", s); }
  void record(const char* what, const NetServiceRef& s) {
    events.push_back(std::string(what) + " " + s->name());
    if (onEvent) onEvent();
  }
};

// Starts browsing in SetUp; notifications posted while the browser is stopped are ignored, as
// RemovalOfAnUnknownServiceAndStopsAreHarmless shows.
struct KMBonjourTest : ::testing::Test {
  KMBonjour browser{std::string(kIpp)};
  Recorder recorder;
  void SetUp() override {
    browser.addKMBonjourObserver(&recorder);
    browser.startBrowsing();
  }
};

// Two reports raise the record's count to 2 without any observer call. The first removal only
// lowers it to 1, and the second removal drops the record and reports "remove".
TEST_F(KMBonjourTest, ServiceSeenOnTwoLinksGoesAwayWithItsSecondRemoval) {
  reported(service("Office"));
  reported(service("Office"));
  gone(service("Office"));
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_TRUE(browser.isServiceContained("Office", kIpp, "local."));
  gone(service("Office"));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"remove Office"});
  EXPECT_FALSE(browser.isServiceContained("Office", kIpp, "local."));
}

// Trace of the count: the resolve makes the record with count 1, marked resolved. The report
// raises it to 2 and clears the resolved mark. The second resolve sets the mark again. The two
// removals bring the count to 1 and then 0, and only the last one is reported.
TEST_F(KMBonjourTest, ResolutionIsReportedEveryTimeAndCreatesAMissingRecord) {
  const NetServiceRef office = service("Office");
  resolved(office);  // no report before: the record is made with one report
  EXPECT_TRUE(browser.isServiceContained("Office", kIpp, "local."));
  EXPECT_TRUE(browser.didServiceResolved("Office", kIpp, "local."));
  reported(service("Office"));
  EXPECT_FALSE(browser.didServiceResolved("Office", kIpp, "local."));
  resolved(office);
  EXPECT_TRUE(browser.didServiceResolved("Office", kIpp, "local."));
  gone(service("Office"));
  EXPECT_TRUE(browser.isServiceContained("Office", kIpp, "local."));
  gone(service("Office"));
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"resolved Office", "resolved Office", "remove Office"}));
  EXPECT_FALSE(browser.isServiceContained("Office", kIpp, "local."));
}

// A second browser for _printer._tcp. gets only its own type. A remove carrying a plain Dictionary
// and a resolve carrying a null service change neither browser.
TEST_F(KMBonjourTest, OnlyItsOwnTypeAndPayloadCount) {
  KMBonjour printers{std::string("_printer._tcp.")};
  Recorder printerRecorder;
  printers.addKMBonjourObserver(&printerRecorder);
  printers.startBrowsing();

  resolved(service("Lpd", "_printer._tcp."));
  NotificationCenter::defaultCenter().post(kKMBonjourRemoveNotificationName,
                                           Dictionary{{"USB_MDL", Value("Model")}, {"service", Value("x")}});
  NotificationCenter::defaultCenter().post(kKMBonjourResolveNotificationName, KMBonjourNotificationInfo{nullptr});

  EXPECT_TRUE(recorder.events.empty());
  EXPECT_FALSE(browser.isServiceContained("Lpd", "_printer._tcp.", "local."));
  EXPECT_EQ(printerRecorder.events, std::vector<std::string>{"resolved Lpd"});
}

// Type and domain match with or without their final dot, in every one of the four combinations
// checked.
TEST(KMBonjourTypeTest, ATypeIsTheSameWithOrWithoutItsFinalDot) {
  KMBonjour browser{std::string("_ipp._tcp")};
  Recorder recorder;
  browser.addKMBonjourObserver(&recorder);
  browser.startBrowsing();
  resolved(service("Office"));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"resolved Office"});
  EXPECT_EQ(browser.type(), kIpp);
  for (const auto* type : {"_ipp._tcp", "_ipp._tcp."}) {
    for (const auto* domain : {"local", "local."}) {
      EXPECT_TRUE(browser.didServiceResolved("Office", type, domain)) << type << " " << domain;
    }
  }
}

// The key is the name, type and domain joined, so a name with a dot such as Office.2 still gives a
// full key. The bare name finds nothing, and a missing name or domain gives false.
TEST_F(KMBonjourTest, RecordsAreFoundByWholeKeyOnly) {
  const NetServiceRef office = service("Office.2");
  reported(office);
  EXPECT_EQ(KMBonjour::keyForService("Office.2", kIpp, "local."), "Office.2._ipp._tcp.local.");
  EXPECT_EQ(browser.serviceWithName("Office.2._ipp._tcp.local."), office);
  EXPECT_EQ(browser.serviceWithName("Office.2"), nullptr);
  EXPECT_FALSE(browser.isServiceContained(std::nullopt, kIpp, "local."));
  EXPECT_FALSE(browser.didServiceResolved("Office.2", kIpp, std::nullopt));
}

// Stopping drops the records, a second stop does nothing, and a resolve after the stop is ignored.
// A browser built with no type never starts browsing.
TEST_F(KMBonjourTest, RemovalOfAnUnknownServiceAndStopsAreHarmless) {
  gone(service("Never"));
  EXPECT_TRUE(recorder.events.empty());
  reported(service("Office"));
  browser.stopBrowsing();
  browser.stopBrowsing();
  EXPECT_FALSE(browser.isServiceContained("Office", kIpp, "local."));
  resolved(service("Office"));
  EXPECT_TRUE(recorder.events.empty());

  KMBonjour idle{std::nullopt};
  idle.stopBrowsing();
  idle.startBrowsing();
  EXPECT_FALSE(idle.isBrowsing());
}

// The remove already being delivered still reaches the second observer after the first one stops
// the browser, but the later resolve reaches nobody.
TEST_F(KMBonjourTest, AnObserverMayStopTheBrowserFromItsCallback) {
  Recorder second;
  browser.addKMBonjourObserver(&second);
  recorder.onEvent = [&] { browser.stopBrowsing(); };
  reported(service("Office"));
  gone(service("Office"));
  EXPECT_EQ(recorder.events, std::vector<std::string>{"remove Office"});
  EXPECT_EQ(second.events, std::vector<std::string>{"remove Office"});
  resolved(service("Office"));
  EXPECT_EQ(recorder.events.size(), 1u);
}

// Once the first observer destroys the browser, the second is not called, and a later notification
// with no browser left changes nothing.
TEST(KMBonjourLifetimeTest, AnObserverMayDestroyTheBrowserFromItsCallback) {
  auto browser = std::make_unique<KMBonjour>(std::string(kIpp));
  Recorder first;
  Recorder second;
  browser->addKMBonjourObserver(&first);
  browser->addKMBonjourObserver(&second);
  browser->startBrowsing();
  first.onEvent = [&] { browser.reset(); };
  resolved(service("Office"));
  EXPECT_EQ(first.events.size(), 1u);
  EXPECT_TRUE(second.events.empty());
  resolved(service("Office"));
  EXPECT_EQ(first.events.size(), 1u);
}

// first is registered twice and so hears the resolve twice. Removing second from first's callback
// keeps the same delivery from reaching it.
TEST(KMBonjourLifetimeTest, AnUnregisteredObserverHearsNothingMore) {
  KMBonjour browser{std::string(kIpp)};
  Recorder first;
  Recorder second;
  browser.addKMBonjourObserver(&first);
  browser.addKMBonjourObserver(&second);
  browser.addKMBonjourObserver(&first);
  browser.startBrowsing();
  first.onEvent = [&] { browser.removeKMBonjourObserver(&second); };
  resolved(service("Office"));
  EXPECT_EQ(first.events.size(), 2u);
  EXPECT_TRUE(second.events.empty());
}

}  // namespace
}  // namespace km
