#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Value.h"

// Settings: values with a default that a site may change without rebuilding. A value is looked up in
// the system-wide file, then in the bundle's resource "Settings.plist", then among the built-in
// defaults, so that a program away from its resources still works. Files are dictionaries of
// property lists; a value of another type than the built-in default is passed over. Callers must
// not log values that are secrets (community strings).
namespace km {

inline constexpr char kSystemSettingsPath[] = "/etc/kmdevice/settings.plist";

// The community of every SNMP request, and the alternate one that a device set-up may select.
inline constexpr char kSnmpCommunitySettingKey[] = "KMSNMPCommunity";
inline constexpr char kSnmpAlternateCommunitySettingKey[] = "KMSNMPAlternateCommunity";
// How long an SNMP request waits for its answer, in milliseconds, and how many times it is sent.
inline constexpr char kSnmpWaitSettingKey[] = "KMSNMPWaitMilliseconds";
inline constexpr char kSnmpAttemptsSettingKey[] = "KMSNMPAttempts";
// The DNS-SD service types the search browses after the information property list's own type.
inline constexpr char kSearchServiceTypesSettingKey[] = "KMSearchServiceTypes";
// Whether the search also asks the printers on the local IPv4 networks over SNMP.
inline constexpr char kSearchSnmpSettingKey[] = "KMSearchSNMP";
// Whether the search also asks the devices on the local networks over WS-Discovery.
inline constexpr char kSearchWsdSettingKey[] = "KMSearchWSD";
// Whether the search also lists the local scheduler's print queues.
inline constexpr char kSearchQueuesSettingKey[] = "KMSearchQueues";
// Whether the search also lists the scanners that SANE finds.
inline constexpr char kSearchScannersSettingKey[] = "KMSearchScanners";

// Domains browsed for wide-area DNS-SD services beside the system's search domains.
inline constexpr char kSearchDomainsSettingKey[] = "KMSearchDomains";

// Host names or addresses of devices that the search asks directly, for every user of the machine.
inline constexpr char kSearchAddressesSettingKey[] = "KMSearchAddresses";
// Packets per second at most that the search of an address range sends while it sweeps the range.
inline constexpr char kSearchRangeRateSettingKey[] = "KMSearchRangeRate";

// Every setting with its built-in default.
const Dictionary& builtInSettings();

// The value under key from systemFile, else from the bundle's "Settings.plist", else the built-in
// default; nothing for a key without any. Missing or unreadable files count as empty.
std::optional<Value> setting(std::string_view key, const Bundle& bundle, const std::filesystem::path& systemFile);
// The same for the main bundle and kSystemSettingsPath.
std::optional<Value> setting(std::string_view key);

std::optional<std::string> settingString(std::string_view key, const Bundle& bundle,
                                         const std::filesystem::path& systemFile);
std::optional<std::string> settingString(std::string_view key);
std::optional<std::int64_t> settingInteger(std::string_view key);
// The strings of an array setting; entries of another type are passed over.
std::vector<std::string> settingStringList(std::string_view key, const Bundle& bundle,
                                           const std::filesystem::path& systemFile);

}  // namespace km
