/*
 * Maps each source problem kind to a word for JSON and catalogue keys, and to the source state it
 * implies. It also builds a problem's localized text and derives a source's state from its list of
 * problems. problemText builds its catalogue key from problemWord, and SourceStatus::state relies
 * on problemState. A kind with no case in the first switch yields "", and in the second yields
 * "ok".
 */
#include "search/SourceStatus.h"

#include <algorithm>
#include <cctype>

namespace km::search {

const char* problemWord(SourceProblemKind kind) {
  switch (kind) {
    case SourceProblemKind::NetworkNoDaemon:
      return "network-no-daemon";
    case SourceProblemKind::NetworkNoAnswer:
      return "network-no-answer";
    case SourceProblemKind::NetworkFailed:
      return "network-failed";
    case SourceProblemKind::NetworkTypesLeftOut:
      return "network-types-left-out";
    case SourceProblemKind::UsbUnavailable:
      return "usb-unavailable";
    case SourceProblemKind::UsbNoPermission:
      return "usb-no-permission";
    case SourceProblemKind::WsdNoInterface:
      return "wsd-no-interface";
    case SourceProblemKind::WsdFailed:
      return "wsd-failed";
    case SourceProblemKind::WsdUnread:
      return "wsd-unread";
    case SourceProblemKind::WsdLeftOut:
      return "wsd-left-out";
    case SourceProblemKind::AddressUnknown:
      return "address-unknown";
    case SourceProblemKind::AddressSilent:
      return "address-silent";
    case SourceProblemKind::AddressForgettable:
      return "address-forgettable";
    case SourceProblemKind::AddressWaiting:
      return "address-waiting";
    case SourceProblemKind::LibraryMissing:
      return "library-missing";
    case SourceProblemKind::QueuesNoScheduler:
      return "queues-no-scheduler";
    case SourceProblemKind::QueuesNoAnswer:
      return "queues-no-answer";
    case SourceProblemKind::QueuesFailed:
      return "queues-failed";
    case SourceProblemKind::ScannersNoAnswer:
      return "scanners-no-answer";
    case SourceProblemKind::ScannersFailed:
      return "scanners-failed";
    case SourceProblemKind::WideAreaNoAnswer:
      return "wide-area-no-answer";
    case SourceProblemKind::WideAreaFailed:
      return "wide-area-failed";
    case SourceProblemKind::WideAreaMissing:
      return "wide-area-missing";
    case SourceProblemKind::WideAreaLeftOut:
      return "wide-area-left-out";
    case SourceProblemKind::RangeSwept:
      return "range-swept";
    case SourceProblemKind::RangeWaiting:
      return "range-waiting";
  }
  // Reached only for a value that is none of the enumerators, since every enumerator returns
  // inside the switch.
  return "";
}

const char* problemState(SourceProblemKind kind) {
  switch (kind) {
    case SourceProblemKind::NetworkNoDaemon:
      return "no-daemon";
    case SourceProblemKind::NetworkNoAnswer:
    case SourceProblemKind::AddressUnknown:
    case SourceProblemKind::AddressSilent:
    case SourceProblemKind::AddressForgettable:
    case SourceProblemKind::AddressWaiting:
    case SourceProblemKind::QueuesNoAnswer:
    case SourceProblemKind::ScannersNoAnswer:
    case SourceProblemKind::WideAreaNoAnswer:
    case SourceProblemKind::RangeWaiting:
      return "no-answer";
    case SourceProblemKind::NetworkFailed:
    case SourceProblemKind::WsdFailed:
    case SourceProblemKind::QueuesFailed:
    case SourceProblemKind::ScannersFailed:
    case SourceProblemKind::WideAreaFailed:
      return "failed";
    case SourceProblemKind::LibraryMissing:
    case SourceProblemKind::UsbUnavailable:
    case SourceProblemKind::WsdNoInterface:
      return "unavailable";
    case SourceProblemKind::UsbNoPermission:
      return "no-permission";
    case SourceProblemKind::NetworkTypesLeftOut:
    case SourceProblemKind::WsdUnread:
    case SourceProblemKind::WsdLeftOut:
    // A computer without a scheduler has no queues to list: told, but no fault of the search.
    case SourceProblemKind::QueuesNoScheduler:
    // A search domain without DNS-SD records, or records the bounds left out: the rest was searched.
    case SourceProblemKind::WideAreaMissing:
    case SourceProblemKind::WideAreaLeftOut:
    // One summary for a range's silent addresses, rather than a line for each of them.
    case SourceProblemKind::RangeSwept:
      // These kinds report something left out while the source still searched, so they fall
      // through to "ok".
      break;
  }
  return "ok";
}

std::string problemText(const Bundle& bundle, const SourceProblem& problem) {
  // For NetworkNoDaemon this starts as "SOURCE_network-no-daemon" and becomes
  // "SOURCE_NETWORK_NO_DAEMON" once the transform turns dashes into underscores and letters into
  // upper case.
  std::string key = std::string("SOURCE_") + problemWord(problem.kind);
  // The unsigned char parameter keeps toupper's argument in its defined range.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return c == '-' ? '_' : static_cast<char>(std::toupper(c)); });
  std::string text = bundle.localizedString(key, key + " %1 (%2)");
  // One pass, so that a subject quoting "%2" (a device's name) is not itself replaced.
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only %1 and %2 are placeholders. Any other % sequence, and a % at the very end, is copied
    // unchanged.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
      result += text[i + 1] == '1' ? problem.subject : problem.detail;
      // Skips the placeholder's digit, which the subject or detail has replaced.
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::string SourceStatus::state() const {
  for (const SourceProblem& problem : problems) {
    // Problems that leave a source working are passed over: [RangeSwept, UsbNoPermission] gives
    // "no-permission", and a list of only such kinds gives "ok".
    if (std::string_view(problemState(problem.kind)) != "ok") return problemState(problem.kind);
  }
  return "ok";
}

bool everySourceWorked(const std::vector<SourceStatus>& sources) {
  // An empty list of sources counts as every source having worked.
  return std::all_of(sources.begin(), sources.end(), [](const SourceStatus& source) { return source.working(); });
}

}  // namespace km::search
