// Symbol lists for the editor: the outline of one file (document symbols)
// and the search over every declaration of the design by name (workspace
// symbols). Both answer plain records named after the protocol's fields; the
// protocol requests and the check command turn them into JSON or text.
//
// Every operation is a function of one snapshot and its arguments: the same
// snapshot always gives the same answer. The symbol kind numbers come from
// `kind_of_item` and the matching from `is_subsequence` (both below).
#ifndef ZANDREL_ANALYSIS_IDE_SYMBOLS_H
#define ZANDREL_ANALYSIS_IDE_SYMBOLS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"

namespace zandrel::symbols {

// One entry of a file's outline.
struct DocumentSymbol {
  std::string name;                   // a macro's name carries a leading "`"
  std::optional<std::string> detail;  // absent when there is nothing to show
  int kind = 0;                       // the protocol's symbol kind number
  ide::Range range;                   // the whole declaration; contains `selection_range`
  ide::Range selection_range;         // the name
  // The symbols of the item's children, in child order; absent (never an
  // empty list) for a leaf.
  std::optional<std::vector<DocumentSymbol>> children;
  friend bool operator==(const DocumentSymbol&, const DocumentSymbol&) = default;
};

// One declaration, macro or file found by a workspace search.
struct SymbolInformation {
  std::string name;
  int kind = 0;
  ide::Location location;
  std::optional<std::string> container_name;
  friend bool operator==(const SymbolInformation&, const SymbolInformation&) = default;
};

// Deeper items are left out of the outline (the top level is depth 0).
inline constexpr std::uint32_t kMaxSymbolDepth = 32;
// Details longer than this many characters are cut to `kDetailKeep` of them
// followed by "...".
inline constexpr std::size_t kMaxDetailChars = 80;
inline constexpr std::size_t kDetailKeep = 77;

// The outline of a file as the unit that analyses it sees it (the chosen
// compile context, else the default unit): the symbols of the items whose
// names lie in the file, then one symbol per macro the unit defines in the
// file; the top list is sorted by start position (stable), children keep
// their order. Empty when no unit reads the file, and when the unit has no
// top-level items in the file (then no macros are listed either).
std::vector<DocumentSymbol> document_symbols(const world::World& world, FileId file);

// Takes an outline entry by entry, in the order and nesting of
// `document_symbols`, without the records being kept (a netlist's outline
// has an entry per net and per cell). An entry opens before its children,
// then closes with its own fields: what was written is never taken back, so
// that a writer may send it on at once.
class OutlineWriter {
 public:
  virtual ~OutlineWriter() = default;
  virtual void open() = 0;
  // The entry opened last and still open; `symbol` has no `children`: they
  // are what was written since it opened.
  virtual void close(DocumentSymbol symbol) = 0;
  // Once every entry is written: the top list is to be in this order, the
  // k-th entry being the one written `order[k]`-th. Not called when the
  // written order is the right one.
  virtual void reorder_top(std::span<const std::size_t> order) = 0;
};

// The outline of `document_symbols`, to `out`.
void write_outline(const world::World& world, FileId file, OutlineWriter& out);

// About the size of a file's outline, nearly always more, without making
// it: the items of its unit named in the file and the macros defined there,
// and the bytes of their names and of the texts their details are made of.
// Zero when no unit reads the file.
struct OutlineExtent {
  std::size_t entries = 0;
  std::size_t text_bytes = 0;
};
OutlineExtent outline_extent(const world::World& world, FileId file);

// Appends the symbol of one item with its children to `out`. Items without a
// symbol of their own (no name, a name not written in the source, arguments,
// structs, enums and blocks) append nothing, except that structs, enums and
// blocks at depth 0 append their children in their place. The fields of an
// anonymous struct (the items of an anonymous enum) are listed under the
// declaration whose type it is: under a typedef, which holds the struct as
// its child, and also under a variable, port or field, which does not (the
// struct is then left out of the list of siblings). Items whose names
// lie in another file than `file`, whose name has no range, or that sit
// deeper than `kMaxSymbolDepth` append nothing. Subroutines, constraints,
// properties and sequences show no children (their locals are not outline
// entries).
void item_symbol(const world::World& world, world::UnitId unit, ast::ItemId item, FileId file,
                 std::vector<DocumentSymbol>& out, std::uint32_t depth);

// The declarations, macros and files whose names match the query, at most
// `limit` declarations and macros together (files are not limited; a limit
// of 0 lists no declarations or macros).
//
// The query may start with a kind prefix: the text before its first ":" when
// that text is only ASCII letters and "_" ("class:", "module:", "typedef:";
// "enum:" and "struct:" both select typedefs; "extends:" matches the base
// class text of classes; "macro:" lists only macros; "file:" only compiled
// files). Any other prefix, including an empty one, finds nothing. The rest
// of the query, trimmed, is matched as a subsequence of each candidate after
// both are ASCII-lowercased.
//
// The answer lists declarations in unit and item order (each declaration
// once, however many units read it), then macros by name, then files in
// compile order. The snapshot's cancel flag is polled before each unit: once
// set, no further units are searched, but macros and files still are.
std::vector<SymbolInformation> workspace_symbols(const world::World& world, std::string_view query,
                                                 std::size_t limit);

// The protocol's symbol kind number of an item.
int kind_of_item(const ast::Item& item, bool member);
// Every character (Unicode scalar value) of the query in the name, in order;
// exact comparison, so callers lowercase both first. An empty query matches.
bool is_subsequence(std::string_view name, std::string_view query);

}  // namespace zandrel::symbols

#endif  // ZANDREL_ANALYSIS_IDE_SYMBOLS_H
