#include "tools/kmdev/Sources.h"

#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {

Value sourcesValue(const std::vector<search::SourceState>& sources) {
  Dictionary result;
  for (const auto& source : sources) {
    Array seen;
    for (const auto& device : source.seen) {
      seen.push_back(Value(Dictionary{{"maker", Value(device.maker)},
                                      {"model", Value(device.model)},
                                      {"supported", Value(device.supported)}}));
    }
    Dictionary entry{{"state", Value(source.state)}, {"seen", Value(std::move(seen))}};
    if (!source.working() || !source.reason.empty()) {
      entry.emplace("reason", Value(source.reason));
      entry.emplace("remedy", Value(source.remedy));
    }
    result.emplace(source.name, Value(std::move(entry)));
  }
  return Value(std::move(result));
}

void printSourceProblems(std::FILE* out, const std::vector<search::SourceState>& sources) {
  for (const auto& source : sources) {
    if (source.working() && source.reason.empty()) continue;
    // The reason may quote a device's name.
    std::fprintf(out, "kmdev: %s: %s; %s\n", source.name.c_str(), terminalText(source.reason).c_str(),
                 source.remedy.c_str());
  }
}

}  // namespace km::kmdev
