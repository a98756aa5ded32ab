#include "search/ServiceTypes.h"

#include <algorithm>

#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "platform/NetService.h"
#include "platform/Settings.h"

namespace km::search {

std::vector<std::string> searchServiceTypes(const Bundle& bundle) {
  std::vector<std::string> types;
  const auto add = [&types](const std::string& type) {
    if (type.empty()) return;
    std::string canonical = withFinalDot(type);
    if (std::find(types.begin(), types.end(), canonical) == types.end()) types.push_back(std::move(canonical));
  };
  if (const Value* own = find(bundle.infoDictionary(), kKMBonjourSearchServiceTypeKey); own && own->string()) {
    add(*own->string());
  }
  for (const std::string& type : settingStringList(kSearchServiceTypesSettingKey, bundle, kSystemSettingsPath)) add(type);
  return types;
}

}  // namespace km::search
