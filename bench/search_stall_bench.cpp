// The longest stall of the caller's loop during a search: N services on the network (published by
// `avahi_bench --publish` from the fixture's publisher side) and a USB printer on the in-memory bus
// that takes 3 s to answer each request. The loop's thread runs a 2 ms ticker; a stall is the
// longest gap between two ticks beyond the 2 ms, and the longest dispatch is the loop's own share.
// Measured for the search engine (device I/O on its workers) with its timer deciding as kmdev search
// does (when, and what reading the results costs the loop), and, for comparison, for the same
// session run on the caller's own loop. Runs inside the avahi-net test fixture:
//
//   tests/fixtures/avahi-net.sh start
//   tests/fixtures/avahi-net.sh exec client build/bin/search_stall_bench [--services N]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "bench/BenchProcess.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/usb/MemoryUsbBus.h"
#include "search/SearchEngine.h"
#include "search/SearchTimer.h"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr auto kTick = 2ms;
constexpr auto kSlowAnswer = 3s;
constexpr auto kLimit = 60s;
constexpr auto kPeriod = 5s;  // kmdev search's and the window's

// A bundle whose model table holds every published model and the slow printer's.
std::shared_ptr<const km::Bundle> benchBundle(const std::filesystem::path& dir, long services) {
  std::filesystem::create_directories(dir);
  km::Dictionary table;
  const km::Value row(km::Dictionary{{"FineReader Pro", km::Value(true)}, {"FineReader Sprint", km::Value(true)}});
  for (long i = 0; i < services; ++i) {
    char model[32];
    std::snprintf(model, sizeof model, "Bench %03ld", i);
    table.emplace(model, row);
  }
  table.emplace("KM-Slow", row);
  km::writePropertyList(dir / "ModelInfo.plist", km::Value(std::move(table)));
  km::writePropertyList(dir / "KMDeviceSearchID.plist", km::Value(km::Dictionary{}));
  return std::make_shared<const km::Bundle>(dir, std::vector<std::string>{"en"});
}

std::shared_ptr<km::usb::test::MemoryBus> slowPrinterBus() {
  km::usb::test::PrinterScript script;
  script.identity = {km::kKMUSBMakerVendorID, 0x0042, 0x01100000, "KM-Slow"};
  script.deviceIDAnswer = km::usb::test::deviceIDAnswer("MFG:Kelmot;MDL:KM-Slow;CMD:PJL;");
  auto answers = km::usb::test::makePrinter(script);
  auto printer = km::usb::test::makePrinter(script);
  printer->setResponder([answers](const km::usb::ControlSetup& setup, std::size_t length, const km::StopToken* stop) {
    for (auto waited = 0ms; waited < kSlowAnswer; waited += 10ms) {
      if (stop && stop->cancelled()) return km::usb::test::ControlAnswer{ECANCELED, {}};
      std::this_thread::sleep_for(10ms);
    }
    km::Bytes data(length);
    std::size_t transferred = 0;
    const int status = answers->controlRequest(setup, data, transferred, 1s, nullptr);
    data.resize(transferred);
    return km::usb::test::ControlAnswer{status, data};
  });
  auto bus = std::make_shared<km::usb::test::MemoryBus>();
  bus->plug({printer});
  return bus;
}

struct Run {
  double longestStallMs = 0;     // the longest gap between two ticks, beyond the tick
  double longestDispatchMs = 0;  // the longest time the loop spent running its sources at once
  double seconds = 0;
  std::optional<double> firstFound;  // when the first model was found
  bool complete = false;
};

// When the search's timer decided, from the search's start, and how long taking the decision's
// results (found list, devices, sources, as kmdev search does) held the caller's loop.
struct Decision {
  std::optional<double> seconds;
  int periods = 0;
  double resultsMs = 0;
  std::size_t models = 0;
  std::size_t devices = 0;
  std::string troubled;  // the sources that could not search, and why
};

