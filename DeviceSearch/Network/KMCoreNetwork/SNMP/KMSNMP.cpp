#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/Settings.h"

namespace km {
namespace {

// The engine's settings, read on first use unless set before; several threads send at once (the
// SNMP search, the probes of the address search).
std::mutex sSettingsMutex;
// The community of every message prepared from now on. The engine keeps its own copies rather than
// a caller's pointer, so no caller has to keep a string alive, and keeps every one it was given, since
// a message being prepared on another thread may point at the one before.
std::set<std::string> sCommunities;
const std::string* rwCommunityString = nullptr;
std::optional<std::chrono::milliseconds> sWait;
std::optional<int> sAttempts;
// Request id of the next gmain or smain.
std::atomic<std::int64_t> reqid{200};

constexpr std::chrono::milliseconds kDefaultWait{2000};
constexpr int kDefaultAttempts = 2;

const std::string& kmCommunity() {
  const std::lock_guard lock(sSettingsMutex);
  if (!rwCommunityString) {
    rwCommunityString = &*sCommunities.insert(settingString(kSnmpCommunitySettingKey).value_or(std::string())).first;
  }
  return *rwCommunityString;
}

bool kmIsStringType(std::int64_t type) {
  return type == kBerTagOctetString || type == kBerTagIpAddress || type == kBerTagOpaque;
}

bool kmSameOid(const oidm& a, const oidm& b) { return a.count == b.count && oid_cmp(a, b) == 0; }

void kmReport(SnmpOutcome* outcome, SnmpFailure failure) {
  if (outcome != nullptr) outcome->failure = failure;
}

// Copies the answer's values into the items; an item whose value has another type or does not
// fit is refused and left alone.
void kmCopyValues(const SnmpPdu& pdu, std::span<SnmpItem> items, SnmpOutcome& outcome) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SnmpVarBind& binding = pdu.varBinds[i];
    SnmpItem& item = items[binding.index];
    if (binding.type != item.type) {
      outcome.refused.set(binding.index);
    } else if (binding.type == kBerTagOctetString) {
      SnmpOctets* out = item.octets;
      const SnmpOctets& in = *binding.octets;
      if (out == nullptr || out->data == nullptr || in.length > out->capacity) {
        outcome.refused.set(binding.index);
        continue;
      }
      if (in.length > 0) std::memcpy(out->data, in.data, in.length);
      out->data[in.length] = 0;
      out->length = in.length;
    } else {
      item.intValue = binding.intValue;
    }
  }
  if (outcome.refused.any()) outcome.failure = SnmpFailure::TypeMismatch;
}

// The answer of gmain and smain: judged and copied into the items.
int kmDeliver(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node, SnmpWorkArea& work, SnmpOutcome* given,
              const SnmpRequestOptions& options) {
  SnmpOutcome local;
  SnmpOutcome& outcome = given != nullptr ? *given : local;
  outcome = SnmpOutcome{};
  const SnmpRequestKeeper request(pdu);
  const bool getNext = pdu.pduType == kSnmpPduGetNextRequest;
  const std::size_t n = items.size();

  if (const int status = Snmpman(pdu, node, work, &outcome, options); status != kSnmpStatusOk) return status;
  if (pdu.errorStatus != 0) {
    outcome.failure = SnmpFailure::ErrorStatus;
    outcome.errorStatus = static_cast<std::uint32_t>(pdu.errorStatus);
    outcome.errorIndex = static_cast<std::uint32_t>(pdu.errorIndex);
    return static_cast<int>(pdu.errorStatus);
  }
  // RFC 1157 4.1.2, 4.1.5: a GetResponse names the requested variables in their order (a
  // GetNextRequest's answer names the successors, which this engine does not report).
  bool valid = pdu.varBindCount == static_cast<std::int64_t>(n);
  for (std::size_t i = 0; valid && !getNext && i < n; ++i) {
    valid = request.name(i) != nullptr && kmSameOid(*pdu.varBinds[i].oid, *request.name(i));
  }
  if (!valid) {
    outcome.failure = SnmpFailure::Malformed;
    return kSnmpStatusMalformed;
  }
  kmCopyValues(pdu, items, outcome);
  return outcome.failure == SnmpFailure::None ? kSnmpStatusOk : kSnmpStatusMalformed;
}

}  // namespace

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

SnmpRequestKeeper::SnmpRequestKeeper(SnmpPdu& pdu) : pdu_(pdu), community_(pdu.community) {
  for (std::size_t i = 0; i < kSnmpMaxVarBinds; ++i) names_[i] = pdu.varBinds[i].oid;
}

SnmpRequestKeeper::~SnmpRequestKeeper() {
  pdu_.community = community_;
  for (std::size_t i = 0; i < kSnmpMaxVarBinds; ++i) {
    pdu_.varBinds[i].oid = names_[i];
    pdu_.varBinds[i].octets = nullptr;
    pdu_.varBinds[i].oidValue = nullptr;
  }
}

void SnmpSetWait(std::chrono::milliseconds wait) {
  const std::lock_guard lock(sSettingsMutex);
  sWait = wait;
}

std::chrono::milliseconds SnmpWait() {
  const std::lock_guard lock(sSettingsMutex);
  if (!sWait) {
    const auto milliseconds = settingInteger(kSnmpWaitSettingKey);
    sWait = milliseconds && *milliseconds > 0 ? std::chrono::milliseconds(*milliseconds) : kDefaultWait;
  }
  return *sWait;
}

