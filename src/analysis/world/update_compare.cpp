// Comparing a snapshot after an update with the one before: the files whose
// units changed (published again), whether anything that other units can
// see changed (declarations or outgoing macros), and the carry-over of the
// skipped-region lists of unchanged files. The declaration digest leaves
// positions out, so edits that only move text are not changes.
#include <algorithm>

#include "analysis/world/update.h"
#include "base/panic.h"

namespace zandrel::world {

namespace {

using ast::ItemKind;


// A 64-bit hash fed field by field; every field is length- or tag-delimited
// so that adjacent fields cannot run into each other.
class Digest {
 public:
  // Folds each word into the running state and mixes it at once, so the result depends on the
  // order of the words as well as their values. Both digests under comparison must feed their
  // fields in the same sequence.
  void word(std::uint64_t v) {
    state_ ^= v + 0x9E3779B97F4A7C15ull + (state_ << 6) + (state_ >> 2);
    state_ = mix(state_);
  }
  // Bytes are hashed apart from the main state, then length and hash go in as two words. "ab" then
  // "c" thus differs from "a" then "bc", and an empty text still leaves its mark.
  void text(std::string_view s) {
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001B3ull;
    word(s.size());
    word(h);
  }
  void flag(bool b) { word(b ? 1 : 2); }
  std::uint64_t value() const { return mix(state_ ^ 0xD6E8FEB86659FD93ull); }

 private:
  static std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
  }
  std::uint64_t state_ = 0x243F6A8885A308D3ull;
};

// A named block is not matched: it is hashed like other items and its contents stay visible.
bool is_unnamed_block(const ast::Item& it) {
  return (it.kind == ItemKind::Block || it.kind == ItemKind::GenerateBlock) && it.name.empty();
}

// Items whose contents are local: other units cannot see inside them.
bool hides_contents(const ast::Item& it) {
  // Only what lies beneath these items is hidden. A function still contributes its own record,
  // while the items inside it contribute none.
  return is_unnamed_block(it) || it.kind == ItemKind::Function || it.kind == ItemKind::Task ||
         it.kind == ItemKind::Constraint || it.kind == ItemKind::Covergroup;
}

// Both ends are inclusive, so a span lies within itself; spans of different files never nest.
bool span_within(const Span& outer, const Span& inner) {
  return outer.file == inner.file && outer.start <= inner.start && outer.end >= inner.end;
}

// The leading count keeps the import list apart from the export list hashed right after it, even
// when one is empty. List order counts: swapping two imports changes the digest.
void hash_imports(Digest& d, std::span<const ast::Import> list) {
  d.word(list.size());
  for (const ast::Import& imp : list) {
    d.text(imp.package.view());
    d.flag(imp.member.has_value());
    if (imp.member) d.text(imp.member->view());
  }
}

bool is_compared_design_element(ItemKind k) {
  return k == ItemKind::Module || k == ItemKind::Interface || k == ItemKind::Program || k == ItemKind::Checker ||
         k == ItemKind::Primitive || k == ItemKind::Config;
}

bool auto_configured(const World& w, const Unit* u) {
  // The negative index must be turned away here, because the cast below would make it a huge
  // unsigned number.
  if (!u || u->invocation < 0 || !w.project) return false;
  const auto& invocations = w.project->project.invocations;
  const auto at = static_cast<std::uint64_t>(u->invocation);
  return at < invocations.size() && invocations[at].auto_configured;
}

bool listed_twice(const World& w, std::string_view name) {
  if (!w.indexes) return false;
  auto it = w.indexes->design_elements.find(name);
  return it != w.indexes->design_elements.end() && it->second.size() > 1;
}

bool compared_tables_differ(const MacroTable& a, const MacroTable& b, macro_table::EqMemo& memo) {
  // Cheap tests come first: tables of different size differ without a walk, and a null root is the
  // empty table. Only then are the nodes compared by content, so equal definitions held in
  // different objects do not count as a difference.
  if (a.size != b.size) return true;
  if (!a.root || !b.root) return static_cast<bool>(a.root) != static_cast<bool>(b.root);
  return !macro_table::nodes_eq(a.root, b.root, memo);
}

}  // namespace

std::vector<FileId> changed_files(const World& now, const World& before) {
  std::vector<FileId> out;
  boost::unordered_flat_set<FileId, ast::IdHash> seen;
  auto add = [&](const std::vector<FileId>& files) {
    for (FileId f : files)
      if (seen.insert(f).second) out.push_back(f);
  };
  for (const SharedUnit& slot : now.units) {
    if (!slot || slot->kind == UnitKind::BuiltIn) continue;
    const Unit* o = present_unit(before, slot->id);
    // A unit that was only rebased is a copy with the same tree, so its files are not listed.
    if (o && o->ast == slot->ast) continue;
    add(slot->read_files);
    // The old reading list matters too: a file the unit no longer includes would otherwise be
    // missing from the result.
    if (o) add(o->read_files);
  }
  return out;
}

