#include "search/DeviceSearchSession.h"

#include <algorithm>

#include "DeviceSearch/KMDevice.h"
#include "platform/Settings.h"
#include "search/ModelInfo.h"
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

const std::string* modelOf(const Dictionary& device) {
  const Value* model = find(device, kKMDeviceMDLKey);
  return model ? model->string() : nullptr;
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
    mBonjourSearch_->addKMDeviceObserver(this);
    mBonjourSearch_->startBrowsing();
  }
  SnmpQuery snmpQuery;
  if (environment_.makeSnmpQuery) {
    snmpQuery = environment_.makeSnmpQuery();
  } else if (const auto on = setting(kSearchSnmpSettingKey, bundle_, kSystemSettingsPath); on && on->boolean() == true) {
    snmpQuery = [](const SnmpFound& found) { snmpFindPrinters(found); };
  }
  if (snmpQuery) snmpSearch_ = std::make_unique<SnmpSearch>(std::move(snmpQuery), [this](Dictionary device) {
    addKMDevice(device);
  });
  usbStartTimer_ = scheduleTimer(kUSBSearchDelay, [this] { startUSBBrowsing(); });
}

void DeviceSearchSession::stopBrowsing() {
  usbStartTimer_.cancel();
  if (mBonjourSearch_) {
    mBonjourSearch_->stopBrowsing();
    mBonjourSearch_->removeKMDeviceObserver(this);
    mBonjourSearch_.reset();
  }
  snmpSearch_.reset();
  stopUSBBrowsing();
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
  // A failed start simply finds no USB devices.
  usbMonitoring_ = KMUSBMonitoringStart(&sKMUSBServiceContext, environment_.usb) == 0;
}

void DeviceSearchSession::stopUSBBrowsing() {
  NotificationCenter::defaultCenter().removeObserver(this);
  if (usbMonitoring_) KMUsBMonitoringEnd();
  usbMonitoring_ = false;
}

void DeviceSearchSession::addKMDevice(const Dictionary& device) {
  {
    std::lock_guard lock(listMutex_);
    foundDevices_.add(device);
  }
  const std::string* model = modelOf(device);
  if (!model || !searchModelList_) return;
  if (std::find(searchModelList_->begin(), searchModelList_->end(), *model) == searchModelList_->end()) return;
  std::vector<std::string> models;
  {
    std::lock_guard lock(listMutex_);
    connectedModelList_.push_back(*model);
    models = connectedModelList_;
  }
  if (listObserver_) listObserver_(std::move(models));
}

void DeviceSearchSession::updateKMDevice(const Dictionary& device) { addKMDevice(device); }

void DeviceSearchSession::removeKMDevice(const Dictionary& device) {
  const std::string* model = modelOf(device);
  std::vector<std::string> models;
  {
    std::lock_guard lock(listMutex_);
    foundDevices_.remove(device);
    if (!model) return;
    if (std::erase(connectedModelList_, *model) == 0) return;
    models = connectedModelList_;
  }
  if (listObserver_) listObserver_(std::move(models));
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
