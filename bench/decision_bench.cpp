// How much some of the search's sources delay its two decisions: the search engine and its timer
// as `kmdev search` runs them, with those sources off and on (every other source off), deciding
// after one period (something found) and after two (nothing found). A decision's lateness is its
// time from the start beyond its periods; the delay is the lateness with the sources less that
// without, medians over the rounds.
//
//   decision_bench --sources wsd [--period S] [--rounds N]
//     inside the wsd-net fixture's client namespace, where the discovery finds the tests' printer
//     and wsdd and reads both their metadata (bench/smoke.sh sets it up);
//   decision_bench --sources desktop [--period S] [--rounds N]
//     the print queues and SANE's scanners: bench/desktop_decision.sh gives them 50 queues and a
//     backend that hangs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/BenchProcess.h"
#include "platform/Bundle.h"
#include "platform/RunLoop.h"
#include "search/SearchEngine.h"
#include "search/SearchTimer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

enum class Measured { Wsd, Desktop };

// Milliseconds from the start to the decision, beyond its periods.
double lateness(Measured measured, bool on, int periodsWanted, std::chrono::milliseconds period) {
  km::search::SearchEnvironment environment;
  environment.makeNetworkSearch = [] { return nullptr; };
  environment.makeSnmpQuery = [] { return km::search::SnmpQuery(); };
  environment.addresses = [] { return std::vector<std::string>{}; };
  // Empty: the system's, as the settings have it.
  if (!on || measured != Measured::Wsd) environment.makeWsdQuery = [] { return km::search::WsdQuery(); };
  if (!on || measured != Measured::Desktop) {
    environment.makeScannerQuery = [] { return km::search::ScannerQuery(); };
    environment.makeQueueQuery = [] { return km::search::QueueQuery(); };
  }
  const auto bundle = km::Bundle::main();
  km::search::SearchEngine engine(*bundle, std::move(environment), g_main_context_default());
  const auto start = SteadyClock::now();
  engine.startBrowsing();
  bool decided = false;
  int periods = 0;
  SteadyClock::time_point at;
  {
    // What was found does not matter here, only when the decision comes: one period, or two.
    km::search::SearchTimer timer(period, [periodsWanted] { return periodsWanted == 1 ? std::size_t{1} : 0; },
                                  [&](int waited) {
                                    at = SteadyClock::now();
                                    periods = waited;
                                    decided = true;
                                  });
    km::runRunLoopUntil([&] { return decided; }, period * 3, g_main_context_default());
  }
  engine.stopBrowsing();
  if (!decided || periods != periodsWanted) return -1;
  return std::chrono::duration<double, std::milli>(at - start - period * periods).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const auto period = std::chrono::milliseconds(km::bench::optionValue(argc, argv, "--period", 5) * 1000);
  const long rounds = std::max(1L, km::bench::optionValue(argc, argv, "--rounds", 3));
  const char* sources = "wsd";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--sources") == 0) sources = argv[i + 1];
  }
  Measured measured;
  if (std::strcmp(sources, "wsd") == 0) {
    measured = Measured::Wsd;
  } else if (std::strcmp(sources, "desktop") == 0) {
    measured = Measured::Desktop;
  } else {
    std::fprintf(stderr, "decision_bench: --sources wsd|desktop\n");
    return 64;
  }
  std::printf("decision  periods  without %s (ms late)  with %s (ms late)  delay (ms)\n", sources, sources);
  for (const int periods : {1, 2}) {
    std::vector<double> without, with;
    for (long round = 0; round < rounds; ++round) {
      without.push_back(lateness(measured, false, periods, period));
      with.push_back(lateness(measured, true, periods, period));
    }
    if (*std::min_element(without.begin(), without.end()) < 0 || *std::min_element(with.begin(), with.end()) < 0) {
      std::fprintf(stderr, "decision_bench: a search did not decide after %d period(s)\n", periods);
      return 1;
    }
    std::printf("%6.1f s  %7d  %21.1f  %18.1f  %10.1f\n", std::chrono::duration<double>(period * periods).count(), periods,
                median(without), median(with), median(with) - median(without));
  }
  return 0;
}
