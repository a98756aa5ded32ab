// Devices that misbehave, played by a scripted server on loopback, against the ways whose answers
// libcups and libxml2 read: each ends in a failure with its reason, by the deadline, with no
// credentials sent, whatever the device sends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceSearch/Network/Probe/ProbeExchange.h"
#include "DeviceSearch/Network/WSD/WsdMetadataGet.h"
#include "LoopbackListener.h"
#include "fixtures/ResponderHttp.h"

namespace km {
namespace {

using namespace std::chrono_literals;

// Sends all of text; false once the client has gone.
bool send(int fd, const std::string& text) {
  // Loops because send may write only part. MSG_NOSIGNAL makes a departed client an error return
  // rather than a SIGPIPE that would end the test process.
  for (std::size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A device on a loopback port that answers every connection with its behaviour and keeps what it
// was asked.
class HostileDevice {
 public:
  using Behaviour = std::function<void(int client, const std::atomic<bool>& stop)>;

  // The thread starts in the body, after every member, the listener included, is constructed.
  explicit HostileDevice(Behaviour behaviour) : behaviour_(std::move(behaviour)) {
    thread_ = std::thread([this] { serve(); });
  }
  // serve wakes every 20 ms and the behaviours check stop_, so join returns soon after the flag is
  // set.
  ~HostileDevice() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }
  // Returns a copy taken under the lock, since serve appends from its own thread.
  std::vector<std::string> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd listening{listener_.fd(), POLLIN, 0};
      // The short timeout lets the loop notice stop_ even when nobody connects.
      if (poll(&listening, 1, 20) <= 0) continue;
      const int client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // Every accepted connection is recorded, even one that sent nothing, so an empty list means
      // no connection was made at all.
      const std::string request = test::readHttpRequest(client);
      {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (!request.empty()) behaviour_(client, stop_);
      // Closing after the behaviour ends the answer, which is how a response without a length is
      // delimited.
      close(client);
    }
  }

  Behaviour behaviour_;
  const test::LoopbackListener listener_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

HostileDevice::Behaviour answer(std::string text) {
  // Sends the text once, after which serve closes the connection.
  return [text = std::move(text)](int client, const std::atomic<bool>&) { send(client, text); };
}

// head, then piece again and again until the client leaves.
HostileDevice::Behaviour endless(std::string head, std::string piece) {
  return [head = std::move(head), piece = std::move(piece)](int client, const std::atomic<bool>& stop) {
    if (!send(client, head)) return;
    // Stops as soon as a send fails because the client has left, or when the device is stopping.
    while (!stop && send(client, piece)) {
    }
  };
}

std::string ippHead(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// A Get-Printer-Attributes answer whose printer group holds collections nested depth deep.
std::string nestedIpp(int depth) {
  // The body starts with a 9-byte header. The first level opens with begin, and each further level
  // adds a member followed by a 5-byte opening. Then come depth closings and one final byte. For
  // depth 17 that is 9 + 6 + 16·11 + 17·5 + 1 = 277 bytes.
  std::string body("\x02\x00\x00\x00\x00\x00\x00\x01\x04", 9);
  const std::string begin("\x34\x00\x01" "a" "\x00\x00", 6);
  const std::string member("\x4a\x00\x00\x00\x01" "b", 6);
  for (int i = 0; i < depth; ++i) body += (i == 0 ? begin : member + std::string("\x34\x00\x00\x00\x00", 5));
  for (int i = 0; i < depth; ++i) body += std::string("\x37\x00\x00\x00\x00", 5);
  body += '\x03';
  return body;
}

std::string asksPassword() {
  // A Basic challenge that the client must not answer with credentials.
  return "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"device\"\r\nContent-Length: 0\r\n\r\n";
}

ProbeTarget targetAt(const std::vector<HostAddress>& addresses, const KMProbeOptions& options, ExchangeLimits& limits) {
  // limits is held by reference, so the probe spends the same deadline as the address lookup.
  return ProbeTarget{{addresses, limits}, options};
}

constexpr auto kTimeout = 2s;
// What the end may take beyond the deadline: the child is killed then.
constexpr auto kLateness = 1s;

struct Outcome {
  bool answered = false;
  std::string failure;  // KMProbeFailureText, or the metadata's error
  std::string detail;
  std::chrono::steady_clock::duration took{};
};

enum class Way { Ipp, Escl, WsdMetadata };

// One deadline, kTimeout after start, covers host resolution and the exchange, and both the IPP
// and HTTP ports point at the device. On the WSD path, detail stays empty and failure is the
// metadata's error when the output decodes, otherwise the exchange's failure text.
Outcome ask(Way way, int port) {
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  ExchangeLimits limits(start + kTimeout);
  const auto addresses = ResolveHost("127.0.0.1", error, limits.deadline().at());
  KMProbeOptions options;
  options.ippPort = options.httpPort = port;
  Outcome outcome;
  if (way == Way::WsdMetadata) {
    ExchangeRequest request;
    request.kind = ExchangeKind::WsdMetadata;
    request.port = port;
    request.timeout = kTimeout;
    request.resource = "/wsd";
    request.endpoint = "urn:uuid:1";
    request.addresses = {"127.0.0.1"};
    const ContainedResult run = ExchangeRun(request, limits);
    const auto decoded = ExchangeDecode(run.output);
    // Output that does not decode counts as an unread answer.
    const WsdMetadataAnswer metadata = decoded ? WsdMetadataAnswerFromValue(*decoded) : WsdMetadataAnswer{};
    outcome.answered = decoded && metadata.read();
    outcome.failure = decoded ? metadata.error : ExchangeFailureText(run);
  } else {
    const KMProbeAnswer probed =
        ProbeContained(targetAt(addresses, options, limits), way == Way::Ipp ? KMProbeWay::Ipp : KMProbeWay::Escl);
    outcome.answered = probed.answered();
    outcome.failure = KMProbeFailureText(probed.failure);
    outcome.detail = probed.detail;
  }
  // Measured around the whole call, resolution included.
  outcome.took = std::chrono::steady_clock::now() - start;
  return outcome;
}

TEST(HostileDevice, EveryMisbehaviourEndsInAReasonByTheDeadline) {
  const std::string longLine = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(33000, 'a') + "\r\n\r\n";
  const std::string nested = nestedIpp(8000);
  const std::string justTooDeep = nestedIpp(17);
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The size line "4000" is hexadecimal and matches the 0x4000 bytes that follow, so each chunk is
  // well formed and only the total grows.
  const std::string chunk = "4000\r\n" + std::string(0x4000, '\x41') + "\r\n";
  // failure must start the outcome's failure text, and detail must occur in its detail. An empty
  // detail always matches, since find("") gives 0. The last case, with an empty failure, accepts
  // any non-empty failure.
  const struct {
    const char* what;
    Way way;
    HostileDevice::Behaviour behaviour;
    const char* failure;  // its start
    const char* detail;   // a part of it; "" for any
  } cases[] = {
      {"a header line longer than libcups takes", Way::Ipp, answer(longLine), "not an IPP printer", "malformed answer"},
      {"the same to eSCL", Way::Escl, answer(longLine), "not an eSCL scanner", "malformed answer"},
      {"the same to a metadata request", Way::WsdMetadata, answer(longLine), "malformed answer", ""},
      {"collections nested 8000 deep", Way::Ipp, answer(ippHead(nested.size()) + nested), "not an IPP printer",
       "malformed answer"},
      {"collections one level deeper than read", Way::Ipp, answer(ippHead(justTooDeep.size()) + justTooDeep),
       "not an IPP printer", "malformed answer"},
      {"a 401 to IPP", Way::Ipp, answer(asksPassword()), "asks for a password", ""},
      {"a 401 to eSCL", Way::Escl, answer(asksPassword()), "asks for a password", ""},
      {"a 401 to a metadata request", Way::WsdMetadata, answer(asksPassword()), "asks for a password", ""},
      {"an endless chunked IPP body", Way::Ipp, endless(chunkedHead, chunk), "not an IPP printer", "answer too large"},
      {"an endless eSCL body", Way::Escl, endless("HTTP/1.0 200 OK\r\n\r\n<a>", "<b/>"), "not an eSCL scanner",
       "too large"},
      {"an endless metadata body", Way::WsdMetadata, endless("HTTP/1.0 200 OK\r\n\r\n", "<b/>"), "too large", ""},
      {"endless header lines", Way::Ipp, endless("HTTP/1.1 200 OK\r\n", "X-Repeat: again\r\n"), "timed out", ""},
      {"endless header lines to eSCL", Way::Escl, endless("HTTP/1.1 200 OK\r\n", "X-Repeat: again\r\n"), "timed out", ""},
      {"a trickle", Way::Ipp,
       [](int client, const std::atomic<bool>& stop) {
         while (!stop && send(client, "H")) std::this_thread::sleep_for(50ms);
       },
       "timed out", ""},
      {"malformed IPP", Way::Ipp, answer(ippHead(9) + "not IPP!!"), "not an IPP printer", "malformed answer"},
      {"a redirect loop", Way::Escl, answer("HTTP/1.1 301 Moved\r\nLocation: /eSCL/ScannerCapabilities\r\nContent-Length: 0\r\n\r\n"),
       "not an eSCL scanner", "HTTP 301"},
      {"another protocol", Way::Ipp, answer("SSH-2.0-device\r\n"), "not an IPP printer", "malformed answer"},
      {"a response of another HTTP version", Way::Escl, answer("HTTP/9.9 200 OK\r\nContent-Length: 3\r\n\r\n<a>"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A device per case, whose destructor stops and joins its thread at the end of the iteration.
    const HostileDevice device(c.behaviour);
    ASSERT_NE(device.port(), 0);
    const Outcome outcome = ask(c.way, device.port());
    EXPECT_FALSE(outcome.answered);
    EXPECT_FALSE(outcome.failure.empty());
    // rfind at position 0 tests for a prefix.
    EXPECT_EQ(outcome.failure.rfind(c.failure, 0), 0u) << outcome.failure;
    EXPECT_NE(outcome.detail.find(c.detail), std::string::npos) << outcome.detail;
    EXPECT_EQ(outcome.failure.find("unavailable"), std::string::npos) << "the exchange's program ran";
    // The bound is 3 s: the 2 s deadline plus the allowed lateness.
    EXPECT_LT(outcome.took, kTimeout + kLateness);
    for (const auto& request : device.requests()) {
      EXPECT_EQ(request.find("Authorization:"), std::string::npos) << "no credentials are ever sent";
    }
  }
}

TEST(HostileDevice, AnESclAnswerEndedByClosingIsReadWithoutALength) {
  // The body has no Content-Length and HTTP/1.0 framing, so it ends only when the device closes
  // the connection.
  const std::string document =
      R"(<?xml version="1.0"?><a:ScannerCapabilities xmlns:a="urn:x" xmlns:b="urn:y">)"
      "<b:MakeAndModel>Kelmot KM-Scan 3200</b:MakeAndModel></a:ScannerCapabilities>";
  const HostileDevice device(answer("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + document));
  const Outcome outcome = ask(Way::Escl, device.port());
  EXPECT_TRUE(outcome.answered) << outcome.failure << " " << outcome.detail;
}

TEST(HostileDevice, AMetadataRequestIsNeverSentToThisMachine) {
  const HostileDevice device(answer(asksPassword()));
  ExchangeLimits limits(std::chrono::steady_clock::now() + kTimeout);
  const std::string port = std::to_string(device.port());
  // Both the loopback literal and localhost are refused before any connection is made, which the
  // empty request list confirms.
  const WsdMetadataAnswer answer = WsdGetMetadata({"http://127.0.0.1:" + port + "/wsd", "http://localhost:" + port + "/wsd"},
                                                  "urn:uuid:1", limits);
  EXPECT_FALSE(answer.read());
  EXPECT_NE(answer.error.find("is no device's address"), std::string::npos) << answer.error;
  EXPECT_TRUE(device.requests().empty());
}

TEST(HostileDevice, TransportAddressesAreChosenAmongThoseADeviceCanHave) {
  // These cases show that loopback (including IPv4-mapped), unspecified, multicast and broadcast
  // addresses are dropped, as are other schemes and repeats. The sender's address comes first,
  // then IPv4 ahead of IPv6, with at most three kept. In the second case the IPv6 address loses
  // its place to three IPv4 ones.
  const struct {
    const char* what;
    std::vector<std::string> xaddrs;
    const char* sender;
    std::vector<std::string> chosen;
  } cases[] = {
      {"loopback, unspecified, multicast and broadcast are dropped",
       {"http://127.0.0.1/a", "http://[::1]/a", "http://0.0.0.0/a", "http://224.0.0.251/a", "http://255.255.255.255/a",
        "http://[ff02::c]/a", "http://[::ffff:127.0.0.1]/a", "http://198.51.100.7/a"},
       "",
       {"http://198.51.100.7/a"}},
      {"the sender's own address first, then IPv4, at most three",
       {"http://[2001:db8::5]/a", "http://198.51.100.1/a", "http://198.51.100.2/a", "http://198.51.100.9/a",
        "http://198.51.100.3/a"},
       "198.51.100.9",
       {"http://198.51.100.9/a", "http://198.51.100.1/a", "http://198.51.100.2/a"}},
      {"other schemes and repeats are dropped",
       {"soap.udp://198.51.100.1/a", "http://198.51.100.1/a", "http://198.51.100.1/a"},
       "",
       {"http://198.51.100.1/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WsdChooseXAddrs(c.xaddrs, "", c.sender), c.chosen);
  }
}

}  // namespace
}  // namespace km
