#include "platform/NetService.h"

#include <arpa/inet.h>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <avahi-common/strlst.h>
#include <avahi-glib/glib-watch.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>

#include "platform/RunLoop.h"
#include "platform/SharedLibrary.h"

namespace km {
namespace {

// avahi-client brings D-Bus and systemd along; it is opened by the first connection, so that
// programs that never browse do not load them. avahi-common (no dependencies) is linked.
struct AvahiClientLibrary {
  decltype(&::avahi_client_new) avahi_client_new;
  decltype(&::avahi_client_free) avahi_client_free;
  decltype(&::avahi_client_errno) avahi_client_errno;
  decltype(&::avahi_service_browser_new) avahi_service_browser_new;
  decltype(&::avahi_service_browser_free) avahi_service_browser_free;
  decltype(&::avahi_service_resolver_new) avahi_service_resolver_new;
  decltype(&::avahi_service_resolver_free) avahi_service_resolver_free;
  decltype(&::avahi_record_browser_new) avahi_record_browser_new;
  decltype(&::avahi_record_browser_free) avahi_record_browser_free;
  decltype(&::avahi_glib_poll_new) avahi_glib_poll_new;
  decltype(&::avahi_glib_poll_free) avahi_glib_poll_free;
  decltype(&::avahi_glib_poll_get) avahi_glib_poll_get;
};

// nullptr when a library or function is missing, which callers report as no daemon.
const AvahiClientLibrary* avahiClient() {
  static const AvahiClientLibrary* const library = []() -> const AvahiClientLibrary* {
    static AvahiClientLibrary loaded{};
    void* const client = openSharedLibrary("libavahi-client.so.3");
    void* const glib = openSharedLibrary("libavahi-glib.so.1");
#define KM_LOAD(from, name) loadFunction(from, #name, loaded.name)
    const bool complete =
        KM_LOAD(client, avahi_client_new) && KM_LOAD(client, avahi_client_free) &&
        KM_LOAD(client, avahi_client_errno) && KM_LOAD(client, avahi_service_browser_new) &&
        KM_LOAD(client, avahi_service_browser_free) && KM_LOAD(client, avahi_service_resolver_new) &&
        KM_LOAD(client, avahi_service_resolver_free) && KM_LOAD(client, avahi_record_browser_new) &&
        KM_LOAD(client, avahi_record_browser_free) && KM_LOAD(glib, avahi_glib_poll_new) &&
        KM_LOAD(glib, avahi_glib_poll_free) && KM_LOAD(glib, avahi_glib_poll_get);
#undef KM_LOAD
    return complete ? &loaded : nullptr;
  }();
  return library;
}

// Objects of avahi-client exist only once the library is open.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* object) const noexcept {
    (avahiClient()->*Free)(object);
  }
};
using ClientPtr = std::unique_ptr<AvahiClient, Deleter<&AvahiClientLibrary::avahi_client_free>>;
using GLibPollPtr = std::unique_ptr<AvahiGLibPoll, Deleter<&AvahiClientLibrary::avahi_glib_poll_free>>;
using ServiceBrowserPtr = std::unique_ptr<AvahiServiceBrowser, Deleter<&AvahiClientLibrary::avahi_service_browser_free>>;
using ServiceResolverPtr =
    std::unique_ptr<AvahiServiceResolver, Deleter<&AvahiClientLibrary::avahi_service_resolver_free>>;
using RecordBrowserPtr = std::unique_ptr<AvahiRecordBrowser, Deleter<&AvahiClientLibrary::avahi_record_browser_free>>;
struct SimplePollDeleter {
  void operator()(AvahiSimplePoll* poll) const noexcept { avahi_simple_poll_free(poll); }
};
using SimplePollPtr = std::unique_ptr<AvahiSimplePoll, SimplePollDeleter>;

std::string withTrailingDot(std::string text) {
  if (!text.empty() && text.back() != '.') text.push_back('.');
  return text;
}

