#pragma once

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSCalls.h"

// Delivers the replies of DNS-SD operations: each operation answers through the descriptor of its
// service reference, and DNSServiceProcessResult hands a waiting reply to the operation's callback.
// An event source does that from a run loop (a GLib context) whenever the descriptor is readable;
// the blocking loop does it on the calling thread.
namespace km {

// A service reference goes back to the calls that made it.
struct KMmDNSServiceRefDeleter {
  KMmDNSCalls* calls = &KMmDNSAvahiCalls();
  void operator()(DNSServiceRef serviceRef) const noexcept { calls->DNSServiceRefDeallocate(serviceRef); }
};
using KMmDNSServiceRefPtr = std::unique_ptr<std::remove_pointer_t<DNSServiceRef>, KMmDNSServiceRefDeleter>;
struct KMmDNSSocketDeleter {
  void operator()(GIOChannel* channel) const noexcept { g_io_channel_unref(channel); }
};
using KMmDNSSocketPtr = std::unique_ptr<GIOChannel, KMmDNSSocketDeleter>;
struct KMmDNSRunLoopSourceDeleter {
  void operator()(GSource* source) const noexcept {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using KMmDNSRunLoopSourcePtr = std::unique_ptr<GSource, KMmDNSRunLoopSourceDeleter>;

// One operation's replies on a run loop. The members are declared so that destroying the record
// takes it down in the order removal uses: run-loop source, socket object, service reference (the
// deallocation closes the descriptor, which the socket object never does).
struct KMmDNSEventSource {
  KMmDNSEventSource() = default;
  KMmDNSEventSource(const KMmDNSEventSource&) = delete;
  KMmDNSEventSource& operator=(const KMmDNSEventSource&) = delete;
  ~KMmDNSEventSource();

  KMmDNSServiceRefPtr serviceRef;         // set by the user before KMmDNSHandleEventsAddSource
  KMmDNSSocketPtr socketRef;              // wraps the reference's descriptor
  KMmDNSRunLoopSourcePtr runLoopSource;   // the descriptor's readable watch, attached to a run loop
  // 1: a processing error removes the source and frees the record; 0: it removes the source and
  // leaves the record to its owner.
  std::int32_t freeOnError = 0;
  // How the record is freed for KMmDNSHandleEventsRemoveSource: its owner lets go of it. May destroy
  // the record; without it the owner keeps the record.
  std::function<void()> free;

  // Set while the socket handler processes a reply, so that it notices the record going away.
  bool* destroyedWhileDispatching = nullptr;
};

// Attaches the source's service reference to runLoop; nothing happens for a reference without a
// valid descriptor.
void KMmDNSHandleEventsAddSource(GMainContext* runLoop, KMmDNSEventSource* source);
// Detaches and tears the source down, then frees the record. Null does nothing.
void KMmDNSHandleEventsRemoveSource(KMmDNSEventSource* source);
// Detaches and tears the source down; the record stays, its three fields cleared.
void mDNSHandleEventsRemoveSource(KMmDNSEventSource* source);
// The socket handler: processes one reply; a processing error tears the source down.
gboolean MySocketCallBack(GIOChannel* socket, GIOCondition condition, gpointer info);

// How long the blocking loop waits: for one reply, and in all (a service that keeps answering never
// falls silent).
struct KMmDNSHandleEventsLimits {
  std::chrono::milliseconds silence{3000};
  std::chrono::milliseconds total{15000};
};

// Waits for the replies of serviceRef on the calling thread and processes them until the stop flag
// is set (by a reply callback or another thread; read between waits), processing fails (a resolve's
// descriptor ends after its one reply), or a limit is reached; in the last two cases it sets the flag
// to 1. Returns at once when the flag is already set. It runs the calling thread's run loop, on which
// the operation runs; silence is a wait in which nothing was ready there either.
void KMmDNSHandleEvents(DNSServiceRef serviceRef, std::atomic<std::int32_t>* stopFlag);
// The same for a reference made by calls, with the given limits.
void KMmDNSHandleEvents(KMmDNSCalls& calls, DNSServiceRef serviceRef, std::atomic<std::int32_t>* stopFlag,
                        KMmDNSHandleEventsLimits limits = {});

}  // namespace km
