/*
 * Browses wide-area DNS-SD by queuing PTR questions for each requested domain and service type on
 * one DnsQueries, then letting it run until the deadline or a stop. Reply handlers queue further
 * questions as they go: browse-domain PTRs add domains, service PTRs add instances whose SRV and
 * TXT are asked, and an SRV target leads to A and AAAA questions shared by all services naming
 * that host. Domains, services and hosts sit in two vectors and a map that handlers reach by index
 * or key, and entries are only ever added during a run. A service goes to the callback once its
 * SRV, TXT and host lookups are done, and run then turns each domain's counts into at most one
 * problem.
 */
#include "DeviceSearch/Network/WideArea/WideAreaBrowse.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "DeviceSearch/Network/WideArea/DnsMessage.h"
#include "DeviceSearch/Network/WideArea/DnsQueries.h"

namespace km::widearea {
namespace {

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Each question asked for a domain, including its services' SRV, TXT, A and AAAA, is counted in
// questions. Replies then lower pending and may raise nxdomains.
struct DomainState {
  DnsName name;
  BrowseDomain domain;
  // 0 for the request's domains, one more for each browse-domain record followed.
  int depth = 0;
  // Instances accepted from PTR answers, held against kMaxServicesPerDomain.
  std::size_t services = 0;
  std::size_t pending = 0;  // its questions not yet answered
  std::size_t questions = 0;
  std::size_t nxdomains = 0;
  std::optional<DomainProblem> problem;  // the first failure, else the first thing left out
};

// Handlers capture a service's index into services_, never a reference, and domain is an index
// into domains_.
struct ServiceState {
  WideAreaService service;
  DnsName instance;
  std::size_t domain = 0;
  // Set only from an answered SRV. Without it host stays empty, so the service is never delivered.
  std::optional<SrvTarget> target;
  bool srvDone = false, txtDone = false, delivered = false;
  std::string host;  // the key of its host once the SRV named one
};

// One per lowercased SRV target, shared by every service that names it; services lists the indices
// waiting on it.
struct HostState {
  DnsName name;
  std::vector<std::string> v4, v6;
  // Each A or AAAA reply lowers this; at 0 the waiting services are released.
  int waiting = 2;  // A and AAAA
  std::vector<std::size_t> services;
};

class Browse {
 public:
  Browse(DnsQueries& queries, const WideAreaRequest& request, const std::function<void(const WideAreaService&)>& found)
      : queries_(queries), request_(request), found_(found) {
    for (const std::string& server : request.resolver.servers) servers_ += (servers_.empty() ? "" : ", ") + server;
    if (servers_.empty()) servers_ = "127.0.0.1";
  }

  // Handlers run inside queries_.run and may queue more questions there, so all counts are final
  // only once it returns.
  WideAreaListing run(const StopToken* stop) {
    for (const BrowseDomain& domain : request_.domains) addDomain(domain, 0);
    const DnsQueries::End end = queries_.run(std::chrono::steady_clock::now() + request_.deadline, stop);
    WideAreaListing listing;
    listing.stopped = end == DnsQueries::End::Stopped;
    for (DomainState& domain : domains_) {
      // Questions still open at the deadline went unanswered.
      if (end == DnsQueries::End::Deadline && domain.pending > 0 && !domain.problem) {
        char detail[64];
        std::snprintf(detail, sizeof detail, ", nothing within %.1f s",
                      std::chrono::duration<double>(request_.deadline).count());
        domain.problem = DomainProblem{domain.domain.name, DomainTrouble::NoAnswer, servers_ + detail};
      }
      // Example: two browse-domain questions and one type question, all three NXDOMAIN and no
      // services, make the domain Missing.
      if (!domain.problem && domain.questions > 0 && domain.nxdomains == domain.questions && domain.services == 0) {
        domain.problem = DomainProblem{domain.domain.name, DomainTrouble::Missing, servers_ + ": NXDOMAIN"};
      }
      listing.domains.push_back(domain.domain);
      // A stopped browse still lists its domains, but their problems are dropped.
      if (domain.problem && !listing.stopped) listing.problems.push_back(*domain.problem);
    }
    // Listed in the order the PTR answers were read, not the order found_ was called.
    for (const ServiceState& service : services_) {
      if (service.delivered) listing.services.push_back(service.service);
    }
    return listing;
  }

