// The snapshot's identity, copies and queries: units and items by id, the
// texts and tokens of files as the snapshot saw them, the units that read a
// file, the macro table a next unit starts from, and the precedence of units
// among same-named declarations.
#include "analysis/world/world.h"

#include <algorithm>

#include "base/panic.h"
#include "project/auto.h"

namespace zandrel::world {

namespace {

// Assembles and copies snapshots and answers queries by reading the unit slots, where null marks a
// removed unit, so an id kept from earlier may name nothing. Queries about a file start from
// `file_units`; `source_file`, `unit_of_file` and `units_of_file` first try the unit chosen as the
// file's compile context. Copies share their lazy cells, so a World whose units will change needs
// `reset_lazy_cells` before anything reads a cache. `unit_sort_keys` works out unit precedence
// once, and `index_entry_less` then compares items by those keys. The counter below is
// process-wide and gives each new or copied World its id.
std::atomic<std::uint64_t> g_next_snapshot{1};

// The bound is tested before the slot, so an id past the end and an emptied slot both read as
// absent.
bool present(const World& w, UnitId id) { return id < w.units.size() && w.units[id] != nullptr; }

// `units_reading_file` returns a reference, so a file without readers needs an empty list that
// outlives the call.
const std::vector<UnitId> kNoUnits;

// The unit chosen as the file's compile context, when it is still present.
std::optional<UnitId> chosen_context(const World& w, FileId file) {
  if (!w.contexts) return std::nullopt;
  auto it = w.contexts->chosen.find(file);
  // A choice can outlast its unit: once the slot is empty it counts as no choice, and callers fall
  // back to their default order.
  if (it == w.contexts->chosen.end() || !present(w, it->second)) return std::nullopt;
  return it->second;
}

// Both ends are inclusive, so a span contains itself: 10 to 20 holds 10 to 20 and 12 to 20, but
// not 9 to 12.
bool world_span_contains(const Span& outer, const Span& inner) {
  return outer.file == inner.file && outer.start <= inner.start && outer.end >= inner.end;
}

bool is_design_file_kind(ast::ItemKind k) {
  using K = ast::ItemKind;
  return k == K::Module || k == K::Interface || k == K::Program || k == K::Package || k == K::Class ||
         k == K::InterfaceClass || k == K::Struct || k == K::Covergroup;
}

}  // namespace

// Relaxed order is enough because the atomic increment alone makes ids unique and increasing; no
// other data is published through the counter.
SnapshotId::SnapshotId() : value_(g_next_snapshot.fetch_add(1, std::memory_order_relaxed)) {}
// The source's id is ignored on purpose: a copied World is a snapshot of its own. Moves are
// defaulted and carry the id along, so returning a World by value does not renumber it.
SnapshotId::SnapshotId(const SnapshotId&) : SnapshotId() {}
SnapshotId& SnapshotId::operator=(const SnapshotId&) {
  value_ = g_next_snapshot.fetch_add(1, std::memory_order_relaxed);
  return *this;
}

void reset_lazy_cells(World& w, bool skipped_regions) {
  if (skipped_regions) w.skipped_regions = std::make_shared<OnceCell<SkippedRegionTable>>();
  // The pointers are replaced, not the contents, so other Worlds that share the old cells keep
  // what was computed there.
  w.module_choices = std::make_shared<OnceCell<ModuleChoices>>();
  w.instance_index = std::make_shared<OnceCell<InstanceIndex>>();
  w.method_body_index = std::make_shared<OnceCell<MethodBodyIndex>>();
  w.config_db_calls = std::make_shared<SharedCell<configdb::ConfigDbIndex>>();
  w.config_db_facts = std::make_shared<SharedCell<configdb::ConfigTests>>();
  w.override_memo = std::make_shared<Guarded<OverrideMemo>>();
  w.instance_values_memo = std::make_shared<Guarded<InstanceValues>>();
  w.registrations_memo = std::make_shared<Guarded<RegistrationsMemo>>();
  w.file_classes = std::make_shared<Guarded<FileClasses>>();
  w.mixin_tree = std::make_shared<OnceCell<MixinTree>>();
}

World assemble(std::vector<SharedUnit> units, std::shared_ptr<vfs::Vfs> store,
               std::shared_ptr<const LoadedProject> project) {
  World w;
  w.units = std::move(units);
  w.vfs = std::move(store);
  w.project = std::move(project);
  w.indexes = std::make_shared<const GlobalIndexes>();
  w.file_units = std::make_shared<const FileUnits>();
  w.contexts = std::make_shared<CompileContexts>();
  // The cell pointers of a new World are null, so the skipped-region cell has to be created here
  // too.
  reset_lazy_cells(w, true);
  w.library_units = std::make_shared<const std::vector<UnitId>>();
  return w;
}

// The slot vector is duplicated, but the units and cells behind the pointers are the same, so a
// cache filled through either World serves both. The copy still gets a new id.
World plain_copy(const World& world) { return world; }

World copy_with_fresh_caches(const World& world) {
  World w = world;
  // Until this call the copy shares its caches with `world`; a value computed for the changed
  // units would otherwise show up in the old snapshot as well.
  reset_lazy_cells(w, true);
  w.carried_regions = nullptr;
  return w;
}

const span::LineIndex& init_line_index(const SourceFile& file) {
  // Concurrent first callers wait here until one has built the index. Missing text is indexed as
  // empty text.
  std::call_once(file.line_index_once_, [&file] {
    file.line_index_ = span::line_index(file.text ? std::string_view(*file.text) : std::string_view());
    // Stored last and with release order, so a thread that sees true in `has_line_index` also sees
    // the finished index.
    file.line_index_built_.store(true, std::memory_order_release);
  });
  return file.line_index_;
}

SharedSourceFile same_text_source(const SourceFile& old, std::optional<std::int32_t> version, vfs::SharedText text) {
  auto source = std::make_shared<SourceFile>(version, std::move(text));
  // The acquire load in `has_line_index` is what allows reading `old.line_index_` without going
  // through its once-flag. If nothing is built yet, the new record builds its own on first use.
  // That both texts are equal is the caller's duty; it is not checked here.
  if (old.has_line_index())
    std::call_once(source->line_index_once_, [&] {
      // Filling it under the new record's own once-flag uses that flag up, so a later
      // `init_line_index` returns this copy instead of building again.
      source->line_index_ = old.line_index_;
      source->line_index_built_.store(true, std::memory_order_release);
    });
  return source;
}

const Unit* present_unit(const World& world, UnitId id) {
  return present(world, id) ? world.units[id].get() : nullptr;
}

const project::BuildInvocation* invocation_of(const World& world, std::int64_t index) {
  if (!world.project || index < 0) return nullptr;
  const auto& list = world.project->project.invocations;
  // The pointer leads into the project record and is valid only as long as that record lives.
  return static_cast<std::uint64_t>(index) < list.size() ? &list[static_cast<std::size_t>(index)] : nullptr;
}

std::string store_path(const World& world, FileId file) { return world.vfs ? world.vfs->path(file) : std::string(); }

const Unit& unit(const World& world, UnitId id) {
  // For ids that must exist; use `present_unit` where a unit may have been removed since the id
  // was taken.
  const SharedUnit& slot = checked_at(world.units, id);
  if (!slot) ZPANIC("unit removed");
  return *slot;
}

const ast::Item& item(const World& world, UnitId id, ast::ItemId item_id) {
  return checked_at(unit(world, id).ast->items, item_id);
}

SharedSourceFile unit_source(const Unit& unit, FileId file) {
  if (!unit.sources) return nullptr;
  auto it = unit.sources->find(file);
  return it == unit.sources->end() ? nullptr : it->second;
}

SharedSourceFile source_file(const World& world, FileId file) {
  auto from_unit = [&](UnitId id) -> SharedSourceFile {
    const Unit* u = present_unit(world, id);
    return u ? unit_source(*u, file) : nullptr;
  };
  // The chosen unit may not have read this file; the search then goes on with the units listed for
  // it.
  if (auto chosen = chosen_context(world, file))
    if (auto found = from_unit(*chosen)) return found;
  for (UnitId id : units_reading_file(world, file))
    if (auto found = from_unit(id)) return found;
  if (!world.vfs) return nullptr;
  auto loaded = world.vfs->load_text(file, true);
  if (!loaded || !loaded->first) return nullptr;
  // The version must be asked for before the next line moves the text out of `loaded`.
  auto version = world.vfs->version_of_text(file, loaded->first);
  // Each call that gets this far makes a new record, so a line index built on one is not shared
  // with the next.
  return std::make_shared<const SourceFile>(version, std::move(loaded->first));
}

vfs::TokenList file_tokens(const World& world, FileId file) {
  SharedSourceFile source = source_file(world, file);
  if (!source || !source->text) return nullptr;
  if (auto cached = world.vfs->text_and_tokens(file); cached && cached->text == source->text) return cached->tokens;
  // The store has no list for this very text, for instance because the file was edited since, and
  // tokens of another text would have the wrong offsets. The fresh list is not stored, so the next
  // such call lexes again.
  return std::make_shared<const std::vector<lexer::Token>>(lexer::lex(*source->text, file));
}

std::vector<FileId> compiled_files(const World& world) {
  std::vector<FileId> out;
  boost::unordered_flat_map<FileId, bool, ast::IdHash> seen;
  for (const SharedUnit& u : world.units) {
    if (!u || u->kind == UnitKind::BuiltIn) continue;
    // The first unit to read a file fixes its place: units reading 3, 5 and then 5, 7 give 3, 5,
    // 7.
    for (FileId f : u->read_files)
      if (seen.emplace(f, true).second) out.push_back(f);
  }
  return out;
}

const std::vector<UnitId>& units_reading_file(const World& world, FileId file) {
  if (!world.file_units) return kNoUnits;
  auto it = world.file_units->find(file);
  // The reference points into `file_units` or to the static empty list, so it must not outlive the
  // World's index.
  return it == world.file_units->end() ? kNoUnits : it->second;
}

std::vector<UnitId> units_containing_file(const World& world, FileId file) {
  const std::vector<UnitId>& listed = units_reading_file(world, file);
  // Library units have kind Build too. A removed unit makes this false, which sends the list
  // through the slower path that drops it.
  const bool all_build = std::all_of(listed.begin(), listed.end(), [&](UnitId id) {
    const Unit* u = present_unit(world, id);
    return u && u->kind == UnitKind::Build;
  });
  // With build units alone the order is just by id, so no paths are fetched. An empty list also
  // ends here, since `all_of` is true for it.
  if (all_build) {
    std::vector<UnitId> out = listed;
    std::sort(out.begin(), out.end());
    return out;
  }
  struct Entry {
    int group;
    UnitId id;
    std::string path;
  };
  std::vector<Entry> entries;
  for (UnitId id : listed) {
    const Unit* u = present_unit(world, id);
    if (!u) continue;
    switch (u->kind) {
      case UnitKind::Build: entries.push_back({0, id, {}}); break;
      case UnitKind::AdHoc:
        if (u->root == file) {
          entries.push_back({1, id, {}});
        } else {
          // The root path is fetched for this group alone, as the comparison below reads it
          // nowhere else.
          entries.push_back({2, id, world.vfs ? world.vfs->path(u->root) : std::string()});
        }
        break;
      case UnitKind::BuiltIn: entries.push_back({3, id, {}}); break;
    }
  }
  // Example: built-in 0, ad-hoc 2 rooted elsewhere, ad-hoc 5 rooted at this file and build unit 7
  // come out as 7, 5, 2, 0. Paths that `path_less` orders neither way fall back to the id.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.group == 2) {
      if (autocfg::path_less(a.path, b.path)) return true;
      if (autocfg::path_less(b.path, a.path)) return false;
    }
    return a.id < b.id;
  });
  std::vector<UnitId> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.push_back(e.id);
  return out;
}

