#pragma once

#include <optional>
#include <string>
#include <vector>

#include "search/AddressSearch.h"
#include "search/Source.h"

namespace km::search {

// The way by which a probed device answered: its URI is the way's, its model the one the whole
// device is judged by (each way names it alike, so that the merge cannot take the model of a way
// that the verdict passed over), the rest the whole probe's.
Finding probedFinding(const KMProbeResult& result, const KMProbeAnswer& answer, const std::string& model);

// The devices asked at the addresses the user gave (a setting, or remembered from the address
// dialog). One that does not answer is told as such, never found.
class AddressSource final : public SearchSource {
 public:
  // supportedModels: the model table's names, for the verdict each device's ways are named by.
  AddressSource(std::vector<std::string> hosts, AddressProbe probe,
                std::optional<std::vector<std::string>> supportedModels);
  SourceKind kind() const override { return SourceKind::Address; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  void probed(const KMProbeResult& result);
  void tellState();

  std::vector<std::string> hosts_;
  AddressProbe probe_;
  std::optional<std::vector<std::string>> supportedModels_;
  SourceSink* sink_ = nullptr;
  std::vector<std::string> waiting_;      // asked, not yet answered
  std::vector<SourceProblem> silent_;  // why each silent one said nothing
  std::optional<BackgroundQuery<KMProbeResult>> running_;
};

}  // namespace km::search
