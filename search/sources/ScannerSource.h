#pragma once

#include <optional>
#include <string>

#include "DeviceSearch/Scanners/SaneDevices.h"
#include "search/BackgroundQuery.h"
#include "search/Source.h"

namespace km::search {

using ScannerQuery = BackgroundQuery<SaneListing>::Query;

// The system's listing (SaneListDevices with its timeout), ending at once on stop.
void saneFindScanners(const BackgroundQuery<SaneListing>::Deliver& found, const StopToken& stop);

// The way SANE names a device: its URI "sane:" and the device's name, maker and model SANE's
// vendor and model. A name that holds a device's URL (escl:http://192.0.2.5:8080) gives its
// address, or its host name; one that holds a UUID gives that. Loopback is left out: ipp-usb
// serves every USB device it drives there.
Finding scannerFinding(const SaneDevice& device);

// What keeps a listing from naming every scanner, for the source and kmdev alike; none when it
// ended well or was stopped.
std::optional<SourceProblem> scannerProblem(const SaneListing& listing);

// The scanners SANE lists: those a USB source cannot see (no IEEE 1284 device ID) and those of
// SANE's network backends. A listing that fails or does not end by its deadline is told as a
// problem; the other sources go on regardless.
class ScannerSource final : public SearchSource {
 public:
  explicit ScannerSource(ScannerQuery query) : query_(std::move(query)) {}
  SourceKind kind() const override { return SourceKind::Scanners; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  void listed(const SaneListing& listing);

  ScannerQuery query_;
  SourceSink* sink_ = nullptr;
  std::optional<BackgroundQuery<SaneListing>> running_;
};

}  // namespace km::search