std::optional<UnitId> default_unit_of_file(const World& world, FileId file) {
  const std::vector<UnitId>& listed = units_reading_file(world, file);
  // Must come before the test below: `all_of` holds for an empty list, and `min_element` would
  // then yield the end iterator.
  if (listed.empty()) return std::nullopt;
  const bool all_build = std::all_of(listed.begin(), listed.end(), [&](UnitId id) {
    const Unit* u = present_unit(world, id);
    return u && u->kind == UnitKind::Build;
  });
  // The same unit that `units_containing_file` would put first, found without copying and sorting.
  if (all_build) return *std::min_element(listed.begin(), listed.end());
  std::vector<UnitId> ordered = units_containing_file(world, file);
  // Happens when the slots of all listed units are empty.
  if (ordered.empty()) return std::nullopt;
  return ordered.front();
}

std::optional<UnitId> unit_of_file(const World& world, FileId file) {
  if (auto chosen = chosen_context(world, file)) return chosen;
  return default_unit_of_file(world, file);
}

std::vector<UnitId> units_of_file(const World& world, FileId file) {
  // A choice replaces the whole list, so the other units reading the file are not returned.
  if (auto chosen = chosen_context(world, file)) return {*chosen};
  return units_containing_file(world, file);
}

MacroTable next_unit_macros(const World& world, std::int64_t invocation) {
  if (world.library_units) {
    const auto& libs = *world.library_units;
    // Scanned from the back, so the library unit added last for this invocation supplies the
    // macros, ahead of any ordinary build unit whatever its slot.
    for (auto it = libs.rbegin(); it != libs.rend(); ++it)
      if (const Unit* u = present_unit(world, *it); u && u->invocation == invocation) return u->outgoing_macros;
  }
  // Without such a library unit, the ordinary build unit in the highest slot supplies them.
  for (auto it = world.units.rbegin(); it != world.units.rend(); ++it) {
    const Unit* u = it->get();
    if (u && u->kind == UnitKind::Build && !u->library && u->invocation == invocation) return u->outgoing_macros;
  }
  // No unit of the invocation exists yet, so its predefined macros are the start. An index of -1
  // or past the tables gives an empty table.
  if (world.project && invocation >= 0 &&
      static_cast<std::uint64_t>(invocation) < world.project->define_tables.size())
    return world.project->define_tables[static_cast<std::size_t>(invocation)];
  return MacroTable{};
}

