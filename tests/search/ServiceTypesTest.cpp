#include "search/ServiceTypes.h"

#include <gtest/gtest.h>

#include <optional>

#include "TempDir.h"
#include "platform/PropertyList.h"

namespace km::search {
namespace {

TEST(ServiceTypesTest, TheOwnTypeComesFirstThenTheSettingsTypesEachOnce) {
  struct Case {
    std::optional<std::string> own;       // Info.plist's BonjourNetwork
    std::optional<Array> setting;         // the bundle's KMSearchServiceTypes; none: the default
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"_pdl-datastream._tcp.", std::nullopt,
       {"_pdl-datastream._tcp.", "_ipp._tcp.", "_ipps._tcp.", "_printer._tcp.", "_uscan._tcp.", "_uscans._tcp.",
        "_scanner._tcp."}},
      {"_ipp._tcp", Array{Value("_ipp._tcp."), Value("_printer._tcp"), Value(""), Value(7)},
       {"_ipp._tcp.", "_printer._tcp."}},
      {std::nullopt, Array{Value("_uscan._tcp.")}, {"_uscan._tcp."}},
      {std::nullopt, Array{}, {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    Dictionary info;
    if (c.own) info.emplace("BonjourNetwork", Value(*c.own));
    ASSERT_EQ(writePropertyList(dir.path() / "Info.plist", Value(info)), PlistStatus::Ok);
    if (c.setting) {
      ASSERT_EQ(writePropertyList(dir.path() / "Settings.plist",
                                  Value(Dictionary{{"KMSearchServiceTypes", Value(*c.setting)}})),
                PlistStatus::Ok);
    }
    EXPECT_EQ(searchServiceTypes(Bundle(dir.path())), c.expected) << c.own.value_or("(none)");
  }
}

}  // namespace
}  // namespace km::search
