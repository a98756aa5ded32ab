#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace km {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Value sample() {
  Dictionary inner{{"flag", Value(true)}, {"bytes", Value(Bytes{0x00, 0xFF, 0x10})}};
  return Value(Dictionary{
      {"name", Value("Modèle 100 ✓")},
      {"negative", Value(-1)},
      {"big", Value(std::int64_t{1} << 40)},
      {"ratio", Value(2.5)},
      {"list", Value(Array{Value("a"), Value(1), Value(Dictionary{})})},
      {"inner", Value(std::move(inner))},
  });
}

std::string nestedXml(int depth) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) xml += "<array>";
  for (int i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

// A binary list whose objects are arrays nested `depth` deep (object i holds object i+1), with
// one-byte references; `cycle` makes the innermost array point back to the root.
std::string nestedBinary(int depth, bool cycle = false) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (int i = 0; i < depth; ++i) {
    offsets.push_back(out.size());
    const bool last = i == depth - 1;
    if (last && !cycle) {
      out += '\xA0';  // empty array
    } else {
      out += '\xA1';
      out += static_cast<char>(last ? 0 : i + 1);
    }
  }
  const std::uint64_t table = out.size();
  for (auto offset : offsets) {
    out += static_cast<char>(offset >> 8);
    out += static_cast<char>(offset & 0xFF);
  }
  std::string trailer(32, '\0');
  trailer[6] = 2;  // offset size
  trailer[7] = 1;  // reference size
  trailer[15] = static_cast<char>(depth);
  for (int i = 0; i < 8; ++i) trailer[31 - i] = static_cast<char>((table >> (8 * i)) & 0xFF);
  return out + trailer;
}

TEST(PropertyList, RoundTripsEveryTypeInBothFormats) {
  for (const auto format : {PlistFormat::Xml, PlistFormat::Binary}) {
    const auto bytes = serializePropertyList(sample(), format);
    ASSERT_TRUE(bytes);
    PlistStatus status = PlistStatus::Corrupt;
    const auto back = parsePropertyList(bytesOf(*bytes), &status);
    EXPECT_EQ(status, PlistStatus::Ok);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample());
  }
}

TEST(PropertyList, RefusesMalformedInput) {
  const std::string xml = *serializePropertyList(sample(), PlistFormat::Xml);
  const std::string binary = *serializePropertyList(sample(), PlistFormat::Binary);
  const std::string cases[] = {
      "",
      "not a property list at all",
      xml.substr(0, xml.size() / 2),
      binary.substr(0, binary.size() - 5),
      "<plist version=\"1.0\"><string>\xC3\x28</string></plist>",  // not UTF-8
  };
  for (const auto& input : cases) {
    PlistStatus status = PlistStatus::Ok;
    EXPECT_FALSE(parsePropertyList(bytesOf(input), &status)) << input;
    EXPECT_EQ(status, PlistStatus::Corrupt);
  }
}

TEST(PropertyList, BoundsNestingBeforeParsing) {
  EXPECT_TRUE(parsePropertyList(bytesOf(nestedXml(kPlistMaxDepth))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedXml(kPlistMaxDepth + 1))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedXml(200000))));

  EXPECT_TRUE(parsePropertyList(bytesOf(nestedBinary(kPlistMaxDepth))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedBinary(kPlistMaxDepth + 1))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedBinary(30000))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedBinary(3, /*cycle=*/true))));
}

TEST(PropertyList, FilesAreReadAndReplacedWhole) {
  TempDir dir;
  const auto path = dir.path() / "list.plist";
  EXPECT_EQ(writePropertyList(path, sample(), PlistFormat::Binary), PlistStatus::Ok);
  EXPECT_EQ(readPropertyList(path), sample());
  EXPECT_EQ(writePropertyList(path, Value(Array{})), PlistStatus::Ok);
  EXPECT_EQ(readPropertyList(path), Value(Array{}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left behind";

  PlistStatus status = PlistStatus::Ok;
  EXPECT_FALSE(readPropertyList(dir.path() / "missing.plist", &status));
  EXPECT_EQ(status, PlistStatus::ReadStream);
  EXPECT_EQ(writePropertyList(dir.path() / "no-such-dir" / "x.plist", sample()), PlistStatus::WriteStream);

  std::ofstream(dir.path() / "huge.plist") << std::string(kPlistMaxBytes + 1, ' ');
  EXPECT_FALSE(readPropertyList(dir.path() / "huge.plist", &status));
  EXPECT_EQ(status, PlistStatus::Corrupt);
}

TEST(PropertyList, RefusesToWriteStringsThatAreNotUtf8) {
  TempDir dir;
  EXPECT_EQ(writePropertyList(dir.path() / "x.plist", Value(Array{Value("\xFF")})), PlistStatus::InvalidValue);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.plist"));
}

}  // namespace
}  // namespace km
