/*
 * Lists the system's scanners in a background query, turning each into a Finding, and for network
 * scanners whose listed model is not supported asks each device at its address. systemScanners
 * builds that query: it hands over SANE's listing first, then one ScannerProbed per probed device.
 * ScannerSource takes both kinds of report on the sink's side. A listing replaces devices_ and
 * reports every device, plus any problem. A probe result is looked up by device name in the latest
 * listing and, if the device answered, reported again with its probed identity.
 */
#include "search/sources/ScannerSource.h"

#include "search/ModelVerdict.h"

#include <arpa/inet.h>

#include <algorithm>
#include <regex>
#include <string_view>

namespace km::search {
namespace {

// The host of the first URL in text, as the URL writes it: "192.0.2.5" of
// "escl:http://192.0.2.5:8080/eSCL", "fe80::1%25eth0" of "escl:http://[fe80::1%25eth0]:80".
std::string_view urlHost(std::string_view text) {
  // Text without "://" holds no URL and gives an empty host: "genesys:libusb:001:005" gives "".
  const auto scheme = text.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view authority = text.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' is taken, so every userinfo before the host is dropped.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // An unclosed bracket gives an empty host rather than part of an address.
    return close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool loopback(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Whether host is an IPv4 or IPv6 address (with its zone, "fe80::1%eth0").
bool numeric(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         inet_pton(AF_INET6, host.substr(0, host.find('%')).c_str(), &v6) == 1;
}

// The type the airscan backend gives a network device: "ip=192.0.2.5".
constexpr std::string_view kAddressType = "ip=";

}  // namespace

ScannerQuery systemScanners(AddressProbe probe, std::optional<std::vector<std::string>> supportedModels) {
  return [probe = std::move(probe), supportedModels = std::move(supportedModels)](
             const BackgroundQuery<ScannerReport>::Deliver& found, const StopToken& stop) {
    SaneListing listing = SaneListDevices(kSaneListingTimeout, &stop);
    // The address or host of each network scanner whose model only the device can tell.
    std::vector<std::pair<std::string, std::string>> scannerHosts;  // (device name, host)
    for (const SaneDevice& device : listing.devices) {
      // A device whose listed model judgeModels finds supported is reported from the listing alone
      // and never probed.
      if (judgeModels({device.model}, supportedModels).supported) continue;
      const Finding finding = scannerFinding(device);
      // The first numeric address is asked before a host name; a device with neither is not
      // probed.
      const std::string host = finding.addresses.empty() ? finding.host : finding.addresses.front();
      if (host.empty()) continue;
      scannerHosts.emplace_back(device.name, host);
    }
    // The listing is delivered before any probe starts, so its devices are reported without
    // waiting on slow devices, and devices_ is filled before the first ScannerProbed is called
    // for.
    found(std::move(listing));
    probeHostsOf(scannerHosts, probe, [&](const std::string& name, const KMProbeResult& result) {
      found(ScannerProbed{name, result});
    }, stop);
  };
}

Finding scannerFinding(const SaneDevice& device) {
  Finding finding;
  finding.source = SourceKind::Scanners;
  finding.way = WayKind::Scanner;
  finding.uri = "sane:" + device.name;
  // Vendor "HP" and model "X" give "HP X"; an empty vendor gives the model alone.
  finding.name = device.vendor.empty() ? device.model : device.vendor + " " + device.model;
  finding.maker = device.vendor;
  finding.model = device.model;
  std::string host(urlHost(device.name));
  // A URL in the name wins over the "ip=" type.
  if (host.empty() && device.type.starts_with(kAddressType)) host = device.type.substr(kAddressType.size());
  // A zone as the URL escapes it ("%25eth0") is written as addresses write it ("%eth0").
  if (const auto zone = host.find("%25"); zone != std::string::npos) host.erase(zone + 1, 2);
  if (numeric(host)) {
    // A loopback address is kept neither as address nor as host; any other non-numeric host except
    // "localhost" becomes the host name.
    if (!loopback(host.substr(0, host.find('%')))) finding.addresses = {host};
  } else if (host != "localhost") {
    finding.host = host;
  }
  // SANE's libusb backends name a device by its bus and number on it: "genesys:libusb:001:005".
  static const std::regex busAddress(":libusb:([0-9]{3}:[0-9]{3})$");
  std::smatch bus;
  // Group 1 is the bus and number alone: "001:005".
  if (std::regex_search(device.name, bus, busAddress)) finding.usbLocation = bus.str(1);
  static const std::regex uuid("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  std::smatch match;
  if (std::regex_search(device.name, match, uuid)) finding.uuid = match.str();
  return finding;
}

std::optional<SourceProblem> scannerProblem(const SaneListing& listing) {
  // A stopped listing, like one that ended well, is no problem; a failure gives no subject, the
  // other two give the listing's.
  switch (listing.failure) {
    case SaneFailure::None:
    case SaneFailure::Stopped:
      break;
    case SaneFailure::LibraryMissing:
      return SourceProblem{SourceProblemKind::LibraryMissing, listing.subject, listing.detail};
    case SaneFailure::Failed:
      return SourceProblem{SourceProblemKind::ScannersFailed, "", listing.detail};
    case SaneFailure::NoAnswer:
      return SourceProblem{SourceProblemKind::ScannersNoAnswer, listing.subject, listing.detail};
  }
  return std::nullopt;
}

void ScannerSource::start(SourceSink& sink, const StopToken& stop) {
  sink_ = &sink;
  // Working from the start: the listing tells otherwise only when it ends.
  sink.status({}, {});
  // Reports and the end reach this object through this pointer and sink_, so both must stay valid
  // until stop closes the query.
  running_.emplace(query_, [this](ScannerReport report) { this->report(report); }, [this] { sink_->done(); }, stop);
}

void ScannerSource::stop() {
  if (running_) running_->close();
}

void ScannerSource::report(const ScannerReport& report) {
  if (const auto* probed = std::get_if<ScannerProbed>(&report)) {
    const auto device = std::find_if(devices_.begin(), devices_.end(),
                                     [&](const SaneDevice& d) { return d.name == probed->deviceName; });
    // A probe of a device missing from the latest listing, or one that did not answer, adds
    // nothing; the listing's finding stands.
    if (device == devices_.end() || !probed->result.answered()) return;
    Finding finding = scannerFinding(*device);
    // The finding is rebuilt from SANE's record, then the probed identity is laid over it and
    // reported as a further finding.
    takeProbedIdentity(finding, probed->result, supportedModels_);
    sink_->found(std::move(finding));
    return;
  }
  const auto& listing = std::get<SaneListing>(report);
  devices_ = listing.devices;
  for (const SaneDevice& device : devices_) sink_->found(scannerFinding(device));
  // The problem is told after the devices, so those a failing listing still named are reported.
  if (auto problem = scannerProblem(listing)) sink_->status({std::move(*problem)}, {});
}

}  // namespace km::search
