// Completion of port and parameter names after "." inside a connection
// list. It works on the text of the current line up to the cursor plus the
// analysed tokens of the lines before it, so that it answers on a line that
// is being typed and not yet analysed.
#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include "analysis/ide/brackets.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::instances {

using ast::ItemKind;
using ide::is_punct;
using lexer::Token;
using lexer::TokenKind;

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The index of the "[" or "(" that opens the group closed at `close`; none
// when the tokens run out first.
std::optional<std::size_t> group_open(const std::vector<Token>& s, std::size_t close, std::string_view open_text,
                                      std::string_view close_text) {
  // The token at close must itself be the closing bracket: it raises the depth to 1, and the
  // opener that brings it back to 0 is the match. Only this one kind of bracket is counted.
  std::size_t depth = 0;
  for (std::size_t i = close + 1; i-- > 0;) {
    if (is_punct(s[i], close_text)) {
      ++depth;
    } else if (is_punct(s[i], open_text)) {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

// Moves back over "]" groups: the index of the token before the "[" that
// opens the last of them.
std::optional<std::size_t> skip_selects_back(const std::vector<Token>& s, std::size_t t) {
  // For `u [3:0] [1:0]` with t on the last "]", two rounds lead back to u. A "[" at index 0 has no
  // token in front of it, so there is no result.
  while (is_punct(s[t], "]")) {
    const auto open = group_open(s, t, "[", "]");
    if (!open || *open == 0) return std::nullopt;
    t = *open - 1;
  }
  return t;
}

// Indexes into the token window built in connection_completions, not into the file's own token
// list.
struct ListContext {
  std::size_t opener = 0;
  std::size_t name = 0;
  bool parameters = false;
};

// Finds the list the cursor stands in and the token naming the element.
std::optional<ListContext> recognise(const std::vector<Token>& s) {
  if (s.empty()) return std::nullopt;
  std::size_t depth = 0;
  std::optional<std::size_t> opener;
  // Walks back from the cursor. Closed groups raise the depth and are passed over, so the first
  // opener met at depth 0 is the innermost list that is still open.
  for (std::size_t i = s.size(); i-- > 0;) {
    const Token& x = s[i];
    if (is_punct(x, ")") || is_punct(x, "]") || is_punct(x, "}")) {
      ++depth;
    } else if (is_punct(x, "(") || is_punct(x, "[") || is_punct(x, "{")) {
      if (depth == 0) {
        opener = i;
        break;
      }
      --depth;
    } else if (is_punct(x, ";")) {
      // A semicolon ends the previous statement, so the cursor is not inside an open list.
      return std::nullopt;
    } else if (s.size() - i > kCompletionScanLimit) {
      // The difference counts the tokens looked at so far, this one included, and bounds the work
      // in a file whose brackets do not match.
      return std::nullopt;
    }
  }
  if (!opener || !is_punct(s[*opener], "(") || *opener == 0) return std::nullopt;

  ListContext cx;
  cx.opener = *opener;
  // For `m #(` the tokens before the opener are "#" and then m, hence the offset of two.
  if (is_punct(s[*opener - 1], "#") && *opener >= 2) {
    cx.parameters = true;
    cx.name = *opener - 2;
  } else {
    // A port list stands behind the instance name and its array dimensions, so the search starts
    // at the name and works towards the element.
    auto t = skip_selects_back(s, *opener - 1);
    for (;;) {
      if (!t || s[*t].kind != TokenKind::Ident || *t == 0) return std::nullopt;
      const std::size_t q = *t - 1;
      const Token& before = s[q];
      // In `m u (` this is m. In `module foo (` it is the keyword `module`, which the identifier
      // test after the loop rejects.
      if (before.kind != TokenKind::Punct) {
        cx.name = q;
        break;
      }
      if (is_punct(before, ",")) {
        // An earlier instance of the same statement: «u1 (...), u2 (».
        if (q == 0 || !is_punct(s[q - 1], ")")) return std::nullopt;
        // Jumps over the earlier instance's port list to its name and repeats the search from
        // there, until the token before a name is not a comma.
        const auto open = group_open(s, q - 1, "(", ")");
        if (!open || *open == 0) return std::nullopt;
        t = skip_selects_back(s, *open - 1);
        continue;
      }
      if (is_punct(before, ")")) {
        // A parameter value list: «m #(...) u (».
        const auto open = group_open(s, q, "(", ")");
        // The "(" needs two tokens in front of it, the "#" and the element name, so an index below
        // 2 cannot match.
        if (!open || *open < 2) return std::nullopt;
        cx.name = *open - 2;
        break;
      }
      // Other punctuation rules out an instance, for example the dot in front of the name in
      // `.a(`.
      return std::nullopt;
    }
  }
  if (s[cx.name].kind != TokenKind::Ident) return std::nullopt;
  return cx;
}

bool is_target_kind(ItemKind kind) { return resolve::is_design_element_kind(kind); }

std::optional<world::ItemRef> find_element(const world::World& world, world::UnitId unit, FileId file,
                                           std::uint32_t line_start, const Token& name) {
  // Tries three sources in turn: the analysed reference at the name's span, a lookup from the
  // scope at the start of the line, and the index of design elements. The kind is tested at the
  // end, so something else of that name found early gives no result and does not fall through to
  // the index.
  const ast::ItemId scope = resolve::item_at_offset(world, unit, file, line_start);
  std::optional<world::ItemRef> d = views::resolve_reference_at(world, unit, name.span);
  if (!d) d = resolve::lookup_name(world, unit, scope, name.view());
  if (!d && world.indexes) {
    // Any unit's top-level element of that name, the first in unit and item order.
    const auto found = world.indexes->design_elements.find(name.view());
    if (found != world.indexes->design_elements.end()) {
      for (const world::ItemRef& r : found->second) {
        const ast::Item& item = world::item(world, r.unit, r.item);
        if (item.parent != 0 || !is_target_kind(item.kind)) continue;
        // Keeping the smallest unit and item makes the answer independent of the order in which
        // the index stores them.
        if (!d || r.unit < d->unit || (r.unit == d->unit && r.item < d->item)) d = r;
      }
    }
  }
  if (!d || !is_target_kind(world::item(world, d->unit, d->item).kind)) return std::nullopt;
  return d;
}

std::string snippet_text(std::string_view name) {
  std::string out;
  for (char c : is_identifier(name)) {
    // In a snippet "$" begins a tab stop, so one that belongs to the name is escaped: `a$b`
    // becomes `a\$b($1)`, with the cursor placed between the parentheses.
    if (c == '$') out += '\\';
    out += c;
  }
  return out + "($1)";
}

}  // namespace

std::optional<std::vector<CompletionItem>> connection_completions(const world::World& world, FileId file,
                                                                  std::uint32_t line_start,
                                                                  std::string_view line_text) {
  // The line must end in "." and a partly typed name.
  if (line_text.empty() || ascii_space(line_text.back())) return std::nullopt;
  // For `.a(a), .cl` the index stops at the c, the character before it is the dot, and what
  // remains in front is `.a(a),`.
  std::size_t w = line_text.size();
  while (w > 0 && word_char(line_text[w - 1])) --w;
  if (w == 0 || line_text[w - 1] != '.') return std::nullopt;
  std::string_view before = line_text.substr(0, w - 1);
  while (!before.empty() && ascii_space(before.back())) before.remove_suffix(1);
  // The dot must begin an entry: nothing on the line before it, or a "(" or ",". This keeps member
  // access such as `bus.` from being taken for a connection.
  if (!before.empty() && ((before.back() != '(' && before.back() != ',') || before.ends_with(".(")))
    return std::nullopt;

  // The analysed tokens before the line, then the line's own.
  const vfs::TokenList analysed = world::file_tokens(world, file);
  if (!analysed) return std::nullopt;
  // Tokens are in source order, so a binary search finds the first one that ends behind the line
  // start. Older tokens of the current line are cut off here, because the line is lexed afresh
  // below.
  const auto end = std::partition_point(analysed->begin(), analysed->end(),
                                        [&](const Token& x) { return x.span.end <= line_start; });
  // Only the last kCompletionTokenWindow tokens are copied, so the cost of one completion does not
  // grow with the file.
  const auto begin = end - std::min<std::ptrdiff_t>(end - analysed->begin(), kCompletionTokenWindow);
  std::vector<Token> s(begin, end);
  for (Token x : lexer::lex(before, file)) {
    // The lexer counts from the start of the line's text, so the line's offset is added to make
    // these spans comparable with the analysed ones.
    x.span = Span{file, x.span.start + line_start, x.span.end + line_start};
    s.push_back(std::move(x));
  }

  const auto cx = recognise(s);
  if (!cx) return std::nullopt;
  const auto unit = world::unit_of_file(world, file);
  if (!unit) return std::nullopt;
  const resolve::session_guard session(world);
  const auto element = find_element(world, *unit, file, line_start, s[cx->name]);
  if (!element) return std::nullopt;

  boost::unordered_flat_set<std::string_view, ast::NameHash, ast::NameEqual> connected;
  for (std::size_t i = cx->opener; i + 1 < s.size(); ++i)
    if (is_punct(s[i], ".") && s[i + 1].kind == TokenKind::Ident) connected.insert(s[i + 1].view());

  // The complete flag is not consulted, since a partial list of names is still useful here, unlike
  // for the rewrites.
  const FormalList formals = cx->parameters ? formal_parameters(world, element->unit, element->item)
                                            : formal_ports(world, element->unit, element->item);
  std::vector<std::string_view> candidates;
  for (const Formal& f : formals.entries)
    if (f.name) candidates.push_back(f.name->view());
  // If the header gives no names, the items found in the tree serve as candidates instead.
  if (candidates.empty()) {
    const std::vector<ast::ItemId> items = cx->parameters
                                               ? collect_parameter_items(world, element->unit, element->item)
                                               : collect_port_items(world, element->unit, element->item);
    for (ast::ItemId i : items) candidates.push_back(world::item(world, element->unit, i).name.view());
  }
  boost::unordered_flat_map<std::string_view, ast::ItemId, ast::NameHash, ast::NameEqual> children;
  // Gives access to each candidate's value text. emplace keeps the first child when a name occurs
  // twice.
  for (ast::ItemId c : world::item(world, element->unit, element->item).children)
    children.emplace(world::item(world, element->unit, c).name.view(), c);

  std::vector<CompletionItem> items;
  const std::string_view kind_word = cx->parameters ? "parameter" : "port";
  for (std::size_t i = 0; i < candidates.size() && i < kCompletionItemLimit; ++i) {
    const std::string_view c = candidates[i];
    const bool is_connected = connected.contains(c);
    std::optional<std::string_view> value;
    if (const auto child = children.find(c); child != children.end()) {
      const std::string_view v = world::item(world, element->unit, child->second).value_text().view();
      if (!v.empty()) value = v;
    }
    CompletionItem item;
    item.label = std::string(c);
    item.kind = cx->parameters ? CompletionKind::Constant : CompletionKind::Field;
    // A parameter with value 8 shows "8", or "8 (connected)" once it is in the list. Without a
    // value the kind word or "connected" is shown.
    if (value) item.detail = is_connected ? fmt::format("{} (connected)", *value) : std::string(*value);
    else item.detail = is_connected ? "connected" : std::string(kind_word);
    item.insert_text = snippet_text(c);
    // Sorts open names before connected ones and keeps declaration order within each group. The
    // candidate at index 2 gets "00002", or "10002" when connected; the padding makes text order
    // agree with number order.
    item.sort_text = fmt::format("{}{:04}", is_connected ? 1 : 0, i);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace zandrel::instances
