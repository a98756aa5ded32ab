#pragma once

#include <atomic>
#include <chrono>
#include <vector>

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"
#include "DeviceSearch/Network/Probe/ProbeHost.h"

namespace km {

// The end shared by the ways of one probe: its deadline, and a flag that the probe raises on cancel.
// The flag is an int because libcups polls one while it connects.
class ProbeLimits {
 public:
  explicit ProbeLimits(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

  std::chrono::steady_clock::time_point deadline() const { return deadline_; }
  // Rounded up, so that the last fraction of a millisecond does not count as ended.
  std::chrono::milliseconds remaining() const {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
  }
  bool cancelled() const { return std::atomic_ref(flag_).load(std::memory_order_acquire) != 0; }
  bool ended() const { return cancelled() || remaining().count() <= 0; }
  // What a way that did not get its answer says: cancelled, or timed out at the deadline.
  KMProbeFailure endFailure() const { return cancelled() ? KMProbeFailure::Cancelled : KMProbeFailure::TimedOut; }

  void cancel() { std::atomic_ref(flag_).store(1, std::memory_order_release); }
  int* cancelFlag() { return &flag_; }

 private:
  std::chrono::steady_clock::time_point deadline_;
  mutable int flag_ = 0;
};

// What every way is given: where to ask, on which ports, until when.
struct ProbeTarget {
  std::vector<ProbeAddress> addresses;  // never empty
  const KMProbeOptions& options;
  ProbeLimits& limits;
};

}  // namespace km
