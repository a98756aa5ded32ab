// The DNS-SD backend over avahi-daemon: avahi-client connections polled from GLib contexts.
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/defs.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-glib/glib-watch.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "platform/DnssdBackend.h"
#include "platform/NetService.h"
#include "platform/RunLoop.h"
#include "platform/SharedLibrary.h"

namespace km::dnssd {
namespace {

// avahi-client brings D-Bus and systemd along: it is opened by the first connection, so that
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
using ServiceBrowserPtr =
    std::unique_ptr<AvahiServiceBrowser, Deleter<&AvahiClientLibrary::avahi_service_browser_free>>;
using ServiceResolverPtr =
    std::unique_ptr<AvahiServiceResolver, Deleter<&AvahiClientLibrary::avahi_service_resolver_free>>;
using RecordBrowserPtr = std::unique_ptr<AvahiRecordBrowser, Deleter<&AvahiClientLibrary::avahi_record_browser_free>>;

Error fromAvahi(int error) {
  switch (error) {
    case AVAHI_OK:
      return Error::None;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_DBUS_ERROR:
    case AVAHI_ERR_BAD_STATE:
      return Error::NoDaemon;
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_HOST_NAME:
      return Error::BadName;
    case AVAHI_ERR_TIMEOUT:
    case AVAHI_ERR_NOT_FOUND:
      return Error::NotFound;
    default:
      return Error::Failure;
  }
}

// Avahi writes types and domains without the final dot of the DNS root.
std::string withoutFinalDot(std::string_view text) {
  if (text.ends_with('.')) text.remove_suffix(1);
  return std::string(text);
}

// Avahi refuses such names only once the daemon is asked; refusing them here keeps a resolve that
// can never start from being retried.
bool validForAvahi(const std::string& name, const std::string& type, const std::string& domain) {
  return (name.empty() || avahi_is_valid_service_name(name.c_str())) &&
         avahi_is_valid_service_type_generic(type.c_str()) &&
         (domain.empty() || avahi_is_valid_domain_name(domain.c_str()));
}

// An operation that ends when its connection's daemon goes away.
class OnConnection {
 public:
  virtual ~OnConnection() = default;
  virtual void connectionFailed() = 0;
};

// One avahi-client connection per GLib context, shared by every browse and resolve that reports
// on that context and released when the last of them goes.
class Connection {
 public:
  static std::shared_ptr<Connection> forContext(GMainContext* context, Error* error);

  AvahiClient* client() const { return client_.get(); }
  void add(OnConnection* user) { users_.insert(user); }
  void remove(OnConnection* user) { users_.erase(user); }

 private:
  explicit Connection(GMainContext* context) : context_(context) {}
  static void stateChanged(AvahiClient*, AvahiClientState state, void* userdata);
  static void release(Connection* connection);

  GMainContext* context_;
  // The poll outlives the client that uses it.
  GLibPollPtr poll_;
  ClientPtr client_;
  bool failed_ = false;  // the daemon went away; the next user gets a new connection
  std::set<OnConnection*> users_;
};

std::mutex gConnectionsMutex;
std::map<GMainContext*, std::weak_ptr<Connection>>& connections() {
  static auto* registry = new std::map<GMainContext*, std::weak_ptr<Connection>>;
  return *registry;
}

void Connection::stateChanged(AvahiClient*, AvahiClientState state, void* userdata) {
  if (state != AVAHI_CLIENT_FAILURE) return;
  auto* self = static_cast<Connection*>(userdata);
  self->failed_ = true;
  // Each user ends and lets go of the connection; a copy, since they leave the set as they do.
  const std::set<OnConnection*> users = std::exchange(self->users_, {});
  for (OnConnection* user : users) user->connectionFailed();
}

std::shared_ptr<Connection> Connection::forContext(GMainContext* context, Error* error) {
  std::lock_guard lock(gConnectionsMutex);
  auto& registry = connections();
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  if (auto existing = registry[context].lock(); existing && !existing->failed_) return existing;

  if (avahiClient() == nullptr) {
    *error = Error::NoDaemon;
    return nullptr;
  }
  std::unique_ptr<Connection> fresh(new Connection(context));
  fresh->poll_.reset(avahiClient()->avahi_glib_poll_new(context, G_PRIORITY_DEFAULT));
  if (!fresh->poll_) {
    *error = Error::Failure;
    return nullptr;
  }
  int status = 0;
  // Flags 0: fail at once when no daemon is on the bus instead of waiting for one.
  fresh->client_.reset(avahiClient()->avahi_client_new(avahiClient()->avahi_glib_poll_get(fresh->poll_.get()),
                                                       AvahiClientFlags(0), stateChanged, fresh.get(), &status));
  if (!fresh->client_ || fresh->failed_) {
    *error = Error::NoDaemon;
    return nullptr;
  }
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
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                     &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
}

// Resolves one service: the service resolver gives host, port, TXT record and one address; then
// the host's A and AAAA records in the daemon's cache give every other address. The responder sent
// them along with the SRV record (RFC 6763 §12.1), so the cache holds them by the time the resolver
// answers.
class AvahiResolve final : public Operation, public OnConnection {
 public:
  AvahiResolve(std::shared_ptr<Connection> connection, Backend::ResolveHandler done)
      : connection_(std::move(connection)), done_(std::move(done)) {
    connection_->add(this);
  }
  ~AvahiResolve() override {
    ipv4_.reset();
    ipv6_.reset();
    resolver_.reset();
    if (connection_) connection_->remove(this);
  }

