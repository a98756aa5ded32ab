#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DeviceSearch/Scanners/SaneDevices.h"
#include "search/AddressSearch.h"
#include "search/BackgroundQuery.h"
#include "search/Source.h"

namespace km::search {

// What a scanner query hands over: SANE's listing, then, for each network scanner whose listing
// names no supported model, what the device answered when asked at its address.
struct ScannerProbed {
  std::string deviceName;
  KMProbeResult result;
};
using ScannerReport = std::variant<SaneListing, ScannerProbed>;
using ScannerQuery = BackgroundQuery<ScannerReport>::Query;

// The system's listing (SaneListDevices with its timeout), then its network scanners through probe;
// ending at once on stop.
ScannerQuery systemScanners(AddressProbe probe, std::optional<std::vector<std::string>> supportedModels);

// The way SANE names a device: its URI "sane:" and the device's name, maker and model SANE's
// vendor and model. A name that holds a device's URL (escl:http://192.0.2.5:8080) gives its
// address, or its host name, and so does a type "ip=ADDRESS" (the airscan backend's); a name that
// holds a UUID gives that. Loopback is left out: ipp-usb serves every USB device it drives there.
Finding scannerFinding(const SaneDevice& device);

// What keeps a listing from naming every scanner, for the source and kmdev alike; none when it
// ended well or was stopped.
std::optional<SourceProblem> scannerProblem(const SaneListing& listing);

// The scanners SANE lists: those a USB source cannot see (no IEEE 1284 device ID) and those of
// SANE's network backends. A listing that fails or does not end by its deadline is told as a
// problem; the other sources go on regardless. A network scanner that SANE names by a model the
// table does not hold (the airscan backend names a configured one by what its user called it) is
// asked at its address, as a queue's device is.
class ScannerSource final : public SearchSource {
 public:
  ScannerSource(ScannerQuery query, std::optional<std::vector<std::string>> supportedModels)
      : query_(std::move(query)), supportedModels_(std::move(supportedModels)) {}
  SourceKind kind() const override { return SourceKind::Scanners; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  void report(const ScannerReport& report);

  ScannerQuery query_;
  std::optional<std::vector<std::string>> supportedModels_;
  SourceSink* sink_ = nullptr;
  std::vector<SaneDevice> devices_;
  std::optional<BackgroundQuery<ScannerReport>> running_;
};

}  // namespace km::search
