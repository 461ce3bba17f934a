// Signature help: the call around the cursor is found in the text before it
// (lexed, never parsed), its callee resolved as member completion resolves
// the expression before a ".", and the answer built by `signature_help_of`.
// Only the last kSignatureWindowBytes bytes before the cursor are read, so
// a call opened further back is not found.
#include "analysis/ide/brackets.h"
#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/hover/internal.h"
#include "analysis/resolve/resolve.h"
#include "base/utf8.h"

namespace zandrel::completion {

namespace {

using ast::ItemKind;
using lexer::TokenKind;

// The first character boundary at or after `at`.
std::size_t signature_boundary_after(std::string_view text, std::size_t at) {
  while (at < text.size() && hover::detail::is_continuation_byte(text[at])) ++at;
  // When nothing but continuation bytes follow `at`, the result is text.size(), which callers can
  // still pass to substr and get an empty view.
  return at;
}

// The call's opener and the commas before the cursor.
struct OpenCall {
  std::size_t opener = 0;  // index of the "(" token
  // Doubles as the zero-based index of the argument under the cursor: "f(a, " has one comma, so
  // the second argument, index 1, is active.
  std::uint32_t active = 0;
};

// Answers only for the one bracket that `open_bracket_before` reports at the end of the tokens. If
// that bracket is not a "(", there is no answer; a call further out is not tried instead.
std::optional<OpenCall> open_call(std::span<const lexer::Token> tokens) {
  const std::optional<ide::OpenBracket> open = ide::open_bracket_before(tokens, tokens.size());
  // An opener at index 0 has no callee in front of it. Rejecting it here is what lets
  // `signature_info` read tokens[opener - 1] without a check of its own.
  if (!open || open->opener == 0 || !ide::is_punct(tokens[open->opener], "(")) return std::nullopt;
  return OpenCall{open->opener, open->commas};
}

// The kinds whose argument children can be shown as a signature. Classes are missing because
// `callee_signature` replaces a class by its constructor before it asks.
bool is_callee_kind(ItemKind kind) {
  switch (kind) {
    case ItemKind::Function:
    case ItemKind::Task:
    case ItemKind::Covergroup:
    case ItemKind::Property:
    case ItemKind::Sequence:
    case ItemKind::Let: return true;
    default: return false;
  }
}

// The name comes without its backtick, which is put back only for the label. The labels are bare
// parameter names, and no documentation is given.
std::optional<SignatureHelp> macro_signature(const world::World& world, std::string_view name,
                                             std::uint32_t active) {
  const auto entry = world.indexes->macros.find(name);
  if (entry == world.indexes->macros.end() || entry->second.empty()) return std::nullopt;
  // With several definitions of one name, the first in the list decides the signature.
  const MacroDef& def = *entry->second.front();
  // A macro defined without a parameter list gives no help, while one with an empty list passes
  // and is shown as a name followed by "()".
  if (!def.params) return std::nullopt;
  std::vector<std::string> labels;
  for (const macro_table::MacroParam& param : *def.params) labels.emplace_back(param.name.view());
  return signature_help_of("`" + std::string(name), labels, active, std::nullopt);
}

// Reuses the receiver lookup of member completion: the tokens before the "(" are copied and a "."
// is added, so that for "obj.run(" the lookup sees "obj.run." and resolves "obj.run" as the
// expression before the dot.
std::optional<SignatureHelp> callee_signature(const world::World& world, world::UnitId unit, ast::ItemId item,
                                              std::span<const lexer::Token> tokens, const OpenCall& call) {
  std::vector<lexer::Token> path(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(call.opener));
  // The added "." has an empty span at the start of the "(", so it covers no source text.
  const Span end{tokens[call.opener].span.file, tokens[call.opener].span.start, tokens[call.opener].span.start};
  path.emplace_back(TokenKind::Punct, SmallStr("."), end, lexer::TokenFlags{0});
  const std::optional<Receiver> receiver = receiver_of(world, unit, item, path, path.size());
  if (!receiver) return std::nullopt;
  world::ItemRef callee = receiver->item;
  // A class is not callable itself, so its "new" member stands in for it and supplies the
  // arguments. Without such a member there is no signature.
  if (resolve::is_class_kind(world::item(world, callee.unit, callee.item).kind)) {
    const resolve::OptRef constructor = resolve::class_member(world, callee.unit, callee.item, "new", 0);
    if (!constructor) return std::nullopt;
    callee = *constructor;
  }
  const ast::Item& target = world::item(world, callee.unit, callee.item);
  if (!is_callee_kind(target.kind)) return std::nullopt;

  // Item ids index the tree of their own unit, so the arguments must be read from the callee's
  // unit, which may differ from the unit of the call.
  const ast::Ast& ast = *world::unit(world, callee.unit).ast;
  std::vector<std::string> labels;
  for (const ast::ItemId argument : argument_items(ast, target.children))
    labels.push_back(argument_label(checked_at(ast.items, argument)));
  const FileId file = target.name_span.file;
  // The doc comment is looked up from the start of the whole declaration. An offset means
  // something only together with its file, so when the declaration starts in another file than its
  // name, the start of the name is used instead.
  const std::uint32_t at = target.span.file == file ? target.span.start : target.name_span.start;
  return signature_help_of(target.name.view(), labels, call.active, hover::doc_comment(world, file, at));
}

}  // namespace

std::string argument_label(const ast::Item& argument) {
  std::string label;
  // Only the directions listed are spelled out; any other adds no word, so a plain argument reads
  // "int a" and an output one "output int a".
  switch (argument.direction) {
    case ast::Direction::Output:
    case ast::Direction::Inout:
    case ast::Direction::Ref:
    case ast::Direction::ConstRef:
      label += ast::direction_name(argument.direction);
      label += ' ';
      break;
    default: break;
  }
  if (argument.declared_type && !argument.declared_type->text.empty()) {
    label += argument.declared_type->text.view();
    label += ' ';
  }
  label += argument.name.view();
  // An argument without a name would end in the blank written after its type or direction. The
  // trim has to come before the default value is appended, or that blank would end up inside the
  // label.
  label.resize(hover::detail::trim_end_blanks(label).size());
  if (!argument.value_text().empty()) {
    label += " = ";
    label += argument.value_text().view();
  }
  return label;
}

std::optional<SignatureHelp> signature_help(const world::World& world, FileId file, std::uint32_t offset) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  // An offset inside a multi-byte character is refused rather than moved to a neighbouring one.
  if (!hover::detail::on_char_boundary(text, offset)) return std::nullopt;
  // The cut at kSignatureWindowBytes may fall inside a character; moving it forward keeps the
  // window within the limit.
  const std::size_t start =
      signature_boundary_after(text, offset > kSignatureWindowBytes ? offset - kSignatureWindowBytes : 0);
  return signature_info(world, file, text.substr(start, offset - start), offset);
}

