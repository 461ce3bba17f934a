/*
 * Computes facts about a source file as one unit sees it and keeps them in the snapshot's shared
 * caches, so that lint rules can ask repeatedly at the cost of a lookup. A cached query looks
 * under its table's lock, computes on a miss with the lock released, then locks again to store;
 * without a cache record it computes on each call. For file facts, the inactive regions are worked
 * out first and filter the token list, and the statement, define and class records are then built
 * over that list or over byte offsets in the file. The macro queries at the end combine two of
 * these results: the library's file set decides whether a macro counts, and the class extents say
 * which class holds it.
 */
#include "analysis/lint/facts/facts.h"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/paths.h"
#include "project/fsx.h"

namespace zandrel::facts {

// The record is created under the cell's own lock, so threads that arrive together get one record.
// The returned pointer shares ownership, so a caller can go on using the tables after the lock is
// released.
std::shared_ptr<LintCaches> lint_caches(const World& world) {
  if (!world.file_classes) return nullptr;
  std::lock_guard lock(world.file_classes->lock);
  if (!world.file_classes->value) world.file_classes->value = std::make_shared<LintCaches>();
  return world.file_classes->value;
}

namespace {

std::shared_ptr<LintCaches> facts_caches(const World& world) { return lint_caches(world); }

// Packs the unit into the high 32 bits and the file into the low 32: unit 2 and file 5 give
// 0x200000005. forget_file_facts recovers the file by truncating the key, so the two halves must
// not be swapped.
std::uint64_t facts_key(UnitId unit, FileId file) { return (std::uint64_t{unit} << 32) | file; }

// How many include records of the unit resolved to the file and entered it.
std::size_t facts_entered_includes(const world::Unit& unit, FileId file) {
  return static_cast<std::size_t>(std::count_if(unit.includes.begin(), unit.includes.end(), [&](const auto& inc) {
    return inc.entered && inc.file && *inc.file == file;
  }));
}

bool facts_directive(const lexer::Token& token, std::string_view text) {
  return token.kind == lexer::TokenKind::Directive && token.text == text;
}

// Sweeps tokens and regions together in one pass, which works because both ascend by start offset.
// A null list gives an empty result.
ActiveTokens facts_active_tokens(const vfs::TokenList& all, const std::vector<Span>& inactive) {
  if (!all) return ActiveTokens();
  // Nothing left out: the store's list itself.
  const bool has_end_token = std::any_of(all->begin(), all->end(),
                                         [](const lexer::Token& t) { return t.kind == lexer::TokenKind::Eof; });
  // The shared list can be reused only when it has no Eof token either, since the copy below drops
  // those and the rules' token indexes must not count them.
  if (inactive.empty() && !has_end_token) return ActiveTokens(all);
  std::vector<lexer::Token> out;
  out.reserve(all->size());
  // Index of the first region that may still cover a token; it only moves forward, so regions out
  // of order would be missed.
  std::size_t r = 0;
  for (const lexer::Token& t : *all) {
    if (t.kind == lexer::TokenKind::Eof) continue;
    while (r < inactive.size() && inactive[r].end <= t.span.start) ++r;
    // The token's start alone decides. With a region [10, 20), a token at 10 is dropped, one at 20
    // is kept because the region has already been passed, and one that starts at 8 is kept even if
    // it reaches past 10.
    if (r < inactive.size() && inactive[r].start <= t.span.start) continue;
    out.push_back(t);
  }
  return ActiveTokens(std::move(out));
}

void facts_subroutine_bodies(const ast::Ast& ast, FileId file, std::span<const lexer::Token> tokens,
                             std::vector<StatementBody>& bodies) {
  // Items with one of these flags have no body to read in this file, so they get no record.
  constexpr std::uint32_t kNoBody =
      ast::ItemFlags::kNotInSource | ast::ItemFlags::kPrototype | ast::ItemFlags::kDpiImport;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) continue;
    if (item.span.file != file || (item.flags & kNoBody) != 0) continue;
    StatementBody body;
    body.kind = 1;
    body.item = id;
    body.first = first_token_at(tokens, item.span.start);
    // The end is never allowed below the first token; otherwise the unsigned length passed to
    // subspan would wrap around.
    body.end = std::max(body.first, first_token_at(tokens, item.span.end));
    if (auto records = stmt::subroutine_statements(tokens.subspan(body.first, body.end - body.first))) {
      // The recogniser saw only the slice, so its positions count from the slice's first token.
      // Adding body.first makes them indexes into the whole list: position 3 in a body that starts
      // at token 40 becomes 43.
      for (stmt::StatementExtent& e : *records) {
        e.start += body.first;
        e.end += body.first;
      }
      body.statements = std::move(records);
    }
    // A body the recogniser could not read is still recorded, with its token range but no
    // statements, so users must test `statements` before reading it.
    bodies.push_back(std::move(body));
  }
}

