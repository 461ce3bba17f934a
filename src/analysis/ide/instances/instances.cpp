/*
 * Reads the connection lists of instances and the port and parameter lists of the elements they
 * instantiate, working on tokens because exact source positions and blank entries matter.
 * instance_lists finds an instance's element and parses the lists beside its name, while
 * formal_ports and formal_parameters read the element's header. Both sides find the name token
 * through anchor_of and share parse_connections, so an entry means the same in each. The header's
 * entries are checked against the items in the tree, and FormalList::complete records whether they
 * agree; a rewrite by position is sound only when it is set. Indexes in a parsed list are valid
 * only for the token list it was parsed from.
 */
#include "analysis/ide/instances/instances.h"

#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/brackets.h"
#include "analysis/ide/completion/completion.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::instances {

using ast::ItemFlags;
using ast::ItemKind;
using ide::is_punct;
using lexer::Token;
using lexer::TokenKind;

// ---- One connection list ----

std::optional<ConnectionList> parse_connections(std::span<const Token> tokens, std::size_t open) {
  const ide::ArgumentSplit split = ide::split_arguments(tokens, open);
  // The token before next must be the ")" that closes the list. Text that is still being typed
  // often lacks it, and no list is returned then.
  if (!split.closed || split.next == 0 || !is_punct(tokens[split.next - 1], ")")) return std::nullopt;
  ConnectionList list;
  // The index open is that of the "(" and end is one past the ")".
  list.open = open;
  list.end = split.next;
  list.items.reserve(split.arguments.size());
  for (const ide::ArgumentRange& range : split.arguments) {
    ConnectionItem item;
    // The range from start to end covers the whole entry with its attributes; first, set below, is
    // where the content begins.
    item.start = range.first;
    item.end = range.end;
    for (std::size_t i = range.first; i < range.end; ++i)
      if (tokens[i].kind == TokenKind::Directive) list.has_directive = true;
    // Leading attribute instances; one that is not closed within the entry
    // leaves nothing of it.
    std::size_t k = range.first;
    // Handles several attributes in a row: in `(* a *) (* b *) .x(y)` the index ends on the dot.
    while (k < range.end && is_punct(tokens[k], "(*")) {
      std::size_t close = k + 1;
      while (close < range.end && !is_punct(tokens[close], "*)")) ++close;
      k = close < range.end ? close + 1 : range.end;
    }
    item.first = k;
    // An entry of attributes alone has a count of 0 and is Empty, just like a blank one.
    const std::size_t count = range.end - k;
    if (count == 0) {
      item.kind = ConnectionKind::Empty;
    } else if (count == 1) {
      item.kind = is_punct(tokens[k], ".*") ? ConnectionKind::Wildcard : ConnectionKind::Ordered;
    } else if (is_punct(tokens[k], ".") && tokens[k + 1].kind == TokenKind::Ident) {
      // The count is tested first, so tokens[k + 2] is read only when the entry has a third token.
      // `.a` is NamedBare, `.a(x)` is Named, and `.a` followed by anything else is Ordered.
      if (count == 2 || is_punct(tokens[k + 2], "(")) {
        item.kind = count == 2 ? ConnectionKind::NamedBare : ConnectionKind::Named;
        item.name = tokens[k + 1].text;
        item.name_index = k + 1;
        // For a bare `.a` this index equals the entry's end and does not point at a parenthesis.
        item.parenthesis = k + 2;
      } else {
        item.kind = ConnectionKind::Ordered;
      }
    } else {
      item.kind = ConnectionKind::Ordered;
    }
    list.items.push_back(std::move(item));
  }
  return list;
}

// Takes the last identifier outside brackets and before a top-level "=" as the declared name. In
// `input logic [W-1:0] data = IDLE` W is inside brackets and IDLE is behind the "=", which leaves
// data with a default.
ExpressionName expression_text(std::span<const Token> tokens) {
  ExpressionName out;
  if (tokens.empty()) return out;
  // Forms such as `.a(b)` and `{a, b}` do not declare a plain name in the header, so the entry
  // stays nameless.
  if (is_punct(tokens.front(), ".") || is_punct(tokens.front(), "{")) return out;
  long depth = 0;
  for (const Token& t : tokens) {
    if (t.kind == TokenKind::Punct) {
      const std::string_view s = t.view();
      if (s == "[" || s == "(") {
        ++depth;
      } else if (s == "]" || s == ")") {
        --depth;
      } else if (s == "=" && depth == 0) {
        out.has_default = true;
        return out;
      }
    } else if (t.kind == TokenKind::Ident && depth == 0) {
      // Later identifiers overwrite earlier ones: for `my_t x` the type is read first and x
      // remains.
      out.name = t.text;
    }
  }
  return out;
}

