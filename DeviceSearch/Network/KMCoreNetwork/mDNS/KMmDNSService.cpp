#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSService.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "DeviceSearch/Network/KMCoreBase/KMCFArrayUtility.h"
#include "DeviceSearch/Network/KMCoreBase/KMCFDictionaryUtility.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMNetService.h"
#include "platform/RunLoop.h"
#include "platform/SocketAddress.h"
#include "platform/Utf8.h"

namespace km {

// One resolve started by a run (with its event source) or by the one-shot resolve (without one).
struct KMmDNSResolveContext {
  ~KMmDNSResolveContext() {
    if (destroyedWhileReplying) *destroyedWhileReplying = true;
  }

  std::string key;
  KMmDNSServiceBrowseInfo* browseInfo = nullptr;
  std::unique_ptr<KMmDNSEventSource> eventSource;
  // One-shot resolve: set once its reply has been handled, which ends the blocking loop.
  std::atomic<std::int32_t>* stopFlag = nullptr;
  DNSServiceErrorType replyError = kDNSServiceErr_NoError;
  bool* destroyedWhileReplying = nullptr;
};

namespace {

constexpr char kKMmDNSServiceRefCountKey[] = "KMmDNS_refCount";
constexpr char kKMmDNSServicetypeKey[] = "KMmDNS_type";
constexpr char kKMmDNSServiceDomainKey[] = "KMmDNS_domain";
constexpr char kKMmDNSServiceTXTusb_MDLKey[] = "usb_MDL";
constexpr char kKMmDNSServiceTXTnoteKey[] = "note";

// The process's one browse-and-resolve run.
std::atomic<KMmDNSServiceBrowseInfo*> gServiceBrowsInfo{nullptr};

// name "." type "." domain, as delivered: "Office._ipp._tcp..local." (only ever compared with keys
// formed the same way).
std::string instanceKey(const char* name, const char* type, const char* domain) {
  std::string key(name);
  key.append(".").append(type).append(".").append(domain);
  return key;
}

Dictionary* recordFor(KMmDNSServiceBrowseInfo* info, const std::string& key) {
  if (!info) return nullptr;
  const auto it = info->instances.find(key);
  return it == info->instances.end() ? nullptr : it->second.dictionary();
}

void forgetResolve(KMmDNSServiceBrowseInfo* info, const KMmDNSResolveContext* context) {
  std::erase_if(info->resolves, [context](const auto& pending) { return pending.get() == context; });
}

void kmResolveCallBackForBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode,
                                          const char*, const char* hostTarget, uint16_t port, uint16_t txtLen,
                                          const unsigned char* txtRecord, void* context);

// Calls visit(key, value) for the items of a TXT record in wire order (RFC 6763 §6.1) until an item
// overruns the record or visit returns false; value is empty for an item without "=", a boolean
// attribute (§6.4). An empty item, or one that starts with "=", carries no key (§6.1, §6.4) and is
// skipped. Keys are C strings from here on; one with a NUL ends there.
template <typename Visit>
void walkTxtRecord(std::uint16_t txtLen, const unsigned char* txtRecord, Visit visit) {
  for (std::size_t at = 0; txtRecord && at < txtLen;) {
    const std::size_t length = txtRecord[at++];
    if (length > txtLen - at) return;
    const std::string_view item(reinterpret_cast<const char*>(txtRecord) + at, length);
    at += length;
    const std::size_t equals = item.find('=');
    const std::string_view key = item.substr(0, std::min(equals, item.find('\0')));
    if (key.empty()) continue;
    const auto value = equals == std::string_view::npos ? std::nullopt : std::optional(item.substr(equals + 1));
    if (!visit(key, value)) return;
  }
}

void startResolve(KMmDNSServiceBrowseInfo* info, const std::string& key, uint32_t interfaceIndex, const char* name,
                  const char* type, const char* domain) {
  auto context = std::make_unique<KMmDNSResolveContext>();
  context->key = key;
  context->browseInfo = info;
  DNSServiceRef serviceRef = nullptr;
  if (info->calls->DNSServiceResolve(&serviceRef, 0, interfaceIndex, name, type, domain, kmResolveCallBackForBrowse,
                                     context.get()) != kDNSServiceErr_NoError) {
    return;
  }
  auto source = std::make_unique<KMmDNSEventSource>();
  source->serviceRef = KMmDNSServiceRefPtr(serviceRef, {info->calls});
  source->freeOnError = 1;
  // Freeing the source means dropping the whole resolve, which the browse information owns.
  source->free = [info, raw = context.get()] { forgetResolve(info, raw); };
  context->eventSource = std::move(source);
  KMmDNSHandleEventsAddSource(currentRunLoop(), context->eventSource.get());
  info->resolves.push_back(std::move(context));
}

void kmBrowseCallBack(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                DNSServiceErrorType errorCode, const char* name, const char* type, const char* domain,
                                void* context) {
  auto* info = static_cast<KMmDNSServiceBrowseInfo*>(context);
  if (!info) return;
  // Callbacks may end the run or destroy the information; after that nothing of it is used, and
  // the run reports nothing more.
  const std::weak_ptr<const bool> alive = info->alive;
  const auto over = [&] { return alive.expired() || gServiceBrowsInfo != info; };
  if (errorCode == kDNSServiceErr_NoError && !name) {
    info->browsing = true;
    return;
  }
  if (errorCode != kDNSServiceErr_NoError) {
    info->browsing = false;
    info->browseError = errorCode;
  }
  if (errorCode == kDNSServiceErr_NoError && name && type && domain) {
    const std::string key = instanceKey(name, type, domain);
    if (flags & kDNSServiceFlagsAdd) {
      if (Dictionary* known = recordFor(info, key)) {
        KMCFDictionaryUtilitySetValue(known, kKMmDNSServiceRefCountKey,
                                      Value(KMCFDictionaryUtilityGetIntValue(known, kKMmDNSServiceRefCountKey) + 1));
      } else {
        KMCFDictionaryUtilitySetValue(&info->instances, key.c_str(), Value(kmCreateServiceInstanceDict(name, type, domain)));
        KMCFArrayUtilitySetCStringValue(&info->names, key.c_str());
      }
      if (const Dictionary* record = recordFor(info, key)) {
        bool resolve = true;
        if (info->addServiceCallBack) {
          resolve = info->addServiceCallBack(*record) == 0;
          if (over()) return;
        }
        // Every report gets its own resolve, also one of a known instance (another link).
        if (resolve) startResolve(info, key, interfaceIndex, name, type, domain);
      }
    } else {
      std::optional<Dictionary> kept;
      if (Dictionary* known = recordFor(info, key)) {
        const std::int32_t count = KMCFDictionaryUtilityGetIntValue(known, kKMmDNSServiceRefCountKey);
        KMCFDictionaryUtilitySetValue(known, kKMmDNSServiceRefCountKey, Value(count - 1));
        kept = *known;
        if (count == 1) {
          info->instances.erase(key);
          KMCFArrayUtilityRemoveCFStringValue(&info->names, key);
        }
      }
      if (info->removeServiceCallBack) {
        info->removeServiceCallBack(kept ? &*kept : nullptr);
        if (over()) return;
      }
    }
  }
  if (!(flags & kDNSServiceFlagsMoreComing)) {
    if (info->browseDoneCallBack) info->browseDoneCallBack();
    std::fflush(stdout);
  }
}

void kmResolveCallBackForBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType errorCode,
                                          const char*, const char* hostTarget, uint16_t port, uint16_t txtLen,
                                          const unsigned char* txtRecord, void* context) {
  auto* resolve = static_cast<KMmDNSResolveContext*>(context);
  if (!resolve) return;
  // A callback may end the run, which cancels this resolve and frees its context.
  bool destroyed = false;
  resolve->destroyedWhileReplying = &destroyed;
  KMmDNSServiceBrowseInfo* info = resolve->browseInfo;
  // The resolve's own information, run or not: it cannot be gone, since it owns (or, for the one-shot
  // resolve, outlives) this resolve.
  resolve->replyError = errorCode;
  if (errorCode == kDNSServiceErr_NoError) {
    Dictionary* record = recordFor(info, resolve->key);
    // DNS-SD gives the port in network byte order.
    if (record) kmCompensationServiceInstanceDictWithTXTRecord(hostTarget, ntohs(port), txtLen, txtRecord, record);
    if (info && info->resolvedCallBack) {
      info->resolvedCallBack(record);
      if (destroyed) return;
    }
  }
  if (!(flags & kDNSServiceFlagsMoreComing)) {
    if (info && info->resolveDoneCallBack) {
      info->resolveDoneCallBack(recordFor(info, resolve->key));
      if (destroyed) return;
    }
    std::fflush(stdout);
  }
  resolve->destroyedWhileReplying = nullptr;
  // One reply ends the resolve; a failed one is not retried.
  if (resolve->eventSource) {
    KMmDNSHandleEventsRemoveSource(resolve->eventSource.get());  // frees the context as well
  } else if (resolve->stopFlag) {
    // The caller's blocking loop stops and deallocates the reference, once.
    *resolve->stopFlag = 1;
  }
}

