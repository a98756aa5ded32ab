#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"

#include <atomic>
#include <bitset>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/KMCoreBase/KMCFDictionaryUtility.h"
#include "platform/Settings.h"
#include "platform/Utf8.h"

namespace km {
namespace {

// The manager's request ids, apart from the engine's; a search's SNMP source and a probe's SNMP way
// take them from threads of their own.
std::atomic<std::uint32_t> reqid{0};

// Anyone on a network may answer a broadcast: at most this many datagrams are looked at.
constexpr std::size_t kMaxPasses = 256;
constexpr auto kAreaSize = static_cast<std::uint16_t>(kSnmpValueAreaSize);

void kmFlag(std::uint8_t* commFailed) {
  if (commFailed != nullptr) *commFailed = 1;
}

bool kmTableUsable(const KmTableDesc& table) {
  if (table.count < 0 || table.count > static_cast<std::int32_t>(kSnmpMaxVarBinds)) return false;
  return table.count == 0 || (table.oids != nullptr && table.columns != nullptr);
}

// A request for the table's variables: names from the table, a fresh request id, NULL values and
// string records at the start of the value area (a set then places its values).
bool kmPrepare(SnmpPdu& pdu, const KmTableDesc& table, std::int64_t pduType, SnmpWorkArea& work) {
  if (!kmTableUsable(table) || snmp_init(pdu, static_cast<std::size_t>(table.count)) != kSnmpStatusOk) return false;
  for (std::int32_t i = 0; i < table.count; ++i) pdu.varBinds[i].oid = &table.oids[i].oid;
  pdu.pduType = pduType;
  // Wraps like the 32-bit field it fills.
  pdu.requestId = static_cast<std::int32_t>(reqid.fetch_add(1, std::memory_order_relaxed));
  work.values.fill(0);
  work.strings.fill(SnmpOctets{});
  for (std::int32_t i = 0; i < table.count; ++i) {
    work.strings[i] = SnmpOctets{kAreaSize, kAreaSize, work.values.data()};
    pdu.varBinds[i].octets = &work.strings[i];
    pdu.varBinds[i].intValue = 0;
  }
  return true;
}

bool kmSameOid(const oidm& a, const oidm& b) { return a.count == b.count && oid_cmp(a, b) == 0; }

// Whether a decoded message answers the request: a GetResponse of its version and id (SnmpAnswerKey)
// and, unless it reports an error, the requested names in order. Values are matched to columns by
// position, so an answer about other variables is not taken.
bool kmAnswers(const SnmpPdu& answer, const SnmpAnswerKey& key, const KmTableDesc& table) {
  if (!key.matches(answer)) return false;
  if (answer.errorStatus != 0) return true;
  if (answer.varBindCount != table.count) return false;
  for (std::int32_t i = 0; i < table.count; ++i) {
    if (!kmSameOid(*answer.varBinds[i].oid, table.oids[i].oid)) return false;
  }
  return true;
}

// Binding i goes to column i. A column whose handler refuses its binding (none given, or another
// type) is marked in refused; the other columns keep their values.
std::optional<Dictionary> kmCreateDictionary(SnmpPdu& answer, const KmTableDesc& table, const char* address,
                                             std::bitset<kSnmpMaxVarBinds>& refused) {
  if (table.count == 0) return std::nullopt;
  Dictionary device;
  for (std::int32_t i = 0; i < table.count; ++i) {
    const KmTableColumn& column = table.columns[i];
    if (column.handler != nullptr && column.handler(&device, &column, &answer.varBinds[i], 0) != 0) refused.set(i);
  }
  KMCFDictionaryUtilityAddCStringValue(&device, kKMSnmpConnectionKey, kKMSnmpConnectionTypeNetwork);
  KMCFDictionaryUtilityAddCStringValue(&device, kKMSnmpIPaddressKey, address);
  return device;
}

// The dictionary of the answer to the request of key, decoded into pdu; every failure is reported
// in outcome.
std::optional<Dictionary> kmUnicastAnswer(SnmpPdu& pdu, const SnmpAnswerKey& key, const KmTableDesc& table,
                                          const char* node, SnmpOutcome& outcome) {
  if (!kmAnswers(pdu, key, table)) {
    outcome.failure = SnmpFailure::Malformed;
    return std::nullopt;
  }
  outcome.errorStatus = static_cast<std::uint32_t>(pdu.errorStatus);
  outcome.errorIndex = static_cast<std::uint32_t>(pdu.errorIndex);
  if (pdu.errorStatus != 0) {
    outcome.failure = SnmpFailure::ErrorStatus;
    return std::nullopt;
  }
  auto device = kmCreateDictionary(pdu, table, node, outcome.refused);
  if (outcome.refused.any()) outcome.failure = SnmpFailure::TypeMismatch;
  return device;
}

// One unicast exchange of a prepared request and the dictionary of its answer; every failure is
// reported in outcome.
std::optional<Dictionary> kmUnicast(SnmpPdu& pdu, const KmTableDesc& table, const char* node, SnmpWorkArea& work,
                                    SnmpOutcome& outcome, const SnmpRequestOptions& options) {
  const SnmpAnswerKey key(pdu);
  if (Snmpman(pdu, node, work, &outcome, options) != kSnmpStatusOk) return std::nullopt;
  return kmUnicastAnswer(pdu, key, table, node, outcome);
}

// Failures that leave the flag byte set: no usable answer came at all.
bool kmCommunicationFailed(SnmpFailure failure) {
  return failure == SnmpFailure::Unusable || failure == SnmpFailure::NoAnswer || failure == SnmpFailure::Malformed ||
         failure == SnmpFailure::TooLarge;
}

std::string_view kmOctets(const SnmpVarBind& binding) {
  const SnmpOctets* octets = binding.octets;
  if (octets == nullptr || octets->data == nullptr) return {};
  return {reinterpret_cast<const char*>(octets->data), octets->length};
}

std::string kmText(const SnmpVarBind& binding) {
  const std::string_view octets = kmOctets(binding);
  return isValidUtf8(octets) ? std::string(octets) : std::string();
}

bool kmHandlerArguments(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding) {
  return dictionary != nullptr && column != nullptr && binding != nullptr;
}

// Places the value to send for variable i; false when there is none that fits.
bool kmPlaceSetValue(SnmpPdu& pdu, const KmTableDesc& table, std::int32_t i, const Dictionary* values,
                     SnmpWorkArea& work, std::size_t& placed) {
  SnmpVarBind& binding = pdu.varBinds[i];
  binding.type = table.oids[i].type;
  binding.octets = &work.strings[i];
  const Value* value = KMCFDictionaryUtilityGetValue(values, table.columns[i].key);
  if (value == nullptr) return false;
  if (binding.type == kBerTagInteger) {
    const auto number = value->integer();
    if (!number) return false;
    binding.intValue = static_cast<std::uint32_t>(*number);
    return true;
  }
  if (binding.type != kBerTagOctetString) return false;
  std::string_view octets;
  if (const std::string* text = value->string()) {
    octets = *text;
  } else if (const Bytes* data = value->data()) {
    octets = {reinterpret_cast<const char*>(data->data()), data->size()};
  } else {
    return false;
  }
  const std::size_t room = kSnmpValueAreaSize - placed;
  if (octets.size() > room) return false;
  std::uint8_t* place = work.values.data() + placed;
  if (!octets.empty()) std::memcpy(place, octets.data(), octets.size());
  work.strings[i] = SnmpOctets{static_cast<std::uint16_t>(octets.size()), static_cast<std::uint16_t>(room), place};
  placed += octets.size();
  return true;
}

// The broadcast address of every IPv4 address on every interface that is up with carrier, in list
// order; loopback has none.
std::vector<std::string> kmBroadcastAddresses(const NetworkInterfaces& system) {
  std::vector<std::string> addresses;
  const Ipv4InterfaceListing listing = system.listIPv4Interfaces();
  if (!listing.interfaces) return addresses;
  for (const Ipv4Interface& interface : *listing.interfaces) {
    if (!interface.carrier) continue;
    for (const Ipv4InterfaceAddress& address : interface.addresses) {
      if (address.broadcast && address.address != gKmSNMPCommLolalHostAddress) {
        addresses.push_back(*address.broadcast);
      }
    }
  }
  return addresses;
}

// Sends the prepared get to every broadcast address at once and hands each answer, as a device
// dictionary with its sender's address, to found until it returns true. The collection ends at the
// deadline (SnmpDeadlineOf), after kMaxPasses datagrams, or at once on cancel.
template <typename Found>
void kmBroadcast(SnmpPdu& pdu, const KmTableDesc& table, const std::vector<std::string>& destinations,
                 SnmpWorkArea& work, const SnmpRequestOptions& options, Found&& found) {
  if (destinations.empty()) return;
  const auto channel = SnmpTransportOf(options).openBroadcast(destinations, options.port, options.cancel);
  if (!channel) return;
  const SnmpAnswerKey key(pdu);
  const auto take = [&](SnmpPdu& answer, const std::string& sender) {
    if (answer.errorStatus != 0 || !kmAnswers(answer, key, table) || sender.empty()) return false;
    std::bitset<kSnmpMaxVarBinds> refused;
    auto device = kmCreateDictionary(answer, table, sender.c_str(), refused);
    return device && found(std::move(*device));
  };
  SnmpExchange(*channel, pdu, work, SnmpDeadlineOf(options), kMaxPasses, take);
}

}  // namespace

void KMSNMPManagerSetupForDell() {
  setSnmpRWCommunityString(settingString(kSnmpAlternateCommunitySettingKey).value_or(std::string()).c_str());
}

void KMSNMPManagerSetupForKelmotAsIs() {
  setSnmpRWCommunityString(settingString(kSnmpCommunitySettingKey).value_or(std::string()).c_str());
}

int KMSNMPManagerAddString(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding, int) {
  if (!kmHandlerArguments(dictionary, column, binding) || binding->type != kBerTagOctetString) return 1;
  KMCFDictionaryUtilityAddValue(dictionary, column->key, Value(kmText(*binding)));
  return 0;
}

int KMSNMPManagerAddStringArray(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding,
                                int) {
  if (!kmHandlerArguments(dictionary, column, binding) || binding->type != kBerTagOctetString) return 1;
  const Value* current = KMCFDictionaryUtilityGetValue(dictionary, column->key);
  Array strings = current != nullptr && current->array() != nullptr ? *current->array() : Array();
  strings.emplace_back(kmText(*binding));
  KMCFDictionaryUtilitySetValue(dictionary, column->key, Value(std::move(strings)));
  return 0;
}

int KMSNMPManagerAddHexString(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding,
                              int) {
  if (!kmHandlerArguments(dictionary, column, binding) || binding->type != kBerTagOctetString) return 1;
  static constexpr char kDigits[] = "0123456789abcdef";
  // Three characters per octet of the largest value the value area holds, so no value is cut.
  char text[3 * kSnmpValueAreaSize];
  std::size_t n = 0;
  for (const char c : kmOctets(*binding)) {
    const auto octet = static_cast<std::uint8_t>(c);
    if (n > 0) text[n++] = ':';
    text[n++] = kDigits[octet >> 4];
    text[n++] = kDigits[octet & 0x0F];
  }
  KMCFDictionaryUtilityAddValue(dictionary, column->key, Value(std::string_view(text, n)));
  return 0;
}

int KMSNMPManagerAddNumber(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding, int) {
  if (!kmHandlerArguments(dictionary, column, binding)) return 1;
  // The decoder keeps every integer-like value as its 32-bit pattern: INTEGER is signed (RFC 2578
  // 7.1.1), the application types unsigned (7.1.6 to 7.1.8).
  const auto pattern = static_cast<std::uint32_t>(binding->intValue);
  std::int64_t number = 0;
  switch (binding->type) {
    case kBerTagInteger:
      number = static_cast<std::int32_t>(pattern);
      break;
    case kBerTagCounter32:
    case kBerTagGauge32:
    case kBerTagTimeTicks:
      number = pattern;
      break;
    default:
      return 1;
  }
  KMCFDictionaryUtilityAddValue(dictionary, column->key, Value(number));
  return 0;
}

int KMSNMPManagerAddBytes(Dictionary* dictionary, const KmTableColumn* column, const SnmpVarBind* binding, int) {
  if (!kmHandlerArguments(dictionary, column, binding)) return 1;
  Bytes data;
  if (binding->type == kBerTagOctetString) {
    const std::string_view octets = kmOctets(*binding);
    data.assign(octets.begin(), octets.end());
  } else if (binding->type == kBerTagInteger) {
    const auto value = static_cast<std::uint64_t>(binding->intValue);
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  } else {
    return 1;
  }
  KMCFDictionaryUtilityAddValue(dictionary, column->key, Value(std::move(data)));
  return 0;
}

std::optional<Dictionary> KMSNMPManagerCreateNetDeviceUnicastOnce(const KmTableDesc* table, const char* node,
                                                                  std::uint8_t* commFailed,
                                                                  std::uint32_t* errorStatusOut,
                                                                  std::uint32_t* errorIndexOut, SnmpOutcome* given,
                                                                  const SnmpRequestOptions& options) {
  if (table == nullptr || node == nullptr) return std::nullopt;
  SnmpOutcome local;
  SnmpOutcome& outcome = given != nullptr ? *given : local;
  outcome = SnmpOutcome{};
  SnmpPdu pdu{};
  SnmpWorkArea work;
  std::optional<Dictionary> device;
  if (kmPrepare(pdu, *table, kSnmpPduGetRequest, work)) {
    device = kmUnicast(pdu, *table, node, work, outcome, options);
  } else {
    outcome.failure = SnmpFailure::Unusable;
  }
  if (kmCommunicationFailed(outcome.failure)) {
    kmFlag(commFailed);
  } else {
    if (errorStatusOut != nullptr) *errorStatusOut = outcome.errorStatus;
    if (errorIndexOut != nullptr) *errorIndexOut = outcome.errorIndex;
  }
  return device;
}

struct KMSNMPManagerUnicastGet::State {
  explicit State(const KmTableDesc& table, const char* node) : table(table), node(node) {}
  const KmTableDesc& table;
  std::string node;
  SnmpPdu pdu{};
  SnmpWorkArea work;
  std::unique_ptr<SnmpChannel> channel;  // null once ended
  std::optional<SnmpAnswerKey> key;
  std::optional<Dictionary> device;
  SnmpOutcome outcome;
};

KMSNMPManagerUnicastGet::KMSNMPManagerUnicastGet(const KmTableDesc& table, const char* node,
                                                 const SnmpRequestOptions& options)
    : state_(std::make_unique<State>(table, node != nullptr ? node : "")) {
  State& s = *state_;
  s.outcome.failure = SnmpFailure::Unusable;
  if (node == nullptr || !kmPrepare(s.pdu, table, kSnmpPduGetRequest, s.work)) return;
  s.channel = SnmpTransportOf(options).openUnicast(node, options.port, options.cancel);
  if (!s.channel || s.channel->descriptor() < 0) {
    s.channel.reset();
    return;
  }
  s.key.emplace(s.pdu);
  s.outcome.failure = SnmpSend(*s.channel, s.pdu, SnmpDeadlineOf(options));
  if (s.outcome.failure != SnmpFailure::None) {
    s.channel.reset();
    return;
  }
  s.outcome.failure = SnmpFailure::NoAnswer;
}

KMSNMPManagerUnicastGet::~KMSNMPManagerUnicastGet() = default;

int KMSNMPManagerUnicastGet::descriptor() const { return state_->channel ? state_->channel->descriptor() : -1; }

bool KMSNMPManagerUnicastGet::take() {
  State& s = *state_;
  if (!s.channel) return true;
  // A few at a time: an agent that floods its socket cannot hold the caller's one wait.
  constexpr std::size_t kDatagramsAtOnce = 16;
  const SnmpFailure failure =
      SnmpCollect(*s.channel, s.pdu, s.work, SnmpClock::time_point{}, kDatagramsAtOnce,
                  [&s](const SnmpPdu& answer, const std::string&) { return s.key->matches(answer); });
  if (failure != SnmpFailure::None) {
    if (failure != SnmpFailure::NoAnswer) s.outcome.failure = failure;
    return false;
  }
  s.channel.reset();
  s.outcome = SnmpOutcome{};
  s.device = kmUnicastAnswer(s.pdu, *s.key, s.table, s.node.c_str(), s.outcome);
  return true;
}

const std::optional<Dictionary>& KMSNMPManagerUnicastGet::device() const { return state_->device; }

const SnmpOutcome& KMSNMPManagerUnicastGet::outcome() const { return state_->outcome; }

std::optional<Dictionary> KMSNMPManagerCreateNetDeviceUnicast(const KmTableDesc* table, const char* node,
                                                              std::uint8_t* commFailed, std::uint32_t* errorStatusOut,
                                                              std::uint32_t* errorIndexOut, SnmpOutcome* given,
                                                              const SnmpRequestOptions& options) {
  SnmpOutcome local;
  SnmpOutcome& outcome = given != nullptr ? *given : local;
  std::uint8_t failed = 0;
  // Only silence is worth another attempt: an agent that answered would answer the same again.
  for (int attempt = 0; attempt < SnmpAttempts() && (attempt == 0 || SnmpMayTryAgain(options)); ++attempt) {
    failed = 0;
    auto device =
        KMSNMPManagerCreateNetDeviceUnicastOnce(table, node, &failed, errorStatusOut, errorIndexOut, &outcome, options);
    if (device || outcome.failure != SnmpFailure::NoAnswer) {
      if (failed != 0) kmFlag(commFailed);
      return device;
    }
  }
  if (failed != 0) kmFlag(commFailed);
  return std::nullopt;
}

std::optional<Dictionary> KMSNMPManagerSetAndCreateNetDeviceUnicastOnce(const KmTableDesc* table, const char* node,
                                                                        std::uint8_t* commFailed,
                                                                        const Dictionary* values, SnmpOutcome* given,
                                                                        const SnmpRequestOptions& options) {
  if (table == nullptr || node == nullptr) return std::nullopt;
  SnmpOutcome local;
  SnmpOutcome& outcome = given != nullptr ? *given : local;
  outcome = SnmpOutcome{};
  SnmpPdu pdu{};
  SnmpWorkArea work;
  bool prepared = kmPrepare(pdu, *table, kSnmpPduSetRequest, work);
  work.strings.fill(SnmpOctets{});
  std::size_t placed = 0;
  for (std::int32_t i = 0; prepared && i < table->count; ++i) {
    prepared = kmPlaceSetValue(pdu, *table, i, values, work, placed);
  }
  // A binding without a value would go out as an empty or NULL element, which an agent can only
  // refuse (RFC 1157 4.1.5: badValue); nothing is sent instead.
  std::optional<Dictionary> device;
  if (prepared) {
    device = kmUnicast(pdu, *table, node, work, outcome, options);
  } else {
    outcome.failure = SnmpFailure::Unusable;
  }
  if (kmCommunicationFailed(outcome.failure)) kmFlag(commFailed);
  return device;
}

std::optional<Dictionary> KMSNMPManagerSetAndCreateNetDeviceUnicast(const KmTableDesc* table, const char* node,
                                                                    std::uint8_t* commFailed,
                                                                    const Dictionary* values, SnmpOutcome* given,
                                                                    const SnmpRequestOptions& options) {
  SnmpOutcome local;
  SnmpOutcome& outcome = given != nullptr ? *given : local;
  std::uint8_t failed = 0;
  for (int attempt = 0; attempt < SnmpAttempts() && (attempt == 0 || SnmpMayTryAgain(options)); ++attempt) {
    failed = 0;
    auto device = KMSNMPManagerSetAndCreateNetDeviceUnicastOnce(table, node, &failed, values, &outcome, options);
    if (device || outcome.failure != SnmpFailure::NoAnswer) {
      if (failed != 0) kmFlag(commFailed);
      return device;
    }
  }
  if (failed != 0) kmFlag(commFailed);
  return std::nullopt;
}

Array KMSNMPManagerCreateNetDevice(const KmTableDesc* table, const NetworkInterfaces& system,
                                   const SnmpRequestOptions& options) {
  Array devices;
  if (table == nullptr || !kmTableUsable(*table)) return devices;
  SnmpPdu pdu{};
  SnmpWorkArea work;
  if (!kmPrepare(pdu, *table, kSnmpPduGetRequest, work)) return devices;
  // An agent that answers again (on two networks, to a retransmission, or flooding) is still one
  // device: its first answer stands.
  std::set<std::string> senders;
  kmBroadcast(pdu, *table, kmBroadcastAddresses(system), work, options, [&](Dictionary&& device) {
    const Value* address = KMCFDictionaryUtilityGetValue(&device, kKMSnmpIPaddressKey);
    if (address == nullptr || address->string() == nullptr || !senders.insert(*address->string()).second) {
      return false;
    }
    devices.emplace_back(std::move(device));
    return false;
  });
  return devices;
}

std::optional<Dictionary> KMSNMPManagerCreateMatchedNetDeviceByNode(const KmTableDesc* table, const char* name,
                                                                    const NetworkInterfaces& system,
                                                                    const SnmpRequestOptions& options) {
  if (table == nullptr || name == nullptr) return std::nullopt;
  for (const std::string& broadcast : kmBroadcastAddresses(system)) {
    if (options.cancel != nullptr && options.cancel->cancelled()) break;
    SnmpPdu pdu{};
    if (auto match = createMatchedNetDeviceWithSNMPByNode(&pdu, table, broadcast.c_str(), name, options)) return match;
  }
  return std::nullopt;
}

std::optional<Dictionary> createMatchedNetDeviceWithSNMPByNode(SnmpPdu* pdu, const KmTableDesc* table,
                                                               const char* broadcastAddress, const char* name,
                                                               const SnmpRequestOptions& options) {
  if (pdu == nullptr || table == nullptr || broadcastAddress == nullptr || name == nullptr) return std::nullopt;
  SnmpWorkArea work;
  if (!kmPrepare(*pdu, *table, kSnmpPduGetRequest, work)) return std::nullopt;
  // The caller's record outlives the work area that answers are decoded into.
  const SnmpRequestKeeper request(*pdu);
  std::optional<Dictionary> match;
  kmBroadcast(*pdu, *table, {broadcastAddress}, work, options, [&](Dictionary&& device) {
    const Value* node = KMCFDictionaryUtilityGetValue(&device, kKMSnmpNodeKey);
    if (node == nullptr || node->string() == nullptr || *node->string() != name) return false;
    match = std::move(device);
    return true;
  });
  return match;
}

}  // namespace km
