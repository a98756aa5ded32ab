/*
 * Connects a DNS-SD browse to the search sink. start registers this source as the browse's device
 * observer and state handler, then starts browsing. Device records that arrive through the
 * observer calls become findings or withdrawals, and tellState turns the browse's error and the
 * refused types into status problems. sink_ doubles as the running flag: stop clears it first, so
 * handlers reached after that return at once. The destructor calls stop, so the observer is
 * removed while search_ still exists.
 */
#include "search/sources/NetworkSource.h"

#include "DeviceSearch/KMDevice.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"

namespace km::search {

Finding serviceFinding(const Dictionary& record) {
  Finding finding;
  finding.source = SourceKind::Network;
  finding.way = WayKind::Service;
  // The device URI comes first because the service type is read from it; addKMDevice drops a
  // record that has none.
  finding.uri = stringAt(record, kKMDeviceDeviceURIKey);
  // The service's own type: the record's list holds every type under which its name is seen.
  if (const auto service = KMNetServiceParseDeviceURI(finding.uri)) {
    finding.serviceType = service->type;
  } else if (const Value* types = find(record, kKMDeviceTypeKey);
             types && types->array() && !types->array()->empty() && types->array()->front().string()) {
    finding.serviceType = *types->array()->front().string();
  }
  finding.name = stringAt(record, kKMDeviceDisplayNameKey);
  finding.maker = stringAt(record, kKMDeviceMFGKey);
  finding.model = stringAt(record, kKMDeviceMDLKey);
  finding.host = stringAt(record, kKMDeviceHostNameKey);
  finding.uuid = stringAt(record, kKMDeviceUUIDKey);
  // A missing key leaves onLoopback at Finding's default; a present value that is not a boolean
  // gives false.
  if (const Value* loopback = find(record, kKMDeviceOnLoopbackKey)) finding.onLoopback = loopback->boolean().value_or(false);
  // Entries in the address list that are not strings are skipped.
  if (const Value* addresses = find(record, kKMDeviceAddressKey); addresses && addresses->array()) {
    for (const Value& address : *addresses->array()) {
      if (address.string()) finding.addresses.push_back(*address.string());
    }
  }
  return finding;
}

NetworkSource::NetworkSource(std::unique_ptr<KMBonjourSearch> search, std::vector<std::string> refusedTypes)
    : search_(std::move(search)), refusedTypes_(std::move(refusedTypes)) {}

NetworkSource::~NetworkSource() { stop(); }

// The stop token goes unused here, because stopping happens only through stop.
void NetworkSource::start(SourceSink& sink, const StopToken&) {
  sink_ = &sink;
  // Observer and handler are registered before startBrowsing, so records and state changes from
  // the start of the browse reach this source.
  search_->addKMDeviceObserver(this);
  search_->setBrowseStateHandler([this] { tellState(); });
  search_->startBrowsing();
  // The current state is told at once, without waiting for the first browse-state change.
  tellState();
}

void NetworkSource::stop() {
  // Returns early when never started or already stopped, so the destructor's call after an
  // explicit stop does nothing.
  if (!sink_) return;
  sink_ = nullptr;
  search_->stopBrowsing();
  search_->removeKMDeviceObserver(this);
}

void NetworkSource::tellState() {
  if (!sink_) return;
  // The troubled type names the subject of a failure, and on its own it marks a browse that has
  // not been taken yet.
  const std::optional<std::string> troubled = search_->troubledType();
  dnssd::Error error = search_->browseError();
  // A browse the daemon has not taken yet counts as one it does not answer: the decision may come
  // before the answer, and must not claim that the network was searched.
  if (error == dnssd::Error::None && troubled) error = dnssd::Error::NoAnswer;
  std::vector<SourceProblem> problems;
  // Each error gives at most one problem: NoDaemon and NoAnswer name the daemon, Unavailable asks
  // the backend for reason and package, and the rest name the troubled type along with the error's
  // name.
  switch (error) {
    case dnssd::Error::None:
      break;
    case dnssd::Error::NoDaemon:
      problems.push_back({SourceProblemKind::NetworkNoDaemon, "avahi-daemon", ""});
      break;
    case dnssd::Error::NoAnswer:
      problems.push_back({SourceProblemKind::NetworkNoAnswer, "avahi-daemon", ""});
      break;
    case dnssd::Error::Unavailable:
      problems.push_back({SourceProblemKind::LibraryMissing, search_->backend()->unavailableReason(),
                          search_->backend()->unavailablePackage()});
      break;
    case dnssd::Error::BadName:
    case dnssd::Error::NotFound:
    case dnssd::Error::Failure:
      problems.push_back({SourceProblemKind::NetworkFailed, troubled.value_or(""), dnssd::errorName(error)});
      break;
  }
  // Left-out types are told only when no other problem is, so refused types a and b give "'a',
  // 'b'".
  if (problems.empty() && !refusedTypes_.empty()) {
    std::string refused;
    for (const auto& type : refusedTypes_) refused += (refused.empty() ? "'" : ", '") + type + "'";
    problems.push_back({SourceProblemKind::NetworkTypesLeftOut, refused, ""});
  }
  // Each call replaces the status as a whole.
  sink_->status(std::move(problems), {});
}

void NetworkSource::addKMDevice(const Dictionary& device) {
  if (!sink_) return;
  Finding finding = serviceFinding(device);
  // A record without a URI gives no finding.
  if (!finding.uri.empty()) sink_->found(std::move(finding));
}

// An update reports the record again as a found finding, built the same way as an added one.
void NetworkSource::updateKMDevice(const Dictionary& device) { addKMDevice(device); }

void NetworkSource::removeKMDevice(const Dictionary& device) {
  // Unlike addKMDevice, this sends a withdrawal even for a record without a URI.
  if (sink_) sink_->withdrawn(serviceFinding(device));
}

}  // namespace km::search
