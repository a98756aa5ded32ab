#pragma once

#include <dns_sd.h>

// The DNS-SD calls, from Avahi's compatibility library opened on first use: it brings avahi-client,
// D-Bus and systemd along, which programs that never browse should not load.
namespace km {

struct KMmDNSLibrary {
  decltype(&::DNSServiceBrowse) DNSServiceBrowse;
  decltype(&::DNSServiceResolve) DNSServiceResolve;
  decltype(&::DNSServiceRefSockFD) DNSServiceRefSockFD;
  decltype(&::DNSServiceProcessResult) DNSServiceProcessResult;
  decltype(&::DNSServiceRefDeallocate) DNSServiceRefDeallocate;
  decltype(&::TXTRecordGetValuePtr) TXTRecordGetValuePtr;
  decltype(&::TXTRecordGetItemAtIndex) TXTRecordGetItemAtIndex;
};

// nullptr when the library or one of its functions is missing.
const KMmDNSLibrary* KMmDNSLibraryGet();

}  // namespace km
