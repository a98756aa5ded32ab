/*
 * Treats an Array as a set of strings: adding skips a value already present, removal takes only
 * the first matching string, and null or invalid input is ignored.
 */
#include "DeviceSearch/Network/KMCoreBase/KMCFArrayUtility.h"

#include <algorithm>

#include "platform/Utf8.h"

namespace km {

void KMCFArrayUtilitySetCFStringValue(Array* array, std::string_view value) {
  if (!array) return;
  const Value element(value);
  // Equality is over the whole Value, so an existing equal string blocks the append.
  if (std::find(array->begin(), array->end(), element) == array->end()) array->push_back(element);
}

void KMCFArrayUtilitySetCStringValue(Array* array, const char* value) {
  if (!value || !isValidUtf8(value)) return;
  KMCFArrayUtilitySetCFStringValue(array, value);
}

void KMCFArrayUtilityRemoveCFStringValue(Array* array, std::string_view value) {
  if (!array) return;
  const auto it = std::find_if(array->begin(), array->end(), [&](const Value& element) {
    const std::string* text = element.string();
    return text && *text == value;
  });
  if (it != array->end()) array->erase(it);
}

}  // namespace km
