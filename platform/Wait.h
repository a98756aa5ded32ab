#pragma once

#include <poll.h>

#include <span>

#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace km {

enum class WaitResult {
  Ready,     // at least one of the descriptors has its revents set
  Stopped,   // the stop token was cancelled (before or during the wait)
  TimedOut,  // the deadline passed and nothing was ready
  Failed,    // poll failed other than by a signal; errno says why
};

// Waits until one of fds is ready for its events, stop is cancelled, or the deadline passes. Each
// entry's revents is set as poll set it (zero unless Ready); a negative descriptor is passed over.
// The token and the deadline are looked at first: a wait past its deadline polls nothing. A signal
// does not end the wait: it goes on for what is left of the deadline. A token without a descriptor
// is looked at between short waits.
WaitResult waitFor(std::span<pollfd> fds, const StopToken* stop, Deadline deadline);

}  // namespace km