bool can_affect(const World& world, FileId changed, FileId other) {
  // Per invocation, the lowest and highest build unit reading the changed file.
  boost::unordered_flat_map<std::int64_t, std::pair<UnitId, UnitId>> reach;
  for (UnitId id : units_reading_file(world, changed)) {
    const Unit* u = present_unit(world, id);
    if (!u || u->kind != UnitKind::Build) continue;
    // The first reader of an invocation sets both ends and later ones widen them: units 3 and 7
    // give (3, 7).
    auto [it, fresh] = reach.try_emplace(u->invocation, id, id);
    if (!fresh) {
      it->second.first = std::min(it->second.first, id);
      it->second.second = std::max(it->second.second, id);
    }
  }
  if (reach.empty()) return false;
  for (UnitId id : units_reading_file(world, other)) {
    const Unit* u = present_unit(world, id);
    if (!u) continue;
    auto it = reach.find(u->invocation);
    // Macros pass between units of one invocation, so a reader in an invocation that never reads
    // the changed file is left out.
    if (it == reach.end()) continue;
    const auto [low, high] = it->second;
    switch (u->kind) {
      case UnitKind::BuiltIn: break;
      // An ad-hoc unit counts whatever its id, as long as its invocation is reached.
      case UnitKind::AdHoc: return true;
      case UnitKind::Build:
        if (!u->library) {
          // With (3, 7), a reader in unit 5 counts, since it comes after 3; unit 3 itself does
          // not.
          if (id > low) return true;
        } else if (!(low == id && high == id)) {
          return true;
        }
        break;
    }
  }
  return false;
}

