#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/NetworkInterfaces.h"
#include "platform/Value.h"

// The computer's own IPv4 interfaces. A local address list is an array with one record per
// interface that is up and has IPv4 addresses, in interface-index order, without the interface's
// name. A record is a dictionary of up to three parallel arrays of dotted-decimal strings; the
// masks and broadcast addresses are present only when every address of the interface has one.
//
// Functions that take a NetworkInterfaces ask it afresh on every call; by default they ask the
// system, for the calling thread's network namespace.
namespace km {

inline constexpr char kSCPropNetIPv4Addresses[] = "Addresses";
inline constexpr char kSCPropNetIPv4BroadcastAddresses[] = "BroadcastAddresses";
inline constexpr char kSCPropNetIPv4SubnetMasks[] = "SubnetMasks";

// Status when the system failed without giving a reason.
inline constexpr int kSCStatusFailed = 1001;

// 0 and a new list in *list, which must be empty; 1 when list is null or already holds a list
// (left unchanged); otherwise the errno of the failed listing, or kSCStatusFailed.
int KMSCCopyCurrentLocalAddressList(std::optional<Array>* list,
                                    const NetworkInterfaces& system = systemNetworkInterfaces());

// The number of records; 0 for a null list.
std::ptrdiff_t KMSCUtilGetIntfNum(const Array* list);
// The first string of the record's array under key, borrowed from the list; null when the index is
// out of range, the record is not a dictionary, or the key is absent, not an array or empty.
const std::string* KMSCUtilGetAddressAtIntf(const Array* list, std::ptrdiff_t index, const char* key);
const std::string* KMSCUtilGetIPAddressAtIntf(const Array* list, std::ptrdiff_t index);
const std::string* KMSCUtilGetSubnetAddressAtIntf(const Array* list, std::ptrdiff_t index);
const std::string* KMSCUtilGetBroadcastAddressAtIntf(const Array* list, std::ptrdiff_t index);

// The first IPv4 address of the named interface, when it is up and has one.
std::optional<std::string> KMSCCopyCurrentAddressWithInterfaceName(
    std::string_view name, const NetworkInterfaces& system = systemNetworkInterfaces());
// The interface of the IPv4 default route.
std::optional<std::string> KMSCCopyCurrentInterfaceName(const NetworkInterfaces& system = systemNetworkInterfaces());

// Fills the monitored list, unless it already holds one, and from then on replaces it on the
// calling thread's run loop after every change, for as long as that run loop exists. system must
// outlive the run loop. The monitored list and the two functions below belong to that thread.
void KMSCSetupMonitoringNotification(const NetworkInterfaces& system = systemNetworkInterfaces());
// The change handler: replaces *info with a fresh list from store, or with nothing when that fails.
void localAddressListChangedCallback(const NetworkInterfaces& store, std::optional<Array>* info);
// A copy of the monitored list; nothing before monitoring started or after a failed re-read.
std::optional<Array> KMSCCopyMonitoringLocalAddressList();
// The monitored list's first address that lies in the same subnet as address (IPv4 text as
// inet_aton(3) reads it), trying the records in order. The search ends with nothing at the first
// record that lacks an address or a mask, or holds one of 255 bytes or more.
std::optional<std::string> KMSCCopyMoniotringLocalIPAddress(const char* address);

}  // namespace km
