/*
 * Reads the model table from the bundle's ModelInfo.plist on every call and turns it into a list
 * of names, a record for one model, or the OR of the edition flags over several models. readTable
 * yields the top-level dictionary or nothing. flag reads one edition key from a row, counting
 * booleans and non-zero numbers as true. initWithName builds a three-key dictionary that
 * editionsForModels then reads back.
 */
#include "search/ModelInfo.h"

#include "platform/PropertyList.h"

namespace km::search {
namespace {

std::optional<Dictionary> readTable(const Bundle& bundle) {
  const auto path = bundle.pathForResource("ModelInfo", "plist");
  if (!path) return std::nullopt;
  auto table = readPropertyList(*path);
  // A plist that parses but whose root is not a dictionary is treated like a missing file.
  if (!table || !table->dictionary()) return std::nullopt;
  return std::move(*table->dictionary());
}

// Any property-list number counts, booleans included; anything else is false.
bool flag(const Dictionary* row, std::string_view key) {
  // A model absent from the table, or whose row is not a dictionary, arrives here with a null row
  // and gets false.
  const Value* value = row ? find(*row, key) : nullptr;
  if (!value) return false;
  if (auto b = value->boolean()) return *b;
  if (auto i = value->integer()) return *i != 0;
  if (auto r = value->real()) return *r != 0;
  return false;
}

}  // namespace

std::optional<std::vector<std::string>> ModelInfo::getModelNameList(const Bundle& bundle) {
  const auto table = readTable(bundle);
  if (!table) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(table->size());
  for (const auto& [name, row] : *table) names.push_back(name);
  return names;
}

// Unknown names still get a full dictionary: their own name, with both flags false.
Dictionary ModelInfo::initWithName(std::string_view name, const Bundle& bundle) {
  const auto table = readTable(bundle);
  const Value* row = table ? find(*table, name) : nullptr;
  const Dictionary* fields = row ? row->dictionary() : nullptr;
  return Dictionary{
      {kModelNameKey, Value(name)},
      {kModelProKey, Value(flag(fields, kModelProKey))},
      {kModelSprintKey, Value(flag(fields, kModelSprintKey))},
  };
}

Editions editionsForModels(const std::vector<std::string>& models, const Bundle& bundle) {
  Editions editions;
  for (const auto& model : models) {
    // initWithName always sets both flag keys, so the finds below have an entry to read.
    const Dictionary entry = ModelInfo::initWithName(model, bundle);
    // A flag that has become true is not read again.
    if (!editions.pro) editions.pro = find(entry, kModelProKey)->boolean().value_or(false);
    if (!editions.sprint) editions.sprint = find(entry, kModelSprintKey)->boolean().value_or(false);
  }
  return editions;
}

}  // namespace km::search
