/*
 * Implements the DNS-SD subcommands on top of the library's mDNS calls. They are browse (a timed
 * run-loop wait that collects resolved and removed events), lookup and resolve of one named
 * instance, and device-URI resolution. Records are printed as text through terminalText or
 * collected into a single JSON document printed at the end. Every failure is explained through
 * failureText, which names a few well-known errors and otherwise checks whether the Avahi backend
 * is unavailable.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"
#include "platform/RunLoop.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {
namespace {

// Why a DNS-SD operation failed, for the user.
std::string failureText(DNSServiceErrorType error) {
  switch (error) {
    case kDNSServiceErr_Timeout:
      return "avahi-daemon does not answer (stopped or stuck)";
    case kDNSServiceErr_NoSuchName:
      return "nobody answered for it";
    case kDNSServiceErr_BadParam:
      return "avahi-daemon refuses the name, type or domain";
    default:
      break;
  }
  // For other errors, a backend that reports itself unavailable gives the more useful reason,
  // together with the package that provides it.
  const dnssd::Backend& backend = KMmDNSAvahiCalls().backend();
  if (const std::string missing = backend.unavailableReason(); !missing.empty()) {
    return missing + " (package " + backend.unavailablePackage() + ")";
  }
  return "DNS-SD error " + std::to_string(error) + " (is avahi-daemon running?)";
}

constexpr char kDefaultDomain[] = "local.";

// Returns null both for a missing value and for a value that is not a string, so callers print
// nothing for either case.
const char* text(const Value* value) { return value && value->string() ? value->string()->c_str() : nullptr; }

void printRecord(const Dictionary& record) {
  const auto field = [&](const char* label, const Value* value) {
    if (const char* t = text(value)) std::printf("  %-9s %s\n", label, terminalText(t).c_str());
  };
  field("address", KMmDNSServiceGetInstanceIPAddress(&record));
  field("model", KMmDNSServiceGetInstanceModelName(&record));
  field("location", KMmDNSServiceGetInstanceLocationInfo(&record));
  field("uri", KMmDNSServiceGetInstanceDeviceURI(&record));
  // The record lists its TXT keys separately, and each key's value sits in the record under the
  // key itself. The line is built as "k1=v1; k2", where a key with no string value is printed
  // bare.
  const Value* keys = find(record, kKMmDNSServiceTXTRecordKeysKey);
  if (keys && keys->array()) {
    std::string txt;
    for (const Value& key : *keys->array()) {
      if (!key.string()) continue;
      if (!txt.empty()) txt += "; ";
      txt += *key.string();
      if (const char* value = text(find(record, *key.string()))) txt.append("=").append(value);
    }
    std::printf("  %-9s %s\n", "txt", terminalText(txt).c_str());
  }
}

void printHeading(const char* event, const Dictionary* record) {
  const char* name = record ? text(KMmDNSServiceGetInstanceDevName(record)) : nullptr;
  // A removal can arrive with no record, which gets a placeholder in place of the name.
  std::printf("%-9s %s\n", event, name ? terminalText(name).c_str() : "(an instance this run did not know)");
}

std::optional<double> secondsOption(const Options& options, std::string_view name, double fallback) {
  const std::string* value = options.value(name);
  if (!value) return fallback;
  errno = 0;
  char* end = nullptr;
  const double seconds = std::strtod(value->c_str(), &end);
  // The !(seconds > 0) test also rejects NaN. With the upper bound, "inf" and "1e9" are turned
  // away as well.
  if (value->empty() || *end != '\0' || errno != 0 || !(seconds > 0) || seconds > 86400) {
    std::fprintf(stderr, "kmdev: %.*s must be a number of seconds above 0 and at most 86400\n",
                 static_cast<int>(name.size()), name.data());
    return std::nullopt;
  }
  return seconds;
}

int browse(const Options& options) {
  if (options.arguments.size() != 1) return kExitUsage;
  const auto seconds = integerOption(options, "--seconds", 5, 1, 86400);
  if (!seconds) return kExitUsage;
  const std::string& type = options.arguments[0];

  Array events;
  KMmDNSServiceBrowseInfo info;
  // In JSON mode the events are kept in order and printed only after the loop ends; otherwise each
  // one prints as it arrives.
  info.resolvedCallBack = [&](const Dictionary* record) {
    if (!record) return;
    if (options.json) {
      events.emplace_back(Dictionary{{"event", Value("resolved")}, {"record", Value(*record)}});
      return;
    }
    printHeading("resolved", record);
    printRecord(*record);
  };
  info.removeServiceCallBack = [&](const Dictionary* record) {
    if (options.json) {
      Dictionary event{{"event", Value("removed")}};
      if (record) event.emplace("record", Value(*record));
      events.emplace_back(std::move(event));
      return;
    }
    printHeading("removed", record);
  };

  DNSServiceRef serviceRef = nullptr;
  std::unique_ptr<KMmDNSEventSource> source;
  const DNSServiceErrorType error = KMmDNSServiceBrowseAndResolveStart(&serviceRef, type.c_str(), &info, &source);
  if (error != kDNSServiceErr_NoError) {
    // The end call is made even when the start fails, so that whatever the start did set up is
    // released.
    KMmDNSServiceBrowseAndResolveEnd(serviceRef, std::move(source));
    std::fprintf(stderr, "kmdev: cannot browse for %s: %s\n", type.c_str(), failureText(error).c_str());
    return kExitFailure;
  }
  // Browsing that failed reports nothing more.
  runRunLoopUntil([&] { return info.browseError != kDNSServiceErr_NoError; }, std::chrono::seconds(*seconds));
  KMmDNSServiceBrowseAndResolveEnd(serviceRef, std::move(source));
  // The JSON document is printed before the error checks, so a failed browse still yields valid
  // JSON with the events seen so far.
  if (options.json) {
    std::printf("%s\n", toJson(Value(Dictionary{{"type", Value(type)}, {"events", Value(std::move(events))}})).c_str());
  }
  if (info.browseError != kDNSServiceErr_NoError) {
    std::fprintf(stderr, "kmdev: browsing for %s failed: %s\n", type.c_str(), failureText(info.browseError).c_str());
    return kExitFailure;
  }
  // A browse the daemon never confirmed counts as a failure, even with no error code.
  if (!info.browsing) {
    std::fprintf(stderr, "kmdev: avahi-daemon did not take the browse for %s in %ld s\n", type.c_str(), *seconds);
    return kExitFailure;
  }
  return kExitOk;
}

// lookup and resolve: NAME TYPE [DOMAIN]
int named(const Options& options, bool lookup) {
  if (options.arguments.size() != 2 && options.arguments.size() != 3) return kExitUsage;
  const std::string& name = options.arguments[0];
  const std::string& type = options.arguments[1];
  // With only NAME and TYPE, the domain is "local.".
  const std::string domain = options.arguments.size() == 3 ? options.arguments[2] : kDefaultDomain;
  std::optional<Dictionary> record;
  const DNSServiceErrorType error =
      lookup ? KMmDNSServiceServiceLookup(name.c_str(), type.c_str(), domain.c_str(), &record, nullptr)
             : KMmDNSServiceServiceResolve(name.c_str(), type.c_str(), domain.c_str(), &record);
  if (error != kDNSServiceErr_NoError) {
    std::fprintf(stderr, "kmdev: cannot resolve %s: %s\n", name.c_str(), failureText(error).c_str());
    return kExitFailure;
  }
  // A resolve hands out the record whether or not a reply came; only a reply brings the TXT keys.
  const bool answered = record && find(*record, kKMmDNSServiceTXTRecordKeysKey);
  if (options.json) {
    // JSON mode prints an empty object when there was no answer, and the exit status is 1.
    std::printf("%s\n", toJson(answered ? Value(*record) : Value(Dictionary{})).c_str());
  } else if (answered) {
    printHeading(lookup ? "found" : "resolved", &*record);
    printRecord(*record);
  } else {
    // The number of seconds reported is the handler's default silence limit, rounded down to whole
    // seconds.
    std::fprintf(stderr, "kmdev: no answer for %s %s %s: nothing was heard for %lld s\n", name.c_str(), type.c_str(),
                 domain.c_str(), static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                            KMmDNSHandleEventsLimits{}.silence).count()));
  }
  return answered ? kExitOk : kExitFailure;
}

int resolveURI(const Options& options) {
  if (options.arguments.size() != 1) return kExitUsage;
  // --timeout takes fractional seconds, for example 0.5, unlike --seconds.
  const auto timeout = secondsOption(options, "--timeout", 5);
  if (!timeout) return kExitUsage;
  const std::string& uri = options.arguments[0];
  std::optional<std::vector<std::string>> addresses;
  if (KMNetServiceResolveDeviceURIWithTimeout(uri, &addresses, *timeout) != 0) {
    std::fprintf(stderr, "kmdev: cannot resolve %s\n", uri.c_str());
    return kExitFailure;
  }
  if (options.json) {
    Array list;
    // An absent address list becomes an empty JSON array rather than a missing key.
    if (addresses) list.assign(addresses->begin(), addresses->end());
    std::printf("%s\n", toJson(Value(Dictionary{{"uri", Value(uri)}, {"addresses", Value(std::move(list))}})).c_str());
  } else if (addresses) {
    for (const auto& address : *addresses) std::printf("%s\n", terminalText(address).c_str());
  }
  return kExitOk;
}

}  // namespace

int runDnssdBrowse(const Options& options) {
  // A --domain value switches browse to the domain handler; the TYPE argument rules of browse then
  // do not apply.
  return options.value("--domain") ? runDnssdBrowseDomain(options) : browse(options);
}
int runDnssdLookup(const Options& options) { return named(options, true); }
int runDnssdResolve(const Options& options) { return named(options, false); }
int runDnssdResolveURI(const Options& options) { return resolveURI(options); }

}  // namespace km::kmdev
