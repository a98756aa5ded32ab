/*
 * Turns each LogLevel into a syslog priority and writes the message to the system log, opening the
 * log once, whichever thread logs first.
 */
#include "platform/Log.h"

#include <syslog.h>

#include <mutex>

namespace km {

void logMessage(LogLevel level, std::string_view message) {
  static std::once_flag opened;
  // call_once runs openlog only once, even when threads log at the same time; LOG_PID adds the
  // process id to each entry.
  std::call_once(opened, [] { openlog("kmdevice", LOG_PID, LOG_USER); });
  int priority = LOG_INFO;
  switch (level) {
    case LogLevel::Error: priority = LOG_ERR; break;
    case LogLevel::Warning: priority = LOG_WARNING; break;
    case LogLevel::Notice: priority = LOG_NOTICE; break;
    case LogLevel::Info: priority = LOG_INFO; break;
    case LogLevel::Debug: priority = LOG_DEBUG; break;
  }
  // "%.*s" with the view's size prints just its bytes, since a string_view need not end in a null,
  // and a '%' in the message is never read as a format.
  syslog(priority, "%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace km
