// Path comparisons of open build files.
#include <gtest/gtest.h>

#include "project/fs_fixture.h"
#include "server/build_docs.h"

namespace zandrel::build_docs {
namespace {

// Only the last component counts, so differing folders do not matter, and a backslash separates
// like a slash. Where a path has no name, as with .. or /, even two equal inputs compare as
// different.
TEST(BuildDocsPathsTest, SameFileNameFoldsAsciiCaseOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool want;
  } const cases[] = {
      {"/p/.zandrel/default.build", "/q/.ZANDREL/Default.BUILD", true},
      {"C:\\p\\List.F", "/x/list.f", true},
      {"/p/a.f", "/p/b.f", false},
      {"/p/ab", "/p/a", false},
      {"/p/\xc3\x84.f", "/p/\xc3\xa4.f", false},  // only ASCII letters fold
      {"/p/..", "/p/..", false},                // no name
      {"/", "/", false},
      {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_file_name(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(BuildDocsPathsTest, SamePathByTextComponentsOrTheFileItself) {
  zandrel::testing::TempDir dir;
  const std::string file = dir.file(".zandrel/default.build", "a.sv\n");
  dir.link("alias.build", file);
  EXPECT_TRUE(same_path("/p//q/a.f", "/p/q/a.f"));  // components, no file needed
  EXPECT_TRUE(same_path("C:\\p\\a.f", "C:/p/a.f"));
  EXPECT_TRUE(same_path(dir / ".zandrel/../.zandrel/default.build", file));
  // The link leads to the very same file, so comparing files alone would make this true; the names
  // have to agree as well.
  EXPECT_FALSE(same_path(dir / "alias.build", file)) << "the file names differ";
  // Equal names are not enough either: neither file exists, so the differing folders decide.
  EXPECT_FALSE(same_path("/p/missing/a.f", "/q/missing/a.f"));
  EXPECT_FALSE(same_path(dir / ".zandrel/other.build", file));
}

}  // namespace
}  // namespace zandrel::build_docs
