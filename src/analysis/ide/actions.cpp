// Quick fixes for names that do not resolve, the name-suggestion search and
// the text steps that place the inserted lines.
#include "analysis/ide/actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/resolve/resolve.h"
#include "base/panic.h"

namespace zandrel::actions {

namespace {

using ast::ItemKind;

constexpr std::string_view kDidYouMean = "Did you mean '{}'?";
// One argument fills both `{0}` places: package `p` gives "Import package 'p' (p::*)".
constexpr std::string_view kImportPackage = "Import package '{0}' ({0}::*)";
constexpr std::string_view kDeclareVariable = "Declare variable '{}'";

// The distance a suggestion may be away from a name of `length` bytes; none:
// no suggestion at all.
std::optional<std::uint32_t> suggestion_limit(std::size_t length) {
  // The upper bound also bounds the cost of a comparison: candidates are at most 3 bytes longer
  // than the name, so `edit_distance` never fills more than 257 * 260 cells for one search
  // candidate.
  if (length < 3 || length > kMaxSuggestedLength) return std::nullopt;
  if (length <= 5) return 1;
  if (length <= 9) return 2;
  return 3;
}

// Bytes outside A to Z stay as they are, including those of multi-byte UTF-8 characters, so the
// result has the length of the input.
std::string lowered_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_class_like(ItemKind kind) { return kind == ItemKind::Class || kind == ItemKind::InterfaceClass; }

bool is_out_of_block_body(const ast::Item& item) { return (item.flags & ast::ItemFlags::kOutOfBlock) != 0; }

// Candidate declarations in the order the search offers them.
class SuggestionCandidates {
 public:
  // Keeps a reference to `world`, so the snapshot must outlive this object.
  SuggestionCandidates(const world::World& world, world::UnitId unit) : world_(world), unit_(unit) {}

  // The scope chain from `scope` to the top, each scope with its imports.
  void add_scope_chain(ast::ItemId scope) {
    const ast::Ast& tree = *world::unit(world_, unit_).ast;
    // Walks outwards from the innermost scope. The bounds test also ends the walk when `scope`
    // itself is no valid row of this tree.
    for (ast::ItemId at = scope; at != ast::kNoItem && at < tree.items.size(); at = tree.items[at].parent) {
      const ast::Item& item = tree.items[at];
      if (is_class_like(item.kind)) {
        append(completion::class_members(world_, unit_, at));
      } else if (is_out_of_block_body(item)) {
        // A method body written outside its class has a parent chain that follows the place of the
        // body, so the members of its class are looked up separately, after the body's own names.
        append(completion::scope_members(world_, unit_, at));
        if (const resolve::OptRef cls = resolve::class_of_method_body(world_, unit_, at))
          append(completion::class_members(world_, cls->unit, cls->item));
      } else {
        append(completion::scope_members(world_, unit_, at));
      }
      for (const ast::Import& import : item.imports()) add_import(import);
    }
  }

  // The first definition of every entry of the snapshot's name indexes, then
  // the `std` package's members.
  void add_indexes() {
    // These names are added whether or not they are visible from the scope. A name with several
    // definitions is offered through its first one only, and an empty definition list is skipped
    // because `front()` needs an element.
    const world::GlobalIndexes& indexes = *world_.indexes;
    for (const world::ItemRefMap* map : {&indexes.unit_scope_names, &indexes.packages, &indexes.design_elements}) {
      for (const auto& [name, definitions] : *map)
        if (!definitions.empty()) list_.push_back(definitions.front());
    }
    if (indexes.std_package)
      append(completion::scope_members(world_, indexes.std_package->unit, indexes.std_package->item));
  }

  const std::vector<world::ItemRef>& list() const { return list_; }

 private:
  void append(const std::vector<world::ItemRef>& refs) { list_.insert(list_.end(), refs.begin(), refs.end()); }

