#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"

#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "DeviceSearch/Network/KMCoreBase/KMCFDictionaryUtility.h"
#include "DeviceSearch/Network/KMCoreBase/KMSystemConfiguration.h"
#include "platform/Settings.h"
#include "platform/Utf8.h"

namespace km {
namespace {

// The manager's request ids, apart from the engine's.
std::int32_t reqid = 0;

constexpr std::size_t kMaxPasses = 256;
constexpr std::chrono::seconds kCollectSeconds{5};
constexpr std::size_t kMaxAddressText = 255;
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
  pdu.requestId = reqid;
  reqid = static_cast<std::int32_t>(static_cast<std::uint32_t>(reqid) + 1);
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

// Whether a decoded message answers the request: a GetResponse with its id (compared in 32 bits,
// as the decoder reads it unsigned) and, unless it reports an error, the requested names in order.
// Values are matched to columns by position, so an answer about other variables is not taken.
bool kmAnswers(const SnmpPdu& answer, std::int64_t requestId, const KmTableDesc& table) {
  if (answer.pduType != kSnmpPduGetResponse) return false;
  if (static_cast<std::uint32_t>(answer.requestId) != static_cast<std::uint32_t>(requestId)) return false;
  if (answer.errorStatus != 0) return true;
  if (answer.varBindCount != table.count) return false;
  for (std::int32_t i = 0; i < table.count; ++i) {
    if (!kmSameOid(*answer.varBinds[i].oid, table.oids[i].oid)) return false;
  }
  return true;
}

// Binding i goes to column i. A handler that refuses its binding drops what was built so far; the
// next binding starts a new dictionary.
std::optional<Dictionary> kmCreateDictionary(SnmpPdu& answer, const KmTableDesc& table, const char* address) {
  std::optional<Dictionary> device;
  for (std::int32_t i = 0; i < table.count; ++i) {
    if (!device) device.emplace();
    const KmTableColumn& column = table.columns[i];
    if (column.handler != nullptr && column.handler(&*device, &column, &answer.varBinds[i], 0) != 0) device.reset();
  }
  if (!device) return std::nullopt;
  KMCFDictionaryUtilityAddCStringValue(&*device, kKMSnmpConnectionKey, kKMSnmpConnectionTypeNetwork);
  KMCFDictionaryUtilityAddCStringValue(&*device, kKMSnmpIPaddressKey, address);
  return device;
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

// Interfaces to search, in list order: those with an address and a broadcast address, but loopback.
template <typename Step>
void kmForEachBroadcastAddress(const NetworkInterfaces& system, Step&& step) {
  std::optional<Array> list;
  if (KMSCCopyCurrentLocalAddressList(&list, system) != 0 || !list) return;
  const std::ptrdiff_t count = KMSCUtilGetIntfNum(&*list);
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const std::string* address = KMSCUtilGetIPAddressAtIntf(&*list, i);
    const std::string* broadcast = KMSCUtilGetBroadcastAddressAtIntf(&*list, i);
    if (address == nullptr || broadcast == nullptr || address->size() > kMaxAddressText ||
        broadcast->size() > kMaxAddressText || *address == gKmSNMPCommLolalHostAddress) {
      continue;
    }
    if (step(broadcast->c_str())) return;
  }
}

// Sends the prepared get to a broadcast address and hands each answer, as a device dictionary with
// its sender's address, to found until it returns true. Anyone on the network may answer, so the
// collection is bounded: at most 256 datagrams (or waits of 2 seconds for one) and no new wait
// once more than 5 whole seconds have passed since the send.
template <typename Found>
bool kmBroadcast(SnmpPdu& pdu, const KmTableDesc& table, const char* broadcastAddress, SnmpWorkArea& work,
                 Found&& found) {
  std::array<std::uint8_t, kSnmpBufferSize> out{};
  std::uint16_t length = 0;
  if (BerEncode(pdu, out, length) != kBerStatusOk) return false;
  const SnmpAddrInfo address = SnmpResolveAgent(broadcastAddress);
  if (!address) return false;
  const SnmpSocket socket = SnmpOpenSocket(*address, true);
  if (!socket) return false;
  const std::int64_t requestId = pdu.requestId;
  SendDatagram(socket.get(), std::span(out.data(), length), address->ai_addr, address->ai_addrlen, kSnmpWaitSeconds);
  // A monotonic clock: a change of the wall clock cannot stretch the collection.
  const auto sent = std::chrono::steady_clock::now();

  std::array<std::uint8_t, kSnmpBufferSize> in{};
  for (std::size_t pass = 0; pass < kMaxPasses; ++pass) {
    if (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sent) > kCollectSeconds) {
      break;
    }
    in.fill(0);
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const std::size_t received = ReceiveDatagram(socket.get(), std::span(in.data(), kSnmpMaxDatagram),
                                                 reinterpret_cast<sockaddr*>(&from), &fromLength, kSnmpWaitSeconds);
    SnmpPrepareForAnswer(pdu, work);
    if (BerDecode(pdu, std::span<const std::uint8_t>(in.data(), received), work.values) != kBerStatusOk) continue;
    if (pdu.errorStatus != 0 || !kmAnswers(pdu, requestId, table)) continue;
    const std::string sender = SnmpAddressText(reinterpret_cast<const sockaddr*>(&from), fromLength);
    if (sender.empty()) continue;
    auto device = kmCreateDictionary(pdu, table, sender.c_str());
    if (device && found(std::move(*device))) return true;
  }
  return false;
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
  if (!kmHandlerArguments(dictionary, column, binding) || binding->type != kBerTagInteger) return 1;
  KMCFDictionaryUtilityAddUInt32Value(dictionary, column->key, static_cast<std::uint32_t>(binding->intValue));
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
                                                                  std::uint32_t* errorIndexOut) {
  if (table == nullptr || node == nullptr) return std::nullopt;
  SnmpPdu pdu{};
  SnmpWorkArea work;
  if (!kmPrepare(pdu, *table, kSnmpPduGetRequest, work)) {
    kmFlag(commFailed);
    return std::nullopt;
  }
  const std::int64_t requestId = pdu.requestId;
  if (Snmpman(pdu, node, work) != kSnmpStatusOk || !kmAnswers(pdu, requestId, *table)) {
    kmFlag(commFailed);
    return std::nullopt;
  }
  if (errorStatusOut != nullptr) *errorStatusOut = static_cast<std::uint32_t>(pdu.errorStatus);
  if (errorIndexOut != nullptr) *errorIndexOut = static_cast<std::uint32_t>(pdu.errorIndex);
  if (pdu.errorStatus != 0) return std::nullopt;
  return kmCreateDictionary(pdu, *table, node);
}

std::optional<Dictionary> KMSNMPManagerCreateNetDeviceUnicast(const KmTableDesc* table, const char* node,
                                                              std::uint8_t* commFailed, std::uint32_t* errorStatusOut,
                                                              std::uint32_t* errorIndexOut) {
  std::uint8_t failed = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    failed = 0;
    if (auto device = KMSNMPManagerCreateNetDeviceUnicastOnce(table, node, &failed, errorStatusOut, errorIndexOut)) {
      return device;
    }
  }
  if (failed != 0) kmFlag(commFailed);
  return std::nullopt;
}

