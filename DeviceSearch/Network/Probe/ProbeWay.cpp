#include "DeviceSearch/Network/Probe/ProbeWay.h"

#include <sys/socket.h>

#include <algorithm>

namespace km {
namespace {

// The socket may be one that libcups is connecting or about to close: shutting it down only makes
// its waits end. Nothing closes it here.
void shut(const CupsLibrary& cups, http_t* http) {
  if (const int fd = cups.httpGetFd(http); fd >= 0) shutdown(fd, SHUT_RDWR);
}

}  // namespace

void ProbeLimits::watch(http_t* http, const CupsLibrary& cups) {
  const std::lock_guard lock(mutex_);
  cups_ = &cups;
  connections_.push_back(http);
  if (shut_) shut(cups, http);
}

void ProbeLimits::unwatch(http_t* http) {
  const std::lock_guard lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), http), connections_.end());
}

void ProbeLimits::shutDown() {
  const std::lock_guard lock(mutex_);
  shut_ = true;
  for (http_t* http : connections_) shut(*cups_, http);
}

}  // namespace km
