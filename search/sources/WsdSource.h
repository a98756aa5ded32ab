#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DeviceSearch/Network/WSD/WsdDiscovery.h"
#include "search/BackgroundQuery.h"
#include "search/Source.h"

namespace km::search {

// What a WS-Discovery query hands over: each device as its metadata exchange ends, then the whole
// discovery once it has ended.
using WsdFinding = std::variant<WsdDevice, WsdDiscovery>;
using WsdQuery = BackgroundQuery<WsdFinding>::Query;

// The system's discovery (WsdDiscover with its default deadlines), ending at once on stop.
void wsdFindDevices(const BackgroundQuery<WsdFinding>::Deliver& found, const StopToken& stop);

// The way a WS-Discovery endpoint names its device: its URI is the transport address its metadata
// was asked at (else its endpoint address), its address the match's sender, its UUID the
// endpoint's, maker, model, name and serial number its metadata's.
Finding wsdFinding(const WsdDevice& device);

// The printers and scanners that answer WS-Discovery. Endpoints that are neither (a computer) are
// seen, never found; metadata it could not read and answers it refused are told as left out.
class WsdSource final : public SearchSource {
 public:
  explicit WsdSource(WsdQuery query) : query_(std::move(query)) {}
  SourceKind kind() const override { return SourceKind::Wsd; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  void found(const WsdFinding& finding);

  WsdQuery query_;
  SourceSink* sink_ = nullptr;
  std::vector<SourceProblem> unread_;  // the metadata of each device that answered and could not be read
  std::vector<SeenDevice> seen_;       // endpoints neither printer nor scanner
  std::optional<BackgroundQuery<WsdFinding>> running_;
};

}  // namespace km::search
