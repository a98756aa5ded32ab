#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Range/KMAddressRange.h"
#include "DeviceSearch/Network/Range/KMRangeSweep.h"
#include "search/AddressSearch.h"
#include "search/RangeSearch.h"
#include "search/Source.h"

namespace km::search {

// Every address of each range asked by one sweep (KMSweepAddresses, paced to the setting
// KMSearchRangeRate), and each that answered SNMP or took a connection to the IPP port probed as the
// address source probes a device, its ways judged and found alike. Silent addresses are no problem
// each: each range is told once, with how many of its addresses answered.
class RangeSource final : public SearchSource {
 public:
  // ranges: texts that KMParseAddressRange reads (others are passed over). remembered: the file of
  // the user's remembered devices, whose ranges' answers a search that asked every address counts.
  RangeSource(std::vector<std::string> ranges, AddressProbe probe, std::optional<std::vector<std::string>> supportedModels,
              std::optional<std::filesystem::path> remembered, KMSweepOptions sweep);
  SourceKind kind() const override { return SourceKind::Range; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  struct Range {
    std::string text;
    KMAddressRange addresses;
    std::size_t present = 0;
    bool deviceAnswered = false;
  };
  void heard(const RangeNews& news);
  void tellState();
  void ended();
  // The ranges that hold address.
  template <typename Each>
  void eachRangeOf(const std::string& address, Each each);

  std::vector<Range> ranges_;
  AddressProbe probe_;
  std::optional<std::vector<std::string>> supportedModels_;
  std::optional<std::filesystem::path> rememberedFile_;
  KMSweepOptions sweep_;
  SourceSink* sink_ = nullptr;
  const StopToken* stop_ = nullptr;
  bool sweeping_ = true;
  bool complete_ = false;
  std::multiset<std::string> probing_;
  std::optional<BackgroundQuery<RangeNews>> running_;
};

}  // namespace km::search
