/*
 * Builds lists of per-interface IPv4 records from a NetworkInterfaces source and answers lookups
 * over them. Each listed interface becomes a dictionary of parallel address, broadcast and mask
 * arrays, which the KMSCUtil getters read by taking the first string of one array. Monitoring
 * fills the file-wide sLocalAddressArray once and then refreshes it through
 * localAddressListChangedCallback on every change. KMSCCopyMoniotringLocalIPAddress then searches
 * that list for a subnet match.
 */
#include "DeviceSearch/Network/KMCoreBase/KMSystemConfiguration.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>
#include <utility>

namespace km {
namespace {

// The monitored list: empty until monitoring starts, then replaced on every change.
std::optional<Array> sLocalAddressArray;

// Longest text the subnet search accepts: it works on 255-byte NUL-terminated buffers.
constexpr std::size_t kAddressBufferSize = 255;

Dictionary kmInterfaceRecord(const Ipv4Interface& interface) {
  Array addresses;
  Array broadcasts;
  Array masks;
  // A flag clears once any address lacks that field: with address A having a mask and address B
  // without one, masks holds only A's, and a false everyMask drops the array.
  bool everyBroadcast = true;
  bool everyMask = true;
  for (const Ipv4InterfaceAddress& entry : interface.addresses) {
    addresses.emplace_back(entry.address);
    everyBroadcast = everyBroadcast && entry.broadcast;
    everyMask = everyMask && entry.netmask;
    if (entry.broadcast) broadcasts.emplace_back(*entry.broadcast);
    if (entry.netmask) masks.emplace_back(*entry.netmask);
  }
  // The arrays are parallel, so one that would have gaps is left out.
  Dictionary record;
  if (!addresses.empty()) record.emplace(kSCPropNetIPv4Addresses, std::move(addresses));
  if (everyBroadcast && !broadcasts.empty()) record.emplace(kSCPropNetIPv4BroadcastAddresses, std::move(broadcasts));
  if (everyMask && !masks.empty()) record.emplace(kSCPropNetIPv4SubnetMasks, std::move(masks));
  return record;
}

// Strictly shorter than 255 leaves room for the NUL in a 255-byte buffer, so 254 characters pass
// and 255 fail.
bool kmFitsAddressBuffer(const std::string& text) { return text.size() < kAddressBufferSize; }

}  // namespace

int KMSCCopyCurrentLocalAddressList(std::optional<Array>* list, const NetworkInterfaces& system) {
  // Refusing a list that already holds a value makes callers reset it first, as the change handler
  // does.
  if (!list || *list) return 1;
  Ipv4InterfaceListing listing = system.listIPv4Interfaces();
  if (!listing.interfaces) return listing.error != 0 ? listing.error : kSCStatusFailed;
  Array records;
  records.reserve(listing.interfaces->size());
  for (const Ipv4Interface& interface : *listing.interfaces) records.emplace_back(kmInterfaceRecord(interface));
  *list = std::move(records);
  return 0;
}

std::ptrdiff_t KMSCUtilGetIntfNum(const Array* list) { return list ? static_cast<std::ptrdiff_t>(list->size()) : 0; }

const std::string* KMSCUtilGetAddressAtIntf(const Array* list, std::ptrdiff_t index, const char* key) {
  if (!key || index < 0 || index >= KMSCUtilGetIntfNum(list)) return nullptr;
  const Dictionary* record = (*list)[static_cast<std::size_t>(index)].dictionary();
  const Value* entry = record ? find(*record, key) : nullptr;
  const Array* values = entry ? entry->array() : nullptr;
  if (!values || values->empty()) return nullptr;
  return values->front().string();
}

const std::string* KMSCUtilGetIPAddressAtIntf(const Array* list, std::ptrdiff_t index) {
  return KMSCUtilGetAddressAtIntf(list, index, kSCPropNetIPv4Addresses);
}

const std::string* KMSCUtilGetSubnetAddressAtIntf(const Array* list, std::ptrdiff_t index) {
  return KMSCUtilGetAddressAtIntf(list, index, kSCPropNetIPv4SubnetMasks);
}

const std::string* KMSCUtilGetBroadcastAddressAtIntf(const Array* list, std::ptrdiff_t index) {
  return KMSCUtilGetAddressAtIntf(list, index, kSCPropNetIPv4BroadcastAddresses);
}

std::optional<std::string> KMSCCopyCurrentAddressWithInterfaceName(std::string_view name,
                                                                   const NetworkInterfaces& system) {
  const Ipv4InterfaceListing listing = system.listIPv4Interfaces();
  if (!listing.interfaces) return std::nullopt;
  for (const Ipv4Interface& interface : *listing.interfaces) {
    if (interface.name == name && !interface.addresses.empty()) return interface.addresses.front().address;
  }
  return std::nullopt;
}

std::optional<std::string> KMSCCopyCurrentInterfaceName(const NetworkInterfaces& system) {
  return system.primaryInterface();
}

void KMSCSetupMonitoringNotification(const NetworkInterfaces& system) {
  // Leaves an already-filled list alone, since KMSCCopyCurrentLocalAddressList returns 1 for it.
  KMSCCopyCurrentLocalAddressList(&sLocalAddressArray, system);
  // The source holds its own handle, so it stays on the run loop, and keeps its connection, until
  // the run loop itself is destroyed: monitoring, once started, is never stopped.
  auto self = std::make_shared<RunLoopSource>();
  // The callback captures system by reference, so system must outlive the run loop the source
  // stays on.
  RunLoopSource source = system.watchChanges(
      [&system, self, info = &sLocalAddressArray] { localAddressListChangedCallback(system, info); },
      currentRunLoop());
  *self = std::move(source);
}

void localAddressListChangedCallback(const NetworkInterfaces& store, std::optional<Array>* info) {
  if (!info) return;
  // The reset lets the copy call accept the slot; when the listing fails, the slot stays empty.
  info->reset();
  KMSCCopyCurrentLocalAddressList(info, store);
}

std::optional<Array> KMSCCopyMonitoringLocalAddressList() { return sLocalAddressArray; }

std::optional<std::string> KMSCCopyMoniotringLocalIPAddress(const char* address) {
  const Array* list = sLocalAddressArray ? &*sLocalAddressArray : nullptr;
  const std::ptrdiff_t count = KMSCUtilGetIntfNum(list);
  // An empty or absent monitored list, or a null address, gives nothing before any parsing.
  if (count == 0 || !address) return std::nullopt;
  in_addr target{};
  // Parsed once, outside the loop; a failed parse still lets the loop run its per-record presence
  // and length checks.
  const bool targetParsed = inet_aton(address, &target) != 0;
  for (std::ptrdiff_t index = 0; index < count; ++index) {
    const std::string* local = KMSCUtilGetIPAddressAtIntf(list, index);
    const std::string* mask = KMSCUtilGetSubnetAddressAtIntf(list, index);
    // Return, not continue: one incomplete or overlong record ends the whole search.
    if (!local || !mask || !kmFitsAddressBuffer(*local) || !kmFitsAddressBuffer(*mask)) return std::nullopt;
    in_addr localAddress{};
    in_addr maskAddress{};
    // Text that does not parse, on either side, matches nothing.
    if (!targetParsed || !inet_aton(local->c_str(), &localAddress) || !inet_aton(mask->c_str(), &maskAddress)) continue;
    if (((target.s_addr ^ localAddress.s_addr) & maskAddress.s_addr) == 0) return *local;
  }
  return std::nullopt;
}

}  // namespace km
