#include "platform/NetService.h"

#include <algorithm>
#include <utility>

#include "platform/RunLoop.h"

namespace km {

// Members in the order that makes destruction safe: the backend's operation goes before the
// callback it would call.
struct NetService::AsyncResolve {
  GMainContext* context = nullptr;
  ResolveCallback done;
  ResolveRetries retries;
  RunLoopSource pendingStart;  // the start, or the pause before a restart
  std::unique_ptr<dnssd::Operation> operation;
};

NetService::NetService(std::string domain, std::string type, std::string name, int interfaceIndex,
                       std::shared_ptr<dnssd::Backend> backend)
    : name_(std::move(name)),
      type_(withFinalDot(type)),
      domain_(withFinalDot(domain)),
      interfaceIndex_(interfaceIndex),
      backend_(std::move(backend)) {}

NetService::~NetService() = default;

NetServiceRef NetService::create(std::string domain, std::string type, std::string name, int interfaceIndex,
                                 std::shared_ptr<dnssd::Backend> backend) {
  return NetServiceRef(
      new NetService(std::move(domain), std::move(type), std::move(name), interfaceIndex, std::move(backend)));
}

void NetService::resolveAsync(GMainContext* context, ResolveCallback done, ResolveRetries retries) {
  cancelResolve();
  auto resolve = std::make_unique<AsyncResolve>();
  resolve->context = context;
  resolve->done = std::move(done);
  resolve->retries = retries;
  // An idle source runs after the daemon's pending events: several reports of one service that
  // arrive together cancel each other's resolves before any of them reaches the daemon.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        static_cast<NetService*>(data)->startResolve();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(idle, context);
  resolve->pendingStart = RunLoopSource(idle);
  resolve_ = std::move(resolve);
}

void NetService::startResolve() {
  dnssd::Error error = dnssd::Error::None;
  auto operation = backend_->resolve(
      resolve_->context, name_, type_, domain_,
      [this](dnssd::Error result, dnssd::Resolution resolution) { finishResolve(result, std::move(resolution)); },
      &error);
  if (!operation) {
    finishResolve(error, {});
    return;
  }
  resolve_->operation = std::move(operation);
}

void NetService::cancelResolve() { resolve_.reset(); }

void NetService::setResolution(dnssd::Resolution resolution) {
  hostName_ = std::move(resolution.hostName);
  port_ = resolution.port;
  txt_ = std::move(resolution.txt);
  addressing_ = std::move(resolution.addresses);
}

void NetService::finishResolve(dnssd::Error error, dnssd::Resolution resolution) {
  // A device that did not answer, or a daemon that failed the request or fell silent for a while
  // (busy with a large network's announcements), may do better after a pause that grows with each
  // attempt. A refused name stays refused; without a daemon there is nothing to ask until it is
  // back, and whoever follows the daemon starts anew then.
  const bool mayPass =
      error == dnssd::Error::NotFound || error == dnssd::Error::Failure || error == dnssd::Error::NoAnswer;
  if (mayPass && resolve_->retries.restarts > 0) {
    AsyncResolve& pending = *resolve_;
    const auto pause = pending.retries.firstPause;
    pending.retries.restarts -= 1;
    pending.retries.firstPause *= 2;
    // avahi-client lets a callback free the object that called it.
    pending.operation.reset();
    pending.pendingStart = scheduleTimer(pause, [this] { startResolve(); }, pending.context);
    return;
  }
  // The callback may drop the last owner of this service.
  const NetServiceRef keepAlive = weak_from_this().lock();
  std::unique_ptr<AsyncResolve> finished = std::move(resolve_);
  if (error == dnssd::Error::None) {
    hostName_ = std::move(resolution.hostName);
    port_ = resolution.port;
    txt_ = std::move(resolution.txt);
    addressing_ = std::move(resolution.addresses);
  }
  ResolveCallback done = std::move(finished->done);
  finished.reset();
  if (done) done(error);
}

bool NetService::resolveBlocking(std::chrono::milliseconds timeout) {
  if (timeout.count() <= 0) timeout = kDefaultResolveTimeout;
  const OwnRunLoop runLoop;
  std::optional<dnssd::Error> outcome;
  resolveAsync(runLoop.context(), [&outcome](dnssd::Error error) { outcome = error; });
  runRunLoopUntil([&] { return outcome.has_value(); }, timeout, runLoop.context());
  cancelResolve();
  return outcome == dnssd::Error::None;
}

NetServiceBrowser::NetServiceBrowser(Handler handler, std::shared_ptr<dnssd::Backend> backend)
    : handler_(std::move(handler)), backend_(std::move(backend)) {}

NetServiceBrowser::~NetServiceBrowser() = default;

bool NetServiceBrowser::searchForServices(GMainContext* context, std::string_view domain, std::string_view type,
                                          dnssd::Error* errorOut) {
  invalidate();
  dnssd::Error error = dnssd::Error::None;
  browse_ = backend_->browse(
      context, type, domain,
      [this](const dnssd::BrowseEvent& event, dnssd::Error failed) {
        // The handler may destroy this browser.
        Handler call = handler_;
        if (failed != dnssd::Error::None || event.started) {
          call(nullptr, 0, failed);
          return;
        }
        call(NetService::create(event.domain, event.type, event.name, event.interfaceIndex, backend_),
             event.removed ? kFlagRemove : 0, dnssd::Error::None);
      },
      &error);
  if (errorOut) *errorOut = error;
  return browse_ != nullptr;
}

void NetServiceBrowser::invalidate() { browse_.reset(); }

std::string withFinalDot(std::string_view name) {
  std::string text(name);
  if (!text.empty() && text.back() != '.') text.push_back('.');
  return text;
}

bool TxtKeyLess::operator()(std::string_view a, std::string_view b) const {
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return lower(x) < lower(y); });
}

std::optional<TxtDictionary> createDictionaryWithTxtData(std::span<const std::uint8_t> txt) {
  TxtDictionary items;
  size_t at = 0;
  while (at < txt.size()) {
    const size_t length = txt[at++];
    if (length > txt.size() - at) return std::nullopt;
    const auto item = txt.subspan(at, length);
    at += length;
    const auto equals = std::find(item.begin(), item.end(), std::uint8_t('='));
    if (equals == item.begin()) continue;  // empty item (§6.1), or no key (§6.4)
    std::string key(item.begin(), equals);
    std::optional<Bytes> value;
    if (equals != item.end()) value.emplace(equals + 1, item.end());
    items.try_emplace(std::move(key), std::move(value));
  }
  return items;
}

}  // namespace km
