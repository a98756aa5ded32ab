/*
 * Runs WS-Discovery as a background query and turns what it delivers into search findings and
 * status. wsdFindDevices delivers each device and then the finished discovery. WsdSource::start
 * reports an empty status and runs the query, and found sorts each delivery. Printers and scanners
 * become findings, other endpoints become seen devices, and metadata that could not be read is
 * collected. The final discovery turns all of this into problems.
 */
#include "search/sources/WsdSource.h"

#include <algorithm>

namespace km::search {

void wsdFindDevices(const BackgroundQuery<WsdFinding>::Deliver& found, const StopToken& stop) {
  WsdOptions options;
  // The cancel pointer lets the stop token end discovery early. The discovery result is delivered
  // after every device the callback has passed on.
  options.cancel = &stop;
  found(WsdDiscover(options, [&found](const WsdDevice& device) { found(device); }));
}

Finding wsdFinding(const WsdDevice& device) {
  const WsdMetadata& metadata = device.metadata.metadata;
  Finding finding;
  finding.source = SourceKind::Wsd;
  finding.way = WayKind::Wsd;
  finding.uri = device.metadata.xaddr.empty() ? device.endpoint : device.metadata.xaddr;
  // The name is the friendly name if it is set. Otherwise it is the model alone when there is no
  // maker, or else maker and model, so "Maker" and "Model X" give "Maker Model X".
  finding.name = !metadata.friendlyName.empty() ? metadata.friendlyName
                 : metadata.manufacturer.empty() ? metadata.modelName
                                                 : metadata.manufacturer + " " + metadata.modelName;
  finding.maker = metadata.manufacturer;
  finding.model = metadata.modelName;
  finding.uuid = device.uuid;
  finding.serialNumber = metadata.serialNumber;
  finding.addresses = {device.from};
  return finding;
}

void WsdSource::start(SourceSink& sink, const StopToken& stop) {
  sink_ = &sink;
  // Working from the start: the discovery tells otherwise only when it ends.
  sink.status({}, {});
  running_.emplace(query_, [this](WsdFinding finding) { found(finding); }, [this] { sink_->done(); }, stop);
}

void WsdSource::stop() {
  if (running_) running_->close();
}

void WsdSource::found(const WsdFinding& finding) {
  if (const auto* device = std::get_if<WsdDevice>(&finding)) {
    // Unread metadata is recorded whatever kind of device it is, and is only told with a later
    // status.
    if (!device->metadata.read()) unread_.push_back({SourceProblemKind::WsdUnread, device->from, device->metadata.error});
    if (device->printer() || device->scanner()) {
      sink_->found(wsdFinding(*device));
      return;
    }
    // Neither a printer nor a scanner (a computer announced by wsdd or Samba): seen, never found,
    // under the name it gives itself, its model telling nothing of it.
    const WsdMetadata& metadata = device->metadata.metadata;
    SeenDevice seen{metadata.manufacturer, metadata.friendlyName.empty() ? metadata.modelName : metadata.friendlyName,
                    false};
    // An entry with an empty model is skipped, and a duplicate is not added again, so a status
    // goes out only when the seen list grows. That status also carries the unread metadata
    // collected so far.
    if (!seen.model.empty() && std::find(seen_.begin(), seen_.end(), seen) == seen_.end()) {
      seen_.push_back(std::move(seen));
      sink_->status(unread_, seen_);
    }
    return;
  }
  const auto& discovery = std::get<WsdDiscovery>(finding);
  std::vector<SourceProblem> problems;
  // Only a successful discovery carries the unread metadata and a refused entry. The refused
  // entry's subject is the count, so two refusals give "2", and its reasons are joined with "; ".
  // A failed discovery reports only its failure, with an empty subject.
  switch (discovery.failure) {
    case WsdFailure::None:
      problems = unread_;
      if (discovery.refusedCount > 0) {
        std::string reasons;
        for (const auto& reason : discovery.refused) reasons += (reasons.empty() ? "" : "; ") + reason;
        problems.push_back({SourceProblemKind::WsdLeftOut, std::to_string(discovery.refusedCount), reasons});
      }
      break;
    case WsdFailure::NoInterface:
      problems.push_back({SourceProblemKind::WsdNoInterface, "", WsdFailureText(discovery)});
      break;
    case WsdFailure::NoSocket:
    case WsdFailure::SendFailed:
      problems.push_back({SourceProblemKind::WsdFailed, "", WsdFailureText(discovery)});
      break;
  }
  sink_->status(std::move(problems), seen_);
}

}  // namespace km::search
