#pragma once

#include <filesystem>
#include <optional>

#include "platform/Value.h"

// Property lists read from and written to files. Status 0 for success; 1 for an empty path or a
// file that cannot be opened; otherwise the reader's or writer's error code (3840 for a file that
// is not a property list).
namespace km {

// Accepts XML and binary lists. propertyList becomes the list, or empty when reading failed; it is
// left untouched when the file cannot be opened.
int KMCFPropertyListUtilityCopyFromURL(std::optional<Value>* propertyList, const std::filesystem::path& url);
// Writes an XML property list, replacing the file atomically.
int KMCFPropertyListUtilityWriteToURL(const std::filesystem::path& url, const Value& propertyList);

}  // namespace km
