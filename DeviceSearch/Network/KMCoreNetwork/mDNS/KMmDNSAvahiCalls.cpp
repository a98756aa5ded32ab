#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

constexpr char kLibrary[] = "libdns_sd.so.1";

struct Loaded {
  const Library* functions = nullptr;
  std::string error;  // the loader's reason when functions is null
};

const Loaded& loaded() {
  static const Loaded result = [] {
    static Library functions{};
    Loaded loaded;
    void* const dnssd = openSharedLibrary(kLibrary, &loaded.error);
#define KM_LOAD(name) loadFunction(dnssd, #name, functions.name)
    const bool complete = KM_LOAD(DNSServiceBrowse) && KM_LOAD(DNSServiceResolve) && KM_LOAD(DNSServiceRefSockFD) &&
                          KM_LOAD(DNSServiceProcessResult) && KM_LOAD(DNSServiceRefDeallocate);
#undef KM_LOAD
    if (complete) {
      loaded.functions = &functions;
    } else if (dnssd) {
      loaded.error = std::string(kLibrary) + " lacks a function this program calls";
    }
    return loaded;
  }();
  return result;
}

// nullptr when the library or one of its functions is missing.
const Library* library() { return loaded().functions; }

// avahi-client keeps a TXT record as a list built by prepending each item as it is read, and the
// compatibility library writes that list out from its head: its resolve replies carry the items in
// reverse wire order. Reversed again, the first item of a key is the first on the wire (RFC 6763
// §6.4). An item that overruns the record ends it.
std::vector<unsigned char> inWireOrder(std::uint16_t txtLen, const unsigned char* txtRecord) {
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  while (txtRecord && at < txtLen && txtRecord[at] < txtLen - at) {
    starts.push_back(at);
    at += 1 + txtRecord[at];
  }
  std::vector<unsigned char> wire;
  wire.reserve(at);
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
    wire.insert(wire.end(), txtRecord + *it, txtRecord + *it + 1 + txtRecord[*it]);
  }
  return wire;
}

// The caller's callback of one resolve, between the library and the caller.
struct ResolveReply {
  DNSServiceResolveReply callBack;
  void* context;

  static void DNSSD_API deliver(DNSServiceRef serviceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                DNSServiceErrorType errorCode, const char* fullName, const char* hostTarget,
                                uint16_t port, uint16_t txtLen, const unsigned char* txtRecord, void* context) {
    // The callback may deallocate the reference, and this record with it.
    const ResolveReply reply = *static_cast<ResolveReply*>(context);
    const std::vector<unsigned char> wire = inWireOrder(txtLen, txtRecord);
    reply.callBack(serviceRef, flags, interfaceIndex, errorCode, fullName, hostTarget, port,
                   static_cast<uint16_t>(wire.size()), txtRecord ? wire.data() : nullptr, reply.context);
  }
};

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
    auto reply = std::make_unique<ResolveReply>(ResolveReply{callBack, context});
    const DNSServiceErrorType error = dnssd->DNSServiceResolve(serviceRef, flags, interfaceIndex, name, type, domain,
                                                               &ResolveReply::deliver, reply.get());
    if (error == kDNSServiceErr_NoError) {
      const std::lock_guard lock(mutex_);
      replies_[*serviceRef] = std::move(reply);
    }
    return error;
  }

  // A reference exists only once the library is open.
  int DNSServiceRefSockFD(DNSServiceRef serviceRef) override { return library()->DNSServiceRefSockFD(serviceRef); }

  DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef serviceRef) override {
    return library()->DNSServiceProcessResult(serviceRef);
  }

  void DNSServiceRefDeallocate(DNSServiceRef serviceRef) override {
    // Out of the table before the library frees the reference, whose address a resolve started on
    // another thread may then get; freed after it.
    std::unique_ptr<ResolveReply> reply;
    {
      const std::lock_guard lock(mutex_);
      if (auto entry = replies_.extract(serviceRef)) reply = std::move(entry.mapped());
    }
    library()->DNSServiceRefDeallocate(serviceRef);
  }

 private:
  std::mutex mutex_;
  std::map<DNSServiceRef, std::unique_ptr<ResolveReply>> replies_;  // per resolve still allocated
};

}  // namespace

std::string KMmDNSAvahiCallsUnavailableReason() {
  if (library()) return {};
  return loaded().error + " (package libavahi-compat-libdnssd1)";
}

KMmDNSCalls& KMmDNSAvahiCalls() {
  static AvahiCalls calls;
  return calls;
}

}  // namespace km
