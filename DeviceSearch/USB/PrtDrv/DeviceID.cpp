#include "DeviceSearch/USB/PrtDrv/DeviceID.h"

#include <algorithm>
#include <new>

#include "platform/Utf8.h"

namespace km {

namespace {

constexpr DeviceIDRange kNotFound{-1, 0};

// ASCII-only folding: bytes of multi-byte UTF-8 sequences are >= 0x80 and stay as they are, so an
// ASCII needle can never match inside a character.
constexpr char foldAscii(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldAscii(x) == foldAscii(y); });
}

// First case-insensitive occurrence of needle in haystack; an empty needle never matches.
std::size_t findNoCase(std::string_view haystack, std::string_view needle) noexcept {
  if (needle.empty() || needle.size() > haystack.size()) {
    return std::string_view::npos;
  }
  for (std::size_t at = 0; at + needle.size() <= haystack.size(); ++at) {
    if (equalsNoCase(haystack.substr(at, needle.size()), needle)) {
      return at;
    }
  }
  return std::string_view::npos;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
  return !prefix.empty() && prefix.size() <= text.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// Where the field named key starts in a UTF-8 deviceID: a key counts only at the start of a field
// (the string's start, or behind a ";" and any spaces), so that "XMDL:" or a value holding "MDL:"
// never passes for the model. A key that is not UTF-8 itself could match part of a character and
// split it, so it matches nothing.
std::size_t findFieldKey(std::string_view deviceID, const char* key) noexcept {
  if (key == nullptr || !isValidUtf8(key)) {
    return std::string_view::npos;
  }
  for (std::size_t field = 0; field < deviceID.size();) {
    while (field < deviceID.size() && deviceID[field] == ' ') ++field;
    if (startsWithNoCase(deviceID.substr(field), key)) {
      return field;
    }
    const auto end = deviceID.find(kDeviceIDFieldDelimiter, field);
    if (end == std::string_view::npos) break;
    field = end + 1;
  }
  return std::string_view::npos;
}

// Ranges come from DelimitSubstring, which keeps positive lengths inside the string.
std::string_view slice(std::string_view text, DeviceIDRange range) noexcept {
  if (range.length <= 0) {
    return {};
  }
  return text.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
}

}  // namespace

DeviceIDRange DelimitSubstring(std::string_view text, char delimiter, std::int64_t location,
                               std::int64_t length) {
  if (length <= 0) {
    return {location, length};
  }
  const auto size = static_cast<std::int64_t>(text.size());
  if (location < 0 || location >= size) {
    return {location, 0};
  }
  length = std::min(length, size - location);

  while (text[static_cast<std::size_t>(location)] == ' ') {
    ++location;
    if (--length == 0) {
      return {location, 0};
    }
  }

  const char wanted = foldAscii(delimiter);
  for (std::int64_t at = location; at < location + length; ++at) {
    if (foldAscii(text[static_cast<std::size_t>(at)]) == wanted) {
      return {location, at - location};
    }
  }
  return {location, length};
}

std::optional<std::size_t> DeviceIDFindValue(std::string_view deviceID, const char* key, const char* alternateKey) {
  if (key == nullptr) {
    return std::nullopt;
  }
  // The key wins wherever it stands; the alternate key is only a fallback for devices that do not
  // send the short form.
  const char* found = key;
  std::size_t at = findFieldKey(deviceID, found);
  if (at == std::string_view::npos && alternateKey != nullptr) {
    found = alternateKey;
    at = findFieldKey(deviceID, found);
  }
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return at + std::string_view(found).size();
}

std::optional<std::string> DeviceIDCreateValueList(std::string_view deviceID, const char* key,
                                                   const char* alternateKey) {
  // The string comes from the device; anything that is not UTF-8 is not a device ID.
  const auto value = isValidUtf8(deviceID) ? DeviceIDFindValue(deviceID, key, alternateKey) : std::nullopt;
  if (!value) {
    return std::nullopt;
  }
  const auto start = static_cast<std::int64_t>(*value);
  const auto range =
      DelimitSubstring(deviceID, kDeviceIDFieldDelimiter, start, static_cast<std::int64_t>(deviceID.size()) - start);
  try {
    return std::string(slice(deviceID, range));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

DeviceIDRange DeviceIDSupportedValue(std::string_view supportedList, std::string_view deviceID,
                                     const char* key, const char* alternateKey) {
  const auto values = DeviceIDCreateValueList(deviceID, key, alternateKey);
  if (!values || values->empty()) {
    return kNotFound;
  }
  // A value list exists, so key is non-null; this tells which of the two keys produced it.
  const bool fromKey = findFieldKey(deviceID, key) != std::string_view::npos;

  const auto valuesSize = static_cast<std::int64_t>(values->size());
  const auto listSize = static_cast<std::int64_t>(supportedList.size());

  // Both walks continue behind the item's delimiter. (Stepping by the item's length from the scan
  // position instead would land inside an item preceded by spaces and match its tail.)
  for (std::int64_t pos = 0; pos < valuesSize;) {
    const auto item = DelimitSubstring(*values, kDeviceIDListDelimiter, pos, valuesSize - pos);
    const auto itemText = slice(*values, item);

    for (std::int64_t scan = 0; !itemText.empty() && scan < listSize;) {
      const auto entry = DelimitSubstring(supportedList, kDeviceIDListDelimiter, scan, listSize - scan);
      const auto entryText = slice(supportedList, entry);
      if (fromKey) {
        if (findNoCase(entryText, itemText) != std::string_view::npos) {
          return {scan, listSize - scan};
        }
      } else if (startsWithNoCase(entryText, itemText) && item.length == listSize - scan) {
        // Alternate key: the match must reach the list's end, so only an unindented last entry equal to the value counts.
        return {entry.location, item.length};
      }
      scan = entry.location + entry.length + 1;
    }
    pos = item.location + item.length + 1;
  }
  return kNotFound;
}

std::int32_t DeviceIDSupportedLookup(std::string_view deviceID) {
  const bool any = DeviceIDCreateValueList(deviceID, kDeviceIDCommandSetKey, kDeviceIDCommandSetAlternateKey) ||
                   DeviceIDCreateValueList(deviceID, kDeviceIDModelKey, kDeviceIDModelAlternateKey) ||
                   DeviceIDCreateValueList(deviceID, kDeviceIDManufacturerKey, kDeviceIDManufacturerAlternateKey);
  return any ? 1 : 0;
}

}  // namespace km
