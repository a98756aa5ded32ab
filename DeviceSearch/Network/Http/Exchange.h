#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/Http/HttpTarget.h"
#include "platform/ContainedProcess.h"
#include "platform/Value.h"

namespace km {

// The exchanges whose answers libcups and libxml2 read run in a child of their own, the program
// kmdevice-exchange: a device's answer that crashes a reader, exhausts its stack, grows its memory
// without end or keeps it busy past the deadline ends that child, never the search or the window.
// The child has no terminal, no environment, no inherited descriptor and limits on its memory and
// CPU time; it is killed at the deadline.
// The first four in the order of the probe's ways (KMProbeWay).
enum class ExchangeKind { Ipp, Ipps, Escl, Escls, WsdMetadata, WsdMetadataTls };

struct ExchangeRequest {
  ExchangeKind kind = ExchangeKind::Ipp;
  std::vector<std::string> addresses;  // numeric, in the order to try them; never empty
  int port = 0;
  std::chrono::milliseconds timeout{0};
  std::string resource;  // WsdMetadata: the path of the transport address
  std::string endpoint;  // WsdMetadata: the endpoint whose metadata is asked
};

// The child's command line, and back.
std::vector<std::string> ExchangeArguments(const ExchangeRequest& request);
std::optional<ExchangeRequest> ExchangeParseArguments(const std::vector<std::string_view>& arguments);

// The most a child may write: its answer, in a property list.
inline constexpr std::size_t kExchangeMaxOutput = 256 * 1024;
// How long past the deadline the child has to hand over an answer it had by then.
inline constexpr std::chrono::milliseconds kExchangeGrace{100};

// Runs the request in a child, until the limits' deadline (and the grace) or their cancel.
ContainedResult ExchangeRun(const ExchangeRequest& request, const ExchangeLimits& limits);
// Runs kmdevice-exchange with arguments as runContained does: for the library's other work that
// must not run in its caller (SaneDevices.h).
ContainedResult ExchangeRunProgram(const std::vector<std::string>& arguments, Deadline deadline, const StopToken* stop,
                                   std::size_t outputCap, std::span<const char* const> handedOn = {});

// Why a child gave no answer, for people: "unreadable answer (its reader crashed: Segmentation
// fault)", "kmdevice-exchange cannot be started (...)"; "" when it exited well.
std::string ExchangeFailureText(const ContainedResult& result);

// A child's answer as a property list's value, and back; strings that are not UTF-8 are mended.
std::string ExchangeEncode(const Value& answer);
std::optional<Dictionary> ExchangeDecode(const std::string& output);
std::string ExchangeText(std::string_view text);  // text, its ill-formed UTF-8 octets as U+FFFD

}  // namespace km