  void add_import(const ast::Import& import) {
    const auto found = world_.indexes->packages.find(import.package);
    if (found == world_.indexes->packages.end() || found->second.empty()) return;
    // Several definitions may share the package name. Only the first of the ranked candidates
    // supplies members, so members of different definitions are never mixed.
    const std::vector<world::ItemRef> ranked = resolve::visible_candidates(world_, unit_, found->second);
    if (ranked.empty()) return;
    const world::ItemRef package = ranked.front();
    for (const world::ItemRef& member : completion::scope_members(world_, package.unit, package.item)) {
      // `import p::x` adds just the members named `x`, while an import without a member name,
      // `p::*`, adds them all.
      if (import.member && world::item(world_, member.unit, member.item).name != *import.member) continue;
      list_.push_back(member);
    }
  }

  const world::World& world_;
  world::UnitId unit_;
  std::vector<world::ItemRef> list_;
};

// The reference row whose first name the problem covers: the unit and row.
struct ProblemReference {
  world::UnitId unit = 0;
  // Points into the reference table of the unit's tree and owns nothing. `type_parameter_value`
  // computes the row's id from this address, so a pointer to a copied row would not work there.
  const ast::ReferencePath* row = nullptr;
};

// A file can belong to several units, and the first unit with a matching reference wins. Units
// that are absent, or that lack an index or a tree, are passed over.
std::optional<ProblemReference> problem_reference(const world::World& world, FileId file, const Problem& problem) {
  for (const world::UnitId id : world::units_of_file(world, file)) {
    const world::Unit* unit = world::present_unit(world, id);
    if (unit == nullptr || !unit->file_index || !unit->ast) continue;
    const auto index = unit->file_index->find(file);
    if (index == unit->file_index->end()) continue;
    const std::vector<world::RefSite>& sites = index->second.sites;
    // The search needs the sites sorted by start and then by end, the same order the comparison
    // uses. It lands on the first site whose span is not before the problem's.
    auto at = std::lower_bound(sites.begin(), sites.end(), problem.span, [](const world::RefSite& site, const Span& s) {
      return site.start != s.start ? site.start < s.start : site.end() < s.end;
    });
    // Several sites may cover the same span, so all equal ones are tried until one is the first
    // segment of its path. For `a::b` with the problem on `b` the segment is 1, and no fix is
    // offered.
    for (; at != sites.end() && at->start == problem.span.start && at->end() == problem.span.end; ++at) {
      if (at->segment() != 0) continue;
      ZCHECK(at->reference < unit->ast->references.size(), "reference site beyond the reference table");
      const ast::ReferencePath& row = unit->ast->references[at->reference];
      ZCHECK(!row.segments.empty(), "reference row without segments");
      return ProblemReference{id, &row};
    }
  }
  return std::nullopt;
}

// The item below the compilation unit that holds `scope` (the compilation
// unit itself for a reference written at its level).
ast::ItemId top_item_of(const ast::Ast& tree, ast::ItemId scope) {
  // Climbs until the parent is row 0, which stands for the compilation unit, or there is no
  // parent. An out-of-range `scope` comes back unchanged, and `import_place` checks the result
  // before using it.
  ast::ItemId at = scope;
  while (at < tree.items.size()) {
    const ast::Item& item = tree.items[at];
    if (!item.has_parent() || item.parent == 0) return at;
    at = item.parent;
  }
  return at;
}

// For these kinds `import_place` puts the import inside the scope, after its header. Other top
// items, such as a class, get it on the line above them.
bool is_design_scope(ItemKind kind) {
  return kind == ItemKind::Module || kind == ItemKind::Interface || kind == ItemKind::Program ||
         kind == ItemKind::Package || kind == ItemKind::Checker;
}

// The end of the time scale declarations and package imports that open the
// scope whose header ends at `header`: `timeunit` and `timeprecision` must
// come before every other item of a module, interface, program or package,
// and a declaration is best placed after the scope's imports. `header` when
// the scope opens with anything else.
Span after_leading_items(const world::World& world, const Span& header) {
  // For `module m; timeunit 1ns; import p::*; logic a;` the walk starts behind the header, passes
  // two statements and stops at `logic`, so the result is the ";" of the import. Without tokens
  // the header itself is the answer.
  const vfs::TokenList tokens = world::file_tokens(world, header.file);
  if (!tokens) return header;
  auto at = std::lower_bound(tokens->begin(), tokens->end(), header.end,
                             [](const lexer::Token& token, std::uint32_t end) { return token.span.start < end; });
  Span out = header;
  while (at != tokens->end()) {
    const bool time_scale = at->is(lexer::TokenKind::Keyword, "timeunit") ||
                            at->is(lexer::TokenKind::Keyword, "timeprecision");
    // `import "DPI-C" ...` declares a subroutine: only package imports count.
    const bool package_import = at->is(lexer::TokenKind::Keyword, "import") && std::next(at) != tokens->end() &&
                                std::next(at)->kind == lexer::TokenKind::Ident;
    if (!time_scale && !package_import) break;
    // Skips to the end of the whole statement, so an import that lists several packages counts as
    // one step.
    const auto semicolon = std::find_if(at, tokens->end(), [](const lexer::Token& token) {
      return token.is(lexer::TokenKind::Punct, ";");
    });
    // A statement without its ";" is not passed: the result stays at the last complete one.
    if (semicolon == tokens->end()) break;
    out = semicolon->span;
    at = std::next(semicolon);
  }
  return out;
}

// The span is empty, starting and ending at `offset`, so the edit replaces no text.
instances::SourceEdit insert_edit(FileId file, std::uint32_t offset, std::string text) {
  return instances::SourceEdit{Span{file, offset, offset}, std::move(text)};
}

// Where `import p::*;` goes for a reference of `row`, as an edit without the
// package name filled in: the offset and the text around "import {}::*;".
struct ImportPlace {
  FileId file = 0;
  std::uint32_t offset = 0;
  std::string before;
  std::string after;
};

std::optional<ImportPlace> import_place(const world::World& world, world::UnitId unit, const ast::ReferencePath& row,
                                        const Problem& problem) {
  const ast::Ast& tree = *world::unit(world, unit).ast;
  const ast::ItemId top = top_item_of(tree, row.scope);
  ZCHECK(top < tree.items.size(), "reference scope beyond the unit's items");
  const ast::Item& item = tree.items[top];
  // The reference stands at the level of the compilation unit, so the import becomes a line of its
  // own above the line of the problem. With two blanks of indentation the text is "  import p::*;"
  // and a line ending, inserted at the line start.
  if (item.kind == ItemKind::CompilationUnit) {
    const FileId file = problem.span.file;
    const std::optional<std::uint32_t> start = line_start(world, file, problem.span.start);
    if (!start) return std::nullopt;
    return ImportPlace{file, *start, line_indentation(world, file, *start), std::string(line_ending(world, file))};
  }
  if (is_design_scope(item.kind)) {
    const std::optional<Span> header = header_semicolon(world, unit, top);
    if (!header) return std::nullopt;
    const Span semicolon = after_leading_items(world, *header);
    // The indentation is taken from the line where the item starts and not from the line of its
    // ";", because a header with a port list can run over many lines.
    const std::optional<std::uint32_t> start = line_start(world, item.span.file, item.span.start);
    if (!start) return std::nullopt;
    // The insertion point follows a ";", so the line ending goes in front of the import and
    // nothing after it: the rest of the old line follows the new statement.
    return ImportPlace{semicolon.file, semicolon.end,
                       fmt::format("{}{}  ", line_ending(world, semicolon.file),
                                   line_indentation(world, item.span.file, *start)),
                       ""};
  }
  // Any other top item, such as a class or a subroutine, gets the import above its first line with
  // the same indentation.
  const std::optional<std::uint32_t> start = line_start(world, item.span.file, item.span.start);
  if (!start) return std::nullopt;
  return ImportPlace{item.span.file, *start, line_indentation(world, item.span.file, *start),
                     std::string(line_ending(world, item.span.file))};
}

// The declaration "{type} {name};" on a new line after the header of the
// enclosing module, class or subroutine, and after the time scale and the
// imports that open it.
std::optional<instances::SourceEdit> declaration_edit(const world::World& world, world::UnitId unit,
                                                      const ast::ReferencePath& row, std::string_view name) {
  const ast::Ast& tree = *world::unit(world, unit).ast;
  // The nearest enclosing item of a listed kind decides. If no place is found in it, the function
  // gives up and does not try an outer scope, where the variable would have a wider reach.
  for (ast::ItemId at = row.scope; at != ast::kNoItem && at < tree.items.size(); at = tree.items[at].parent) {
    const ast::Item& item = tree.items[at];
    std::string_view type;
    switch (item.kind) {
      case ItemKind::Module:
      case ItemKind::Interface:
      case ItemKind::Program:
      case ItemKind::Checker:
        type = "logic";
        break;
      case ItemKind::Package:
      case ItemKind::Class:
      case ItemKind::Function:
      case ItemKind::Task:
        type = "int";
        break;
      default:
        // Inside the switch, `continue` acts on the loop: blocks and other unlisted kinds are left
        // for their parent.
        continue;
    }
    if ((item.flags & ast::ItemFlags::kNotInSource) != 0) return std::nullopt;
    const std::optional<Span> header = header_semicolon(world, unit, at);
    if (!header) return std::nullopt;
    const Span semicolon = after_leading_items(world, *header);
    const std::optional<std::uint32_t> start = line_start(world, semicolon.file, item.span.start);
    if (!start) return std::nullopt;
    // For a name `a` in an unindented module this inserts a line ending and "  logic a;" directly
    // behind the chosen ";".
    return insert_edit(semicolon.file, semicolon.end,
                     fmt::format("{}{}  {} {};", line_ending(world, semicolon.file),
                                 line_indentation(world, semicolon.file, *start), type, name));
  }
  return std::nullopt;
}

// Whether `row` of `unit` is the value a value list gives a type parameter
// (`extends base #(STATS)` with `class base #(type T = int)`): a type.
bool type_parameter_value(const world::World& world, world::UnitId unit, const ast::ReferencePath& row) {
  const ast::Ast& tree = *world::unit(world, unit).ast;
  // The id is the row's distance from the start of the table, so `row` must be an element of this
  // unit's own table. A row from elsewhere gives false before the subtraction.
  if (tree.references.empty() || &row < tree.references.data() ||
      &row >= tree.references.data() + tree.references.size())
    return false;
  const auto id = static_cast<ast::ReferenceId>(&row - tree.references.data());
  for (const ast::Specialisation& list : tree.specialisations) {
    for (std::size_t k = 0; k < list.values.size(); ++k) {
      // The first list entry that holds this reference settles the answer, and later lists are not
      // searched.
      if (list.values[k].value != id) continue;
      if (list.row >= tree.references.size()) return false;
      // Resolves the specialised name up to the segment that carries the value list. The owner may
      // live in another unit, so its children are read from that unit's tree.
      const resolve::OptRef owner = resolve::resolve_path(world, unit, tree.references[list.row], list.segment);
      if (!owner) return false;
      const ast::Ast& owner_tree = *world::unit(world, owner->unit).ast;
      std::optional<ast::ItemId> formal;
      if (!list.values[k].name.empty()) {
        formal = resolve::pick_child(owner_tree, owner->item, list.values[k].name.view());
      } else {
        // A value without a name is matched by position, counting only parameters and type
        // parameters. For `#(int W, type T)` and k = 1, `W` takes position 0 and `T` position 1,
        // so `T` is the formal.
        std::size_t position = 0;
        for (const ast::ItemId child : owner_tree.items[owner->item].children) {
          const ItemKind kind = owner_tree.items[child].kind;
          if (kind != ItemKind::Parameter && kind != ItemKind::TypeParameter) continue;
          if (position++ == k) {
            formal = child;
            break;
          }
        }
      }
      return formal && owner_tree.items[*formal].kind == ItemKind::TypeParameter;
    }
  }
  return false;
}

// The fixes of one problem, appended in order.
void fixes_of_problem(const world::World& world, FileId file, const Problem& problem, std::vector<QuickFix>& out) {
  // Problem to reference, reference to kind of name, then the three groups of fixes. `out` already
  // holds the fixes of earlier problems, so this function only appends.
  const std::optional<ProblemReference> found = problem_reference(world, file, problem);
  if (!found) return;
  const ast::ReferencePath& row = *found->row;
  const ast::Segment& first = row.segments[0];
  const std::string_view name = first.text.view();

  SuggestionKind kind = SuggestionKind::Value;
  bool may_declare = false;
  // Tested before the type cases: in `foo::bar` the missing `foo` has to name a scope, even when
  // the problem is reported as a missing type.
  if (row.segments.size() > 1 && row.segments[1].separator == ast::kSeparatorScope) {
    kind = SuggestionKind::Scope;
  } else if (problem.code == diagnostics::NON_EXISTING_TYPE || row.context == ast::ContextKind::kType ||
             type_parameter_value(world, found->unit, row)) {
    kind = SuggestionKind::Type;
  } else {
    // Only a name used as a value can be helped by declaring a variable.
    may_declare = true;
  }

  // Each fix carries its own copy of the problem, so the result does not depend on the caller's
  // problem list.
  auto fix = [&](std::string title, instances::SourceEdit edit) {
    out.push_back(QuickFix{std::move(title), problem, {std::move(edit)}, false});
  };

  std::vector<std::string> names = name_suggestions(world, found->unit, row.scope, name, kind);
  // Type names are a second choice for a value position, searched only when no similar value
  // exists, so they never compete with values for the few places.
  if (kind == SuggestionKind::Value && names.empty())
    names = name_suggestions(world, found->unit, row.scope, name, SuggestionKind::Type);
  for (std::string& suggested : names) {
    fix(fmt::format(kDidYouMean, suggested), instances::SourceEdit{problem.span, suggested});
  }
  // Must run before the imports are appended: only here is `out.back()` the single suggestion just
  // added.
  if (names.size() == 1) out.back().preferred = true;

  std::vector<std::string> packages = packages_declaring(world, name);
  // The packages come in the iteration order of the index, so sorting is what gives the import
  // fixes a fixed order.
  std::sort(packages.begin(), packages.end());
  if (!packages.empty()) {
    // The place does not depend on the package, so it is found once and shared by all import
    // fixes. Without a place only the imports are dropped, and the declaration is still tried.
    if (const std::optional<ImportPlace> place = import_place(world, found->unit, row, problem)) {
      for (const std::string& package : packages) {
        std::string text = fmt::format("{}import {}::*;{}", place->before, package, place->after);
        fix(fmt::format(kImportPackage, package), insert_edit(place->file, place->offset, std::move(text)));
      }
    }
  }

  // A path of several segments, or a name that is called, would not resolve through a plain
  // variable, so neither gets a declaration.
  if (may_declare && row.segments.size() == 1 && !first.called && row.context == ast::ContextKind::kPlain) {
    if (std::optional<instances::SourceEdit> edit = declaration_edit(world, found->unit, row, name))
      fix(fmt::format(kDeclareVariable, name), std::move(*edit));
  }
}

}  // namespace

// Type and Scope differ in one entry: an interface can stand as a type but not before "::", and a
// package the other way round.
bool offers_kind(SuggestionKind kind, ItemKind item) {
  switch (kind) {
    case SuggestionKind::Type:
      return item == ItemKind::Interface || item == ItemKind::Class || item == ItemKind::InterfaceClass ||
             item == ItemKind::TypeParameter || item == ItemKind::Typedef || item == ItemKind::Struct ||
             item == ItemKind::Enum || item == ItemKind::Covergroup;
    case SuggestionKind::Scope:
      return item == ItemKind::Package || item == ItemKind::Class || item == ItemKind::InterfaceClass ||
             item == ItemKind::TypeParameter || item == ItemKind::Typedef || item == ItemKind::Struct ||
             item == ItemKind::Enum || item == ItemKind::Covergroup;
    case SuggestionKind::Value:
      // Lists the kinds that are not values, so a kind newly added to `ItemKind` is offered as a
      // value until it is entered here. The count test in the default case turns down numbers
      // beyond the known kinds.
      switch (item) {
        case ItemKind::CompilationUnit:
        case ItemKind::Module:
        case ItemKind::Interface:
        case ItemKind::Program:
        case ItemKind::Package:
        case ItemKind::Class:
        case ItemKind::InterfaceClass:
        case ItemKind::Checker:
        case ItemKind::Primitive:
        case ItemKind::Config:
        case ItemKind::TypeParameter:
        case ItemKind::Typedef:
        case ItemKind::Struct:
        case ItemKind::Enum:
        case ItemKind::Constraint:
        case ItemKind::Covergroup:
        case ItemKind::GenerateBlock:
        case ItemKind::Block:
          return false;
        default:
          return static_cast<std::size_t>(item) < ast::kItemKindCount;
      }
  }
  return false;
}

std::vector<QuickFix> quick_fixes(const world::World& world, FileId file, std::uint32_t start, std::uint32_t end) {
  std::vector<Problem> problems = diagnostics::file_problems(world, file, false);
  // The cut comes before the range test, so a problem behind the limit gets no fix even if it is
  // the only one touching the range.
  if (problems.size() > kMaxFixedProblems) problems.resize(kMaxFixedProblems);
  std::vector<QuickFix> out;
  for (const Problem& problem : problems) {
    // Both ends are inclusive. For a caret at 10, where `start` equals `end`, a problem over 7 to
    // 10 and one over 10 to 13 both pass.
    if (problem.span.start > end || problem.span.end < start) continue;
    if (problem.code != diagnostics::NON_EXISTING_TYPE && problem.code != diagnostics::UNDECLARED_IDENTIFIER) continue;
    fixes_of_problem(world, file, problem, out);
  }
  return out;
}

std::vector<std::string> name_suggestions(const world::World& world, world::UnitId unit, ast::ItemId scope,
                                          std::string_view name, SuggestionKind kind) {
  const std::optional<std::uint32_t> limit = suggestion_limit(name.size());
  if (!limit) return {};
  SuggestionCandidates candidates(world, unit);
  candidates.add_scope_chain(scope);
  candidates.add_indexes();

  // Both sides are compared in lower case, while the equality test below uses the original bytes.
  // `Foo` for `foo` is therefore a candidate with distance 0 and sorts first.
  const std::string lowered = lowered_ascii(name);
  // The set and `kept` hold views of names stored in the snapshot. The chosen ones are copied into
  // strings at the end.
  boost::unordered_flat_set<std::string_view> seen;
  std::vector<std::pair<std::uint32_t, std::string_view>> kept;
  for (const world::ItemRef& ref : candidates.list()) {
    const ast::Item& item = world::item(world, ref.unit, ref.item);
    const std::string_view candidate = item.name.view();
    if (candidate.empty() || candidate == name) continue;
    if (is_out_of_block_body(item)) continue;
    if (!offers_kind(kind, item.kind)) continue;
    // Comes after the kind test, so a declaration of the wrong kind does not hide a later one of
    // the same name. Equal names have equal distances, so it does not matter which of them is
    // kept.
    if (!seen.insert(candidate).second) continue;
    // Each edit changes the length by at most one, so the length difference is a lower bound for
    // the distance. A 4-byte name allows 1, and a 6-byte candidate is dropped without filling a
    // table.
    const std::size_t difference =
        candidate.size() > name.size() ? candidate.size() - name.size() : name.size() - candidate.size();
    if (difference > *limit) continue;
    const std::uint32_t distance = edit_distance(lowered, lowered_ascii(candidate));
    if (distance > *limit || distance >= candidate.size()) continue;
    kept.emplace_back(distance, candidate);
  }
  // Pairs compare by distance first and by name second, which makes the order independent of the
  // order of the candidates.
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kept.size() && i < kMaxSuggestions; ++i) out.emplace_back(kept[i].second);
  return out;
}