void facts_process_bodies(const ast::Ast& ast, FileId file, std::span<const lexer::Token> tokens,
                          std::vector<StatementBody>& bodies) {
  for (const ast::ProcessBlock& block : ast.processes) {
    // Both ends must lie in this file, because offsets from two files cannot form one range.
    if (block.keyword.file != file || block.last.file != file) continue;
    // Kind and item keep their defaults, 0 and kNoItem, which is what marks the record as a
    // procedural block.
    StatementBody body;
    body.first = first_token_at(tokens, block.keyword.start);
    body.end = first_token_at(tokens, block.last.end);
    // A block whose tokens were all filtered out as inactive has an empty range and gets no
    // record, unlike an empty subroutine.
    if (body.first >= body.end) continue;
    const std::span<const lexer::Token> slice = tokens.subspan(body.first, body.end - body.first);
    // Records only when the read ends exactly at the block's end: a block
    // read in part has no structure the rules could trust.
    if (auto read = stmt::statement_records(slice, 1); read && read->second == slice.size()) {
      // Moves the positions from slice indexes to indexes into the whole list, as for subroutine
      // bodies.
      for (stmt::StatementExtent& e : read->first) {
        e.start += body.first;
        e.end += body.first;
      }
      body.statements = std::move(read->first);
    }
    bodies.push_back(std::move(body));
  }
}

std::vector<TokenRange> facts_define_ranges(std::span<const lexer::Token> tokens) {
  std::vector<TokenRange> out;
  std::size_t i = 0;
  while (i < tokens.size()) {
    if (!facts_directive(tokens[i], "define")) {
      ++i;
      continue;
    }
    // Scanning starts after the directive token, because that token normally begins a line itself
    // and would end the range at once.
    std::size_t k = i + 1;
    while (k < tokens.size() &&
           !((tokens[k].flags & lexer::NEWLINE_BEFORE) != 0 && (tokens[k].flags & lexer::CONTINUATION) == 0))
      ++k;
    out.push_back({i, k});
    // Resumes at the token that ended the range, not after it, since that token may be the next
    // define.
    i = k;
  }
  return out;
}

// Only a real protected envelope counts: the items the analysis database
// marks for skipped checks also include scopes around code left out by
// conditional compilation, which the rules see in full.
bool facts_protected(std::span<const lexer::Token> tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (facts_directive(tokens[i], "protected")) return true;
    if (!facts_directive(tokens[i], "pragma") || i + 1 >= tokens.size() || tokens[i + 1].text != "protect") continue;
    for (std::size_t k = i + 1; k < tokens.size(); ++k) {
      if (k > i + 1 && (tokens[k].flags & lexer::NEWLINE_BEFORE) != 0) break;
      if (tokens[k].text == "begin_protected") return true;
    }
  }
  return false;
}