 private:
  using Handler = std::function<void(bool answered, std::span<const std::uint8_t> message)>;

  // The first problem stays. A later one replaces it only when the first was LeftOut and the new
  // one is not.
  void note(std::size_t index, DomainTrouble trouble, const std::string& detail) {
    DomainState& domain = domains_[index];
    // A failure outweighs what was left out.
    if (domain.problem && !(domain.problem->trouble == DomainTrouble::LeftOut && trouble != DomainTrouble::LeftOut)) {
      return;
    }
    domain.problem = DomainProblem{domain.domain.name, trouble, detail};
  }

  // Asks on behalf of the domain at index, whose counts and problem take the reply; handle learns
  // whether the server answered (NOERROR) and its message.
  void ask(DnsName name, RecordType type, std::size_t index, Handler handle) {
    // Counted before asking, so pending stays above zero until this reply comes in.
    domains_[index].questions += 1;
    domains_[index].pending += 1;
    std::string asked = nameText(name);
    // The handler keeps index, not a DomainState reference, because addDomain's push_back can move
    // the vector's elements.
    auto handler = [this, index, asked = std::move(asked), handle = std::move(handle)](const DnsReply& reply) {
      DomainState& domain = domains_[index];
      domain.pending -= 1;
      switch (reply.kind) {
        case DnsReply::Answer:
          break;
        case DnsReply::NxDomain:
          domain.nxdomains += 1;
          break;
        case DnsReply::NoAnswer:
          note(index, DomainTrouble::NoAnswer, servers_ + reply.word);
          break;
        case DnsReply::Failed:
          note(index, DomainTrouble::Failed, servers_ + ": " + reply.word + " for " + asked);
          break;
      }
      // handle runs for every reply kind, so its flags and counters advance even when the server
      // did not answer.
      handle(reply.kind == DnsReply::Answer, reply.message);
    };
    queries_.ask(std::move(name), type, std::move(handler));
  }

  void addDomain(const BrowseDomain& domain, int depth) {
    const std::optional<DnsName> name = parseName(domain.name);
    // Names that do not parse, or parse empty, are skipped without a problem.
    if (!name || name->empty()) return;
    const std::string key = lower(nameText(*name));
    // Duplicates are found by lowercased name text, so one domain spelled in two cases is browsed
    // once.
    if (std::any_of(domains_.begin(), domains_.end(),
                    [&](const DomainState& known) { return lower(known.domain.name) == key; })) {
      return;
    }
    // Once kMaxDomains are known, further domains are dropped. Only those reached through browse
    // records (depth > 0) are reported, as LeftOut on domain 0.
    if (domains_.size() == kMaxDomains) {
      if (depth > 0) note(0, DomainTrouble::LeftOut, "more than " + std::to_string(kMaxDomains) + " domains");
      return;
    }
    const std::size_t index = domains_.size();
    // Fields in DomainState order: name, {text, origin}, depth, then zero counts and no problem.
    domains_.push_back({*name, {nameText(*name), domain.origin}, depth, 0, 0, 0, 0, {}});
    // With kMaxBrowseDepth at 1, only the request's own domains ask for browse records.
    if (request_.followBrowseDomains && depth < kMaxBrowseDepth) {
      // RFC 6763 §11: b lists the domains to browse, db the default one.
      for (const char* label : {"b", "db"}) {
        // For "example.com." this asks "b._dns-sd._udp.example.com." and
        // "db._dns-sd._udp.example.com.", and that text becomes the origin of the domains they
        // name.
        DnsName question = joinNames({label, "_dns-sd", "_udp"}, *name);
        const std::string origin = nameText(question);
        ask(std::move(question), RecordType::Ptr, index,
            [this, index, depth, origin](bool answered, std::span<const std::uint8_t> message) {
              if (!answered) return;
              // The origin is parsed again to match the PTR owners, and at most kMaxDomains
              // targets are read.
              const PtrAnswer answer = readPtrAnswer(message, parseName(origin).value_or(DnsName{}), kMaxDomains);
              if (answer.error == AnswerError::TooMany) {
                note(index, DomainTrouble::LeftOut, "more than " + std::to_string(kMaxDomains) + " domains");
              } else if (answer.error != AnswerError::None) {
                note(index, DomainTrouble::LeftOut, origin + ": " + answerErrorText(answer.error));
              }
              // Targets go through addDomain, so the duplicate check and the domain limit apply to
              // them too.
              for (const DnsName& target : answer.targets) addDomain({nameText(target), origin}, depth + 1);
            });
      }
    }
    for (const std::string& type : request_.types) {
      const std::optional<DnsName> typeName = parseName(type);
      // Only types that parse to exactly two labels, such as "_ipp._tcp", are asked; others are
      // skipped without a problem.
      if (!typeName || typeName->size() != 2) continue;
      DnsName question = joinNames(*typeName, *name);
      // Kept because question is moved into ask, while browsed needs the asked name to match PTR
      // owners.
      const DnsName asked = question;
      ask(std::move(question), RecordType::Ptr, index,
          [this, index, asked, typeName = *typeName](bool answered, std::span<const std::uint8_t> message) {
            if (!answered) return;
            browsed(index, asked, typeName, message);
          });
    }
  }

