// Lint facts: what many rules ask about the file they check, answered once
// and shared. Per (unit, file) a `LintFacts` record (the active tokens, the
// statement structure of every subroutine body and procedural block, the
// macro-definition ranges, the comments and lint comments, the classes and
// three flags), per snapshot one `ProjectFacts` record (the UVM library's
// files) and per unit a `MacroUseIndex`.
//
// All of them live in the snapshot's `LintCaches` record (`World::file_classes`),
// made fresh whenever the snapshot's units change and shared by plain copies.
// Each table has its own mutex, held only for one lookup or insertion, never
// while a value is computed: two threads that miss one key both compute it;
// the file facts and the macro-use index keep the first value stored, the
// project slot the last. Stored values are immutable.
//
// Token indexes in these records refer to `LintFacts::tokens`.
//
// The class ancestry (`class_ancestry`, ancestry.cpp) is cached in the
// same record, one value per (unit, class), with the same first-stored-wins
// rule.
#ifndef ZANDREL_ANALYSIS_LINT_FACTS_FACTS_H
#define ZANDREL_ANALYSIS_LINT_FACTS_FACTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/stmt.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/waivers.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::views {
struct ComponentNode;
}

namespace zandrel::world {
struct FileClasses;
}

namespace zandrel::facts {

using world::UnitId;
using world::World;

// A half-open range of token indexes.
struct TokenRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TokenRange&, const TokenRange&) = default;
};

// The statement structure of one function or task body (kind 1) or one
// procedural block (kind 0).
struct StatementBody {
  // The recognised statements with positions in `LintFacts::tokens`; none
  // when the recogniser could not read the body.
  std::optional<std::vector<stmt::StatementExtent>> statements;
  std::uint8_t kind = 0;
  ast::ItemId item = ast::kNoItem;  // the function or task; kNoItem for a block
  std::size_t first = 0;            // the body's tokens, end exclusive
  std::size_t end = 0;
};

// One class declaration of the file: the byte range of its span.
struct ClassExtent {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  ast::ItemId item = 0;
  std::optional<std::uint32_t> parent;  // index in `classes` of the nearest enclosing extent
  friend bool operator==(const ClassExtent&, const ClassExtent&) = default;
};

// A file's active tokens, read as a token list: the file's own list from the
// store, shared, when the unit leaves none of it out (most files), else a
// list of their own. Never null.
class ActiveTokens {
 public:
  ActiveTokens();
  explicit ActiveTokens(std::shared_ptr<const std::vector<lexer::Token>> list);
  ActiveTokens(std::vector<lexer::Token> list);  // NOLINT: a list of their own

  const std::vector<lexer::Token>& list() const { return *list_; }
  operator const std::vector<lexer::Token>&() const { return *list_; }  // NOLINT: reads as the list
  std::size_t size() const { return list_->size(); }
  bool empty() const { return list_->empty(); }
  const lexer::Token& operator[](std::size_t index) const { return (*list_)[index]; }
  const lexer::Token& at(std::size_t index) const { return list_->at(index); }
  const lexer::Token& front() const { return list_->front(); }
  const lexer::Token& back() const { return list_->back(); }
  const lexer::Token* data() const { return list_->data(); }
  const lexer::Token* begin() const { return list_->data(); }
  const lexer::Token* end() const { return list_->data() + list_->size(); }
  // Whether the list is the very list given (shared, not copied).
  bool shares(const std::shared_ptr<const std::vector<lexer::Token>>& list) const { return list_ == list; }

 private:
  std::shared_ptr<const std::vector<lexer::Token>> list_;
};

// The facts of one file as one unit sees it.
struct LintFacts {
  // The file's tokens without those in code inactive in every inclusion of
  // the file in the unit, by start offset.
  ActiveTokens tokens;
  std::vector<StatementBody> bodies;  // by `first`
  waivers::WaiverScan waiver_scan;
  // One range per define directive: from its token to the first later token
  // that starts a line that does not continue the directive.
  std::vector<TokenRange> defines;
  std::vector<waivers::SourceComment> comments;
  std::vector<ClassExtent> classes;  // by start, ties by end descending
  FileId file = 0;
  // The unit enters the file through two or more includes and the file has
  // no include guard.
  bool repeated_inclusion = false;
  bool has_syntax_errors = false;
  bool is_protected = false;  // the file holds encrypted code
};