// Avahi writes types and domains without the final dot of the DNS root.
std::string withoutTrailingDot(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

// Avahi refuses such names only once the daemon is asked; refusing them here keeps a resolve that
// can never start from being retried in a loop.
bool validForAvahi(const std::string& name, const std::string& type, const std::string& domain) {
  const std::string avahiType = withoutTrailingDot(type);
  const std::string avahiDomain = withoutTrailingDot(domain);
  return avahi_is_valid_service_name(name.c_str()) && avahi_is_valid_service_type_generic(avahiType.c_str()) &&
         (avahiDomain.empty() || avahi_is_valid_domain_name(avahiDomain.c_str()));
}

// One avahi-client connection per GLib context, shared by every browse and resolve that reports
// on that context and released when the last of them goes.
class Connection {
 public:
  static std::shared_ptr<Connection> forContext(GMainContext* context);

  AvahiClient* client() const { return client_.get(); }

 private:
  explicit Connection(GMainContext* context) : context_(context) {}
  static void stateChanged(AvahiClient*, AvahiClientState state, void* userdata) {
    if (state == AVAHI_CLIENT_FAILURE) static_cast<Connection*>(userdata)->failed_ = true;
  }
  static void release(Connection* connection);

  GMainContext* context_;
  // The poll outlives the client that uses it.
  GLibPollPtr poll_;
  ClientPtr client_;
  bool failed_ = false;  // the daemon went away; the next user gets a new connection
};

std::mutex gConnectionsMutex;
std::map<GMainContext*, std::weak_ptr<Connection>>& connections() {
  static auto* registry = new std::map<GMainContext*, std::weak_ptr<Connection>>;
  return *registry;
}

std::shared_ptr<Connection> Connection::forContext(GMainContext* context) {
  std::lock_guard lock(gConnectionsMutex);
  auto& registry = connections();
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  if (auto existing = registry[context].lock(); existing && !existing->failed_) return existing;

  const AvahiClientLibrary* const avahi = avahiClient();
  if (avahi == nullptr) return nullptr;
  std::unique_ptr<Connection> fresh(new Connection(context));
  fresh->poll_.reset(avahi->avahi_glib_poll_new(context, G_PRIORITY_DEFAULT));
  if (!fresh->poll_) return nullptr;
  int error = 0;
  // Flags 0: fail at once when no daemon is on the bus instead of waiting for one.
  fresh->client_.reset(
      avahi->avahi_client_new(avahi->avahi_glib_poll_get(fresh->poll_.get()), AvahiClientFlags(0), stateChanged,
                              fresh.get(), &error));
  if (!fresh->client_ || fresh->failed_) return nullptr;
  std::shared_ptr<Connection> connection(fresh.release(), release);
  registry[context] = connection;
  return connection;
}

// The last user may let go from inside one of the client's own callbacks, where freeing the client
// would pull the connection out from under the dispatch in progress; the context frees it once the
// dispatch is over.
void Connection::release(Connection* connection) {
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, connection,
      [](gpointer data) { delete static_cast<Connection*>(data); });
  g_source_attach(idle, connection->context_);
  g_source_unref(idle);
}

sockaddr_storage socketAddress(const AvahiAddress& address, AvahiIfIndex interface) {
  sockaddr_storage storage{};
  if (address.proto == AVAHI_PROTO_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = address.data.ipv4.address;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    std::memcpy(&in6->sin6_addr, address.data.ipv6.address, sizeof in6->sin6_addr);
    if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && interface >= 0) in6->sin6_scope_id = static_cast<uint32_t>(interface);
  }
  return storage;
}

bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

}  // namespace

// Resolves one service on a client: the service resolver gives host, port, TXT record and one
// address; then the host's A and AAAA records in the daemon's cache give every other address. The
// responder sent them along with the SRV record (RFC 6763 §12.1), so the cache holds them by the
// time the resolver answers.
class NetService::Resolution {
 public:
  using Done = std::function<void(int error)>;

  Resolution(AvahiClient* client, const NetService& service, Done done)
      : client_(client),
        name_(service.name()),
        type_(withoutTrailingDot(service.type())),
        domain_(withoutTrailingDot(service.domain())),
        done_(std::move(done)) {}

  bool start() {
    resolver_.reset(avahiClient()->avahi_service_resolver_new(
        client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name_.c_str(), type_.c_str(),
        domain_.empty() ? nullptr : domain_.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolved, this));
    return resolver_ != nullptr;
  }

  void applyTo(NetService& service) {
    service.hostName_ = std::move(host_);
    service.port_ = port_;
    service.txt_ = std::move(txt_);
    service.addressing_ = std::move(addresses_);
  }

