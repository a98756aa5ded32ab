#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/Settings.h"
#include "platform/SocketAddress.h"

namespace km {
namespace {

// The community of every message prepared from now on. The engine keeps its own copy rather than
// a caller's pointer, so no caller has to keep a string alive; empty until first used, then filled
// from the settings unless set before.
std::optional<std::string> rwCommunityString;
// Request id of the next gmain or smain.
std::int64_t reqid = 200;

const std::string& kmCommunity() {
  if (!rwCommunityString) rwCommunityString = settingString(kSnmpCommunitySettingKey).value_or(std::string());
  return *rwCommunityString;
}

bool kmIsStringType(std::int64_t type) {
  return type == kBerTagOctetString || type == kBerTagIpAddress || type == kBerTagOpaque;
}

bool kmSameOid(const oidm& a, const oidm& b) { return a.count == b.count && oid_cmp(a, b) == 0; }

bool kmWait(int socket, short events, int seconds) {
  pollfd entry{socket, events, 0};
  // poll rather than select: no FD_SETSIZE limit on the descriptor. A failed wait falls through to
  // the non-blocking call, which then fails by itself.
  return ::poll(&entry, 1, seconds * 1000) != 0;
}

// The answer of gmain and smain: judged and copied into the items. The request's names are still
// in `requested`, since the answer was decoded into the work area.
int kmDeliver(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node, SnmpWorkArea& work) {
  std::array<oidm*, kSnmpMaxVarBinds> requested{};
  for (std::size_t i = 0; i < kSnmpMaxVarBinds; ++i) requested[i] = pdu.varBinds[i].oid;
  const bool getNext = pdu.pduType == kSnmpPduGetNextRequest;
  const std::size_t n = items.size();

  int status = Snmpman(pdu, node, work);
  if (status == kSnmpStatusOk && pdu.errorStatus != 0) {
    status = static_cast<int>(pdu.errorStatus);
  } else if (status == kSnmpStatusOk) {
    // RFC 1157 4.1.2, 4.1.5: a GetResponse names the requested variables in their order (a
    // GetNextRequest's answer names the successors, which this engine does not report).
    bool valid = pdu.pduType == kSnmpPduGetResponse && pdu.varBindCount == static_cast<std::int64_t>(n);
    for (std::size_t i = 0; valid && !getNext && i < n; ++i) {
      valid = requested[i] != nullptr && kmSameOid(*pdu.varBinds[i].oid, *requested[i]);
    }
    if (!valid) status = kSnmpStatusMalformed;
    for (std::size_t i = 0; status == kSnmpStatusOk && i < n; ++i) {
      const SnmpVarBind& binding = pdu.varBinds[i];
      SnmpItem& item = items[binding.index];
      if (binding.type != item.type) {
        status = kSnmpStatusMalformed;
      } else if (binding.type == kBerTagOctetString) {
        SnmpOctets* out = item.octets;
        const SnmpOctets& in = *binding.octets;
        if (out == nullptr || out->data == nullptr || in.length > out->capacity) {
          status = kSnmpStatusMalformed;
        } else {
          if (in.length > 0) std::memcpy(out->data, in.data, in.length);
          out->data[in.length] = 0;
          out->length = in.length;
        }
      } else {
        item.intValue = binding.intValue;
      }
    }
  }
  // The work area ends with this call: leave the record with the caller's names and no pointers
  // into it.
  for (std::size_t i = 0; i < kSnmpMaxVarBinds; ++i) {
    pdu.varBinds[i].oid = requested[i];
    pdu.varBinds[i].octets = nullptr;
    pdu.varBinds[i].oidValue = nullptr;
  }
  return status;
}

}  // namespace

SnmpSocket& SnmpSocket::operator=(SnmpSocket&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

SnmpSocket::~SnmpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

void SnmpPrepareForAnswer(SnmpPdu& pdu, SnmpWorkArea& work) {
  constexpr auto room = static_cast<std::uint16_t>(kSnmpMaxSubids);
  constexpr auto area = static_cast<std::uint16_t>(kSnmpValueAreaSize);
  for (std::size_t i = 0; i < kSnmpMaxVarBinds; ++i) {
    SnmpVarBind& binding = pdu.varBinds[i];
    work.names[i] = oidm{room, room, work.nameIds[i].data()};
    work.oidValues[i] = oidm{room, room, work.oidValueIds[i].data()};
    work.strings[i] = SnmpOctets{area, area, work.values.data()};
    binding.oid = &work.names[i];
    binding.oidValue = &work.oidValues[i];
    binding.octets = &work.strings[i];
  }
}

void setSnmpRWCommunityString(const char* community) {
  if (community != nullptr) rwCommunityString = community;
}

int snmp_init(SnmpPdu& pdu, std::size_t n) {
  if (n > kSnmpMaxVarBinds) return kSnmpStatusMalformed;
  const std::string& community = kmCommunity();
  pdu.version = 0;
  // Longer than any message can carry: the encoder then refuses it instead of sending a cut one.
  pdu.community.length = static_cast<std::uint16_t>(community.size() > 0xFFFF ? 0xFFFF : community.size());
  pdu.community.capacity = pdu.community.length;
  // Only read: the encoder copies it into the message.
  pdu.community.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(community.data()));
  pdu.errorStatus = 0;
  pdu.errorIndex = 0;
  pdu.varBindCount = static_cast<std::int64_t>(n);
  // Every binding cleared, so that an answer with more bindings than asked never decodes through a
  // stale pointer.
  pdu.varBinds.fill(SnmpVarBind{});
  for (std::size_t i = 0; i < n; ++i) pdu.varBinds[i].type = kBerTagNull;
  return kSnmpStatusOk;
}

std::uint32_t GetUReqid() { return static_cast<std::uint32_t>(reqid); }

SnmpAddrInfo SnmpResolveAgent(const char* node) {
  if (node == nullptr) return nullptr;
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(node, kSnmpPort, &hints, &list) != 0) return nullptr;
  return SnmpAddrInfo(list);
}

