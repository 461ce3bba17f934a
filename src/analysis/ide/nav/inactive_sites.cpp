// The names a rename edits in code that an `ifdef leaves out. The project's
// build compiles one configuration; the verification flow may compile
// another (`ifdef SIMULATION`), where the left-out text is code that uses
// the renamed signal. Such text has no tree: it is read token by token,
// and an occurrence is edited only where it can mean nothing but the
// renamed declaration.
#include <fmt/core.h>

#include <algorithm>

#include "analysis/ide/nav/nav.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::nav {

namespace {

using ast::ItemKind;
using lexer::Token;
using lexer::TokenKind;

bool inactive_punct(const Token& t, std::string_view text) { return t.kind == TokenKind::Punct && t.text == text; }

// Words that start a declaration of the names after them.
bool inactive_declares(const Token& t) {
  static constexpr std::string_view kWords[] = {
      "logic",     "reg",      "wire",    "bit",       "byte",    "int",      "integer",  "shortint",
      "longint",   "real",     "time",    "string",    "tri",     "wand",     "wor",      "supply0",
      "supply1",   "input",    "output",  "inout",     "ref",     "parameter", "localparam", "genvar",
      "var",       "signed",   "unsigned", "event",    "function", "task",    "module",   "interface",
      "class",     "typedef",  "enum",    "struct",    "union",   "automatic", "const",   "void",
      "specparam", "defparam", "uwire",   "shortreal", "realtime", "chandle", "program",  "package"};
  return t.kind == TokenKind::Keyword && std::find(std::begin(kWords), std::end(kWords), t.view()) != std::end(kWords);
}

// Whether token `k` of `tokens` (an occurrence of the name) declares it: a
// statement that starts with a declaring word, a name after a type name or
// a packed range and before `;` `,` `=` `[` `(` `)` (`my_t name;`, `leaf
// name (...)`, `logic [3:0] name;`, an argument `input int name)`), or a
// block label (`begin : name`).
bool inactive_declared_at(std::span<const Token> tokens, std::size_t k, std::size_t from) {
  const Token* prev = k > from ? &tokens[k - 1] : nullptr;
  const Token* next = k + 1 < tokens.size() ? &tokens[k + 1] : nullptr;
  const bool ends = next && (inactive_punct(*next, ";") || inactive_punct(*next, ",") ||
                             inactive_punct(*next, "=") || inactive_punct(*next, "[") || inactive_punct(*next, "(") ||
                             inactive_punct(*next, ")"));
  if (prev && ends && ((prev->kind == TokenKind::Ident) || inactive_punct(*prev, "]"))) return true;
  if (prev && inactive_punct(*prev, ":") && k >= from + 2 && tokens[k - 2].kind == TokenKind::Keyword &&
      (tokens[k - 2].text == "begin" || tokens[k - 2].text == "fork"))
    return true;
  // The statement around it, back to the last `;`, block word or directive.
  std::size_t start = k;
  int depth = 0;
  bool after_value = false;
  while (start > from) {
    const Token& t = tokens[start - 1];
    if (inactive_punct(t, ";") || t.kind == TokenKind::Directive ||
        (t.kind == TokenKind::Keyword && (t.text == "begin" || t.text == "end")))
      break;
    if (inactive_punct(t, ")") || inactive_punct(t, "]") || inactive_punct(t, "}")) ++depth;
    if (inactive_punct(t, "(") || inactive_punct(t, "[") || inactive_punct(t, "{")) --depth;
    if (depth == 0 && inactive_punct(t, "=")) after_value = true;
    --start;
  }
  return start < k && inactive_declares(tokens[start]) && depth == 0 && !after_value;
}

// Whether token `k` stands in a net or variable declaration written right
// in the design element, outside any function, task or block the left-out
// text opens before it (`reg [1:0] y;` in the `else` branch of a module whose
// port `y` is declared with its direction only).
bool inactive_net_at_element_level(std::span<const Token> tokens, std::size_t k, std::size_t from) {
  static constexpr std::string_view kNets[] = {"reg",  "wire", "logic", "tri",     "wand",
                                               "wor",  "uwire", "var",  "integer", "bit"};
  int open = 0;
  std::size_t start = from;
  for (std::size_t i = from; i < k; ++i) {
    const Token& t = tokens[i];
    if (inactive_punct(t, ";")) start = i + 1;
    // A directive (the region may open with its own `ifdef NAME`) ends the
    // statement before it, with the name it tests.
    if (t.kind == TokenKind::Directive) {
      const std::string_view d = t.view();
      const bool named = d == "ifdef" || d == "ifndef" || d == "elsif";
      start = i + 1 + (named && i + 1 < k && tokens[i + 1].kind == TokenKind::Ident ? 1 : 0);
    }
    if (t.kind != TokenKind::Keyword) continue;
    const std::string_view w = t.view();
    if (w == "function" || w == "task" || w == "begin" || w == "fork") ++open;
    if (w == "endfunction" || w == "endtask" || w == "end" || w == "join" || w == "join_any" || w == "join_none")
      --open;
  }
  return open == 0 && start < k && tokens[start].kind == TokenKind::Keyword &&
         std::find(std::begin(kNets), std::end(kNets), tokens[start].view()) != std::end(kNets);
}

// For a name written `.name(` at `k`, a named connection or parameter value
// of an instance: the name of the element instantiated, read back over the
// list (`leaf #(.W(W)) u (.a(a))`); none when the text around is no such list.
std::optional<std::string_view> inactive_connection_owner(std::span<const Token> tokens, std::size_t k,
                                                          std::size_t from) {
  if (k < from + 1 || k + 1 >= tokens.size() || !inactive_punct(tokens[k + 1], "(")) return std::nullopt;
  // Back to the `(` that opens the list holding the connection.
  int depth = 0;
  std::size_t i = k - 1;
  while (i > from) {
    --i;
    if (inactive_punct(tokens[i], ")")) ++depth;
    if (inactive_punct(tokens[i], "(") && depth-- == 0) break;
    if (inactive_punct(tokens[i], ";")) return std::nullopt;
  }
  if (i <= from || !inactive_punct(tokens[i], "(")) return std::nullopt;
  const Token& before = tokens[i - 1];
  if (inactive_punct(before, "#")) {
    if (i < from + 2 || tokens[i - 2].kind != TokenKind::Ident) return std::nullopt;
    return tokens[i - 2].view();
  }
  if (before.kind != TokenKind::Ident || i < from + 2) return std::nullopt;
  // The instance name: the element's name, or a value list, before it.
  std::size_t j = i - 2;
  if (tokens[j].kind == TokenKind::Ident) return tokens[j].view();
  if (!inactive_punct(tokens[j], ")")) return std::nullopt;
  depth = 0;
  while (j > from) {
    if (inactive_punct(tokens[j], ")")) ++depth;
    if (inactive_punct(tokens[j], "(") && --depth == 0) break;
    --j;
  }
  if (j < from + 2 || !inactive_punct(tokens[j - 1], "#") || tokens[j - 2].kind != TokenKind::Ident) return std::nullopt;
  return tokens[j - 2].view();
}

// Whether the offset lies in the text of a `define (its logical line,
// continuations included).
bool inactive_in_define(std::string_view text, std::uint32_t offset) {
  std::size_t line = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  line = line == std::string_view::npos ? 0 : line + 1;
  // Back over lines that the previous one continues with a backslash.
  while (line >= 2 && text[line - 1] == '\n') {
    std::size_t end = line - 1;
    if (end > 0 && text[end - 1] == '\r') --end;
    if (end == 0 || text[end - 1] != '\\') break;
    const std::size_t before = text.rfind('\n', end - 1);
    line = before == std::string_view::npos ? 0 : before + 1;
  }
  std::size_t at = line;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return text.substr(at).starts_with("`define");
}

// The scope of a declaration whose left-out text the rename reads: its
// parent, when it lies inside a module, interface or program.
std::optional<ast::ItemId> inactive_scope_of(const ast::Ast& ast, const ast::Item& declared) {
  if (!declared.has_parent()) return std::nullopt;
  for (ast::ItemId id = declared.parent, steps = 0; id < ast.items.size() && steps <= ast.items.size(); ++steps) {
    const ast::Item& item = ast.items[id];
    if (item.kind == ItemKind::Module || item.kind == ItemKind::Interface || item.kind == ItemKind::Program)
      return declared.parent;
    if (resolve::is_class_kind(item.kind) || item.kind == ItemKind::Package || !item.has_parent()) return std::nullopt;
    id = item.parent;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<Span>> inactive_declaration_sites(const world::World& world, std::span<const world::ItemRef> related,
                                                     std::string_view name, std::span<const Span> known) {
  std::vector<Span> out;
  boost::unordered_flat_set<Span, SpanHash> taken(known.begin(), known.end());
  boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> keys;
  for (const world::ItemRef& r : related) {
    const world::ItemRef p = resolve::prototype_of(world, r.unit, r.item);
    keys.insert(resolve::declaration_key(world, p.unit, p.item));
  }
  for (const world::ItemRef& declared : related) {
    const world::Unit* unit = world::present_unit(world, declared.unit);
    if (!unit || !unit->ast) continue;
    const ast::Ast& ast = *unit->ast;
    const std::optional<ast::ItemId> scope = inactive_scope_of(ast, ast.items[declared.item]);
    if (!scope) continue;
    const Span within = ast.items[*scope].span;
    std::string_view element_name;
    for (ast::ItemId id = *scope, steps = 0; id < ast.items.size() && steps <= ast.items.size(); ++steps) {
      const ItemKind kind = ast.items[id].kind;
      if (kind == ItemKind::Module || kind == ItemKind::Interface || kind == ItemKind::Program) {
        element_name = ast.items[id].name.view();
        break;
      }
      if (!ast.items[id].has_parent()) break;
      id = ast.items[id].parent;
    }
    const bool has_port = std::any_of(related.begin(), related.end(), [&](const world::ItemRef& r) {
      const ast::Item& item = world::item(world, r.unit, r.item);
      return r.unit == declared.unit && item.kind == ItemKind::Port && item.has_parent() && item.parent == *scope;
    });
    std::vector<Span> regions;
    for (const Span& r : unit->inactive_ranges)
      if (r.file == within.file && r.start < within.end && within.start < r.end) regions.push_back(r);
    if (regions.empty()) continue;
    const world::SharedSourceFile source = world::source_file(world, within.file);
    if (!source || !source->text) continue;
    const std::string_view text = *source->text;
    const std::vector<Token> tokens = lexer::lex(text, within.file);
    for (const Span& region : regions) {
      const auto first = std::lower_bound(tokens.begin(), tokens.end(), region.start,
                                          [](const Token& t, std::uint32_t at) { return t.span.start < at; });
      std::size_t from = static_cast<std::size_t>(first - tokens.begin());
      // A region that a test opens starts at the name tested
      // (`ifdef FAST`): its code follows that name.
      if (from > 0 && from < tokens.size() && tokens[from - 1].kind == TokenKind::Directive &&
          tokens[from].kind == TokenKind::Ident) {
        const std::string_view d = tokens[from - 1].view();
        if (d.ends_with("ifdef") || d.ends_with("ifndef") || d.ends_with("elsif")) ++from;
      }
      for (std::size_t k = from; k < tokens.size() && tokens[k].span.start < region.end; ++k) {
        const Token& t = tokens[k];
        if (t.kind != TokenKind::Ident || t.view() != name) continue;
        if (t.span.start < within.start || t.span.end > within.end || taken.contains(t.span)) continue;
        // The macro name a directive tests or undefines.
        if (k > 0 && tokens[k - 1].kind == TokenKind::Directive) continue;
        const std::string place = span_place(world, t.span);
        // A named connection of an instance of another element names that
        // element's port or parameter, not this declaration.
        if (k > from && inactive_punct(tokens[k - 1], ".")) {
          const auto owner = inactive_connection_owner(tokens, k, from);
          if (owner && *owner != element_name) continue;
        }
        if (inactive_in_define(text, t.span.start) ||
            (k > from && (inactive_punct(tokens[k - 1], ".") || inactive_punct(tokens[k - 1], "::"))))
          return make_error(fmt::format("'{}' at {} is in code that an `ifdef leaves out, where what it means cannot "
                                        "be read, which rename would have to change too",
                                        name, place));
        // What the active code around the region finds under the name.
        const ast::ItemId around = resolve::item_at_offset(world, declared.unit, t.span.file, t.span.start);
        // The net or variable of a port the renamed set holds, declared in
        // the other configuration: the same object.
        const bool port_net = around == *scope && has_port && inactive_net_at_element_level(tokens, k, from);
        if (!port_net && inactive_declared_at(tokens, k, from))
          return make_error(fmt::format("'{}' is declared again at {} in code that an `ifdef leaves out, so rename "
                                        "cannot tell which of its uses there mean the renamed declaration",
                                        name, place));
        const resolve::OptRef found = resolve::lookup_name(world, declared.unit, around, name);
        if (!found) continue;
        const world::ItemRef p = resolve::prototype_of(world, found->unit, found->item);
        if (!keys.contains(resolve::declaration_key(world, p.unit, p.item))) continue;
        taken.insert(t.span);
        out.push_back(t.span);
      }
    }
  }
  return out;
}

}  // namespace zandrel::nav