std::vector<FileId> design_element_files(const World& world) {
  if (!world.project || world.project->project.build_file) return {};
  std::vector<FileId> out;
  boost::unordered_flat_map<FileId, bool, ast::IdHash> in_result;
  for (const SharedUnit& slot : world.units) {
    if (!slot || slot->inactive_ranges.empty()) continue;
    const Ast& ast = *slot->ast;
    for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
      const ast::Item& it = ast.items[id];
      // One hit is enough for a file, so its remaining items are skipped and it is listed once, at
      // its first hit.
      if (!is_design_file_kind(it.kind) || in_result.contains(it.span.file)) continue;
      for (const Span& range : slot->inactive_ranges) {
        if (!world_span_contains(it.span, range)) continue;
        // Walk down through the children that hold the range; only typedefs
        // and enums are looked through.
        const ast::Item* at = &it;
        bool counts = false;
        while (true) {
          const ast::Item* holder = nullptr;
          for (ast::ItemId c : at->children) {
            if (c < ast.items.size() && world_span_contains(ast.items[c].span, range)) {
              holder = &ast.items[c];
              break;
            }
          }
          if (!holder) {
            // No child holds the range, so it lies directly in the body, or in a typedef or enum
            // there.
            counts = true;
            break;
          }
          // The range belongs to some other child, such as a function, so it does not count for
          // this item. A nested class or module is still tested in its own right by the item loop.
          if (holder->kind != ast::ItemKind::Typedef && holder->kind != ast::ItemKind::Enum) break;
          at = holder;
        }
        if (counts) {
          in_result.emplace(it.span.file, true);
          out.push_back(it.span.file);
          break;
        }
      }
    }
  }
  return out;
}

