// The indexes that only some requests need, built over the whole snapshot on
// first use and shared by every later reader of the same units: out-of-block
// method bodies by name, instances by the design element they instantiate,
// and the choice among same-named design elements of automatically
// configured projects.
#include <algorithm>

#include "analysis/resolve/resolve.h"
#include "analysis/world/world.h"

namespace zandrel::world {

namespace {

using ast::ItemKind;

// The list is created on the first entry for a name, and later entries go to its end, so each list
// keeps the order in which the callers scan units and items.
void append_lazy_ref(ItemRefMap& map, const SmallStr& name, ItemRef ref) {
  auto it = map.find(name);
  if (it == map.end()) it = map.emplace(name, std::vector<ItemRef>{}).first;
  it->second.push_back(ref);
}

// The length of the leading run of identifier characters: ASCII letters and
// digits, "_", "$", and every non-ASCII character (which the lexer admits
// only as part of a name).
std::size_t leading_identifier(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size()) {
    // Without the cast, a platform with signed char would see UTF-8 bytes as negative and fail the
    // 0x80 test. Since each byte of a multi-byte character passes it, the run never ends inside
    // one.
    const auto c = static_cast<unsigned char>(text[n]);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '$' || c >= 0x80;
    if (!ok) break;
    ++n;
  }
  return n;
}

// With a cell, compute is handed over to fill it, and its result is shared; without one, each call
// computes afresh and the caller holds the only copy.
template <class T, class F>
std::shared_ptr<const T> read_cell(const std::shared_ptr<OnceCell<T>>& cell, F compute) {
  if (!cell) return std::make_shared<const T>(compute());
  return cell->get_or_init([&] { return std::make_shared<const T>(compute()); });
}

}  // namespace

std::size_t ModuleChoiceKeyHash::operator()(const ModuleChoiceKey& k) const noexcept {
  // The FNV constants are applied to whole 32-bit fields instead of bytes. Multiplying after each
  // field makes their order count, so swapping start and end changes the mix.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint32_t v : {k.unit, k.file, k.start, k.end}) h = (h ^ v) * 0x100000001b3ull;
  return static_cast<std::size_t>(h);
}

MethodBodyIndex compute_method_body_index(const World& world) {
  MethodBodyIndex out;
  for (const SharedUnit& slot : world.units) {
    if (!slot || !slot->ast) continue;
    const auto& items = slot->ast->items;
    // Visits the whole item table, not just the root's children, so bodies are found at any depth.
    // Nameless items are left out because the index is keyed by name.
    for (ast::ItemId id = 0; id < items.size(); ++id)
      if ((items[id].flags & ast::ItemFlags::kOutOfBlock) && !items[id].name.empty())
        append_lazy_ref(out.bodies, items[id].name, ItemRef{slot->id, id});
  }
  return out;
}

InstanceIndex compute_instance_index(const World& world) {
  InstanceIndex out;
  for (const SharedUnit& slot : world.units) {
    if (!slot || !slot->ast) continue;
    const auto& items = slot->ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id) {
      const ast::Item& it = items[id];
      if (it.kind != ItemKind::Instance || !it.declared_type) continue;
      const std::string_view type = it.declared_type->text.view();
      // The key is the leading name of the type text: "fifo #(8) " gives n = 4 and the key "fifo".
      // Text that starts with no identifier character gives 0 and is not indexed.
      const std::size_t n = leading_identifier(type);
      if (n == 0) continue;
      // Instances flagged as bind instances go to a map of their own, so readers can tell the two
      // apart.
      ItemRefMap& map = (it.flags & ast::ItemFlags::kBindInstance) ? out.binds : out.instances;
      append_lazy_ref(map, SmallStr(type.substr(0, n)), ItemRef{slot->id, id});
    }
  }
  return out;
}

