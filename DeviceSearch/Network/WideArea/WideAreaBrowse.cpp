#include "DeviceSearch/Network/WideArea/WideAreaBrowse.h"

#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "DeviceSearch/Network/WideArea/DnsMessage.h"

namespace km::widearea {
namespace {

#define KM_CARES_FUNCTIONS(X) \
  X(ares_library_init) X(ares_init_options) X(ares_destroy) X(ares_send) X(ares_getsock) X(ares_timeout) \
  X(ares_process_fd) X(ares_strerror)

struct CaresLibrary {
  static constexpr LibraryName kLibrary{"libcares.so.2", "libc-ares2"};
  KM_CARES_FUNCTIONS(KM_LAZY_POINTER)
  void resolve(LibrarySymbols& symbol) { KM_CARES_FUNCTIONS(KM_LAZY_RESOLVE) }
};

// A server's attempt, then one more after twice the wait (c-ares doubles it per round): 0.8 + 1.6 s
// with one server, inside the deadline.
constexpr int kTimeoutMilliseconds = 800;
constexpr int kTries = 2;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// How a question ended, as the browse needs it.
enum class Reply { Answer, NxDomain, NoAnswer, Failed, Gone };

const char* rcodeWord(int rcode) {
  switch (rcode) {
    case 1:
      return "FORMERR";
    case 2:
      return "SERVFAIL";
    case 3:
      return "NXDOMAIN";
    case 4:
      return "NOTIMP";
    case 5:
      return "REFUSED";
  }
  return "an error";
}

struct DomainState {
  DnsName name;
  BrowseDomain domain;
  int depth = 0;
  std::size_t services = 0;
  std::size_t pending = 0;  // its questions not yet answered
  std::size_t questions = 0;
  std::size_t nxdomains = 0;
  std::optional<DomainProblem> problem;  // the first failure, else the first thing left out
};

struct ServiceState {
  WideAreaService service;
  DnsName instance;
  std::size_t domain = 0;
  std::optional<SrvTarget> target;
  bool srvDone = false, txtDone = false, delivered = false;
  std::string host;  // the key of its host once the SRV named one
};

struct HostState {
  DnsName name;
  std::vector<std::string> v4, v6;
  int waiting = 2;  // A and AAAA
  std::vector<std::size_t> services;
};

class Browse {
 public:
  Browse(const CaresLibrary& ares, const WideAreaRequest& request,
         const std::function<void(const WideAreaService&)>& found)
      : ares_(ares), request_(request), found_(found) {
    for (const std::string& server : request.resolver.servers) servers_ += (servers_.empty() ? "" : ", ") + server;
    if (servers_.empty()) servers_ = "127.0.0.1";
  }
  ~Browse() {
    if (channel_) ares_.ares_destroy(channel_);
  }

  std::optional<std::string> open() {
    ares_options options{};
    options.timeout = kTimeoutMilliseconds;
    options.tries = kTries;
    // The answer as the server gave it: c-ares would turn a REFUSED into a refused connection.
    options.flags = ARES_FLAG_NOCHECKRESP;
    options.udp_port = request_.port;
    options.tcp_port = request_.port;
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_UDP_PORT | ARES_OPT_TCP_PORT;
    // c-ares reads the same file for its servers; without one it asks 127.0.0.1, as glibc does.
    const std::string path = request_.resolver.path.string();
    if (!path.empty()) {
      options.resolvconf_path = const_cast<char*>(path.c_str());
      mask |= ARES_OPT_RESOLVCONF;
    }
    const int status = ares_.ares_init_options(&channel_, &options, mask);
    if (status != ARES_SUCCESS) {
      channel_ = nullptr;
      return ares_.ares_strerror(status);
    }
    return std::nullopt;
  }

