// The override and implement-method actions of a class: the token and text
// scans their method skeletons are built from (the return type after
// "function", the class's last "endclass", the indentation of the class's
// members, the escaping of snippet text). Each is a pure function of its
// arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/world.h"
#include "syntax/lexer.h"

namespace zandrel::overrides {

// From `pos`, the first token that is not the keyword "automatic" or
// "static" (any other token, an identifier included, is the answer); `pos`
// is left just after it. Null when only such keywords remain, with `pos` at
// the end. Used after the keyword "function" to reach the return type.
const lexer::Token* skip_lifetime(std::span<const lexer::Token> tokens, std::size_t& pos);

// True for the keyword "void" (not for an identifier that merely starts so).
bool is_void(const lexer::Token& token);

// The index of the last keyword "endclass", scanning from the end.
std::optional<std::size_t> last_endclass(std::span<const lexer::Token> tokens);

// The first code point of the text that is not Unicode White_Space
// (`utf8::is_white_space`); invalid bytes read as U+FFFD.
std::optional<char32_t> first_non_space(std::string_view text);

// With `snippet`, the text with a backslash written before each "\", "$" and
// "}" (the snippet syntax's escapes; "{" needs none); without, a copy.
std::string snippet_text(std::string_view text, bool snippet);

// The indentation that generated members of a class take from its existing
// ones: the text before the first of `members` (in order) that stands at
// the start of a line of its own after the class's first line, indented by
// spaces and tabs only and deeper than `class_indent`. Members of the
// parameter port list, and members outside `file` or not after the class's
// start, are passed over. `text` is the text of `file`; `class_line_start`
// the offset of the line on which the class begins. None when no member
// qualifies (the caller picks its own default).
std::optional<std::string> member_indent(const world::World& world, world::UnitId unit, ast::ItemId cls,
                                         FileId file, std::string_view text, std::uint32_t class_line_start,
                                         std::string_view class_indent, std::span<const ast::ItemId> members);

}  // namespace zandrel::overrides
