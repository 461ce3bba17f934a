// Completion and the member listings it shares with other editor features.
//
// `scope_members` and `class_members` answer which declarations a scope
// offers by name: completion lists them, and so do the method skeletons,
// override candidates, quick fixes and register views. Both are pure
// functions of one snapshot and answer (unit, item) pairs in listing order.
//
// Beside them: the two text tests that let completion and signature help be
// answered from the analysed snapshot while the editor's newest text waits
// for its update (`edit_region`, with `ide::within_one_body`), and the small
// text helpers that completion, signature help and snippets share (the label
// filter, snippet escaping, the protocol's item kinds, signature records).
//
// Layout: completion.cpp lists members; engine.cpp finds the place and its
// listing; items.cpp builds the items; arrays.cpp reads array dimensions and
// their methods; signature.cpp answers signature help; edit.cpp compares the
// analysed and the editor text; text.cpp holds the text helpers.
#ifndef ZANDREL_ANALYSIS_IDE_COMPLETION_COMPLETION_H
#define ZANDREL_ANALYSIS_IDE_COMPLETION_COMPLETION_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/resolve/session.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::completion {

// The members of a scope item: each named child in source order, each
// followed by the enum constants found below it. Below a child, a depth-first
// walk starts from the child's own children and, taken first, the enum or
// struct that the child's declared type writes in place; an enum is opened,
// its constants are listed, anything else (a struct's fields, a nested
// scope) is passed over. So the constants of `typedef enum {A, B} e_t;` and
// of `enum {X, Y} v;` are members of the scope, those of one enum in reverse
// source order. An enum met twice (as a child and as the inline type of the
// same declaration) lists its constants twice: callers that list names keep
// a seen-name set. An unnamed child is not listed itself; a generate block
// without a written name is, under the name the parser made up.
std::vector<world::ItemRef> scope_members(const world::World& world, world::UnitId unit, ast::ItemId item);

// The class's own `scope_members`, then those of its base class, and so on
// along `resolve::base_chain` of `view` (the class itself when none is
// given; for `super.` the class written in, which binds the base's type
// parameters; for a handle of a specialisation the class with its values)
// while the item is a class or interface class, for at most
// `resolve::kMaxBaseDepth` bases. A base that does not resolve ends the
// list. Classes extending each other in a cycle repeat until that limit. For
// a scope that is not a class: its `scope_members`.
std::vector<world::ItemRef> class_members(const world::World& world, world::UnitId unit, ast::ItemId item,
                                          std::optional<resolve::ChainView> view = std::nullopt);

// ---- Completion items and the engine ----

// The protocol's label details of an item.
struct LabelDetails {
  std::optional<std::string> detail;
  std::optional<std::string> description;
  friend bool operator==(const LabelDetails&, const LabelDetails&) = default;
};

// One completion item: the protocol's fields this system sets, absent ones
// empty. No text edit is ever given, so the editor replaces the word at the
// cursor by its own rule.
struct CompletionItem {
  std::string label;
  std::optional<std::uint32_t> kind;  // CompletionItemKind
  std::optional<std::string> detail;
  std::optional<LabelDetails> label_details;
  std::optional<std::string> documentation;  // Markdown
  std::optional<std::string> sort_text;
  std::optional<std::string> filter_text;
  std::optional<std::string> insert_text;
  std::optional<std::uint32_t> insert_text_format;  // 1 plain text, 2 snippet
  friend bool operator==(const CompletionItem&, const CompletionItem&) = default;
};

inline constexpr std::uint32_t kPlainTextFormat = 1;
inline constexpr std::uint32_t kSnippetFormat = 2;

// The item count past which listings stop taking names: the scope walk ends
// after the scope that passes it, the global stages and keywords stop, and a
// scope member is then listed only when its name equals the typed word.
inline constexpr std::size_t kMaxCompletionItems = 3000;

// What the engine is asked: the cursor line's text from its start up to the
// cursor (the editor's line while edits are pending), the scope names are
// looked up from (the innermost item holding the cursor in the unit used for
// the file; inside an instance that a bind directive adds, the design
// element the directive binds into, possibly of another unit), and where the
// line starts in the analysed text.
struct CompletionQuery {
  std::string_view prefix;
  world::UnitId unit = 0;
  ast::ItemId item = 0;
  std::uint32_t line_start = 0;
};

