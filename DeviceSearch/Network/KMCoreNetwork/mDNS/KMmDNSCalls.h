#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/DnssdBackend.h"

// The DNS-SD calls the module makes, in the shape and with the codes of the DNS-SD API, served by a
// DNS-SD backend (platform/DnssdBackend.h): avahi-daemon over D-Bus in the program, the in-memory
// service in tests. Each operation answers through the descriptor of its service reference, which
// becomes readable when a reply waits; DNSServiceProcessResult hands one waiting reply to the
// operation's callback, on the calling thread. Deallocating a reference (also from inside its own
// callback) ends the operation and closes the descriptor.
namespace km {

struct KMmDNSServiceReference;
using DNSServiceRef = KMmDNSServiceReference*;
using DNSServiceFlags = std::uint32_t;
using DNSServiceErrorType = std::int32_t;

inline constexpr DNSServiceFlags kDNSServiceFlagsMoreComing = 0x1;
inline constexpr DNSServiceFlags kDNSServiceFlagsAdd = 0x2;

inline constexpr std::uint32_t kDNSServiceInterfaceIndexAny = 0;
inline constexpr std::uint32_t kDNSServiceInterfaceIndexLocalOnly = static_cast<std::uint32_t>(-1);

inline constexpr DNSServiceErrorType kDNSServiceErr_NoError = 0;
inline constexpr DNSServiceErrorType kDNSServiceErr_Unknown = -65537;
inline constexpr DNSServiceErrorType kDNSServiceErr_NoSuchName = -65538;
inline constexpr DNSServiceErrorType kDNSServiceErr_NoMemory = -65539;
inline constexpr DNSServiceErrorType kDNSServiceErr_BadParam = -65540;
inline constexpr DNSServiceErrorType kDNSServiceErr_BadReference = -65541;
inline constexpr DNSServiceErrorType kDNSServiceErr_Unsupported = -65544;
inline constexpr DNSServiceErrorType kDNSServiceErr_Timeout = -65568;

// A browse reply names an instance seen (kDNSServiceFlagsAdd) or gone; one with no error and no
// name says that the daemon took the browse.
using DNSServiceBrowseReply = void (*)(DNSServiceRef serviceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                       DNSServiceErrorType errorCode, const char* serviceName, const char* regtype,
                                       const char* replyDomain, void* context);
// port in network byte order; the TXT record keeps the items in the order they had on the wire
// (RFC 6763 §6.1).
using DNSServiceResolveReply = void (*)(DNSServiceRef serviceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                        DNSServiceErrorType errorCode, const char* fullname, const char* hosttarget,
                                        std::uint16_t port, std::uint16_t txtLen, const unsigned char* txtRecord,
                                        void* context);

// The backend's errors as DNS-SD codes: a daemon that is not there kDNSServiceErr_Unknown, one that
// does not answer (stopped or stuck) kDNSServiceErr_Timeout, a service nobody answered for
// kDNSServiceErr_NoSuchName, a refused name kDNSServiceErr_BadParam.
DNSServiceErrorType KMmDNSErrorFromBackend(dnssd::Error error);

// An operation runs on the calling thread's run loop (currentRunLoop()): its reports become
// replies on the descriptor when that run loop runs. A browse that fails, and the daemon going,
// bring one reply with the error and no names; a browse then stays quiet. A resolve replies once,
// after which its descriptor ends (DNSServiceProcessResult fails). Use each reference on the thread
// that made it.
class KMmDNSCalls {
 public:
  // backend outlives the calls.
  explicit KMmDNSCalls(dnssd::Backend& backend) : backend_(backend) {}
  KMmDNSCalls(const KMmDNSCalls&) = delete;
  KMmDNSCalls& operator=(const KMmDNSCalls&) = delete;

  // flags 0 and any interface but the local-only one; domain empty for the daemon's browse domains.
  DNSServiceErrorType DNSServiceBrowse(DNSServiceRef* serviceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                       const char* type, const char* domain, DNSServiceBrowseReply callBack,
                                       void* context);
  DNSServiceErrorType DNSServiceResolve(DNSServiceRef* serviceRef, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                                        const char* name, const char* type, const char* domain,
                                        DNSServiceResolveReply callBack, void* context);
  int DNSServiceRefSockFD(DNSServiceRef serviceRef);
  DNSServiceErrorType DNSServiceProcessResult(DNSServiceRef serviceRef);
  void DNSServiceRefDeallocate(DNSServiceRef serviceRef);

  // References made and not deallocated yet.
  std::size_t references() const { return references_; }
  dnssd::Backend& backend() const { return backend_; }

 private:
  dnssd::Backend& backend_;
  std::atomic<std::size_t> references_{0};
};

// The calls over avahi-daemon (dnssd::avahiBackend()). Usable from any thread.
KMmDNSCalls& KMmDNSAvahiCalls();

}  // namespace km
