#pragma once

#include <string>

#include <dns_sd.h>

// The DNS-SD calls the module makes: Avahi's compatibility library in the program, an in-memory
// service in tests. Each operation answers through the descriptor of its service reference, which
// becomes readable when a reply waits; DNSServiceProcessResult hands one waiting reply to the
// operation's callback, on the calling thread. Deallocating a reference (also from inside its own
// callback) ends the operation and closes the descriptor. When the daemon goes, each browse and
// resolve gets one reply with kDNSServiceErr_Unknown and no names, and new operations fail to start.
namespace km {

class KMmDNSCalls {
 public:
  virtual ~KMmDNSCalls() = default;

  virtual DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* serviceRef, DNSServiceFlags flags,
                                               uint32_t interfaceIndex, const char* type, const char* domain,
                                               DNSServiceBrowseReply callBack, void* context) = 0;
  // The reply's TXT record keeps the items in the order they had on the wire (RFC 6763 §6.1).
  virtual DNSServiceErrorType DNSServiceResolve(DNSServiceRef* serviceRef, DNSServiceFlags flags,
                                                uint32_t interfaceIndex, const char* name, const char* type,
                                                const char* domain, DNSServiceResolveReply callBack,
                                                void* context) = 0;
  virtual int DNSServiceRefSockFD(DNSServiceRef serviceRef) = 0;
  virtual DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef serviceRef) = 0;
  virtual void DNSServiceRefDeallocate(DNSServiceRef serviceRef) = 0;
};

// Avahi's compatibility library, opened on first use: it brings avahi-client, D-Bus and systemd
// along, which programs that never browse should not load. Without it no operation starts
// (kDNSServiceErr_Unknown). Usable from any thread.
KMmDNSCalls& KMmDNSAvahiCalls();
// Why Avahi's compatibility library could not be loaded, with the package that brings it; empty
// while it loads.
std::string KMmDNSAvahiCallsUnavailableReason();

}  // namespace km
