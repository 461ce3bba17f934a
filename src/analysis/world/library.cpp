// Library units: design elements that the units use but that no build unit
// declares are looked for in the invocations' `-y` folders (one file per
// name, tried with each library extension) and `-v` files; every file found
// becomes a library unit, which may in turn need further design elements.
#include <algorithm>
#include <string>

#include "analysis/world/world.h"
#include "base/logging.h"
#include "base/panic.h"
#include "base/paths.h"

namespace zandrel::world {

namespace {

using ast::ItemKind;

// Upper bound on search rounds. A round is followed by another only if it added a unit, so a
// normal search ends earlier; at the limit the pass carries on with the units found so far.
constexpr int kMaxWaves = 256;
// Used only for an invocation that lists no extensions. The order counts: with both `m.v` and
// `m.sv` in a folder, `m.v` is taken.
const std::vector<std::string> kDefaultExtensions = {".v", ".sv"};

bool is_library_design_element(ItemKind k) {
  return k == ItemKind::Module || k == ItemKind::Interface || k == ItemKind::Program || k == ItemKind::Checker ||
         k == ItemKind::Primitive || k == ItemKind::Config;
}


// Item 0 is the root of the tree, so its children are the top-level items. The span points into
// the unit's tree and must not outlive it; a unit without a tree or items gives an empty span.
std::span<const ast::ItemId> root_children(const Unit& u) {
  if (!u.ast || u.ast->items.empty()) return {};
  return u.ast->items[0].children;
}

using NameSet = boost::unordered_flat_set<SmallStr, ast::NameHash, ast::NameEqual>;
using UnitSet = boost::unordered_flat_set<UnitId, ast::IdHash>;

// A file to load, with the index of the invocation whose settings and macros it will be built
// under.
struct LibraryCandidate {
  std::string path;
  std::size_t invocation;
};

// The table a new library unit of invocation `inv` starts from: the end of
// the last library unit of this pass for the invocation, else the end of its
// last compiled file, else its predefined table.
MacroTable incoming_table(const World& w, const std::vector<UnitId>& new_list, std::size_t inv) {
  const auto inv64 = static_cast<std::int64_t>(inv);
  // Walked backwards so that the first match is the latest unit of the invocation.
  for (auto it = new_list.rbegin(); it != new_list.rend(); ++it)
    if (const Unit* u = present_unit(w, *it); u && u->invocation == inv64) return u->outgoing_macros;
  for (auto it = w.units.rbegin(); it != w.units.rend(); ++it) {
    const Unit* u = it->get();
    // Library units also have kind Build, so the flag must be tested too; otherwise a library unit
    // left from an earlier pass could supply the table.
    if (u && u->kind == UnitKind::Build && !u->library && u->invocation == inv64) return u->outgoing_macros;
  }
  if (w.project && inv < w.project->define_tables.size()) return w.project->define_tables[inv];
  return MacroTable{};
}

}  // namespace

std::vector<SmallStr> collect_design_elements(const Unit& unit, std::span<const ast::ItemId> items) {
  std::vector<SmallStr> out;
  if (!unit.ast) return out;
  for (ast::ItemId id : items) {
    const ast::Item& it = checked_at(unit.ast->items, id);
    if (is_library_design_element(it.kind) && !it.name.empty() && !(it.flags & ast::ItemFlags::kOutOfBlock))
      out.push_back(it.name);
  }
  return out;
}

// Only the first segment of a reference is looked up, so `a.b` asks for `a`. Referenced names are
// listed once, in order of first use, while declared names keep their duplicates.
LibraryLookupNames library_lookup_names(const Unit& unit) {
  LibraryLookupNames out;
  out.declared = collect_design_elements(unit, root_children(unit));
  if (!unit.ast) return out;
  NameSet kept;
  for (const ast::ReferencePath& ref : unit.ast->references) {
    if (ref.context != ast::ContextKind::kDesignElement || ref.segments.empty()) continue;
    if (kept.insert(ref.segments.front().text).second) out.referenced.push_back(ref.segments.front().text);
  }
  return out;
}

bool same_macros(const MacroTable& a, const MacroTable& b) {
  return a.size == b.size && !macro_table::diff(&a, &b, macro_table::defs_differ);
}

// An old unit can stand in for a fresh build only if it starts from equal macros in the same
// invocation. The bound keeps the new list ascending by id: if the list ends with unit 7, old unit
// 5 is refused, and the file gets a new unit with a higher id.
bool reusable_library_unit(const World& world, UnitId id, const LibraryReuse& context) {
  const Unit* u = present_unit(world, id);
  if (!u) return false;
  if (context.excluded && context.excluded->contains(id)) return false;
  if (context.bound && id <= *context.bound) return false;
  if (u->invocation != context.invocation) return false;
  return context.incoming && same_macros(u->incoming_macros, *context.incoming);
}

// Works on `w` in place and relies on a unit's id being its slot in `w.units`. On cancellation it
// returns with units possibly appended and the indexes not rebuilt, so the caller must check the
// flag and discard the world, as `update` does.
void add_library_units(World& w, project::BuildProgress& progress) {
  static const std::vector<project::BuildInvocation> kNone;
  const auto& invocations = w.project ? w.project->project.invocations : kNone;

  std::vector<UnitId> old_libraries;
  for (const SharedUnit& u : w.units)
    if (u && u->library) old_libraries.push_back(u->id);
  const bool uses_libraries = std::any_of(invocations.begin(), invocations.end(), [](const auto& inv) {
    return !inv.library_dirs.empty() || !inv.library_files.empty();
  });
  // Old library units keep the pass going even when no invocation names a library any more,
  // because they still have to be dropped below.
  if (!uses_libraries && old_libraries.empty()) return;

  NameSet declared;
  boost::unordered_flat_set<FileId, ast::IdHash> known_roots;
  boost::unordered_flat_map<FileId, std::vector<UnitId>, ast::IdHash> old_by_root;
  std::vector<UnitId> examine;
  for (const SharedUnit& u : w.units) {
    // Old library units add nothing to `declared`: each must be found again through a missing
    // name, or it is dropped at the end.
    if (!u || u->kind == UnitKind::AdHoc || u->library) continue;
    for (SmallStr& name : collect_design_elements(*u, root_children(*u))) declared.insert(std::move(name));
    known_roots.insert(u->root);
    examine.push_back(u->id);
  }
  for (UnitId id : old_libraries) old_by_root[w.units[id]->root].push_back(id);

  NameSet seen;
  std::vector<SmallStr> sought;
  std::vector<UnitId> new_list;
  UnitSet kept;
  bool changed = false;
  vfs::OverlayView view(*w.vfs, w.overlay.get());

  for (int wave = 0; wave < kMaxWaves; ++wave) {
    if (progress.cancelled.load(std::memory_order_acquire)) return;

    // The first wave reads the units gathered above; later waves read just the units added by the
    // wave before. `seen` spans all waves, so a name enters `sought` once.
    for (UnitId id : examine) {
      const Unit* u = present_unit(w, id);
      if (!u || !u->ast) continue;
      for (const ast::ReferencePath& ref : u->ast->references) {
        if (ref.context != ast::ContextKind::kDesignElement || ref.segments.empty()) continue;
        const SmallStr& name = ref.segments.front().text;
        if (seen.insert(name).second) sought.push_back(name);
      }
    }
    examine.clear();

    // Worked out afresh in each wave, since units added meanwhile may declare names sought
    // earlier. The pointers stay valid because `sought` does not grow again until the next wave.
    std::vector<const SmallStr*> missing;
    for (const SmallStr& name : sought)
      if (!declared.contains(name)) missing.push_back(&name);
    if (missing.empty()) break;

    std::vector<LibraryCandidate> candidates;
    for (std::size_t i = 0; i < invocations.size(); ++i) {
      const project::BuildInvocation& inv = invocations[i];
      const auto& extensions = inv.library_extensions.empty() ? kDefaultExtensions : inv.library_extensions;
      // For `fifo` with folders `a`, `b` and the default extensions, the order is `a/fifo.v`,
      // `a/fifo.sv`, `b/fifo.v`, `b/fifo.sv`, stopping at the first that exists. Each invocation
      // searches separately, so one name may yield several candidates.
      for (const SmallStr* name : missing) {
        bool found = false;
        for (const std::string& folder : inv.library_dirs) {
          for (const std::string& ext : extensions) {
            std::string path = paths::join(folder, std::string(name->view()) + ext);
            if (view.exists(path)) {
              candidates.push_back({std::move(path), i});
              found = true;
              break;
            }
          }
          if (found) break;
        }
      }
      // These files are not matched against names: one missing name is enough to bring in the
      // whole list.
      for (const std::string& file : inv.library_files) candidates.push_back({file, i});
    }

    bool grew = false;
    for (const LibraryCandidate& c : candidates) {
      const FileId root = w.vfs->file_id(c.path);
      // Skips files that are already compiled or were added earlier in this pass, so a file
      // proposed by two invocations goes to the first.
      if (known_roots.contains(root)) continue;
      const auto inv64 = static_cast<std::int64_t>(c.invocation);
      // Must be computed per candidate: the unit added just before may have changed the table this
      // one starts from.
      MacroTable incoming = incoming_table(w, new_list, c.invocation);

      std::optional<UnitId> chosen;
      if (auto it = old_by_root.find(root); it != old_by_root.end()) {
        LibraryReuse context{&kept, new_list.empty() ? std::nullopt : std::optional<UnitId>(new_list.back()), inv64,
                             &incoming};
        for (UnitId id : it->second)
          if (reusable_library_unit(w, id, context)) {
            chosen = id;
            break;
          }
      }
      if (!chosen) {
        const PreprocessSettings& settings = checked_at(w.project->settings, c.invocation);
        preproc::Preprocessed pre = preproc::preprocess(view, settings, root, incoming, true);
        // The id is the slot that the push below fills, so nothing may be appended to `w.units` in
        // between.
        const auto id = static_cast<UnitId>(w.units.size());
        Unit u = build_unit(*w.vfs, w.overlay.get(), id, root, UnitKind::Build, inv64, std::move(pre),
                            std::move(incoming));
        u.library = true;
        w.units.push_back(std::make_shared<const Unit>(std::move(u)));
        chosen = id;
        changed = true;
        ZLOG_DEBUG("library unit {} for {}", id, c.path);
      }
      new_list.push_back(*chosen);
      examine.push_back(*chosen);
      kept.insert(*chosen);
      known_roots.insert(root);
      const Unit& u = *w.units[*chosen];
      for (SmallStr& name : collect_design_elements(u, root_children(u))) declared.insert(std::move(name));
      grew = true;
    }
    // With no unit added, `declared` and the names sought stay as they are, and another wave would
    // propose the same files.
    if (!grew) break;
  }

  for (UnitId id : old_libraries) {
    if (kept.contains(id)) continue;
    // The slot is emptied, not erased, so that the ids of later units still match their positions.
    w.units[id] = nullptr;
    changed = true;
  }
  // Reusing the same units in a different order leaves `changed` false, so the list itself has to
  // be compared as well.
  const bool same_list = w.library_units && *w.library_units == new_list;
  if (same_list && !changed) return;
  if (!same_list) w.library_units = std::make_shared<const std::vector<UnitId>>(std::move(new_list));
  build_indexes(w);

  // Ad-hoc units start where their invocation ends, which may have moved.
  bool rebuilt = false;
  for (std::size_t slot = 0; slot < w.units.size(); ++slot) {
    const Unit* u = w.units[slot].get();
    if (!u || u->kind != UnitKind::AdHoc) continue;
    MacroTable incoming = next_unit_macros(w, u->invocation);
    // An ad-hoc unit whose starting macros are equal in content is kept as it is.
    if (same_macros(u->incoming_macros, incoming)) continue;
    const auto& all_settings = w.project->settings;
    // Clamps the invocation to a valid index: with three settings entries, -1 gives 0 and 7 gives
    // 2.
    const std::size_t at = std::min(static_cast<std::size_t>(std::max<std::int64_t>(u->invocation, 0)),
                                    all_settings.size() - 1);
    preproc::Preprocessed pre = preproc::preprocess(view, all_settings[at], u->root, incoming, true);
    Unit remade = build_unit(*w.vfs, w.overlay.get(), u->id, u->root, UnitKind::AdHoc, u->invocation, std::move(pre),
                             std::move(incoming));
    // The new unit keeps its id and slot. `u` may dangle after this assignment, so everything
    // needed from it is read before.
    w.units[slot] = std::make_shared<const Unit>(std::move(remade));
    rebuilt = true;
  }
  // The indexes built above still describe the replaced ad-hoc units, so they are built once more.
  if (rebuilt) build_indexes(w);
}

}  // namespace zandrel::world
