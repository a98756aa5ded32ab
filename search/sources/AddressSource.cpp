#include "search/sources/AddressSource.h"

#include <algorithm>

#include "search/ModelVerdict.h"

namespace km::search {

Finding probedFinding(const KMProbeResult& result, const KMProbeAnswer& answer, const std::string& model) {
  Finding finding;
  finding.source = SourceKind::Address;
  switch (answer.way) {
    case KMProbeWay::Ipp:
      finding.way = WayKind::Ipp;
      break;
    case KMProbeWay::Ipps:
      finding.way = WayKind::Ipps;
      break;
    case KMProbeWay::Escl:
      finding.way = WayKind::Escl;
      break;
    case KMProbeWay::Escls:
      finding.way = WayKind::Escls;
      break;
    case KMProbeWay::Snmp:
      finding.way = WayKind::Snmp;
      break;
  }
  finding.uri = answer.uri;
  finding.name = result.maker.empty() ? model : result.maker + " " + model;
  finding.maker = result.maker;
  finding.model = model;
  finding.deviceId = answer.deviceId;
  finding.uuid = result.uuid;
  finding.serialNumber = result.serialNumber;
  finding.addresses = result.addresses;
  return finding;
}

AddressSource::AddressSource(std::vector<std::string> hosts, AddressProbe probe,
                             std::optional<std::vector<std::string>> supportedModels)
    : hosts_(std::move(hosts)), probe_(std::move(probe)), supportedModels_(std::move(supportedModels)) {}

void AddressSource::start(SourceSink& sink, const StopToken& stop) {
  sink_ = &sink;
  waiting_ = hosts_;
  silent_.clear();
  tellState();
  running_.emplace(
      [hosts = hosts_, probe = probe_](const BackgroundQuery<KMProbeResult>::Deliver& found, const StopToken& stop) {
        probeAddresses(hosts, probe, found, stop);
      },
      [this](KMProbeResult result) { probed(result); }, [this] { sink_->done(); }, stop);
}

void AddressSource::stop() {
  if (running_) running_->close();
}

void AddressSource::probed(const KMProbeResult& result) {
  std::erase(waiting_, result.host);
  if (!result.resolveError.empty()) {
    silent_.push_back({SourceProblemKind::AddressUnknown, result.host, result.resolveError});
  } else if (!result.answered()) {
    silent_.push_back({SourceProblemKind::AddressSilent, result.host, waysFailed(result)});
  }
  tellState();
  const std::string model = judgeProbe(result, supportedModels_).model;
  for (const auto& answer : result.answers) {
    if (answer.answered()) sink_->found(probedFinding(result, answer, model));
  }
}

void AddressSource::tellState() {
  std::vector<SourceProblem> problems = silent_;
  if (!waiting_.empty()) {
    std::string hosts;
    for (const auto& host : waiting_) hosts += (hosts.empty() ? "" : ", ") + host;
    problems.push_back({SourceProblemKind::AddressWaiting, hosts, ""});
  }
  sink_->status(std::move(problems), {});
}

}  // namespace km::search
