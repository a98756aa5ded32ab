/*
 * An in-memory DNS-SD backend for tests. Services are kept in a list, and each browse, resolve and
 * daemon-watch operation joins the MemoryDnssd's sets when created and leaves them when destroyed.
 * Every answer reaches its handler through deliver, later on the operation's own GMainContext, and
 * is dropped if the operation was destroyed first. Tests drive the backend with publish and
 * withdraw, which notify browses of the matching type, and with stopDaemon and startDaemon, which
 * fail pending work and inform watchers; running_, silent_, holding_ and failing_ shape how new
 * requests are answered.
 */
#include "platform/dnssd/MemoryDnssd.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/NetService.h"

namespace km::dnssd::test {
namespace {

// Runs work on context's thread later, unless the token is gone by then.
void deliver(GMainContext* context, std::weak_ptr<bool> token, std::function<void()> work) {
  // GLib owns a Call through the destroy notify below and frees it after the callback has returned
  // G_SOURCE_REMOVE or the source is destroyed unrun.
  struct Call {
    std::weak_ptr<bool> token;
    std::function<void()> work;
  };
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        // The token expires when the operation holding its shared_ptr is destroyed, and work
        // captures that operation's this, so work runs only while the operation lives.
        if (!call->token.expired()) call->work();
        return G_SOURCE_REMOVE;
      },
      new Call{std::move(token), std::move(work)}, [](gpointer data) { delete static_cast<Call*>(data); });
  g_source_attach(idle, context);
  // The attached context keeps its own reference to the source, so the source lives until it has
  // run.
  g_source_unref(idle);
}

}  // namespace

class MemoryDnssd::BrowseOperation final : public Operation {
 public:
  BrowseOperation(MemoryDnssd& owner, GMainContext* context, std::string type, BrowseHandler handler)
      : owner_(owner), context_(context), type_(std::move(type)), handler_(std::move(handler)) {
    owner_.browses_.insert(this);
  }
  ~BrowseOperation() override {
    // ownerGone_ tracks the owner's alive_; once it has expired, the owner's sets are not touched.
    if (!ownerGone_.expired()) owner_.browses_.erase(this);
  }

  void report(const BrowseEvent& event, Error error) {
    deliver(context_, token_, [this, event, error] {
      // The handler is copied before the call, so the callable survives even if the call destroys
      // this operation.
      BrowseHandler call = handler_;
      call(event, error);
    });
  }
  const std::string& type() const { return type_; }

 private:
  MemoryDnssd& owner_;
  std::weak_ptr<bool> ownerGone_ = owner_.alive_;
  GMainContext* context_;
  std::string type_;
  BrowseHandler handler_;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
};

class MemoryDnssd::ResolveOperation final : public Operation {
 public:
  ResolveOperation(MemoryDnssd& owner, GMainContext* context, ResolveHandler handler)
      : owner_(owner), context_(context), handler_(std::move(handler)) {
    owner_.resolves_.insert(this);
  }
  ~ResolveOperation() override {
    if (!ownerGone_.expired()) owner_.resolves_.erase(this);
  }

  void answer(Error error, Resolution resolution) {
    deliver(context_, token_, [this, error, resolution = std::move(resolution)]() mutable {
      // A resolve answers at most once: it leaves the owner's set and gives up its handler, and
      // the check below skips any later answer that finds no handler.
      if (!ownerGone_.expired()) owner_.resolves_.erase(this);
      ResolveHandler call = std::move(handler_);
      if (call) call(error, std::move(resolution));
    });
  }

 private:
  MemoryDnssd& owner_;
  std::weak_ptr<bool> ownerGone_ = owner_.alive_;
  GMainContext* context_;
  ResolveHandler handler_;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
};

class MemoryDnssd::WatchOperation final : public Operation {
 public:
  WatchOperation(MemoryDnssd& owner, GMainContext* context, DaemonHandler handler)
      : owner_(owner), context_(context), handler_(std::move(handler)) {
    owner_.watches_.insert(this);
  }
  ~WatchOperation() override {
    if (!ownerGone_.expired()) owner_.watches_.erase(this);
  }

  void tell(bool running) {
    deliver(context_, token_, [this, running] {
      DaemonHandler call = handler_;
      call(running);
    });
  }

 private:
  MemoryDnssd& owner_;
  std::weak_ptr<bool> ownerGone_ = owner_.alive_;
  GMainContext* context_;
  DaemonHandler handler_;
  std::shared_ptr<bool> token_ = std::make_shared<bool>(true);
};