  void browsed(std::size_t index, const DnsName& asked, const DnsName& type, std::span<const std::uint8_t> message) {
    // Room never goes below zero. Example: with 998 services already accepted, room is 2 and is
    // passed as readPtrAnswer's limit.
    const std::size_t room = kMaxServicesPerDomain - std::min(kMaxServicesPerDomain, domains_[index].services);
    const PtrAnswer answer = readPtrAnswer(message, asked, room);
    if (answer.error == AnswerError::TooMany) {
      note(index, DomainTrouble::LeftOut, "more than " + std::to_string(kMaxServicesPerDomain) + " services");
    } else if (answer.error != AnswerError::None) {
      note(index, DomainTrouble::LeftOut, nameText(asked) + ": " + answerErrorText(answer.error));
    }
    for (const DnsName& instance : answer.targets) {
      // <Instance>.<Service>.<Domain> (RFC 6763 §4.1): one label, the type asked, and a domain.
      if (instance.size() < 4 || !sameName({instance[1], instance[2]}, type)) continue;
      // Counted before SRV and TXT are asked, so the limit includes instances whose records later
      // fail.
      domains_[index].services += 1;
      const std::size_t serviceIndex = services_.size();
      ServiceState state;
      state.instance = instance;
      state.domain = index;
      state.service.name = instance[0];
      state.service.type = nameText(type);
      state.service.domain = nameText(DnsName(instance.begin() + 3, instance.end()));
      services_.push_back(std::move(state));
      ask(instance, RecordType::Srv, index, [this, serviceIndex](bool answered, std::span<const std::uint8_t> message) {
        ServiceState& service = services_[serviceIndex];
        // Set whether or not the server answered, so a failed SRV still completes this half.
        service.srvDone = true;
        if (answered) {
          const SrvAnswer srv = readSrvAnswer(message, service.instance);
          if (srv.error != AnswerError::None) {
            note(service.domain, DomainTrouble::LeftOut,
                 nameText(service.instance) + ": " + answerErrorText(srv.error));
          }
          service.target = srv.target;
        }
        // Only with a target does the service join a host. Delivery is then tried by the host's
        // replies or by the TXT handler, whichever comes last.
        if (service.target) {
          service.service.host = nameText(service.target->host);
          service.service.port = service.target->port;
          lookUpHost(serviceIndex);
        }
      });
      ask(instance, RecordType::Txt, index, [this, serviceIndex](bool answered, std::span<const std::uint8_t> message) {
        ServiceState& service = services_[serviceIndex];
        service.txtDone = true;
        if (answered) {
          TxtAnswer txt = readTxtAnswer(message, service.instance);
          if (txt.error != AnswerError::None) {
            note(service.domain, DomainTrouble::LeftOut,
                 nameText(service.instance) + ": " + answerErrorText(txt.error));
          }
          if (txt.txt) service.service.txt = std::move(*txt.txt);
        }
        // TXT may come before or after SRV; deliverIfComplete waits for both and for the host.
        deliverIfComplete(serviceIndex);
      });
    }
  }

