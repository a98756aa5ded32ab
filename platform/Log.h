#pragma once

#include <string_view>

namespace km {

enum class LogLevel { Error, Warning, Notice, Info, Debug };

// Writes one message to the system log under the ident "kmdevice".
void logMessage(LogLevel level, std::string_view message);

}  // namespace km
