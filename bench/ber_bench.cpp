// SNMP message codec throughput: our BER codec next to net-snmp's library doing the same work.
//
// Encode: a 10-binding GetRequest record (names, NULL values) to the octets of a whole message.
//   Ours: BerEncode. net-snmp: snmp_build, its exported "PDU record -> message octets" function, on
//   a netsnmp_pdu built once, into a buffer allocated once.
// Decode: the octets of a 10-binding GetResponse with mixed values to a message record.
//   Ours: BerDecode into a caller-owned record, string values copied into the shared value area,
//   records re-pointed at the area before each message as a request does. net-snmp: snmp_parse, its
//   exported "message octets -> PDU record" function, into a fresh netsnmp_pdu that is freed again,
//   since that library's record owns its bindings and values.
//
// Each item reports messages/second (items_per_second) and heap allocations per message, counted by
// interposing malloc, calloc and realloc for the whole process.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPOidText.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

// --- Allocation counter ---

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
}

namespace {
std::atomic<std::uint64_t> gAllocations{0};
}

extern "C" void* malloc(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(pointer, size);
}

namespace {

constexpr std::size_t kBindings = 10;
constexpr std::size_t kValueAreaSize = 1500;
constexpr std::size_t kRoom = 32;
const char kCommunity[] = "tamarind";

const char* const kNames[kBindings] = {
    "1.3.6.1.2.1.25.3.2.1.3.1",   // hrDeviceDescr
    "1.3.6.1.2.1.25.3.2.1.5.1",   // hrDeviceStatus
    "1.3.6.1.2.1.25.3.5.1.1.1",   // hrPrinterStatus
    "1.3.6.1.2.1.1.1.0",          // sysDescr
    "1.3.6.1.2.1.1.5.0",          // sysName
    "1.3.6.1.2.1.1.3.0",          // sysUpTime
    "1.3.6.1.2.1.43.5.1.1.17.1",  // prtGeneralSerialNumber
    "1.3.6.1.2.1.2.2.1.6.1",      // ifPhysAddress
    "1.3.6.1.2.1.43.10.2.1.4.1.1",  // prtMarkerLifeCount
    "1.3.6.1.2.1.1.2.0",          // sysObjectID
};

// The names are constants of this file: the library's parser always takes them.
std::vector<std::uint16_t> parseOid(const char* text) {
  std::array<std::uint16_t, kRoom> ids{};
  std::size_t count = 0;
  km::SnmpParseOidText(text, ids, count);
  return {ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count)};
}

