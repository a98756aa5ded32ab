#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/PropertyList.h"

namespace km::search {

// The user's remembered devices: $XDG_CONFIG_HOME/kmdevice/addresses.plist, or ~/.config when that
// is not set; nothing when neither HOME nor XDG_CONFIG_HOME is.
std::optional<std::filesystem::path> rememberedAddressesPath();

// A device the user reached by its address, and the model that answered there.
struct RememberedAddress {
  std::string address;
  std::string model;
  bool operator==(const RememberedAddress&) const = default;
};

// The file's entries in the order they were remembered; a missing or unreadable file has none, and
// entries without an address are passed over.
std::vector<RememberedAddress> rememberedAddresses(const std::filesystem::path& file);

// Adds the entry, or replaces the model of the one with that address (addresses compare without
// regard to letter case), creating the directory when needed; the file is replaced atomically.
PlistStatus rememberAddress(const RememberedAddress& entry, const std::filesystem::path& file);

// The addresses a search asks: the setting KMSearchAddresses (the site's), then the remembered ones
// of file, then extra (one run's); each once, without regard to letter case; empty entries left out.
std::vector<std::string> searchAddresses(const Bundle& bundle, const std::filesystem::path& systemSettings,
                                         const std::optional<std::filesystem::path>& file,
                                         const std::vector<std::string>& extra);

}  // namespace km::search
