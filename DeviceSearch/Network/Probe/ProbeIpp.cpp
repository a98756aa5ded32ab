/*
 * Asks one device for its printer attributes with IPP Get-Printer-Attributes over ipp or ipps. It
 * tries the resource paths in turn on one connection until one answers with printer attributes.
 * Each path gets a fresh request, sent by post(); a body within kIppMaxAnswer goes to
 * ProbeIppParse and then ProbeReadPrinterAttributes. While paths fail, failure stays NotIpp and
 * detail keeps the last path's reason. A 401 or too large an answer ends the probe at once, and a
 * lost connection ends the loop.
 */
#include "DeviceSearch/Network/Probe/ProbeIpp.h"

#include <memory>
#include <string>

#include "DeviceSearch/Network/Http/HttpConnection.h"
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
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Posts the request and reads the answer's status line and fields. Done by hand rather than with
// cupsDoRequest, whose answer to a 401 is to ask for a password (on the terminal, by default) and
// send it to the device, and which reads an answer of any size and nesting.
http_status_t post(const CupsLibrary& cups, http_t* http, ipp_t* request, const char* path) {
  // The connection is reused for every path, so the previous request's fields are cleared first.
  cups.httpClearFields(http);
  cups.httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  cups.httpSetLength(http, cups.ippLength(request));
  if (cups.httpPost(http, path) != 0) return HTTP_STATUS_ERROR;
  // ippWrite is called until it reports IPP_STATE_DATA, which means the whole request has been
  // written; IPP_STATE_ERROR abandons it.
  for (ipp_state_t state = IPP_STATE_IDLE; state != IPP_STATE_DATA;) {
    state = cups.ippWrite(http, request);
    if (state == IPP_STATE_ERROR) return HTTP_STATUS_ERROR;
  }
  http_status_t status = HTTP_STATUS_CONTINUE;
  while (status == HTTP_STATUS_CONTINUE) status = cups.httpUpdate(http);
  return status;
}

}  // namespace

KMProbeAnswer ProbeIpp(const ProbeTarget& target, bool tls) {
  KMProbeAnswer answer;
  answer.way = tls ? KMProbeWay::Ipps : KMProbeWay::Ipp;
  const int port = target.options.ippPort;
  HttpConnection connection = HttpConnect(target, port, tls);
  const std::string base = std::string(tls ? "ipps://" : "ipp://") + connection.uriHost + ":" + std::to_string(port);
  answer.uri = base + kResourcePaths[0];
  if (connection.failure != HttpFailure::None) {
    answer.failure = ProbeFailure(connection.failure, KMProbeFailure::NotIpp);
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
      answer.failure = ProbeFailure(target.limits.endFailure(), KMProbeFailure::NotIpp);
      break;
    }
    answer.uri = base + path;
    const Ipp request(cups.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES), IppDeleter{&cups});
    cups.ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, answer.uri.c_str());
    cups.ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                       static_cast<int>(std::size(kRequestedAttributes)), nullptr, kRequestedAttributes);
    const http_status_t status = post(cups, http, request.get(), path);
    if (status == HTTP_STATUS_ERROR) {
      std::string detail;
      const KMProbeFailure failure = ProbeFailure(HttpRequestFailure(target, connection, detail), KMProbeFailure::NotIpp);
      // A connection lost before any HTTP answer is the probe's failure. After one, a later path's
      // loss keeps NotIpp and the earlier path's detail, unless the probe has ended. For example,
      // "/ipp/print" answering 404 and "/ipp/printer" losing the connection gives NotIpp with
      // "HTTP 404".
      if (!spoke || failure == KMProbeFailure::Cancelled || target.limits.ended()) {
        answer.failure = failure;
        answer.detail = detail;
      }
      break;
    }
    spoke = true;
    if (status == HTTP_STATUS_UNAUTHORIZED) {
      answer.failure = KMProbeFailure::AsksPassword;
      answer.detail.clear();
      return answer;
    }
    if (status != HTTP_STATUS_OK) {
      answer.detail = "HTTP " + std::to_string(status);
      // The rest of the refused answer is discarded so that the next path can be posted on this
      // connection.
      cups.httpFlush(http);
      continue;
    }
    const bool announced = *cups.httpGetField(http, HTTP_FIELD_CONTENT_LENGTH) != '\0';
    // An announced length beyond kIppMaxAnswer is refused unread; otherwise the read's cap and the
    // size check below decide. The failure stays NotIpp.
    if (announced && cups.httpGetLength2(http) > static_cast<off_t>(kIppMaxAnswer)) {
      answer.detail = "answer too large";
      return answer;
    }
    const auto body = HttpReadBody(connection, kIppMaxAnswer);
    if (!body) {
      answer.failure = ProbeFailure(HttpRequestFailure(target, connection, answer.detail), KMProbeFailure::NotIpp);
      break;
    }
    if (body->size() > kIppMaxAnswer) {
      answer.detail = "answer too large";
      return answer;
    }
    const Ipp response(ProbeIppParse(cups, *body), IppDeleter{&cups});
    if (!response) {
      answer.detail = "malformed answer";
      continue;
    }
    const ipp_status_t ippStatus = cups.ippGetStatusCode(response.get());
    // Any status code above IPP_STATUS_OK_EVENTS_COMPLETE is taken as an error, and the next path
    // is tried with its text as detail.
    if (ippStatus > IPP_STATUS_OK_EVENTS_COMPLETE) {
      answer.detail = cups.ippErrorString(ippStatus);
      continue;
    }
    if (ProbeReadPrinterAttributes(cups, response.get(), answer)) {
      answer.failure = KMProbeFailure::None;
      answer.detail.clear();
      return answer;
    }
    // An answer without printer attributes moves on to the next path; after the last path, NotIpp
    // keeps this detail.
    answer.detail = "no printer attributes";
  }
  return answer;
}

}  // namespace km
