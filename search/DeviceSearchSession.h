#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bundle.h"
#include "platform/StopToken.h"
#include "search/FoundDevices.h"
#include "search/Source.h"
#include "search/SourceStatus.h"
#include "search/sources/Sources.h"

namespace km::search {

// A finding and when it came, counted from the start of the search.
struct TimedFinding {
  Finding finding;
  std::chrono::milliseconds after{0};
};

// What one source did in a search: its findings in the order they came (a withdrawn way included),
// and when it ended its search, if it has.
struct SourceRecord {
  SourceKind kind = SourceKind::Network;
  std::vector<TimedFinding> findings;
  std::optional<std::chrono::milliseconds> endedAfter;
};

// One search on every source and its matching against the model table: the search screen without
// the screen, so that the window and the command-line tool run the same search. Lives on the thread
// whose run loop delivers the sources' events (a SearchEngine's worker); what it found and the
// sources' states may be read anywhere. Each source says whether it could search, and if not why,
// so that "nothing found" is never told when a source could not look.
class DeviceSearchSession final {
 public:
  // Reads the supported model names from the model table.
  DeviceSearchSession(const Bundle& bundle, SearchEnvironment environment);
  ~DeviceSearchSession();
  DeviceSearchSession(const DeviceSearchSession&) = delete;
  DeviceSearchSession& operator=(const DeviceSearchSession&) = delete;

  // Makes the sources and starts them, on the current run loop.
  void startBrowsing();
  // Stops them without waiting for any device; nothing changes afterwards.
  void stopBrowsing();
  // The USB monitor runs on the thread that iterates context instead of the session's own, so that a
  // device slow to answer holds that thread, not the network search's; set before starting.
  void runUSBOn(GMainContext* context) { usbContext_ = context; }

  // The supported model of each device found so far, in the order of devices(): once per physical
  // device however many ways found it.
  std::vector<std::string> connectedModelList() const;
  std::size_t connectedModelCount() const;
  // Every device found so far, supported or not, one entry per physical device.
  std::vector<FoundDevice> devices() const;
  // The sources that took part, in starting order.
  std::vector<SourceStatus> sources() const;
  // What each of them found, in the same order.
  std::vector<SourceRecord> records() const;

  // Called with the whole found list and the sources after each change of either, on the session's
  // thread.
  using ListObserver = std::function<void(std::vector<std::string> models, std::vector<SourceStatus> sources)>;
  void setListObserver(ListObserver observer) { listObserver_ = std::move(observer); }

 private:
  class Sink;
  // Under the lock: the found list anew, and whether it changed.
  bool updateFoundLocked();
  void notifyLocked(std::unique_lock<std::mutex>& lock);

  const Bundle bundle_;  // a copy: the session may be taken down after its caller has gone
  SearchEnvironment environment_;
  std::optional<std::vector<std::string>> searchModelList_;
  GMainContext* usbContext_ = nullptr;  // else the session's own run loop
  std::chrono::steady_clock::time_point started_;
  StopToken stop_;
  SearchSources sources_;
  std::vector<std::unique_ptr<Sink>> sinks_;  // one per source, in its order

  ListObserver listObserver_;
  mutable std::mutex listMutex_;
  std::vector<std::string> connectedModelList_;
  std::vector<SourceStatus> statuses_;  // one per source, in its order
  std::vector<SourceRecord> records_;   // likewise
  FoundDevices foundDevices_;
};

}  // namespace km::search
