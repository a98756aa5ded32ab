#pragma once

#include <cstdio>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Value.h"
#include "search/DeviceSearchSession.h"
#include "search/SourceStatus.h"

namespace km::kmdev {

// {"network": {"state": "ok", "seen": [...]}, "usb": {"state": "no-permission", "problems": [{"problem":
// "usb-no-permission", "subject": ..., "detail": ..., "text": the catalogue's sentence}], ...}}
Value sourcesValue(const Bundle& bundle, const std::vector<search::SourceStatus>& sources);

// Per source, what it found and when: {"network": {"endedAfterMilliseconds": ..., "findings": [...]}}.
Value recordsValue(const std::vector<search::SourceRecord>& records);

// One line per problem of a source, naming the source, in the catalogue's words.
void printSourceProblems(std::FILE* out, const Bundle& bundle, const std::vector<search::SourceStatus>& sources);

}  // namespace km::kmdev
