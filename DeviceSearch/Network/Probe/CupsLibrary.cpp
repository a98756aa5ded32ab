#include "DeviceSearch/Network/Probe/CupsLibrary.h"

#include "platform/SharedLibrary.h"

namespace km {
namespace {

constexpr char kCupsLibrary[] = "libcups.so.2";

struct Opened {
  CupsLibrary library;
  bool complete = false;
  std::string error;
};

Opened open() {
  Opened opened;
  // Bound lazily: binding libcups with its TLS and Kerberos libraries took 12 M of the 14.6 M
  // instructions of an exchange's child, which is where libcups reads answers; the functions this
  // program calls are still looked up, and checked, here.
  void* const handle = openSharedLibrary(kCupsLibrary, &opened.error, Binding::Lazy);
  if (!handle) return opened;
  opened.complete = true;
#define KM_CUPS_LOAD(name) opened.complete = loadFunction(handle, #name, opened.library.name) && opened.complete;
  KM_CUPS_FUNCTIONS(KM_CUPS_LOAD)
#undef KM_CUPS_LOAD
  if (!opened.complete) opened.error = std::string(kCupsLibrary) + " lacks a function this program calls";
  return opened;
}

}  // namespace

const CupsLibrary* openCupsLibrary(std::string* error) {
  static const Opened opened = open();
  if (!opened.complete && error) *error = opened.error;
  return opened.complete ? &opened.library : nullptr;
}

std::string CupsLastErrorText(const CupsLibrary& cups) {
  const char* text = cups.cupsLastErrorString();
  return text ? text : "";
}

}  // namespace km