// Cell (i, j) holds the cost of turning the first i bytes of `a` into the first j bytes of `b`.
// Rows are filled from the top, so the cells a step reads are complete.
std::uint32_t edit_distance(std::string_view a, std::string_view b) {
  const std::size_t columns = b.size() + 1;
  std::vector<std::uint32_t> table((a.size() + 1) * columns);
  auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * columns + j]; };
  // The borders cover an empty side: i bytes against nothing cost i deletions, and nothing against
  // j bytes costs j insertions.
  for (std::size_t i = 0; i <= a.size(); ++i) cell(i, 0) = static_cast<std::uint32_t>(i);
  for (std::size_t j = 0; j <= b.size(); ++j) cell(0, j) = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::uint32_t replace = cell(i - 1, j - 1) + (a[i - 1] == b[j - 1] ? 0 : 1);
      std::uint32_t best = std::min({replace, cell(i - 1, j) + 1, cell(i, j - 1) + 1});
      // An exchange of two neighbouring bytes.
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        best = std::min(best, cell(i - 2, j - 2) + 1);
      // For "ab" and "ba" the three plain steps give 2 in cell (2, 2), and the exchange lowers it
      // to cell (0, 0) + 1 = 1 before it is stored.
      cell(i, j) = best;
    }
  }
  return cell(a.size(), b.size());
}

