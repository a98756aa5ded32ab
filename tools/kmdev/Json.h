#pragma once

#include <string>

#include "platform/Value.h"

namespace km::kmdev {

// Compact JSON for a value; data becomes a lower-case hex string.
std::string toJson(const Value& value);

}  // namespace km::kmdev
