/*
 * Tests the file of remembered addresses: adding, forgetting and counting silent searches, each
 * matched without regard to letter case. It checks that a file that cannot be read as the list is
 * never overwritten. It also checks how site settings, remembered entries and a search's own hosts
 * and ranges merge into the lists a search asks and sweeps.
 */
#include "search/Addresses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "AppTestBundle.h"
#include "TempDir.h"
#include "platform/Settings.h"

namespace km::search {
namespace {

TEST(AddressesTest, RememberingAddsOnceAndKeepsTheOrder) {
  TempDir dir;
  const auto file = dir.path() / "config" / "kmdevice" / "addresses.plist";
  EXPECT_TRUE(rememberedAddresses(file).empty());
  // The directories under the temporary one do not exist yet, so remembering must create them.
  ASSERT_EQ(rememberAddress({"printer.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"192.0.2.5", "KM-Scan 3200"}, file), PlistStatus::Ok);
  // The same address in other letters: the entry keeps its first spelling and place but takes the
  // newer model.
  ASSERT_EQ(rememberAddress({"PRINTER.example", "KM-MFP 6600"}, file), PlistStatus::Ok);
  EXPECT_EQ(rememberedAddresses(file),
            (std::vector<RememberedAddress>{{"printer.example", "KM-MFP 6600"}, {"192.0.2.5", "KM-Scan 3200"}}));
}

TEST(AddressesTest, AnUnwritableConfigurationIsReportedAndAGarbledOneCountsAsEmpty) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "not a directory";
  // The parent path is a regular file, so the write cannot succeed and must report it.
  EXPECT_NE(rememberAddress({"192.0.2.5", "KM-MFP 5500"}, dir.path() / "file" / "addresses.plist"), PlistStatus::Ok);
  std::ofstream(dir.path() / "garbled.plist") << "<plist><array><dict><key>address";
  // A truncated plist reads as an empty list, not as an error.
  EXPECT_TRUE(rememberedAddresses(dir.path() / "garbled.plist").empty());
  // A file that is not ours is not overwritten with a list it cannot be read as.
  EXPECT_NE(rememberAddress({"192.0.2.5", "KM-MFP 5500"}, dir.path() / "garbled.plist"), PlistStatus::Ok);
}

TEST(AddressesTest, ForgettingRemovesOneDeviceWhateverItsLetterCase) {
  TempDir dir;
  const auto file = dir.path() / "addresses.plist";
  ASSERT_EQ(rememberAddress({"printer.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"192.0.2.5", "KM-Scan 3200"}, file), PlistStatus::Ok);
  // Matched whatever the case; forgetting it a second time finds nothing and still succeeds.
  EXPECT_EQ(forgetAddress("PRINTER.Example", file), PlistStatus::Ok);
  EXPECT_EQ(rememberedAddresses(file), (std::vector<RememberedAddress>{{"192.0.2.5", "KM-Scan 3200"}}));
  EXPECT_EQ(forgetAddress("printer.example", file), PlistStatus::Ok);
  EXPECT_EQ(rememberedAddresses(file), (std::vector<RememberedAddress>{{"192.0.2.5", "KM-Scan 3200"}}));
  // Nothing to forget: no file is made.
  EXPECT_EQ(forgetAddress("192.0.2.5", dir.path() / "none.plist"), PlistStatus::Ok);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "none.plist"));
  const std::string garbled = "<plist><array><dict><key>address";
  std::ofstream(dir.path() / "garbled.plist") << garbled;
  // Both writers refuse the garbled file, and the byte comparison below shows neither touched it.
  EXPECT_NE(forgetAddress("192.0.2.5", dir.path() / "garbled.plist"), PlistStatus::Ok);
  EXPECT_NE(countAnswers({}, {"192.0.2.5"}, dir.path() / "garbled.plist"), PlistStatus::Ok);
  std::ifstream in(dir.path() / "garbled.plist");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbled);
}

// Each search that heard every host out counts: silence adds one, an answer starts again, and a
// host the search did not ask keeps its count. Remembering a device again starts it from none.
TEST(AddressesTest, SilentSearchesAreCountedInARow) {
  TempDir dir;
  const auto file = dir.path() / "addresses.plist";
  ASSERT_EQ(rememberAddress({"a.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"b.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  // Counts for a and b after each search. One: both are silent, 1 and 1, with B.EXAMPLE matching
  // b. Two: b answers and returns to 0, a reaches 2. Three: a reaches 3 and the unremembered host
  // is ignored. Four asks nobody and changes nothing. Five: b reaches 1. Six: A.example answers
  // and a returns to 0.
  const struct {
    std::vector<std::string> answered, silent;
    int a, b;
  } searches[] = {
      {{}, {"a.example", "B.EXAMPLE"}, 1, 1},
      {{"b.example"}, {"a.example"}, 2, 0},
      {{}, {"a.example", "site.example"}, 3, 0},
      {{}, {}, 3, 0},
      {{}, {"b.example"}, 3, 1},
      {{"A.example"}, {}, 0, 1},
  };
  for (const auto& search : searches) {
    ASSERT_EQ(countAnswers(search.answered, search.silent, file), PlistStatus::Ok);
    const auto entries = rememberedAddresses(file);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].silentSearches, search.a);
    EXPECT_EQ(entries[1].silentSearches, search.b);
  }
  // Remembering b again keeps it second, takes the new model and resets its count.
  ASSERT_EQ(rememberAddress({"b.example", "KM-MFP 6600"}, file), PlistStatus::Ok);
  EXPECT_EQ(rememberedAddresses(file)[1], (RememberedAddress{"b.example", "KM-MFP 6600", 0}));
}

TEST(AddressesTest, TheSitesAddressesComeFirstThenTheRememberedThenOneRunsEachOnce) {
  TempDir dir;
  const auto settings = dir.path() / "settings.plist";
  // The setting holds a usable host, an empty string and a number; only the host is used.
  ASSERT_EQ(writePropertyList(settings, Value(Dictionary{{kSearchAddressesSettingKey,
                                                          Value(Array{Value("site.example"), Value(""), Value(7)})}})),
            PlistStatus::Ok);
  const auto file = dir.path() / "addresses.plist";
  ASSERT_EQ(rememberAddress({"192.0.2.5", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"SITE.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  test::AppTestBundle bundle(Value(Dictionary{}));
  // Site entries come first, then remembered entries not already listed (the remembered site host
  // in capitals is dropped), then the search's own hosts; each host is asked once.
  EXPECT_EQ(searchAddresses(*bundle.bundle(), settings, file, {"192.0.2.5", "fe80::1%eth0"}),
            (std::vector<std::string>{"site.example", "192.0.2.5", "fe80::1%eth0"}));
  // With neither a settings file nor a remembered file, nothing is asked.
  EXPECT_EQ(searchAddresses(*bundle.bundle(), dir.path() / "none", std::nullopt, {}), std::vector<std::string>{});
}

// One file holds the remembered addresses and ranges: a search asks the addresses at their address
// and sweeps the ranges, never the other way round.
TEST(AddressesTest, RememberedRangesAreSweptAndNotAskedAsAHost) {
  TempDir dir;
  const auto file = dir.path() / "addresses.plist";
  ASSERT_EQ(rememberAddress({"printer-1.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"203.0.113.0/24", "KM-MFP 7700"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"198.51.100.10-60", "KM-MFP 7700"}, file), PlistStatus::Ok);
  test::AppTestBundle bundle(Value(Dictionary{}));
  // Entries shaped as a range, with a prefix length or a dash span, are not asked as hosts.
  EXPECT_EQ(searchAddresses(*bundle.bundle(), dir.path() / "none", file, {}),
            std::vector<std::string>{"printer-1.example"});
  // Remembered ranges come first, then the given ones; the given range that is already remembered
  // is swept once.
  EXPECT_EQ(searchRanges(file, {"203.0.113.0/24", "192.0.2.0/28"}),
            (std::vector<std::string>{"203.0.113.0/24", "198.51.100.10-60", "192.0.2.0/28"}));
  EXPECT_EQ(searchRanges(std::nullopt, {}), std::vector<std::string>{});
  // A range is counted and forgotten as an address is.
  ASSERT_EQ(countAnswers({}, {"203.0.113.0/24"}, file), PlistStatus::Ok);
  ASSERT_EQ(forgetAddress("198.51.100.10-60", file), PlistStatus::Ok);
  // The counted range reached 1, and the forgotten dash range is gone.
  EXPECT_EQ(rememberedAddresses(file), (std::vector<RememberedAddress>{{"printer-1.example", "KM-MFP 5500", 0},
                                                                       {"203.0.113.0/24", "KM-MFP 7700", 1}}));
}

}  // namespace
}  // namespace km::search
