// The lint baseline: the keys of findings and what keeps them stable, the
// relative paths and neighbour lines they are built from, reading baseline
// files, matching keys exactly and loosely, counting keys for writing, and a
// baseline written for the fixture testbench surviving an edit of every file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "analysis/lint/baseline.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/fixture.h"

namespace zandrel::baseline {
namespace {

using lint::testing::LintWorld;
using lint::testing::Source;

// An agent's helper package with an out-of-block method body; the trailing
// comment lies after the last token.
constexpr std::string_view kCounterPkg =
    "// Transfer counting for the bus agent.\n"
    "package p;\n"
    "  class C #(int LIMIT = 8);\n"
    "    int count;\n"
    "    extern function void f(int step);\n"
    "  endclass : C\n"
    "\n"
    "  function void C::f(int step);\n"
    "    count = count + step;\n"
    "    if (count > LIMIT) count = 0;\n"
    "  endfunction : f\n"
    "endpackage : p\n"
    "// end of file\n";

// Rule and message are fixed, so keys made from these findings differ only through span and
// subcheck. The end offset is exclusive.
lint::Finding finding_at(FileId file, std::uint32_t start, std::uint32_t end,
                         std::optional<std::string_view> subcheck = std::nullopt) {
  lint::Finding f;
  f.rule = "statement-check";
  f.subcheck = subcheck;
  f.span = Span{file, start, end};
  f.message = "a statement";
  return f;
}

// EXPECT is used because ASSERT cannot return from a function with a result. A text that is not
// found is reported, and the test runs on.
std::uint32_t text_offset(std::string_view text, std::string_view what, std::size_t from = 0) {
  const std::size_t at = text.find(what, from);
  EXPECT_NE(at, std::string_view::npos) << what;
  return static_cast<std::uint32_t>(at);
}

// The around value of a key with no neighbour line on either side. It is spelled out rather than
// computed, so a change of the hash, which written baselines store, fails a test.
constexpr std::string_view kEmptyAround = "af63c74c8601c8dd";

// Each case pins every member of a key for one span over the same package, so the cases differ
// only in how the span lies on tokens and lines.
TEST(BaselineKeys, SixTextsOfFindings) {
  LintWorld lw;
  const std::string text(kCounterPkg);
  const world::World w = lw.build({{"/ws/pkg/counter_pkg.sv", text}});
  const FileId file = lw.file("/ws/pkg/counter_pkg.sv");
  const std::uint32_t stmt = text_offset(text, "count = count + step;");
  const std::uint32_t stmt_end = stmt + 21;
  const std::uint32_t if_line = text_offset(text, "    if (count");
  const std::uint32_t step = text_offset(text, "step;", stmt);
  const std::uint32_t tail = text_offset(text, "// end of file");

  // The neighbour lines before and after are given as plain text and hashed in the loop, which
  // keeps the cases readable.
  struct KeyCase {
    const char* name;
    lint::Finding finding;
    std::string symbol;
    std::string text;
    std::string before;
    std::string after;
  };
  // A span that holds token starts yields those tokens joined by single spaces, hence "step ;" in
  // the first case. A span without any, whether empty or inside a comment, yields its whole line
  // as written, hence "step;" in the third. The symbol is the innermost enclosing declaration:
  // p::C::f in the body, p::C for the field, and empty outside the package.
  const std::vector<KeyCase> cases = {
      {"whole statement", finding_at(file, stmt, stmt_end, "plain"), "p::C::f", "count = count + step ;",
       "function void C::f(int step);", "if (count > LIMIT) count = 0;"},
      // "count" starts before the span and reaches into it: left out; "step"
      // starts inside and reaches past the end: kept.
      {"tokens that start inside", finding_at(file, stmt + 2, step + 1), "p::C::f", "= count + step",
       "function void C::f(int step);", "if (count > LIMIT) count = 0;"},
      {"empty span takes its line", finding_at(file, stmt + 8, stmt + 8), "p::C::f", "count = count + step;",
       "function void C::f(int step);", "if (count > LIMIT) count = 0;"},
      // The span ends where the next line starts: after is searched below that line.
      {"span through the line feed", finding_at(file, stmt - 4, if_line), "p::C::f", "count = count + step ;",
       "function void C::f(int step);", "endfunction : f"},
      {"first line, outside every declaration", finding_at(file, 3, 12), "", "// Transfer counting for the bus agent.",
       "", "package p;"},
      {"after the last token, on the last line", finding_at(file, tail + 3, tail + 6), "", "// end of file",
       "endpackage : p", ""},
      {"class member", finding_at(file, text_offset(text, "count;"), text_offset(text, "count;") + 6), "p::C",
       "count ;", "class C #(int LIMIT = 8);", "extern function void f(int step);"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the unit the file is read in; keys_of_testbench passes the unit of
    // the lint result in the same place.
    const Fingerprint key = finding_key(w, 1, c.finding, "/ws");
    EXPECT_EQ(key.rule, "statement-check");
    // A finding without a subcheck and one with an empty subcheck get the same key.
    EXPECT_EQ(key.subcheck, c.finding.subcheck.value_or(""));
    EXPECT_EQ(key.path, "pkg/counter_pkg.sv");
    EXPECT_EQ(key.symbol, c.symbol);
    EXPECT_EQ(key.text, c.text);
    // Hashing the expected lines in this order also checks that the line before and the line after
    // are not swapped.
    EXPECT_EQ(key.around, around_hash(c.before, c.after));
    EXPECT_EQ(key.around.size(), 16u);
    EXPECT_EQ(clone_key(key), key);
  }
}

TEST(BaselineKeys, BlankNeighboursAndMissingTextHashOneLineFeed) {
  EXPECT_EQ(around_hash("", ""), kEmptyAround);

  LintWorld lw;
  // The search for a neighbour stops after 64 lines. With 70 blank lines on each side, "module m;"
  // and "endmodule : m" both lie 71 lines from the declaration, so neither is found.
  const std::string blanks(70, '\n');
  const std::string text = "module m;\n" + blanks + "  int x;\n" + blanks + "endmodule : m\n";
  const world::World w = lw.build({{"/ws/m.sv", text}});
  const std::uint32_t decl = text_offset(text, "int x;");
  EXPECT_EQ(finding_key(w, 1, finding_at(lw.file("/ws/m.sv"), decl, decl + 6), "/ws").around, kEmptyAround);

  // A file that the snapshot cannot read: only the tokens' text (none here).
  const FileId gone = lw.store->file_id("/ws/gone/missing.sv");
  // The path comes from the store and needs no file content, so it is still filled in when text
  // and around have nothing to draw on.
  const Fingerprint key = finding_key(w, 1, finding_at(gone, 0, 4), "/ws");
  EXPECT_EQ(key.around, kEmptyAround);
  EXPECT_EQ(key.text, "");
  EXPECT_EQ(key.path, "gone/missing.sv");
}

// Compares the key of one if statement in three versions of the package: as it is, with lines
// added far from it, and with the line directly above it changed.
TEST(BaselineKeys, StableAcrossDistantEditsLooseAfterNearOnes) {
  const std::string original(kCounterPkg);
  const std::string header = "// Owner: bus team\n// Reviewed for the second tape-out\n\n";
  std::string inserted = header + original;
  // The new lines go in below "endfunction : f", which stays the next line after the if statement.
  // Together with the header this moves offsets and line numbers but leaves both neighbours alone.
  inserted.insert(inserted.find("endpackage"), "\n  // Helpers added later.\n  typedef int count_t;\n");
  std::string edited = original;
  // This rewrites the statement above the if, which is its before line. The if keeps its own text,
  // so just the around hash may change.
  edited.replace(edited.find("count + step;"), 13, "count + 2 * step;");

  // Each text gets a world of its own, and the offsets are looked up in that text. The span runs
  // from the "if", four bytes past the indentation, through the semicolon of "= 0;".
  const auto key_in = [](const std::string& text) {
    LintWorld lw;
    const world::World w = lw.build({{"/ws/pkg/counter_pkg.sv", text}});
    const std::uint32_t at = text_offset(text, "    if (count") + 4;
    return finding_key(w, 1, finding_at(lw.file("/ws/pkg/counter_pkg.sv"), at, text_offset(text, "= 0;") + 4), "/ws");
  };
  const Fingerprint base = key_in(original);
  EXPECT_EQ(base.text, "if ( count > LIMIT ) count = 0 ;");
  EXPECT_EQ(key_in(inserted), base);

  const Fingerprint near = key_in(edited);
  EXPECT_NE(near.around, base.around);
  // The loose key is the same key with around emptied, which is why a changed neighbour line does
  // not affect it.
  EXPECT_EQ(loose_key(near), loose_key(base));

  // A single finding becomes one entry with count 1, and indexing adds that count to the exact map
  // and to the loose map of its path. apply_baseline then spends the counts in place, so the
  // baseline can be inspected afterwards.
  Baseline baseline = index_entries(count_entries({base}, "zandrel").findings);
  EXPECT_EQ(apply_baseline(baseline, std::vector<Fingerprint>{near}), std::vector<bool>{true});
  // Taken in the second pass: the exact count is still there, the loose one used.
  const PathCounts& counts = baseline.paths.at("pkg/counter_pkg.sv");
  EXPECT_EQ(counts.exact.at(base), 1u);
  // A spent key stays in the map with count 0 instead of being erased; at() would throw otherwise.
  EXPECT_EQ(counts.loose.at(loose_key(base)), 0u);
}

TEST(BaselineKeys, RelativePaths) {
  struct PathCase {
    const char* root;
    const char* path;
    const char* expected;
  };
  // Leading parts that both paths share are dropped, and each part left in the root becomes "..".
  // For /srv/proj/sim/run and /srv/lib/b.sv only /srv is shared, so proj, sim and run give three
  // of them before lib/b.sv. With no common part, or an empty root, the path itself is returned
  // with forward slashes.
  const std::vector<PathCase> cases = {
      {"/srv/proj", "/srv/proj/rtl/a.sv", "rtl/a.sv"},
      {"/srv/proj/sim", "/srv/proj/rtl/a.sv", "../rtl/a.sv"},
      {"/srv/proj/sim/run", "/srv/lib/b.sv", "../../../lib/b.sv"},
      {"/srv/proj", "/srv/proj", ""},
      {"/srv/proj/", "/srv/proj//tb/./env.sv", "tb/./env.sv"},  // the remainder as written
      {"C:\\proj", "D:\\x\\a.sv", "D:/x/a.sv"},                 // nothing in common
      {"c:\\proj", "C:\\proj\\src\\a.sv", "src/a.sv"},          // drive letters without case
      {"C:\\Proj", "C:\\proj\\src\\a.sv", "../proj/src/a.sv"},  // names byte for byte
      {"C:\\proj\\sim", "C:\\proj\\tb\\t.sv", "../tb/t.sv"},
      {"/srv/proj", "/srv/proj/caf\xC3/x.sv", "caf\xEF\xBF\xBD/x.sv"},  // invalid UTF-8 replaced
      {"", "/srv/a.sv", "/srv/a.sv"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " | " + c.path);
    EXPECT_EQ(relative_path(c.root, c.path), c.expected);
  }
}

TEST(BaselineKeys, NeighbourLinesAndWhitespace) {
  struct CollapseCase {
    std::string text;
    std::string expected;
  };
  // Runs of white space shrink to one space and vanish at both ends. The literals are split after
  // an escape where the next letter, such as b, c or d, would otherwise be read as another hex
  // digit.
  const std::vector<CollapseCase> collapse = {
      {"  a \t b\r\n", "a b"},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c\xC2\x85" "d", "a b c d"},  // U+00A0, U+3000, U+0085
      {"x\xE2\x80\x8B" "y", "x\xE2\x80\x8By"},                    // U+200B is no white space
      {"\xE2\x80\xA8\xE2\x80\xA9", ""},                          // U+2028, U+2029
      {"", ""},
  };
  for (const CollapseCase& c : collapse) EXPECT_EQ(collapse_whitespace(c.text), c.expected) << c.text;

  const std::string text = "first\n\n  \t\nfourth\rstill\n" + std::string(64, '\n') + "far\n";
  const span::LineIndex lines = span::line_index(text);
  const auto fourth = static_cast<std::uint32_t>(text.find("fourth"));
  EXPECT_EQ(neighbour_line(text, lines, fourth + 2, 0), "fourth still");  // a lone CR is inside the line
  // The direction -1 walks up past lines that are blank once collapsed, here the one holding a
  // space and tab and the empty one, until it meets text. Direction 0 looks at the offset's own
  // line alone.
  EXPECT_EQ(neighbour_line(text, lines, fourth, -1), "first");
  EXPECT_EQ(neighbour_line(text, lines, 0, -1), "");
  // "far" lies 65 lines below "fourth", one beyond the search.
  EXPECT_EQ(neighbour_line(text, lines, fourth, +1), "");
  EXPECT_EQ(neighbour_line(text, lines, fourth + 20, +1), "far");  // from the line below "fourth"
  EXPECT_EQ(neighbour_line(text, lines, 1000000, 0), "");  // limited to the text: its empty last line
  // Going up from the empty last line reaches "far" at once, so the limited offset is a normal
  // starting point for a search.
  EXPECT_EQ(neighbour_line(text, lines, 1000000, -1), "far");

  // A line whose bounds cut a character reads as blank.
  const std::string wide = "a\n\xC3\xA9t\xC3\xA9\nb\n";
  span::LineIndex cut;
  cut.line_starts = {0, 2, 3, 7};
  EXPECT_EQ(neighbour_line(wide, cut, 2, 0), "");
  EXPECT_EQ(neighbour_line(wide, cut, 7, -1), "a");
}

// ---- Reading ----

std::string read_error(std::string_view text) {
  Result<Baseline> read = read_baseline(text);
  // An empty string stands for a file that was accepted, so one helper serves both the refused
  // cases and the accepted limits.
  return read ? "" : read.error();
}

TEST(BaselineRead, MembersInAnyOrderUnknownIgnoredArrayForm) {
  // The version comes last here, so the reader cannot rely on seeing it before the findings. The
  // first entry leaves out subcheck and symbol and carries an unknown nested member; the second
  // has an empty around and a count of 0, both of which are valid.
  const std::string_view object_form = R"({
  "findings": [
    {"count": 2, "around": "0123456789abcdef", "text": "x = 1 ;", "path": "tb/env.sv", "rule": "r1",
     "note": {"any": [1, 2]}},
    {"rule": "r2", "subcheck": "s", "path": "tb/env.sv", "symbol": "env::run", "text": "y", "around": "", "count": 0}
  ],
  "extra": true,
  "fingerprint": 1,
  "version": 1
})";
  const Result<BaselineFile> file = parse_baseline_file(object_form);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(file->tool, "");
  // Stops the test before the two entries are accessed by index.
  ASSERT_EQ(file->findings.size(), 2u);
  Entry first;
  first.rule = "r1";
  first.path = "tb/env.sv";
  first.text = "x = 1 ;";
  first.around = "0123456789abcdef";
  first.count = 2;
  // Comparing the whole entry also shows that the missing subcheck and symbol were read as empty
  // and that the unknown note left no trace.
  EXPECT_EQ(file->findings[0], first);
  EXPECT_EQ(file->findings[1].subcheck, "s");
  EXPECT_EQ(file->findings[1].symbol, "env::run");

