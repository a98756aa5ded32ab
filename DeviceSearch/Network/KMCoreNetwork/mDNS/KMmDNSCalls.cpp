/*
 * Serves the DNS-SD calls from a dnssd backend. Browse and resolve each make a
 * KMmDNSServiceReference whose socket-pair read end is the descriptor the caller watches. The
 * backend's reports arrive on the calling thread's run loop. Each is wrapped as a closure, queued,
 * and signalled by one byte on the write end. DNSServiceProcessResult reads one byte and runs the
 * oldest closure with the reference. Deallocation deletes the reference, which drops the backend
 * operation before closing both ends, and references_ counts references made and not yet
 * deallocated.
 */
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSCalls.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/NetService.h"
#include "platform/RunLoop.h"

namespace km {

// One operation: its replies wait in a queue, one byte each in the socket pair, whose read end is
// the reference's descriptor. Closing the write end makes the descriptor end after the last reply.
struct KMmDNSServiceReference {
  using Reply = std::function<void(DNSServiceRef self)>;

  KMmDNSServiceReference() {
    // On failure both ends stay -1; the calls then return kDNSServiceErr_NoMemory, and queue drops
    // every report.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) ends[0] = ends[1] = -1;
  }
  ~KMmDNSServiceReference() {
    // The backend's report callback holds a raw pointer to this reference, so the operation must
    // go before the queue and descriptors do.
    operation.reset();  // no report after this
    for (const int end : ends) {
      if (end >= 0) close(end);
    }
  }
  KMmDNSServiceReference(const KMmDNSServiceReference&) = delete;
  KMmDNSServiceReference& operator=(const KMmDNSServiceReference&) = delete;

  void queue(Reply reply) {
    // With the write end closed, by endAfterQueued or a failed socketpair, a report is dropped, so
    // the queue never holds a reply without its byte.
    if (ends[1] < 0) return;
    replies.push_back(std::move(reply));
    const char byte = 1;
    (void)!write(ends[1], &byte, 1);
  }
  void endAfterQueued() {
    // std::exchange marks the end closed before closing it, so neither a second call nor the
    // destructor closes it again; bytes already written stay readable, after which read returns 0.
    if (ends[1] >= 0) close(std::exchange(ends[1], -1));
  }
  // The next reply, once its byte has been read; empty when the descriptor has none.
  Reply take() {
    char byte = 0;
    // There are two cases. On the nonblocking socket a read with no byte waiting fails; after
    // endAfterQueued and the last byte, it returns 0. Both give an empty Reply.
    if (read(ends[0], &byte, 1) != 1 || replies.empty()) return {};
    Reply reply = std::move(replies.front());
    replies.pop_front();
    return reply;
  }

