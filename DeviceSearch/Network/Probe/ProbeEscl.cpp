/*
 * Asks one device for its eSCL ScannerCapabilities document over http or https, and turns what
 * comes back into a KMProbeAnswer. The connect, the GET and the HTTP status can each end the
 * answer early with their own failure. A body that comes through is checked against
 * kEsclCapabilitiesMaxSize and parsed by EsclReadCapabilities. Only a parse without failure clears
 * NotEscl and fills maker, model, serial number and uuid.
 */
#include "DeviceSearch/Network/Probe/ProbeEscl.h"

#include <optional>
#include <string>

#include "DeviceSearch/Network/Probe/EsclCapabilities.h"
#include "DeviceSearch/Network/Http/Uuid.h"
#include "DeviceSearch/Network/Probe/ProbeFields.h"
#include "DeviceSearch/Network/Http/HttpConnection.h"

namespace km {
namespace {

constexpr char kCapabilitiesPath[] = "/eSCL/ScannerCapabilities";

}  // namespace

KMProbeAnswer ProbeEscl(const ProbeTarget& target, bool tls) {
  KMProbeAnswer answer;
  answer.way = tls ? KMProbeWay::Escls : KMProbeWay::Escl;
  const int port = tls ? target.options.httpsPort : target.options.httpPort;
  HttpConnection connection = HttpConnect(target, port, tls);
  // Set before the connection is checked, so that a failed connect still says where it asked.
  answer.uri = std::string(tls ? "https://" : "http://") + connection.uriHost + ":" + std::to_string(port) +
               kCapabilitiesPath;
  if (connection.failure != HttpFailure::None) {
    answer.failure = ProbeFailure(connection.failure, KMProbeFailure::NotEscl);
    answer.detail = connection.detail;
    return answer;
  }
  const CupsLibrary& cups = *connection.cups;
  http_t* http = connection.http.get();
  cups.httpClearFields(http);
  http_status_t status = HTTP_STATUS_ERROR;
  // A GET that cannot be sent leaves HTTP_STATUS_ERROR and is read like a lost connection; the
  // loop passes over interim 100 Continue answers.
  if (cups.httpGet(http, kCapabilitiesPath) == 0) {
    do {
      status = cups.httpUpdate(http);
    } while (status == HTTP_STATUS_CONTINUE);
  }
  if (status == HTTP_STATUS_ERROR) {
    answer.failure = ProbeFailure(HttpRequestFailure(target, connection, answer.detail), KMProbeFailure::NotEscl);
    return answer;
  }
  if (status == HTTP_STATUS_UNAUTHORIZED) {
    answer.failure = KMProbeFailure::AsksPassword;
    return answer;
  }
  // From here the device has spoken HTTP, so every early return says NotEscl; only a parsed
  // capabilities document clears it.
  answer.failure = KMProbeFailure::NotEscl;
  if (status != HTTP_STATUS_OK) {
    answer.detail = "HTTP " + std::to_string(status);
    return answer;
  }
  // Without Content-Length (an answer ended by closing) libcups reports the largest length; the
  // read's own cap decides then.
  const bool announced = *cups.httpGetField(http, HTTP_FIELD_CONTENT_LENGTH) != '\0';
  // A body whose Content-Length is beyond kEsclCapabilitiesMaxSize is refused before any of it is
  // read.
  if (announced && cups.httpGetLength2(http) > static_cast<off_t>(kEsclCapabilitiesMaxSize)) {
    answer.detail = EsclReadFailureText(EsclReadFailure::TooLarge);
    return answer;
  }
  const auto body = HttpReadBody(connection, kEsclCapabilitiesMaxSize);
  if (!body) {
    answer.failure = ProbeFailure(HttpRequestFailure(target, connection, answer.detail), KMProbeFailure::NotEscl);
    return answer;
  }
  const EsclCapabilities capabilities = EsclReadCapabilities(*body);
  if (capabilities.failure != EsclReadFailure::None) {
    answer.detail = EsclReadFailureText(capabilities.failure);
    return answer;
  }
  answer.failure = KMProbeFailure::None;
  ProbeSetMakerAndModel(answer, "", capabilities.makeAndModel);
  answer.serialNumber = capabilities.serialNumber;
  answer.uuid = UuidText(capabilities.uuid);
  return answer;
}

}  // namespace km
