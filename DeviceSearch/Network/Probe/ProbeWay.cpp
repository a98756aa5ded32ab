#include "DeviceSearch/Network/Probe/ProbeWay.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace km {

ProbeLimits::ProbeLimits(std::chrono::steady_clock::time_point deadline)
    : cancelled_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), deadline_(deadline) {}

void ProbeLimits::cancel() {
  std::atomic_ref(flag_).store(1, std::memory_order_release);
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(cancelled_.get(), &one, sizeof one);
}

}  // namespace km
