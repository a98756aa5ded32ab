#include "search/FoundDevices.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>
#include <utility>

#include "DeviceSearch/USB/PrtDrv/USBUtil.h"

namespace km::search {
namespace {

constexpr std::string_view kUsbSerialQuery = "?serial=";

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

bool sharesAddress(const auto& a, const auto& b) {
  return std::any_of(a.way.addresses.begin(), a.way.addresses.end(), [&](const std::string& address) {
    return std::find(b.way.addresses.begin(), b.way.addresses.end(), address) != b.way.addresses.end();
  });
}

// What a USB device's IEEE 1284 device ID names, and the TXT record an IPP-over-USB service is
// announced with repeats (usb_MFG, usb_MDL); "" when either is missing.
std::string usbIdentity(const Finding& finding) {
  if (finding.maker.empty() || finding.model.empty()) return {};
  return lower(finding.maker) + '\n' + lower(finding.model);
}

// Ways whose UUID is the device's own, not one a host announces for a service.
bool namesOwnUUID(SourceKind source) {
  return source == SourceKind::Address || source == SourceKind::Wsd || source == SourceKind::Queues ||
         source == SourceKind::Scanners || source == SourceKind::Range;
}

// Ways whose address is the device's: the answers from it, and a queue's or a scanner's device URI.
bool namesOwnAddress(SourceKind source) {
  return answersAtAddress(source) || source == SourceKind::Queues || source == SourceKind::Scanners;
}

// A service published in unicast DNS and one announced on the link, with one UUID: the
// administrator's record names the device the link announces, under a host name of the DNS's own.
bool acrossDnssd(SourceKind a, SourceKind b) {
  return (a == SourceKind::WideArea && b == SourceKind::Network) || (a == SourceKind::Network && b == SourceKind::WideArea);
}

}  // namespace

FoundDevices::FoundDevices(std::optional<std::vector<std::string>> supportedModels)
    : supportedModels_(std::move(supportedModels)) {}

bool FoundDevices::add(const Finding& finding) {
  if (finding.uri.empty()) return false;
  Entry entry;
  entry.source = finding.source;
  entry.way = DeviceWay{wayType(finding), finding.addresses, finding.uri};
  entry.model = finding.model;
  switch (finding.source) {
    case Source::Usb:
      entry.busAddress = finding.usbLocation;
      entry.usbIdentity = usbIdentity(finding);
      if (const size_t query = entry.way.uri.find(kUsbSerialQuery); query != std::string::npos) {
        entry.serial = entry.way.uri.substr(query + kUsbSerialQuery.size());
      }
      break;
    case Source::Wsd:
    case Source::Address:
    case Source::Range:
      entry.uuid = canonicalUUID(finding.uuid);
      [[fallthrough]];
    case Source::Snmp:
      // As a USB device URI writes it.
      entry.serial = CreateEncodedCFString(finding.serialNumber).value_or("");
      break;
    case Source::Network:
    case Source::WideArea:
      entry.host = lower(finding.host);
      entry.uuid = canonicalUUID(finding.uuid);
      if (finding.onLoopback) entry.usbIdentity = usbIdentity(finding);
      break;
    case Source::Queues:
    case Source::Scanners:
      // What the device URI names: a host, a device's UUID, a USB serial number as the URI writes it.
      entry.host = lower(finding.host);
      entry.uuid = canonicalUUID(finding.uuid);
      entry.serial = finding.serialNumber;
      entry.busAddress = finding.usbLocation;
      break;
  }

  // A DNS-SD service's host and addresses are what it claims, not where it was heard from, and a
  // USB device is on this computer: neither has a sender to hold to account.
  if (answersAtAddress(entry.source) && !entry.way.addresses.empty()) entry.sender = entry.way.addresses.front();

  const auto known = byURI_.find(entry.way.uri);
  if (known == byURI_.end()) {
    if (!entry.sender.empty()) {
      size_t& ways = waysBySender_[entry.sender];
      if (ways >= kMaxWaysPerSender) return false;
      ++ways;
    }
    byURI_.emplace(entry.way.uri, entries_.size());
    entries_.push_back(std::move(entry));
    return true;
  }
  // A network service reported again without a resolve (another link lost it) teaches nothing.
  if (entry.source == Source::Network && entry.host.empty()) return true;
  Entry& was = entries_[known->second];
  if (entry.model.empty()) entry.model = was.model;
  if (entry.serial.empty()) entry.serial = was.serial;
  // An update adds no way: the sender it now comes from takes it over whatever its count.
  forgetSender(was.sender);
  if (!entry.sender.empty()) ++waysBySender_[entry.sender];
  was = std::move(entry);
  return true;
}

void FoundDevices::forgetSender(const std::string& sender) {
  const auto ways = waysBySender_.find(sender);
  if (ways != waysBySender_.end() && --ways->second == 0) waysBySender_.erase(ways);
}

void FoundDevices::remove(const Finding& finding) {
  const auto known = byURI_.find(finding.uri);
  if (known == byURI_.end()) return;
  forgetSender(entries_[known->second].sender);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(known->second));
  byURI_.clear();
  for (size_t i = 0; i < entries_.size(); ++i) byURI_.emplace(entries_[i].way.uri, i);
}

