/*
 * Wraps libcups's last error text so that callers always get a string, "" when there is none.
 */
#include "DeviceSearch/Network/Http/CupsLibrary.h"

namespace km {

std::string CupsLastErrorText(const CupsLibrary& cups) {
  const char* text = cups.cupsLastErrorString();
  return text ? text : "";
}

}  // namespace km
