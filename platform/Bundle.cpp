/*
 * Loads a resource directory's Info.plist and the first translation catalogue that reads, trying
 * the preferred languages and then the development language, and answers resource and string
 * lookups against them. main() builds the process-wide bundle from the executable's location on
 * first use, under a mutex, and setMain() replaces it. Callers hold shared_ptrs, so a replaced
 * bundle stays alive for them.
 */
#include "platform/Bundle.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/PropertyList.h"

namespace km {
namespace {

constexpr std::string_view kStringsTable = "Localizable";
constexpr std::string_view kInstalledResources = "../share/kmsearch";

std::filesystem::path executableDirectory() {
  std::error_code error;
  // Reading /proc/self/exe is Linux-specific; when it fails, the current directory stands in for
  // the executable's.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path(error) : exe.parent_path();
}

std::filesystem::path defaultResourceDirectory() {
  const auto dir = executableDirectory();
  const auto local = dir / "resources";
  std::error_code error;
  if (std::filesystem::is_directory(local, error)) return local;
  // lexically_normal folds the "..", so an executable in /usr/bin gives /usr/share/kmsearch.
  return (dir / kInstalledResources).lexically_normal();
}

// "de_DE.UTF-8@euro" -> "de_DE"
std::string localeLanguage(std::string_view locale) {
  // With neither '.' nor '@' present, find_first_of gives npos and the whole string is kept.
  return std::string(locale.substr(0, locale.find_first_of(".@")));
}

std::mutex gMainMutex;
std::shared_ptr<const Bundle> gMain;

}  // namespace

Bundle::Bundle(std::filesystem::path resourceDirectory, const std::vector<std::string>& languages)
    : directory_(std::move(resourceDirectory)) {
  if (auto info = readPropertyList(directory_ / "Info.plist")) {
    if (auto* dictionary = info->dictionary()) info_ = std::move(*dictionary);
  }
  std::vector<std::string> candidates = languages;
  const Value* region = find(info_, "CFBundleDevelopmentRegion");
  candidates.push_back(region && region->string() ? *region->string() : "en");
  for (const auto& language : candidates) {
    const auto file = directory_ / "translations" / (std::string(kStringsTable) + "_" + language + ".qm");
    // The first catalogue that reads wins. When none does, strings_ and language_ stay empty, so
    // localizedString returns fallbacks.
    if (auto catalog = QmCatalog::read(file, kStringsTable)) {
      strings_ = std::move(catalog);
      language_ = language;
      break;
    }
  }
}

std::shared_ptr<const Bundle> Bundle::main() {
  std::lock_guard lock(gMainMutex);
  if (!gMain) gMain = std::make_shared<const Bundle>(defaultResourceDirectory());
  return gMain;
}

void Bundle::setMain(std::shared_ptr<const Bundle> bundle) {
  std::lock_guard lock(gMainMutex);
  gMain = std::move(bundle);
}

std::vector<std::string> Bundle::preferredLanguages() {
  std::vector<std::string> languages;
  auto add = [&](std::string language) {
    if (language.empty() || language == "C" || language == "POSIX") return;
    // Each language is followed by its part before '_': "de_AT" adds "de_AT" then "de", while "de"
    // is added once because duplicates are skipped.
    const std::string bare = language.substr(0, language.find('_'));
    for (const auto& l : {language, bare}) {
      if (std::find(languages.begin(), languages.end(), l) == languages.end()) languages.push_back(l);
    }
  };
  // LANGUAGE is a priority list, but only honoured when a locale is set at all (as gettext does).
  const char* language = std::getenv("LANGUAGE");
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = std::getenv(name); value && *value) {
      locale = value;
      break;
    }
  }
  // With LANGUAGE="fr:de_AT" and LANG="en_US.UTF-8", the result is fr, de_AT, de, en_US, en.
  if (language && *language && !locale.empty() && locale != "C" && locale != "POSIX") {
    std::string_view list(language);
    while (!list.empty()) {
      const auto colon = list.find(':');
      add(localeLanguage(list.substr(0, colon)));
      // An empty segment, as in "fr::de", reaches add() as "" and is ignored.
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
    }
  }
  add(localeLanguage(locale));
  return languages;
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                             std::string_view subdirectory) const {
  // Names come from our own code, but keep a resource lookup inside the directory regardless.
  auto plain = [](std::string_view part) {
    return part.find('/') == std::string_view::npos && part != "." && part != "..";
  };
  if (name.empty() || !plain(name) || !plain(type) || !plain(subdirectory)) return std::nullopt;
  std::string file(name);
  // An empty type gives a file name without an extension.
  if (!type.empty()) file.append(".").append(type);
  auto path = directory_ / subdirectory / file;
  std::error_code error;
  // A failing status check counts as absent, and the error_code overload keeps it from throwing.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path;
}

std::string Bundle::localizedString(std::string_view key, std::string_view fallback) const {
  if (strings_) {
    if (const std::string* text = strings_->find(key)) return *text;
  }
  return std::string(fallback.empty() ? key : fallback);
}

}  // namespace km
