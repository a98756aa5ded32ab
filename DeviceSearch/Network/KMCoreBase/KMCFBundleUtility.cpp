/*
 * Fetches a key's localized text from the main bundle, giving nullopt for a null or non-UTF-8 key.
 */
#include "DeviceSearch/Network/KMCoreBase/KMCFBundleUtility.h"

#include "platform/Bundle.h"
#include "platform/Utf8.h"

namespace km {

std::optional<std::string> KMCFBundleUtilityCreateLocalizedString(const char* key) {
  if (!key || !isValidUtf8(key)) return std::nullopt;
  return Bundle::main()->localizedString(key);
}

}  // namespace km
