#include "search/Addresses.h"

#include <gtest/gtest.h>

#include <fstream>

#include "AppTestBundle.h"
#include "TempDir.h"
#include "platform/Settings.h"

namespace km::search {
namespace {

TEST(AddressesTest, RememberingAddsOnceAndKeepsTheOrder) {
  TempDir dir;
  const auto file = dir.path() / "config" / "kmdevice" / "addresses.plist";
  EXPECT_TRUE(rememberedAddresses(file).empty());
  ASSERT_EQ(rememberAddress({"printer.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"192.0.2.5", "KM-Scan 3200"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"PRINTER.example", "KM-MFP 6600"}, file), PlistStatus::Ok);
  EXPECT_EQ(rememberedAddresses(file),
            (std::vector<RememberedAddress>{{"printer.example", "KM-MFP 6600"}, {"192.0.2.5", "KM-Scan 3200"}}));
}

TEST(AddressesTest, AnUnwritableConfigurationIsReportedAndAGarbledOneCountsAsEmpty) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "not a directory";
  EXPECT_NE(rememberAddress({"192.0.2.5", "KM-MFP 5500"}, dir.path() / "file" / "addresses.plist"), PlistStatus::Ok);
  std::ofstream(dir.path() / "garbled.plist") << "<plist><array><dict><key>address";
  EXPECT_TRUE(rememberedAddresses(dir.path() / "garbled.plist").empty());
  // A file that is not ours is not overwritten with a list it cannot be read as.
  EXPECT_NE(rememberAddress({"192.0.2.5", "KM-MFP 5500"}, dir.path() / "garbled.plist"), PlistStatus::Ok);
}

TEST(AddressesTest, TheSitesAddressesComeFirstThenTheRememberedThenOneRunsEachOnce) {
  TempDir dir;
  const auto settings = dir.path() / "settings.plist";
  ASSERT_EQ(writePropertyList(settings, Value(Dictionary{{kSearchAddressesSettingKey,
                                                          Value(Array{Value("site.example"), Value(""), Value(7)})}})),
            PlistStatus::Ok);
  const auto file = dir.path() / "addresses.plist";
  ASSERT_EQ(rememberAddress({"192.0.2.5", "KM-MFP 5500"}, file), PlistStatus::Ok);
  ASSERT_EQ(rememberAddress({"SITE.example", "KM-MFP 5500"}, file), PlistStatus::Ok);
  test::AppTestBundle bundle(Value(Dictionary{}));
  EXPECT_EQ(searchAddresses(*bundle.bundle(), settings, file, {"192.0.2.5", "fe80::1%eth0"}),
            (std::vector<std::string>{"site.example", "192.0.2.5", "fe80::1%eth0"}));
  EXPECT_EQ(searchAddresses(*bundle.bundle(), dir.path() / "none", std::nullopt, {}), std::vector<std::string>{});
}

}  // namespace
}  // namespace km::search
