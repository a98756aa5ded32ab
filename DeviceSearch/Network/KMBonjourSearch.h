#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMBonjour.h"
#include "platform/Value.h"

namespace km {

// Receives device records (KMDevice) as network devices appear, are reported again and go away.
class KMDeviceObserver {
 public:
  virtual ~KMDeviceObserver() = default;
  virtual void addKMDevice(const Dictionary& device) = 0;
  virtual void updateKMDevice(const Dictionary& device) = 0;
  virtual void removeKMDevice(const Dictionary& device) = 0;
};

// The key of the application's information property list that names the service type to browse.
inline constexpr char kKMBonjourSearchServiceTypeKey[] = "BonjourNetwork";

// Turns the service events of its browsers into device events: a resolved service is reported as
// an update (as an add when no browser counts it as resolved), a service that went away as a
// remove (as an update while another browser still holds it). Runs on the thread that starts it.
// Device observers are not owned: one must unregister before it goes; it may stop or destroy the
// search from inside a callback.
class KMBonjourSearch final : public KMBonjourObserver {
 public:
  // Browses the type that the main bundle's information property list names.
  KMBonjourSearch();
  // Browses each of the given types instead, through backend.
  explicit KMBonjourSearch(std::vector<std::string> serviceTypes,
                           std::shared_ptr<dnssd::Backend> backend = dnssd::avahiBackend());
  ~KMBonjourSearch() override;
  KMBonjourSearch(const KMBonjourSearch&) = delete;
  KMBonjourSearch& operator=(const KMBonjourSearch&) = delete;

  // In order of registration; an observer registered twice is called twice.
  void addKMDeviceObserver(KMDeviceObserver* observer);
  // Removes every registration of observer.
  void removeKMDeviceObserver(KMDeviceObserver* observer);

  // Stops every browser and starts one new browser per type; earlier ones stay in the list, stopped.
  void startBrowsing();
  void stopBrowsing();

  // The types of the browsers that hold a service of that name and domain, in browser order.
  Array supportTypes(std::optional<std::string_view> name, std::optional<std::string_view> domain) const;

  void addBonjourService(const NetServiceRef& service) override;
  void removeBonjourService(const NetServiceRef& service) override;
  void resolvedBonjourService(const NetServiceRef& service) override;

  void notifyAddToKMDeviceObserver(const Dictionary& device);
  void notifyUpdateToKMDeviceObserver(const Dictionary& device);
  void notifyRemoveToKMDeviceObserver(const Dictionary& device);

  // Called whenever a browser of the latest start begins or stops browsing; set before starting.
  void setBrowseStateHandler(std::function<void()> handler) { browseStateHandler_ = std::move(handler); }
  // Why a browser of the latest start is not browsing: None when every one is or waits for the daemon.
  dnssd::Error browseError() const;
  // The type of the first browser of the latest start that failed, or of one still waiting for the
  // daemon; nothing when every one browses.
  std::optional<std::string> troubledType() const;

  const std::shared_ptr<dnssd::Backend>& backend() const { return backend_; }

  // Every browser created so far, in order of creation.
  const std::vector<std::unique_ptr<KMBonjour>>& browsers() const { return aryKMBonjour_; }

 private:
  void notify(const Dictionary& device, void (KMDeviceObserver::*event)(const Dictionary&));

  std::optional<std::vector<std::string>> serviceTypes_;  // else read from the bundle at each start
  std::shared_ptr<dnssd::Backend> backend_ = dnssd::avahiBackend();
  std::vector<KMDeviceObserver*> aryObserver_;
  std::vector<std::unique_ptr<KMBonjour>> aryKMBonjour_;
  std::size_t firstCurrentBrowser_ = 0;  // browsers before it belong to earlier starts
  std::function<void()> browseStateHandler_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace km
