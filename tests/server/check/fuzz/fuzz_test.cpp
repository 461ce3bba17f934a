// The update fuzzer's generator, text operations, line differences and
// reproducer printing.
#include "server/check/fuzz/fuzz.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "project/fs_fixture.h"
#include "syntax/lexer.h"

namespace {

using zandrel::fuzz::DiffHunk;
using zandrel::fuzz::EditLines;
using zandrel::fuzz::FuzzChannel;
using zandrel::fuzz::FuzzEdit;
using zandrel::fuzz::FuzzRng;
using zandrel::fuzz::FuzzStep;
using zandrel::fuzz::OpenTexts;
using zandrel::fuzz::SharedText;

SharedText fuzz_shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Numbering starts at 0, so stem "l" with count 3 gives l0, l1, l2, and an index into the result
// matches the number in the line. A count of 0 gives an empty list.
std::vector<std::string> numbered_lines(std::string_view stem, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(std::string(stem) + std::to_string(i));
  return out;
}

// The last line gets a newline as well, so a diff of two joined texts never reports a missing
// final newline.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

TEST(FuzzRngTest, SplitMixOutputsAndDraws) {
  FuzzRng rng(0);
  EXPECT_EQ(rng.next(), 0xE220A8397B1DCDAFULL);
  EXPECT_EQ(rng.next(), 0x6E789E6AA1B965F4ULL);
  EXPECT_EQ(rng.next(), 0x06C45D188009454FULL);

  // Each draw below gets its own generator seeded with 0, so every one is checked against the
  // first output above, 0xE220A8397B1DCDAF. Sharing one generator would make each expectation
  // depend on the draws before it. In decimal that output ends in 5, which is what below(10) must
  // give.
  FuzzRng draw(0);
  EXPECT_EQ(draw.below(10), 5u);
  FuzzRng coin(0);
  EXPECT_TRUE(coin.coin());  // lowest bit of 0x...AF
  FuzzRng bits(0);
  EXPECT_EQ(bits.low3(), 0xAFu & 7u);
  FuzzRng bits2(0);
  EXPECT_EQ(bits2.low2(), 0xAFu & 3u);
  FuzzRng roll(0);
  EXPECT_EQ(roll.roll(), 0xE220A8397B1DCDAFULL % 100);
}

TEST(FuzzTextTest, SplitAndJoinLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
    std::string ending;
    bool final_newline;
    std::string rejoined;
  };
  // Rejoining uses one ending for the whole text, so the rows that mix CRLF and LF come back as
  // CRLF throughout. A final CR without LF is dropped from its line and not restored: "a\r"
  // rejoins as "a". Empty text has no lines, while "\n" has one empty line.
  const std::vector<Case> cases = {
      {"a\nb", {"a", "b"}, "\n", false, "a\nb"},
      {"a\nb\n", {"a", "b"}, "\n", true, "a\nb\n"},
      {"a\r\nb\r\n", {"a", "b"}, "\r\n", true, "a\r\nb\r\n"},
      {"a\r\nb\n", {"a", "b"}, "\r\n", true, "a\r\nb\r\n"},
      {"a\r\nb\nc", {"a", "b", "c"}, "\r\n", false, "a\r\nb\r\nc"},
      {"", {}, "\n", false, ""},
      {"a\n\n", {"a", ""}, "\n", true, "a\n\n"},
      {"a\r", {"a"}, "\n", false, "a"},
      {"\n", {""}, "\n", true, "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EditLines split = zandrel::fuzz::split_lines(c.text);
    EXPECT_EQ(split.lines, c.lines);
    EXPECT_EQ(split.line_ending, c.ending);
    EXPECT_EQ(split.ends_with_newline, c.final_newline);
    EXPECT_EQ(zandrel::fuzz::join_lines(split), c.rejoined);
  }
  // Without lines the final newline flag has no effect. One empty line with the flag set gives
  // "\n" instead, as in the last row of the table.
  EditLines none;
  none.ends_with_newline = true;
  EXPECT_EQ(zandrel::fuzz::join_lines(none), "");
}

// The fixed seed makes all 300 rounds repeatable. Each text has 0 to 5 lines of 0 to 4 characters
// and uses a single line ending, since only uniform texts can survive a split and join unchanged.
TEST(FuzzTextTest, SplitJoinRoundTripsUniformLineEndings) {
  FuzzRng rng(42);
  const char pieces[] = {'a', 'b', ' ', '\t', 'x', '\r'};
  for (int round = 0; round < 300; ++round) {
    std::string ending = rng.coin() ? "\r\n" : "\n";
    std::string text;
    std::size_t lines = rng.index(6);
    for (std::size_t l = 0; l < lines; ++l) {
      std::size_t length = rng.index(5);
      for (std::size_t b = 0; b < length; ++b) {
        char c = pieces[rng.index(sizeof(pieces))];
        // A CR is kept off the ends of a line: one there is a line ending.
        if (c == '\r' && (b == 0 || b + 1 == length)) c = 'r';
        text += c;
      }
      // Lines before the last always get the ending. The coin is drawn only for the last line,
      // because || stops early, so texts both with and without a final newline turn up.
      if (l + 1 < lines || rng.coin()) text += ending;
    }
    // CRLF texts with a CR in the middle of a line are still checked, so such a CR has to survive
    // the round trip.
    if (ending == "\n" && text.find('\r') != std::string::npos) continue;  // a stray CR is not uniform LF
    SCOPED_TRACE(::testing::PrintToString(text));
    EXPECT_EQ(zandrel::fuzz::join_lines(zandrel::fuzz::split_lines(text)), text);
  }
}

TEST(FuzzTextTest, WordPositionsAndIdentifierPrefix) {
  using zandrel::fuzz::word_positions;
  // The match at 0 is followed by an identifier byte and the one at 2 has one on both sides, so
  // only the whole word at 5 counts.
  EXPECT_EQ(word_positions("abab ab", "ab"), (std::vector<std::uint32_t>{5}));
  // Digits, underscore and $ count as identifier bytes, which rules out x1, x_y and $x and leaves
  // the words at 3 and 12.
  EXPECT_EQ(word_positions("x1 x x_y $x x", "x"), (std::vector<std::uint32_t>{3, 12}));
  std::string many;
  for (int i = 0; i < 12; ++i) many += "n ";
  // The words lie two bytes apart, at 0, 2, 4 and so on, so a limit of 8 keeps the first eight and
  // ends at offset 14. Without the limit argument all 12 come back.
  auto limited = word_positions(many, "n", 8);
  ASSERT_EQ(limited.size(), 8u);
  EXPECT_EQ(limited.back(), 14u);
  EXPECT_EQ(word_positions(many, "n").size(), 12u);
  // Bytes of a multi-byte character are not identifier bytes.
  EXPECT_EQ(word_positions("\xC3\xA9name\xC3\xA9 name_", "name"), (std::vector<std::uint32_t>{2}));

  std::string into;
  zandrel::fuzz::identifier_prefix("a$b_c9-d", into);
  EXPECT_EQ(into, "a$b_c9");
  std::string none;
  zandrel::fuzz::identifier_prefix(" a", none);
  EXPECT_EQ(none, "");
}

TEST(FuzzTextTest, SlashPathComparesComponents) {
  struct Case {
    std::string root;
    std::string path;
    std::string shown;
  };
  // A root matches only on whole path components: /proj is no parent of /project/a.sv, which is
  // shown in full. Trailing and doubled slashes do not matter, backslashes come out as slashes
  // even for a path outside the root, and the root itself gives an empty string.
  const std::vector<Case> cases = {
      {"/proj", "/proj/rtl/top.sv", "rtl/top.sv"},
      {"/proj", "/proj", ""},
      {"/proj/", "/proj//rtl/top.sv", "rtl/top.sv"},
      {"/proj", "/project/a.sv", "/project/a.sv"},
      {"C:\\proj", "C:\\proj\\rtl\\top.sv", "rtl/top.sv"},
      {"C:\\proj", "D:\\lib\\a.sv", "D:/lib/a.sv"},
      {"C:\\pro", "C:\\proj\\a.sv", "C:/proj/a.sv"},
      {"C:\\proj", "C:\\proj", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " | " + c.path);
    EXPECT_EQ(zandrel::fuzz::slash_path(c.root, c.path), c.shown);
  }
}

TEST(FuzzTextTest, ReadSharedTextGivesEmptyOnFailure) {
  zandrel::testing::TempDir dir;
  std::string good = dir.file("good.sv", "module m; endmodule\n");
  // The bytes FF and FE can never occur in valid UTF-8, so this file exists and can be opened but
  // its text is refused.
  std::string bad = dir.file("bad.sv", std::string("module \xFF\xFE;\n"));
  std::string folder = dir.dir("sub");
  EXPECT_EQ(*zandrel::fuzz::read_shared_text(good), "module m; endmodule\n");
  EXPECT_EQ(*zandrel::fuzz::read_shared_text(bad), "");
  // The result is dereferenced without a check here and below: a failed read must give a pointer
  // to an empty string, not a null pointer.
  EXPECT_EQ(*zandrel::fuzz::read_shared_text(folder), "");
  EXPECT_EQ(*zandrel::fuzz::read_shared_text(dir / "missing.sv"), "");
}

TEST(FuzzTextTest, PickTokenSpanDrawsOnlyWhenSomethingPasses) {
  auto tokens = zandrel::lexer::lex("class env extends base; endclass", 0);
  FuzzRng rng(7);
  auto none = zandrel::fuzz::pick_token_span(tokens, [](const zandrel::Token&) { return false; }, rng);
  EXPECT_FALSE(none.has_value());
  FuzzRng fresh(7);
  // A generator that has not been used gives the same next value, which shows that the call
  // without a passing token took no draw. A wasted draw would shift every later choice made from
  // the same seed.
  EXPECT_EQ(rng.next(), fresh.next());

  FuzzRng pick(7);
  // The mirror has the same seed as pick, so its below(2) predicts the choice: 0 means env, 1
  // means base. Span ends are exclusive.
  FuzzRng mirror(7);
  auto idents = [](const zandrel::Token& t) { return t.kind == zandrel::TokenKind::Ident; };
  auto span = zandrel::fuzz::pick_token_span(tokens, idents, pick);
  ASSERT_TRUE(span.has_value());
  // env (6..9) and base (18..22) pass; the draw picks among those two.
  const std::pair<std::uint32_t, std::uint32_t> spans[] = {{6, 9}, {18, 22}};
  EXPECT_EQ(*span, spans[mirror.below(2)]);
}

TEST(FuzzTextTest, SplitAtOffsetsCutsAndRefusesBadOffsets) {
  std::vector<std::string> pieces;
  // Pieces run between neighbouring offsets, so four offsets give three pieces: [0,3) is "abc",
  // [3,3) is empty and [3,8) is "defgh". Equal offsets are allowed.
  const std::uint32_t offsets[] = {0, 3, 3, 8};
  zandrel::fuzz::split_at_offsets("abcdefgh", offsets, pieces);
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "", "defgh"}));

  std::vector<std::string> ignored;
  // The text has 8 bytes, so 8 is the last valid offset and 9 is refused.
  const std::uint32_t past[] = {0, 9};
  EXPECT_THROW(zandrel::fuzz::split_at_offsets("abcdefgh", past, ignored), zandrel::panic::InternalError);
  // The two-byte character fills bytes 1 and 2, so a cut at 2 would split it in half.
  const std::uint32_t inside[] = {0, 2};
  EXPECT_THROW(zandrel::fuzz::split_at_offsets("a\xC3\xA9", inside, ignored), zandrel::panic::InternalError);
  const std::uint32_t backwards[] = {4, 2};
  EXPECT_THROW(zandrel::fuzz::split_at_offsets("abcdefgh", backwards, ignored), zandrel::panic::InternalError);
  // None of the three refused calls left a piece behind in the output.
  EXPECT_TRUE(ignored.empty());
  EXPECT_EQ(zandrel::fuzz::channel_name(FuzzChannel::Disk), "Disk");
}

