/*
 * Answers small questions about tokens and source text for the code that writes method skeletons.
 * The token scans compare kind as well as spelling, so an identifier can't pass for a keyword. For
 * the implement action, `last_endclass` finds where to insert, `first_non_space` tells whether
 * that line is shared, and `member_indent` gives the depth of the new lines.
 */
#include "analysis/ide/overrides/overrides.h"

#include "base/utf8.h"

namespace zandrel::overrides {

namespace {

bool is_keyword(const lexer::Token& token, std::string_view text) { return token.is(lexer::TokenKind::Keyword, text); }

}  // namespace

const lexer::Token* skip_lifetime(std::span<const lexer::Token> tokens, std::size_t& pos) {
  while (pos < tokens.size()) {
    const lexer::Token& token = tokens[pos++];
    if (!is_keyword(token, "automatic") && !is_keyword(token, "static")) return &token;
  }
  return nullptr;
}

bool is_void(const lexer::Token& token) { return is_keyword(token, "void"); }

std::optional<std::size_t> last_endclass(std::span<const lexer::Token> tokens) {
  // The test comes before the decrement, so index 0 is still visited and an empty list ends at
  // once without wrapping.
  for (std::size_t i = tokens.size(); i-- > 0;)
    if (is_keyword(tokens[i], "endclass")) return i;
  return std::nullopt;
}

std::optional<char32_t> first_non_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    if (!utf8::is_white_space(d.code_point)) return d.code_point;
    i += d.length;
  }
  return std::nullopt;
}

std::string snippet_text(std::string_view text, bool snippet) {
  if (!snippet) return std::string(text);
  std::string out;
  out.reserve(text.size());
  append_snippet_text(out, text);
  return out;
}

void append_snippet_text(std::string& out, std::string_view text) {
  // One pass gives the same text as the three replacements in turn ("\"
  // first), since an inserted backslash is never read again. The runs
  // between escapes are copied whole.
  std::size_t from = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c != '\\' && c != '$' && c != '}') continue;
    out.append(text.data() + from, at - from);
    out += '\\';
    // The run restarts at the escaped character itself, which is copied with the next run after
    // its backslash: `a$b}` becomes `a\$b\}`.
    from = at;
  }
  out.append(text.data() + from, text.size() - from);
}

std::optional<std::string> member_indent(const world::World& world, world::UnitId unit, ast::ItemId cls,
                                         FileId file, std::string_view text, std::uint32_t class_line_start,
                                         std::string_view class_indent, std::span<const ast::ItemId> members) {
  const std::uint32_t class_start = world::item(world, unit, cls).span.start;
  for (const ast::ItemId id : members) {
    const ast::Item& member = world::item(world, unit, id);
    if (member.flags & ast::ItemFlags::kParameterPort) continue;
    const Span& s = member.span;
    if (s.file != file || s.end > text.size() || s.start > s.end || s.start <= class_start) continue;
    // s.start > class_start, so a byte stands before the member.
    const std::size_t feed = text.rfind('\n', s.start - 1);
    const std::uint32_t line_start = feed == std::string_view::npos ? 0 : static_cast<std::uint32_t>(feed + 1);
    // Passes over members on the class's own first line and members at column 0, which have no
    // indentation to copy.
    if (line_start <= class_line_start || line_start == s.start) continue;
    const std::string_view indent = text.substr(line_start, s.start - line_start);
    // Other text before the member means it isn't first on its line, like the second of `int a;
    // int b;`.
    if (indent.find_first_not_of(" \t") != std::string_view::npos) continue;
    // Only lengths are compared, so the answer need not begin with `class_indent`;
    // `implement_actions` tests for that itself.
    if (indent.size() <= class_indent.size()) continue;
    return std::string(indent);
  }
  return std::nullopt;
}

}  // namespace zandrel::overrides