// The record a lookup fills, and the error its reply brought.
struct LookupReply {
  Dictionary record;
  DNSServiceErrorType error = kDNSServiceErr_NoError;
};

void kmCallbackForServiceLookup(DNSServiceRef, DNSServiceFlags, uint32_t, DNSServiceErrorType errorCode,
                                          const char*, const char* hostTarget, uint16_t port, uint16_t txtLen,
                                          const unsigned char* txtRecord, void* context) {
  auto* reply = static_cast<LookupReply*>(context);
  reply->error = errorCode;
  if (errorCode != kDNSServiceErr_NoError) return;
  kmCompensationServiceInstanceDictWithTXTRecord(hostTarget, ntohs(port), txtLen, txtRecord, &reply->record);
}


}  // namespace

KMmDNSServiceBrowseInfo::KMmDNSServiceBrowseInfo() = default;

KMmDNSServiceBrowseInfo::~KMmDNSServiceBrowseInfo() {
  KMmDNSServiceBrowseInfo* self = this;
  gServiceBrowsInfo.compare_exchange_strong(self, nullptr);
}

Dictionary kmCreateServiceInstanceDict(const char* name, const char* type, const char* domain) {
  Dictionary record;
  const auto uri = KMmDNSServiceCreateDeviceURImDNS(name, type, domain);
  if (!uri) return record;
  KMCFDictionaryUtilityAddCStringValue(&record, kKMmDNSServiceNameKey, name);
  KMCFDictionaryUtilityAddCStringValue(&record, kKMmDNSServicetypeKey, type);
  KMCFDictionaryUtilityAddCStringValue(&record, kKMmDNSServiceDomainKey, domain);
  KMCFDictionaryUtilityAddValue(&record, kKMmDNSServiceRefCountKey, Value(std::int32_t{1}));
  KMCFDictionaryUtilitySetValue(&record, kKMmDNSServiceDeviceURIKey, Value(*uri));
  return record;
}

