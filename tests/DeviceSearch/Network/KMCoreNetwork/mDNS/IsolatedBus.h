#pragma once

#include <stdlib.h>

namespace km::test {

// Points this test process's D-Bus clients at a bus that does not exist, before any test runs, so
// that nothing reaches a daemon of the machine that runs the tests (and through it the network).
inline const bool kIsolatedBus = [] {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kmtest-isolated-bus", 1);
  return true;
}();

}  // namespace km::test
