/*
 * Normalizes a UUID string: it trims blanks, drops a leading "urn:uuid:" matched without regard to
 * case, trims again and lowercases, so " URN:UUID: AB-CD " becomes "ab-cd".
 */
#include "DeviceSearch/Network/Http/Uuid.h"

#include <algorithm>
#include <cctype>

namespace km {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  // Each char goes through unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::string UuidText(std::string_view text) {
  text = trimmed(text);
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() >= kUrn.size() && lowered(text.substr(0, kUrn.size())) == kUrn) text.remove_prefix(kUrn.size());
  return lowered(trimmed(text));
}

}  // namespace km
