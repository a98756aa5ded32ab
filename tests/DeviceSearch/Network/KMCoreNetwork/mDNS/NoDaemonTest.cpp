// Without a daemon every call fails, cleanly and at once. Run once against a bus that has no
// avahi-daemon on it (the avahi-net fixture's "nodaemon" role) and once with no bus at all. Timeouts
// are an hour: a call that waited instead of failing would run into the test's own time limit.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"
#include "platform/RunLoop.h"

namespace km {
namespace {

constexpr double kHour = 3600;

int resolvedCalls = 0;
constexpr KMNetServiceCallBacks kCountResolved{nullptr, nullptr, [](const NetServiceRef&) { return ++resolvedCalls; }};

TEST(NoDaemonTest, NetworkServiceCallsFail) {
  // Asynchronous: requested (0), then the browse reports that there is no daemon.
  std::unique_ptr<NetServiceBrowser> browser;
  std::optional<dnssd::Error> browseState;
  EXPECT_EQ(KMNetServiceBrowse(&browser, "", "_ipp._tcp.", &kCountResolved, dnssd::avahiBackend(), nullptr,
                               [&](dnssd::Error error) { browseState = error; }),
            0);
  EXPECT_TRUE(runRunLoopUntil([&] { return browseState.has_value(); }, std::chrono::hours(1)));
  EXPECT_EQ(browseState, dnssd::Error::NoDaemon);

  const NetServiceRef service = NetService::create("local.", "_ipp._tcp.", "Office");
  EXPECT_EQ(KMNetServiceResolveWithTimeout(service, kHour), 1);
  // Asynchronous: requested (0); its start fails, is not retried and reports nothing.
  EXPECT_EQ(KMNetServiceResolve(service, &kCountResolved), 0);
  runRunLoopUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(service->isResolving());
  EXPECT_EQ(resolvedCalls, 0);

  std::optional<std::vector<std::string>> addresses = std::vector<std::string>{"untouched"};
  EXPECT_EQ(KMNetServiceResolveNameWithTimeout("Office", "_ipp._tcp.", "local.", &addresses, kHour), 1);
  EXPECT_EQ(KMNetServiceResolveDeviceURIWithTimeout("dnssd://Office._ipp._tcp.local.", &addresses, kHour), 1);
  EXPECT_EQ(addresses, std::vector<std::string>{"untouched"});
}

TEST(NoDaemonTest, BrowserAndSearchStayEmpty) {
  KMBonjourSearch search({"_ipp._tcp."});
  search.startBrowsing();
  const KMBonjour& browser = *search.browsers().back();
  EXPECT_TRUE(runRunLoopUntil([&] { return browser.browseError() != dnssd::Error::None; }, std::chrono::hours(1)));
  EXPECT_EQ(browser.browseError(), dnssd::Error::NoDaemon);
  EXPECT_FALSE(browser.isBrowsing());
  search.stopBrowsing();
}

TEST(NoDaemonTest, DnssdCallsFail) {
  KMmDNSServiceBrowseInfo info;
  DNSServiceRef serviceRef = nullptr;
  std::unique_ptr<KMmDNSEventSource> source;
  // Asynchronous: started, then browsing fails.
  ASSERT_EQ(KMmDNSServiceBrowseAndResolveStart(&serviceRef, "_ipp._tcp.", &info, &source), kDNSServiceErr_NoError);
  EXPECT_TRUE(runRunLoopUntil([&] { return info.browseError != kDNSServiceErr_NoError; }, std::chrono::hours(1)));
  EXPECT_EQ(info.browseError, kDNSServiceErr_Unknown);
  EXPECT_FALSE(info.browsing);
  KMmDNSServiceBrowseAndResolveEnd(serviceRef, std::move(source));

  std::optional<Dictionary> record;
  EXPECT_NE(KMmDNSServiceServiceLookup("Office", "_ipp._tcp.", "local.", &record, nullptr), kDNSServiceErr_NoError);
  EXPECT_FALSE(record);
  EXPECT_NE(KMmDNSServiceServiceResolve("Office", "_ipp._tcp.", "local.", &record), kDNSServiceErr_NoError);
}

}  // namespace
}  // namespace km