MemoryDnssd::MemoryDnssd() = default;
MemoryDnssd::~MemoryDnssd() = default;

void MemoryDnssd::announce(const Service& service, bool removed) {
  for (BrowseOperation* browse : browses_) {
    if (browse->type() != service.type) continue;
    browse->report(BrowseEvent{service.name, service.type, service.domain, service.interfaceIndex, removed},
                   Error::None);
  }
}

void MemoryDnssd::publish(Service service) {
  // Type and domain are stored in withFinalDot form, the same form that withdraw, browse and
  // resolve compare against.
  service.type = withFinalDot(service.type);
  service.domain = withFinalDot(service.domain);
  // While the daemon is stopped, publishing only updates the list; browses started later still
  // report the service.
  if (running_) announce(service, false);
  services_.push_back(std::move(service));
}

void MemoryDnssd::withdraw(std::string_view name, std::string_view type, int interfaceIndex) {
  const std::string canonical = withFinalDot(type);
  const auto it = std::find_if(services_.begin(), services_.end(), [&](const Service& s) {
    return s.name == name && s.type == canonical && s.interfaceIndex == interfaceIndex;
  });
  if (it == services_.end()) return;
  if (running_) announce(*it, true);
  services_.erase(it);
}

void MemoryDnssd::stopDaemon() {
  running_ = false;
  // Browses and resolves are taken out of their sets before being told NoDaemon, so later publish
  // or stopDaemon calls skip them; watchers stay registered and hear false.
  for (BrowseOperation* browse : std::exchange(browses_, {})) browse->report({}, Error::NoDaemon);
  for (ResolveOperation* resolve : std::exchange(resolves_, {})) resolve->answer(Error::NoDaemon, {});
  for (WatchOperation* watch : watches_) watch->tell(false);
}

void MemoryDnssd::startDaemon() {
  running_ = true;
  for (WatchOperation* watch : watches_) watch->tell(true);
}

std::unique_ptr<Operation> MemoryDnssd::browse(GMainContext* context, std::string_view type, std::string_view,
                                               BrowseHandler handler, Error* error) {
  if (!running_) {
    *error = Error::NoDaemon;
    return nullptr;
  }
  auto browse = std::make_unique<BrowseOperation>(*this, context, withFinalDot(type), std::move(handler));
  // A daemon that does not answer never takes the browse: nothing is reported.
  if (silent_) return browse;
  BrowseEvent started;
  started.started = true;
  // The started event comes first, then one event for each published service of that type; all are
  // queued and reach the handler only after browse has returned.
  browse->report(started, Error::None);
  for (const Service& service : services_) {
    if (service.type == browse->type()) {
      browse->report(BrowseEvent{service.name, service.type, service.domain, service.interfaceIndex, false},
                     Error::None);
    }
  }
  return browse;
}

std::unique_ptr<Operation> MemoryDnssd::resolve(GMainContext* context, std::string_view name, std::string_view type,
                                                std::string_view, ResolveHandler handler, Error* error) {
  if (!running_) {
    *error = Error::NoDaemon;
    return nullptr;
  }
  // Counted even when holding_ or failing_ hold back the answer or make it fail.
  ++attempts_;
  auto resolve = std::make_unique<ResolveOperation>(*this, context, std::move(handler));
  const std::string canonical = withFinalDot(type);
  const auto it = std::find_if(services_.begin(), services_.end(),
                               [&](const Service& s) { return s.name == name && s.type == canonical; });
  // A held resolve stays pending until stopDaemon answers it with NoDaemon.
  if (holding_) return resolve;
  if (failing_ > 0 || it == services_.end()) {
    // Each forced failure uses up one of failing_: with failing_ at 2, the next two resolves fail
    // with NotFound and the third can succeed, and a name that is not found leaves the count at 0
    // rather than below.
    failing_ = std::max(0, failing_ - 1);
    resolve->answer(Error::NotFound, {});
  } else {
    resolve->answer(Error::None, it->resolution);
  }
  return resolve;
}

std::unique_ptr<Operation> MemoryDnssd::watchDaemon(GMainContext* context, DaemonHandler handler) {
  auto watch = std::make_unique<WatchOperation>(*this, context, std::move(handler));
  // A new watch hears the current state at once, queued like every other answer.
  watch->tell(running_);
  return watch;
}

}  // namespace km::dnssd::test
