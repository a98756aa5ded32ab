#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Probe/CupsLibrary.h"
#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"
#include "DeviceSearch/Network/Probe/ProbeHost.h"
#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace km {

// The end shared by the ways of one probe: its deadline, and its cancel, as a stop token for waits
// and as an int flag, which libcups polls while it connects.
class ProbeLimits {
 public:
  explicit ProbeLimits(Deadline::Clock::time_point deadline) : deadline_(deadline) {}

  const Deadline& deadline() const { return deadline_; }
  std::chrono::milliseconds remaining() const { return deadline_.remaining(); }
  bool cancelled() const { return stop_.cancelled(); }
  bool ended() const { return cancelled() || deadline_.expired(); }
  // What a way that did not get its answer says: cancelled, or timed out at the deadline.
  KMProbeFailure endFailure() const { return cancelled() ? KMProbeFailure::Cancelled : KMProbeFailure::TimedOut; }

  // Raises the flag and cancels stop(); from any thread.
  void cancel();
  int* cancelFlag() { return &flag_; }
  const StopToken& stop() const { return stop_; }

 private:
  StopToken stop_;
  Deadline deadline_;
  int flag_ = 0;
};

// What every way is given: where to ask, on which ports, until when.
struct ProbeTarget {
  std::vector<ProbeAddress> addresses;  // never empty
  const KMProbeOptions& options;
  ProbeLimits& limits;
};

// The address with port set.
sockaddr_storage ProbeSocketAddress(const ProbeAddress& address, int port);

// What a connect's error says of a way: refused, timed out, no route; the end's failure once the
// limits have ended.
KMProbeFailure ProbeConnectFailure(const ProbeLimits& limits, int error);

// Reaching a port of the target with TCP alone: failure None and the index of the address that took
// the connection, else why none did.
struct ProbeReach {
  KMProbeFailure failure = KMProbeFailure::None;
  std::string detail;  // the system's word, "" when cancelled
  std::size_t address = 0;
};

// Connects to port at every address at once (kProbeMaxAddresses at most), until one takes the
// connection (closed at once), all refuse, the deadline or the cancel; a failure is the first
// address's.
ProbeReach ProbeReachPort(const ProbeTarget& target, int port);
inline constexpr std::size_t kProbeMaxAddresses = 16;

}  // namespace km
