// The checks query: for one declaration, the assertions, covers, coverage
// items and helper declarations (properties, sequences, lets) that depend on
// it, as a tree. A node stands for one place where the declaration, or a
// declaration reached from it, meets a check or a helper; the checks reached
// through a helper or a connection are its children.
//
// One `ChecksWalk` holds what every level of one query shares: the per-unit
// and per-file tables built on first use, the counters behind the limits and
// the stack of declarations being walked. "cancelled", "candidates" and
// "hits" stop the query; "depth" only cuts one branch.
#ifndef ZANDREL_ANALYSIS_IDE_CHECKS_QUERY_H
#define ZANDREL_ANALYSIS_IDE_CHECKS_QUERY_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/checks/checks.h"
#include "analysis/ide/drivers/drivers.h"

namespace zandrel::checks {

inline constexpr std::uint64_t kMaxNodes = 2000;
inline constexpr std::size_t kMaxQueryNotes = 50;
inline constexpr std::uint32_t kMaxCheckDepth = 4;
inline constexpr std::size_t kExcerptBytes = 4000;
inline constexpr std::size_t kExcerptChars = 160;
inline constexpr std::size_t kMaxAncestors = 1000;
inline constexpr std::size_t kMacroLookBack = 64;

inline constexpr std::string_view kLimitDepth = "depth";
inline constexpr std::string_view kLimitHits = "hits";
inline constexpr std::string_view kDeclarationOnly = "declaration only: no assertion uses it";

struct CheckNode {
  Span span;
  Span end_span;
  std::uint64_t nth = 0;
  std::vector<std::string_view> roles;
  std::string detail;
  std::vector<CheckNode> children;
  std::vector<std::string> notes;
  std::optional<std::string> label;
  std::optional<std::string> uri;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> character;
  std::string_view kind;
  std::string_view group;
  std::optional<std::string_view> form;
};

struct ChecksResult {
  drivers::SignalTarget target;
  std::vector<CheckNode> hits;
  std::vector<std::string_view> limits;
  std::vector<std::string> notes;
};

// One entry of a unit's role table: the reference rows [first, end) of
// construct `check` play `role`.
struct RoleEntry {
  std::uint64_t check = 0;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  ast::SectionRole role = ast::SectionRole::Body;
};
using RoleTable = std::vector<RoleEntry>;
using MacroUseTable = std::vector<Span>;

// An instance item whose whole span lies in one file.
struct InstanceEntry {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  ast::ItemId item = 0;
};
using InstanceTable = std::vector<InstanceEntry>;

struct UnitFileKey {
  world::UnitId unit = 0;
  FileId file = 0;
  friend bool operator==(const UnitFileKey&, const UnitFileKey&) = default;
};
struct UnitFileHash {
  std::size_t operator()(const UnitFileKey& k) const noexcept {
    return static_cast<std::size_t>((std::uint64_t{k.unit} << 32 | k.file) * 0x9E3779B97F4A7C15ull);
  }
};

struct ChecksWalk {
  explicit ChecksWalk(const world::World& world) : world(world) {}

