#pragma once

#include <dlfcn.h>

#include <cstring>
#include <string>

// Libraries opened on first use instead of at start-up. Each library a program is linked to is
// loaded, and its symbols resolved, before main; the DNS-SD and USB backends bring about fifteen
// (D-Bus, GIO, udev and their compression and crypto libraries) that most commands never call.
namespace km {

// How a library's own calls into the libraries it needs are bound.
enum class Binding {
  // Now, so that a library left half upgraded fails here, where it can be reported, instead of
  // aborting at its first call.
  Now,
  // At each first call: for a library opened in a short-lived contained child, where binding all of
  // its dependencies' symbols would cost more than the child's work and a failure ends the child.
  Lazy,
};

// The library `soname`, kept open for the life of the process; nullptr when it cannot be opened,
// with the loader's reason in *error when given.
inline void* openSharedLibrary(const char* soname, std::string* error = nullptr, Binding binding = Binding::Now) {
  void* const library = dlopen(soname, (binding == Binding::Now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : std::string(soname) + ": cannot be opened";
  }
  return library;
}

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