// For each unit of an automatically configured invocation, gathers the port and parameter names
// used at each instantiation, then picks among same-named design elements by those names. A site
// missing from the result means that no choice was made there.
ModuleChoices compute_module_choices(const World& world) {
  ModuleChoices out;
  if (!world.project || !world.indexes) return out;
  const auto& invocations = world.project->project.invocations;
  for (const SharedUnit& slot : world.units) {
    // A negative invocation must be ruled out before the cast below, which would turn it into a
    // huge unsigned number.
    if (!slot || !slot->ast || slot->kind == UnitKind::BuiltIn || slot->invocation < 0) continue;
    const auto inv = static_cast<std::uint64_t>(slot->invocation);
    if (inv >= invocations.size() || !invocations[inv].auto_configured) continue;
    const Ast& ast = *slot->ast;

    // Named connections grouped by their instance, instances in order of
    // their first connection.
    std::vector<ast::ItemId> instances;
    // This hash map has no dependable order, hence the separate instances vector that fixes the
    // order of the sites.
    boost::unordered_flat_map<ast::ItemId, std::vector<SmallStr>, ast::IdHash> names_of;
    for (const ast::ReferencePath& ref : ast.references) {
      if (ref.context != ast::ContextKind::kNamedPort && ref.context != ast::ContextKind::kNamedParameter) continue;
      if (ref.segments.empty() || ref.owner >= ast.items.size()) continue;
      auto [it, fresh] = names_of.try_emplace(ref.owner);
      if (fresh) instances.push_back(ref.owner);
      it->second.push_back(ref.segments.front().text);
    }

    // Instances that share one module-name token merge their names.
    struct Site {
      Span span;
      SmallStr module;
      std::vector<SmallStr> names;
    };
    std::vector<Site> sites;
    for (ast::ItemId inst : instances) {
      const ast::Item& item = ast.items[inst];
      if (!item.declared_type || !item.declared_type->has_reference()) continue;
      const ast::ReferenceId r = item.declared_type->reference;
      if (r >= ast.references.size() || ast.references[r].segments.empty()) continue;
      const ast::Segment& first = ast.references[r].segments.front();
      if (first.from_macro) continue;
      // In "fifo a(.clk(c)), b(.rst(r));" both instances point to the one fifo token, so they form
      // a single site with the names clk and rst.
      auto same = std::find_if(sites.begin(), sites.end(), [&](const Site& s) { return s.span == first.span; });
      if (same == sites.end()) {
        sites.push_back({first.span, first.text, {}});
        // push_back may have moved the storage, so the iterator is taken anew.
        same = sites.end() - 1;
      }
      const auto& names = names_of[inst];
      same->names.insert(same->names.end(), names.begin(), names.end());
    }

    for (const Site& site : sites) {
      auto found = world.indexes->design_elements.find(site.module);
      // With fewer than two candidates there is nothing to choose between.
      if (found == world.indexes->design_elements.end() || found->second.size() < 2) continue;
      const auto visible = resolve::visible_candidates(world, slot->id, found->second);
      // The names are matched only against candidates visible from this unit. The key is the unit
      // plus the exact span of the module-name token, so a lookup must use that same span.
      if (auto choice = find_item_with_names(visible, world, site.names))
        out.choices[ModuleChoiceKey{slot->id, site.span.file, site.span.start, site.span.end}] = *choice;
    }
  }
  return out;
}

std::shared_ptr<const MethodBodyIndex> init_method_body_index(const World& world) {
  return read_cell(world.method_body_index, [&] { return compute_method_body_index(world); });
}

std::shared_ptr<const InstanceIndex> init_instance_index(const World& world) {
  return read_cell(world.instance_index, [&] { return compute_instance_index(world); });
}

// The computation reads world.indexes and yields an empty result while they are unset, which the
// cell would then keep; ask only after build_indexes, which sets them and then resets the lazy
// cells.
std::shared_ptr<const ModuleChoices> init_module_choices(const World& world) {
  return read_cell(world.module_choices, [&] { return compute_module_choices(world); });
}

}  // namespace zandrel::world
