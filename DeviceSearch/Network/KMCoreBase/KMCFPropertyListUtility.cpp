/*
 * Wraps the platform property-list reader and writer, turning a stream failure into status 1 and
 * passing any other status through as an int.
 */
#include "DeviceSearch/Network/KMCoreBase/KMCFPropertyListUtility.h"

#include "platform/PropertyList.h"

namespace km {

int KMCFPropertyListUtilityCopyFromURL(std::optional<Value>* propertyList, const std::filesystem::path& url) {
  if (!propertyList || url.empty()) return 1;
  PlistStatus status = PlistStatus::Ok;
  auto value = readPropertyList(url, &status);
  // An unopened file returns here before the assignment, so the caller's value survives.
  if (status == PlistStatus::ReadStream) return 1;
  *propertyList = std::move(value);
  return static_cast<int>(status);
}

int KMCFPropertyListUtilityWriteToURL(const std::filesystem::path& url, const Value& propertyList) {
  if (url.empty()) return 1;
  const PlistStatus status = writePropertyList(url, propertyList, PlistFormat::Xml);
  return status == PlistStatus::WriteStream ? 1 : static_cast<int>(status);
}

}  // namespace km
