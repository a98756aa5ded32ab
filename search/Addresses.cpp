/*
 * Keeps a property-list file of remembered device addresses and builds the address and range lists
 * a search asks. load reads the entries, and update runs every edit: it reloads the file, applies
 * a change function and writes the whole list back only when that function reports a change and
 * the file was read cleanly. searchAddresses and searchRanges merge the settings, the file and a
 * run's extras, each entry once under the case-insensitive sameAddress. KMLooksLikeAddressRange
 * decides which remembered entries count as ranges and which as single addresses.
 */
#include "search/Addresses.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "DeviceSearch/Network/Range/KMAddressRange.h"
#include "platform/Settings.h"

namespace km::search {
namespace {

// Keys of each entry's dictionary; load reads them and update writes them, so the two must agree.
constexpr char kAddressKey[] = "address";
constexpr char kModelKey[] = "model";
constexpr char kSilentKey[] = "silentSearches";

// An empty address is ignored; for duplicates under sameAddress, the first spelling seen is kept.
void addOnce(std::vector<std::string>& list, const std::string& address) {
  if (address.empty()) return;
  const auto known = [&](const std::string& a) { return sameAddress(a, address); };
  if (std::none_of(list.begin(), list.end(), known)) list.push_back(address);
}

// The file's entries; status says whether the file held a list (a missing file holds an empty one).
std::vector<RememberedAddress> load(const std::filesystem::path& file, PlistStatus& status) {
  std::vector<RememberedAddress> entries;
  std::error_code error;
  status = PlistStatus::Ok;
  // A file that does not exist (with no error checking for it) gives an empty list with status Ok.
  // If the existence check itself fails, the file is still read.
  if (!std::filesystem::exists(file, error) && !error) return entries;
  const auto list = readPropertyList(file, &status);
  if (!list || !list->array()) {
    // A file that parses but is not an array is marked Corrupt, so update will not overwrite it.
    if (status == PlistStatus::Ok) status = PlistStatus::Corrupt;
    return entries;
  }
  for (const Value& item : *list->array()) {
    const Dictionary* fields = item.dictionary();
    const Value* address = fields ? find(*fields, kAddressKey) : nullptr;
    // Items that are not dictionaries or lack a non-empty string address are skipped, and they
    // disappear at the next write.
    if (!address || !address->string() || address->string()->empty()) continue;
    const Value* model = find(*fields, kModelKey);
    const Value* silent = find(*fields, kSilentKey);
    const auto count = silent ? silent->integer() : std::nullopt;
    // The silent count is clamped to 1..1000, and anything missing, non-integer or not positive
    // becomes 0: 5000 reads as 1000 and -2 as 0.
    entries.push_back({*address->string(), model && model->string() ? *model->string() : std::string(),
                       count && *count > 0 ? static_cast<int>(std::min<std::int64_t>(*count, 1000)) : 0});
  }
  return entries;
}

}  // namespace

bool sameAddress(std::string_view a, std::string_view b) {
  // The four-iterator std::equal is false when the lengths differ. Only ASCII A–Z are folded, so
  // "Printer.LAN" matches "printer.lan" but other bytes must match exactly.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::filesystem::path> rememberedAddressesPath() {
  std::filesystem::path base;
  // Only an absolute path is taken; a relative XDG_CONFIG_HOME falls back to HOME.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "kmdevice" / "addresses.plist";
}

std::vector<RememberedAddress> rememberedAddresses(const std::filesystem::path& file) {
  // The status is dropped here, so a corrupt file reads the same as a missing one.
  PlistStatus ignored;
  return load(file, ignored);
}

// Changes the file's entries with change, which says whether it changed any; a file that cannot be
// read as the list is the user's to mend, not ours to overwrite.
template <typename Change>
PlistStatus update(const std::filesystem::path& file, Change change) {
  PlistStatus status;
  std::vector<RememberedAddress> entries = load(file, status);
  // Any status other than Ok, whether unreadable or corrupt, is returned without writing.
  if (status != PlistStatus::Ok) return status;
  // When nothing changed, the file is not touched.
  if (!change(entries)) return PlistStatus::Ok;
  std::error_code error;
  // The directory already existing is not an error.
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return PlistStatus::WriteStream;
  Array list;
  // The whole list is rewritten in its current order.
  for (const auto& e : entries) {
    list.emplace_back(Dictionary{{kAddressKey, Value(e.address)},
                                 {kModelKey, Value(e.model)},
                                 {kSilentKey, Value(static_cast<std::int64_t>(e.silentSearches))}});
  }
  return writePropertyList(file, Value(std::move(list)));
}

PlistStatus rememberAddress(const RememberedAddress& entry, const std::filesystem::path& file) {
  return update(file, [&](std::vector<RememberedAddress>& entries) {
    const auto known = std::find_if(entries.begin(), entries.end(),
                                    [&](const RememberedAddress& e) { return sameAddress(e.address, entry.address); });
    // A known entry keeps its stored spelling of the address, takes the new model and restarts its
    // count at 0; entry.silentSearches is not used.
    if (known != entries.end()) {
      *known = {known->address, entry.model, 0};
    } else {
      entries.push_back({entry.address, entry.model, 0});
    }
    // Always reports a change, so the file is written even when the model is the same.
    return true;
  });
}

PlistStatus forgetAddress(std::string_view address, const std::filesystem::path& file) {
  return update(file, [&](std::vector<RememberedAddress>& entries) {
    // erase_if returns how many entries it removed; none means no write.
    return std::erase_if(entries, [&](const RememberedAddress& e) { return sameAddress(e.address, address); }) > 0;
  });
}

PlistStatus countAnswers(const std::vector<std::string>& answered, const std::vector<std::string>& silent,
                         const std::filesystem::path& file) {
  const auto among = [](const std::vector<std::string>& list, const std::string& address) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& a) { return sameAddress(a, address); });
  };
  return update(file, [&](std::vector<RememberedAddress>& entries) {
    bool changed = false;
    for (auto& entry : entries) {
      // answered wins when an address is in both lists. A count of 2 becomes 3 when silent and 0
      // when answered; an address in neither keeps its count.
      const int count = among(answered, entry.address) ? 0
                        : among(silent, entry.address) ? entry.silentSearches + 1
                                                       : entry.silentSearches;
      // An answered entry already at 0 causes no write.
      changed |= count != entry.silentSearches;
      entry.silentSearches = count;
    }
    return changed;
  });
}

