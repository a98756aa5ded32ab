/*
 * Runs one WS-Discovery search. Probes for each probe type go to the IPv4 and IPv6 multicast
 * groups on each interface that has carrier and multicast; they are sent once more after 250 ms,
 * and ProbeMatches and ResolveMatches are read until the timeout. Devices are kept by endpoint
 * address. One with transport addresses gets a metadata exchange on its own thread; one without
 * gets a Resolve. Exchange threads wake the poll loop through an eventfd, and collect() joins each
 * finished thread, stores its metadata and calls found on the loop thread. The loop runs past the
 * listening deadline while exchanges remain, and a cancel cancels and joins them all.
 */
#include "DeviceSearch/Network/WSD/WsdDiscovery.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "DeviceSearch/Network/Http/Uuid.h"
#include "platform/UniqueFd.h"
#include "platform/Wait.h"

namespace km {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The WS-Discovery multicast groups; the port comes from options.
constexpr char kGroup4[] = "239.255.255.250";
constexpr char kGroup6[] = "ff02::c";
// Multicast over UDP is lost now and then; each Probe goes out again once, after this long.
constexpr auto kRepeatAfter = 250ms;
// At most this many distinct refusal texts are kept; refusedCount counts every refusal.
constexpr std::size_t kMaxRefusedReasons = 8;

// A metadata exchange on a thread of its own; the thread writes only answer and done.
struct Exchange {
  // An index into result_.devices, which only grows during a run, so the index stays valid.
  std::size_t device = 0;
  // The thread reads *limits, and cancelAll cancels through it from the loop thread.
  std::unique_ptr<ExchangeLimits> limits;
  WsdMetadataAnswer answer;
  // Set by the thread once answer is written; the loop reads answer only after seeing it.
  std::atomic<bool> done{false};
  std::thread thread;
};

struct Received {
  std::string from;
  unsigned interface = 0;
  bool truncated = false;
  std::string data;
};

// Gives an empty text for any family other than IPv4 and IPv6.
std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  }
  return text;
}

// Gives an empty name for index 0 or an index the system does not know.
std::string interfaceName(unsigned index) {
  char name[IF_NAMESIZE] = "";
  return index != 0 && if_indextoname(index, name) ? name : "";
}

// An unbound port of the system's choosing: 3702 may belong to a responder on this machine.
int openSocket(int family, int& error) {
  // Non-blocking, so handle()'s reads stop as soon as the queue is empty.
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const int on = 1;
  if (family == AF_INET) {
    // Packet info makes recvmsg report the arriving interface, which picks the interface for a
    // Resolve and for choosing transport addresses.
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  } else {
    // IPv6 only, so IPv4 traffic reaches only the IPv4 socket.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
  }
  return fd;
}

// Sets the outgoing interface before each send, because one socket serves every interface.
bool sendOn(int fd, int family, unsigned interface, int port, const std::string& message, int& error) {
  sockaddr_storage to{};
  socklen_t length = 0;
  int result;
  if (family == AF_INET) {
    ip_mreqn request{};
    request.imr_ifindex = static_cast<int>(interface);
    result = setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
    auto& group = reinterpret_cast<sockaddr_in&>(to);
    group.sin_family = AF_INET;
    group.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, kGroup4, &group.sin_addr);
    length = sizeof group;
  } else {
    // The index comes from the IPv4 interface listing and is used for IPv6 as well.
    const int index = static_cast<int>(interface);
    result = setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
    auto& group = reinterpret_cast<sockaddr_in6&>(to);
    group.sin6_family = AF_INET6;
    group.sin6_port = htons(static_cast<std::uint16_t>(port));
    // The scope id picks the link for the link-local group ff02::c.
    group.sin6_scope_id = interface;
    inet_pton(AF_INET6, kGroup6, &group.sin6_addr);
    length = sizeof group;
  }
  // Sends only when the interface option was accepted; error then holds errno from whichever step
  // failed.
  if (result == 0) {
    result = static_cast<int>(sendto(fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), length));
  }
  if (result < 0) error = errno;
  return result >= 0;
}

