/*
 * Adapts the service events of one or more KMBonjour browsers into device records sent to
 * registered KMDeviceObserver pointers. Each startBrowsing() stops the browsers it has and appends
 * one new browser per type, so firstCurrentBrowser_ marks where the latest start begins.
 * browseError() and troubledType() look only from that point on, while supportTypes() and the
 * choice between add, update and remove consult every browser in the list. Notifications go
 * through notify(), which tolerates observers unregistering or destroying the search in the middle
 * of a callback.
 */
#include "DeviceSearch/Network/KMBonjourSearch.h"

#include <algorithm>

#include "DeviceSearch/KMDevice.h"
#include "platform/Bundle.h"

namespace km {
namespace {

std::optional<std::string> configuredServiceType() {
  const auto bundle = Bundle::main();
  // No main bundle, a missing key or a value that is not a string all give nullopt, which becomes
  // a browser without a type.
  if (!bundle) return std::nullopt;
  const Value* type = find(bundle->infoDictionary(), kKMBonjourSearchServiceTypeKey);
  if (!type || !type->string()) return std::nullopt;
  return *type->string();
}

}  // namespace

KMBonjourSearch::KMBonjourSearch() = default;

KMBonjourSearch::KMBonjourSearch(std::vector<std::string> serviceTypes, std::shared_ptr<dnssd::Backend> backend)
    : serviceTypes_(std::move(serviceTypes)), backend_(std::move(backend)) {}

KMBonjourSearch::~KMBonjourSearch() { stopBrowsing(); }

void KMBonjourSearch::addKMDeviceObserver(KMDeviceObserver* observer) {
  if (observer) aryObserver_.push_back(observer);
}

void KMBonjourSearch::removeKMDeviceObserver(KMDeviceObserver* observer) { std::erase(aryObserver_, observer); }

void KMBonjourSearch::startBrowsing() {
  // Without a configured type there is one browser without a type, which browses nothing.
  std::vector<std::optional<std::string>> types;
  if (serviceTypes_) {
    types.assign(serviceTypes_->begin(), serviceTypes_->end());
  } else {
    types.push_back(configuredServiceType());
  }
  // Stopping first also detaches this search from the older browsers, so they report no more
  // events to it.
  stopBrowsing();
  // The index is taken before appending, so the first new browser lands here.
  firstCurrentBrowser_ = aryKMBonjour_.size();
  for (auto& type : types) {
    auto browser = std::make_unique<KMBonjour>(std::move(type), backend_);
    browser->addKMBonjourObserver(this);
    browser->setBrowseStateHandler(browseStateHandler_);
    // Listed before it starts: a state report during the start asks browseError(), which must see it.
    aryKMBonjour_.push_back(std::move(browser));
    aryKMBonjour_.back()->startBrowsing();
  }
}

dnssd::Error KMBonjourSearch::browseError() const {
  for (std::size_t i = firstCurrentBrowser_; i < aryKMBonjour_.size(); ++i) {
    if (aryKMBonjour_[i]->browseError() != dnssd::Error::None) return aryKMBonjour_[i]->browseError();
  }
  return dnssd::Error::None;
}

std::optional<std::string> KMBonjourSearch::troubledType() const {
  const auto failed = [](const auto& browser) { return browser->browseError() != dnssd::Error::None; };
  // A browser with no type is never counted as waiting.
  const auto waiting = [](const auto& browser) { return browser->type() && !browser->browseStarted(); };
  const auto current = aryKMBonjour_.begin() + static_cast<std::ptrdiff_t>(firstCurrentBrowser_);
  auto it = std::find_if(current, aryKMBonjour_.end(), failed);
  // A failed browser is preferred; a waiting one is reported only when none has failed.
  if (it == aryKMBonjour_.end()) it = std::find_if(current, aryKMBonjour_.end(), waiting);
  if (it == aryKMBonjour_.end()) return std::nullopt;
  return (*it)->type();
}

void KMBonjourSearch::stopBrowsing() {
  for (const auto& browser : aryKMBonjour_) {
    browser->stopBrowsing();
    browser->removeKMBonjourObserver(this);
  }
}

Array KMBonjourSearch::supportTypes(std::optional<std::string_view> name, std::optional<std::string_view> domain) const {
  Array types;
  // Without a name no type can match, so the array is empty.
  if (!name) return types;
  for (const auto& browser : aryKMBonjour_) {
    const auto& type = browser->type();
    if (type && browser->isServiceContained(name, *type, domain)) types.emplace_back(*type);
  }
  return types;
}

void KMBonjourSearch::addBonjourService(const NetServiceRef&) {
  // Reported only once resolved: until then the TXT record with the model name is unknown.
}

void KMBonjourSearch::resolvedBonjourService(const NetServiceRef& service) {
  if (!service) return;
  const Dictionary device = KMDevice::initWithService(service.get(), supportTypes(service->name(), service->domain()));
  // The count runs over every browser, stopped ones included, that holds the service under that
  // name, type and domain and has resolved it.
  const int resolvedBy = static_cast<int>(std::count_if(aryKMBonjour_.begin(), aryKMBonjour_.end(), [&](const auto& b) {
    return b->isServiceContained(service->name(), service->type(), service->domain()) &&
           b->didServiceResolved(service->name(), service->type(), service->domain());
  }));
  if (resolvedBy > 0) {
    notifyUpdateToKMDeviceObserver(device);
  } else {
    notifyAddToKMDeviceObserver(device);
  }
}

void KMBonjourSearch::removeBonjourService(const NetServiceRef& service) {
  if (!service) return;
  const Dictionary device = KMDevice::initWithService(service.get(), supportTypes(service->name(), service->domain()));
  // While any browser still holds the service, the device is kept and reported again with the
  // types that remain in its record.
  const bool stillHeld = std::any_of(aryKMBonjour_.begin(), aryKMBonjour_.end(), [&](const auto& b) {
    return b->isServiceContained(service->name(), service->type(), service->domain());
  });
  if (stillHeld) {
    notifyUpdateToKMDeviceObserver(device);
  } else {
    notifyRemoveToKMDeviceObserver(device);
  }
}

void KMBonjourSearch::notify(const Dictionary& device, void (KMDeviceObserver::*event)(const Dictionary&)) {
  // alive_ dies with this object, so an observer that destroys the search inside its callback
  // stops the loop before members are touched again.
  const std::weak_ptr<const bool> alive = alive_;
  // Iterating a copy lets observers add or remove registrations during a callback; an observer
  // removed in the meantime is skipped by the check below.
  const std::vector<KMDeviceObserver*> observers = aryObserver_;
  for (KMDeviceObserver* observer : observers) {
    if (alive.expired()) return;
    if (std::find(aryObserver_.begin(), aryObserver_.end(), observer) == aryObserver_.end()) continue;
    (observer->*event)(device);
  }
}

void KMBonjourSearch::notifyAddToKMDeviceObserver(const Dictionary& device) { notify(device, &KMDeviceObserver::addKMDevice); }

void KMBonjourSearch::notifyUpdateToKMDeviceObserver(const Dictionary& device) {
  notify(device, &KMDeviceObserver::updateKMDevice);
}

void KMBonjourSearch::notifyRemoveToKMDeviceObserver(const Dictionary& device) {
  notify(device, &KMDeviceObserver::removeKMDevice);
}

}  // namespace km
