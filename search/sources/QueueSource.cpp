/*
 * Turns the print scheduler's queues into findings. systemQueues builds the background query: it
 * lists the queues, delivers the listing, then probes the host of each queue whose make and model
 * names no device and delivers each result. QueueSource::start runs that query. report takes the
 * listing, stores the queues and tells one finding per queue plus the scheduler's failure as
 * status. It then matches each probe result back to a stored queue by URI and tells a finding that
 * carries the device's own identity. The free functions do the text work on device URIs and
 * make-and-model strings.
 */
#include "search/sources/QueueSource.h"

#include <algorithm>
#include <cctype>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "search/ModelVerdict.h"

namespace km::search {
namespace {

std::string lower(std::string text) {
  // Bytes go through unsigned char so tolower always gets a valid argument, even for non-ASCII
  // text.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool numericIPv4(const std::string& host) {
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
}

// The value of name in a URI's query ("?a=1&b=2"), "" when absent.
std::string queryValue(const std::string& uri, const std::string& name) {
  // With no '?' there is no query, and every name is absent.
  const auto query = uri.find('?');
  if (query == std::string::npos) return "";
  std::size_t at = query + 1;
  while (at < uri.size()) {
    const auto end = std::min(uri.find('&', at), uri.size());
    const std::string pair = uri.substr(at, end - at);
    // The name plus "=" must begin the pair, so "serial" does not match "serialx=1", and the first
    // matching pair wins.
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return "";
}

// "Kelmot KM-MFP 5500, driverless 2.0" and "Kelmot KM-MFP 5500 - IPP Everywhere": the device's part.
std::string withoutDriver(const std::string& makeAndModel) {
  // A string with neither ", " nor " - " only loses its trailing spaces.
  std::string model = makeAndModel.substr(0, makeAndModel.find(','));
  model = model.substr(0, model.find(" - "));
  while (!model.empty() && model.back() == ' ') model.pop_back();
  return model;
}

// A usb:// URI's maker or model as people write it; text that does not unescape stays as it is.
std::string unescaped(const std::string& text) { return KMNetServiceUnescapeInstanceName(text).value_or(text); }

// A queue with no URI gets "queue:" plus its name, so every queue has a key that probe results can
// be matched by.
std::string queueUri(const PrintQueue& queue) { return queue.uri.empty() ? "queue:" + queue.name : queue.uri; }

}  // namespace

DeviceUriParts deviceUriParts(const std::string& uri) {
  DeviceUriParts parts;
  const auto colon = uri.find(':');
  // With no colon there is no scheme, and every part stays empty.
  if (colon == std::string::npos) return parts;
  parts.scheme = lower(uri.substr(0, colon));
  if (parts.scheme == "usb") {
    parts.serialNumber = queryValue(uri, "serial");
    if (uri.compare(colon, 3, "://") == 0) {
      const std::string path = uri.substr(colon + 3, uri.find('?') - colon - 3);
      const auto slash = path.find('/');
      parts.maker = unescaped(path.substr(0, slash));
      if (slash != std::string::npos) parts.model = unescaped(path.substr(slash + 1));
    }
    return parts;
  }
  if (parts.scheme == "dnssd") {
    // The UUID is lower-cased so that its case does not matter in a comparison.
    parts.uuid = lower(queryValue(uri, "uuid"));
    return parts;
  }
  if (uri.compare(colon, 3, "://") != 0) return parts;
  std::string authority = uri.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  const bool ipv6 = authority.starts_with("[");
  std::string host = ipv6 ? authority.substr(1, authority.find(']') - 1) : authority.substr(0, authority.find(':'));
  if (host.empty()) return parts;
  // Bracketed and numeric hosts go to address; names are lower-cased and lose one trailing dot, so
  // "Printer.LAN." becomes host "printer.lan".
  if (ipv6 || numericIPv4(host)) {
    parts.address = host;
  } else {
    host = lower(host);
    if (host.ends_with(".")) host.pop_back();
    parts.host = host;
  }
  return parts;
}

bool namesNoDevice(const std::string& makeAndModel) {
  // A driverless queue made for a device names it before its driver's words; one made without a
  // device at hand names only the driver.
  const std::string model = lower(withoutDriver(makeAndModel));
  // The comparison is on lower-cased text with the driver part cut off, so "IPP Everywhere, 1.0"
  // and "Generic PostScript Printer" both name no device.
  return model.empty() || model == "ipp everywhere" || model == "driverless" || model == "local raw printer" ||
         model == "raw" || model.starts_with("generic ");
}

std::string queueModel(const std::string& makeAndModel, const std::optional<std::vector<std::string>>& supportedModels) {
  const std::string model = withoutDriver(makeAndModel);
  if (supportedModels) {
    // Names are tried in table order and the first exact or whole-word suffix match wins, so
    // "Kelmot KM-MFP 5500" gives "KM-MFP 5500".
    for (const std::string& name : *supportedModels) {
      if (model == name || (model.ends_with(" " + name))) return name;
    }
  }
  // With no table, or no name that matches, the text without its driver part is the model.
  return model;
}

Finding queueFinding(const PrintQueue& queue, const std::optional<std::vector<std::string>>& supportedModels) {
  const DeviceUriParts parts = deviceUriParts(queue.deviceUri);
  Finding finding;
  finding.source = SourceKind::Queues;
  finding.way = WayKind::Queue;
  finding.uri = queueUri(queue);
  finding.name = queue.info.empty() ? queue.name : queue.info;
  if (!namesNoDevice(queue.makeAndModel)) {
    finding.model = queueModel(queue.makeAndModel, supportedModels);
    // "Kelmot KM-MFP 5500": the words before the model name its maker.
    const std::string named = withoutDriver(queue.makeAndModel);
    // The maker is the text before the model and its space: "Kelmot KM-MFP 5500" is 18 characters,
    // less 11 for "KM-MFP 5500" and 1 for the space, which leaves "Kelmot". A model that is the
    // whole text gives no maker.
    if (named.size() > finding.model.size()) finding.maker = named.substr(0, named.size() - finding.model.size() - 1);
  } else {
    // A raw queue of a USB device still has the device's own names in its URI.
    finding.maker = parts.maker;
    finding.model = parts.model;
  }
  // Host, address, UUID and serial number always come from the device URI, whatever the queue
  // names.
  finding.host = parts.host;
  if (!parts.address.empty()) finding.addresses = {parts.address};
  finding.uuid = parts.uuid;
  finding.serialNumber = parts.serialNumber;
  return finding;
}

QueueQuery systemQueues(std::chrono::milliseconds timeout, AddressProbe probe) {
  // The returned query holds its own copies of timeout and probe, so it can run after systemQueues
  // has returned.
  return [timeout, probe = std::move(probe)](const BackgroundQuery<QueueReport>::Deliver& found, const StopToken& stop) {
    QueueListing listing = listPrintQueues(timeout, &stop);
    // The hosts of the queues whose model only their device can tell.
    std::vector<std::pair<std::string, std::string>> queueHosts;  // (queue URI, host)
    for (const PrintQueue& queue : listing.queues) {
      // Queues that name a device already have a model, so only the others are probed.
      if (!namesNoDevice(queue.makeAndModel)) continue;
      const DeviceUriParts parts = deviceUriParts(queue.deviceUri);
      const std::string host = parts.address.empty() ? parts.host : parts.address;
      // A queue with no host, or on localhost, is not probed.
      if (host.empty() || host == "localhost") continue;
      queueHosts.emplace_back(queueUri(queue), host);
    }
    // The listing is delivered before any probing, so report has stored the queues by the time
    // results for them are matched.
    found(std::move(listing));
    probeHostsOf(queueHosts, probe, [&](const std::string& uri, const KMProbeResult& result) {
      found(QueueProbed{uri, result});
    }, stop);
  };
}

void QueueSource::start(SourceSink& sink, const StopToken& stop) {
  sink_ = &sink;
  // An empty status is told at once, before the scheduler has answered.
  sink.status({}, {});
  // The end of the query maps straight to done, because there is nothing to count.
  running_.emplace(query_, [this](QueueReport report) { this->report(report); }, [this] { sink_->done(); }, stop);
}

void QueueSource::stop() {
  if (running_) running_->close();
}

void QueueSource::report(const QueueReport& report) {
  if (const auto* probed = std::get_if<QueueProbed>(&report)) {
    // A result is matched to a stored queue by queueUri, the same key that systemQueues recorded
    // with the host.
    const auto queue = std::find_if(queues_.begin(), queues_.end(),
                                    [&](const PrintQueue& q) { return queueUri(q) == probed->queueUri; });
    // A result for an unknown queue, or from a device that did not answer, is dropped, and the
    // queue's plain finding from the listing stands.
    if (queue == queues_.end() || !probed->result.answered()) return;
    Finding finding = queueFinding(*queue, supportedModels_);
    // The finding is rebuilt from the stored queue, and the probe's identity is then laid over it.
    takeProbedIdentity(finding, probed->result, supportedModels_);
    sink_->found(std::move(finding));
    return;
  }
  const auto& listing = std::get<QueueListing>(report);
  std::vector<SourceProblem> problems;
  switch (listing.failure) {
    case QueueFailure::None:
      break;
    case QueueFailure::Unavailable:
      // Unavailable becomes a problem only when the missing library is known.
      if (listing.missing) problems.push_back({SourceProblemKind::LibraryMissing, listing.missing->library, listing.missing->package});
      break;
    case QueueFailure::NoScheduler:
      problems.push_back({SourceProblemKind::QueuesNoScheduler, listing.server, listing.detail});
      break;
    case QueueFailure::NoAnswer:
      problems.push_back({SourceProblemKind::QueuesNoAnswer, listing.server, ""});
      break;
    case QueueFailure::Refused:
      problems.push_back({SourceProblemKind::QueuesFailed, listing.server, listing.detail});
      break;
  }
  // The stored queues are replaced, so later probe results match only the latest listing.
  queues_ = listing.queues;
  for (const PrintQueue& queue : queues_) sink_->found(queueFinding(queue, supportedModels_));
  // Status is told after the findings; a None failure leaves it empty.
  sink_->status(std::move(problems), {});
}

}  // namespace km::search
