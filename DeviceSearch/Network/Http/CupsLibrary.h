#pragma once

#include <cups/cups.h>

#include <string>

#include "platform/LazyLibrary.h"

namespace km {

// The libcups functions the probe, the WS-Discovery metadata read and the print queues' reader call.
#define KM_CUPS_FUNCTIONS(X)                                                                                \
  X(cupsEncryption) X(cupsLastError) X(cupsLastErrorString) X(cupsServer)                 \
  X(httpClearFields) X(httpClose) X(httpConnect2) X(httpError)                                              \
  X(httpFlush) X(httpGet) X(httpGetField) X(httpGetFd) X(httpGetLength2) X(httpPost) X(httpRead2)          \
  X(httpReconnect2) X(httpSeparateURI) X(httpSetField) X(httpSetLength) X(httpSetTimeout) X(httpUpdate)    \
  X(httpWrite2) X(ippAddString) X(ippAddStrings) X(ippDelete) X(ippErrorString) X(ippFindAttribute)        \
  X(ippFirstAttribute) X(ippGetCount) X(ippGetGroupTag) X(ippGetInteger) X(ippGetName) X(ippGetStatusCode)  \
  X(ippGetString) X(ippGetValueTag) X(ippLength) X(ippNew) X(ippNewRequest) X(ippNextAttribute) X(ippPort)  \
  X(ippRead) X(ippReadIO) X(ippWrite)

// libcups, opened when a program first asks a device over HTTP or IPP rather than when it starts:
// with its TLS and Kerberos libraries it is some fifteen libraries whose loading and set-up would
// otherwise delay every program's start, the window's first frame included. Opened through
// LazyLibrary<CupsLibrary>.
struct CupsLibrary {
  // Bound lazily: binding libcups with its TLS and Kerberos libraries took 12 M of the 14.6 M
  // instructions of an exchange's child, which is where libcups reads answers; the functions this
  // program calls are still looked up, and checked, when it is opened.
  static constexpr LibraryName kLibrary{"libcups.so.2", "libcups2", Binding::Lazy};
  KM_CUPS_FUNCTIONS(KM_LAZY_POINTER)
  void resolve(LibrarySymbols& symbol) { KM_CUPS_FUNCTIONS(KM_LAZY_RESOLVE) }
};

// cupsLastErrorString(), "" where libcups has none (it returns a null pointer for some failures).
std::string CupsLastErrorText(const CupsLibrary& cups);

}  // namespace km