std::optional<std::string> kmCopyCFStringFromTXTRecordValue(std::uint16_t txtLen, const unsigned char* txtRecord,
                                                            const char* key) {
  if (!key) return std::nullopt;
  std::optional<std::string> text;
  walkTxtRecord(txtLen, txtRecord, [&](std::string_view itemKey, std::optional<std::string_view> value) {
    if (itemKey != key) return true;
    if (value && isValidUtf8(*value)) text.emplace(*value);
    return false;  // the first item of a key counts (RFC 6763 §6.4)
  });
  return text;
}

void kmCompensationServiceInstanceDictWithTXTRecord(const char* hostTarget, std::uint16_t port, std::uint16_t txtLen,
                                                    const unsigned char* txtRecord, Dictionary* record) {
  const auto model = kmCopyCFStringFromTXTRecordValue(txtLen, txtRecord, kKMmDNSServiceTXTusb_MDLKey);
  const auto note = kmCopyCFStringFromTXTRecordValue(txtLen, txtRecord, kKMmDNSServiceTXTnoteKey);

  // One walk over the record: reading item by index would start from the first item for every item.
  Dictionary txt;
  Array keys;
  std::set<std::string, std::less<>> seen;
  walkTxtRecord(txtLen, txtRecord, [&](std::string_view itemKey, std::optional<std::string_view> value) {
    // Of several items with one key the first counts (RFC 6763 §6.4).
    const std::string key(itemKey);
    if (!seen.insert(key).second) return true;
    if (isValidUtf8(key)) keys.emplace_back(key);
    // A boolean attribute gets no value entry, nor does a value that is not UTF-8.
    if (value && isValidUtf8(*value)) KMCFDictionaryUtilitySetValue(&txt, key.c_str(), Value(std::string(*value)));
    return true;
  });
  KMCFDictionaryUtilitySetValue(&txt, kKMmDNSServiceTXTRecordKeysKey, Value(std::move(keys)));

  const auto address = firstAddressOfHost(hostTarget, std::to_string(port).c_str());
  if (!record) return;
  if (address) KMCFDictionaryUtilitySetValue(record, kKMmDNSServiceAddressKey, Value(*address));
  if (model) KMCFDictionaryUtilitySetValue(record, kKMmDNSServiceModelNameKey, Value(*model));
  KMCFDictionaryUtilitySetValue(record, kKMmDNSServiceLocationInfoKey, Value(note.value_or("")));
  KMCFDictionaryUtilitySetValuesInDict(record, &txt);
}