  // In the array form the place decides the meaning: version, fingerprint, tool, findings. The
  // entries inside are still objects.
  const std::string_view array_form =
      R"([1, 1, "zandrel 0.9.1", [{"rule": "r", "path": "a.sv", "text": "t", "around": "h", "count": 3}]])";
  const Result<Baseline> read = read_baseline(array_form);
  ASSERT_TRUE(read) << read.error();
  // The members in order are rule, subcheck, path, symbol, text and around. Most keys in the tests
  // below are written this way, so the order matters: swapping two strings would still compile.
  Fingerprint key{"r", "", "a.sv", "", "t", "h"};
  EXPECT_EQ(read->paths.at("a.sv").exact.at(key), 3u);
  EXPECT_EQ(read->paths.at("a.sv").loose.at(loose_key(key)), 3u);
}

TEST(BaselineRead, RefusedFiles) {
  constexpr std::string_view kEntry = R"("rule": "r", "path": "a.sv", "text": "t", "around": "h")";
  // Wraps one otherwise valid entry around the given count text, so the count alone decides
  // whether the file is refused. The text is inserted raw, which lets a case pass a string or a
  // fraction.
  const auto with_count = [&](std::string_view count) {
    return std::string(R"({"version": 1, "fingerprint": 1, "findings": [{)") + std::string(kEntry) +
           R"(, "count": )" + std::string(count) + "}]}";
  };
  struct RefusedCase {
    std::string text;
    std::string message;  // the whole message, or its start when it ends in "..."
  };
  // Lines and columns count from 1. Errors in a value or a repeated member point at its start, so
  // the -1 is at column 114; a missing member is reported at the closing brace. The shape is
  // checked before the version: format 2 without findings is a missing field, and only a complete
  // file of format 2 gets the advice to write it again.
  const std::vector<RefusedCase> cases = {
      {"{\"version\": 1, \"fingerprint\": 1, \"findings\": [\n  {\"rule\": \"r\", \"rule\": \"r\", \"path\": \"a\", "
       "\"text\": \"t\", \"around\": \"h\", \"count\": 1}]}",
       "not a lint baseline: duplicate field `rule` at line 2 column 17"},
      // A repeated member the format does not know is not named.
      {R"({"version": 1, "fingerprint": 1, "findings": [], "secret-key": 1, "secret-key": 2})",
       "not a lint baseline: duplicate field at line 1 column 67"},
      {R"({"version": 2, "fingerprint": 1, "findings": []})",
       "written by another version of Zandrel (format 2, fingerprint 1): write it again with --write-baseline"},
      {"{\"version\": 2,\n \"fingerprint\": 1\n}", "not a lint baseline: missing field `findings` at line 3 column 1"},
      {with_count("-1"),
       "not a lint baseline: invalid value: expected an integer from 0 to 4294967295 at line 1 column 114"},
      {with_count("1.5"), "not a lint baseline: invalid value..."},
      {with_count("1e0"), "not a lint baseline: invalid value..."},
      {with_count("4294967296"), "not a lint baseline: invalid value..."},
      {with_count("\"private text\""),
       "not a lint baseline: invalid type: string, expected an integer from 0 to 4294967295 at..."},
      {R"({"version": 1, "fingerprint": 1, "findings": [{"rule": "r", "path": "a.sv", "text": "t", "count": 1}]})",
       "not a lint baseline: missing field `around` at line 1 column 100"},
      {R"({"version": 1, "fingerprint": 1, "findings": [7]})",
       "not a lint baseline: invalid type: number, expected struct Entry at line 1 column 47"},
      {R"("baseline")", "not a lint baseline: invalid type: string, expected struct BaselineFile at line 1 column 1"},
      {R"([1, 1, []])", "not a lint baseline: invalid length 3, expected struct BaselineFile with 4 elements at..."},
      {R"({"version": 1, "fingerprint": 1, "findings": "all"})", "not a lint baseline: invalid type: string..."},
      {"{\"version\": 1, \"fingerprint\": 1, \"findings\": []}\nx",
       "not a lint baseline: unexpected text after the value at line 2 column 1"},
      {"", "not a lint baseline: a value is missing at line 1 column 1"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = read_error(c.text);
    if (c.message.ends_with("...")) {
      EXPECT_TRUE(message.starts_with(c.message.substr(0, c.message.size() - 3))) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    // Two cases plant these words in a member name and in a value. A message may name members of
    // the format, but must not repeat other content of the file.
    EXPECT_EQ(message.find("secret"), std::string::npos);
    EXPECT_EQ(message.find("private"), std::string::npos);
  }
  // Both ends of the count range are accepted; 4294967296 above is the first number too large.
  EXPECT_EQ(read_error(with_count("4294967295")), "");
  EXPECT_EQ(read_error(with_count("0")), "");
}

TEST(BaselineRead, RepeatedKeysAddUpAndSaturate) {
  const std::string text = R"({"version": 1, "fingerprint": 1, "tool": "t", "findings": [
    {"rule": "r", "path": "a.sv", "text": "t", "around": "1111111111111111", "count": 4294967290},
    {"rule": "r", "path": "a.sv", "text": "t", "around": "1111111111111111", "count": 10},
    {"rule": "r", "path": "a.sv", "text": "t", "around": "2222222222222222", "count": 3},
    {"rule": "r", "path": "b.sv", "text": "t", "around": "2222222222222222", "count": 5}]})";
  const Result<Baseline> read = read_baseline(text);
  ASSERT_TRUE(read) << read.error();
  const PathCounts& a = read->paths.at("a.sv");
  // The two counts add up to 4294967300, beyond 32 bits. Wrapping would leave 4 and cover almost
  // nothing, so the sum stays at the maximum.
  EXPECT_EQ(a.exact.at(Fingerprint{"r", "", "a.sv", "", "t", "1111111111111111"}), kMaxCount);
  EXPECT_EQ(a.exact.at(Fingerprint{"r", "", "a.sv", "", "t", "2222222222222222"}), 3u);
  EXPECT_EQ(a.loose.at(Fingerprint{"r", "", "a.sv", "", "t", ""}), kMaxCount);
  // Loose counts are kept per path, so the 5 of b.sv is not mixed with a.sv although text and
  // around agree.
  EXPECT_EQ(read->paths.at("b.sv").loose.at(Fingerprint{"r", "", "b.sv", "", "t", ""}), 5u);
  EXPECT_EQ(read->paths.size(), 2u);
}

