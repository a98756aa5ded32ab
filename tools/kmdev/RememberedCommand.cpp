/*
 * Lists and forgets the network addresses the search remembers, reading them from the user's
 * remembered-addresses file. Both commands first locate that file through rememberedFile and fail
 * when it has no location. runRemembered prints each entry with its count of silent searches, as
 * JSON or as a table. runForget checks that the host is in the list before asking the search code
 * to rewrite the file without it.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "search/Addresses.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {
namespace {

// The user's file, or why there is none.
std::optional<std::filesystem::path> rememberedFile(const char* command) {
  // Empty when neither variable is set, so the caller exits with failure after this message names
  // the command.
  auto file = search::rememberedAddressesPath();
  if (!file) std::fprintf(stderr, "kmdev %s: neither XDG_CONFIG_HOME nor HOME is set\n", command);
  return file;
}

}  // namespace

int runRemembered(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  const auto file = rememberedFile("remembered");
  if (!file) return kExitFailure;
  const auto devices = search::rememberedAddresses(*file);
  if (options.json) {
    Array list;
    for (const auto& device : devices) {
      list.emplace_back(Dictionary{{"address", Value(device.address)},
                                   {"model", Value(device.model)},
                                   {"silentSearches", Value(static_cast<std::int64_t>(device.silentSearches))},
                                   {"forgettable", Value(device.silentSearches >= search::kSilentSearchesToForget)}});
    }
    std::printf("%s\n", toJson(Value(Dictionary{{"file", Value(file->string())}, {"remembered", Value(std::move(list))}}))
                            .c_str());
    return kExitOk;
  }
  // An empty or absent list is not an error; the path is printed so the user sees which file was
  // read.
  if (devices.empty()) {
    std::printf("No device is remembered (%s).\n", file->c_str());
    return kExitOk;
  }
  std::printf("%-32s %-24s %s\n", "ADDRESS", "MODEL", "SILENT SEARCHES");
  for (const auto& device : devices) {
    std::printf("%-32s %-24s %d%s\n", terminalText(device.address).c_str(), terminalText(device.model).c_str(),
                device.silentSearches,
                device.silentSearches >= search::kSilentSearchesToForget ? " (gone? 'kmdev forget' it)" : "");
  }
  return kExitOk;
}

int runForget(const Options& options) {
  // Exactly one host is required.
  if (options.arguments.size() != 1) return kExitUsage;
  const std::string& host = options.arguments.front();
  const auto file = rememberedFile("forget");
  if (!file) return kExitFailure;
  const auto devices = search::rememberedAddresses(*file);
  // Matching goes through sameAddress rather than string equality, and an unknown host fails here
  // so the file is left untouched.
  const bool known = std::any_of(devices.begin(), devices.end(), [&](const search::RememberedAddress& device) {
    return search::sameAddress(device.address, host);
  });
  if (!known) {
    std::fprintf(stderr, "kmdev forget: %s is not remembered\n", terminalText(host).c_str());
    return kExitFailure;
  }
  // Any status other than Ok is reported as a failure to rewrite the file.
  if (search::forgetAddress(host, *file) != PlistStatus::Ok) {
    std::fprintf(stderr, "kmdev forget: %s could not be rewritten\n", file->c_str());
    return kExitFailure;
  }
  std::printf("Forgot %s.\n", terminalText(host).c_str());
  return kExitOk;
}

}  // namespace km::kmdev
