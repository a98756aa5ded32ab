#pragma once

#include <string>
#include <vector>

namespace km::search {

// A device a source saw, supported by the model table or not.
struct SeenDevice {
  std::string maker;
  std::string model;
  bool supported = false;

  bool operator==(const SeenDevice&) const = default;
};

// What one source of a search ("network", "usb") could do, and what it saw.
struct SourceState {
  static constexpr char kOk[] = "ok";

  std::string name;
  // "ok", or one word for why the source could not search: "no-daemon", "no-answer", "failed",
  // "unavailable", "no-permission".
  std::string state = kOk;
  std::string reason;  // for people, in English; when ok, what the source left out, if anything
  std::string remedy;  // what to do about it
  std::vector<SeenDevice> seen;

  bool working() const { return state == kOk; }
};

// Whether every source could search.
inline bool everySourceWorked(const std::vector<SourceState>& sources) {
  for (const auto& source : sources) {
    if (!source.working()) return false;
  }
  return true;
}

}  // namespace km::search
