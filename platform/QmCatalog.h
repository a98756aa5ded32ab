#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace km {

// The messages of one context of a compiled translation catalogue (.qm, as written by lrelease),
// keyed by source text. Read without the toolkit so that the library can stay free of it.
class QmCatalog {
 public:
  // Empty optional for anything that is not a well-formed catalogue.
  static std::optional<QmCatalog> parse(std::span<const std::uint8_t> bytes, std::string_view context);
  static std::optional<QmCatalog> read(const std::filesystem::path& path, std::string_view context);

  const std::string* find(std::string_view source) const;
  std::size_t size() const { return messages_.size(); }

 private:
  std::unordered_map<std::string, std::string> messages_;
};

}  // namespace km