DNSServiceErrorType KMmDNSServiceBrowseAndResolveStart(DNSServiceRef* serviceRefOut, const char* type,
                                                       KMmDNSServiceBrowseInfo* browseInfo,
                                                       std::unique_ptr<KMmDNSEventSource>* eventSourceOut) {
  return KMmDNSServiceBrowseAndResolveStart(KMmDNSAvahiCalls(), serviceRefOut, type, browseInfo, eventSourceOut);
}

DNSServiceErrorType KMmDNSServiceBrowseAndResolveStart(KMmDNSCalls& calls, DNSServiceRef* serviceRefOut,
                                                       const char* type, KMmDNSServiceBrowseInfo* browseInfo,
                                                       std::unique_ptr<KMmDNSEventSource>* eventSourceOut) {
  if (!browseInfo || !serviceRefOut || !eventSourceOut) return kDNSServiceErr_BadParam;
  KMmDNSServiceBrowseInfo* idle = nullptr;
  if (!gServiceBrowsInfo.compare_exchange_strong(idle, browseInfo)) return kDNSServiceErr_NoMemory;
  *serviceRefOut = nullptr;
  browseInfo->calls = &calls;
  // The run counts as active even when its browse does not start, until it is ended.
  const DNSServiceErrorType error =
      calls.DNSServiceBrowse(serviceRefOut, 0, kDNSServiceInterfaceIndexAny, type, "", kmBrowseCallBack, browseInfo);
  if (error != kDNSServiceErr_NoError) {
    *serviceRefOut = nullptr;
    return error;
  }
  auto source = std::make_unique<KMmDNSEventSource>();
  source->serviceRef = KMmDNSServiceRefPtr(*serviceRefOut, {&calls});
  source->freeOnError = 0;
  KMmDNSHandleEventsAddSource(currentRunLoop(), source.get());
  *eventSourceOut = std::move(source);
  return kDNSServiceErr_NoError;
}

void KMmDNSServiceBrowseAndResolveEnd(DNSServiceRef serviceRef, std::unique_ptr<KMmDNSEventSource> eventSource) {
  if (eventSource) {
    // Taking the source down deallocates the browse's reference.
    KMmDNSHandleEventsRemoveSource(eventSource.get());
    eventSource.reset();
  } else if (serviceRef) {
    const KMmDNSServiceBrowseInfo* const info = gServiceBrowsInfo;
    (info && info->calls ? *info->calls : KMmDNSAvahiCalls()).DNSServiceRefDeallocate(serviceRef);
  }
  // Resolves still waiting are cancelled: their replies would otherwise reach a run that is over.
  if (KMmDNSServiceBrowseInfo* info = gServiceBrowsInfo.exchange(nullptr)) info->resolves.clear();
}

DNSServiceErrorType KMmDNSServiceServiceLookup(const char* name, const char* type, const char* domain,
                                               std::optional<Dictionary>* recordOut,
                                               std::atomic<std::int32_t>* stopFlag) {
  return KMmDNSServiceServiceLookup(KMmDNSAvahiCalls(), name, type, domain, recordOut, stopFlag);
}

DNSServiceErrorType KMmDNSServiceServiceLookup(KMmDNSCalls& calls, const char* name, const char* type,
                                               const char* domain, std::optional<Dictionary>* recordOut,
                                               std::atomic<std::int32_t>* stopFlag, KMmDNSHandleEventsLimits limits) {
  std::atomic<std::int32_t> ownStop{0};
  if (!stopFlag) stopFlag = &ownStop;
  *stopFlag = 0;
  const OwnRunLoop runLoop;
  LookupReply reply{kmCreateServiceInstanceDict(name, type, domain)};
  DNSServiceRef raw = nullptr;
  const DNSServiceErrorType error = calls.DNSServiceResolve(&raw, 0, kDNSServiceInterfaceIndexAny, name, type, domain,
                                                            kmCallbackForServiceLookup, &reply);
  if (error != kDNSServiceErr_NoError) return error;
  {
    const KMmDNSServiceRefPtr serviceRef(raw, {&calls});
    KMmDNSHandleEvents(calls, serviceRef.get(), stopFlag, limits);
  }
  if (recordOut && KMCFDictionaryUtilityGetValue(&reply.record, kKMmDNSServiceAddressKey)) {
    *recordOut = std::move(reply.record);
  }
  return reply.error;
}

