#include "platform/StopToken.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace km {

StopToken::StopToken() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopToken::~StopToken() {
  if (fd_ >= 0) ::close(fd_);
}

void StopToken::cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  // Never read back: the counter stays above zero, so every later poll sees the descriptor ready.
  const std::uint64_t one = 1;
  if (fd_ >= 0) {
    [[maybe_unused]] const auto written = ::write(fd_, &one, sizeof one);
  }
}

}  // namespace km
