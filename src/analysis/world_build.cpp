// The full build: reads and lexes every compiled file in parallel, lists the
// include folders, preprocesses each build invocation's files in order (each
// unit starting from the macro table the previous unit of its invocation
// left), parses the units in parallel on the worker pool, and indexes them.
// It can be cancelled between files and between phases. The store's token
// lists of the files that only small units read are let go as soon as those
// units are preprocessed (`TokenRelease`); when no edit follows the build,
// every file's list is, and no unit keeps tokens for a resumed parse.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "analysis/world.h"
#include "analysis/world_update.h"
#include "base/logging.h"
#include "base/panic.h"
#include "base/paths.h"
#include "project/auto.h"
#include "syntax/parser.h"
#include "syntax/token_buffers.h"

namespace zandrel::world {

namespace {

using Clock = std::chrono::steady_clock;

// A unit keeps its tokens and checkpoints for the parse after an edit when
// it has this many tokens: below, a parse from the start is about as quick.
// Debug builds keep them for every unit, so that the tests compare every
// resumed parse with a full one.
#ifdef NDEBUG
constexpr std::size_t kResumeMinTokens = 16384;
#else
constexpr std::size_t kResumeMinTokens = 0;
#endif
constexpr std::size_t kResumeMinCheckpoints = 2;
// A unit of at least this many tokens leaves the store's token lists of the
// files it read in place: an edit in it preprocesses all of them again. The
// files of a smaller unit are lexed again in about the time of its parse.
constexpr std::size_t kKeepFileTokensMin = 16384;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool is_cancelled(const project::BuildProgress& progress) {
  return progress.cancelled.load(std::memory_order_acquire);
}

// Sorts a list that the parser wrote mostly in order: the entries that fall
// below the last one kept in place are taken out, sorted on their own and
// merged back, so that a few late entries cost one pass and not a full sort.
// `less` must be a strict total order, so the result is the full sort's.
template <class T, class Less>
void build_sort_nearly_sorted(std::vector<T>& list, Less less) {
  const auto first_out = std::is_sorted_until(list.begin(), list.end(), less);
  if (first_out == list.end()) return;
  std::vector<T> late;
  auto kept = first_out;
  for (auto it = first_out; it != list.end(); ++it) {
    if (less(*it, *(kept - 1))) {
      late.push_back(std::move(*it));
    } else {
      *kept++ = std::move(*it);
    }
  }
  std::sort(late.begin(), late.end(), less);
  std::move(late.begin(), late.end(), kept);
  std::inplace_merge(list.begin(), kept, list.end(), less);
}

bool contains(const Span& outer, const Span& inner) {
  return outer.file == inner.file && outer.start <= inner.start && outer.end >= inner.end;
}

bool can_hold_protected(ast::ItemKind k) {
  using K = ast::ItemKind;
  switch (k) {
    case K::Module: case K::Interface: case K::Program: case K::Package: case K::Class:
    case K::InterfaceClass: case K::Checker: case K::Function: case K::Task:
      return true;
    default:
      return false;
  }
}

bool is_scope_kind(ast::ItemKind k) {
  using K = ast::ItemKind;
  switch (k) {
    case K::CompilationUnit: case K::Module: case K::Interface: case K::Program: case K::Package:
    case K::Class: case K::InterfaceClass: case K::Checker: case K::Function: case K::Task:
    case K::Struct: case K::Enum: case K::Constraint: case K::Covergroup: case K::GenerateBlock:
    case K::Block: case K::Modport: case K::ClockingBlock: case K::Property: case K::Sequence:
      return true;
    default:
      return false;
  }
}

// The innermost design unit, class or subroutine among the items from
// `from` on whose span holds `range` (same file); the first of equally short
// ones.
std::optional<ast::ItemId> same_offset_declaration(const Ast& ast, ast::ItemId from, const Span& range) {
  std::optional<ast::ItemId> best;
  std::uint32_t best_len = 0;
  for (ast::ItemId id = from; id < ast.items.size(); ++id) {
    const ast::Item& it = ast.items[id];
    if (!can_hold_protected(it.kind) || !contains(it.span, range)) continue;
    const std::uint32_t len = it.span.end - it.span.start;
    if (!best || len < best_len) {
      best = id;
      best_len = len;
    }
  }
  return best;
}

// Marks the innermost design unit, class or subroutine around each region
// (protected code, or code left out by conditional compilation), so that the
// semantic checks pass over its members. The root item is never marked.
void mark_skipped_scopes(Ast& ast, const std::vector<Span>& regions) {
  for (const Span& region : regions)
    if (const std::optional<ast::ItemId> best = same_offset_declaration(ast, 1, region))
      ast.items[*best].flags |= ast::ItemFlags::kSkipChecks;
}

std::optional<std::int32_t> version_for(vfs::Vfs& store, const vfs::TextOverlay* overlay, FileId file,
                                        const vfs::SharedText& text) {
  if (!overlay) return store.version_of_text(file, text);
  auto it = overlay->texts.find(file);
  if (it != overlay->texts.end() && it->second.text == text) return it->second.version;
  return std::nullopt;
}

// Where each file's reference segments, scopes and named items stand in the
// tree, and the source record of each file the unit read (the texts are
// moved out of `pre`).
void index_unit_files(vfs::Vfs& store, const vfs::TextOverlay* overlay, const Ast& ast, preproc::Preprocessed& pre,
                      FileIndexMap& file_index, SourceMap& sources) {
  // Consecutive rows mostly stand in one file: the entry of the last file is
  // kept (a new key may move the entries, so it is looked up again then).
  FileId last_file = kNoFile;
  FileIndex* last_index = nullptr;
  auto index_of = [&](FileId file) -> FileIndex& {
    if (file != last_file || !last_index) {
      last_index = &file_index[file];
      last_file = file;
    }
    return *last_index;
  };
  // A name that a macro expansion produced stands at no place of a file.
  const auto each_site = [&ast](auto&& visit) {
    for (std::uint32_t r = 0; r < ast.references.size(); ++r) {
      const auto& segments = ast.references[r].segments;
      for (std::size_t s = 0; s < segments.size(); ++s)
        if (!segments[s].from_macro) visit(segments[s].span, r, s);
    }
  };
  const auto is_named = [](const ast::Item& it) {
    return !it.name.empty() && !(it.flags & ast::ItemFlags::kNotInSource);
  };
  // The lists are counted first and made at their size: the site list of a
  // large file is the largest table made here, and growing it by doubling
  // would hold its old and new blocks at once.
  struct Counts {
    std::size_t sites = 0, scopes = 0, named = 0;
  };
  boost::unordered_flat_map<FileId, Counts, ast::IdHash> counts;
  {
    FileId counted_file = kNoFile;
    Counts* counted = nullptr;
    auto count_of = [&](FileId file) -> Counts& {
      if (file != counted_file || !counted) {
        counted = &counts[file];
        counted_file = file;
      }
      return *counted;
    };
    each_site([&](const Span& span, std::uint32_t, std::size_t) { ++count_of(span.file).sites; });
    for (ast::ItemId i = 1; i < ast.items.size(); ++i) {
      const ast::Item& it = ast.items[i];
      if (is_scope_kind(it.kind)) ++count_of(it.span.file).scopes;
      if (is_named(it)) ++count_of(it.name_span.file).named;
    }
  }
  for (const auto& [file, count] : counts) {
    FileIndex& index = file_index[file];
    index.sites.reserve(count.sites);
    index.scopes.reserve(count.scopes);
    index.named.reserve(count.named);
  }
  each_site([&](const Span& span, std::uint32_t r, std::size_t s) {
    index_of(span.file).sites.push_back(RefSite{span, r, static_cast<std::uint16_t>(s)});
  });
  for (ast::ItemId i = 1; i < ast.items.size(); ++i) {
    const ast::Item& it = ast.items[i];
    if (is_scope_kind(it.kind)) index_of(it.span.file).scopes.push_back(i);
    if (is_named(it)) index_of(it.name_span.file).named.push_back(i);
  }
  // Sites by span start, then end; named items by the start of the name.
  // Both lists were filled in row (item) order, so ties are broken by that
  // order: the sort is stable without the merge buffer of a stable sort.
  const auto site_less = [](const RefSite& a, const RefSite& b) {
    if (a.span.start != b.span.start) return a.span.start < b.span.start;
    if (a.span.end != b.span.end) return a.span.end < b.span.end;
    return a.reference != b.reference ? a.reference < b.reference : a.segment < b.segment;
  };
  for (auto& [file, index] : file_index) {
    build_sort_nearly_sorted(index.sites, site_less);
    const auto named_less = [&ast](ast::ItemId a, ast::ItemId b) {
      const std::uint32_t sa = ast.items[a].name_span.start;
      const std::uint32_t sb = ast.items[b].name_span.start;
      return sa != sb ? sa < sb : a < b;
    };
    build_sort_nearly_sorted(index.named, named_less);
  }

  for (auto& [file, text] : pre.file_texts) {
    auto version = version_for(store, overlay, file, text);
    sources[file] = std::make_shared<const SourceFile>(version, std::move(text));
  }
}

// Counts the parsing jobs: those that end before the parsing phase starts are
// held back and added to `done` when it starts, so that the phase counts
// every unit from 0.
class ParseCounter {
 public:
  void finished(project::BuildProgress& progress) {
    std::uint64_t s = state_.load(std::memory_order_acquire);
    while (!(s & kLive))
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) return;
    progress.done.fetch_add(1, std::memory_order_relaxed);
  }
  void go_live(project::BuildProgress& progress) {
    const std::uint64_t early = state_.fetch_or(kLive, std::memory_order_acq_rel);
    progress.done.fetch_add(early & ~kLive, std::memory_order_relaxed);
  }

