#include "DeviceSearch/Network/KMCoreNetwork/mDNS/KMmDNSHandleEvents.h"

#include <algorithm>
#include <chrono>

#include "platform/RunLoop.h"

namespace km {
namespace {

KMmDNSCalls& callsOf(const KMmDNSEventSource& source) { return *source.serviceRef.get_deleter().calls; }

}  // namespace

KMmDNSEventSource::~KMmDNSEventSource() {
  if (destroyedWhileDispatching) *destroyedWhileDispatching = true;
}

void KMmDNSHandleEventsAddSource(GMainContext* runLoop, KMmDNSEventSource* source) {
  if (!source || !source->serviceRef) return;
  const int fd = callsOf(*source).DNSServiceRefSockFD(source->serviceRef.get());
  if (fd < 0) return;
  // A GIOChannel made from a descriptor leaves it open when it goes; the service reference closes it.
  source->socketRef.reset(g_io_channel_unix_new(fd));
  g_io_channel_set_close_on_unref(source->socketRef.get(), FALSE);
  // Hang-up and error too: processing then fails and the source comes down instead of spinning.
  source->runLoopSource.reset(
      g_io_create_watch(source->socketRef.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR)));
  g_source_set_callback(source->runLoopSource.get(), G_SOURCE_FUNC(MySocketCallBack), source, nullptr);
  g_source_attach(source->runLoopSource.get(), runLoop);
}

void mDNSHandleEventsRemoveSource(KMmDNSEventSource* source) {
  if (!source) return;
  // A GLib source knows its context, and destroying it detaches it at once on the calling thread;
  // no socket-manager thread can still be looking at the descriptor, so no pause is needed before
  // the reference closes it.
  source->runLoopSource.reset();
  source->socketRef.reset();
  source->serviceRef.reset();
}

void KMmDNSHandleEventsRemoveSource(KMmDNSEventSource* source) {
  if (!source) return;
  mDNSHandleEventsRemoveSource(source);
  if (source->free) {
    const std::function<void()> release = std::move(source->free);
    release();
  }
}

gboolean MySocketCallBack(GIOChannel*, GIOCondition, gpointer info) {
  auto* source = static_cast<KMmDNSEventSource*>(info);
  if (!source || !source->serviceRef) return G_SOURCE_CONTINUE;
  // The reply callback may end the operation and free this record (DNS-SD allows deallocating a
  // reference from inside its own callback); after that nothing here may touch it.
  bool destroyed = false;
  source->destroyedWhileDispatching = &destroyed;
  const DNSServiceErrorType status = callsOf(*source).DNSServiceProcessResult(source->serviceRef.get());
  if (destroyed) return G_SOURCE_REMOVE;
  source->destroyedWhileDispatching = nullptr;
  if (status == kDNSServiceErr_NoError) return G_SOURCE_CONTINUE;
  if (source->freeOnError) {
    KMmDNSHandleEventsRemoveSource(source);
  } else {
    mDNSHandleEventsRemoveSource(source);
  }
  return G_SOURCE_REMOVE;
}

void KMmDNSHandleEvents(DNSServiceRef serviceRef, std::atomic<std::int32_t>* stopFlag) {
  KMmDNSHandleEvents(KMmDNSAvahiCalls(), serviceRef, stopFlag);
}

void KMmDNSHandleEvents(KMmDNSCalls& calls, DNSServiceRef serviceRef, std::atomic<std::int32_t>* stopFlag,
                        KMmDNSHandleEventsLimits limits) {
  if (!stopFlag || *stopFlag != 0) return;
  const int fd = serviceRef ? calls.DNSServiceRefSockFD(serviceRef) : -1;
  if (fd < 0) {
    *stopFlag = 1;
    return;
  }
  GMainContext* const runLoop = currentRunLoop();
  bool readable = false;
  const RunLoopSource watch = watchFd(
      fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [&readable](GIOCondition) {
        readable = true;
        return true;
      },
      runLoop);
  const auto deadline = std::chrono::steady_clock::now() + limits.total;
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *stopFlag = 1;
      return;
    }
    // What is ready on the run loop goes first: the operation's report waiting there is no silence.
    while (!readable && g_main_context_iteration(runLoop, FALSE)) {
    }
    if (!readable && !runRunLoopUntil([&readable] { return readable; }, std::min(limits.silence, left), runLoop)) {
      *stopFlag = 1;
      return;
    }
    readable = false;
    if (calls.DNSServiceProcessResult(serviceRef) != kDNSServiceErr_NoError) {
      *stopFlag = 1;
      return;
    }
    if (*stopFlag != 0) return;
  }
}

}  // namespace km
