#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Value.h"

namespace km::search {

inline constexpr char kModelNameKey[] = "name";
inline constexpr char kModelProKey[] = "FineReader Pro";
inline constexpr char kModelSprintKey[] = "FineReader Sprint";

// The supported-model table, the resource ModelInfo.plist: model name -> row with the two edition
// flags. Read anew on every call; the table is small and never written.
class ModelInfo {
 public:
  ModelInfo() = delete;

  // Every supported model name; empty optional when the table is missing or not a dictionary.
  static std::optional<std::vector<std::string>> getModelNameList(const Bundle& bundle = *Bundle::main());

  // {name, Pro flag, Sprint flag}; a flag is true only for a non-zero number in the model's row.
  static Dictionary initWithName(std::string_view name, const Bundle& bundle = *Bundle::main());
};

struct Editions {
  bool pro = false;
  bool sprint = false;
};

// The editions the found models call for: each flag is the OR over the models, every name looked up
// in turn, duplicates included.
Editions editionsForModels(const std::vector<std::string>& models, const Bundle& bundle = *Bundle::main());

}  // namespace km::search
