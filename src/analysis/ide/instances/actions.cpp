// Rewrites of an instance's connection lists offered as code actions:
// connect the missing ports, expand ".*", and turn ordered port connections
// or parameter values into named ones.
#include <algorithm>
#include <set>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "analysis/ide/brackets.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::instances {

using ast::ItemKind;
using ide::is_punct;
using lexer::Token;

namespace {

// Item 0 stands in as the scope when the instance has no parent, so lookups that start here have a
// valid id in either case.
ast::ItemId scope_of(const world::World& world, world::UnitId unit, ast::ItemId instance) {
  const ast::Item& item = world::item(world, unit, instance);
  return item.has_parent() ? item.parent : 0;
}

// The view borrows from the source's text, so the shared pointer has to outlive it. A missing
// source or missing text gives an empty view, and callers that must tell this from an empty file
// test the pointer themselves.
std::string_view text_of(const world::SharedSourceFile& source) {
  return source && source->text ? std::string_view(*source->text) : std::string_view{};
}

// Tells whether an edit may cut the UTF-8 text at this offset. Continuation bytes have the form
// 10xxxxxx: for 0xA9 the mask gives 0x80, so the offset lies inside a character and is refused.
// The end of the text is a valid place to cut, an offset beyond it is not.
bool on_char_boundary(std::string_view text, std::uint32_t at) {
  if (at > text.size()) return false;
  if (at == text.size()) return true;
  return (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Whether a declaration's type text lexes to no identifier: a built-in type.
bool builtin_type_text(std::string_view text) {
  // Words such as `logic` lex as keywords and do not count as identifiers. Text without tokens
  // also passes, because none_of holds for an empty range.
  const auto t = lexer::lex(text, 0);
  return std::none_of(t.begin(), t.end(), [](const Token& x) { return x.kind == lexer::TokenKind::Ident; });
}

// Used for comparison only: `logic [7:0]` and `logic[7 : 0]` both become `logic[7:0]`. The result
// is not meant to be written back to the source.
std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') out += c;
  return out;
}

// Whether the port and the same-named signal have the same type: the same
// built-in type text, or simple names of the same declaration.
bool same_type(const world::World& world, world::ItemRef port, world::ItemRef signal) {
  const ast::Item& p = world::item(world, port.unit, port.item);
  const ast::Item& a = world::item(world, signal.unit, signal.item);
  // Both items must have a declared type by now; expand_wildcard tests this before it calls.
  const std::string_view pt = p.declared_type->text.view();
  const std::string_view at = a.declared_type->text.view();
  // Built-in types are compared as text and no range is evaluated. `logic [7:0]` and `logic
  // [8-1:0]` therefore count as different, which withholds the action instead of risking a wrong
  // one.
  if (builtin_type_text(pt) && builtin_type_text(at)) return without_blanks(pt) == without_blanks(at);
  // A text with a range or too many tokens cannot be settled by comparing declarations alone, so
  // it counts as different.
  if (!simple_type_text(pt) || !simple_type_text(at)) return false;
  const resolve::OptRef ps = resolve::member_scope_of(world, port.unit, port.item);
  const resolve::OptRef as = resolve::member_scope_of(world, signal.unit, signal.item);
  if (!ps || !as) return false;
  const world::ItemRef pp = resolve::prototype_of(world, ps->unit, ps->item);
  const world::ItemRef ap = resolve::prototype_of(world, as->unit, as->item);
  // An item id is only an index into the AST of its own unit, so types found in different units
  // are compared by key and not by id.
  return resolve::declaration_key(world, pp.unit, pp.item) == resolve::declaration_key(world, ap.unit, ap.item);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The range runs from start to end and includes leading attributes. An entry that holds only
// attributes is therefore non-empty here although its kind is Empty.
bool non_empty(const ConnectionItem& e) { return e.start < e.end; }

// Summary of the port list that decides which rewrite applies. The wildcard pointer refers to an
// element of the list's items, so the list must stay alive and unchanged while this is in use.
struct PortState {
  boost::unordered_flat_set<std::string_view, ast::NameHash, ast::NameEqual> named;
  const ConnectionItem* wildcard = nullptr;
  bool positional = false;
  bool single_empty = false;
};

PortState port_state(const ConnectionList& c) {
  PortState s;
  bool all_empty = true;
  for (const ConnectionItem& e : c.items) {
    if (e.kind == ConnectionKind::Named || e.kind == ConnectionKind::NamedBare) s.named.insert(e.name.view());
    if (e.kind == ConnectionKind::Wildcard && !s.wildcard) s.wildcard = &e;
    if (e.kind == ConnectionKind::Ordered) s.positional = true;
    if (e.kind != ConnectionKind::Empty) all_empty = false;
  }
  // Two or more blank entries, as in `(,)`, can only stand for positions, while one blank entry is
  // just `()` and says nothing about the style. An ordered entry has already set the flag in the
  // loop.
  if (c.items.size() >= 2 && all_empty) s.positional = true;
  s.single_empty = c.items.size() == 1 && c.items.front().kind == ConnectionKind::Empty;
  return s;
}

// Bundles what both port rewrites need. It holds references, so the world, the tokens and the
// lists must outlive it; connection_actions keeps them as locals for that time.
struct Context {
  const world::World& world;
  world::UnitId unit;
  ast::ItemId instance;
  const std::vector<Token>& t;
  const InstanceLists& lists;
  std::string_view instance_name;
};

std::optional<RewriteAction> connect_missing(const Context& cx, const ConnectionList& c, const PortState& st,
                                             const FormalList& p) {
  // Walks the formals in declaration order, so the new connections appear in that order whatever
  // order the existing ones have.
  std::vector<std::string> connections;
  std::set<std::string> reasons;  // sorted by byte order
  for (const Formal& f : p.entries) {
    if (!f.name || st.named.contains(f.name->view())) continue;
    const std::string_view name = f.name->view();
    const std::string id = is_identifier(name);
    // This test comes first: a port with a default may stay out of the list, and adding a
    // connection would replace the default. The title reports that it was left out.
    if (f.has_default) {
      reasons.insert("default value");
    } else if (f.is_interface) {
      // An interface port cannot be left open as `.bus()`, so without a matching interface in
      // scope it is reported and not written.
      if (interface_in_scope(cx.world, cx.unit, cx.instance, name)) connections.push_back(fmt::format(".{0}({0})", id));
      else reasons.insert("interface");
    } else if (signal_in_scope(cx.world, cx.unit, cx.instance, name)) {
      connections.push_back(fmt::format(".{0}({0})", id));
    } else {
      // No signal of that name exists, so the port is listed with an empty connection for the user
      // to fill in.
      connections.push_back(fmt::format(".{}()", id));
    }
  }
  // Ports that were only left out do not justify an action, so the collected reasons are dropped
  // here as well.
  if (connections.empty()) return std::nullopt;

  SourceEdit edit;
  const ConnectionItem* last = nullptr;
  // Looks from the back for an entry that has tokens to insert after. A list with one Empty entry
  // is excluded, even if that entry holds attributes, because its first connection must not start
  // with a comma.
  if (!st.single_empty) {
    for (auto it = c.items.rbegin(); it != c.items.rend(); ++it)
      if (non_empty(*it)) {
        last = &*it;
        break;
      }
  }
  // The end index is exclusive, so the entry's last token is at end - 1. The zero-width span
  // inserts without replacing anything, and each connection brings its separator in front: after
  // `.a(a)` the text grows to `.a(a), .b(b), .c()`.
  if (last) {
    const Span at = cx.t[last->end - 1].span;
    const std::string separator = list_separator(cx.world, cx.t, c);
    edit.span = Span{at.file, at.end, at.end};
    for (const std::string& conn : connections) edit.new_text += separator + conn;
  } else {
    // With no earlier entry the text goes right behind the "(", and separators are needed only
    // between the new connections.
    const Span at = cx.t[c.open].span;
    edit.span = Span{at.file, at.end, at.end};
    edit.new_text = join(connections, ", ");
  }
  std::string suffix;
  if (!reasons.empty())
    suffix = fmt::format(" (some left out: {})", join(std::vector<std::string>(reasons.begin(), reasons.end()), ", "));
  // With two connections and both reasons the title reads "Connect 2 missing ports of u1 (some
  // left out: default value, interface)".
  RewriteAction action;
  action.title = fmt::format("Connect {} missing port{} of {}{}", connections.size(),
                             connections.size() == 1 ? "" : "s", cx.instance_name, suffix);
  action.edits.push_back(std::move(edit));
  return action;
}

std::optional<RewriteAction> expand_wildcard(const Context& cx, const ConnectionList& c, const PortState& st,
                                             const FormalList& p) {
  // The expansion must mean the same as the wildcard did, so one port that cannot be matched with
  // certainty cancels the whole action instead of producing a partial list.
  std::vector<std::string> connections;
  const ast::ItemId scope = scope_of(cx.world, cx.unit, cx.instance);
  const world::ItemRef element = cx.lists.element;
  for (const Formal& f : p.entries) {
    if (!f.name) return std::nullopt;
    const std::string_view name = f.name->view();
    // An explicit connection takes precedence over the wildcard, so the port needs no new entry.
    if (st.named.contains(name)) continue;
    const bool ok = f.is_interface ? interface_in_scope(cx.world, cx.unit, cx.instance, name)
                                   : signal_in_scope(cx.world, cx.unit, cx.instance, name);
    if (!ok) {
      // For a port with a default and no matching name, `.*` leaves the default in force. Leaving
      // the port out of the expanded list keeps that meaning.
      if (f.has_default) continue;
      return std::nullopt;
    }
    const resolve::OptRef port = resolve::lookup_member(cx.world, element.unit, element.item, name);
    if (!port || world::item(cx.world, port->unit, port->item).kind != ItemKind::Port) return std::nullopt;
    // signal_in_scope and interface_in_scope only answer yes or no, so the lookup is repeated from
    // the same scope to get the item whose type is compared.
    const resolve::OptRef signal = resolve::lookup_name(cx.world, cx.unit, scope, name);
    if (!signal) return std::nullopt;
    if (!world::item(cx.world, port->unit, port->item).declared_type ||
        !world::item(cx.world, signal->unit, signal->item).declared_type)
      return std::nullopt;
    // An implicit connection requires equivalent types, whereas a named one accepts a conversion.
    // Expanding a mismatch would hide an error that `.*` reports.
    if (!same_type(cx.world, *port, *signal)) return std::nullopt;
    connections.push_back(fmt::format(".{0}({0})", is_identifier(name)));
  }

  // The caller has checked that a wildcard exists, so the pointer is not null here.
  const ConnectionItem& w = *st.wildcard;
  SourceEdit edit;
  // The index first lies behind leading attributes, so replacing only this token leaves attributes
  // in front of `.*` where they are.
  const Span star = cx.t[w.first].span;
  if (!connections.empty()) {
    edit.span = star;
    edit.new_text = join(connections, list_separator(cx.world, cx.t, c));
  } else {
    // Every port is named already: the wildcard entry goes, with one comma.
    const ConnectionItem* before = nullptr;
    const ConnectionItem* after = nullptr;
    for (const ConnectionItem& e : c.items) {
      // Finds the nearest entry with tokens on each side of the wildcard: before is overwritten
      // until the last one, after keeps the first.
      if (&e == &w || !non_empty(e)) continue;
      if (e.start < w.start) before = &e;
      else if (!after) after = &e;
    }
    // The cut takes one neighbouring comma along. `(.a(x), .*)` is cut from the end of `.a(x)` and
    // becomes `(.a(x))`; `(.*, .a(x))` is cut up to the start of `.a(x)` with the same result; a
    // lone `(.*)` becomes `()`.
    if (before) edit.span = Span{star.file, cx.t[before->end - 1].span.end, star.end};
    else if (after) edit.span = Span{star.file, cx.t[w.start].span.start, cx.t[after->start].span.start};
    else edit.span = Span{star.file, cx.t[w.start].span.start, star.end};
  }
  RewriteAction action;
  action.title = fmt::format("Expand .* of {}", cx.instance_name);
  action.edits.push_back(std::move(edit));
  return action;
}

// The instance at the offset: of the instances whose span holds it, the
// first whose name-to-")" range holds it, else the first of them.
std::optional<ast::ItemId> instance_at(const world::World& world, world::UnitId unit, FileId file,
                                       const std::vector<Token>& t, std::uint32_t offset) {
  const Ast& ast = *world::unit(world, unit).ast;
  std::optional<ast::ItemId> first;
  for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
    const ast::Item& item = ast.items[i];
    // Instances that come from a bind carry their own flag and are left out of the search.
    if (item.kind != ItemKind::Instance || (item.flags & ast::ItemFlags::kBindInstance)) continue;
    if (item.span.file != file || offset < item.span.start || offset > item.span.end) continue;
    const auto n = find_name_token(t, item.name_span);
    if (!n) continue;
    // The item's end is used until a closed port list is found. Array dimensions such as `[3:0]`
    // are stepped over first, and the token before the skip position must really be ")" for the
    // range to shrink to it.
    std::uint32_t hot_end = item.span.end;
    std::size_t k = *n + 1;
    while (k < t.size() && is_punct(t[k], "[")) k = ide::skip_brackets(t, k);
    if (k < t.size() && is_punct(t[k], "(")) {
      const std::size_t past = ide::skip_brackets(t, k);
      if (past > k && past <= t.size() && is_punct(t[past - 1], ")")) hot_end = t[past - 1].span.end;
    }
    // In `m u1 (...), u2 (...)` the spans of both instances can hold the cursor. On u2 the range
    // of u1 does not match, so u1 is only remembered and the loop goes on to return u2.
    if (item.name_span.start <= offset && offset <= hot_end) return i;
    // Serves a cursor outside every name-to-")" range, for example on the element name at the
    // start of the statement.
    if (!first) first = i;
  }
  return first;
}

}  // namespace

std::vector<RewriteAction> connection_actions(const world::World& world, FileId file, std::uint32_t offset) {
  // Holds at most one port action followed by at most one parameter action. Each early return
  // hands back the empty vector, which means that there is nothing to offer.
  std::vector<RewriteAction> out;
  const auto unit = world::unit_of_file(world, file);
  if (!unit) return out;
  const vfs::TokenList tokens = world::file_tokens(world, file);
  if (!tokens) return out;
  // Set up before the first name lookup and kept until the function returns, so all resolution
  // below runs inside one session.
  const resolve::session_guard session(world);
  const auto instance = instance_at(world, *unit, file, *tokens, offset);
  if (!instance) return out;
  const auto lists = instance_lists(world, *unit, *instance, tokens);
  if (!lists) return out;
  const std::vector<Token>& t = *lists->tokens;
  // The indexes in both connection lists refer to this token vector, which lists keeps alive.
  const Context cx{world, *unit, *instance, t, *lists, world::item(world, *unit, *instance).name.view()};

  // A directive inside the list can add or hide entries, so what was parsed may not be what the
  // language sees, and no rewrite is offered.
  if (lists->ports && !lists->ports->has_directive) {
    const ConnectionList& c = *lists->ports;
    const FormalList p = formal_ports(world, lists->element.unit, lists->element.item);
    const PortState st = port_state(c);
    std::optional<RewriteAction> action;
    // The cases exclude each other: named entries only, a wildcard with or without names, and
    // purely ordered entries. A mixture such as `(x, .b(y))` fits none of them. All require a
    // complete formal list, since an unknown port would make the result wrong.
    if (p.complete && !st.positional && !st.wildcard) {
      action = connect_missing(cx, c, st, p);
    } else if (p.complete && !st.positional && st.wildcard) {
      action = expand_wildcard(cx, c, st, p);
    } else if (p.complete && st.positional && !st.wildcard && st.named.empty() &&
               c.items.size() <= p.entries.size()) {
      if (auto edits = named_rewrite(world, t, c.items, p.entries))
        action = RewriteAction{fmt::format("Use named port connections for {}", cx.instance_name), std::move(*edits)};
    }
    if (action) out.push_back(std::move(*action));
  }

  if (lists->params && !lists->params->has_directive) {
    const ConnectionList& c = *lists->params;
    const bool any_named = std::any_of(c.items.begin(), c.items.end(), [](const ConnectionItem& e) {
      return e.kind == ConnectionKind::Named || e.kind == ConnectionKind::NamedBare ||
             e.kind == ConnectionKind::Wildcard;
    });
    // An empty `#()` sets neither flag and is left alone. Blank positions beside an ordered value
    // get past this test and are dealt with in named_rewrite.
    const bool any_ordered = std::any_of(c.items.begin(), c.items.end(),
                                         [](const ConnectionItem& e) { return e.kind == ConnectionKind::Ordered; });
    if (!any_named && any_ordered) {
      const FormalList q = formal_parameters(world, lists->element.unit, lists->element.item);
      // Fewer values than parameters are fine, as the remaining ones keep their defaults. More
      // values have no formal to take a name from.
      if (q.complete && c.items.size() <= q.entries.size()) {
        if (auto edits = named_rewrite(world, t, c.items, q.entries)) {
          const std::string_view element = world::item(world, lists->element.unit, lists->element.item).name.view();
          out.push_back(RewriteAction{fmt::format("Use named parameter values for {}", element), std::move(*edits)});
        }
      }
    }
  }
  return out;
}

std::optional<std::vector<SourceEdit>> named_rewrite(const world::World& world, std::span<const Token> tokens,
                                                     std::span<const ConnectionItem> entries,
                                                     std::span<const Formal> formals) {
  // Pairs entry k with formal k and makes one edit per entry, so commas, line breaks and comments
  // between entries stay untouched. For formals a and b, `(x, y)` turns into `(.a(x), .b(y))`. Any
  // failure discards all edits, since a half-converted list would mix the two styles.
  std::vector<SourceEdit> edits;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (k >= formals.size() || !formals[k].name) return std::nullopt;
    const std::string id = is_identifier(formals[k].name->view());
    const ConnectionItem& e = entries[k];
    // Starts behind the attributes, so these stay in front of the new name.
    if (e.first < e.end) {
      const Span first = tokens[e.first].span;
      const Span last = tokens[e.end - 1].span;
      // The expression has to be one forward run of text in one file, otherwise there is no single
      // piece to copy.
      if (first.file != last.file || last.end < first.start) return std::nullopt;
      const world::SharedSourceFile source = world::source_file(world, first.file);
      const std::string_view text = text_of(source);
      // The offsets come from tokens while the text is fetched separately, so both ends are
      // checked before substr is used.
      if (!source || !source->text || last.end > text.size() || !on_char_boundary(text, first.start) ||
          !on_char_boundary(text, last.end))
        return std::nullopt;
      // Copying the source text, not the joined tokens, keeps spacing and comments inside the
      // expression.
      std::string expr(text.substr(first.start, last.end - first.start));
      // An escaped identifier ends at white space, which the edit must keep.
      if (last.start < text.size() && text[last.start] == '\\') expr += ' ';
      edits.push_back(SourceEdit{Span{first.file, first.start, last.end}, fmt::format(".{}({})", id, expr)});
    } else {
      // For a port, `.a()` means unconnected and not "use the default", so a blank position with a
      // default gives up the whole rewrite.
      if (formals[k].has_default) return std::nullopt;
      // The end index of a blank entry is that of the "," or ")" behind it, and the text goes in
      // front of that token. With formals a, b and c, `(x, , z)` gets `.b()` before its second
      // comma.
      std::size_t anchor = e.end;
      if (anchor >= tokens.size()) anchor = e.start;
      if (anchor >= tokens.size()) return std::nullopt;
      const Span at = tokens[anchor].span;
      edits.push_back(SourceEdit{Span{at.file, at.start, at.start}, fmt::format(".{}()", id)});
    }
  }
  return edits;
}

