#include "DeviceSearch/Network/Probe/ProbeExchange.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <span>

#include "platform/PropertyList.h"
#include "platform/Utf8.h"

namespace km {
namespace {

constexpr const char* kKindNames[] = {"ipp", "ipps", "escl", "escls", "wsd-metadata", "wsd-metadata-tls"};

// Installed as LIBDIR/kmdevice/kmdevice-exchange beside the library, and so in the build tree:
// found from where the library itself was loaded, whatever the prefix.
const std::string& exchangeProgram() {
  static const std::string program = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ExchangeRun), &info) == 0 || !info.dli_fname) return std::string();
    return (std::filesystem::path(info.dli_fname).parent_path() / "kmdevice" / "kmdevice-exchange").string();
  }();
  return program;
}

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string stringOf(const Dictionary& value, std::string_view key) {
  const Value* found = find(value, key);
  const std::string* text = found ? found->string() : nullptr;
  return text ? *text : std::string();
}

}  // namespace

std::vector<std::string> ExchangeArguments(const ExchangeRequest& request) {
  std::vector<std::string> arguments = {kKindNames[static_cast<int>(request.kind)], std::to_string(request.port),
                                        std::to_string(request.timeout.count()), request.resource, request.endpoint};
  arguments.insert(arguments.end(), request.addresses.begin(), request.addresses.end());
  return arguments;
}

std::optional<ExchangeRequest> ExchangeParseArguments(const std::vector<std::string_view>& arguments) {
  if (arguments.size() < 6) return std::nullopt;
  ExchangeRequest request;
  const auto kind = std::find(std::begin(kKindNames), std::end(kKindNames), arguments[0]);
  const auto port = number(arguments[1]);
  const auto timeout = number(arguments[2]);
  if (kind == std::end(kKindNames) || !port || !timeout || *port <= 0 || *port > 65535 || *timeout < 0) {
    return std::nullopt;
  }
  request.kind = static_cast<ExchangeKind>(kind - std::begin(kKindNames));
  request.port = *port;
  request.timeout = std::chrono::milliseconds(*timeout);
  request.resource = arguments[3];
  request.endpoint = arguments[4];
  request.addresses.assign(arguments.begin() + 5, arguments.end());
  return request;
}

ContainedResult ExchangeRun(const ExchangeRequest& request, const ProbeLimits& limits) {
  const std::string& program = exchangeProgram();
  if (program.empty()) {
    ContainedResult result;
    result.error = "the library's own location is unknown";
    return result;
  }
  return runContained(program, ExchangeArguments(request), Deadline(limits.deadline().at() + kExchangeGrace),
                      &limits.stop(), kExchangeMaxOutput);
}

std::string ExchangeFailureText(const ContainedResult& result) {
  switch (result.end) {
    case ContainedEnd::Exited:
      return result.status == 0 ? "" : "unreadable answer (its reader failed with status " + std::to_string(result.status) + ")";
    case ContainedEnd::Crashed:
      return std::string("unreadable answer (its reader ended: ") + strsignal(result.status) + ")";
    case ContainedEnd::TooLarge:
      return "answer too large";
    case ContainedEnd::TimedOut:
    case ContainedEnd::Stopped:
      return "";
    case ContainedEnd::NotStarted:
      return "kmdevice-exchange cannot be started (" + result.error + ")";
  }
  return "";
}

std::string ExchangeText(std::string_view text) {
  if (isValidUtf8(text)) return std::string(text);
  std::string mended;
  for (std::size_t i = 0; i < text.size();) {
    // The longest valid sequence here is at most 4 octets.
    std::size_t length = 0;
    for (std::size_t n = 1; n <= 4 && i + n <= text.size(); ++n) {
      if (isValidUtf8(text.substr(i, n))) {
        length = n;
        break;
      }
    }
    if (length == 0) {
      appendUtf8(mended, U'\uFFFD');
      ++i;
    } else {
      mended.append(text.substr(i, length));
      i += length;
    }
  }
  return mended;
}

std::string ExchangeEncode(const Value& answer) {
  return serializePropertyList(answer, PlistFormat::Binary).value_or(std::string());
}

std::optional<Dictionary> ExchangeDecode(const std::string& output) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(output.data()), output.size());
  auto value = parsePropertyList(bytes);
  if (!value || !value->dictionary()) return std::nullopt;
  return std::move(*value->dictionary());
}

