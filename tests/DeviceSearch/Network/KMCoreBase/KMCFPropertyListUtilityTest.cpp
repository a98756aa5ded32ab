/*
 * Checks that the property-list writer produces an XML file that the reader returns unchanged. It
 * also checks the status codes: 1 for an empty path, a missing file or directory, or a null
 * destination slot, and 3840 for a file that holds no property list.
 */
#include "DeviceSearch/Network/KMCoreBase/KMCFPropertyListUtility.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TempDir.h"

namespace km {
namespace {

TEST(KMCFPropertyListUtility, WritesXmlAndReadsItBack) {
  TempDir dir;
  const auto path = dir.path() / "list.plist";
  const Value list(Dictionary{{"ModelInfo", Value(Array{Value("X-1")})}});
  EXPECT_EQ(KMCFPropertyListUtilityWriteToURL(path, list), 0);
  std::ifstream in(path);
  std::string head(5, '\0');
  in.read(head.data(), 5);
  // The first five characters show that the XML form was chosen rather than a binary one.
  EXPECT_EQ(head, "<?xml");

  std::optional<Value> read;
  EXPECT_EQ(KMCFPropertyListUtilityCopyFromURL(&read, path), 0);
  EXPECT_EQ(read, list);
}

TEST(KMCFPropertyListUtility, ReportsStatusesAndLeavesNothingBehindOnFailure) {
  TempDir dir;
  std::optional<Value> read = Value("untouched");
  EXPECT_EQ(KMCFPropertyListUtilityCopyFromURL(&read, ""), 1);
  EXPECT_EQ(KMCFPropertyListUtilityCopyFromURL(&read, dir.path() / "missing"), 1);
  // Failures to open leave a filled slot untouched, while the parse failure below empties it.
  EXPECT_EQ(read, Value("untouched"));
  EXPECT_EQ(KMCFPropertyListUtilityCopyFromURL(nullptr, dir.path() / "missing"), 1);

  std::ofstream(dir.path() / "text") << "plain text";
  EXPECT_EQ(KMCFPropertyListUtilityCopyFromURL(&read, dir.path() / "text"), 3840);
  EXPECT_FALSE(read);

  EXPECT_EQ(KMCFPropertyListUtilityWriteToURL("", Value(1)), 1);
  // Writing does not create missing parent directories; it reports 1 instead.
  EXPECT_EQ(KMCFPropertyListUtilityWriteToURL(dir.path() / "missing-dir" / "x", Value(1)), 1);
}

}  // namespace
}  // namespace km
