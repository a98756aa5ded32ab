#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "DeviceSearch/Network/Probe/ProbeExchange.h"
#include "DeviceSearch/Network/Probe/ProbeSnmp.h"
#include "platform/Wait.h"

namespace km {
namespace {

// Counts the ways that have ended, readable for the probe's thread as each one does.
class DoneCounter {
 public:
  DoneCounter() : fd_(eventfd(0, EFD_CLOEXEC)) {}
  ~DoneCounter() {
    if (fd_ >= 0) close(fd_);
  }
  DoneCounter(const DoneCounter&) = delete;
  DoneCounter& operator=(const DoneCounter&) = delete;

  int fd() const { return fd_; }
  void add() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
  }
  std::uint64_t take() const {
    std::uint64_t count = 0;
    return read(fd_, &count, sizeof count) == sizeof count ? count : 0;
  }

 private:
  int fd_;
};

// Waits until every way has ended, each by the deadline; when the caller's cancel fires, the ways'
// cancel is raised, which ends them at once.
void watch(const DoneCounter& done, std::size_t ways, const StopToken* cancel, ExchangeLimits& limits) {
  // Without a counter (no descriptor left) the ways end by themselves, by their own waits.
  if (done.fd() < 0) return;
  std::size_t ended = 0;
  while (ended < ways) {
    if (!limits.cancelled() && cancel && cancel->cancelled()) limits.cancel();
    pollfd counter{done.fd(), POLLIN, 0};
    const StopToken* watched = limits.cancelled() ? nullptr : cancel;
    if (waitFor(std::span(&counter, 1), watched, Deadline::never()) == WaitResult::Failed) return;
    if (counter.revents & POLLIN) ended += done.take();
  }
}

}  // namespace

const char* KMProbeWayName(KMProbeWay way) {
  switch (way) {
    case KMProbeWay::Ipp:
      return "ipp";
    case KMProbeWay::Ipps:
      return "ipps";
    case KMProbeWay::Escl:
      return "escl";
    case KMProbeWay::Escls:
      return "escls";
    case KMProbeWay::Snmp:
      return "snmp";
  }
  return "";
}

const char* KMProbeFailureText(KMProbeFailure failure) {
  switch (failure) {
    case KMProbeFailure::None:
      return "";
    case KMProbeFailure::NoRoute:
      return "no route";
    case KMProbeFailure::Refused:
      return "refused";
    case KMProbeFailure::TimedOut:
      return "timed out";
    case KMProbeFailure::TlsFailed:
      return "TLS failed";
    case KMProbeFailure::NotIpp:
      return "not an IPP printer";
    case KMProbeFailure::NotEscl:
      return "not an eSCL scanner";
    case KMProbeFailure::SnmpSilent:
      return "SNMP silent";
    case KMProbeFailure::Cancelled:
      return "cancelled";
    case KMProbeFailure::Unavailable:
      return "unavailable";
    case KMProbeFailure::AsksPassword:
      return "asks for a password";
  }
  return "";
}

bool KMProbeResult::answered() const {
  return std::any_of(answers.begin(), answers.end(), [](const KMProbeAnswer& answer) { return answer.answered(); });
}

KMProbeResult KMProbeDevice(const std::string& host, const KMProbeOptions& options) {
  ExchangeLimits limits(std::chrono::steady_clock::now() + options.timeout);
  KMProbeResult result;
  result.host = host;
  std::vector<HostAddress> addresses = ResolveHost(host, result.resolveError, limits.deadline().at(), options.cancel);
  if (addresses.empty()) return result;
  for (const auto& address : addresses) result.addresses.push_back(address.text);
  const ProbeTarget target{{std::move(addresses), limits}, options};

  if (options.cancel && options.cancel->cancelled()) limits.cancel();
  const std::function<KMProbeAnswer()> ways[] = {
      [&] { return ProbeContained(target, KMProbeWay::Ipp); },
      [&] { return ProbeContained(target, KMProbeWay::Ipps); },
      [&] { return ProbeContained(target, KMProbeWay::Escl); },
      [&] { return ProbeContained(target, KMProbeWay::Escls); },
      [&] { return ProbeSnmp(target); },
  };
  result.answers.resize(std::size(ways));
  const DoneCounter done;
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < std::size(ways); ++i) {
      threads.emplace_back([&, i] {
        result.answers[i] = ways[i]();
        done.add();
      });
    }
    watch(done, std::size(ways), options.cancel, limits);
  }
  for (const auto& answer : result.answers) {
    if (!answer.answered()) continue;
    for (auto [field, value] : {std::pair{&result.maker, &answer.maker}, std::pair{&result.model, &answer.model},
                                std::pair{&result.serialNumber, &answer.serialNumber},
                                std::pair{&result.uuid, &answer.uuid}}) {
      if (field->empty()) *field = *value;
    }
  }
  return result;
}

}  // namespace km
