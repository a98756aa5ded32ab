#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "DnsBuilder.h"
#include "platform/UniqueFd.h"

namespace km::widearea::test {

// A DNS server on loopback that answers each question as a test says, over UDP and TCP (RFC 1035
// §4.2): an answer of over 512 octets goes over UDP cut to its question with TC set, so that the
// resolver asks again over TCP. No answer: the question is dropped.
class HostileDnsServer {
 public:
  // question's name and type; the answer's id and question are the test's to write (id 0 is
  // replaced by the query's).
  using Answer = std::function<std::optional<Bytes>(const DnsName& name, RecordType type)>;

  explicit HostileDnsServer(Answer answer)
      : answer_(std::move(answer)),
        udp_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
        tcp_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(udp_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(udp_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    const int on = 1;
    ::setsockopt(tcp_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::bind(tcp_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(tcp_.get(), 16);
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileDnsServer() {
    running_ = false;
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  int questions() const { return questions_; }

 private:
  static std::optional<std::pair<DnsName, RecordType>> question(const Bytes& query) {
    DnsName name;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      const std::size_t length = query[at];
      if (at + 1 + length > query.size()) return std::nullopt;
      name.emplace_back(reinterpret_cast<const char*>(query.data() + at + 1), length);
      at += 1 + length;
    }
    if (at + 3 > query.size()) return std::nullopt;
    return std::pair{name, static_cast<RecordType>(query[at + 1] << 8 | query[at + 2])};
  }

  std::optional<Bytes> answerTo(const Bytes& query) {
    const auto asked = question(query);
    if (!asked) return std::nullopt;
    ++questions_;
    auto answer = answer_(asked->first, asked->second);
    if (answer && answer->size() >= 2 && (*answer)[0] == 0 && (*answer)[1] == 0) {
      (*answer)[0] = query[0];
      (*answer)[1] = query[1];
    }
    return answer;
  }

  void serve() {
    while (running_) {
      pollfd fds[] = {{udp_.get(), POLLIN, 0}, {tcp_.get(), POLLIN, 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        Bytes query(512);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t got = ::recvfrom(udp_.get(), query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 12) continue;
        query.resize(static_cast<std::size_t>(got));
        if (auto answer = answerTo(query)) {
          if (answer->size() > 512) answer = truncated(*answer, query);
          ::sendto(udp_.get(), answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), length);
        }
      }
      if (fds[1].revents & POLLIN) serveTcp(::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
  }

  // The header and question of the query, as a response with TC set and no records.
  static Bytes truncated(const Bytes& answer, const Bytes& query) {
    Bytes out(query);
    out[2] = static_cast<std::uint8_t>(answer[2] | 0x80 | 0x02);
    out[3] = answer[3];
    return out;
  }

  void serveTcp(int accepted) {
    const UniqueFd connection(accepted);
    if (accepted < 0) return;
    std::uint8_t length[2];
    if (::recv(connection.get(), length, 2, MSG_WAITALL) != 2) return;
    Bytes query(static_cast<std::size_t>(length[0] << 8 | length[1]));
    if (::recv(connection.get(), query.data(), query.size(), MSG_WAITALL) != static_cast<ssize_t>(query.size())) return;
    if (auto answer = answerTo(query)) {
      Bytes framed;
      put16(framed, static_cast<std::uint16_t>(answer->size()));
      framed.insert(framed.end(), answer->begin(), answer->end());
      ::send(connection.get(), framed.data(), framed.size(), MSG_NOSIGNAL);
    }
  }

  Answer answer_;
  UniqueFd udp_, tcp_;
  std::uint16_t port_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

}  // namespace km::widearea::test
