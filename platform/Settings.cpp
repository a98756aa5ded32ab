#include "platform/Settings.h"

#include "platform/PropertyList.h"

namespace km {
namespace {

std::optional<std::string> kmStringIn(const std::filesystem::path& file, std::string_view key) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  const auto list = readPropertyList(file);
  const Dictionary* dictionary = list ? list->dictionary() : nullptr;
  const Value* value = dictionary ? find(*dictionary, key) : nullptr;
  if (value == nullptr || value->string() == nullptr) return std::nullopt;
  return *value->string();
}

}  // namespace

std::optional<std::string> settingString(std::string_view key, const Bundle& bundle,
                                         const std::filesystem::path& systemFile) {
  if (auto value = kmStringIn(systemFile, key)) return value;
  const auto defaults = bundle.pathForResource("Settings", "plist");
  return defaults ? kmStringIn(*defaults, key) : std::nullopt;
}

std::optional<std::string> settingString(std::string_view key) {
  return settingString(key, *Bundle::main(), kSystemSettingsPath);
}

}  // namespace km
