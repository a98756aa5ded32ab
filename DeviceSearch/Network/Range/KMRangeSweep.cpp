/*
 * Sweeps a list of IPv4 addresses at a fixed packet rate. Each address gets an SNMPv1 get of
 * sysObjectID.0 and then a TCP connect to the IPP port, and each address that answers is reported.
 * Sweep holds one nonblocking UDP socket and up to 256 pending connects. run() repeats three
 * steps: send what the pace allows, end the waits that are over, then poll until the next send
 * slot or wait end. An address is NotAsked, then Waiting from its SNMP send, then Done when its
 * wait ends, and answers count only while it is Waiting. found_ is called at an address's first
 * answer, or at the end of its wait when it only refused.
 */
#include "DeviceSearch/Network/Range/KMRangeSweep.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <memory>
#include <random>
#include <unordered_map>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "platform/UniqueFd.h"
#include "platform/Wait.h"

namespace km {
namespace {

using Clock = std::chrono::steady_clock;

// sysObjectID.0 (RFC 3418): every agent has it, and its answer is short.
std::array<std::uint16_t, 9> kSysObjectId{1, 3, 6, 1, 2, 1, 1, 2, 0};
// Connects waiting at once: well under the usual limit of 1024 descriptors, whatever the rate.
constexpr std::size_t kMaxOpenConnects = 256;

// An address's stage; answers and connect results are taken only in Waiting.
enum class Stage { NotAsked, Waiting, Done };

// A pending connect: its socket, and its address's index into numbers_.
struct Connect {
  int fd;
  std::size_t index;
};

// Takes a host-order address and port and stores both in network order.
sockaddr_in socketAddress(std::uint32_t address, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(address);
  return to;
}

// numbers_, replies_, stage_ and sentAt_ are indexed alike by an address's position in the
// deduplicated list. byAddress_ maps a received address back to that index.
class Sweep {
 public:
  // Text that is not an IPv4 address is skipped, and so is a repeat of an address already listed,
  // so indexes follow the first appearance of each address.
  Sweep(const std::vector<std::string>& addresses, const KMSweepOptions& options, const KMSweepFound& found)
      : options_(options),
        found_(found),
        udp_(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)),
        work_(std::make_unique<SnmpWorkArea>()) {
    for (const auto& text : addresses) {
      in_addr parsed{};
      if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) continue;
      const std::uint32_t address = ntohl(parsed.s_addr);
      if (byAddress_.contains(address)) continue;
      byAddress_.emplace(address, numbers_.size());
      numbers_.push_back(address);
      replies_.push_back({text});
    }
    stage_.assign(numbers_.size(), Stage::NotAsked);
    sentAt_.assign(numbers_.size(), Clock::time_point());
    // Ids of one sweep in one block below 2^31, which the decoder reads back unchanged.
    requestBase_ = std::random_device()() & 0x3FFFFFFFu;
    // A rate below 1 counts as 1 per second; 50 per second gives a 20 ms interval.
    const int rate = std::max(1, options.packetsPerSecond);
    interval_ = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  }

  // Connects still pending when the sweep stops are closed here.
  ~Sweep() {
    for (const auto& connect : open_) close(connect.fd);
  }
  Sweep(const Sweep&) = delete;
  Sweep& operator=(const Sweep&) = delete;

  KMSweepSummary run() {
    nextSlot_ = Clock::now();
    std::vector<pollfd> fds;
    for (;;) {
      // Cancel and deadline are checked once per round, so a round already under way finishes.
      if ((options_.cancel && options_.cancel->cancelled()) || options_.deadline.expired()) break;
      const auto now = Clock::now();
      send(now);
      endWaits(now);
      // complete is set only when every address has been sent and every wait has ended. A cancel,
      // the deadline or a failed wait leaves it false.
      if (next_ == numbers_.size() && waiting_.empty()) {
        summary_.complete = true;
        break;
      }
      fds.clear();
      fds.push_back({udp_.get(), POLLIN, 0});
      for (const auto& connect : open_) fds.push_back({connect.fd, POLLOUT, 0});
      // The poll ends at the earlier of the sweep's next own event and the deadline.
      const WaitResult waited = waitFor(fds, options_.cancel, std::min(wakeAt(), options_.deadline));
      if (waited == WaitResult::Failed) break;
      if (waited != WaitResult::Ready) continue;
      if (fds.front().revents != 0) receive();
      // Back to front: a finished connect leaves open_ by swapping in its last.
      for (std::size_t i = open_.size(); i-- > 0;) {
        // fds[0] is the UDP socket, so open_[i] is at fds[i+1]. A finished connect swaps the last
        // entry into its place, and that entry has already been visited, so the lower indexes
        // still line up.
        if (fds[i + 1].revents != 0) connected(i);
      }
    }
    return summary_;
  }

