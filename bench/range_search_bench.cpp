// The search of an address range as the range source runs it (searchRange: the sweep at the
// settings' packet rate, and a probe of each address that answered): when the sweep ended, when
// the last probe did, how many addresses answered, and the process's peak thread count (sampled
// every millisecond by a thread of the bench's own, which the count includes). Runs in the
// routed-net fixture's client namespace; bench/range_search.sh sets it up and counts the packets
// that reach the addresses that drop them:
//
//   bench/range_search.sh BUILD_DIR [ROUNDS]
//
// Options: --range RANGE (203.0.113.0/24) --rounds R (3).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSearch/Network/Range/KMAddressRange.h"
#include "bench/BenchProcess.h"
#include "platform/Bundle.h"
#include "search/RangeSearch.h"

int main(int argc, char** argv) {
  const long rounds = km::bench::optionValue(argc, argv, "--rounds", 3);
  std::string text = "203.0.113.0/24";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--range") == 0) text = argv[i + 1];
  }
  const km::KMRangeParse parse = km::KMParseAddressRange(text);
  if (!parse.ok()) {
    std::fprintf(stderr, "range_search_bench: %s: %s\n", text.c_str(), km::KMRangeErrorText(parse.error).c_str());
    return 64;
  }
  const std::vector<std::string> addresses = parse.range.addresses();
  const auto bundle = km::Bundle::main();
  const km::KMSweepOptions sweep = km::search::rangeSweepOptions(*bundle);
  // No model settles a probe: each answering device is asked to the end of its ways.
  const km::search::AddressProbe probe = km::search::systemProbe(std::nullopt);
  std::printf("%s: %zu addresses at %d packets/s\n", text.c_str(), addresses.size(), sweep.packetsPerSecond);
  int peak = 0;
  std::vector<double> totals;
  for (long round = 0; round < rounds; ++round) {
    km::bench::ThreadPeak threads;
    std::atomic<long> present{0}, answered{0};
    std::atomic<bool> complete{false};
    std::chrono::duration<double> swept{};
    const km::StopToken stop;
    const auto start = std::chrono::steady_clock::now();
    km::search::searchRange(
        addresses, probe, sweep,
        [&](const km::search::RangeNews& news) {
          if (news.swept) ++present;
          if (news.probed && news.probed->answered()) ++answered;
          if (news.sweepEnded) {
            complete = news.complete;
            swept = std::chrono::steady_clock::now() - start;
          }
        },
        stop);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const int roundPeak = threads.stop();
    if (!complete) {
      std::fprintf(stderr, "range_search_bench: the sweep did not end by itself\n");
      return 1;
    }
    peak = std::max(peak, roundPeak);
    totals.push_back(took.count());
    std::printf("round %ld: swept in %.3f s, done in %.3f s; %ld of %zu answered, %ld probed devices; peak %d threads\n",
                round + 1, swept.count(), took.count(), present.load(), addresses.size(), answered.load(),
                roundPeak);
  }
  std::sort(totals.begin(), totals.end());
  std::printf("median %.3f s, peak %d threads (the sampler included)\n", totals[totals.size() / 2], peak);
  return 0;
}
