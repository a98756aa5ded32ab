/*
 * Tests DeviceSearchSession against an in-memory USB bus and DNS-SD daemon, scripted sources, and
 * fake SNMP, WS-Discovery and address probes. Each test builds a SearchEnvironment of source
 * factories, starts browsing, and runs the run loop until the session's records or sources show
 * the sources have reported. It then checks the merged devices, the supported-model list and each
 * source's state, problems and seen devices. Sessions from scripted() are fed by script_, whose
 * events playScript releases. USB tests plug printers into bus_ and call settleUsb so arrivals
 * reach the session.
 */
#include "search/DeviceSearchSession.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "AppTestBundle.h"
#include "ProbeFakes.h"
#include "ScriptedSource.h"
#include "TempDir.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/dnssd/MemoryDnssd.h"
#include "platform/usb/MemoryUsbBus.h"
#include "search/ServiceTypes.h"
#include "search/sources/SnmpSource.h"
#include "search/sources/UsbSource.h"

namespace km::search {
namespace {

using namespace std::chrono_literals;
using km::test::AppTestBundle;
using km::test::modelRow;

using test::usbWay;

// Lets the USB source's monitor start and what it reports reach the session.
void settleUsb() {
  // The USB source starts its monitor only after kStartDelay; the extra 50 ms lets it open its
  // notification port.
  runRunLoopUntil([] { return false; }, UsbSource::kStartDelay + 50ms);
  // Hands queued plug and unplug events to the port's handlers.
  usb::test::MemoryBus::settle();
  // Gives what the source found time to reach the session.
  runRunLoopUntil([] { return false; }, 20ms);
}

// A WS-Discovery source that hands over findings, in order.
std::function<WsdQuery()> scriptedWsd(std::vector<WsdFinding> findings) {
  // A factory: every query it makes keeps its own copy of the findings.
  return [findings = std::move(findings)] {
    return [findings](const BackgroundQuery<WsdFinding>::Deliver& found, const StopToken&) {
      // Hands over every finding at once and never looks at the stop token.
      for (const auto& finding : findings) found(finding);
    };
  };
}

class DeviceSearchSessionTest : public testing::Test {
 protected:
  // A network search of one type through dnssd, and the USB bus; no SNMP.
  SearchEnvironment networkEnvironment(std::shared_ptr<dnssd::test::MemoryDnssd> dnssd) {
    return networkEnvironment(std::move(dnssd), {"_pdl-datastream._tcp."}, bus_);
  }
  // No print queues: the machine's scheduler is not the tests'.
  SearchEnvironment networkEnvironment(std::shared_ptr<dnssd::test::MemoryDnssd> dnssd, std::vector<std::string> types,
                                       std::shared_ptr<usb::test::MemoryBus> bus) {
    // Factories for the browser, SNMP, WS-Discovery and scanner queries, then the USB bus and
    // model table; SNMP, WS-Discovery and scanner queries are default-constructed.
    SearchEnvironment environment{
        [dnssd, types] { return std::make_unique<KMBonjourSearch>(types, dnssd); }, [] { return SnmpQuery(); },
        [] { return WsdQuery(); }, [] { return ScannerQuery(); }, {std::move(bus), table_.bundle(), {}}};
    environment.makeQueueQuery = [] { return QueueQuery(); };
    environment.makeWideAreaQuery = [] { return WideAreaQuery(); };
    return environment;
  }
  DeviceSearchSessionTest()
      : table_(Value(Dictionary{{"KM-MFP 5500", modelRow(true, true)}, {"KM-Scan 3200", modelRow(false, true)}})) {}

