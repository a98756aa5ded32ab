// kmdev queues: the print queues the search's queue source lists, each with the model it names and
// whether the model table supports it.
#include <cstdio>

#include "search/ModelInfo.h"
#include "search/ModelVerdict.h"
#include "search/sources/QueueSource.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {
namespace {

// Passed to listPrintQueues as the time limit for the listing.
constexpr std::chrono::milliseconds kTimeout{2000};

// Gives the word for a listing failure, used both as the JSON "state" and in the stderr message;
// Refused reads as "failed".
const char* failureWord(QueueFailure failure) {
  switch (failure) {
    case QueueFailure::None:
      return "ok";
    case QueueFailure::Unavailable:
      return "unavailable";
    case QueueFailure::NoScheduler:
      return "no-scheduler";
    case QueueFailure::NoAnswer:
      return "no-answer";
    case QueueFailure::Refused:
      return "failed";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

}  // namespace

int runQueues(const Options& options) {
  const QueueListing listing = listPrintQueues(kTimeout, nullptr);
  const auto supportedModels = search::ModelInfo::getModelNameList();
  std::string detail = listing.detail;
  // When the listing names a missing library, its explanation replaces the server's own detail in
  // both the JSON and the stderr message.
  if (listing.missing) detail = MissingLibraryText(*listing.missing);
  Array queues;
  for (const PrintQueue& queue : listing.queues) {
    const search::Finding finding = search::queueFinding(queue, supportedModels);
    // A queue whose make and model names no device is reported as generic, and that word wins over
    // the supported verdict in the text line.
    const bool generic = search::namesNoDevice(queue.makeAndModel);
    // The verdict is on the model the finding extracted, not on the raw make-and-model string.
    const bool supported = search::judgeModels({finding.model}, supportedModels).supported;
    if (!options.json) {
      std::printf("%s\t%s\t%s\t%s\n", terminalText(queue.name).c_str(), terminalText(queue.deviceUri).c_str(),
                  terminalText(queue.makeAndModel).c_str(),
                  generic ? "generic" : supported ? "supported" : "not supported");
      continue;
    }
    queues.push_back(Value(Dictionary{{"name", Value(queue.name)},
                                      {"uri", Value(queue.uri)},
                                      {"makeAndModel", Value(queue.makeAndModel)},
                                      {"deviceUri", Value(queue.deviceUri)},
                                      {"state", Value(static_cast<std::int64_t>(queue.state))},
                                      {"model", Value(finding.model)},
                                      {"generic", Value(generic)},
                                      {"supported", Value(supported)}}));
  }
  // The JSON document is printed even when the listing failed, so stdout still holds the server,
  // the state word and any queues, while the failure itself goes to stderr below.
  if (options.json) {
    Dictionary result{{"server", Value(listing.server)},
                      {"state", Value(failureWord(listing.failure))},
                      {"queues", Value(std::move(queues))}};
    if (!detail.empty()) result.emplace("detail", Value(detail));
    std::printf("%s\n", toJson(Value(std::move(result))).c_str());
  }
  // Any failure other than None ends with the failure exit status, after both outputs.
  if (listing.failure != QueueFailure::None) {
    std::fprintf(stderr, "kmdev queues: %s at %s%s%s\n", failureWord(listing.failure), terminalText(listing.server).c_str(),
                 detail.empty() ? "" : ": ", terminalText(detail).c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace km::kmdev