TEST(FuzzDiffTest, LineDiffHunks) {
  using zandrel::fuzz::line_diff;
  std::vector<std::string> ab = {"a", "b"};
  std::vector<std::string> ba = {"b", "a"};
  EXPECT_TRUE(line_diff(ab, ab).empty());
  // On a tie the new side advances first.
  EXPECT_EQ(line_diff(ab, ba), (std::vector<DiffHunk>{{{}, 0, {"b"}}, {{"b"}, 1, {}}}));
  std::vector<std::string> abc = {"a", "b", "c"};
  // A hunk holds the removed lines, a zero-based start in the old lines, and the added lines. For
  // a pure insertion at the end the start equals the old line count, here 2.
  EXPECT_EQ(line_diff(ab, abc), (std::vector<DiffHunk>{{{}, 2, {"c"}}}));
  std::vector<std::string> axc = {"a", "x", "c"};
  EXPECT_EQ(line_diff(abc, axc), (std::vector<DiffHunk>{{{"b"}, 1, {"x"}}}));
  // Two scattered changes give two hunks; the common prefix and suffix are kept out.
  auto old_lines = numbered_lines("l", 30);
  auto new_lines = old_lines;
  new_lines[5] = "changed";
  // The change at index 5 kept the line count, so the line erased here is still l20 and its hunk
  // starts at old index 20.
  new_lines.erase(new_lines.begin() + 20);
  EXPECT_EQ(line_diff(old_lines, new_lines),
            (std::vector<DiffHunk>{{{"l5"}, 5, {"changed"}}, {{"l20"}, 20, {}}}));
  // Past the table limit: one hunk of the whole middle.
  auto big_old = numbered_lines("o", 3000);
  auto big_new = numbered_lines("n", 3000);
  // The shared first line has to be stripped before the middle is given up as one hunk, so the
  // hunk starts at 1 and holds 3000 lines on each side, not 3001.
  big_old.insert(big_old.begin(), "same");
  big_new.insert(big_new.begin(), "same");
  auto hunks = line_diff(big_old, big_new);
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].start, 1u);
  EXPECT_EQ(hunks[0].removed.size(), 3000u);
  EXPECT_EQ(hunks[0].added.size(), 3000u);
}

