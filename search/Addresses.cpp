#include "search/Addresses.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/Settings.h"

namespace km::search {
namespace {

constexpr char kAddressKey[] = "address";
constexpr char kModelKey[] = "model";

bool sameAddress(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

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
  if (!std::filesystem::exists(file, error) && !error) return entries;
  const auto list = readPropertyList(file, &status);
  if (!list || !list->array()) {
    if (status == PlistStatus::Ok) status = PlistStatus::Corrupt;
    return entries;
  }
  for (const Value& item : *list->array()) {
    const Dictionary* fields = item.dictionary();
    const Value* address = fields ? find(*fields, kAddressKey) : nullptr;
    if (!address || !address->string() || address->string()->empty()) continue;
    const Value* model = find(*fields, kModelKey);
    entries.push_back({*address->string(), model && model->string() ? *model->string() : std::string()});
  }
  return entries;
}

}  // namespace

std::optional<std::filesystem::path> rememberedAddressesPath() {
  std::filesystem::path base;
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
  PlistStatus ignored;
  return load(file, ignored);
}

PlistStatus rememberAddress(const RememberedAddress& entry, const std::filesystem::path& file) {
  PlistStatus status;
  std::vector<RememberedAddress> entries = load(file, status);
  // A file that cannot be read as the list is the user's to mend, not ours to overwrite.
  if (status != PlistStatus::Ok) return status;
  const auto known = std::find_if(entries.begin(), entries.end(),
                                  [&](const RememberedAddress& e) { return sameAddress(e.address, entry.address); });
  if (known != entries.end()) {
    known->model = entry.model;
  } else {
    entries.push_back(entry);
  }
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return PlistStatus::WriteStream;
  Array list;
  for (const auto& e : entries) list.emplace_back(Dictionary{{kAddressKey, Value(e.address)}, {kModelKey, Value(e.model)}});
  return writePropertyList(file, Value(std::move(list)));
}

std::vector<std::string> searchAddresses(const Bundle& bundle, const std::filesystem::path& systemSettings,
                                         const std::optional<std::filesystem::path>& file,
                                         const std::vector<std::string>& extra) {
  std::vector<std::string> addresses;
  for (const auto& address : settingStringList(kSearchAddressesSettingKey, bundle, systemSettings)) {
    addOnce(addresses, address);
  }
  if (file) {
    for (const auto& entry : rememberedAddresses(*file)) addOnce(addresses, entry.address);
  }
  for (const auto& address : extra) addOnce(addresses, address);
  return addresses;
}

}  // namespace km::search
