/*
 * Turns the syntax trees of a snapshot into editor symbols, in two forms: the nested outline of
 * one file and the flat answer to a search across units. The outline goes through an
 * `OutlineWriter`: an entry is opened, its children are written, and then it is closed with its
 * finished record. Macro definitions follow the items at the top level, and the writer is asked to
 * reorder that level if it is not in source order. The search splits its query into an optional
 * kind prefix and a text, then fills one result vector from declarations, macros or files. Both
 * forms take the kind of a declaration from `kind_of_item`.
 */
#include "analysis/ide/symbols.h"

#include <algorithm>
#include <atomic>
#include <span>

#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/core.h>

#include "base/panic.h"
#include "base/utf8.h"

namespace zandrel::symbols {

namespace {

using ast::ItemKind;

// Protocol symbol kinds of the entries that are not declarations.
constexpr int kMacroSymbolKind = 14;  // Constant
constexpr int kFileSymbolKind = 1;    // File

// The editor ranges of spans in the one file an outline is made for.
class FileRanges {
 public:
  // Keeps a reference to the snapshot, so the object must not outlive it; the users here create it
  // on the stack for one call.
  FileRanges(const world::World& world, FileId file) : world_(world), file_(file) {}

  // None for a span of another file, and when the snapshot has no text for
  // the file.
  std::optional<ide::Range> range(const Span& span) const {
    if (span.file != file_) return std::nullopt;
    return ide::span_range(world_, span);
  }

 private:
  const world::World& world_;
  FileId file_;
};

// Equal positions count as "before or at", so `range_contains` accepts a range that shares an edge
// with the outer one, or equals it.
bool position_before_or_at(const span::Position& a, const span::Position& b) {
  return a.line < b.line || (a.line == b.line && a.character <= b.character);
}

bool range_contains(const ide::Range& outer, const ide::Range& inner) {
  return position_before_or_at(outer.start, inner.start) && position_before_or_at(inner.end, outer.end);
}

// Counts code points, not bytes: "é" is two bytes in UTF-8 and counts once. The loop advances by
// the decoded length, so it relies on that length never being zero.
std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) at += utf8::decode_at(text, at).length;
  return count;
}

// An empty text becomes no detail at all. A text of exactly `kMaxDetailChars` characters stays
// whole; a longer one keeps its first `kDetailKeep` characters and gains "...".
std::optional<std::string> shortened_detail(std::string text) {
  if (text.empty()) return std::nullopt;
  if (scalar_count(text) <= kMaxDetailChars) return text;
  return fmt::format("{}...", ide::first_chars(text, kDetailKeep));
}

// The short text shown beside an outline entry, before the length rule.
std::string detail_text(const ast::Item& item) {
  switch (item.kind) {
    case ItemKind::Class:
      if (item.base()) return fmt::format("extends {}", item.base()->text.view());
      return {};
    case ItemKind::Function:
    case ItemKind::Task:
      return item.declared_type ? std::string(item.declared_type->text.view()) : std::string();
    case ItemKind::Variable:
    case ItemKind::Net:
    case ItemKind::Port:
    case ItemKind::Parameter:
    case ItemKind::Localparam:
    case ItemKind::Field:
    case ItemKind::Instance: {
      std::string text;
      // Direction and type are joined by one space, as in "input" and "logic [3:0]" giving "input
      // logic [3:0]". With a direction but no type the text is "input " until the trim below
      // removes the space.
      if (const std::string_view word = ast::direction_name(item.direction); !word.empty()) {
        text = word;
        text += ' ';
      }
      if (item.declared_type) text += item.declared_type->text.view();
      return std::string(utf8::trim_white_space(text));
    }
    case ItemKind::Typedef:
    case ItemKind::EnumItem:
      return std::string(item.value_text().view());
    default:
      return {};
  }
}

// Kinds whose children are locals, not outline entries.
bool hides_children(ItemKind kind) {
  return kind == ItemKind::Function || kind == ItemKind::Task || kind == ItemKind::Constraint ||
         kind == ItemKind::Property || kind == ItemKind::Sequence;
}