  SearchEnvironment environment(SnmpQuery snmp = {}) {
    // The network browser factory returns null; the SNMP query is the caller's, so a test can
    // script SNMP answers.
    SearchEnvironment environment{[] { return nullptr; }, [snmp] { return snmp; }, [] { return WsdQuery(); }, [] { return ScannerQuery(); },
                                  {bus_, table_.bundle(), {}}};
    environment.makeQueueQuery = [] { return QueueQuery(); };
    environment.makeWideAreaQuery = [] { return WideAreaQuery(); };
    return environment;
  }
  // environment() and a scripted source.
  SearchEnvironment scripted() {
    SearchEnvironment env = environment();
    // Captures the current script_, so a test that replaces script_ must do so before calling
    // scripted().
    env.extra = [script = script_] { return std::make_unique<test::ScriptedSource>(SourceKind::Usb, script); };
    return env;
  }
  // Runs what the script was told so far through the session.
  void playScript(DeviceSearchSession& session) {
    // Ends the script so the source can finish, then waits up to 10 s for the last record to end.
    script_->done();
    ASSERT_TRUE(runRunLoopUntil([&] { return session.records().back().endedAfter.has_value(); }, 10s));
  }

  std::shared_ptr<usb::test::MemoryBus> bus_ = std::make_shared<usb::test::MemoryBus>();
  std::shared_ptr<test::SourceScript> script_ = std::make_shared<test::SourceScript>();
  AppTestBundle table_;
};

// What the found list says must be what the devices say: their supported models, one per device.
std::vector<std::string> supportedModelsOf(const std::vector<FoundDevice>& devices) {
  std::vector<std::string> models;
  for (const auto& device : devices) {
    // Unsupported devices are dropped, and the order of devices() is kept.
    if (device.supported) models.push_back(device.model);
  }
  return models;
}

TEST_F(DeviceSearchSessionTest, ListsEachSupportedDeviceOnceWhateverItsEventsAndDropsItWithItsLastWay) {
  enum Kind { Add, Update, Remove };
  const struct {
    std::vector<std::pair<Kind, Finding>> events;
    std::vector<std::string> found;
  } cases[] = {
      {{{Add, usbWay("KM-MFP 5500")}, {Update, usbWay("KM-MFP 5500")}}, {"KM-MFP 5500"}},
      {{{Add, usbWay("KM-MFP 5500")}, {Add, usbWay("KM-MFP 5500")}, {Remove, usbWay("KM-MFP 5500")}}, {}},
      {{{Add, usbWay("KM-MFP 5500")}, {Add, usbWay("KM-Scan 3200")}, {Remove, usbWay("KM-MFP 5500")}}, {"KM-Scan 3200"}},
      {{{Add, usbWay("km-mfp 5500")}, {Add, usbWay("")}, {Add, usbWay("KM-Other")}}, {}},
      {{{Add, usbWay("KM-Scan 3200")}, {Remove, usbWay("KM-MFP 5500")}}, {"KM-Scan 3200"}},
      // Two devices of one model are two entries; one device's USB and SNMP ways are one.
      {{{Add, usbWay("KM-MFP 5500", "A")},
        {Add, usbWay("KM-MFP 5500", "B")},
        {Add, snmpFinding("192.0.2.11", "Kelmot", "KM-MFP 5500", "A")}},
       {"KM-MFP 5500", "KM-MFP 5500"}},
      // The device stays while one of its ways does.
      {{{Add, usbWay("KM-MFP 5500", "A")},
        {Add, snmpFinding("192.0.2.11", "Kelmot", "KM-MFP 5500", "A")},
        {Remove, usbWay("KM-MFP 5500", "A")}},
       {"KM-MFP 5500"}},
  };
  for (const auto& c : cases) {
    // A fresh script for each case, made before scripted() captures it.
    script_ = std::make_shared<test::SourceScript>();
    DeviceSearchSession session(*table_.bundle(), scripted());
    std::vector<std::string> told;
    // Keeps only the latest list, so the final report must match.
    session.setListObserver([&told](std::vector<std::string> models, std::vector<SourceStatus>) { told = models; });
    session.startBrowsing();
    for (const auto& [kind, finding] : c.events) {
      // A repeated find is an update; one withdrawal removes the way however often it was found,
      // as the second case shows.
      if (kind == Add || kind == Update) script_->found(finding);
      if (kind == Remove) script_->withdrawn(finding);
    }
    playScript(session);
    // The lower-case, empty and unknown model names are unsupported, and withdrawing a device
    // never found leaves the other listed.
    EXPECT_EQ(session.connectedModelList(), c.found);
    EXPECT_EQ(session.connectedModelCount(), c.found.size());
    EXPECT_EQ(supportedModelsOf(session.devices()), c.found);
    EXPECT_EQ(told, c.found) << "the observer was last told another list";
  }
}

TEST_F(DeviceSearchSessionTest, FindsMakersUsbDevicesAndIgnoresOtherPayloads) {
  DeviceSearchSession session(*table_.bundle(), environment());
  session.startBrowsing();
  settleUsb();

  usb::test::PrinterScript script;
  // Maker vendor ID, a product ID, a location ID and the registry name.
  script.identity = {kKMUSBMakerVendorID, 0x0042, 0x01100000, "KM-MFP 5500"};
  script.deviceIDAnswer = usb::test::deviceIDAnswer("MFG:Kelmot;MDL:KM-MFP 5500;CMD:PJL,PCL;");
  auto printer = usb::test::makePrinter(script);
  // Plugged after the monitor started, so it arrives as an event rather than among the present
  // devices.
  bus_->plug({printer});
  settleUsb();
  EXPECT_EQ(session.connectedModelList(), std::vector<std::string>{"KM-MFP 5500"});

  // The network browser's payloads travel under the same names and must change nothing.
  NotificationCenter::defaultCenter().post("removeNotificationInternal", std::string("a network service"));
  NotificationCenter::defaultCenter().post("addNotificationInternal", Dictionary{{"service", Value("x")}});
  settleUsb();
  EXPECT_EQ(session.connectedModelCount(), 1u);

  bus_->unplug(printer);
  settleUsb();
  EXPECT_EQ(session.connectedModelCount(), 0u);
  session.stopBrowsing();
}

// Points into sources, so callers keep that vector in a local while they use the result.
const SourceStatus* statusOf(const std::vector<SourceStatus>& sources, SourceKind kind) {
  for (const auto& source : sources) {
    if (source.kind == kind) return &source;
  }
  return nullptr;
}

std::vector<SourceProblemKind> problemKinds(const SourceStatus& source) {
  std::vector<SourceProblemKind> kinds;
  for (const auto& problem : source.problems) kinds.push_back(problem.kind);
  return kinds;
}

// Each source says whether it could search, why not and what to do, so that "nothing found" is
// never claimed for a source that could not look.
TEST_F(DeviceSearchSessionTest, EachSourceTellsWhetherItCouldSearchAndWhy) {
  // In the permission case the printer's openStatus EACCES fails its open and every request. The
  // USB source is expected to name the device as vendor:product with its registry name and to
  // point to the udev rule.
  const struct {
    const char* what;
    bool daemon;
    int usbOpenStatus;
    SourceKind source;
    const char* state;
    std::vector<SourceProblem> problems;
  } cases[] = {
      {"all working: network", true, 0, SourceKind::Network, "ok", {}},
      {"all working: usb", true, 0, SourceKind::Usb, "ok", {}},
      {"avahi-daemon stopped", false, 0, SourceKind::Network, "no-daemon",
       {{SourceProblemKind::NetworkNoDaemon, "avahi-daemon", ""}}},
      {"a USB device not ours to open", true, EACCES, SourceKind::Usb, "no-permission",
       {{SourceProblemKind::UsbNoPermission, "2fe4:0042 (KM-MFP 5500)", kKMUSBUdevRuleName}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto dnssd = std::make_shared<dnssd::test::MemoryDnssd>();
    if (!c.daemon) dnssd->stopDaemon();
    auto bus = std::make_shared<usb::test::MemoryBus>();
    // Plugged before the session starts, so the source meets it among the present devices.
    if (c.usbOpenStatus != 0) {
      usb::test::PrinterScript script;
      script.identity = {kKMUSBMakerVendorID, 0x0042, 0x01200000, "KM-MFP 5500"};
      script.deviceIDAnswer = usb::test::deviceIDAnswer("MFG:Kelmot;MDL:KM-MFP 5500;");
      auto printer = usb::test::makePrinter(script);
      printer->openStatus = c.usbOpenStatus;
      bus->plug({printer});
    }
    DeviceSearchSession session(*table_.bundle(), networkEnvironment(dnssd, {"_pdl-datastream._tcp."}, bus));
    session.startBrowsing();
    settleUsb();
    const auto sources = session.sources();
    // Network and USB are expected, and statusOf picks the one each case checks.
    ASSERT_EQ(sources.size(), 2u);
    const SourceStatus* source = statusOf(sources, c.source);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->state(), c.state);
    EXPECT_EQ(source->problems, c.problems);
    // Only the cases with the daemon running and no open failure count every source as working.
    EXPECT_EQ(everySourceWorked(sources), c.daemon && c.usbOpenStatus == 0);
    session.stopBrowsing();
  }
}

TEST_F(DeviceSearchSessionTest, MatchesTheModelOfEveryUsbDeviceWithAManufacturerFieldEvenAnEmptyOne) {
  // A MFG or MANUFACTURER field, even an empty one, lets the model match; XMDL is not read as MDL;
  // a model without a manufacturer field is not matched.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"MFG:Kelmot;MDL:KM-MFP 5500;", {"KM-MFP 5500"}},
      {"MFG:;MDL:KM-MFP 5500;", {"KM-MFP 5500"}},
      {"MANUFACTURER:Kelmot;MODEL:KM-Scan 3200;", {"KM-Scan 3200"}},
      {"XMDL:KM-Other;MFG:Kelmot;MDL:KM-Scan 3200;", {"KM-Scan 3200"}},
      {"MDL:KM-MFP 5500;", {}},
  };
  for (const auto& [deviceID, found] : cases) {
    // A fresh session per case; the unplug below leaves bus_ empty for the next case.
    DeviceSearchSession session(*table_.bundle(), environment());
    session.startBrowsing();
    settleUsb();
    usb::test::PrinterScript script;
    script.identity = {kKMUSBMakerVendorID, 0x0042, 0x01100000, "Printer"};
    script.deviceIDAnswer = usb::test::deviceIDAnswer(deviceID);
    auto printer = usb::test::makePrinter(script);
    bus_->plug({printer});
    settleUsb();
    EXPECT_EQ(session.connectedModelList(), found) << deviceID;
    bus_->unplug(printer);
    settleUsb();
    session.stopBrowsing();
  }
}

TEST_F(DeviceSearchSessionTest, TheNetworkStateFollowsTheDaemon) {
  auto dnssd = std::make_shared<dnssd::test::MemoryDnssd>();
  DeviceSearchSession session(*table_.bundle(), networkEnvironment(dnssd));
  std::vector<std::string> states;
  // Records the network state only when it changes.
  session.setListObserver([&](std::vector<std::string>, std::vector<SourceStatus> sources) {
    if (const SourceStatus* network = statusOf(sources, SourceKind::Network)) {
      if (states.empty() || states.back() != network->state()) states.push_back(network->state());
    }
  });
  session.startBrowsing();
  const auto settle = [] { runRunLoopUntil([] { return false; }, 20ms); };
  settle();
  // Stopping the daemon gives no-daemon; after a restart the state passes through no-answer until
  // the browse is taken.
  dnssd->stopDaemon();
  settle();
  dnssd->startDaemon();
  settle();
  // Until the daemon takes the browse, the network counts as not searched.
  EXPECT_EQ(states, (std::vector<std::string>{"no-answer", "ok", "no-daemon", "no-answer", "ok"}));
  session.stopBrowsing();
}

TEST_F(DeviceSearchSessionTest, ADaemonThatDoesNotAnswerLeavesTheNetworkUnsearched) {
  auto dnssd = std::make_shared<dnssd::test::MemoryDnssd>();
  // The daemon runs but never answers the browse.
  dnssd->silence();
  DeviceSearchSession session(*table_.bundle(), networkEnvironment(dnssd));
  session.startBrowsing();
  runRunLoopUntil([] { return false; }, 20ms);
  const std::vector<SourceStatus> sources = session.sources();
  const SourceStatus* network = statusOf(sources, SourceKind::Network);
  ASSERT_NE(network, nullptr);
  EXPECT_EQ(network->state(), "no-answer");
  EXPECT_FALSE(network->working());
  EXPECT_EQ(problemKinds(*network), std::vector<SourceProblemKind>{SourceProblemKind::NetworkNoAnswer});
  session.stopBrowsing();
}

TEST_F(DeviceSearchSessionTest, ABadConfiguredServiceTypeIsNamedWhileTheOthersBrowse) {
  TempDir dir;
  // A copy of the resources, so the settings can be replaced without touching the fixture's table.
  std::filesystem::copy(table_.bundle()->resourceDirectory(), dir.path(), std::filesystem::copy_options::recursive);
  // A valid type and one whose 70-character label exceeds the 63 bytes a DNS label may hold.
  ASSERT_EQ(writePropertyList(dir.path() / "Settings.plist",
                              Value(Dictionary{{"KMSearchServiceTypes",
                                                Value(Array{Value("_ipp._tcp."), Value("_" + std::string(70, 'x') + "._tcp.")})}})),
            PlistStatus::Ok);
  const Bundle bundle(dir.path());
  auto dnssd = std::make_shared<dnssd::test::MemoryDnssd>();
  DeviceSearchSession session(bundle, networkEnvironment(dnssd, searchServiceTypes(bundle), bus_));
  session.startBrowsing();
  runRunLoopUntil([] { return false; }, 20ms);
  const std::vector<SourceStatus> sources = session.sources();
  const SourceStatus* network = statusOf(sources, SourceKind::Network);
  ASSERT_NE(network, nullptr);
  // The network still works with one type left out, and the problem quotes the type.
  EXPECT_TRUE(network->working());
  ASSERT_EQ(problemKinds(*network), std::vector<SourceProblemKind>{SourceProblemKind::NetworkTypesLeftOut});
  EXPECT_EQ(network->problems[0].subject, "'_" + std::string(70, 'x') + "._tcp.'");
  // The bundle's own type and _ipp._tcp.
  EXPECT_EQ(dnssd->browses(), 2u);
  session.stopBrowsing();
}

TEST_F(DeviceSearchSessionTest, EachSourceListsTheDevicesItSawOnceWithTheirSupport) {
  DeviceSearchSession session(*table_.bundle(), scripted());
  session.startBrowsing();
  // Found twice but seen once; the withdrawn device stays in seen, and the status's repeat merges
  // with its first sighting.
  script_->found(usbWay("KM-Other"));
  script_->found(usbWay("KM-Other"));
  script_->found(usbWay("KM-MFP 5500"));
  script_->withdrawn(usbWay("KM-MFP 5500"));
  script_->status({}, {{"Kelmot", "KM-Other", false}, {"Kelmot", "A computer", false}});
  playScript(session);
  const auto sources = session.sources();
  ASSERT_EQ(sources.size(), 2u);
  // In order of first sighting, with support taken from the model table.
  EXPECT_EQ(sources[1].seen, (std::vector<SeenDevice>{{"Kelmot", "KM-Other", false},
                                                      {"Kelmot", "KM-MFP 5500", true},
                                                      {"Kelmot", "A computer", false}}));
}

TEST_F(DeviceSearchSessionTest, PrintersThatAnswerSnmpAreMatchedAndListedLikeAnyOther) {
  // One supported model with a serial, and one with no maker and an unknown model.
  DeviceSearchSession session(*table_.bundle(), environment([](const SnmpFound& found, const StopToken&) {
    found(snmpFinding("192.0.2.11", "Kelmot", "KM-MFP 5500", "X1"));
    found(snmpFinding("192.0.2.12", "", "Other Printer", ""));
  }));
  session.startBrowsing();
  // Both become devices, but only the supported one is in connectedModelList.
  ASSERT_TRUE(runRunLoopUntil([&] { return session.devices().size() == 2; }, 60s));
  EXPECT_EQ(session.connectedModelList(), std::vector<std::string>{"KM-MFP 5500"});
  EXPECT_EQ(session.devices(),
            (std::vector<FoundDevice>{{"KM-MFP 5500", true, {{"snmp", {"192.0.2.11"}, "snmp://192.0.2.11"}}},
                                      {"Other Printer", false, {{"snmp", {"192.0.2.12"}, "snmp://192.0.2.12"}}}}));
  session.stopBrowsing();
}

TEST_F(DeviceSearchSessionTest, AddressesAreAskedAndThoseThatDoNotAnswerAreToldNeverFound) {
  SearchEnvironment env = environment();
  env.addresses = [] { return std::vector<std::string>{"office-printer", "192.0.2.99"}; };
  // One host answers nothing useful; the other answers by IPP and SNMP while its eSCL answer
  // fails.
  env.probe = [](const std::string& host, const StopToken&) {
    KMProbeResult result;
    result.host = host;
    if (host == "192.0.2.99") {
      result.answers = {{KMProbeWay::Ipp, KMProbeFailure::TimedOut, "ipp://192.0.2.99:631/ipp/print"},
                        {KMProbeWay::Snmp, KMProbeFailure::SnmpSilent, "snmp://192.0.2.99"}};
      return result;
    }
    result.addresses = {"198.51.100.7"};
    result.model = "KM-MFP 5500";
    result.answers = {{KMProbeWay::Ipp, KMProbeFailure::None, "ipp://198.51.100.7:631/ipp/print"},
                      {KMProbeWay::Escl, KMProbeFailure::NotEscl, "http://198.51.100.7:80/eSCL/ScannerCapabilities"},
                      {KMProbeWay::Snmp, KMProbeFailure::None, "snmp://198.51.100.7"}};
    // Only the successful answers carry the model.
    result.answers[0].model = result.answers[2].model = result.model;
    return result;
  };
  DeviceSearchSession session(*table_.bundle(), std::move(env));
  session.startBrowsing();
  const auto address = [&] {
    const auto sources = session.sources();
    const SourceStatus* found = statusOf(sources, SourceKind::Address);
    return found ? *found : SourceStatus{};
  };
  // Until every address has answered or gone silent, the source has not searched.
  EXPECT_EQ(address().problems,
            (std::vector<SourceProblem>{{SourceProblemKind::AddressWaiting, "office-printer, 192.0.2.99", ""}}));
  // Read before the loop runs, so no host has answered yet.
  EXPECT_EQ(address().state(), "no-answer");
  ASSERT_TRUE(runRunLoopUntil([&] { return session.records()[0].endedAfter.has_value(); }, 60s));
  // Still unsearched after the source ends, because one host stayed silent; the detail joins its
  // failed ways.
  EXPECT_EQ(address().state(), "no-answer");
  EXPECT_EQ(address().problems, (std::vector<SourceProblem>{{SourceProblemKind::AddressSilent, "192.0.2.99",
                                                              "ipp: timed out; snmp: SNMP silent"}}));
  EXPECT_EQ(session.connectedModelList(), std::vector<std::string>{"KM-MFP 5500"});
  // Only successful answers become ways; the failed eSCL answer does not.
  EXPECT_EQ(session.devices(), (std::vector<FoundDevice>{{"KM-MFP 5500", true,
                                                          {{"address", {"198.51.100.7"}, "ipp://198.51.100.7:631/ipp/print"},
                                                           {"address", {"198.51.100.7"}, "snmp://198.51.100.7"}}}}));
  // The probe reported no maker, so the seen entry has an empty one.
  EXPECT_EQ(address().seen, (std::vector<SeenDevice>{{"", "KM-MFP 5500", true}}));
  session.stopBrowsing();
}

// IPP names an unsupported model and SNMP a supported one: the address source finds the device by
// the supported one, as the probe command and the address dialog judge it.
TEST_F(DeviceSearchSessionTest, AnAddressWhoseWaysNameDifferentModelsIsFoundByTheSupportedOne) {
  SearchEnvironment env = environment();
  env.addresses = [] { return std::vector<std::string>{"office-printer"}; };
  env.probe = [](const std::string& host, const StopToken&) {
    // One way names the unsupported model, the other the supported one.
    return km::test::probeNamingTwoModels(host, "198.51.100.7", "KM-Other 1", "KM-MFP 5500");
  };
  DeviceSearchSession session(*table_.bundle(), std::move(env));
  session.startBrowsing();
  // Waits until both ways have merged into the one device.
  ASSERT_TRUE(runRunLoopUntil([&] { return session.devices().size() == 1 && session.devices()[0].ways.size() == 2; },
                              60s));
  EXPECT_EQ(session.connectedModelList(), std::vector<std::string>{"KM-MFP 5500"});
  EXPECT_EQ(session.devices(), (std::vector<FoundDevice>{{"KM-MFP 5500", true,
                                                          {{"address", {"198.51.100.7"}, "ipp://198.51.100.7:631/ipp/print"},
                                                           {"address", {"198.51.100.7"}, "snmp://198.51.100.7"}}}}));
  for (const auto& source : session.sources()) {
    if (source.kind == SourceKind::Address) EXPECT_EQ(source.seen, (std::vector<SeenDevice>{{"Kelmot", "KM-MFP 5500", true}}));
  }
  session.stopBrowsing();
}

TEST_F(DeviceSearchSessionTest, WithoutAddressesThereIsNoAddressSource) {
  SearchEnvironment env = environment();
  env.addresses = [] { return std::vector<std::string>{}; };
  // Any probe fails the test.
  env.probe = [](const std::string&, const StopToken&) -> KMProbeResult { ADD_FAILURE() << "nothing to ask"; return {}; };
  DeviceSearchSession session(*table_.bundle(), std::move(env));
  session.startBrowsing();
  // Checked straight after starting: with no addresses, no address source exists.
  for (const auto& source : session.sources()) EXPECT_NE(source.kind, SourceKind::Address);
  session.stopBrowsing();
}

TEST_F(DeviceSearchSessionTest, WsdFindsPrintersSeesOthersAndTellsWhatItCouldNot) {
  // Only a printer gets the print device type, and only a non-printer a friendly name, which
  // becomes its seen name.
  const auto wsdDevice = [](const std::string& address, const char* model, bool printer) {
    WsdDevice device;
    device.endpoint = "urn:uuid:" + address;
    device.uuid = address;
    device.from = address;
    if (printer) device.types = {{"http://schemas.microsoft.com/windows/2006/08/wdp/print", "PrintDeviceType"}};
    device.metadata.xaddr = "http://" + address + ":5357/x";
    device.metadata.metadata.manufacturer = "Kelmot";
    device.metadata.metadata.modelName = model;
    device.metadata.metadata.friendlyName = printer ? "" : "WSD Device office-pc";
    return device;
  };
  // Each case's WsdDiscovery supplies the problems; in the last case the count 3 is the subject
  // although only two reasons are listed.
  const struct {
    const char* what;
    std::vector<WsdFinding> findings;
    std::vector<SourceProblem> problems;
    std::vector<SeenDevice> seen;
    std::size_t devices;
  } cases[] = {
      {"a supported printer and a computer",
       {wsdDevice("192.0.2.5", "KM-MFP 5500", true), wsdDevice("192.0.2.6", "wsdd", false), WsdDiscovery{}},
       {}, {{"Kelmot", "KM-MFP 5500", true}, {"Kelmot", "WSD Device office-pc", false}}, 1},
      {"no interface with multicast", {WsdDiscovery{WsdFailure::NoInterface}},
       {{SourceProblemKind::WsdNoInterface, "", "no network interface is up with multicast"}}, {}, 0},
      {"the probe refused", {WsdDiscovery{WsdFailure::SendFailed, "Operation not permitted"}},
       {{SourceProblemKind::WsdFailed, "", "the WS-Discovery probe could not be sent (Operation not permitted)"}}, {}, 0},
      {"answers left out",
       {WsdDiscovery{WsdFailure::None, "", {}, {}, {"from 192.0.2.7: not XML", "from 192.0.2.8: an answer to another search"}, 3}},
       {{SourceProblemKind::WsdLeftOut, "3", "from 192.0.2.7: not XML; from 192.0.2.8: an answer to another search"}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SearchEnvironment env = environment();
    env.makeWsdQuery = scriptedWsd(c.findings);
    DeviceSearchSession session(*table_.bundle(), std::move(env));
    session.startBrowsing();
    // The findings reach the session's loop as events of its own.
    ASSERT_TRUE(runRunLoopUntil([&] { return session.records()[0].endedAfter.has_value(); }, 10s));
    const auto sources = session.sources();
    const SourceStatus* wsd = statusOf(sources, SourceKind::Wsd);
    ASSERT_TRUE(wsd);
    EXPECT_EQ(wsd->problems, c.problems);
    EXPECT_EQ(wsd->seen, c.seen);
    // The non-printer appears in seen but never in devices.
    EXPECT_EQ(session.devices().size(), c.devices) << "a computer is seen, never found";
    session.stopBrowsing();
  }
}

// A host that answers with endpoint after endpoint: the found list and the devices tell one story,
// and what the host adds is bounded.
TEST_F(DeviceSearchSessionTest, AFloodOfWsdEndpointsFromOneHostIsFoundAsTheDevicesItMakes) {
  // Endpoint i of a printer at address, its metadata read (or not) at xaddr.
  const auto endpoint = [](const std::string& address, int i, const std::string& xaddr, bool read) {
    WsdDevice device;
    // Each endpoint gets its own UUID from i, so only the shared address or serial can join them.
    device.uuid = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
    device.endpoint = "urn:uuid:" + device.uuid;
    device.from = address;
    device.types = {{"http://schemas.microsoft.com/windows/2006/08/wdp/print", "PrintDeviceType"}};
    device.metadata.xaddr = xaddr;
    if (read) {
      device.metadata.metadata.manufacturer = "Kelmot";
      device.metadata.metadata.modelName = "KM-MFP 5500";
      device.metadata.metadata.serialNumber = "X 1";
    } else {
      device.metadata.error = "timed out";
    }
    return device;
  };
  constexpr char kHost[] = "192.0.2.66";
  const std::string sharedXAddr = std::string("http://") + kHost + ":80/";
  const auto ownXAddr = [&](int i) { return sharedXAddr + std::to_string(i); };
  std::vector<WsdFinding> oneTransportAddress, ownTransportAddresses;
  // All 64 answer their Get at the host's one address; the reads that timed out end last.
  for (int i = 0; i < 64; ++i) oneTransportAddress.push_back(endpoint(kHost, i, sharedXAddr, i < 43));
  // The same 64 endpoints, each at its own xaddr, plus one endpoint from a second host.
  for (int i = 0; i < 64; ++i) ownTransportAddresses.push_back(endpoint(kHost, i, ownXAddr(i), true));
  ownTransportAddresses.push_back(endpoint("192.0.2.5", 99, "http://192.0.2.5:5357/x", true));
  // One device with a single wsd way at the shared xaddr.
  const FoundDevice hostAsOneDevice{"KM-MFP 5500", true, {{"wsd", {kHost}, sharedXAddr}}};
  // The flooding host adds at most kMaxWaysPerSender devices, and the second host still adds its
  // own.
  const struct {
    const char* what;
    std::vector<WsdFinding> findings;
    std::size_t devices;
  } cases[] = {
      {"64 endpoints of one serial number at one transport address", oneTransportAddress, 1},
      // Endpoints with UUIDs of their own stay apart; the host adds its fill, another host still counts.
      {"64 endpoints at transport addresses of their own", ownTransportAddresses, FoundDevices::kMaxWaysPerSender + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SearchEnvironment env = environment();
    std::vector<WsdFinding> findings = c.findings;
    // A final discovery whose detail "the end" shows every earlier finding was handed over.
    findings.push_back(WsdDiscovery{WsdFailure::None, "", {}, {}, {"the end"}, 1});
    env.makeWsdQuery = scriptedWsd(std::move(findings));
    DeviceSearchSession session(*table_.bundle(), std::move(env));
    session.startBrowsing();
    // The discovery's end is handed over after every device.
    ASSERT_TRUE(runRunLoopUntil(
        [&] {
          const auto sources = session.sources();
          const SourceStatus* wsd = statusOf(sources, SourceKind::Wsd);
          return wsd && !wsd->problems.empty() && wsd->problems.back().detail == "the end";
        },
        10s));
    const std::vector<FoundDevice> devices = session.devices();
    EXPECT_EQ(devices.size(), c.devices);
    EXPECT_EQ(session.connectedModelList(), std::vector<std::string>(c.devices, "KM-MFP 5500"));
    // The devices and the found list must name the same supported models.
    EXPECT_EQ(supportedModelsOf(devices), session.connectedModelList());
    if (c.devices == 1) EXPECT_EQ(devices.front(), hostAsOneDevice);
    session.stopBrowsing();
  }
}

}  // namespace
}  // namespace km::search
