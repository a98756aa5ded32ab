#include "platform/dnssd/MemoryDnssdCalls.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <utility>

#include "platform/NetService.h"

namespace km::dnssd::test {
namespace {

// As Avahi's compatibility library translates the daemon's errors.
DNSServiceErrorType translate(Error error) {
  switch (error) {
    case Error::None:
      return kDNSServiceErr_NoError;
    case Error::BadName:
      return kDNSServiceErr_BadParam;
    case Error::NoDaemon:
    case Error::NoAnswer:
    case Error::NotFound:
    case Error::Failure:
    case Error::Unavailable:
      break;
  }
  return kDNSServiceErr_Unknown;
}

// name "." type domain, with the dots and backslashes of the name escaped (RFC 6763 §4.3).
std::string fullName(std::string_view name, std::string_view type, std::string_view domain) {
  std::string full;
  for (const char c : name) {
    if (c == '.' || c == '\\') full += '\\';
    full += c;
  }
  return full.append(".").append(type).append(domain);
}

}  // namespace

// One operation: its replies wait in a queue, one byte each in the socket pair.
class MemoryDnssdCalls::Reference {
 public:
  using Reply = std::function<void(DNSServiceRef self)>;

  Reference() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends_) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Reference() {
    operation.reset();  // no report after this
    for (const int end : ends_) {
      if (end >= 0) close(end);
    }
  }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  int descriptor() const { return ends_[0]; }
  void queue(Reply reply) {
    replies_.push_back(std::move(reply));
    const char byte = 1;
    (void)!write(ends_[1], &byte, 1);
  }
  // The next reply, once its byte has been read; empty when the descriptor has none.
  Reply take() {
    char byte = 0;
    if (read(ends_[0], &byte, 1) != 1 || replies_.empty()) return {};
    Reply reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  std::unique_ptr<Operation> operation;

 private:
  int ends_[2] = {-1, -1};  // read end (the descriptor), write end
  std::deque<Reply> replies_;
};

MemoryDnssdCalls::MemoryDnssdCalls(MemoryDnssd& dnssd) : dnssd_(dnssd) {}

MemoryDnssdCalls::~MemoryDnssdCalls() = default;

void MemoryDnssdCalls::deliver() {
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
}

DNSServiceErrorType MemoryDnssdCalls::start(std::unique_ptr<Reference> reference, DNSServiceRef* serviceRef) {
  if (reference->descriptor() < 0) return kDNSServiceErr_NoMemory;
  // The module only ever passes the reference back; it never looks inside.
  *serviceRef = reinterpret_cast<DNSServiceRef>(reference.get());
  references_.emplace(*serviceRef, std::move(reference));
  deliver();
  return kDNSServiceErr_NoError;
}

DNSServiceErrorType MemoryDnssdCalls::DNSServiceBrowse(DNSServiceRef* serviceRef, DNSServiceFlags flags,
                                                       uint32_t interfaceIndex, const char* type, const char* domain,
                                                       DNSServiceBrowseReply callBack, void* context) {
  if (flags != 0 || interfaceIndex == kDNSServiceInterfaceIndexLocalOnly) return kDNSServiceErr_Unsupported;
  auto reference = std::make_unique<Reference>();
  Error error = Error::None;
  reference->operation = dnssd_.browse(
      context_.get(), type, domain,
      [queue = reference.get(), callBack, context](const BrowseEvent& event, Error failed) {
        if (failed != Error::None) {
          queue->queue([callBack, context](DNSServiceRef self) {
            callBack(self, 0, 0, kDNSServiceErr_Unknown, nullptr, nullptr, nullptr, context);
          });
          return;
        }
        // The library's browse replies name services only.
        if (event.started) return;
        queue->queue([callBack, context, event](DNSServiceRef self) {
          callBack(self, event.removed ? 0 : kDNSServiceFlagsAdd, static_cast<uint32_t>(event.interfaceIndex),
                   kDNSServiceErr_NoError, event.name.c_str(), event.type.c_str(), event.domain.c_str(), context);
        });
      },
      &error);
  if (!reference->operation) return translate(error);
  return start(std::move(reference), serviceRef);
}

DNSServiceErrorType MemoryDnssdCalls::DNSServiceResolve(DNSServiceRef* serviceRef, DNSServiceFlags flags,
                                                        uint32_t interfaceIndex, const char* name, const char* type,
                                                        const char* domain, DNSServiceResolveReply callBack,
                                                        void* context) {
  if (flags != 0 || interfaceIndex == kDNSServiceInterfaceIndexLocalOnly) return kDNSServiceErr_Unsupported;
  auto reference = std::make_unique<Reference>();
  Error error = Error::None;
  const std::string full = fullName(name, withFinalDot(type), withFinalDot(domain));
  reference->operation = dnssd_.resolve(
      context_.get(), name, type, domain,
      [queue = reference.get(), callBack, context, interfaceIndex, full](Error failed, Resolution resolution) {
        if (failed != Error::None) {
          queue->queue([callBack, context, interfaceIndex](DNSServiceRef self) {
            callBack(self, 0, interfaceIndex, kDNSServiceErr_Unknown, nullptr, nullptr, 0, 0, nullptr, context);
          });
          return;
        }
        queue->queue([callBack, context, interfaceIndex, full, resolution = std::move(resolution)](DNSServiceRef self) {
          // The port in network byte order, as from the library; the host name as the test wrote it,
          // so that the module's host lookup finds what the test means (a final dot would send
          // "localhost." past the hosts file to DNS).
          callBack(self, 0, interfaceIndex, kDNSServiceErr_NoError, full.c_str(), resolution.hostName.c_str(),
                   htons(resolution.port),
                   static_cast<uint16_t>(resolution.txt.size()), resolution.txt.data(), context);
        });
      },
      &error);
  if (!reference->operation) return translate(error);
  return start(std::move(reference), serviceRef);
}

int MemoryDnssdCalls::DNSServiceRefSockFD(DNSServiceRef serviceRef) {
  const auto it = references_.find(serviceRef);
  return it == references_.end() ? -1 : it->second->descriptor();
}

DNSServiceErrorType MemoryDnssdCalls::DNSServiceProcessResult(DNSServiceRef serviceRef) {
  const auto it = references_.find(serviceRef);
  if (it == references_.end()) return kDNSServiceErr_BadReference;
  // Taken out first: the callback may deallocate the reference.
  const Reference::Reply reply = it->second->take();
  if (!reply) return kDNSServiceErr_Unknown;
  reply(serviceRef);
  return kDNSServiceErr_NoError;
}

void MemoryDnssdCalls::DNSServiceRefDeallocate(DNSServiceRef serviceRef) { references_.erase(serviceRef); }

}  // namespace km::dnssd::test
