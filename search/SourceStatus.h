#pragma once

#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "search/Finding.h"

namespace km::search {

// Something a source could not do. The texts for people are the message catalogue's, one per
// kind, keyed "SOURCE_" and the kind's word in upper case ("SOURCE_NETWORK_NO_DAEMON"); %1 in them
// is the subject, %2 the detail.
enum class SourceProblemKind {
  NetworkNoDaemon,     // avahi-daemon is not running
  NetworkNoAnswer,     // avahi-daemon does not answer
  NetworkFailed,       // it refused to browse subject (a service type), detail the error
  NetworkTypesLeftOut,  // subject: configured service types that are not service types
  UsbUnavailable,       // no USB host
  UsbNoPermission,      // subject: the USB device ("04a9:1234 (name)")
  WsdNoInterface,       // detail: why no interface could search
  WsdFailed,            // detail: the system's error
  WsdUnread,            // the metadata of subject (an address) could not be read; detail why
  WsdLeftOut,           // subject answers were refused; detail why
  AddressUnknown,       // subject, a host asked, could not be found; detail the resolver's error
  AddressSilent,        // subject did not answer; detail each way's failure
  AddressForgettable,   // subject, a remembered device, did not answer in detail searches in a row
  AddressWaiting,       // subject: the hosts that have not answered yet
  LibraryMissing,       // subject, a library the source needs, cannot be loaded; detail the package that has it
  QueuesNoScheduler,    // no scheduler at subject (its server) to list queues; detail why
  QueuesNoAnswer,       // the scheduler at subject did not answer in time
  QueuesFailed,         // the scheduler at subject refused the listing; detail its words
  ScannersNoAnswer,     // SANE's listing did not end within detail seconds: subject, a backend, hangs
  ScannersFailed,       // SANE's listing failed; detail why
  WideAreaNoAnswer,     // the DNS servers did not answer for subject (a domain); detail the servers
  WideAreaFailed,       // they answered for subject with an error; detail the servers and the error
  WideAreaMissing,      // subject does not exist in the DNS (NXDOMAIN); detail the servers
  WideAreaLeftOut,      // answers for subject were beyond bounds or malformed; detail what
  RangeSwept,           // of subject, a range, detail ("3/254") addresses answered or refused
  RangeWaiting,         // subject: the ranges still being asked
};
inline constexpr SourceProblemKind kSourceProblemKinds[] = {
    SourceProblemKind::NetworkNoDaemon, SourceProblemKind::NetworkNoAnswer,  SourceProblemKind::NetworkFailed,
    SourceProblemKind::NetworkTypesLeftOut, SourceProblemKind::UsbUnavailable,
    SourceProblemKind::UsbNoPermission, SourceProblemKind::WsdNoInterface,    SourceProblemKind::WsdFailed,
    SourceProblemKind::WsdUnread,       SourceProblemKind::WsdLeftOut,        SourceProblemKind::AddressUnknown,
    SourceProblemKind::AddressSilent,   SourceProblemKind::AddressForgettable, SourceProblemKind::AddressWaiting,
    SourceProblemKind::LibraryMissing,  SourceProblemKind::QueuesNoScheduler,  SourceProblemKind::QueuesNoAnswer,
    SourceProblemKind::QueuesFailed,    SourceProblemKind::ScannersNoAnswer,   SourceProblemKind::ScannersFailed,
    SourceProblemKind::WideAreaNoAnswer, SourceProblemKind::WideAreaFailed,    SourceProblemKind::WideAreaMissing,
    SourceProblemKind::WideAreaLeftOut,
    SourceProblemKind::RangeSwept,      SourceProblemKind::RangeWaiting,
};

// "network-no-daemon", ...: for the command-line tool's JSON and the catalogue's keys.
const char* problemWord(SourceProblemKind kind);
// The state a source is in while it has the problem: "no-daemon", "no-answer", "failed", "unavailable",
// "no-permission"; "ok" for what a working source left out (types, answers, metadata).
const char* problemState(SourceProblemKind kind);

struct SourceProblem {
  SourceProblemKind kind;
  std::string subject;
  std::string detail;
  bool operator==(const SourceProblem&) const = default;
};

// The catalogue's text for the problem, in the bundle's language; its key with the subject and the
// detail when the catalogue has none.
std::string problemText(const Bundle& bundle, const SourceProblem& problem);

// A device a source saw, supported by the model table or not.
struct SeenDevice {
  std::string maker;
  std::string model;
  bool supported = false;

  bool operator==(const SeenDevice&) const = default;
};

// What one source of a search could do, and what it saw.
struct SourceStatus {
  SourceKind kind = SourceKind::Network;
  std::vector<SourceProblem> problems;  // empty: it searched and left nothing out
  std::vector<SeenDevice> seen;

  // "ok", or the first problem's state that keeps the source from searching.
  std::string state() const;
  // Whether it could search: it may still have left something out.
  bool working() const { return state() == "ok"; }
  bool operator==(const SourceStatus&) const = default;
};

// Whether every source could search.
bool everySourceWorked(const std::vector<SourceStatus>& sources);

}  // namespace km::search
