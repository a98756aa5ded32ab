/*
 * Tests how settingString resolves the SNMP community settings. A string under the key in the
 * system property list wins. Otherwise the value comes from the bundle's Settings.plist, and
 * failing both the result is nullopt. writeSettings creates the parent folders and writes a
 * dictionary as a property list, failing the test unless the write returns Ok.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"

namespace km {
namespace {

void writeSettings(const std::filesystem::path& file, const Dictionary& settings) {
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(writePropertyList(file, Value(settings)), PlistStatus::Ok);
}

TEST(SnmpSettings, ShippedDefaultsAreTheCommunities) {
  const Bundle& bundle = *Bundle::main();
  // The path does not exist, so only the main bundle's shipped values can answer.
  const auto missing = std::filesystem::path("/nonexistent/settings.plist");
  EXPECT_EQ(settingString(kSnmpCommunitySettingKey, bundle, missing), "tamarind");
  EXPECT_EQ(settingString(kSnmpAlternateCommunitySettingKey, bundle, missing), "juniper");
}

TEST(SnmpSettings, TheSystemFileOverridesKeyByKey) {
  TempDir dir;
  writeSettings(dir.path() / "bundle" / "Settings.plist",
                {{kSnmpCommunitySettingKey, Value("default")}, {kSnmpAlternateCommunitySettingKey, Value("other")}});
  const auto system = dir.path() / "etc" / "settings.plist";
  // The alternate key holds a number here, so its lookup must fall back to the bundle's string.
  writeSettings(system, {{kSnmpCommunitySettingKey, Value("site")}, {kSnmpAlternateCommunitySettingKey, Value(7)}});
  const Bundle bundle(dir.path() / "bundle");
  EXPECT_EQ(settingString(kSnmpCommunitySettingKey, bundle, system), "site");
  EXPECT_EQ(settingString(kSnmpAlternateCommunitySettingKey, bundle, system), "other") << "not a string there";
  EXPECT_EQ(settingString("Absent", bundle, system), std::nullopt);

  // Replacing the system file with text that does not parse makes the whole file ignored, not just
  // one key.
  std::ofstream(system) << "not a property list";
  EXPECT_EQ(settingString(kSnmpCommunitySettingKey, bundle, system), "default");
  // A bundle folder with no Settings.plist, together with the unreadable system file, leaves
  // nothing to return.
  EXPECT_EQ(settingString(kSnmpCommunitySettingKey, Bundle(dir.path() / "nothing"), system), std::nullopt);
}

}  // namespace
}  // namespace km