void reportAllocations(benchmark::State& state, std::uint64_t before) {
  const std::uint64_t after = gAllocations.load(std::memory_order_relaxed);
  state.counters["allocs_per_msg"] =
      benchmark::Counter(static_cast<double>(after - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// A request record with caller-owned buffers, as the request engine keeps them on its stack.
struct KmRecord {
  km::SnmpPdu pdu{};
  std::array<std::array<std::uint16_t, kRoom>, kBindings> nameIds{};
  std::array<std::array<std::uint16_t, kRoom>, kBindings> valueIds{};
  std::array<km::oidm, kBindings> names{};
  std::array<km::oidm, kBindings> values{};
  std::array<km::SnmpOctets, kBindings> strings{};
  std::array<std::uint8_t, kValueAreaSize> area{};

  KmRecord() {
    pdu.community = {static_cast<std::uint16_t>(std::strlen(kCommunity)), 0,
                     reinterpret_cast<std::uint8_t*>(const_cast<char*>(kCommunity))};
    pdu.varBindCount = kBindings;
    for (std::size_t i = 0; i < kBindings; ++i) {
      const auto ids = parseOid(kNames[i]);
      std::copy(ids.begin(), ids.end(), nameIds[i].begin());
      names[i] = {static_cast<std::uint16_t>(ids.size()), static_cast<std::uint16_t>(ids.size()), nameIds[i].data()};
      pdu.varBinds[i].oid = &names[i];
      pdu.varBinds[i].oidValue = &values[i];
      pdu.varBinds[i].octets = &strings[i];
      pdu.varBinds[i].type = km::kBerTagNull;
    }
  }

  // What a request does before each decode: rooms back to full, string records to the area's start.
  void prepareForDecode() {
    for (std::size_t i = 0; i < kBindings; ++i) {
      names[i] = {kRoom, kRoom, nameIds[i].data()};
      values[i] = {kRoom, kRoom, valueIds[i].data()};
      strings[i] = {kValueAreaSize, kValueAreaSize, area.data()};
    }
  }
};

std::vector<std::uint8_t> gGetResponse;  // 10 bindings, mixed value types

void buildGetResponse() {
  static KmRecord record;
  const std::string strings[] = {"Laser MFP 4000", "Laser MFP 4000 Series; Firmware 2.13.4", "office-3rd-floor",
                                 "XK41-002187", std::string("\x00\x80\xA7\x12\x34\x56", 6)};
  static std::uint16_t objectId[] = {1, 3, 6, 1, 4, 1, 2699, 1, 2};
  static km::oidm objectIdRecord{9, 9, objectId};
  record.pdu.pduType = km::kSnmpPduGetResponse;
  record.pdu.requestId = 201;
  struct Value {
    std::int64_t type;
    std::int64_t number;
    int string;
  };
  const Value values[kBindings] = {
      {km::kBerTagOctetString, 0, 0}, {km::kBerTagInteger, 2, -1},       {km::kBerTagInteger, 3, -1},
      {km::kBerTagOctetString, 0, 1}, {km::kBerTagOctetString, 0, 2},    {km::kBerTagTimeTicks, 8640021, -1},
      {km::kBerTagOctetString, 0, 3}, {km::kBerTagOctetString, 0, 4},    {km::kBerTagCounter32, 1234567, -1},
      {km::kBerTagOid, 0, -1},
  };
  for (std::size_t i = 0; i < kBindings; ++i) {
    auto& b = record.pdu.varBinds[i];
    b.type = values[i].type;
    b.intValue = values[i].number;
    if (values[i].string >= 0) {
      const auto& s = strings[values[i].string];
      record.strings[i] = {static_cast<std::uint16_t>(s.size()), 0,
                           reinterpret_cast<std::uint8_t*>(const_cast<char*>(s.data()))};
      b.octets = &record.strings[i];
    }
    if (b.type == km::kBerTagOid) b.oidValue = &objectIdRecord;
  }
  std::array<std::uint8_t, 1536> out{};
  std::uint16_t length = 0;
  if (km::BerEncode(record.pdu, out, length) != km::kBerStatusOk) std::abort();
  gGetResponse.assign(out.begin(), out.begin() + length);
}

void initNetSnmp() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("MIBS", "", 1);  // no MIB files: only the codec is measured
  init_snmp("ber_bench");
  buildGetResponse();
}

netsnmp_session netSnmpSession() {
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  session.community = reinterpret_cast<u_char*>(const_cast<char*>(kCommunity));
  session.community_len = std::strlen(kCommunity);
  return session;
}

// --- Encode a 10-binding GetRequest ---

void BM_KmEncodeGetRequest(benchmark::State& state) {
  KmRecord record;
  record.pdu.pduType = km::kSnmpPduGetRequest;
  std::array<std::uint8_t, 1536> out{};
  std::uint16_t length = 0;
  std::int64_t n = 0;
  const std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    record.pdu.requestId = 200 + (n++ & 1023);  // a new id per message, always two octets
    if (km::BerEncode(record.pdu, out, length) != km::kBerStatusOk) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(length);
  }
  reportAllocations(state, before);
  state.counters["octets"] = length;
}
BENCHMARK(BM_KmEncodeGetRequest);

// The GetRequest as a net-snmp record, with what its send path fills in from the session before it
// builds (version, community).
netsnmp_pdu* netSnmpGetRequest(const netsnmp_session& session) {
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  for (const char* name : kNames) {
    oid ids[MAX_OID_LEN];
    std::size_t count = 0;
    for (const auto id : parseOid(name)) ids[count++] = id;
    snmp_add_null_var(pdu, ids, count);
  }
  pdu->version = session.version;
  pdu->community = static_cast<u_char*>(netsnmp_memdup(session.community, session.community_len));
  pdu->community_len = session.community_len;
  return pdu;
}

void BM_NetSnmpEncodeGetRequest(benchmark::State& state) {
  initNetSnmp();
  netsnmp_session session = netSnmpSession();
  netsnmp_pdu* pdu = netSnmpGetRequest(session);
  std::size_t size = 1536;
  auto* buffer = static_cast<u_char*>(std::malloc(size));
  std::size_t length = 0;
  long n = 0;
  const std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    pdu->reqid = 200 + (n++ & 1023);
    length = 0;
    if (snmp_build(&buffer, &size, &length, &session, pdu) != 0) state.SkipWithError("snmp_build failed");
    benchmark::DoNotOptimize(buffer);
  }
  reportAllocations(state, before);
  state.counters["octets"] = static_cast<double>(length);
  std::free(buffer);
  snmp_free_pdu(pdu);
}
BENCHMARK(BM_NetSnmpEncodeGetRequest);

