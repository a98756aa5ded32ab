#include "DeviceSearch/Network/WSD/WsdMetadataGet.h"

#include <arpa/inet.h>

#include "DeviceSearch/Network/Probe/ProbeHost.h"
#include "DeviceSearch/Network/Probe/ProbeHttp.h"

namespace km {
namespace {

struct Uri {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string resource;
};

bool separate(const std::string& text, Uri& uri) {
  const CupsLibrary* cups = openCupsLibrary();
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

bool isIPv4(const std::string& host) {
  in_addr address{};
  return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

}  // namespace

std::string WsdChooseXAddr(const std::vector<std::string>& xaddrs, const std::string& zone) {
  std::string chosen;
  for (const auto& xaddr : xaddrs) {
    Uri uri;
    if (!separate(xaddr, uri)) continue;
    if (isIPv4(uri.host)) return xaddr;
    if (!chosen.empty()) continue;
    chosen = xaddr;
    // A link-local address means nothing without the link it was seen on (RFC 6874).
    const auto bracket = chosen.find(']');
    if (uri.host.starts_with("fe80:") && uri.host.find('%') == std::string::npos && bracket != std::string::npos &&
        !zone.empty()) {
      chosen.insert(bracket, "%25" + zone);
    }
  }
  return chosen;
}

WsdMetadataAnswer WsdGetMetadata(const std::string& xaddr, const std::string& endpoint, ProbeLimits& limits,
                                 const SnmpCancel* cancel) {
  WsdMetadataAnswer answer;
  answer.xaddr = xaddr;
  Uri uri;
  if (!separate(xaddr, uri)) {
    answer.error = "no http transport address";
    return answer;
  }
  std::string error;
  std::vector<ProbeAddress> addresses = ProbeResolve(uri.host, error, limits.deadline(), cancel);
  if (addresses.empty()) {
    answer.error = "cannot resolve " + uri.host + " (" + error + ")";
    return answer;
  }
  static const KMProbeOptions kOptions;
  const ProbeTarget target{std::move(addresses), kOptions, limits};
  ProbeHttp connection = ProbeHttpConnect(target, uri.port, uri.scheme == "https");
  if (connection.failure != KMProbeFailure::None) {
    answer.error = KMProbeFailureText(connection.failure) + (connection.detail.empty() ? "" : " (" + connection.detail + ")");
    return answer;
  }
  const CupsLibrary& cups = *connection.cups;
  http_t* http = connection.http.get();
  const std::string body = WsdGetMessage(WsdNewMessageId(), endpoint);
  cups.httpClearFields(http);
  cups.httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/soap+xml");
  cups.httpSetLength(http, body.size());
  http_status_t status = HTTP_STATUS_ERROR;
  if (cups.httpPost(http, uri.resource.c_str()) == 0 &&
      cups.httpWrite2(http, body.data(), body.size()) == static_cast<ssize_t>(body.size())) {
    do {
      status = cups.httpUpdate(http);
    } while (status == HTTP_STATUS_CONTINUE);
  }
  if (status == HTTP_STATUS_ERROR) {
    std::string detail;
    answer.error = KMProbeFailureText(ProbeHttpRequestFailure(target, connection, detail)) +
                   (detail.empty() ? "" : " (" + detail + ")");
    return answer;
  }
  if (status != HTTP_STATUS_OK) {
    answer.error = "HTTP " + std::to_string(status);
    cups.httpFlush(http);
    return answer;
  }
  // Without Content-Length (an answer ended by closing) libcups reports the largest length; the read's
  // own cap decides then.
  const bool announced = *cups.httpGetField(http, HTTP_FIELD_CONTENT_LENGTH) != '\0';
  if (announced && cups.httpGetLength2(http) > static_cast<off_t>(kWsdMaxMetadata)) {
    answer.error = XmlReadFailureText(XmlReadFailure::TooLarge);
    return answer;
  }
  const auto document = ProbeHttpReadBody(connection, kWsdMaxMetadata);
  if (!document) {
    std::string detail;
    answer.error = KMProbeFailureText(ProbeHttpRequestFailure(target, connection, detail));
    return answer;
  }
  answer.metadata = WsdReadMetadata(*document);
  answer.error = WsdReadFailureText(answer.metadata.failure, answer.metadata.xml);
  return answer;
}

}  // namespace km