std::vector<ClassExtent> facts_class_extents(const ast::Ast& ast, FileId file) {
  std::vector<ClassExtent> out;
  for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
    const ast::Item& item = ast.items[id];
    if (item.kind == ast::ItemKind::Class && item.span.file == file)
      out.push_back({item.span.start, item.span.end, id, std::nullopt});
  }
  // At equal starts the longer extent comes first, so an enclosing class precedes what it encloses
  // and the stack below can find it as a parent.
  std::stable_sort(out.begin(), out.end(), [](const ClassExtent& a, const ClassExtent& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  // Stack of the extents that are still open at the current start, outermost at the bottom. For
  // [0, 100), [10, 40) and [50, 60), the second gets parent 0; at 50 the second is popped, so the
  // third gets parent 0 as well.
  std::vector<std::uint32_t> open;
  for (std::uint32_t i = 0; i < out.size(); ++i) {
    while (!open.empty() && out[open.back()].end <= out[i].start) open.pop_back();
    if (!open.empty()) out[i].parent = open.back();
    open.push_back(i);
  }
  return out;
}

// Builds the whole record with no cache lock held. The order matters: the active tokens come first
// because the body, define and comment steps read them, and the comments must be attached before
// the waiver scan, which takes them as input.
LintFacts compute_file_facts(const World& world, UnitId unit_id, FileId file) {
  const world::Unit& unit = world::unit(world, unit_id);
  const ast::Ast& ast = *unit.ast;
  LintFacts f;
  f.file = file;
  const vfs::TokenList all = world::file_tokens(world, file);
  f.tokens = facts_active_tokens(all, inactive_ranges(world, unit_id, file));

  facts_subroutine_bodies(ast, file, f.tokens, f.bodies);
  facts_process_bodies(ast, file, f.tokens, f.bodies);
  // The two passes above each append in their own order, so the joined list is sorted by first
  // token. The stable sort keeps a subroutine ahead of a block that starts at the same token.
  std::stable_sort(f.bodies.begin(), f.bodies.end(),
                   [](const StatementBody& a, const StatementBody& b) { return a.first < b.first; });
  f.defines = facts_define_ranges(f.tokens);
  f.comments = waivers::attach_waivers(world, unit_id, file, f.tokens);
  f.waiver_scan = waivers::collect_waivers(world, file, f.tokens, f.comments);

  if (facts_entered_includes(unit, file) >= 2) {
    // The guard is looked for in the unfiltered list, so that dropped inactive code cannot hide
    // its directives. If the store has no list, the span stays empty and counts as unguarded.
    std::span<const lexer::Token> full;
    if (all) full = *all;
    f.repeated_inclusion = !has_include_guard(full);
  }
  f.has_syntax_errors = std::any_of(ast.problems.begin(), ast.problems.end(), [&](const Problem& p) {
    return p.code == "SYNTAX_ERROR" && p.span.file == file;
  });
  f.is_protected = facts_protected(f.tokens);
  f.classes = facts_class_extents(ast, file);
  return f;
}

MacroUseIndex compute_macro_use_index(const world::Unit& unit) {
  MacroUseIndex index;
  for (const preproc::MacroUse& use : unit.macro_uses)
    index.by_file[use.use_span.file].push_back({use.use_span.start, use.use_span.end, 0});
  for (auto& [file, list] : index.by_file) {
    std::stable_sort(list.begin(), list.end(), [](const MacroUseIndex::Entry& a, const MacroUseIndex::Entry& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // Running maximum of the ends. Entries [0, 50) and [10, 20) both get reach 50, so a lookup
    // that lands on the second still learns that an earlier use extends to 50.
    std::uint32_t reach = 0;
    for (MacroUseIndex::Entry& e : list) {
      reach = std::max(reach, e.end);
      e.reach = reach;
    }
  }
  return index;
}

// Finds the library's files by following includes outwards from the file that declares the
// package. The result is empty when there are no indexes or no such package, and then no macro
// counts as a library macro.
ProjectFacts compute_project_facts(const World& world) {
  ProjectFacts out;
  if (!world.indexes) return out;
  auto it = world.indexes->packages.find(std::string_view("uvm_pkg"));
  if (it == world.indexes->packages.end()) return out;
  for (const world::ItemRef& ref : it->second) {
    const world::Unit* unit = world::present_unit(world, ref.unit);
    if (unit == nullptr || ref.item >= unit->ast->items.size()) continue;
    const FileId package_file = unit->ast->items[ref.item].name_span.file;
    out.uvm_files.insert(package_file);
    // One mark per include record, telling whether it was reached from the package file. A record
    // inherits its parent's mark, so one forward pass is enough as long as parents come before
    // their children.
    std::vector<bool> marked(unit->includes.size(), false);
    for (std::size_t r = 0; r < unit->includes.size(); ++r) {
      const preproc::Include& inc = unit->includes[r];
      const bool under_marked = inc.parent && *inc.parent < r && marked[*inc.parent];
      bool read_from_package = false;
      if (!under_marked) {
        // An unmarked chain can still begin here: the include must be written directly in the
        // package file, which is either the parent's file or, with no parent, the unit's root.
        if (inc.parent) {
          const auto& parent = unit->includes.at(*inc.parent);
          read_from_package = parent.file && *parent.file == package_file;
        } else {
          read_from_package = unit->root == package_file;
        }
      }
      marked[r] = under_marked || read_from_package;
      // A marked include that resolved to no file adds nothing to the set, but its mark still
      // passes to records below it.
      if (marked[r] && inc.file) out.uvm_files.insert(*inc.file);
    }
  }
  return out;
}

}  // namespace

ActiveTokens::ActiveTokens() {
  // One empty list shared by all default-constructed objects, so list_ is never null and the
  // accessors can dereference it without a test.
  static const auto kNoTokens = std::make_shared<const std::vector<lexer::Token>>();
  list_ = kNoTokens;
}

ActiveTokens::ActiveTokens(std::shared_ptr<const std::vector<lexer::Token>> list) : list_(std::move(list)) {
  // Null is replaced by the shared empty list to keep that rule.
  if (!list_) *this = ActiveTokens();
}

ActiveTokens::ActiveTokens(std::vector<lexer::Token> list)
    : list_(std::make_shared<const std::vector<lexer::Token>>(std::move(list))) {}

// Requires tokens ascending by start. For starts 0, 4 and 9, offset 4 gives 1, offset 5 gives 2
// and offset 20 gives 3, the token count.
std::size_t first_token_at(std::span<const lexer::Token> tokens, std::uint32_t offset) {
  return static_cast<std::size_t>(
      std::partition_point(tokens.begin(), tokens.end(), [&](const lexer::Token& t) { return t.span.start < offset; }) -
      tokens.begin());
}

std::shared_ptr<const LintFacts> file_facts(const World& world, UnitId unit, FileId file) {
  const std::shared_ptr<LintCaches> caches = facts_caches(world);
  const std::uint64_t key = facts_key(unit, file);
  if (caches) {
    std::lock_guard lock(caches->file_facts_lock);
    if (auto it = caches->file_facts.find(key); it != caches->file_facts.end()) return it->second;
  }
  // Computed with no lock held, so a slow file does not block lookups of other files.
  auto made = std::make_shared<const LintFacts>(compute_file_facts(world, unit, file));
  if (!caches) return made;
  std::lock_guard lock(caches->file_facts_lock);
  // A value another thread stored meanwhile wins, so every caller of one key
  // shares one value.
  return caches->file_facts.try_emplace(key, std::move(made)).first->second;
}

void forget_file_facts(const World& world, FileId file) {
  const std::shared_ptr<LintCaches> caches = facts_caches(world);
  if (!caches) return;
  // The records are freed after the lock is let go.
  std::vector<std::shared_ptr<const LintFacts>> dropped;
  std::unique_lock lock(caches->file_facts_lock);
  // The whole table is scanned because the key is led by the unit, and one file may be stored
  // under several units. Each matching record is moved out before its entry is erased, so its last
  // reference is not released under the lock.
  boost::unordered::erase_if(caches->file_facts, [&](auto& entry) {
    if (static_cast<FileId>(entry.first) != file) return false;
    dropped.push_back(std::move(entry.second));
    return true;
  });
  lock.unlock();
}

std::shared_ptr<const ProjectFacts> project_facts(const World& world) {
  const std::shared_ptr<LintCaches> caches = facts_caches(world);
  if (caches) {
    std::lock_guard lock(caches->project_lock);
    if (caches->project) return caches->project;
  }
  // Threads that miss together may each return their own object, so callers should compare
  // contents, not pointers.
  auto made = std::make_shared<const ProjectFacts>(compute_project_facts(world));
  if (!caches) return made;
  std::lock_guard lock(caches->project_lock);
  caches->project = made;  // equal to any value stored meanwhile
  return made;
}

bool in_macro_use(const World& world, UnitId unit, Span span) {
  const std::shared_ptr<LintCaches> caches = facts_caches(world);
  std::shared_ptr<const MacroUseIndex> index;
  if (caches) {
    std::lock_guard lock(caches->macro_uses_lock);
    if (auto it = caches->macro_uses.find(unit); it != caches->macro_uses.end()) index = it->second;
  }
  // The index is still null either on a miss or when there are no caches; both cases build it here
  // for the whole unit, not just for the span's file.
  if (!index) {
    auto made = std::make_shared<const MacroUseIndex>(compute_macro_use_index(world::unit(world, unit)));
    if (caches) {
      std::lock_guard lock(caches->macro_uses_lock);
      index = caches->macro_uses.try_emplace(unit, std::move(made)).first->second;
    } else {
      index = std::move(made);
    }
  }
  auto it = index->by_file.find(span.file);
  if (it == index->by_file.end()) return false;
  const std::vector<MacroUseIndex::Entry>& list = it->second;
  // Finds the last use that starts at or before the span. That use and those before it all start
  // early enough, so the span is covered exactly when the largest of their ends, held in `reach`,
  // gets to the span's end.
  const auto past = std::partition_point(list.begin(), list.end(),
                                         [&](const MacroUseIndex::Entry& e) { return e.start <= span.start; });
  const auto k = static_cast<std::size_t>(past - list.begin());
  return k > 0 && list[k - 1].reach >= span.end;
}

std::vector<Span> inactive_ranges(const World& world, UnitId unit_id, FileId file) {
  const world::Unit& unit = world::unit(world, unit_id);
  // The number of times the unit reads the file: its entered includes, plus one if it is the root.
  std::size_t n = facts_entered_includes(unit, file) + (unit.root == file ? 1 : 0);
  // With a threshold of zero the depth could never cross it and no range would be reported, so a
  // file with no counted inclusion is treated as read once.
  if (n == 0) n = 1;
  struct Event {
    std::uint32_t offset;
    int change;
  };
  // Each region becomes a +1 at its start and a -1 at its end, and a running depth counts how many
  // cover a point. With two inclusions and regions [10, 30) and [20, 40), the depth reaches 2 only
  // over [20, 30), so only that part is inactive in both.
  std::vector<Event> events;
  for (const Span& s : unit.inactive_ranges) {
    if (s.file != file || s.start >= s.end) continue;
    events.push_back({s.start, +1});
    events.push_back({s.end, -1});
  }
  // Ends before starts at one offset, so adjacent regions stay apart.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.change < b.change;
  });
  std::vector<Span> out;
  const auto needed = static_cast<std::int64_t>(n);
  std::int64_t depth = 0;
  std::uint32_t start = 0;
  for (const Event& e : events) {
    const std::int64_t next = depth + e.change;
    // A range opens where the depth rises to the threshold and is emitted where it falls below
    // again. The output is therefore ascending and disjoint, as facts_active_tokens needs.
    if (depth < needed && next >= needed) start = e.offset;
    if (depth >= needed && next < needed && start < e.offset) out.push_back({file, start, e.offset});
    depth = next;
  }
  return out;
}

