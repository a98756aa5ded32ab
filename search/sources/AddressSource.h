#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "search/AddressSearch.h"
#include "search/Addresses.h"
#include "search/Source.h"

namespace km::search {

// The way by which a probed device answered: its URI is the way's, its model the one the whole
// device is judged by (each way names it alike, so that the merge cannot take the model of a way
// that the verdict passed over), the rest the whole probe's.
Finding probedFinding(const KMProbeResult& result, const KMProbeAnswer& answer, const std::string& model);

// The devices asked at the addresses the user gave (a setting, or remembered from the address
// dialog). One that does not answer is told as such, never found; a remembered one silent in
// kSilentSearchesToForget searches in a row is told as one to forget.
class AddressSource final : public SearchSource {
 public:
  // supportedModels: the model table's names, for the verdict each device's ways are named by.
  // remembered: the file of the user's remembered devices, whose answers a search that asked every
  // host counts there.
  AddressSource(std::vector<std::string> hosts, AddressProbe probe,
                std::optional<std::vector<std::string>> supportedModels,
                std::optional<std::filesystem::path> remembered);
  SourceKind kind() const override { return SourceKind::Address; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  void probed(const KMProbeResult& result);
  void tellState();
  void ended();

  std::vector<std::string> hosts_;
  AddressProbe probe_;
  std::optional<std::vector<std::string>> supportedModels_;
  std::optional<std::filesystem::path> rememberedFile_;
  std::vector<RememberedAddress> remembered_;  // as the file held them when the search started
  SourceSink* sink_ = nullptr;
  const StopToken* stop_ = nullptr;
  std::vector<std::string> answered_;
  std::vector<std::string> waiting_;      // asked, not yet answered
  std::vector<SourceProblem> silent_;  // why each silent one said nothing
  std::optional<BackgroundQuery<KMProbeResult>> running_;
};

}  // namespace km::search
