#include "DeviceSearch/Network/Http/HostResolve.h"

#include <netdb.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/BlockingPool.h"
#include "platform/SocketAddress.h"

namespace km {

std::string ResolverHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string text(host);
  if (const auto zone = text.find("%25"); zone != std::string::npos && text.find(':') != std::string::npos) {
    text.erase(zone + 1, 2);
  }
  return text;
}

namespace {

// One lookup on a thread of the blocking pool, which the asker may leave behind: the system resolver
// cannot be interrupted, and a slow DNS server would otherwise hold a probe past its deadline or its
// cancel.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool abandoned = false;  // the asker has left: a lookup still waiting for a thread is not made
  int status = 0;
  addrinfo* list = nullptr;
  ~Lookup() {
    if (list) freeaddrinfo(list);
  }
};

addrinfo streamHints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

}  // namespace

std::vector<HostAddress> ResolveHost(std::string_view host, std::string& error,
                                       std::chrono::steady_clock::time_point deadline, const StopToken* cancel) {
  const std::string name = ResolverHost(host);
  if (name.empty()) {
    error = "no host given";
    return {};
  }
  // A numeric address needs no name service, and so no thread.
  auto lookup = std::make_shared<Lookup>();
  const addrinfo numeric = streamHints(AI_NUMERICHOST);
  lookup->status = getaddrinfo(name.c_str(), nullptr, &numeric, &lookup->list);
  lookup->finished = lookup->status != EAI_NONAME;
  if (!lookup->finished) {
    BlockingPool::shared().run([lookup, name] {
      {
        const std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) return;
      }
      const addrinfo hints = streamHints(0);
      addrinfo* list = nullptr;
      const int status = getaddrinfo(name.c_str(), nullptr, &hints, &list);
      const std::lock_guard lock(lookup->mutex);
      lookup->status = status;
      lookup->list = list;
      lookup->finished = true;
      lookup->done.notify_all();
    });
  }
  std::unique_lock lock(lookup->mutex);
  // A cancel is looked at between short waits: the lookup's end is what the wait is for.
  constexpr auto kCancelLook = std::chrono::milliseconds(50);
  while (!lookup->finished) {
    if (cancel && cancel->cancelled()) {
      lookup->abandoned = true;
      error = "cancelled";
      return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      lookup->abandoned = true;
      error = "no answer from the name service in time";
      return {};
    }
    lookup->done.wait_until(lock, std::min(deadline, now + kCancelLook));
  }
  if (lookup->status != 0) {
    error = gai_strerror(lookup->status);
    return {};
  }
  const addrinfo* list = lookup->list;
  std::vector<HostAddress> addresses;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_addrlen > sizeof(sockaddr_storage)) continue;
    auto text = usableAddressText(entry->ai_addr, entry->ai_addrlen);
    if (!text) continue;
    const auto same = [&](const HostAddress& known) { return known.text == *text; };
    if (std::any_of(addresses.begin(), addresses.end(), same)) continue;
    HostAddress address;
    std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    address.text = std::move(*text);
    addresses.push_back(std::move(address));
  }
  if (addresses.empty()) error = "no usable address";
  return addresses;
}

std::string UriHost(const std::string& addressText) {
  if (addressText.find(':') == std::string::npos) return addressText;
  std::string text = addressText;
  if (const auto zone = text.find('%'); zone != std::string::npos) text.insert(zone + 1, "25");
  return "[" + text + "]";
}

}  // namespace km