// ---- Matching and counting ----

Fingerprint plain_key(std::string text, std::string around, std::string path = "tb/env.sv") {
  // Rule, subcheck and symbol are the same for every key made here, so the cases below vary text,
  // around and path only.
  return Fingerprint{"statement-check", "", std::move(path), "env::run", std::move(text), std::move(around)};
}

Entry entry_of(const Fingerprint& key, std::uint32_t count) {
  Entry e;
  // Entry extends Fingerprint with a count. Assigning through the base reference copies the key
  // members and leaves the count to the next line.
  static_cast<Fingerprint&>(e) = key;
  e.count = count;
  return e;
}

TEST(BaselineMatch, ExactThenLooseBothFormsAgree) {
  const Fingerprint a1 = plain_key("a = 1 ;", "1111111111111111");
  const Fingerprint a2 = plain_key("a = 1 ;", "2222222222222222");
  const Fingerprint a3 = plain_key("a = 1 ;", "3333333333333333");
  const Fingerprint b1 = plain_key("b = 1 ;", "1111111111111111");
  const Fingerprint other = plain_key("a = 1 ;", "1111111111111111", "tb/other.sv");

  struct MatchCase {
    const char* name;
    std::vector<Entry> entries;
    std::vector<Fingerprint> keys;
    std::vector<bool> expected;
  };
  // Exact matches are taken first and lower both the exact and the loose count; keys left over
  // then draw on the loose count. With a1 and a2 listed once each, the loose count is 2. For the
  // keys a3, a1, a1 the first a1 matches exactly and leaves 1, a3 takes that, and the last a1
  // finds nothing.
  const std::vector<MatchCase> cases = {
      {"count 1 covers the first of two", {entry_of(a1, 1)}, {a1, a1}, {true, false}},
      {"count 0 covers nothing, not even loosely", {entry_of(a1, 0), entry_of(a2, 0)}, {a1, a2}, {false, false}},
      {"entries differing in around add up for the loose pass",
       {entry_of(a1, 1), entry_of(a2, 1)},
       {a3, a3, a3},
       {true, true, false}},
      // The exact match of the later key goes first, so the earlier key
      // that only matches loosely gets what is left.
      {"exact before loose", {entry_of(a1, 1), entry_of(a2, 1)}, {a3, a1, a1}, {true, true, false}},
      {"an exact match uses up the loose count", {entry_of(a1, 1)}, {a1, a3}, {true, false}},
      {"other text, other path", {entry_of(a1, 5)}, {b1, other}, {false, false}},
      {"no path at all", {}, {a1}, {false}},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Baseline shared = index_entries(c.entries);
    // This form takes a shared baseline and must not change it, unlike apply_baseline, which
    // spends the counts it is given.
    const std::vector<bool> published = apply_baseline_published(shared, c.keys);
    EXPECT_EQ(published, c.expected);
    // Again on the same baseline: the same flags, and the counts untouched.
    EXPECT_EQ(apply_baseline_published(shared, c.keys), published);
    // The spending form works on a copy, so the comparison below still sees the baseline as it was
    // indexed.
    Baseline copy = shared;
    EXPECT_EQ(apply_baseline(copy, c.keys), c.expected);
    for (const auto& [path, counts] : shared.paths) {
      for (const auto& [key, count] : counts.exact) {
        // Adds up the listed counts of the key, since several entries may share one. The indexed
        // count must still equal that sum after both published runs.
        std::uint32_t listed = 0;
        for (const Entry& e : c.entries)
          if (static_cast<const Fingerprint&>(e) == key) listed += e.count;
        EXPECT_EQ(count, listed);
      }
    }
  }
}