SnmpSocket SnmpOpenSocket(const addrinfo& address, bool broadcast) {
  SnmpSocket socket(::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
  if (!socket) return {};
  const int flags = ::fcntl(socket.get(), F_GETFL);
  if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) < 0) return {};
  const int on = 1;
  if (broadcast && ::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) return {};
  return socket;
}

std::string SnmpAddressText(const sockaddr* address, socklen_t length) {
  return ipAddressText(address, length).value_or(std::string());
}

std::size_t SendDatagram(int socket, std::span<const std::uint8_t> buffer, const sockaddr* address,
                         socklen_t addressLength, int seconds) {
  if (!kmWait(socket, POLLOUT, seconds)) return 0;
  const ssize_t sent = ::sendto(socket, buffer.data(), buffer.size(), 0, address, addressLength);
  return sent > 0 ? static_cast<std::size_t>(sent) : 0;
}

std::size_t ReceiveDatagram(int socket, std::span<std::uint8_t> buffer, sockaddr* address, socklen_t* addressLength,
                            int seconds) {
  if (!kmWait(socket, POLLIN, seconds)) return 0;
  const ssize_t received = ::recvfrom(socket, buffer.data(), buffer.size(), 0, address, addressLength);
  return received > 0 ? static_cast<std::size_t>(received) : 0;
}

int Snmpman(SnmpPdu& pdu, const char* node, SnmpWorkArea& work) {
  std::array<std::uint8_t, kSnmpBufferSize> out{};
  std::array<std::uint8_t, kSnmpBufferSize> in{};
  std::uint16_t length = 0;
  if (BerEncode(pdu, out, length) != kBerStatusOk) return kSnmpStatusMalformed;
  const SnmpAddrInfo address = SnmpResolveAgent(node);
  if (!address) return kSnmpStatusFailed;
  const SnmpSocket socket = SnmpOpenSocket(*address, false);
  if (!socket) return kSnmpStatusFailed;
  // Connected, the kernel passes on datagrams from the agent's address only (and reports its
  // ICMP errors); other senders cannot slip an answer in.
  if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) < 0) return kSnmpStatusMalformed;
  SendDatagram(socket.get(), std::span(out.data(), length), address->ai_addr, address->ai_addrlen,
               kSnmpWaitSeconds);
  sockaddr_storage from{};
  socklen_t fromLength = sizeof from;
  const std::size_t received = ReceiveDatagram(socket.get(), std::span(in.data(), kSnmpMaxDatagram),
                                               reinterpret_cast<sockaddr*>(&from), &fromLength, kSnmpWaitSeconds);
  SnmpPrepareForAnswer(pdu, work);
  if (BerDecode(pdu, std::span<const std::uint8_t>(in.data(), received), work.values) != kBerStatusOk) {
    return kSnmpStatusMalformed;
  }
  return kSnmpStatusOk;
}

int gmain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node) {
  const std::size_t n = items.size();
  if (n > kSnmpMaxVarBinds || pdu.varBindCount != static_cast<std::int64_t>(n)) return kSnmpStatusMalformed;
  SnmpWorkArea work;
  if (pdu.pduType != kSnmpPduGetNextRequest) pdu.pduType = kSnmpPduGetRequest;
  pdu.requestId = reqid++;
  for (std::size_t i = 0; i < n; ++i) {
    pdu.varBinds[i].octets = &work.strings[i];
    pdu.varBinds[i].intValue = 0;
  }
  return kmDeliver(pdu, items, node, work);
}

int smain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node) {
  const std::size_t n = items.size();
  if (n > kSnmpMaxVarBinds || pdu.varBindCount != static_cast<std::int64_t>(n)) return kSnmpStatusMalformed;
  SnmpWorkArea work;
  pdu.pduType = kSnmpPduSetRequest;
  pdu.requestId = reqid++;
  std::size_t placed = 0;
  for (std::size_t i = 0; i < n; ++i) {
    SnmpVarBind& binding = pdu.varBinds[i];
    binding.type = items[i].type;
    binding.octets = &work.strings[i];
    if (!kmIsStringType(binding.type)) continue;
    // String values lie one after another in the value area, as the decoder will place them.
    const SnmpOctets* value = items[i].octets;
    if (value == nullptr || (value->length > 0 && value->data == nullptr)) return kSnmpStatusMalformed;
    if (value->length > kSnmpValueAreaSize - placed) return kSnmpStatusMalformed;
    std::uint8_t* place = work.values.data() + placed;
    if (value->length > 0) std::memcpy(place, value->data, value->length);
    work.strings[i] = SnmpOctets{value->length, static_cast<std::uint16_t>(kSnmpValueAreaSize), place};
    placed += value->length;
  }
  return kmDeliver(pdu, items, node, work);
}

}  // namespace km