 private:
  static constexpr std::uint64_t kLive = 1ull << 63;
  std::atomic<std::uint64_t> state_{0};
};

}  // namespace

Unit build_unit(vfs::Vfs& store, const vfs::TextOverlay* overlay, UnitId id, FileId root, UnitKind kind,
                std::int64_t invocation, preproc::Preprocessed pre, MacroTable incoming) {
  return build_unit_with_room(store, overlay, id, root, kind, invocation, std::move(pre), std::move(incoming), {});
}

Unit build_unit_with_room(vfs::Vfs& store, const vfs::TextOverlay* overlay, UnitId id, FileId root, UnitKind kind,
                          std::int64_t invocation, preproc::Preprocessed pre, MacroTable incoming,
                          const parser::TableRoom& room, const Unit* previous, bool edits_follow) {
  const auto start = Clock::now();
  const std::span<const lexer::Token> tokens = preproc::output_tokens(pre);
  std::vector<parser::Checkpoint> checkpoints;
  std::optional<Ast> parsed;
  if (previous && previous->resume && previous->ast && previous->root == root)
    if (const std::optional<std::size_t> at = parser::usable_checkpoint(*previous->resume, tokens)) {
      parsed = parser::parse_tree_from(tokens, root, room, *previous->ast, *previous->resume, *at, &checkpoints);
#ifndef NDEBUG
      // Debug builds check the resumed parse against a parse from the start.
      std::string difference;
      const Ast full = parser::parse_tree(tokens, root, room);
      ZCHECK(parser::same_tables(full, *parsed, &difference), "a resumed parse differs from a full one: {}", difference);
#endif
    }
  if (!parsed) parsed = parser::parse_tree(tokens, root, room, &checkpoints);
  Ast ast = std::move(*parsed);
  // A large unit keeps its tokens and checkpoints for the parse after an
  // edit; other units' token lists serve the next unit.
  std::shared_ptr<parser::ResumeLog> resume;
  if (edits_follow && tokens.size() >= kResumeMinTokens && checkpoints.size() >= kResumeMinCheckpoints) {
    resume = std::make_shared<parser::ResumeLog>();
    resume->checkpoints = std::move(checkpoints);
    if (pre.shared_tokens) resume->shared_tokens = std::move(pre.shared_tokens);
    else resume->owned_tokens = std::move(pre.tokens);
  }
  mark_skipped_scopes(ast, pre.protected_ranges);
  mark_skipped_scopes(ast, pre.inactive_ranges);

  // The name index (written into the tree) and the per-file indexes with the
  // sources (read from it) are made at once: the tree's items are not
  // changed by either, and each writes only its own tables. Beside them the
  // tokens the unit does not keep are emptied and their list goes back for
  // the next unit (none of the other two reads the tokens).
  auto file_index = std::make_shared<FileIndexMap>();
  auto sources = std::make_shared<SourceMap>();
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_invoke([&ast] { ast::build_name_index(ast); },
                         [&] { index_unit_files(store, overlay, ast, pre, *file_index, *sources); },
                         [&pre] {
                           token_buffers::give_back(std::move(pre.tokens));
                           pre.shared_tokens.reset();
                         });
  });
  Unit unit;
  unit.parse_ms = elapsed_ms(start);
  unit.root_path = std::make_shared<const std::string>(store.path(root));
  unit.incoming_macros = std::move(incoming);
  unit.outgoing_macros = std::move(pre.macro_table);
  unit.invocation = invocation;
  unit.ast = std::make_shared<const Ast>(std::move(ast));
  unit.file_index = std::move(file_index);
  unit.name_use_cell = std::make_shared<OnceCell<NameUses>>();
  unit.sources = std::move(sources);
  unit.includes = std::move(pre.includes);
  unit.macro_uses = std::move(pre.macro_uses);
  unit.macro_defs = std::move(pre.defines);
  unit.definition_refs = std::move(pre.macro_refs);
  unit.nested_macro_names = std::move(pre.indirect_macro_names);
  unit.read_files = std::move(pre.files);
  unit.inactive_ranges = std::move(pre.inactive_ranges);
  unit.problems = std::move(pre.problems);
  unit.resume = std::move(resume);
  unit.id = id;
  unit.root = root;
  unit.kind = kind;
  unit.library = false;
  return unit;
}

