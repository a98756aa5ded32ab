/*
 * Decides whether a device is supported by checking the models its ways name, in preference order,
 * against the model table's names. judgeProbe gathers the answered ways' models for judgeModels,
 * and settledBySupportedModel runs the same check on one answer.
 */
#include "search/ModelVerdict.h"

#include <algorithm>

namespace km::search {

ModelVerdict judgeModels(const std::vector<std::string_view>& models,
                         const std::optional<std::vector<std::string>>& supportedModels) {
  ModelVerdict verdict;
  for (const std::string_view model : models) {
    if (model.empty()) continue;
    const bool supported =
        supportedModels && std::find(supportedModels->begin(), supportedModels->end(), model) != supportedModels->end();
    // The first supported model wins at once: {"", "X", "Y"} with only Y supported gives {"Y",
    // true}.
    if (supported) return {std::string(model), true};
    // Otherwise only the first non-empty name is kept: {"X", "Y"} with neither supported gives
    // {"X", false}.
    if (verdict.model.empty()) verdict.model = model;
  }
  return verdict;
}

ModelVerdict judgeProbe(const KMProbeResult& result, const std::optional<std::vector<std::string>>& supportedModels) {
  std::vector<std::string_view> models;
  for (const auto& answer : result.answers) {
    if (answer.answered()) models.push_back(answer.model);
  }
  return judgeModels(models, supportedModels);
}

std::function<bool(const KMProbeAnswer&)> settledBySupportedModel(std::optional<std::vector<std::string>> supportedModels) {
  return [supportedModels = std::move(supportedModels)](const KMProbeAnswer& answer) {
    // An unanswered way never settles the device.
    return answer.answered() && judgeModels({answer.model}, supportedModels).supported;
  };
}

}  // namespace km::search