std::vector<std::string> FoundDevices::deviceUUIDs() const {
  std::map<std::string, std::set<std::string>> hostUUIDs;
  for (const Entry& entry : entries_) {
    if (!entry.host.empty() && !entry.uuid.empty()) hostUUIDs[entry.host].insert(entry.uuid);
  }
  std::vector<std::string> uuids;
  for (const Entry& entry : entries_) {
    // Many printers put their UUID in some records only (IPP's, not the raw port's).
    const auto host = hostUUIDs.find(entry.host);
    const bool inherits = entry.uuid.empty() && host != hostUUIDs.end() && host->second.size() == 1;
    uuids.push_back(inherits ? *host->second.begin() : entry.uuid);
  }
  return uuids;
}

std::vector<bool> FoundDevices::agentsOfSeveralUUIDs(const std::vector<std::string>& uuids) const {
  // The UUIDs behind each address, as far as telling one from several, so that an agent looks up its
  // addresses instead of comparing itself with every entry (quadratic in the agents).
  struct Behind {
    std::string uuid;
    bool several = false;
  };
  std::unordered_map<std::string, Behind> byAddress;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (uuids[i].empty()) continue;
    for (const std::string& address : entries_[i].way.addresses) {
      Behind& behind = byAddress[address];
      if (behind.uuid.empty()) behind.uuid = uuids[i];
      behind.several = behind.several || behind.uuid != uuids[i];
    }
  }
  std::vector<bool> several(entries_.size(), false);
  for (size_t agent = 0; agent < entries_.size(); ++agent) {
    if (!answersAtAddress(entries_[agent].source)) continue;
    const std::string* one = nullptr;
    for (const std::string& address : entries_[agent].way.addresses) {
      const auto behind = byAddress.find(address);
      if (behind == byAddress.end()) continue;
      if (behind->second.several || (one && *one != behind->second.uuid)) {
        several[agent] = true;
        break;
      }
      one = &behind->second.uuid;
    }
  }
  return several;
}

std::vector<std::pair<size_t, size_t>> FoundDevices::candidatePairs(const std::vector<std::string>& uuids) const {
  std::unordered_map<std::string, std::vector<size_t>> byHost, bySerial, byBusAddress, byUsbIdentity, byUUID, byAddress;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (!entry.host.empty()) byHost[entry.host].push_back(i);
    if (!entry.serial.empty()) bySerial[entry.serial].push_back(i);
    if (!entry.busAddress.empty()) byBusAddress[entry.busAddress].push_back(i);
    if (!entry.usbIdentity.empty()) byUsbIdentity[entry.usbIdentity].push_back(i);
    if (!uuids[i].empty()) byUUID[uuids[i]].push_back(i);
    for (const std::string& address : entry.way.addresses) byAddress[address].push_back(i);
  }
  std::vector<std::pair<size_t, size_t>> pairs;
  const auto pair = [&pairs](size_t a, size_t b) {
    if (a != b) pairs.emplace_back(std::min(a, b), std::max(a, b));
  };
  const auto eachWithEach = [&](const auto& buckets) {
    for (const auto& [key, members] : buckets) {
      for (size_t x = 0; x < members.size(); ++x) {
        for (size_t y = x + 1; y < members.size(); ++y) pair(members[x], members[y]);
      }
    }
  };
  // Pairs of which one member is of the kind: a bucket's members of that kind with all its members.
  const auto eachOfKindWithEach = [&](const auto& buckets, const auto& ofKind) {
    for (const auto& [key, members] : buckets) {
      for (const size_t a : members) {
        if (!ofKind(entries_[a].source)) continue;
        for (const size_t b : members) pair(a, b);
      }
    }
  };
  eachWithEach(byHost);
  eachWithEach(bySerial);
  eachWithEach(byBusAddress);
  // A service on loopback goes with the USB device of its maker and model only when just one USB
  // device has them: of two alike, it cannot tell which it serves.
  for (const auto& [identity, members] : byUsbIdentity) {
    const auto isUsb = [this](size_t i) { return entries_[i].source == Source::Usb; };
    if (std::count_if(members.begin(), members.end(), isUsb) != 1) continue;
    const size_t usb = *std::find_if(members.begin(), members.end(), isUsb);
    for (const size_t other : members) pair(usb, other);
  }
  eachOfKindWithEach(byUUID, namesOwnUUID);
  eachOfKindWithEach(byUUID, [](Source source) { return source == Source::WideArea; });
  eachOfKindWithEach(byAddress, namesOwnAddress);
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