  int start(const std::string& name, const std::string& type, const std::string& domain) {
    resolver_.reset(avahiClient()->avahi_service_resolver_new(
        connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.c_str(), type.c_str(),
        domain.empty() ? nullptr : domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolved, this));
    return resolver_ ? AVAHI_OK : avahiClient()->avahi_client_errno(connection_->client());
  }

  void connectionFailed() override {
    // The avahi objects die with the client; the daemon will send nothing more.
    connection_.reset();
    finish(Error::NoDaemon);
  }

 private:
  static void resolved(AvahiServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const char*, const char*, const char* host, const AvahiAddress* address,
                       uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiResolve*>(userdata);
    if (event != AVAHI_RESOLVER_FOUND) {
      const int error = avahiClient()->avahi_client_errno(self->connection_->client());
      self->finish(error != AVAHI_OK ? fromAvahi(error) : Error::NotFound);
      return;
    }
    self->result_.hostName = host ? host : "";
    self->result_.port = port;
    Bytes wire(std::max<size_t>(1, avahi_string_list_serialize(txt, nullptr, 0)));
    wire.resize(avahi_string_list_serialize(txt, wire.data(), wire.size()));
    self->result_.txt = std::move(wire);
    if (address) self->add(socketAddress(*address, interface));
    // The resolver keeps watching the service; one answer is all this resolve needs.
    self->resolver_.reset();
    for (auto [browser, type] : {std::pair{&self->ipv4_, std::uint16_t{AVAHI_DNS_TYPE_A}},
                                 std::pair{&self->ipv6_, std::uint16_t{AVAHI_DNS_TYPE_AAAA}}}) {
      browser->reset(avahiClient()->avahi_record_browser_new(
          self->connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, self->result_.hostName.c_str(),
          AVAHI_DNS_CLASS_IN, type, AvahiLookupFlags(0), recordFound, self));
    }
    self->finishWhenCollected();
  }

  static void recordFound(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                          const char*, uint16_t, uint16_t type, const void* rdata, size_t size,
                          AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiResolve*>(userdata);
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
    auto& addresses = result_.addresses;
    if (std::none_of(addresses.begin(), addresses.end(),
                     [&](const auto& known) { return sameAddress(known, address); })) {
      addresses.push_back(address);
    }
  }

  void finishWhenCollected() {
    if (!ipv4_ && !ipv6_) finish(Error::None);
  }

  // The owner may destroy this object from done; nothing here runs after it.
  void finish(Error error) {
    Backend::ResolveHandler done = std::move(done_);
    if (done) done(error, error == Error::None ? std::move(result_) : Resolution{});
  }

  std::shared_ptr<Connection> connection_;
  Backend::ResolveHandler done_;
  Resolution result_;
  ServiceResolverPtr resolver_;
  RecordBrowserPtr ipv4_;
  RecordBrowserPtr ipv6_;
};

// Avahi reports a service once per link and IP protocol; this reports it once per link, when the
// first protocol finds it and when the last one loses it, as a DNS-SD browse does.
class AvahiBrowse final : public Operation, public OnConnection {
 public:
  AvahiBrowse(std::shared_ptr<Connection> connection, Backend::BrowseHandler handler)
      : connection_(std::move(connection)), handler_(std::move(handler)) {
    connection_->add(this);
  }
  ~AvahiBrowse() override {
    browser_.reset();
    if (connection_) connection_->remove(this);
  }

  int start(const std::string& type, const std::string& domain) {
    browser_.reset(avahiClient()->avahi_service_browser_new(connection_->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                            type.c_str(), domain.empty() ? nullptr : domain.c_str(),
                                                            AvahiLookupFlags(0), event, this));
    return browser_ ? AVAHI_OK : avahiClient()->avahi_client_errno(connection_->client());
  }

  void connectionFailed() override {
    connection_.reset();
    report({}, Error::NoDaemon);
  }

 private:
  static void event(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                    const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiBrowse*>(userdata);
    if (event == AVAHI_BROWSER_FAILURE) {
      const int error = avahiClient()->avahi_client_errno(self->connection_->client());
      self->report({}, error != AVAHI_OK ? fromAvahi(error) : Error::Failure);
      return;
    }
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name || !type || !domain) return;
    const unsigned bit = 1u << (protocol == AVAHI_PROTO_INET6 ? 1 : 0);
    auto key = std::make_tuple(interface, std::string(name), std::string(type), std::string(domain));
    bool removed = false;
    if (event == AVAHI_BROWSER_NEW) {
      unsigned& protocols = self->seen_[key];
      const bool first = protocols == 0;
      protocols |= bit;
      if (!first) return;
    } else {
      auto it = self->seen_.find(key);
      if (it == self->seen_.end() || !(it->second & bit)) return;
      it->second &= ~bit;
      if (it->second != 0) return;
      self->seen_.erase(it);
      removed = true;
    }
    self->report(BrowseEvent{name, withFinalDot(type), withFinalDot(domain), interface, removed}, Error::None);
  }

