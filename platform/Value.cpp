/*
 * Typed accessors and lookups for property-list values; each accessor answers only for its own
 * alternative, with no conversion.
 */
#include "platform/Value.h"

namespace km {

std::optional<std::int64_t> Value::integer() const {
  if (const auto* n = std::get_if<std::int64_t>(&storage_)) return *n;
  return std::nullopt;
}

std::optional<double> Value::real() const {
  if (const auto* n = std::get_if<double>(&storage_)) return *n;
  return std::nullopt;
}

std::optional<bool> Value::boolean() const {
  if (const auto* b = std::get_if<bool>(&storage_)) return *b;
  return std::nullopt;
}

const Value* find(const Dictionary& dictionary, std::string_view key) {
  // The transparent comparator lets a string_view key be searched without building a std::string.
  const auto it = dictionary.find(key);
  return it == dictionary.end() ? nullptr : &it->second;
}

std::string stringAt(const Dictionary& dictionary, std::string_view key) {
  const Value* found = find(dictionary, key);
  const std::string* text = found ? found->string() : nullptr;
  return text ? *text : std::string();
}

}  // namespace km
