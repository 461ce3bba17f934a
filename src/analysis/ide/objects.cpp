// Sequence starts, uvm_config_db set calls and the sequence-model step.
#include "analysis/ide/objects.h"

#include <array>
#include <string_view>

#include "analysis/ide/views/views.h"

namespace zandrel::objects {

namespace {

using lexer::Token;
using lexer::TokenKind;

// Finds sequence starts and config database set calls by matching token patterns, without
// resolving any name, and keeps a graph of started sequences. The two scanners walk the token span
// once, using helpers that return nothing when a pattern does not fit, so unfamiliar forms are
// skipped rather than reported. Separately, sequencer_of updates three structures that must stay
// in step: the node vector, an index from key to position in it, and the links listed under each
// parent.
struct ObjectsMacro {
  std::string_view name;
  StartKind kind;
  bool sequencer_second;  // the second argument is the sequencer
};

// Names are compared whole, so uvm_do does not also match uvm_do_with. Where the flag is false, a
// second argument is left unread.
constexpr std::array<ObjectsMacro, 16> kObjectsMacros{{
    {"uvm_do", StartKind::Do, false},
    {"uvm_do_with", StartKind::Do, false},
    {"uvm_do_pri", StartKind::Do, false},
    {"uvm_do_pri_with", StartKind::Do, false},
    {"uvm_do_on", StartKind::Do, true},
    {"uvm_do_on_with", StartKind::Do, true},
    {"uvm_do_on_pri", StartKind::Do, true},
    {"uvm_do_on_pri_with", StartKind::Do, true},
    {"uvm_create", StartKind::Create, false},
    {"uvm_create_on", StartKind::Create, true},
    {"uvm_send", StartKind::Send, false},
    {"uvm_send_pri", StartKind::Send, false},
    {"uvm_rand_send", StartKind::Send, false},
    {"uvm_rand_send_pri", StartKind::Send, false},
    {"uvm_rand_send_with", StartKind::Send, false},
    {"uvm_rand_send_pri_with", StartKind::Send, false},
}};

const ObjectsMacro* objects_macro(std::string_view name) {
  for (const ObjectsMacro& macro : kObjectsMacros)
    if (macro.name == name) return &macro;
  return nullptr;
}

// Copies the range into a vector of its own. The range must lie inside tokens, since subspan does
// not check it.
std::vector<Token> objects_slice(std::span<const Token> tokens, views::TokenRange range) {
  const auto part = tokens.subspan(range.start, range.length);
  return {part.begin(), part.end()};
}

// The value of a . name ( value ) binding whose name is `name`.
std::optional<std::vector<Token>> objects_named_value(std::span<const Token> tokens, views::TokenRange range,
                                                      std::string_view name) {
  // The shortest binding, . name ( ), has four tokens and yields an empty value, not nullopt. For
  // .sequencer(p.sqr), seven tokens, the result is tokens 3 to 5.
  if (range.length < 4) return std::nullopt;
  const auto part = tokens.subspan(range.start, range.length);
  if (!part[0].is(TokenKind::Punct, ".") || part[1].view() != name || !part[2].is(TokenKind::Punct, "(") ||
      !part.back().is(TokenKind::Punct, ")"))
    return std::nullopt;
  return std::vector<Token>(part.begin() + 3, part.end() - 1);
}

// Matches seq.start( and this.seq.start( with i on start. The caller must ensure that i + 1 is a
// valid index.
std::optional<SequenceStart> objects_start_call(std::span<const Token> tokens, std::size_t i) {
  if (!tokens[i].is(TokenKind::Ident, "start") || !tokens[i + 1].is(TokenKind::Punct, "(")) return std::nullopt;
  if (i < 2 || !tokens[i - 1].is(TokenKind::Punct, ".") || tokens[i - 2].kind != TokenKind::Ident)
    return std::nullopt;
  // A longer path such as env.seq.start( is rejected, because only the last name would be recorded
  // and it would read as a plain local one.
  if (i >= 3 && tokens[i - 3].is(TokenKind::Punct, ".") && !(i >= 4 && tokens[i - 4].is(TokenKind::Keyword, "this")))
    return std::nullopt;
  SequenceStart start;
  start.token = i;
  start.name = std::string(tokens[i - 2].view());
  start.name_span = tokens[i - 2].span;
  start.kind = StartKind::StartCall;
  const std::vector<views::TokenRange> args = views::call_argument_ranges(tokens, i + 1);
  if (!args.empty()) {
    // A leading dot on the first argument means the call binds by name, so sequencer may stand at
    // any position. Otherwise the first argument is the sequencer.
    if (args[0].length > 0 && tokens[args[0].start].is(TokenKind::Punct, ".")) {
      for (const views::TokenRange& arg : args)
        if (auto value = objects_named_value(tokens, arg, "sequencer")) {
          start.sequencer = std::move(value);
          break;
        }
    } else {
      start.sequencer = objects_slice(tokens, args[0]);
    }
  }
  return start;
}

std::optional<SequenceStart> objects_macro_start(std::span<const Token> tokens, std::size_t i) {
  if (tokens[i].kind != TokenKind::Directive) return std::nullopt;
  const ObjectsMacro* macro = objects_macro(tokens[i].view());
  if (!macro || !tokens[i + 1].is(TokenKind::Punct, "(")) return std::nullopt;
  const std::vector<views::TokenRange> args = views::call_argument_ranges(tokens, i + 1);
  // The sequence must be a single identifier, so an element such as seqs[0] gives no start.
  if (args.empty() || args[0].length != 1 || tokens[args[0].start].kind != TokenKind::Ident) return std::nullopt;
  SequenceStart start;
  start.token = i;
  start.name = std::string(tokens[args[0].start].view());
  start.name_span = tokens[args[0].start].span;
  start.kind = macro->kind;
  // With only one argument the start is still returned, with its sequencer unset.
  if (macro->sequencer_second && args.size() >= 2) start.sequencer = objects_slice(tokens, args[1]);
  return start;
}

// A literal gives its text without the surrounding quotes, so "cfg" becomes cfg and "" becomes an
// empty string. A variable or an expression gives nullopt, which keeps it distinct from an empty
// literal.
std::optional<std::string> objects_string_argument(std::span<const Token> tokens, views::TokenRange range) {
  if (range.length != 1 || tokens[range.start].kind != TokenKind::String) return std::nullopt;
  std::string_view text = tokens[range.start].view();
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

bool objects_lists_equal(const ConditionList& a, const ConditionList& b) {
  // The size test comes first so that a.size() is a valid length for both lists.
  return a.size() == b.size() && views::node_keys_equal(a, b, a.size());
}

}  // namespace

std::vector<SequenceStart> sequence_starts(std::span<const Token> tokens) {
  std::vector<SequenceStart> out;
  // Stopping one short of the end lets both helpers read tokens[i + 1]. The index moves by one
  // token even after a match, so a start nested in another's arguments is found too.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    if (auto start = objects_start_call(tokens, i)) out.push_back(std::move(*start));
    else if (auto macro = objects_macro_start(tokens, i)) out.push_back(std::move(*macro));
  }
  return out;
}

std::vector<ConfigDbSet> config_db_sets(std::span<const Token> tokens) {
  std::vector<ConfigDbSet> out;
  const std::size_t n = tokens.size();
  for (std::size_t i = 0; i + 2 < n; ++i) {
    if (!tokens[i].is(TokenKind::Ident, "uvm_config_db") || !tokens[i + 1].is(TokenKind::Punct, "#") ||
        !tokens[i + 2].is(TokenKind::Punct, "("))
      continue;
    // j is one past the closing parenthesis. In uvm_config_db#(int)::set( with i = 0, j is 5, and
    // the type is the tokens from 3 up to but not including 4.
    const std::size_t j = views::bracket_group_end(tokens, i + 2);
    if (j + 2 >= n || !tokens[j].is(TokenKind::Punct, "::") || tokens[j + 1].view() != "set" ||
        !tokens[j + 2].is(TokenKind::Punct, "("))
      continue;
    const std::vector<views::TokenRange> args = views::call_argument_ranges(tokens, j + 2);
    if (args.size() != 4) continue;
    ConfigDbSet set;
    set.token = i;
    set.type.assign(tokens.begin() + static_cast<std::ptrdiff_t>(i) + 3,
                    tokens.begin() + static_cast<std::ptrdiff_t>(j) - 1);
    set.context = objects_slice(tokens, args[0]);
    set.instance = objects_string_argument(tokens, args[1]);
    set.field = objects_string_argument(tokens, args[2]);
    set.value = objects_slice(tokens, args[3]);
    out.push_back(std::move(set));
  }
  return out;
}

std::size_t NodeKeyHash::operator()(const NodeKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.name);
  const auto mix = [&h](std::uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  // A missing parent is mixed as all ones, and the next mix adds whether a parent exists, so a
  // real pair with that same value still feeds different input.
  mix(k.parent ? ((std::uint64_t{k.parent->first} << 32) | k.parent->second) : ~std::uint64_t{0});
  mix(k.parent ? 1 : 0);
  mix((std::uint64_t{k.key.first} << 32) | k.key.second);
  return h;
}

// Finds or creates the node for (parent, key, name), records the conditions of this start and
// links it under its parent. Returned and indexed positions hold only while nodes are neither
// removed nor reordered.
std::size_t sequencer_of(std::vector<SequenceNode>& nodes, NodeIndex& index, ParentLinks& links,
                         std::optional<RefPair> parent, RefPair key, std::string name, NewSequenceNode data,
                         const ConditionList& conditions, bool replace) {
  NodeKey node_key{parent, key, std::move(name)};
  std::size_t p = 0;
  // For a known key, data is ignored, so the texts and refs of the first call stay.
  if (const auto found = index.find(node_key); found != index.end()) {
    p = found->second;
  } else {
    p = nodes.size();
    SequenceNode node;
    node.first_text = std::move(data.first_text);
    node.second_text = std::move(data.second_text);
    node.first_ref = data.first_ref;
    node.second_ref = data.second_ref;
    node.third_ref = data.third_ref;
    nodes.push_back(std::move(node));
    index.emplace(std::move(node_key), p);
  }

  // Taken after the push_back above, which may move the nodes and would leave an earlier reference
  // dangling.
  std::vector<ConditionList>& alternatives = nodes[p].alternatives;
  if (conditions.empty()) {
    // An empty list means the start is unconditional, which covers every other alternative. Starts
    // under {a}, {b}, {a} and then {} leave {a}; {a}, {b}; the same two; and finally just {}. A
    // later {c} is then not added.
    alternatives.assign(1, ConditionList{});
  } else {
    // At the limit further conditional alternatives are dropped, but an unconditional start still
    // replaces them all.
    bool keep = alternatives.size() < kMaxStartAlternatives;
    for (const ConditionList& alternative : alternatives)
      if (alternative.empty() || objects_lists_equal(alternative, conditions)) keep = false;
    if (keep) alternatives.push_back(conditions);
  }
  nodes[p].started = true;

  if (parent) {
    std::vector<ParentLink>& list = links[*parent];
    if (replace) {
      // Drops only the parent's links; the nodes they pointed to keep their positions and
      // alternatives.
      list.clear();
      list.push_back({p, conditions});
    } else {
      bool present = false;
      // The same node under different conditions gets a link of its own; only an exact repeat is
      // skipped.
      for (const ParentLink& link : list)
        if (link.node == p && objects_lists_equal(link.conditions, conditions)) present = true;
      if (!present) list.push_back({p, conditions});
    }
  }
  return p;
}

}  // namespace zandrel::objects
