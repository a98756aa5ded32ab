#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "DeviceSearch/USB/KMUSBMonitor.h"
#include "platform/Bundle.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "search/AddressSearch.h"
#include "search/FoundDevices.h"
#include "search/SnmpSearch.h"
#include "search/SourceState.h"
#include "search/WsdSearch.h"

namespace km::search {

// Where a search's sources come from: the system's by default, in-memory ones in tests.
struct SearchEnvironment {
  // Empty: a KMBonjourSearch of searchServiceTypes(). May return nullptr: no network search.
  std::function<std::unique_ptr<KMBonjourSearch>()> makeNetworkSearch;
  // Empty: snmpFindPrinters unless the setting KMSearchSNMP is false. May return an empty query:
  // no SNMP search.
  std::function<SnmpQuery()> makeSnmpQuery;
  // Empty: wsdFindDevices unless the setting KMSearchWSD is false. May return an empty query: no
  // WS-Discovery search.
  std::function<WsdQuery()> makeWsdQuery;
  KMUSBMonitorEnvironment usb;
  // The hosts the address source asks. Empty: searchAddresses of the setting KMSearchAddresses and
  // the user's remembered devices. None: no address source.
  std::function<std::vector<std::string>()> addresses;
  // Empty: probeAddress.
  AddressProbe probe;
};

// One search on both sources and its matching against the model table: the search screen without
// the screen, so that the window and the command-line tool run the same search. Lives on the thread
// whose run loop delivers the events (a SearchEngine's worker); the found list and the sources'
// states may be read anywhere. Each source says whether it could search, and if not why and what
// to do, so that "nothing found" is never told when a source could not look.
class DeviceSearchSession final : public KMDeviceObserver {
 public:
  static constexpr std::chrono::milliseconds kUSBSearchDelay{100};

  // Reads the supported model names from the model table.
  DeviceSearchSession(const Bundle& bundle, SearchEnvironment environment);
  ~DeviceSearchSession() override;
  DeviceSearchSession(const DeviceSearchSession&) = delete;
  DeviceSearchSession& operator=(const DeviceSearchSession&) = delete;

  // Starts the network, SNMP, WS-Discovery and address searches now and the USB search a moment later, on the current
  // run loop; SNMP answers arrive there too.
  void startBrowsing();
  void stopBrowsing();
  void startUSBBrowsing();
  void stopUSBBrowsing();
  // The USB monitor runs on the thread that iterates context instead of the session's own, so that a
  // device slow to answer holds that thread, not the network search's; set before starting. Its
  // stop, from any thread, waits for the monitor there.
  void runUSBOn(GMainContext* context) { usbContext_ = context; }

  void addKMDevice(const Dictionary& device) override;
  void updateKMDevice(const Dictionary& device) override;
  void removeKMDevice(const Dictionary& device) override;

  // The supported model of each device found so far, in the order of devices(): once per physical
  // device however many ways found it, so that it tells what devices() tells.
  std::vector<std::string> connectedModelList() const;
  std::size_t connectedModelCount() const;
  // Every device found so far, supported or not, one entry per physical device.
  std::vector<FoundDevice> devices() const;

  // The sources that took part, in starting order: network (when there is a network search), snmp
  // (when on), wsd (when on), address (when there are addresses to ask), usb.
  std::vector<SourceState> sources() const;

  // Called with the whole found list and the sources after each change of either, on the thread of
  // the change.
  using ListObserver = std::function<void(std::vector<std::string> models, std::vector<SourceState> sources)>;
  void setListObserver(ListObserver observer) { listObserver_ = std::move(observer); }

 private:
  const Bundle bundle_;  // a copy: the session may be taken down after its caller has gone
  SearchEnvironment environment_;
  std::optional<std::vector<std::string>> searchModelList_;
  std::unique_ptr<KMBonjourSearch> mBonjourSearch_;
  std::vector<std::string> refusedTypes_;  // configured service types that are not service types
  std::unique_ptr<SnmpSearch> snmpSearch_;
  std::unique_ptr<WsdSearch> wsdSearch_;
  void startWsdSearch();
  void wsdFound(const WsdFinding& finding);
  std::vector<std::string> wsdUnread_;  // why the metadata of each device that answered was not read
  std::unique_ptr<AddressSearch> addressSearch_;
  std::vector<std::string> addressesAsked_;       // not yet answered or silent
  std::vector<std::string> addressesSilent_;      // why each silent one said nothing
  void startAddressSearch();
  void addressProbed(const KMProbeResult& result);
  void updateAddressState();
  RunLoopSource usbStartTimer_;
  GMainContext* usbContext_ = nullptr;  // else the session's own run loop
  bool usbMonitoring_ = false;
  void updateNetworkState();
  void noteUSBDrop(const KMUSBDroppedDevice& dropped);
  void noteSeen(const Dictionary& device, bool supported);
  // Takes the found list from foundDevices_; whether it changed.
  bool updateFoundLocked();
  // Changes the named source under the lock (adding it when new), then tells the observer.
  void changeSource(const char* name, const std::function<void(SourceState&)>& change);
  void notifyLocked(std::unique_lock<std::mutex>& lock);

  ListObserver listObserver_;
  mutable std::mutex listMutex_;
  std::vector<std::string> connectedModelList_;
  std::vector<SourceState> sources_;
  FoundDevices foundDevices_;
};

}  // namespace km::search
