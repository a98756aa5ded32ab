#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "platform/NetworkInterfaces.h"
#include "platform/Value.h"

// SNMP device manager: reads and writes the variables of a query table on one device, or asks
// every device on the local IPv4 networks at once, and turns each answer into a device dictionary.
// Blocking; no locks (one request at a time). Requests carry the manager's own request ids, and
// only a GetResponse with the request's version and id, and (without error-status) with the
// requested names in their order, counts as an answer.
namespace km {

struct KmTableColumn;

// Stores a binding's value in the dictionary under the column's key: 0 when stored, 1 when the
// binding's type is not one the handler takes. reserved is always 0.
using KmTableHandler = int (*)(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding,
                               int reserved);

struct KmOID {
  std::int32_t type;  // BER tag a set sends: 2 (INTEGER) or 4 (OCTET STRING); unused by a get
  oidm oid;           // the variable's name; its sub-identifiers belong to the caller
};

struct KmTableColumn {
  const char* key;         // dictionary key of the value; for a set also the key of the value to send
  KmTableHandler handler;  // null: the value is not stored
};

// A query table, owned by the caller: count variables (at most 20), column i belonging to oids[i].
struct KmTableDesc {
  KmOID* oids;
  std::int32_t count;
  KmTableColumn* columns;
};

inline constexpr char kKMSnmpConnectionKey[] = "Connection";
inline constexpr char kKMSnmpConnectionTypeNetwork[] = "Network";
inline constexpr char kKMSnmpIPaddressKey[] = "IPaddress";
inline constexpr char kKMSnmpNodeKey[] = "Node";
// The loopback address, whose interface the broadcast searches skip.
inline constexpr char gKmSNMPCommLolalHostAddress[] = "127.0.0.1";

// Community set-ups for every later message: the alternate community (setting
// "KMSNMPAlternateCommunity") and the default one (setting "KMSNMPCommunity").
void KMSNMPManagerSetupForDell();
void KMSNMPManagerSetupForKelmotAsIs();

// Handlers. Strings are stored as UTF-8 text (the empty string when the octets are not UTF-8).
int KMSNMPManagerAddString(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding,
                           int reserved);
// Appends to the array under the key (or a new one) and replaces the entry with it.
int KMSNMPManagerAddStringArray(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding,
                                int reserved);
// "00:80:a7": two lower-case hex digits per octet, ":" between octets.
int KMSNMPManagerAddHexString(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding,
                              int reserved);
// INTEGER (signed 32-bit), Counter32, Gauge32 or TimeTicks (unsigned 32-bit) as a 64-bit number.
int KMSNMPManagerAddNumber(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding,
                           int reserved);
// Data: an OCTET STRING's octets, or an INTEGER's 64-bit value least significant octet first.
int KMSNMPManagerAddBytes(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding,
                          int reserved);

// One get from the device at node (numeric address text). commFailed (caller clears it first) is set
// to 1 when no usable answer came or no request could be made; it is otherwise left alone. With an
// answer, the error-status and error-index go to the outputs given (either may be null). Returns the
// device dictionary (the values plus "Connection" and "IPaddress" = node), or nothing. A column
// whose value is missing or of a type its handler does not take is left out of the dictionary and
// marked in outcome->refused (failure TypeMismatch); the others keep their values. outcome, when
// given, says why a request failed. A null table or node returns nothing at once and touches no
// output. options choose the transport and port, and may bring a cancel and an absolute deadline of
// the wait (SnmpRequestOptions); a cancel ends the wait as silence.
std::optional<Dictionary> KMSNMPManagerCreateNetDeviceUnicastOnce(const KmTableDesc* table, const char* node,
                                                                  std::uint8_t* commFailed,
                                                                  std::uint32_t* errorStatusOut,
                                                                  std::uint32_t* errorIndexOut,
                                                                  SnmpOutcome* outcome = nullptr,
                                                                  const SnmpRequestOptions& options = {});
// The get of KMSNMPManagerCreateNetDeviceUnicastOnce for a caller whose one wait watches it among
// other things: sent when made, then taken each time descriptor() is readable, until take() says it
// has ended or the caller's own deadline passes. The transport must give a descriptor (the UDP one
// does); options.cancel ends its waits, options.deadline only bounds the send.
class KMSNMPManagerUnicastGet {
 public:
  // table (and what it points at) must outlive the get.
  KMSNMPManagerUnicastGet(const KmTableDesc& table, const char* node, const SnmpRequestOptions& options = {});
  ~KMSNMPManagerUnicastGet();
  KMSNMPManagerUnicastGet(const KMSNMPManagerUnicastGet&) = delete;
  KMSNMPManagerUnicastGet& operator=(const KMSNMPManagerUnicastGet&) = delete;