bool receive(int fd, Received& received) {
  // MSG_TRUNC makes recvmsg return the datagram's real length, which may exceed the buffer. A
  // longer datagram sets truncated and keeps only its first kWsdMaxDatagram bytes.
  received.data.resize(kWsdMaxDatagram);
  sockaddr_storage from{};
  iovec io{received.data.data(), received.data.size()};
  alignas(cmsghdr) char control[256];
  msghdr message{};
  message.msg_name = &from;
  message.msg_namelen = sizeof from;
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = recvmsg(fd, &message, MSG_TRUNC);
  if (size < 0) return false;
  received.truncated = (message.msg_flags & MSG_TRUNC) != 0;
  received.data.resize(std::min(static_cast<std::size_t>(size), kWsdMaxDatagram));
  received.from = addressText(from);
  // Reset because one Received is reused across reads, and a datagram may carry no packet info.
  received.interface = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      // Copied out rather than cast, since the control data need not be aligned for the struct.
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      received.interface = static_cast<unsigned>(info.ipi_ifindex);
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      received.interface = info.ipi6_ifindex;
    }
  }
  return true;
}

std::string uuidOf(const std::string& endpoint) {
  // Example: "URN:UUID:…" and "urn:uuid:…" both match; any other scheme, or a shorter text, gives
  // no uuid.
  std::string prefix = endpoint.substr(0, 9);
  std::transform(prefix.begin(), prefix.end(), prefix.begin(), [](unsigned char c) { return std::tolower(c); });
  return prefix == "urn:uuid:" ? UuidText(endpoint) : std::string();
}

// A type counts whether it came in a match or in the metadata's service types.
bool anyType(const WsdDevice& device, bool (*is)(const WsdType&)) {
  return std::any_of(device.types.begin(), device.types.end(), is) ||
         std::any_of(device.metadata.metadata.serviceTypes.begin(), device.metadata.metadata.serviceTypes.end(), is);
}

class Discovery {
 public:
  Discovery(const WsdOptions& options, const WsdFound& found) : options_(options), found_(found) {}

  WsdDiscovery run();

 private:
  struct Socket {
    int family;
    std::optional<UniqueFd> owner;
    // With no descriptor held, -1 stands for "no socket", which the senders skip.
    int fd() const { return owner ? owner->get() : -1; }
  };
  void sendProbes();
  void sendResolve(WsdDevice& device, int family, unsigned interface);
  void handle(const Socket& socket);
  void take(const WsdMatch& match, const Received& received, int family);
  void startExchange(std::size_t device, unsigned interface);
  void collect();
  void refuse(const std::string& reason);
  void cancelAll();

