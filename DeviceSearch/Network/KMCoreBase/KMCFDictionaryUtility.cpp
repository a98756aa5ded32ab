/*
 * Provides typed reads and writes on a Dictionary keyed by C strings. Every key and string value
 * passes a UTF-8 check, and an invalid one or a null dictionary makes a call do nothing or return
 * the empty result. Reads fall back to 0 or false. The Add functions keep an existing entry while
 * the Set functions replace it, both going through store().
 */
#include "DeviceSearch/Network/KMCoreBase/KMCFDictionaryUtility.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/Utf8.h"

namespace km {
namespace {

std::optional<std::string_view> utf8(const char* text) {
  if (!text) return std::nullopt;
  std::string_view view(text);
  if (!isValidUtf8(view)) return std::nullopt;
  return view;
}

std::optional<std::int32_t> asInt32(const Value* value) {
  if (!value) return std::nullopt;
  if (auto n = value->integer()) {
    // Integers outside the int32 range give nullopt, so GetIntValue reports them as 0.
    if (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(*n);
  }
  if (auto r = value->real()) {
    // A real is accepted only when it is finite, whole and in range: 3.0 gives 3, while 3.5,
    // infinity or 3e9 give nullopt.
    if (!std::isfinite(*r) || std::trunc(*r) != *r || *r < std::numeric_limits<std::int32_t>::min() ||
        *r > std::numeric_limits<std::int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<std::int32_t>(*r);
  }
  return std::nullopt;
}

// Unsigned values are kept as int32 bits: 4294967295 is stored as -1, and GetUInt32Value casts it
// back to 4294967295.
Value int32Bits(std::uint32_t value) { return Value(static_cast<std::int32_t>(value)); }

void store(Dictionary* dictionary, const char* key, Value value, bool replace) {
  if (!dictionary) return;
  const auto k = utf8(key);
  if (!k) return;
  if (replace) {
    dictionary->insert_or_assign(std::string(*k), std::move(value));
  } else {
    // try_emplace leaves an existing entry untouched, which is what makes Add keep the first
    // value.
    dictionary->try_emplace(std::string(*k), std::move(value));
  }
}

void storeCString(Dictionary* dictionary, const char* key, const char* text, bool replace) {
  if (const auto s = utf8(text)) store(dictionary, key, Value(*s), replace);
}

}  // namespace

const Value* KMCFDictionaryUtilityGetValue(const Dictionary* dictionary, const char* key) {
  const auto k = utf8(key);
  if (!dictionary || !k) return nullptr;
  return find(*dictionary, *k);
}

std::int32_t KMCFDictionaryUtilityGetIntValue(const Dictionary* dictionary, const char* key) {
  // 0 stands both for a stored 0 and for a missing, non-numeric or out-of-range value.
  return asInt32(KMCFDictionaryUtilityGetValue(dictionary, key)).value_or(0);
}

std::uint32_t KMCFDictionaryUtilityGetUInt32Value(const Dictionary* dictionary, const char* key) {
  return static_cast<std::uint32_t>(KMCFDictionaryUtilityGetIntValue(dictionary, key));
}

bool KMCFDictionaryUtilityGetBooleanValue(const Dictionary* dictionary, const char* key) {
  const Value* value = KMCFDictionaryUtilityGetValue(dictionary, key);
  // Only a value whose boolean() gives true counts; a missing key, or a value for which boolean()
  // gives nothing, reads as false.
  return value && value->boolean().value_or(false);
}

std::uint32_t KMCFDictionaryUtilityGetBooleanAsUInt32Value(const Dictionary* dictionary, const char* key) {
  return KMCFDictionaryUtilityGetBooleanValue(dictionary, key) ? 1 : 0;
}

void KMCFDictionaryUtilityAddValue(Dictionary* dictionary, const char* key, Value value) {
  store(dictionary, key, std::move(value), false);
}

void KMCFDictionaryUtilityAddUInt32Value(Dictionary* dictionary, const char* key, std::uint32_t value) {
  store(dictionary, key, int32Bits(value), false);
}

void KMCFDictionaryUtilityAddCStringValue(Dictionary* dictionary, const char* key, const char* value) {
  storeCString(dictionary, key, value, false);
}

void KMCFDictionaryUtilitySetValue(Dictionary* dictionary, const char* key, Value value) {
  store(dictionary, key, std::move(value), true);
}

void KMCFDictionaryUtilitySetUInt32Value(Dictionary* dictionary, const char* key, std::uint32_t value) {
  store(dictionary, key, int32Bits(value), true);
}

void KMCFDictionaryUtilitySetCStringValue(Dictionary* dictionary, const char* key, const char* value) {
  storeCString(dictionary, key, value, true);
}

void KMCFDictionaryUtilitySetBooleanValue(Dictionary* dictionary, const char* key, int flag) {
  // Any nonzero flag is stored as true.
  store(dictionary, key, Value(flag != 0), true);
}

void KMCFDictionaryUtilitySetBytesValue(Dictionary* dictionary, const char* key, const char* bytes) {
  if (!bytes) return;
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes);
  // The bytes run up to the first NUL, and the NUL itself is not included.
  store(dictionary, key, Value(Bytes(begin, begin + std::strlen(bytes))), true);
}

int KMCFDictionaryUtilitySetValuesInDict(Dictionary* destination, const Dictionary* source) {
  // A null source returns 1; every other case returns 0, including a null destination or a source
  // that is the destination, where nothing is copied.
  if (!source) return 1;
  if (!destination || destination == source) return 0;
  for (const auto& [key, value] : *source) dictSetValuesInDictApplier(key, value, destination);
  return 0;
}

void dictSetValuesInDictApplier(const std::string& key, const Value& value, Dictionary* destination) {
  if (destination) destination->insert_or_assign(key, value);
}

}  // namespace km