  int ends[2] = {-1, -1};  // read end (the descriptor), write end
  std::deque<Reply> replies;
  std::unique_ptr<dnssd::Operation> operation;
};

namespace {

// name "." type domain, with the dots and backslashes of the name escaped (RFC 6763 §4.3).
std::string fullName(std::string_view name, std::string_view type, std::string_view domain) {
  std::string full;
  for (const char c : name) {
    // Example: name "A.b\c" becomes "A\.b\\c"; with type "_ipp._tcp." and domain "local." the
    // result is "A\.b\\c._ipp._tcp.local.". Type and domain are appended as given, so they must
    // carry their own final dots.
    if (c == '.' || c == '\\') full += '\\';
    full += c;
  }
  return full.append(".").append(type).append(domain);
}

}  // namespace

DNSServiceErrorType KMmDNSErrorFromBackend(dnssd::Error error) {
  switch (error) {
    case dnssd::Error::None:
      return kDNSServiceErr_NoError;
    case dnssd::Error::BadName:
      return kDNSServiceErr_BadParam;
    case dnssd::Error::NoAnswer:
      return kDNSServiceErr_Timeout;
    case dnssd::Error::NotFound:
      return kDNSServiceErr_NoSuchName;
    case dnssd::Error::NoDaemon:
    case dnssd::Error::Failure:
    case dnssd::Error::Unavailable:
      // These three, and any value the switch does not list, end as kDNSServiceErr_Unknown.
      break;
  }
  return kDNSServiceErr_Unknown;
}

DNSServiceErrorType KMmDNSCalls::DNSServiceBrowse(DNSServiceRef* serviceRef, DNSServiceFlags flags,
                                                  std::uint32_t interfaceIndex, const char* type, const char* domain,
                                                  DNSServiceBrowseReply callBack, void* context) {
  if (!serviceRef || !type || !callBack) return kDNSServiceErr_BadParam;
  if (flags != 0 || interfaceIndex == kDNSServiceInterfaceIndexLocalOnly) return kDNSServiceErr_Unsupported;
  auto reference = std::make_unique<KMmDNSServiceReference>();
  // The socket pair could not be made.
  if (reference->ends[0] < 0) return kDNSServiceErr_NoMemory;
  dnssd::Error error = dnssd::Error::None;
  reference->operation = backend_.browse(
      currentRunLoop(), type, domain ? domain : "",
      [queue = reference.get(), callBack, context](const dnssd::BrowseEvent& event, dnssd::Error failed) {
        if (failed != dnssd::Error::None) {
          queue->queue([callBack, context, code = KMmDNSErrorFromBackend(failed)](DNSServiceRef self) {
            callBack(self, 0, 0, code, nullptr, nullptr, nullptr, context);
          });
          return;
        }
        // The start report becomes a reply with no error and no name.
        if (event.started) {
          queue->queue([callBack, context](DNSServiceRef self) {
            callBack(self, 0, 0, kDNSServiceErr_NoError, nullptr, nullptr, nullptr, context);
          });
          return;
        }
        queue->queue([callBack, context, event](DNSServiceRef self) {
          // A removal gets flags 0 and an addition gets kDNSServiceFlagsAdd;
          // kDNSServiceFlagsMoreComing is never set here, so each reply ends its batch.
          callBack(self, event.removed ? 0 : kDNSServiceFlagsAdd, static_cast<std::uint32_t>(event.interfaceIndex),
                   kDNSServiceErr_NoError, event.name.c_str(), event.type.c_str(), event.domain.c_str(), context);
        });
      },
      &error);
  // The reference is freed here and *serviceRef is left as it was.
  if (!reference->operation) return KMmDNSErrorFromBackend(error);
  *serviceRef = reference.release();
  ++references_;
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType KMmDNSCalls::DNSServiceResolve(DNSServiceRef* serviceRef, DNSServiceFlags flags,
                                                   std::uint32_t interfaceIndex, const char* name, const char* type,
                                                   const char* domain, DNSServiceResolveReply callBack,
                                                   void* context) {
  if (!serviceRef || !name || !type || !domain || !callBack) return kDNSServiceErr_BadParam;
  if (flags != 0 || interfaceIndex == kDNSServiceInterfaceIndexLocalOnly) return kDNSServiceErr_Unsupported;
  auto reference = std::make_unique<KMmDNSServiceReference>();
  if (reference->ends[0] < 0) return kDNSServiceErr_NoMemory;
  dnssd::Error error = dnssd::Error::None;
  // The full name gets final dots on type and domain; the backend receives name, type and domain
  // unchanged.
  std::string full = fullName(name, withFinalDot(type), withFinalDot(domain));
  reference->operation = backend_.resolve(
      currentRunLoop(), name, type, domain,
      [queue = reference.get(), callBack, context, interfaceIndex, full = std::move(full)](
          dnssd::Error failed, dnssd::Resolution resolution) {
        if (failed != dnssd::Error::None) {
          queue->queue([callBack, context, interfaceIndex, code = KMmDNSErrorFromBackend(failed)](DNSServiceRef self) {
            callBack(self, 0, interfaceIndex, code, nullptr, nullptr, 0, 0, nullptr, context);
          });
        } else {
          queue->queue([callBack, context, interfaceIndex, full, resolution = std::move(resolution)](DNSServiceRef self) {
            callBack(self, 0, interfaceIndex, kDNSServiceErr_NoError, full.c_str(), resolution.hostName.c_str(),
                     htons(resolution.port), static_cast<std::uint16_t>(resolution.txt.size()),
                     resolution.txt.data(), context);
          });
        }
        // The backend answers a resolve once: nothing follows this reply.
        queue->endAfterQueued();
      },
      &error);
  // As for browse, the reference is freed on failure and *serviceRef is not written.
  if (!reference->operation) return KMmDNSErrorFromBackend(error);
  *serviceRef = reference.release();
  ++references_;
  return kDNSServiceErr_NoError;
}

// -1 for null matches the value of a reference whose socket pair failed.
int KMmDNSCalls::DNSServiceRefSockFD(DNSServiceRef serviceRef) { return serviceRef ? serviceRef->ends[0] : -1; }

DNSServiceErrorType KMmDNSCalls::DNSServiceProcessResult(DNSServiceRef serviceRef) {
  if (!serviceRef) return kDNSServiceErr_BadReference;
  // Taken out first: the callback may deallocate the reference.
  const KMmDNSServiceReference::Reply reply = serviceRef->take();
  // This is the error once the descriptor has ended, so a finished resolve fails here.
  if (!reply) return kDNSServiceErr_Unknown;
  reply(serviceRef);
  return kDNSServiceErr_NoError;
}

void KMmDNSCalls::DNSServiceRefDeallocate(DNSServiceRef serviceRef) {
  if (!serviceRef) return;
  // The destructor cancels the backend operation, drops unprocessed replies and closes both
  // descriptors.
  delete serviceRef;
  --references_;
}

KMmDNSCalls& KMmDNSAvahiCalls() {
  // The backend is a static, so it outlives the calls object.
  static KMmDNSCalls calls(*dnssd::avahiBackend());
  return calls;
}

}  // namespace km
