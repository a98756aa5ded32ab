// Network search against avahi-browse: the time from a browse's start until the last of N published
// services has been resolved and reported, for the library's network search (KMBonjourSearch) and,
// in the same run and on the same services, for `avahi-browse -rpt`; and the library's heap growth
// per service. Runs inside the avahi-net test fixture:
//
//   tests/fixtures/avahi-net.sh start
//   tests/fixtures/avahi-net.sh exec client build/bin/avahi_bench [--services N | --sizes N,N,...] [--rounds R]
//       [--dnssd] [--without-avahi-browse]
//
// The services are published on the fixture's publisher side by a child process of this program
// (one entry group), so the client side sees each of them on two links and two IP versions.
#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/simple-watch.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/KMDevice.h"
#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"
#include "bench/BenchProcess.h"
#include "platform/RunLoop.h"

namespace {

using km::bench::Child;
using km::bench::optionValue;
using km::bench::spawn;
using km::bench::waitForQuietDaemon;

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string serviceName(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "Bench Printer %03d", i);
  return name;
}

// --- the publishing child: N services in one entry group on the bus of its environment ---

int publish(int count, const char* type) {
  AvahiSimplePoll* poll = avahi_simple_poll_new();
  int error = 0;
  AvahiClient* client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
  if (!client) {
    std::fprintf(stderr, "avahi_bench: publisher: %s\n", avahi_strerror(error));
    return 1;
  }
  // One entry group per service, as separate publishers would have (a group holds few entries).
  using km::bench::kServicesPerHost;
  static int established = 0;
  static bool failed = false;
  for (int i = 0; i < count; ++i) {
    AvahiEntryGroup* group = avahi_entry_group_new(
        client,
        [](AvahiEntryGroup*, AvahiEntryGroupState s, void*) {
          if (s == AVAHI_ENTRY_GROUP_ESTABLISHED) ++established;
          if (s == AVAHI_ENTRY_GROUP_COLLISION || s == AVAHI_ENTRY_GROUP_FAILURE) failed = true;
        },
        nullptr);
    char model[32];
    std::snprintf(model, sizeof model, "usb_MDL=Bench %03d", i);
    const int host = i / kServicesPerHost;
    char hostName[32];
    std::snprintf(hostName, sizeof hostName, "bench-%04d.local", host);
    char addressText[32];
    std::snprintf(addressText, sizeof addressText, "10.77.%d.%d", host / 250, host % 250 + 1);
    AvahiAddress address;
    const bool firstOfHost = i % kServicesPerHost == 0;
    if (!group ||
        (firstOfHost && (!avahi_address_parse(addressText, AVAHI_PROTO_INET, &address) ||
                         avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                       AvahiPublishFlags(0), hostName, &address) < 0)) ||
        avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                      serviceName(i).c_str(), type, nullptr, hostName, static_cast<uint16_t>(9100 + i),
                                      model, "usb_MFG=Bench", "note=Rack", nullptr) < 0 ||
        avahi_entry_group_commit(group) < 0) {
      std::fprintf(stderr, "avahi_bench: publisher: %s\n", avahi_strerror(avahi_client_errno(client)));
      return 1;
    }
  }
  while (!failed && established < count && avahi_simple_poll_iterate(poll, -1) == 0) {
  }
  if (failed || established < count) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  avahi_simple_poll_loop(poll);  // until SIGTERM; the daemon withdraws the group when we go
  return 0;
}

// --- child processes ---

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  close(fd);
  return text;
}

// --- the measurements ---

struct AvahiBrowseRun {
  double seconds = 0;
  size_t resolved = 0;
  long maxRssKb = 0;
};

