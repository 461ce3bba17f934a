// Instance connection lists read from a file's tokens: the port connection
// list and the parameter value list of an instance, the formal ports and
// parameters a design element declares in its header, the problems of the
// connections, the rewrites offered on an instance and the completion of
// port and parameter names inside a connection list.
//
// The syntax tree records instances and declarations but not the layout of
// their lists, so everything here reads the exact tokens of the file that
// holds the declaration and uses the tree only for anchors (name spans, port
// and parameter items). A name whose span matches no token of the file (a
// name a macro produced) yields no list: callers stay silent rather than
// guess. Every operation is a pure function of one snapshot.
#ifndef ZANDREL_ANALYSIS_IDE_INSTANCES_INSTANCES_H
#define ZANDREL_ANALYSIS_IDE_INSTANCES_INSTANCES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/world/world.h"
#include "base/small_str.h"
#include "syntax/lexer.h"

namespace zandrel::instances {

// ---- One connection list ----

enum class ConnectionKind : std::uint8_t {
  NamedBare = 0,  // "." and a name, nothing more: .clk
  Named = 1,      // ".", a name, "(" and more: .clk(c), .clk()
  Wildcard = 2,   // the single token ".*"
  Ordered = 3,    // any other non-empty entry
  Empty = 4,      // nothing after the leading attributes
};

struct ConnectionItem {
  ConnectionKind kind = ConnectionKind::Empty;
  std::size_t parenthesis = 0;  // named kinds: the index right after the name
  SmallStr name;                // named kinds: the port or parameter name
  std::size_t name_index = 0;   // named kinds: the index of the name token
  std::size_t start = 0;        // the entry's tokens [start, end), attributes included;
  std::size_t end = 0;          // `end` is the index of the "," or ")" after it
  std::size_t first = 0;        // the first token after leading attributes (at most `end`)
  friend bool operator==(const ConnectionItem&, const ConnectionItem&) = default;
};

struct ConnectionList {
  std::vector<ConnectionItem> items;
  std::size_t open = 0;        // the index of the "(" that opens the list
  std::size_t end = 0;         // the index just past the closing ")"
  bool has_directive = false;  // a directive or macro use stands among the entries
  friend bool operator==(const ConnectionList&, const ConnectionList&) = default;
};

// The list opened by the "(" at `open`; none when no ")" closes it (a ";" at
// depth 0 or the end of the tokens comes first).
std::optional<ConnectionList> parse_connections(std::span<const lexer::Token> tokens, std::size_t open);

struct ExpressionName {
  std::optional<SmallStr> name;
  bool has_default = false;  // an "=" at depth 0 ended the scan
};
// The name a declaration or connection value names: the last identifier at
// bracket depth 0 before any "=" at depth 0; none when the tokens start with
// "." or "{" or hold no such identifier.
ExpressionName expression_text(std::span<const lexer::Token> tokens);

// The text with which a name is written into source: the name itself when it
// is a simple identifier that is not a keyword ("new" is allowed), else the
// escaped form "\name " with its trailing blank.
std::string is_identifier(std::string_view name);
// Whether `is_identifier` writes the name as it is.
bool is_written_plain(std::string_view name);

// ---- Lists of instances and formal lists of design elements ----

struct InstanceLists {
  std::optional<ConnectionList> ports;   // the port connection list
  std::optional<ConnectionList> params;  // the parameter value list
  vfs::TokenList tokens;                 // the tokens of the file holding the instance's name
  world::ItemRef element;                // the design element the instance names
};

struct Formal {
  std::optional<SmallStr> name;  // none when the entry declares no simple name
  bool has_default = false;
  bool is_interface = false;
  friend bool operator==(const Formal&, const Formal&) = default;
};

struct FormalList {
  std::vector<Formal> entries;
  // The list is known to hold every formal of the element and nothing else,
  // so that counts may be compared with it.
  bool complete = false;
  friend bool operator==(const FormalList&, const FormalList&) = default;
};

// The index of the token whose file, start and end equal the span's; none
// when no token matches exactly (a name produced by a macro, for one).
std::optional<std::size_t> find_name_token(std::span<const lexer::Token> tokens, Span name);

// The connection lists of an instance item; none when the instance names no
// design element or its name token is not found.
std::optional<InstanceLists> instance_lists(const world::World& world, world::UnitId unit, ast::ItemId instance);
// The same with the tokens of the instance's name file fetched already (for
// callers that go through many instances of one file).
std::optional<InstanceLists> instance_lists(const world::World& world, world::UnitId unit, ast::ItemId instance,
                                            vfs::TokenList name_file_tokens);
// The formal ports a design element declares in its header.
FormalList formal_ports(const world::World& world, world::UnitId unit, ast::ItemId element);
// The header parameter port list of a design element, or, without one, its
// overridable parameter declarations.
FormalList formal_parameters(const world::World& world, world::UnitId unit, ast::ItemId element);
// The first index after the name at `name` that is not part of a package
// import declaration.
std::size_t skip_imports(std::span<const lexer::Token> tokens, std::size_t name);
// Whether an inactive range of the unit in `file` overlaps [start, end).
bool inactive_overlap(const world::World& world, world::UnitId unit, FileId file, std::uint32_t start,
                      std::uint32_t end);

// The element's children of kind port, in child order.
std::vector<ast::ItemId> collect_port_items(const world::World& world, world::UnitId unit, ast::ItemId element);
// The element's children of kind parameter or type parameter that were not
// declared with localparam, in child order.
std::vector<ast::ItemId> collect_parameter_items(const world::World& world, world::UnitId unit,
                                                 ast::ItemId element);

// ---- Connection problems ----

// The duplicate, mixed and surplus connections of the instances written in
// the file (bind instances aside), checked against the formal lists of the
// instantiated design elements. Stops early, with what it found, when the
// snapshot's cancel flag is set.
//
// A file of at least `from_file_bytes` whose tokens the store does not hold
// (a flat netlist) is read a window of instance statements at a time,
// windows of about `window_bytes`, a few lexed at once, so that its whole
// token list is never alive beside its tree; the problems are the same.
struct ConnectionWindows {
  std::size_t from_file_bytes = std::size_t{8} << 20;
  std::uint32_t window_bytes = 64u << 10;
};
std::vector<Problem> connection_problems(const world::World& world, FileId file,
                                         const ConnectionWindows& windows = {});

// ---- Rewrites offered on an instance ----

struct SourceEdit {
  Span span;  // start = end for an insertion
  std::string new_text;
  friend bool operator==(const SourceEdit&, const SourceEdit&) = default;
};

struct RewriteAction {
  std::string title;
  std::vector<SourceEdit> edits;
  friend bool operator==(const RewriteAction&, const RewriteAction&) = default;
};

// The rewrites of the connection lists of the instance at `offset`: connect
// missing ports, expand ".*", ordered to named ports, then ordered to named
// parameter values.
std::vector<RewriteAction> connection_actions(const world::World& world, FileId file, std::uint32_t offset);

// One edit per entry turning ordered entries into named ones, the entry at
// position k named after the formal at position k; none when a formal is
// missing or has no name, a blank entry's formal has a default, or the
// source text is not available.
std::optional<std::vector<SourceEdit>> named_rewrite(const world::World& world, std::span<const lexer::Token> tokens,
                                                     std::span<const ConnectionItem> entries,
                                                     std::span<const Formal> formals);
// The text that separates entries added to a list: "," with the file's line
// break and the entries' indentation when every entry starts a line, else
// ", ".
std::string list_separator(const world::World& world, std::span<const lexer::Token> tokens,
                           const ConnectionList& list);
// The leading white space of the line of the first non-empty entry, when
// every non-empty entry starts a line; none otherwise.
std::optional<std::string> entry_indentation(const world::World& world, std::span<const lexer::Token> tokens,
                                             std::span<const ConnectionItem> entries);
// Whether the scope holding the instance sees a variable, net, port or
// parameter of that name.
bool signal_in_scope(const world::World& world, world::UnitId unit, ast::ItemId instance, std::string_view name);
// Whether the scope holding the instance sees an interface instance or
// interface port of that name.
bool interface_in_scope(const world::World& world, world::UnitId unit, ast::ItemId instance, std::string_view name);
// Whether a declared-type text is simple: at most two tokens besides "::"
// (`pkg::t`, `logic signed`) and no "[".
bool simple_type_text(std::string_view text);

// ---- Completion inside a connection list ----

enum class CompletionKind : std::uint8_t {
  Field = 5,      // a port (the protocol's number)
  Constant = 21,  // a parameter
};

// A completion item; its insert text is always a snippet.
struct CompletionItem {
  std::string label;
  CompletionKind kind = CompletionKind::Field;
  std::string detail;
  std::string insert_text;
  std::string sort_text;
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

inline constexpr std::size_t kCompletionTokenWindow = 40000;
inline constexpr std::size_t kCompletionScanLimit = 20000;
inline constexpr std::size_t kCompletionItemLimit = 3000;

// The ports or parameters of the instantiated element when the line, up to
// the cursor, ends in "." (and a partly typed name) inside a connection
// list; none to decline, so that the general completion takes over.
// `line_start` is the offset of the line's start, `line_text` the line's
// text from there to the cursor.
std::optional<std::vector<CompletionItem>> connection_completions(const world::World& world, FileId file,
                                                                  std::uint32_t line_start,
                                                                  std::string_view line_text);

}  // namespace zandrel::instances

#endif  // ZANDREL_ANALYSIS_IDE_INSTANCES_INSTANCES_H
