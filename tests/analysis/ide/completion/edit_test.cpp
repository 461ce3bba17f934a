// Answers while edits are pending: the line test between the analysed and the
// editor's text, the body test in the analysed snapshot, and a replay of
// typing inside the example FIFO testbench.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/loaded_folder.h"

namespace zandrel::completion {
namespace {

using diagnostics::testing::Fixture;

// Adds whole comment lines until the block holds at least `bytes` bytes, so it may run over by
// part of a line; 0 gives an empty string. The words must stay free of semicolons, since the unit
// below uses the block to push the last statement end out of reach of the next statement.
std::string pending_comment_block(std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += "    // padding that holds no statement end, only words and more words\n";
  return out;
}

// A datapath unit: continuous assigns, a function whose body calls a macro
// over two lines, a line continued by "\", and a statement separated from the
// previous one by a long comment.
std::string pending_unit_text() {
  // The tests find their places here by the first match of a piece of text, so a new line must not
  // repeat an earlier needle. For example "  A + B\n" with two leading blanks matches the line
  // after the continued `define, because the mu_call line has only one blank before its A.
  return "// scaling unit of the fifo datapath\n"
         "`define mu_call(A, B) A + B\n"
         "package scale_pkg;\n"
         "  typedef enum {IDLE, BUSY} state_e;\n"
         "`define mu_sum(A, B) \\\n"
         "  A + B\n"
         "endpackage\n"
         "module scaler #(parameter int W = 8) (input logic clk, input logic [W-1:0] d, output logic [W-1:0] q);\n"
         "  import scale_pkg::*;\n"
         "  logic [W-1:0] r;\n"
         "  assign q = r;\n"
         "  function automatic int scale(int a, int b);\n"
         "    int acc;\n"
         "    acc = a * b;\n"
         "    acc = acc + `mu_call(a,\n"
         "                         b);\n"
         "    $display(\"acc=%0d\", acc);\n"
         "    acc = acc + 1; /* rounded */\n"
         "    acc = acc - a;\n" +
         pending_comment_block(4200) +
         "    acc = acc ^ b;\n"
         "    return acc;\n"
         "  endfunction\n"
         "  always_ff @(posedge clk) begin\n"
         "    r <= scale(d, 2);\n"
         "  end\n"
         "endmodule\n";
}

// The text with the first `from` replaced by `to`, and the line it is on.
struct PendingEdit {
  std::string text;
  // Counted from 0. The number holds in both texts, because everything before the match is
  // unchanged.
  std::uint32_t line = 0;
};

PendingEdit pending_edit(const std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  PendingEdit edit{text, static_cast<std::uint32_t>(std::count(text.begin(), text.begin() + at, '\n'))};
  edit.text.replace(at, from.size(), to);
  return edit;
}

// The result is a view into `text`, which must outlive it, and leaves out the line feed; a last
// line without one runs to the end. The line must exist, as the optional from line_start is read
// unchecked.
std::string_view pending_line_of(std::string_view text, std::uint32_t line) {
  std::size_t s = *line_start(line, text);
  return text.substr(s, text.find('\n', s) == std::string_view::npos ? std::string_view::npos
                                                                      : text.find('\n', s) - s);
}

TEST(CompletionEditRegion, AcceptsOnlyEditsThatKeepTheStructure) {
  Fixture f;
  const std::string old_text = pending_unit_text();
  const world::World w = f.build({{"/ws/scaler.sv", old_text}});
  const FileId file = f.file("/ws/scaler.sv");
  struct Case {
    std::string_view why;
    std::string_view from;
    std::string_view to;
    bool region;  // edit_region answers
    // Compared only when a region is expected; in the other rows it is false and goes unread.
    bool body;    // within_one_body of the region's line
  };
  const Case cases[] = {
      {"an identifier character in a body's assignment", "acc = a * b;", "acc = a * bx;", true, true},
      {"an identifier that starts with a structural keyword", "acc = a * b;", "acc = a * end_of_x;", true, true},
      {"the previous statement farther back than the window", "acc = acc ^ b;", "acc = acc ^ bb;", false,
       false},
      {"line 0 has no statement before it", "// scaling unit", "// scalingx unit", false, false},
      {"a line break inserted", "acc = a * b;", "acc = a\n * b;", false, false},
      {"a line break deleted", "acc = a * b;\n", "acc = a * b;", false, false},
      {"typing a semicolon", "acc = a * b;", "acc = a * b;;", false, false},
      {"typing begin", "acc = a * b;", "acc = a * b; begin", false, false},
      {"typing inside a string", "acc=%0d", "acc=%0dx", false, false},
      {"a line holding a block comment", "acc = acc + 1;", "acc = acc + 12;", false, false},
      {"a line after a continued line", "  A + B\n", "  A + Bx\n", false, false},
      {"a macro call still open at the line", "                         b);", "                         bx);", false,
       false},
      {"a continuous assignment outside any body", "assign q = r;", "assign q = rx;", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const PendingEdit edit = pending_edit(old_text, c.from, c.to);
    const std::optional<EditRegion> region = edit_region(old_text, edit.text, edit.line);
    ASSERT_EQ(region.has_value(), c.region);
    // The assertion above has matched the answer to the row, so a missing region is the expected
    // end of this case.
    if (!region) continue;
    EXPECT_EQ(region->line_start, *line_start(edit.line, old_text));
    EXPECT_EQ(region->old_line, pending_line_of(old_text, edit.line));
    EXPECT_EQ(region->new_line, pending_line_of(edit.text, edit.line));
    // The world was built from the old text, so the range is the old line's, without its line
    // feed. The continuous assignment gets a region and still fails here, which shows that the two
    // tests are separate conditions.
    EXPECT_EQ(ide::within_one_body(w, file, region->line_start,
                                   region->line_start + static_cast<std::uint32_t>(region->old_line.size())),
              c.body);
  }
}

TEST(CompletionEditRegion, StatementWindowEndsAtFourKilobytes) {
  // The last ";" exactly kStatementLookBack bytes before the line, then one
  // byte further back.
  for (const std::uint32_t gap : {kStatementLookBack, kStatementLookBack + 1}) {
    const std::string before = "x = 1;" + std::string(gap - 2, ' ') + "\n";
    ASSERT_EQ(before.size() - before.find(';'), gap);
    EXPECT_EQ(edit_region(before + "  y = a;\n", before + "  y = ab;\n", 1).has_value(), gap == kStatementLookBack)
        << gap;
  }
  // A window that starts inside a two-byte character begins after it.
  const std::string wide = "\xC3\xA9;" + std::string(kStatementLookBack - 3, ' ') + "\n";
  // One byte longer than the window, so the window opens at byte 1, the second half of the
  // character. The semicolon at byte 2 is still inside and must be found.
  ASSERT_EQ(wide.size(), kStatementLookBack + 1);
  EXPECT_TRUE(edit_region(wide + "  y = a;\n", wide + "  y = ab;\n", 1));
}

TEST(CompletionEditRegion, LineTextHelpers) {
  EXPECT_EQ(line_start(0, ""), 0u);
  EXPECT_EQ(line_start(2, "a\r\nb\nc"), 5u);
  EXPECT_EQ(line_start(3, "a\r\nb\nc"), std::nullopt);
  EXPECT_EQ(line_start(1, "a\rb"), std::nullopt) << "only a line feed ends a line";

  // One half of a block comment is enough to refuse a line, and a backslash still counts with
  // carriage returns after it. Plain control flow such as `if` does not.
  const struct {
    std::string_view line;
    bool changes;
  } lines[] = {
      {"    acc = a * b;", false},    {"    x = end_of_x;", false},   {"    x = y; end", true},
      {"    x = y; // endfunction", false},  // inside a comment: no keyword token
      {"    x = y; /* ", true},       {"    */ x = y;", true},         {"    s = \"a\";", true},
      {"    x = y + \\\r\r", true},   {"    x = `W;", true},           {"    typedef int t;", true},
      {"    if (a) x = 1;", false},   {"    randsequence", true},
  };
  for (const auto& l : lines) EXPECT_EQ(line_may_change_structure(l.line), l.changes) << l.line;

  EXPECT_EQ(line_shape("if (a) x = 1; else y = 2;"), (LineShape{{"if", "else"}, 2}));
  // The answer is the offset of the parenthesis that closes the first one, not the offset after
  // it; the inner pair, closed at 6, is passed over.
  EXPECT_EQ(skip_parentheses("(a, (b), c) + d"), 10u);
  EXPECT_EQ(skip_parentheses("(a, (b)"), std::nullopt);
}

TEST(CompletionEditRegion, BodyTestRefusesMacroUsesAndAdHocUnits) {
  Fixture f;
  const std::string text = pending_unit_text();
  world::World w = f.build({{"/ws/scaler.sv", text}});
  const FileId file = f.file("/ws/scaler.sv");
  const auto at = [&](std::string_view needle) { return static_cast<std::uint32_t>(text.find(needle)); };

  // Strictly inside the use only: its backquote is still in the body.
  const std::uint32_t use = at("`mu_call(a,");
  // Offsets 3 and 4 from the backquote fall within the macro's name. The empty range at the
  // backquote itself, tested next, is accepted.
  EXPECT_FALSE(ide::within_one_body(w, file, use + 3, use + 4));
  EXPECT_TRUE(ide::within_one_body(w, file, use, use));
  // Both ends in one body: the second offset in the always block is not.
  EXPECT_FALSE(ide::within_one_body(w, file, at("acc = a * b;"), at("r <= scale")));
  // An always block counts as a body just as a function does.
  EXPECT_TRUE(ide::within_one_body(w, file, at("r <= scale"), at("r <= scale") + 5));

  // The same body in an open file outside the build.
  const FileId open = f.store->set_text("/ws/scratch.sv", ide::testing::shared_text(text), 1);
  const world::World with_open = world::add_adhoc_unit(w, open);
  const std::uint32_t line = at("    acc = a * b;");
  // The control for the next line: in the same world, with the same text and offsets, the built
  // file is still accepted, so the refusal depends on the file alone. The 16 bytes are the whole
  // line without its line feed.
  ASSERT_TRUE(ide::within_one_body(with_open, file, line, line + 16));
  EXPECT_FALSE(ide::within_one_body(with_open, open, line, line + 16));
}

std::string pending_read_file(const std::string& path) {
  // Binary mode keeps line ends as they are on disk, so offsets are byte offsets. A file that
  // can't be opened gives an empty text, which the test below notices when its anchor is not
  // found.
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CompletionEditRegion, TypingAnIdentifierInTheExampleTestbench) {
  // canonical() resolves the ".." parts and symbolic links, and throws if the folder does not
  // exist.
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const std::string path = root + "/tb/fifo_tb_pkg.sv";
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const FileId file = *store->lookup(path);
  const std::string old_text = pending_read_file(path);

  // In the scoreboard's check: "want = model.pop_front();" becomes
  // "want = model.pop_front() + item_count;", one character at a time.
  const std::string anchor = "want = model.pop_front()";
  const std::size_t at = old_text.find(anchor);
  ASSERT_NE(at, std::string::npos);
  // The anchor stops before the semicolon, so the text is typed between ")" and ";" and the
  // statement stays closed at each step.
  const std::size_t cursor = at + anchor.size();
  const auto line = static_cast<std::uint32_t>(std::count(old_text.begin(), old_text.begin() + at, '\n'));
  const std::string typed = " + item_count";
  // Each of the 13 rounds starts again from the old text and inserts the first n characters: " "
  // for 1, " + i" for 4. The world is never rebuilt, so the last round is judged by the same
  // snapshot as the first.
  for (std::size_t n = 1; n <= typed.size(); ++n) {
    std::string new_text = old_text;
    new_text.insert(cursor, typed.substr(0, n));
    const std::optional<EditRegion> region = edit_region(old_text, new_text, line);
    ASSERT_TRUE(region) << n;
    const std::uint32_t s = region->line_start;
    // The region must cover the whole difference: the texts agree up to the line's start, and
    // after it once each line's own length is skipped. One offset `s` therefore serves both.
    EXPECT_EQ(old_text.substr(0, s), new_text.substr(0, s));
    EXPECT_EQ(old_text.substr(s + region->old_line.size()), new_text.substr(s + region->new_line.size()));
    EXPECT_EQ(region->old_line.find('\n'), std::string_view::npos);
    EXPECT_EQ(region->new_line.find('\n'), std::string_view::npos);
    EXPECT_TRUE(ide::within_one_body(w, file, s, s + static_cast<std::uint32_t>(region->old_line.size()))) << n;
  }
}

}  // namespace
}  // namespace zandrel::completion
