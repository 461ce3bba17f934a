// The source text of a method that overrides an inherited one.
//
// The inherited header is rewritten token by token from the source bytes:
// the lexer keeps an escaped identifier without its backslash, so the bytes
// of each token's span are copied instead. Token spans of the method's text
// count from the method's start; they are shifted by it before a recorded
// reference is looked up.
#include <fmt/format.h>

#include "analysis/ide/instances/instances.h"
#include "analysis/ide/overrides/overrides.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::overrides {

namespace {

using lexer::Token;
using lexer::TokenKind;
using world::ItemRef;

bool skeleton_keyword(const Token& token, std::string_view text) { return token.is(TokenKind::Keyword, text); }

// A method's source text, when its span lies inside its file's text on
// character boundaries.
struct SkeletonText {
  world::SharedSourceFile file;  // keeps `text` alive
  std::string_view text;
  std::uint32_t start = 0;
};

bool skeleton_on_boundary(std::string_view text, std::size_t offset) {
  return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

std::optional<SkeletonText> skeleton_method_text(const world::World& world, const Span& span) {
  world::SharedSourceFile file = world::source_file(world, span.file);
  if (!file || !file->text) return std::nullopt;
  const std::string_view all = *file->text;
  if (span.start > span.end || span.end > all.size()) return std::nullopt;
  if (!skeleton_on_boundary(all, span.start) || !skeleton_on_boundary(all, span.end)) return std::nullopt;
  const std::string_view text = all.substr(span.start, span.end - span.start);
  return SkeletonText{std::move(file), text, span.start};
}

std::string_view skeleton_token_source(std::string_view text, const Token& token) {
  return text.substr(token.span.start, token.span.end - token.span.start);
}

bool skeleton_preceded_by(std::span<const Token> tokens, std::size_t i, std::string_view punct) {
  return i > 0 && tokens[i - 1].is(TokenKind::Punct, punct);
}

// The package to write before an identifier of the inherited header, when the
// declaration it names lives in a package and the edited class would not see
// that declaration under the name.
std::optional<std::string_view> skeleton_missing_package(const world::World& world, ItemRef method, std::uint32_t start,
                                                const Token& token, world::UnitId scope_unit, ast::ItemId scope) {
  const Span at{token.span.file, start + token.span.start, start + token.span.end};
  const std::optional<ItemRef> named = views::resolve_reference_at(world, method.unit, at);
  if (!named) return std::nullopt;
  const ast::Item& item = world::item(world, named->unit, named->item);
  if (!item.has_parent()) return std::nullopt;
  const ast::Item& parent = world::item(world, named->unit, item.parent);
  if (parent.kind != ast::ItemKind::Package) return std::nullopt;
  const resolve::OptRef seen = resolve::lookup_name(world, scope_unit, scope, token.view());
  if (seen) {
    const ItemRef a = resolve::prototype_of(world, named->unit, named->item);
    const ItemRef b = resolve::prototype_of(world, seen->unit, seen->item);
    if (resolve::declaration_key(world, a.unit, a.item) == resolve::declaration_key(world, b.unit, b.item))
      return std::nullopt;
  }
  return parent.name.view();
}

// The inherited header on one line: "pure" and "extern" dropped, one space
// where the source had space or a comment, parameters replaced, packages
// added where the edited class needs them.
std::string skeleton_header(const world::World& world, const OverrideCandidate& candidate, const SkeletonText& method,
                           std::span<const Token> tokens, std::size_t header_end, const NameSet& argument_names,
                           world::UnitId scope_unit, ast::ItemId scope) {
  std::string out;
  std::optional<std::uint32_t> last_end;
  for (std::size_t i = 0; i <= header_end; ++i) {
    const Token& token = tokens[i];
    if (skeleton_keyword(token, "pure") || skeleton_keyword(token, "extern")) continue;
    if (last_end && token.span.start > *last_end) out += ' ';
    const std::string_view source = skeleton_token_source(method.text, token);
    std::uint32_t end = token.span.end;
    if (token.kind == TokenKind::Ident) {
      const auto mapped = candidate.params.find(token.view());
      if (mapped != candidate.params.end() && !skeleton_preceded_by(tokens, i, "::") && !skeleton_preceded_by(tokens, i, ".") &&
          !argument_names.contains(token.view())) {
        out += mapped->second;
        last_end = end;
        continue;
      }
      if (!skeleton_preceded_by(tokens, i, "::"))
        if (const auto package =
                skeleton_missing_package(world, candidate.method, method.start, token, scope_unit, scope)) {
          out += *package;
          out += "::";
        }
    }
    out += source;
    if (!source.empty() && source.front() == '\\') {
      out += ' ';
      ++end;
    }
    last_end = end;
  }
  return out;
}

// Whether the inherited method does something worth calling through "super":
// its body (the out-of-block one for a prototype) holds a token other than
// ";", ":", "return", the end keyword and its end label. A body that cannot
// be read counts as doing something.
bool inherited_body_has_content(const world::World& world, ItemRef method, std::string_view name) {
  ItemRef body = method;
  if (world::item(world, method.unit, method.item).flags & ast::ItemFlags::kPrototype) {
    const resolve::OptRef out_of_block = resolve::body_of_prototype(world, method.unit, method.item);
    if (!out_of_block) return true;
    body = *out_of_block;
  }
  const std::optional<SkeletonText> text = skeleton_method_text(world, world::item(world, body.unit, body.item).span);
  if (!text) return true;
  const std::vector<Token> tokens = lexer::lex(text->text, 0);
  const std::optional<std::size_t> end = prototype_end(tokens);
  if (!end) return true;
  for (std::size_t i = *end + 1; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.is(TokenKind::Punct, ";") || t.is(TokenKind::Punct, ":")) continue;
    if (skeleton_keyword(t, "return") || skeleton_keyword(t, "endfunction") || skeleton_keyword(t, "endtask")) continue;
    if (t.view() == name) continue;
    return true;
  }
  return false;
}

std::string skeleton_super_call(const world::World& world, ItemRef method, std::string_view name) {
  std::string args;
  for (const ItemRef& argument : method_arguments(world, method)) {
    if (!args.empty()) args += ", ";
    args += instances::is_identifier(world::item(world, argument.unit, argument.item).name.view());
  }
  return fmt::format("super.{}({})", name, args);
}

}  // namespace

