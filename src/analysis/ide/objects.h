// Sequences and configuration in method bodies: where a sequence or item is
// started (a start call on a named object or one of the UVM sequence
// macros), the uvm_config_db set calls with their four arguments, and the
// step that files one started sequence into a component's sequence model.
//
// The recognisers are pure functions of a token list: they record the
// sequencer argument as written and leave its meaning to the caller, and a
// form that does not match in every detail is passed over.
#ifndef ZANDREL_ANALYSIS_IDE_OBJECTS_H
#define ZANDREL_ANALYSIS_IDE_OBJECTS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/views/statement_context.h"
#include "syntax/lexer.h"

namespace zandrel::objects {

enum class StartKind : std::uint8_t {
  StartCall = 0,  // seq.start(...)
  Do = 1,         // `uvm_do and its _with, _pri and _on forms
  Create = 2,     // `uvm_create, `uvm_create_on
  Send = 3,       // `uvm_send, `uvm_rand_send and their forms
};

struct SequenceStart {
  std::uint64_t token = 0;  // the "start" token or the macro's directive
  std::string name;         // the started object as written
  // The sequencer argument as written: absent when the form has none or the
  // call gives none, empty when written empty.
  std::optional<std::vector<lexer::Token>> sequencer;
  Span name_span;
  StartKind kind = StartKind::StartCall;
  friend bool operator==(const SequenceStart&, const SequenceStart&) = default;
};

// One call uvm_config_db #(T)::set(context, instance, field, value).
struct ConfigDbSet {
  std::uint64_t token = 0;  // the uvm_config_db token
  std::vector<lexer::Token> type;
  std::vector<lexer::Token> context;
  std::optional<std::string> instance;  // only when one string literal, quotes removed
  std::optional<std::string> field;     // likewise
  std::vector<lexer::Token> value;
  friend bool operator==(const ConfigDbSet&, const ConfigDbSet&) = default;
};

// The starts in a token list, in token order; starts nested in another's
// arguments are found too.
std::vector<SequenceStart> sequence_starts(std::span<const lexer::Token> tokens);

// The set calls with exactly four arguments, in token order.
std::vector<ConfigDbSet> config_db_sets(std::span<const lexer::Token> tokens);

// ---- The sequence model of a component ----
//
// The caller owns the node list and decides what the texts and references
// denote; `sequencer_of` only stores and compares them, and only appends
// nodes, so a position it answers stays valid.

using RefPair = std::pair<std::uint32_t, std::uint32_t>;
using ConditionList = views::CreationSite;

inline constexpr std::size_t kMaxStartAlternatives = 16;

struct SequenceNode {
  std::string first_text;
  std::string second_text;
  std::vector<ConditionList> alternatives;  // at most 16; one empty list: always started
  std::vector<std::string> notes;           // the caller's; empty when created here
  RefPair first_ref{};
  std::optional<RefPair> second_ref;
  std::optional<RefPair> third_ref;
  bool started = false;
};

struct NodeKey {
  std::optional<RefPair> parent;
  RefPair key{};
  std::string name;
  friend bool operator==(const NodeKey&, const NodeKey&) = default;
};
struct NodeKeyHash {
  std::size_t operator()(const NodeKey& k) const noexcept;
};
using NodeIndex = boost::unordered_flat_map<NodeKey, std::size_t, NodeKeyHash>;

struct ParentLink {
  std::size_t node = 0;
  ConditionList conditions;
};
struct RefPairHash {
  std::size_t operator()(const RefPair& p) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{p.first} << 32) | p.second);
  }
};
using ParentLinks = boost::unordered_flat_map<RefPair, std::vector<ParentLink>, RefPairHash>;

// What a node created by `sequencer_of` holds.
struct NewSequenceNode {
  std::string first_text;
  std::string second_text;
  RefPair first_ref{};
  std::optional<RefPair> second_ref;
  std::optional<RefPair> third_ref;
};

// Finds or creates the node of (parent, key, name), merges `conditions`
// into its alternatives (an empty list makes it always started; at most 16
// lists, each once), marks it started and links it under the parent: as
// the only link with `replace`, else once per (node, conditions). Answers
// the node's position.
std::size_t sequencer_of(std::vector<SequenceNode>& nodes, NodeIndex& index, ParentLinks& links,
                         std::optional<RefPair> parent, RefPair key, std::string name, NewSequenceNode data,
                         const ConditionList& conditions, bool replace);

}  // namespace zandrel::objects

#endif  // ZANDREL_ANALYSIS_IDE_OBJECTS_H
