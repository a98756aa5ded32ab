#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/RunLoop.h"
#include "search/Source.h"
#include "search/Worker.h"

namespace km::search::test {

// What a test tells a scripted source, from any thread; it reaches the sink on the search's thread
// once the source has started, in order.
class SourceScript : public std::enable_shared_from_this<SourceScript> {
 public:
  ~SourceScript() {
    if (context_) g_main_context_unref(context_);
  }

  void found(Finding finding) {
    run([finding = std::move(finding)](SourceSink& sink) { sink.found(finding); });
  }
  void withdrawn(Finding finding) {
    run([finding = std::move(finding)](SourceSink& sink) { sink.withdrawn(finding); });
  }
  void status(std::vector<SourceProblem> problems, std::vector<SeenDevice> seen = {}) {
    run([problems = std::move(problems), seen = std::move(seen)](SourceSink& sink) { sink.status(problems, seen); });
  }
  void done() {
    run([](SourceSink& sink) { sink.done(); });
  }

  // The source's side, on the search's thread.
  void start(SourceSink& sink) {
    std::vector<std::function<void(SourceSink&)>> early;
    {
      std::lock_guard lock(mutex_);
      sink_ = &sink;
      // Held: the search's thread may end while the test still tells the script something.
      if (context_) g_main_context_unref(context_);
      context_ = g_main_context_ref(currentRunLoop());
      early.swap(early_);
    }
    for (auto& step : early) step(sink);
  }
  // A later search's source may have started with the same script by then.
  void stop(SourceSink& sink) {
    std::lock_guard lock(mutex_);
    if (sink_ == &sink) sink_ = nullptr;
  }

 private:
  void run(std::function<void(SourceSink&)> step) {
    std::lock_guard lock(mutex_);
    if (!context_) {
      early_.push_back(std::move(step));
      return;
    }
    postTo(context_, [self = shared_from_this(), step = std::move(step)] {
      SourceSink* sink;
      {
        std::lock_guard lock(self->mutex_);
        sink = self->sink_;
      }
      if (sink) step(*sink);
    });
  }

  std::mutex mutex_;
  SourceSink* sink_ = nullptr;
  GMainContext* context_ = nullptr;
  std::vector<std::function<void(SourceSink&)>> early_;
};

// A source of the given kind that does what its script says.
class ScriptedSource final : public SearchSource {
 public:
  ScriptedSource(SourceKind kind, std::shared_ptr<SourceScript> script) : kind_(kind), script_(std::move(script)) {}
  ~ScriptedSource() override { stop(); }
  SourceKind kind() const override { return kind_; }
  void start(SourceSink& sink, const StopToken&) override {
    sink_ = &sink;
    script_->start(sink);
  }
  void stop() override {
    if (sink_) script_->stop(*std::exchange(sink_, nullptr));
  }

 private:
  SourceKind kind_;
  SourceSink* sink_ = nullptr;
  std::shared_ptr<SourceScript> script_;
};

// A USB way to a device of its own per model: the same finding again is the same device.
inline Finding usbWay(const std::string& model, const std::string& serial = {}) {
  Finding finding;
  finding.source = SourceKind::Usb;
  finding.way = WayKind::Usb;
  finding.maker = "Kelmot";
  finding.model = model;
  std::string path;
  for (const char c : model) path += c == ' ' ? std::string("%20") : std::string(1, c);
  finding.uri = "usb://Kelmot/" + path + (serial.empty() ? "" : "?serial=" + serial);
  return finding;
}

}  // namespace km::search::test
