#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSCalls.h"
#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSHandleEvents.h"
#include "platform/Value.h"

// Finding and describing printer services with the DNS-SD calls: a browse of one type that resolves
// every instance it finds (a browse-and-resolve run), a lookup and a one-shot resolve of a named
// instance. Each instance is described by an instance record, a dictionary with the keys below and,
// after a resolve, every entry of its TXT record. Results are DNS-SD error codes (0: no error).
// The calls go to avahi-daemon over D-Bus (KMmDNSAvahiCalls) unless the overloads that take them
// are used.
namespace km {

inline constexpr char kKMmDNSServiceTypeLPR[] = "_printer._tcp.";
inline constexpr char kKMmDNSServiceTypeIPP[] = "_ipp._tcp.";
inline constexpr char kKMmDNSServiceTypePDL[] = "_pdl-datastream._tcp.";

inline constexpr char kKMmDNSServiceNameKey[] = "KMmDNS_name";
inline constexpr char kKMmDNSServiceAddressKey[] = "KMmDNS_address";
inline constexpr char kKMmDNSServiceDeviceURIKey[] = "KMmDNS_DeviceURI";
inline constexpr char kKMmDNSServiceModelNameKey[] = "KMmDNS_ModelName";
inline constexpr char kKMmDNSServiceLocationInfoKey[] = "KMmDNS_LocationInfo";
inline constexpr char kKMmDNSServiceTXTRecordKeysKey[] = "KMmDNS_TXTRecordKeys";

struct KMmDNSResolveContext;

// What a browse-and-resolve run works with; owned by the caller. The record given to a callback is
// borrowed for the call (null where noted). Any callback may be empty.
struct KMmDNSServiceBrowseInfo {
  KMmDNSServiceBrowseInfo();
  ~KMmDNSServiceBrowseInfo();
  KMmDNSServiceBrowseInfo(const KMmDNSServiceBrowseInfo&) = delete;
  KMmDNSServiceBrowseInfo& operator=(const KMmDNSServiceBrowseInfo&) = delete;

  Array names;           // instance keys of the known instances, each once
  Dictionary instances;  // instance key to instance record

  // Every add report; non-zero: do not resolve this report.
  std::function<int(const Dictionary& record)> addServiceCallBack;
  // Every removal report; null for an instance the run did not know.
  std::function<void(const Dictionary* record)> removeServiceCallBack;
  // A browse reply that ends a batch (without the more-coming flag).
  std::function<void()> browseDoneCallBack;
  // After every successful resolve reply; null when the instance is no longer known.
  std::function<void(const Dictionary* record)> resolvedCallBack;
  // A resolve reply that ends a batch.
  std::function<void(const Dictionary* record)> resolveDoneCallBack;

  // Set once the daemon has taken the browse; a daemon that is stopped or stuck never does.
  bool browsing = false;
  // The error that ended browsing (the daemon went, or stopped answering); the run stays quiet after.
  DNSServiceErrorType browseError = kDNSServiceErr_NoError;

