/*
 * Implements the USB list and watch commands on top of the KMUSB monitor. Both pass a
 * KMUSBServiceContext whose arrival callback copies each MyPrivateData record into a Found through
 * describe. List collects what the callbacks deliver between KMUSBMonitoringStart and an immediate
 * KMUsBMonitoringEnd, then prints a table or JSON. Watch keeps monitoring under a GLib main loop
 * and prints each arrival and removal as it comes, remembering arrivals by record address. Both
 * commands call KMUsBMonitoringEnd after start, whether or not start succeeded.
 */
#include <glib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DeviceSearch/USB/KMUSBMonitor.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {
namespace {

// A copy of the fields that are shown, so it stays usable after the record it came from is gone.
struct Found {
  std::uint16_t vendorID = 0;
  std::uint16_t productID = 0;
  std::uint32_t locationID = 0;
  std::string name, manufacturer, model, uri;
};

// Vendor and product IDs are read only when the record has a device interface; otherwise they stay
// 0 and print as "0000".
Found describe(const MyPrivateData& record) {
  Found found{0, 0, record.locationID, record.deviceName, record.MFG, record.MDL, record.deviceURI};
  if (record.deviceInterface) {
    found.vendorID = record.deviceInterface->vendorID();
    found.productID = record.deviceInterface->productID();
  }
  return found;
}

// Zero-padded lowercase hex of at least width digits: hex(0x4f9, 4) gives "04f9". A value wider
// than width is not cut short, and the 16-byte buffer holds any 32-bit value.
std::string hex(unsigned value, int width) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", width, value);
  return text;
}

Dictionary toDictionary(const Found& found) {
  return Dictionary{{"vendorID", Value(hex(found.vendorID, 4))}, {"productID", Value(hex(found.productID, 4))},
                    {"location", Value(hex(found.locationID, 8))}, {"name", Value(found.name)},
                    {"manufacturer", Value(found.manufacturer)},   {"model", Value(found.model)},
                    {"uri", Value(found.uri)}};
}

// NotRegistered is written as "left-while-read". Any value not listed gives an empty string.
const char* reasonName(KMUSBDropReason reason) {
  switch (reason) {
    case KMUSBDropReason::NotAccepted: return "not-accepted";
    case KMUSBDropReason::DeviceIDUnreadable: return "device-id-unreadable";
    case KMUSBDropReason::NoPermission: return "no-permission";
    case KMUSBDropReason::NoManufacturerOrModel: return "no-manufacturer-or-model";
    case KMUSBDropReason::NotRegistered: return "left-while-read";
    case KMUSBDropReason::NoURI: return "no-uri";
  }
  return "";
}

// The mark is ' ' for list and '+' or '-' for watch. The manufacturer and model are padded to 14
// and 20 columns to line up with the header that runUsbList prints.
void printLine(const Found& found, char mark) {
  std::printf("%c %s:%s  %s  %-14s %-20s %s\n", mark, hex(found.vendorID, 4).c_str(), hex(found.productID, 4).c_str(),
              hex(found.locationID, 8).c_str(), terminalText(found.manufacturer).c_str(),
              terminalText(found.model).c_str(), terminalText(found.uri).c_str());
}

// Permission problems are reported whatever the options: they are the one thing a user can fix.
void warnAboutPermission(const KMUSBDroppedDevice& dropped) {
  if (dropped.reason == KMUSBDropReason::NoPermission) {
    std::fprintf(stderr, "kmdev: %s\n", terminalText(KMUSBDropDescription(dropped)).c_str());
  }
}

// Prints the message and returns kExitFailure, for the caller to return in turn.
int cannotStart() {
  std::fprintf(stderr, "kmdev: the USB host cannot be reached (libusb could not start)\n");
  return kExitFailure;
}

}  // namespace