bool is_ambiguous_design_element(const DigestContext& context, std::string_view name) {
  const bool consulted = auto_configured(context.now, context.new_unit) ||
                         auto_configured(context.before, context.old_unit);
  if (!consulted) return false;
  return listed_twice(context.now, name) || listed_twice(context.before, name);
}

namespace {

// The digest of `declaration_digest`; `from_snapshots` is raised when it read
// more than the unit (the instances' design elements, the bind targets), so
// that it holds only for this pair of snapshots.
std::uint64_t compute_declaration_digest(const Unit& unit, const DigestContext& context, bool& from_snapshots) {
  Digest d;
  if (!unit.ast) return d.value();
  const Ast& ast = *unit.ast;
  const auto& items = ast.items;

  // 1. The items other units can see, with what they declare.
  std::vector<bool> hidden(items.size(), false);
  // One pass is enough only while a parent has a smaller id than its children, since the parent's
  // `hidden` entry must be settled before it is read here.
  for (ast::ItemId id = 0; id < items.size(); ++id) {
    const ast::Item& it = items[id];
    if (it.has_parent() && it.parent < items.size()) {
      const ast::Item& parent = items[it.parent];
      hidden[id] = hidden[it.parent] || hides_contents(parent);
    }
    if (hidden[id] || is_unnamed_block(it)) continue;
    d.word(0x1001);
    d.text(it.name.view());
    d.word(static_cast<std::uint64_t>(it.kind));
    d.word(it.flags);
    d.flag(it.has_parent());
    // The parent is hashed by name, not by id, because ids shift when an item is inserted earlier
    // in the file.
    if (it.has_parent() && it.parent < items.size()) d.text(items[it.parent].name.view());
    d.flag(it.declared_type.has_value());
    if (it.declared_type) d.text(it.declared_type->text.view());
    const auto& base = it.base();
    d.flag(base.has_value());
    if (base) d.text(base->text.view());
    d.text(it.value_text().view());
    d.word(static_cast<std::uint64_t>(it.direction));
    hash_imports(d, it.imports());
    hash_imports(d, it.exports());
  }

  // 2. Instances of design elements with several declarations: which one an
  // instance picks depends on its name, its place and its connections.
  struct Pick {
    Span site;
    ast::ItemId instance;
    SmallStr module;
  };
  std::vector<Pick> picks;
  for (ast::ItemId id = 0; id < items.size(); ++id) {
    const ast::Item& it = items[id];
    if (it.kind != ItemKind::Instance || !it.declared_type || !it.declared_type->has_reference()) continue;
    const auto reference = it.declared_type->reference;
    if (reference >= ast.references.size() || ast.references[reference].segments.empty()) continue;
    const ast::Segment& first = ast.references[reference].segments.front();
    if (first.from_macro) continue;
    // Raised before the ambiguity test, because even the answer "not ambiguous" comes from the
    // snapshots' indexes and may change while this unit stays the same.
    from_snapshots = true;
    if (!is_ambiguous_design_element(context, first.text.view())) continue;
    picks.push_back(Pick{first.span, id, first.text});
  }
  // Positions only decide the order of the picks and are not hashed themselves, so moving all
  // instances down by ten lines leaves the digest as it was, while swapping two different ones
  // changes it.
  std::stable_sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
    return a.site.file != b.site.file ? a.site.file < b.site.file : a.site.start < b.site.start;
  });
  for (const Pick& pick : picks) {
    const ast::Item& inst = items[pick.instance];
    d.word(0x2002);
    d.text(pick.module.view());
    d.text(inst.name.view());
    // Feeds the names of all enclosing items from the inside out, unnamed ones as empty text.
    // Hidden blocks are not skipped here, as the instance's place counts.
    for (ast::ItemId at = inst.parent; at != ast::kNoItem && at < items.size(); at = items[at].parent)
      d.text(items[at].name.view());
    std::vector<std::string_view> connected;
    for (const ast::ReferencePath& ref : ast.references) {
      if (ref.owner != pick.instance || ref.segments.empty()) continue;
      if (ref.context != ast::ContextKind::kNamedPort && ref.context != ast::ContextKind::kNamedParameter) continue;
      connected.push_back(ref.segments.front().text.view());
    }
    // Sorting and removing repeats makes the order of connections irrelevant: b, a, a and a, b
    // both feed the count 2, then a and b.
    std::sort(connected.begin(), connected.end());
    connected.erase(std::unique(connected.begin(), connected.end()), connected.end());
    d.word(connected.size());
    for (std::string_view name : connected) d.text(name);
  }

  // 3. Bind directives.
  const World& world = &unit == context.old_unit && &unit != context.new_unit ? context.before : context.now;
  // Whether the target names a module is looked up in the unit's own snapshot, so the result must
  // not be stored in the unit. Without bind directives nothing is looked up and the flag is left
  // alone.
  if (!ast.bind_targets.empty()) from_snapshots = true;
  for (const ast::BindTarget& bind : ast.bind_targets) {
    d.word(0x3003);
    d.text(bind.target.view());
    const ast::Item* bound = bind.instance < items.size() ? &items[bind.instance] : nullptr;
    d.text(bound ? bound->name.view() : std::string_view());
    d.flag(bound && bound->declared_type.has_value());
    if (bound && bound->declared_type) d.text(bound->declared_type->text.view());
    bool names_module = false;
    if (world.indexes)
      if (auto it = world.indexes->design_elements.find(bind.target.view()); it != world.indexes->design_elements.end())
        names_module = !it->second.empty();
    // When the index has no entry for the target, the unit's own top-level items, the children of
    // item 0, are searched by name.
    if (!names_module)
      for (ast::ItemId child : items.empty() ? std::vector<ast::ItemId>{} : items[0].children)
        if (is_compared_design_element(items[child].kind) && items[child].name == bind.target) names_module = true;
    d.flag(names_module);
  }

  // 4. The pairs of names: each instance path a bind directive lists, with
  // the bound instance's name.
  for (const ast::BindInstances& entry : ast.bind_instances) {
    // The bound name is repeated with each path: paths p and q bound to u feed (p, u) and (q, u).
    // An entry without paths adds nothing.
    const std::string_view bound = entry.instance < items.size() ? items[entry.instance].name.view() : "";
    for (const SmallStr& path : entry.paths) {
      d.word(0x4004);
      d.text(path.view());
      d.text(bound);
    }
  }

  // 5. Inactive regions, by the items around them.
  for (const Span& range : unit.inactive_ranges) {
    // The tag alone records that a region exists, so adding one outside every item still changes
    // the digest.
    d.word(0x5005);
    std::span<const ast::ItemId> level = items.empty() ? std::span<const ast::ItemId>() : items[0].children;
    // Descends one level per round to the innermost item around the region: one in block g of
    // module m feeds m, then g, each with its kind. The bound ends the walk even if the child
    // lists formed a loop.
    for (int depth = 0; depth < 4096; ++depth) {
      const ast::ItemId* holder = nullptr;
      for (const ast::ItemId& child : level)
        if (span_within(items[child].span, range)) {
          holder = &child;
          break;
        }
      if (!holder) break;
      d.text(items[*holder].name.view());
      d.word(static_cast<std::uint64_t>(items[*holder].kind));
      level = items[*holder].children;
    }
  }
  return d.value();
}

}  // namespace