  std::vector<std::string_view> limits;
  std::vector<std::string> notes;
  std::vector<resolve::DeclarationKey> path;
  const world::World& world;
  boost::unordered_flat_map<world::UnitId, std::shared_ptr<const RoleTable>, ast::IdHash> role_ranges;
  boost::unordered_flat_map<FileId, vfs::TokenList, ast::IdHash> tokens;  // null: the file has no tokens
  boost::unordered_flat_map<UnitFileKey, std::shared_ptr<const InstanceTable>, UnitFileHash> instances;
  boost::unordered_flat_map<world::UnitId, std::shared_ptr<const MacroUseTable>, ast::IdHash> macro_uses;
  std::uint64_t budget_used = 0;
  std::uint64_t nodes = 0;
};

// The check-table accessors under the names the query uses: where a
// construct stands, what it declares, and its two spans.
inline ast::ItemId check_item(const ast::CheckRow& row) { return row.scope; }
inline std::optional<ast::ItemId> check_declared_item(const ast::CheckRow& row) {
  if (row.item == ast::kNoItem) return std::nullopt;
  return row.item;
}
inline const Span& check_span(const ast::CheckRow& row) { return row.start; }
inline const Span& check_end_span(const ast::CheckRow& row) { return row.end; }

std::string_view check_kind_text(ast::CheckKind kind);
std::string_view check_group_text(ast::CheckKind kind);
std::string_view role_text(ast::SectionRole role);
std::optional<std::string_view> form_text(ast::CheckForm form);

// The checks of the declaration named at `offset` of `file`; none when the
// name there is not a signal-like declaration. Opens a resolve session
// unless the thread has one.
std::optional<ChecksResult> checks_at(const world::World& world, FileId file, std::uint32_t offset);
// The checks of one declaration; needs an open resolve session.
ChecksResult checks_of(const world::World& world, world::UnitId unit, ast::ItemId item);
// One level of the walk: the nodes of the declaration at `depth`.
std::vector<CheckNode> checks_walk(ChecksWalk& walk, world::UnitId unit, ast::ItemId item, std::uint32_t depth);

// Adds `node` to `level`, or merges its roles into the node with the same
// (span, end_span, nth) key.
void add_node(std::vector<CheckNode>& level, CheckNode node);
bool stopped(ChecksWalk& walk);
void add_limit(ChecksWalk& walk, std::string_view reason);
// Adds a note unless it is held already or 50 are.
void add_note(ChecksWalk& walk, std::string note);
const vfs::TokenList& cached_tokens(ChecksWalk& walk, FileId file);
drivers::SiteLocation site_location(const ChecksWalk& walk, const Span& span);
// Orders by group, then uri, line and character (absent first), stably, at
// every level of the tree.
void sort_site_tree(std::vector<CheckNode>& nodes);

// The role table of a unit (built on first use).
const RoleTable& role_table(ChecksWalk& walk, world::UnitId unit);
// The invocation spans of a unit's macro uses (built on first use).
const MacroUseTable& macro_use_table(ChecksWalk& walk, world::UnitId unit);
// The node of construct `check` of `unit` used with `role`.
CheckNode construct_node(ChecksWalk& walk, world::UnitId unit, std::uint64_t check, ast::SectionRole role,
                         std::uint32_t depth);
// The nearest module, interface, program, checker, primitive or config at or
// above `item`, looking at no more than 1000 ancestors.
std::optional<ast::ItemId> design_element_of(const ast::Ast& ast, ast::ItemId item);
// The source text from `from` to `to` (same file, at most 4000 bytes) on one
// line: whitespace runs collapsed, cut after 159 characters with "…".
std::string source_excerpt(const world::World& world, FileId file, std::uint32_t from, std::uint32_t to);

// The port an argument of an instance connects to and the token range
// [first, end) of the connected expression.
struct PortBinding {
  std::string port;
  std::size_t first = 0;
  std::size_t end = 0;
};

// The argument of an instance's connection list that holds a token.
struct ArgumentPlace {
  std::vector<ide::ArgumentRange> arguments;
  world::ItemRef instance;
  std::size_t index = 0;
  ide::ArgumentRange range;
};

// The comma-separated connection list of an instance item, read from the
// tokens of its name's file; none when the name token is not found or no
// "(" follows it (after any "[...]" dimensions).
std::optional<std::vector<ide::ArgumentRange>> instance_arguments(std::span<const lexer::Token> tokens,
                                                                  const ast::Item& instance);
// The argument of instance (`unit`, `item`) whose range holds token `t`.
std::optional<ArgumentPlace> argument_at(const world::World& world, std::span<const lexer::Token> tokens,
                                         world::UnitId unit, ast::ItemId item, std::size_t t);
// Whether any token of the ranges is a compiler directive (a macro use).
bool ranges_have_directive(std::span<const lexer::Token> tokens, std::span<const ide::ArgumentRange> ranges);
// Whether token `t` of the expression stands inside a "[" "]" group of it.
bool inside_brackets(std::span<const lexer::Token> tokens, ide::ArgumentRange expression, std::size_t t);
// The port that argument `index` (tokens `range`) of an instance of
// `definition` connects to: named (".p(e)" or ".p"), or positional by the
// definition's header port list. None for ".*" and what cannot be read.
std::optional<PortBinding> port_binding(const world::World& world, std::span<const lexer::Token> tokens,
                                        world::ItemRef definition, std::size_t index, ide::ArgumentRange range);
// The node for port `port` of `definition` connected in instance `instance`:
// the checks of the port below it; none when the port has none.
std::optional<CheckNode> connection_sites(ChecksWalk& walk, world::ItemRef definition, std::string_view port,
                                          std::string_view instance, const Span& location,
                                          std::optional<std::span<const lexer::Token>> expression,
                                          std::string_view suffix, std::uint32_t depth);
// The ports that instance or bind directive `item` connects to the name
// `name` without writing it: through ".*", or in a bind directive's list.
std::vector<CheckNode> implicit_connections(ChecksWalk& walk, world::UnitId unit, ast::ItemId item,
                                            std::string_view name, bool bind, std::uint32_t depth);
// The connection nodes of a declaration through ".*" instances and bind
// directives of its design element, merged into `level`.
void add_implicit_connections(ChecksWalk& walk, world::UnitId unit, ast::ItemId item, std::vector<CheckNode>& level,
                              std::uint32_t depth);
// The connection that a reference outside constructs and helpers makes: to
// an instance's port, else to a covergroup's construction or sampling
// argument.
std::optional<CheckNode> connection_at(ChecksWalk& walk, const ReferenceHit& hit, std::uint32_t depth);

}  // namespace zandrel::checks

#endif  // ZANDREL_ANALYSIS_IDE_CHECKS_QUERY_H
