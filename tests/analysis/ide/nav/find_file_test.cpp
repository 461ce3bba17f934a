// Find file over a project on disk: the path as written, under a base or
// the project root, and the search by name pieces in the compiled files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "project/fs_fixture.h"

namespace zandrel::nav {
namespace {

using Paths = std::vector<std::string>;

struct FindFile : ::testing::Test {
  zandrel::testing::TempDir dir;
  diagnostics::testing::Fixture f;
  world::World w;

  void SetUp() override {
    const auto file = [&](const char* rel) {
      return diagnostics::testing::Source{dir.file(rel, "module m; endmodule\n"), "module m; endmodule\n"};
    };
    dir.file("base/docs/readme.txt");
    dir.dir("base/folder.sv");
    dir.link("base/linked.sv", dir / "rtl/top.sv");
    dir.link("root/linked_at_root.sv", dir / "rtl/top.sv");
    dir.file("root/only_at_root.sv");
    w = f.build({file("a/pkg/my_pkg.sv"), file("b/my_pkg.sv"), file("y/top.sv"), file("x/top.sv"),
                 file("rtl/top.sv"), file("rtl/abc:/odd.sv")});
    // The project's root folder is the fixture's "root" folder.
    auto project = std::make_shared<world::LoadedProject>(*w.project);
    project->root = dir / "root";
    w.project = project;
  }
};

TEST_F(FindFile, ThePathItselfOrJoinedOntoABase) {
  const std::string base = dir / "base";
  const struct Row {
    std::string path;
    std::optional<std::string> base;
    Paths want;
  } rows[] = {
      // An absolute regular file: as written, also when it is no project file.
      {dir / "base/docs/readme.txt", std::nullopt, {dir / "base/docs/readme.txt"}},
      {dir / "a//pkg/my_pkg.sv", std::nullopt, {dir / "a//pkg/my_pkg.sv"}},
      // Relative: under the base, normalised; then under the project root.
      {"docs/./readme.txt", base, {dir / "base/docs/readme.txt"}},
      {"../rtl/./top.sv", base, {dir / "rtl/top.sv"}},
      {"only_at_root.sv", base, {dir / "root/only_at_root.sv"}},
      {"../base/docs/readme.txt", std::nullopt, {dir / "base/docs/readme.txt"}},
      // A folder or a link is no regular file: the name search answers.
      {dir / "base/folder.sv", std::nullopt, {}},
      {"linked.sv", base, {}},
      {"linked_at_root.sv", base, {}},
      {dir / "base/linked.sv", std::nullopt, {}},
      // An absolute path that does not exist skips the bases.
      {dir / "nowhere/b/my_pkg.sv", base, {dir / "b/my_pkg.sv"}},
      {"C:\\proj\\pkg\\my_pkg.sv", std::nullopt, {dir / "a/pkg/my_pkg.sv"}},
      // Only dots: no name pieces.
      {".", std::nullopt, {}},
      {"..", base, {}},
      {"./../", std::nullopt, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    std::optional<std::string_view> b;
    if (r.base) b = *r.base;
    EXPECT_EQ(find_file(w, r.path, b), r.want);
  }
}

TEST_F(FindFile, SearchByNamePieces) {
  const struct Row {
    const char* path;
    Paths want;
  } rows[] = {
      // Two matching trailing components beat one.
      {"pkg/my_pkg.sv", {dir / "a/pkg/my_pkg.sv"}},
      {"elsewhere\\pkg\\my_pkg.sv", {dir / "a/pkg/my_pkg.sv"}},
      // ASCII letters without regard to case.
      {"MY_PKG.SV", {dir / "a/pkg/my_pkg.sv", dir / "b/my_pkg.sv"}},
      {"B/My_Pkg.sv", {dir / "b/my_pkg.sv"}},
      // Ties come back sorted by components, whatever the compile order.
      {"top.sv", {dir / "rtl/top.sv", dir / "x/top.sv", dir / "y/top.sv"}},
      // A piece ending in ":" that is not a drive stays a piece.
      {"abc:/odd.sv", {dir / "rtl/abc:/odd.sv"}},
      {"xyz:/odd.sv", {dir / "rtl/abc:/odd.sv"}},
      // The last piece must match.
      {"pkg/other.sv", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(find_file(w, r.path, std::nullopt), r.want);
  }
}

TEST(PathPieces, DropsDotsDrivesAndEmptyPieces) {
  EXPECT_EQ(path_pieces("C:\\work\\.\\rtl//..\\top.sv"), (std::vector<std::string>{"work", "rtl", "top.sv"}));
  EXPECT_EQ(path_pieces("/a/b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(path_pieces("").empty());
}

}  // namespace
}  // namespace zandrel::nav
