#pragma once

#include <memory>
#include <vector>

#include "platform/StopToken.h"
#include "search/Finding.h"
#include "search/SourceStatus.h"

namespace km::search {

// Where a source hands what it learns, always on the thread whose run loop the search runs on.
class SourceSink {
 public:
  virtual ~SourceSink() = default;
  // A way to a device, new or updated (same URI).
  virtual void found(Finding finding) = 0;
  // A way that is gone, by its URI.
  virtual void withdrawn(const Finding& finding) = 0;
  // What the source can do now and what it saw beyond its findings; replaces what it said before.
  virtual void status(std::vector<SourceProblem> problems, std::vector<SeenDevice> seen) = 0;
  // The source has ended its search: nothing more will be found, though a way may still go.
  virtual void done() = 0;
};

// One way of searching for devices. Started once, on the search's thread; every call to the sink
// comes on that thread. Its blocking work ends at once when stop is cancelled.
class SearchSource {
 public:
  virtual ~SearchSource() = default;
  virtual SourceKind kind() const = 0;
  virtual void start(SourceSink& sink, const StopToken& stop) = 0;
  // Returns at once: the sink is not called afterwards. The destructor may then wait the moment
  // the source's threads take to see stop.
  virtual void stop() = 0;
};

using SearchSources = std::vector<std::unique_ptr<SearchSource>>;

}  // namespace km::search
