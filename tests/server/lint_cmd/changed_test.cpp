/*
 * Exercises the code that turns a git diff into a map from absolute path to changed extent, in
 * layers. Literal strings check the header, path and diff parsers; a scripted runner then checks
 * which git commands are issued, in what order, and which failure ends the work; real repositories
 * in temporary folders check the same path against git itself. Extents are either a whole file or
 * inclusive line ranges of the new side, and the same map type is compared at each layer. Some
 * tests change the current folder or PATH, which belong to the whole process, so they put them
 * back before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "project/fs_fixture.h"
#include "server/check/test_support.h"
#include "server/lint_cmd/changed.h"
#include "server/lint_cmd/lint_cmd.h"

namespace zandrel::changed {
namespace {

using zandrel::testing::TempDir;
using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Builds an extent that is not a whole file, from inclusive pairs counted from 1. An empty list is
// a value of its own: the file is in the map, as after a mode change, but no line of it changed.
ChangeExtent lines_of(Ranges ranges) { return ChangeExtent{false, std::move(ranges)}; }

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not see into an unnamed
// namespace. That is why the unnamed namespace is closed before it and opened again after it;
// moved inside, a failed comparison would no longer print readable extents.
void PrintTo(const ChangeExtent& extent, std::ostream* os) {
  if (extent.whole_file) {
    *os << "whole file";
    return;
  }
  *os << "lines";
  for (const auto& [first, last] : extent.ranges) *os << " " << first << "-" << last;
}

namespace {

// hunk_side gets the header text after the opening "@@" and the sign of the wanted side, and
// answers the start line and the line count of that side.
TEST(ChangedDiff, HunkSides) {
  struct Case {
    std::string header;
    char sign;
    std::pair<std::uint32_t, std::uint32_t> want;
  };
  // A missing or unreadable count reads as 1, so "+5" gives {5, 1} and "+4,y" gives {4, 1}, while
  // a written 0 stays 0. An unreadable start reads as 0; so does 4294967296, one more than 32 bits
  // hold, though 4294967295 is still accepted. The closing "@@" does not stop the search, hence
  // {99, 1} for "-3 @@ +99". A side that is absent gives {0, 0}.
  const Case cases[] = {
      {"-10,2 +12,3 @@", '+', {12, 3}},
      {"-10,2 +12,3 @@", '-', {10, 2}},
      {"-5 +5 @@ module top;", '+', {5, 1}},
      {"-7,3 +6,0 @@", '+', {6, 0}},
      {"-3 +x,2 @@", '+', {0, 2}},
      {"-3 +4,y @@", '+', {4, 1}},
      {"-3 ++4 @@", '+', {4, 1}},
      {"-3 +4294967296,2 @@", '+', {0, 2}},
      {"-3 +4,4294967295 @@", '+', {4, 4294967295u}},
      {"  -3\t\t+8,2   @@", '+', {8, 2}},
      {"-3 @@ +99", '+', {99, 1}},
      {"-3 @@", '+', {0, 0}},
      {"", '-', {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(hunk_side(c.header, c.sign), c.want) << c.header << " " << c.sign;
}

TEST(ChangedDiff, UnquotePaths) {
  // Octal escapes stand for bytes, not characters: \303\251 becomes C3 A9, the UTF-8 form of one
  // accented letter. A byte that forms no valid UTF-8, such as a lone \377, becomes the
  // replacement character EF BF BD. Text without a quote at both ends comes back unchanged, and a
  // single quote character does not count as both ends.
  const std::pair<std::string, std::string> cases[] = {
      {R"("tb/a\tb.sv")", "tb/a\tb.sv"},
      {R"("tb/say \"hi\".sv")", "tb/say \"hi\".sv"},
      {R"("rtl/caf\303\251.sv")", "rtl/caf\xC3\xA9.sv"},
      {R"("x\a\b\f\n\r\v\\y")", "x\a\b\f\n\r\v\\y"},
      {R"("\400")", "400"},           // above 255: the backslash only quotes the "4"
      {R"("\12")", "12"},             // two digits are no octal escape
      {R"("end\")", "end\\"},         // a backslash as the last inner character stays
      {R"("bad\377")", "bad\xEF\xBF\xBD"},
      {R"("")", ""},
      {R"(")", R"(")"},
      {"plain/path.sv", "plain/path.sv"},
      {R"("half)", R"("half)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(unquote_path(in), want) << in;
}

// Checks the whole path from diff text to map entries: the b/ prefix is dropped and the rest is
// joined to the given top folder, so "+++ b/a.sv" under /repo becomes the key "/repo/a.sv".
TEST(ChangedDiff, ParsesFileSectionsAndHunks) {
  struct Case {
    const char* what;
    std::string diff;
    // The complete expected map, so an entry too many fails the case just as a missing one does.
    ChangedLines want;
  };
  const Case cases[] = {
      {"hunks of one file, new side only",
       "diff --git a/rtl/sync_fifo.sv b/rtl/sync_fifo.sv\n"
       "index 1111111..2222222 100644\n"
       "--- a/rtl/sync_fifo.sv\n"
       "+++ b/rtl/sync_fifo.sv\n"
       "@@ -10,2 +12,3 @@ module sync_fifo\n"
       "-  logic a;\n"
       "-  logic b;\n"
       "+  logic a;\n"
       "+  logic b;\n"
       "+  logic c;\n"
       "@@ -5 +5 @@\n"
       "-x\n"
       "+y\n"
       "@@ -7,3 +6,0 @@\n"
       "-1\n"
       "-2\n"
       "-3\n",
       {{"/repo/rtl/sync_fifo.sv", lines_of({{12, 14}, {5, 5}, {7, 7}})}}},
      {"header-like lines inside a hunk are hunk lines",
       "diff --git a/a.sv b/a.sv\n"
       "--- a/a.sv\n"
       "+++ b/a.sv\n"
       "@@ -1,2 +1,3 @@\n"
       "-+++ b/fake.sv\n"
       "-diff --git a/x b/x\n"
       "++++ b/other.sv\n"
       "+diff --git a/y b/y\n"
       "\\ No newline at end of file\n"
       "+@@ -1 +1 @@\n",
       {{"/repo/a.sv", lines_of({{1, 3}})}}},
      {"a deleted file leaves no entry and its hunks are skipped",
       "diff --git a/gone.sv b/gone.sv\n"
       "deleted file mode 100644\n"
       "--- a/gone.sv\n"
       "+++ /dev/null\n"
       "@@ -1,2 +0,0 @@\n"
       "-a\n"
       "-b\n",
       {}},
      {"new, renamed, copied and binary files count whole",
       "diff --git a/tb/new.sv b/tb/new.sv\n"
       "new file mode 100644\n"
       "--- /dev/null\n"
       "+++ b/tb/new.sv\n"
       "@@ -0,0 +1,2 @@\n"
       "+a\n"
       "+b\n"
       "diff --git a/old.sv b/moved.sv\n"
       "similarity index 100%\n"
       "rename from old.sv\n"
       "rename to moved.sv\n"
       "diff --git a/src.sv b/copy.sv\n"
       "similarity index 90%\n"
       "copy from src.sv\n"
       "copy to copy.sv\n"
       "--- a/src.sv\n"
       "+++ b/copy.sv\n"
       "@@ -3 +3 @@\n"
       "-a\n"
       "+b\n"
       "diff --git a/img.bin b/img.bin\n"
       "Binary files a/img.bin and b/img.bin differ\n"
       "diff --git a/dead.bin b/dead.bin\n"
       "Binary files a/dead.bin and /dev/null differ\n"
       "Binary files differ\n",
       {{"/repo/tb/new.sv", ChangeExtent::whole()},
        {"/repo/moved.sv", ChangeExtent::whole()},
        {"/repo/copy.sv", ChangeExtent::whole()},
        {"/repo/img.bin", ChangeExtent::whole()}}},
      {"a hunk header without a current file is ignored",
       "@@ -1 +1,4 @@\n"
       "+++ b/late.sv\n"
       "@@ -2 +2 @@\n",
       {{"/repo/late.sv", lines_of({{2, 2}})}}},
      {"quoted names and a trailing tab after a name with a blank",
       "diff --git \"a/tb/t\\tab.sv\" \"b/tb/t\\tab.sv\"\n"
       "+++ \"b/tb/t\\tab.sv\"\n"
       "@@ -1 +1 @@\n"
       "-a\n"
       "+b\n"
       "diff --git a/my file.sv b/my file.sv\n"
       "+++ b/my file.sv\t\n"
       "@@ -2 +2 @@\n"
       "-a\n"
       "+b\n"
       "diff --git \"a/q\\\"\\303\\251.sv\" \"b/q\\\"\\303\\251.sv\"\n"
       "+++ \"b/q\\\"\\303\\251.sv\"\n"
       "@@ -3 +3 @@\n",
       {{"/repo/tb/t\tab.sv", lines_of({{1, 1}})},
        {"/repo/my file.sv", lines_of({{2, 2}})},
        {"/repo/q\"\xC3\xA9.sv", lines_of({{3, 3}})}}},
      {"an empty hunk line lowers both counters; a file with only a mode change has no range",
       "diff --git a/a.sv b/a.sv\n"
       "+++ b/a.sv\n"
       "@@ -1,2 +1,2 @@\n"
       "\n"
       "x\n"
       "@@ -9 +9 @@\n"
       "diff --git a/run.sh b/run.sh\n"
       "old mode 100644\n"
       "new mode 100755\n"
       "+++ b/run.sh\n",
       {{"/repo/a.sv", lines_of({{1, 2}, {9, 9}})}, {"/repo/run.sh", lines_of({})}}},
      {"counts near the top of the line range are clamped",
       "+++ b/big.sv\n"
       "@@ -1 +4294967295,3 @@\n"
       "-x\n+a\n+b\n+c\n"
       "@@ -1 +4294967295,0 @@\n",
       {{"/repo/big.sv", lines_of({{4294967295u, 4294967295u}, {4294967295u, 4294967295u}})}}},
  };
  for (const Case& c : cases) {
    // parse_diff writes into the map it is handed, so each case, and its CRLF pass, starts from an
    // empty one.
    ChangedLines map;
    parse_diff(map, "/repo", c.diff);
    EXPECT_EQ(map, c.want) << c.what;

    // Line ends written as CRLF read the same.
    std::string crlf;
    // In the name with a trailing tab the carriage return comes after that tab; neither may end up
    // in the key.
    for (char ch : c.diff) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    ChangedLines from_crlf;
    parse_diff(from_crlf, "/repo", crlf);
    EXPECT_EQ(from_crlf, c.want) << c.what << " (CRLF)";
  }

  // A last line without a line feed still counts.
  ChangedLines unterminated;
  parse_diff(unterminated, "/repo", "+++ b/a.sv\n@@ -1 +3,2 @@");
  // The text stops right after the header, so 3-4 can come only from "+3,2", not from counting the
  // body lines.
  EXPECT_EQ(unterminated, (ChangedLines{{"/repo/a.sv", lines_of({{3, 4}})}}));
}

// Records the git calls and answers them from a script.
struct FakeGit {
  // The argument lists in call order. A call is stored before its answer is looked up, so calls
  // that fail are counted too.
  std::vector<std::vector<std::string>> calls;
  // Keyed by the first argument alone: all rev-parse calls of one fake get the same answer,
  // whatever their other arguments are.
  std::map<std::string, Result<std::string>> answers;  // by the command word

  // The returned runner holds a pointer to this object, so the FakeGit must outlive it and stay
  // where it is.
  GitRunner runner() {
    return [this](std::string_view folder, const std::vector<std::string>& args) -> Result<std::string> {
      EXPECT_EQ(folder, "/work/proj");
      calls.push_back(args);
      const auto it = answers.find(args.at(0));
      // A command the script does not know becomes an ordinary error that names it, so the test
      // fails with a readable message.
      if (it == answers.end()) return make_error("unexpected call " + args.at(0));
      return it->second;
    };
  }
};

TEST(ChangedLinesCalls, ArgumentListsAndErrors) {
  const std::string diff =
      "diff --git a/rtl/a.sv b/rtl/a.sv\n--- a/rtl/a.sv\n+++ b/rtl/a.sv\n@@ -3 +3,2 @@\n-x\n+y\n+z\n";
  FakeGit git;
  // The blanks and the line feed around the folder check that the answer is trimmed before it is
  // used as a path prefix or as a commit.
  git.answers.emplace("rev-parse", std::string("  /work/proj\n"));
  git.answers.emplace("merge-base", std::string("abc123\n"));
  git.answers.emplace("diff", diff);
  // The length is given because the text holds NUL bytes, at which a plain C string would end: 9 +
  // 1 for the first name, 8 + 1 for the second and 1 for the empty name at the end make 20. The
  // empty name must not give an entry.
  git.answers.emplace("ls-files", std::string("tb/new.sv\0rtl/a.sv\0\0", 20));
  // rev-parse answers both the top level and the commit.
  auto result = changed_lines("/work/proj", "origin/main", false, git.runner());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (ChangedLines{{"/work/proj/rtl/a.sv", ChangeExtent::whole()},
                                   {"/work/proj/tb/new.sv", ChangeExtent::whole()}}));
  using Args = std::vector<std::string>;
  // The order and the options are part of the contract. --end-of-options keeps a REF that starts
  // with a dash from being read as an option, and ^{commit} demands something that resolves to a
  // commit. --unified=0 leaves out context lines, which would otherwise widen the ranges. The
  // fixed prefixes and the --no- options keep the user's git settings from changing the format the
  // parser reads. -z ends the names with NUL and leaves them unquoted, and --full-name makes them
  // start at the top level.
  const std::vector<Args> want_calls = {
      {"rev-parse", "--show-toplevel"},
      {"rev-parse", "--verify", "--quiet", "--end-of-options", "origin/main^{commit}"},
      {"merge-base", "/work/proj", "HEAD"},
      {"diff", "--unified=0", "--no-color", "--no-ext-diff", "--no-textconv", "--no-relative", "--src-prefix=a/",
       "--dst-prefix=b/", "--submodule=diff", "-M", "abc123", "--"},
      {"ls-files", "-z", "--others", "--exclude-standard", "--full-name"},
  };
  EXPECT_EQ(git.calls, want_calls);

  // Exact: the commit itself is the base, no merge-base call.
  FakeGit exact;
  exact.answers.emplace("rev-parse", std::string("/work/proj\n"));
  exact.answers.emplace("diff", diff);
  exact.answers.emplace("ls-files", std::string());
  auto exact_result = changed_lines("/work/proj", "v1.0", true, exact.runner());
  ASSERT_TRUE(exact_result) << exact_result.error();
  EXPECT_EQ(*exact_result, (ChangedLines{{"/work/proj/rtl/a.sv", lines_of({{3, 4}})}}));
  // Four calls: top level, commit check, diff and untracked files. With the merge-base call there
  // would be five.
  ASSERT_EQ(exact.calls.size(), 4u);
  EXPECT_EQ(exact.calls[2].at(0), "diff");
  EXPECT_EQ(exact.calls[2].at(10), "/work/proj");  // the trimmed rev-parse answer
  EXPECT_EQ(exact.calls[2].size(), 12u);

  // The first failure ends the operation; a REF that is no commit is named
  // as typed.
  struct Failing {
    std::string fails;
    std::string want;
    std::size_t calls;
  };
  // The counts follow the call order: top level 1, commit check 2, merge-base 3, diff 4, untracked
  // files 5. The merge-base failure here passes through unchanged after 3 calls, so a reason given
  // by git does not lead to the question whether the clone is shallow.
  const Failing failing[] = {
      {"rev-parse", "git rev-parse --show-toplevel: fatal: not a git repository", 1},
      {"merge-base", "git merge-base: no common ancestor", 3},
      {"diff", "git diff: bad", 4},
      {"ls-files", "git ls-files: bad", 5},
  };
  for (const Failing& f : failing) {
    FakeGit g;
    g.answers.emplace("rev-parse", std::string("/work/proj\n"));
    g.answers.emplace("merge-base", std::string("abc\n"));
    g.answers.emplace("diff", std::string());
    g.answers.emplace("ls-files", std::string());
    // The key already has an answer from the lines above, and emplace would keep that one;
    // insert_or_assign replaces it.
    g.answers.insert_or_assign(f.fails, Result<std::string>(make_error(f.want)));
    auto r = changed_lines("/work/proj", "main", false, g.runner());
    ASSERT_FALSE(r) << f.fails;
    EXPECT_EQ(r.error(), f.want);
    EXPECT_EQ(g.calls.size(), f.calls) << f.fails;
  }
  FakeGit no_commit;
  no_commit.answers.emplace("merge-base", std::string("abc\n"));
  // FakeGit answers by command word and cannot give two rev-parse calls different answers, so this
  // runner goes by the number of arguments.
  auto r = changed_lines("/work/proj", "--output=x", false,
                         [&](std::string_view folder, const std::vector<std::string>& args) -> Result<std::string> {
                           no_commit.calls.push_back(args);
                           // Two arguments fit both --show-toplevel and --is-shallow-repository.
                           // The second question is thus answered with a path, which does not
                           // count as a yes, so the plain message without the advice on shallow
                           // clones is expected.
                           if (args.size() == 2) return std::string("/work/proj\n");
                           return make_error("git rev-parse: fatal: Needed a single revision");
                         });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "--output=x is not a commit");
  ASSERT_EQ(no_commit.calls.size(), 3u);
  EXPECT_EQ(no_commit.calls[1].back(), "--output=x^{commit}");
  // Then whether the clone is shallow, which it is not here.
  EXPECT_EQ(no_commit.calls[2].back(), "--is-shallow-repository");
}

TEST(ChangedFindProgram, OnlyAbsolutePathEntries) {
  TempDir dir;
  const std::string good = dir.file("bin/tool", "#!/bin/sh\n");
  std::filesystem::permissions(good, std::filesystem::perms::owner_all);
  const std::string plain = dir.file("plain/tool", "not executable");
  std::filesystem::permissions(plain, std::filesystem::perms::owner_read);
  // A folder with the program's name usually has its execute bits set, so a check of permissions
  // alone would take it for the program.
  dir.dir("folder/tool");
  const std::string bin = dir / "bin";

  EXPECT_EQ(find_program("tool", bin), good);
  // Two entries with an unusable "tool" come before the good one: the search has to go on past
  // them instead of stopping at the first matching name.
  EXPECT_EQ(find_program("tool", dir / "folder" + ":" + dir / "plain" + ":" + bin), good);
  EXPECT_EQ(find_program("tool", ""), std::nullopt);
  EXPECT_EQ(find_program("tool", dir / "plain"), std::nullopt);

  // The empty entry, "." and other relative entries name the current folder
  // or one below it: never searched.
  const std::filesystem::path before = std::filesystem::current_path();
  // From here the entries "", "." and "./" would all lead to the executable, so a hit would show
  // that a relative entry was searched. The next check does the same for "bin" from the folder
  // above.
  std::filesystem::current_path(bin);
  EXPECT_EQ(find_program("tool", ":.:bin:./"), std::nullopt);
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(find_program("tool", "bin"), std::nullopt);
  // Puts the process back before the temporary folder goes away. The checks above are EXPECTs,
  // which do not leave the function, so this line is reached even when one fails.
  std::filesystem::current_path(before);
}

// Runs git for the test's own set-up; fails the test on an error.
void git_ok(const std::string& folder, const std::vector<std::string>& args) {
  Result<std::string> r = run_git(folder, args);
  // ASSERT_TRUE returns from this helper only. The failure is recorded, but the calling test goes
  // on with its next step.
  ASSERT_TRUE(r) << r.error();
}

// Creates missing parent folders and replaces an existing file. Binary mode keeps the line ends
// and bytes as given.
void write_file(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Each line has its own number in it, so git can match the unchanged lines without doubt. Lines
// count from 1, so the default 0 edits none; numbered_lines(3, 2) gives l1, the edited comment,
// l3.
std::string numbered_lines(int count, int changed_line = 0) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += i == changed_line ? "  // edited\n" : fmt::format("  logic l{};\n", i);
  return text;
}

// The settings go into the repository itself, so commits work on a machine without a git identity
// and never wait for a signing key. The branch name is fixed because the tests refer to "main"
// whatever the user's default is.
void init_repo(const std::string& folder) {
  git_ok(folder, {"init", "-q", "-b", "main"});
  git_ok(folder, {"config", "user.name", "Lint Test"});
  git_ok(folder, {"config", "user.email", "lint@example.com"});
  git_ok(folder, {"config", "commit.gpgsign", "false"});
}

// From main's last commit, where rtl/a.sv has `count` lines: a branch
// "feature" whose commit edits line `feature_line`, and a commit of main that
// edits line `main_line`. Main is checked out at the end.
void diverge_branches(const std::string& repo, int count, int feature_line, int main_line) {
  git_ok(repo, {"checkout", "-q", "-b", "feature"});
  write_file(repo + "/rtl/a.sv", numbered_lines(count, feature_line));
  git_ok(repo, {"commit", "-q", "-am", "feature edit"});
  git_ok(repo, {"checkout", "-q", "main"});
  // Written afresh from the plain numbering, so main's version carries its own edit and not the
  // one of the feature branch.
  write_file(repo + "/rtl/a.sv", numbered_lines(count, main_line));
  git_ok(repo, {"commit", "-q", "-am", "main edit"});
}

TEST(ChangedLinesGit, BranchPointAgainstExactRevision) {
  TempDir dir;
  const std::string repo = dir.dir("repo");
  init_repo(repo);
  write_file(repo + "/rtl/a.sv", numbered_lines(10));
  write_file(repo + "/rtl/b.sv", numbered_lines(4));
  write_file(repo + "/.gitignore", "*.log\n");
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  diverge_branches(repo, 10, 3, 8);
  git_ok(repo, {"checkout", "-q", "feature"});
  // Working tree: an edit at line 5 besides the branch's line 3, a renamed
  // file, an untracked and an ignored one.
  std::string text = numbered_lines(10, 3);
  text.replace(text.find("logic l5;"), 9, "logic l5x;");
  write_file(repo + "/rtl/a.sv", text);
  // The content is unchanged, so git pairs the two names as a rename, and the new name counts
  // whole although no line differs.
  git_ok(repo, {"mv", "rtl/b.sv", "rtl/c.sv"});
  write_file(repo + "/tb/new.sv", "module new_tb; endmodule\n");
  write_file(repo + "/sim.log", "ignored\n");

  // git reports the top level with symbolic links resolved, and the temporary folder may lie
  // behind one; the expected keys need the same form.
  const std::string top = std::filesystem::canonical(repo).string();
  auto since = changed_lines(repo, "main", false);
  ASSERT_TRUE(since) << since.error();
  EXPECT_EQ(*since, (ChangedLines{{top + "/rtl/a.sv", lines_of({{3, 3}, {5, 5}})},
                                  {top + "/rtl/c.sv", ChangeExtent::whole()},
                                  {top + "/tb/new.sv", ChangeExtent::whole()}}));
  // From a folder below the top level the keys still start at the top level;
  // git lists only the untracked files below that folder.
  auto from_rtl = changed_lines(repo + "/rtl", "main", false);
  ASSERT_TRUE(from_rtl) << from_rtl.error();
  EXPECT_EQ(*from_rtl, (ChangedLines{{top + "/rtl/a.sv", lines_of({{3, 3}, {5, 5}})},
                                     {top + "/rtl/c.sv", ChangeExtent::whole()}}));
  auto exact = changed_lines(repo, "main", true);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->at(top + "/rtl/a.sv"), lines_of({{3, 3}, {5, 5}, {8, 8}}));
  EXPECT_EQ(exact->size(), 3u);

  auto missing = changed_lines(repo, "nosuch", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "nosuch is not a commit");
  auto option = changed_lines(repo, "--output=x", false);
  ASSERT_FALSE(option);
  EXPECT_EQ(option.error(), "--output=x is not a commit");
  // git diff would write its output to a file if it took this REF as an option. Both spellings are
  // checked because ^{commit} is appended to the REF.
  EXPECT_FALSE(std::filesystem::exists(repo + "/x"));
  EXPECT_FALSE(std::filesystem::exists(repo + "/x^{commit}"));

  // A failing command names its own arguments, not the leading ones.
  auto failed = run_git(repo, {"rev-parse", "--verify", "nosuch-ref"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "git rev-parse --verify nosuch-ref: fatal: Needed a single revision");

  // A folder of its own, needed because git also looks for a repository in the parent folders.
  TempDir plain;
  auto not_repo = changed_lines(plain.path(), "main", false);
  ASSERT_FALSE(not_repo);
  EXPECT_TRUE(not_repo.error().starts_with("git rev-parse --show-toplevel: fatal: not a git repository"))
      << not_repo.error();
}

TEST(ChangedLinesGit, LargeOutputAndMissingGit) {
  TempDir dir;
  const std::string repo = dir.dir("repo");
  init_repo(repo);
  // The diff holds 40000 removed and 40000 added lines, far more than a pipe usually buffers. A
  // runner that waited for git to exit before reading would hang here.
  write_file(repo + "/big.sv", numbered_lines(40000));
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", "big"});
  std::string changed = numbered_lines(40000);
  // The search resumes inside the "wire" just written, which is one character shorter than
  // "logic", so the next line's word is not skipped.
  for (std::size_t at = changed.find("logic"); at != std::string::npos; at = changed.find("logic", at + 3))
    changed.replace(at, 5, "wire");
  write_file(repo + "/big.sv", changed);
  auto big = changed_lines(repo, "HEAD", true);
  ASSERT_TRUE(big) << big.error();
  // With no unchanged line in between, the edits form one hunk and thus one range.
  EXPECT_EQ(*big, (ChangedLines{{std::filesystem::canonical(repo).string() + "/big.sv", lines_of({{1, 40000}})}}));

  // Standard output must be UTF-8.
  write_file(repo + "/latin1.txt", "caf\xE9\n");
  git_ok(repo, {"add", "latin1.txt"});
  // ":latin1.txt" names the staged file, so no commit is needed, and cat-file prints its bytes as
  // they are. E9 followed by a line feed is not valid UTF-8.
  auto latin1 = run_git(repo, {"cat-file", "-p", ":latin1.txt"});
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), "git printed text that is not UTF-8");

  // Without git on PATH.
  const char* saved = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  const std::string old_path = saved ? saved : "";
  TempDir empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  // The result is checked only after PATH is restored: a failing ASSERT leaves the test, and later
  // tests would then run without git.
  auto none = changed_lines(repo, "HEAD", false);
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "cannot run git: No such file or directory");
}

// A revision with no merge base with HEAD: git merge-base exits 1 and prints
// nothing. In a shallow clone (what a CI checkout fetches by default) the
// cause is the missing history; in a full one, unrelated histories.
TEST(ChangedLinesGit, NoMergeBaseNamesTheCause) {
  TempDir dir;
  const std::string repo = dir.dir("repo");
  init_repo(repo);
  write_file(repo + "/rtl/a.sv", numbered_lines(6));
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", "first"});
  diverge_branches(repo, 6, 2, 5);

  // One commit of each branch: their branch point is not in the clone.
  git_ok(dir.path(), {"clone", "-q", "--depth", "1", "--no-single-branch", "file://" + repo, "shallow"});
  const std::string shallow = dir / "shallow";
  const Result<std::string> feature_out = run_git(shallow, {"rev-parse", "origin/feature"});
  ASSERT_TRUE(feature_out) << feature_out.error();
  // Cuts off the line feed: the hash is used as an argument and again in the expected message.
  const std::string feature = feature_out->substr(0, feature_out->find('\n'));

  // The runner never ends its message with an empty reason.
  const Result<std::string> bare = run_git(shallow, {"merge-base", feature, "HEAD"});
  ASSERT_FALSE(bare);
  // git gives no reason of its own here, so the runner puts the exit code in its place.
  EXPECT_EQ(bare.error(), fmt::format("git merge-base {} HEAD: exited with code 1", feature));

  const Result<ChangedLines> cut = changed_lines(shallow, "origin/feature", false);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(),
            "HEAD has no common history with origin/feature in this shallow clone: fetch more history "
            "(fetch-depth: 0 in actions/checkout, or git fetch --unshallow)");
  // Against the revision itself no merge base is needed.
  EXPECT_TRUE(changed_lines(shallow, "origin/feature", true));

  // As the lint command prints it, with exit 2.
  const check::CheckRun run = check::capture_console([&](const check::Console& console) {
    return lint_cmd::lint_main({shallow, "--changed-since", "origin/feature"}, console);
  });
  EXPECT_EQ(run.code, 2) << run.err;
  // Searches for the line instead of comparing all of standard error, so other messages around it
  // do not matter.
  EXPECT_NE(run.err.find("lint: --changed-since: " + cut.error() + "\n"), std::string::npos) << run.err;

  // A single-branch shallow clone (a CI checkout of one branch) has no
  // origin/main at all: the same remedy.
  git_ok(dir.path(), {"clone", "-q", "--depth", "1", "--single-branch", "--branch", "feature", "file://" + repo, "single"});
  const Result<ChangedLines> unfetched = changed_lines(dir / "single", "origin/main", false);
  ASSERT_FALSE(unfetched);
  EXPECT_EQ(unfetched.error(),
            "origin/main is not a commit in this shallow clone: fetch more history "
            "(fetch-depth: 0 in actions/checkout, or git fetch --unshallow)");

  // A full repository with a second, unrelated history.
  git_ok(repo, {"checkout", "-q", "--orphan", "imported"});
  git_ok(repo, {"commit", "-q", "-m", "imported"});
  // HEAD has to be on main again; on "imported" it would be compared with its own history and a
  // merge base would exist.
  git_ok(repo, {"checkout", "-q", "main"});
  const Result<ChangedLines> unrelated = changed_lines(repo, "imported", false);
  ASSERT_FALSE(unrelated);
  EXPECT_EQ(unrelated.error(),
            "HEAD has no common history with imported: use --changed-exact to compare with imported itself");
}

// A copy of the FIFO example made a repository: one edited line of the design
// and one new testbench file are all that changed.
TEST(ChangedLinesGit, FifoExampleWithOneEditAndOneNewFile) {
  TempDir dir;
  const std::string repo = dir / "fifo";
  std::filesystem::copy(ZANDREL_FIXTURES "/../../examples/fifo", repo, std::filesystem::copy_options::recursive);
  init_repo(repo);
  git_ok(repo, {"add", "-A"});
  git_ok(repo, {"commit", "-q", "-m", "fifo example"});

  const std::string rtl = repo + "/rtl/sync_fifo.sv";
  std::ifstream in(rtl, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t at = text.find("parameter int unsigned Depth = DEPTH");
  ASSERT_NE(at, std::string::npos);
  // The line number is the count of line feeds before the match plus one, so the test still holds
  // when lines are added above the parameter in the example.
  const std::uint32_t line = static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + at, '\n')) + 1;
  // 36 is the length of the text searched for above; change the two together. The new text has no
  // line feed, so exactly one line is edited.
  text.replace(at, 36, "parameter int unsigned Depth = 2 * DEPTH");
  write_file(rtl, text);
  write_file(repo + "/tb/fifo_extra_seq.sv",
             "class fifo_burst_seq extends mu_sequence #(fifo_item);\n"
             "  `mu_object_utils(fifo_burst_seq)\n"
             "endclass\n");

  // The merge base of HEAD with itself is HEAD, so this compares the working tree with the last
  // commit. The new file was never added, so it comes from the untracked listing and counts whole.
  auto result = changed_lines(repo, "HEAD", false);
  ASSERT_TRUE(result) << result.error();
  const std::string top = std::filesystem::canonical(repo).string();
  EXPECT_EQ(*result, (ChangedLines{{top + "/rtl/sync_fifo.sv", lines_of({{line, line}})},
                                   {top + "/tb/fifo_extra_seq.sv", ChangeExtent::whole()}}));
}

}  // namespace
}  // namespace zandrel::changed
