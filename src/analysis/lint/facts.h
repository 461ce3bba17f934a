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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/stmt.h"
#include "analysis/lint/waivers.h"
#include "analysis/world.h"
#include "syntax/lexer.h"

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

// The facts of one file as one unit sees it.
struct LintFacts {
  // The file's tokens without those in code inactive in every inclusion of
  // the file in the unit, by start offset.
  std::vector<lexer::Token> tokens;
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
};

}  // namespace zandrel::world

namespace zandrel::facts {
using LintCaches = world::FileClasses;
}
