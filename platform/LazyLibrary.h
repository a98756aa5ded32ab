#pragma once

#include <dlfcn.h>

#include <cstring>
#include <optional>
#include <string>

// Libraries opened on first use instead of at start-up. Each library a program is linked to is
// loaded, and its symbols resolved, before main; the DNS-SD and USB backends, the HTTP and the XML
// readers bring some thirty (D-Bus, GIO, udev, TLS, Kerberos and their compression and crypto
// libraries) that most commands never call.
namespace km {

// A library that cannot be used: its soname, the Debian package that provides it, and the loader's
// words (which name the library, and the symbol when one is missing).
struct MissingLibrary {
  std::string library;
  std::string package;
  std::string error;
};

// For people: the loader's words and the package to install.
inline std::string MissingLibraryText(const MissingLibrary& missing) {
  return missing.error + " (package " + missing.package + ")";
}

// How a library's own calls into the libraries it needs are bound.
enum class Binding {
  // Now, so that a library left half upgraded fails here, where it can be reported, instead of
  // aborting at its first call.
  Now,
  // At each first call: for a library opened in a short-lived contained child, where binding all of
  // its dependencies' symbols would cost more than the child's work and a failure ends the child.
  Lazy,
};

// Which library a table of functions comes from.
struct LibraryName {
  const char* soname;
  const char* package;  // as `dpkg -S soname` names it
  Binding binding = Binding::Now;
};

// Looks up the symbols of one opened library; the first one missing is remembered.
class LibrarySymbols {
 public:
  explicit LibrarySymbols(void* handle) : handle_(handle) {}

  // Stores the address of the function (or variable) `name` in pointer.
  template <typename T>
  void operator()(const char* name, T*& pointer) {
    dlerror();
    void* const symbol = dlsym(handle_, name);
    // POSIX lets a function's address travel as a data pointer; the copy says so without a cast.
    static_assert(sizeof pointer == sizeof symbol);
    std::memcpy(&pointer, &symbol, sizeof pointer);
    if (symbol == nullptr && !error_) {
      const char* reason = dlerror();
      error_ = reason != nullptr ? reason : std::string(name) + ": undefined symbol";
    }
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  void* handle_;
  std::optional<std::string> error_;
};

// The table of functions `Functions` declares, from the library it names, opened at the first call
// from any thread and kept open (RTLD_LOCAL) for the life of the process. Functions is a struct of
// pointers with
//   static constexpr LibraryName kLibrary{...};
//   void resolve(LibrarySymbols& symbol);  // symbol("name", pointer) for each pointer
// which KM_LAZY_POINTER and KM_LAZY_RESOLVE write from a list of names.
template <typename Functions>
class LazyLibrary {
 public:
  static const LazyLibrary& open() {
    static const LazyLibrary library;
    return library;
  }

  // Null when the library cannot be opened or lacks a function; missing() then says which.
  const Functions* functions() const { return missing_ ? nullptr : &functions_; }
  const std::optional<MissingLibrary>& missing() const { return missing_; }

 private:
  LazyLibrary() {
    constexpr LibraryName name = Functions::kLibrary;
    void* const handle = dlopen(name.soname, (name.binding == Binding::Now ? RTLD_NOW : RTLD_LAZY) | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      missing_ = MissingLibrary{name.soname, name.package, reason ? reason : std::string(name.soname) + ": cannot be opened"};
      return;
    }
    LibrarySymbols symbols(handle);
    functions_.resolve(symbols);
    if (symbols.error()) missing_ = MissingLibrary{name.soname, name.package, *symbols.error()};
  }

  Functions functions_{};
  std::optional<MissingLibrary> missing_;
};

// A pointer member named, and typed, as the library's own declaration of `name`.
#define KM_LAZY_POINTER(name) decltype(&::name) name = nullptr;
// Its look-up, inside resolve(LibrarySymbols& symbol).
#define KM_LAZY_RESOLVE(name) symbol(#name, name);

}  // namespace km
