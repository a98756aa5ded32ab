// An address search of silent addresses: the process's peak thread count (Threads in
// /proc/self/status, sampled every millisecond by a thread of the bench's own, which the count
// includes) and the wall time of probeAddresses with the system's probe. Runs inside a network
// namespace where the addresses drop every packet; bench/address_search.sh sets it up:
//
//   bench/address_search.sh BUILD_DIR [ROUNDS]
//
// Options: --hosts N (16) --rounds R (3); the addresses are 198.18.0.10 onwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchProcess.h"
#include "search/AddressSearch.h"

int main(int argc, char** argv) {
  const long hosts = km::bench::optionValue(argc, argv, "--hosts", 16);
  const long rounds = km::bench::optionValue(argc, argv, "--rounds", 3);
  std::vector<std::string> addresses;
  for (long i = 0; i < hosts; ++i) addresses.push_back("198.18.0." + std::to_string(10 + i));

  // Silent addresses name no model: the table makes no difference.
  const km::search::AddressProbe probe = km::search::systemProbe(std::nullopt);
  int peak = 0;
  std::vector<double> seconds;
  for (long round = 0; round < rounds; ++round) {
    km::bench::ThreadPeak threads;
    std::atomic<long> answered{0}, silent{0};
    const km::StopToken cancel;
    const auto start = std::chrono::steady_clock::now();
    km::search::probeAddresses(addresses, probe,
                               [&](const km::KMProbeResult& result) { ++(result.answered() ? answered : silent); },
                               cancel);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const int roundPeak = threads.stop();
    if (answered != 0 || silent != hosts) {
      std::fprintf(stderr, "address_search_bench: %ld answered, %ld silent of %ld: not a silent network\n",
                   answered.load(), silent.load(), hosts);
      return 1;
    }
    peak = std::max(peak, roundPeak);
    seconds.push_back(took.count());
    std::printf("round %ld: %.3f s, peak %d threads\n", round + 1, took.count(), roundPeak);
  }
  std::sort(seconds.begin(), seconds.end());
  std::printf("%ld silent addresses: median %.3f s, peak %d threads (the sampler included)\n", hosts,
              seconds[seconds.size() / 2], peak);
  return 0;
}