// The bounds test lets callers pass a parent id unchecked. The outline asks with
// `interface_classes` set and the search without; methods of an interface class do not reach the
// search result, since `declaration_label` gives them no label.
bool is_class_kind(const ast::Ast& ast, ast::ItemId id, bool interface_classes) {
  if (id >= ast.items.size()) return false;
  const ItemKind kind = ast.items[id].kind;
  return kind == ItemKind::Class || (interface_classes && kind == ItemKind::InterfaceClass);
}

// Hidden means that the item gets no entry of its own. Whether its children are still listed is
// decided in `OutlineWalk::append`.
bool hidden_item(const ast::Item& item) {
  return item.name.empty() || (item.flags & ast::ItemFlags::kNotInSource) != 0 || item.kind == ItemKind::Struct ||
         item.kind == ItemKind::Enum || item.kind == ItemKind::Argument || item.kind == ItemKind::Block;
}

// The anonymous struct or enum that a declaration's type declares in place
// but that the tree keeps as the declaration's sibling (a typedef adopts its
// type as a child instead); none otherwise.
std::optional<ast::ItemId> sibling_inline_type(const ast::Ast& ast, ast::ItemId id) {
  const ast::Item& item = ast.items[id];
  if (!item.declared_type || !item.declared_type->has_inline_type()) return std::nullopt;
  const ast::ItemId type = item.declared_type->inline_type;
  // A type that is already a child of the declaration is reached through `children`; returning it
  // here as well would list its fields twice.
  if (type >= ast.items.size() || ast.items[type].parent == id) return std::nullopt;
  const ItemKind kind = ast.items[type].kind;
  if (kind != ItemKind::Struct && kind != ItemKind::Enum) return std::nullopt;
  return type;
}

// Holds references to the tree and to the ranges, so both must outlive the walk. The constructor
// dereferences `unit.ast`, which callers have to check for null first.
class OutlineWalk {
 public:
  OutlineWalk(const world::Unit& unit, const FileRanges& ranges, FileId file)
      : ast_(*unit.ast), ranges_(ranges), file_(file) {}

  // The entries of a list of sibling items. For the top list, `top` gets
  // where each entry written into it starts.
  void append_list(std::span<const ast::ItemId> ids, OutlineWriter& out, std::uint32_t depth,
                   std::vector<span::Position>* top = nullptr) const {
    for (std::size_t k = 0; k < ids.size(); ++k)
      if (!shown_under_declaration(ids, k)) append(ids[k], out, depth, top);
  }

  // The entry of one item, with its children (see `item_symbol`).
  void append(ast::ItemId id, OutlineWriter& out, std::uint32_t depth,
              std::vector<span::Position>* top = nullptr) const {
    // Bounds the recursion on deeply nested sources; whatever lies deeper is left out. Hidden
    // containers count towards the depth too, as their children are visited one level further
    // down.
    if (depth > kMaxSymbolDepth) return;
    const ast::Item& item = checked_at(ast_.items, id);
    if (hidden_item(item)) {
      // The children of a struct or enum take the place of the hidden item, and so do those of a
      // block at depth 0. Other hidden items disappear together with their children.
      const bool in_place = item.kind == ItemKind::Struct || item.kind == ItemKind::Enum ||
                            (item.kind == ItemKind::Block && depth == 0);
      // No entry was opened, so these children land in the list the hidden item would have joined.
      // That is why `top` is passed on here but not to the children of an open entry below.
      if (in_place) append_list(item.children, out, depth + 1, top);
      return;
    }
    // An item whose name stands in another file is dropped with its whole subtree.
    if (item.name_span.file != file_) return;
    const bool member = item.has_parent() && is_class_kind(ast_, item.parent, true);

    // An item whose name has no range is not listed, nor is anything under
    // it: known before its entry opens, so that what is written stays written.
    const std::optional<ide::Range> name_range = ranges_.range(item.name_span);
    if (!name_range) return;
    out.open();
    if (!hides_children(item.kind)) {
      // The fields of the in-place type come before the declaration's own children. The type is
      // hidden itself, so `append` writes its children straight into the entry just opened.
      if (const auto type = sibling_inline_type(ast_, id)) append(*type, out, depth + 1);
      append_list(item.children, out, depth + 1);
    }

    ide::Range range = *name_range;
    // The Language Server Protocol wants the selection range inside the full range. If the item's
    // span lies in another file, has no range or does not cover the name, the name's range serves
    // as both.
    if (const auto whole = ranges_.range(item.span); whole && range_contains(*whole, *name_range)) range = *whole;

    DocumentSymbol symbol;
    symbol.name = item.name.view();
    symbol.detail = shortened_detail(detail_text(item));
    symbol.kind = kind_of_item(item, member);
    symbol.range = range;
    symbol.selection_range = *name_range;
    // One position is pushed for each top-level entry closed, so index k here names the k-th entry
    // written. `write_outline` sorts by these indexes and depends on that match.
    if (top) top->push_back(range.start);
    out.close(std::move(symbol));
  }

