// The translation catalogues as shipped: every text a person reads as a sentence is a whole one.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "AppTestBundle.h"

namespace km {
namespace {

// Texts that are not sentences: buttons, menus and accessible names, titles of one line, and the
// texts that a label puts together with others.
bool isLabel(const std::string& key) {
  static const std::set<std::string> labels = {
      "FOUND_MODELS", "FINEREADER_PRO",    "FINEREADER_SPR", "ABOUT_VERSION",     "ABOUT_WEBSITE",
      "REMEMBERED_DEVICE", "FORGET_ACCESSIBLE", "BTN_DOWNLOAD_PRO", "BTN_DOWNLOAD_SPR", "ADDRESS_ASKING_ACCESSIBLE",
      "ICON_INFORMATION", "ADDRESS_TITLE", "RANGE_TITLE", "RANGE_ASKING_ACCESSIBLE"};
  for (const char* prefix : {"BTN_", "MENU_", "APP_MENU_"}) {
    if (key.starts_with(prefix)) return true;
  }
  return labels.contains(key);
}

// Why text is not a whole sentence, empty when it is: it starts with a capital letter (after a
// list's bullet), never with a placeholder, whose host name may well be in lower case, and ends
// with a full stop, or with a colon (a prompt or a list's heading) or an ellipsis (work under way).
std::string notWhole(std::string text) {
  // The line breaks that join a text to the next are the window's layout.
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.starts_with("• ")) text.erase(0, std::string("• ").size());
  if (text.empty()) return "empty";
  if (text.front() == '%') return "starts with a placeholder";
  if (!g_unichar_isupper(g_utf8_get_char(text.c_str()))) return "starts in lower case";
  for (const char* end : {".", ":", "…"}) {
    if (text.ends_with(end)) return "";
  }
  return "has no full stop";
}

TEST(CatalogueTest, TheCheckTellsWholeSentencesFromBrokenOnes) {
  const struct {
    const char* text;
    bool whole;
  } cases[] = {
      {"The network could not be searched.", true},
      {"• Check that the device is switched on.", true},
      {"Über %1 wird gesucht …", true},
      {"Host name or IP address:", true},
      {". connect this computer to the printer's network.", false},
      {"%1 could not be found.", false},
      {"Nothing answered at %1", false},
      {"• check the cable.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(notWhole(c.text).empty(), c.whole) << c.text;
}

// The keys of the English catalogue's source, whose keys every language has.
std::vector<std::string> catalogueKeys() {
  std::ifstream in(KM_TRANSLATIONS_SOURCE "/Localizable_en.ts");
  const std::string ts(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> keys;
  const std::regex source("<source>([A-Z0-9_]+)</source>");
  for (auto it = std::sregex_iterator(ts.begin(), ts.end(), source); it != std::sregex_iterator(); ++it) {
    keys.push_back((*it)[1]);
  }
  return keys;
}

// The texts as the compiled catalogues give them to the program.
TEST(CatalogueTest, EverySentenceIsWholeInEveryLanguage) {
  const std::vector<std::string> keys = catalogueKeys();
  ASSERT_GT(keys.size(), 40u);
  for (const char* language : {"en", "de"}) {
    const test::AppTestBundle table(Value(Dictionary{}), {language});
    ASSERT_EQ(table.bundle()->language(), language);
    for (const std::string& key : keys) {
      if (isLabel(key)) continue;
      const std::string text = table.bundle()->localizedString(key);
      const std::string why = notWhole(text);
      EXPECT_TRUE(why.empty()) << language << " " << key << " " << why << ": " << text;
    }
  }
}

}  // namespace
}  // namespace km
