#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NetService.h"
#include "platform/NotificationCenter.h"

namespace km {

// The notifications through which browse and resolve events reach every browsing KMBonjour. The
// first two names are shared with the USB side, whose payload is a device record (a Dictionary);
// each side ignores the other's payload by its type.
inline constexpr std::string_view kKMBonjourAddNotificationName = "addNotificationInternal";
inline constexpr std::string_view kKMBonjourRemoveNotificationName = "removeNotificationInternal";
inline constexpr std::string_view kKMBonjourResolveNotificationName = "resolveNotificationInternal";

// The payload of those notifications.
struct KMBonjourNotificationInfo {
  NetServiceRef service;
};

class KMBonjourObserver {
 public:
  virtual ~KMBonjourObserver() = default;
  virtual void addBonjourService(const NetServiceRef& service) = 0;
  virtual void removeBonjourService(const NetServiceRef& service) = 0;
  virtual void resolvedBonjourService(const NetServiceRef& service) = 0;
};

// Browses the services of one type, keeps a table of them, resolves each and tells its observers
// when a service has been resolved (again) and when it has gone. It follows the daemon: when the
// daemon goes, every record is withdrawn (reported as gone) and its resolve ends; when it is back,
// browsing starts again. All of it runs on the thread that called startBrowsing, inside its run
// loop. Observers are not owned: one must unregister before it goes. An observer may stop, or even
// destroy, the browser from inside a callback.
class KMBonjour {
 public:
  explicit KMBonjour(std::optional<std::string> type,
                     std::shared_ptr<dnssd::Backend> backend = dnssd::avahiBackend());
  ~KMBonjour();
  KMBonjour(const KMBonjour&) = delete;
  KMBonjour& operator=(const KMBonjour&) = delete;

  const std::optional<std::string>& type() const { return type_; }

  void addKMBonjourObserver(KMBonjourObserver* observer);
  // Removes every registration of observer.
  void removeKMBonjourObserver(KMBonjourObserver* observer);

  // Starts afresh (every record of an earlier run is dropped); does nothing more without a type.
  void startBrowsing();
  // Stops browsing and forgets all records; harmless when not browsing.
  void stopBrowsing();
  // Whether a browse of the latest start (or of the daemon's return since) is running or asked for.
  bool isBrowsing() const { return browserRef_ != nullptr; }
  // Whether the daemon has taken that browse.
  bool browseStarted() const { return browseStarted_; }
  // Why the browse is not running: None while browsing or waiting for the daemon, or before the first start.
  dnssd::Error browseError() const { return browseError_; }
  // Called after each browse attempt, when the daemon takes it, when it fails and when the daemon
  // goes, so a caller can tell its user.
  void setBrowseStateHandler(std::function<void()> handler) { browseStateHandler_ = std::move(handler); }

  // name "." type domain: "Office Printer._ipp._tcp.local." (the name is not escaped); type and
  // domain with or without their final dot.
  static std::string keyForService(std::string_view name, std::string_view type, std::string_view domain);
  bool isServiceContained(std::optional<std::string_view> name, std::optional<std::string_view> type,
                          std::optional<std::string_view> domain) const;
  bool didServiceResolved(std::optional<std::string_view> name, std::optional<std::string_view> type,
                          std::optional<std::string_view> domain) const;
  // The service of the record stored under a whole record key (not a bare instance name).
  NetServiceRef serviceWithName(std::string_view key) const;

  void notifyAddToKMBonjourObserver(const NetServiceRef& service);
  void notifyRemoveToKMBonjourObserver(const NetServiceRef& service);
  void notifyResolvedToKMBonjourObserver(const NetServiceRef& service);

  // Handlers of the three notifications.
  void addKMNetService(const Notification& notification);
  void removeKMNetService(const Notification& notification);
  void resolvedKMNetService(const Notification& notification);

 private:
  struct Record {
    NetServiceRef service;
    int referenceCount = 1;  // browse reports outstanding: +1 per report, -1 per removal
    bool didResolved = false;
    bool isValid = true;  // false once a later report or a removal cancelled this record's resolve
  };

  // The notification's service when it is of this browser's type and complete, else null.
  NetServiceRef serviceOfInterest(const Notification& notification) const;
  const Record* record(std::optional<std::string_view> name, std::optional<std::string_view> type,
                       std::optional<std::string_view> domain) const;
  void notify(const NetServiceRef& service, void (KMBonjourObserver::*event)(const NetServiceRef&));
  void browse();
  void browseStateChanged(dnssd::Error error);
  // The browse ended (error says why): every record is withdrawn, as a removal.
  void browsingEnded(dnssd::Error error);

  std::optional<std::string> type_;
  std::shared_ptr<dnssd::Backend> backend_;
  std::unique_ptr<dnssd::Operation> daemonWatch_;
  std::unique_ptr<NetServiceBrowser> browserRef_;
  dnssd::Error browseError_ = dnssd::Error::None;
  bool browseStarted_ = false;
  std::function<void()> browseStateHandler_;
  std::optional<std::map<std::string, Record, std::less<>>> services_;  // only while browsing
  std::vector<KMBonjourObserver*> aryObserver_;
  GMainContext* runLoop_ = nullptr;  // of the thread that started browsing
  // Lets a notification loop see that an observer destroyed this browser.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace km
