#pragma once

#include <string_view>

#include "platform/Value.h"

// String-set operations on arrays. A null array or string does nothing.
namespace km {

// Appends the string unless an equal value is already present.
void KMCFArrayUtilitySetCFStringValue(Array* array, std::string_view value);
// The same for a NUL-terminated UTF-8 string; invalid UTF-8 does nothing.
void KMCFArrayUtilitySetCStringValue(Array* array, const char* value);
// Removes the first string element equal to value (exact, case-sensitive); later ones stay.
void KMCFArrayUtilityRemoveCFStringValue(Array* array, std::string_view value);

}  // namespace km
