// kmdev wide-area and kmdev dnssd browse --domain: services published in unicast DNS (RFC 6763),
// browsed as the search's wide-area source does.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "search/ModelInfo.h"
#include "search/ModelVerdict.h"
#include "search/sources/Sources.h"
#include "search/sources/WideAreaSource.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Interrupt.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"
#include "tools/kmdev/Sources.h"

namespace km::kmdev {
namespace {

// Exit status for a run where the source worked but no supported model was found.
constexpr int kExitNotSupported = 2;

// Each TXT key maps to its value as a string, or to true when the key has no value. Data that
// cannot be parsed gives an empty object.
Value txtValue(const Bytes& txt) {
  Dictionary items;
  if (const auto dictionary = createDictionaryWithTxtData(txt)) {
    for (const auto& [key, value] : *dictionary) {
      items.emplace(key, value ? Value(std::string(value->begin(), value->end())) : Value(true));
    }
  }
  return Value(std::move(items));
}

// Joins the TXT pairs as "key=value" and bare keys with "; ", for example "rp=ipp/print; color".
std::string txtText(const Bytes& txt) {
  std::string text;
  if (const auto dictionary = createDictionaryWithTxtData(txt)) {
    for (const auto& [key, value] : *dictionary) {
      text += (text.empty() ? "" : "; ") + key;
      if (value) text += "=" + std::string(value->begin(), value->end());
    }
  }
  return text;
}

// Name, type, domain, host, port and TXT come from the DNS-SD service; the addresses, uri, maker,
// model and uuid come from its derived finding. Unlike findingValue, empty strings are kept here.
Dictionary serviceValue(const widearea::WideAreaService& service, const search::Finding& finding) {
  return Dictionary{{"name", Value(service.name)},
                    {"type", Value(service.type)},
                    {"domain", Value(service.domain)},
                    {"host", Value(service.host)},
                    {"port", Value(static_cast<std::int64_t>(service.port))},
                    {"addresses", Value(Array(finding.addresses.begin(), finding.addresses.end()))},
                    {"uri", Value(finding.uri)},
                    {"maker", Value(finding.maker)},
                    {"model", Value(finding.model)},
                    {"uuid", Value(finding.uuid)},
                    {"txt", txtValue(service.txt)}};
}

// Browses request, ending at once on Ctrl-C; nothing when interrupted.
std::optional<widearea::WideAreaListing> browse(const widearea::WideAreaRequest& request) {
  const Interrupt interrupt(g_main_context_default());
  widearea::WideAreaListing listing;
  // runUnlessInterrupted returns false on Ctrl-C, which both callers turn into
  // Interrupt::kExitInterrupted.
  if (!runUnlessInterrupted(interrupt, g_main_context_default(), [&](const StopToken& cancel) {
        listing = widearea::browseWideArea(request, {}, &cancel);
      })) {
    return std::nullopt;
  }
  return listing;
}

}  // namespace

// kmdev dnssd browse TYPE --domain DOMAIN
int runDnssdBrowseDomain(const Options& options) {
  // Exactly one argument is accepted: the service type.
  if (options.arguments.size() != 1) return kExitUsage;
  // Requires --domain to be set, since its value is dereferenced here.
  const std::string& domain = *options.value("--domain");
  widearea::WideAreaRequest request;
  request.resolver = widearea::systemResolverConfig();
  // An empty result means the text was not accepted as a domain name, which is treated as a usage
  // error.
  request.domains = widearea::configuredDomains({}, {domain});
  if (request.domains.empty()) {
    std::fprintf(stderr, "kmdev: %s is not a domain name\n", terminalText(domain).c_str());
    return kExitUsage;
  }
  request.domains.front().origin = "--domain";
  request.types = {options.arguments[0]};
  // Only the given domain is browsed; browse domains that it advertises are not followed.
  request.followBrowseDomains = false;
  const auto listing = browse(request);
  if (!listing) return Interrupt::kExitInterrupted;
  const auto bundle = Bundle::main();
  // The seen list stays empty because this command does not judge models.
  const search::SourceStatus status{search::SourceKind::WideArea, search::wideAreaProblems(*listing), {}};
  Array services;
  for (const widearea::WideAreaService& service : listing->services) {
    const search::Finding finding = search::wideAreaFinding(service);
    if (options.json) {
      services.push_back(Value(serviceValue(service, finding)));
      continue;
    }
    std::printf("%-9s %s\n", "resolved", terminalText(service.name).c_str());
    // Empty values are skipped. The host line always prints, since it contains at least ":" and
    // the port.
    const auto field = [](const char* label, const std::string& value) {
      if (!value.empty()) std::printf("  %-9s %s\n", label, terminalText(value).c_str());
    };
    field("host", service.host + ":" + std::to_string(service.port));
    for (const std::string& address : finding.addresses) field("address", address);
    field("model", finding.model);
    field("uri", finding.uri);
    field("txt", txtText(service.txt));
  }
  if (options.json) {
    // Wraps the one status the same way the search does, then extracts its "wide-area" entry to
    // embed as "source".
    const Value sources = sourcesValue(*bundle, {status});
    std::printf("%s\n", toJson(Value(Dictionary{{"type", Value(options.arguments[0])},
                                                {"domain", Value(request.domains.front().name)},
                                                {"services", Value(std::move(services))},
                                                {"source", *find(*sources.dictionary(), "wide-area")}}))
                            .c_str());
  }
  // Problems go to stderr in both modes, so JSON on stdout stays parseable.
  printSourceProblems(stderr, *bundle, {status});
  // Success depends only on whether the source worked, not on whether any service was found.
  return status.working() ? kExitOk : kExitFailure;
}

int runWideArea(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  const auto bundle = Bundle::main();
  const widearea::WideAreaRequest request = search::systemWideAreaRequest(*bundle);
  // A missing domain is only warned about; browsing still runs, and its listing and problems
  // decide the outcome. An empty resolver path is reported as the default resolv.conf path.
  if (request.domains.empty()) {
    std::fprintf(stderr,
                 "kmdev wide-area: no domain to browse: %s names no search domain and KMSearchDomains is empty\n",
                 request.resolver.path.empty() ? widearea::kResolvConfPath : request.resolver.path.c_str());
  }
  const auto listing = browse(request);
  if (!listing) return Interrupt::kExitInterrupted;
  const auto supportedModels = search::ModelInfo::getModelNameList(*bundle);
  search::SourceStatus status{search::SourceKind::WideArea, search::wideAreaProblems(*listing), {}};
  bool supported = false;
  Array domains, services;
  for (const widearea::BrowseDomain& domain : listing->domains) {
    if (options.json) {
      domains.push_back(Value(Dictionary{{"name", Value(domain.name)}, {"origin", Value(domain.origin)}}));
    } else {
      std::printf("domain %s (from %s)\n", terminalText(domain.name).c_str(), terminalText(domain.origin).c_str());
    }
  }
  for (const widearea::WideAreaService& service : listing->services) {
    const search::Finding finding = search::wideAreaFinding(service);
    // Each service is judged by its own model alone against the bundle's supported model names.
    const bool verdict = search::judgeModels({finding.model}, supportedModels).supported;
    supported = supported || verdict;
    const search::SeenDevice seen{finding.maker, finding.model, verdict};
    // Seen devices are deduplicated by maker, model and verdict, so two services of the same model
    // count once.
    if (std::find(status.seen.begin(), status.seen.end(), seen) == status.seen.end()) status.seen.push_back(seen);
    if (options.json) {
      Dictionary entry = serviceValue(service, finding);
      entry.emplace("supported", Value(verdict));
      services.push_back(Value(std::move(entry)));
      continue;
    }
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", terminalText(service.domain).c_str(), terminalText(service.name).c_str(),
                terminalText(service.type).c_str(), terminalText(finding.model).c_str(),
                verdict ? "supported" : "not supported", terminalText(finding.uri).c_str());
  }
  if (options.json) {
    const Value sources = sourcesValue(*bundle, {status});
    std::printf("%s\n",
                toJson(Value(Dictionary{
                           {"servers", Value(Array(request.resolver.servers.begin(), request.resolver.servers.end()))},
                           {"domains", Value(std::move(domains))},
                           {"services", Value(std::move(services))},
                           {"source", *find(*sources.dictionary(), "wide-area")}}))
                    .c_str());
  }
  printSourceProblems(stderr, *bundle, {status});
  // Any supported model exits 0. If none is supported, the exit is 2 when the source worked and 1
  // when it failed. For example, a working source that finds only unsupported printers, or nothing
  // at all, exits 2.
  if (supported) return kExitOk;
  return status.working() ? kExitNotSupported : kExitFailure;
}

}  // namespace km::kmdev