// The items to offer at a byte offset of the analysed text; empty when the
// file has no text or unit, or the offset is past the text or inside a
// character.
std::vector<CompletionItem> complete(const world::World& world, FileId file, std::uint32_t offset);

// The items to offer while the editor holds edits the snapshot has not
// analysed: `prefix` is the editor's line up to the cursor, `line_start`
// where that line starts. The scope is that of the analysed line start, or
// the bind target's when the analysed line holds an instance a bind directive
// adds at the prefix's length (no further than the line's end); the word and
// the place come from `prefix`.
std::vector<CompletionItem> complete_edited(const world::World& world, FileId file, std::uint32_t line_start,
                                            std::string_view prefix);

// The engine: a configuration field, an instance connection, a macro name
// after a backquote, a member after "." or "::", else the general listing
// (override items in a class body, the scopes outward with their imports,
// global names, packages, design elements, `std`'s members, keywords).
std::vector<CompletionItem> completion_items(const world::World& world, const CompletionQuery& query, FileId file);

// Names already listed by one listing.
using SeenNames = boost::unordered_flat_set<SmallStr, ast::NameHash, ast::NameEqual>;

// Appends the declaration item of `item` when it has a name, is no
// out-of-block method body, no generate block with a made-up name, matches
// `word` (`label_matches`), equals `word` once `items` holds
// kMaxCompletionItems or more, and its name is not in `seen` yet (it is
// entered). True when appended.
bool add_item(std::string_view word, const world::World& world, world::UnitId unit, ast::ItemId item,
              std::vector<CompletionItem>& items, SeenNames& seen);

// The list after "." or "::": `tokens` is the lexed line, `count` the number
// of tokens before the word (the separator is token count - 1). After "."
// on an array whose selects leave a dimension open, only the array's
// methods (`array_method_items`); none for an array of instances.
// `place` is the file and the offset of the line's start when the line is
// the analysed text's (see `ReceiverPlace`).
struct ReceiverPlace {
  FileId file;
  std::uint32_t line_start = 0;
};
std::vector<CompletionItem> member_items(const world::World& world, world::UnitId unit, ast::ItemId item,
                                         std::span<const lexer::Token> tokens, std::size_t count,
                                         std::string_view word, std::optional<ReceiverPlace> place = std::nullopt);

using resolve::DimensionKind;

// The declaration named by the expression that ends at the separator
// `tokens[count - 1]`, and that separator (ast::kSeparatorDot or
// ast::kSeparatorScope). The expression is read backwards: names, `this`,
// `super` and `new` joined by "." and "::", with bracketed selects and
// argument lists (a "#(...)" parameter list included) skipped; it is
// resolved as a plain reference from `item`. None when it cannot be read or
// does not resolve.
struct Receiver {
  world::ItemRef item;
  std::uint8_t separator = ast::kSeparatorDot;
  // After ".": the scope whose members follow, type parameters bound as seen
  // from where the receiver is written.
  std::optional<world::ItemRef> member_scope;
  // The class whose base chain the member scope's members are listed along
  // (see `resolve::RowScope`).
  std::optional<resolve::ChainView> chain_view;
  // After ".": when the receiver's selects leave unpacked dimensions open,
  // the kind of the first open one. Then the member scope's members are out
  // of reach (an element needs a select first).
  std::optional<DimensionKind> open_dimension;
  friend bool operator==(const Receiver&, const Receiver&) = default;
};
// A receiver written with parameter values (`pool #(item)::get().`) binds
// its members through those values, which only the analysed tree holds: with
// `place`, its member scope is read from the tree's row at the receiver.
std::optional<Receiver> receiver_of(const world::World& world, world::UnitId unit, ast::ItemId item,
                                    std::span<const lexer::Token> tokens, std::size_t count,
                                    std::optional<ReceiverPlace> place = std::nullopt);

// The kind of unpacked dimension `index` (from 0, outermost first) of a
// declaration: its own dimensions written after its name, then those of the
// typedef its type names, along the chain `resolve::dimension_count` walks.
// Unknown past that chain and where the brackets cannot be read.
DimensionKind dimension_kind(const world::World& world, world::ItemRef declaration, std::uint32_t index);