bool has_include_guard(std::span<const lexer::Token> tokens) {
  while (!tokens.empty() && tokens.back().kind == lexer::TokenKind::Eof) tokens = tokens.first(tokens.size() - 1);
  // Indexes 0 to 3 are read below, so shorter lists are refused before any access.
  if (tokens.size() < 4) return false;
  return facts_directive(tokens[0], "ifndef") && facts_directive(tokens[2], "define") &&
         tokens[1].text == tokens[3].text && facts_directive(tokens.back(), "endif");
}

namespace {

// The folder with its links resolved; none when it leads to a refused
// network host or cannot be resolved.
std::optional<std::string> facts_canonical_folder(std::string_view folder) {
  // The host test comes before canonicalize, so a path that leads to a refused host is never
  // handed to it.
  if (fsx::forbidden_host(folder, fsx::kMaxLinkHops, true)) return std::nullopt;
  fsx::IoResult<std::string> resolved = fsx::canonicalize(folder);
  if (!resolved) return std::nullopt;
  return std::move(resolved).value();
}

// Answers true only when both locations are known; any missing or unresolvable path gives false.
// With the project at /p, a file /p/lib/a.sv that resolves to /q/a.sv is outside.
bool facts_outside_link_uncached(const World& world, FileId file, const std::optional<std::string>& canonical) {
  if (!canonical || !world.project) return false;
  const std::string path = world::store_path(world, file);
  if (path.empty() || !paths::starts_with(path, world.project->root)) return false;
  const std::optional<std::string> resolved = facts_canonical_folder(path);
  // Resolved path is compared with resolved folder, so a project folder that is itself reached
  // through a link does not make its own files look outside.
  return resolved && !paths::starts_with(*resolved, *canonical);
}

}  // namespace

