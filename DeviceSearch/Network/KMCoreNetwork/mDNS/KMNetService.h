#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NetService.h"

// Browsing, resolving and reading DNS-SD services (RFC 6763), and the "dnssd" device URIs that name
// them. Status results are 0 for success and 1 for failure. Asynchronous work reports on the
// calling thread's run loop; the blocking functions block the calling thread and use no run loop.
namespace km {

// The callbacks of browses and resolves; any entry may be null (the event is then ignored). The
// table must outlive every browse and resolve that uses it. Return values are not read.
struct KMNetServiceCallBacks {
  int (*serviceAdded)(const NetServiceRef& service, std::uint32_t flags);
  int (*serviceRemoved)(const NetServiceRef& service, std::uint32_t flags);
  int (*serviceResolved)(const NetServiceRef& service);
};

// The browse flag that marks a service as gone.
inline constexpr std::uint32_t kKMNetServiceFlagRemove = NetServiceBrowser::kFlagRemove;

// Browsing. browserOut receives the new browser (null when the start failed); the caller owns it
// and releases it after KMNetServiceCancelBrowse. An empty domain leaves the domains to the daemon.
// The services it reports resolve through the same backend. *error, when given, says why a start failed;
// browseState, when given, is told None once the daemon took the browse and the error when it fails later.
int KMNetServiceBrowse(std::unique_ptr<NetServiceBrowser>* browserOut, std::string_view domain, const char* type,
                       const KMNetServiceCallBacks* callBacks,
                       std::shared_ptr<dnssd::Backend> backend = dnssd::avahiBackend(), dnssd::Error* error = nullptr,
                       std::function<void(dnssd::Error)> browseState = {});
int KMNetServiceCancelBrowse(NetServiceBrowser* browser);
void callBackBrowseForServices(const NetServiceRef& service, std::uint32_t flags, int error,
                               const KMNetServiceCallBacks* callBacks);

// Asynchronous resolve on the calling thread's run loop: 0 once requested. A resolve that the
// service did not answer, or the daemon failed, is started again kKMNetServiceResolveRestarts
// times, the first time after kKMNetServiceResolveFirstPause, each later pause twice the one
// before; one that still fails, or fails for want of a daemon, reports nothing.
inline constexpr int kKMNetServiceResolveRestarts = 3;
inline constexpr std::chrono::milliseconds kKMNetServiceResolveFirstPause{1000};
int KMNetServiceResolve(const NetServiceRef& service, const KMNetServiceCallBacks* callBacks);
int KMNetServiceCancelResolve(const NetServiceRef& service);
void callBackResolveForService(const NetServiceRef& service, int error, const KMNetServiceCallBacks* callBacks);

// Blocking resolves; timeout in seconds (zero or less: NetService::kDefaultResolveTimeout).
int KMNetServiceResolveWithTimeout(const NetServiceRef& service, double timeout);
// On success addressListOut receives the service's addresses, or nothing when it has none.
int KMNetServiceResolveNameWithTimeout(std::optional<std::string_view> name, std::optional<std::string_view> type,
                                       std::optional<std::string_view> domain,
                                       std::optional<std::vector<std::string>>* addressListOut, double timeout);
// The addresses of a device URI: "dnssd://" or "mdns://" URIs are resolved in the domain "local.",
// other URIs through their host name; "usb://" URIs have none. addressListOut is untouched on failure.
int KMNetServiceResolveDeviceURIWithTimeout(std::optional<std::string_view> deviceURI,
                                            std::optional<std::vector<std::string>>* addressListOut, double timeout);

// Reading a resolved service; each gives nothing for a null service.
const std::string* KMNetServiceGetServiceNameFromService(const NetService* service);
// The IPv4 and IPv6 addresses the resolve found, as text, loopback addresses left out and
// link-local IPv6 addresses with their zone ("fe80::1%eth0"); nothing when there is none.
std::optional<std::vector<std::string>> KMNetServiceCopyIPAddressListFromService(const NetService* service);
// Whether the resolve found addresses and each is a loopback one: a service this computer serves to
// itself alone, as ipp-usb serves each IPP-over-USB device it drives.
bool KMNetServiceIsOnLoopback(const NetService* service);
// The model from the TXT record, for the printer types "_pdl-datastream._tcp.", "_printer._tcp.",
// "_ipp._tcp." and "_ipps._tcp." the first of "usb_MDL", "product" (its parentheses removed) and
// "ty"; for the scanner types "_scanner._tcp.", "_uscan._tcp." and "_uscans._tcp." the first of
// "mdl" and "ty". Keys in any letter case (RFC 6763 §6.4); other types have none.
std::optional<std::string> KMNetServiceCopyModelNameFromService(const NetService* service);
// TXT "usb_MFG" for the printer types, "mfg" for the scanner types.
std::optional<std::string> KMNetServiceCopyVendorNameFromService(const NetService* service);
// TXT "UUID" (the device's UUID, RFC 4122), for a service of any type.
std::optional<std::string> KMNetServiceCopyUUIDFromService(const NetService* service);
// TXT "note", for a service of any type.
std::optional<std::string> KMNetServiceCopyLocationFromService(const NetService* service);
// 1 when TXT "pdl" names "image/urf" in any letter case, else 0.
int KMNetServiceIsEnableAirPrintFromService(const NetService* service);

// "dnssd://" escaped-name "." type domain, plus "/?bidi" for "_pdl-datastream._tcp.".
std::optional<std::string> KMNetServiceCreateDeviceURIFromService(const NetService* service);
std::string KMNetServiceCreateDeviceURIFromNameTypeDomain(std::string_view name, std::string_view type,
                                                          std::string_view domain);

// The instance name with every character outside ASCII letters, digits and "-_.!~*'$" written as
// "%" and two upper-case hex digits per UTF-8 byte (RFC 2396 escaping plus "();:@&=+,/?").
std::string KMNetServiceEscapeInstanceName(std::string_view name);
// The reverse: nothing when an escape is broken or the result is not UTF-8.
std::optional<std::string> KMNetServiceUnescapeInstanceName(std::string_view escaped);

// The service that a "dnssd://" or "mdns://" URI names, as KMNetServiceResolveDeviceURIWithTimeout
// reads it: nothing when it has no "_tcp." or "_udp." label, no "local." domain, no type or an
// instance name that does not unescape. The domain is always "local.".
struct KMNetServiceURIService {
  std::string name;
  std::string type;
  std::string domain;
};
std::optional<KMNetServiceURIService> KMNetServiceParseDeviceURI(std::string_view deviceURI);

}  // namespace km
