/*
 * Tests how a setting is looked up: a system file overrides the bundle's Settings.plist key by
 * key, and builtInSettings applies where the bundle has no resource. A system value counts only if
 * its type matches the default's, and an unreadable system file is ignored as a whole.
 */
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace km {
namespace {

// An ASSERT inside a void helper returns only from the helper, and the calling test goes on.
void writeSettings(const std::filesystem::path& file, const Dictionary& settings) {
  std::filesystem::create_directories(file.parent_path());
  ASSERT_EQ(writePropertyList(file, Value(settings)), PlistStatus::Ok);
}

// A path that cannot exist, so only the bundle and built-in defaults apply.
const std::filesystem::path kNoFile = "/nonexistent/settings.plist";

TEST(Settings, TheShippedResourceHoldsTheBuiltInDefaults) {
  const auto resource = Bundle::main()->pathForResource("Settings", "plist");
  ASSERT_TRUE(resource);
  const auto shipped = readPropertyList(*resource);
  ASSERT_TRUE(shipped && shipped->dictionary());
  EXPECT_EQ(*shipped->dictionary(), builtInSettings());
  EXPECT_EQ(settingString(kSnmpCommunitySettingKey, *Bundle::main(), kNoFile), "tamarind");
  EXPECT_EQ(settingString(kSnmpAlternateCommunitySettingKey, *Bundle::main(), kNoFile), "juniper");
}

TEST(Settings, WithoutAnyFileTheBuiltInDefaultsHold) {
  TempDir dir;
  // A bundle directory that does not exist behaves like one without Settings.plist.
  const Bundle empty(dir.path() / "no-resources");
  for (const auto& [key, value] : builtInSettings()) EXPECT_EQ(setting(key, empty, kNoFile), value) << key;
  EXPECT_EQ(setting("Absent", empty, kNoFile), std::nullopt);
}

TEST(Settings, TheSystemFileOverridesKeyByKeyWhenTheTypeFits) {
  TempDir dir;
  writeSettings(dir.path() / "bundle" / "Settings.plist",
                {{kSnmpCommunitySettingKey, Value("default")}, {kSnmpAlternateCommunitySettingKey, Value("other")}});
  const auto system = dir.path() / "etc" / "settings.plist";
  writeSettings(system, {{kSnmpCommunitySettingKey, Value("site")}, {kSnmpAlternateCommunitySettingKey, Value(7)},
                         {"SiteOnly", Value(3)}});
  const Bundle bundle(dir.path() / "bundle");
  EXPECT_EQ(settingString(kSnmpCommunitySettingKey, bundle, system), "site");
  EXPECT_EQ(settingString(kSnmpAlternateCommunitySettingKey, bundle, system), "other") << "not a string there";
  EXPECT_EQ(setting("SiteOnly", bundle, system), Value(3)) << "a key without a default takes any type";

  // Corrupting the system file drops all its overrides: the bundle's value holds, and without a
  // bundle resource the built-in value holds.
  std::ofstream(system) << "not a property list";
  EXPECT_EQ(settingString(kSnmpCommunitySettingKey, bundle, system), "default");
  EXPECT_EQ(settingString(kSnmpCommunitySettingKey, Bundle(dir.path() / "nothing"), system), "tamarind");
}

}  // namespace
}  // namespace km