  // The calls of the run, set when it starts; its resolves go through them too.
  KMmDNSCalls* calls = nullptr;
  // The run's resolves that have not replied yet. They belong to this information: ending the run
  // cancels them, so no reply can reach it after the run or after it is gone.
  std::list<std::unique_ptr<KMmDNSResolveContext>> resolves;
  // Lets a reply handler notice that a callback destroyed this information.
  std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
};

// Starts the process's one browse-and-resolve run for type (for example "_ipp._tcp.") with events
// on the calling thread's run loop. kDNSServiceErr_NoMemory when a run is already active (also one
// whose browse failed to start, until it is ended), kDNSServiceErr_BadParam without browseInfo,
// else the browse's own result. serviceRefOut is borrowed from eventSourceOut, which owns it.
DNSServiceErrorType KMmDNSServiceBrowseAndResolveStart(DNSServiceRef* serviceRefOut, const char* type,
                                                       KMmDNSServiceBrowseInfo* browseInfo,
                                                       std::unique_ptr<KMmDNSEventSource>* eventSourceOut);
DNSServiceErrorType KMmDNSServiceBrowseAndResolveStart(KMmDNSCalls& calls, DNSServiceRef* serviceRefOut,
                                                       const char* type, KMmDNSServiceBrowseInfo* browseInfo,
                                                       std::unique_ptr<KMmDNSEventSource>* eventSourceOut);
// Ends the run: the browse and every resolve it still waits for. End it before its browse
// information goes.
void KMmDNSServiceBrowseAndResolveEnd(DNSServiceRef serviceRef, std::unique_ptr<KMmDNSEventSource> eventSource);

// Resolves a named instance and waits for its one reply, until it falls silent for 3 s (15 s in all)
// or stopFlag is set from another thread; recordOut receives its record only when the host's address
// could be looked up. The result is the resolve's own, or the error its reply brought (a daemon that
// does not answer: kDNSServiceErr_Timeout, after the backend's 3 s of silence). Runs on a run loop
// of its own.
DNSServiceErrorType KMmDNSServiceServiceLookup(const char* name, const char* type, const char* domain,
                                               std::optional<Dictionary>* recordOut,
                                               std::atomic<std::int32_t>* stopFlag);
DNSServiceErrorType KMmDNSServiceServiceLookup(KMmDNSCalls& calls, const char* name, const char* type,
                                               const char* domain, std::optional<Dictionary>* recordOut,
                                               std::atomic<std::int32_t>* stopFlag,
                                               KMmDNSHandleEventsLimits limits = {});
// Resolves a named instance once (waiting as the lookup does, with its results); recordOut receives
// its record, filled from the reply when one came.
DNSServiceErrorType KMmDNSServiceServiceResolve(const char* name, const char* type, const char* domain,
                                                std::optional<Dictionary>* recordOut);
DNSServiceErrorType KMmDNSServiceServiceResolve(KMmDNSCalls& calls, const char* name, const char* type,
                                                const char* domain, std::optional<Dictionary>* recordOut,
                                                KMmDNSHandleEventsLimits limits = {});

// "dnssd://" escaped-name "." type domain, plus "/?bidi" when type contains "_pdl-datastream._tcp.";
// nothing for a missing or non-UTF-8 argument.
std::optional<std::string> KMmDNSServiceCreateDeviceURImDNS(const char* name, const char* type, const char* domain);

// Entries of an instance record, borrowed; null when absent.
const Value* KMmDNSServiceGetInstanceDevName(const Dictionary* record);
const Value* KMmDNSServiceGetInstanceDeviceURI(const Dictionary* record);
const Value* KMmDNSServiceGetInstanceIPAddress(const Dictionary* record);
const Value* KMmDNSServiceGetInstanceModelName(const Dictionary* record);
const Value* KMmDNSServiceGetInstanceLocationInfo(const Dictionary* record);
// Browse reports of the instance still outstanding; 0 when absent.
std::int32_t KMmDNSServiceGetReferenceCount(const Dictionary* record);

// The module's record builders, open to tests and fuzzing harnesses.
Dictionary kmCreateServiceInstanceDict(const char* name, const char* type, const char* domain);
// Fills record from a resolve reply: address of hostTarget (looked up, when given), "usb_MDL",
// "note" and every TXT entry.
void kmCompensationServiceInstanceDictWithTXTRecord(const char* hostTarget, std::uint16_t port, std::uint16_t txtLen,
                                                    const unsigned char* txtRecord, Dictionary* record);
// A TXT value as UTF-8 text, from the first item of the key (RFC 6763 §6.4): nothing when the key is
// absent, that item has no "=" or its value is not UTF-8.
std::optional<std::string> kmCopyCFStringFromTXTRecordValue(std::uint16_t txtLen, const unsigned char* txtRecord,
                                                            const char* key);

}  // namespace km