std::optional<std::string> method_skeleton(const world::World& world, const OverrideCandidate& candidate,
                                           world::UnitId scope_unit, ast::ItemId scope, std::string_view step,
                                           std::string_view line_break, bool snippet) {
  const std::string tail = snippet ? fmt::format("{}$0{}", step, line_break) : std::string();
  if (candidate.default_constructor)
    return fmt::format("function new();{0}{1}super.new();{0}{2}endfunction", line_break, step, tail);

  const resolve::session_guard session(world);
  const ItemRef method = candidate.method;
  const ast::Item& item = world::item(world, method.unit, method.item);
  const std::optional<SkeletonText> text = skeleton_method_text(world, item.span);
  if (!text) return std::nullopt;
  const std::vector<Token> tokens = lexer::lex(text->text, item.span.file);
  const std::optional<std::size_t> header_end = prototype_end(tokens);
  if (!header_end) return std::nullopt;

  std::optional<std::size_t> keyword;
  for (std::size_t i = 0; i <= *header_end && !keyword; ++i)
    if (skeleton_keyword(tokens[i], "function") || skeleton_keyword(tokens[i], "task")) keyword = i;
  if (!keyword) return std::nullopt;
  const bool is_function = tokens[*keyword].view() == "function";

  NameSet argument_names;
  argument_items(world, method, argument_names);
  if (!argument_names.empty()) {
    bool parenthesised = false;
    for (std::size_t i = *keyword + 1; i < *header_end && !parenthesised; ++i)
      parenthesised = tokens[i].is(TokenKind::Punct, "(");
    if (!parenthesised) return std::nullopt;
  }

  const bool is_new = item.name.view() == "new";
  bool returns_value = false;
  if (is_function && !is_new) {
    std::size_t pos = *keyword + 1;
    const Token* type = skip_lifetime(tokens, pos);
    returns_value = !type || !is_void(*type);
  }

  const std::string header =
      skeleton_header(world, candidate, *text, tokens, *header_end, argument_names, scope_unit, scope);
  bool call = is_new;
  if (!is_new && !candidate.pure && !(item.flags & ast::ItemFlags::kPure))
    call = inherited_body_has_content(world, method, item.name.view());

  std::string out = snippet_text(header, snippet);
  out += line_break;
  if (call) {
    const std::string statement = snippet_text(skeleton_super_call(world, method, item.name.view()), snippet);
    if (returns_value)
      out += fmt::format("{}{}{}{}", tail, step, fmt::format("return {};", statement), line_break);
    else
      out += fmt::format("{}{}{}{}", step, fmt::format("{};", statement), line_break, tail);
  } else {
    out += tail;
  }
  out += is_function ? "endfunction" : "endtask";
  return out;
}

}  // namespace zandrel::overrides