std::optional<Dictionary> KMSNMPManagerSetAndCreateNetDeviceUnicastOnce(const KmTableDesc* table, const char* node,
                                                                        std::uint8_t* commFailed,
                                                                        const Dictionary* values) {
  if (table == nullptr || node == nullptr) return std::nullopt;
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
  if (!prepared) {
    kmFlag(commFailed);
    return std::nullopt;
  }
  const std::int64_t requestId = pdu.requestId;
  if (Snmpman(pdu, node, work) != kSnmpStatusOk || !kmAnswers(pdu, requestId, *table)) {
    kmFlag(commFailed);
    return std::nullopt;
  }
  if (pdu.errorStatus != 0) return std::nullopt;
  return kmCreateDictionary(pdu, *table, node);
}

std::optional<Dictionary> KMSNMPManagerSetAndCreateNetDeviceUnicast(const KmTableDesc* table, const char* node,
                                                                    std::uint8_t* commFailed,
                                                                    const Dictionary* values) {
  std::uint8_t failed = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    failed = 0;
    if (auto device = KMSNMPManagerSetAndCreateNetDeviceUnicastOnce(table, node, &failed, values)) return device;
  }
  if (failed != 0) kmFlag(commFailed);
  return std::nullopt;
}

Array KMSNMPManagerCreateNetDevice(const KmTableDesc* table, const NetworkInterfaces& system) {
  Array devices;
  if (table == nullptr || !kmTableUsable(*table)) return devices;
  kmForEachBroadcastAddress(system, [&](const char* broadcast) {
    SnmpPdu pdu{};
    SnmpWorkArea work;
    if (kmPrepare(pdu, *table, kSnmpPduGetRequest, work)) {
      kmBroadcast(pdu, *table, broadcast, work, [&](Dictionary&& device) {
        devices.emplace_back(std::move(device));
        return false;
      });
    }
    return false;
  });
  return devices;
}

std::optional<Dictionary> KMSNMPManagerCreateMatchedNetDeviceByNode(const KmTableDesc* table, const char* name,
                                                                    const NetworkInterfaces& system) {
  if (table == nullptr || name == nullptr) return std::nullopt;
  std::optional<Dictionary> match;
  kmForEachBroadcastAddress(system, [&](const char* broadcast) {
    SnmpPdu pdu{};
    match = createMatchedNetDeviceWithSNMPByNode(&pdu, table, broadcast, name);
    return match.has_value();
  });
  return match;
}

std::optional<Dictionary> createMatchedNetDeviceWithSNMPByNode(SnmpPdu* pdu, const KmTableDesc* table,
                                                               const char* broadcastAddress, const char* name) {
  if (pdu == nullptr || table == nullptr || broadcastAddress == nullptr || name == nullptr) return std::nullopt;
  SnmpWorkArea work;
  if (!kmPrepare(*pdu, *table, kSnmpPduGetRequest, work)) return std::nullopt;
  std::optional<Dictionary> match;
  kmBroadcast(*pdu, *table, broadcastAddress, work, [&](Dictionary&& device) {
    const Value* node = KMCFDictionaryUtilityGetValue(&device, kKMSnmpNodeKey);
    if (node == nullptr || node->string() == nullptr || *node->string() != name) return false;
    match = std::move(device);
    return true;
  });
  return match;
}

}  // namespace km