  void lookUpHost(std::size_t serviceIndex) {
    ServiceState& service = services_[serviceIndex];
    // The lowercased key lets services naming one host in different cases share one A and AAAA
    // lookup.
    const std::string key = lower(service.service.host);
    service.host = key;
    auto [host, added] = hosts_.try_emplace(key);
    host->second.services.push_back(serviceIndex);
    // A known host gets no new questions: the service delivers now if the host is resolved, else
    // waits in its list.
    if (!added) {
      deliverIfComplete(serviceIndex);
      return;
    }
    host->second.name = service.target->host;
    for (const RecordType type : {RecordType::A, RecordType::Aaaa}) {
      // The host's questions count against the domain of the first service that named it.
      ask(service.target->host, type, service.domain,
          [this, key, type](bool answered, std::span<const std::uint8_t> message) {
            // hosts_ entries are never erased, so this finds the entry made above.
            HostState& host = hosts_[key];
            host.waiting -= 1;
            if (answered) {
              AddressAnswer answer = readAddressAnswer(message, host.name, type, kMaxAddressesPerHost);
              (type == RecordType::A ? host.v4 : host.v6) = std::move(answer.addresses);
            }
            if (host.waiting > 0) return;
            // A service whose TXT is still pending returns here unchanged and is tried again by
            // its TXT handler.
            for (const std::size_t index : host.services) deliverIfComplete(index);
          });
    }
  }

  void deliverIfComplete(std::size_t serviceIndex) {
    ServiceState& service = services_[serviceIndex];
    // An empty host means the SRV gave no target, or has not yet been read.
    if (service.delivered || !service.srvDone || !service.txtDone || service.host.empty()) return;
    const HostState& host = hosts_[service.host];
    if (host.waiting > 0) return;
    // IPv4 before IPv6. Both lists may be empty when neither lookup was answered, and the service
    // is still delivered.
    service.service.addresses = host.v4;
    service.service.addresses.insert(service.service.addresses.end(), host.v6.begin(), host.v6.end());
    // Set before found_ is called, so no path delivers a service twice.
    service.delivered = true;
    if (found_) found_(service.service);
  }

  // References: the request and callback must outlive this Browse, which browseWideArea builds and
  // runs in one expression.
  DnsQueries& queries_;
  const WideAreaRequest& request_;
  const std::function<void(const WideAreaService&)>& found_;
  std::string servers_;
  std::vector<DomainState> domains_;
  std::vector<ServiceState> services_;
  std::map<std::string, HostState> hosts_;
};

}  // namespace

const char* troubleWord(DomainTrouble trouble) {
  switch (trouble) {
    case DomainTrouble::NoAnswer:
      return "no-answer";
    case DomainTrouble::Failed:
      return "failed";
    case DomainTrouble::Missing:
      return "missing";
    case DomainTrouble::LeftOut:
      return "left-out";
  }
  // Values outside the enum give an empty word.
  return "";
}

std::vector<BrowseDomain> configuredDomains(const ResolverConfig& config,
                                            const std::vector<std::string>& settingDomains) {
  std::vector<BrowseDomain> domains;
  // The first spelling of a name wins and keeps its origin. The resolver's search domains come
  // before the setting's.
  const auto add = [&](const std::string& text, const std::string& origin) {
    const std::optional<DnsName> name = parseName(text);
    if (!name || name->empty()) return;
    const std::string canonical = nameText(*name);
    const bool known = std::any_of(domains.begin(), domains.end(),
                                   [&](const BrowseDomain& d) { return lower(d.name) == lower(canonical); });
    if (!known) domains.push_back({canonical, origin});
  };
  for (const std::string& domain : config.searchDomains) add(domain, config.path.string());
  for (const std::string& domain : settingDomains) add(domain, "KMSearchDomains");
  return domains;
}

WideAreaListing browseWideArea(const WideAreaRequest& request, const std::function<void(const WideAreaService&)>& found,
                               const StopToken* stop) {
  WideAreaListing listing;
  // With no domains there is nothing to ask, and c-ares is not loaded.
  if (request.domains.empty()) return listing;
  std::string error;
  // A load failure fills listing.missing; any other failure to open leaves its text in error.
  const auto queries = DnsQueries::open(request.resolver, request.port, &listing.missing, &error);
  if (!queries) {
    listing.domains = request.domains;
    // When the library is missing, missing speaks for every domain; otherwise each domain gets a
    // Failed problem carrying the open error.
    if (!listing.missing) {
      for (const BrowseDomain& domain : request.domains)
        listing.problems.push_back({domain.name, DomainTrouble::Failed, error});
    }
    return listing;
  }
  return Browse(*queries, request, found).run(stop);
}

}  // namespace km::widearea