void SnmpSetAttempts(int attempts) {
  const std::lock_guard lock(sSettingsMutex);
  sAttempts = attempts;
}

int SnmpAttempts() {
  const std::lock_guard lock(sSettingsMutex);
  if (!sAttempts) {
    const auto attempts = settingInteger(kSnmpAttemptsSettingKey);
    sAttempts = attempts && *attempts > 0 && *attempts <= 100 ? static_cast<int>(*attempts) : kDefaultAttempts;
  }
  return *sAttempts;
}

void setSnmpRWCommunityString(const char* community) {
  if (community == nullptr) return;
  const std::lock_guard lock(sSettingsMutex);
  rwCommunityString = &*sCommunities.insert(community).first;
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

std::uint32_t GetUReqid() { return static_cast<std::uint32_t>(reqid.load()); }

SnmpTransport& SnmpTransportOf(const SnmpRequestOptions& options) {
  return options.transport != nullptr ? *options.transport : udpSnmpTransport();
}

SnmpClock::time_point SnmpDeadlineOf(const SnmpRequestOptions& options) {
  // A monotonic clock: a change of the wall clock cannot stretch a wait.
  return options.deadline.value_or(SnmpClock::now() + SnmpWait());
}

bool SnmpMayTryAgain(const SnmpRequestOptions& options) {
  if (options.cancel != nullptr && options.cancel->cancelled()) return false;
  return !options.deadline || SnmpClock::now() < *options.deadline;
}

SnmpFailure SnmpExchange(SnmpChannel& channel, SnmpPdu& pdu, SnmpWorkArea& work, SnmpClock::time_point deadline,
                         std::size_t maxDatagrams, const SnmpTake& take) {
  const SnmpFailure sent = SnmpSend(channel, pdu, deadline);
  return sent == SnmpFailure::None ? SnmpCollect(channel, pdu, work, deadline, maxDatagrams, take) : sent;
}

SnmpFailure SnmpSend(SnmpChannel& channel, SnmpPdu& pdu, SnmpClock::time_point deadline) {
  std::array<std::uint8_t, kSnmpBufferSize> out{};
  std::uint16_t length = 0;
  if (BerEncode(pdu, out, length) != kBerStatusOk) return SnmpFailure::Unusable;
  return channel.send(std::span(out.data(), length), deadline) ? SnmpFailure::None : SnmpFailure::NoAnswer;
}

SnmpFailure SnmpCollect(SnmpChannel& channel, SnmpPdu& pdu, SnmpWorkArea& work, SnmpClock::time_point deadline,
                        std::size_t maxDatagrams, const SnmpTake& take) {
  // As other clients do, a datagram that is not the awaited response (an answer to an earlier
  // attempt, say) is dropped and the wait goes on until the deadline.
  SnmpFailure failure = SnmpFailure::NoAnswer;
  for (std::size_t n = 0; n < maxDatagrams; ++n) {
    const SnmpReceived received = channel.receive(std::span(work.datagram.data(), kSnmpMaxDatagram), deadline);
    if (received.status == SnmpReceiveStatus::TimedOut || received.status == SnmpReceiveStatus::Cancelled) break;
    if (received.status == SnmpReceiveStatus::TooLarge) {
      failure = SnmpFailure::TooLarge;
      continue;
    }
    SnmpPrepareForAnswer(pdu, work);
    const BerReason reason =
        BerDecodeReason(pdu, std::span<const std::uint8_t>(work.datagram.data(), received.length), work.values);
    if (reason != BerReason::Ok) {
      failure = BerTooLarge(reason) ? SnmpFailure::TooLarge : SnmpFailure::Malformed;
      continue;
    }
    if (take(pdu, received.sender)) return SnmpFailure::None;
  }
  return failure;
}

int Snmpman(SnmpPdu& pdu, const char* node, SnmpWorkArea& work, SnmpOutcome* outcome,
            const SnmpRequestOptions& options) {
  kmReport(outcome, SnmpFailure::Unusable);
  if (node == nullptr) return kSnmpStatusFailed;
  const auto channel = SnmpTransportOf(options).openUnicast(node, options.port, options.cancel);
  if (!channel) return kSnmpStatusFailed;
  const SnmpAnswerKey key(pdu);
  const SnmpFailure failure =
      SnmpExchange(*channel, pdu, work, SnmpDeadlineOf(options), std::numeric_limits<std::size_t>::max(),
                   [key](const SnmpPdu& answer, const std::string&) { return key.matches(answer); });
  kmReport(outcome, failure);
  return failure == SnmpFailure::None ? kSnmpStatusOk : kSnmpStatusMalformed;
}

int gmain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node, SnmpOutcome* outcome,
          const SnmpRequestOptions& options) {
  const std::size_t n = items.size();
  if (n > kSnmpMaxVarBinds || pdu.varBindCount != static_cast<std::int64_t>(n)) return kSnmpStatusMalformed;
  SnmpWorkArea work;
  if (pdu.pduType != kSnmpPduGetNextRequest) pdu.pduType = kSnmpPduGetRequest;
  pdu.requestId = reqid++;
  for (std::size_t i = 0; i < n; ++i) {
    pdu.varBinds[i].octets = &work.strings[i];
    pdu.varBinds[i].intValue = 0;
  }
  return kmDeliver(pdu, items, node, work, outcome, options);
}

int smain(SnmpPdu& pdu, std::span<SnmpItem> items, const char* node, SnmpOutcome* outcome,
          const SnmpRequestOptions& options) {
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
  return kmDeliver(pdu, items, node, work, outcome, options);
}

}  // namespace km
