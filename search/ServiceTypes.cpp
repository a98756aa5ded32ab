/*
 * Gathers the configured DNS-SD service types from the bundle's information property list and the
 * KMSearchServiceTypes setting. It splits them into valid types to browse and entries to report as
 * refused. isServiceType checks the "_name._proto" shape, and isServiceName checks the name's
 * characters and length.
 */
#include "search/ServiceTypes.h"

#include <algorithm>

#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "platform/NetService.h"
#include "platform/Settings.h"

namespace km::search {
namespace {

// Every configured entry, the information property list's own type first.
std::vector<std::string> configuredServiceTypes(const Bundle& bundle) {
  std::vector<std::string> types;
  // Only a string value counts. An absent or non-string key adds nothing.
  if (const Value* own = find(bundle.infoDictionary(), kKMBonjourSearchServiceTypeKey); own && own->string()) {
    types.push_back(*own->string());
  }
  for (const std::string& type : settingStringList(kSearchServiceTypesSettingKey, bundle, kSystemSettingsPath)) {
    types.push_back(type);
  }
  return types;
}

bool isServiceName(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // "ipp-2" passes; "-ipp", "a--b", "123" (no letter) and any name longer than 15 characters fail.
  return !name.empty() && name.size() <= 15 && name.front() != '-' && name.back() != '-' &&
         name.find("--") == std::string_view::npos && std::any_of(name.begin(), name.end(), letter) &&
         std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c) || c == '-'; });
}

}  // namespace

bool isServiceType(std::string_view type) {
  // Only one trailing dot is dropped, so "_ipp._tcp." is checked as "_ipp._tcp".
  if (type.ends_with('.')) type.remove_suffix(1);
  const size_t dot = type.find('.');
  if (dot == std::string_view::npos || !type.starts_with('_')) return false;
  // Everything after the first dot must be exactly the protocol, so "_ipp._sub._tcp" fails.
  const std::string_view protocol = type.substr(dot + 1);
  // substr(1, dot - 1) drops the underscore: in "_ipp._tcp" the dot is at 4 and the name is "ipp".
  return isServiceName(type.substr(1, dot - 1)) && (protocol == "_tcp" || protocol == "_udp");
}

std::vector<std::string> searchServiceTypes(const Bundle& bundle) {
  std::vector<std::string> types;
  for (const std::string& type : configuredServiceTypes(bundle)) {
    if (!isServiceType(type)) continue;
    // Duplicates are compared in dotted form, so the first spelling is kept and later ones, with
    // or without the dot, are skipped.
    std::string canonical = withFinalDot(type);
    if (std::find(types.begin(), types.end(), canonical) == types.end()) types.push_back(std::move(canonical));
  }
  return types;
}

std::vector<std::string> refusedServiceTypes(const Bundle& bundle) {
  std::vector<std::string> refused = configuredServiceTypes(bundle);
  // Empty entries are neither browsed nor reported as refused.
  std::erase_if(refused, [](const std::string& type) { return type.empty() || isServiceType(type); });
  return refused;
}

}  // namespace km::search
