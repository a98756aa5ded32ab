/*
 * Probes one host in the ways the library supports, judges the answering model against the
 * supported-model list, and prints the result as JSON or text. The exit status distinguishes no
 * answer (1), an answered but unsupported model (2) and a supported one (0). A host that does not
 * resolve is always reported on stderr, whether or not JSON was printed.
 */
#include <cstdio>
#include <string>

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"
#include "search/ModelInfo.h"
#include "search/ModelVerdict.h"
#include "tools/kmdev/Command.h"
#include "tools/kmdev/Commands.h"
#include "tools/kmdev/Json.h"
#include "tools/kmdev/NetworkText.h"

namespace km::kmdev {

namespace {

// Sits above kExitFailure, as the shared exit statuses allow, and below kExitUsage.
constexpr int kExitNotSupported = 2;

Value wayJson(const KMProbeAnswer& answer) {
  Dictionary way{{"type", Value(KMProbeWayName(answer.way))},
                 {"answered", Value(answer.answered())},
                 {"uri", Value(answer.uri)}};
  // An unanswered way carries the failure reason and, when there is one, its detail, but none of
  // the device fields.
  if (!answer.answered()) {
    way.emplace("reason", Value(KMProbeFailureText(answer.failure)));
    if (!answer.detail.empty()) way.emplace("detail", Value(answer.detail));
    return Value(std::move(way));
  }
  // Only the non-empty fields of an answered way are emitted, each under its JSON key.
  for (const auto& [key, text] : {std::pair{"maker", &answer.maker}, std::pair{"model", &answer.model},
                                  std::pair{"serial", &answer.serialNumber}, std::pair{"uuid", &answer.uuid},
                                  std::pair{"device-id", &answer.deviceId}, std::pair{"name", &answer.name},
                                  std::pair{"info", &answer.info}, std::pair{"more-info", &answer.moreInfo}}) {
    if (!text->empty()) way.emplace(key, Value(*text));
  }
  return Value(std::move(way));
}

void printJson(const KMProbeResult& result, const search::ModelVerdict& verdict) {
  Array ways;
  for (const auto& answer : result.answers) ways.push_back(wayJson(answer));
  Dictionary out{{"host", Value(result.host)},
                 {"addresses", Value(Array(result.addresses.begin(), result.addresses.end()))},
                 {"answered", Value(result.answered())},
                 {"model", Value(verdict.model)},
                 {"supported", Value(verdict.supported)},
                 {"maker", Value(result.maker)},
                 {"serial", Value(result.serialNumber)},
                 {"uuid", Value(result.uuid)},
                 {"ways", Value(std::move(ways))}};
  // The resolve error is added only when there is one; the rest of the document is printed either
  // way.
  if (!result.resolveError.empty()) out.emplace("resolve-error", Value(result.resolveError));
  std::printf("%s\n", toJson(Value(std::move(out))).c_str());
}

void printText(const KMProbeResult& result, const search::ModelVerdict& verdict) {
  std::string addresses;
  // Builds "a, b": a separator is added only once the list is non-empty.
  for (const auto& address : result.addresses) addresses += (addresses.empty() ? "" : ", ") + address;
  std::printf("host    %s (%s)\n", terminalText(result.host).c_str(), addresses.c_str());
  if (result.answered()) {
    std::printf("model   %s%s\n", terminalText(verdict.model).c_str(),
                verdict.supported ? " (supported)" : " (not supported)");
    std::printf("maker   %s\n", terminalText(result.maker).c_str());
    std::printf("serial  %s\n", terminalText(result.serialNumber).c_str());
    std::printf("uuid    %s\n", terminalText(result.uuid).c_str());
  } else {
    std::printf("nothing answered\n");
  }
  for (const auto& answer : result.answers) {
    if (answer.answered()) {
      std::printf("%-7s %s\n", KMProbeWayName(answer.way), terminalText(answer.uri).c_str());
      continue;
    }
    std::printf("%-7s %s: %s%s%s\n", KMProbeWayName(answer.way), terminalText(answer.uri).c_str(),
                KMProbeFailureText(answer.failure), answer.detail.empty() ? "" : " - ",
                terminalText(answer.detail).c_str());
  }
}

}  // namespace

int runProbe(const Options& options) {
  if (options.arguments.size() != 1) return kExitUsage;
  // The timeout defaults to 3 s and must lie between 1 and 60.
  const auto seconds = integerOption(options, "--timeout", 3, 1, 60);
  if (!seconds) return kExitUsage;
  KMProbeOptions probeOptions;
  probeOptions.timeout = std::chrono::seconds(*seconds);
  const auto supportedModels = search::ModelInfo::getModelNameList();
  // The probe and the later verdict both use the same supported-model list.
  probeOptions.settles = search::settledBySupportedModel(supportedModels);
  const KMProbeResult result = KMProbeDevice(options.arguments.front(), probeOptions);

  const search::ModelVerdict verdict = search::judgeProbe(result, supportedModels);
  if (options.json) {
    printJson(result, verdict);
  } else if (result.resolveError.empty()) {
    printText(result, verdict);
  }
  if (!result.resolveError.empty()) {
    std::fprintf(stderr, "kmdev probe: %s does not resolve: %s\n", terminalText(result.host).c_str(),
                 result.resolveError.c_str());
  }
  // An unanswered probe exits 1 before the model verdict is looked at.
  if (!result.answered()) return kExitFailure;
  return verdict.supported ? kExitOk : kExitNotSupported;
}

}  // namespace km::kmdev
