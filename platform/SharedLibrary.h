#pragma once

#include <dlfcn.h>

#include <cstring>

// Libraries opened on first use instead of at start-up. Each library a program is linked to is
// loaded, and its symbols resolved, before main; the DNS-SD and USB backends bring about fifteen
// (D-Bus, systemd, udev and their compression and crypto libraries) that most commands never call.
namespace km {

// The library `soname`, kept open for the life of the process; nullptr when it cannot be opened.
inline void* openSharedLibrary(const char* soname) { return dlopen(soname, RTLD_LAZY | RTLD_LOCAL); }

// Stores the function `name` of `library` in `function`; false when either is missing.
template <typename Function>
bool loadFunction(void* library, const char* name, Function*& function) {
  void* const symbol = library != nullptr ? dlsym(library, name) : nullptr;
  // POSIX lets a function's address travel as a data pointer; the copy says so without a cast.
  static_assert(sizeof function == sizeof symbol);
  std::memcpy(&function, &symbol, sizeof function);
  return symbol != nullptr;
}

}  // namespace km
