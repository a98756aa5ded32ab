#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bundle.h"

// Settings: values with a default that a site may change without rebuilding. The defaults ship in
// the bundle's resource "Settings.plist"; the system-wide file overrides them key by key. Both are
// dictionaries of property lists. Callers must not log values that are secrets (community strings).
namespace km {

inline constexpr char kSystemSettingsPath[] = "/etc/kmdevice/settings.plist";

// The string under key: from systemFile when it holds one there, else from the bundle's
// "Settings.plist"; nothing when neither does (missing or unreadable files count as empty).
std::optional<std::string> settingString(std::string_view key, const Bundle& bundle,
                                         const std::filesystem::path& systemFile);
// The same for the main bundle and kSystemSettingsPath.
std::optional<std::string> settingString(std::string_view key);

}  // namespace km
