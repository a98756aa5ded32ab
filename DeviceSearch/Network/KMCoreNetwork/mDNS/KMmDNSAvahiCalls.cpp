#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSCalls.h"
#include "platform/SharedLibrary.h"

namespace km {
namespace {

struct Library {
  decltype(&::DNSServiceBrowse) DNSServiceBrowse;
  decltype(&::DNSServiceResolve) DNSServiceResolve;
  decltype(&::DNSServiceRefSockFD) DNSServiceRefSockFD;
  decltype(&::DNSServiceProcessResult) DNSServiceProcessResult;
  decltype(&::DNSServiceRefDeallocate) DNSServiceRefDeallocate;
};

// nullptr when the library or one of its functions is missing.
const Library* library() {
  static const Library* const loaded = []() -> const Library* {
    static Library functions{};
    void* const dnssd = openSharedLibrary("libdns_sd.so.1");
#define KM_LOAD(name) loadFunction(dnssd, #name, functions.name)
    const bool complete = KM_LOAD(DNSServiceBrowse) && KM_LOAD(DNSServiceResolve) && KM_LOAD(DNSServiceRefSockFD) &&
                          KM_LOAD(DNSServiceProcessResult) && KM_LOAD(DNSServiceRefDeallocate);
#undef KM_LOAD
    return complete ? &functions : nullptr;
  }();
  return loaded;
}

class AvahiCalls final : public KMmDNSCalls {
 public:
  DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* serviceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* type, const char* domain, DNSServiceBrowseReply callBack,
                                       void* context) override {
    const Library* const dnssd = library();
    if (!dnssd) return kDNSServiceErr_Unknown;
    return dnssd->DNSServiceBrowse(serviceRef, flags, interfaceIndex, type, domain, callBack, context);
  }

  DNSServiceErrorType DNSServiceResolve(DNSServiceRef* serviceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                        const char* name, const char* type, const char* domain,
                                        DNSServiceResolveReply callBack, void* context) override {
    const Library* const dnssd = library();
    if (!dnssd) return kDNSServiceErr_Unknown;
    return dnssd->DNSServiceResolve(serviceRef, flags, interfaceIndex, name, type, domain, callBack, context);
  }

  // A reference exists only once the library is open.
  int DNSServiceRefSockFD(DNSServiceRef serviceRef) override { return library()->DNSServiceRefSockFD(serviceRef); }

  DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef serviceRef) override {
    return library()->DNSServiceProcessResult(serviceRef);
  }

  void DNSServiceRefDeallocate(DNSServiceRef serviceRef) override { library()->DNSServiceRefDeallocate(serviceRef); }
};

}  // namespace

KMmDNSCalls& KMmDNSAvahiCalls() {
  static AvahiCalls calls;
  return calls;
}

}  // namespace km