// Runs the caller's loop by hand, timing each dispatch, with a 2 ms ticker on it, until found()
// reports every model or the limit passes. A gap between ticks also holds the time the system gave
// other threads and processes (the worker, the daemons); a dispatch is the loop's own work.
template <typename Found>
Run measure(const Found& found, std::size_t expected) {
  GMainContext* context = g_main_context_default();
  Run run;
  const auto start = SteadyClock::now();
  auto last = start;
  auto longestGap = SteadyClock::duration::zero();
  auto longestDispatch = SteadyClock::duration::zero();
  km::RunLoopSource ticker;
  std::function<void()> tick = [&] {
    const auto now = SteadyClock::now();
    longestGap = std::max(longestGap, now - last);
    last = now;
    ticker = km::scheduleTimer(kTick, tick, context);
  };
  ticker = km::scheduleTimer(kTick, tick, context);
  std::vector<GPollFD> fds(16);
  g_main_context_acquire(context);
  while (!(run.complete = found() >= expected) && SteadyClock::now() - start < kLimit) {
    if (!run.firstFound && found() > 0) run.firstFound = std::chrono::duration<double>(SteadyClock::now() - start).count();
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    gint timeout = -1;
    gint count;
    while ((count = g_main_context_query(context, priority, &timeout, fds.data(), static_cast<gint>(fds.size()))) >
           static_cast<gint>(fds.size())) {
      fds.resize(static_cast<std::size_t>(count));
    }
    g_poll(fds.data(), static_cast<guint>(count), timeout);
    if (g_main_context_check(context, priority, fds.data(), count)) {
      const auto before = SteadyClock::now();
      g_main_context_dispatch(context);
      longestDispatch = std::max(longestDispatch, SteadyClock::now() - before);
    }
  }
  g_main_context_release(context);
  run.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  run.longestStallMs = std::max(0.0, std::chrono::duration<double, std::milli>(longestGap - kTick).count());
  run.longestDispatchMs = std::chrono::duration<double, std::milli>(longestDispatch).count();
  return run;
}

km::search::SearchEnvironment environment(const std::string& type, const std::shared_ptr<const km::Bundle>& bundle) {
  return {[type] { return std::make_unique<km::KMBonjourSearch>(std::vector<std::string>{type}); },
          [] { return km::search::SnmpQuery(); }, [] { return km::search::WsdQuery(); }, [] { return km::search::ScannerQuery(); },
          {slowPrinterBus(), bundle, {}, {}}, {}, {}};
}

}  // namespace

