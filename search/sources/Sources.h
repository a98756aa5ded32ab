#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMBonjourSearch.h"
#include "DeviceSearch/USB/KMUSBMonitor.h"
#include "platform/Bundle.h"
#include "search/AddressSearch.h"
#include "search/RangeSearch.h"
#include "search/Source.h"
#include "search/sources/QueueSource.h"
#include "search/sources/ScannerSource.h"
#include "search/sources/SnmpSource.h"
#include "search/sources/WideAreaSource.h"
#include "search/sources/WsdSource.h"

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
  // Empty: systemScanners unless the setting KMSearchScanners is false. May return an empty query:
  // no scanners source.
  std::function<ScannerQuery()> makeScannerQuery;
  KMUSBMonitorEnvironment usb;
  // The hosts the address source asks. Empty: searchAddresses of the setting KMSearchAddresses and
  // the user's remembered devices. None: no address source.
  std::function<std::vector<std::string>()> addresses;
  // Empty: systemProbe.
  AddressProbe probe;
  // A source beside the system's, started last (a test's scripted one); may be empty.
  std::function<std::unique_ptr<SearchSource>()> extra;
  // Empty: systemQueues unless the setting KMSearchQueues is false. May return an empty query: no
  // queue source.
  std::function<QueueQuery()> makeQueueQuery;
  // Empty: a browse of systemWideAreaRequest, when it has domains. May return an empty query: no
  // wide-area source.
  std::function<WideAreaQuery()> makeWideAreaQuery;
  // The address ranges the range source asks. Empty: the user's remembered ranges. None: no range
  // source.
  std::function<std::vector<std::string>()> ranges;
  // How a range is swept; none: rangeSweepOptions of the settings.
  std::optional<KMSweepOptions> rangeSweep;
};

// The system's wide-area browse: the search domains of its DNS configuration and of the setting
// KMSearchDomains, for the service types of searchServiceTypes().
widearea::WideAreaRequest systemWideAreaRequest(const Bundle& bundle);

// A search's sources, in starting order: network (when there is a network search), snmp (when on),
// wsd (when on), scanners (when on), address (when there are addresses to ask), queues (when on),
// wide-area (when there are domains to browse), usb (its monitor on the thread that iterates
// usbContext), the environment's extra one, and range (when there are ranges to ask).
// supportedModels: the model table's names.
SearchSources makeSources(const Bundle& bundle, const SearchEnvironment& environment,
                          const std::optional<std::vector<std::string>>& supportedModels, GMainContext* usbContext);

}  // namespace km::search
