#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "DeviceSearch/Network/Http/HostResolve.h"
#include "platform/Deadline.h"
#include "platform/StopToken.h"
#include "platform/UniqueFd.h"

namespace km {

// Why an exchange with a device brought no answer; None when it did.
enum class HttpFailure {
  None, NoRoute, Refused, TimedOut, TlsFailed, Cancelled,
  Unavailable,   // the HTTP library cannot be loaded; detail says why
  AsksPassword,  // the device answered 401: it is never sent credentials
  Malformed,     // an answer that is not HTTP
};
// For people, in English: "no route", "refused", "timed out", "TLS failed", "cancelled",
// "unavailable", "asks for a password", "malformed answer"; "" for None.
const char* HttpFailureText(HttpFailure failure);

// The end shared by the exchanges with one device: their deadline, and their cancel, as a stop
// token for waits and as an int flag, which libcups polls while it connects.
class ExchangeLimits {
 public:
  explicit ExchangeLimits(Deadline::Clock::time_point deadline) : deadline_(deadline) {}

  const Deadline& deadline() const { return deadline_; }
  std::chrono::milliseconds remaining() const { return deadline_.remaining(); }
  bool cancelled() const { return stop_.cancelled(); }
  bool ended() const { return cancelled() || deadline_.expired(); }
  // What an exchange that did not get its answer says: cancelled, or timed out at the deadline.
  HttpFailure endFailure() const { return cancelled() ? HttpFailure::Cancelled : HttpFailure::TimedOut; }

  // Raises the flag and cancels stop(); from any thread.
  void cancel();
  int* cancelFlag() { return &flag_; }
  const StopToken& stop() const { return stop_; }

 private:
  StopToken stop_;
  Deadline deadline_;
  int flag_ = 0;
};

// What every exchange is given: where to ask, until when.
struct HttpTarget {
  std::vector<HostAddress> addresses;  // never empty
  ExchangeLimits& limits;
};

// The address with port set.
sockaddr_storage HostSocketAddress(const HostAddress& address, int port);

// What a connect's error says of an exchange: refused, timed out, no route; the end's failure once
// the limits have ended.
HttpFailure ConnectFailure(const ExchangeLimits& limits, int error);

// Reaching a port of the target with TCP alone: failure None and the index of the address that took
// the connection, else why none did.
struct Reach {
  HttpFailure failure = HttpFailure::None;
  std::string detail;  // the system's word, "" when cancelled
  std::size_t address = 0;
};

// Connects to port at every address at once (kReachMaxAddresses at most), until one takes the
// connection (closed at once), all refuse, the deadline or the cancel; a failure is the first
// address's.
Reach ReachPort(const HttpTarget& target, int port);
inline constexpr std::size_t kReachMaxAddresses = 16;

// The connects of ReachPort for a caller whose one wait watches several: started when made (unless
// the limits have ended), then looked at after each wait; all closed once done.
class PortConnects {
 public:
  PortConnects(const HttpTarget& target, int port);

  // One address took the connection, or none is still connecting.
  bool done() const;
  // Appends a POLLOUT entry for each socket still connecting, whose revents look() then reads.
  void watch(std::vector<pollfd>& fds);
  void look(std::span<const pollfd> fds);
  // The outcome: once done, or at the deadline or the cancel.
  Reach reach() const;

 private:
  void closeWhenDone();

  const HttpTarget& target_;
  std::deque<UniqueFd> sockets_;      // UniqueFd does not move
  std::vector<int> errors_;           // EINPROGRESS while connecting
  std::vector<std::size_t> watched_;  // the sockets of the entries watch() appended, from first_ on
  std::size_t first_ = 0;
};

}  // namespace km