std::string list_separator(const world::World& world, std::span<const Token> tokens, const ConnectionList& list) {
  // One "\r\n" anywhere in the file selects that line break for the inserted text, so a file with
  // such endings does not get mixed ones.
  std::string_view line_break = "\n";
  if (list.open < tokens.size()) {
    const world::SharedSourceFile source = world::source_file(world, tokens[list.open].span.file);
    if (text_of(source).find("\r\n") != std::string_view::npos) line_break = "\r\n";
  }
  // With each entry on its own line, indented by two spaces, the separator is a comma, a line
  // break and two spaces. For any other layout, new entries continue on the same line.
  if (auto indent = entry_indentation(world, tokens, list.items)) return "," + std::string(line_break) + *indent;
  return ", ";
}

std::optional<std::string> entry_indentation(const world::World& world, std::span<const Token> tokens,
                                             std::span<const ConnectionItem> entries) {
  const Token* first = nullptr;
  for (const ConnectionItem& e : entries) {
    if (!non_empty(e) || e.start >= tokens.size()) continue;
    const Token& x = tokens[e.start];
    // One entry that shares its line with what precedes it is enough to say that the list is not
    // laid out one per line.
    if (!(x.flags & lexer::NEWLINE_BEFORE)) return std::nullopt;
    if (!first) first = &x;
  }
  if (!first) return std::nullopt;
  const world::SharedSourceFile source = world::source_file(world, first->span.file);
  const std::string_view text = text_of(source);
  // Clamped because the text is empty when the source cannot be read; the result is then an empty
  // indentation.
  const std::size_t at = std::min<std::size_t>(first->span.start, text.size());
  const std::size_t line = text.substr(0, at).rfind('\n');
  const std::size_t from = line == std::string_view::npos ? 0 : line + 1;
  std::size_t end = from;
  // Stops at the first non-blank character, so a comment in front of the entry does not become
  // part of the indentation.
  while (end < at && (text[end] == ' ' || text[end] == '\t' || text[end] == '\f' || text[end] == '\v' ||
                      text[end] == '\r'))
    ++end;
  return std::string(text.substr(from, end - from));
}

