#include "platform/Wait.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

namespace km {
namespace {

// How often a stop token without a descriptor is looked at.
constexpr std::chrono::milliseconds kStopLook{100};

int pollTimeout(Deadline deadline, const StopToken* stop) {
  const bool looking = stop != nullptr && stop->fd() < 0;
  if (deadline.infinite()) return looking ? static_cast<int>(kStopLook.count()) : -1;
  // A far deadline is waited for in steps that poll's timeout can hold.
  auto left = std::min<std::chrono::milliseconds::rep>(deadline.remaining().count(), std::numeric_limits<int>::max());
  if (looking) left = std::min(left, kStopLook.count());
  return static_cast<int>(left);
}

}  // namespace

WaitResult waitFor(std::span<pollfd> fds, const StopToken* stop, Deadline deadline) {
  // The caller's entries and the token's; most waits watch a few descriptors, so no allocation.
  pollfd local[8];
  std::vector<pollfd> many;
  std::span<pollfd> all;
  if (fds.size() < std::size(local)) {
    all = std::span(local, fds.size() + 1);
  } else {
    many.resize(fds.size() + 1);
    all = many;
  }
  std::copy(fds.begin(), fds.end(), all.begin());
  pollfd& token = all.back();
  token = {stop != nullptr ? stop->fd() : -1, POLLIN, 0};
  for (auto& entry : fds) entry.revents = 0;
  for (;;) {
    if (stop != nullptr && stop->cancelled()) return WaitResult::Stopped;
    if (deadline.expired()) return WaitResult::TimedOut;
    const int ready = ::poll(all.data(), all.size(), pollTimeout(deadline, stop));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::Failed;
    }
    if (token.revents != 0) return WaitResult::Stopped;
    if (ready > 0) {
      for (std::size_t i = 0; i < fds.size(); ++i) fds[i].revents = all[i].revents;
      return WaitResult::Ready;
    }
  }
}

}  // namespace km
