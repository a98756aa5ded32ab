#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/QmCatalog.h"
#include "platform/Value.h"

namespace km {

// A resource directory: Info.plist, resources by name and type, and the default strings table
// ("Localizable") as compiled translation catalogues translations/Localizable_<language>.qm.
class Bundle {
 public:
  // languages: most preferred first, e.g. {"de_AT", "de"}; the development language ("en", or
  // CFBundleDevelopmentRegion from Info.plist) is tried last.
  explicit Bundle(std::filesystem::path resourceDirectory,
                  const std::vector<std::string>& languages = preferredLanguages());

  // The program's own bundle: <executable dir>/resources in the build tree, or
  // <executable dir>/../share/kmsearch when installed. A host or test may put another in place.
  static std::shared_ptr<const Bundle> main();
  static void setMain(std::shared_ptr<const Bundle> bundle);

  // Languages from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, each followed by its bare language.
  static std::vector<std::string> preferredLanguages();

  const std::filesystem::path& resourceDirectory() const { return directory_; }
  // Info.plist as a dictionary; empty when missing or not a dictionary.
  const Dictionary& infoDictionary() const { return info_; }
  // The file name.type in the resource directory, or in its given subdirectory, when it exists.
  std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                       std::string_view subdirectory = {}) const;
  // The translation of key; for a key without one, the fallback when it is non-empty, else the key.
  std::string localizedString(std::string_view key, std::string_view fallback = {}) const;
  // The language whose catalogue was loaded, empty when none was.
  const std::string& language() const { return language_; }

 private:
  std::filesystem::path directory_;
  Dictionary info_;
  std::optional<QmCatalog> strings_;
  std::string language_;
};

}  // namespace km
