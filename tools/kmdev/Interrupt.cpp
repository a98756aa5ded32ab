#include "tools/kmdev/Interrupt.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace km::kmdev {

Interrupt::Interrupt(GMainContext* context) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) return;
  watch_ = watchFd(
      fd_, G_IO_IN,
      [this](GIOCondition) {
        signalfd_siginfo info;
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) happened_ = true;
        return true;
      },
      context);
}

Interrupt::~Interrupt() {
  watch_.cancel();
  if (fd_ >= 0) close(fd_);
}

}  // namespace km::kmdev