 private:
  static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const char*, const char*, const char* host, const AvahiAddress* address,
                       uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Resolution*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND) {
      const int error = avahiClient()->avahi_client_errno(self->client_);
      self->finish(error != AVAHI_OK ? error : AVAHI_ERR_FAILURE);
      return;
    }
    self->host_ = host ? host : "";
    self->port_ = port;
    Bytes wire(std::max<size_t>(1, avahi_string_list_serialize(txt, nullptr, 0)));
    wire.resize(avahi_string_list_serialize(txt, wire.data(), wire.size()));
    self->txt_ = std::move(wire);
    if (address) self->add(socketAddress(*address, interface));
    // The resolver keeps watching the service; one answer is all this resolve needs.
    self->resolver_.reset();
    for (auto [browser, type] : {std::pair{&self->ipv4_, std::uint16_t{AVAHI_DNS_TYPE_A}},
                                 std::pair{&self->ipv6_, std::uint16_t{AVAHI_DNS_TYPE_AAAA}}}) {
      browser->reset(avahiClient()->avahi_record_browser_new(self->client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                             self->host_.c_str(), AVAHI_DNS_CLASS_IN, type,
                                                             AvahiLookupFlags(0), recordFound, self));
    }
    self->finishWhenCollected();
  }

  static void recordFound(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                          const char*, uint16_t, uint16_t type, const void* rdata, size_t size,
                          AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<Resolution*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        AvahiAddress address{};
        if (type == AVAHI_DNS_TYPE_A && size == sizeof address.data.ipv4.address) {
          address.proto = AVAHI_PROTO_INET;
        } else if (type == AVAHI_DNS_TYPE_AAAA && size == sizeof address.data.ipv6.address) {
          address.proto = AVAHI_PROTO_INET6;
        } else {
          return;
        }
        std::memcpy(address.data.data, rdata, size);
        self->add(socketAddress(address, interface));
        return;
      }
      case AVAHI_BROWSER_REMOVE:
        return;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW:
      case AVAHI_BROWSER_FAILURE:
        // What the cache holds has been read; later records belong to a later resolve.
        (browser == self->ipv4_.get() ? self->ipv4_ : self->ipv6_).reset();
        self->finishWhenCollected();
        return;
    }
  }

  void add(const sockaddr_storage& address) {
    if (std::none_of(addresses_.begin(), addresses_.end(), [&](const auto& known) { return sameAddress(known, address); })) {
      addresses_.push_back(address);
    }
  }

  void finishWhenCollected() {
    if (!ipv4_ && !ipv6_) finish(AVAHI_OK);
  }

  // The owner may destroy this object from done; nothing here runs after it.
  void finish(int error) {
    Done done = std::move(done_);
    done(error);
  }

  AvahiClient* client_;
  std::string name_;
  std::string type_;
  std::string domain_;
  Done done_;
  std::string host_;
  std::uint16_t port_ = 0;
  Bytes txt_;
  std::vector<sockaddr_storage> addresses_;
  ServiceResolverPtr resolver_;
  RecordBrowserPtr ipv4_;
  RecordBrowserPtr ipv6_;
};

// Members in the order that makes destruction safe: the avahi objects go before the connection
// they live on, and the pending start before the callback it would call.
struct NetService::AsyncResolve {
  std::shared_ptr<Connection> connection;
  ResolveCallback done;
  RunLoopSource pendingStart;
  std::unique_ptr<Resolution> resolution;
};

NetService::NetService(std::string domain, std::string type, std::string name, int interfaceIndex)
    : name_(std::move(name)),
      type_(withTrailingDot(std::move(type))),
      domain_(withTrailingDot(std::move(domain))),
      interfaceIndex_(interfaceIndex) {}

NetService::~NetService() = default;

NetServiceRef NetService::create(std::string domain, std::string type, std::string name, int interfaceIndex) {
  return NetServiceRef(new NetService(std::move(domain), std::move(type), std::move(name), interfaceIndex));
}

bool NetService::resolveAsync(GMainContext* context, ResolveCallback done) {
  cancelResolve();
  if (!validForAvahi(name_, type_, domain_)) return false;
  auto connection = Connection::forContext(context);
  if (!connection) return false;
  auto resolve = std::make_unique<AsyncResolve>();
  resolve->connection = std::move(connection);
  resolve->done = std::move(done);
  // An idle source runs after the daemon's pending events: several reports of one service that
  // arrive together cancel each other's resolves before any of them reaches the daemon.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* service = static_cast<NetService*>(data);
        AsyncResolve& pending = *service->resolve_;
        pending.resolution = std::make_unique<Resolution>(pending.connection->client(), *service,
                                                          [service](int error) { service->finishResolve(error); });
        if (!pending.resolution->start()) {
          const int error = avahiClient()->avahi_client_errno(pending.connection->client());
          service->finishResolve(error != AVAHI_OK ? error : AVAHI_ERR_FAILURE);
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(idle, context);
  resolve->pendingStart = RunLoopSource(idle);
  resolve_ = std::move(resolve);
  return true;
}

void NetService::cancelResolve() { resolve_.reset(); }

void NetService::finishResolve(int error) {
  // The callback may drop the last owner of this service.
  const NetServiceRef keepAlive = weak_from_this().lock();
  std::unique_ptr<AsyncResolve> finished = std::move(resolve_);
  if (error == AVAHI_OK && finished->resolution) finished->resolution->applyTo(*this);
  ResolveCallback done = std::move(finished->done);
  // avahi-client lets a callback free the object that called it.
  finished.reset();
  if (done) done(error);
}

bool NetService::resolveBlocking(std::chrono::milliseconds timeout) {
  cancelResolve();
  if (!validForAvahi(name_, type_, domain_)) return false;
  const AvahiClientLibrary* const avahi = avahiClient();
  if (avahi == nullptr) return false;
  SimplePollPtr poll(avahi_simple_poll_new());
  if (!poll) return false;
  int error = 0;
  ClientPtr client(
      avahi->avahi_client_new(avahi_simple_poll_get(poll.get()), AvahiClientFlags(0), nullptr, nullptr, &error));
  if (!client) return false;
  std::optional<int> outcome;
  Resolution resolution(client.get(), *this, [&outcome](int result) { outcome = result; });
  if (!resolution.start()) return false;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!outcome) {
    int waitMs = -1;
    if (timeout.count() > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      waitMs = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
    }
    if (avahi_simple_poll_iterate(poll.get(), waitMs) != 0) break;
  }
  if (outcome != AVAHI_OK) return false;
  resolution.applyTo(*this);
  return true;
}

