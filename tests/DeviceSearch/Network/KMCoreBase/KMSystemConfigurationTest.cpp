/*
 * Drives the local-address functions through a fake interface source. A listing becomes one record
 * per IPv4 interface, and getters read the record's address, mask and broadcast arrays by index.
 * The monitoring tests install a change watch and trigger it through an eventfd on a private GLib
 * main context. They run that context until the process-wide monitored list equals a fresh
 * listing, then ask which local address shares a subnet with a target.
 */
#include "DeviceSearch/Network/KMCoreBase/KMSystemConfiguration.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace km {
namespace {

using namespace std::chrono_literals;

// An interface source whose listing each test assigns directly. The primary interface and the
// computer name are always absent, and changes are announced by hand with announceChange.
class FakeNetworkInterfaces final : public NetworkInterfaces {
 public:
  // Starts as an empty interface vector with error 0, which is a successful listing of no
  // interfaces.
  Ipv4InterfaceListing listing{std::vector<Ipv4Interface>{}, 0};

  Ipv4InterfaceListing listIPv4Interfaces() const override { return listing; }
  std::optional<std::string> primaryInterface() const override { return std::nullopt; }
  std::optional<std::string> computerName() const override { return std::nullopt; }

  // Announcements travel through an eventfd, so handlers run from the run loop as the kernel's do.
  RunLoopSource watchChanges(ChangeHandler changed, GMainContext* context) const override {
    // The run-loop callback holds a strong reference to the Watch, while watches_ holds only a
    // weak one, so the fake never keeps a watch alive on its own.
    auto watch = std::make_shared<Watch>(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC), std::move(changed));
    watches_.push_back(watch);
    return watchFd(
        watch->fd, G_IO_IN,
        [watch](GIOCondition) {
          eventfd_t count;
          // Reading resets the eventfd counter, so the non-blocking descriptor stops being
          // readable. Several announcements made before one read become a single handler call.
          eventfd_read(watch->fd, &count);
          watch->changed();
          return true;
        },
        context);
  }

  // Writes 1 to every watch still alive. Expired entries are skipped but are never removed from
  // watches_.
  void announceChange() const {
    for (const auto& weak : watches_) {
      if (auto watch = weak.lock()) eventfd_write(watch->fd, 1);
    }
  }

 private:
  // Owns the eventfd and closes it in its destructor, so the descriptor lives exactly as long as
  // the last shared owner.
  struct Watch {
    Watch(int descriptor, ChangeHandler handler) : fd(descriptor), changed(std::move(handler)) {}
    ~Watch() { close(fd); }
    int fd;
    ChangeHandler changed;
  };
  // mutable because watchChanges and announceChange are const members that still record and signal
  // watches.
  mutable std::vector<std::weak_ptr<Watch>> watches_;
};

// Builds one address entry; the broadcast defaults to absent.
Ipv4InterfaceAddress address(const char* ip, std::optional<std::string> mask, std::optional<std::string> broadcast = {}) {
  return {ip, std::move(mask), std::move(broadcast)};
}

// en0 has an address without broadcast, en1 has two complete addresses, en2 has a second address
// without broadcast, and en3 has none. The interface indexes run from 2 to 5.
const std::vector<Ipv4Interface> kInterfaces = {
    {"en0", 2, {address("192.168.1.20", "255.255.255.0")}},
    {"en1", 3, {address("10.0.0.5", "255.0.0.0", "10.255.255.255"), address("10.0.0.6", "255.0.0.0", "10.255.255.255")}},
    {"en2", 4, {address("172.16.0.1", "255.255.0.0", "172.16.255.255"), address("172.17.0.1", "255.255.0.0")}},
    {"en3", 5, {}},
};

// Expects status 0 and returns whatever list the call produced.
std::optional<Array> copyList(const FakeNetworkInterfaces& system) {
  std::optional<Array> list;
  EXPECT_EQ(KMSCCopyCurrentLocalAddressList(&list, system), 0);
  return list;
}

// Prints a null string pointer as "(null)" so that a missing value compares like any text.
std::string text(const std::string* value) { return value ? *value : "(null)"; }

