/*
 * Tests KMSNMPController's conversion of dotted object-id texts into KmOID entries and table
 * descriptions, with no network involved. Each entry's subids point into a caller-owned array of
 * kOIDElemMaxCount elements. The controller writes the numbers there and sets count and size. The
 * methods return 0 on success and 1 on failure, and a refused text leaves count at 0.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "DeviceSearch/Network/SNMPController/KMSNMPController.h"

namespace km {
namespace {

struct OidCase {
  std::string text;
  int result;
  std::uint16_t count;
  std::vector<std::uint16_t> subids;  // checked when result is 0
};

// Builds "1" followed by n - 1 copies of ".1", an id of exactly n sub-ids, to test the length
// limit: 255 is accepted and 256 is refused.
std::string elements(std::size_t n) {
  std::string text = "1";
  for (std::size_t i = 1; i < n; ++i) text += ".1";
  return text;
}

TEST(SnmpControllerTable, ObjectIdTextsBecomeNames) {
  // Each sub-id must fit in 16 bits (65535 passes, 65536 fails). The text must start with a digit
  // and hold only digits and dots, and a single sub-id is too short.
  const OidCase cases[] = {
      {"1.3.6.1.2.1.1.5.0", 0, 9, {1, 3, 6, 1, 2, 1, 1, 5, 0}},
      {"1.3.65535", 0, 3, {1, 3, 65535}},
      {elements(255), 0, 255, {}},
      // Refused texts leave no name: neither cut to 16 bits nor read as 0.
      {".1.3", 1, 0, {}},
      {"1.3.x", 1, 0, {}},
      {"1.3.65536", 1, 0, {}},
      {elements(256), 1, 0, {}},
      {"1", 1, 0, {}},
  };
  const KMSNMPController controller;
  for (const OidCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    std::array<std::uint16_t, KMSNMPController::kOIDElemMaxCount> room{};
    // Starting count and size at 0 means a refused text that still shows 0 proves nothing was
    // written.
    KmOID entry{0, oidm{0, 0, room.data()}};
    EXPECT_EQ(controller.makeKmOIDWithObjectIDs({c.text}, {KMSNMPController::kInformationTypeString}, &entry), c.result);
    EXPECT_EQ(entry.oid.count, c.count);
    EXPECT_EQ(entry.oid.size, c.count);
    if (c.result == 0 && !c.subids.empty()) {
      EXPECT_EQ(std::vector<std::uint16_t>(room.begin(), room.begin() + entry.oid.count), c.subids);
    }
  }
}

TEST(SnmpControllerTable, InformationTypesChooseTypeAndHandler) {
  const KMSNMPController controller;
  const std::vector<std::string> ids{"1.3.1", "1.3.2", "1.3.3"};
  std::array<std::array<std::uint16_t, KMSNMPController::kOIDElemMaxCount>, 3> room{};
  std::array<KmOID, 3> oids{};
  std::array<KmTableColumn, 3> columns{};
  for (std::size_t i = 0; i < 3; ++i) oids[i].oid.subids = room[i].data();
  const KmTableDesc table{oids.data(), 3, columns.data()};

  // Type 1 gives oid type 2 and the number handler, and type 2 gives oid type 4 and the string
  // handler. Each column's key is its id text.
  EXPECT_EQ(controller.makeKmTableDescWithObjectIDs(ids, {1, 2, 1}, table), 0);
  EXPECT_EQ(oids[0].type, 2);
  EXPECT_EQ(oids[1].type, 4);
  EXPECT_EQ(columns[0].handler, &KMSNMPManagerAddNumber);
  EXPECT_EQ(columns[1].handler, &KMSNMPManagerAddString);
  EXPECT_STREQ(columns[2].key, "1.3.3");

  // An unknown type fails the table, but every entry is still processed.
  oids[2].oid.count = 0;
  EXPECT_EQ(controller.makeKmOIDWithObjectIDs(ids, {1, 3, 1}, oids.data()), 1);
  EXPECT_EQ(oids[2].oid.count, 3);
  // Column 2 still gets its string handler even though the entry before it has an unknown type.
  EXPECT_EQ(controller.makeKmTableColumnWithObjectIDs(ids, {1, 3, 2}, columns.data()), 1);
  EXPECT_EQ(columns[2].handler, &KMSNMPManagerAddString);
  // Two types for three entries fail the whole table.
  EXPECT_EQ(controller.makeKmTableDescWithObjectIDs(ids, {1, 2}, table, 3), 1) << "a type for every entry";
}

}  // namespace
}  // namespace km
