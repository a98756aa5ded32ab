#pragma once

#include <atomic>

namespace km {

// Ends the waits that watch it, from any thread: an eventfd that becomes readable, and stays so,
// once cancel() is called, so that a wait polls it beside its socket, pipe or child and returns at
// once. Made for one query (or one transport) and never reset.
class StopToken {
 public:
  StopToken();
  ~StopToken();
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  // Thread-safe and async-signal-safe; later calls change nothing.
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Readable once cancelled; -1 when no eventfd could be made, in which case a wait ends only at its
  // deadline, and cancelled() still says so between waits.
  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace km
