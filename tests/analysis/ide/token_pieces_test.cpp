// Semantic token pieces: a span is cut at line ends into one record per
// line, in UTF-16 characters. Checked on small texts and over every
// multi-line item of the generated benchmark corpus and of a CR LF copy of
// the example project.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/ide/token_pieces.h"
#include "analysis/world/world.h"
#include "project/loading.h"
#include "project/project.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by diagnostics/clean_test.cpp.
#include "../../../bench/synthetic_project.h"

namespace zandrel::ide {
namespace {

namespace fs = std::filesystem;

std::vector<AbsoluteToken> pieces(std::string_view text, std::uint32_t start, std::uint32_t end,
                                  std::uint32_t type = 7, std::uint32_t modifiers = 0b101) {
  const span::LineIndex index = span::line_index(text);
  std::vector<AbsoluteToken> out;
  token_pieces(index, text, start, end, type, modifiers, out);
  return out;
}

std::uint32_t at(std::string_view text, std::string_view what) {
  const std::size_t found = text.find(what);
  EXPECT_NE(found, std::string_view::npos) << what;
  return static_cast<std::uint32_t>(found);
}

using Tokens = std::vector<AbsoluteToken>;

TEST(TokenPieces, OneRecordPerLine) {
  const std::string text =
      "module m;\n"
      "  // first\n"
      "  /* a block\n"
      "     comment\n"
      "   */ wire w;\n";
  const std::uint32_t start = at(text, "/*");
  const std::uint32_t end = at(text, "*/") + 2;
  EXPECT_EQ(pieces(text, start, end), (Tokens{{2, 2, 10, 7, 5}, {3, 0, 12, 7, 5}, {4, 0, 5, 7, 5}}));
  // One line: one record; empty or reversed spans: none.
  EXPECT_EQ(pieces(text, at(text, "wire"), at(text, "wire") + 4, 1, 0), (Tokens{{4, 6, 4, 1, 0}}));
  EXPECT_EQ(pieces(text, start, start), Tokens{});
  EXPECT_EQ(pieces(text, end, start), Tokens{});
  EXPECT_EQ(pieces(text, start + 1, start), Tokens{});
  // Starting on the line feed: only the following lines.
  const std::uint32_t feed = at(text, "block\n") + 5;
  EXPECT_EQ(pieces(text, feed, end), (Tokens{{3, 0, 12, 7, 5}, {4, 0, 5, 7, 5}}));
  // Ending at a line's first byte: that line gives nothing.
  EXPECT_EQ(pieces(text, start, at(text, "   */")), (Tokens{{2, 2, 10, 7, 5}, {3, 0, 12, 7, 5}}));
  // Empty lines in between give nothing; a span to the end of a text
  // without a final line feed ends there.
  EXPECT_EQ(pieces("a\n\n\nbc", 0, 6), (Tokens{{0, 0, 1, 7, 5}, {3, 0, 2, 7, 5}}));
  // Offsets past the end are taken as the end.
  EXPECT_EQ(pieces("a\nbc", 0, 99), (Tokens{{0, 0, 1, 7, 5}, {1, 0, 2, 7, 5}}));
}

TEST(TokenPieces, CarriageReturnIsCoveredAndCharactersAreUtf16) {
  const std::string crlf =
      "module m;\r\n"
      "  /* a block\r\n"
      "     comment\r\n"
      "   */ wire w;\r\n";
  EXPECT_EQ(pieces(crlf, at(crlf, "/*"), at(crlf, "*/") + 2),
            (Tokens{{1, 2, 11, 7, 5}, {2, 0, 13, 7, 5}, {3, 0, 5, 7, 5}}));
  // A span starting on the "\r": that character is its first line's piece.
  EXPECT_EQ(pieces(crlf, at(crlf, "\r"), at(crlf, "  /*") + 1), (Tokens{{0, 9, 1, 7, 5}, {1, 0, 1, 7, 5}}));

  // U+1D11E takes 4 bytes and 2 units, U+00E9 2 bytes and 1 unit.
  const std::string text = "s = \"\xF0\x9D\x84\x9E\xC3\xA9\";\n/* \xF0\x9D\x84\x9E\n\xC3\xA9 */";
  EXPECT_EQ(pieces(text, at(text, "\""), at(text, ";")), (Tokens{{0, 4, 5, 7, 5}}));
  EXPECT_EQ(pieces(text, at(text, "/*"), static_cast<std::uint32_t>(text.size())),
            (Tokens{{1, 0, 5, 7, 5}, {2, 0, 4, 7, 5}}));
}

// ---- Every multi-line item of real projects ----

// UTF-16 units of a valid UTF-8 text.
std::uint32_t utf16_length(std::string_view text) {
  std::uint32_t units = 0;
  for (const unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;
    if (c >= 0xF0) ++units;
  }
  return units;
}

struct Checked {
  std::size_t spans = 0;
  std::size_t pieces = 0;
  std::size_t carriage_returns = 0;  // spans whose pieces cover a "\r"
};

// Cuts the span of every item of every unit that covers several lines and
// checks the pieces against the text itself.
Checked check_all_items(const world::World& w) {
  Checked checked;
  for (world::UnitId u = 1; u < w.units.size(); ++u) {
    const ast::Ast& ast = *world::unit(w, u).ast;
    for (const ast::Item& item : ast.items) {
      const Span s = item.span;
      if (s.file == kNoFile || s.end <= s.start) continue;
      const world::SharedSourceFile source = world::source_file(w, s.file);
      if (!source || !source->text || s.end > source->text->size()) continue;
      const std::string_view text = *source->text;
      const std::string_view covered = text.substr(s.start, s.end - s.start);
      const auto feeds = static_cast<std::uint32_t>(std::count(covered.begin(), covered.end(), '\n'));
      if (feeds == 0) continue;
      const span::LineIndex& index = world::init_line_index(*source);
      std::vector<AbsoluteToken> out;
      token_pieces(index, text, s.start, s.end, 3, 1, out);
      ++checked.spans;
      checked.pieces += out.size();
      std::uint32_t total = 0;
      for (const AbsoluteToken& t : out) {
        // Within its line, the line feed excluded.
        const std::uint32_t line_start = index.line_starts.at(t.line);
        const std::uint32_t line_end =
            t.line + 1 < index.line_count() ? index.line_starts[t.line + 1] - 1 : static_cast<std::uint32_t>(text.size());
        const std::uint32_t line_units = utf16_length(text.substr(line_start, line_end - line_start));
        EXPECT_GT(t.length, 0u);
        EXPECT_LE(t.character + t.length, line_units) << w.vfs->path(s.file) << " line " << t.line;
        EXPECT_EQ(t.type, 3u);
        EXPECT_EQ(t.modifiers, 1u);
        total += t.length;
      }
      EXPECT_EQ(total, utf16_length(covered) - feeds) << w.vfs->path(s.file) << " " << span::to_debug(s);
      // Lines in order, each once.
      for (std::size_t i = 1; i < out.size(); ++i) EXPECT_LT(out[i - 1].line, out[i].line);
      if (covered.find("\r\n") != std::string_view::npos) ++checked.carriage_returns;
    }
  }
  return checked;
}

world::World load(const std::string& root) {
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  EXPECT_FALSE(p.invocations.empty());
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
}

TEST(TokenPieces, EveryMultiLineItemOfTheGeneratedCorpus) {
  const std::string root = (fs::temp_directory_path() / "zandrel-token-pieces-corpus").string();
  std::error_code ec;
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 4000;
  options.seed = 7;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = load(root);
  ASSERT_GT(w.units.size(), 5u);
  const Checked checked = check_all_items(w);
  EXPECT_GT(checked.spans, 500u);
  EXPECT_GT(checked.pieces, 3 * checked.spans);
  fs::remove_all(root, ec);
}

TEST(TokenPieces, EveryMultiLineItemOfTheExampleWithCrLfLines) {
  const fs::path from = fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  const fs::path root = fs::temp_directory_path() / "zandrel-token-pieces-crlf";
  std::error_code ec;
  fs::remove_all(root, ec);
  std::size_t copied = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(from)) {
    if (!e.is_regular_file()) continue;
    const fs::path to = root / fs::relative(e.path(), from);
    fs::create_directories(to.parent_path());
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string crlf;
    for (const char c : text.str()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::ofstream(to, std::ios::binary) << crlf;
    ++copied;
  }
  ASSERT_GE(copied, 7u);
  const world::World w = load(root.string());
  const Checked checked = check_all_items(w);
  EXPECT_GT(checked.spans, 30u);
  EXPECT_EQ(checked.carriage_returns, checked.spans);
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::ide