 private:
  // Whether the item at `ids[k]` is the in-place struct or enum of a later
  // sibling that lists it among its own children.
  bool shown_under_declaration(std::span<const ast::ItemId> ids, std::size_t k) const {
    const ItemKind kind = checked_at(ast_.items, ids[k]).kind;
    if (kind != ItemKind::Struct && kind != ItemKind::Enum) return false;
    // Looks at later siblings alone and repeats the tests by which `append` would list the type
    // under one of them. If the later declaration is hidden, in another file or of a kind that
    // hides its children, the type stays in this list so that its fields are not lost.
    for (std::size_t j = k + 1; j < ids.size(); ++j) {
      const ast::Item& other = checked_at(ast_.items, ids[j]);
      if (sibling_inline_type(ast_, ids[j]) == ids[k] && !hidden_item(other) && other.name_span.file == file_ &&
          !hides_children(other.kind))
        return true;
    }
    return false;
  }

  const ast::Ast& ast_;
  const FileRanges& ranges_;
  FileId file_;
};

// Builds the records: each open entry gathers its children in a list of its
// own, which it takes when it closes.
class RecordWriter final : public OutlineWriter {
 public:
  // Appends to the caller's vector and refers to it throughout, so the vector must outlive the
  // writer.
  explicit RecordWriter(std::vector<DocumentSymbol>& top) : top_(top) {}

  void open() override { open_.emplace_back(); }
  void close(DocumentSymbol symbol) override {
    std::vector<DocumentSymbol> children = std::move(open_.back());
    // The list must be popped before `list()` is called: only then does `list()` give the parent's
    // children, or the top list when no entry is left open.
    open_.pop_back();
    if (!children.empty()) symbol.children = std::move(children);
    list().push_back(std::move(symbol));
  }
  // `order[k]` is the written index of the entry that belongs at place k: {2, 0, 1} puts the third
  // entry first. It has to be a permutation of the entries written, because each record is moved
  // out and a repeated index would yield one already emptied.
  void reorder_top(std::span<const std::size_t> order) override {
    std::vector<DocumentSymbol> sorted;
    sorted.reserve(top_.size());
    for (const std::size_t k : order) sorted.push_back(std::move(top_[first_ + k]));
    std::move(sorted.begin(), sorted.end(), top_.begin() + static_cast<std::ptrdiff_t>(first_));
  }

 private:
  std::vector<DocumentSymbol>& list() { return open_.empty() ? top_ : open_.back(); }

  std::vector<DocumentSymbol>& top_;
  // Entries that were in the vector before this writer came stay in front and are not reordered.
  // The initialiser reads `top_`, so `top_` must stay declared before this member.
  std::size_t first_ = top_.size();
  std::vector<std::vector<DocumentSymbol>> open_;
};

}  // namespace

// Appends to `out` without sorting. One item can add several entries, when a hidden container
// gives way to its children, or none, when it is hidden, too deep or named in another file.
void item_symbol(const world::World& world, world::UnitId unit, ast::ItemId item, FileId file,
                 std::vector<DocumentSymbol>& out, std::uint32_t depth) {
  const world::Unit& u = world::unit(world, unit);
  if (!u.ast) return;
  const FileRanges ranges(world, file);
  RecordWriter writer(out);
  OutlineWalk(u, ranges, file).append(item, writer, depth);
}

namespace {

// The unit whose tree a file's outline comes from; null when none reads it.
const world::Unit* outline_unit(const world::World& world, FileId file) {
  // Null covers three cases alike: no unit for the file, a unit that is not present, and a unit
  // without a tree. Callers answer all of them with an empty result.
  const std::optional<world::UnitId> unit_id = world::unit_of_file(world, file);
  if (!unit_id) return nullptr;
  const world::Unit* unit = world::present_unit(world, *unit_id);
  return unit && unit->ast ? unit : nullptr;
}

}  // namespace