struct ProjectFacts {
  // The file declaring the package `uvm_pkg` and every file it includes,
  // directly or not, in the units that declare it.
  boost::unordered_flat_set<FileId, ast::IdHash> uvm_files;
};

// The macro uses of one unit by file: per file the use spans sorted by start
// then end, each with `reach`, the largest end among it and those before it.
struct MacroUseIndex {
  struct Entry {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t reach = 0;
  };
  boost::unordered_flat_map<FileId, std::vector<Entry>, ast::IdHash> by_file;
};

std::shared_ptr<const LintFacts> file_facts(const World& world, UnitId unit, FileId file);
// Drops the file's facts (of every unit) from the snapshot's lint caches;
// holders keep theirs, and the next caller computes them again.
void forget_file_facts(const World& world, FileId file);
std::shared_ptr<const ProjectFacts> project_facts(const World& world);

// Whether a single macro use of the unit covers the span.
bool in_macro_use(const World& world, UnitId unit, Span span);

// The parts of the file that are inactive in every one of its inclusions in
// the unit, ascending. Not cached.
std::vector<Span> inactive_ranges(const World& world, UnitId unit, FileId file);

// Whether the file lies in the project folder by its path but outside it
// once links are resolved; false when the project folder cannot be resolved
// or leads to a refused network host. Kept per file in the lint caches.
bool outside_through_link(const World& world, FileId file);

// An ifndef X / define X pair at the top of the tokens and an endif last.
bool has_include_guard(std::span<const lexer::Token> tokens);

// The index of the first token that starts at or after the offset (the
// token count when none does), by bisection over tokens sorted by start.
std::size_t first_token_at(std::span<const lexer::Token> tokens, std::uint32_t offset);

// The snapshot's lint caches, made by their first user; null for a snapshot
// without the cell (then nothing is cached).
std::shared_ptr<world::FileClasses> lint_caches(const World& world);

// ---- Factory registration macros ----

// One use, in the linted file, of a UVM library factory registration macro
// (uvm_object_utils, uvm_component_utils and their abstract_, param_ and
// _begin forms) inside a class of the file.
struct RegistrationMacro {
  const preproc::MacroUse* use = nullptr;  // borrowed from the unit
  world::ItemRef cls;                      // the innermost class holding the macro's name
  bool component = false;                  // uvm_component_… rather than uvm_object_…
  bool param = false;
  bool abstract = false;
  bool begin = false;
};

// One macro use of the linted file with the innermost class holding its name.
struct MacroUseInClass {
  const preproc::MacroUse* use = nullptr;  // borrowed from the given list
  std::optional<world::ItemRef> cls;
};

// The registration macro uses of the context's file, in the unit's order;
// one step of the context's rule per use of the file (a refused step skips
// the use). Only macros defined in the UVM library's files count.
std::vector<RegistrationMacro> registration_macros(lint::LintContext& context, const world::Unit& unit);

// "Use `<name>", replacing `span` with "`<name>".
lint::LintFix registration_fix(Span span, std::string_view name, bool preferred);

// The uses of the list in the context's file whose name passes `wanted` and
// whose definition lies in the UVM library, each with the innermost class of
// the file that holds its name (none outside every class). No steps.
std::vector<MacroUseInClass> macro_uses_in_classes(const lint::LintContext& context,
                                                   std::span<const preproc::MacroUse> uses,
                                                   const std::function<bool(std::string_view)>& wanted);

// ---- Class ancestry ----

// The UVM root class a class derives from.
enum class UvmRootKind : std::uint8_t { None = 0, Object = 1, Component = 2, Port = 3 };

