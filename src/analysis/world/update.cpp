// The incremental update: a new snapshot after some files changed, redoing
// only the units the change can reach.
//
// Phase 1 preprocesses every unit that reads a changed file again, in
// parallel, from its stored incoming table. Phase 2 walks the units in
// order (built-in, build units, library units, ad-hoc units): while an
// invocation's macro environment differs in content from the one its units
// were built with, its later units are preprocessed again from the carried
// table; once a unit's new outgoing table equals its old one the chain stops,
// and the later units are only rebased onto the new definition objects.
// Phase 3 parses the units that got new preprocessor output, in parallel.
// The indexes are then rebuilt and the library pass runs when a library
// file's situation or a unit's library-relevant facts changed.
#include <algorithm>
#include <chrono>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "analysis/world/update.h"
#include "base/allocator.h"
#include "base/logging.h"
#include "base/panic.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "syntax/parser/parser.h"

namespace zandrel::world {

namespace {

bool update_cancelled(const project::BuildProgress& progress) {
  return progress.cancelled.load(std::memory_order_acquire);
}


// The order in which phase 2 visits units.
int unit_rank(const Unit& u) {
  switch (u.kind) {
    case UnitKind::BuiltIn:
      return 0;
    case UnitKind::Build:
      return u.library ? 2 : 1;
    case UnitKind::AdHoc:
      return 3;
  }
  return 3;
}

bool is_verbatim(std::string_view path) {
  auto prefix = paths::parse_prefix(path);
  return prefix && prefix->verbatim();
}

// A path names a library file of some invocation: one of its `-v` files, or
// a file directly in one of its `-y` folders.
bool is_library_path(const project::Project& project, std::string_view path) {
  const std::optional<std::string_view> folder = paths::parent(path);
  for (const project::BuildInvocation& inv : project.invocations) {
    for (const std::string& file : inv.library_files)
      if (same_path_ignoring_case(file, path)) return true;
    if (folder)
      for (const std::string& dir : inv.library_dirs)
        if (same_path_ignoring_case(dir, *folder)) return true;
  }
  return false;
}

// Whether a changed file is a library file whose situation changed: a new or
// unused library file, or one in use that no longer exists.
bool library_situation_changed(const World& old, FileId file, vfs::OverlayView& view) {
  if (!old.project) return false;
  const std::string path = old.vfs->path(file);
  if (path.empty() || !is_library_path(old.project->project, path)) return false;
  const std::vector<UnitId>& readers = units_reading_file(old, file);
  const auto in_use = std::find_if(readers.begin(), readers.end(), [&](UnitId id) {
    const Unit* u = present_unit(old, id);
    return u && u->kind != UnitKind::AdHoc;
  });
  if (in_use == readers.end()) return true;
  return !view.exists(path);
}

bool tables_differ(const MacroTable& a, const MacroTable& b) {
  if (a.size != b.size) return true;
  if (!a.root || !b.root) return static_cast<bool>(a.root) != static_cast<bool>(b.root);
  macro_table::EqMemo memo;
  return !macro_table::nodes_eq(a.root, b.root, memo);
}

// Whether the units of the two snapshots differ in what the library pass
// looks at: presence, library flag, invocation, design-element names
// declared or used, outgoing macros.
bool library_pass_needed(const World& now, const World& before) {
  const std::size_t count = std::max(now.units.size(), before.units.size());
  for (UnitId id = 0; id < count; ++id) {
    const Unit* a = present_unit(before, id);
    const Unit* b = present_unit(now, id);
    if (a == b) continue;
    if (!a || !b) {
      const Unit* there = a ? a : b;
      if (there->kind != UnitKind::AdHoc) return true;
      continue;
    }
    const bool both_adhoc = a->kind == UnitKind::AdHoc && b->kind == UnitKind::AdHoc;
    if (!both_adhoc && (a->library != b->library || a->invocation != b->invocation)) return true;
    if (a->ast != b->ast && library_lookup_names(*a) != library_lookup_names(*b)) return true;
    if (tables_differ(a->outgoing_macros, b->outgoing_macros)) return true;
  }
  return false;
}

// The library pass keeps a library or ad-hoc unit whose starting table
// equals, in content, the one it would start from now, even when the table
// holds other definition objects (an equal define now made by another unit,
// after the library units were reordered). A full build would have started
// such a unit from the very objects of the units before it, so the kept unit
// is rebased onto them: its tables substituted, its macro references
// redirected. Answers how many units were replaced.
std::size_t realign_kept_units(World& w) {
  std::size_t replaced = 0;
  boost::unordered_flat_map<std::int64_t, MacroTable> expected;
  boost::unordered_flat_map<std::int64_t, RebaseState> states;
  auto start_of = [&w](std::int64_t inv) {
    for (auto it = w.units.rbegin(); it != w.units.rend(); ++it) {
      const Unit* u = it->get();
      if (u && u->kind == UnitKind::Build && !u->library && u->invocation == inv) return u->outgoing_macros;
    }
    if (w.project && inv >= 0 && static_cast<std::uint64_t>(inv) < w.project->define_tables.size())
      return w.project->define_tables[static_cast<std::size_t>(inv)];
    return MacroTable{};
  };
  auto realign = [&](UnitId id, const MacroTable& want) {
    const Unit& u = *w.units[id];
    if (u.incoming_macros.root == want.root && u.incoming_macros.size == want.size) return;
    RebaseState& state = states[u.invocation];
    bool equal = u.incoming_macros.size == want.size;
    std::vector<std::pair<MacroDefPtr, MacroDefPtr>> pairs;
    macro_table::diff(&u.incoming_macros, &want, [&](const MacroDefPtr& a, const MacroDefPtr& b) {
      if (!a || !b || !preproc::defs_equal(*a, *b)) equal = false;
      else pairs.emplace_back(a, b);
      return false;
    });
    if (!equal) return;  // a unit made from other macros is the library pass's to remake
    for (const auto& [a, b] : pairs) record_replacement(state, a, b);
    if (SharedUnit rebased = rebase_unit(state, u)) {
      w.units[id] = std::move(rebased);
      ++replaced;
    }
  };
  for (UnitId id : *w.library_units) {
    if (id >= w.units.size() || !w.units[id]) continue;
    const std::int64_t inv = w.units[id]->invocation;
    auto it = expected.find(inv);
    if (it == expected.end()) it = expected.emplace(inv, start_of(inv)).first;
    realign(id, it->second);
    it->second = w.units[id]->outgoing_macros;
  }
  for (std::size_t slot = 0; slot < w.units.size(); ++slot) {
    const Unit* u = w.units[slot].get();
    if (!u || u->kind != UnitKind::AdHoc) continue;
    realign(static_cast<UnitId>(slot), next_unit_macros(w, u->invocation));
  }
  return replaced;
}

}  // namespace

bool same_path_ignoring_case(std::string_view a, std::string_view b) {
  if (a == b && is_verbatim(a) == is_verbatim(b)) return true;
  if (paths::equivalent(a, b)) return true;
  return utf8::to_lower(utf8::lossy(a)) == utf8::to_lower(utf8::lossy(b));
}

const PreprocessSettings& settings_of(const LoadedProject& project, std::int64_t invocation) {
  ZCHECK(!project.settings.empty(), "a loaded project has at least one settings entry");
  if (invocation >= 0 && static_cast<std::uint64_t>(invocation) < project.settings.size())
    return project.settings[static_cast<std::size_t>(invocation)];
  return project.settings.front();
}

namespace {

// How many of the files a unit read come before the first changed one; none
// when a changed file is one it did not read (a new file may now be found by
// one of its includes).
std::size_t unchanged_files_read(const Unit& u, std::span<const FileId> changed) {
  std::size_t unchanged = u.read_files.size();
  for (FileId file : changed) {
    const auto it = std::find(u.read_files.begin(), u.read_files.end(), file);
    if (it == u.read_files.end()) return 0;
    unchanged = std::min(unchanged, static_cast<std::size_t>(it - u.read_files.begin()));
  }
  return unchanged;
}

// The unit preprocessed again, from the resume point before the first file
// that changed when it has one.
preproc::Preprocessed preprocess_again(vfs::OverlayView& view, const PreprocessSettings& settings, const Unit& u,
                                       std::span<const FileId> changed) {
  if (u.preproc_resume && u.resume && !u.resume->shared_tokens) {
    const std::optional<std::size_t> point =
        preproc::usable_resume_point(*u.preproc_resume, u.incoming_macros, unchanged_files_read(u, changed));
    if (point) {
      const preproc::PreviousRun previous{*u.preproc_resume, u.resume->tokens(), u.problems,       u.includes,
                                          u.macro_uses,      u.macro_defs,       u.definition_refs, u.nested_macro_names,
                                          u.read_files,      u.inactive_ranges,  changed};
      preproc::Preprocessed pre = preproc::preprocess_from(view, settings, u.root, previous, *point);
#ifndef NDEBUG
      // Debug builds check the resumed run against a run from the start.
      std::string difference;
      const preproc::Preprocessed full = preproc::preprocess(view, settings, u.root, u.incoming_macros, true);
      ZCHECK(preproc::same_output(full, pre, &difference), "a resumed preprocessing differs from a full one: {}",
             difference);
#endif
      return pre;
    }
  }
  return preproc::preprocess(view, settings, u.root, u.incoming_macros, true, true);
}

}  // namespace

std::optional<std::pair<UnitId, preproc::Preprocessed>> job_preprocess_again(const World& old, UnitId id,
                                                                             std::span<const FileId> changed,
                                                                             const project::BuildProgress& progress) {
  if (update_cancelled(progress)) return std::nullopt;
  const Unit& u = unit(old, id);
  vfs::OverlayView view(*old.vfs, old.overlay.get());
  return std::make_pair(id, preprocess_again(view, settings_of(*old.project, u.invocation), u, changed));
}

std::optional<Unit> job_rebuild_unit(const World& old, RebuildEntry entry, const project::BuildProgress& progress) {
  if (update_cancelled(progress)) return std::nullopt;
  const Unit& before = unit(old, entry.unit);
  // The edit changes the tree a little at most: the previous tree's counts
  // size the new one's tables.
  parser::TableRoom room;
  if (before.ast) {
    room.items = before.ast->items.size();
    room.references = before.ast->references.size();
    room.assignments = before.ast->assignments.size();
  }
  Unit rebuilt = build_unit_with_room(*old.vfs, old.overlay.get(), entry.unit, before.root, before.kind,
                                      before.invocation, std::move(entry.preprocessed), std::move(entry.incoming), room,
                                      &before, entry.known_equal);
  rebuilt.library = before.library;
  return rebuilt;
}

std::size_t unchanged_token_prefix(const Unit& before, std::span<const FileId> changed) {
  if (!before.resume) return 0;
  const auto& starts = before.resume->file_starts;
  std::size_t prefix = std::numeric_limits<std::size_t>::max();
  for (FileId file : changed) {
    const auto it = std::find_if(starts.begin(), starts.end(), [file](const auto& s) { return s.first == file; });
    if (it == starts.end()) return 0;
    prefix = std::min<std::size_t>(prefix, it->second);
  }
  return prefix == std::numeric_limits<std::size_t>::max() || prefix == 0 ? 0 : prefix - 1;
}

namespace {

// Every unit that reads a changed file, each once, ascending.
std::vector<UnitId> units_reading_changed(const World& old, std::span<const FileId> changed) {
  std::vector<UnitId> affected;
  for (FileId file : changed)
    for (UnitId id : units_reading_file(old, file)) affected.push_back(id);
  std::sort(affected.begin(), affected.end());
  affected.erase(std::unique(affected.begin(), affected.end()), affected.end());
  return affected;
}

bool any_library_situation_changed(const World& old, std::span<const FileId> changed, vfs::OverlayView& view) {
  for (FileId file : changed)
    if (library_situation_changed(old, file, view)) return true;
  return false;
}

// The changed files whose current text is, byte for byte, the text that every
// unit reading them was built from: a document opened with its text on disk,
// closed unchanged, or edited back to what it was. Such a file needs no unit
// built again; each unit's record of it takes the current text and version.
struct SameTexts {
  std::vector<FileId> rest;  // the files that did change
  std::vector<std::pair<FileId, vfs::SharedText>> same;
};

SameTexts split_same_texts(const World& old, std::span<const FileId> changed, vfs::OverlayView& view) {
  SameTexts out;
  for (FileId file : changed) {
    const std::vector<UnitId>& readers = units_reading_file(old, file);
    vfs::SharedText text = readers.empty() ? nullptr : view.shared_text(file);
    const bool same = text && std::all_of(readers.begin(), readers.end(), [&](UnitId id) {
      const Unit* u = present_unit(old, id);
      const SharedSourceFile source = u ? unit_source(*u, file) : nullptr;
      return source && source->text && (source->text == text || *source->text == *text);
    });
    if (same)
      out.same.emplace_back(file, std::move(text));
    else
      out.rest.push_back(file);
  }
  return out;
}

// The units reading the files of `same` with their records of those files
// replaced; everything else they hold is shared.
void record_same_texts(const World& old, World& now, const std::vector<std::pair<FileId, vfs::SharedText>>& same) {
  boost::unordered_flat_map<UnitId, std::shared_ptr<Unit>, ast::IdHash> copies;
  for (const auto& [file, text] : same) {
    // Every reader holds the same text (`split_same_texts`): the record of
    // one that has its line index built gives it to the new record.
    SharedSourceFile before;
    for (UnitId id : units_reading_file(old, file))
      if (const Unit* u = present_unit(old, id))
        if (SharedSourceFile s = unit_source(*u, file); s && (!before || s->has_line_index())) before = std::move(s);
    const std::optional<std::int32_t> version = version_for(*old.vfs, old.overlay.get(), file, text);
    SharedSourceFile source =
        before ? same_text_source(*before, version, text) : std::make_shared<const SourceFile>(version, text);
    for (UnitId id : units_reading_file(old, file)) {
      std::shared_ptr<Unit>& copy = copies[id];
      if (!copy) copy = std::make_shared<Unit>(unit(old, id));
      std::vector<SourceMap::value_type> rows(copy->sources->begin(), copy->sources->end());
      for (auto& row : rows)
        if (row.first == file) row.second = source;
      copy->sources = std::make_shared<const SourceMap>(std::move(rows));
    }
  }
  for (auto& [id, copy] : copies) now.units[id] = std::move(copy);
}

using FreshOutputs = boost::unordered_flat_map<UnitId, preproc::Preprocessed, ast::IdHash>;

// Phase 1: the units that read a changed file, preprocessed again in
// parallel from their stored tables; none when cancelled.
std::optional<FreshOutputs> preprocess_affected_units(const World& old, const std::vector<UnitId>& affected,
                                                      std::span<const FileId> changed,
                                                      project::BuildProgress& progress) {
  std::vector<std::optional<std::pair<UnitId, preproc::Preprocessed>>> results(affected.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, affected.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      allocator::prepare_pool_thread_heap();
                      for (std::size_t i = range.begin(); i != range.end(); ++i)
                        results[i] = job_preprocess_again(old, affected[i], changed, progress);
                    });
  if (update_cancelled(progress)) return std::nullopt;
  FreshOutputs fresh;
  for (auto& r : results) {
    ZCHECK(r.has_value(), "a preprocessing job that was not cancelled yields its output");
    fresh.emplace(r->first, std::move(r->second));
  }
  results.clear();
  return fresh;
}

// The units that phase 3 parses again, with the counts the update logs.
struct RebuildPlan {
  std::vector<RebuildEntry> rebuild;
  std::size_t rebased_units = 0;
  std::size_t from_carried = 0;
};

// Phase 2: walks the units in order, carrying each invocation's changed
// macro environment to its later units (preprocessing them again) until it
// catches up, and rebasing onto the new definition objects the units it no
// longer reaches; `now` gets the rebased units. None when cancelled.
std::optional<RebuildPlan> carry_macro_environments(const World& old, World& now, vfs::OverlayView& view,
                                                    FreshOutputs& fresh, std::span<const FileId> changed,
                                                    project::BuildProgress& progress) {
  std::vector<UnitId> order;
  for (const SharedUnit& u : now.units)
    if (u) order.push_back(u->id);
  std::stable_sort(order.begin(), order.end(), [&now](UnitId a, UnitId b) {
    const int ra = unit_rank(*now.units[a]);
    const int rb = unit_rank(*now.units[b]);
    return ra != rb ? ra < rb : a < b;
  });

  boost::unordered_flat_map<std::int64_t, MacroTable> carried;
  boost::unordered_flat_map<std::int64_t, RebaseState> states;
  RebuildPlan plan;
  std::vector<RebuildEntry>& rebuild = plan.rebuild;
  macro_table::EqMemo memo;

  for (UnitId id : order) {
    if (update_cancelled(progress)) return std::nullopt;
    const SharedUnit current = now.units[id];
    const Unit& u = *current;
    const Unit* o = present_unit(old, id);

    std::optional<preproc::Preprocessed> pre;
    if (auto it = fresh.find(id); it != fresh.end()) {
      pre = std::move(it->second);
      fresh.erase(it);
    }
    MacroTable incoming = u.incoming_macros;

    if (u.kind == UnitKind::BuiltIn) {
      if (pre) {
        const std::size_t known = o ? unchanged_token_prefix(*o, changed) : 0;
        rebuild.push_back(RebuildEntry{id, std::move(*pre), std::move(incoming), known});
      }
      continue;
    }

    const std::int64_t inv = u.invocation;
    const bool build_like = u.kind == UnitKind::Build;
    bool made_from_carried = false;
    if (auto c = carried.find(inv); c != carried.end()) {
      incoming = c->second;
      pre = preproc::preprocess(view, settings_of(*old.project, inv), u.root, incoming, true, true);
      made_from_carried = true;
      ++plan.from_carried;
      if (build_like) {
        if (o && macro_table::eq(pre->macro_table, o->outgoing_macros, memo))
          carried.erase(c);  // the environment has caught up
        else
          c->second = pre->macro_table;
      }
    } else if (build_like && pre) {
      if (!o || !macro_table::eq(pre->macro_table, o->outgoing_macros, memo)) carried[inv] = pre->macro_table;
    }

    RebaseState& state = states[inv];
    if (!made_from_carried) {
      if (!state.replacements.empty()) {
        if (!pre) {
          if (SharedUnit rebased = rebase_unit(state, u)) {
            now.units[id] = std::move(rebased);
            ++plan.rebased_units;
          }
        } else {
          rebase_tables(state, incoming, pre->macro_table);
          redirect_definitions(pre->macro_uses, pre->macro_refs, state.replacements);
        }
      }
      if (build_like && pre)
        if (auto c = carried.find(inv); c != carried.end()) c->second = pre->macro_table;
    }

    if (build_like && o && pre) record_unit_replacements(state, o->outgoing_macros, pre->macro_table);

    if (pre) {
      // Output made again from the very table the unit was made from agrees
      // with the old one up to the first changed file it read.
      const bool same_start = !made_from_carried && o && incoming.root == o->incoming_macros.root &&
                              incoming.size == o->incoming_macros.size;
      const std::size_t known = same_start ? unchanged_token_prefix(*o, changed) : 0;
      rebuild.push_back(RebuildEntry{id, std::move(*pre), std::move(incoming), known});
    }
  }
  return plan;
}

// Phase 3: parses the units with new preprocessor output in parallel and puts
// them into `now`; false when cancelled.
bool parse_rebuilt_units(const World& old, World& now, std::vector<RebuildEntry>& rebuild,
                         project::BuildProgress& progress) {
  std::vector<std::optional<Unit>> built(rebuild.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, rebuild.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      allocator::prepare_pool_thread_heap();
                      for (std::size_t i = range.begin(); i != range.end(); ++i)
                        built[i] = job_rebuild_unit(old, std::move(rebuild[i]), progress);
                    });
  if (update_cancelled(progress)) return false;
  for (std::size_t i = 0; i < built.size(); ++i) {
    ZCHECK(built[i].has_value(), "a rebuilding job that was not cancelled yields its unit");
    const UnitId id = built[i]->id;
    now.units[id] = std::make_shared<const Unit>(std::move(*built[i]));
  }
  built.clear();
  return true;
}

}  // namespace