TEST(BaselineCount, DistinctKeysInKeyOrder) {
  const Fingerprint later{"b-rule", "", "a.sv", "", "t", "0000000000000000"};
  const Fingerprint sooner{"a-rule", "sub", "z.sv", "", "t", "0000000000000000"};
  // The repeated key comes in with another between its two occurrences, so counting has to merge
  // equal keys that are not adjacent.
  const BaselineFile file = count_entries({later, sooner, later}, "zandrel 0.9.1");
  EXPECT_EQ(file.version, 1u);
  EXPECT_EQ(file.fingerprint, 1u);
  EXPECT_EQ(file.tool, "zandrel 0.9.1");
  ASSERT_EQ(file.findings.size(), 2u);
  // The rule is compared before the path: a-rule comes first even though its z.sv sorts after
  // a.sv.
  EXPECT_EQ(static_cast<const Fingerprint&>(file.findings[0]), sooner);
  EXPECT_EQ(file.findings[0].count, 1u);
  EXPECT_EQ(static_cast<const Fingerprint&>(file.findings[1]), later);
  EXPECT_EQ(file.findings[1].count, 2u);

  // Byte order: a text before any longer one it begins, bytes unsigned.
  EXPECT_TRUE(key_order(Fingerprint{"r", "", "a", "", "t", ""}, Fingerprint{"r", "", "ab", "", "", ""}));
  // The path settles this before the symbol is looked at, so the "z" against an empty symbol has
  // no effect.
  EXPECT_TRUE(key_order(Fingerprint{"r", "", "a", "z", "", ""}, Fingerprint{"r", "", "a\xC3\xA9", "", "", ""}));
  // A key is not before itself, which a comparison used for sorting must guarantee.
  EXPECT_FALSE(key_order(sooner, sooner));
}

