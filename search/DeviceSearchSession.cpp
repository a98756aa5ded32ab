#include "search/DeviceSearchSession.h"

#include <algorithm>
#include <cstdio>

#include "DeviceSearch/KMDevice.h"
#include "platform/Settings.h"
#include "search/Addresses.h"
#include "search/ModelInfo.h"
#include "search/ModelVerdict.h"
#include "search/ServiceTypes.h"

namespace km::search {
namespace {

constexpr char kAddNotification[] = "addNotificationInternal";
constexpr char kRemoveNotification[] = "removeNotificationInternal";

// The monitor keeps a pointer to its context while it runs, hence static storage.
KMUSBServiceContext sKMUSBServiceContext;

// Posts the device record of a reported USB device; one never reported (no URI) posts nothing. The
// monitor reports only devices whose ID has both fields, so empty text is a field present but empty.
int postUSBDevice(const MyPrivateData& record, const char* name) {
  if (record.deviceURI.empty()) return 0;
  NotificationCenter::defaultCenter().post(
      name, KMDevice::initWithUsbMFG(record.MFG.c_str(), record.MDL.c_str(), record.deviceURI.c_str()));
  return 0;
}

int usbServiceAddCallBack(const MyPrivateData& record) { return postUSBDevice(record, kAddNotification); }
int usbServiceRemoveCallBack(const MyPrivateData& record) { return postUSBDevice(record, kRemoveNotification); }

const std::string* stringOf(const Dictionary& device, const char* key) {
  const Value* value = find(device, key);
  return value ? value->string() : nullptr;
}

const std::string* modelOf(const Dictionary& device) { return stringOf(device, kKMDeviceMDLKey); }

constexpr char kNetworkSource[] = "network";
constexpr char kUSBSource[] = "usb";
constexpr char kSnmpSource[] = "snmp";
constexpr char kAddressSource[] = "address";
constexpr char kWsdSource[] = "wsd";

// The name of the source a device record came from.
const char* sourceOf(const Dictionary& device) {
  switch (KMDevice::sourceOf(device)) {
    case KMDeviceSource::Usb:
      return kUSBSource;
    case KMDeviceSource::Address:
      return kAddressSource;
    case KMDeviceSource::Wsd:
      return kWsdSource;
    case KMDeviceSource::Snmp:
      return kSnmpSource;
    case KMDeviceSource::Network:
      break;
  }
  return kNetworkSource;
}

// Why the network could not be searched, for the user; type names the browse that failed.
void describeNetworkError(SourceState& source, dnssd::Error error, const std::string& type,
                          const dnssd::Backend& backend) {
  source.state = SourceState::kOk;
  source.reason.clear();
  source.remedy.clear();
  switch (error) {
    case dnssd::Error::None:
      return;
    case dnssd::Error::NoDaemon:
      source.state = "no-daemon";
      source.reason = "avahi-daemon is not running, so the network could not be searched";
      source.remedy = "start it with 'sudo systemctl enable --now avahi-daemon' (package avahi-daemon)";
      return;
    case dnssd::Error::NoAnswer:
      source.state = "no-answer";
      source.reason = "no answer from avahi-daemon, so the network could not be searched";
      source.remedy = "restart it with 'sudo systemctl restart avahi-daemon'; see 'systemctl status avahi-daemon'";
      return;
    case dnssd::Error::Unavailable:
      source.state = "unavailable";
      source.reason = "the network could not be searched: " + backend.unavailableReason();
      source.remedy = "install the package " + backend.unavailablePackage();
      return;
    case dnssd::Error::BadName:
    case dnssd::Error::NotFound:
    case dnssd::Error::Failure:
      break;
  }
  source.state = "failed";
  source.reason = "avahi-daemon refused to browse " + (type.empty() ? std::string("the network") : type) + " (" +
                  dnssd::errorName(error) + ")";
  source.remedy = "see 'systemctl status avahi-daemon' and the system log";
}

}  // namespace

DeviceSearchSession::DeviceSearchSession(const Bundle& bundle, SearchEnvironment environment)
    : bundle_(bundle),
      environment_(std::move(environment)),
      searchModelList_(ModelInfo::getModelNameList(bundle)),
      foundDevices_(searchModelList_) {}

DeviceSearchSession::~DeviceSearchSession() { stopBrowsing(); }

void DeviceSearchSession::startBrowsing() {
  mBonjourSearch_ = environment_.makeNetworkSearch ? environment_.makeNetworkSearch()
                                                   : std::make_unique<KMBonjourSearch>(searchServiceTypes(bundle_));
  if (mBonjourSearch_) {
    refusedTypes_ = refusedServiceTypes(bundle_);
    mBonjourSearch_->addKMDeviceObserver(this);
    mBonjourSearch_->setBrowseStateHandler([this] { updateNetworkState(); });
    mBonjourSearch_->startBrowsing();
    updateNetworkState();
  }
  SnmpQuery snmpQuery;
  if (environment_.makeSnmpQuery) {
    snmpQuery = environment_.makeSnmpQuery();
  } else if (const auto on = setting(kSearchSnmpSettingKey, bundle_, kSystemSettingsPath); on && on->boolean() == true) {
    snmpQuery = [](const SnmpFound& found, const StopToken& cancel) { snmpFindPrinters(found, cancel); };
  }
  if (snmpQuery) {
    // The broadcast either reaches the local networks or finds nobody: the source works either way.
    changeSource(kSnmpSource, [](SourceState&) {});
    snmpSearch_ = std::make_unique<SnmpSearch>(std::move(snmpQuery), [this](Dictionary device) { addKMDevice(device); });
  }
  startWsdSearch();
  startAddressSearch();
  usbStartTimer_ = scheduleTimer(kUSBSearchDelay, [this] { startUSBBrowsing(); },
                                 usbContext_ ? usbContext_ : currentRunLoop());
}

void DeviceSearchSession::stopBrowsing() {
  usbStartTimer_.cancel();
  if (mBonjourSearch_) {
    mBonjourSearch_->stopBrowsing();
    mBonjourSearch_->removeKMDeviceObserver(this);
    mBonjourSearch_.reset();
  }
  snmpSearch_.reset();
  wsdSearch_.reset();
  addressSearch_.reset();
  if (usbContext_) {
    invokeAndWait(usbContext_, [this] { stopUSBBrowsing(); });
  } else {
    stopUSBBrowsing();
  }
}

void DeviceSearchSession::startWsdSearch() {
  WsdQuery query;
  if (environment_.makeWsdQuery) {
    query = environment_.makeWsdQuery();
  } else if (const auto on = setting(kSearchWsdSettingKey, bundle_, kSystemSettingsPath); on && on->boolean() == true) {
    query = wsdFindDevices;
  }
  if (!query) return;
  wsdUnread_.clear();
  // Working from the start: the discovery tells otherwise only when it ends.
  changeSource(kWsdSource, [](SourceState&) {});
  wsdSearch_ = std::make_unique<WsdSearch>(std::move(query), [this](WsdFinding finding) { wsdFound(finding); });
}

void DeviceSearchSession::wsdFound(const WsdFinding& finding) {
  if (const auto* device = std::get_if<WsdDevice>(&finding)) {
    if (!device->metadata.read()) {
      wsdUnread_.push_back("the metadata of " + device->from + " could not be read (" + device->metadata.error + ")");
    }
    if (device->printer() || device->scanner()) {
      addKMDevice(KMDevice::initWithWsdDevice(*device));
      return;
    }
    // Neither a printer nor a scanner (a computer announced by wsdd or Samba): seen, never found,
    // under the name it gives itself, its model telling nothing of it.
    const WsdMetadata& metadata = device->metadata.metadata;
    SeenDevice seen{metadata.manufacturer, metadata.friendlyName.empty() ? metadata.modelName : metadata.friendlyName,
                    false};
    if (seen.model.empty()) return;
    changeSource(kWsdSource, [&seen](SourceState& source) {
      if (std::find(source.seen.begin(), source.seen.end(), seen) == source.seen.end()) source.seen.push_back(seen);
    });
    return;
  }
  const auto& discovery = std::get<WsdDiscovery>(finding);
  changeSource(kWsdSource, [&](SourceState& source) {
    source.reason.clear();
    source.remedy.clear();
    switch (discovery.failure) {
      case WsdFailure::None:
        break;
      case WsdFailure::NoInterface:
        source.state = "unavailable";
        source.reason = "WS-Discovery could not search: " + WsdFailureText(discovery);
        source.remedy = "connect this computer to the printer's network";
        return;
      case WsdFailure::NoSocket:
      case WsdFailure::SendFailed:
        source.state = "failed";
        source.reason = "WS-Discovery could not search: " + WsdFailureText(discovery);
        source.remedy = "check that the firewall lets multicast UDP out to port 3702 and its answers in";
        return;
    }
    std::vector<std::string> left = wsdUnread_;
    if (discovery.refusedCount > 0) {
      std::string refused = std::to_string(discovery.refusedCount) + " answers were left out (";
      for (std::size_t i = 0; i < discovery.refused.size(); ++i) refused += (i ? "; " : "") + discovery.refused[i];
      left.push_back(refused + ")");
    }
    for (const auto& text : left) source.reason += (source.reason.empty() ? "" : "; ") + text;
    if (!source.reason.empty()) source.remedy = "see 'kmdev wsd probe' for what each device answered";
  });
}

void DeviceSearchSession::startAddressSearch() {
  std::vector<std::string> hosts = environment_.addresses
                                       ? environment_.addresses()
                                       : searchAddresses(bundle_, kSystemSettingsPath, rememberedAddressesPath(), {});
  if (hosts.empty()) return;
  addressesAsked_ = hosts;
  addressesSilent_.clear();
  updateAddressState();
  AddressProbe probe = environment_.probe ? environment_.probe : probeAddress;
  addressSearch_ = std::make_unique<AddressSearch>(
      [hosts = std::move(hosts), probe = std::move(probe)](const AddressSearch::Deliver& found,
                                                           const StopToken& cancel) {
        probeAddresses(hosts, probe, found, cancel);
      },
      [this](KMProbeResult result) { addressProbed(result); });
}

void DeviceSearchSession::addressProbed(const KMProbeResult& result) {
  std::erase(addressesAsked_, result.host);
  // A remembered device that no longer answers is told as such, never found.
  if (!result.answered()) addressesSilent_.push_back(describeSilence(result));
  updateAddressState();
  // Every way's record names the device by the verdict, as the probe command and the address dialog
  // do, so that the merge cannot take the model of a way that the verdict passed over.
  const std::string model = judgeProbe(result, searchModelList_).model;
  for (const auto& answer : result.answers) {
    if (answer.answered()) addKMDevice(KMDevice::initWithProbedWay(result, answer, model));
  }
}

void DeviceSearchSession::updateAddressState() {
  changeSource(kAddressSource, [this](SourceState& source) {
    source.state = SourceState::kOk;
    source.reason.clear();
    source.remedy.clear();
    if (addressesAsked_.empty() && addressesSilent_.empty()) return;
    source.state = "no-answer";
    for (const auto& silent : addressesSilent_) source.reason += (source.reason.empty() ? "" : "; ") + silent;
    if (!addressesAsked_.empty()) {
      std::string waiting;
      for (const auto& host : addressesAsked_) waiting += (waiting.empty() ? "" : ", ") + host;
      source.reason += (source.reason.empty() ? "" : "; ") + std::string("no answer yet from ") + waiting;
    }
    source.remedy = "check that the device is switched on and reachable at that address; the addresses asked are " +
                    std::string(kSearchAddressesSettingKey) + " in " + kSystemSettingsPath;
    if (const auto remembered = rememberedAddressesPath()) source.remedy += " and those remembered in " + remembered->string();
  });
}

void DeviceSearchSession::startUSBBrowsing() {
  stopUSBBrowsing();
  auto& center = NotificationCenter::defaultCenter();
  // The network browser posts its own payloads under the same names; only device records count.
  center.addObserver(this, kAddNotification, [this](const Notification& n) {
    if (const auto* device = std::any_cast<Dictionary>(&n.userInfo)) addKMDevice(*device);
  });
  center.addObserver(this, kRemoveNotification, [this](const Notification& n) {
    if (const auto* device = std::any_cast<Dictionary>(&n.userInfo)) removeKMDevice(*device);
  });
  sKMUSBServiceContext.addCallBack = usbServiceAddCallBack;
  sKMUSBServiceContext.removeCallBack = usbServiceRemoveCallBack;
  // The source takes part from now on, working until the monitor says otherwise.
  changeSource(kUSBSource, [](SourceState&) {});
  KMUSBMonitorEnvironment usb = environment_.usb;
  usb.dropped = [this, toolObserver = environment_.usb.dropped](const KMUSBDroppedDevice& dropped) {
    noteUSBDrop(dropped);
    if (toolObserver) toolObserver(dropped);
  };
  usbMonitoring_ = KMUSBMonitoringStart(&sKMUSBServiceContext, std::move(usb)) == 0;
  if (!usbMonitoring_) {
    changeSource(kUSBSource, [](SourceState& source) {
      source.state = "unavailable";
      source.reason = "the USB devices could not be listed (libusb found no USB host)";
      source.remedy = "check that /dev/bus/usb exists and is readable";
    });
  }
}

void DeviceSearchSession::updateNetworkState() {
  if (!mBonjourSearch_) return;
  const std::optional<std::string> troubled = mBonjourSearch_->troubledType();
  dnssd::Error error = mBonjourSearch_->browseError();
  // A browse the daemon has not taken yet counts as one it does not answer: the decision may come
  // before the answer, and must not claim that the network was searched.
  if (error == dnssd::Error::None && troubled) error = dnssd::Error::NoAnswer;
  changeSource(kNetworkSource, [&](SourceState& source) {
    describeNetworkError(source, error, troubled.value_or(""), *mBonjourSearch_->backend());
    if (source.working() && !refusedTypes_.empty()) {
      std::string refused;
      for (const auto& type : refusedTypes_) refused += (refused.empty() ? "'" : ", '") + type + "'";
      source.reason = "left out of the search, not being DNS-SD service types: " + refused;
      source.remedy = std::string("correct ") + kSearchServiceTypesSettingKey + " in " + kSystemSettingsPath;
    }
  });
}

void DeviceSearchSession::noteUSBDrop(const KMUSBDroppedDevice& dropped) {
  if (dropped.reason != KMUSBDropReason::NoPermission) return;
  changeSource(kUSBSource, [&dropped](SourceState& source) {
    char device[16];
    std::snprintf(device, sizeof device, "%04x:%04x", static_cast<unsigned>(dropped.vendorID),
                  static_cast<unsigned>(dropped.productID));
    source.state = "no-permission";
    source.reason = std::string("this user may not open the USB device ") + device +
                    (dropped.deviceName.empty() ? "" : " (" + dropped.deviceName + ")");
    source.remedy = KMUSBPermissionRemedy();
  });
}

void DeviceSearchSession::noteSeen(const Dictionary& device, bool supported) {
  const std::string* model = modelOf(device);
  if (!model) return;
  const std::string* maker = stringOf(device, kKMDeviceMFGKey);
  SeenDevice seen{maker ? *maker : std::string(), *model, supported};
  changeSource(sourceOf(device), [&seen](SourceState& source) {
    if (std::find(source.seen.begin(), source.seen.end(), seen) == source.seen.end()) source.seen.push_back(seen);
  });
}

void DeviceSearchSession::changeSource(const char* name, const std::function<void(SourceState&)>& change) {
  std::unique_lock lock(listMutex_);
  auto it = std::find_if(sources_.begin(), sources_.end(), [name](const SourceState& s) { return s.name == name; });
  if (it == sources_.end()) {
    SourceState added;
    added.name = name;
    it = sources_.insert(sources_.end(), std::move(added));
  }
  change(*it);
  notifyLocked(lock);
}

void DeviceSearchSession::notifyLocked(std::unique_lock<std::mutex>& lock) {
  std::vector<std::string> models = connectedModelList_;
  std::vector<SourceState> sources = sources_;
  lock.unlock();
  if (listObserver_) listObserver_(std::move(models), std::move(sources));
}

std::vector<SourceState> DeviceSearchSession::sources() const {
  std::lock_guard lock(listMutex_);
  return sources_;
}

void DeviceSearchSession::stopUSBBrowsing() {
  NotificationCenter::defaultCenter().removeObserver(this);
  if (usbMonitoring_) KMUsBMonitoringEnd();
  usbMonitoring_ = false;
}

bool DeviceSearchSession::updateFoundLocked() {
  std::vector<std::string> models = foundDevices_.foundModels();
  if (models == connectedModelList_) return false;
  connectedModelList_ = std::move(models);
  return true;
}

void DeviceSearchSession::addKMDevice(const Dictionary& device) {
  std::unique_lock lock(listMutex_);
  // A record the grouping drops (its sender has added its fill) is neither found nor seen.
  if (!foundDevices_.add(device)) return;
  const bool changed = updateFoundLocked();
  const std::string* model = modelOf(device);
  if (!model) {
    if (changed) notifyLocked(lock);
    return;
  }
  lock.unlock();
  noteSeen(device, judgeModels({*model}, searchModelList_).supported);  // tells the observer the found list too
}

void DeviceSearchSession::updateKMDevice(const Dictionary& device) { addKMDevice(device); }

void DeviceSearchSession::removeKMDevice(const Dictionary& device) {
  std::unique_lock lock(listMutex_);
  foundDevices_.remove(device);
  if (updateFoundLocked()) notifyLocked(lock);
}

std::vector<std::string> DeviceSearchSession::connectedModelList() const {
  std::lock_guard lock(listMutex_);
  return connectedModelList_;
}

std::size_t DeviceSearchSession::connectedModelCount() const {
  std::lock_guard lock(listMutex_);
  return connectedModelList_.size();
}

std::vector<FoundDevice> DeviceSearchSession::devices() const {
  std::lock_guard lock(listMutex_);
  return foundDevices_.devices();
}

}  // namespace km::search
