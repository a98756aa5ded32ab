/*
 * Checks how the search's DNS-SD service types are read from a bundle. The Info.plist's
 * BonjourNetwork type comes first. It is followed by the Settings.plist's KMSearchServiceTypes
 * list, or by a default list when that key is absent. Types are written with a trailing dot and
 * each is kept once. Entries that are not valid service types are dropped, and refusedServiceTypes
 * names them as they were written.
 */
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
  // Case two: the own type "_ipp._tcp" gains its dot and then equals the first setting, so it is
  // listed once; the empty string and the number 7 leave no entry. Case four: with no own type and
  // an empty setting the result is empty, not the default.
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
    // Each case gets a fresh directory, so a case without a setting finds no Settings.plist left
    // from an earlier one.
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

TEST(ServiceTypesTest, EntriesThatAreNotServiceTypesAreLeftOutAndNamed) {
  // The first label is 71 characters with its underscore, longer than the 63 bytes a DNS label may
  // hold, so it must be refused.
  const std::string longLabel = "_" + std::string(70, 'x') + "._tcp.";
  TempDir dir;
  ASSERT_EQ(writePropertyList(dir.path() / "Info.plist", Value(Dictionary{})), PlistStatus::Ok);
  const Array setting{Value("_ipp._tcp."), Value(longLabel), Value("_ipp._xyz"), Value("ipp._tcp"),
                      Value("_-ipp._tcp"), Value("_ip--p._tcp"), Value("_123._tcp"), Value("_uscan._udp"),
                      Value("_pdl-datastream._tcp")};
  ASSERT_EQ(writePropertyList(dir.path() / "Settings.plist", Value(Dictionary{{"KMSearchServiceTypes", Value(setting)}})),
            PlistStatus::Ok);
  const Bundle bundle(dir.path());
  // Kept types gain a trailing dot, and both _tcp and _udp are accepted. The refused ones fail on
  // the label or protocol: a missing underscore, a leading or doubled hyphen, an all-digit name,
  // or an unknown protocol.
  EXPECT_EQ(searchServiceTypes(bundle), (std::vector<std::string>{"_ipp._tcp.", "_uscan._udp.", "_pdl-datastream._tcp."}));
  // Refused entries are named exactly as written, without the trailing dot that accepted ones
  // gain.
  EXPECT_EQ(refusedServiceTypes(bundle),
            (std::vector<std::string>{longLabel, "_ipp._xyz", "ipp._tcp", "_-ipp._tcp", "_ip--p._tcp", "_123._tcp"}));
}

}  // namespace
}  // namespace km::search