// Tells whether a name can be written without escaping. `a$1` can; `1a`, `a+b` and keywords
// cannot, with `new` as the one keyword let through.
bool is_written_plain(std::string_view name) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  bool simple = !name.empty() && letter(name.front());
  for (std::size_t i = 1; simple && i < name.size(); ++i)
    simple = letter(name[i]) || digit(name[i]) || name[i] == '$';
  return simple && (name == "new" || !lexer::is_keyword(name));
}

std::string is_identifier(std::string_view name) {
  if (is_written_plain(name)) return std::string(name);
  // White space ends an escaped identifier, so the trailing blank belongs to the spelling: `a+b`
  // becomes `\a+b `. Without it a following "(" would be read as part of the name.
  std::string escaped = "\\";
  escaped += name;
  escaped += ' ';
  return escaped;
}

// ---- Anchors ----

std::optional<std::size_t> find_name_token(std::span<const Token> tokens, Span name) {
  // The binary search relies on tokens sorted by start. The whole span must then match, so a token
  // that merely starts at the same place is not taken for the name.
  const auto it = std::partition_point(tokens.begin(), tokens.end(),
                                       [&](const Token& t) { return t.span.start < name.start; });
  if (it == tokens.end() || it->span != name) return std::nullopt;
  return static_cast<std::size_t>(it - tokens.begin());
}

namespace {

bool is_instance_target_kind(ItemKind kind) { return resolve::is_design_element_kind(kind); }

bool has_keyword(std::span<const Token> tokens, std::string_view word) {
  return std::any_of(tokens.begin(), tokens.end(),
                     [&](const Token& t) { return t.kind == TokenKind::Keyword && t.text == word; });
}

bool has_punct(std::span<const Token> tokens, std::string_view text) {
  return std::any_of(tokens.begin(), tokens.end(), [&](const Token& t) { return is_punct(t, text); });
}

// The tokens of the element's name file and the index of its name token.
struct NameAnchor {
  // Holding the token list together with the index keeps the index usable after the lookup has
  // returned.
  vfs::TokenList tokens;
  std::size_t name = 0;
};

std::optional<NameAnchor> anchor_of(const world::World& world, const ast::Item& item,
                                    vfs::TokenList tokens = nullptr) {
  // A name a macro body produced carries the span of the macro use, which
  // can coincide with the use's own token: never read a list after it.
  if (item.flags & ItemFlags::kNotInSource) return std::nullopt;
  // A list handed in by the caller is used as it is; otherwise the file that holds the name is
  // fetched.
  if (!tokens) tokens = world::file_tokens(world, item.name_span.file);
  if (!tokens) return std::nullopt;
  const auto n = find_name_token(*tokens, item.name_span);
  if (!n || (*tokens)[*n].kind == TokenKind::Directive) return std::nullopt;
  return NameAnchor{std::move(tokens), *n};
}

// The entry's tokens after its leading attributes.
std::span<const Token> content_of(std::span<const Token> tokens, const ConnectionItem& e) {
  // parse_connections keeps first at or below end, so the length cannot wrap; an Empty entry gives
  // an empty span.
  return tokens.subspan(e.first, e.end - e.first);
}

bool only_empty_entry(const ConnectionList& list) {
  return list.items.size() == 1 && list.items.front().kind == ConnectionKind::Empty;
}

}  // namespace

std::size_t skip_imports(std::span<const Token> tokens, std::size_t name) {
  // For `module m import p::*; #(` the result is the index of the "#". An import without ";" runs
  // to the end of the tokens, so callers must test the index before they use it.
  std::size_t k = name + 1;
  while (k < tokens.size() && tokens[k].kind == TokenKind::Keyword && tokens[k].text == "import") {
    while (k < tokens.size() && !is_punct(tokens[k], ";")) ++k;
    if (k < tokens.size()) ++k;
  }
  return k;
}

bool inactive_overlap(const world::World& world, world::UnitId unit, FileId file, std::uint32_t start,
                      std::uint32_t end) {
  const world::Unit& u = world::unit(world, unit);
  // Ranges are half-open, so they must share at least one character: 5 to 9 and 9 to 12 do not
  // overlap.
  return std::any_of(u.inactive_ranges.begin(), u.inactive_ranges.end(),
                     [&](const Span& r) { return r.file == file && r.start < end && start < r.end; });
}

std::vector<ast::ItemId> collect_port_items(const world::World& world, world::UnitId unit, ast::ItemId element) {
  return completion::port_items(*world::unit(world, unit).ast, world::item(world, unit, element).children);
}

std::vector<ast::ItemId> collect_parameter_items(const world::World& world, world::UnitId unit,
                                                 ast::ItemId element) {
  return completion::collect_parameters(*world::unit(world, unit).ast, world::item(world, unit, element).children);
}

// ---- Instance lists ----

