/*
 * Runs the application's device search once on the main run loop and prints what it decided.
 * Arguments are checked first, with every --range parsed before anything starts. The engine is
 * then given address and range providers and started with a decision period, and the loop runs
 * until its outcome callback fires, an interrupt arrives or a deadline passes. The found models
 * pick the download offers, and the output, the source problems on stderr and the exit status all
 * follow from the outcome's models and source states.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Range/KMAddressRange.h"
#include "platform/Settings.h"
#include "search/Addresses.h"
#include "search/Downloads.h"
#include "search/ModelInfo.h"
#include "search/SearchEngine.h"
#include "search/SearchTimer.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Interrupt.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"
#include "tools/kmdev/Sources.h"

namespace km::kmdev {

namespace {

// Used only when nothing was found and every source worked; see exitStatus.
constexpr int kExitNotFound = 2;

// [{"model", "supported", "ways": [{"type", "addresses", "uri"}]}]
Value devicesJson(const std::vector<search::FoundDevice>& devices) {
  Array list;
  for (const auto& device : devices) {
    Array ways;
    for (const auto& way : device.ways) {
      Dictionary entry;
      entry.emplace("type", Value(way.type));
      entry.emplace("addresses", Value(Array(way.addresses.begin(), way.addresses.end())));
      entry.emplace("uri", Value(way.uri));
      ways.emplace_back(std::move(entry));
    }
    Dictionary entry;
    entry.emplace("model", Value(device.model));
    entry.emplace("supported", Value(device.supported));
    entry.emplace("ways", Value(std::move(ways)));
    list.emplace_back(std::move(entry));
  }
  return Value(std::move(list));
}

// Nothing found is only "none found" when every source could look.
int exitStatus(const std::vector<std::string>& found, const std::vector<search::SourceStatus>& sources) {
  if (!found.empty()) return kExitOk;
  // For example, no models with one source unable to look gives kExitFailure rather than
  // kExitNotFound.
  return search::everySourceWorked(sources) ? kExitNotFound : kExitFailure;
}

}  // namespace

int runSearch(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  // --period, from 1 to 3600 seconds with 5 by default, is the length of each decision period.
  const auto seconds = integerOption(options, "--period", 5, 1, 3600);
  if (!seconds) return kExitUsage;
  const std::vector<std::string> ranges = options.allValues("--range");
  for (const auto& range : ranges) {
    // A malformed --range is a usage error before any search starts.
    if (const KMRangeParse parse = KMParseAddressRange(range); !parse.ok()) {
      std::fprintf(stderr, "kmdev: --range %s: %s\n", terminalText(range).c_str(), KMRangeErrorText(parse.error).c_str());
      return kExitUsage;
    }
  }
  const auto bundle = Bundle::main();
  const Interrupt interrupt(g_main_context_default());

  // The application's search, its results on this thread's run loop, decided after one or two periods.
  search::SearchEnvironment environment;
  // The --address values are captured now; the engine calls this provider for its addresses, which
  // searchAddresses builds from the bundle, the system settings path, the remembered-addresses
  // file and these extras.
  environment.addresses = [bundle, extra = options.allValues("--address")] {
    return search::searchAddresses(*bundle, kSystemSettingsPath, search::rememberedAddressesPath(), extra);
  };
  environment.ranges = [ranges] { return search::searchRanges(search::rememberedAddressesPath(), ranges); };
  std::optional<search::SearchOutcome> outcome;
  {
    search::SearchEngine engine(*bundle, std::move(environment), g_main_context_default());
    // The callback stores the decision, which ends the run loop below.
    engine.startDeciding(std::chrono::seconds(*seconds), [&](search::SearchOutcome decided) { outcome = std::move(decided); });
    // The wait allows every period plus 60 seconds, so --period 5 waits at most 5 × kPeriods + 60
    // seconds before giving up.
    runRunLoopUntil([&] { return outcome || interrupt.happened(); },
                    std::chrono::seconds(*seconds * search::SearchTimer::kPeriods + 60), g_main_context_default());
  }
  if (interrupt.happened()) return Interrupt::kExitInterrupted;
  // No outcome means the deadline passed without a decision.
  if (!outcome) {
    std::fprintf(stderr, "kmdev: the search did not finish\n");
    return kExitFailure;
  }
  const std::vector<std::string>& found = outcome->models;
  const std::vector<search::SourceStatus>& sources = outcome->sources;
  const int periods = outcome->periods;

  const search::Editions editions = search::editionsForModels(found, *bundle);
  struct Offer {
    const char* edition;
    bool offered;
    const char* path;
  };
  // One offer per edition, each shown only when editionsForModels marked it for the found models.
  const Offer offers[] = {{search::kModelProKey, editions.pro, search::kProDownloadPath},
                          {search::kModelSprintKey, editions.sprint, search::kSprintDownloadPath}};
  if (options.json) {
    Array models(found.begin(), found.end());
    Array offered;
    for (const auto& offer : offers) {
      if (offer.offered) {
        offered.push_back(Value(Dictionary{{"edition", Value(offer.edition)},
                                           {"url", Value(search::downloadAddress(offer.path, *bundle))}}));
      }
    }
    std::printf("%s\n", toJson(Value(Dictionary{{"found", Value(std::move(models))},
                                                {"devices", devicesJson(outcome->devices)},
                                                {"offers", Value(std::move(offered))},
                                                {"periods", Value(periods)},
                                                {"sources", sourcesValue(*bundle, sources)}}))
                            .c_str());
  } else if (found.empty()) {
    std::printf("%s\n", bundle->localizedString("TITLE_NOTFOUND").c_str());
  } else {
    // Text output reports how many periods the decision took, then each model and each offer.
    std::printf("decided after %d period%s\n", periods, periods == 1 ? "" : "s");
    for (const auto& model : found) std::printf("found   %s\n", terminalText(model).c_str());
    for (const auto& offer : offers) {
      if (offer.offered) std::printf("offer   %s  %s\n", offer.edition, search::downloadAddress(offer.path, *bundle).c_str());
    }
  }
  // Devices a source saw that the model table does not support are listed only in the text output.
  if (!options.json) {
    for (const auto& source : sources) {
      for (const auto& device : source.seen) {
        if (!device.supported) {
          std::printf("seen    %s %s (not supported)\n", terminalText(device.maker).c_str(),
                      terminalText(device.model).c_str());
        }
      }
    }
  }
  // Source problems reach stderr in both modes, before the exit status is decided.
  printSourceProblems(stderr, *bundle, sources);
  return exitStatus(found, sources);
}

}  // namespace km::kmdev
