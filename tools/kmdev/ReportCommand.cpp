// kmdev report: what a bug report needs, in one JSON document. The community strings are secrets:
// they are left out of the settings, and SNMP answers carry only the agents' values.
#include <glib.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreBase/KMSystemConfiguration.h"
#include "DeviceSearch/USB/KMUSBMonitor.h"
#include "platform/DnssdBackend.h"
#include "platform/NetworkInterfaces.h"
#include "platform/Settings.h"
#include "platform/SocketAddress.h"
#include "platform/usb/UsbHost.h"
#include "search/SearchEngine.h"
#include "search/ServiceTypes.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Interrupt.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/Sources.h"

namespace km::kmdev {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed since start on the steady clock, so wall-clock changes during the
// search do not skew the timings.
std::int64_t millisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Zero-padded lowercase hex of the given width; hex(1203, 4) gives "04b3", and a wider value
// simply takes more digits.
std::string hex(unsigned value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", width, value);
  return text;
}

// glib's numbers come from its runtime version variables; libusb reads "not loaded" when no host
// library version is known.
Value versions() {
  char glib[64];
  std::snprintf(glib, sizeof glib, "%u.%u.%u", glib_major_version, glib_minor_version, glib_micro_version);
  const auto usb = usb::systemHostLibraryVersion();
  return Value(Dictionary{{"kmdevice", Value(KM_VERSION)},
                          {"glib", Value(std::string(glib))},
                          {"libusb", usb ? Value(*usb) : Value("not loaded")}});
}

bool isSecret(std::string_view key) { return key == kSnmpCommunitySettingKey || key == kSnmpAlternateCommunitySettingKey; }

// value_or keeps a setting that was never stored in the report, showing its built-in fallback.
Value settings() {
  Dictionary values;
  for (const auto& [key, fallback] : builtInSettings()) {
    if (isSecret(key)) continue;
    values.emplace(key, setting(key).value_or(fallback));
  }
  return Value(std::move(values));
}

// Yields an empty array when the interface listing failed; primary is true only for the interface
// whose name equals the current interface name, so it is false everywhere when there is none.
Value interfaces() {
  const Ipv4InterfaceListing listing = systemNetworkInterfaces().listIPv4Interfaces();
  const std::optional<std::string> primary = KMSCCopyCurrentInterfaceName();
  Array result;
  if (!listing.interfaces) return Value(std::move(result));
  for (const Ipv4Interface& interface : *listing.interfaces) {
    Array addresses;
    for (const Ipv4InterfaceAddress& entry : interface.addresses) addresses.emplace_back(entry.address);
    result.emplace_back(Dictionary{{"name", Value(interface.name)},
                                   {"index", Value(interface.index)},
                                   {"primary", Value(primary == interface.name)},
                                   {"addresses", Value(std::move(addresses))}});
  }
  return Value(std::move(result));
}

// Every service of the searched types with its resolution and its TXT record as sent, beside the
// search (avahi-daemon takes several browsers at once).
class ServiceRecorder {
 public:
  // Starts one browse per type on the given context; the browse operations live in browses_, so
  // they run only while the recorder exists, and their callbacks reach this object through the
  // captured pointer.
  ServiceRecorder(const std::vector<std::string>& types, GMainContext* context)
      : backend_(dnssd::avahiBackend()), context_(context) {
    for (const std::string& type : types) {
      dnssd::Error error = dnssd::Error::None;
      browses_.push_back(backend_->browse(
          context, type, "", [this](const dnssd::BrowseEvent& event, dnssd::Error error) {
            // Browse events that arrive with an error are ignored.
            if (error == dnssd::Error::None) seen(event);
          }, &error));
    }
  }

  // Entries come out in the map's key order, not in the order they were seen.
  Array services() const {
    Array result;
    for (const auto& [key, entry] : entries_) result.push_back(Value(entry));
    return result;
  }

 private:
  void seen(const dnssd::BrowseEvent& event) {
    // Removals and start notices carry no service to record.
    if (event.removed || event.started) return;
    // The key joins name, type, domain and interface index, so a service seen on two interfaces
    // gets two entries, while repeated announcements on one interface are recorded and resolved
    // once.
    const std::string key = event.name + "." + event.type + event.domain + "%" + std::to_string(event.interfaceIndex);
    if (entries_.contains(key)) return;
    entries_[key] = Dictionary{{"name", Value(event.name)},
                               {"type", Value(event.type)},
                               {"domain", Value(event.domain)},
                               {"interface", Value(static_cast<std::int64_t>(event.interfaceIndex))},
                               {"seenAfterMilliseconds", Value(millisecondsSince(start_))}};
    dnssd::Error error = dnssd::Error::None;
    resolves_.push_back(backend_->resolve(
        context_, event.name, event.type, event.domain,
        [this, key](dnssd::Error failed, dnssd::Resolution resolution) {
          // The entry already exists, since seen inserted it before starting this resolve.
          Dictionary& entry = entries_[key];
          if (failed != dnssd::Error::None) {
            entry.emplace("resolveError", Value(dnssd::errorName(failed)));
            return;
          }
          Array addresses;
          for (const auto& address : resolution.addresses) {
            // Each address storage is read as a sockaddr; addresses ipAddressText cannot render
            // are left out.
            if (auto text = ipAddressText(reinterpret_cast<const sockaddr*>(&address), sizeof address)) {
              addresses.emplace_back(*text);
            }
          }
          entry.emplace("host", Value(resolution.hostName));
          entry.emplace("port", Value(static_cast<std::int64_t>(resolution.port)));
          entry.emplace("addresses", Value(std::move(addresses)));
          entry.emplace("txt", Value(std::move(resolution.txt)));  // as sent, in hex
          entry.emplace("resolvedAfterMilliseconds", Value(millisecondsSince(start_)));
        },
        &error));
  }

