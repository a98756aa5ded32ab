/*
 * Lists the scheduler's print queues with one CUPS-Get-Printers request over an httpConnect2
 * connection, then turns the answer's printer groups into PrintQueue entries. A Wait shared with
 * the connection's timeout callback carries the deadline and the stop. Its gaveUp flag later
 * decides between NoAnswer and Refused, and clears the detail.
 */
#include "DeviceSearch/Queues/PrintQueues.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "DeviceSearch/Network/Http/CupsLibrary.h"

namespace km {
namespace {

using Clock = std::chrono::steady_clock;

// Declared before the connection in listPrintQueues, so it outlives the callback that holds its
// address. gaveUp keeps the callback's last verdict.
struct Wait {
  Clock::time_point deadline;
  const StopToken* stop;
  bool gaveUp = false;
};

// A null text becomes empty. The cut counts bytes, not characters.
std::string cut(const char* text) {
  std::string value = text ? text : "";
  if (value.size() > kMaxQueueText) value.resize(kMaxQueueText);
  return value;
}

// Posts the request and reads the answer, each wait under the connection's timeout callback. By hand
// rather than with cupsDoRequest, which waits a whole second for a "100 Continue" without asking the
// callback: a scheduler that takes the connection and never answers would hold a stop that long.
// status: the HTTP answer's, or HTTP_STATUS_ERROR when there was none.
ipp_t* post(const CupsLibrary& cups, http_t* http, ipp_t* request, http_status_t& status) {
  cups.httpClearFields(http);
  cups.httpSetField(http, HTTP_FIELD_CONTENT_TYPE, "application/ipp");
  // Set before httpPost, so the header announces the IPP body's length.
  cups.httpSetLength(http, cups.ippLength(request));
  status = HTTP_STATUS_ERROR;
  if (cups.httpPost(http, "/") != 0) return nullptr;
  // ippWrite sends the request a piece at a time until it reaches IPP_STATE_DATA.
  for (ipp_state_t state = IPP_STATE_IDLE; state != IPP_STATE_DATA;) {
    state = cups.ippWrite(http, request);
    if (state == IPP_STATE_ERROR) return nullptr;
  }
  // Starting at CONTINUE makes httpUpdate run at least once, and it keeps being called past
  // interim 100 answers.
  status = HTTP_STATUS_CONTINUE;
  while (status == HTTP_STATUS_CONTINUE) status = cups.httpUpdate(http);
  if (status != HTTP_STATUS_OK) return nullptr;
  // Deleted here on a read error; otherwise the caller owns it.
  ipp_t* response = cups.ippNew();
  for (ipp_state_t state = IPP_STATE_IDLE; state != IPP_STATE_DATA;) {
    state = cups.ippRead(http, response);
    if (state == IPP_STATE_ERROR) {
      cups.ippDelete(response);
      return nullptr;
    }
  }
  return response;
}

}  // namespace

QueueListing listPrintQueues(std::chrono::milliseconds timeout, const StopToken* stop) {
  QueueListing listing;
  const auto& library = LazyLibrary<CupsLibrary>::open();
  const CupsLibrary* cups = library.functions();
  if (!cups) {
    listing.failure = QueueFailure::Unavailable;
    listing.missing = library.missing();
    return listing;
  }
  listing.server = cups->cupsServer();
  Wait wait{Clock::now() + timeout, stop};
  // Taken just after the deadline is set, so about timeout. At least 1 ms is passed, so a timeout
  // of 0 still gives the connect 1 ms.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wait.deadline - Clock::now());
  int cancel = 0;
  using Http = std::unique_ptr<http_t, decltype(cups->httpClose)>;
  Http http(cups->httpConnect2(listing.server.c_str(), cups->ippPort(), nullptr, AF_UNSPEC, cups->cupsEncryption(), 1,
                               static_cast<int>(std::max<long long>(left.count(), 1)), &cancel),
            cups->httpClose);
  if (!http) {
    listing.failure = QueueFailure::NoScheduler;
    // libcups words a local socket that is not there as a host that is down.
    struct stat socket {};
    // A server starting with "/" is a socket path. When stat fails, its errno gives the reason
    // instead of libcups' text.
    listing.detail = listing.server.starts_with("/") && stat(listing.server.c_str(), &socket) != 0
                         ? std::strerror(errno)
                         : CupsLastErrorText(*cups);
    return listing;
  }
  // libcups asks, every 50 ms of silence, whether to wait on: until the deadline or the stop.
  cups->httpSetTimeout(
      http.get(), 0.05,
      [](http_t*, void* data) -> int {
        auto* wait = static_cast<Wait*>(data);
        // Returning 0 ends the wait, which makes the pending libcups call fail.
        wait->gaveUp = Clock::now() >= wait->deadline || (wait->stop && wait->stop->cancelled());
        return wait->gaveUp ? 0 : 1;
      },
      &wait);

  static const char* const kAttributes[] = {"printer-name",        "printer-uri-supported", "printer-make-and-model",
                                            "device-uri",          "printer-info",          "printer-state"};
  using Ipp = std::unique_ptr<ipp_t, decltype(cups->ippDelete)>;
  const Ipp request(cups->ippNewRequest(IPP_OP_CUPS_GET_PRINTERS), cups->ippDelete);
  cups->ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  http_status_t httpStatus = HTTP_STATUS_ERROR;
  const Ipp response(post(*cups, http.get(), request.get(), httpStatus), cups->ippDelete);
  // A missing response counts as an internal error, so it takes the failure branch below.
  const ipp_status_t status = response ? cups->ippGetStatusCode(response.get()) : IPP_STATUS_ERROR_INTERNAL;
  // Statuses up to IPP_STATUS_OK_EVENTS_COMPLETE are the successful ones.
  if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    // A scheduler without queues answers "not found".
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return listing;
    listing.failure = wait.gaveUp ? QueueFailure::NoAnswer : QueueFailure::Refused;
    if (wait.gaveUp) {
      listing.detail.clear();
    } else if (response) {
      listing.detail = cups->ippErrorString(status);
    } else if (httpStatus != HTTP_STATUS_ERROR && httpStatus != HTTP_STATUS_OK) {
      listing.detail = "HTTP " + std::to_string(httpStatus);
    } else {
      // Without an errno on the connection, the failure is put down to the answer's form.
      listing.detail = cups->httpError(http.get()) ? std::strerror(cups->httpError(http.get())) : "malformed answer";
    }
    return listing;
  }
  std::optional<PrintQueue> queue;
  // A queue with no name, or one beyond kMaxQueues, is dropped.
  const auto close = [&] {
    if (queue && !queue->name.empty() && listing.queues.size() < kMaxQueues) listing.queues.push_back(std::move(*queue));
    queue.reset();
  };
  for (ipp_attribute_t* attribute = cups->ippFirstAttribute(response.get()); attribute;
       attribute = cups->ippNextAttribute(response.get())) {
    const char* name = cups->ippGetName(attribute);
    // An attribute outside the printer group, or one with no name (a group separator), ends the
    // queue being read.
    if (cups->ippGetGroupTag(attribute) != IPP_TAG_PRINTER || !name) {
      close();
      continue;
    }
    // A queue starts at the first printer attribute after a separator.
    if (!queue) queue.emplace();
    const std::string_view key = name;
    if (key == "printer-state") {
      queue->state = cups->ippGetInteger(attribute, 0);
      continue;
    }
    const std::string text = cut(cups->ippGetString(attribute, 0, nullptr));
    if (key == "printer-name") queue->name = text;
    if (key == "printer-uri-supported") queue->uri = text;
    if (key == "printer-make-and-model") queue->makeAndModel = text;
    if (key == "device-uri") queue->deviceUri = text;
    if (key == "printer-info") queue->info = text;
  }
  // The last printer's group has no separator after it, so it is closed here.
  close();
  return listing;
}

}  // namespace km
