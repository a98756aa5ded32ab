#pragma once

// SNMPv1 client module: the BER codec and, on top of it, the request engine.

// Codec: message records and their octets.
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPBer.h"
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPCancel.h"

// Request engine: prepares messages and runs one request/response exchange over UDP with an agent
// at port 161 (RFC 1157 4.1). Process-wide state (the community and the request-id counter) is
// not locked: callers make one request at a time.

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace km {

// Engine statuses; any other value returned by gmain and smain is the agent's error-status.
inline constexpr int kSnmpStatusOk = 0;
inline constexpr int kSnmpStatusFailed = 1;      // not a numeric address, or no usable socket
inline constexpr int kSnmpStatusMalformed = 5;   // not encodable, no (usable) answer, type or room

// Why a request failed, told apart where the statuses above are not: the agent's error-status 1
// and 5 share their values with the engine's own.
enum class SnmpFailure : std::uint8_t {
  None,
  Unusable,      // not a numeric address, no socket, or a request that cannot be encoded
  NoAnswer,      // nothing from the agent but strays until the deadline
  Malformed,     // the agent's datagram does not decode, or does not answer what was asked
  TooLarge,      // a well-formed answer larger than the records it is decoded into
  ErrorStatus,   // the agent answered with an error-status (errorStatus, errorIndex)
  TypeMismatch,  // some values are missing or of another type than asked (`refused`)
};

// The outcome of one request, for callers that need more than a status.
struct SnmpOutcome {
  SnmpFailure failure = SnmpFailure::None;
  std::uint32_t errorStatus = 0;
  std::uint32_t errorIndex = 0;
  std::bitset<20> refused;  // positions (items or table columns) that got no value of their type
};

inline constexpr char kSnmpPort[] = "161";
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

// Working storage of one request, normally on the caller's stack. An answer is received into
// `datagram` and decoded into these records, whatever the request pointed at: string values into
// `values`, names and OBJECT IDENTIFIER values into records of kSnmpMaxSubids, so no answer can
// write beyond them, and everything a decoded record points at (its community included) lives as
// long as the work area.
struct SnmpWorkArea {
  std::array<std::uint8_t, kSnmpBufferSize> datagram{};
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

// Keeps a request record's own pointers (community and names) across an exchange whose work area
// dies before the record: on leaving its scope it points the record back at them and clears the
// value records, so that the record can be sent again.
class SnmpRequestKeeper {
 public:
  explicit SnmpRequestKeeper(SnmpPdu& pdu);
  ~SnmpRequestKeeper();
  SnmpRequestKeeper(const SnmpRequestKeeper&) = delete;
  SnmpRequestKeeper& operator=(const SnmpRequestKeeper&) = delete;

  const oidm* name(std::size_t i) const { return names_[i]; }

 private:
  SnmpPdu& pdu_;
  SnmpOctets community_;
  std::array<oidm*, kSnmpMaxVarBinds> names_;
};

// How long an exchange waits for its answer, and how many attempts the device manager makes.
// Until set, the settings "KMSNMPWaitMilliseconds" and "KMSNMPAttempts" (read once, on first use).
void SnmpSetWait(std::chrono::milliseconds wait);
std::chrono::milliseconds SnmpWait();
void SnmpSetAttempts(int attempts);
int SnmpAttempts();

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

// One exchange with the agent at node (numeric IPv4 or IPv6 text): encode, send, and wait up to
// SnmpWait() for the GetResponse with the request's id from that address, decoded into the work area
// (SnmpPrepareForAnswer). Other datagrams (strays, stale answers, garbage) are passed over until the
// deadline. 0, 1 (address, socket or encoding) or 5 (no answer in time); outcome, when given, says
// which failure, Malformed or TooLarge when only undecodable datagrams came.
int Snmpman(SnmpPdu& pdu, const char* node, SnmpWorkArea& work, SnmpOutcome* outcome = nullptr);

// Get entry point: pdu prepared with snmp_init and the names; pduType 1 sends a GetNextRequest,
// anything else a GetRequest. One item per binding. Returns an engine status or the agent's
// error-status; on 0 every item holds its value. An item whose value has another type, or does
// not fit, is left alone and refused (status 5) while the others are filled. The record keeps its
// community and names and can be sent again.
int gmain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node, SnmpOutcome* outcome = nullptr);
// Set entry point: as gmain, each binding's type and value taken from its item (integers from the
// binding's own intValue, set by the caller; strings from the item's octets).
int smain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node, SnmpOutcome* outcome = nullptr);

// Datagram transport. Each waits at most `wait` for the socket, and not at all once cancel (when
// given) is cancelled, and returns the octets moved, or 0 (timeout, cancel or failure).
std::size_t SendDatagram(int socket, std::span<const std::uint8_t> buffer, const sockaddr* address,
                         socklen_t addressLength, std::chrono::milliseconds wait,
                         const SnmpCancel* cancel = nullptr);
// The sender's address goes to *address, whose room *addressLength gives on entry; it receives the
// address's length.
std::size_t ReceiveDatagram(int socket, std::span<std::uint8_t> buffer, sockaddr* address, socklen_t* addressLength,
                            std::chrono::milliseconds wait, const SnmpCancel* cancel = nullptr);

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
