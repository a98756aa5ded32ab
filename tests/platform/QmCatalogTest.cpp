/*
 * Reads a compiled .qm catalogue from the test bundle and checks that one context yields its two
 * entries, that another context's key is absent, and that truncated data is never misread.
 */
#include "platform/QmCatalog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/FileData.h"

namespace km {
namespace {

TEST(QmCatalog, ReadsOneContextOfACompiledCatalogue) {
  // 1 << 20 caps the read at 1 MiB.
  const auto file = readFileData(std::filesystem::path(KM_TEST_BUNDLE) / "translations/Localizable_en.qm", 1 << 20);
  ASSERT_TRUE(file.bytes);
  const auto catalog = QmCatalog::parse(*file.bytes, "Localizable");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->size(), 2u);
  ASSERT_TRUE(catalog->find("ONLY_EN"));
  EXPECT_EQ(*catalog->find("ONLY_EN"), "English only");
  EXPECT_FALSE(catalog->find("OTHER_TABLE"));

  // Every truncation is refused or yields a subset, never a read past the end.
  for (std::size_t n = 0; n < file.bytes->size(); ++n) {
    const auto partial = QmCatalog::parse(std::span(file.bytes->data(), n), "Localizable");
    if (partial) EXPECT_LE(partial->size(), catalog->size());
  }
  // A ten-octet prefix must be refused outright rather than parsed as an empty catalogue.
  EXPECT_FALSE(QmCatalog::parse(std::span(file.bytes->data(), 10), "Localizable"));
}

}  // namespace
}  // namespace km
