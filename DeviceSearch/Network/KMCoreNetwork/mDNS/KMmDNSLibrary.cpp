/*
 * Opens the DNS-SD compatibility library on first use and looks up seven functions. Every caller
 * shares the resulting table, or null when any step failed.
 */
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSLibrary.h"

#include "platform/SharedLibrary.h"

namespace km {

const KMmDNSLibrary* KMmDNSLibraryGet() {
  // The static initializer runs once, so a failed load is never retried.
  static const KMmDNSLibrary* const library = []() -> const KMmDNSLibrary* {
    static KMmDNSLibrary loaded{};
    void* const dnssd = openSharedLibrary("libdns_sd.so.1");
#define KM_LOAD(name) loadFunction(dnssd, #name, loaded.name)
    // The chain stops at the first missing function, so the table may be partly filled, but it is
    // returned only when all seven were found.
    const bool complete = KM_LOAD(DNSServiceBrowse) && KM_LOAD(DNSServiceResolve) && KM_LOAD(DNSServiceRefSockFD) &&
                          KM_LOAD(DNSServiceProcessResult) && KM_LOAD(DNSServiceRefDeallocate) &&
                          KM_LOAD(TXTRecordGetValuePtr) && KM_LOAD(TXTRecordGetItemAtIndex);
#undef KM_LOAD
    return complete ? &loaded : nullptr;
  }();
  return library;
}

}  // namespace km
