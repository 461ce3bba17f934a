#include "syntax/preproc/paths.h"

#include <gtest/gtest.h>

namespace zandrel::preproc {
namespace {

TEST(NormalizePathTest, FoldsDotsLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(a\b\..\c)", R"(a\c)"},
      {R"(a\.\b)", R"(a\b)"},
      {R"(..\..\a)", R"(..\..\a)"},
      // ".." right after a root or prefix has nothing to remove and stays.
      {R"(C:\..\a)", R"(C:\..\a)"},
      {"/../a", "/../a"},
      {R"(C:..\a)", R"(C:..\a)"},
      {R"(\\srv\share\..\x)", R"(\\srv\share\..\x)"},
      {R"(\\srv\share\a\..\x)", R"(\\srv\share\x)"},
      {R"(\\?\C:\a\.\b\..\c)", R"(\\?\C:\a\c)"},
      {"/p/./q//r/../s/", "/p/q/s"},
      {"a/b/../../..", ".."},
      {"a/..", ""},
      {"./a", "a"},
      {"", ""},
      // Letter case is kept, nothing is resolved on disk.
      {"C:/Work/../Src/A.sv", R"(C:\Src\A.sv)"},
      {"x/../../y", "../y"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalize_path(in), want) << in;
}

}  // namespace
}  // namespace zandrel::preproc
