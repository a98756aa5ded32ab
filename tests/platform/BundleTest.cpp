/*
 * Checks Bundle against the fixture bundle at KM_TEST_BUNDLE and against a scratch directory. The
 * tests cover reading Info.plist entries, finding resources only inside the bundle, choosing a
 * language and falling back for missing strings, and deriving preferred languages from LANGUAGE,
 * LC_ALL, LC_MESSAGES and LANG. The last test changes the process environment and leaves it
 * changed.
 */
#include "platform/Bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "TempDir.h"

namespace km {
namespace {

TEST(Bundle, ReadsInfoAndResources) {
  const Bundle bundle(KM_TEST_BUNDLE, {});
  ASSERT_TRUE(find(bundle.infoDictionary(), "CFBundleDisplayName"));
  EXPECT_EQ(*find(bundle.infoDictionary(), "CFBundleDisplayName")->string(), "Test Bundle");
  EXPECT_TRUE(bundle.pathForResource("Info", "plist"));
  EXPECT_FALSE(bundle.pathForResource("Missing", "plist"));
  // Names or subdirectories that climb out of the bundle with ".." are refused.
  EXPECT_FALSE(bundle.pathForResource("../bundle/Info", "plist"));
  EXPECT_FALSE(bundle.pathForResource("translations", ""));  // a directory is not a resource
  EXPECT_TRUE(bundle.pathForResource("Localizable_de", "qm", "translations"));
  EXPECT_FALSE(bundle.pathForResource("Info", "plist", ".."));
}

TEST(Bundle, LocalizedStringsFollowTheFallbackRules) {
  const Bundle german(KM_TEST_BUNDLE, {"de_AT", "de"});
  // de_AT comes first, but the chosen language is de, the next preference.
  EXPECT_EQ(german.language(), "de");
  EXPECT_EQ(german.localizedString("BTN_CLOSE"), "Schließen 🖨");
  // A key the table lacks yields the fallback value, or the key itself when the fallback is empty.
  EXPECT_EQ(german.localizedString("MISSING"), "MISSING");
  EXPECT_EQ(german.localizedString("MISSING", "Quit"), "Quit");
  // The German table has no ONLY_EN, and the English table is not consulted for it, so the
  // fallback argument is returned.
  EXPECT_EQ(german.localizedString("ONLY_EN", "English fallback"), "English fallback");

  const Bundle unknown(KM_TEST_BUNDLE, {"xx"});
  EXPECT_EQ(unknown.language(), "en");  // the development language
  EXPECT_EQ(unknown.localizedString("BTN_CLOSE"), "Close");
  EXPECT_EQ(unknown.localizedString("OTHER_TABLE"), "OTHER_TABLE");  // another table is not consulted
}

TEST(Bundle, MissingOrBrokenFilesGiveEmptyValues) {
  TempDir dir;
  // Info.plist parses, but its root is an array, so infoDictionary stays empty.
  std::ofstream(dir.path() / "Info.plist") << "<plist><array></array></plist>";  // not a dictionary
  const Bundle bundle(dir.path(), {"de"});
  EXPECT_TRUE(bundle.infoDictionary().empty());
  // With no localizations, no language is chosen, not even the development one.
  EXPECT_EQ(bundle.language(), "");
  EXPECT_EQ(bundle.localizedString("BTN_CLOSE"), "BTN_CLOSE");
}

TEST(Bundle, PreferredLanguagesComeFromTheLocale) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    std::vector<std::string> expected;
  };
  // A LANGUAGE list is used in order, with each entry followed by its bare language, and LANG is
  // appended after it without its codeset. For example, "fr:de_CH" with en_US.UTF-8 gives fr,
  // de_CH, de, en_US, en.
  const Case cases[] = {
      {"", "", "de_DE.UTF-8", {"de_DE", "de"}},
      {"fr:de_CH", "", "en_US.UTF-8", {"fr", "de_CH", "de", "en_US", "en"}},
      {"fr", "C", "de_DE.UTF-8", {}},  // LC_ALL=C wins and switches LANGUAGE off
      {"", "", "", {}},
  };
  for (const auto& c : cases) {
    setenv("LANGUAGE", c.language, 1);
    setenv("LC_ALL", c.lcAll, 1);
    // Unset so a value from the outer environment cannot change a case.
    unsetenv("LC_MESSAGES");
    setenv("LANG", c.lang, 1);
    EXPECT_EQ(Bundle::preferredLanguages(), c.expected) << c.language << "|" << c.lcAll << "|" << c.lang;
  }
}

}  // namespace
}  // namespace km