  WideAreaListing run(const StopToken* stop) {
    for (const BrowseDomain& domain : request_.domains) addDomain(domain, 0);
    const auto deadline = std::chrono::steady_clock::now() + request_.deadline;
    WideAreaListing listing;
    while (!queue_.empty() || inFlight_ > 0) {
      if (stop && stop->cancelled()) {
        listing.stopped = true;
        break;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      sendWaiting();
      wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), stop);
    }
    // Questions still open at the deadline went unanswered; the channel's end calls them back.
    finishing_ = true;
    ares_.ares_destroy(channel_);
    channel_ = nullptr;
    for (DomainState& domain : domains_) {
      if (domain.pending > 0 && !domain.problem && !listing.stopped) {
        const auto seconds = std::chrono::duration<double>(request_.deadline).count();
        char detail[64];
        std::snprintf(detail, sizeof detail, ", nothing within %.1f s", seconds);
        domain.problem = DomainProblem{domain.domain.name, DomainTrouble::NoAnswer, servers_ + detail};
      }
    }
    for (DomainState& domain : domains_) {
      listing.domains.push_back(domain.domain);
      if (!domain.problem && domain.questions > 0 && domain.nxdomains == domain.questions && domain.services == 0) {
        domain.problem = DomainProblem{domain.domain.name, DomainTrouble::Missing, servers_ + ": NXDOMAIN"};
      }
      if (domain.problem) listing.problems.push_back(*domain.problem);
    }
    for (const ServiceState& service : services_) {
      if (service.delivered) listing.services.push_back(service.service);
    }
    return listing;
  }

 private:
  struct Question {
    DnsName name;
    RecordType type;
    std::size_t domain;
    std::function<void(Reply, std::span<const std::uint8_t>)> handle;
  };
  struct Sent {
    Browse* browse;
    Question question;
  };

  void note(std::size_t index, DomainTrouble trouble, const std::string& detail) {
    DomainState& domain = domains_[index];
    // A failure outweighs what was left out.
    if (domain.problem && !(domain.problem->trouble == DomainTrouble::LeftOut && trouble != DomainTrouble::LeftOut)) {
      return;
    }
    domain.problem = DomainProblem{domain.domain.name, trouble, detail};
  }

  void ask(DnsName name, RecordType type, std::size_t domain,
           std::function<void(Reply, std::span<const std::uint8_t>)> handle) {
    domains_[domain].questions += 1;
    domains_[domain].pending += 1;
    queue_.push_back({std::move(name), type, domain, std::move(handle)});
  }

  void sendWaiting() {
    while (!queue_.empty() && inFlight_ < kMaxQueriesInFlight) {
      auto sent = std::make_unique<Sent>(Sent{this, std::move(queue_.front())});
      queue_.pop_front();
      const Bytes query = queryMessage(sent->question.name, sent->question.type);
      ++inFlight_;
      ares_.ares_send(channel_, query.data(), static_cast<int>(query.size()), &Browse::answered, sent.release());
    }
  }

