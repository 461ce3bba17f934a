/*
 * Checks the lexical handling of Windows and POSIX path strings, mostly through tables of inputs
 * and expected results; the paths are plain literals and no test creates a file. Prefix parsing
 * comes first, since drive, share and verbatim forms decide how the rest of a path is split,
 * normalized and joined. Later tests hold functions against each other: comparison keys against
 * equivalence, and the combined parent and name lookup against the separate ones.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

namespace zandrel::paths {
namespace {

// A kind of nullopt means that no prefix is expected, and the remaining fields are then not
// compared. The length counts the prefix without the separator after it: 2 for C:\a, and 2 + 3 + 1
// + 5 = 11 for \\srv\share\a.sv.
struct PrefixCase {
  const char* path;
  std::optional<PrefixKind> kind;
  const char* name;
  const char* share;
  std::size_t length;
};

TEST(PathsTest, PrefixForms) {
  const PrefixCase cases[] = {
      {R"(\\srv\share\a.sv)", PrefixKind::Unc, "srv", "share", 11},
      {"//srv/share/a.sv", PrefixKind::Unc, "srv", "share", 11},
      {R"(\\srv)", std::nullopt, "", "", 0},
      {R"(\\srv\)", std::nullopt, "", "", 0},
      {R"(\\?\UNC\srv\share\x)", PrefixKind::VerbatimUnc, "srv", "share", 17},
      {R"(\\?\unc\srv\x)", PrefixKind::Verbatim, "unc", "", 7},
      {R"(\\?\C:\a)", PrefixKind::VerbatimDisk, "C:", "", 6},
      {R"(\\?\Volume{1-2}\a)", PrefixKind::Verbatim, "Volume{1-2}", "", 15},
      {R"(\\?\a/b\c)", PrefixKind::Verbatim, "a/b", "", 7},
      {R"(\\.\pipe\x)", PrefixKind::DeviceNs, "pipe", "", 8},
      {R"(\\.\C:\a)", PrefixKind::DeviceNs, "C:", "", 6},
      {R"(C:\a)", PrefixKind::Disk, "C:", "", 2},
      {"c:a", PrefixKind::Disk, "c:", "", 2},
      {R"(\a)", std::nullopt, "", "", 0},
      {"/usr/lib", std::nullopt, "", "", 0},
      {"1:x", std::nullopt, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = parse_prefix(c.path);
    // Stops the test on a mismatch, so that neither optional is dereferenced while empty below.
    ASSERT_EQ(p.has_value(), c.kind.has_value());
    if (!p) continue;
    EXPECT_EQ(p->kind, *c.kind);
    EXPECT_EQ(p->name, c.name);
    EXPECT_EQ(p->share, c.share);
    EXPECT_EQ(p->length, c.length);
  }
}

TEST(PathsTest, NormalizeLexically) {
  // A ".." cancels the component before it, stops at a root, and stays where a relative path has
  // nothing left to cancel, as in C:..\a. Verbatim paths keep their dots. A rebuilt path with a
  // prefix gets backslashes, but the prefix keeps its spelling, hence //srv/share\a.
  const std::pair<const char*, const char*> cases[] = {
      {R"(C:\..\x)", R"(C:\x)"},
      {R"(..\..\x)", R"(..\..\x)"},
      {R"(a\b\..\c\.\d)", R"(a\c\d)"},
      {"/p/./x/../a.sv", "/p/a.sv"},
      {"/../a", "/a"},
      {"C:..\\a", "C:..\\a"},
      {R"(C:\p\x\..\a.sv)", R"(C:\p\a.sv)"},
      {"C:/p/a.sv", R"(C:\p\a.sv)"},
      {R"(\\srv\share\a\..\b)", R"(\\srv\share\b)"},
      {R"(\\srv\share\..\b)", R"(\\srv\share\b)"},
      {R"(\\?\C:\a\..\b)", R"(\\?\C:\a\..\b)"},
      {"a/..", ""},
      // Paths already in normal form come back unchanged; one step off it
      // they are rebuilt.
      {"/p/a.sv", "/p/a.sv"},
      {"/", "/"},
      {"", ""},
      {"p/.a/..b", "p/.a/..b"},
      {"/p//a.sv", "/p/a.sv"},
      {"/p/a/", "/p/a"},
      {"./a", "a"},
      {"//srv/share/a", R"(//srv/share\a)"},
      {"a:b/c", R"(a:b\c)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize(in), want) << in;
}

TEST(PathsTest, AbsoluteAndRoot) {
  EXPECT_TRUE(is_absolute(R"(C:\a)"));
  EXPECT_FALSE(is_absolute("C:a"));
  // A root without a drive is not absolute when written with a backslash, while /usr below is.
  EXPECT_FALSE(is_absolute(R"(\a)"));
  EXPECT_TRUE(has_root(R"(\a)"));
  EXPECT_TRUE(is_absolute(R"(\\srv\share)"));
  EXPECT_TRUE(is_absolute(R"(\\?\anything)"));
  EXPECT_TRUE(is_absolute("/usr"));
  EXPECT_FALSE(is_absolute("usr/lib"));
}

TEST(PathsTest, JoinFollowsPrefixAndRoot) {
  EXPECT_EQ(join("/p", "a.sv"), "/p/a.sv");
  EXPECT_EQ(join("/p/", "a.sv"), "/p/a.sv");
  EXPECT_EQ(join(R"(C:\p)", "a.sv"), R"(C:\p\a.sv)");
  // No separator is added after a bare drive: C:\a.sv would name the drive's root instead of its
  // current folder.
  EXPECT_EQ(join("C:", "a.sv"), "C:a.sv");
  // A rooted second path replaces everything but the drive; one with its own drive replaces that
  // too.
  EXPECT_EQ(join(R"(C:\p)", R"(\x)"), R"(C:\x)");
  EXPECT_EQ(join(R"(C:\p)", R"(D:\x)"), R"(D:\x)");
  EXPECT_EQ(join("/p", "/x"), "/x");
}

TEST(PathsTest, ParentFileNameAndEquivalence) {
  EXPECT_EQ(parent("/p/a.sv"), std::optional<std::string_view>("/p"));
  EXPECT_EQ(parent("/a"), std::optional<std::string_view>("/"));
  EXPECT_EQ(parent(R"(C:\a)"), std::optional<std::string_view>(R"(C:\)"));
  EXPECT_EQ(parent("a"), std::optional<std::string_view>(""));
  EXPECT_EQ(parent("/"), std::nullopt);
  EXPECT_EQ(file_name(R"(C:\p\a.sv)"), "a.sv");
  EXPECT_EQ(file_name("/p/.."), "");
  EXPECT_TRUE(equivalent("C:/p//a.sv", R"(c:\p\a.sv)"));
  // Only the drive letter is compared without regard to case.
  EXPECT_FALSE(equivalent("C:/p/A.sv", R"(c:\p\a.sv)"));
  EXPECT_FALSE(equivalent(R"(\\?\C:\a)", R"(C:\a)"));
}

TEST(PathsTest, ComponentsKeepLeadingCurDirAndVerbatimDots) {
  auto c = components("./a//b/.");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].kind, ComponentKind::CurDir);
  EXPECT_EQ(c[2].text, "b");
  // In a verbatim path "/" is an ordinary character and "." a real component, giving five: prefix,
  // root, a, "." and b/c.
  auto v = components(R"(\\?\C:\a\.\b/c)");
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[3].kind, ComponentKind::CurDir);
  EXPECT_EQ(v[4].text, "b/c");
}

TEST(PathsTest, ComparisonKeyAgreesWithEquivalence) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:/p//a.sv", R"(c:\p\a.sv)"},      {"C:/p/A.sv", R"(c:\p\a.sv)"},
      {R"(\\?\C:\a)", R"(C:\a)"},          {"/a/./b/", "/a/b"},
      {R"(\\srv\share\x)", "//srv/share/x"}, {R"(\\srv\share\x)", R"(\\srv\other\x)"},
      {"a/b", "a/b/.."},                     {"/ab", "/a/b"},
      {"/p/a.sv", R"(\p\a.sv)"},            {"/p/a.sv", "p/a.sv"},
      {"/p/.a", "/p/a"},                     {"/", R"(\)"},
      {"/p/a.sv", "/p/./a.sv"},
  };
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(std::string(a) + " vs " + b);
    // Equal keys must mean equivalent paths and the reverse, so pairs that differ matter here as
    // much as pairs that match.
    EXPECT_EQ(comparison_key(a) == comparison_key(b), equivalent(a, b));
  }
  EXPECT_EQ(comparison_key("C:/p/a"), comparison_key(R"(c:\p\a)"));
  // A folder's key begins every key below it, whatever the written form.
  EXPECT_TRUE(comparison_key("/p/a.sv").starts_with(comparison_key("/p/")));
  EXPECT_TRUE(comparison_key(R"(\p\a.sv)").starts_with(comparison_key("/p")));
  // A key has to show where a component ends, or the folder /p would seem to contain /pa/b.
  EXPECT_FALSE(comparison_key("/pa/b").starts_with(comparison_key("/p")));
}

TEST(PathsTest, ParentAndNameInOnePass) {
  const char* paths[] = {"/p/a.sv", "/a", R"(C:\a)", "a", "p//a/", "/", "/p/..", "C:", R"(\\srv\share\x)"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    const auto both = parent_and_name(path);
    const std::string_view name = file_name(path);
    // There is no result exactly when the path has no file name, as with /p/.. ending in a parent
    // step.
    ASSERT_EQ(both.has_value(), !name.empty());
    if (!both) continue;
    EXPECT_EQ(both->name, name);
    EXPECT_EQ(std::optional<std::string_view>(both->parent), parent(path));
  }
  EXPECT_EQ(parent_and_name("/p/a.sv")->parent, "/p");
  EXPECT_EQ(parent_and_name("p//a/")->name, "a");
}

TEST(PathsTest, JoinNameAndComponentPrefix) {
  // The name is appended as it stands, so c:x is not taken for a drive that replaces the base, as
  // join would do with D:\x.
  EXPECT_EQ(join_name("/p", "c:x"), "/p/c:x");
  EXPECT_EQ(join_name(R"(C:\p\)", "a"), R"(C:\p\a)");
  EXPECT_EQ(join_name("", "a"), "a");
  EXPECT_TRUE(starts_with("/a/b/c", "/a/b"));
  EXPECT_TRUE(starts_with(R"(c:\A\b)", "C:/A"));
  // Whole components are compared, so b does not match the start of bc.
  EXPECT_FALSE(starts_with("/a/bc", "/a/b"));
  EXPECT_FALSE(starts_with("/a", "/a/b"));
}

}  // namespace
}  // namespace zandrel::paths
