#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "platform/Deadline.h"
#include "platform/StopToken.h"

namespace km {

// How a contained run ended.
enum class ContainedEnd {
  Exited,       // the program exited by itself; status holds its exit status
  Crashed,      // a signal ended it (its own fault, or a resource limit); status holds the signal
  TimedOut,     // still running at the deadline: killed
  Stopped,      // the stop token was cancelled: killed
  TooLarge,     // it wrote more than the cap: killed
  NotStarted,   // it could not be started; error says why
};

struct ContainedResult {
  ContainedEnd end = ContainedEnd::NotStarted;
  int status = 0;
  std::string output;  // what it wrote to its standard output, at most the cap
  std::string error;   // NotStarted: the system's reason
};

// Runs program with args (argv[1...]) as a child that shares nothing it was not given: no
// environment but the library path and the sanitizers' settings, standard input on /dev/null, no inherited descriptor
// but standard error (where a sanitizer build reports), a session of its own (so no controlling
// terminal to prompt on). Collects its standard output up to
// outputCap octets. Returns when it has exited, or kills it (SIGKILL) and returns at the deadline,
// when stop (when given) is cancelled, or when it writes beyond the cap. Never leaves a child
// behind. Safe to call from several threads at once. handedOn names further variables of the
// environment that the child gets, for a program whose own configuration is told by them.
ContainedResult runContained(const std::string& program, const std::vector<std::string>& args, Deadline deadline,
                             const StopToken* stop, std::size_t outputCap,
                             std::span<const char* const> handedOn = {});

}  // namespace km