std::optional<InstanceLists> instance_lists(const world::World& world, world::UnitId unit, ast::ItemId instance) {
  return instance_lists(world, unit, instance, nullptr);
}

std::optional<InstanceLists> instance_lists(const world::World& world, world::UnitId unit, ast::ItemId instance,
                                            vfs::TokenList name_file_tokens) {
  // The instance's member scope is the element it instantiates. If it is unresolved or not a
  // design element, there are no formals to compare with and no result.
  const resolve::OptRef element = resolve::member_scope_of(world, unit, instance);
  if (!element) return std::nullopt;
  const ItemKind element_kind = world::item(world, element->unit, element->item).kind;
  if (!is_instance_target_kind(element_kind)) return std::nullopt;

  const ast::Item& inst = world::item(world, unit, instance);
  auto anchor = anchor_of(world, inst, std::move(name_file_tokens));
  if (!anchor) return std::nullopt;
  const std::vector<Token>& t = *anchor->tokens;
  const std::size_t n = anchor->name;

  InstanceLists out;
  out.element = *element;
  // Instance array dimensions stand between the name and the port list.
  std::size_t k = n + 1;
  while (k < t.size() && is_punct(t[k], "[")) k = ide::skip_brackets(t, k);
  // The ports stay unset when no "(" follows or when the list is not closed, so callers must test
  // them.
  if (k < t.size() && is_punct(t[k], "(")) out.ports = parse_connections(t, k);

  // Behind a primitive's name `#(...)` is a delay and not a list of parameter values.
  if (element_kind != ItemKind::Primitive) {
    // The statement starts at the element's (possibly package-scoped) name.
    std::size_t i = static_cast<std::size_t>(
        std::partition_point(t.begin(), t.end(), [&](const Token& x) { return x.span.start < inst.span.start; }) -
        t.begin());
    while (i + 1 < t.size() && t[i].kind == TokenKind::Ident && is_punct(t[i + 1], "::")) i += 2;
    // After the loop i is on the element name, as on m in `pkg::m #(8) u (`. The list must begin
    // before the instance name, and because the search starts at the statement, instances that
    // share it find the same values.
    if (i + 2 < t.size() && i + 2 < n && is_punct(t[i + 1], "#") && is_punct(t[i + 2], "("))
      out.params = parse_connections(t, i + 2);
  }
  // The indexes in both lists refer to these tokens, so the list is handed over with them.
  out.tokens = std::move(anchor->tokens);
  return out;
}

// ---- Formal lists ----

FormalList formal_ports(const world::World& world, world::UnitId unit, ast::ItemId element) {
  const ast::Item& e = world::item(world, unit, element);
  const auto anchor = anchor_of(world, e);
  if (!anchor) return {};
  const std::vector<Token>& t = *anchor->tokens;
  const bool inactive_inside = (e.flags & ItemFlags::kSkipChecks) != 0;

  std::size_t f = skip_imports(t, anchor->name);
  // Steps over the parameter header so that f stands on the "(" of the port list, if there is one.
  if (f + 1 < t.size() && is_punct(t[f], "#") && is_punct(t[f + 1], "(")) f = ide::skip_brackets(t, f + 1);
  const std::vector<ast::ItemId> ports = collect_port_items(world, unit, element);

  // Without a port list the empty result is complete only if the tree has no ports either and the
  // element is not flagged kSkipChecks.
  if (f >= t.size() || !is_punct(t[f], "(")) return FormalList{{}, ports.empty() && !inactive_inside};
  const auto list = parse_connections(t, f);
  if (!list) return {};

  // Code that a conditional has switched off between "(" and ")" may declare further ports, so it
  // rules out completeness just as a directive does.
  bool complete = !list->has_directive && !inactive_inside &&
                  !inactive_overlap(world, unit, e.name_span.file, t[f].span.start, t[list->end - 1].span.end);
  boost::unordered_flat_map<std::string_view, ast::ItemId, ast::NameHash, ast::NameEqual> by_name;
  for (ast::ItemId p : ports) by_name.emplace(world::item(world, unit, p).name.view(), p);

  // A header that lists bare names (the old style) declares its ports in the
  // body. The tree makes a port item for every listed name and moves it to
  // its body declaration; an item still named at the header's own token was
  // never declared.
  const auto is_bare = [&](std::span<const Token> content) {
    // Bare means no keyword and exactly one identifier: `a` and `[3:0] a` qualify, while `input a`
    // and `my_if a` do not.
    return !std::any_of(content.begin(), content.end(),
                        [](const Token& x) { return x.kind == TokenKind::Keyword; }) &&
           std::count_if(content.begin(), content.end(), [](const Token& x) { return x.kind == TokenKind::Ident; }) ==
               1;
  };
  bool old_style = false;
  // The first entry with content decides for the whole header: `(a, b)` is the old style, and
  // `(input a, b)` is not, although its b is bare.
  for (const ConnectionItem& entry : list->items) {
    if (entry.first == entry.end) continue;
    old_style = is_bare(content_of(t, entry)) && entry.end - entry.first == 1;
    break;
  }

  FormalList out;
  for (const ConnectionItem& entry : list->items) {
    const std::span<const Token> content = content_of(t, entry);
    ExpressionName read = expression_text(content);
    const bool bare = is_bare(content);
    std::optional<bool> interface_port;
    // A name with a range, as in `a[3:0]`, may stand for only a part of a port, so the name is
    // dropped. The entry itself stays, which keeps the later positions right.
    if (bare && has_punct(content, "[")) {
      read.name.reset();
      complete = false;
    } else if (read.name) {
      const auto port = by_name.find(read.name->view());
      if (port == by_name.end()) {
        complete = false;
      } else if (old_style && bare && content.size() == 1 &&
                 world::item(world, unit, port->second).name_span == content.front().span) {
        complete = false;
      } else if (const resolve::OptRef s = resolve::member_scope_of(world, unit, port->second);
                 s && world::item(world, s->unit, s->item).kind == ItemKind::Interface) {
        interface_port = true;
      }
    }
    if (!interface_port) {
      // A bare name after an ANSI declaration inherits it, as b in `my_if a, b`.
      if (has_keyword(content, "interface")) interface_port = true;
      else if (bare && !out.entries.empty()) interface_port = out.entries.back().is_interface;
      else interface_port = false;
    }
    out.entries.push_back(Formal{std::move(read.name), read.has_default, *interface_port});
  }

  // Entries and port items must agree in number, or positions cannot be trusted. `()` is the
  // exception: it yields one blank entry against no ports and still counts as complete.
  if (out.entries.size() == ports.size()) out.complete = complete;
  else if (out.entries.size() == 1) out.complete = complete && only_empty_entry(*list) && ports.empty();
  else out.complete = false;
  // A list that holds only attributes declares no port.
  if (out.entries.size() == 1 && only_empty_entry(*list)) out.entries.clear();
  return out;
}