const NameUses& name_uses(const Unit& unit) {
  static const NameUses kNone;
  if (!unit.ast || !unit.name_use_cell) return kNone;
  return *unit.name_use_cell->get_or_init([&unit] {
    auto uses = std::make_shared<NameUses>();
    const auto& references = unit.ast->references;
    for (std::uint32_t r = 0; r < references.size(); ++r) {
      const auto& segments = references[r].segments;
      for (std::size_t s = 0; s < segments.size(); ++s)
        (*uses)[segments[s].text].push_back(NameUse{r, static_cast<std::uint16_t>(s)});
    }
    return std::shared_ptr<const NameUses>(std::move(uses));
  });
}

void job_warm_file(vfs::Vfs& store, project::BuildProgress& progress, FileId file) {
  if (!is_cancelled(progress)) (void)store.text_and_tokens(file);
  progress.done.fetch_add(1, std::memory_order_relaxed);
}

std::optional<Unit> job_build_unit(vfs::Vfs& store, project::BuildProgress& progress, PendingUnit pending,
                                   std::size_t position, BuildSettings settings) {
  if (is_cancelled(progress)) return std::nullopt;
  return build_unit_with_room(store, nullptr, static_cast<UnitId>(1 + position), pending.root, UnitKind::Build,
                              pending.invocation, std::move(pending.preprocessed), std::move(pending.incoming), {},
                              nullptr, settings.edits_follow);
}