std::vector<std::string> packages_declaring(const world::World& world, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [package, definitions] : world.indexes->packages) {
    if (definitions.empty()) continue;
    // Only the first definition of a package is searched. A name declared just in a later one
    // gives no import.
    const world::ItemRef first = definitions.front();
    const world::Unit* unit = world::present_unit(world, first.unit);
    if (unit == nullptr || unit->kind == world::UnitKind::BuiltIn) continue;
    const resolve::OptRef member = resolve::lookup_member(world, first.unit, first.item, name);
    if (!member || is_out_of_block_body(world::item(world, member->unit, member->item))) continue;
    out.emplace_back(package.view());
  }
  return out;
}

// ---- Text steps ----

std::optional<Span> header_semicolon(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const ast::Item& declaration = world::item(world, unit, item);
  const vfs::TokenList tokens = world::file_tokens(world, declaration.span.file);
  if (!tokens) return std::nullopt;
  // The tokens are ordered by start, so the scan begins at the item's first token without passing
  // the rest of the file.
  auto at = std::lower_bound(tokens->begin(), tokens->end(), declaration.span.start,
                             [](const lexer::Token& token, std::uint32_t start) { return token.span.start < start; });
  int depth = 0;
  // Bounded by the item's own span, so an unfinished header cannot pick up the ";" of a following
  // item.
  for (; at != tokens->end() && at->span.start <= declaration.span.end; ++at) {
    // Only one-byte punctuation matters here, and the size test also makes reading element 0 below
    // valid.
    if (at->kind != lexer::TokenKind::Punct || at->text.size() != 1) continue;
    switch (at->text.view()[0]) {
      case '(':
      case '[':
      case '{':
        ++depth;
        break;
      case ')':
      case ']':
      case '}':
        --depth;
        break;
      case ';':
        if (depth == 0) return at->span;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> line_start(const world::World& world, FileId file, std::uint32_t offset) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return std::nullopt;
  const std::string& text = *source->text;
  if (offset > text.size()) return std::nullopt;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so the offset lies inside one: 0xA9 &
  // 0xC0 is 0x80. An offset equal to the text size has no byte to test and is allowed.
  if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) return std::nullopt;
  // Without this return, `offset - 1` would wrap around and the search would start from the end of
  // the text.
  if (offset == 0) return 0;
  // The search starts one byte before `offset`, so an offset on a line break belongs to the line
  // it ends. In "ab\ncd" offset 4 finds the break at 2 and gives 3, while offset 2 finds none and
  // gives 0.
  const std::size_t newline = text.rfind('\n', offset - 1);
  return newline == std::string::npos ? 0 : static_cast<std::uint32_t>(newline + 1);
}

std::string line_indentation(const world::World& world, FileId file, std::uint32_t line_start) {
  const world::SharedSourceFile source = world::source_file(world, file);
  // The size test keeps `substr` from throwing when the position lies beyond the text.
  if (!source || !source->text || line_start > source->text->size()) return {};
  return ide::leading_blanks(std::string_view(*source->text).substr(line_start));
}

// Returns views of string literals, which stay valid without the source. A text with mixed endings
// counts as "\r\n".
std::string_view line_ending(const world::World& world, FileId file) {
  const world::SharedSourceFile source = world::source_file(world, file);
  if (source && source->text && source->text->find("\r\n") != std::string::npos) return "\r\n";
  return "\n";
}

}  // namespace zandrel::actions
