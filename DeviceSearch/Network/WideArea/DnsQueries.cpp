/*
 * Runs many DNS questions at once on one thread through a c-ares channel that is loaded on first
 * use. ask only queues a question. run sends up to kMaxQueriesInFlight at a time through
 * sendWaiting, then waits in one poll on c-ares's sockets and an optional stop descriptor and lets
 * c-ares process what is ready. For each question, c-ares calls answered, which turns the status
 * and message into a DnsReply and calls the question's handler. Handlers may queue more, and run
 * continues until the queue and the in-flight count are both empty.
 */
#include "DeviceSearch/Network/WideArea/DnsQueries.h"

#include <ares.h>
#include <poll.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace km::widearea {
namespace {

// One list of c-ares functions, expanded both into the lazy members and into their resolution, so
// the two cannot disagree.
#define KM_CARES_FUNCTIONS(X)                                                                          \
  X(ares_library_init)                                                                                 \
  X(ares_init_options) X(ares_destroy) X(ares_send) X(ares_getsock) X(ares_timeout) X(ares_process_fd) \
      X(ares_strerror)

struct CaresLibrary {
  static constexpr LibraryName kLibrary{"libcares.so.2", "libc-ares2"};
  KM_CARES_FUNCTIONS(KM_LAZY_POINTER)
  void resolve(LibrarySymbols& symbol) { KM_CARES_FUNCTIONS(KM_LAZY_RESOLVE) }
};

// A server's attempt, then one more after twice the wait (c-ares doubles it per round): 0.8 + 1.6 s
// with one server, inside the search's first period.
constexpr int kTimeoutMilliseconds = 800;
constexpr int kTries = 2;

// Called only for codes other than 0 and 3; codes not named here read as "an error".
const char* rcodeWord(int rcode) {
  switch (rcode) {
    case 1:
      return "FORMERR";
    case 2:
      return "SERVFAIL";
    case 4:
      return "NOTIMP";
    case 5:
      return "REFUSED";
  }
  return "an error";
}

// NOTFOUND is taken as a missing name, and NODATA as an answer without records and with an empty
// message. A successful message without a header counts as code 2, SERVFAIL.
DnsReply reply(const CaresLibrary& ares, int status, std::span<const std::uint8_t> message) {
  switch (status) {
    case ARES_SUCCESS:
      break;
    case ARES_ENOTFOUND:
      return {DnsReply::NxDomain, "", {}};
    case ARES_ENODATA:
      return {DnsReply::Answer, "", {}};
    case ARES_ETIMEOUT:
      return {DnsReply::NoAnswer, "", {}};
    case ARES_ECONNREFUSED:
      return {DnsReply::NoAnswer, ", connection refused", {}};
    default:
      return {DnsReply::Failed, ares.ares_strerror(status), {}};
  }
  const int rcode = responseCode(message).value_or(2);
  if (rcode == 0) return {DnsReply::Answer, "", message};
  if (rcode == 3) return {DnsReply::NxDomain, "", {}};
  return {DnsReply::Failed, rcodeWord(rcode), {}};
}

}  // namespace

// Owns the c-ares channel; the destructor destroys it only when it was set.
struct DnsQueries::Channel {
  const CaresLibrary& ares;
  ares_channel channel = nullptr;
  ~Channel() {
    if (channel) ares.ares_destroy(channel);
  }
};

// Handed to c-ares as the callback argument: the question plus the object whose count it belongs
// to. Released in sendWaiting and owned again in answered.
struct DnsQueries::Sent {
  DnsQueries* queries;
  Question question;
};

std::unique_ptr<DnsQueries> DnsQueries::open(const ResolverConfig& config, std::uint16_t port,
                                             std::optional<MissingLibrary>* missing, std::string* error) {
  const auto& library = LazyLibrary<CaresLibrary>::open();
  const CaresLibrary* ares = library.functions();
  if (!ares) {
    *missing = library.missing();
    return nullptr;
  }
  static std::once_flag initialised;
  // ares_library_init runs once per process, however many objects are opened.
  std::call_once(initialised, [ares] { ares->ares_library_init(ARES_LIB_INIT_ALL); });
  ares_options options{};
  options.timeout = kTimeoutMilliseconds;
  options.tries = kTries;
  // The answer as the server gave it: c-ares would turn a REFUSED into a refused connection.
  options.flags = ARES_FLAG_NOCHECKRESP;
  options.udp_port = port;
  options.tcp_port = port;
  int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_UDP_PORT | ARES_OPT_TCP_PORT;
  // c-ares reads the same file for its servers; without one it asks 127.0.0.1, as glibc does.
  const std::string path = config.path.string();
  if (!path.empty()) {
    // const_cast because the options field is a non-const char*; path stays alive through
    // ares_init_options.
    options.resolvconf_path = const_cast<char*>(path.c_str());
    mask |= ARES_OPT_RESOLVCONF;
  }
  auto channel = std::make_unique<Channel>(Channel{*ares});
  if (const int status = ares->ares_init_options(&channel->channel, &options, mask); status != ARES_SUCCESS) {
    // Cleared so that the Channel destructor does not call ares_destroy on a channel that was
    // never set up.
    channel->channel = nullptr;
    *error = ares->ares_strerror(status);
    return nullptr;
  }
  return std::unique_ptr<DnsQueries>(new DnsQueries(std::move(channel)));
}