struct NetServiceBrowser::Impl {
  Handler handler;
  // The connection outlives the browser that uses it.
  std::shared_ptr<Connection> connection;
  ServiceBrowserPtr browser;
  // IP protocols (bit 1 << AvahiProtocol) that currently see a service, by link and service.
  std::map<std::tuple<AvahiIfIndex, std::string, std::string, std::string>, unsigned> seen;

  static void event(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* impl = static_cast<Impl*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
      const int error = avahiClient()->avahi_client_errno(impl->connection->client());
      impl->report(nullptr, 0, error != AVAHI_OK ? error : AVAHI_ERR_FAILURE);
      return;
    }
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name || !type || !domain) return;
    const unsigned bit = 1u << (protocol == AVAHI_PROTO_INET6 ? 1 : 0);
    auto key = std::make_tuple(interface, std::string(name), std::string(type), std::string(domain));
    std::uint32_t flags = 0;
    if (event == AVAHI_BROWSER_NEW) {
      unsigned& protocols = impl->seen[key];
      const bool first = protocols == 0;
      protocols |= bit;
      if (!first) return;
    } else {
      auto it = impl->seen.find(key);
      if (it == impl->seen.end() || !(it->second & bit)) return;
      it->second &= ~bit;
      if (it->second != 0) return;
      impl->seen.erase(it);
      flags = kFlagRemove;
    }
    impl->report(NetService::create(domain, type, name, interface), flags, AVAHI_OK);
  }

  // The handler may destroy this object; nothing runs after it.
  void report(const NetServiceRef& service, std::uint32_t flags, int error) {
    Handler call = handler;
    call(service, flags, error);
  }
};

NetServiceBrowser::NetServiceBrowser(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

NetServiceBrowser::~NetServiceBrowser() = default;

bool NetServiceBrowser::searchForServices(GMainContext* context, std::string_view domain, std::string_view type) {
  invalidate();
  const std::string avahiType = withoutTrailingDot(type);
  const std::string avahiDomain = withoutTrailingDot(domain);
  if (!avahi_is_valid_service_type_generic(avahiType.c_str()) ||
      (!avahiDomain.empty() && !avahi_is_valid_domain_name(avahiDomain.c_str()))) {
    return false;
  }
  impl_->connection = Connection::forContext(context);
  if (!impl_->connection) return false;
  impl_->browser.reset(avahiClient()->avahi_service_browser_new(
      impl_->connection->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, avahiType.c_str(),
      avahiDomain.empty() ? nullptr : avahiDomain.c_str(), AvahiLookupFlags(0), Impl::event, impl_.get()));
  if (!impl_->browser) {
    impl_->connection.reset();
    return false;
  }
  return true;
}

void NetServiceBrowser::invalidate() {
  impl_->browser.reset();
  impl_->seen.clear();
  impl_->connection.reset();
}

std::optional<TxtDictionary> createDictionaryWithTxtData(std::span<const std::uint8_t> txt) {
  TxtDictionary items;
  size_t at = 0;
  while (at < txt.size()) {
    const size_t length = txt[at++];
    if (length > txt.size() - at) return std::nullopt;
    const auto item = txt.subspan(at, length);
    at += length;
    const auto equals = std::find(item.begin(), item.end(), std::uint8_t('='));
    if (equals == item.begin()) continue;  // empty item (§6.1), or no key (§6.4)
    std::string key(item.begin(), equals);
    std::optional<Bytes> value;
    if (equals != item.end()) value.emplace(equals + 1, item.end());
    items.try_emplace(std::move(key), std::move(value));
  }
  return items;
}

}  // namespace km
