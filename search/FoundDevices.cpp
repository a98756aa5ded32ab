#include "search/FoundDevices.h"

#include <algorithm>
#include <numeric>

#include "DeviceSearch/KMDevice.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "DeviceSearch/USB/PrtDrv/USBUtil.h"

namespace km::search {
namespace {

constexpr std::string_view kUsbSerialQuery = "?serial=";

std::string text(const Dictionary& device, std::string_view key) {
  const Value* value = find(device, key);
  return value && value->string() ? *value->string() : std::string();
}

bool flag(const Dictionary& device, std::string_view key) {
  const Value* value = find(device, key);
  return value && value->boolean().value_or(false);
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

// A UUID as RFC 4122 writes it in any case, with or without its URN prefix.
std::string canonicalUUID(std::string uuid) {
  uuid = lower(std::move(uuid));
  if (uuid.starts_with("urn:uuid:")) uuid.erase(0, 9);
  return uuid;
}

}  // namespace

FoundDevices::FoundDevices(std::optional<std::vector<std::string>> supportedModels)
    : supportedModels_(std::move(supportedModels)) {}

void FoundDevices::add(const Dictionary& device) {
  Entry entry;
  entry.way.uri = text(device, kKMDeviceDeviceURIKey);
  if (entry.way.uri.empty()) return;
  entry.model = text(device, kKMDeviceMDLKey);
  if (const Value* addresses = find(device, kKMDeviceAddressKey); addresses && addresses->array()) {
    for (const Value& address : *addresses->array()) {
      if (address.string()) entry.way.addresses.push_back(*address.string());
    }
  }
  if (flag(device, kKMDeviceIsUSBKey)) {
    entry.source = Source::Usb;
    entry.way.type = "usb";
    if (const size_t query = entry.way.uri.find(kUsbSerialQuery); query != std::string::npos) {
      entry.serial = entry.way.uri.substr(query + kUsbSerialQuery.size());
    }
  } else if (entry.way.uri.starts_with(kKMDeviceSnmpURIScheme)) {
    entry.source = Source::Snmp;
    entry.way.type = "snmp";
    entry.serial = CreateEncodedCFString(text(device, kKMDeviceSerialNumberKey)).value_or("");
  } else {
    entry.source = Source::Network;
    // The service's own type: the record's list holds every type under which its name is seen.
    const auto service = KMNetServiceParseDeviceURI(entry.way.uri);
    const Value* types = find(device, kKMDeviceTypeKey);
    if (service) {
      entry.way.type = service->type;
    } else if (types && types->array() && !types->array()->empty() && types->array()->front().string()) {
      entry.way.type = *types->array()->front().string();
    }
    entry.host = lower(text(device, kKMDeviceHostNameKey));
    entry.uuid = canonicalUUID(text(device, kKMDeviceUUIDKey));
  }

  const auto known = std::find_if(entries_.begin(), entries_.end(),
                                  [&](const Entry& e) { return e.way.uri == entry.way.uri; });
  if (known == entries_.end()) {
    entries_.push_back(std::move(entry));
  } else if (entry.source != Source::Network || !entry.host.empty()) {
    // A network service reported again without a resolve (another link lost it) teaches nothing.
    *known = std::move(entry);
  }
}

void FoundDevices::remove(const Dictionary& device) {
  const std::string uri = text(device, kKMDeviceDeviceURIKey);
  std::erase_if(entries_, [&](const Entry& e) { return e.way.uri == uri; });
}

bool FoundDevices::supported(const std::string& model) const {
  return supportedModels_ &&
         std::find(supportedModels_->begin(), supportedModels_->end(), model) != supportedModels_->end();
}

bool FoundDevices::sameDevice(const Entry& a, const Entry& b) {
  // One host may serve several devices (a print server), each with a UUID of its own; services
  // without one are told apart by their host alone.
  if (!a.host.empty() && a.host == b.host) return a.uuid == b.uuid;
  if (!a.serial.empty() && a.serial == b.serial) return true;
  // An SNMP answer comes from an address of the device's own.
  const auto shareAddress = [](const Entry& agent, const Entry& service) {
    if (agent.source != Source::Snmp || service.source != Source::Network) return false;
    const auto& theirs = service.way.addresses;
    return std::any_of(agent.way.addresses.begin(), agent.way.addresses.end(), [&](const std::string& address) {
      return std::find(theirs.begin(), theirs.end(), address) != theirs.end();
    });
  };
  return shareAddress(a, b) || shareAddress(b, a);
}

std::vector<FoundDevice> FoundDevices::devices() const {
  // Groups by union-find over the pairs of ways that name the same device.
  std::vector<size_t> group(entries_.size());
  std::iota(group.begin(), group.end(), size_t{0});
  const auto root = [&group](size_t i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  for (size_t i = 0; i < entries_.size(); ++i) {
    for (size_t j = i + 1; j < entries_.size(); ++j) {
      if (sameDevice(entries_[i], entries_[j])) group[root(j)] = root(i);
    }
  }
  std::vector<FoundDevice> devices;
  std::vector<size_t> roots;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const size_t r = root(i);
    auto at = std::find(roots.begin(), roots.end(), r);
    if (at == roots.end()) {
      roots.push_back(r);
      devices.emplace_back();
      at = roots.end() - 1;
    }
    FoundDevice& device = devices[static_cast<size_t>(at - roots.begin())];
    const Entry& entry = entries_[i];
    if (!device.supported && (device.model.empty() || supported(entry.model)) && !entry.model.empty()) {
      device.model = entry.model;
      device.supported = supported(entry.model);
    }
    device.ways.push_back(entry.way);
  }
  return devices;
}

}  // namespace km::search
