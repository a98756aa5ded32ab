/*
 * Runs the library's Bonjour device search for one service type and reports each device added,
 * updated or removed. The Printer observer either prints each event at once or collects it for a
 * JSON document printed after the search stops. The run first waits for the browse to be
 * confirmed, then lets events arrive until a deadline fixed at the start, so that the whole run
 * lasts --seconds.
 */
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "DeviceSearch/KMDevice.h"
#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "platform/Bundle.h"
#include "platform/RunLoop.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {
namespace {

// Entries that are not strings are skipped, and the rest are joined as "a, b".
std::string joined(const Value* list) {
  std::string text;
  if (!list || !list->array()) return text;
  for (const Value& entry : *list->array()) {
    if (!entry.string()) continue;
    if (!text.empty()) text += ", ";
    text += *entry.string();
  }
  return text;
}

// Prints each device event as it comes, or collects them for one JSON document.
class Printer final : public KMDeviceObserver {
 public:
  explicit Printer(bool json) : json_(json) {}

  void addKMDevice(const Dictionary& device) override { report("add", device); }
  void updateKMDevice(const Dictionary& device) override { report("update", device); }
  void removeKMDevice(const Dictionary& device) override { report("remove", device); }

  // Moves the collected events out, leaving the printer's list empty.
  Array takeEvents() { return std::move(events_); }

 private:
  void report(const char* event, const Dictionary& device) {
    if (json_) {
      events_.emplace_back(Dictionary{{"event", Value(event)}, {"device", Value(device)}});
      return;
    }
    const auto string = [&](const char* key) {
      const Value* value = find(device, key);
      return value && value->string() ? terminalText(*value->string()) : std::string();
    };
    std::printf("%-7s %s\n", event, string(kKMDeviceDisplayNameKey).c_str());
    std::printf("  %-9s %s\n", "model", string(kKMDeviceMDLKey).c_str());
    std::printf("  %-9s %s\n", "vendor", string(kKMDeviceMFGKey).c_str());
    std::printf("  %-9s %s\n", "location", string(kKMDeviceLocationKey).c_str());
    std::printf("  %-9s %s\n", "uri", string(kKMDeviceDeviceURIKey).c_str());
    std::printf("  %-9s %s\n", "addresses", terminalText(joined(find(device, kKMDeviceAddressKey))).c_str());
    std::printf("  %-9s %s\n", "types", terminalText(joined(find(device, kKMDeviceTypeKey))).c_str());
    // The flush makes each event visible at once when output is piped.
    std::fflush(stdout);
  }

  bool json_;
  Array events_;
};

// Falls back to the service type stored in the main bundle's info dictionary. There is none when
// no bundle exists or the entry is not a string.
std::optional<std::string> bundleServiceType() {
  const auto bundle = Bundle::main();
  const Value* type = bundle ? find(bundle->infoDictionary(), kKMBonjourSearchServiceTypeKey) : nullptr;
  if (!type || !type->string()) return std::nullopt;
  return *type->string();
}

}  // namespace

int runNetworkSearch(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  const auto seconds = integerOption(options, "--seconds", 5, 1, 86400);
  if (!seconds) return kExitUsage;
  const std::string* typeOption = options.value("--type");
  // --type wins over the bundle, and an empty type from either source is a usage error.
  const std::optional<std::string> type = typeOption ? std::optional(*typeOption) : bundleServiceType();
  if (!type || type->empty()) {
    std::fprintf(stderr, "kmdev: no service type: pass --type or set %s in Info.plist\n",
                 kKMBonjourSearchServiceTypeKey);
    return kExitUsage;
  }

  Printer printer(options.json);
  KMBonjourSearch search({*type});
  search.addKMDeviceObserver(&printer);
  search.startBrowsing();
  // The browser read here is the last one the search holds after browsing starts.
  const KMBonjour& browser = *search.browsers().back();
  // The deadline is taken before the first wait, so both waits together last --seconds. With 5 s
  // and a start confirmed after 1.2 s, the second wait runs about 3.8 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
  // The wait ends early once the browse is confirmed or the browser stops.
  runRunLoopUntil([&] { return browser.browseStarted() || !browser.isBrowsing(); }, std::chrono::seconds(*seconds));
  if (!browser.browseStarted()) {
    const dnssd::Error error = browser.browseError();
    std::fprintf(stderr, "kmdev: cannot browse for %s (%s)\n", type->c_str(),
                 error == dnssd::Error::NoDaemon ? "is avahi-daemon running?"
                 : error == dnssd::Error::None   ? "avahi-daemon does not answer"
                                                 : dnssd::errorName(error));
    return kExitFailure;
  }
  // The predicate never holds, so the loop runs until the deadline. Rounding up to whole
  // milliseconds keeps a small remainder from becoming zero.
  runRunLoopUntil([] { return false; },
                  std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  // Browsing stops before the observer is removed, and events are taken only after both.
  search.stopBrowsing();
  search.removeKMDeviceObserver(&printer);
  if (options.json) {
    std::printf("%s\n",
                toJson(Value(Dictionary{{"type", Value(*type)}, {"events", Value(printer.takeEvents())}})).c_str());
  }
  return kExitOk;
}

}  // namespace km::kmdev