  // The handler may destroy this object; nothing runs after it.
  void report(const BrowseEvent& event, Error error) {
    Backend::BrowseHandler call = handler_;
    call(event, error);
  }

  std::shared_ptr<Connection> connection_;
  Backend::BrowseHandler handler_;
  ServiceBrowserPtr browser_;
  // IP protocols (bit 1 << AvahiProtocol) that currently see a service, by link and service.
  std::map<std::tuple<AvahiIfIndex, std::string, std::string, std::string>, unsigned> seen_;
};

// A client of its own that waits for the daemon: avahi-client follows the daemon's name on the bus
// while it waits (AVAHI_CLIENT_NO_FAIL); once connected, it fails when the daemon goes and is made
// anew to wait again.
class AvahiDaemonWatch final : public Operation {
 public:
  static constexpr std::chrono::milliseconds kReconnectPause{250};

  AvahiDaemonWatch(GMainContext* context, Backend::DaemonHandler handler)
      : context_(context), handler_(std::move(handler)) {
    if (avahiClient() == nullptr) return;
    poll_.reset(avahiClient()->avahi_glib_poll_new(context, G_PRIORITY_DEFAULT));
    if (poll_) connect();
  }

  bool valid() const { return client_ != nullptr; }

 private:
  void connect() {
    int error = 0;
    client_.reset(avahiClient()->avahi_client_new(avahiClient()->avahi_glib_poll_get(poll_.get()), AVAHI_CLIENT_NO_FAIL,
                                                  stateChanged, this, &error));
  }

  static void stateChanged(AvahiClient*, AvahiClientState state, void* userdata) {
    auto* self = static_cast<AvahiDaemonWatch*>(userdata);
    if (state == AVAHI_CLIENT_FAILURE) {
      // Not from inside the client's own callback, and with a pause, so that a bus that refuses
      // every connection is not asked in a tight loop.
      self->reconnect_ = scheduleTimer(kReconnectPause, [self] { self->connect(); }, self->context_);
    }
    const bool running = state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
                         state == AVAHI_CLIENT_S_COLLISION;
    if (self->running_ == running) return;
    self->running_ = running;
    // May destroy this watch.
    Backend::DaemonHandler call = self->handler_;
    call(running);
  }

  GMainContext* context_;
  Backend::DaemonHandler handler_;
  std::optional<bool> running_;
  GLibPollPtr poll_;
  ClientPtr client_;
  RunLoopSource reconnect_;  // destroyed first: no reconnect after the watch is gone
};

class AvahiBackend final : public Backend {
 public:
  std::unique_ptr<Operation> browse(GMainContext* context, std::string_view type, std::string_view domain,
                                    BrowseHandler handler, Error* error) override {
    const std::string avahiType = withoutFinalDot(type);
    const std::string avahiDomain = withoutFinalDot(domain);
    if (!validForAvahi("", avahiType, avahiDomain)) {
      *error = Error::BadName;
      return nullptr;
    }
    auto connection = Connection::forContext(context, error);
    if (!connection) return nullptr;
    auto browse = std::make_unique<AvahiBrowse>(std::move(connection), std::move(handler));
    if (const int status = browse->start(avahiType, avahiDomain); status != AVAHI_OK) {
      *error = fromAvahi(status);
      return nullptr;
    }
    return browse;
  }

  std::unique_ptr<Operation> resolve(GMainContext* context, std::string_view name, std::string_view type,
                                     std::string_view domain, ResolveHandler handler, Error* error) override {
    const std::string avahiType = withoutFinalDot(type);
    const std::string avahiDomain = withoutFinalDot(domain);
    const std::string avahiName(name);
    if (avahiName.empty() || !validForAvahi(avahiName, avahiType, avahiDomain)) {
      *error = Error::BadName;
      return nullptr;
    }
    auto connection = Connection::forContext(context, error);
    if (!connection) return nullptr;
    auto resolve = std::make_unique<AvahiResolve>(std::move(connection), std::move(handler));
    if (const int status = resolve->start(avahiName, avahiType, avahiDomain); status != AVAHI_OK) {
      *error = fromAvahi(status);
      return nullptr;
    }
    return resolve;
  }

  std::unique_ptr<Operation> watchDaemon(GMainContext* context, DaemonHandler handler) override {
    auto watch = std::make_unique<AvahiDaemonWatch>(context, std::move(handler));
    if (!watch->valid()) return nullptr;
    return watch;
  }
};

}  // namespace

const char* errorName(Error error) {
  switch (error) {
    case Error::None:
      return "none";
    case Error::NoDaemon:
      return "no daemon";
    case Error::BadName:
      return "bad name";
    case Error::NotFound:
      return "not found";
    case Error::Failure:
      return "failure";
  }
  return "failure";
}

std::shared_ptr<Backend> avahiBackend() {
  static const auto backend = std::make_shared<AvahiBackend>();
  return backend;
}

}  // namespace km::dnssd
