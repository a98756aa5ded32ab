/*
 * Tests parsing and writing of property lists in XML and binary form. Small builders write
 * bplist00 documents by hand (binaryList lays objects end to end, then the offset table and the
 * trailer), so malformed or deeply nested input can be shaped exactly. The tests cover round
 * trips, refusal of corrupt input with PlistStatus::Corrupt, the depth and size limits, and file
 * writes that replace a file whole while keeping its mode, owner and symlinks.
 */
#include "platform/PropertyList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"

namespace km {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Covers every value type: non-ASCII UTF-8, a negative and a 64-bit integer, a real, a boolean,
// bytes, and nested and empty containers.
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

// Opens depth arrays and then closes as many, so nestedXml(2) gives <array><array></array></array>
// inside the plist element.
std::string nestedXml(int depth) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (int i = 0; i < depth; ++i) xml += "<array>";
  for (int i = 0; i < depth; ++i) xml += "</array>";
  return xml + "</plist>";
}

// Appends the low size octets of value, most significant first: value 0x0102 with size 2 appends
// 0x01 and then 0x02.
void appendBigEndian(std::string& out, std::uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A binary list of the given encoded objects, object 0 at the top; references are two octets.
std::string binaryList(const std::vector<std::string>& objects) {
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(out.size());
    out += object;
  }
  // The 32-octet trailer follows the offset table: six zero octets, offset size 4, reference size
  // 2, and then the object count, the top object index and the table offset, eight octets each.
  const std::uint64_t table = out.size();
  for (auto offset : offsets) appendBigEndian(out, offset, 4);
  out += std::string(6, '\0');
  out += '\x04';  // offset size
  out += '\x02';  // reference size
  appendBigEndian(out, objects.size(), 8);
  appendBigEndian(out, 0, 8);  // top object
  appendBigEndian(out, table, 8);
  return out;
}

std::string ref(std::uint64_t index) {
  std::string out;
  appendBigEndian(out, index, 2);
  return out;
}

// Arrays nested `depth` deep (object i holds object i+1); `cycle` makes the innermost hold the root.
std::string nestedBinary(int depth, bool cycle = false) {
  std::vector<std::string> objects;
  for (int i = 0; i < depth; ++i) {
    const bool last = i == depth - 1;
    // With depth 3 and cycle set, objects 0, 1 and 2 hold 1, 2 and 0, so no object ends the chain.
    objects.push_back(last && !cycle ? std::string("\xA0") : "\xA1" + ref(last ? 0 : i + 1));
  }
  return binaryList(objects);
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
  // Each case must fail with Corrupt, whether it is empty, not a property list, truncated XML or
  // binary, or a string carrying bytes that are not allowed.
  const std::string cases[] = {
      "",
      "not a property list at all",
      xml.substr(0, xml.size() / 2),
      binary.substr(0, binary.size() - 5),
      "<plist version=\"1.0\"><string>\xC3\x28</string></plist>",  // not UTF-8
      // A dictionary whose key, then whose value, holds a NUL.
      binaryList({"\xD1" + ref(1) + ref(2), std::string("\x53" "a\0b", 4), "\x10\x05"}),
      binaryList({"\xD1" + ref(1) + ref(2), "\x51k", std::string("\x62\0a\0\0", 5)}),
  };
  for (const auto& input : cases) {
    PlistStatus status = PlistStatus::Ok;
    EXPECT_FALSE(parsePropertyList(bytesOf(input), &status)) << input;
    EXPECT_EQ(status, PlistStatus::Corrupt);
  }
}

TEST(PropertyList, BoundsNestingBeforeParsing) {
  // The same hand-built dictionary without a NUL parses, so the two NUL cases above are refused
  // for the NUL alone.
  EXPECT_EQ(parsePropertyList(bytesOf(binaryList({"\xD1" + ref(1) + ref(2), "\x51k", "\x10\x05"}))),
            Value(Dictionary{{"k", Value(5)}}));

  // Exactly kPlistMaxDepth levels are accepted and one more is refused in both formats, and the
  // far deeper inputs must be refused as well.
  EXPECT_TRUE(parsePropertyList(bytesOf(nestedXml(kPlistMaxDepth))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedXml(kPlistMaxDepth + 1))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedXml(200000))));

  EXPECT_TRUE(parsePropertyList(bytesOf(nestedBinary(kPlistMaxDepth))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedBinary(kPlistMaxDepth + 1))));
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedBinary(30000))));
  // A reference cycle back to the root must be refused.
  EXPECT_FALSE(parsePropertyList(bytesOf(nestedBinary(3, /*cycle=*/true))));
}

TEST(PropertyList, FilesAreReadAndReplacedWhole) {
  TempDir dir;
  const auto path = dir.path() / "list.plist";
  // Writing a binary list and then an empty array over it shows that the whole file is replaced
  // and that only that one file is left in the directory.
  EXPECT_EQ(writePropertyList(path, sample(), PlistFormat::Binary), PlistStatus::Ok);
  EXPECT_EQ(readPropertyList(path), sample());
  EXPECT_EQ(writePropertyList(path, Value(Array{})), PlistStatus::Ok);
  EXPECT_EQ(readPropertyList(path), Value(Array{}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left behind";

  // A missing file gives ReadStream, a missing directory gives WriteStream, and a file one octet
  // over kPlistMaxBytes gives Corrupt even though it holds only spaces.
  PlistStatus status = PlistStatus::Ok;
  EXPECT_FALSE(readPropertyList(dir.path() / "missing.plist", &status));
  EXPECT_EQ(status, PlistStatus::ReadStream);
  EXPECT_EQ(writePropertyList(dir.path() / "no-such-dir" / "x.plist", sample()), PlistStatus::WriteStream);

  std::ofstream(dir.path() / "huge.plist") << std::string(kPlistMaxBytes + 1, ' ');
  EXPECT_FALSE(readPropertyList(dir.path() / "huge.plist", &status));
  EXPECT_EQ(status, PlistStatus::Corrupt);
}

TEST(PropertyList, AReplacedFileKeepsItsModeOwnerAndLinks) {
  TempDir dir;
  const auto file = dir.path() / "settings.plist";
  ASSERT_EQ(writePropertyList(file, sample()), PlistStatus::Ok);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // chown to another user works only as root, so the owner is checked only then.
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(file.c_str(), 4321, 4321), 0);

  const auto link = dir.path() / "link.plist";
  std::filesystem::create_symlink("settings.plist", link);
  // Writing through the symlink must update its target: the link stays a link, and the target
  // holds the new list with its mode 0600.
  ASSERT_EQ(writePropertyList(link, Value(Array{})), PlistStatus::Ok);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(readPropertyList(file), Value(Array{}));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  if (root) EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2) << "no temporary left behind";

  const auto dangling = dir.path() / "dangling.plist";
  std::filesystem::create_symlink("created.plist", dangling);
  // A dangling link makes the write create its target.
  ASSERT_EQ(writePropertyList(dangling, sample()), PlistStatus::Ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dangling));
  EXPECT_EQ(readPropertyList(dir.path() / "created.plist"), sample());
}

TEST(PropertyList, RefusesToWriteStringsThatAreNotUtf8) {
  TempDir dir;
  // A lone 0xFF octet is not UTF-8, so the write is refused before any file is created.
  EXPECT_EQ(writePropertyList(dir.path() / "x.plist", Value(Array{Value("\xFF")})), PlistStatus::InvalidValue);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.plist"));
}

}  // namespace
}  // namespace km
