// The expansion of one recorded macro use, made again from the use's source
// text with the definition that was in force there, and its layout.
#include <algorithm>
#include <array>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/hover/internal.h"
#include "syntax/lexer.h"
#include "syntax/macro_table.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::hover {

namespace {

constexpr std::array<std::string_view, 2> kOpeningWords = {"begin", "fork"};
// Some of these, such as endtask, have no partner among the opening words, so one can arrive at
// depth 0.
constexpr std::array<std::string_view, 8> kClosingWords = {"end",     "join",    "join_any", "join_none",
                                                           "endtask", "endcase", "endclass", "endfunction"};

bool expansion_word_in(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The preprocessing settings of the unit's build invocation; empty ones for
// an invocation outside the project's list (an ad-hoc or built-in unit).
preproc::IncludeSettings expansion_settings(const world::World& world, const world::Unit& unit) {
  // A negative index must be caught before the cast below, which would turn it into a huge
  // unsigned value.
  if (!world.project || unit.invocation < 0) return {};
  const auto index = static_cast<std::size_t>(unit.invocation);
  if (index >= world.project->settings.size()) return {};
  return world.project->settings[index];
}

}  // namespace

std::optional<std::string> expand_macro_use(const world::World& world, world::UnitId unit_id, std::uint32_t index,
                                            std::uint32_t levels) {
  const world::Unit& unit = world::unit(world, unit_id);
  if (index >= unit.macro_uses.size()) return std::nullopt;
  const preproc::MacroUse& use = unit.macro_uses[index];
  // A use without a definition produced nothing; a definition made later in
  // the unit was not in force here, so the outgoing table must not stand in.
  if (!use.definition) return std::nullopt;

  const Span span = use.use_span;
  const world::SharedSourceFile source = world::source_file(world, span.file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  // The first test also keeps the length subtraction below from wrapping around.
  if (span.end < span.start || span.end > text.size() || !detail::on_char_boundary(text, span.start) ||
      !detail::on_char_boundary(text, span.end))
    return std::nullopt;

  std::vector<lexer::Token> tokens = lexer::lex(text.substr(span.start, span.end - span.start), span.file);
  // The lexer saw only the slice, so its offsets count from 0. Adding the use's start makes them
  // file offsets: 3 within a use at 100 becomes 103.
  for (lexer::Token& token : tokens) {
    token.span.start += span.start;
    token.span.end += span.start;
  }

  // Works on a copy, so the unit's own table stays unchanged. Other macros named in the body are
  // looked up in this end-of-unit table; only the used macro's definition is taken from the point
  // of use.
  MacroTable macros = unit.outgoing_macros;
  macro_table::insert(macros, use.definition);

  if (!world.vfs) return std::nullopt;
  const std::uint32_t depth = std::min<std::uint32_t>(levels, preproc::kMaxExpansionDepth);
  const std::vector<lexer::Token> expanded = preproc::expand_tokens(
      *world.vfs, expansion_settings(world, unit), span.file, std::move(tokens), std::move(macros), depth);
  return format_expansion(preproc::tokens_to_text(expanded));
}

// Expands the first recorded use that covers `offset`, going through the file's units in order.
// Both ends of a use count as inside, so between two touching uses the one recorded earlier is
// taken. When that use cannot be expanded, the result is nullopt and no later use is tried.
std::optional<std::string> expand_macro(const world::World& world, FileId file, std::uint32_t offset,
                                        std::int64_t depth) {
  const auto every_level = static_cast<std::int64_t>(preproc::kMaxExpansionDepth);
  // A negative depth means every level, as does one at or above the limit; comparing in 64 bits
  // first keeps the narrowing from changing the value.
  const auto levels = static_cast<std::uint32_t>(depth < 0 || depth >= every_level ? every_level : depth);
  for (const world::UnitId unit_id : world::units_of_file(world, file)) {
    const std::vector<preproc::MacroUse>& uses = world::unit(world, unit_id).macro_uses;
    for (std::size_t i = 0; i < uses.size(); ++i) {
      const Span& span = uses[i].use_span;
      if (span.file == file && span.start <= offset && offset <= span.end)
        return expand_macro_use(world, unit_id, static_cast<std::uint32_t>(i), levels);
    }
  }
  return std::nullopt;
}

// Lays out space-separated words as indented lines, gathering words in `line` until something ends
// it. An opening word or a word ending in ";" ends its line, and a closing word starts a new one.
// "begin a = 1; end" gives "begin", then "a = 1;" two spaces in, then "end" at the margin.
std::string format_expansion(std::string_view text) {
  std::string out;
  std::string line;
  std::size_t depth = 0;
  const auto flush = [&] {
    const std::string_view trimmed = detail::trim_start_blanks(detail::trim_end_blanks(line));
    if (!trimmed.empty()) {
      // Only the printed indent is capped; `depth` keeps the full count so that closing words
      // still step back correctly.
      out.append(2 * std::min(depth, kMaxExpansionIndent), ' ');
      out += trimmed;
      out += '\n';
    }
    line.clear();
  };

  std::size_t at = 0;
  while (at <= text.size()) {
    // Checked before each word, so the text can pass the limit by the last word and its indent;
    // what was gathered is still flushed after the loop.
    if (out.size() + line.size() > kMaxExpansionText) break;
    const std::size_t space = text.find(' ', at);
    const std::string_view word = text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at);
    if (expansion_word_in(kOpeningWords, word)) {
      line += word;
      flush();
      ++depth;
    } else if (expansion_word_in(kClosingWords, word)) {
      // The pending line belongs to the inner block, so it is written before the depth drops.
      flush();
      line += word;
      line += ' ';
      if (depth > 0) --depth;
    } else {
      line += word;
      if (word.ends_with(';'))
        flush();
      else
        line += ' ';
    }
    if (space == std::string_view::npos) break;
    at = space + 1;
  }
  flush();
  out.resize(detail::trim_end_blanks(out).size());
  return out;
}

}  // namespace zandrel::hover
