#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/Value.h"

namespace km {

enum class PlistFormat { Xml, Binary };

// Status codes of the property-list reader and writer; the non-zero values are the well-known
// property-list error domain codes, so callers that log or compare them see familiar numbers.
enum class PlistStatus : int {
  Ok = 0,
  Corrupt = 3840,         // not a property list, truncated, too deep, too large or not UTF-8
  ReadStream = 3842,      // the file could not be read
  WriteStream = 3851,     // the file could not be written
  InvalidValue = 3852,    // the value cannot be represented (a string that is not UTF-8)
};

// Inputs beyond these are refused before the parser sees them: its XML and binary readers recurse
// once per nesting level and would exhaust the stack on hostile input.
inline constexpr std::size_t kPlistMaxBytes = 8 * 1024 * 1024;
inline constexpr int kPlistMaxDepth = 128;

// Parses an XML or binary property list. A date becomes a real number of seconds since
// 2001-01-01 00:00 UTC; keyed-archive UIDs are refused.
std::optional<Value> parsePropertyList(std::span<const std::uint8_t> bytes, PlistStatus* status = nullptr);
std::optional<Value> readPropertyList(const std::filesystem::path& path, PlistStatus* status = nullptr);

std::optional<std::string> serializePropertyList(const Value& value, PlistFormat format,
                                                 PlistStatus* status = nullptr);
// Replaces the file atomically: readers see the old or the new list, never a torn one. A replaced
// file keeps its mode and owner (WriteStream when the owner cannot be kept); a symbolic link is
// written through to the file it names.
PlistStatus writePropertyList(const std::filesystem::path& path, const Value& value,
                              PlistFormat format = PlistFormat::Xml);

}  // namespace km
