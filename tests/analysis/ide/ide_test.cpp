// File metadata through the network-host checks, and the printf-style name
// matcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "project/fs_fixture.h"

namespace zandrel::ide {
namespace {

using zandrel::testing::AllowedHosts;
using zandrel::testing::TempDir;

TEST(FileMetadataOf, FollowsLinksAndReportsKinds) {
  TempDir t;
  std::string file = t.file("a/f.json", "{}");
  std::string dir = t.dir("a/d");
  std::string link = t.link("a/l.json", file);
  // Nothing creates `nowhere`, so the link exists while its target does not. Following it has to
  // end in an error, not in metadata about the link itself.
  std::string dangling = t.link("a/x.json", t / "nowhere");

  auto f = file_metadata_of(file);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->is_file());
  EXPECT_EQ(f->size, 2u);
  EXPECT_TRUE(file_metadata_of(dir)->is_dir());
  // The link reports as a file because the metadata describes its target.
  auto l = file_metadata_of(link);
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l->is_file());

  auto missing = file_metadata_of(t / "a/none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, fsx::ErrorKind::NotFound);
  EXPECT_FALSE(file_metadata_of(dangling).ok());
}

TEST(FileMetadataOf, RefusesForbiddenHosts) {
  TempDir t;
  std::string link = t.link("to_srv", R"(\\srv\share\format.json)");
  {
    // Only `good` is permitted while this object lives, so `srv` is refused. The enclosing block
    // ends the restriction before the last call of the test.
    AllowedHosts hosts(std::vector<std::string>{"good"});
    auto direct = file_metadata_of(R"(\\srv\share\format.json)");
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().kind, fsx::ErrorKind::PermissionDenied);
    EXPECT_EQ(direct.error().message, fsx::forbidden_host_error(R"(\\srv\share\format.json)", "srv").message);
    // A link whose target is on a forbidden host.
    auto through = file_metadata_of(link);
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.error().kind, fsx::ErrorKind::PermissionDenied);
  }
  // Unrestricted: the link is simply followed (and its target does not exist here).
  auto open = file_metadata_of(link);
  ASSERT_FALSE(open.ok());
  // NotFound here, where the same link gave PermissionDenied above, shows that the host check no
  // longer stops the call before the target is looked up.
  EXPECT_EQ(open.error().kind, fsx::ErrorKind::NotFound);
}


// Takes the budget by value, so each table row starts with its own 10000 steps; the matcher lowers
// only this copy.
bool match(std::string_view pattern, std::string_view text, std::uint32_t budget = 10000) {
  return ide::matches_format_pattern(pattern, text, budget);
}

TEST(FormatPattern, ConversionsWidthsAndLiterals) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  // A width is no minimum: `%2d` takes the single digit of `agent7`. Each conversion needs at
  // least one character, so `%d%d` splits `12` into 1 and 2 but fails on `1`. A lone `%` at the
  // end fails even against a literal `%`, which has to be written `%%`.
  const std::vector<Case> cases = {
      {"agent%2d", "agent12", true},
      {"agent%2d", "agent7", true},
      {"agent%2d", "agent", false},
      {"agent%2d", "agentx", false},
      {"agent%d", "agent1x", false},
      {"a%%b", "a%b", true},
      {"a%%b", "a%%b", false},
      {"%s", "anything", true},
      {"%s", "", false},
      {"abc%", "abc", false},
      {"abc%", "abc%", false},
      {"abc%12", "abc12", false},
      {"%b_%o", "101_17", true},
      {"%b", "102", false},
      {"%o", "8", false},
      {"%h", "dEaD", true},
      {"%X", "ff", true},
      {"%h", "fg", false},
      {"%q", "q", false},
      {"u_%d_%s", "u_12_x", true},
      {"%d%d", "12", true},
      {"%d%d", "1", false},
      {"%p.%D", "x.y.3", true},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(match(c.pattern, c.text), c.expected) << c.pattern << " ~ " << c.text;
}

TEST(FormatPattern, BudgetBoundsTheWorkAndIsShared) {
  // A step must leave something in the budget to succeed: with 1 even two empty strings fail, with
  // 2 they match and 1 remains for the caller's next pattern.
  std::uint32_t budget = 1;
  EXPECT_FALSE(matches_format_pattern("", "", budget));
  budget = 2;
  EXPECT_TRUE(matches_format_pattern("", "", budget));
  EXPECT_EQ(budget, 1u);
  // A literal needs two steps left.
  budget = 2;
  EXPECT_FALSE(matches_format_pattern("a", "a", budget));
  budget = 3;
  EXPECT_TRUE(matches_format_pattern("a", "a", budget));
  // A pathological pattern runs out instead of running long.
  const std::string text(200, '1');
  budget = 10000;
  // The text has no `x`, yet 200 digits can be divided among five `%d` in far more than 10000
  // ways. False alone could also mean an ordinary mismatch, so the zero budget below shows that
  // the search was cut off.
  EXPECT_FALSE(matches_format_pattern("%d%d%d%d%dx", text, budget));
  EXPECT_EQ(budget, 0u);
}

}  // namespace
}  // namespace zandrel::ide
