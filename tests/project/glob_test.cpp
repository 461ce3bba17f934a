/*
 * Checks path patterns from the match of a single name up to a walk over real folders. The tests
 * on plain strings run tables or single calls through the matchers and need no files. The tests of
 * expand build a small tree in a TempDir, pass a full path below it and compare the paths found,
 * in order, mostly after relative has cut off the temporary prefix. Besides the paths, expand
 * returns a complete flag: a walk cut by its budget clears it, while one cut by depth leaves it
 * set. Where host limits are tested, a fake file system and a host list are put in place before
 * expand runs.
 */
#include "project/glob.h"

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "project/fsx.h"

namespace zandrel::glob {
namespace {

using zandrel::testing::AllowedHosts;
using zandrel::testing::FakeFileSystem;
using zandrel::testing::TempDir;

// Row of the tables for both matchers. The name is a single file name in one test and a whole path
// in the other. Either string may be empty but not null, as both are streamed when a row fails.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool match;
};

TEST(GlobTest, WildcardMatch) {
  // A "]" right after "[" or "[!" is a member of the class, so "[]]x" takes "]x" and "[!]]x"
  // refuses it. A "-" at the end is a member too, and an unclosed "[" is plain text. The class
  // ends at the next "]", which leaves the last one in "x[ab]y]" literal. "?" counts code points,
  // so it takes both bytes of \xC3\xA4.
  const MatchCase cases[] = {
      {"*.sv", "top.sv", true},      {"*.sv", "top.svh", false},   {"a?c", "abc", true},
      {"a?c", "ac", false},          {"*", "", true},              {"", "", true},
      {"", "a", false},              {"a*b*c", "aXbYbZc", true},   {"a*b*c", "aXbYbZ", false},
      {"**", "abc", true},           {"*.SV", "a.sv", false},      {"?", "\xC3\xA4", true},  // one code point
      {"[a-c]x", "bx", true},        {"[!a-c]x", "bx", false},     {"[!a-c]x", "dx", true},
      {"[^a-c]x", "dx", true},       {"[]]x", "]x", true},         {"[a-]x", "-x", true},
      {"[a-]x", "bx", false},        {"[abc", "[abc", true},       {"[abc", "a", false},
      {"a[]", "a[]", true},          {"a[]", "a]", false},         {"[!]]x", "ax", true},
      {"[!]]x", "]x", false},        {"*[0-9].sv", "reg7.sv", true}, {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA4", true},
      {"x[ab]y]", "xay]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;

  // Over 4096 characters a pattern is plain text; at 4096 it still matches.
  std::string at_limit = std::string(4095, 'a') + "*";
  // The star takes the 5 letters that the 4095 before it leave over.
  EXPECT_TRUE(wildcard_match(at_limit, std::string(4100, 'a')));
  std::string over = std::string(4096, 'a') + "*";
  // At 4097 characters the star is an ordinary character, so the pattern matches its own text but
  // not a longer run of letters.
  EXPECT_FALSE(wildcard_match(over, std::string(4100, 'a')));
  EXPECT_TRUE(wildcard_match(over, over));
}

TEST(GlobTest, WildcardsAndClassesInText) {
  EXPECT_FALSE(has_wildcards(R"(\\?\C:\x\a.sv)"));
  EXPECT_TRUE(has_wildcards(R"(\\?\C:\x\*.sv)"));
  EXPECT_TRUE(has_wildcards("a/b?.sv"));
  EXPECT_FALSE(has_wildcards("a/b.sv"));

  EXPECT_TRUE(has_class("rtl/reg[0-3].sv"));
  EXPECT_TRUE(has_class(R"(C:\p\[]]x)"));
  EXPECT_FALSE(has_class("rtl/reg[.sv"));
  EXPECT_FALSE(has_class("rtl/a]b[/c"));   // only the first "[" of a component counts
  EXPECT_FALSE(has_class("a[/]b"));        // the separator splits the class
  // The "]" here counts as the first member, so nothing closes the class.
  EXPECT_FALSE(has_class("[]"));
}

TEST(GlobTest, PathMatches) {
  const MatchCase cases[] = {
      {"*.sv", R"(C:\p\rtl\a.sv)", true},
      {"rtl/*.sv", R"(C:\p\rtl\a.sv)", true},
      {"/rtl/*.sv", R"(rtl\a.sv)", true},
      {"/rtl/*.sv", R"(C:\p\rtl\a.sv)", false},
      {"build/**", "build", true},
      {"build/**", R"(x\build\y\z.sv)", true},
      {"build/**", R"(x\builds\y)", false},
      {"**/gen", R"(a\gen)", true},
      {"**/gen", R"(a\gen\x)", false},
      {"", R"(C:\anything)", true},
      {"/", "", true},
      {"/", "a", false},
      {"/**", "/a/b", true},
      {"a//b/", "x/a/b", true},
      {"/tb/**/*.sv", "tb/x/y/t.sv", true},
      {"tb/**/*.sv", "/p/tb/t.sv", true},
      {"tb/*.sv", "/p/tb/x/t.sv", false},
      {"p/a**b", "/p/aXb", true},  // "**" inside a component is "*"
      {"p/a**b", "/p/a/b", false},
      {"../*.sv", "../a.sv", true},
      {"/C:/**", R"(C:\p\a.sv)", true},
  };
  for (const auto& c : cases) EXPECT_EQ(path_matches(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

// Cuts the temporary folder and the separator after it from each path. Paths must lie below that
// folder: for the folder itself substr would start past the end and throw.
std::vector<std::string> relative(const TempDir& t, const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.substr(t.path().size() + 1));
  return out;
}

TEST(GlobTest, ExpandWalksInOrder) {
  TempDir t;
  t.file("src/b.sv");
  t.file("src/a.sv");
  t.file("src/a.svh");
  t.file("src/sub/b.sv");
  t.file("src/sub/deep/c.sv");
  t.file("src/.hidden/h.sv");
  t.file("src/reg[0].sv");
  auto all = expand(t / "src/**/*.sv");
  EXPECT_TRUE(all.complete);
  EXPECT_EQ(relative(t, all.paths), (std::vector<std::string>{"src/a.sv", "src/b.sv", "src/reg[0].sv", "src/sub/b.sv",
                                                               "src/sub/deep/c.sv"}));
  // A wildcard part lists dot-folders; "**" does not enter them.
  EXPECT_EQ(relative(t, expand(t / "src/.*/*.sv").paths), (std::vector<std::string>{"src/.hidden/h.sv"}));
  // A class names the existing file literally, or else matches.
  EXPECT_EQ(relative(t, expand(t / "src/reg[0].sv").paths), (std::vector<std::string>{"src/reg[0].sv"}));
  EXPECT_EQ(relative(t, expand(t / "src/[ab].sv").paths), (std::vector<std::string>{"src/a.sv", "src/b.sv"}));
  // "**" alone names folders; a literal pattern names itself, existing or not.
  EXPECT_EQ(relative(t, expand(t / "src/**").paths), (std::vector<std::string>{"src", "src/sub", "src/sub/deep"}));
  EXPECT_EQ(relative(t, expand(t / "src/none.sv").paths), (std::vector<std::string>{"src/none.sv"}));
  // A missing base folder gives an empty list, unlike the literal path above, which comes back
  // unchecked.
  EXPECT_TRUE(expand(t / "nowhere/*.sv").paths.empty());
  // Two "**" in a row can share out the folders in several ways, yet the file is listed once.
  EXPECT_EQ(relative(t, expand(t / "src/**/**/deep/*.sv").paths), (std::vector<std::string>{"src/sub/deep/c.sv"}));
}

TEST(GlobTest, ExpandEntersLinkedFoldersOnce) {
  TempDir t;
  t.file("src/real/x.sv");
  t.link("src/up", "..");           // to an ancestor: never entered by "**"
  t.link("src/self", ".");          // to the folder itself
  t.link("src/l1", "real");
  t.link("src/l2", "real");         // the same target: entered once
  auto got = expand(t / "src/**/*.sv");
  EXPECT_TRUE(got.complete);
  // Both l1 and l2 lead to real, and l1 is the one entered. The real folder is still listed under
  // its own name, so x.sv appears twice by path.
  EXPECT_EQ(relative(t, got.paths), (std::vector<std::string>{"src/l1/x.sv", "src/real/x.sv"}));
}

TEST(GlobTest, ExpandStopsWhenTheBudgetRunsOut) {
  TempDir t;
  for (int i = 0; i < 20; ++i) t.file("d" + std::to_string(i) + "/f.sv");
  auto full = expand(t / "**/*.sv");
  EXPECT_TRUE(full.complete);
  EXPECT_EQ(full.paths.size(), 20u);
  auto cut = expand(t / "**/*.sv", 30);
  EXPECT_FALSE(cut.complete);
  EXPECT_LT(cut.paths.size(), 20u);
  // A cut walk must return the leading part of the full result, not a different selection.
  EXPECT_EQ(cut.paths, std::vector<std::string>(full.paths.begin(), full.paths.begin() + cut.paths.size()));
}

TEST(GlobTest, ExpandCutsDeepWalksSilently) {
  TempDir t;
  std::string rel;
  for (int i = 0; i < 70; ++i) rel += "d/";
  t.file(rel + "x.sv");
  t.file("d/d/x.sv");
  // The file 70 folders down is beyond the depth limit and is left out, while the one two folders
  // down is found in the same chain.
  auto got = expand(t / "**/x.sv");
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(relative(t, got.paths), (std::vector<std::string>{"d/d/x.sv"}));
}

// With an allowed-host list set, a file system that refuses wildcard names
// (as Windows does) must not make every pattern fail: only the literal base
// is tested, and the walk tests what it lists.
TEST(GlobTest, RestrictedHostsTestOnlyTheLiteralBase) {
  TempDir t;
  t.file("src/a.sv");
  t.file("src/sub/b.sv");
  t.link("src/net", R"(\\srv\share)");
  FakeFileSystem fake;
  fake.fail = zandrel::testing::wildcard_names_invalid;
  // The fake is declared before the object that takes its address, so it is destroyed after it.
  fsx::testing::ScopedFileSystem use(&fake);
  AllowedHosts guard(std::vector<std::string>{});
  // The whole written pattern would be refused...
  EXPECT_EQ(fsx::forbidden_host(t / "src/**/*.sv", fsx::kMaxLinkHops, true), std::string());
  // ...yet the expansion finds the files and leaves the link to the host alone.
  auto got = expand(t / "src/**/*.sv");
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(relative(t, got.paths), (std::vector<std::string>{"src/a.sv", "src/sub/b.sv"}));
  EXPECT_TRUE(expand(t / "src/net/*.sv").paths.empty());
  EXPECT_TRUE(expand(R"(\\srv\share\*.sv)").paths.empty());
  // On a host that is not allowed even a literal path yields nothing, although elsewhere a literal
  // names itself without having to exist.
  EXPECT_TRUE(expand(R"(\\srv\share\a.sv)").paths.empty());
}

TEST(GlobTest, IsPattern) {
  TempDir t;
  std::string existing = t.file("reg[0].sv");
  EXPECT_TRUE(is_pattern("*.sv", t / "*.sv"));
  EXPECT_TRUE(is_pattern(R"(\\?\C:\x\a?.sv)", "unused"));
  EXPECT_FALSE(is_pattern(R"(\\?\C:\x\a.sv)", "unused"));
  // The same kind of name is literal when the full path in the second argument exists, and a
  // pattern when it does not, as in the next check.
  EXPECT_FALSE(is_pattern("reg[0].sv", existing));
  EXPECT_TRUE(is_pattern("reg[1].sv", t / "reg[1].sv"));
  EXPECT_FALSE(is_pattern("reg[.sv", t / "reg[.sv"));
}

}  // namespace
}  // namespace zandrel::glob