bool outside_through_link(const World& world, FileId file) {
  const std::shared_ptr<LintCaches> caches = facts_caches(world);
  std::optional<std::string> canonical;
  if (caches) {
    std::lock_guard lock(caches->links_lock);
    if (const auto it = caches->outside_links.find(file); it != caches->outside_links.end()) return it->second;
    // Resolved once per snapshot, under the lock.
    if (!caches->canonical_project)
      caches->canonical_project.emplace(world.project ? facts_canonical_folder(world.project->root) : std::nullopt);
    // Copied out so that the file's own path can be resolved after the lock is released. The value
    // may be none if the folder could not be resolved; that failure is remembered too and is not
    // retried.
    canonical = *caches->canonical_project;
  } else if (world.project) {
    canonical = facts_canonical_folder(world.project->root);
  }
  const bool outside = facts_outside_link_uncached(world, file, canonical);
  if (caches) {
    std::lock_guard lock(caches->links_lock);
    caches->outside_links.insert_or_assign(file, outside);
  }
  return outside;
}

namespace {

// The innermost class extent of the file whose span holds [start, end).
std::optional<ast::ItemId> facts_innermost_class(const LintFacts& f, std::uint32_t start, std::uint32_t end) {
  // Relies on the extents being sorted by start, and picks the last one that starts at or before
  // the given start.
  const auto past = std::partition_point(f.classes.begin(), f.classes.end(),
                                         [&](const ClassExtent& c) { return c.start <= start; });
  if (past == f.classes.begin()) return std::nullopt;
  std::optional<std::uint32_t> at = static_cast<std::uint32_t>(past - f.classes.begin() - 1);
  // That extent may have ended already, so the walk climbs to its parents. With classes [0, 100)
  // and [10, 40), the range [50, 60) first lands on the second, whose end 40 is too small, and
  // then finds the first.
  while (at) {
    const ClassExtent& c = f.classes[*at];
    if (c.end >= end) return c.item;
    at = c.parent;
  }
  return std::nullopt;
}

struct RegistrationShape {
  bool component = false;
  bool param = false;
  bool abstract = false;
  bool begin = false;
};

// Peels the name from the left: family prefix, optional `abstract_`, optional `param_`, then
// `utils` with an optional `_begin`. So uvm_component_param_utils_begin sets component, param and
// begin, while uvm_object_utils_end is refused for its leftover `_end`.
std::optional<RegistrationShape> facts_registration_shape(std::string_view name) {
  RegistrationShape shape;
  if (name.starts_with("uvm_component_")) {
    shape.component = true;
    name.remove_prefix(std::string_view("uvm_component_").size());
  } else if (name.starts_with("uvm_object_")) {
    name.remove_prefix(std::string_view("uvm_object_").size());
  } else {
    return std::nullopt;
  }
  if (name.starts_with("abstract_")) {
    shape.abstract = true;
    name.remove_prefix(9);
  }
  if (name.starts_with("param_")) {
    shape.param = true;
    name.remove_prefix(6);
  }
  if (!name.starts_with("utils")) return std::nullopt;
  name.remove_prefix(5);
  if (name == "_begin") {
    shape.begin = true;
  } else if (!name.empty()) {
    return std::nullopt;
  }
  return shape;
}

// The name alone is not enough: a macro of the same name defined outside the library's files is
// rejected, as is a use with no known definition.
bool facts_defined_in_library(const ProjectFacts& project, const preproc::MacroUse& use) {
  return use.definition && !project.uvm_files.empty() && project.uvm_files.contains(use.definition->site.file);
}

}  // namespace