 private:
  // Sends what the pace allows: an address's SNMP request, then its connect, each one packet.
  void send(Clock::time_point now) {
    // A wake-up that came late does not catch up in a burst.
    if (now - nextSlot_ > interval_) nextSlot_ = now;
    // Each address takes two slots, its SNMP request and then its connect. At 10 per second,
    // address 0 is asked at t and connected at t+100 ms, and address 1 is asked at t+200 ms.
    // Sending pauses while 256 connects are pending.
    while (next_ < numbers_.size() && now >= nextSlot_ && open_.size() < kMaxOpenConnects) {
      const std::size_t index = next_;
      if (!snmpSent_) {
        sendSnmp(index);
        snmpSent_ = true;
      } else {
        connect(index, now);
        snmpSent_ = false;
        ++next_;
      }
      ++summary_.packets;
      nextSlot_ += interval_;
    }
  }

  void sendSnmp(std::size_t index) {
    // Waited for from now: an agent on the link may answer before the connect's turn comes.
    stage_[index] = Stage::Waiting;
    // The address waits even when encoding or sending fails, so it can still answer by TCP.
    SnmpPdu pdu;
    if (snmp_init(pdu, 1) != kSnmpStatusOk) return;
    oidm name{static_cast<std::uint16_t>(kSysObjectId.size()), static_cast<std::uint16_t>(kSysObjectId.size()),
              kSysObjectId.data()};
    pdu.pduType = kSnmpPduGetRequest;
    // The id is the sweep's base plus the address's index, so a reply can be matched to its
    // address.
    pdu.requestId = requestBase_ + index;
    pdu.varBinds[0].oid = &name;
    std::uint16_t length = 0;
    if (BerEncode(pdu, work_->datagram, length) != kBerStatusOk) return;
    const sockaddr_in to = socketAddress(numbers_[index], options_.snmpPort);
    sendto(udp_.get(), work_->datagram.data(), length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  // The wait is timed from the connect, and the address is queued and counted as asked even if no
  // socket can be made.
  void connect(std::size_t index, Clock::time_point now) {
    sentAt_[index] = now;
    waiting_.push_back(index);
    ++summary_.asked;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    const sockaddr_in to = socketAddress(numbers_[index], options_.ippPort);
    // A connect can finish at once, be pending (EINPROGRESS, polled for writability), or fail at
    // once, for example with ECONNREFUSED.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      finishConnect(fd, index, 0);
    } else if (errno == EINPROGRESS) {
      open_.push_back({fd, index});
    } else {
      finishConnect(fd, index, errno);
    }
  }

  // SO_ERROR gives the pending connect's result. The entry is then removed by swapping in the last
  // one.
  void connected(std::size_t i) {
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(open_[i].fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
    const Connect connect = open_[i];
    open_[i] = open_.back();
    open_.pop_back();
    finishConnect(connect.fd, connect.index, error);
  }

  void finishConnect(int fd, std::size_t index, int error) {
    if (error == 0) {
      // A reset rather than a close: no FIN exchange and no TIME_WAIT for a connection never used.
      const linger reset{1, 0};
      // A zero-timeout linger makes close() send a reset.
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    close(fd);
    // A result that comes when the address is not Waiting is dropped.
    if (stage_[index] != Stage::Waiting) return;
    if (error == 0) {
      mark(index, [](KMSweepReply& reply) { reply.ippOpen = true; });
    } else if (error == ECONNREFUSED) {
      // A refusal is noted without calling found_; the address is told at the end of its wait if
      // it never answered otherwise.
      replies_[index].ippRefused = true;
    }
  }

  // Every datagram waiting: an answer counts only from the address asked, with that address's id.
  void receive() {
    // Reads until recvfrom fails, which on this nonblocking socket is also what an empty queue
    // gives. MSG_TRUNC makes received the datagram's full length, so one larger than
    // kSnmpMaxDatagram is skipped instead of being read cut short.
    for (;;) {
      sockaddr_in from{};
      socklen_t fromSize = sizeof from;
      const ssize_t received = recvfrom(udp_.get(), work_->datagram.data(), work_->datagram.size(), MSG_TRUNC,
                                        reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (received < 0) return;
      if (static_cast<std::size_t>(received) > kSnmpMaxDatagram || from.sin_family != AF_INET) continue;
      const auto sender = byAddress_.find(ntohl(from.sin_addr.s_addr));
      if (sender == byAddress_.end() || stage_[sender->second] != Stage::Waiting) continue;
      SnmpPdu answer;
      SnmpPrepareForAnswer(answer, *work_);
      const std::span<const std::uint8_t> message(work_->datagram.data(), static_cast<std::size_t>(received));
      if (BerDecode(answer, message, work_->values) != kBerStatusOk) continue;
      // Only an SNMPv1 GetResponse carrying this address's own request id counts.
      if (answer.pduType != kSnmpPduGetResponse || answer.version != 0 ||
          static_cast<std::uint32_t>(answer.requestId) != requestBase_ + sender->second) {
        continue;
      }
      mark(sender->second, [](KMSweepReply& reply) { reply.snmp = true; });
    }
  }

  // Tells an address at its first answer.
  template <typename Set>
  void mark(std::size_t index, Set set) {
    // found_ is called only on the change from unanswered to answered. An address that answers
    // SNMP and then opens IPP is told once.
    const bool before = replies_[index].answered();
    set(replies_[index]);
    if (!before && found_) found_(replies_[index]);
  }

  // Addresses whose wait is over: their connects are given up, and one that only refused is told.
  void endWaits(Clock::time_point now) {
    // Connects are queued in the order sent, so waits end in queue order and only the front needs
    // checking.
    while (!waiting_.empty() && sentAt_[waiting_.front()] + options_.answerWait <= now) {
      const std::size_t index = waiting_.front();
      waiting_.pop_front();
      const auto open = std::find_if(open_.begin(), open_.end(), [&](const Connect& c) { return c.index == index; });
      if (open != open_.end()) {
        close(open->fd);
        *open = open_.back();
        open_.pop_back();
      }
      stage_[index] = Stage::Done;
      const KMSweepReply& reply = replies_[index];
      // An address counts as present once, at the end of its wait.
      if (reply.present()) ++summary_.present;
      if (reply.present() && !reply.answered() && found_) found_(reply);
    }
  }

  Deadline wakeAt() const {
    Clock::time_point at = Clock::time_point::max();
    // The next slot counts only while addresses remain to send and a connect may open. With
    // nothing to send and nothing waiting the time is max, and run() waits until the deadline.
    if (next_ < numbers_.size() && open_.size() < kMaxOpenConnects) at = nextSlot_;
    if (!waiting_.empty()) at = std::min(at, sentAt_[waiting_.front()] + options_.answerWait);
    return Deadline(at);
  }

  const KMSweepOptions& options_;
  const KMSweepFound& found_;
  UniqueFd udp_;
  std::unique_ptr<SnmpWorkArea> work_;
  std::vector<std::uint32_t> numbers_;
  std::vector<KMSweepReply> replies_;
  std::unordered_map<std::uint32_t, std::size_t> byAddress_;
  std::vector<Stage> stage_;
  std::vector<Clock::time_point> sentAt_;
  std::deque<std::size_t> waiting_;  // in the order asked, so by the end of their waits
  std::vector<Connect> open_;
  std::uint32_t requestBase_ = 0;
  Clock::duration interval_{};
  Clock::time_point nextSlot_;
  std::size_t next_ = 0;
  bool snmpSent_ = false;
  KMSweepSummary summary_;
};

}  // namespace

// Blocks until the sweep completes, is cancelled, reaches the deadline or its wait fails, and
// returns the counts.
KMSweepSummary KMSweepAddresses(const std::vector<std::string>& addresses, const KMSweepOptions& options,
                                const KMSweepFound& found) {
  Sweep sweep(addresses, options, found);
  return sweep.run();
}

}  // namespace km