// Looks the name up from the scope around the instance, as a connection expression would. Only
// kinds that hold a value count; a function or an instance of the same name gives false.
bool signal_in_scope(const world::World& world, world::UnitId unit, ast::ItemId instance, std::string_view name) {
  const resolve::OptRef d = resolve::lookup_name(world, unit, scope_of(world, unit, instance), name);
  if (!d) return false;
  switch (world::item(world, d->unit, d->item).kind) {
    case ItemKind::Variable:
    case ItemKind::Net:
    case ItemKind::Port:
    case ItemKind::Parameter:
    case ItemKind::Localparam:
      return true;
    default:
      return false;
  }
}

// Accepts an interface instance or an interface port of the enclosing scope. The kind alone does
// not settle it, since a module instance is an Instance too, so the item's member scope must be an
// Interface.
bool interface_in_scope(const world::World& world, world::UnitId unit, ast::ItemId instance, std::string_view name) {
  const resolve::OptRef d = resolve::lookup_name(world, unit, scope_of(world, unit, instance), name);
  if (!d) return false;
  const ItemKind kind = world::item(world, d->unit, d->item).kind;
  if (kind != ItemKind::Instance && kind != ItemKind::Port) return false;
  const resolve::OptRef s = resolve::member_scope_of(world, d->unit, d->item);
  return s && world::item(world, s->unit, s->item).kind == ItemKind::Interface;
}

bool simple_type_text(std::string_view text) {
  // Our lexer adds no end-of-text token: at most two tokens besides "::".
  const auto t = lexer::lex(text, 0);
  // `state_t` counts one token and `pkg::state_t` two, so both pass, while `my_if.master` counts
  // three because of the dot and is refused.
  const auto counted = std::count_if(t.begin(), t.end(), [](const Token& x) { return !is_punct(x, "::"); });
  if (counted > 2) return false;
  return text.find('[') == std::string_view::npos;
}

}  // namespace zandrel::instances
