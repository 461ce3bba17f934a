/*
 * Checks how the arguments of the check command become a CheckOptions value or an error text.
 * describe flattens a parse result into one line, which lets the grammar table compare whole
 * outcomes as strings. parse_number and parse_queries_text are also tested directly. The last test
 * writes real files, because --queries reads its file while the arguments are parsed and puts the
 * queries into the same list as those from the command line.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/core.h>
#include <unistd.h>

#include "server/check/check.h"

namespace zandrel::check {
namespace {

using Args = std::vector<std::string>;

// One line per parse: the error, or the fields that differ from the defaults.
std::string describe(const Result<CheckOptions>& r) {
  if (!r) return "error: " + r.error();
  const CheckOptions& o = *r;
  // Numbers are compared with a fresh CheckOptions where their default matters, so the table need
  // not know the defaults; a value equal to its default is not shown.
  const CheckOptions d;
  std::string s = "folder=" + o.folder;
  if (o.quiet) s += " quiet";
  if (o.max != d.max) s += fmt::format(" max={}", o.max);
  if (o.max_nodes != d.max_nodes) s += fmt::format(" max-nodes={}", o.max_nodes);
  // The brackets keep an empty value visible: --build with an empty string gives build=[], while
  // no --build at all shows nothing.
  if (o.build) s += " build=[" + *o.build + "]";
  for (const auto& [k, v] : o.env) s += " env[" + k + "]=" + v;
  for (const auto& q : o.queries) s += " q(" + q.option + "," + q.value + ")";
  if (o.queries_from_file) s += " from-file";
  // Zero means no limit and prints nothing. That is how the table sees a bad second
  // --query-timeout wipe out the 3 given before it, whereas a bad second --max keeps the 5.
  if (o.query_timeout) s += fmt::format(" timeout={}", o.query_timeout);
  if (o.seed != d.seed) s += fmt::format(" seed={}", o.seed);
  if (o.fuzz_edits) s += fmt::format(" edits={}", o.fuzz_edits);
  if (o.fuzz_samples != d.fuzz_samples) s += fmt::format(" samples={}", o.fuzz_samples);
  if (o.fuzz_findings != d.fuzz_findings) s += fmt::format(" findings={}", o.fuzz_findings);
  if (o.fuzz_disk) s += " disk";
  if (o.fuzz_verbose) s += " verbose";
  if (o.fuzz_save) s += " save=" + *o.fuzz_save;
  if (o.fuzz_replay) s += " replay=" + *o.fuzz_replay;
  if (o.write_check) s += fmt::format(" write-check={}", o.write_check);
  return s;
}

TEST(CheckArgsTest, GrammarTable) {
  // The first argument that is no known option becomes the folder, even with dashes: --hlep does,
  // which puts the error on the dir after it. Zero for --fuzz-findings is raised to 1. An x after
  // --format-check is not its value but a second folder, and is refused.
  const std::pair<Args, std::string> cases[] = {
      // Usage errors and positional arguments.
      {{}, "error: usage: zandrel-server check <dir> [--build FILE] [-q] [--max N] [--goto F:L:C] ..."},
      {{"-q"}, "error: usage: zandrel-server check <dir> [--build FILE] [-q] [--max N] [--goto F:L:C] ..."},
      {{"a", "b"}, "error: check: unexpected argument b"},
      {{"--hlep", "dir"}, "error: check: unexpected argument dir"},
      {{"--help"}, "folder=--help"},
      {{"d", "-q", "--quiet", "--fuzz-disk", "--fuzz-verbose"}, "folder=d quiet disk verbose"},
      // Numbers: one leading "+", no sign otherwise, 64 bits.
      {{"d", "--seed", "-5"}, "error: check: --seed needs a number"},
      {{"d", "--seed", "+5"}, "folder=d seed=5"},
      {{"d", "--seed", "+"}, "error: check: --seed needs a number"},
      {{"d", "--seed", "++5"}, "error: check: --seed needs a number"},
      {{"d", "--seed", ""}, "error: check: --seed needs a number"},
      {{"d", "--seed"}, "error: check: --seed needs a number"},
      {{"d", "--seed", "18446744073709551615"}, "folder=d seed=18446744073709551615"},
      {{"d", "--seed", "18446744073709551616"}, "error: check: --seed needs a number"},
      {{"d", "--fuzz-edits", "3", "--fuzz-samples", "2", "--write-check", "+0"}, "folder=d edits=3 samples=2"},
      {{"d", "--write-check", "1x"}, "error: check: --write-check needs a number"},
      {{"d", "--fuzz-findings", "0"}, "folder=d findings=1"},
      {{"d", "--fuzz-findings", "-"}, "error: check: --fuzz-findings needs a number"},
      {{"d", "--max-nodes", "x"}, "error: check: --max-nodes needs a number"},
      {{"d", "--max-nodes", "+7"}, "folder=d max-nodes=7"},
      // --max ignores a bad value (still consumed); --query-timeout makes it "no limit".
      {{"d", "--max", "x"}, "folder=d"},
      {{"d", "--max", "5", "--max", "-1"}, "folder=d max=5"},
      {{"d", "--max", "0"}, "folder=d max=0"},
      {{"d", "--max"}, "folder=d"},
      {{"d", "--query-timeout", "x"}, "folder=d"},
      {{"d", "--query-timeout", "3", "--query-timeout", "+"}, "folder=d"},
      {{"d", "--query-timeout", "+3"}, "folder=d timeout=3"},
      // Every value option consumes the next argument, dashes and all.
      {{"d", "--goto", "--hover"}, "folder=d q(--goto,--hover)"},
      {{"--build", "-q", "d"}, "folder=d build=[-q]"},
      {{"d", "--build", ""}, "folder=d build=[]"},
      {{"d", "--build"}, "error: check: --build needs a build file"},
      {{"d", "--fuzz-save"}, "error: check: --fuzz-save needs a path"},
      {{"d", "--fuzz-replay"}, "error: check: --fuzz-replay needs a path"},
      {{"d", "--fuzz-save", "", "--fuzz-replay", "r.json"}, "folder=d save= replay=r.json"},
      // --env: cut at the first "=", later names win, no "=" ignored.
      {{"d", "--env", "=v"}, "folder=d env[]=v"},
      {{"d", "--env", "A"}, "folder=d"},
      {{"d", "--env"}, "folder=d"},
      {{"d", "--env", "A=1", "--env", "A=b=c"}, "folder=d env[A]=b=c"},
      // Queries: in order; the last one without value gets an empty one;
      // --format-check takes no value.
      {{"d", "--hier", "top", "--files", "-", "--hover"}, "folder=d q(--hier,top) q(--files,-) q(--hover,)"},
      {{"d", "--format-check", "x"}, "error: check: unexpected argument x"},
      {{"--format-check", "d", "--tokens", "a:1:1"}, "folder=d q(--format-check,) q(--tokens,a:1:1)"},
      {{"d", "--queries"}, "error: check: cannot read the query file "},
      {{"d", "--queries", "/nonexistent/q.txt"}, "error: check: cannot read the query file /nonexistent/q.txt"},
  };
  for (const auto& [args, want] : cases) {
    std::string shown;
    // Brackets mark each argument, so that empty ones show in a failure message.
    for (const auto& a : args) shown += "[" + a + "]";
    EXPECT_EQ(describe(parse_check_args(args)), want) << shown;
  }
}

TEST(CheckArgsTest, NumberSyntax) {
  EXPECT_EQ(parse_number("0"), 0u);
  EXPECT_EQ(parse_number("+007"), 7u);
  // The last value has twenty digits and is above 18446744073709551615, the largest 64-bit number;
  // it is refused, not clamped or wrapped.
  for (std::string_view bad : {"", "+", "-", "-0", " 1", "1 ", "0x1", "1e3", "99999999999999999999"})
    EXPECT_EQ(parse_number(bad), std::nullopt) << bad;
}

TEST(CheckArgsTest, QueriesTextLines) {
  // The literal is split after \xA0 because a hex escape takes every hex digit that follows:
  // joined, the letter a would become part of the escape.
  const std::string text =
      "# a comment\n"
      "\n"
      "   \t\r\n"
      "  --goto   top.sv:3:4  \r\n"
      "--files\n"
      "--misspelt x\n"
      "--symbols\xC2\xA0" "a b\n"  // a no-break space is white space too
      "  # indented comment\n"
      "--hier top";
  // A line is cut at its first run of white space and trimmed at both ends, so a b stays one
  // value. Option names are not checked at this stage: --misspelt becomes a query like the others.
  const std::vector<Query> want = {
      {"--goto", "top.sv:3:4"}, {"--files", ""}, {"--misspelt", "x"}, {"--symbols", "a b"}, {"--hier", "top"}};
  EXPECT_EQ(parse_queries_text(text), want);
}

TEST(CheckArgsTest, QueriesFileJoinsTheListWhereItStands) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / fmt::format("zandrel_check_args_{}", ::getpid());
  fs::create_directories(dir);
  const std::string good = (dir / "q.txt").string();
  const std::string bad = (dir / "bad.txt").string();
  const std::string empty = (dir / "empty.txt").string();
  // Each temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before it is parsed.
  std::ofstream(good) << "--hover a.sv:1:1\n# skipped\n--files\n";
  std::ofstream(bad) << "--hover \xFF\n";
  std::ofstream(empty) << "# nothing here\n";

  EXPECT_EQ(describe(parse_check_args({"d", "--goto", "x:1:1", "--queries", good, "--outline", "o.sv"})),
            "folder=d q(--goto,x:1:1) q(--hover,a.sv:1:1) q(--files,) q(--outline,o.sv) from-file");
  // A file without queries still marks the run as one that guards queries.
  EXPECT_EQ(describe(parse_check_args({"d", "--queries", empty})), "folder=d from-file");
  // This file exists, but the byte FF is not valid UTF-8, and the whole file is refused with the
  // same message as a missing one.
  EXPECT_EQ(describe(parse_check_args({"d", "--queries", bad})), "error: check: cannot read the query file " + bad);
  // A folder is no queries file.
  EXPECT_EQ(describe(parse_check_args({"d", "--queries", dir.string()})),
            "error: check: cannot read the query file " + dir.string());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zandrel::check