// The built-in methods of an array whose first open dimension is of `kind`:
// the kind's own methods (a queue's `push_back`, ..., an associative
// array's `exists`, ..., a dynamic array's `size` and `delete`), then the
// ordering methods (`sort`, ...) unless the array may be associative, then
// the locator and reduction methods that every unpacked array has.
std::vector<CompletionItem> array_method_items(DimensionKind kind);

// Every macro of the project by name in byte order, from its first
// definition, at most kMaxCompletionItems; not filtered by any word.
std::vector<CompletionItem> macro_items(const world::World& world);

// The inherited methods the class `item` may override or must implement
// whose names match `word`, as override items; none unless `item` is a
// class (an interface class has none).
std::vector<CompletionItem> override_items(const world::World& world, world::UnitId unit, ast::ItemId item,
                                           std::string_view word);

// ---- Item builders ----

// The item of one declaration: its name, kind, one-line text as detail, and
// for a function or task a call snippet with one tab stop per argument
// without a default.
CompletionItem declaration_item(const world::World& world, world::UnitId unit, ast::ItemId item);

// The instantiation text of a module, interface or program as a snippet:
// parameter values, an instance name and port connections, each a tab stop.
std::string instance_snippet(const world::World& world, world::UnitId unit, ast::ItemId item);

// The width of a snippet's name column over `items`: the longest source
// form (`instances::is_identifier`) of their names after snippet escaping,
// in bytes. The caller caps it.
std::size_t escaped_names(const ast::Ast& ast, std::span<const ast::ItemId> items);
inline constexpr std::size_t kMaxSnippetNameWidth = 40;

// One line per parameter: a tab, ".", the escaped source form of the name
// padded to `width`, " (", and a tab stop numbered `tab_stop` (which rises
// by one per line) holding the escaped default value, or the name when the
// parameter has none, then ")".
std::vector<std::string> parameter_snippet_lines(const ast::Ast& ast, std::span<const ast::ItemId> parameters,
                                                 std::size_t width, std::uint32_t& tab_stop);
// The same lines for ports, each tab stop holding the port's name.
std::vector<std::string> port_snippet_lines(const ast::Ast& ast, std::span<const ast::ItemId> ports,
                                            std::size_t width, std::uint32_t& tab_stop);

CompletionItem keyword_item(std::string_view keyword);
// "randomize", ... with detail "built-in"; "first", ... with "enum method".
CompletionItem builtin_method_item(std::string_view name, std::string_view detail);
CompletionItem macro_item(const MacroDef& def);

// ---- Answers while edits are pending ----

// One line that differs between the analysed text and the editor's text:
// both slices exclude the line break, and the line starts at the same byte
// offset in both texts. The slices point into the texts passed in.
struct EditRegion {
  std::string_view old_line;
  std::uint32_t line_start = 0;
  std::string_view new_line;
  friend bool operator==(const EditRegion&, const EditRegion&) = default;
};

// How far back from the edited line the previous ";" is looked for.
inline constexpr std::uint32_t kStatementLookBack = 4096;

// The region of line `line` (from 0) when the two texts differ only inside
// that line and the edit cannot have changed the structure around it: the
// bytes before and after the line are equal, the line before does not end
// with a "\" continuation, neither version of the line may change structure
// (`line_may_change_structure`), both have the same `line_shape`, a ";"
// precedes the line within `kStatementLookBack` bytes, and no macro use
// after that ";" leaves its argument list open at the line. Only "\n" ends
// a line. None at the first test that fails.
std::optional<EditRegion> edit_region(std::string_view old_text, std::string_view new_text, std::uint32_t line);

// The offset of line `line` (from 0): just after the line-th "\n". None when
// the text holds fewer line breaks.
std::optional<std::uint32_t> line_start(std::uint32_t line, std::string_view text);

// True when an edit on this line (trailing "\r" removed) may change the
// structure of the text: it holds "/*", "*/", a double quote or a backquote,
// ends with "\", or, lexed by itself, has a structural keyword token
// ("begin", "end", "function", ...; identifiers such as `end_of_x` do not
// count).
bool line_may_change_structure(std::string_view line);

// The keyword texts of a line lexed by itself, in order, and its ";" count.
struct LineShape {
  std::vector<std::string> keywords;
  std::size_t semicolons = 0;
  friend bool operator==(const LineShape&, const LineShape&) = default;
};
LineShape line_shape(std::string_view line);