  const WsdOptions& options_;
  const WsdFound& found_;
  WsdDiscovery result_;
  std::vector<unsigned> interfaces_;
  Socket sockets_[2] = {{AF_INET, {}}, {AF_INET6, {}}};
  // Exchange threads add 1 to this counter; the loop watches it and drains it in one read.
  UniqueFd done_{eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  // Ids of every Probe and Resolve sent; an answer must relate to one of them.
  std::vector<std::string> messageIds_;
  std::vector<std::pair<std::string, std::string>> probes_;  // (message id, message)
  std::vector<std::unique_ptr<Exchange>> exchanges_;
  // Per device: whether a Resolve was sent, whether its metadata exchange has started.
  std::vector<bool> resolving_;
  std::vector<bool> exchanging_;
  // errno of the last failed send, shown when no send succeeded.
  int sendError_ = 0;
};

void Discovery::refuse(const std::string& reason) {
  // Every refusal is counted, while only the first eight distinct texts are kept.
  ++result_.refusedCount;
  if (result_.refused.size() < kMaxRefusedReasons &&
      std::find(result_.refused.begin(), result_.refused.end(), reason) == result_.refused.end()) {
    result_.refused.push_back(reason);
  }
}

void Discovery::sendProbes() {
  bool sent = false;
  for (const auto& socket : sockets_) {
    if (socket.fd() < 0) continue;
    for (const unsigned interface : interfaces_) {
      // sendOn is called before "|| sent", so every send happens even after one succeeded; sent
      // ends true if any send worked.
      for (const auto& [id, message] : probes_) sent = sendOn(socket.fd(), socket.family, interface, options_.port, message, sendError_) || sent;
    }
  }
  // A failure is recorded only when nothing at all went out, and never over an earlier failure.
  if (!sent && result_.failure == WsdFailure::None) {
    result_.failure = WsdFailure::SendFailed;
    result_.detail = std::strerror(sendError_);
  }
}

void Discovery::sendResolve(WsdDevice& device, int family, unsigned interface) {
  // Each Resolve gets a new id, registered so that its ResolveMatches is accepted.
  const std::string id = WsdNewMessageId();
  messageIds_.push_back(id);
  for (const auto& socket : sockets_) {
    // Sent only on the socket of the family the match arrived on.
    if (socket.family == family && socket.fd() >= 0) {
      sendOn(socket.fd(), family, interface, options_.port, WsdResolveMessage(id, device.endpoint), sendError_);
    }
  }
}

void Discovery::handle(const Socket& socket) {
  Received received;
  // A bounded number per wake-up: a flood must not keep the loop from its deadline.
  for (int i = 0; i < 64 && receive(socket.fd(), received); ++i) {
    if (received.truncated) {
      refuse("from " + received.from + ": a datagram too large");
      continue;
    }
    const WsdMessage message = WsdReadMessage(received.data);
    if (message.failure != WsdReadFailure::None) {
      refuse("from " + received.from + ": " + WsdReadFailureText(message.failure, message.xml));
      continue;
    }
    if (message.kind == WsdMessageKind::Other) {
      refuse("from " + received.from + ": neither a ProbeMatches nor a ResolveMatches");
      continue;
    }
    // Drops answers whose RelatesTo is none of this search's ids.
    if (std::find(messageIds_.begin(), messageIds_.end(), message.relatesTo) == messageIds_.end()) {
      refuse("from " + received.from + ": an answer to another search");
      continue;
    }
    // One message may carry several matches, and each is taken in turn.
    for (const auto& match : message.matches) take(match, received, socket.family);
  }
}

void Discovery::take(const WsdMatch& match, const Received& received, int family) {
  if (match.address.empty()) {
    refuse("from " + received.from + ": a match without an endpoint address");
    return;
  }
  auto& devices = result_.devices;
  // A repeated match for a known endpoint only adds new types and, if none were known, transport
  // addresses.
  auto known = std::find_if(devices.begin(), devices.end(), [&](const WsdDevice& d) { return d.endpoint == match.address; });
  if (known == devices.end()) {
    // Past maxDevices, new endpoints are refused, while known ones still get updates.
    if (devices.size() >= options_.maxDevices) {
      refuse("more than " + std::to_string(options_.maxDevices) + " devices answered; the others were left out");
      return;
    }
    WsdDevice device;
    device.endpoint = match.address;
    device.uuid = uuidOf(match.address);
    device.from = received.from;
    devices.push_back(std::move(device));
    resolving_.push_back(false);
    exchanging_.push_back(false);
    known = devices.end() - 1;
  }
  for (const auto& type : match.types) {
    if (std::find(known->types.begin(), known->types.end(), type) == known->types.end()) known->types.push_back(type);
  }
  // The first non-empty transport addresses are kept; later ones are ignored.
  if (known->xaddrs.empty()) known->xaddrs = match.xaddrs;
  const auto index = static_cast<std::size_t>(known - devices.begin());
  // At most one exchange and one Resolve per device. Example: a ProbeMatch without transport
  // addresses sends a Resolve; a ResolveMatches that brings them then starts the exchange.
  if (!known->xaddrs.empty() && !exchanging_[index]) {
    exchanging_[index] = true;
    startExchange(index, received.interface);
  } else if (known->xaddrs.empty() && !resolving_[index]) {
    resolving_[index] = true;
    sendResolve(*known, family, received.interface);
  }
}

void Discovery::startExchange(std::size_t device, unsigned interface) {
  auto exchange = std::make_unique<Exchange>();
  exchange->device = device;
  // Each exchange gets getTimeout from the moment it starts.
  exchange->limits = std::make_unique<ExchangeLimits>(Clock::now() + options_.getTimeout);
  const WsdDevice& known = result_.devices[device];
  std::vector<std::string> xaddrs = WsdChooseXAddrs(known.xaddrs, interfaceName(interface), known.from);
  // With no usable address, the exchange is born finished with an error, and collect() reports the
  // device at once.
  if (xaddrs.empty()) {
    const bool http = std::any_of(known.xaddrs.begin(), known.xaddrs.end(), [](const std::string& xaddr) {
      return xaddr.starts_with("http://") || xaddr.starts_with("https://");
    });
    // A device has none of this computer's addresses, loopback or multicast ones: not asked there.
    exchange->answer.error = http ? "not asked: its transport addresses are this computer's own" : "no http transport address";
    exchange->done = true;
    exchanges_.push_back(std::move(exchange));
    collect();
    return;
  }
  // The Exchange is owned by exchanges_ and not moved on the heap; collect() and cancelAll() join
  // the thread before it is freed.
  Exchange* raw = exchange.get();
  const int done = done_.get();
  exchange->thread = std::thread([raw, done, xaddrs = std::move(xaddrs), endpoint = known.endpoint, cancel = options_.cancel] {
    raw->answer = WsdGetMetadata(xaddrs, endpoint, *raw->limits, cancel);
    // done is set before the eventfd write, so the woken loop sees it.
    raw->done = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(done, &one, sizeof one);
  });
  exchanges_.push_back(std::move(exchange));
}

// Hands over every ended exchange's device.
void Discovery::collect() {
  // Erasing while iterating: it moves to the next element only when an exchange is kept.
  for (auto it = exchanges_.begin(); it != exchanges_.end();) {
    Exchange& exchange = **it;
    if (!exchange.done) {
      ++it;
      continue;
    }
    // Joined before the answer is moved out, so the thread has stopped writing it.
    if (exchange.thread.joinable()) exchange.thread.join();
    WsdDevice& device = result_.devices[exchange.device];
    device.metadata = std::move(exchange.answer);
    if (found_) found_(device);
    it = exchanges_.erase(it);
  }
}

// All exchanges are cancelled before any join, so they wind down together instead of one after
// another. found is not called for them.
void Discovery::cancelAll() {
  result_.cancelled = true;
  for (auto& exchange : exchanges_) {
    exchange->limits->cancel();
  }
  for (auto& exchange : exchanges_) {
    if (exchange->thread.joinable()) exchange->thread.join();
    result_.devices[exchange->device].metadata = std::move(exchange->answer);
  }
  exchanges_.clear();
}

WsdDiscovery Discovery::run() {
  // A listing given in the options replaces the system's own.
  const NetworkInterfaces& system = options_.interfaces ? *options_.interfaces : systemNetworkInterfaces();
  const Ipv4InterfaceListing listing = system.listIPv4Interfaces();
  // Only IPv4 interfaces are listed; their indexes also serve the IPv6 socket.
  for (const auto& interface : listing.interfaces.value_or(std::vector<Ipv4Interface>{})) {
    if (!interface.carrier || !interface.multicast) continue;
    interfaces_.push_back(interface.index);
    result_.interfaces.push_back(interface.name);
  }
  if (interfaces_.empty()) {
    result_.failure = WsdFailure::NoInterface;
    if (listing.error != 0) result_.detail = std::strerror(listing.error);
    return std::move(result_);
  }
  int socketError = 0;
  // The error kept is that of the last socket that failed to open.
  for (auto& socket : sockets_) socket.owner.emplace(openSocket(socket.family, socketError));
  if (sockets_[0].fd() < 0 && sockets_[1].fd() < 0) {
    result_.failure = WsdFailure::NoSocket;
    result_.detail = std::strerror(socketError);
    return std::move(result_);
  }
  // One Probe per type, each with its own message id.
  for (const char* type : kWsdProbeTypes) {
    const std::string id = WsdNewMessageId();
    messageIds_.push_back(id);
    probes_.emplace_back(id, WsdProbeMessage(id, type));
  }
  const auto start = Clock::now();
  const auto deadline = start + options_.timeout;
  auto repeatAt = start + kRepeatAfter;
  sendProbes();
  // Nothing sent at all ends the search before the loop.
  if (result_.failure != WsdFailure::None) return std::move(result_);
  bool repeated = false;
  for (;;) {
    if (options_.cancel && options_.cancel->cancelled()) {
      cancelAll();
      break;
    }
    const auto now = Clock::now();
    const bool listening = now < deadline;
    // After the listening deadline the loop only waits for running exchanges.
    if (!listening && exchanges_.empty()) break;
    if (listening && !repeated && now >= repeatAt) {
      sendProbes();
      repeated = true;
    }
    // The next moment something is due: the deadline, the repeat, an exchange's end.
    auto next = Clock::time_point::max();
    if (listening) next = repeated ? deadline : std::min(deadline, repeatAt);
    for (const auto& exchange : exchanges_) {
      // Exchange deadlines are included so the wait also wakes when an exchange should have timed
      // out.
      if (exchange->limits->remaining().count() > 0) next = std::min(next, exchange->limits->deadline().at());
    }
    // A negative descriptor is ignored by poll, so after the deadline only the eventfd is watched.
    pollfd fds[3] = {{listening ? sockets_[0].fd() : -1, POLLIN, 0},
                     {listening ? sockets_[1].fd() : -1, POLLIN, 0},
                     {done_.get(), POLLIN, 0}};
    // A cancel is seen at the top of the loop.
    if (waitFor(fds, options_.cancel, Deadline(next)) == WaitResult::Failed) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & POLLIN) handle(sockets_[i]);
    }
    if (fds[2].revents & POLLIN) {
      std::uint64_t count;
      // One read takes the whole count, however many threads wrote, and collect() then scans every
      // exchange.
      [[maybe_unused]] const auto taken = read(done_.get(), &count, sizeof count);
      collect();
    }
  }
  // Devices that never got transport addresses are reported here with an error, unless the search
  // was cancelled.
  for (std::size_t i = 0; i < result_.devices.size(); ++i) {
    WsdDevice& device = result_.devices[i];
    if (device.xaddrs.empty() && !result_.cancelled) {
      device.metadata.error = "no transport address, and no answer to its Resolve";
      if (found_) found_(device);
    }
  }
  return std::move(result_);
}

}  // namespace

// True when any known type, from a match or from metadata, is a printer type.
bool WsdDevice::printer() const { return anyType(*this, WsdIsPrinterType); }
bool WsdDevice::scanner() const { return anyType(*this, WsdIsScannerType); }

std::string WsdFailureText(const WsdDiscovery& discovery) {
  std::string text;
  switch (discovery.failure) {
    case WsdFailure::None:
      return "";
    case WsdFailure::NoInterface:
      text = "no network interface is up with multicast";
      break;
    case WsdFailure::NoSocket:
      text = "no UDP socket could be opened";
      break;
    case WsdFailure::SendFailed:
      text = "the WS-Discovery probe could not be sent";
      break;
  }
  // The detail, when present, is added in parentheses.
  return discovery.detail.empty() ? text : text + " (" + discovery.detail + ")";
}

// Each call runs its own Discovery, so calls share no state.
WsdDiscovery WsdDiscover(const WsdOptions& options, const WsdFound& found) { return Discovery(options, found).run(); }

}  // namespace km
