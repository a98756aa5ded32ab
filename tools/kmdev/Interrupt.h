#pragma once

#include <glib.h>

#include <functional>

#include "platform/StopToken.h"
#include "platform/RunLoop.h"

namespace km::kmdev {

// Ctrl-C as an event on a run loop rather than a handler: SIGINT is blocked (before any thread is
// made, so every later thread inherits the mask and a handler that a library installs never runs)
// and read from a signalfd. A command that waits on its run loop then ends with status 130, the
// shell's convention for death by SIGINT, instead of a status that claims success.
class Interrupt {
 public:
  static constexpr int kExitInterrupted = 128 + 2;

  // Call before any thread is made.
  explicit Interrupt(GMainContext* context);
  ~Interrupt();
  Interrupt(const Interrupt&) = delete;
  Interrupt& operator=(const Interrupt&) = delete;

  bool happened() const { return happened_; }

 private:
  int fd_ = -1;
  bool happened_ = false;
  RunLoopSource watch_;
};

// Runs work on a thread of its own, so that Ctrl-C, read on context's run loop, can cancel its
// waits; false when interrupted.
bool runUnlessInterrupted(const Interrupt& interrupt, GMainContext* context,
                          const std::function<void(const StopToken& cancel)>& work);

}  // namespace km::kmdev
