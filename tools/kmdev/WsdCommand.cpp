/*
 * Runs the "wsd probe" command: it sends a WS-Discovery probe on the default GLib main context,
 * with an interrupt guard around it, then prints the outcome as JSON through wsdDiscoveryValue and
 * deviceValue or as plain text through printText. wsdDiscoveryValue is exported through
 * WsdDiscoveryJson.h, while the other helpers stay file-local. The exit status ranks a probe
 * failure above an empty result.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "DeviceSearch/Network/WSD/WsdDiscovery.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Interrupt.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"
#include "tools/kmdev/WsdDiscoveryJson.h"

namespace km::kmdev {

namespace {

// Returned when the probe ran but no device answered. It stays distinct from kExitFailure, which
// runWsdProbe returns only when the probe itself failed.
constexpr int kExitNothing = 2;

Array typesValue(const std::vector<WsdType>& types) {
  Array out;
  // Each type becomes "{namespace}name", so namespace "ns" with name "Printer" gives
  // "{ns}Printer". An empty namespace still yields the braces, as "{}Printer".
  for (const auto& type : types) out.push_back(Value("{" + type.ns + "}" + type.name));
  return out;
}

Value deviceValue(const WsdDevice& device) {
  const WsdMetadata& metadata = device.metadata.metadata;
  // "xaddr" and "read" are always present, and "error" is added only for unread metadata. The four
  // text fields and "services" are added in both cases, so an unread device shows whatever the
  // struct holds.
  Dictionary read{{"xaddr", Value(device.metadata.xaddr)}, {"read", Value(device.metadata.read())}};
  if (!device.metadata.read()) read.emplace("error", Value(device.metadata.error));
  // Pairs each JSON key with a pointer into metadata, so one loop fills the four text fields
  // without copying the strings into the list.
  for (const auto& [key, text] : {std::pair{"manufacturer", &metadata.manufacturer}, std::pair{"model", &metadata.modelName},
                                  std::pair{"name", &metadata.friendlyName}, std::pair{"serial", &metadata.serialNumber}}) {
    read.emplace(key, Value(*text));
  }
  read.emplace("services", Value(typesValue(metadata.serviceTypes)));
  return Value(Dictionary{{"endpoint", Value(device.endpoint)},
                          {"uuid", Value(device.uuid)},
                          {"from", Value(device.from)},
                          {"types", Value(typesValue(device.types))},
                          {"xaddrs", Value(Array(device.xaddrs.begin(), device.xaddrs.end()))},
                          {"printer", Value(device.printer())},
                          {"scanner", Value(device.scanner())},
                          {"metadata", Value(std::move(read))}});
}

void printText(const WsdDiscovery& discovery) {
  std::string interfaces;
  // The separator is skipped before the first name. With no interfaces the line reads "asked"
  // followed by nothing.
  for (const auto& name : discovery.interfaces) interfaces += (interfaces.empty() ? "" : ", ") + name;
  std::printf("asked   %s\n", interfaces.c_str());
  for (const auto& device : discovery.devices) {
    const WsdMetadata& metadata = device.metadata.metadata;
    // Both types are tested first, so a device that is both reads "printer and scanner" rather
    // than just "printer".
    const char* kind = device.printer() && device.scanner() ? "printer and scanner"
                       : device.printer()                   ? "printer"
                       : device.scanner()                   ? "scanner"
                                                            : "neither printer nor scanner";
    // Device-supplied text goes through terminalText before printing. device.from is printed as it
    // is.
    std::printf("device  %s from %s (%s)\n", terminalText(device.endpoint).c_str(), device.from.c_str(), kind);
    for (const auto& xaddr : device.xaddrs) std::printf("  xaddr   %s\n", terminalText(xaddr).c_str());
    // Unread metadata replaces the four field lines with the error and moves on to the next
    // device.
    if (!device.metadata.read()) {
      std::printf("  metadata not read: %s\n", terminalText(device.metadata.error).c_str());
      continue;
    }
    std::printf("  maker   %s\n  model   %s\n  name    %s\n  serial  %s\n", terminalText(metadata.manufacturer).c_str(),
                terminalText(metadata.modelName).c_str(), terminalText(metadata.friendlyName).c_str(),
                terminalText(metadata.serialNumber).c_str());
  }
  for (const auto& reason : discovery.refused) std::printf("refused %s\n", terminalText(reason).c_str());
}

}  // namespace

Value wsdDiscoveryValue(const WsdDiscovery& discovery) {
  Array devices;
  for (const auto& device : discovery.devices) devices.push_back(deviceValue(device));
  // "state" is "ok" whenever failure is None. Cancellation is reported separately under
  // "cancelled", so a cancelled run without a failure still says "ok".
  Dictionary out{{"state", Value(discovery.failure == WsdFailure::None ? "ok" : "failed")},
                 {"interfaces", Value(Array(discovery.interfaces.begin(), discovery.interfaces.end()))},
                 {"devices", Value(std::move(devices))},
                 {"refused", Value(Array(discovery.refused.begin(), discovery.refused.end()))},
                 {"refusedCount", Value(static_cast<int>(discovery.refusedCount))},
                 {"cancelled", Value(discovery.cancelled)}};
  // "reason" appears only alongside "failed", giving the same text that runWsdProbe prints on
  // standard error.
  if (discovery.failure != WsdFailure::None) out.emplace("reason", Value(WsdFailureText(discovery)));
  return Value(std::move(out));
}

int runWsdProbe(const Options& options) {
  // The command takes no positional arguments.
  if (!options.arguments.empty()) return kExitUsage;
  // Default 3 seconds, accepted range 1 to 600. An empty result is treated as a usage error.
  const auto seconds = integerOption(options, "--seconds", 3, 1, 600);
  if (!seconds) return kExitUsage;
  // When runUnlessInterrupted reports an interrupt, the command ends with
  // Interrupt::kExitInterrupted and prints nothing, not even the devices gathered so far.
  const Interrupt interrupt(g_main_context_default());
  WsdDiscovery discovery;
  if (!runUnlessInterrupted(interrupt, g_main_context_default(), [&](const StopToken& cancel) {
        WsdOptions wsdOptions;
        wsdOptions.timeout = std::chrono::seconds(*seconds);
        // The options point at the token handed to the lambda, which lets WsdDiscover observe a
        // stop request while it collects answers.
        wsdOptions.cancel = &cancel;
        discovery = WsdDiscover(wsdOptions);
      })) {
    return Interrupt::kExitInterrupted;
  }
  // The result is printed before the failure check, so a failed probe still shows its JSON or text
  // and then names the reason on standard error.
  if (options.json) {
    std::printf("%s\n", toJson(wsdDiscoveryValue(discovery)).c_str());
  } else {
    printText(discovery);
  }
  if (discovery.failure != WsdFailure::None) {
    std::fprintf(stderr, "kmdev wsd probe: %s\n", WsdFailureText(discovery).c_str());
    return kExitFailure;
  }
  // Exit order: 1 on failure, 2 when nothing answered, 0 otherwise.
  return discovery.devices.empty() ? kExitNothing : kExitOk;
}

}  // namespace km::kmdev