  static void answered(void* argument, int status, int, unsigned char* answer, int length) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(argument));
    Browse& browse = *sent->browse;
    --browse.inFlight_;
    if (browse.finishing_) return;
    const std::span<const std::uint8_t> message(answer, answer ? static_cast<std::size_t>(length) : 0);
    const Question& question = sent->question;
    DomainState& domain = browse.domains_[question.domain];
    domain.pending -= 1;
    Reply reply = Reply::Answer;
    std::string word;
    if (status == ARES_SUCCESS) {
      const int rcode = responseCode(message).value_or(2);
      if (rcode == 3) {
        reply = Reply::NxDomain;
      } else if (rcode != 0) {
        reply = Reply::Failed;
        word = rcodeWord(rcode);
      }
    } else if (status == ARES_ENOTFOUND) {
      reply = Reply::NxDomain;
    } else if (status == ARES_ENODATA) {
      reply = Reply::Answer;
    } else if (status == ARES_ETIMEOUT || status == ARES_ECONNREFUSED) {
      reply = Reply::NoAnswer;
      word = status == ARES_ETIMEOUT ? "" : ", connection refused";
    } else if (status == ARES_ESERVFAIL || status == ARES_EREFUSED || status == ARES_ENOTIMP ||
               status == ARES_EFORMERR) {
      reply = Reply::Failed;
      word = status == ARES_ESERVFAIL ? "SERVFAIL" : status == ARES_EREFUSED ? "REFUSED"
                                                   : status == ARES_ENOTIMP  ? "NOTIMP"
                                                                             : "FORMERR";
    } else if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) {
      return;
    } else {
      reply = Reply::Failed;
      word = browse.ares_.ares_strerror(status);
    }
    if (reply == Reply::NxDomain) domain.nxdomains += 1;
    if (reply == Reply::NoAnswer) browse.note(question.domain, DomainTrouble::NoAnswer, browse.servers_ + word);
    if (reply == Reply::Failed) {
      browse.note(question.domain, DomainTrouble::Failed,
                  browse.servers_ + ": " + word + " for " + nameText(question.name));
    }
    question.handle(reply, reply == Reply::Answer ? message : std::span<const std::uint8_t>());
  }

  void wait(std::chrono::milliseconds left, const StopToken* stop) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_.ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> fds;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds.push_back({sockets[i], events, 0});
    }
    const std::size_t channelFds = fds.size();
    if (stop && stop->fd() >= 0) fds.push_back({stop->fd(), POLLIN, 0});
    timeval most{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
    timeval next{};
    const timeval* until = ares_.ares_timeout(channel_, &most, &next);
    const int timeout = static_cast<int>(until->tv_sec * 1000 + (until->tv_usec + 999) / 1000);
    // Without a stop token's descriptor, a stop is seen between waits of at most 50 ms.
    const int bounded = stop && stop->fd() < 0 ? std::min(timeout, 50) : timeout;
    const int ready = poll(fds.data(), fds.size(), bounded);
    if (ready <= 0) {
      ares_.ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      return;
    }
    for (std::size_t i = 0; i < channelFds && channel_; ++i) {
      const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = fds[i].revents & POLLOUT;
      if (readable || writable) {
        ares_.ares_process_fd(channel_, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
      }
    }
  }

  void addDomain(const BrowseDomain& domain, int depth) {
    const std::optional<DnsName> name = parseName(domain.name);
    if (!name || name->empty()) return;
    const std::string key = lower(nameText(*name));
    if (std::any_of(domains_.begin(), domains_.end(),
                    [&](const DomainState& known) { return lower(known.domain.name) == key; })) {
      return;
    }
    if (domains_.size() == kMaxDomains) {
      if (depth > 0) note(0, DomainTrouble::LeftOut, "more than " + std::to_string(kMaxDomains) + " domains");
      return;
    }
    const std::size_t index = domains_.size();
    domains_.push_back({*name, {nameText(*name), domain.origin}, depth, 0, 0, 0, 0, {}});
    if (request_.followBrowseDomains && depth < kMaxBrowseDepth) {
      // RFC 6763 §11: b lists the domains to browse, db the default one.
      for (const char* label : {"b", "db"}) {
        DnsName question = joinNames({label, "_dns-sd", "_udp"}, *name);
        const std::string origin = nameText(question);
        ask(std::move(question), RecordType::Ptr, index,
            [this, index, depth, origin](Reply reply, std::span<const std::uint8_t> message) {
              if (reply != Reply::Answer) return;
              const PtrAnswer answer = readPtrAnswer(message, parseName(origin).value_or(DnsName{}), kMaxDomains);
              if (answer.error == AnswerError::TooMany) {
                note(index, DomainTrouble::LeftOut, "more than " + std::to_string(kMaxDomains) + " domains");
              } else if (answer.error != AnswerError::None) {
                note(index, DomainTrouble::LeftOut, origin + ": " + answerErrorText(answer.error));
              }
              for (const DnsName& target : answer.targets) addDomain({nameText(target), origin}, depth + 1);
            });
      }
    }
    for (const std::string& type : request_.types) {
      const std::optional<DnsName> typeName = parseName(type);
      if (!typeName || typeName->size() != 2) continue;
      DnsName question = joinNames(*typeName, *name);
      const DnsName asked = question;
      ask(std::move(question), RecordType::Ptr, index,
          [this, index, asked, typeName = *typeName](Reply reply, std::span<const std::uint8_t> message) {
            if (reply != Reply::Answer) return;
            browsed(index, asked, typeName, message);
          });
    }
  }

  void browsed(std::size_t index, const DnsName& asked, const DnsName& type, std::span<const std::uint8_t> message) {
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
      domains_[index].services += 1;
      const std::size_t serviceIndex = services_.size();
      ServiceState state;
      state.instance = instance;
      state.domain = index;
      state.service.name = instance[0];
      state.service.type = nameText(type);
      state.service.domain = nameText(DnsName(instance.begin() + 3, instance.end()));
      services_.push_back(std::move(state));
      ask(instance, RecordType::Srv, index, [this, serviceIndex](Reply reply, std::span<const std::uint8_t> message) {
        ServiceState& service = services_[serviceIndex];
        service.srvDone = true;
        if (reply == Reply::Answer) {
          const SrvAnswer srv = readSrvAnswer(message, service.instance);
          if (srv.error != AnswerError::None) {
            note(service.domain, DomainTrouble::LeftOut, nameText(service.instance) + ": " + answerErrorText(srv.error));
          }
          service.target = srv.target;
        }
        if (service.target) {
          service.service.host = nameText(service.target->host);
          service.service.port = service.target->port;
          lookUpHost(serviceIndex);
        }
      });
      ask(instance, RecordType::Txt, index, [this, serviceIndex](Reply reply, std::span<const std::uint8_t> message) {
        ServiceState& service = services_[serviceIndex];
        service.txtDone = true;
        if (reply == Reply::Answer) {
          TxtAnswer txt = readTxtAnswer(message, service.instance);
          if (txt.error != AnswerError::None) {
            note(service.domain, DomainTrouble::LeftOut, nameText(service.instance) + ": " + answerErrorText(txt.error));
          }
          if (txt.txt) service.service.txt = std::move(*txt.txt);
        }
        deliverIfComplete(serviceIndex);
      });
    }
  }

  void lookUpHost(std::size_t serviceIndex) {
    ServiceState& service = services_[serviceIndex];
    const std::string key = lower(service.service.host);
    service.host = key;
    auto [host, added] = hosts_.try_emplace(key);
    host->second.services.push_back(serviceIndex);
    if (!added) {
      deliverIfComplete(serviceIndex);
      return;
    }
    host->second.name = service.target->host;
    for (const RecordType type : {RecordType::A, RecordType::Aaaa}) {
      ask(service.target->host, type, service.domain, [this, key, type](Reply reply, std::span<const std::uint8_t> message) {
        HostState& host = hosts_[key];
        host.waiting -= 1;
        if (reply == Reply::Answer) {
          AddressAnswer answer = readAddressAnswer(message, host.name, type, kMaxAddressesPerHost);
          (type == RecordType::A ? host.v4 : host.v6) = std::move(answer.addresses);
        }
        if (host.waiting > 0) return;
        for (const std::size_t index : host.services) deliverIfComplete(index);
      });
    }
  }

  void deliverIfComplete(std::size_t serviceIndex) {
    ServiceState& service = services_[serviceIndex];
    if (service.delivered || !service.srvDone || !service.txtDone || service.host.empty()) return;
    const HostState& host = hosts_[service.host];
    if (host.waiting > 0) return;
    service.service.addresses = host.v4;
    service.service.addresses.insert(service.service.addresses.end(), host.v6.begin(), host.v6.end());
    service.delivered = true;
    if (found_) found_(service.service);
  }

  const CaresLibrary& ares_;
  const WideAreaRequest& request_;
  const std::function<void(const WideAreaService&)>& found_;
  std::string servers_;
  ares_channel channel_ = nullptr;
  bool finishing_ = false;
  std::size_t inFlight_ = 0;
  std::deque<Question> queue_;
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
  return "";
}

std::vector<BrowseDomain> configuredDomains(const ResolverConfig& config, const std::vector<std::string>& settingDomains) {
  std::vector<BrowseDomain> domains;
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
  if (request.domains.empty()) return listing;
  const auto& library = LazyLibrary<CaresLibrary>::open();
  const CaresLibrary* ares = library.functions();
  if (!ares) {
    listing.missing = library.missing();
    listing.domains = request.domains;
    return listing;
  }
  static std::once_flag initialised;
  std::call_once(initialised, [ares] { ares->ares_library_init(ARES_LIB_INIT_ALL); });
  Browse browse(*ares, request, found);
  if (const auto error = browse.open()) {
    listing.domains = request.domains;
    for (const BrowseDomain& domain : request.domains) {
      listing.problems.push_back({domain.name, DomainTrouble::Failed, *error});
    }
    return listing;
  }
  return browse.run(stop);
}

}  // namespace km::widearea
