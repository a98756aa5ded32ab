/*
 * Turns SIGINT into a readable event on a GLib main context, and runs blocking work on a worker
 * thread while that context's loop waits for either the work to finish or Ctrl-C.
 */
#include "tools/kmdev/Interrupt.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace km::kmdev {

Interrupt::Interrupt(GMainContext* context) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  // The signal must be blocked before signalfd, or it would still be delivered the default way
  // instead of queued for the fd.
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

bool runUnlessInterrupted(const Interrupt& interrupt, GMainContext* context,
                          const std::function<void(const StopToken& cancel)>& work) {
  StopToken cancel;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    work(cancel);
    done = true;
    g_main_context_wakeup(context);
  });
  // The work ends by itself; the bound only keeps the loop finite.
  runRunLoopUntil([&] { return done || interrupt.happened(); }, std::chrono::hours(24), context);
  // Cancelling after the loop lets an interrupted worker leave its waits, so that join returns.
  cancel.cancel();
  worker.join();
  return !interrupt.happened();
}

}  // namespace km::kmdev
