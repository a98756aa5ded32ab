#pragma once

#include <cups/http.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "DeviceSearch/Network/Probe/CupsLibrary.h"
#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"
#include "DeviceSearch/Network/Probe/ProbeHost.h"

namespace km {

// The end shared by the ways of one probe: its deadline, a flag that the probe raises on cancel, and
// the libcups connections whose sockets the probe shuts down at the end, so that no wait inside
// libcups outlasts it (its TLS handshake waits at least 10 s whatever its caller's timeout). The flag
// is an int because libcups polls one while it connects.
class ProbeLimits {
 public:
  explicit ProbeLimits(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  std::chrono::milliseconds remaining() const {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  }
  bool cancelled() const { return std::atomic_ref(flag_).load(std::memory_order_acquire) != 0; }
  bool ended() const { return cancelled() || remaining().count() <= 0; }
  // What a way that did not get its answer says: cancelled, or timed out at the deadline.
  KMProbeFailure endFailure() const { return cancelled() ? KMProbeFailure::Cancelled : KMProbeFailure::TimedOut; }

  void cancel() { std::atomic_ref(flag_).store(1, std::memory_order_release); }
  int* cancelFlag() { return &flag_; }

  // A connection whose socket is shut down at the end, at once when the end has come, even while
  // libcups connects or shakes hands on it. Unwatch it before closing it.
  void watch(http_t* http, const CupsLibrary& cups);
  void unwatch(http_t* http);
  // The end: the socket of every watched connection is shut down (not closed), which ends the
  // waits on it.
  void shutDown();

 private:
  std::chrono::steady_clock::time_point deadline_;
  mutable int flag_ = 0;
  std::mutex mutex_;
  std::vector<http_t*> connections_;
  const CupsLibrary* cups_ = nullptr;  // the library of the connections
  bool shut_ = false;
};

// What every way is given: where to ask, on which ports, until when.
struct ProbeTarget {
  std::vector<ProbeAddress> addresses;  // never empty
  const KMProbeOptions& options;
  ProbeLimits& limits;
};

}  // namespace km