bool FoundDevices::sameDevice(size_t a, size_t b, const std::vector<std::string>& uuids,
                              const std::vector<bool>& severalUUIDs) const {
  const Entry& first = entries_[a];
  const Entry& second = entries_[b];
  // One host may serve several devices (a print server), each with a UUID of its own; a service
  // without one has its host's only UUID (deviceUUIDs), or with none or several, goes with the host's
  // other services without one.
  if (!first.host.empty() && first.host == second.host) return uuids[a] == uuids[b];
  if (!first.serial.empty() && first.serial == second.serial) return true;
  // The USB device at a bus address now, and the scanner SANE drives there.
  if (!first.busAddress.empty() && first.busAddress == second.busAddress) return true;
  // A USB device and a service on loopback of its maker and model (candidatePairs pairs them only
  // when no other USB device has them).
  if (!first.usbIdentity.empty() && first.usbIdentity == second.usbIdentity &&
      (first.source == Source::Usb) != (second.source == Source::Usb)) {
    return true;
  }
  // A device asked at its address or found over WS-Discovery told its own UUID, and a queue's or a
  // scanner's device URI names it (the same host may announce another UUID elsewhere, so two
  // services alone are not joined by it).
  if ((namesOwnUUID(first.source) || namesOwnUUID(second.source)) && !uuids[a].empty() && uuids[a] == uuids[b]) {
    return true;
  }
  if (acrossDnssd(first.source, second.source) && !uuids[a].empty() && uuids[a] == uuids[b]) return true;
  // An SNMP answer, or a device asked at its address, comes from an address of the device's own,
  // unless that address serves devices with several UUIDs (a print server), of which the answer
  // cannot say which it is.
  const auto joins = [&](size_t agent, size_t other) {
    return namesOwnAddress(entries_[agent].source) && entries_[other].source != Source::Usb &&
           !severalUUIDs[agent] && sharesAddress(entries_[agent], entries_[other]);
  };
  return joins(a, b) || joins(b, a);
}

std::vector<size_t> FoundDevices::deviceIndices(size_t& count) const {
  // Groups by union-find over the pairs of ways that name the same device. A group takes the UUID of
  // its first way with one, and two groups with different UUIDs are never joined, whatever pair
  // would join them.
  const std::vector<std::string> uuids = deviceUUIDs();
  const std::vector<bool> severalUUIDs = agentsOfSeveralUUIDs(uuids);
  std::vector<size_t> group(entries_.size());
  std::iota(group.begin(), group.end(), size_t{0});
  std::vector<std::string> groupUUID = uuids;
  const auto root = [&group](size_t i) {
    while (group[i] != i) i = group[i] = group[group[i]];
    return i;
  };
  // In the order of every pair (i, j), i < j, as a comparison of each with each would take them; only
  // the pairs that share what sameDevice joins by can be one device, so an office's thousand
  // services do not make a million comparisons.
  for (const auto& [i, j] : candidatePairs(uuids)) {
    const size_t ri = root(i);
    const size_t rj = root(j);
    if (ri == rj || !sameDevice(i, j, uuids, severalUUIDs)) continue;
    if (!groupUUID[ri].empty() && !groupUUID[rj].empty() && groupUUID[ri] != groupUUID[rj]) continue;
    group[rj] = ri;
    if (groupUUID[ri].empty()) groupUUID[ri] = groupUUID[rj];
  }
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<size_t> deviceOfRoot(entries_.size(), kNone);
  std::vector<size_t> indices(entries_.size());
  count = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const size_t r = root(i);
    if (deviceOfRoot[r] == kNone) deviceOfRoot[r] = count++;
    indices[i] = deviceOfRoot[r];
  }
  return indices;
}

std::vector<ModelVerdict> FoundDevices::verdicts(const std::vector<size_t>& indices, size_t count) const {
  std::vector<std::vector<std::string_view>> models(count);
  for (size_t i = 0; i < entries_.size(); ++i) models[indices[i]].push_back(entries_[i].model);
  std::vector<ModelVerdict> verdicts;
  verdicts.reserve(count);
  for (const auto& named : models) verdicts.push_back(judgeModels(named, supportedModels_));
  return verdicts;
}

std::vector<FoundDevice> FoundDevices::devices() const {
  size_t count = 0;
  const std::vector<size_t> indices = deviceIndices(count);
  std::vector<FoundDevice> devices(count);
  for (size_t i = 0; i < entries_.size(); ++i) devices[indices[i]].ways.push_back(entries_[i].way);
  std::vector<ModelVerdict> judged = verdicts(indices, count);
  for (size_t d = 0; d < count; ++d) {
    devices[d].model = std::move(judged[d].model);
    devices[d].supported = judged[d].supported;
  }
  return devices;
}

std::vector<std::string> FoundDevices::foundModels() const {
  // As devices() names them, without copying their ways: the session asks after every record.
  size_t count = 0;
  const std::vector<size_t> indices = deviceIndices(count);
  std::vector<std::string> models;
  for (ModelVerdict& verdict : verdicts(indices, count)) {
    if (verdict.supported) models.push_back(std::move(verdict.model));
  }
  return models;
}

}  // namespace km::search