std::vector<RegistrationMacro> registration_macros(lint::LintContext& context, const world::Unit& unit) {
  const std::shared_ptr<const ProjectFacts> project = project_facts(*context.world);
  const std::shared_ptr<const LintFacts> facts = context.facts;
  std::vector<RegistrationMacro> out;
  for (const preproc::MacroUse& use : unit.macro_uses) {
    if (use.span.file != context.file) continue;
    // Asked after the file test, so uses in other files cost no step, and before the name test, so
    // each use in this file costs one whatever its name.
    if (!context.step()) continue;
    const std::optional<RegistrationShape> shape = facts_registration_shape(use.name.view());
    if (!shape || !facts_defined_in_library(*project, use)) continue;
    const std::optional<ast::ItemId> cls = facts_innermost_class(*facts, use.span.start, use.span.end);
    if (!cls) continue;
    // Stores the address of the unit's own element, which is why the loop binds by reference; the
    // unit must outlive the result.
    out.push_back({&use, world::ItemRef{context.unit, *cls}, shape->component, shape->param, shape->abstract,
                   shape->begin});
  }
  return out;
}

// The name is given without its backtick, which is added here to both title and replacement, so
// `span` should include the backtick of the old use.
lint::LintFix registration_fix(Span span, std::string_view name, bool preferred) {
  lint::LintFix fix;
  fix.title = fmt::format("Use `{}", name);
  fix.edits.push_back({span, fmt::format("`{}", name)});
  fix.preferred = preferred;
  return fix;
}

std::vector<MacroUseInClass> macro_uses_in_classes(const lint::LintContext& context,
                                                   std::span<const preproc::MacroUse> uses,
                                                   const std::function<bool(std::string_view)>& wanted) {
  const std::shared_ptr<const ProjectFacts> project = project_facts(*context.world);
  std::vector<MacroUseInClass> out;
  for (const preproc::MacroUse& use : uses) {
    // The file test comes first, so `wanted` is not called for uses in other files.
    if (use.span.file != context.file || !wanted(use.name.view()) || !facts_defined_in_library(*project, use))
      continue;
    // Unlike registration_macros, a use outside every class is kept, with `cls` left empty.
    MacroUseInClass found{&use, std::nullopt};
    if (const std::optional<ast::ItemId> cls = facts_innermost_class(*context.facts, use.span.start, use.span.end))
      found.cls = world::ItemRef{context.unit, *cls};
    out.push_back(found);
  }
  return out;
}

}  // namespace zandrel::facts
