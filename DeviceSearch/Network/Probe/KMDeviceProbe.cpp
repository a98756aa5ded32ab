#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

#include "DeviceSearch/Network/Probe/ProbeExchange.h"
#include "DeviceSearch/Network/Probe/ProbeSnmp.h"
#include "platform/Wait.h"

namespace km {
namespace {

// Counts the exchanges that have ended, readable for the probe's thread as each one does.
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

constexpr KMProbeWay kContainedWays[] = {KMProbeWay::Ipp, KMProbeWay::Ipps, KMProbeWay::Escl, KMProbeWay::Escls};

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
  // One thread, this one, waits for every way's connects and the SNMP answer: most addresses asked
  // are silent. Only a way whose port took a connection gets a thread, for its exchange's child.
  result.answers.resize(std::size(kContainedWays) + 1);
  std::deque<PortConnects> connects;
  for (const KMProbeWay way : kContainedWays) connects.emplace_back(target, ProbeContainedPort(options, way));
  ProbeSnmpWay snmp(target);
  std::vector<bool> connecting(connects.size(), true);
  bool snmpWaiting = true;
  const DoneCounter done;
  // A way that settles the probe stops the others: the device has told what it is asked for.
  const auto settle = [&](const KMProbeAnswer& answer) {
    if (answer.answered() && options.settles && options.settles(answer)) limits.cancel();
  };
  {
    std::vector<std::jthread> exchanges;
    std::size_t exchanging = 0;
    std::vector<pollfd> fds;
    for (;;) {
      if (!limits.cancelled() && options.cancel && options.cancel->cancelled()) limits.cancel();
      // Before the connects, so that an answer that settles the probe ends them in this turn.
      if (snmpWaiting && (snmp.take() || limits.ended())) {
        snmpWaiting = false;
        result.answers.back() = snmp.answer();
        settle(result.answers.back());
      }
      for (std::size_t i = 0; i < connects.size(); ++i) {
        if (!connecting[i] || (!connects[i].done() && !limits.ended())) continue;
        connecting[i] = false;
        const Reach reach = connects[i].reach();
        if (reach.failure != HttpFailure::None) {
          result.answers[i] = ProbeContainedReached(target, kContainedWays[i], reach);
          continue;
        }
        ++exchanging;
        exchanges.emplace_back([&, i, reach] {
          result.answers[i] = ProbeContainedReached(target, kContainedWays[i], reach);
          settle(result.answers[i]);
          done.add();
        });
      }
      const bool waiting = snmpWaiting || std::find(connecting.begin(), connecting.end(), true) != connecting.end();
      // Without a counter (no descriptor left) the exchanges end by themselves, by their own waits.
      if (!waiting && (exchanging == 0 || done.fd() < 0)) break;
      fds.clear();
      for (std::size_t i = 0; i < connects.size(); ++i) {
        if (connecting[i]) connects[i].watch(fds);
      }
      fds.push_back({snmpWaiting ? snmp.descriptor() : -1, POLLIN, 0});
      fds.push_back({done.fd(), POLLIN, 0});
      // The caller's cancel raises the probe's, at the loop's top; the exchanges end by the deadline
      // of their own.
      const StopToken* watched = limits.cancelled() ? nullptr : options.cancel;
      const WaitResult waited = waitFor(fds, watched, waiting ? limits.deadline() : Deadline::never());
      // A wait that fails ends every way, as a cancel would, rather than spin.
      if (waited == WaitResult::Failed) {
        limits.cancel();
        if (!waiting) break;
      }
      for (std::size_t i = 0; i < connects.size(); ++i) {
        if (connecting[i]) connects[i].look(fds);
      }
      if (fds.back().revents & POLLIN) exchanging -= done.take();
    }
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
