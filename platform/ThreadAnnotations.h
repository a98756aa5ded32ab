#pragma once

// Hand-offs through a GLib main context, made visible to ThreadSanitizer.
//
// GLib orders a source attached on one thread before its dispatch on another with its own mutexes,
// which wait on futexes directly, so ThreadSanitizer does not see that order and reports the data
// handed over as a race. Call handOffRelease(data) before g_source_attach and handOffAcquire(data)
// at the start of the callback, on the same address. Both are no-ops in other builds.

#if defined(__SANITIZE_THREAD__)
#define KM_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KM_THREAD_SANITIZER 1
#endif
#endif

#ifdef KM_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace km {

inline void handOffRelease([[maybe_unused]] const void* data) {
#ifdef KM_THREAD_SANITIZER
  __tsan_release(const_cast<void*>(data));
#endif
}

inline void handOffAcquire([[maybe_unused]] const void* data) {
#ifdef KM_THREAD_SANITIZER
  __tsan_acquire(const_cast<void*>(data));
#endif
}

}  // namespace km