  std::shared_ptr<dnssd::Backend> backend_;
  GMainContext* context_;
  Clock::time_point start_ = Clock::now();
  std::vector<std::unique_ptr<dnssd::Operation>> browses_;
  std::vector<std::unique_ptr<dnssd::Operation>> resolves_;
  std::map<std::string, Dictionary> entries_;
};

}  // namespace

int runReport(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  // --seconds, 5 by default and from 1 to 600, bounds how long the search runs.
  const auto seconds = integerOption(options, "--seconds", 5, 1, 600);
  if (!seconds) return kExitUsage;
  const Interrupt interrupt(g_main_context_default());
  const auto bundle = Bundle::main();
  const Clock::time_point start = Clock::now();

  // The USB devices with their IEEE 1284 IDs, as the search's monitor reads them (on its worker).
  struct UsbSeen {
    std::mutex mutex;
    Array devices;
    Array dropped;
  };
  // Shared so the callbacks, which copy this pointer and run on the monitor's worker, keep the
  // storage alive; every access takes the mutex.
  auto usb = std::make_shared<UsbSeen>();
  search::SearchEnvironment environment;
  environment.usb.deviceIDRead = [usb, start](const KMUSBDeviceIDRead& read) {
    std::lock_guard lock(usb->mutex);
    usb->devices.push_back(Value(Dictionary{{"vendorID", Value(hex(read.vendorID, 4))},
                                            {"productID", Value(hex(read.productID, 4))},
                                            {"location", Value(hex(read.locationID, 8))},
                                            {"deviceID", Value(read.deviceID)},
                                            {"readAfterMilliseconds", Value(millisecondsSince(start))}}));
  };
  environment.usb.dropped = [usb](const KMUSBDroppedDevice& dropped) {
    std::lock_guard lock(usb->mutex);
    usb->dropped.push_back(Value(KMUSBDropDescription(dropped)));
  };

  // One search, its sources' findings and states as the engine kept them.
  std::vector<search::SourceStatus> sources;
  std::vector<search::SourceRecord> records;
  Array services;
  {
    // Recorder and engine live only in this block: once the loop stops the engine is destroyed
    // first and then the recorder, so both are gone before the report is assembled.
    ServiceRecorder recorder(search::searchServiceTypes(*bundle), g_main_context_default());
    search::SearchEngine engine(*bundle, std::move(environment), g_main_context_default());
    engine.startBrowsing();
    // Runs the default context for --seconds or until an interrupt arrives.
    runRunLoopUntil([&] { return interrupt.happened(); }, std::chrono::seconds(*seconds), g_main_context_default());
    // Browsing is stopped before the engine's sources and records are copied out.
    engine.stopBrowsing();
    sources = engine.sources();
    records = engine.records();
    services = recorder.services();
  }
  // An interrupted run prints no report at all.
  if (interrupt.happened()) return Interrupt::kExitInterrupted;
  // Measured after teardown, so it includes the time the engine and recorder took to stop.
  const std::int64_t searchMilliseconds = millisecondsSince(start);

  Dictionary parts;
  parts.emplace("network", Value(Dictionary{{"services", Value(std::move(services))}}));
  {
    std::lock_guard lock(usb->mutex);
    // The USB lists are copied under the lock, leaving the shared storage intact.
    parts.emplace("usb", Value(Dictionary{{"devices", Value(usb->devices)}, {"dropped", Value(usb->dropped)}}));
  }
  // Each source's state and findings in its part, beside what the part records of its own.
  const Value states = sourcesValue(*bundle, sources);
  const Value found = recordsValue(records);
  Dictionary timings{{"searchMilliseconds", Value(searchMilliseconds)}};
  for (const search::SourceKind kind : search::kSourceKinds) {
    const char* name = search::sourceName(kind);
    const Value* state = find(*states.dictionary(), name);
    const Value* record = find(*found.dictionary(), name);
    // A source kind missing from either the states or the records gets no part and no timing.
    if (!state || !record) continue;
    // try_emplace reuses a part already made under the same name, so the source's state and
    // findings join what that part holds; otherwise a new empty part is made.
    Dictionary& part = *parts.try_emplace(name, Value(Dictionary{})).first->second.dictionary();
    part.emplace("source", *state);
    part.emplace("findings", *find(*record->dictionary(), "findings"));
    if (const Value* ended = find(*record->dictionary(), "endedAfterMilliseconds")) {
      // A key in camel case: "wideAreaEndedAfterMilliseconds".
      std::string key;
      for (const char* c = name; *c; ++c) {
        // Dashes are dropped and the letter after each one is upper-cased, so "a-b-c" becomes
        // "aBC"; the c != name test keeps c[-1] from reading before the string.
        if (*c != '-') key += (c != name && c[-1] == '-') ? static_cast<char>(std::toupper(*c)) : *c;
      }
      timings.emplace(key + "EndedAfterMilliseconds", *ended);
    }
  }
  Dictionary report{
      {"versions", versions()},
      {"settings", settings()},
      {"interfaces", interfaces()},
      {"timings", Value(std::move(timings))},
  };
  // The network, usb and per-source parts join the four fixed sections as further top-level keys.
  report.merge(parts);
  std::printf("%s\n", toJson(Value(report)).c_str());
  return kExitOk;
}

}  // namespace km::kmdev
