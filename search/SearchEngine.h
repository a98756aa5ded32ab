#pragma once

#include <glib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/RunLoop.h"
#include "search/Clock.h"
#include "search/DeviceSearchSession.h"
#include "search/SearchTimer.h"
#include "search/Worker.h"

namespace km::search {

// What a search decided: after how many periods, and what it had found and could do by then.
struct SearchOutcome {
  int periods = 0;
  std::vector<std::string> models;  // the found list: empty, or the download screen's models
  std::vector<FoundDevice> devices;
  std::vector<SourceStatus> sources;
  std::vector<SourceRecord> records;
};

// One search whose device I/O runs on worker threads of its own (USB requests on one, the daemon's
// and the network's on another); the found list reaches the caller's thread as events on the
// caller's context, so that the caller's loop never waits on a device or a daemon. Made, started,
// stopped and destroyed on the caller's thread.
class SearchEngine {
 public:
  SearchEngine(const Bundle& bundle, SearchEnvironment environment, GMainContext* callerContext = currentRunLoop());
  // Ends the search: the worker takes the session down and the USB worker its monitor, a device
  // request in progress there cut short, and both threads are joined.
  ~SearchEngine();
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;

  // Neither waits for the worker. After stopBrowsing no further change reaches the caller.
  void startBrowsing();
  void stopBrowsing();
  // Starts the search and times it (SearchTimer): after one period, or a second one when nothing
  // supported was found in the first, the search stops and decided gets the outcome on the caller's
  // context. Destroying the engine first cancels the decision.
  void startDeciding(std::chrono::milliseconds period, std::function<void(SearchOutcome)> decided,
                     std::shared_ptr<Clock> clock = steadyClock());

  // The found list as last reported to the caller's context; on the caller's thread.
  std::vector<std::string> connectedModelList() const;
  // Its length; on any thread.
  std::size_t connectedModelCount() const { return reported_->count; }
  // The sources' states as last reported to the caller's context; on the caller's thread.
  std::vector<SourceStatus> sources() const;
  // Every device found so far, one entry per physical device; on any thread.
  std::vector<FoundDevice> devices() const { return session_->devices(); }
  // What each source found, and when; on any thread.
  std::vector<SourceRecord> records() const { return session_->records(); }

 private:
  // What the events posted to the caller's context update; they may outlive the engine.
  struct Snapshot {
    std::vector<std::string> models;
    std::vector<SourceStatus> sources;
  };
  struct Reported {
    bool open = true;  // caller's thread only
    Snapshot shown;    // caller's thread only
    std::atomic<std::size_t> count{0};
    std::mutex mutex;
    std::optional<Snapshot> latest;  // set when an event is on its way
  };

  GMainContext* callerContext_;
  std::shared_ptr<Reported> reported_ = std::make_shared<Reported>();
  std::unique_ptr<SearchTimer> timer_;
  std::unique_ptr<DeviceSearchSession> session_;
  // USB requests wait on their device for seconds: on a thread of their own, beside the network
  // search's. Ends after worker_, whose teardown of the session stops the monitor there.
  Worker usbWorker_;
  Worker worker_;
};

}  // namespace km::search
