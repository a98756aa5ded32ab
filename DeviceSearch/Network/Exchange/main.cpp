// kmdevice-exchange: one exchange with a device whose answer libcups and libxml2 read, or the
// listing of SANE's scanners, run apart from the program that asked (see Http/Exchange.h,
// Scanners/SaneDevices.h). Writes the answer as a binary property list to standard output and exits
// 0; exits 2 on a command line it does not understand.
#include <netdb.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/Http/Exchange.h"
#include "DeviceSearch/Network/Probe/ProbeEscl.h"
#include "DeviceSearch/Network/Probe/ProbeExchange.h"
#include "DeviceSearch/Network/Probe/ProbeIpp.h"
#include "DeviceSearch/Network/WSD/WsdMetadataGet.h"
#include "DeviceSearch/Scanners/SaneDevices.h"

#if defined(__SANITIZE_ADDRESS__)
#define KM_LEAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KM_LEAK_SANITIZER 1
#endif
#endif
#ifdef KM_LEAK_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using namespace km;

// The most memory the reading of one answer may take; the readers' own caps keep a well-formed
// answer far below it. Sanitizer builds reserve terabytes of shadow memory and go without.
constexpr rlim_t kMaxDataBytes = 64u << 20;

void limit(int resource, rlim_t value) {
  const rlimit bound{value, value};
  setrlimit(resource, &bound);
}

void containSelf(std::chrono::milliseconds timeout) {
  prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Gone with the thread that started it, should that end without waiting.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  limit(RLIMIT_CORE, 0);
  limit(RLIMIT_NOFILE, 64);
  limit(RLIMIT_CPU, static_cast<rlim_t>(timeout.count() / 1000 + 2));
#ifndef KM_SANITIZED
  limit(RLIMIT_DATA, kMaxDataBytes);
#endif
}

std::vector<HostAddress> numericAddresses(const std::vector<std::string>& texts) {
  std::vector<HostAddress> addresses;
  for (const auto& text : texts) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found) continue;
    HostAddress address;
    std::memcpy(&address.address, found->ai_addr, std::min<std::size_t>(found->ai_addrlen, sizeof address.address));
    address.length = found->ai_addrlen;
    address.text = text;
    addresses.push_back(std::move(address));
    freeaddrinfo(found);
  }
  return addresses;
}

Dictionary run(const ExchangeRequest& request, std::vector<HostAddress> addresses) {
  ExchangeLimits limits(std::chrono::steady_clock::now() + request.timeout);
  KMProbeOptions options;
  options.ippPort = options.httpPort = options.httpsPort = request.port;
  const ProbeTarget target{{std::move(addresses), limits}, options};
  switch (request.kind) {
    case ExchangeKind::Ipp:
    case ExchangeKind::Ipps:
      return ProbeAnswerToValue(ProbeIpp(target, request.kind == ExchangeKind::Ipps));
    case ExchangeKind::Escl:
    case ExchangeKind::Escls:
      return ProbeAnswerToValue(ProbeEscl(target, request.kind == ExchangeKind::Escls));
    case ExchangeKind::WsdMetadata:
    case ExchangeKind::WsdMetadataTls:
      return WsdMetadataAnswerToValue(WsdExchangeMetadata(target, request.port, request.kind == ExchangeKind::WsdMetadataTls,
                                                          request.resource, request.endpoint));
  }
  return {};
}

// The SANE listing's timeout, from its command line.
std::optional<std::chrono::milliseconds> saneTimeout(const std::vector<std::string_view>& arguments) {
  if (arguments.size() != 2 || arguments[0] != kSaneListingArgument) return std::nullopt;
  int timeout = 0;
  const auto [end, error] = std::from_chars(arguments[1].data(), arguments[1].data() + arguments[1].size(), timeout);
  if (error != std::errc() || end != arguments[1].data() + arguments[1].size() || timeout < 0) return std::nullopt;
  return std::chrono::milliseconds(timeout);
}

// Nothing for a command line it does not understand.
std::optional<std::string> answer(const std::vector<std::string_view>& arguments) {
  if (const auto timeout = saneTimeout(arguments)) {
    containSelf(*timeout);
#ifdef KM_LEAK_SANITIZER
    // SANE's backends keep allocations past sane_exit, which unloads them: not this program's to
    // report, and past symbolizing.
    const __lsan::ScopedDisabler backends;
#endif
    return SaneEncode(SaneListHere(*timeout));
  }
  const auto request = ExchangeParseArguments(arguments);
  if (!request) return std::nullopt;
  containSelf(request->timeout);
  auto addresses = numericAddresses(request->addresses);
  if (addresses.empty()) return std::nullopt;
  return ExchangeEncode(run(*request, std::move(addresses)));
}

}  // namespace

int main(int argc, char** argv) {
  const auto answered = answer(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!answered) return 2;
  const std::string& output = *answered;
  for (std::size_t written = 0; written < output.size();) {
    const ssize_t n = write(STDOUT_FILENO, output.data() + written, output.size() - written);
    if (n <= 0) return 1;
    written += static_cast<std::size_t>(n);
  }
  return output.empty() ? 1 : 0;
}