DNSServiceErrorType KMmDNSServiceServiceResolve(const char* name, const char* type, const char* domain,
                                                std::optional<Dictionary>* recordOut) {
  return KMmDNSServiceServiceResolve(KMmDNSAvahiCalls(), name, type, domain, recordOut);
}

DNSServiceErrorType KMmDNSServiceServiceResolve(KMmDNSCalls& calls, const char* name, const char* type,
                                                const char* domain, std::optional<Dictionary>* recordOut,
                                                KMmDNSHandleEventsLimits limits) {
  if (!name || !type || !domain) return kDNSServiceErr_NoError;
  // A browse information of its own, without callbacks, so that the shared reply handler fills the
  // record just as in a run.
  KMmDNSServiceBrowseInfo info;
  info.calls = &calls;
  const std::string key = instanceKey(name, type, domain);
  const Dictionary created = kmCreateServiceInstanceDict(name, type, domain);
  KMCFArrayUtilitySetCStringValue(&info.names, key.c_str());
  KMCFDictionaryUtilityAddValue(&info.instances, key.c_str(), Value(created));

  const OwnRunLoop runLoop;
  std::atomic<std::int32_t> stop{0};
  KMmDNSResolveContext context;
  context.key = key;
  context.browseInfo = &info;
  context.stopFlag = &stop;
  DNSServiceRef raw = nullptr;
  const DNSServiceErrorType error = calls.DNSServiceResolve(&raw, 0, kDNSServiceInterfaceIndexAny, name, type, domain,
                                                            kmResolveCallBackForBrowse, &context);
  if (error == kDNSServiceErr_NoError) {
    // The reply handler only sets the flag; the reference is deallocated here, once, after the loop.
    const KMmDNSServiceRefPtr serviceRef(raw, {&calls});
    KMmDNSHandleEvents(calls, serviceRef.get(), &stop, limits);
  }
  if (recordOut) {
    const Dictionary* filled = recordFor(&info, key);
    *recordOut = filled ? *filled : created;
  }
  return error != kDNSServiceErr_NoError ? error : context.replyError;
}

std::optional<std::string> KMmDNSServiceCreateDeviceURImDNS(const char* name, const char* type, const char* domain) {
  if (!name || !type || !domain || !isValidUtf8(name) || !isValidUtf8(type) || !isValidUtf8(domain)) return std::nullopt;
  const std::string canonicalType = withFinalDot(type);
  std::string uri = "dnssd://" + KMNetServiceEscapeInstanceName(name) + "." + canonicalType + withFinalDot(domain);
  if (canonicalType.find(kKMmDNSServiceTypePDL) != std::string::npos) uri += "/?bidi";
  return uri;
}

const Value* KMmDNSServiceGetInstanceDevName(const Dictionary* record) {
  return KMCFDictionaryUtilityGetValue(record, kKMmDNSServiceNameKey);
}

const Value* KMmDNSServiceGetInstanceDeviceURI(const Dictionary* record) {
  return KMCFDictionaryUtilityGetValue(record, kKMmDNSServiceDeviceURIKey);
}

const Value* KMmDNSServiceGetInstanceIPAddress(const Dictionary* record) {
  return KMCFDictionaryUtilityGetValue(record, kKMmDNSServiceAddressKey);
}

const Value* KMmDNSServiceGetInstanceModelName(const Dictionary* record) {
  return KMCFDictionaryUtilityGetValue(record, kKMmDNSServiceModelNameKey);
}

const Value* KMmDNSServiceGetInstanceLocationInfo(const Dictionary* record) {
  return KMCFDictionaryUtilityGetValue(record, kKMmDNSServiceLocationInfoKey);
}

std::int32_t KMmDNSServiceGetReferenceCount(const Dictionary* record) {
  return KMCFDictionaryUtilityGetIntValue(record, kKMmDNSServiceRefCountKey);
}

}  // namespace km
