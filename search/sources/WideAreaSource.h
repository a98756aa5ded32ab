#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DeviceSearch/Network/WideArea/WideAreaBrowse.h"
#include "search/BackgroundQuery.h"
#include "search/Source.h"

namespace km::search {

// What a wide-area browse hands over: each service as its records are in, then the whole listing
// once it has ended.
using WideAreaFinding = std::variant<widearea::WideAreaService, widearea::WideAreaListing>;
using WideAreaQuery = BackgroundQuery<WideAreaFinding>::Query;

// A browse of request's domains and types, ending at once on stop.
WideAreaQuery wideAreaQuery(widearea::WideAreaRequest request);

// The way a service published in the DNS names its device, read as a multicast DNS-SD service is
// (KMDevice: the same TXT keys for maker, model and UUID): its URI "dnssd://" with the service's
// own domain, its host the SRV target.
Finding wideAreaFinding(const widearea::WideAreaService& service);

// The problems of a listing, one per troubled domain, its subject the domain; a library that cannot
// be loaded is one for all.
std::vector<SourceProblem> wideAreaProblems(const widearea::WideAreaListing& listing);

// What the source tells until request's browse has ended: each domain not answered yet, so that a
// decision that comes first does not claim the domains were searched.
std::vector<SourceProblem> wideAreaWaiting(const widearea::WideAreaRequest& request);

// The printers and scanners an administrator publishes in the DNS (RFC 6763 over unicast DNS), for
// subnets that multicast DNS does not reach.
class WideAreaSource final : public SearchSource {
 public:
  explicit WideAreaSource(WideAreaQuery query, std::vector<SourceProblem> whileAsking = {})
      : query_(std::move(query)), whileAsking_(std::move(whileAsking)) {}
  SourceKind kind() const override { return SourceKind::WideArea; }
  void start(SourceSink& sink, const StopToken& stop) override;
  void stop() override;

 private:
  void found(const WideAreaFinding& finding);

  WideAreaQuery query_;
  std::vector<SourceProblem> whileAsking_;
  SourceSink* sink_ = nullptr;
  std::optional<BackgroundQuery<WideAreaFinding>> running_;
};

}  // namespace km::search
