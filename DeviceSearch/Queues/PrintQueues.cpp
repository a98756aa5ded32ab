#include "DeviceSearch/Queues/PrintQueues.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "DeviceSearch/Network/Http/CupsLibrary.h"

namespace km {
namespace {

using Clock = std::chrono::steady_clock;

struct Wait {
  Clock::time_point deadline;
  const StopToken* stop;
  bool gaveUp = false;
};

std::string cut(const char* text) {
  std::string value = text ? text : "";
  if (value.size() > kMaxQueueText) value.resize(kMaxQueueText);
  return value;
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
        wait->gaveUp = Clock::now() >= wait->deadline || (wait->stop && wait->stop->cancelled());
        return wait->gaveUp ? 0 : 1;
      },
      &wait);

  static const char* const kAttributes[] = {"printer-name",        "printer-uri-supported", "printer-make-and-model",
                                            "device-uri",          "printer-info",          "printer-state"};
  ipp_t* request = cups->ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  cups->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
  // cupsDoRequest takes the request.
  const std::unique_ptr<ipp_t, decltype(cups->ippDelete)> response(cups->cupsDoRequest(http.get(), request, "/"),
                                                                   cups->ippDelete);
  const ipp_status_t status = cups->cupsLastError();
  if (!response || status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    // A scheduler without queues answers "not found".
    if (status == IPP_STATUS_ERROR_NOT_FOUND) return listing;
    listing.failure = wait.gaveUp ? QueueFailure::NoAnswer : QueueFailure::Refused;
    listing.detail = wait.gaveUp ? "" : CupsLastErrorText(*cups);
    return listing;
  }
  std::optional<PrintQueue> queue;
  const auto close = [&] {
    if (queue && !queue->name.empty() && listing.queues.size() < kMaxQueues) listing.queues.push_back(std::move(*queue));
    queue.reset();
  };
  for (ipp_attribute_t* attribute = cups->ippFirstAttribute(response.get()); attribute;
       attribute = cups->ippNextAttribute(response.get())) {
    const char* name = cups->ippGetName(attribute);
    if (cups->ippGetGroupTag(attribute) != IPP_TAG_PRINTER || !name) {
      close();
      continue;
    }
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
  close();
  return listing;
}

}  // namespace km