// avahi-browse -rpt: resolves every service it finds and exits once the daemon has no more to tell.
AvahiBrowseRun avahiBrowse(const std::string& type) {
  const auto start = Clock::now();
  Child child = spawn({"avahi-browse", "-rpt", type}, nullptr);
  const std::string output = readAll(child.out);
  int status = 0;
  rusage usage{};
  wait4(child.pid, &status, 0, &usage);
  AvahiBrowseRun run;
  run.seconds = seconds(Clock::now() - start);
  run.maxRssKb = usage.ru_maxrss;
  std::set<std::string> names;
  size_t at = 0;
  while (at < output.size()) {
    const size_t end = output.find('\n', at);
    const std::string line = output.substr(at, end - at);
    at = end == std::string::npos ? output.size() : end + 1;
    if (!line.starts_with("=;")) continue;
    size_t field = 0;
    for (int i = 0; i < 3 && field != std::string::npos; ++i) field = line.find(';', field + 1);
    if (field != std::string::npos) names.insert(line.substr(field + 1, line.find(';', field + 1) - field - 1));
  }
  run.resolved = names.size();
  return run;
}

size_t heapInUse() { return mallinfo2().uordblks; }

struct SearchRun {
  double seconds = 0;
  bool complete = false;
  long heap = 0;  // bytes held once every service is in and nothing is under way any more
};

// Counts the services reported with their addresses. Its table is made before the heap's baseline
// is read, so that only the search's own growth is measured.
class Counter final : public km::KMDeviceObserver {
 public:
  explicit Counter(size_t expected) : seen_(expected, false) {}
  void addKMDevice(const km::Dictionary& d) override { seen(d); }
  void updateKMDevice(const km::Dictionary& d) override { seen(d); }
  void removeKMDevice(const km::Dictionary&) override {}
  bool done() const { return count_ >= seen_.size(); }

 private:
  void seen(const km::Dictionary& device) {
    static constexpr std::string_view kPrefix = "Bench Printer ";
    const std::string& name = *km::find(device, km::kKMDeviceDisplayNameKey)->string();
    if (!name.starts_with(kPrefix) || km::find(device, km::kKMDeviceAddressKey)->array()->empty()) return;
    const size_t index = std::strtoul(name.c_str() + kPrefix.size(), nullptr, 10);
    if (index < seen_.size() && !seen_[index]) {
      seen_[index] = true;
      ++count_;
    }
  }
  std::vector<bool> seen_;
  size_t count_ = 0;
};

// Browses type until every one of services is reported (none: until the daemon has taken the
// browse), lets later reports settle, and reads the heap the search holds then.
SearchRun networkSearch(const std::string& type, size_t services) {
  SearchRun run;
  {
    Counter counter(services);
    const size_t baseline = heapInUse();
    const auto start = Clock::now();
    km::KMBonjourSearch search(std::vector<std::string>{type + "."});
    search.addKMDeviceObserver(&counter);
    search.startBrowsing();
    run.complete = km::runRunLoopUntil(
        [&] { return services > 0 ? counter.done() : search.browsers().front()->browseStarted(); },
        std::chrono::seconds(60));
    run.seconds = seconds(Clock::now() - start);
    // Later reports of the same services (other links) settle; then only the records remain.
    km::runRunLoopUntil([] { return false; }, std::chrono::milliseconds(300));
    run.heap = static_cast<long>(heapInUse()) - static_cast<long>(baseline);
    search.stopBrowsing();
    search.removeKMDeviceObserver(&counter);
  }
  // Let the connection released at the end go before the next round.
  km::runRunLoopUntil([] { return false; }, std::chrono::milliseconds(50));
  return run;
}

// The DNS-SD module's browse-and-resolve run, for comparison: one resolve per report.
std::optional<double> dnssdRun(const std::string& type, size_t services) {
  km::KMmDNSServiceBrowseInfo info;
  std::set<std::string> names;
  info.resolvedCallBack = [&](const km::Dictionary* record) {
    if (record && km::KMmDNSServiceGetInstanceIPAddress(record)) {
      names.insert(*km::KMmDNSServiceGetInstanceDevName(record)->string());
    }
  };
  km::DNSServiceRef serviceRef = nullptr;
  std::unique_ptr<km::KMmDNSEventSource> source;
  const auto start = Clock::now();
  const std::string typeWithDot = type + ".";
  if (km::KMmDNSServiceBrowseAndResolveStart(&serviceRef, typeWithDot.c_str(), &info, &source) != 0) {
    km::KMmDNSServiceBrowseAndResolveEnd(serviceRef, std::move(source));
    return std::nullopt;
  }
  const bool complete = km::runRunLoopUntil([&] { return names.size() >= services; }, std::chrono::seconds(120));
  const double elapsed = seconds(Clock::now() - start);
  km::KMmDNSServiceBrowseAndResolveEnd(serviceRef, std::move(source));
  return complete ? std::optional(elapsed) : std::nullopt;
}