void write_outline(const world::World& world, FileId file, OutlineWriter& out) {
  const world::Unit* unit = outline_unit(world, file);
  if (!unit) return;
  const auto top = unit->ast->file_items.find(file);
  // A file without an entry in `file_items` gets no outline at all, not even for its macro
  // definitions.
  if (top == unit->ast->file_items.end()) return;

  const FileRanges ranges(world, file);
  const OutlineWalk walk(*unit, ranges, file);
  // Where each top-level entry starts, in the order written.
  std::vector<span::Position> starts;
  walk.append_list(top->second, out, 0, &starts);
  // Macro definitions are not syntax items, so they are added after the walk as top-level entries
  // without children. Sorting then moves them between the declarations.
  for (const MacroDefPtr& def : unit->macro_defs) {
    if (!def || def->site.file != file) continue;
    const std::optional<ide::Range> site = ranges.range(def->site);
    if (!site) continue;
    DocumentSymbol symbol;
    symbol.name = fmt::format("`{}", def->name.view());
    if (def->params) symbol.detail = "macro";
    symbol.kind = kMacroSymbolKind;
    symbol.range = *site;
    symbol.selection_range = *site;
    out.open();
    // Every top-level entry needs its start recorded, or the order computed below would no longer
    // line up with what the writer holds.
    starts.push_back(site->start);
    out.close(std::move(symbol));
  }
  // The top list in start order; entries that start at one place keep the
  // order they were written in.
  std::vector<std::size_t> order(starts.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return starts[a].line < starts[b].line ||
           (starts[a].line == starts[b].line && starts[a].character < starts[b].character);
  });
  // An order that is still 0, 1, 2 and so on means the entries were written in place, and the
  // writer is left alone.
  if (!std::is_sorted(order.begin(), order.end())) out.reorder_top(order);
}

// Estimates the size of an outline without building it. It also counts named items that the
// outline hides, such as arguments and locals of subroutines, so the result is not an exact count.
OutlineExtent outline_extent(const world::World& world, FileId file) {
  OutlineExtent extent;
  const world::Unit* unit = outline_unit(world, file);
  if (!unit) return extent;
  // A detail is a direction word and a type text, a value text or a base
  // class's name, cut to some eighty characters.
  constexpr std::size_t kDetailWords = 16;
  for (const ast::Item& item : unit->ast->items) {
    if (item.name_span.file != file || item.name.empty()) continue;
    ++extent.entries;
    // A variable with a name of 3 bytes, a type text of 5 and no value adds 3 + 16 here and 5
    // below, 24 in all. The sums are in bytes, while the detail limit is in characters.
    extent.text_bytes += item.name.size() + item.value_text().size() + kDetailWords;
    if (item.declared_type) extent.text_bytes += item.declared_type->text.size();
    if (item.kind == ItemKind::Class && item.base()) extent.text_bytes += item.base()->text.size();
  }
  for (const MacroDefPtr& def : unit->macro_defs) {
    if (!def || def->site.file != file) continue;
    ++extent.entries;
    extent.text_bytes += def->name.size() + kDetailWords;
  }
  return extent;
}

std::vector<DocumentSymbol> document_symbols(const world::World& world, FileId file) {
  std::vector<DocumentSymbol> out;
  RecordWriter writer(out);
  write_outline(world, file, writer);
  return out;
}

// ---- Workspace symbols ----