// Why a walk up the extends clauses failed.
inline constexpr std::string_view kUnresolvedBaseClass = "unresolved base class";
inline constexpr std::string_view kCyclicBaseClasses = "cyclic base classes";
inline constexpr std::string_view kBasesTooDeep = "base classes nested too deeply";

// A chain holds at most this many classes, the class itself included.
inline constexpr std::size_t kMaxAncestryChain = 1000;

// The ancestry of one class: its chain of base classes and the UVM root met
// on the way. Immutable and shared.
struct ClassAncestry {
  // The class itself first, then its base, that class's base and so on; or
  // the failure text of the walk.
  std::variant<std::vector<world::ItemRef>, std::string_view> chain;
  // The root found; the failure text when the walk failed before finding one
  // (the root is then undetermined).
  std::variant<UvmRootKind, std::string_view> uvm_root;
  bool parameterized = false;  // a parameter port list with at least one entry
  bool is_virtual = false;

  // The root, or none when it is undetermined.
  std::optional<UvmRootKind> root() const {
    if (const auto* kind = std::get_if<UvmRootKind>(&uvm_root)) return *kind;
    return std::nullopt;
  }
  // The chain, or null when the walk failed.
  const std::vector<world::ItemRef>* classes() const { return std::get_if<std::vector<world::ItemRef>>(&chain); }
};

// Computed once per snapshot and (unit, class); counts no steps.
std::shared_ptr<const ClassAncestry> class_ancestry(const World& world, UnitId unit, ast::ItemId cls);

// The class a method belongs to: its parent class, else the class named by
// the prefix of an out-of-block body.
std::optional<world::ItemRef> method_class(const World& world, UnitId unit, ast::ItemId item);

enum class PhaseKind : std::uint8_t { Function = 0, Task = 1, None = 2 };

// The kind of the UVM phase method of that exact name; `None` for any other
// name.
PhaseKind uvm_phase(std::string_view name);

// ---- Component paths by class ----

// One instance path of a component tree filed under a class.
struct ClassPathEntry {
  std::string path;
  bool flag = false;  // the node had no count and its path is exact
  friend bool operator==(const ClassPathEntry&, const ClassPathEntry&) = default;
};

using ClassPathTable =
    boost::unordered_flat_map<world::DeclKey, std::vector<ClassPathEntry>, world::DeclKeyHash>;

// A key of `ClassPathTable` takes no more than this many entries.
inline constexpr std::size_t kMaxPathsPerClass = 256;

// Files the path of the node and of every node below it under the node's
// created class and each of its base classes (at most 32 above it), keyed by
// the declaration of the class's prototype. A full list takes nothing more
// and sets `truncated`, as does a node marked truncated. No lock, no steps.
void class_flag_with_bases(const World& world, const views::ComponentNode& node, ClassPathTable& table,
                           bool& truncated);

}  // namespace zandrel::facts

namespace zandrel::world {

// The lint caches of a snapshot (`World::file_classes`): one mutex per table.
struct FileClasses {
  std::mutex project_lock;
  std::shared_ptr<const facts::ProjectFacts> project;

  std::mutex file_facts_lock;
  boost::unordered_flat_map<std::uint64_t, std::shared_ptr<const facts::LintFacts>> file_facts;  // unit << 32 | file

  // The link test: per file whether links lead it out of the project; the
  // project folder resolved once, under the lock (outer none: not yet; inner
  // none: it cannot be resolved).
  std::mutex links_lock;
  std::optional<std::optional<std::string>> canonical_project;
  boost::unordered_flat_map<FileId, bool, ast::IdHash> outside_links;

  std::mutex macro_uses_lock;
  boost::unordered_flat_map<UnitId, std::shared_ptr<const facts::MacroUseIndex>, ast::IdHash> macro_uses;

  std::mutex ancestry_lock;
  boost::unordered_flat_map<std::uint64_t, std::shared_ptr<const facts::ClassAncestry>> ancestry;  // unit << 32 | item
};

}  // namespace zandrel::world

namespace zandrel::facts {
using LintCaches = world::FileClasses;
}

#endif  // ZANDREL_ANALYSIS_LINT_FACTS_FACTS_H
