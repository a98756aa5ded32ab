/*
 * Probes network hosts for printers, either a fixed list all at once (probeAddresses) or hosts
 * that arrive over time (ProbeQueue), with at most kProbesAtOnce probes running together and each
 * result handed to a callback on the thread that probed it. probeHostsOf asks each distinct host
 * once and fans its answer back out to every key that named it. takeProbedIdentity copies a
 * result's identity into a Finding, and waysFailed turns the unanswered ways into text. Cancelling
 * the shared StopToken stops new probes from starting and ends the ones already running.
 */
#include "search/AddressSearch.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "search/ModelVerdict.h"

namespace km::search {
namespace {

// Each probe holds one thread while its ways wait; a site's list of a few dozen printers still ends
// in one deadline.
constexpr std::size_t kProbesAtOnce = 16;

}  // namespace

AddressProbe systemProbe(std::optional<std::vector<std::string>> supportedModels) {
  // The supported-model settling is worked out once and captured by value, so every host probed
  // through this function shares it.
  return [settles = settledBySupportedModel(std::move(supportedModels))](const std::string& host, const StopToken& cancel) {
    KMProbeOptions options;
    // options keeps only the token's address, which stays valid because cancel outlives the
    // KMProbeDevice call.
    options.cancel = &cancel;
    options.settles = settles;
    return KMProbeDevice(host, options);
  };
}

void probeAddresses(const std::vector<std::string>& hosts, const AddressProbe& probe,
                    const BackgroundQuery<KMProbeResult>::Deliver& found, const StopToken& cancel) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // next++ is an atomic fetch, so each index goes to exactly one thread; with 3 hosts the
    // indexes 0, 1 and 2 are taken and every later fetch ends its loop. Cancel is checked only
    // before a new host is taken.
    for (std::size_t i = next++; i < hosts.size() && !cancel.cancelled(); i = next++) found(probe(hosts[i], cancel));
  };
  std::vector<std::thread> threads;
  // n starts at 1 because the calling thread also runs work. With 3 hosts, 2 threads are added;
  // with no hosts none are, and work returns at once. found may run on several threads at the same
  // time.
  for (std::size_t n = 1; n < std::min(hosts.size(), kProbesAtOnce); ++n) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
}

void probeHostsOf(const std::vector<std::pair<std::string, std::string>>& keyedHosts, const AddressProbe& probe,
                  const std::function<void(const std::string& key, const KMProbeResult& result)>& answered,
                  const StopToken& cancel) {
  std::vector<std::string> hosts;
  for (const auto& [key, host] : keyedHosts) {
    // Duplicates are found by exact string comparison, not sameAddress.
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  if (hosts.empty() || !probe) return;
  // The result is matched to keys by its host, so a host named by two keys answers both.
  probeAddresses(hosts, probe, [&](const KMProbeResult& result) {
    for (const auto& [key, host] : keyedHosts) {
      if (host == result.host) answered(key, result);
    }
  }, cancel);
}

void takeProbedIdentity(Finding& finding, const KMProbeResult& result,
                        const std::optional<std::vector<std::string>>& supportedModels) {
  // The model comes from the verdict, not from the result's raw model, while maker is always
  // overwritten.
  finding.model = judgeProbe(result, supportedModels).model;
  finding.maker = result.maker;
  if (finding.uuid.empty()) finding.uuid = result.uuid;
  if (finding.serialNumber.empty()) finding.serialNumber = result.serialNumber;
}

ProbeQueue::ProbeQueue(AddressProbe probe, BackgroundQuery<KMProbeResult>::Deliver found, const StopToken& cancel)
    : probe_(std::move(probe)), found_(std::move(found)), cancel_(cancel) {}

ProbeQueue::~ProbeQueue() { finish(); }

void ProbeQueue::add(std::string host) {
  const std::lock_guard lock(mutex_);
  hosts_.push_back(std::move(host));
  // A thread is started only when no worker is idle and the cap is not reached; otherwise one
  // waiter is woken. At the cap with none idle, the host waits in hosts_ until a running worker
  // takes it.
  if (idle_ == 0 && threads_.size() < kProbesAtOnce) {
    threads_.emplace_back([this] { work(); });
  } else {
    changed_.notify_one();
  }
}

void ProbeQueue::finish() {
  {
    const std::lock_guard lock(mutex_);
    // Setting closed_ under the lock keeps a waiter's predicate from missing it between its check
    // and its wait.
    closed_ = true;
  }
  changed_.notify_all();
  for (auto& thread : threads_) {
    // A joined thread is no longer joinable, so the destructor's second finish() joins nothing
    // again.
    if (thread.joinable()) thread.join();
  }
}

void ProbeQueue::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (hosts_.empty() || cancel_.cancelled()) {
      // After close, workers still drain the queue and leave only once it is empty; cancel makes
      // them leave at once, with any queued hosts never probed.
      if (closed_ || cancel_.cancelled()) return;
      // idle_ counts waiting workers, so add() can tell whether a new thread is needed.
      ++idle_;
      changed_.wait(lock, [this] { return closed_ || !hosts_.empty(); });
      --idle_;
      continue;
    }
    std::string host = std::move(hosts_.front());
    hosts_.pop_front();
    // The lock is released while probing so add() and the other workers can go on; found_ is
    // therefore called without it.
    lock.unlock();
    found_(probe_(host, cancel_));
    lock.lock();
  }
}

std::string waysFailed(const KMProbeResult& result) {
  std::string reasons;
  for (const auto& answer : result.answers) {
    // Answered ways are skipped, so the text is empty when every way answered.
    if (answer.answered()) continue;
    reasons += (reasons.empty() ? "" : "; ") + std::string(KMProbeWayName(answer.way)) + ": " +
               KMProbeFailureText(answer.failure);
  }
  return reasons;
}

}  // namespace km::search
