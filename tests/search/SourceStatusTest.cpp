/*
 * Checks the status texts and states of search sources. Each problem kind must have catalogue text
 * in English and German with its placeholders filled. A status's state and whether it is working
 * must follow from its problems. A subject holding a percent sign must be put into the text
 * unchanged.
 */
#include "search/SourceStatus.h"

#include <gtest/gtest.h>

#include "AppTestBundle.h"

namespace km::search {
namespace {

// Every problem a source can have is told from the catalogue, in English and in German, with its
// subject and detail where the text takes them.
TEST(SourceStatusTest, EveryProblemHasItsTextInEveryLanguage) {
  for (const char* language : {"en", "de"}) {
    const test::AppTestBundle table(Value(Dictionary{}), {language});
    // Checking the bundle's language makes sure each round really reads its own catalogue and not
    // another one.
    ASSERT_EQ(table.bundle()->language(), language);
    for (const SourceProblemKind kind : kSourceProblemKinds) {
      SCOPED_TRACE(std::string(language) + " " + problemWord(kind));
      const std::string text = problemText(*table.bundle(), {kind, "«subject»", "«detail»"});
      // Text that still holds "SOURCE_" is taken as a kind missing from the catalogue, and a
      // leftover '%' as a placeholder left unfilled.
      EXPECT_EQ(text.find("SOURCE_"), std::string::npos) << "no text in the catalogue: " << text;
      EXPECT_EQ(text.find('%'), std::string::npos) << text;
    }
  }
}

TEST(SourceStatusTest, ASourceWorksUnlessAProblemKeepsItFromSearching) {
  // Read from the cases: a left-out type leaves the source ok; WsdFailed makes it failed even next
  // to WsdUnread; AddressWaiting gives no-answer; UsbNoPermission with UsbUnavailable gives
  // no-permission.
  const struct {
    std::vector<SourceProblem> problems;
    const char* state;
  } cases[] = {
      {{}, "ok"},
      {{{SourceProblemKind::NetworkTypesLeftOut, "'x'", ""}}, "ok"},
      {{{SourceProblemKind::WsdUnread, "192.0.2.5", "timed out"}, {SourceProblemKind::WsdFailed, "", "EPERM"}}, "failed"},
      {{{SourceProblemKind::AddressWaiting, "a, b", ""}}, "no-answer"},
      {{{SourceProblemKind::UsbNoPermission, "2fe4:0042", ""}, {SourceProblemKind::UsbUnavailable, "", ""}},
       "no-permission"},
  };
  for (const auto& c : cases) {
    const SourceStatus status{SourceKind::Network, c.problems, {}};
    EXPECT_EQ(status.state(), c.state);
    // working() must be true exactly when the state is "ok".
    EXPECT_EQ(status.working(), std::string_view(c.state) == "ok");
  }
}

TEST(SourceStatusTest, ASubjectIsQuotedAsItIsEvenWhenItLooksLikeAPlaceholder) {
  const test::AppTestBundle table(Value(Dictionary{}), {"en"});
  const std::string text =
      problemText(*table.bundle(), {SourceProblemKind::NetworkFailed, "_printer-%2._tcp.", "refused"});
  // The "%2" in the subject stays as written, and the detail follows it in parentheses.
  EXPECT_NE(text.find("_printer-%2._tcp. (refused)"), std::string::npos) << text;
}

}  // namespace
}  // namespace km::search
