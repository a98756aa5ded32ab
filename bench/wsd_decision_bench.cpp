// How much WS-Discovery delays the search's two decisions: the search engine and its timer as
// `kmdev search` runs them (no multicast DNS, no SNMP), with the wsd source off and on, deciding
// after one period (something found) and after two (nothing found). A decision's lateness is its
// time from the start beyond its periods; the delay is the lateness with WS-Discovery less that
// without, medians over the rounds. Runs inside the wsd-net fixture's client namespace, where the
// discovery finds the tests' printer and wsdd and reads both their metadata:
//
//   KM_FIXTURE_DIR=/tmp/kmwsd tests/fixtures/wsd-net.sh start build/bin/wsd_responder
//   ip netns exec kmtest-wclient build/bin/wsd_decision_bench [--period S] [--rounds N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/BenchProcess.h"
#include "platform/Bundle.h"
#include "platform/RunLoop.h"
#include "search/SearchEngine.h"
#include "search/SearchTimer.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds from the start to the decision, beyond its periods.
double lateness(bool wsd, int periodsWanted, std::chrono::milliseconds period) {
  km::search::SearchEnvironment environment;
  environment.makeNetworkSearch = [] { return nullptr; };
  environment.makeSnmpQuery = [] { return km::search::SnmpQuery(); };
  environment.makeScannerQuery = [] { return km::search::ScannerQuery(); };
  environment.makeWideAreaQuery = [] { return km::search::WideAreaQuery(); };
  if (!wsd) environment.makeWsdQuery = [] { return km::search::WsdQuery(); };
  environment.addresses = [] { return std::vector<std::string>{}; };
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
  std::printf("decision  periods  without wsd (ms late)  with wsd (ms late)  delay (ms)\n");
  for (const int periods : {1, 2}) {
    std::vector<double> without, with;
    for (long round = 0; round < rounds; ++round) {
      without.push_back(lateness(false, periods, period));
      with.push_back(lateness(true, periods, period));
    }
    if (*std::min_element(without.begin(), without.end()) < 0 || *std::min_element(with.begin(), with.end()) < 0) {
      std::fprintf(stderr, "wsd_decision_bench: a search did not decide after %d period(s)\n", periods);
      return 1;
    }
    std::printf("%6.1f s  %7d  %21.1f  %18.1f  %10.1f\n", std::chrono::duration<double>(period * periods).count(), periods,
                median(without), median(with), median(with) - median(without));
  }
  return 0;
}
