/*
 * Runs one device search: startBrowsing starts every source from makeSources, and each source gets
 * a Sink of its own. The sinks fold what their source reports into state shared under listMutex_:
 * the grouped found devices, each source's status and seen devices, and a timed record of its
 * findings. After a change, notifyLocked copies the model list and statuses and calls
 * listObserver_ outside the lock. The getters return copies taken under that same lock.
 */
#include "search/DeviceSearchSession.h"

#include <algorithm>

#include "platform/RunLoop.h"
#include "search/ModelInfo.h"
#include "search/ModelVerdict.h"

namespace km::search {

// What one source hands over, told apart from the others' by the source it serves: nothing is
// guessed back from a finding.
class DeviceSearchSession::Sink final : public SourceSink {
 public:
  // index is the source's position in sources_, which is also its slot in statuses_ and records_,
  // since startBrowsing fills all three in the same order.
  Sink(DeviceSearchSession& session, std::size_t index) : session_(session), index_(index) {}

  void found(Finding finding) override {
    auto& s = session_;
    // Sources report from their own threads, so every sink method takes the session's lock.
    std::unique_lock lock(s.listMutex_);
    // A finding the grouping drops (its sender has added its fill) is neither found nor seen.
    if (!s.foundDevices_.add(finding)) return;
    // A finding is recorded only once the grouping has accepted it.
    record(finding);
    s.updateFoundLocked();
    if (!finding.model.empty()) {
      // Whether a model is supported is judged against the session's model list.
      SeenDevice seen{finding.maker, finding.model, judgeModels({finding.model}, s.searchModelList_).supported};
      auto& list = seenByFindings_;
      if (std::find(list.begin(), list.end(), seen) == list.end()) list.push_back(std::move(seen));
      mergeSeenLocked();
    }
    // The observer is called after every accepted finding, even when the model list did not
    // change.
    s.notifyLocked(lock);
  }

  void withdrawn(const Finding& finding) override {
    auto& s = session_;
    std::unique_lock lock(s.listMutex_);
    s.foundDevices_.remove(finding);
    // The observer is called only when the withdrawal changed the model list.
    if (s.updateFoundLocked()) s.notifyLocked(lock);
  }

  void status(std::vector<SourceProblem> problems, std::vector<SeenDevice> seen) override {
    auto& s = session_;
    std::unique_lock lock(s.listMutex_);
    s.statuses_[index_].problems = std::move(problems);
    // A status replaces the earlier problems and status-seen list wholesale; the findings' seen
    // devices are kept and merged back in.
    seenByStatus_ = std::move(seen);
    mergeSeenLocked();
    s.notifyLocked(lock);
  }

  void done() override {
    auto& s = session_;
    std::lock_guard lock(s.listMutex_);
    // The end time is recorded without notifying the observer.
    s.records_[index_].endedAfter = sinceStart();
  }

 private:
  std::chrono::milliseconds sinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - session_.started_);
  }
  void record(const Finding& finding) { session_.records_[index_].findings.push_back({finding, sinceStart()}); }
  void mergeSeenLocked() {
    // The seen list is rebuilt with the findings' devices first, then the status devices not
    // already there: findings [A] and status [A, B] give [A, B].
    std::vector<SeenDevice>& seen = session_.statuses_[index_].seen;
    seen = seenByFindings_;
    for (const auto& device : seenByStatus_) {
      if (std::find(seen.begin(), seen.end(), device) == seen.end()) seen.push_back(device);
    }
  }

  DeviceSearchSession& session_;
  std::size_t index_;
  std::vector<SeenDevice> seenByFindings_;
  std::vector<SeenDevice> seenByStatus_;
};

DeviceSearchSession::DeviceSearchSession(const Bundle& bundle, SearchEnvironment environment)
    : bundle_(bundle),
      environment_(std::move(environment)),
      searchModelList_(ModelInfo::getModelNameList(bundle)),
      foundDevices_(searchModelList_) {}

DeviceSearchSession::~DeviceSearchSession() {
  // Stopping comes before destroying the sources, so no destructor waits on a query that is still
  // running.
  stopBrowsing();
  // The sources' threads see the stop at once; their destructors wait that moment.
  sources_.clear();
}

void DeviceSearchSession::startBrowsing() {
  started_ = std::chrono::steady_clock::now();
  // Without a USB context, the run loop of the calling thread is used.
  sources_ = makeSources(bundle_, environment_, searchModelList_, usbContext_ ? usbContext_ : currentRunLoop());
  {
    std::lock_guard lock(listMutex_);
    statuses_.clear();
    records_.clear();
    for (const auto& source : sources_) {
      statuses_.push_back({source->kind(), {}, {}});
      records_.push_back({source->kind(), {}, std::nullopt});
    }
  }
  // Sinks are made only after the status and record slots exist, because a source may report as
  // soon as it starts.
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    sinks_.push_back(std::make_unique<Sink>(*this, i));
    sources_[i]->start(*sinks_[i], stop_);
  }
}

void DeviceSearchSession::stopBrowsing() {
  // The shared token is cancelled first so blocked waits end, then each source is stopped.
  stop_.cancel();
  for (const auto& source : sources_) source->stop();
}

bool DeviceSearchSession::updateFoundLocked() {
  std::vector<std::string> models = foundDevices_.foundModels();
  // When the list is unchanged, no notification is due.
  if (models == connectedModelList_) return false;
  connectedModelList_ = std::move(models);
  return true;
}

void DeviceSearchSession::notifyLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::string> models = connectedModelList_;
  std::vector<SourceStatus> sources = statuses_;
  // Copies are taken under the lock and the lock is then released, so an observer may call the
  // getters, which lock the non-recursive listMutex_, without deadlock. The observer runs on the
  // reporting source's thread.
  lock.unlock();
  if (listObserver_) listObserver_(std::move(models), std::move(sources));
}

std::vector<SourceStatus> DeviceSearchSession::sources() const {
  std::lock_guard lock(listMutex_);
  return statuses_;
}

std::vector<SourceRecord> DeviceSearchSession::records() const {
  std::lock_guard lock(listMutex_);
  return records_;
}

std::vector<std::string> DeviceSearchSession::connectedModelList() const {
  std::lock_guard lock(listMutex_);
  return connectedModelList_;
}

std::size_t DeviceSearchSession::connectedModelCount() const {
  std::lock_guard lock(listMutex_);
  return connectedModelList_.size();
}

std::vector<FoundDevice> DeviceSearchSession::devices() const {
  std::lock_guard lock(listMutex_);
  return foundDevices_.devices();
}

}  // namespace km::search