// --- Decode a 10-binding GetResponse ---

void BM_KmDecodeGetResponse(benchmark::State& state) {
  initNetSnmp();
  KmRecord record;
  const std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    record.prepareForDecode();
    if (km::BerDecode(record.pdu, gGetResponse, record.area) != km::kBerStatusOk ||
        record.pdu.varBindCount != static_cast<std::int64_t>(kBindings)) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(record.pdu);
    benchmark::ClobberMemory();
  }
  reportAllocations(state, before);
  state.counters["octets"] = static_cast<double>(gGetResponse.size());
}
BENCHMARK(BM_KmDecodeGetResponse);

void BM_NetSnmpDecodeGetResponse(benchmark::State& state) {
  initNetSnmp();
  netsnmp_session session = netSnmpSession();
  const std::uint64_t before = gAllocations.load(std::memory_order_relaxed);
  for (auto _ : state) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_RESPONSE);
    if (snmp_parse(nullptr, &session, pdu, gGetResponse.data(), gGetResponse.size()) != SNMPERR_SUCCESS) {
      state.SkipWithError("snmp_parse failed");
    }
    benchmark::DoNotOptimize(pdu->variables);
    snmp_free_pdu(pdu);
  }
  reportAllocations(state, before);
  state.counters["octets"] = static_cast<double>(gGetResponse.size());
}
BENCHMARK(BM_NetSnmpDecodeGetResponse);

// Both libraries must read each other's messages, or the comparison is not of the same work.
void checkSameWork() {
  initNetSnmp();
  netsnmp_session session = netSnmpSession();
  netsnmp_pdu* parsed = snmp_pdu_create(SNMP_MSG_RESPONSE);
  std::size_t count = 0;
  if (snmp_parse(nullptr, &session, parsed, gGetResponse.data(), gGetResponse.size()) == SNMPERR_SUCCESS) {
    for (auto* v = parsed->variables; v != nullptr; v = v->next_variable) ++count;
  }
  snmp_free_pdu(parsed);
  if (count != kBindings) {
    std::fprintf(stderr, "net-snmp reads %zu of %zu bindings of our GetResponse\n", count, kBindings);
    std::exit(1);
  }

  // net-snmp's GetRequest must read as ours does: same bindings, same names.
  netsnmp_pdu* request = netSnmpGetRequest(session);
  std::size_t size = 1536;
  auto* buffer = static_cast<u_char*>(std::malloc(size));
  std::size_t length = 0;
  const bool built = snmp_build(&buffer, &size, &length, &session, request) == 0;
  snmp_free_pdu(request);
  // The message is built backwards from the end of the buffer.
  const std::span<const std::uint8_t> message(buffer + size - length, length);
  KmRecord ours;
  ours.prepareForDecode();
  bool same = built && km::BerDecode(ours.pdu, message, ours.area) == km::kBerStatusOk &&
              ours.pdu.varBindCount == static_cast<std::int64_t>(kBindings);
  for (std::size_t i = 0; same && i < kBindings; ++i) {
    const auto expected = parseOid(kNames[i]);
    same = ours.pdu.varBinds[i].type == km::kBerTagNull && ours.names[i].count == expected.size() &&
           std::equal(expected.begin(), expected.end(), ours.names[i].subids);
  }
  std::free(buffer);
  if (!same) {
    std::fprintf(stderr, "net-snmp's GetRequest does not read as ours\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  checkSameWork();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
