#pragma once

#include <string>

#include "platform/Bundle.h"

namespace km::search {

inline constexpr char kProDownloadPath[] = "/pub/com/duvazar/durerediv/FRPro_Mac.dmg";
inline constexpr char kSprintDownloadPath[] = "/pub/com/duvazar/durerediv/FR12Sprint_Mac.dmg";
// Info.plist key of the download server's host name.
inline constexpr char kDownloadServerKey[] = "KMDownloadServer";

// "http://" + the configured download server + path; the host is empty when none is configured.
std::string downloadAddress(const char* path, const Bundle& bundle);

}  // namespace km::search
