#pragma once

#include <cstdio>
#include <vector>

#include "platform/Value.h"
#include "search/SourceState.h"

namespace km::kmdev {

// {"network": {"state": "ok", "seen": [...]}, "usb": {"state": "no-permission", "reason": ..., "remedy": ...}}
Value sourcesValue(const std::vector<search::SourceState>& sources);

// One line per source that could not search or left something out, naming it, the reason and the remedy.
void printSourceProblems(std::FILE* out, const std::vector<search::SourceState>& sources);

}  // namespace km::kmdev
