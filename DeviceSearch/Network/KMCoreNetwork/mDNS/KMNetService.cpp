/*
 * Implements the DNS-SD helpers: browsing, resolving (asynchronous or blocking), reading a
 * resolved service's addresses and TXT keys, and building and parsing "dnssd" device URIs. A
 * browse wraps a NetServiceBrowser whose events pass through callBackBrowseForServices, which
 * picks the added or removed callback by the remove flag; events without a service go to
 * browseState instead. An asynchronous resolve reports through callBackResolveForService, which
 * cancels the resolve before reporting, so each start yields at most one result. A URI is built by
 * escaping the instance name, and KMNetServiceParseDeviceURI reverses this with the same unescape
 * that hostOfURL uses. TXT readers parse the record afresh on each call.
 */
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <span>

#include "platform/RunLoop.h"
#include "platform/SocketAddress.h"
#include "platform/Utf8.h"

namespace km {
namespace {

constexpr std::string_view kScheme = "dnssd";
// Compared with a type after withFinalDot, so "_pdl-datastream._tcp" without its dot also gets
// "/?bidi".
constexpr std::string_view kBidiType = "_pdl-datastream._tcp.";
constexpr std::string_view kLocalDomain = "local.";
// Host names longer than this are refused before any lookup.
constexpr size_t kMaxHostName = 1024;

// The TXT keys that name a service's model, in order of preference, and its maker. Printers carry
// the IEEE 1284 MDL in "usb_MDL", else their product name in "product" (in parentheses), else
// their make and model in "ty"; scanners "mdl", else "ty".
struct TxtKeys {
  std::string_view type;
  // Tried in order; a key that is missing or whose value is not UTF-8 falls through to the next.
  std::span<const std::string_view> models;
  std::string_view vendor;
};
constexpr std::string_view kPrinterModelKeys[] = {"usb_MDL", "product", "ty"};
constexpr std::string_view kScannerModelKeys[] = {"mdl", "ty"};
constexpr TxtKeys kTxtKeys[] = {
    {"_pdl-datastream._tcp.", kPrinterModelKeys, "usb_MFG"},
    {"_printer._tcp.", kPrinterModelKeys, "usb_MFG"},
    {"_ipp._tcp.", kPrinterModelKeys, "usb_MFG"},
    {"_ipps._tcp.", kPrinterModelKeys, "usb_MFG"},
    {"_scanner._tcp.", kScannerModelKeys, "mfg"},
    {"_uscan._tcp.", kScannerModelKeys, "mfg"},
    {"_uscans._tcp.", kScannerModelKeys, "mfg"},
};

// Linear search on the type with its final dot added, so "_ipp._tcp" and "_ipp._tcp." both find
// the printer entry; any other type gives null, and the model and vendor readers then give
// nothing.
const TxtKeys* txtKeysFor(std::string_view type) {
  const std::string canonical = withFinalDot(type);
  for (const auto& keys : kTxtKeys) {
    if (keys.type == canonical) return &keys;
  }
  return nullptr;
}

// The bytes of a TXT key's value: nothing when the service has no TXT record, the record is
// malformed, or the key is absent or has no "=".
std::optional<Bytes> txtValue(const NetService* service, std::string_view key) {
  if (!service || !service->txtData()) return std::nullopt;
  // Parsed again on every call, so reading model, vendor and UUID parses the same record three
  // times.
  auto items = createDictionaryWithTxtData(*service->txtData());
  if (!items) return std::nullopt;
  const auto it = items->find(key);
  if (it == items->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> txtString(const NetService* service, std::string_view key) {
  auto value = txtValue(service, key);
  if (!value) return std::nullopt;
  std::string text(value->begin(), value->end());
  // A value with bytes that are not UTF-8 reads as absent rather than as garbled text.
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

// Everything else is escaped, including space and "%" itself, so an escaped name always unescapes
// back to the original: "Office Printer" becomes "Office%20Printer".
bool unescaped(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'$").find(static_cast<char>(c)) != std::string_view::npos;
}

// Returns -1 for a non-hex character; both letter cases are accepted.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Only C0 controls and DEL; bytes from 0x80 up are left to the UTF-8 check.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A name read back from a URI is used to resolve a service: a control character in it (a NUL
// would cut the name short and name another service) refuses the whole name.
std::optional<std::string> unescape(std::string_view escaped) {
  std::string text;
  text.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] != '%') {
      text.push_back(escaped[i]);
      continue;
    }
    // Two characters must follow the "%": "%41" (size 3, i 0) decodes to "A", while "ab%4" (size
    // 4, i 2, 2 + 2 >= 4) is refused.
    if (i + 2 >= escaped.size()) return std::nullopt;
    const int high = hexDigit(escaped[i + 1]);
    const int low = hexDigit(escaped[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    text.push_back(static_cast<char>(high * 16 + low));
    // Skips the two hex digits; the loop's increment then moves past them.
    i += 2;
  }
  // Checked after decoding, so an escaped "%00" or "%0A" is refused just like a raw control
  // character.
  if (std::any_of(text.begin(), text.end(), [](char c) { return isControl(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  // Decoded bytes can still form invalid UTF-8, as a lone "%FF" does.
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

// The host of a URL with an authority (RFC 3986 §3.2.2), brackets of an IP literal removed and
// percent escapes decoded; nothing for text that is not such a URL.
std::optional<std::string> hostOfURL(std::string_view url) {
  for (const unsigned char c : url) {
    // Space, controls, non-ASCII and these delimiters cannot appear unescaped in a URL, so text
    // containing any of them is refused outright.
    if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  const size_t colon = url.find(':');
  // A colon at position 0 would leave an empty scheme.
  if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
  const auto scheme = url.substr(0, colon);
  const auto schemeChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || !std::all_of(scheme.begin(), scheme.end(), schemeChar)) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 1);
  // Only URLs with an authority: "mailto:x" or "ipp:host" give nothing.
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // The authority runs to the first "/", "?" or "#", or to the end.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
  } else {
    // Otherwise the port is cut at the first ":": "host:631" gives "host".
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return unescape(host);
}

std::chrono::milliseconds toMilliseconds(double seconds) {
  // Zero, negatives and NaN (every comparison with NaN is false) all give 0.
  if (!(seconds > 0)) return std::chrono::milliseconds(0);
  // Capped at one year, then rounded up: 0.0014 s becomes ceil(1.4) = 2 ms.
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, 86400.0 * 365) * 1000)));
}

}  // namespace

int KMNetServiceBrowse(std::unique_ptr<NetServiceBrowser>* browserOut, std::string_view domain, const char* type,
                       const KMNetServiceCallBacks* callBacks, std::shared_ptr<dnssd::Backend> backend,
                       dnssd::Error* error, std::function<void(dnssd::Error)> browseState) {
  // Fails with browserOut untouched.
  if (!type || !browserOut) return 1;
  *browserOut = std::make_unique<NetServiceBrowser>(
      [callBacks, browseState = std::move(browseState)](const NetServiceRef& service, std::uint32_t flags,
                                                        dnssd::Error error) {
        // No service: the browse started, or it failed.
        if (!service && browseState) {
          browseState(error);
          return;
        }
        // A nonzero error makes callBackBrowseForServices drop the event; with no browseState, a
        // service-less event is dropped there as well.
        callBackBrowseForServices(service, flags, static_cast<int>(error), callBacks);
      },
      std::move(backend));
  if (!(*browserOut)->searchForServices(currentRunLoop(), domain, type, error)) {
    // A failed start leaves the caller a null browser as well as the status 1.
    browserOut->reset();
    return 1;
  }
  return 0;
}

int KMNetServiceCancelBrowse(NetServiceBrowser* browser) {
  if (!browser) return 1;
  // The browser is only invalidated, not freed; the caller still owns and releases it.
  browser->invalidate();
  return 0;
}

void callBackBrowseForServices(const NetServiceRef& service, std::uint32_t flags, int error,
                               const KMNetServiceCallBacks* callBacks) {
  if (error != 0 || !callBacks || !service) return;
  // Any set remove flag selects serviceRemoved; the flags are passed on unchanged either way.
  const auto callBack = (flags & kKMNetServiceFlagRemove) ? callBacks->serviceRemoved : callBacks->serviceAdded;
  if (callBack) callBack(service, flags);
}

int KMNetServiceResolve(const NetServiceRef& service, const KMNetServiceCallBacks* callBacks) {
  if (!service) return 1;
  // Ends a resolve still running on this service before the new one starts.
  KMNetServiceCancelResolve(service);
  service->resolveAsync(
      currentRunLoop(),
      [weak = std::weak_ptr(service), callBacks](dnssd::Error error) {
        if (const NetServiceRef resolved = weak.lock()) callBackResolveForService(resolved, static_cast<int>(error), callBacks);
      },
      {kKMNetServiceResolveRestarts, kKMNetServiceResolveFirstPause});
  return 0;
}

int KMNetServiceCancelResolve(const NetServiceRef& service) {
  if (!service) return 1;
  service->cancelResolve();
  return 0;
}

void callBackResolveForService(const NetServiceRef& service, int error, const KMNetServiceCallBacks* callBacks) {
  // At most one result per start, whatever the daemon reports later. A failure comes after the
  // restarts the resolve was given: nothing more to do.
  KMNetServiceCancelResolve(service);
  if (error != 0) return;
  if (callBacks && callBacks->serviceResolved) callBacks->serviceResolved(service);
}

int KMNetServiceResolveWithTimeout(const NetServiceRef& service, double timeout) {
  if (!service) return 1;
  // Cancelled before and after, so no resolve is left running on the service once this returns.
  KMNetServiceCancelResolve(service);
  const bool resolved = service->resolveBlocking(toMilliseconds(timeout));
  service->cancelResolve();
  return resolved ? 0 : 1;
}

int KMNetServiceResolveNameWithTimeout(std::optional<std::string_view> name, std::optional<std::string_view> type,
                                       std::optional<std::string_view> domain,
                                       std::optional<std::vector<std::string>>* addressListOut, double timeout) {
  // A missing argument fails with addressListOut untouched.
  if (!name || !type || !domain || !addressListOut) return 1;
  const NetServiceRef service = NetService::create(std::string(*domain), std::string(*type), std::string(*name));
  const int status = KMNetServiceResolveWithTimeout(service, timeout);
  // Can still store nothing when every address found is loopback or unusable.
  if (status == 0) *addressListOut = KMNetServiceCopyIPAddressListFromService(service.get());
  return status;
}

int KMNetServiceResolveDeviceURIWithTimeout(std::optional<std::string_view> deviceURI,
                                            std::optional<std::vector<std::string>>* addressListOut, double timeout) {
  if (!deviceURI || !addressListOut) return 1;
  const std::string_view uri = *deviceURI;
  // Checked first: a USB URI never reaches the host-name path.
  if (uri.starts_with("usb://")) return 1;
  if (uri.starts_with("dnssd://") || uri.starts_with("mdns://")) {
    const auto service = KMNetServiceParseDeviceURI(uri);
    if (!service) return 1;
    return KMNetServiceResolveNameWithTimeout(service->name, service->type, service->domain, addressListOut, timeout);
  }

  const auto host = hostOfURL(uri);
  if (!host || host->size() > kMaxHostName) return 1;
  auto address = firstAddressOfHost(host->c_str(), "5353");
  if (!address) return 1;
  *addressListOut = std::vector<std::string>{std::move(*address)};
  return 0;
}

const std::string* KMNetServiceGetServiceNameFromService(const NetService* service) {
  // Points into the service, so it is valid only while the service lives.
  return service ? &service->name() : nullptr;
}

std::optional<std::vector<std::string>> KMNetServiceCopyIPAddressListFromService(const NetService* service) {
  if (!service) return std::nullopt;
  std::vector<std::string> addresses;
  for (const sockaddr_storage& entry : service->addressing()) {
    const auto* address = reinterpret_cast<const sockaddr*>(&entry);
    if (isLoopbackAddress(address)) continue;
    if (auto text = usableAddressText(address, sizeof entry)) {
      addresses.push_back(std::move(*text));
    }
  }
  // An empty list is reported as nothing, never as an empty vector.
  if (addresses.empty()) return std::nullopt;
  return addresses;
}

bool KMNetServiceIsOnLoopback(const NetService* service) {
  // Without this check, std::all_of over an empty list would return true and count an unresolved
  // service as loopback.
  if (!service || service->addressing().empty()) return false;
  return std::all_of(service->addressing().begin(), service->addressing().end(), [](const sockaddr_storage& entry) {
    return isLoopbackAddress(reinterpret_cast<const sockaddr*>(&entry));
  });
}

std::optional<std::string> KMNetServiceCopyModelNameFromService(const NetService* service) {
  const TxtKeys* keys = service ? txtKeysFor(service->type()) : nullptr;
  if (!keys) return std::nullopt;
  // A printer without "usb_MDL" but with "product" "(Model 100)" yields "Model 100".
  for (const std::string_view key : keys->models) {
    auto model = txtString(service, key);
    if (!model) continue;
    // "product" is written in parentheses: "(Model 100)".
    if (key == "product" && model->size() >= 2 && model->front() == '(' && model->back() == ')') {
      *model = model->substr(1, model->size() - 2);
    }
    return model;
  }
  return std::nullopt;
}

std::optional<std::string> KMNetServiceCopyVendorNameFromService(const NetService* service) {
  const TxtKeys* keys = service ? txtKeysFor(service->type()) : nullptr;
  // One key only, with no fallback.
  return keys ? txtString(service, keys->vendor) : std::nullopt;
}

std::optional<std::string> KMNetServiceCopyUUIDFromService(const NetService* service) {
  return txtString(service, "UUID");
}

std::optional<std::string> KMNetServiceCopyLocationFromService(const NetService* service) {
  return txtString(service, "note");
}

int KMNetServiceIsEnableAirPrintFromService(const NetService* service) {
  auto pdl = txtString(service, "pdl");
  if (!pdl) return 0;
  // Only ASCII letters are lowered, so "application/pdf,IMAGE/URF" matches; any value containing
  // "image/urf" counts.
  std::transform(pdl->begin(), pdl->end(), pdl->begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return pdl->find("image/urf") != std::string::npos ? 1 : 0;
}

std::optional<std::string> KMNetServiceCreateDeviceURIFromService(const NetService* service) {
  if (!service) return std::nullopt;
  return KMNetServiceCreateDeviceURIFromNameTypeDomain(service->name(), service->type(), service->domain());
}

std::string KMNetServiceCreateDeviceURIFromNameTypeDomain(std::string_view name, std::string_view type,
                                                          std::string_view domain) {
  const std::string canonicalType = withFinalDot(type);
  std::string uri(kScheme);
  uri += "://";
  uri += KMNetServiceEscapeInstanceName(name);
  uri += '.';
  uri += canonicalType;
  uri += withFinalDot(domain);
  // The raw-socket type is bidirectional: the device answers status queries on the same channel.
  if (canonicalType == kBidiType) uri += "/?bidi";
  return uri;
}

std::string KMNetServiceEscapeInstanceName(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(name.size());
  for (const unsigned char c : name) {
    if (unescaped(c)) {
      escaped.push_back(static_cast<char>(c));
    } else {
      escaped.push_back('%');
      // High nibble, then low: the byte 0xC3 becomes "%C3", always in upper case.
      escaped.push_back(kHex[c >> 4]);
      escaped.push_back(kHex[c & 0xF]);
    }
  }
  return escaped;
}

std::optional<std::string> KMNetServiceUnescapeInstanceName(std::string_view escaped) { return unescape(escaped); }

std::optional<KMNetServiceURIService> KMNetServiceParseDeviceURI(std::string_view uri) {
  if (!uri.starts_with("dnssd://") && !uri.starts_with("mdns://")) return std::nullopt;
  size_t label = uri.find("_tcp.");
  // "_udp." is tried only when no "_tcp." occurs anywhere in the URI.
  if (label == std::string_view::npos) label = uri.find("_udp.");
  if (label == std::string_view::npos) return std::nullopt;
  // Just past the five characters of the label.
  const size_t labelEnd = label + 5;
  // Only the local domain (RFC 6762 §3); whatever follows it, such as "/?bidi", is not read.
  if (uri.substr(labelEnd).rfind(kLocalDomain) == std::string_view::npos) return std::nullopt;
  // The dot between instance name and type: the last one before the dot that precedes the label.
  if (label < 2) return std::nullopt;
  const size_t dot = uri.substr(0, label - 1).rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const size_t nameStart = uri.find("://") + 3;
  // A dot inside the scheme or "://" part cannot separate name and type.
  if (dot < nameStart) return std::nullopt;
  auto name = unescape(uri.substr(nameStart, dot - nameStart));
  if (!name) return std::nullopt;
  // The type runs from after the dot through the label's final dot; the domain is "local."
  // whatever the URI says after the label.
  return KMNetServiceURIService{std::move(*name), std::string(uri.substr(dot + 1, labelEnd - dot - 1)),
                                std::string(kLocalDomain)};
}

}  // namespace km