struct Result {
  size_t services = 0;
  double ours = 0;
  double theirs = 0;
  std::optional<double> dnssd;
  long heapPerService = 0;
  long theirRssKb = 0;
};

// Publishes services under a type of their own, so that the client side's cache holds exactly them.
// fixedHeap is what a search of no services holds: the rest of a search's heap is its services'.
std::optional<Result> measure(const char* self, const char* publisherBus, size_t services, long rounds, bool withDnssd,
                              bool withAvahiBrowse, long fixedHeap) {
  const std::string type = "_kmb" + std::to_string(services) + "._tcp";
  Child publisher = spawn({self, "--publish", std::to_string(services), type}, publisherBus);
  char ready[16] = {};
  if (publisher.pid < 0 || read(publisher.out, ready, sizeof ready - 1) <= 0 || std::strncmp(ready, "ready", 5) != 0) {
    std::fprintf(stderr, "avahi_bench: %zu services could not be published\n", services);
    return std::nullopt;
  }
  // Until the client side's daemon knows every service. A search, not avahi-browse: at 2000
  // services avahi-browse -r takes minutes (the daemon walks every live resolver's start timer on
  // each turn of its loop), and the host records it read first expire after 120 s.
  waitForQuietDaemon();
  for (int attempt = 0; attempt < 5 && !networkSearch(type, services).complete; ++attempt) {
  }

  std::vector<double> ours, theirs, dnssd;
  std::vector<double> heap;
  Result result;
  result.services = services;
  for (long round = 0; round < rounds; ++round) {
    // The records the last avahi-browse read at its start may have expired by its end: both runs
    // of a round start from a cache that holds every record.
    if (round > 0 && withAvahiBrowse) networkSearch(type, services);
    waitForQuietDaemon();
    const SearchRun run = networkSearch(type, services);
    waitForQuietDaemon();
    const AvahiBrowseRun browse = withAvahiBrowse ? avahiBrowse(type) : AvahiBrowseRun{0, services, 0};
    if (!run.complete || browse.resolved < services) {
      std::fprintf(stderr, "%zu services, round %ld incomplete (network search %s, avahi-browse %zu)\n", services,
                   round + 1, run.complete ? "complete" : "incomplete", browse.resolved);
      continue;
    }
    ours.push_back(run.seconds);
    theirs.push_back(browse.seconds);
    heap.push_back(static_cast<double>(run.heap));
    result.theirRssKb = std::max(result.theirRssKb, browse.maxRssKb);
    if (withDnssd) {
      if (const auto elapsed = dnssdRun(type, services)) dnssd.push_back(*elapsed);
    }
    std::printf("%4zu services, round %ld: network search %.3f s, avahi-browse -rpt %.3f s\n", services, round + 1,
                run.seconds, browse.seconds);
  }
  kill(publisher.pid, SIGTERM);
  waitpid(publisher.pid, nullptr, 0);
  close(publisher.out);
  // The withdrawn services' goodbyes.
  waitForQuietDaemon();
  if (ours.empty()) return std::nullopt;
  result.ours = median(ours);
  result.theirs = median(theirs);
  result.heapPerService = (static_cast<long>(median(heap)) - fixedHeap) / static_cast<long>(services);
  if (!dnssd.empty()) result.dnssd = median(dnssd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--publish") == 0) return publish(std::atoi(argv[2]), argv[3]);
  const long services = std::clamp(optionValue(argc, argv, "--services", 200), 8L, 4000L);
  const long rounds = std::clamp(optionValue(argc, argv, "--rounds", 5), 1L, 50L);
  const auto flag = [&](const char* name) {
    return std::any_of(argv, argv + argc, [name](const char* a) { return std::strcmp(a, name) == 0; });
  };
  const bool withDnssd = flag("--dnssd");
  // Our search alone, as for a profile.
  const bool withAvahiBrowse = !flag("--without-avahi-browse");
  // A quarter, half and all of the services by default: the memory goal (flat per service) compares
  // them; --sizes names them, to measure how the time per service grows up to office scale.
  std::vector<long> sizes{services / 4, services / 2, services};
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--sizes") != 0) continue;
    sizes.clear();
    for (const char* at = argv[i + 1]; *at;) {
      char* end = nullptr;
      const long size = std::strtol(at, &end, 10);
      if (end == at) break;
      sizes.push_back(std::clamp(size, 8L, 4000L));
      at = *end == ',' ? end + 1 : end;
    }
  }
  const char* publisherBus = std::getenv("KM_AVAHI_PUBLISHER_BUS");
  if (!publisherBus) {
    std::fprintf(stderr, "avahi_bench: run it through tests/fixtures/avahi-net.sh exec client\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;

  // What a search holds with no services at all (its bus connection, browser and tables), after a
  // first search has loaded GIO and registered its types for good.
  networkSearch("_kmb0._tcp", 0);
  std::vector<double> fixed;
  for (long round = 0; round < rounds; ++round) fixed.push_back(static_cast<double>(networkSearch("_kmb0._tcp", 0).heap));
  const long fixedHeap = static_cast<long>(median(fixed));

  std::vector<Result> results;
  for (const long count : sizes) {
    if (auto result = measure(self, publisherBus, static_cast<size_t>(count), rounds, withDnssd, withAvahiBrowse, fixedHeap)) {
      results.push_back(*result);
    }
  }
  if (results.size() != sizes.size()) return 1;

  std::printf("\nmedians over %ld rounds (wall time from browse start to the last service resolved and reported)\n",
              rounds);
  std::printf("services  network search  per service  avahi-browse -rpt  ratio  heap per service%s\n",
              withDnssd ? "  DNS-SD run" : "");
  for (const Result& r : results) {
    std::printf("%8zu  %12.3f s  %8.2f ms  %15.3f s  %5.2f  %10ld bytes", r.services, r.ours,
                1000.0 * r.ours / static_cast<double>(r.services), r.theirs, withAvahiBrowse ? r.ours / r.theirs : 0.0,
                r.heapPerService);
    if (r.dnssd) std::printf("  %8.3f s", *r.dnssd);
    std::printf("\n");
  }
  std::printf("heap per service: the search's heap less the %ld bytes a search of no services holds\n", fixedHeap);
  if (withAvahiBrowse) std::printf("avahi-browse maximum resident set: %ld KiB\n", results.back().theirRssKb);
  // Goals are reported, not enforced: the figures depend on the machine's load.
  for (const Result& r : results) {
    const double goal = r.services >= 1000 ? 0.25 : r.services >= 200 ? 0.4 : 0.0;
    if (goal > 0 && withAvahiBrowse) {
      std::printf("goal: ratio at most %.2f for %zu services (%s)\n", goal, r.services,
                  r.ours <= goal * r.theirs ? "met" : "missed");
    }
  }
  const auto bySize = [](const Result& a, const Result& b) { return a.services < b.services; };
  std::sort(results.begin(), results.end(), bySize);
  const Result& largest = results.back();
  // Against 200 services where measured: below that a search's fixed latency weighs on each service.
  const auto reference = std::find_if(results.begin(), results.end(), [](const Result& r) { return r.services >= 200; });
  const Result& base = reference != results.end() ? *reference : results.front();
  const auto perService = [](const Result& r) { return r.ours / static_cast<double>(r.services); };
  std::printf("goal: time per service at %zu services at most 1.5x that at %zu (%.2fx, %s)\n", largest.services,
              base.services, perService(largest) / perService(base),
              perService(largest) <= 1.5 * perService(base) ? "met" : "missed");
  const long heapMost = std::max_element(results.begin(), results.end(), [](const Result& a, const Result& b) {
                          return a.heapPerService < b.heapPerService;
                        })->heapPerService;
  std::printf("goal: heap per service at most 2200 bytes at every size (at most %ld, %s)\n", heapMost,
              heapMost <= 2200 ? "met" : "missed");
  return 0;
}
