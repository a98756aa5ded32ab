#pragma once

// The print queues of the scheduler this computer prints through (libcups' cupsServer(): the
// CUPS_SERVER environment variable, client.conf, else the local scheduler), read with one
// CUPS-Get-Printers request that ends by a deadline or on stop.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/LazyLibrary.h"
#include "platform/StopToken.h"

namespace km {

struct PrintQueue {
  std::string name;          // printer-name
  std::string uri;           // printer-uri-supported: the queue's own
  std::string makeAndModel;  // printer-make-and-model
  std::string deviceUri;     // device-uri: where the scheduler sends the jobs
  std::string info;          // printer-info: the description people gave it
  int state = 0;             // printer-state: 3 idle, 4 processing, 5 stopped
  bool operator==(const PrintQueue&) const = default;
};

enum class QueueFailure {
  None,
  Unavailable,   // libcups cannot be loaded (missing says which)
  NoScheduler,   // no connection to the scheduler (detail: why)
  NoAnswer,      // connected, but no answer by the deadline
  Refused,       // the scheduler answered with an error (detail: its words)
};

struct QueueListing {
  QueueFailure failure = QueueFailure::None;
  std::string server;  // as libcups names it: a host[:port] or a socket's path
  std::string detail;
  std::optional<MissingLibrary> missing;
  std::vector<PrintQueue> queues;
};

// Queues beyond this many are left out; texts are cut at kMaxQueueText bytes.
inline constexpr std::size_t kMaxQueues = 1000;
inline constexpr std::size_t kMaxQueueText = 1024;

QueueListing listPrintQueues(std::chrono::milliseconds timeout, const StopToken* stop);

}  // namespace km