WorldStatistics statistics(const World& world) {
  WorldStatistics s;
  s.build_ms = world.build_ms;
  if (world.project) {
    s.root = world.project->root;
    s.build_file = world.project->project.build_file;
    s.invocations = world.project->project.invocations.size();
    s.problems_in_build_file = world.project->project.problems.size();
  }
  for (const SharedUnit& u : world.units) {
    if (!u) continue;
    ++s.units;
    // Library units are included, as their kind is Build as well.
    if (u->kind == UnitKind::Build) ++s.top_files;
    s.declarations += u->ast->items.size();
    for (const ast::Item& it : u->ast->items)
      if (it.kind == ast::ItemKind::Class) ++s.classes;
  }
  // The built-in unit is counted in `units` above, but its file is not counted here.
  s.files = compiled_files(world).size();
  if (world.indexes) {
    // The sizes are those of maps keyed by name, so two modules of one name count once, while
    // `classes` above counts each declaration.
    s.macros = world.indexes->macros.size();
    s.packages = world.indexes->packages.size();
    s.modules = world.indexes->design_elements.size();
  }
  return s;
}

UnitSortKeys unit_sort_keys(const World& world) {
  boost::unordered_flat_map<UnitId, std::uint32_t, ast::IdHash> library_rank;
  if (world.library_units) {
    const auto& libs = *world.library_units;
    for (std::size_t i = 0; i < libs.size(); ++i) library_rank.try_emplace(libs[i], static_cast<std::uint32_t>(i));
  }
  auto path_of = [&](const Unit& u) { return world.vfs ? world.vfs->path(u.root) : std::string(); };
  UnitSortKeys keys;
  for (const SharedUnit& slot : world.units) {
    if (!slot) continue;
    const Unit& u = *slot;
    UnitSortKey key;
    switch (u.kind) {
      case UnitKind::Build:
        if (u.library) {
          auto it = library_rank.find(u.id);
          // A library unit missing from the list gets the largest rank and so sorts behind the
          // listed ones.
          key = {1, it == library_rank.end() ? 0xFFFFFFFFu : it->second, path_of(u)};
        } else {
          // The id is unique, so rank alone orders these units and no path is needed.
          key = {0, u.id, std::nullopt};
        }
        break;
      case UnitKind::BuiltIn: key = {2, u.id, std::nullopt}; break;
      // All ad-hoc units share rank 0, which leaves their order to the root path.
      case UnitKind::AdHoc: key = {3, 0, path_of(u)}; break;
    }
    keys.emplace(u.id, std::move(key));
  }
  return keys;
}

bool index_entry_less(const UnitSortKeys& keys, const ItemRef& a, const ItemRef& b) {
  auto ka = keys.find(a.unit);
  auto kb = keys.find(b.unit);
  const bool has_a = ka != keys.end();
  const bool has_b = kb != keys.end();
  // An item whose unit has no key, such as one of a removed unit, sorts before those that have
  // one.
  if (has_a != has_b) return !has_a;
  if (!has_a) return a.item < b.item;
  const UnitSortKey& x = ka->second;
  const UnitSortKey& y = kb->second;
  // Class decides before rank: build unit 40 with key (0, 40) precedes the first library unit with
  // key (1, 0).
  if (x.cls != y.cls) return x.cls < y.cls;
  if (x.rank != y.rank) return x.rank < y.rank;
  if (x.path != y.path) {
    // No path sorts before a path, as an absent value does.
    if (!x.path || !y.path) return !x.path;
    if (autocfg::path_less(*x.path, *y.path)) return true;
    if (autocfg::path_less(*y.path, *x.path)) return false;
  }
  // Reached for items of one unit, and for units whose keys tie, so declarations within a unit
  // keep their item order.
  return a.item < b.item;
}

}  // namespace zandrel::world