TEST(FuzzDiffTest, PrintTextDiff) {
  auto diff = [](std::string_view a, std::string_view b) {
    std::string out;
    zandrel::fuzz::print_text_diff(a, b, out);
    return out;
  };
  EXPECT_EQ(diff("a\nb\n", "a\nb\n"), "");
  EXPECT_EQ(diff("a\nb\n", "a\nb\nc\n"), "    @@ line 3\n    + c\n");
  EXPECT_EQ(diff("a\nold\nz\n", "a\nnew\nz\n"), "    @@ line 2\n    - old\n    + new\n");
  EXPECT_EQ(diff("a\nb\n", "b\na\n"), "    @@ line 1\n    + b\n    @@ line 2\n    - b\n");
  // The lines are equal once split, so there is no hunk to print, yet the texts differ. The note
  // keeps that from looking like no change; a missing final newline gets the same note.
  EXPECT_EQ(diff("a\nb\n", "a\r\nb\r\n"), "    (line endings changed)\n");
  EXPECT_EQ(diff("a\nb", "a\nb\n"), "    (line endings changed)\n");

  // Each side of a hunk is cut at 12 lines on its own, and the rest is counted: 20 - 12 = 8
  // removed and 15 - 12 = 3 added.
  std::string expected = "    @@ line 1\n";
  for (int i = 0; i < 12; ++i) expected += "    - old" + std::to_string(i) + "\n";
  expected += "    - ... 8 more lines\n";
  for (int i = 0; i < 12; ++i) expected += "    + new" + std::to_string(i) + "\n";
  expected += "    + ... 3 more lines\n";
  EXPECT_EQ(diff(joined(numbered_lines("old", 20)), joined(numbered_lines("new", 15))), expected);
}