namespace {

// Changes ASCII letters alone, whatever the locale. The bytes of a multi-byte UTF-8 character are
// outside that range and stay intact.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_prefix_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A query split into its kind prefix (none when the text before the first
// ":" is not only ASCII letters and "_") and the lowercased text to match.
struct SymbolQuery {
  std::optional<std::string> prefix;
  std::string match;
};

// "Class: My" gives the prefix "class" and the text "my". In "a1:b" the digit rules out a prefix,
// so the whole query is matched as text; a space before the colon does the same, because the part
// before it is not trimmed.
SymbolQuery split_symbol_query(std::string_view query) {
  SymbolQuery out;
  const std::size_t colon = query.find(':');
  if (colon != std::string_view::npos) {
    const std::string_view before = query.substr(0, colon);
    if (std::all_of(before.begin(), before.end(), is_prefix_char)) {
      out.prefix = ascii_lowercase(before);
      out.match = ascii_lowercase(utf8::trim_white_space(query.substr(colon + 1)));
      return out;
    }
  }
  out.match = ascii_lowercase(utf8::trim_white_space(query));
  return out;
}

// Whether `text`, ASCII-lowercased, holds the lowercased query in order.
bool matches_lowered(std::string_view text, std::string_view match, std::string& scratch) {
  // An empty text matches everything, so "class:" lists classes up to the limit. `scratch` belongs
  // to the caller so that its buffer can be reused from one name to the next.
  if (match.empty()) return true;
  scratch.assign(text);
  for (char& c : scratch) c = ascii_lower(c);
  return is_subsequence(scratch, match);
}

// The prefix a declaration answers to; empty for a kind that is never listed.
std::string_view declaration_label(const ast::Ast& ast, const ast::Item& item) {
  switch (item.kind) {
    case ItemKind::Module: return "module";
    case ItemKind::Interface:
    case ItemKind::InterfaceClass: return "interface";
    case ItemKind::Program: return "program";
    case ItemKind::Package: return "package";
    case ItemKind::Class: return "class";
    case ItemKind::Checker: return "checker";
    case ItemKind::Typedef: return "typedef";
    case ItemKind::Covergroup: return "covergroup";
    case ItemKind::Function:
    case ItemKind::Task: {
      // A subroutine is listed only when its direct parent is one of the kinds below. One inside a
      // program, a checker or an interface class gets the empty label and is skipped.
      if (!item.has_parent() || item.parent >= ast.items.size()) return {};
      switch (ast.items[item.parent].kind) {
        case ItemKind::CompilationUnit:
        case ItemKind::Module:
        case ItemKind::Interface:
        case ItemKind::Package:
        case ItemKind::Class:
          return item.kind == ItemKind::Function ? "function" : "task";
        default:
          return {};
      }
    }
    default:
      return {};
  }
}

// Wider than the labels of `declaration_label`: "enum", "struct" and "extends" get their meaning
// in `add_unit_declarations`, while "macro" and "file" select other sources.
bool known_prefix(std::string_view prefix) {
  static constexpr std::string_view kPrefixes[] = {
      "module", "interface", "program", "package", "class", "checker", "function", "task", "typedef",
      "covergroup", "enum", "struct", "extends", "macro", "file"};
  return std::find(std::begin(kPrefixes), std::end(kPrefixes), prefix) != std::end(kPrefixes);
}

bool search_cancelled(const world::World& world) {
  // A null flag means the search cannot be cancelled. Relaxed order is enough because the flag
  // only asks for a stop and no other data is read on the strength of it.
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// Appends the unit's matching declarations; true when `out` reached the limit.
bool add_unit_declarations(const world::World& world, const world::Unit& unit, const SymbolQuery& query,
                           std::size_t limit, boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash>& listed,
                           std::vector<SymbolInformation>& out, std::string& scratch) {
  const ast::Ast& ast = *unit.ast;
  const bool extends = query.prefix == "extends";
  // No declaration carries the label "enum" or "struct", so these two prefixes let every typedef
  // through the label test, whatever type it names.
  const bool any_typedef = query.prefix == "enum" || query.prefix == "struct";
  for (const ast::Item& item : ast.items) {
    if (item.name.empty()) continue;
    if (item.flags & (ast::ItemFlags::kNotInSource | ast::ItemFlags::kOutOfBlock)) continue;
    const std::string_view label = declaration_label(ast, item);
    if (label.empty()) continue;
    if (extends) {
      if (item.kind != ItemKind::Class || !item.base()) continue;
      // Here the text is matched against the base class and not the class itself: "extends:uvm"
      // lists `my_test` when it is declared as extending `uvm_test`.
      if (!matches_lowered(item.base()->text.view(), query.match, scratch)) continue;
    } else {
      if (query.prefix && label != *query.prefix && !(any_typedef && label == "typedef")) continue;
      if (!matches_lowered(item.name.view(), query.match, scratch)) continue;
    }
    // A file read by several units yields the same declaration once per unit. The file and start
    // offset of the name identify it, and `listed` is shared by the whole search, so the first
    // unit to reach it wins.
    if (!listed.insert(world::DeclKey{item.name_span.file, item.name_span.start}).second) continue;
    std::optional<ide::Location> location = ide::span_location(world, item.name_span);
    if (!location) continue;
    const bool member = item.has_parent() && is_class_kind(ast, item.parent, false);
    SymbolInformation symbol;
    symbol.name = item.name.view();
    symbol.kind = kind_of_item(item, member);
    symbol.location = std::move(*location);
    if (item.has_parent() && item.parent < ast.items.size()) {
      const ast::Item& parent = ast.items[item.parent];
      // Only the direct parent can be the container; a compilation unit or an unnamed parent
      // leaves the field unset.
      if (parent.kind != ItemKind::CompilationUnit && !parent.name.empty()) symbol.container_name = parent.name.view();
    }
    out.push_back(std::move(symbol));
    // Tested after the push and against the shared vector, so results of earlier units count. A
    // limit of zero would still let one entry in, which is why the caller tests for it beforehand.
    if (out.size() >= limit) return true;
  }
  return false;
}

// Appends the matching macros by name; true when `out` reached the limit.
bool add_macros(const world::World& world, const SymbolQuery& query, std::size_t limit,
                std::vector<SymbolInformation>& out, std::string& scratch) {
  if (!world.indexes) return false;
  std::vector<std::pair<std::string_view, const std::vector<MacroDefPtr>*>> names;
  names.reserve(world.indexes->macros.size());
  for (const auto& [name, defs] : world.indexes->macros) names.emplace_back(name.view(), &defs);
  // Sorting by name keeps the answer, and the point where the limit cuts it, independent of the
  // iteration order of the index. The views and pointers refer into the index and copy no
  // definitions.
  std::sort(names.begin(), names.end());
  for (const auto& [name, defs] : names) {
    // Each macro name gives one entry, placed at its first definition; further definitions of the
    // name are not listed.
    if (defs->empty() || !defs->front()) continue;
    if (!matches_lowered(name, query.match, scratch)) continue;
    std::optional<ide::Location> location = ide::span_location(world, defs->front()->site);
    if (!location) continue;
    out.push_back(
        SymbolInformation{fmt::format("`{}", name), kMacroSymbolKind, std::move(*location), std::string("macro")});
    if (out.size() >= limit) return true;
  }
  return false;
}

// The last component of a path ("/" or "\" separated); empty when it has none.
std::string_view last_path_component(std::string_view path) {
  // "rtl/top.sv" gives "top.sv", and "rtl/" gives an empty view, which `add_files` skips.
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void add_files(const world::World& world, const SymbolQuery& query, std::vector<SymbolInformation>& out,
               std::string& scratch) {
  if (!world.vfs) return;
  for (FileId file : world::compiled_files(world)) {
    const std::string path = world.vfs->path(file);
    const std::string_view name = last_path_component(path);
    if (name.empty() || !matches_lowered(name, query.match, scratch)) continue;
    ide::Location start_of_file{ide::file_url(path), ide::Range{}};
    out.push_back(SymbolInformation{std::string(name), kFileSymbolKind, std::move(start_of_file), std::nullopt});
  }
}

}  // namespace

std::vector<SymbolInformation> workspace_symbols(const world::World& world, std::string_view query_text,
                                                 std::size_t limit) {
  std::vector<SymbolInformation> out;
  const SymbolQuery query = split_symbol_query(query_text);
  // A prefix outside the known set answers with nothing; the query is not retried as plain text.
  if (query.prefix && !known_prefix(*query.prefix)) return out;
  std::string scratch;
  // An empty optional compares unequal to any string, so a query without a prefix enters this
  // branch too. Declarations come first and may use up the limit, in which case macros are not
  // reached.
  if (limit > 0 && query.prefix != "macro" && query.prefix != "file") {
    boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> listed;
    for (const world::SharedUnit& unit : world.units) {
      // Looked at between units, so a unit already being scanned is finished and the matches found
      // so far are kept.
      if (search_cancelled(world)) break;
      if (!unit || unit->kind == world::UnitKind::BuiltIn || !unit->ast) continue;
      if (add_unit_declarations(world, *unit, query, limit, listed, out, scratch)) return out;
    }
  }
  if (limit > 0 && (!query.prefix || query.prefix == "macro"))
    if (add_macros(world, query, limit, out, scratch)) return out;
  // Files are listed only when asked for by prefix; a plain query finds declarations and macros.
  if (query.prefix == "file") add_files(world, query, out, scratch);
  return out;
}

// Takes the earliest possible match for each query character, which leaves the most text for the
// rest, so no backtracking is needed. In "axi_master", "ams" matches at offsets 0, 4 and 6, while
// "asm" fails because no "m" follows the "s". Case counts here; the search lowercases both sides
// beforehand.
bool is_subsequence(std::string_view name, std::string_view query) {
  std::size_t at = 0;
  for (std::size_t q = 0; q < query.size();) {
    const auto wanted = static_cast<unsigned char>(query[q]);
    if (wanted < 0x80) {
      // An ASCII byte is always a whole character, never part of another.
      const std::size_t found = name.find(query[q], at);
      if (found == std::string_view::npos) return false;
      at = found + 1;
      ++q;
      continue;
    }
    // Beyond ASCII, whole code points are compared. In valid UTF-8 `at` stays on a character
    // boundary in both branches, so a match cannot begin inside a character.
    const utf8::Decoded want = utf8::decode_at(query, q);
    q += want.length;
    for (;;) {
      if (at >= name.size()) return false;
      const utf8::Decoded have = utf8::decode_at(name, at);
      at += have.length;
      if (have.code_point == want.code_point) break;
    }
  }
  return true;
}

namespace {

// The first whitespace-separated word of a text.
std::string_view first_word(std::string_view text) {
  // "struct packed" gives "struct"; an empty or blank text gives an empty view.
  const std::size_t start = text.find_first_not_of(" \t\r\n\f\v");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_first_of(" \t\r\n\f\v", start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

}  // namespace

// Returns the symbol kind numbers of the Language Server Protocol. `member` matters only for
// subroutines (method or function) and variables (field or variable).
int kind_of_item(const ast::Item& item, bool member) {
  using ast::ItemKind;
  switch (item.kind) {
    case ItemKind::CompilationUnit:
      return 1;
    case ItemKind::Module:
    case ItemKind::Program:
    case ItemKind::Checker:
    case ItemKind::Primitive:
    case ItemKind::Config:
      return 2;
    case ItemKind::Interface:
    case ItemKind::InterfaceClass:
    case ItemKind::Modport:
    case ItemKind::ClockingBlock:
      return 11;
    case ItemKind::Package:
      return 4;
    case ItemKind::Class:
    case ItemKind::Covergroup:
      return 5;
    case ItemKind::Function:
    case ItemKind::Task:
      // Tested before `member`, so a subroutine named "new" is a constructor wherever it stands.
      if (item.name == "new") return 9;
      return member ? 6 : 12;
    case ItemKind::Variable:
      return member ? 8 : 13;
    case ItemKind::Net:
    case ItemKind::Let:
    case ItemKind::Genvar:
      return 13;
    case ItemKind::Port:
    case ItemKind::Argument:
      return 7;
    case ItemKind::Parameter:
    case ItemKind::Localparam:
    case ItemKind::TypeParameter:
      return 14;
    case ItemKind::Typedef: {
      // The kind follows the first word of the type's text: "enum logic [1:0]" gives 10. A typedef
      // without a declared type has an empty word and ends at 26.
      const std::string_view word =
          first_word(item.declared_type ? item.declared_type->text.view() : std::string_view());
      if (word == "enum") return 10;
      if (word == "struct" || word == "union") return 23;
      return 26;
    }
    case ItemKind::Struct:
      return 23;
    case ItemKind::Enum:
      return 10;
    case ItemKind::EnumItem:
      return 22;
    case ItemKind::Field:
    case ItemKind::Coverpoint:
    case ItemKind::Cross:
      return 8;
    case ItemKind::Constraint:
    case ItemKind::Instance:
      return 19;
    case ItemKind::GenerateBlock:
    case ItemKind::Block:
      return 3;
    case ItemKind::Property:
    case ItemKind::Sequence:
      return 24;
  }
  // The switch has no default, so a compiler can warn when a new enumerator lacks a case; a value
  // that no case names is shown as a variable.
  return 13;
}

}  // namespace zandrel::symbols
