/*
 * Loads small projects from temporary folders and checks what comes out. A test writes its sources
 * and build files, lets load_project read the default or a named build file, and compares the
 * resulting invocations, inputs, stamps and problems. Without a build file the folder is
 * configured automatically, while load_build_text checks a text handed to it directly, as an
 * editor would. Paths are compared as whole strings, so expected values are built from the
 * temporary folder's own path.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "project/fs_fixture.h"
#include "project/project.h"

namespace zandrel::project {
namespace {

using zandrel::testing::TempDir;
using Strings = std::vector<std::string>;

// Compares paths as text, so ./x and x would differ; the path must be given in the form the loader
// records.
bool has_input(const Project& p, const std::string& path) {
  return std::find(p.inputs.begin(), p.inputs.end(), path) != p.inputs.end();
}

TEST(LoadProjectTest, WithoutADefaultBuildFileTheFolderIsConfiguredAutomatically) {
  TempDir dir;
  dir.file("a.sv", "module a; endmodule");
  dir.dir(".zandrel/default.build");  // a folder of that name is no build file
  EXPECT_EQ(build_file_path(dir.path()), std::nullopt);
  BuildProgress progress;
  Project p = load_project(dir.path(), std::nullopt, {}, progress);
  EXPECT_FALSE(p.build_file);
  ASSERT_EQ(p.invocations.size(), 1u);
  EXPECT_TRUE(p.invocations[0].auto_configured);
  EXPECT_EQ(p.invocations[0].files, Strings{dir / "a.sv"});
  EXPECT_TRUE(has_input(p, dir / ".gitignore"));
  // Stamps run parallel to inputs: the stamp at an index belongs to the input at the same index.
  EXPECT_EQ(p.input_stamps.size(), p.inputs.size());
  EXPECT_EQ(p.input_stamps[0].state, FileStamp::kFailed);  // .gitignore does not exist
}

TEST(LoadProjectTest, TheDefaultBuildFileIsRead) {
  TempDir dir;
  dir.file("rtl/a.sv", "module a; endmodule");
  // The build file lies in .zandrel, yet its words resolve against the project folder: rtl/a.sv,
  // not .zandrel/rtl/a.sv.
  const std::string build = dir.file(".zandrel/default.build", "rtl/a.sv +define+X=1\n");
  EXPECT_EQ(build_file_path(dir.path()), build);
  BuildProgress progress;
  Project p = load_project(dir.path(), std::nullopt, {}, progress);
  EXPECT_EQ(p.build_file, build);
  ASSERT_EQ(p.invocations.size(), 1u);
  EXPECT_EQ(p.invocations[0].files, Strings{dir / "rtl/a.sv"});
  ASSERT_FALSE(p.inputs.empty());
  EXPECT_EQ(p.inputs[0], build);
  EXPECT_EQ(p.input_stamps[0], stamp_of(build));
  EXPECT_TRUE(p.problems.empty());
}

TEST(LoadProjectTest, UnreadableBuildFiles) {
  TempDir dir;
  const std::string folder = dir.dir("as_folder.build");
  const std::string big = dir / "big.build";
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // read_limited still accepts a file of exactly the limit, so one byte more is the smallest
    // size to be refused.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kBuildFileLimit + 1)), 0);  // sparse: no disk used
    ::close(fd);
  }
  const std::pair<std::string, std::string> cases[] = {
      {folder, "not a regular file"},
      {big, "larger than 256 MB"},
  };
  for (const auto& [file, error] : cases) {
    BuildProgress progress;
    Project p = load_project(dir.path(), file, {}, progress);
    ASSERT_EQ(p.problems.size(), 1u) << file;
    EXPECT_EQ(p.problems[0].message, "Cannot read the build file " + file + ": " + error);
    EXPECT_EQ(p.problems[0].line, 0u);
    EXPECT_FALSE(p.problems[0].range);
    EXPECT_EQ(p.build_file, file);
  }
}

TEST(LoadProjectTest, InvalidUtf8IsReadWithReplacementCharacters) {
  TempDir dir;
  // The bytes EF BF BD are the replacement character U+FFFD in UTF-8. The build text has a lone FF
  // byte instead, which is invalid UTF-8, so after replacement its word names this file.
  const std::string replaced = dir.file("a\xEF\xBF\xBD.sv", "module a; endmodule");
  const std::string build = dir.file("x.build", "a\xFF.sv\n");
  BuildProgress progress;
  Project p = load_project(dir.path(), build, {}, progress);
  ASSERT_EQ(p.invocations.size(), 1u);
  EXPECT_EQ(p.invocations[0].files, Strings{replaced});
}

// Windows editors may start a build file or an argument file with a UTF-8
// byte-order mark; it is no part of the first word, whatever that word is.
TEST(LoadProjectTest, ALeadingByteOrderMarkIsSkipped) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  TempDir dir;
  dir.file("lib/bus_defs.svh", "`define BUS_W 8\n");
  dir.file("rtl/bus_pkg.sv", "package bus_pkg;\n  `include \"bus_defs.svh\"\nendpackage\n");
  dir.file("rtl/bus_top.sv", "module bus_top; import bus_pkg::*; endmodule\n");
  struct Case {
    const char* what;
    std::string build;
    std::string list;  // rtl/files.f
  };
  const std::string mark(kMark);
  // The mark starts the build file in four cases and the argument file in two. Words in
  // rtl/files.f are relative to rtl, hence ../lib there but lib in the build file. Every case must
  // load to the same invocation.
  const Case cases[] = {
      {"a plus-word first in the build file", mark + "+incdir+lib\n-f rtl/files.f\n", "bus_pkg.sv\nbus_top.sv\n"},
      {"an option first in the build file", mark + "-f rtl/files.f\n+incdir+lib\n", "bus_pkg.sv\nbus_top.sv\n"},
      {"a line-start comment", mark + "-- made by the flow\n+incdir+lib -f rtl/files.f\n", "bus_pkg.sv\nbus_top.sv\n"},
      {"a Jinja comment after the first word", mark + "+incdir+lib {# shared #}\n-f rtl/files.f\n",
       "bus_pkg.sv\nbus_top.sv\n"},
      {"a plus-word first in the argument file", "-f rtl/files.f\n", mark + "+incdir+../lib\nbus_pkg.sv\nbus_top.sv\n"},
      {"a source first in the argument file", "+incdir+lib\n-f rtl/files.f\n", mark + "bus_pkg.sv\nbus_top.sv\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string build = dir.file("x.build", c.build);
    dir.file("rtl/files.f", c.list);
    BuildProgress progress;
    Project p = load_project(dir.path(), build, {}, progress);
    for (const BuildProblem& problem : p.problems) ADD_FAILURE() << problem.file << ": " << problem.message;
    ASSERT_EQ(p.invocations.size(), 1u);
    EXPECT_EQ(p.invocations[0].include_dirs, Strings{dir / "lib"});
    EXPECT_EQ(p.invocations[0].files, (Strings{dir / "rtl/bus_pkg.sv", dir / "rtl/bus_top.sv"}));
  }

  // The editor's check of the text keeps offsets into the text as given.
  const std::string text = mark + "missing.sv\n";
  auto check = load_build_text(dir.path(), dir / ".zandrel/default.build", text, {}, std::nullopt);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].message, "File not found: " + (dir / "missing.sv"));
  // The mark takes bytes 0 to 2, so the ten characters of missing.sv span 3 to 13. Counting after
  // the mark was dropped would give 0 to 10 and shift every annotation.
  EXPECT_EQ(check.problems[0].range, (Span32{3, 13}));
}

TEST(LoadProjectTest, InitAutoInvocationsGetTheConfiguredFilesFirst) {
  TempDir dir;
  dir.file("src/b.sv", "module b; import p::*; endmodule");
  dir.file("src/p.sv", "package p; endpackage");
  dir.file("extra/own.v", "module own; endmodule");
  // In the result p.sv precedes b.sv although b sorts first, because module b imports package p.
  const std::string build = dir.file(".zandrel/default.build", "+zandrel_init_auto extra/own.v\n");
  BuildProgress progress;
  Project p = load_project(dir.path(), std::nullopt, {}, progress);
  ASSERT_EQ(p.invocations.size(), 1u);
  EXPECT_TRUE(p.invocations[0].auto_configured);
  // The folder walk also finds extra/own.v; the repeated entry is dropped.
  EXPECT_EQ(p.invocations[0].files, (Strings{dir / "src/p.sv", dir / "extra/own.v", dir / "src/b.sv"}));
  EXPECT_TRUE(has_input(p, dir / ".gitignore"));
}

TEST(ListBuildFilesTest, OnlyFilesWithTheExactExtensionInPathOrder) {
  TempDir dir;
  // The names are created out of order, so the sorted result cannot come from creation order.
  // Three are left out: .build has nothing before the extension, c.BUILD differs in case and
  // d.build.bak ends differently.
  for (const char* name : {"b.build", "a.build", ".build", "c.BUILD", "d.build.bak"}) dir.file(std::string(".zandrel/") + name);
  EXPECT_EQ(list_build_files(dir.path()), (Strings{dir / ".zandrel/a.build", dir / ".zandrel/b.build"}));
  TempDir empty;
  EXPECT_TRUE(list_build_files(empty.path()).empty());
}

TEST(LoadBuildTextTest, AnswersOnlyTheExaminedFilesAnnotations) {
  TempDir dir;
  dir.file("a.sv");
  dir.file("lists/inner.f", "missing_inner.sv\n");
  const std::string build = dir / ".zandrel/default.build";
  // missing_inner.sv does not exist either, but that problem belongs to lists/inner.f and is left
  // out of the answer for the build file.
  auto check = load_build_text(dir.path(), build, "a.sv\n-f lists/inner.f\nmissing.sv\n", {}, std::nullopt);
  ASSERT_EQ(check.problems.size(), 1u);
  EXPECT_EQ(check.problems[0].message, "File not found: " + (dir / "missing.sv"));
  EXPECT_FALSE(check.hovers.empty());
}

TEST(LoadBuildTextTest, AnArgumentFileIsReadInItsRecordedContext) {
  TempDir dir;
  dir.file("sub/x.sv");
  const std::string inner = dir.file("lists/inner.f", "x.sv\n$LIB/x.sv\n");
  ArgumentFileContext context;
  // x.sv resolves against the recorded base and $LIB comes from the recorded variables; both lead
  // to sub/x.sv.
  context.file = inner;
  context.base = dir / "sub";
  context.mode = "sim";
  context.compilation_root = dir.path();
  context.variables = std::make_shared<const BuildVariables>(BuildVariables{{"LIB", dir / "sub"}});
  auto with = load_build_text(dir.path(), inner, "x.sv\n$LIB/x.sv\n", {}, context);
  EXPECT_TRUE(with.problems.empty());
  // Without the context the base and LIB are unknown, so the same two words fail with one problem
  // each.
  auto without = load_build_text(dir.path(), inner, "x.sv\n$LIB/x.sv\n", {}, std::nullopt);
  EXPECT_EQ(without.problems.size(), 2u);
}

}  // namespace
}  // namespace zandrel::project