FormalList formal_parameters(const world::World& world, world::UnitId unit, ast::ItemId element) {
  const ast::Item& e = world::item(world, unit, element);
  const auto anchor = anchor_of(world, e);
  if (!anchor) return {};
  const std::vector<Token>& t = *anchor->tokens;
  // The header list, if present, decides which parameters can be set and in what order; the items
  // of the tree are used only when there is none.
  const std::size_t f = skip_imports(t, anchor->name);
  const std::vector<ast::ItemId> params = collect_parameter_items(world, unit, element);

  FormalList out;
  if (f + 1 < t.size() && is_punct(t[f], "#") && is_punct(t[f + 1], "(")) {
    const auto list = parse_connections(t, f + 1);
    if (!list) return {};
    // Code in the body cannot add to a header list: only a directive (a
    // conditional, a macro, a protected envelope) inside the list itself may
    // hide a part of it.
    bool complete = !list->has_directive &&
                    !inactive_overlap(world, unit, e.name_span.file, t[f].span.start, t[list->end - 1].span.end);
    boost::unordered_flat_map<std::string_view, bool, ast::NameHash, ast::NameEqual> names;
    for (ast::ItemId p : params) names.emplace(world::item(world, unit, p).name.view(), true);
    for (const ConnectionItem& entry : list->items) {
      const std::span<const Token> content = content_of(t, entry);
      // A localparam takes no value from an instance, so the header's positions no longer line up
      // with ordered values.
      if (has_keyword(content, "localparam")) complete = false;
      ExpressionName read = expression_text(content);
      // An entry without a name, or with one the tree does not know as a parameter, was not
      // understood and makes the list incomplete.
      if (!read.name || !names.contains(read.name->view())) complete = false;
      out.entries.push_back(Formal{std::move(read.name), read.has_default, false});
    }
    // The loop has cleared the flag because the blank entry of `#()` has no name, so it is set
    // again here: such a header declares no parameters at all.
    if (out.entries.size() == 1 && only_empty_entry(*list)) {
      out.entries.clear();
      complete = true;
    }
    out.complete = complete;
    return out;
  }
  for (ast::ItemId p : params) {
    const ast::Item& item = world::item(world, unit, p);
    // The order is that of the collected items, and a parameter counts as having a default when
    // its value text is not empty.
    out.entries.push_back(Formal{item.name, !item.value_text().empty(), false});
  }
  // Without a header list the body declares the parameters, and a
  // conditional or protected region there may hide some of them.
  out.complete = (e.flags & ItemFlags::kSkipChecks) == 0;
  return out;
}

}  // namespace zandrel::instances
