#pragma once

// The DNS-SD calls over the in-memory DNS-SD service, so that the DNS-SD module and the network
// search browse one service table in tests. Replies behave as those of Avahi's compatibility
// library: each reference has a descriptor that is readable while a reply waits, one
// DNSServiceProcessResult hands over one reply, and when the daemon stops each browse and resolve
// gets one reply with kDNSServiceErr_Unknown. Use from one thread at a time.

#include <glib.h>

#include <cstddef>
#include <map>
#include <memory>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSCalls.h"
#include "platform/dnssd/MemoryDnssd.h"

namespace km::dnssd::test {

class MemoryDnssdCalls final : public KMmDNSCalls {
 public:
  explicit MemoryDnssdCalls(MemoryDnssd& dnssd);
  ~MemoryDnssdCalls() override;
  MemoryDnssdCalls(const MemoryDnssdCalls&) = delete;
  MemoryDnssdCalls& operator=(const MemoryDnssdCalls&) = delete;

  // Queues what the service has said since (after a publish, a withdrawal, a daemon stop) on the
  // references it concerns. New operations get their first replies queued at once.
  void deliver();
  // References made and not deallocated yet.
  std::size_t references() const { return references_.size(); }

  DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* serviceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       const char* type, const char* domain, DNSServiceBrowseReply callBack,
                                       void* context) override;
  DNSServiceErrorType DNSServiceResolve(DNSServiceRef* serviceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                        const char* name, const char* type, const char* domain,
                                        DNSServiceResolveReply callBack, void* context) override;
  int DNSServiceRefSockFD(DNSServiceRef serviceRef) override;
  DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef serviceRef) override;
  void DNSServiceRefDeallocate(DNSServiceRef serviceRef) override;

  class Reference;

 private:
  struct ContextDeleter {
    void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
  };

  DNSServiceErrorType start(std::unique_ptr<Reference> reference, DNSServiceRef* serviceRef);

  MemoryDnssd& dnssd_;
  // The service reports here; deliver() runs it, which moves the reports onto the references.
  std::unique_ptr<GMainContext, ContextDeleter> context_{g_main_context_new()};
  std::map<DNSServiceRef, std::unique_ptr<Reference>> references_;
};

}  // namespace km::dnssd::test
