#include "DeviceSearch/Network/Probe/ProbeIpp.h"

#include <string>

#include "DeviceSearch/Network/Probe/ProbeHttp.h"
#include "DeviceSearch/Network/Probe/ProbeIppAttributes.h"

namespace km {
namespace {

// IPP Everywhere's path first, then those of other printers and print servers.
constexpr const char* kResourcePaths[] = {"/ipp/print", "/ipp/printer", "/ipp", "/printer", "/"};
constexpr const char* kRequestedAttributes[] = {"printer-make-and-model", "printer-device-id", "printer-uuid",
                                                "printer-name",           "printer-info",      "printer-more-info"};

struct IppDeleter {
  const CupsLibrary* cups;
  void operator()(ipp_t* ipp) const { cups->ippDelete(ipp); }
};

}  // namespace

KMProbeAnswer ProbeIpp(const ProbeTarget& target, bool tls) {
  KMProbeAnswer answer;
  answer.way = tls ? KMProbeWay::Ipps : KMProbeWay::Ipp;
  const int port = target.options.ippPort;
  ProbeHttp connection = ProbeHttpConnect(target, port, tls);
  const std::string base = std::string(tls ? "ipps://" : "ipp://") + connection.uriHost + ":" + std::to_string(port);
  answer.uri = base + kResourcePaths[0];
  if (connection.failure != KMProbeFailure::None) {
    answer.failure = connection.failure;
    answer.detail = connection.detail;
    return answer;
  }
  const CupsLibrary& cups = *connection.cups;
  http_t* http = connection.http.get();
  // Once the device has spoken HTTP, a path that then fails says it is not an IPP printer.
  bool spoke = false;
  answer.failure = KMProbeFailure::NotIpp;
  for (const char* path : kResourcePaths) {
    if (target.limits.ended()) {
      answer.failure = target.limits.endFailure();
      break;
    }
    answer.uri = base + path;
    ipp_t* request = cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, answer.uri.c_str());
    cups.ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kRequestedAttributes)), nullptr, kRequestedAttributes);
    // cupsDoRequest frees the request.
    const std::unique_ptr<ipp_t, IppDeleter> response(cups.cupsDoRequest(http, request, path), IppDeleter{&cups});
    if (!response) {
      const http_status_t status = cups.httpGetStatus(http);
      if (status == HTTP_STATUS_ERROR) {
        std::string detail;
        const KMProbeFailure failure = ProbeHttpRequestFailure(target, connection, detail);
        if (!spoke || failure == KMProbeFailure::Cancelled || target.limits.ended()) {
          answer.failure = failure;
          answer.detail = detail;
        }
        break;
      }
      spoke = true;
      answer.detail = status == HTTP_STATUS_OK ? cups.cupsLastErrorString() : "HTTP " + std::to_string(status);
      continue;
    }
    spoke = true;
    const ipp_status_t status = cups.ippGetStatusCode(response.get());
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
      answer.detail = cups.ippErrorString(status);
      continue;
    }
    if (ProbeReadPrinterAttributes(cups, response.get(), answer)) {
      answer.failure = KMProbeFailure::None;
      answer.detail.clear();
      return answer;
    }
    answer.detail = "no printer attributes";
  }
  return answer;
}

}  // namespace km
