#pragma once

// Field access for IEEE 1284 device identification strings, the text a printer-class USB device
// returns to GET_DEVICE_ID: "KEY:value;" fields, some values being ","-separated lists.
//
// Strings are UTF-8. Positions and lengths count bytes; the keys and delimiters are ASCII, so every
// range these functions report starts and ends on a character boundary. Key matching folds ASCII
// letters only, which is all the (ASCII) keys need.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace km {

// Byte range within a string; location -1 with length 0 means "not found".
struct DeviceIDRange {
  std::int64_t location;
  std::int64_t length;

  friend bool operator==(const DeviceIDRange&, const DeviceIDRange&) = default;
};

// Every field is looked up under a key and, only when the key is absent, an alternate key.
inline constexpr char kDeviceIDCommandSetKey[] = "CMD:";
inline constexpr char kDeviceIDCommandSetAlternateKey[] = "COMMAND SET:";
inline constexpr char kDeviceIDModelKey[] = "MDL:";
inline constexpr char kDeviceIDModelAlternateKey[] = "MODEL:";
// Spelled as devices send it (no second "I").
inline constexpr char kDeviceIDCompatibleIDKey[] = "CID:";
inline constexpr char kDeviceIDCompatibleIDAlternateKey[] = "COMPATIBLITY ID:";
inline constexpr char kDeviceIDManufacturerKey[] = "MFG:";
inline constexpr char kDeviceIDManufacturerAlternateKey[] = "MANUFACTURER:";
inline constexpr char kDeviceIDSerialNumberKey[] = "SERN:";
inline constexpr char kDeviceIDSerialNumberAlternateKey[] = "SN:";

inline constexpr char kDeviceIDFieldDelimiter = ';';
inline constexpr char kDeviceIDListDelimiter = ',';

// Range of the first item of text's part (location, length): leading spaces (U+0020 only) skipped,
// ending before the first delimiter or at the end of the part.
// A length of 0 or less comes back unchanged. The part is clipped to the end of the string; a
// location outside the string (negative, or at or past its end) gives the empty range
// (location, 0). Nothing outside text is ever read.
DeviceIDRange DelimitSubstring(std::string_view text, char delimiter, std::int64_t location,
                               std::int64_t length);

// Where the value of the field named by key (or by alternateKey when no field carries key) starts
// in deviceID: right behind the key. Keys match whole, at the start of a field (the string's start,
// or behind a ";" and any spaces), with ASCII case folded.
// nullopt when neither key names a field or key is null. An empty key, or one that is not valid
// UTF-8, never matches; the rest of deviceID need not be UTF-8.
std::optional<std::size_t> DeviceIDFindValue(std::string_view deviceID, const char* key, const char* alternateKey);

// Value of the field that DeviceIDFindValue finds, up to the next ";" or the end, leading spaces
// removed and trailing spaces kept. An empty value is a present field. nullopt also when deviceID
// is not valid UTF-8.
std::optional<std::string> DeviceIDCreateValueList(std::string_view deviceID, const char* key,
                                                   const char* alternateKey);

// Range in supportedList (a ","-separated list) of the first device value that the list accepts;
// length > 0 when a value was accepted, {-1, 0} when none was.
// With the key's own field an entry accepts a device value that it contains (ASCII case folded) and
// the range runs from where that entry's scan began to the end of supportedList. With the alternate
// key's field only an entry that starts at its scan position, ends the list and equals the value
// is accepted; the range is then that entry.
DeviceIDRange DeviceIDSupportedValue(std::string_view supportedList, std::string_view deviceID,
                                     const char* key, const char* alternateKey);

// 1 when deviceID carries a command-set, model or manufacturer field under either of its keys, else 0.
std::int32_t DeviceIDSupportedLookup(std::string_view deviceID);

}  // namespace km
