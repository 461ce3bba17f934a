// The problems shown for a file: the names of a file that do not resolve in
// a compile unit (semantic problems), and the complete, de-duplicated problem
// list of a file that gathers the preprocessor's, the parser's, the semantic,
// the connection and the build-configuration problems, with the advice
// notices of a project without a build file.
//
// Semantic checks stay silent wherever the analysis cannot know the answer:
// scopes holding code that conditional compilation left out, classes whose
// base-class chain is unknown, scopes that see an import of an unknown
// package, implicit nets, built-in method and system names, hierarchical names
// inside design elements and names that macro bodies produced. Every
// operation is a pure function of one snapshot.
#ifndef ZANDREL_ANALYSIS_IDE_DIAGNOSTICS_DIAGNOSTICS_H
#define ZANDREL_ANALYSIS_IDE_DIAGNOSTICS_DIAGNOSTICS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/world/world.h"

namespace zandrel::diagnostics {

inline constexpr std::string_view kLogTarget = "zandrel_server::diagnostics";

// Problem codes produced here.
inline constexpr std::string_view UNDECLARED_IDENTIFIER = "UNDECLARED_IDENTIFIER";
inline constexpr std::string_view NON_EXISTING_TYPE = "NON_EXISTING_TYPE";
inline constexpr std::string_view NON_EXISTING_DESIGN_ELEMENT = "NON_EXISTING_DESIGN_ELEMENT";
inline constexpr std::string_view NON_EXISTING_PACKAGE = "NON_EXISTING_PACKAGE";
inline constexpr std::string_view NON_EXISTING_PORT = "NON_EXISTING_PORT";
inline constexpr std::string_view NOT_A_MEMBER = "NOT_A_MEMBER";
inline constexpr std::string_view BUILD_CONFIG = "BUILD_CONFIG";
inline constexpr std::string_view SKIPPED_CODE = "SKIPPED_CODE";
inline constexpr std::string_view UNDEFINED_MACRO = "UNDEFINED_MACRO";

// The syntax errors a file's list keeps at most.
inline constexpr std::size_t kMaxSyntaxErrors = 50;

// One inactive region of a unit in which a missing name could be declared.
using SkippedUse = world::SkippedRegionRef;

// The display name of an item kind in messages ("module", "generate block").
std::string_view kind_name(ast::ItemKind kind);

// ---- Semantic problems ----

// Names the language declares nowhere, which the check never reports when
// they do not resolve: a class's own methods (`randomize`, `rand_mode`,
// ...), a covergroup's (`sample`, `get_coverage`, ...), and the names a
// reference may start with (those of the class's, `this`, `super`, `item`,
// `option`, ...).
bool is_builtin_class_method(std::string_view name);
bool is_builtin_covergroup_method(std::string_view name);
bool is_builtin_name(std::string_view name);

// What to do about a name that does not resolve in a scope. For a single
// import, `NoEffect` means: look further.
struct UndeclaredVerdict {
  enum class Kind : std::uint8_t { Exempt, SkippedUse, Report, NoEffect };
  Kind kind = Kind::Report;
  SkippedUse range;  // for SkippedUse
  friend bool operator==(const UndeclaredVerdict&, const UndeclaredVerdict&) = default;
};

// The problems of the name references of `file` as compiled in `unit`, in
// reference-table order. Inactive regions in which a missing name could be
// declared are appended to `uses`. Opens a resolve session for the call when
// the thread has none.
std::vector<Problem> semantic_problems(const world::World& world, world::UnitId unit, FileId file,
                                       std::vector<SkippedUse>& uses);

// Whether an item holds code left out by conditional compilation or a
// protected region directly in its own scope: it carries the skip-checks
// flag, or it is the innermost module, interface, program, package, class,
// interface class, checker, function or task around one of its unit's
// inactive ranges.
bool has_inactive_code(const world::World& world, world::ItemRef item);
// Letters, digits and '_': the characters of a simple identifier's word.
bool is_word_char(char c);
// Whether code that the analysis cannot see inside the item itself (an
// inactive range or a protected region whose innermost holder is the item)
// may declare `name` there: the name is written in the inactive text as a
// word, or the text uses a macro or an include (which may declare anything),
// or the region is protected. An item flagged without such a region of its
// own (its flag comes from elsewhere) may declare anything.
bool inactive_code_may_declare(const world::World& world, world::ItemRef item, std::string_view name);

UndeclaredVerdict undeclared_verdict(const world::World& world, world::UnitId unit, ast::ItemId scope);
UndeclaredVerdict import_verdict(const world::World& world, world::UnitId unit, const ast::Import& import);
// An inactive range of the item's unit that lies directly in the item's body
// (or in typedef and enum declarations there); none with a build file.
std::optional<SkippedUse> skipped_region_in_scope(const world::World& world, world::ItemRef item);
// The module, interface, program or checker around a scope; none when a
// package or class comes first or no parent is left.
std::optional<ast::ItemId> enclosing_design_element(const world::World& world, world::UnitId unit,
                                                    ast::ItemId scope);

// Name → the scopes (design elements and generate blocks, each once) in which
// a port-connection name of that text occurs.
using ImplicitNetNames = boost::unordered_flat_map<SmallStr, std::vector<ast::ItemId>, ast::NameHash, ast::NameEqual>;
ImplicitNetNames implicit_net_names(const world::World& world, world::UnitId unit);

// ---- A file's problem list ----

// The problems of a file: through its chosen compile context (every unit that
// reads it when it has none), or side by side for every unit that reads it
// when `all_contexts` is set.
std::vector<Problem> file_problems(const world::World& world, FileId file, bool all_contexts);

struct DedupKey {
  std::uint32_t tag = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint64_t message_hash = 0;
  friend bool operator==(const DedupKey&, const DedupKey&) = default;
};
struct DedupKeyHash {
  std::size_t operator()(const DedupKey& k) const noexcept;
};
using DedupSet = boost::unordered_flat_set<DedupKey, DedupKeyHash>;

// Appends the problem unless one with the same unit tag, span and message was
// appended before (code and severity are not compared).
void push_unique(DedupSet& seen, std::uint32_t tag, Problem problem, std::vector<Problem>& out);

// The macro whose definition decides an inactive region.
struct SkippedRegion {
  std::string macro;
  std::uint32_t start = 0;  // the span the notice points at
  std::uint32_t end = 0;
  bool defined = false;  // skipped because the macro is defined (ifndef, or the else of an ifdef)
  friend bool operator==(const SkippedRegion&, const SkippedRegion&) = default;
};
// The deciding macro of the inactive region that begins at `start` (right
// after the directive word that opened it).
std::optional<SkippedRegion> skipped_regions(std::string_view text, std::uint32_t start);

struct Identifier {
  std::string name;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const Identifier&, const Identifier&) = default;
};
// After leading white space of `slice`, the run of ASCII letters, digits and
// "_"; `offset` is the slice's offset in its text.
std::optional<Identifier> identifier_around(std::string_view slice, std::uint32_t offset);

}  // namespace zandrel::diagnostics

// The snapshot's table of skipped regions lives in the snapshot's cell, but
// what fills it is the semantic check above: it is built here.
namespace zandrel::world {

// Computes the table: one job per compiled file on the worker pool (a carried
// list is taken over as it is), then the counts.
SkippedRegionTable skipped_region_table(const World& world);
// The World's table, computed by the first reader.
std::shared_ptr<const SkippedRegionTable> init_skipped_region_table(const World& world);
inline std::shared_ptr<const SkippedRegionTable> problem_table(const World& world) {
  return init_skipped_region_table(world);
}

}  // namespace zandrel::world

#endif  // ZANDREL_ANALYSIS_IDE_DIAGNOSTICS_DIAGNOSTICS_H