TEST(KMSystemConfiguration, RecordsAnswerWithTheFirstOfEachParallelArray) {
  FakeNetworkInterfaces system;
  system.listing.interfaces = kInterfaces;
  const std::optional<Array> list = copyList(system);
  ASSERT_TRUE(list);
  // One record per interface, so en3 without addresses still counts.
  ASSERT_EQ(KMSCUtilGetIntfNum(&*list), 4);

  struct Case {
    std::ptrdiff_t index;
    const char* ip;
    const char* mask;
    const char* broadcast;
  };
  // Each getter returns the first element of its array or null. Indexes outside 0 to count-1 give
  // null for all three arrays.
  const Case cases[] = {
      {0, "192.168.1.20", "255.255.255.0", "(null)"},         // no broadcast at all
      {1, "10.0.0.5", "255.0.0.0", "10.255.255.255"},         // the first of two
      {2, "172.16.0.1", "255.255.0.0", "(null)"},             // a gap would misalign the arrays
      {3, "(null)", "(null)", "(null)"},                      // an empty record
      {4, "(null)", "(null)", "(null)"},                      // index == count
      {-1, "(null)", "(null)", "(null)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(text(KMSCUtilGetIPAddressAtIntf(&*list, c.index)), c.ip);
    EXPECT_EQ(text(KMSCUtilGetSubnetAddressAtIntf(&*list, c.index)), c.mask);
    EXPECT_EQ(text(KMSCUtilGetBroadcastAddressAtIntf(&*list, c.index)), c.broadcast);
  }
  // en3's record is an empty dictionary, with no empty arrays inside it.
  EXPECT_EQ((*list)[3], Value(Dictionary{}));
  EXPECT_EQ(KMSCUtilGetIntfNum(nullptr), 0);
  EXPECT_EQ(KMSCUtilGetIPAddressAtIntf(nullptr, 0), nullptr);
  // A null key selects nothing, even at a valid index.
  EXPECT_EQ(KMSCUtilGetAddressAtIntf(&*list, 0, nullptr), nullptr);
  // Neither a plain string nor a record whose addresses entry is a string instead of an array
  // yields an address.
  const Array notRecords{Value("192.168.1.20"), Value(Dictionary{{kSCPropNetIPv4Addresses, Value("10.0.0.1")}})};
  EXPECT_EQ(KMSCUtilGetIPAddressAtIntf(&notRecords, 0), nullptr);
  EXPECT_EQ(KMSCUtilGetIPAddressAtIntf(&notRecords, 1), nullptr);
}

TEST(KMSystemConfiguration, CopyNeedsAnEmptySlotAndLeavesAFilledOneAlone) {
  FakeNetworkInterfaces system;
  system.listing.interfaces = kInterfaces;
  std::optional<Array> slot = Array{Value("kept")};
  // A slot that already holds a list makes the call return 1 without overwriting it; a null slot
  // also gives 1.
  EXPECT_EQ(KMSCCopyCurrentLocalAddressList(&slot, system), 1);
  EXPECT_EQ(slot, Array{Value("kept")});
  EXPECT_EQ(KMSCCopyCurrentLocalAddressList(nullptr, system), 1);
}

TEST(KMSystemConfiguration, AFailedListingIsItsErrnoOrTheGenericFailure) {
  struct Case {
    int error;
    int status;
  };
  // A listing with no interfaces returns its error as the status. Error 0 becomes kSCStatusFailed,
  // so that 0 keeps meaning success. The slot stays empty in both cases.
  for (const auto& c : {Case{0, kSCStatusFailed}, Case{ENOMEM, ENOMEM}}) {
    FakeNetworkInterfaces system;
    system.listing = {std::nullopt, c.error};
    std::optional<Array> list;
    EXPECT_EQ(KMSCCopyCurrentLocalAddressList(&list, system), c.status);
    EXPECT_FALSE(list);
  }
}

TEST(KMSystemConfiguration, AddressOfANamedInterfaceIsItsFirst) {
  FakeNetworkInterfaces system;
  system.listing.interfaces = kInterfaces;
  // Gives the first address of the named interface. An interface without addresses, a name that
  // only prefixes real names, or a failed listing all give no value.
  EXPECT_EQ(KMSCCopyCurrentAddressWithInterfaceName("en1", system), "10.0.0.5");
  EXPECT_EQ(KMSCCopyCurrentAddressWithInterfaceName("en3", system), std::nullopt);  // no IPv4
  EXPECT_EQ(KMSCCopyCurrentAddressWithInterfaceName("en", system), std::nullopt);
  system.listing = {std::nullopt, EIO};
  EXPECT_EQ(KMSCCopyCurrentAddressWithInterfaceName("en1", system), std::nullopt);
}

// Monitoring runs on a private run loop pushed as the thread default. The monitored list is
// process-wide and survives from earlier tests, so each test announces a change before it looks.
class KMSystemConfigurationMonitoring : public testing::Test {
 protected:
  // Pushing the private context makes the run loop that the monitoring code attaches to this
  // test's own. TearDown pops the context before releasing it.
  void SetUp() override { g_main_context_push_thread_default(context_); }
  void TearDown() override {
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // Announces a change and runs the loop until the monitored list is what system lists now.
  bool changeIsSeen() {
    system_.announceChange();
    std::optional<Array> expected;
    KMSCCopyCurrentLocalAddressList(&expected, system_);
    // The expected list is taken right after the announcement and before the loop runs. The wait
    // therefore ends only once the handler has reread the fake's current listing, and 10 seconds
    // bounds a run that never converges.
    return runRunLoopUntil([&] { return KMSCCopyMonitoringLocalAddressList() == expected; }, 10s);
  }

  void monitor(std::vector<Ipv4Interface> interfaces) {
    system_.listing.interfaces = std::move(interfaces);
    // Installing the notification does not by itself refresh the list, so the announcement and
    // wait make the new interfaces visible before any query.
    KMSCSetupMonitoringNotification(system_);
    ASSERT_TRUE(changeIsSeen());
  }

  FakeNetworkInterfaces system_;
  GMainContext* context_ = g_main_context_new();
};

TEST_F(KMSystemConfigurationMonitoring, FindsTheLocalAddressInTheSameSubnet) {
  monitor({{"en0", 2, {address("192.168.1.20", "255.255.255.0")}},
           {"en1", 3, {address("10.0.0.5", "255.0.0.0", "10.255.255.255")}}});
  struct Case {
    const char* target;
    std::optional<std::string> local;
  };
  const Case cases[] = {
      {"10.1.2.3", "10.0.0.5"},
      {"192.168.1.77", "192.168.1.20"},
      {"172.16.0.1", std::nullopt},
      {"192.168.2.20", std::nullopt},
      {"not an address", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KMSCCopyMoniotringLocalIPAddress(c.target), c.local) << (c.target ? c.target : "(null)");
  }
}

TEST_F(KMSystemConfigurationMonitoring, ARecordWithoutAUsableMaskEndsTheSearch) {
  const Ipv4Interface matching{"en1", 3, {address("10.0.0.5", "255.0.0.0")}};
  // A first record with no mask, or one whose mask is 255 '2' characters and cannot be parsed,
  // stops the search before en1 is tried, even though en1 would match.
  for (const auto& first : {address("192.168.1.20", std::nullopt), address("192.168.1.20", std::string(255, '2'))}) {
    monitor({{"en0", 2, {first}}, matching});
    EXPECT_EQ(KMSCCopyMoniotringLocalIPAddress("10.1.2.3"), std::nullopt);
  }
  monitor({matching});
  // Alone, the same en1 record matches, which shows the failures above came from the first record.
  EXPECT_EQ(KMSCCopyMoniotringLocalIPAddress("10.1.2.3"), "10.0.0.5");
}

TEST_F(KMSystemConfigurationMonitoring, EveryChangeReplacesTheWholeList) {
  monitor({{"en0", 2, {address("192.168.1.20", "255.255.255.0")}}});
  system_.listing.interfaces = {{"en1", 3, {address("10.0.0.5", "255.0.0.0")}}};
  ASSERT_TRUE(changeIsSeen());
  EXPECT_EQ(KMSCCopyMoniotringLocalIPAddress("192.168.1.77"), std::nullopt);
  EXPECT_EQ(KMSCCopyMoniotringLocalIPAddress("10.1.2.3"), "10.0.0.5");

  // A failed re-read leaves no list until the next change.
  system_.listing = {std::nullopt, EIO};
  ASSERT_TRUE(changeIsSeen());
  EXPECT_EQ(KMSCCopyMonitoringLocalAddressList(), std::nullopt);
  EXPECT_EQ(KMSCCopyMoniotringLocalIPAddress("10.1.2.3"), std::nullopt);
  system_.listing = {std::vector<Ipv4Interface>{{"en1", 3, {address("10.0.0.5", "255.0.0.0")}}}, 0};
  ASSERT_TRUE(changeIsSeen());
  EXPECT_EQ(KMSCCopyMoniotringLocalIPAddress("10.1.2.3"), "10.0.0.5");

  // Called directly with a null second argument, the change handler still leaves a monitored list
  // in place.
  localAddressListChangedCallback(system_, nullptr);
  EXPECT_TRUE(KMSCCopyMonitoringLocalAddressList());
}

}  // namespace
}  // namespace km