// ---- A written baseline over the fixture testbench ----

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    } else {
      // Bytes from 0x80 up arrive here because the test above compares them as unsigned. As signed
      // values they would be negative, count as control characters and break UTF-8 text apart.
      out += c;
    }
  }
  return out + "\"";
}

// The format-1 layout, as the lint command writes it.
std::string write_format_one(const BaselineFile& file) {
  // Doubled braces are how fmt prints a single one.
  std::string out = fmt::format("{{\n  \"version\": {},\n  \"fingerprint\": {},\n  \"tool\": {},\n  \"findings\": ",
                                file.version, file.fingerprint, json_string(file.tool));
  if (file.findings.empty()) return out + "[]\n}\n";
  out += "[\n";
  for (std::size_t i = 0; i < file.findings.size(); ++i) {
    const Entry& e = file.findings[i];
    out += "    {\n      \"rule\": " + json_string(e.rule) + ",\n";
    // Empty subcheck and symbol are left out. The reader takes a missing one as empty, so the key
    // survives the round trip.
    if (!e.subcheck.empty()) out += "      \"subcheck\": " + json_string(e.subcheck) + ",\n";
    out += "      \"path\": " + json_string(e.path) + ",\n";
    if (!e.symbol.empty()) out += "      \"symbol\": " + json_string(e.symbol) + ",\n";
    out += "      \"text\": " + json_string(e.text) + ",\n      \"around\": " + json_string(e.around) +
           fmt::format(",\n      \"count\": {}\n    }}", e.count);
    // JSON allows no comma after the last element, so the final entry gets just a line feed.
    out += i + 1 < file.findings.size() ? ",\n" : "\n";
  }
  return out + "  ]\n}\n";
}