bool same_path(std::string_view a, std::string_view b) { return a == b || paths::equivalent(a, b); }

// Releases the store's token lists that the build has no more use for. Once a
// unit is preprocessed, its output holds the tokens of the files it read; a
// file that no unit before it read is released (unless the unit is large and
// edits follow the build), and a file that a later unit reads again is lexed
// again and kept from then on, so no file is lexed more than twice. Runs on
// the preprocessing thread.
class TokenRelease {
 public:
  TokenRelease(vfs::Vfs& store, bool edits_follow) : store_(store), edits_follow_(edits_follow) {}

  void preprocessed(const preproc::Preprocessed& pre) {
    const bool release = !edits_follow_ || preproc::output_tokens(pre).size() < kKeepFileTokensMin;
    released_.clear();
    for (FileId file : pre.files)
      if (++readers_[file] == 1 && release) released_.push_back(file);
    if (!released_.empty()) store_.release_tokens(released_);
  }

 private:
  vfs::Vfs& store_;
  bool edits_follow_;
  boost::unordered_flat_map<FileId, std::uint32_t, ast::IdHash> readers_;
  std::vector<FileId> released_;
};

std::optional<World> build(std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const LoadedProject> project,
                           std::shared_ptr<project::BuildProgress> progress, BuildSettings build_settings) {
  using project::BuildPhase;
  const auto start = Clock::now();
  vfs::Vfs& fs = *store;
  project::BuildProgress& prog = *progress;
  const LoadedProject& lp = *project;
  const auto& invocations = lp.project.invocations;

  fs.clear_folder_cache();
  std::vector<SharedUnit> slots;
  slots.push_back(make_builtin_unit(fs));

  // Reading: every compiled file read and lexed into the store's caches.
  std::vector<FileId> read_list;
  for (const auto& inv : invocations)
    for (const std::string& path : inv.files) read_list.push_back(fs.file_id(path));
  prog.enter(BuildPhase::Reading, read_list.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, read_list.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) job_warm_file(fs, prog, read_list[i]);
                    });
  if (is_cancelled(prog)) return std::nullopt;
  const std::uint64_t reading_ms = elapsed_ms(start);

  // Include folders, each listed once into the store's cache.
  std::vector<std::string_view> folders;
  for (const PreprocessSettings& s : lp.settings)
    for (const std::string& dir : s.include_dirs) folders.push_back(dir);
  if (folders.size() >= 2) {
    std::stable_sort(folders.begin(), folders.end(), autocfg::path_less);
    std::vector<std::string_view> kept;
    for (std::string_view f : folders)
      if (kept.empty() || !same_path(kept.back(), f)) kept.push_back(f);
    folders = std::move(kept);
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, folders.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) fs.index_folder(folders[i]);
                    });

  // Preprocessing, strictly in order within each invocation. Each unit's
  // parsing job is started on the pool as soon as its output is ready, so the
  // parallel parsing overlaps the sequential preprocessing; the parsing
  // phase then waits for the jobs still running.
  prog.enter(BuildPhase::Preprocessing, read_list.size());
  std::vector<std::optional<Unit>> built(read_list.size());
  ParseCounter counter;
  tbb::task_group jobs;
  std::size_t position = 0;
  bool stopped = false;
  // Each unit waiting for its parsing job holds its whole token output: the
  // preprocessing runs at most this many units ahead, then helps the pool
  // with the jobs started so far.
  const std::size_t ahead_limit = 4 * static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  std::size_t started = 0;
  TokenRelease release(fs, build_settings.edits_follow);
  for (std::size_t inv = 0; inv < invocations.size() && !stopped; ++inv) {
    const MacroTable& predefined = checked_at(lp.define_tables, inv);
    const PreprocessSettings& settings = checked_at(lp.settings, inv);
    MacroTable current = predefined;
    for (const std::string& path : invocations[inv].files) {
      if (is_cancelled(prog)) {
        stopped = true;
        break;
      }
      if (started == ahead_limit) {
        jobs.wait();
        started = 0;
      }
      const FileId root = fs.file_id(path);
      preproc::Preprocessed pre = preproc::preprocess(fs, settings, root, current, true);
      release.preprocessed(pre);
      MacroTable incoming = std::move(current);
      current = pre.macro_table;
      auto job = std::make_shared<PendingUnit>(
          PendingUnit{std::move(pre), root, static_cast<std::int64_t>(inv), std::move(incoming)});
      jobs.run([&fs, &prog, &built, &counter, job, build_settings, p = position] {
        built[p] = job_build_unit(fs, prog, std::move(*job), p, build_settings);
        if (built[p]) counter.finished(prog);
      });
      ++position;
      ++started;
      prog.done.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (stopped) {
    jobs.wait();
    return std::nullopt;
  }
  const std::uint64_t preprocessing_ms = elapsed_ms(start);

  // Parsing: the jobs finished so far are counted at once, the rest as they end.
  prog.enter(BuildPhase::Parsing, position);
  counter.go_live(prog);
  jobs.wait();
  if (is_cancelled(prog)) return std::nullopt;
  for (auto& unit : built) {
    ZCHECK(unit.has_value(), "a parsing job that was not cancelled yields its unit");
    slots.push_back(std::make_shared<const Unit>(std::move(*unit)));
  }
  built.clear();

  const std::uint64_t parsing_ms = elapsed_ms(start);

  // Indexing.
  prog.enter(BuildPhase::Indexing, 0);
  World world = assemble(std::move(slots), store, project);
  build_indexes(world);
  add_library_units(world, prog);
  if (is_cancelled(prog)) return std::nullopt;
  world.build_ms = elapsed_ms(start);
  ZLOG_DEBUG("full build of {} unit(s) in {} ms (read by {} ms, preprocessed by {} ms, parsed by {} ms)",
             world.units.size(), world.build_ms, reading_ms, preprocessing_ms, parsing_ms);
  return world;
}

World build_uncancellable(std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const LoadedProject> project,
                          BuildSettings settings) {
  auto world = build(std::move(store), std::move(project), std::make_shared<project::BuildProgress>(), settings);
  if (!world) ZPANIC("a build that nothing cancels finishes");
  return std::move(*world);
}

}  // namespace zandrel::world