int main(int argc, char** argv) {
  const long services = std::clamp(km::bench::optionValue(argc, argv, "--services", 200), 1L, 2000L);
  const char* publisherBus = std::getenv("KM_AVAHI_PUBLISHER_BUS");
  if (!publisherBus) {
    std::fprintf(stderr, "search_stall_bench: run it through tests/fixtures/avahi-net.sh exec client\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
  std::string publisherProgram = (std::filesystem::path(self).parent_path() / "avahi_bench").string();
  // A type whose TXT model key the network search reads; the fixture holds no other service of it.
  const std::string type = "_pdl-datastream._tcp";

  // The publisher, on its side's bus.
  const km::bench::Child publisher =
      km::bench::spawn({publisherProgram, "--publish", std::to_string(services), type}, publisherBus);
  if (publisher.pid < 0) return 1;
  char ready[16] = {};
  if (read(publisher.out, ready, sizeof ready - 1) <= 0 || std::strncmp(ready, "ready", 5) != 0) {
    std::fprintf(stderr, "search_stall_bench: %ld services could not be published\n", services);
    return 1;
  }

  // The search then finds what the network holds, not what is still arriving.
  km::bench::waitForQuietDaemon();

  const auto dir = std::filesystem::temp_directory_path() / ("search_stall_bench." + std::to_string(getpid()));
  const auto bundle = benchBundle(dir, services);
  // One device per host (its services each name a model of their own) and the USB printer.
  const auto hosts = (services + km::bench::kServicesPerHost - 1) / km::bench::kServicesPerHost;
  const std::size_t expected = static_cast<std::size_t>(hosts) + 1;

  Run engine;
  Decision decision;
  {
    km::search::SearchEngine search(*bundle, environment(type + ".", bundle), g_main_context_default());
    const auto start = SteadyClock::now();
    search.startBrowsing();
    km::search::SearchTimer timer(
        std::chrono::duration_cast<std::chrono::milliseconds>(kPeriod), [&] { return search.connectedModelCount(); },
        [&](int periods) {
          const auto decided = SteadyClock::now();
          decision.seconds = std::chrono::duration<double>(decided - start).count();
          decision.periods = periods;
          decision.models = search.connectedModelList().size();
          decision.devices = search.devices().size();
          const auto sources = search.sources();
          for (const auto& source : sources) {
            if (source.working()) continue;
            decision.troubled += std::string(" ") + km::search::sourceName(source.kind) + ": " + source.state();
            for (const auto& problem : source.problems) decision.troubled += std::string(" ") + km::search::problemWord(problem.kind);
          }
          decision.resultsMs = std::chrono::duration<double, std::milli>(SteadyClock::now() - decided).count();
        });
    engine = measure([&] { return search.connectedModelCount(); }, expected);
    // A search that found everything before the decision still waits for it.
    km::runRunLoopUntil([&] { return decision.seconds.has_value(); }, kPeriod * 3);
    search.stopBrowsing();
  }
  Run caller;
  {
    km::search::DeviceSearchSession session(*bundle, environment(type + ".", bundle));
    session.startBrowsing();
    caller = measure([&] { return session.connectedModelCount(); }, expected);
    session.stopBrowsing();
  }

  kill(publisher.pid, SIGTERM);
  waitpid(publisher.pid, nullptr, 0);
  close(publisher.out);
  std::filesystem::remove_all(dir);

  std::printf("%ld services and a USB printer answering in %lld s\n", services,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kSlowAnswer).count()));
  for (const auto& [what, r] : {std::pair{"search engine (worker)      ", engine},
                                 std::pair{"session on the caller's loop", caller}}) {
    std::printf("%s: longest gap between ticks %8.1f ms, longest dispatch %8.1f ms, first found after %.2f s, "
                "all after %.2f s%s\n",
                what, r.longestStallMs, r.longestDispatchMs, r.firstFound.value_or(r.seconds), r.seconds,
                r.complete ? "" : " (incomplete)");
  }
  const double period = std::chrono::duration<double>(kPeriod).count();
  const double lateMs = decision.seconds ? 1000.0 * (*decision.seconds - period * decision.periods) : 0;
  if (decision.seconds) {
    std::printf("decision after %.3f s (%d period%s of %.1f s, %.1f ms late), %zu models and %zu devices then; "
                "reading them took %.1f ms\n",
                *decision.seconds, decision.periods, decision.periods == 1 ? "" : "s", period, lateMs, decision.models,
                decision.devices, decision.resultsMs);
    if (!decision.troubled.empty()) std::printf("sources that could not search:%s\n", decision.troubled.c_str());
  } else {
    std::printf("no decision\n");
  }
  const bool onTime = decision.seconds && decision.periods == 1 && lateMs <= 50;
  const bool smooth = engine.longestStallMs < 16 && engine.longestDispatchMs < 16;
  std::printf("goal: the decision within 50 ms of the first period's end (%s)\n", onTime ? "met" : "missed");
  std::printf("goal: the engine's caller never busy or stalled for 16 ms or more (%s)\n", smooth ? "met" : "missed");
  // Goals are reported, not judged: a loaded machine may miss them. Failing is for a run that never
  // found what the network holds, which measured nothing.
  return engine.complete && caller.complete ? 0 : 1;
}