// A test rule that reports every recognised statement of every body.
void report_every_statement(lint::LintContext& context) {
  const facts::LintFacts& f = *context.facts;
  for (const facts::StatementBody& body : f.bodies) {
    if (!body.statements) continue;
    for (const stmt::StatementExtent& s : *body.statements) {
      // A false result from step ends the rule at once, keeping what was reported so far.
      if (!context.step()) return;
      const Span first = f.tokens.at(s.start).span;
      // The extent's end is the index of its last token, not one past it, so the finding runs to
      // the end of that token.
      const Span last = f.tokens.at(s.end).span;
      rules::report(context, "statement", Span{first.file, first.start, last.end}, "a statement");
    }
  }
}

// Loads the folder from disk on each call, so a second call sees files rewritten in between. Keys
// come in the order of the compiled files and, within a file, of its findings.
std::vector<Fingerprint> keys_of_testbench(const std::string& root) {
  const world::World w = lint::testing::load_folder(root);
  const rules::RuleMeta meta = lint::testing::test_meta("statement-check");
  const lint::testing::ScriptedRule rule(meta, report_every_statement);
  // The list holds a pointer to the local rule, which therefore has to live through the lint calls
  // in the loop.
  const rules::Rule* const rule_list[] = {&rule};
  const lint::FileScope scope = lint::testing::scope_with({"statement-check"});
  std::vector<Fingerprint> keys;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = world::store_path(w, file);
    // Limits the run to the testbench folder, the same one whose files the test edits.
    if (!path.starts_with(root + "/tb/")) continue;
    const lint::FileLintResult r = lint::lint_file_with_rules(w, file, scope, std::nullopt, rule_list);
    // A key is built within a unit, so a file without one contributes none.
    if (!r.unit) continue;
    for (const lint::Finding& f : r.findings) keys.push_back(finding_key(w, *r.unit, f, root));
  }
  return keys;
}

