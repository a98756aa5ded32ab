// The shipped udev rule must open every device the monitor may report: the maker's vendor and each
// allow-listed vendor or product.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "DeviceSearch/USB/KMUSBMonitor.h"
#include "platform/PropertyList.h"

namespace km {
namespace {

// KM_SOURCE_DIR is joined to "/resources" as one string literal, so the rule and allow list are
// read from the source tree, not from an installed copy.
const std::filesystem::path kResources = KM_SOURCE_DIR "/resources";

// (vendor, product) pairs granted "uaccess", lower-case hex; product "*" for every product.
std::set<std::pair<std::string, std::string>> grantedByRule() {
  // A file that cannot be opened reads as no lines, which grants nothing and makes the checks
  // below fail.
  std::ifstream in(kResources / "udev" / kKMUSBUdevRuleName);
  // Matches only whole lines of the exact form the rule uses: a vendor, an optional product, each
  // as four lower-case hex digits, then the uaccess tag. A line in any other shape is skipped and
  // grants nothing here.
  const std::regex line(R"re(^ATTR\{idVendor\}=="([0-9a-f]{4})"(?:, ATTR\{idProduct\}=="([0-9a-f]{4})")?, TAG\+="uaccess"$)re");
  std::set<std::pair<std::string, std::string>> granted;
  for (std::string text; std::getline(in, text);) {
    std::smatch match;
    // A missing product group is recorded as "*", meaning the whole vendor.
    if (std::regex_match(text, match, line)) granted.emplace(match[1], match[2].matched ? match[2].str() : "*");
  }
  return granted;
}

std::string lowerHex(const std::string& id) {  // "0x00AB" -> "00ab"
  std::string out = id.substr(2);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

TEST(UdevRule, CoversTheMakerAndTheAllowList) {
  const auto granted = grantedByRule();
  char maker[5];
  // Formats the maker's vendor as four zero-padded lower-case hex digits, as the rule writes it;
  // maker holds the four digits and the terminator.
  std::snprintf(maker, sizeof maker, "%04x", kKMUSBMakerVendorID);
  EXPECT_TRUE(granted.contains({maker, "*"}));

  const auto list = readPropertyList(kResources / (std::string(kKMUSBAllowListResource) + ".plist"));
  ASSERT_TRUE(list && list->dictionary());
  const Value* vendors = find(*list->dictionary(), "VendorID");
  const Value* products = find(*list->dictionary(), "ProductID");
  ASSERT_TRUE(vendors && vendors->dictionary() && products && products->dictionary());
  for (const auto& [name, vendorID] : *vendors->dictionary()) {
    // The plist gives IDs as strings with a 0x prefix; lowerHex drops it and lowers the digits to
    // match the rule.
    const std::string vendor = lowerHex(*vendorID.string());
    const Value* ofVendor = find(*products->dictionary(), name);
    ASSERT_TRUE(ofVendor && ofVendor->dictionary()) << name;
    // A vendor with no listed products needs a vendor-wide line, and a vendor already granted as a
    // whole needs no per-product lines.
    if (ofVendor->dictionary()->empty() || granted.contains({vendor, "*"})) {
      EXPECT_TRUE(granted.contains({vendor, "*"})) << name;
      continue;
    }
    for (const auto& [key, productID] : *ofVendor->dictionary()) {
      EXPECT_TRUE(granted.contains({vendor, lowerHex(*productID.string())})) << name << " " << key;
    }
  }
}

}  // namespace
}  // namespace km
