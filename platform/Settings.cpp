/*
 * Resolves a setting by trying the system file, then the bundle's Settings.plist, then the
 * built-in default, and derives typed accessors from that one lookup. kmValueIn reads one file and
 * accepts its value only when the type matches the built-in default, so a mistyped entry falls
 * through to the next source instead of replacing the default.
 */
#include "platform/Settings.h"

#include "platform/PropertyList.h"

namespace km {
namespace {

std::optional<Value> kmValueIn(const std::filesystem::path& file, std::string_view key,
                               const Value* builtIn) {
  std::error_code error;
  // The error_code overload makes a missing or unreadable path give false instead of throwing.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  const auto list = readPropertyList(file);
  const Dictionary* dictionary = list ? list->dictionary() : nullptr;
  const Value* value = dictionary ? find(*dictionary, key) : nullptr;
  // E.g. KMSNMPAttempts written as the string "3" against the built-in integer is passed over; a
  // key with no built-in default accepts any type.
  if (value == nullptr || (builtIn != nullptr && value->type() != builtIn->type())) return std::nullopt;
  return *value;
}

}  // namespace

const Dictionary& builtInSettings() {
  // Built on the first call and shared afterwards; a function-local static is initialised once
  // even with concurrent callers.
  static const Dictionary defaults{
      {kSnmpCommunitySettingKey, Value("tamarind")},
      {kSnmpAlternateCommunitySettingKey, Value("juniper")},
      {kSnmpWaitSettingKey, Value(std::int64_t{2000})},
      {kSnmpAttemptsSettingKey, Value(std::int64_t{2})},
      {kSearchServiceTypesSettingKey, Value(Array{Value("_ipp._tcp."), Value("_ipps._tcp."), Value("_printer._tcp."),
                                                  Value("_uscan._tcp."), Value("_uscans._tcp."),
                                                  Value("_scanner._tcp.")})},
      {kSearchSnmpSettingKey, Value(true)},
      {kSearchWsdSettingKey, Value(true)},
      {kSearchQueuesSettingKey, Value(true)},
      {kSearchScannersSettingKey, Value(true)},
      {kSearchDomainsSettingKey, Value(Array{})},
      {kSearchAddressesSettingKey, Value(Array{})},
      {kSearchRangeRateSettingKey, Value(std::int64_t{200})},
  };
  return defaults;
}

std::optional<Value> setting(std::string_view key, const Bundle& bundle, const std::filesystem::path& systemFile) {
  const Value* builtIn = find(builtInSettings(), key);
  if (auto value = kmValueIn(systemFile, key, builtIn)) return value;
  if (const auto resource = bundle.pathForResource("Settings", "plist")) {
    if (auto value = kmValueIn(*resource, key, builtIn)) return value;
  }
  if (builtIn != nullptr) return *builtIn;
  return std::nullopt;
}

std::optional<Value> setting(std::string_view key) { return setting(key, *Bundle::main(), kSystemSettingsPath); }

std::optional<std::string> settingString(std::string_view key, const Bundle& bundle,
                                         const std::filesystem::path& systemFile) {
  const auto value = setting(key, bundle, systemFile);
  if (!value || value->string() == nullptr) return std::nullopt;
  return *value->string();
}

std::optional<std::string> settingString(std::string_view key) {
  return settingString(key, *Bundle::main(), kSystemSettingsPath);
}

std::optional<std::int64_t> settingInteger(std::string_view key) {
  const auto value = setting(key);
  // Nothing for a value of another type; there is no conversion from real or string.
  return value ? value->integer() : std::nullopt;
}

std::vector<std::string> settingStringList(std::string_view key, const Bundle& bundle,
                                           const std::filesystem::path& systemFile) {
  std::vector<std::string> strings;
  const auto value = setting(key, bundle, systemFile);
  // A non-array value gives an empty list; ["a", 5, "b"] gives "a" and "b".
  if (const Array* entries = value ? value->array() : nullptr) {
    for (const Value& entry : *entries) {
      if (entry.string() != nullptr) strings.push_back(*entry.string());
    }
  }
  return strings;
}

}  // namespace km