Dictionary ProbeAnswerToValue(const KMProbeAnswer& answer) {
  return Dictionary{{"failure", static_cast<int>(answer.failure)},
                    {"uri", ExchangeText(answer.uri)},
                    {"detail", ExchangeText(answer.detail)},
                    {"maker", ExchangeText(answer.maker)},
                    {"model", ExchangeText(answer.model)},
                    {"serialNumber", ExchangeText(answer.serialNumber)},
                    {"uuid", ExchangeText(answer.uuid)},
                    {"deviceId", ExchangeText(answer.deviceId)},
                    {"name", ExchangeText(answer.name)},
                    {"info", ExchangeText(answer.info)},
                    {"moreInfo", ExchangeText(answer.moreInfo)}};
}

KMProbeAnswer ProbeAnswerFromValue(const Dictionary& value, KMProbeWay way) {
  KMProbeAnswer answer;
  answer.way = way;
  const Value* failure = find(value, "failure");
  const auto code = failure ? failure->integer() : std::nullopt;
  answer.failure = code && *code >= 0 && *code <= static_cast<int>(KMProbeFailure::AsksPassword)
                       ? static_cast<KMProbeFailure>(*code)
                       : KMProbeFailure::Unavailable;
  answer.uri = stringOf(value, "uri");
  answer.detail = stringOf(value, "detail");
  answer.maker = stringOf(value, "maker");
  answer.model = stringOf(value, "model");
  answer.serialNumber = stringOf(value, "serialNumber");
  answer.uuid = stringOf(value, "uuid");
  answer.deviceId = stringOf(value, "deviceId");
  answer.name = stringOf(value, "name");
  answer.info = stringOf(value, "info");
  answer.moreInfo = stringOf(value, "moreInfo");
  return answer;
}

KMProbeAnswer ProbeContained(const ProbeTarget& target, KMProbeWay way) {
  ExchangeRequest request;
  const bool tls = way == KMProbeWay::Ipps || way == KMProbeWay::Escls;
  const bool ipp = way == KMProbeWay::Ipp || way == KMProbeWay::Ipps;
  request.kind = static_cast<ExchangeKind>(static_cast<int>(way));
  request.port = ipp ? target.options.ippPort : tls ? target.options.httpsPort : target.options.httpPort;
  for (const auto& address : target.addresses) request.addresses.push_back(address.text);

  KMProbeAnswer answer;
  answer.way = way;
  answer.uri = std::string(ipp ? (tls ? "ipps://" : "ipp://") : (tls ? "https://" : "http://")) +
               ProbeUriHost(target.addresses.front().text) + ":" + std::to_string(request.port) +
               (ipp ? "/ipp/print" : "/eSCL/ScannerCapabilities");
  if (target.limits.ended()) {
    answer.failure = target.limits.endFailure();
    return answer;
  }
  // Only a port that takes a connection gets a child: of the addresses a search asks, most are
  // silent on most ports, and a child costs a process and the loading of libcups.
  const ProbeReach reach = ProbeReachPort(target, request.port);
  if (reach.failure != KMProbeFailure::None) {
    answer.failure = reach.failure;
    answer.detail = reach.detail;
    return answer;
  }
  std::rotate(request.addresses.begin(), request.addresses.begin() + static_cast<std::ptrdiff_t>(reach.address),
              request.addresses.end());
  // What is left after the connect: the child ends by the probe's own deadline.
  request.timeout = std::max(target.limits.remaining(), std::chrono::milliseconds(0));
  const ContainedResult run = ExchangeRun(request, target.limits);
  if (run.end == ContainedEnd::TimedOut || run.end == ContainedEnd::Stopped) {
    answer.failure = target.limits.endFailure();
    return answer;
  }
  if (run.end == ContainedEnd::NotStarted) {
    answer.failure = KMProbeFailure::Unavailable;
    answer.detail = ExchangeFailureText(run);
    return answer;
  }
  const auto decoded = run.end == ContainedEnd::Exited && run.status == 0 ? ExchangeDecode(run.output) : std::nullopt;
  if (!decoded) {
    answer.failure = ipp ? KMProbeFailure::NotIpp : KMProbeFailure::NotEscl;
    answer.detail = ExchangeFailureText(run);
    if (answer.detail.empty()) answer.detail = "unreadable answer";
    return answer;
  }
  return ProbeAnswerFromValue(*decoded, way);
}

}  // namespace km