TEST(FuzzReproducerTest, ShapesOfTheText) {
  std::vector<std::string> thirteen;
  // Thirteen is one more than the 12 differences that are printed, so the cut shows as "... 1
  // more".
  for (int i = 1; i <= 13; ++i) thirteen.push_back("difference " + std::to_string(i));
  std::vector<FuzzEdit> edits(1);  // an edit without steps
  std::string text = zandrel::fuzz::print_reproducer("/proj", 3, 9, {}, edits, thirteen);
  std::string expected =
      "reproducer (seed 3, step 9):\n"
      "  start: the files on disk, nothing open\n"
      "  edit 1 (then an incremental update):\n"
      "  differences:\n";
  for (int i = 1; i <= 12; ++i) expected += "    difference " + std::to_string(i) + "\n";
  expected += "    ... 1 more\n";
  EXPECT_EQ(text, expected);
}

TEST(FuzzReproducerTest, GoldenTwoEditReproducerOverTheFifoExample) {
  namespace fs = std::filesystem;
  const fs::path examples = fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  zandrel::testing::TempDir scratch;
  const std::string root = scratch.dir("fifo");
  fs::copy(examples, root, fs::copy_options::recursive);
  const std::string pkg = root + "/rtl/fifo_pkg.sv";
  const std::string top = root + "/tb/tb_top.sv";
  SharedText pkg_disk = zandrel::fuzz::read_shared_text(pkg);
  SharedText top_disk = zandrel::fuzz::read_shared_text(top);
  // The replacement below relies on this text. If it were missing, find would give npos and
  // replace would throw instead of the test failing with a clear message.
  ASSERT_NE(pkg_disk->find("DEPTH = 16;"), std::string::npos);

  // The package is open with an unsaved change; the testbench top is open as on disk.
  std::string pkg_open = *pkg_disk;
  pkg_open.replace(pkg_open.find("DEPTH = 16;"), 11, "DEPTH = 32;");
  // The top is added before the package, but the expected text lists the package first, so the
  // output order does not follow insertion. A file open with its disk text prints as a bare path
  // without a hunk.
  OpenTexts start;
  start[top] = top_disk;
  start[pkg] = fuzz_shared(pkg_open);

  std::string pkg_edited = pkg_open;
  // Replacing zero characters inserts the new line in front of the first typedef line.
  pkg_edited.replace(pkg_edited.find("  typedef"), 0, "  localparam int unsigned SPARE = 1;\n");
  // Each step's before text is the after text of the step before it. Closing brings back the disk
  // text, so the second edit undoes both the unsaved DEPTH change and the added SPARE line.
  std::vector<FuzzEdit> edits = {
      {FuzzStep{pkg, "insert_line", FuzzChannel::Editor, fuzz_shared(pkg_open), fuzz_shared(pkg_edited)}},
      {FuzzStep{pkg, "close", FuzzChannel::Close, fuzz_shared(pkg_edited), pkg_disk}},
  };
  const std::vector<std::string> differences = {
      "rtl/fifo_pkg.sv: problems differ", "hover at rtl/fifo_pkg.sv:5:30 differs"};

  std::string text = zandrel::fuzz::print_reproducer(root, 11, 2, start, edits, differences);
  const std::string expected =
      "reproducer (seed 11, step 2):\n"
      "  start: the files on disk, with these files open in the editor:\n"
      "  rtl/fifo_pkg.sv\n"
      "    @@ line 4\n"
      "    -   localparam int unsigned DEPTH = 16;\n"
      "    +   localparam int unsigned DEPTH = 32;\n"
      "  tb/tb_top.sv\n"
      "  edit 1 (then an incremental update):\n"
      "  insert_line rtl/fifo_pkg.sv (Editor)\n"
      "    @@ line 6\n"
      "    +   localparam int unsigned SPARE = 1;\n"
      "  edit 2 (then an incremental update):\n"
      "  close rtl/fifo_pkg.sv (Close)\n"
      "    @@ line 4\n"
      "    -   localparam int unsigned DEPTH = 32;\n"
      "    +   localparam int unsigned DEPTH = 16;\n"
      "    @@ line 6\n"
      "    -   localparam int unsigned SPARE = 1;\n"
      "  differences:\n"
      "    rtl/fifo_pkg.sv: problems differ\n"
      "    hover at rtl/fifo_pkg.sv:5:30 differs\n";
  EXPECT_EQ(text, expected);
}

}  // namespace
