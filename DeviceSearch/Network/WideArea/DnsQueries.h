#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "DeviceSearch/Network/WideArea/DnsMessage.h"
#include "DeviceSearch/Network/WideArea/ResolverConfig.h"
#include "platform/LazyLibrary.h"
#include "platform/StopToken.h"

// Questions to the system's DNS servers through c-ares, opened at the first use: many in flight on
// one thread, each with the resolver's own timeouts and retries and TCP after a truncated answer,
// waiting in one poll beside a stop token.
namespace km::widearea {

// Sent and not yet answered at most; the rest wait their turn, so that a large zone does not have
// the server drop what it cannot queue.
inline constexpr std::size_t kMaxQueriesInFlight = 64;

// How a question ended.
struct DnsReply {
  enum Kind { Answer, NxDomain, NoAnswer, Failed } kind = Answer;
  std::string word;  // NoAnswer: "" or ", connection refused"; Failed: "SERVFAIL", "REFUSED" or c-ares's words
  std::span<const std::uint8_t> message;  // Answer (NOERROR, with or without records) only
};

class DnsQueries {
 public:
  using Handler = std::function<void(const DnsReply& reply)>;
  enum class End { Answered, Deadline, Stopped };

  // Asks config's servers on port; nothing, with *missing or *error set, when c-ares cannot be
  // loaded or set up.
  static std::unique_ptr<DnsQueries> open(const ResolverConfig& config, std::uint16_t port,
                                          std::optional<MissingLibrary>* missing, std::string* error);
  // Questions not answered by now are dropped without their handlers being called.
  ~DnsQueries();
  DnsQueries(const DnsQueries&) = delete;
  DnsQueries& operator=(const DnsQueries&) = delete;

  // handler is called from run(), once, and may ask further questions.
  void ask(DnsName name, RecordType type, Handler handler);
  // Until every question asked is answered, the deadline passes or stop is cancelled.
  End run(std::chrono::steady_clock::time_point deadline, const StopToken* stop);

 private:
  struct Channel;
  struct Question {
    DnsName name;
    RecordType type;
    Handler handler;
  };
  struct Sent;
  explicit DnsQueries(std::unique_ptr<Channel> channel);
  void sendWaiting();
  void wait(std::chrono::milliseconds left, const StopToken* stop);
  static void answered(void* argument, int status, int timeouts, unsigned char* answer, int length);

  std::unique_ptr<Channel> channel_;
  std::deque<Question> queue_;
  std::size_t inFlight_ = 0;
  bool finishing_ = false;
};

}  // namespace km::widearea
