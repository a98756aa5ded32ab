/*
 * Turns a unicast DNS-SD browse into search findings and status. wideAreaQuery wraps the browse as
 * a background query that delivers each service as it arrives and then the whole listing.
 * WideAreaSource::start reports its while-asking problems, runs that query, and sends each
 * delivery through found. found turns a service into a finding with wideAreaFinding, and the final
 * listing into problems with wideAreaProblems. stop closes the running query, and the query's
 * callbacks reach the sink through the pointer that start stored.
 */
#include "search/sources/WideAreaSource.h"

#include <arpa/inet.h>

#include "DeviceSearch/KMDevice.h"
#include "platform/NetService.h"
#include "search/sources/NetworkSource.h"

namespace km::search {
namespace {

std::optional<sockaddr_storage> socketAddress(const std::string& text) {
  sockaddr_storage storage{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    return storage;
  }
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    return storage;
  }
  return std::nullopt;
}

}  // namespace

WideAreaQuery wideAreaQuery(widearea::WideAreaRequest request) {
  // The browse runs inside the background query and gets the stop token, so it can end early. Each
  // service is forwarded as it comes, and the listing is always delivered last, once
  // browseWideArea has returned.
  return [request = std::move(request)](const BackgroundQuery<WideAreaFinding>::Deliver& found, const StopToken& stop) {
    widearea::WideAreaListing listing = widearea::browseWideArea(
        request, [&](const widearea::WideAreaService& service) { found(service); }, &stop);
    found(std::move(listing));
  };
}

Finding wideAreaFinding(const widearea::WideAreaService& service) {
  // No backend: the service is resolved already, from the DNS's own records.
  const NetServiceRef netService = NetService::create(service.domain, service.type, service.name, -1, nullptr);
  // Host, port and TXT come straight from the service. The address list starts empty and keeps
  // only the entries that parse as numeric IPv4 or IPv6, so an unparsable address is dropped.
  dnssd::Resolution resolution{service.host, service.port, service.txt, {}};
  for (const std::string& address : service.addresses) {
    if (auto socket = socketAddress(address)) resolution.addresses.push_back(*socket);
  }
  netService->setResolution(std::move(resolution));
  // The record is built as for a multicast service, then relabelled so that the finding counts as
  // wide-area and keeps the browsed service type.
  Finding finding = serviceFinding(KMDevice::initWithService(netService.get(), Array{Value(service.type)}));
  finding.source = SourceKind::WideArea;
  finding.serviceType = service.type;
  return finding;
}

std::vector<SourceProblem> wideAreaProblems(const widearea::WideAreaListing& listing) {
  // A library that could not be loaded replaces every per-domain problem with a single
  // LibraryMissing entry, which carries the error and the package.
  if (listing.missing) return {{SourceProblemKind::LibraryMissing, listing.missing->error, listing.missing->package}};
  std::vector<SourceProblem> problems;
  for (const widearea::DomainProblem& problem : listing.problems) {
    // LeftOut keeps this default kind, and every other trouble maps to a kind of its own. Every
    // domain problem yields exactly one entry.
    SourceProblemKind kind = SourceProblemKind::WideAreaLeftOut;
    switch (problem.trouble) {
      case widearea::DomainTrouble::NoAnswer:
        kind = SourceProblemKind::WideAreaNoAnswer;
        break;
      case widearea::DomainTrouble::Failed:
        kind = SourceProblemKind::WideAreaFailed;
        break;
      case widearea::DomainTrouble::Missing:
        kind = SourceProblemKind::WideAreaMissing;
        break;
      case widearea::DomainTrouble::LeftOut:
        break;
    }
    problems.push_back({kind, problem.domain, problem.detail});
  }
  return problems;
}

std::vector<SourceProblem> wideAreaWaiting(const widearea::WideAreaRequest& request) {
  std::string servers;
  for (const std::string& server : request.resolver.servers) servers += (servers.empty() ? "" : ", ") + server;
  std::vector<SourceProblem> problems;
  for (const widearea::BrowseDomain& domain : request.domains) {
    problems.push_back(
        {SourceProblemKind::WideAreaNoAnswer, domain.name, servers + (servers.empty() ? "" : ", ") + "no answer yet"});
  }
  return problems;
}

// The status goes out before the query runs, so the source reports whileAsking_ from the start.
// running_ holds the query so that stop can close it.
void WideAreaSource::start(SourceSink& sink, const StopToken& stop) {
  sink_ = &sink;
  sink.status(whileAsking_, {});
  running_.emplace(
      query_, [this](WideAreaFinding finding) { found(finding); }, [this] { sink_->done(); }, stop);
}

void WideAreaSource::stop() {
  // Does nothing before start has been called.
  if (running_) running_->close();
}

void WideAreaSource::found(const WideAreaFinding& finding) {
  if (const auto* service = std::get_if<widearea::WideAreaService>(&finding)) {
    sink_->found(wideAreaFinding(*service));
    return;
  }
  const auto& listing = std::get<widearea::WideAreaListing>(finding);
  // A stopped listing sends no further status. Otherwise the listing's problems are reported, with
  // no seen devices.
  if (!listing.stopped) sink_->status(wideAreaProblems(listing), {});
}

}  // namespace km::search