// Rejects any positional argument with kExitUsage.
int runUsbList(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  std::vector<Found> devices;
  std::vector<KMUSBDroppedDevice> dropped;
  // No removal handler is given, because monitoring ends straight after it starts.
  const KMUSBServiceContext context{[&](const MyPrivateData& record) {
                                      devices.push_back(describe(record));
                                      return 0;
                                    },
                                    nullptr};
  const bool verbose = options.flag("--verbose");
  // Without --verbose, only permission drops are reported, at once, on stderr. With it, every drop
  // is collected and printed afterwards instead, so permission drops never appear twice.
  const auto status = KMUSBMonitoringStart(&context, {nullptr, nullptr, [&](const KMUSBDroppedDevice& d) {
                                                        dropped.push_back(d);
                                                        if (!verbose) warnAboutPermission(d);
                                                      }});
  // Monitoring is ended before the status is checked, so it is torn down even when start failed.
  KMUsBMonitoringEnd();
  if (status != 0) return cannotStart();

  if (options.json) {
    Array list;
    for (const auto& found : devices) list.emplace_back(toDictionary(found));
    Dictionary out{{"devices", Value(std::move(list))}};
    // The "dropped" array exists only with --verbose.
    if (verbose) {
      Array reasons;
      for (const auto& d : dropped) {
        reasons.emplace_back(Dictionary{{"vendorID", Value(hex(d.vendorID, 4))},
                                        {"productID", Value(hex(d.productID, 4))},
                                        {"location", Value(hex(d.locationID, 8))},
                                        {"name", Value(d.deviceName)},
                                        {"reason", Value(reasonName(d.reason))},
                                        {"description", Value(KMUSBDropDescription(d))}});
      }
      out.emplace("dropped", Value(std::move(reasons)));
    }
    std::printf("%s\n", toJson(Value(std::move(out))).c_str());
    return kExitOk;
  }

  std::printf("  %-9s  %-8s  %-14s %-20s %s\n", "ID", "LOCATION", "MANUFACTURER", "MODEL", "URI");
  for (const auto& found : devices) printLine(found, ' ');
  if (verbose) {
    for (const auto& d : dropped) std::printf("dropped: %s\n", terminalText(KMUSBDropDescription(d)).c_str());
  }
  return kExitOk;
}

// Rejects any positional argument; otherwise it runs until the process is stopped.
int runUsbWatch(const Options& options) {
  if (!options.arguments.empty()) return kExitUsage;
  // Removal comes after the record has let go of its device, so the IDs are remembered from the arrival.
  std::map<const MyPrivateData*, Found> reported;
  auto print = [&](const Found& found, bool added) {
    if (options.json) {
      Dictionary event = toDictionary(found);
      event.emplace("event", Value(added ? "add" : "remove"));
      std::printf("%s\n", toJson(Value(std::move(event))).c_str());
    } else {
      printLine(found, added ? '+' : '-');
    }
    // SIGINT ends the process without flushing stdio.
    std::fflush(stdout);
  };
  const KMUSBServiceContext context{[&](const MyPrivateData& record) {
                                      const Found found = describe(record);
                                      // A record address that arrives again overwrites its earlier
                                      // entry.
                                      reported[&record] = found;
                                      print(found, true);
                                      return 0;
                                    },
                                    [&](const MyPrivateData& record) {
                                      const auto it = reported.find(&record);
                                      // A removal for a record that was never reported prints
                                      // nothing.
                                      if (it == reported.end()) return 0;
                                      print(it->second, false);
                                      reported.erase(it);
                                      return 0;
                                    }};
  // In watch, only permission drops are reported, through the same warning that list uses.
  if (KMUSBMonitoringStart(&context, {nullptr, nullptr, warnAboutPermission}) != 0) {
    KMUsBMonitoringEnd();
    return cannotStart();
  }
  // Until SIGINT, whose handler ends the process with status 0.
  const std::unique_ptr<GMainLoop, decltype(&g_main_loop_unref)> loop(g_main_loop_new(nullptr, FALSE),
                                                                     g_main_loop_unref);
  g_main_loop_run(loop.get());
  KMUsBMonitoringEnd();
  return kExitOk;
}

}  // namespace km::kmdev
