/*
 * Probes each configured host through a background query and turns the results into findings and
 * status for the sink. start resets the per-search lists and launches the query. Each result comes
 * back through probed, which moves the host from waiting to answered or silent, tells the new
 * status, and reports one finding per answering way. ended then updates the remembered-address
 * file and tells the sink it is done. The sink and stop token are kept as pointers, so both must
 * outlive the search.
 */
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
  // The URI is the answering way's, while uuid, serial number and addresses come from the whole
  // probe, so every finding of one device shares them.
  finding.uri = answer.uri;
  // With maker "Kelmot" and model "KM-MFP 5500" the name is "Kelmot KM-MFP 5500"; with no maker it
  // is "KM-MFP 5500".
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
                             std::optional<std::vector<std::string>> supportedModels,
                             std::optional<std::filesystem::path> remembered)
    : hosts_(std::move(hosts)),
      probe_(std::move(probe)),
      supportedModels_(std::move(supportedModels)),
      rememberedFile_(std::move(remembered)) {}

void AddressSource::start(SourceSink& sink, const StopToken& stop) {
  sink_ = &sink;
  stop_ = &stop;
  // Every host starts out waiting, and probed removes each one as its result arrives.
  waiting_ = hosts_;
  silent_.clear();
  answered_.clear();
  // Read once per start, so the silent-search counts used by probed are the file's as it was
  // before this search.
  remembered_ = rememberedFile_ ? rememberedAddresses(*rememberedFile_) : std::vector<RememberedAddress>();
  tellState();
  // The query lambda captures copies of the hosts and probe rather than this; only the result and
  // end callbacks reach back into the source.
  running_.emplace(
      [hosts = hosts_, probe = probe_](const BackgroundQuery<KMProbeResult>::Deliver& found, const StopToken& stop) {
        probeAddresses(hosts, probe, found, stop);
      },
      [this](KMProbeResult result) { probed(result); }, [this] { ended(); }, stop);
}

void AddressSource::stop() {
  // Before any start there is no query, and this does nothing.
  if (running_) running_->close();
}

void AddressSource::probed(const KMProbeResult& result) {
  std::erase(waiting_, result.host);
  const auto entry = std::find_if(remembered_.begin(), remembered_.end(),
                                  [&](const RememberedAddress& e) { return sameAddress(e.address, result.host); });
  // A host missing from the file counts 0; a remembered one counts its stored run plus this
  // search, so a stored 2 becomes 3.
  const int silentSearches = entry == remembered_.end() ? 0 : entry->silentSearches + 1;
  // The checks run in this order: an answer comes first, then a run long enough to forget, then a
  // name that did not resolve, and only then a plain silence that names the failed ways.
  if (result.answered()) {
    answered_.push_back(result.host);
  } else if (silentSearches >= kSilentSearchesToForget) {
    silent_.push_back({SourceProblemKind::AddressForgettable, result.host, std::to_string(silentSearches)});
  } else if (!result.resolveError.empty()) {
    silent_.push_back({SourceProblemKind::AddressUnknown, result.host, result.resolveError});
  } else {
    silent_.push_back({SourceProblemKind::AddressSilent, result.host, waysFailed(result)});
  }
  tellState();
  // The model comes from the verdict on the whole probe, so every way of the device reports the
  // same model.
  const std::string model = judgeProbe(result, supportedModels_).model;
  for (const auto& answer : result.answers) {
    // Ways that did not answer give no finding, so a silent host reaches the sink only as a
    // problem.
    if (answer.answered()) sink_->found(probedFinding(result, answer, model));
  }
}

void AddressSource::ended() {
  // Only a search that heard every host out counts: a cancelled probe is not a silent device.
  if (rememberedFile_ && !remembered_.empty() && waiting_.empty() && !stop_->cancelled()) {
    std::vector<std::string> silent;
    // Only the hosts are passed on; the reasons stay in the status.
    for (const auto& problem : silent_) silent.push_back(problem.subject);
    countAnswers(answered_, silent, *rememberedFile_);
  }
  // done is told whether or not the file was updated.
  sink_->done();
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