std::vector<std::string> searchAddresses(const Bundle& bundle, const std::filesystem::path& systemSettings,
                                         const std::optional<std::filesystem::path>& file,
                                         const std::vector<std::string>& extra) {
  std::vector<std::string> addresses;
  // The site's setting comes first, so its addresses lead the list and keep their spelling.
  for (const auto& address : settingStringList(kSearchAddressesSettingKey, bundle, systemSettings)) {
    addOnce(addresses, address);
  }
  if (file) {
    for (const auto& entry : rememberedAddresses(*file)) {
      // Remembered ranges are left to searchRanges.
      if (!KMLooksLikeAddressRange(entry.address)) addOnce(addresses, entry.address);
    }
  }
  for (const auto& address : extra) addOnce(addresses, address);
  return addresses;
}

std::vector<std::string> searchRanges(const std::optional<std::filesystem::path>& file,
                                      const std::vector<std::string>& extra) {
  std::vector<std::string> ranges;
  if (file) {
    for (const auto& entry : rememberedAddresses(*file)) {
      if (KMLooksLikeAddressRange(entry.address)) addOnce(ranges, entry.address);
    }
  }
  // extra is not checked with KMLooksLikeAddressRange; only duplicates are dropped.
  for (const auto& range : extra) addOnce(ranges, range);
  return ranges;
}

}  // namespace km::search
