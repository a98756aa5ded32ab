/*
 * Picks which of a device's advertised transport addresses to ask, and fetches its WS-Transfer
 * metadata through them. WsdChooseXAddrs filters and orders the addresses. WsdGetMetadata resolves
 * each host, drops addresses that belong to this machine or are special, and runs the exchange in
 * a contained child through ExchangeRun, all under one ExchangeLimits deadline. The child runs
 * WsdExchangeMetadata, which posts the SOAP Get with libcups and reads the answer; the result
 * crosses back as a Dictionary built by WsdMetadataAnswerToValue and rebuilt by
 * WsdMetadataAnswerFromValue.
 */
#include "DeviceSearch/Network/WSD/WsdMetadataGet.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>

#include "DeviceSearch/Network/Http/Exchange.h"
#include "DeviceSearch/Network/Http/HostResolve.h"
#include "DeviceSearch/Network/Http/HttpConnection.h"
#include "platform/SocketAddress.h"

namespace km {
namespace {

// The parts libcups separates out of one transport address; httpSeparateURI writes port directly.
struct Uri {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string resource;
};

bool separate(const std::string& text, Uri& uri) {
  const CupsLibrary* cups = LazyLibrary<CupsLibrary>::open().functions();
  if (!cups) return false;
  char scheme[32], user[256], host[256], resource[1024];
  if (cups->httpSeparateURI(HTTP_URI_CODING_MOST, text.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                      &uri.port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    return false;
  }
  uri.scheme = scheme;
  uri.host = host;
  uri.resource = resource;
  return uri.scheme == "http" || uri.scheme == "https";
}

// Only IPv4 literals count, so a host name ranks with the IPv6 hosts.
bool isIPv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// A numeric host that names no device; names are looked at once resolved.
bool refusedHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // AI_NUMERICHOST makes getaddrinfo fail on a name without a lookup, so a name returns false here
  // and is checked by WsdGetMetadata once resolved; only the first result is tested.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  const bool refused = isOwnOrSpecialAddress(found->ai_addr);
  freeaddrinfo(found);
  return refused;
}

template <typename Enum>
Enum enumOf(const Dictionary& value, std::string_view key, Enum last) {
  const Value* found = find(value, key);
  const auto code = found ? found->integer() : std::nullopt;
  // Codes from 0 up to last's value pass through; a missing or non-integer entry, or a code such
  // as -1 or one above last, becomes last.
  return code && *code >= 0 && *code <= static_cast<int>(last) ? static_cast<Enum>(*code) : last;
}

// "timed out", "refused (Connection reset by peer)", "malformed answer".
std::string requestFailure(const HttpTarget& target, const HttpConnection& connection) {
  // A malformed answer's detail already says what was wrong, so it stands alone; other failures
  // read as the failure text with the detail in parentheses, or the bare text when there is no
  // detail.
  std::string detail;
  const HttpFailure failure = HttpRequestFailure(target, connection, detail);
  if (failure == HttpFailure::Malformed) return detail;
  return HttpFailureText(failure) + (detail.empty() ? "" : " (" + detail + ")");
}

}  // namespace

std::vector<std::string> WsdChooseXAddrs(const std::vector<std::string>& xaddrs, const std::string& zone,
                                         const std::string& sender) {
  // Rank is the only sort key; the stable sort keeps the advertised order within a rank.
  struct Candidate {
    int rank;  // 0 at the sender, 1 IPv4, 2 other
    std::string xaddr;
  };
  std::vector<Candidate> candidates;
  for (const auto& xaddr : xaddrs) {
    Uri uri;
    // Numeric hosts of this machine or special ranges are dropped here; names pass and are
    // filtered after resolution.
    if (!separate(xaddr, uri) || refusedHost(uri.host)) continue;
    std::string chosen = xaddr;
    // A link-local address means nothing without the link it was seen on (RFC 6874).
    const auto bracket = chosen.find(']');
    if (uri.host.starts_with("fe80:") && uri.host.find('%') == std::string::npos && bracket != std::string::npos &&
        !zone.empty()) {
      chosen.insert(bracket, "%25" + zone);
    }
    // Duplicates are compared after the zone is added, so the same link-local address listed twice
    // is kept once.
    const bool duplicate = std::any_of(candidates.begin(), candidates.end(),
                                       [&](const Candidate& c) { return c.xaddr == chosen; });
    if (duplicate) continue;
    candidates.push_back({uri.host == sender ? 0 : isIPv4(uri.host) ? 1 : 2, std::move(chosen)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rank < b.rank; });
  std::vector<std::string> chosen;
  for (auto& candidate : candidates) {
    // Only the first kWsdMaxXAddrsTried after sorting survive, so an unreachable address costs at
    // most one of the limited tries.
    if (chosen.size() == kWsdMaxXAddrsTried) break;
    chosen.push_back(std::move(candidate.xaddr));
  }
  return chosen;
}

WsdMetadataAnswer WsdGetMetadata(const std::vector<std::string>& xaddrs, const std::string& endpoint,
                                 ExchangeLimits& limits, const StopToken* cancel) {
  WsdMetadataAnswer answer;
  // With an empty xaddrs list this error is returned, with xaddr "".
  answer.error = "no http transport address";
  for (const auto& xaddr : xaddrs) {
    // All addresses share one deadline, so a slow first address leaves less time for the next.
    if (limits.ended()) break;
    // Reset each round, so the returned answer always describes the last address tried.
    answer = WsdMetadataAnswer{};
    answer.xaddr = xaddr;
    Uri uri;
    if (!separate(xaddr, uri)) {
      answer.error = "no http transport address";
      continue;
    }
    std::string error;
    std::vector<HostAddress> addresses = ResolveHost(uri.host, error, limits.deadline().at(), cancel);
    if (addresses.empty()) {
      answer.error = "cannot resolve " + uri.host + " (" + error + ")";
      continue;
    }
    // Checked again after resolving, because a name can resolve to this machine's own or a special
    // address.
    std::erase_if(addresses, [](const HostAddress& address) {
      return isOwnOrSpecialAddress(reinterpret_cast<const sockaddr*>(&address.address));
    });
    if (addresses.empty()) {
      answer.error = "not asked: " + uri.host + " is no device's address";
      continue;
    }
    ExchangeRequest request;
    request.kind = uri.scheme == "https" ? ExchangeKind::WsdMetadataTls : ExchangeKind::WsdMetadata;
    request.port = uri.port;
    // Clamped so that a deadline already past gives a zero timeout, not a negative one.
    request.timeout = std::max(limits.remaining(), std::chrono::milliseconds(0));
    request.resource = uri.resource;
    request.endpoint = endpoint;
    for (const auto& address : addresses) request.addresses.push_back(address.text);
    const ContainedResult run = ExchangeRun(request, limits);
    // Timeout and stop come from the shared limits, so trying further addresses could not succeed;
    // the loop ends.
    if (run.end == ContainedEnd::TimedOut || run.end == ContainedEnd::Stopped) {
      answer.error = HttpFailureText(limits.endFailure());
      break;
    }
    // Only a child that exited with status 0 has output worth decoding; a crash or a non-zero exit
    // is reported through ExchangeFailureText.
    const auto decoded = run.end == ContainedEnd::Exited && run.status == 0 ? ExchangeDecode(run.output) : std::nullopt;
    if (!decoded) {
      answer.error = ExchangeFailureText(run);
      if (answer.error.empty()) answer.error = "unreadable answer";
      continue;
    }
    answer = WsdMetadataAnswerFromValue(*decoded);
    answer.xaddr = xaddr;
    // An answer that came back but failed to read, e.g. "not XML", moves on to the next address.
    if (answer.read()) break;
  }
  return answer;
}

WsdMetadataAnswer WsdExchangeMetadata(const HttpTarget& target, int port, bool tls, const std::string& resource,
                                      const std::string& endpoint) {
  WsdMetadataAnswer answer;
  HttpConnection connection = HttpConnect(target, port, tls);
  if (connection.failure != HttpFailure::None) {
    answer.error = HttpFailureText(connection.failure) + (connection.detail.empty() ? "" : " (" + connection.detail + ")");
    return answer;
  }
  const CupsLibrary& cups = *connection.cups;
  http_t* http = connection.http.get();
  // Each Get carries a fresh random message id.
  const std::string body = WsdGetMessage(WsdNewMessageId(), endpoint);
  cups.httpClearFields(http);
  cups.httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/soap+xml");
  cups.httpSetLength(http, body.size());
  http_status_t status = HTTP_STATUS_ERROR;
  if (cups.httpPost(http, resource.c_str()) == 0 &&
      cups.httpWrite2(http, body.data(), body.size()) == static_cast<ssize_t>(body.size())) {
    // httpUpdate returns HTTP_STATUS_CONTINUE for interim responses; the loop waits for the final
    // status.
    do {
      status = cups.httpUpdate(http);
    } while (status == HTTP_STATUS_CONTINUE);
  }
  if (status == HTTP_STATUS_ERROR) {
    answer.error = requestFailure(target, connection);
    return answer;
  }
  // A 401 is reported as the request for a password, not as a bare HTTP code.
  if (status == HTTP_STATUS_UNAUTHORIZED) {
    answer.error = HttpFailureText(HttpFailure::AsksPassword);
    return answer;
  }
  if (status != HTTP_STATUS_OK) {
    answer.error = "HTTP " + std::to_string(status);
    return answer;
  }
  // Without Content-Length (an answer ended by closing) libcups reports the largest length; the read's
  // own cap decides then.
  const bool announced = *cups.httpGetField(http, HTTP_FIELD_CONTENT_LENGTH) != '\0';
  // A declared length above kWsdMaxMetadata is refused before any of the body is read.
  if (announced && cups.httpGetLength2(http) > static_cast<off_t>(kWsdMaxMetadata)) {
    answer.error = XmlReadFailureText(XmlReadFailure::TooLarge);
    return answer;
  }
  const auto document = HttpReadBody(connection, kWsdMaxMetadata);
  if (!document) {
    answer.error = requestFailure(target, connection);
    return answer;
  }
  answer.metadata = WsdReadMetadata(*document);
  // WsdReadFailureText returns "" on success, so read() holds exactly when the metadata parsed.
  answer.error = WsdReadFailureText(answer.metadata.failure, answer.metadata.xml);
  return answer;
}

Dictionary WsdMetadataAnswerToValue(const WsdMetadataAnswer& answer) {
  Array types;
  for (const auto& type : answer.metadata.serviceTypes) {
    types.emplace_back(Dictionary{{"ns", ExchangeText(type.ns)}, {"name", ExchangeText(type.name)}});
  }
  // Enums go over as plain integers and strings through ExchangeText; WsdMetadataAnswerFromValue
  // reads back the same keys.
  return Dictionary{{"error", ExchangeText(answer.error)},
                    {"failure", static_cast<int>(answer.metadata.failure)},
                    {"xml", static_cast<int>(answer.metadata.xml)},
                    {"manufacturer", ExchangeText(answer.metadata.manufacturer)},
                    {"modelName", ExchangeText(answer.metadata.modelName)},
                    {"friendlyName", ExchangeText(answer.metadata.friendlyName)},
                    {"serialNumber", ExchangeText(answer.metadata.serialNumber)},
                    {"serviceTypes", std::move(types)}};
}

WsdMetadataAnswer WsdMetadataAnswerFromValue(const Dictionary& value) {
  WsdMetadataAnswer answer;
  answer.error = stringAt(value, "error");
  // A missing or out-of-range code falls back to the failure given as last here, not to None.
  answer.metadata.failure = enumOf(value, "failure", WsdReadFailure::NoRelatesTo);
  answer.metadata.xml = enumOf(value, "xml", XmlReadFailure::Unavailable);
  answer.metadata.manufacturer = stringAt(value, "manufacturer");
  answer.metadata.modelName = stringAt(value, "modelName");
  answer.metadata.friendlyName = stringAt(value, "friendlyName");
  answer.metadata.serialNumber = stringAt(value, "serialNumber");
  const Value* types = find(value, "serviceTypes");
  if (types && types->array()) {
    for (const auto& type : *types->array()) {
      // Entries that are not dictionaries are skipped; a missing "ns" or "name" comes back as
      // whatever stringAt gives for an absent key.
      if (const Dictionary* entry = type.dictionary()) {
        answer.metadata.serviceTypes.push_back({stringAt(*entry, "ns"), stringAt(*entry, "name")});
      }
    }
  }
  return answer;
}

}  // namespace km
