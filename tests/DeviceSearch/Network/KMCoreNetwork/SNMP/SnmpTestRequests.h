/*
 * Builds the records that the engine's gmain and smain and the manager's table query take,
 * starting from dotted names. Exchange owns the names, one buffer per variable, an SnmpOctets view
 * over each buffer and an SnmpItem pointing at each view. prepare() sets up the PDU and points
 * each binding at its name record; get() or set() then runs the request. Table pairs each Column's
 * type and name record with its key and handler inside a KmTableDesc. Both structs hold pointers
 * into their own vectors, so a copy's pointers still refer to the original's storage.
 */
#pragma once

// The records of the engine's and the manager's requests, as the tests build them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMP.h"
#include "DeviceSearch/Network/KMCoreNetwork/SNMP/KMSNMPManager.h"
#include "SnmpTestMessages.h"

namespace km::test {

// A get or set of some variables through gmain / smain, with one item per variable; string items
// have room for `capacity` octets and the terminating zero.
struct Exchange {
  Names names;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<SnmpOctets> octets;
  std::vector<SnmpItem> items;
  SnmpPdu pdu{};

  Exchange(const std::vector<std::string_view>& oids, const std::vector<std::int64_t>& types,
           std::uint16_t capacity = 1500)
      : names(oids), buffers(oids.size(), std::vector<std::uint8_t>(capacity + 1u, 0xEE)) {
    // All views are pushed before the next loop takes their addresses, because a later push_back
    // could move them. Each view starts with length 0.
    for (auto& buffer : buffers) octets.push_back(SnmpOctets{0, capacity, buffer.data()});
    // types must have at least as many entries as oids.
    for (std::size_t i = 0; i < oids.size(); ++i) items.push_back(SnmpItem{types[i], -1, &octets[i]});
  }

  void prepare(std::int64_t pduType) {
    // A failed snmp_init ends prepare() early through the ASSERT. The caller still goes on to
    // gmain or smain.
    ASSERT_EQ(snmp_init(pdu, items.size()), kSnmpStatusOk);
    for (std::size_t i = 0; i < items.size(); ++i) pdu.varBinds[i].oid = &names.records[i];
    pdu.pduType = pduType;
  }
  int get(const char* node, const SnmpRequestOptions& options = {}, std::int64_t pduType = kSnmpPduGetRequest,
          SnmpOutcome* outcome = nullptr) {
    prepare(pduType);
    return gmain(pdu, items, node, outcome, options);
  }
  // Strings to send go in the items; integers in the bindings.
  int set(const char* node, const SnmpRequestOptions& options, const std::vector<std::string>& strings,
          std::int64_t integer = 0, SnmpOutcome* outcome = nullptr) {
    prepare(kSnmpPduSetRequest);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Items past the end of strings keep whatever length their view already has.
      if (i < strings.size()) {
        std::copy(strings[i].begin(), strings[i].end(), buffers[i].begin());
        octets[i].length = static_cast<std::uint16_t>(strings[i].size());
      }
      // Every binding gets the same integer, whether or not it also sends a string.
      pdu.varBinds[i].intValue = integer;
    }
    return smain(pdu, items, node, outcome, options);
  }
  std::string string(std::size_t i) const {
    // Reads exactly the length the call left in the view, so the 0xEE fill past that length is not
    // included.
    return std::string(reinterpret_cast<const char*>(buffers[i].data()), octets[i].length);
  }
};

struct Column {
  std::string_view oid;
  const char* key;
  KmTableHandler handler;
  std::int32_t type = kBerTagOctetString;
};

// A query table over dotted names.
struct Table {
  Names names;
  std::vector<KmOID> oids;
  std::vector<KmTableColumn> columns;
  KmTableDesc desc{};

  // names is built from oidsOf before the body runs, so records[i] lines up with columnsWanted[i].
  explicit Table(const std::vector<Column>& columnsWanted) : names(oidsOf(columnsWanted)) {
    for (std::size_t i = 0; i < columnsWanted.size(); ++i) {
      oids.push_back(KmOID{columnsWanted[i].type, names.records[i]});
      columns.push_back(KmTableColumn{columnsWanted[i].key, columnsWanted[i].handler});
    }
    // desc points into oids and columns, so it is set only after both vectors are complete.
    desc = KmTableDesc{oids.data(), static_cast<std::int32_t>(oids.size()), columns.data()};
  }
  static std::vector<std::string_view> oidsOf(const std::vector<Column>& columnsWanted) {
    std::vector<std::string_view> out;
    for (const Column& c : columnsWanted) out.push_back(c.oid);
    return out;
  }
};

inline Table nodeTable() { return Table({{kSysName, kKMSnmpNodeKey, KMSNMPManagerAddString}}); }

}  // namespace km::test
