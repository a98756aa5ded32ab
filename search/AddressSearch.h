#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DeviceSearch/Network/Probe/KMDeviceProbe.h"
#include "search/BackgroundQuery.h"
#include "search/Finding.h"

namespace km::search {

// Asks one host; ends at once on cancel.
using AddressProbe = std::function<KMProbeResult(const std::string& host, const StopToken& cancel)>;

// The system's probe (KMProbeDevice with its default deadline), which ends as soon as a way names a
// model of supportedModels (the model table's names).
AddressProbe systemProbe(std::optional<std::vector<std::string>> supportedModels);

// Asks every host, several at once, and hands each result to found as its probe ends, on the
// probe's thread. Returns when all have ended.
void probeAddresses(const std::vector<std::string>& hosts, const AddressProbe& probe,
                    const BackgroundQuery<KMProbeResult>::Deliver& found, const StopToken& cancel);

// The devices that a queue or a scanner leads to, each (key, host) its way's key and the host it
// names: every host is asked once, as probeAddresses asks, and its answer handed to answered with
// the key of each way that names it.
void probeHostsOf(const std::vector<std::pair<std::string, std::string>>& keyedHosts, const AddressProbe& probe,
                  const std::function<void(const std::string& key, const KMProbeResult& result)>& answered,
                  const StopToken& cancel);

// What a device asked at its host tells a way whose own words named no model: the model the verdict
// takes, the maker, and the UUID and serial number where the way had none.
void takeProbedIdentity(Finding& finding, const KMProbeResult& result,
                        const std::optional<std::vector<std::string>>& supportedModels);

// Probes hosts as they are handed in, as probeAddresses does: at most as many at once, each thread
// started only when those running are all busy, found called on the probe's thread.
class ProbeQueue {
 public:
  ProbeQueue(AddressProbe probe, BackgroundQuery<KMProbeResult>::Deliver found, const StopToken& cancel);
  // Waits as finish() does.
  ~ProbeQueue();
  ProbeQueue(const ProbeQueue&) = delete;
  ProbeQueue& operator=(const ProbeQueue&) = delete;

  void add(std::string host);
  // Returns once every host handed in was probed, or at once on cancel (the probes end with it).
  void finish();

 private:
  void work();

  AddressProbe probe_;
  BackgroundQuery<KMProbeResult>::Deliver found_;
  const StopToken& cancel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> hosts_;
  std::size_t idle_ = 0;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

// How each way that did not answer failed: "ipp: timed out; ipps: refused; ...".
std::string waysFailed(const KMProbeResult& result);

}  // namespace km::search
