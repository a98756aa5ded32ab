/*
 * Builds a search's sources from the settings bundle and a SearchEnvironment. Each factory prefers
 * the environment's hook, set in tests, over the system's default. It returns nullptr when its
 * source does not apply: a setting off, nothing to ask, or a hook that returns nothing.
 * makeSources calls them in a fixed order and drops the nulls, and that order is the starting
 * order. The address, scanner, queue and range sources share one probe: environment.probe when
 * set, otherwise systemProbe of the supported models.
 */
#include "search/sources/Sources.h"

#include "platform/Settings.h"
#include "search/Addresses.h"
#include "search/ServiceTypes.h"
#include "search/sources/AddressSource.h"
#include "search/sources/NetworkSource.h"
#include "search/sources/RangeSource.h"
#include "search/sources/UsbSource.h"

namespace km::search {
namespace {

// Only a setting whose boolean is true turns a source on; an absent setting, or one whose boolean
// is not true, is off.
bool settingOn(const char* key, const Bundle& bundle) {
  const auto on = setting(key, bundle, kSystemSettingsPath);
  return on && on->boolean() == true;
}

std::unique_ptr<SearchSource> networkSource(const Bundle& bundle, const SearchEnvironment& environment) {
  // The network source has no setting: it is made unless a hook returns nullptr.
  auto search = environment.makeNetworkSearch ? environment.makeNetworkSearch()
                                              : std::make_unique<KMBonjourSearch>(searchServiceTypes(bundle));
  if (!search) return nullptr;
  return std::make_unique<NetworkSource>(std::move(search), refusedServiceTypes(bundle));
}

std::unique_ptr<SearchSource> snmpSource(const Bundle& bundle, const SearchEnvironment& environment) {
  // A hook is used whatever the setting says; the setting is read only without one, and an empty
  // query means no source.
  SnmpQuery query = environment.makeSnmpQuery ? environment.makeSnmpQuery()
                    : settingOn(kSearchSnmpSettingKey, bundle)
                        ? SnmpQuery([](const SnmpFound& found, const StopToken& stop) { snmpFindPrinters(found, stop); })
                        : SnmpQuery();
  return query ? std::make_unique<SnmpSource>(std::move(query)) : nullptr;
}

std::unique_ptr<SearchSource> wsdSource(const Bundle& bundle, const SearchEnvironment& environment) {
  WsdQuery query = environment.makeWsdQuery                   ? environment.makeWsdQuery()
                   : settingOn(kSearchWsdSettingKey, bundle) ? WsdQuery(wsdFindDevices)
                                                              : WsdQuery();
  return query ? std::make_unique<WsdSource>(std::move(query)) : nullptr;
}

std::unique_ptr<SearchSource> scannerSource(const Bundle& bundle, const SearchEnvironment& environment,
                                            const std::optional<std::vector<std::string>>& supportedModels) {
  ScannerQuery query =
      environment.makeScannerQuery ? environment.makeScannerQuery()
      : settingOn(kSearchScannersSettingKey, bundle)
          ? systemScanners(environment.probe ? environment.probe : systemProbe(supportedModels), supportedModels)
          : ScannerQuery();
  return query ? std::make_unique<ScannerSource>(std::move(query), supportedModels) : nullptr;
}

std::unique_ptr<SearchSource> addressSource(const Bundle& bundle, const SearchEnvironment& environment,
                                            const std::optional<std::vector<std::string>>& supportedModels) {
  std::vector<std::string> hosts = environment.addresses
                                       ? environment.addresses()
                                       : searchAddresses(bundle, kSystemSettingsPath, rememberedAddressesPath(), {});
  // No hosts, from the hook or the settings, means no address source.
  if (hosts.empty()) return nullptr;
  // Hosts a test gives are not the user's: their answers are counted nowhere.
  return std::make_unique<AddressSource>(std::move(hosts),
                                         environment.probe ? environment.probe : systemProbe(supportedModels),
                                         supportedModels,
                                         environment.addresses ? std::nullopt : rememberedAddressesPath());
}

// The scheduler's answer, within the decision's first period; a generic queue's device then as the
// address source asks one.
constexpr std::chrono::milliseconds kQueuesTimeout{2000};

std::unique_ptr<SearchSource> queueSource(const Bundle& bundle, const SearchEnvironment& environment,
                                          const std::optional<std::vector<std::string>>& supportedModels) {
  // The scheduler query gets kQueuesTimeout, and queue devices are asked with the same probe as
  // the address source.
  QueueQuery query = environment.makeQueueQuery ? environment.makeQueueQuery()
                     : settingOn(kSearchQueuesSettingKey, bundle)
                         ? systemQueues(kQueuesTimeout, environment.probe ? environment.probe : systemProbe(supportedModels))
                         : QueueQuery();
  return query ? std::make_unique<QueueSource>(std::move(query), supportedModels) : nullptr;
}

std::unique_ptr<SearchSource> wideAreaSource(const Bundle& bundle, const SearchEnvironment& environment) {
  // With a hook, only the hook decides; without one there is no setting, and the source exists
  // when the system's request has domains.
  if (environment.makeWideAreaQuery) {
    WideAreaQuery query = environment.makeWideAreaQuery();
    return query ? std::make_unique<WideAreaSource>(std::move(query)) : nullptr;
  }
  widearea::WideAreaRequest request = systemWideAreaRequest(bundle);
  if (request.domains.empty()) return nullptr;
  // The waiting problems are worked out before the request is moved into the query.
  std::vector<SourceProblem> waiting = wideAreaWaiting(request);
  return std::make_unique<WideAreaSource>(wideAreaQuery(std::move(request)), std::move(waiting));
}

std::unique_ptr<SearchSource> rangeSource(const Bundle& bundle, const SearchEnvironment& environment,
                                          const std::optional<std::vector<std::string>>& supportedModels) {
  std::vector<std::string> ranges =
      environment.ranges ? environment.ranges() : searchRanges(rememberedAddressesPath(), {});
  if (ranges.empty()) return nullptr;
  // The user's own ranges are counted in the remembered file; a run's (--range) are not remembered.
  return std::make_unique<RangeSource>(std::move(ranges),
                                       environment.probe ? environment.probe : systemProbe(supportedModels),
                                       supportedModels, environment.ranges ? std::nullopt : rememberedAddressesPath(),
                                       environment.rangeSweep.value_or(rangeSweepOptions(bundle)));
}

}  // namespace

widearea::WideAreaRequest systemWideAreaRequest(const Bundle& bundle) {
  widearea::WideAreaRequest request;
  // The resolver's configuration is read first because configuredDomains joins its search domains
  // with the setting's.
  request.resolver = widearea::systemResolverConfig();
  request.domains = widearea::configuredDomains(
      request.resolver, settingStringList(kSearchDomainsSettingKey, bundle, kSystemSettingsPath));
  request.types = searchServiceTypes(bundle);
  return request;
}

SearchSources makeSources(const Bundle& bundle, const SearchEnvironment& environment,
                          const std::optional<std::vector<std::string>>& supportedModels, GMainContext* usbContext) {
  // The array's order is the starting order; the USB source is always made, and extra may be null.
  std::unique_ptr<SearchSource> made[] = {
      networkSource(bundle, environment),
      snmpSource(bundle, environment),
      wsdSource(bundle, environment),
      scannerSource(bundle, environment, supportedModels),
      addressSource(bundle, environment, supportedModels),
      queueSource(bundle, environment, supportedModels),
      wideAreaSource(bundle, environment),
      std::make_unique<UsbSource>(environment.usb, usbContext),
      environment.extra ? environment.extra() : nullptr,
      rangeSource(bundle, environment, supportedModels),
  };
  SearchSources sources;
  for (auto& source : made) {
    // Null entries are skipped, and the rest keep the array's order.
    if (source) sources.push_back(std::move(source));
  }
  return sources;
}

}  // namespace km::search
