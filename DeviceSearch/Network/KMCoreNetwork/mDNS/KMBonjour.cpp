#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMBonjour.h"

#include <algorithm>
#include <utility>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "platform/RunLoop.h"

namespace km {
namespace {

// The platform callbacks only turn events into notifications; every browsing instance picks out
// those of its own type.
int addCallBack(const NetServiceRef& service, std::uint32_t) {
  NotificationCenter::defaultCenter().post(kKMBonjourAddNotificationName, KMBonjourNotificationInfo{service});
  return 0;
}

int removeCallBack(const NetServiceRef& service, std::uint32_t) {
  NotificationCenter::defaultCenter().post(kKMBonjourRemoveNotificationName, KMBonjourNotificationInfo{service});
  return 0;
}

int resolveCallBack(const NetServiceRef& service) {
  NotificationCenter::defaultCenter().post(kKMBonjourResolveNotificationName, KMBonjourNotificationInfo{service});
  return 0;
}

// Shared by every instance, browse and resolve; constant, so threads never write it.
constexpr KMNetServiceCallBacks sBrowseCallBack{addCallBack, removeCallBack, resolveCallBack};

const NetServiceRef* serviceIn(const Notification& notification) {
  const auto* info = std::any_cast<KMBonjourNotificationInfo>(&notification.userInfo);
  return info && info->service ? &info->service : nullptr;
}

}  // namespace

// Kept with its final dot, as the daemon reports types, so that either spelling finds its services.
KMBonjour::KMBonjour(std::optional<std::string> type, std::shared_ptr<dnssd::Backend> backend)
    : type_(type ? std::optional(withFinalDot(*type)) : std::nullopt), backend_(std::move(backend)) {}

KMBonjour::~KMBonjour() { stopBrowsing(); }

void KMBonjour::addKMBonjourObserver(KMBonjourObserver* observer) {
  if (observer) aryObserver_.push_back(observer);
}

void KMBonjour::removeKMBonjourObserver(KMBonjourObserver* observer) { std::erase(aryObserver_, observer); }

void KMBonjour::startBrowsing() {
  stopBrowsing();
  if (!type_) return;
  runLoop_ = currentRunLoop();
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(this, std::string(kKMBonjourAddNotificationName),
                     [this](const Notification& n) { addKMNetService(n); });
  center.addObserver(this, std::string(kKMBonjourRemoveNotificationName),
                     [this](const Notification& n) { removeKMNetService(n); });
  center.addObserver(this, std::string(kKMBonjourResolveNotificationName),
                     [this](const Notification& n) { resolvedKMNetService(n); });
  services_.emplace();
  // A browse that cannot start leaves the table empty until the daemon is there.
  browse();
  daemonWatch_ = backend_->watchDaemon(runLoop_, [this](bool running) {
    if (!running) {
      browsingEnded(dnssd::Error::NoDaemon);
    } else if (!browserRef_) {
      browse();
    }
  });
}

void KMBonjour::browse() {
  browseError_ = dnssd::Error::None;
  browseStarted_ = false;
  KMNetServiceBrowse(&browserRef_, "", type_->c_str(), &sBrowseCallBack, backend_, &browseError_,
                     [this](dnssd::Error error) { browseStateChanged(error); });
  if (browseStateHandler_) browseStateHandler_();
}

void KMBonjour::browseStateChanged(dnssd::Error error) {
  if (error != dnssd::Error::None) {
    browsingEnded(error);
    return;
  }
  browseStarted_ = true;
  if (browseStateHandler_) browseStateHandler_();
}

void KMBonjour::browsingEnded(dnssd::Error error) {
  if (!services_) return;
  // Possibly from inside the browser's own handler, which allows that.
  KMNetServiceCancelBrowse(browserRef_.get());
  browserRef_.reset();
  browseError_ = error;
  browseStarted_ = false;
  if (browseStateHandler_) browseStateHandler_();
  // What the daemon told is void now: every resolve ends and every record goes, as a removal.
  auto records = std::exchange(*services_, {});
  for (const auto& [key, record] : records) {
    if (record.service) KMNetServiceCancelResolve(record.service);
  }
  const std::weak_ptr<const bool> alive = alive_;
  for (const auto& [key, record] : records) {
    if (alive.expired() || !services_) return;
    if (record.service) notifyRemoveToKMBonjourObserver(record.service);
  }
}

void KMBonjour::stopBrowsing() {
  daemonWatch_.reset();
  KMNetServiceCancelBrowse(browserRef_.get());
  if (services_) {
    for (const auto& [key, record] : *services_) {
      if (record.service && !record.didResolved) KMNetServiceCancelResolve(record.service);
    }
  }
  // Released at once: the handlers keep their own references to the services they still use and
  // read nothing of the table after telling the observers, who may stop browsing from there.
  services_.reset();
  browserRef_.reset();
  NotificationCenter::defaultCenter().removeObserver(this);
}

std::string KMBonjour::keyForService(std::string_view name, std::string_view type, std::string_view domain) {
  std::string key(name);
  key.append(".").append(withFinalDot(type)).append(withFinalDot(domain));
  return key;
}

const KMBonjour::Record* KMBonjour::record(std::optional<std::string_view> name, std::optional<std::string_view> type,
                                           std::optional<std::string_view> domain) const {
  if (!name || !type || !domain || !services_) return nullptr;
  const auto it = services_->find(keyForService(*name, *type, *domain));
  return it == services_->end() ? nullptr : &it->second;
}

bool KMBonjour::isServiceContained(std::optional<std::string_view> name, std::optional<std::string_view> type,
                                   std::optional<std::string_view> domain) const {
  return record(name, type, domain) != nullptr;
}

bool KMBonjour::didServiceResolved(std::optional<std::string_view> name, std::optional<std::string_view> type,
                                   std::optional<std::string_view> domain) const {
  const Record* found = record(name, type, domain);
  return found && found->didResolved;
}

NetServiceRef KMBonjour::serviceWithName(std::string_view key) const {
  if (!services_) return nullptr;
  const auto it = services_->find(key);
  return it == services_->end() ? nullptr : it->second.service;
}

void KMBonjour::notify(const NetServiceRef& service, void (KMBonjourObserver::*event)(const NetServiceRef&)) {
  const std::weak_ptr<const bool> alive = alive_;
  // A copy, so that observers may register and unregister from their callbacks.
  const std::vector<KMBonjourObserver*> observers = aryObserver_;
  for (KMBonjourObserver* observer : observers) {
    if (alive.expired()) return;
    // One that unregistered during an earlier callback is not called any more.
    if (std::find(aryObserver_.begin(), aryObserver_.end(), observer) == aryObserver_.end()) continue;
    (observer->*event)(service);
  }
}

void KMBonjour::notifyAddToKMBonjourObserver(const NetServiceRef& service) {
  notify(service, &KMBonjourObserver::addBonjourService);
}

void KMBonjour::notifyRemoveToKMBonjourObserver(const NetServiceRef& service) {
  notify(service, &KMBonjourObserver::removeBonjourService);
}

void KMBonjour::notifyResolvedToKMBonjourObserver(const NetServiceRef& service) {
  notify(service, &KMBonjourObserver::resolvedBonjourService);
}

NetServiceRef KMBonjour::serviceOfInterest(const Notification& notification) const {
  const NetServiceRef* service = serviceIn(notification);
  // Notifications are delivered on the posting thread: events of another thread's browsers are not ours.
  if (!service || !services_ || !type_ || currentRunLoop() != runLoop_) return nullptr;
  if ((*service)->type() != *type_) return nullptr;
  return *service;
}

void KMBonjour::addKMNetService(const Notification& notification) {
  const NetServiceRef service = serviceOfInterest(notification);
  if (!service) return;
  Record fresh{service, 1, false, true};
  const std::string key = keyForService(service->name(), service->type(), service->domain());
  if (const auto it = services_->find(key); it != services_->end()) {
    // Another report of a known service (one per link): count it and resolve the newest report only.
    fresh.referenceCount = it->second.referenceCount + 1;
    if (it->second.service && it->second.isValid) {
      it->second.isValid = false;
      KMNetServiceCancelResolve(it->second.service);
    }
  }
  services_->insert_or_assign(key, fresh);
  KMNetServiceResolve(service, &sBrowseCallBack);
}

void KMBonjour::removeKMNetService(const Notification& notification) {
  if (const NetServiceRef* reported = serviceIn(notification); reported && currentRunLoop() == runLoop_) {
    KMNetServiceCancelResolve(*reported);
  }
  const NetServiceRef reported = serviceOfInterest(notification);
  if (!reported) return;
  const std::string key = keyForService(reported->name(), reported->type(), reported->domain());
  const auto it = services_->find(key);
  if (it == services_->end() || !it->second.service) return;
  // From here on the record's own service, which need not be the object the notification carries;
  // held here because removing the record may drop the last reference to it.
  Record record = it->second;
  if (record.isValid) {
    record.isValid = false;
    KMNetServiceCancelResolve(record.service);
  }
  if (record.referenceCount < 2) {
    services_->erase(it);
    notifyRemoveToKMBonjourObserver(record.service);
    return;
  }
  // Still reported on another link: resolve again there.
  record.referenceCount -= 1;
  it->second = record;
  KMNetServiceResolve(record.service, &sBrowseCallBack);
}

void KMBonjour::resolvedKMNetService(const Notification& notification) {
  const NetServiceRef service = serviceOfInterest(notification);
  if (!service) return;
  Record fresh{service, 1, true, true};
  const std::string key = keyForService(service->name(), service->type(), service->domain());
  // A resolve that outlived its record makes the record again.
  if (const auto it = services_->find(key); it != services_->end()) fresh.referenceCount = it->second.referenceCount;
  services_->insert_or_assign(key, fresh);
  notifyResolvedToKMBonjourObserver(service);
}

}  // namespace km
