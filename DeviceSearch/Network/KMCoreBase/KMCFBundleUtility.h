#pragma once

#include <optional>
#include <string>

// Localized text of the program's bundle.
namespace km {

// The default strings table's text for key, or the key itself when the table has none; empty for a
// null key or one that is not valid UTF-8.
std::optional<std::string> KMCFBundleUtilityCreateLocalizedString(const char* key);

}  // namespace km