// Serves a cursor line whose current text is not in the stored source: the stored text up to
// `line_start` is joined with `prefix`, the line up to the cursor, and the result is searched like
// any other window.
std::optional<SignatureHelp> signature_help_edited(const world::World& world, FileId file, std::uint32_t line_start,
                                                   std::string_view prefix) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return std::nullopt;
  const std::string_view text = *source->text;
  if (!hover::detail::on_char_boundary(text, line_start)) return std::nullopt;
  const std::size_t before = signature_boundary_after(
      text, line_start > kSignatureWindowBytes ? line_start - kSignatureWindowBytes : 0);
  std::string joined(text.substr(before, line_start - before));
  joined += prefix;
  // The stored part alone may already fill the window, so the joined text is cut again from the
  // front, which keeps the bytes nearest the cursor.
  std::string_view window = joined;
  if (window.size() > kSignatureWindowBytes)
    window.remove_prefix(signature_boundary_after(window, window.size() - kSignatureWindowBytes));
  // The prefix has no offsets in the stored text, so scope is looked up at the start of the line.
  return signature_info(world, file, window, line_start);
}

std::optional<SignatureHelp> signature_info(const world::World& world, FileId file, std::string_view window,
                                            std::uint32_t offset) {
  const std::vector<lexer::Token> tokens = lexer::lex(window, file);
  const std::optional<OpenCall> call = open_call(tokens);
  if (!call) return std::nullopt;
  const std::optional<world::UnitId> unit = world::unit_of_file(world, file);
  if (!unit) return std::nullopt;
  const resolve::session_guard session(world);
  // `open_call` never returns opener 0, so this token exists.
  const lexer::Token& before = tokens[call->opener - 1];
  // Macros are found by name alone, so this branch needs neither the enclosing item nor the
  // receiver lookup.
  if (before.kind == TokenKind::Directive) return macro_signature(world, before.view(), call->active);
  const ast::ItemId item = resolve::item_at_offset(world, *unit, file, offset);
  return callee_signature(world, *unit, item, tokens, *call);
}

}  // namespace zandrel::completion