std::uint64_t declaration_digest(const Unit& unit, const DigestContext& context) {
  if (const std::optional<std::uint64_t> known = unit.declaration_digest.get()) return *known;
  bool from_snapshots = false;
  const std::uint64_t digest = compute_declaration_digest(unit, context, from_snapshots);
  // A digest that consulted the snapshots holds for this pair only. Stored, it would be returned
  // by the lookup above in a later comparison, without regard to that comparison's context.
  if (!from_snapshots) unit.declaration_digest.set(digest);
  return digest;
}

bool declarations_changed(const World& now, const World& before) {
  // Shared by all table comparisons below, so that results for nodes that several units' tables
  // have in common can be reused.
  macro_table::EqMemo memo;
  const std::size_t count = std::max(now.units.size(), before.units.size());
  for (UnitId id = 0; id < count; ++id) {
    const Unit* n = present_unit(now, id);
    const Unit* o = present_unit(before, id);
    if (!n && !o) continue;
    if (!n || !o) return true;
    if (n == o) continue;
    if (n->ast != o->ast) {
      // Both calls get the same context; each unit is matched against it by address to choose
      // which snapshot its bind targets are looked up in.
      const DigestContext context{now, before, n, o};
      if (declaration_digest(*n, context) != declaration_digest(*o, context)) return true;
    }
    // Needed even when the trees are the same object or their digests agree, because a define can
    // change what later units see without changing any declaration.
    if (compared_tables_differ(n->outgoing_macros, o->outgoing_macros, memo)) return true;
  }
  return false;
}

void carry_skipped_regions(World& now, const World& before) {
  if (!before.skipped_regions) return;
  const std::shared_ptr<const SkippedRegionTable> table = before.skipped_regions->get();
  if (!table) return;  // never computed: nothing to carry
  for (const SharedUnit& slot : now.units) {
    if (!slot) continue;
    const Unit* o = present_unit(before, slot->id);
    // Units that are new or kept their tree are passed over. For the rest, one difference in
    // ranges ends the function before `now` is touched, so either everything below happens or
    // nothing does.
    if (!o || o->ast == slot->ast) continue;
    // The records name regions by position: moved regions invalidate them all.
    if (o->inactive_ranges != slot->inactive_ranges) return;
  }
  auto carried = std::make_shared<CarriedRegions>();
  // The old table is const and shared with the old snapshot, so its lists are copied before
  // entries are erased.
  carried->by_file = table->by_file;
  for (FileId file : changed_files(now, before)) carried->by_file.erase(file);
  now.carried_regions = std::move(carried);
  // A fresh, empty cell makes `now` work out its own table instead of keeping one that may
  // describe the old text.
  now.skipped_regions = std::make_shared<OnceCell<SkippedRegionTable>>();
}

}  // namespace zandrel::world
