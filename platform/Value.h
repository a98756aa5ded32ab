#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace km {

class Value;

using Bytes = std::vector<std::uint8_t>;
using Array = std::vector<Value>;
// Ordered by key so that iteration, comparison and written property lists are deterministic.
using Dictionary = std::map<std::string, Value, std::less<>>;

// A property-list value: string (UTF-8), integer, real, boolean, data, array or dictionary.
// Values are owned by whoever holds them; containers own their elements.
class Value {
 public:
  enum class Type { String, Integer, Real, Boolean, Data, Array, Dictionary };

  Value() : storage_(std::string()) {}
  Value(std::string text) : storage_(std::move(text)) {}
  Value(std::string_view text) : storage_(std::string(text)) {}
  Value(const char* text) : storage_(std::string(text)) {}
  template <std::same_as<bool> B>
  Value(B flag) : storage_(flag) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Value(I number) : storage_(static_cast<std::int64_t>(number)) {}
  template <std::floating_point F>
  Value(F number) : storage_(static_cast<double>(number)) {}
  Value(Bytes data) : storage_(std::move(data)) {}
  Value(Array array) : storage_(std::move(array)) {}
  Value(Dictionary dictionary) : storage_(std::move(dictionary)) {}

  Type type() const { return static_cast<Type>(storage_.index()); }

  const std::string* string() const { return std::get_if<std::string>(&storage_); }
  std::optional<std::int64_t> integer() const;
  std::optional<double> real() const;
  std::optional<bool> boolean() const;
  const Bytes* data() const { return std::get_if<Bytes>(&storage_); }
  const Array* array() const { return std::get_if<Array>(&storage_); }
  Array* array() { return std::get_if<Array>(&storage_); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&storage_); }
  Dictionary* dictionary() { return std::get_if<Dictionary>(&storage_); }

  friend bool operator==(const Value& a, const Value& b) { return a.storage_ == b.storage_; }

 private:
  // The order matches Type.
  std::variant<std::string, std::int64_t, double, bool, Bytes, Array, Dictionary> storage_;
};

// Borrowed lookup: the value stored under key, or nullptr.
const Value* find(const Dictionary& dictionary, std::string_view key);
// The string at key; "" when there is none or it is not a string.
std::string stringAt(const Dictionary& dictionary, std::string_view key);

}  // namespace km