DnsQueries::DnsQueries(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}

DnsQueries::~DnsQueries() {
  // The channel's end calls back every question in flight, which is then dropped.
  finishing_ = true;
  channel_.reset();
}

void DnsQueries::ask(DnsName name, RecordType type, Handler handler) {
  queue_.push_back({std::move(name), type, std::move(handler)});
}

DnsQueries::End DnsQueries::run(std::chrono::steady_clock::time_point deadline, const StopToken* stop) {
  // Stop and the deadline are checked before each round, so a run that ends early leaves questions
  // queued or in flight.
  while (!queue_.empty() || inFlight_ > 0) {
    if (stop && stop->cancelled()) return End::Stopped;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return End::Deadline;
    sendWaiting();
    wait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), stop);
  }
  return End::Answered;
}

void DnsQueries::sendWaiting() {
  while (!queue_.empty() && inFlight_ < kMaxQueriesInFlight) {
    auto sent = std::make_unique<Sent>(Sent{this, std::move(queue_.front())});
    queue_.pop_front();
    const Bytes query = queryMessage(sent->question.name, sent->question.type);
    // Counted before ares_send, so that a callback run before ares_send returns still decrements
    // after the increment.
    ++inFlight_;
    channel_->ares.ares_send(channel_->channel, query.data(), static_cast<int>(query.size()), &DnsQueries::answered,
                             sent.release());
  }
}

void DnsQueries::answered(void* argument, int status, int, unsigned char* answer, int length) {
  // Takes back the Sent released in sendWaiting, so it is freed on every return.
  const std::unique_ptr<Sent> sent(static_cast<Sent*>(argument));
  DnsQueries& queries = *sent->queries;
  --queries.inFlight_;
  // inFlight_ is lowered even when the answer is dropped, so run's loop can still end.
  if (queries.finishing_ || status == ARES_EDESTRUCTION || status == ARES_ECANCELLED) return;
  const std::span<const std::uint8_t> message(answer, answer ? static_cast<std::size_t>(length) : 0);
  sent->question.handler(reply(queries.channel_->ares, status, message));
}

void DnsQueries::wait(std::chrono::milliseconds left, const StopToken* stop) {
  const CaresLibrary& ares = channel_->ares;
  ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
  const int bits = ares.ares_getsock(channel_->channel, sockets, ARES_GETSOCK_MAXNUM);
  std::vector<pollfd> fds;
  for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
    short events = 0;
    if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
    if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
    if (events) fds.push_back({sockets[i], events, 0});
  }
  // Only the first channelFds entries belong to c-ares; the stop descriptor appended after them is
  // never passed to ares_process_fd.
  const std::size_t channelFds = fds.size();
  if (stop && stop->fd() >= 0) fds.push_back({stop->fd(), POLLIN, 0});
  // Converts left to a timeval: 2500 ms becomes 2 s and 500000 µs.
  timeval most{static_cast<time_t>(left.count() / 1000), static_cast<suseconds_t>(left.count() % 1000 * 1000)};
  timeval next{};
  // ares_timeout gives the earlier of left and c-ares's own next timeout.
  const timeval* until = ares.ares_timeout(channel_->channel, &most, &next);
  // Microseconds round up, so 1500 µs becomes a 2 ms wait and poll does not wake before the
  // timeout is due.
  const int timeout = static_cast<int>(until->tv_sec * 1000 + (until->tv_usec + 999) / 1000);
  // Without a stop token's descriptor, a stop is seen between waits of at most 50 ms.
  const int bounded = stop && stop->fd() < 0 ? std::min(timeout, 50) : timeout;
  // On timeout or poll failure, processing with no sockets lets c-ares handle the timeouts that
  // have expired.
  if (::poll(fds.data(), fds.size(), bounded) <= 0) {
    ares.ares_process_fd(channel_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    return;
  }
  for (std::size_t i = 0; i < channelFds; ++i) {
    // Error and hang-up count as readable, so c-ares reads the socket and sees the failure.
    const bool readable = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
    const bool writable = fds[i].revents & POLLOUT;
    if (readable || writable) {
      ares.ares_process_fd(channel_->channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                           writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
}

}  // namespace km::widearea
