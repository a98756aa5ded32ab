/*
 * Checks that ModelInfo reads a model's two flags from its row in the bundle's model table and
 * lists the table's names. Judging by the expectations, a flag is true only for a true boolean or
 * a non-zero number, while strings such as "YES" or "1" count as false. A row that is not a
 * dictionary, or a name with no row, yields both flags false. An empty table lists no names, while
 * a table that is not a dictionary, or no table file at all, yields no list.
 */
#include "search/ModelInfo.h"

#include <gtest/gtest.h>

#include <fstream>

#include "AppTestBundle.h"

namespace km::search {
namespace {

using km::test::AppTestBundle;

struct Flags {
  bool pro;
  bool sprint;
  friend bool operator==(const Flags&, const Flags&) = default;
};

// Both lookups are dereferenced, so every entry must carry both keys; the Unknown case shows
// initWithName adds them even for a name with no row.
Flags flagsOf(const Dictionary& entry) {
  return {*find(entry, kModelProKey)->boolean(), *find(entry, kModelSprintKey)->boolean()};
}

TEST(ModelInfo, FlagsComeFromNumbersInTheModelsRow) {
  const AppTestBundle table(Value(Dictionary{
      {"Pro only", Value(Dictionary{{"FineReader Pro", Value(true)}})},
      {"Strings", Value(Dictionary{{"FineReader Pro", Value("YES")}, {"FineReader Sprint", Value("1")}})},
      {"Integers", Value(Dictionary{{"FineReader Pro", Value(1)}, {"FineReader Sprint", Value(0)}})},
      {"Reals", Value(Dictionary{{"FineReader Pro", Value(0.0)}, {"FineReader Sprint", Value(2.5)}})},
      {"Not a row", Value("FineReader Pro")},
  }));
  // Worked cases: Reals gives {false, true} because 0.0 is zero and 2.5 is not; Strings gives
  // {false, false} although its text reads like yes and one.
  const std::pair<const char*, Flags> cases[] = {
      {"Pro only", {true, false}}, {"Strings", {false, false}},  {"Integers", {true, false}},
      {"Reals", {false, true}},    {"Not a row", {false, false}}, {"pro only", {false, false}},  // case matters
      {"Unknown", {false, false}},
  };
  for (const auto& [name, flags] : cases) {
    const Dictionary entry = ModelInfo::initWithName(name, *table.bundle());
    // The name comes back as asked, even for a name with no row or a row that is not a dictionary.
    EXPECT_EQ(*find(entry, kModelNameKey)->string(), name);
    EXPECT_EQ(flagsOf(entry), flags) << name;
  }
  // Five, because every top-level key counts, including "Not a row", whose value is a string.
  auto names = ModelInfo::getModelNameList(*table.bundle());
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), 5u);
}

TEST(ModelInfo, AMissingOrMisshapenTableSupportsNothing) {
  const AppTestBundle empty(Value(Dictionary{}));
  // An empty dictionary is a table with no models: an empty list, unlike the nullopt below.
  EXPECT_EQ(ModelInfo::getModelNameList(*empty.bundle()), std::vector<std::string>{});

  const AppTestBundle array(Value(Array{Value("KM-1")}));
  EXPECT_EQ(ModelInfo::getModelNameList(*array.bundle()), std::nullopt);
  // A table that is an array gives no row for any name, so both flags are false.
  EXPECT_EQ(flagsOf(ModelInfo::initWithName("KM-1", *array.bundle())), (Flags{false, false}));

  // With the table file gone, the list is still nullopt rather than empty.
  std::filesystem::remove(array.path() / "ModelInfo.plist");
  EXPECT_EQ(ModelInfo::getModelNameList(*array.bundle()), std::nullopt);
}

}  // namespace
}  // namespace km::app