  // Readable when a datagram waits; -1 once the get has ended.
  int descriptor() const;
  // Takes the datagrams that have come, without waiting: true once the get has ended, with its
  // answer (or the agent's error) or because no request could be made.
  bool take();
  // As KMSNMPManagerCreateNetDeviceUnicastOnce returns and reports; before the end, nothing, and
  // NoAnswer (or Malformed, TooLarge for the last datagram that did not decode).
  const std::optional<Dictionary>& device() const;
  const SnmpOutcome& outcome() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Up to SnmpAttempts() attempts while the agent stays silent, none after a cancel or the options'
// deadline; the first answer ends them. commFailed and outcome report the last attempt.
std::optional<Dictionary> KMSNMPManagerCreateNetDeviceUnicast(const KmTableDesc* table, const char* node,
                                                              std::uint8_t* commFailed, std::uint32_t* errorStatusOut,
                                                              std::uint32_t* errorIndexOut,
                                                              SnmpOutcome* outcome = nullptr,
                                                              const SnmpRequestOptions& options = {});

// One set: the value of variable i is values[columns[i].key], a number for an INTEGER variable, a
// string (its UTF-8 octets) or data for an OCTET STRING variable. A set in which any variable has no
// such value, or whose strings exceed the 1500-octet value area, is refused without traffic
// (commFailed 1). Returns the dictionary built from the answer, or nothing (also on error-status).
std::optional<Dictionary> KMSNMPManagerSetAndCreateNetDeviceUnicastOnce(const KmTableDesc* table, const char* node,
                                                                        std::uint8_t* commFailed,
                                                                        const Dictionary* values,
                                                                        SnmpOutcome* outcome = nullptr,
                                                                        const SnmpRequestOptions& options = {});
// Attempts as KMSNMPManagerCreateNetDeviceUnicast.
std::optional<Dictionary> KMSNMPManagerSetAndCreateNetDeviceUnicast(const KmTableDesc* table, const char* node,
                                                                    std::uint8_t* commFailed,
                                                                    const Dictionary* values,
                                                                    SnmpOutcome* outcome = nullptr,
                                                                    const SnmpRequestOptions& options = {});

// Broadcast discovery: one get sent at once to the broadcast address of every IPv4 address of every
// interface that is up with carrier, then answers until the deadline (one wait, SnmpWait, after the
// requests, unless options give one), at most 256 datagrams. One dictionary per sender, from its
// first answer, with "IPaddress" = the sender, in order of arrival. options.cancel (from another
// thread) ends the sends and the wait at once, with the answers taken so far.
Array KMSNMPManagerCreateNetDevice(const KmTableDesc* table,
                                   const NetworkInterfaces& system = systemNetworkInterfaces(),
                                   const SnmpRequestOptions& options = {});

// The first device, network by network (one wait each, or until the options' deadline), whose
// "Node" column (normally sysName.0 with KMSNMPManagerAddString) equals name exactly.
std::optional<Dictionary> KMSNMPManagerCreateMatchedNetDeviceByNode(
    const KmTableDesc* table, const char* name, const NetworkInterfaces& system = systemNetworkInterfaces(),
    const SnmpRequestOptions& options = {});
// The search on one network; pdu is the caller's record, prepared here afresh and left pointing at
// the table's names and the current community only.
std::optional<Dictionary> createMatchedNetDeviceWithSNMPByNode(SnmpPdu* pdu, const KmTableDesc* table,
                                                               const char* broadcastAddress, const char* name,
                                                               const SnmpRequestOptions& options = {});

}  // namespace km
