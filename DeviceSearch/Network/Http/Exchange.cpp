/*
 * Builds and reads the command line of the kmdevice-exchange child, finds that program beside the
 * loaded library, starts it through runContained and turns its results into values and text.
 * ExchangeArguments and ExchangeParseArguments are inverses that share the kKindNames table, and
 * ExchangeEncode and ExchangeDecode carry the answer as a binary property list.
 * ExchangeFailureText turns how the child ended into text. The parent calls ExchangeRun; the child
 * parses its argv, runs the exchange and encodes the answer; the parent then decodes the child's
 * output.
 */
#include "DeviceSearch/Network/Http/Exchange.h"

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

// This table is indexed by ExchangeKind in both directions, so its order must match the enum's.
constexpr const char* kKindNames[] = {"ipp", "ipps", "escl", "escls", "wsd-metadata", "wsd-metadata-tls"};

// Installed as LIBDIR/kmdevice/kmdevice-exchange beside the library, and so in the build tree:
// found from where the library itself was loaded, whatever the prefix.
const std::string& exchangeProgram() {
  // The path is computed once per process, and is "" when dladdr cannot place ExchangeRun. A
  // library at /usr/lib/libkm.so gives /usr/lib/kmdevice/kmdevice-exchange.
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
  // The whole text must parse, so "80x" or "" yield nothing. A leading '-' does parse, so callers
  // must check the range themselves.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::string> ExchangeArguments(const ExchangeRequest& request) {
  // The order is kind name, port, timeout in milliseconds, resource, endpoint, then each address.
  // Resource and endpoint are passed even when empty, so that every field keeps its position.
  std::vector<std::string> arguments = {kKindNames[static_cast<int>(request.kind)], std::to_string(request.port),
                                        std::to_string(request.timeout.count()), request.resource, request.endpoint};
  arguments.insert(arguments.end(), request.addresses.begin(), request.addresses.end());
  return arguments;
}

std::optional<ExchangeRequest> ExchangeParseArguments(const std::vector<std::string_view>& arguments) {
  // Five fixed fields plus at least one address are required.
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

ContainedResult ExchangeRun(const ExchangeRequest& request, const ExchangeLimits& limits) {
  // The child gets the grace period past the probe's deadline and may write at most
  // kExchangeMaxOutput bytes.
  return ExchangeRunProgram(ExchangeArguments(request), Deadline(limits.deadline().at() + kExchangeGrace),
                            &limits.stop(), kExchangeMaxOutput);
}

ContainedResult ExchangeRunProgram(const std::vector<std::string>& arguments, Deadline deadline, const StopToken* stop,
                                   std::size_t outputCap, std::span<const char* const> handedOn) {
  const std::string& program = exchangeProgram();
  if (program.empty()) {
    ContainedResult result;
    result.error = "the library's own location is unknown";
    return result;
  }
  return runContained(program, arguments, deadline, stop, outputCap, handedOn);
}

std::string ExchangeFailureText(const ContainedResult& result) {
  switch (result.end) {
    case ContainedEnd::Exited:
      return result.status == 0 ? "" : "unreadable answer (its reader failed with status " + std::to_string(result.status) + ")";
    case ContainedEnd::Crashed:
      return std::string("unreadable answer (its reader ended: ") + strsignal(result.status) + ")";
    case ContainedEnd::TooLarge:
      return "answer too large";
    // A timeout or a stop gives "" here, the same as a clean exit.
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
    // Takes the shortest valid prefix of one to four octets, which for well-formed UTF-8 is the
    // whole character. For "\xC3A", neither "\xC3" nor "\xC3A" is valid, so U+FFFD replaces 0xC3
    // and "A" is copied on the next pass.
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
  // A failure to serialize gives "", which the child's main reports as exit status 1.
  return serializePropertyList(answer, PlistFormat::Binary).value_or(std::string());
}

std::optional<Dictionary> ExchangeDecode(const std::string& output) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(output.data()), output.size());
  auto value = parsePropertyList(bytes);
  // Only a top-level dictionary is accepted; any other value, or bytes that do not parse, give
  // nothing.
  if (!value || !value->dictionary()) return std::nullopt;
  return std::move(*value->dictionary());
}

}  // namespace km
