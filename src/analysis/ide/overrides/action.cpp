// The action that implements every pure virtual method a class still lacks:
// skeletons inserted just before the class's `endclass`, indented like the
// class's members, in the file's own line ending. Anything missing on the
// way (no class, nothing to implement, a header that cannot be rewritten)
// answers no action rather than a partial one.
#include <fmt/format.h>

#include "analysis/ide/ide.h"
#include "analysis/ide/overrides/overrides.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::overrides {

namespace {

using world::ItemRef;

// The enclosing class must be a plain class (an interface class is turned down) and must begin in
// `file` itself, because every offset used later indexes that file's text and the edit goes there.
std::optional<ItemRef> implement_class_at(const world::World& world, FileId file, std::uint32_t offset) {
  const std::optional<world::UnitId> unit = world::unit_of_file(world, file);
  if (!unit) return std::nullopt;
  const ast::ItemId inner = resolve::item_at_offset(world, *unit, file, offset);
  const resolve::OptRef cls = resolve::enclosing_class(world, *unit, inner);
  if (!cls) return std::nullopt;
  const ast::Item& item = world::item(world, cls->unit, cls->item);
  if (item.kind != ast::ItemKind::Class || item.span.file != file) return std::nullopt;
  return cls;
}

// A newline standing at `offset` itself isn't counted, as the search starts one byte earlier: in
// "ab\ncd" both 3 and 4 give 3. Offset 0 is handled apart because `offset - 1` would wrap round
// and search the whole text.
std::size_t action_line_start(std::string_view text, std::size_t offset) {
  const std::size_t feed = offset == 0 ? std::string_view::npos : text.rfind('\n', offset - 1);
  return feed == std::string_view::npos ? 0 : feed + 1;
}

// UTF-8 continuation bytes have the form 10xxxxxx, so a cut before one would split a code point.
// The offset must not exceed the text size; the caller checks that first.
bool action_on_boundary(std::string_view text, std::size_t offset) {
  return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// The offset of the class's closing `endclass` in the file, when nothing but
// an end label follows it.
std::optional<std::uint32_t> implement_endclass_offset(std::string_view class_text, std::uint32_t class_start) {
  const std::vector<lexer::Token> tokens = lexer::lex(class_text, 0);
  const std::optional<std::size_t> end = last_endclass(tokens);
  if (!end) return std::nullopt;
  // Tokens left after the keyword: 0 for a bare `endclass`, 2 for `endclass : pkt`. Any other tail
  // gives no offset.
  const std::size_t after = tokens.size() - *end - 1;
  if (after != 0 &&
      !(after == 2 && tokens[*end + 1].is(lexer::TokenKind::Punct, ":") &&
        tokens[*end + 2].kind == lexer::TokenKind::Ident))
    return std::nullopt;
  // The class text was lexed on its own from 0, so the class's start is added back to get a file
  // offset.
  return class_start + tokens[*end].span.start;
}

std::string implement_title(std::span<const OverrideCandidate> methods) {
  if (methods.size() == 1) return fmt::format("Implement pure virtual method {}", methods.front().name.view());
  std::string names;
  for (const OverrideCandidate& m : methods) {
    if (!names.empty()) names += ", ";
    names += m.name.view();
  }
  return fmt::format("Implement {} pure virtual methods ({})", methods.size(), names);
}

}  // namespace

std::optional<ImplementAction> implement_actions(const world::World& world, FileId file, std::uint32_t offset) {
  const resolve::session_guard session(world);
  const std::optional<ItemRef> cls = implement_class_at(world, file, offset);
  if (!cls) return std::nullopt;

  std::vector<OverrideCandidate> methods = override_candidates(world, cls->unit, cls->item);
  // The candidates also hold the constructor and virtual methods that already have a body. Methods
  // of interface classes carry `pure` too and stay.
  std::erase_if(methods, [](const OverrideCandidate& c) { return !c.pure; });
  if (methods.empty()) return std::nullopt;

  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  // A single CRLF anywhere makes the whole insertion use CRLF.
  const std::string_view line_end = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  const ast::Item& item = world::item(world, cls->unit, cls->item);
  const Span& span = item.span;
  // The range tests come first, so that the boundary tests read inside the text and the length
  // passed to `substr` can't wrap.
  if (span.start > span.end || span.end > text.size() || !action_on_boundary(text, span.start) ||
      !action_on_boundary(text, span.end))
    return std::nullopt;

  const std::optional<std::uint32_t> endclass =
      implement_endclass_offset(text.substr(span.start, span.end - span.start), span.start);
  if (!endclass) return std::nullopt;
  const std::size_t endclass_line = action_line_start(text, *endclass);
  // True for `class A; endclass`, where text stands before the keyword on its line. The insertion
  // then goes right at the keyword instead of at the start of its line.
  const bool shares_line = first_non_space(text.substr(endclass_line, *endclass - endclass_line)).has_value();

  const std::size_t class_line = action_line_start(text, span.start);
  const std::string class_indent = ide::leading_blanks(text.substr(class_line));
  const std::string member = member_indent(world, cls->unit, cls->item, file, text, static_cast<std::uint32_t>(class_line),
                                           class_indent, item.children)
                                 .value_or(class_indent + "  ");
  // One indentation level: a class at two spaces with members at four gives two. A member indent
  // that doesn't begin with the class's, such as tabs against spaces, falls back to two spaces.
  const std::string step = member.starts_with(class_indent) ? member.substr(class_indent.size()) : "  ";

  std::string insert;
  if (shares_line) insert += line_end;
  for (const OverrideCandidate& method : methods) {
    // Skeletons are requested with "\n" whatever the file uses; the loop below splits them there
    // and writes `line_end` instead.
    const std::optional<std::string> skeleton = method_skeleton(world, method, cls->unit, cls->item, step, "\n", false);
    if (!skeleton) return std::nullopt;
    // Leaves an empty line before each method, since the insertion is at a line start here: by its
    // position, by the break added above, or by the previous method's last line end.
    insert += line_end;
    std::string_view rest = *skeleton;
    while (!rest.empty()) {
      const std::size_t feed = rest.find('\n');
      std::string_view line = rest.substr(0, feed);
      if (line.ends_with('\r')) line.remove_suffix(1);
      insert += member;
      insert += line;
      insert += line_end;
      rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    }
  }
  // The last skeleton line ended with a break, so `endclass` now begins a line of its own and
  // needs the class's indentation.
  if (shares_line) insert += class_indent;

  const auto at = static_cast<std::uint32_t>(shares_line ? *endclass : endclass_line);
  ImplementAction action;
  action.title = implement_title(methods);
  action.edits.emplace_back(Span{file, at, at}, std::move(insert));
  return action;
}

}  // namespace zandrel::overrides
