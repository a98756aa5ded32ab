#pragma once

#include <cstdint>

#include "platform/Value.h"

// Typed, null-tolerant access to dictionaries keyed by NUL-terminated UTF-8 strings. Every helper
// does nothing, or returns 0 / nullptr, for a null dictionary, key or pointer argument, and for a
// key or string that is not valid UTF-8. Add never replaces an existing entry; Set adds or replaces.
// 32-bit numbers are stored as signed 32-bit values, so 4294967295 is stored as -1 and read back
// by the UInt32 getter as 4294967295.
namespace km {

// Borrowed: valid until the dictionary changes.
const Value* KMCFDictionaryUtilityGetValue(const Dictionary* dictionary, const char* key);
// 0 when absent or when the number does not fit a signed 32-bit integer without loss.
std::int32_t KMCFDictionaryUtilityGetIntValue(const Dictionary* dictionary, const char* key);
std::uint32_t KMCFDictionaryUtilityGetUInt32Value(const Dictionary* dictionary, const char* key);
// False when absent or not a boolean.
bool KMCFDictionaryUtilityGetBooleanValue(const Dictionary* dictionary, const char* key);
std::uint32_t KMCFDictionaryUtilityGetBooleanAsUInt32Value(const Dictionary* dictionary, const char* key);

void KMCFDictionaryUtilityAddValue(Dictionary* dictionary, const char* key, Value value);
void KMCFDictionaryUtilityAddUInt32Value(Dictionary* dictionary, const char* key, std::uint32_t value);
void KMCFDictionaryUtilityAddCStringValue(Dictionary* dictionary, const char* key, const char* value);

void KMCFDictionaryUtilitySetValue(Dictionary* dictionary, const char* key, Value value);
void KMCFDictionaryUtilitySetUInt32Value(Dictionary* dictionary, const char* key, std::uint32_t value);
void KMCFDictionaryUtilitySetCStringValue(Dictionary* dictionary, const char* key, const char* value);
void KMCFDictionaryUtilitySetBooleanValue(Dictionary* dictionary, const char* key, int flag);
// Stores the string's bytes, without its terminating NUL, as data.
void KMCFDictionaryUtilitySetBytesValue(Dictionary* dictionary, const char* key, const char* bytes);

// Copies every entry of source into destination, replacing; 1 for a null source, else 0.
int KMCFDictionaryUtilitySetValuesInDict(Dictionary* destination, const Dictionary* source);
void dictSetValuesInDictApplier(const std::string& key, const Value& value, Dictionary* destination);

}  // namespace km
