#pragma once

// SNMPv1 client module: the BER codec and, on top of it, the request engine.

// Codec: message records and their octets.
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPBer.h"

// Request engine: prepares messages and runs one request/response exchange over UDP with an agent
// at port 161 (RFC 1157 4.1). Process-wide state (the community and the request-id counter) is
// not locked: callers make one request at a time.

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace km {

// Engine statuses; any other value returned by gmain and smain is the agent's error-status.
inline constexpr int kSnmpStatusOk = 0;
inline constexpr int kSnmpStatusFailed = 1;      // not a numeric address, or no usable socket
inline constexpr int kSnmpStatusMalformed = 5;   // not encodable, no decodable answer, type or room

inline constexpr char kSnmpPort[] = "161";
inline constexpr int kSnmpWaitSeconds = 2;
inline constexpr std::size_t kSnmpValueAreaSize = 1500;     // string values of one message
inline constexpr std::size_t kSnmpStringRecordCount = 50;
inline constexpr std::size_t kSnmpBufferSize = 1536;        // send and receive buffers
inline constexpr std::size_t kSnmpMaxDatagram = 1500;       // octets received at most
// SMIv2 (RFC 2578) allows an object identifier at most 128 sub-identifiers. Names and OBJECT
// IDENTIFIER values of an answer are decoded into records of this room.
inline constexpr std::size_t kSnmpMaxSubids = 128;

// A caller's result item of gmain and smain, one per binding.
struct SnmpItem {
  std::int64_t type;       // BER tag expected (get) or sent (set)
  std::int64_t intValue;   // value of every type but OCTET STRING
  // A set's string value, or where a get's string value goes: `capacity` octets plus a
  // terminating zero octet, so `data` must hold capacity + 1.
  SnmpOctets* octets;
};

// Working storage of one request, normally on the caller's stack. An answer is always decoded into
// these records, whatever the request pointed at: string values into `values`, names and OBJECT
// IDENTIFIER values into records of kSnmpMaxSubids, so no answer can write beyond them.
struct SnmpWorkArea {
  std::array<std::uint8_t, kSnmpValueAreaSize> values{};
  std::array<SnmpOctets, kSnmpStringRecordCount> strings{};
  std::array<oidm, kSnmpMaxVarBinds> names{};
  std::array<oidm, kSnmpMaxVarBinds> oidValues{};
  std::array<std::array<std::uint16_t, kSnmpMaxSubids>, kSnmpMaxVarBinds> nameIds{};
  std::array<std::array<std::uint16_t, kSnmpMaxSubids>, kSnmpMaxVarBinds> oidValueIds{};
};

// Points all 20 bindings' name, string and OBJECT IDENTIFIER records at the work area's, empty
// and with full room. Run between encoding a request and decoding an answer (again before each
// further answer decoded with the same record).
void SnmpPrepareForAnswer(SnmpPdu& pdu, SnmpWorkArea& work);

// Makes a copy of community the community of every message prepared afterwards; the caller's
// string need not stay alive. A null pointer changes nothing. Until the first call the community is
// the setting "KMSNMPCommunity" (read once, on first use; empty when unset).
void setSnmpRWCommunityString(const char* community);

// Prepares a record for n bindings: version 0, the current community (referring to the engine's
// copy, valid until the next setSnmpRWCommunityString), error-status and -index 0, n bindings of
// type NULL; every other member of the 20 bindings cleared. The caller sets pduType, requestId and
// the names. Status 5 for more than 20 bindings.
int snmp_init(SnmpPdu& pdu, std::size_t n);

// The request id the next gmain or smain will use.
std::uint32_t GetUReqid();

// One exchange with the agent at node (numeric IPv4 or IPv6 text): encode, send, wait up to 2
// seconds for the answer from that address, decode it into the work area (SnmpPrepareForAnswer).
// 0, 1 (address or socket) or 5 (encoding, or no decodable answer in time).
int Snmpman(SnmpPdu& pdu, const char* node, SnmpWorkArea& work);

// Get entry point: pdu prepared with snmp_init and the names; pduType 1 sends a GetNextRequest,
// anything else a GetRequest. One item per binding. Returns an engine status or the agent's
// error-status; on 0 every item holds its value.
int gmain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node);
// Set entry point: as gmain, each binding's type and value taken from its item (integers from the
// binding's own intValue, set by the caller; strings from the item's octets).
int smain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node);

// Datagram transport. Each waits at most `seconds` for the socket and returns the octets moved,
// or 0 (timeout or failure).
std::size_t SendDatagram(int socket, std::span<const std::uint8_t> buffer, const sockaddr* address,
                         socklen_t addressLength, int seconds);
// The sender's address goes to *address, whose room *addressLength gives on entry; it receives the
// address's length.
std::size_t ReceiveDatagram(int socket, std::span<std::uint8_t> buffer, sockaddr* address, socklen_t* addressLength,
                            int seconds);

// Resolver results and sockets, released by their owners.
struct SnmpAddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using SnmpAddrInfo = std::unique_ptr<addrinfo, SnmpAddrInfoDeleter>;

class SnmpSocket {
 public:
  SnmpSocket() = default;
  explicit SnmpSocket(int fd) : fd_(fd) {}
  SnmpSocket(SnmpSocket&& other) noexcept : fd_(other.release()) {}
  SnmpSocket& operator=(SnmpSocket&& other) noexcept;
  SnmpSocket(const SnmpSocket&) = delete;
  SnmpSocket& operator=(const SnmpSocket&) = delete;
  ~SnmpSocket();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

// node as a numeric host (no name lookup, so no traffic), service 161, datagram socket; the first
// result is the one to use. Empty on failure.
SnmpAddrInfo SnmpResolveAgent(const char* node);
// A non-blocking socket for that address, with SO_BROADCAST when asked; empty on failure.
SnmpSocket SnmpOpenSocket(const addrinfo& address, bool broadcast);
// The sender's address as text (dotted decimal or RFC 5952), or empty for another family.
std::string SnmpAddressText(const sockaddr* address, socklen_t length);

}  // namespace km
