#pragma once

// SNMPv1 client module: the BER codec and, on top of it, the request engine.

// Codec: message records and their octets.
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPBer.h"
#include "platform/StopToken.h"
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPTransport.h"

// Request engine: prepares messages and runs request/response exchanges with agents at port 161
// (RFC 1157 4.1) over a transport, UDP unless the request's options name another. Process-wide state
// (the community and the request-id counter) is not locked: callers make one request at a time.

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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
  TooLarge,      // an answer larger than the datagram room or the records it is decoded into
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

// What marks a decoded datagram as the answer to a request: a GetResponse with the request's
// version and id, both compared in 32 bits as the decoder reads them unsigned. An agent of another
// version (an SNMPv2c answer to an SNMPv1 request) has not answered this request, so its datagram
// is passed over like any stray. Taken from the request before it is sent, since answers are
// decoded into the same record.
struct SnmpAnswerKey {
  explicit SnmpAnswerKey(const SnmpPdu& request)
      : version(static_cast<std::uint32_t>(request.version)), requestId(static_cast<std::uint32_t>(request.requestId)) {}
  bool matches(const SnmpPdu& answer) const {
    return answer.pduType == kSnmpPduGetResponse && static_cast<std::uint32_t>(answer.version) == version &&
           static_cast<std::uint32_t>(answer.requestId) == requestId;
  }

  std::uint32_t version;
  std::uint32_t requestId;
};

// Whether a decoded datagram, from sender, is what an exchange waits for: true ends the exchange.
using SnmpTake = std::function<bool(SnmpPdu& answer, const std::string& sender)>;

// The exchange loop of every request, unicast and broadcast. Encodes pdu, sends it over the channel,
// then decodes each datagram that comes before the deadline into pdu (SnmpPrepareForAnswer) and
// hands it to take, until take says so (None), maxDatagrams have come, the deadline passes or the
// channel's cancel is cancelled. Then: Unusable when pdu cannot be encoded; Malformed or TooLarge
// when the last datagram that take could not see did not decode, or did not fit; NoAnswer otherwise
// (nothing went out, silence, or only datagrams take passed over).
SnmpFailure SnmpExchange(SnmpChannel& channel, SnmpPdu& pdu, SnmpWorkArea& work, SnmpClock::time_point deadline,
                         std::size_t maxDatagrams, const SnmpTake& take);
// The exchange's two halves, for a caller that waits for several exchanges in one wait: SnmpSend
// (None, Unusable or NoAnswer when nothing went out), then SnmpCollect each time the channel's
// descriptor is readable, with a deadline already past, until it says None.
SnmpFailure SnmpSend(SnmpChannel& channel, SnmpPdu& pdu, SnmpClock::time_point deadline);
SnmpFailure SnmpCollect(SnmpChannel& channel, SnmpPdu& pdu, SnmpWorkArea& work, SnmpClock::time_point deadline,
                        std::size_t maxDatagrams, const SnmpTake& take);

// The transport of a request with these options, and the deadline of its wait when it starts now.
SnmpTransport& SnmpTransportOf(const SnmpRequestOptions& options);
SnmpClock::time_point SnmpDeadlineOf(const SnmpRequestOptions& options);
// Whether another attempt may start now: not cancelled, and not past the deadline.
bool SnmpMayTryAgain(const SnmpRequestOptions& options);

// One exchange with the agent at node (numeric IPv4 or IPv6 text) and options.port: send, and wait
// until the deadline (SnmpDeadlineOf) for the answer (SnmpAnswerKey), decoded into the
// work area (SnmpPrepareForAnswer). Other datagrams (strays, stale answers, garbage) are passed over
// until the deadline; a cancel ends the wait as silence. 0, 1 (address or socket), or 5 (encoding, no
// answer in time); outcome, when given, says which failure, Malformed or TooLarge when only
// undecodable or oversized datagrams came.
int Snmpman(SnmpPdu& pdu, const char* node, SnmpWorkArea& work, SnmpOutcome* outcome = nullptr,
            const SnmpRequestOptions& options = {});

// Get entry point: pdu prepared with snmp_init and the names; pduType 1 sends a GetNextRequest,
// anything else a GetRequest. One item per binding. Returns an engine status or the agent's
// error-status; on 0 every item holds its value. An item whose value has another type, or does
// not fit, is left alone and refused (status 5) while the others are filled. The record keeps its
// community and names and can be sent again.
int gmain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node, SnmpOutcome* outcome = nullptr,
          const SnmpRequestOptions& options = {});
// Set entry point: as gmain, each binding's type and value taken from its item (integers from the
// binding's own intValue, set by the caller; strings from the item's octets).
int smain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node, SnmpOutcome* outcome = nullptr,
          const SnmpRequestOptions& options = {});

}  // namespace km
