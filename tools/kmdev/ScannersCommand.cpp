/*
 * Lists the scanners SANE reports, judges each model against the model table and reports the
 * scanner source's state as the search would. The listing runs under runUnlessInterrupted, so an
 * interrupt cancels it. Each device then yields a finding, a verdict, a deduplicated entry in the
 * source's seen list and either a text line or a JSON entry. Problems go to stderr in both modes,
 * and the exit status separates a broken source, no supported scanner and success.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "search/ModelInfo.h"
#include "search/ModelVerdict.h"
#include "search/sources/ScannerSource.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Interrupt.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"
#include "tools/kmdev/Sources.h"

namespace km::kmdev {

namespace {

// Returned when the source worked but no listed scanner is supported, an empty listing included.
constexpr int kExitNotSupported = 2;

}  // namespace

int runScanners(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  const auto bundle = Bundle::main();
  const Interrupt interrupt(g_main_context_default());
  SaneListing listing;
  // A false result means the interrupt arrived before the listing finished.
  if (!runUnlessInterrupted(interrupt, g_main_context_default(), [&](const StopToken& cancel) {
        listing = SaneListDevices(kSaneListingTimeout, &cancel);
      })) {
    return Interrupt::kExitInterrupted;
  }
  const auto supportedModels = search::ModelInfo::getModelNameList(*bundle);
  // The source's state as `kmdev search --json` gives it.
  search::SourceStatus status{search::SourceKind::Scanners, {}, {}};
  if (auto problem = search::scannerProblem(listing)) status.problems.push_back(std::move(*problem));
  bool supported = false;
  Array scanners;
  for (const SaneDevice& device : listing.devices) {
    const search::Finding finding = search::scannerFinding(device);
    const bool verdict = search::judgeModels({finding.model}, supportedModels).supported;
    // One supported device is enough for a success exit.
    supported = supported || verdict;
    const search::SeenDevice seen{finding.maker, finding.model, verdict};
    // Two devices with the same maker, model and verdict add a single seen entry.
    if (std::find(status.seen.begin(), status.seen.end(), seen) == status.seen.end()) status.seen.push_back(seen);
    if (!options.json) {
      std::printf("%s  %s  %s (%s)\n", terminalText(finding.uri).c_str(), terminalText(finding.name).c_str(),
                  terminalText(device.type).c_str(), verdict ? "supported" : "not supported");
      continue;
    }
    Dictionary entry{{"device", Value(device.name)}, {"uri", Value(finding.uri)},   {"maker", Value(finding.maker)},
                     {"model", Value(finding.model)}, {"type", Value(device.type)}, {"supported", Value(verdict)},
                     {"addresses", Value(Array(finding.addresses.begin(), finding.addresses.end()))}};
    // host and uuid appear only when the finding has them.
    if (!finding.host.empty()) entry.emplace("host", Value(finding.host));
    if (!finding.uuid.empty()) entry.emplace("uuid", Value(finding.uuid));
    scanners.push_back(Value(std::move(entry)));
  }
  if (options.json) {
    // Built from this one status, so only its scanners entry is taken.
    const Value sources = sourcesValue(*bundle, {status});
    std::printf("%s\n", toJson(Value(Dictionary{{"scanners", Value(std::move(scanners))},
                                                {"source", *find(*sources.dictionary(), "scanners")}}))
                            .c_str());
  }
  printSourceProblems(stderr, *bundle, {status});
  // A source that could not work fails even if some devices were listed.
  if (!status.working()) return kExitFailure;
  return supported ? kExitOk : kExitNotSupported;
}

}  // namespace km::kmdev
