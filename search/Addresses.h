#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace km::search {

// The user's remembered devices: $XDG_CONFIG_HOME/kmdevice/addresses.plist, or ~/.config when that
// is not set; nothing when neither HOME nor XDG_CONFIG_HOME is.
std::optional<std::filesystem::path> rememberedAddressesPath();

// A device the user reached by its address, the model that answered there, and in how many searches
// in a row since it last answered it said nothing.
struct RememberedAddress {
  std::string address;
  std::string model;
  int silentSearches = 0;
  bool operator==(const RememberedAddress&) const = default;
};

// A remembered device silent in this many searches in a row is told as one to forget: a printer
// replaced or moved would otherwise cost every search its second period for good.
inline constexpr int kSilentSearchesToForget = 3;

// The file's entries in the order they were remembered; a missing or unreadable file has none, and
// entries without an address are passed over.
std::vector<RememberedAddress> rememberedAddresses(const std::filesystem::path& file);

// Whether two addresses name one device: host names compare without regard to letter case.
bool sameAddress(std::string_view a, std::string_view b);

// Adds the entry, or replaces the model of the one with that address (addresses compare without
// regard to letter case), creating the directory when needed; the file is replaced atomically.
PlistStatus rememberAddress(const RememberedAddress& entry, const std::filesystem::path& file);

// Removes the entry with that address (without regard to letter case); a file without it is left as
// it is. As rememberAddress, a file that cannot be read as the list is never overwritten.
PlistStatus forgetAddress(std::string_view address, const std::filesystem::path& file);

// Counts a search's answers: each remembered address among silent is one search more without an
// answer, each among answered starts again from none. Others are left alone; the file is written
// only when a count changed.
PlistStatus countAnswers(const std::vector<std::string>& answered, const std::vector<std::string>& silent,
                         const std::filesystem::path& file);

// The addresses a search asks: the setting KMSearchAddresses (the site's), then the remembered ones
// of file, then extra (one run's); each once, without regard to letter case; empty entries and
// remembered ranges left out.
std::vector<std::string> searchAddresses(const Bundle& bundle, const std::filesystem::path& systemSettings,
                                         const std::optional<std::filesystem::path>& file,
                                         const std::vector<std::string>& extra);

// The address ranges a search asks: the remembered ones of file (entries that read as a range,
// KMLooksLikeAddressRange), then extra (one run's); each once.
std::vector<std::string> searchRanges(const std::optional<std::filesystem::path>& file,
                                      const std::vector<std::string>& extra);

}  // namespace km::search