TEST(BaselineOnTestbench, WrittenBaselineCoversTheRunAfterLinesAreInserted) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder, and the removal
  // below clears a leftover with the same name. The edits go to this copy, never to the fixture
  // itself.
  const fs::path root = fs::temp_directory_path() / ("zandrel-baseline-tb-" + std::to_string(::getpid()));
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  fs::copy(lint::testing::lint_fixture_path(""), root, fs::copy_options::recursive);

  const std::vector<Fingerprint> before = keys_of_testbench(root.string());
  // Without enough findings the checks below would pass on empty lists and prove nothing.
  ASSERT_GT(before.size(), 40u);
  // The baseline goes through text and is read back below, so quoting, omitted members and parsing
  // are tested along with the matching.
  const std::string written = write_format_one(count_entries(before, "zandrel 0.9.1"));

  // Ten lines at the top of every file of the testbench.
  for (const auto& entry : fs::recursive_directory_iterator(root / "tb")) {
    if (!entry.is_regular_file()) continue;
    std::stringstream old;
    // The whole file is read before it is opened again for writing, because opening with trunc
    // empties it. Binary mode keeps the line endings unchanged.
    old << std::ifstream(entry.path(), std::ios::binary).rdbuf();
    std::string head;
    for (int i = 1; i <= 10; ++i) head += fmt::format("// Change note {}: moved to the shared bus library.\n", i);
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << head << old.str();
  }
  const std::vector<Fingerprint> after = keys_of_testbench(root.string());
  ASSERT_EQ(after.size(), before.size());

  Result<Baseline> baseline = read_baseline(written);
  ASSERT_TRUE(baseline) << baseline.error();
  // Copied before the counts are spent, so the published form starts from the same full baseline
  // and has to give the same flags.
  const Baseline shared = *baseline;
  const std::vector<bool> covered = apply_baseline(*baseline, after);
  EXPECT_EQ(std::count(covered.begin(), covered.end(), true), static_cast<std::ptrdiff_t>(after.size()));
  EXPECT_EQ(apply_baseline_published(shared, after), covered);
  // Every entry covered exactly its count of findings.
  for (const auto& [path, counts] : baseline->paths) {
    for (const auto& [key, count] : counts.loose) EXPECT_EQ(count, 0u) << path << " " << key.text;
    // A loose match leaves the exact count alone, so zeros here show that each finding matched
    // exactly and that the added lines changed no key.
    for (const auto& [key, count] : counts.exact) EXPECT_EQ(count, 0u) << path << " " << key.text;
  }
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::baseline