// For a text starting at "(": the index of the ")" that brings the nesting
// back to 0; none when the text ends first.
std::optional<std::size_t> skip_parentheses(std::string_view text);

// ---- Text helpers ----

// Whether a completion label is offered for the typed text (both lowered,
// ASCII letters only): every label for an empty text; else a label that
// starts with it, whose initials (the first character of each non-empty
// piece between "_") start with it, or, for a typed text longer than
// kContainmentMinBytes, that contains it.
bool label_matches(std::string_view label, std::string_view typed);
inline constexpr std::size_t kContainmentMinBytes = 2;

// The text as literal snippet text: a backslash before each "\", "$" and
// "}" (`overrides::snippet_text` in snippet mode).
std::string escape_snippet(std::string_view text);

// The protocol's completion-item kind (CompletionItemKind) of a declaration;
// `is_member` when its parent is a class or interface class.
std::uint32_t item_kind(const ast::Item& item, bool is_member);

// A parameter's label inside its signature's label, as start and end in
// UTF-16 code units.
struct ParameterInformation {
  std::pair<std::uint32_t, std::uint32_t> label;
  friend bool operator==(const ParameterInformation&, const ParameterInformation&) = default;
};

struct SignatureInformation {
  std::string label;
  std::optional<std::string> documentation;  // Markdown
  std::vector<ParameterInformation> parameters;
  std::uint32_t active_parameter = 0;
  friend bool operator==(const SignatureInformation&, const SignatureInformation&) = default;
};

// The signature help of one call: always one signature.
struct SignatureHelp {
  std::vector<SignatureInformation> signatures;
  std::uint32_t active_signature = 0;
  std::uint32_t active_parameter = 0;
  friend bool operator==(const SignatureHelp&, const SignatureHelp&) = default;
};

// "name(p1, p2, ...)" with each parameter's place in the label, `active` on
// the signature and on the answer, and the documentation when given.
SignatureHelp signature_help_of(std::string_view name, std::span<const std::string> parameters,
                                std::uint32_t active, std::optional<std::string> documentation);

// The first `limit` characters followed by "..." when the text has more
// characters than that; else the text. Characters are code points (an
// invalid part counts as one).
std::string shorten(std::string_view text, std::size_t limit);
inline constexpr std::size_t kSignatureDocumentationChars = 600;

// Selections of a subroutine's or element's children, in the order given:
// the arguments; the parameters and type parameters not declared local
// (a localparam, or a type parameter flagged `kLocalParameterPort`, is
// dropped); the ports.
std::vector<ast::ItemId> argument_items(const ast::Ast& ast, std::span<const ast::ItemId> items);
std::vector<ast::ItemId> collect_parameters(const ast::Ast& ast, std::span<const ast::ItemId> items);
std::vector<ast::ItemId> port_items(const ast::Ast& ast, std::span<const ast::ItemId> items);

// ---- Signature help ----

// How much text before the cursor signature help scans for the call.
inline constexpr std::size_t kSignatureWindowBytes = 4000;

// The signature of the call whose argument list holds `offset` of the
// analysed text, with the argument being written; none when the offset is
// past the text or inside a character, or no call is found.
std::optional<SignatureHelp> signature_help(const world::World& world, FileId file, std::uint32_t offset);

// The same while the editor holds edits the snapshot has not analysed: the
// analysed text before `line_start` joined with the editor's line `prefix`;
// the callee resolves in the scope of `line_start`.
std::optional<SignatureHelp> signature_help_edited(const world::World& world, FileId file, std::uint32_t line_start,
                                                   std::string_view prefix);

// The answer for a `window` of text that ends at the cursor: the call's "("
// found by a backward scan of the window's tokens (commas at depth 0 give
// the active parameter; a ";" at depth 0, an unclosed "[" or "{", or a "("
// that is the window's first token give none), then the callee: a macro
// with a parameter list after a backquote, else the function, task,
// covergroup, property, sequence or let that the path before "(" names (a
// class stands for its constructor), resolved from the item at `offset` of
// the analysed text.
std::optional<SignatureHelp> signature_info(const world::World& world, FileId file, std::string_view window,
                                            std::uint32_t offset);

// The label of one argument in a signature: "output int r", "int x = 0".
std::string argument_label(const ast::Item& argument);

}  // namespace zandrel::completion

#endif  // ZANDREL_ANALYSIS_IDE_COMPLETION_COMPLETION_H
