/*
 * Checks localized-string lookup in the process-wide main bundle set to a German localization: a
 * known key is translated, and an unknown key comes back as itself.
 */
#include "DeviceSearch/Network/KMCoreBase/KMCFBundleUtility.h"

#include <gtest/gtest.h>

#include "platform/Bundle.h"

namespace km {
namespace {

TEST(KMCFBundleUtility, LooksUpTheMainBundleWithTheKeyAsFallback) {
  Bundle::setMain(std::make_shared<const Bundle>(KM_TEST_BUNDLE, std::vector<std::string>{"de"}));
  EXPECT_EQ(KMCFBundleUtilityCreateLocalizedString("BTN_CLOSE"), "Schließen 🖨");
  EXPECT_EQ(KMCFBundleUtilityCreateLocalizedString("MISSING"), "MISSING");
  // A null key or a key that is not valid UTF-8 gives no value at all, not even the key.
  EXPECT_EQ(KMCFBundleUtilityCreateLocalizedString(nullptr), std::nullopt);
  EXPECT_EQ(KMCFBundleUtilityCreateLocalizedString("\xFF"), std::nullopt);
  // The main bundle is global state, so it is cleared to keep later tests from seeing this one.
  Bundle::setMain(nullptr);
}

}  // namespace
}  // namespace km