std::optional<World> update(const World& old, std::span<const FileId> changed, project::BuildProgress& progress) {
  const auto start = std::chrono::steady_clock::now();

  if (update_cancelled(progress)) return std::nullopt;
  vfs::OverlayView view(*old.vfs, old.overlay.get());
  const bool library_change = any_library_situation_changed(old, changed, view);
  if (!library_change) {
    const SameTexts texts = split_same_texts(old, changed, view);
    if (!texts.same.empty()) {
      World same = copy_with_fresh_caches(old);
      record_same_texts(old, same, texts.same);
      if (texts.rest.empty()) return same;
      // The files that did change are updated on top of the new records.
      return update(same, texts.rest, progress);
    }
  }
  const std::vector<UnitId> affected = units_reading_changed(old, changed);
  if (update_cancelled(progress)) return std::nullopt;
  if (affected.empty() && !library_change) return plain_copy(old);

  World now = copy_with_fresh_caches(old);
  std::optional<FreshOutputs> fresh = preprocess_affected_units(old, affected, changed, progress);
  if (!fresh) return std::nullopt;
  std::optional<RebuildPlan> plan = carry_macro_environments(old, now, view, *fresh, changed, progress);
  if (!plan) return std::nullopt;
  if (!parse_rebuilt_units(old, now, plan->rebuild, progress)) return std::nullopt;
  const std::size_t rebuilt = plan->rebuild.size();

  build_indexes(now);

  if (library_change || library_pass_needed(now, old)) {
    add_library_units(now, progress);
    if (update_cancelled(progress)) return std::nullopt;
    plan->rebased_units += realign_kept_units(now);
  }
  if (update_cancelled(progress)) return std::nullopt;

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  ZLOG_DEBUG("update: {} unit(s) rebuilt ({} from carried tables), {} rebased, in {} ms", rebuilt, plan->from_carried,
             plan->rebased_units, ms.count());
  return now;
}

}  // namespace zandrel::world
