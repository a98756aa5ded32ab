#pragma once

#include <glib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DnssdBackend.h"
#include "platform/Value.h"

// DNS-SD service instances (RFC 6763) and a browser for them, served by a DNS-SD backend
// (avahi-daemon unless a test brings its own). Asynchronous work reports on the thread that
// iterates the given GLib main context; the blocking resolve iterates a context of its own. Every
// operation fails at once, without waiting, when no daemon can be reached.
namespace km {

class NetService;
using NetServiceRef = std::shared_ptr<NetService>;

// How often a failed asynchronous resolve is started again, and the pause before the first
// restart; each later pause is twice the one before.
struct ResolveRetries {
  int restarts = 0;
  std::chrono::milliseconds firstPause{0};
};

// One service instance: instance name, service type and domain as DNS-SD writes them, type and
// domain with their trailing dot ("_ipp._tcp.", "local."). A resolve adds the socket addresses of
// the service's host and its TXT record.
class NetService : public std::enable_shared_from_this<NetService> {
 public:
  using ResolveCallback = std::function<void(dnssd::Error error)>;

  // name is the instance name as such (not escaped); type and domain may come with or without
  // their trailing dot. interfaceIndex: the link a browse saw the service on, or -1; it is for
  // information only, since a resolve asks on every link. Resolves go to backend.
  static NetServiceRef create(std::string domain, std::string type, std::string name, int interfaceIndex = -1,
                              std::shared_ptr<dnssd::Backend> backend = dnssd::avahiBackend());
  ~NetService();
  NetService(const NetService&) = delete;
  NetService& operator=(const NetService&) = delete;

  const std::string& name() const { return name_; }
  const std::string& type() const { return type_; }
  const std::string& domain() const { return domain_; }
  // The interface the browse saw the service on, or -1.
  int interfaceIndex() const { return interfaceIndex_; }

  // After a successful resolve: one AF_INET or AF_INET6 socket address per distinct IP address
  // of the host, in the order the daemon reported them (the same address seen on several links
  // counts once). Empty before.
  const std::vector<sockaddr_storage>& addressing() const { return addressing_; }
  // The TXT record in wire form (RFC 6763 §6.1), or nothing before a resolve.
  const std::optional<Bytes>& txtData() const { return txt_; }
  void setTxtData(std::optional<Bytes> txt) { txt_ = std::move(txt); }
  // A resolution found without the backend: a service published in unicast DNS.
  void setResolution(dnssd::Resolution resolution);
  const std::string& hostName() const { return hostName_; }
  std::uint16_t port() const { return port_; }

  const std::shared_ptr<dnssd::Backend>& backend() const { return backend_; }

  // Starts resolving: done is called once, on the thread that iterates context, unless
  // cancelResolve() comes first, with the outcome of the last attempt. A resolve in progress is
  // cancelled first. The request reaches the daemon when context next runs its sources, so a
  // resolve cancelled before that costs nothing.
  void resolveAsync(GMainContext* context, ResolveCallback done, ResolveRetries retries = {});
  // Stops a resolve in progress; its callback is not called. Harmless when there is none.
  void cancelResolve();
  bool isResolving() const { return resolve_ != nullptr; }
  // Blocks the calling thread until resolved (true) or failed or timed out (false); a timeout of
  // zero or less means kDefaultResolveTimeout.
  static constexpr std::chrono::milliseconds kDefaultResolveTimeout{5000};
  bool resolveBlocking(std::chrono::milliseconds timeout);

 private:
  NetService(std::string domain, std::string type, std::string name, int interfaceIndex,
             std::shared_ptr<dnssd::Backend> backend);
  void startResolve();
  void finishResolve(dnssd::Error error, dnssd::Resolution resolution);

  std::string name_;
  std::string type_;
  std::string domain_;
  int interfaceIndex_;
  std::vector<sockaddr_storage> addressing_;
  std::optional<Bytes> txt_;
  std::string hostName_;
  std::uint16_t port_ = 0;
  std::shared_ptr<dnssd::Backend> backend_;
  struct AsyncResolve;
  std::unique_ptr<AsyncResolve> resolve_;
};

// Browses for the services of one type: each service once per link, when it is first seen there
// and when it is gone from there, as a DNS-SD browse does.
class NetServiceBrowser {
 public:
  static constexpr std::uint32_t kFlagRemove = 8;
  // flags: kFlagRemove when the service went away. A null service without an error says that the
  // daemon took the browse; with one, that browsing failed or the daemon went away (no further
  // events come).
  using Handler = std::function<void(const NetServiceRef& service, std::uint32_t flags, dnssd::Error error)>;

  explicit NetServiceBrowser(Handler handler, std::shared_ptr<dnssd::Backend> backend = dnssd::avahiBackend());
  ~NetServiceBrowser();
  NetServiceBrowser(const NetServiceBrowser&) = delete;
  NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

  // Starts browsing for type in domain (empty: the daemon's browse domains) with events on the
  // thread that iterates context. False when browsing cannot start, with *error set when given.
  // The handler may destroy the browser.
  bool searchForServices(GMainContext* context, std::string_view domain, std::string_view type,
                         dnssd::Error* error = nullptr);
  // No events after this; searching may start again.
  void invalidate();

 private:
  Handler handler_;
  std::shared_ptr<dnssd::Backend> backend_;
  std::unique_ptr<dnssd::Operation> browse_;
};

// A DNS name with the final dot of the root: "_ipp._tcp" and "_ipp._tcp." name the same service
// type, "local" and "local." the same domain. Empty stays empty.
std::string withFinalDot(std::string_view name);

// Orders TXT keys without regard to ASCII letter case: "usb_MDL" and "USB_MDL" are one key (RFC 6763 §6.4).
struct TxtKeyLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// A TXT record's items by key (RFC 6763 §6): the value bytes after the first "=", or nothing for
// an item without "=". Keys are compared in any ASCII letter case; of several items with the same
// key the first counts (§6.4); items without a key are skipped. Nothing when an item's length runs
// past the end of the record.
using TxtDictionary = std::map<std::string, std::optional<Bytes>, TxtKeyLess>;
std::optional<TxtDictionary> createDictionaryWithTxtData(std::span<const std::uint8_t> txt);

}  // namespace km
