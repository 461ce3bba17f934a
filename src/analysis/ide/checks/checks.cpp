/*
 * Finds where one declaration is named by trying the uses of its name in unit after unit and
 * keeping those that resolve to its key. For each candidate find_references charges the caller's
 * budget, consults what earlier units learned about the same source position, resolves the name
 * and records the outcome. That memory lives for one search, while the budget counter belongs to
 * the caller and carries over to the next search.
 */
#include "analysis/ide/checks/checks.h"

#include <algorithm>
#include <atomic>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "base/panic.h"

namespace zandrel::checks {

namespace {

struct SeenSpanHash {
  std::size_t operator()(const Span& s) const noexcept {
    std::uint64_t h = (std::uint64_t{s.file} << 32) ^ s.start;
    h = (h ^ (std::uint64_t{s.end} * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }
};

// What earlier resolutions of one source position found.
struct SeenSpan {
  // One hit settles the position for later units. The unit that created the entry stays in
  // first_unit and is never shut out by it.
  bool hit = false;
  std::uint8_t tries = 0;  // saturates at 255
  world::UnitId first_unit = 0;
};

struct ReportedHit {
  world::UnitId unit = 0;
  std::uint32_t path = 0;
  std::uint16_t segment = 0;
  friend bool operator==(const ReportedHit&, const ReportedHit&) = default;
};

struct ReportedHitHash {
  std::size_t operator()(const ReportedHit& r) const noexcept {
    const std::uint64_t h = ((std::uint64_t{r.unit} << 32) | r.path) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (std::uint64_t{r.segment} << 7) ^ (h >> 29));
  }
};

bool checks_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// Units that read `file` first, then the others, each group in id order.
std::vector<const world::Unit*> checks_search_order(const world::World& world, FileId file) {
  // The partition is stable, so both groups keep their id order. The built-in unit and empty slots
  // are left out here.
  std::vector<const world::Unit*> order;
  for (const world::SharedUnit& slot : world.units)
    if (slot && slot->kind != world::UnitKind::BuiltIn) order.push_back(slot.get());
  std::stable_partition(order.begin(), order.end(), [file](const world::Unit* u) {
    return std::find(u->read_files.begin(), u->read_files.end(), file) != u->read_files.end();
  });
  return order;
}

}  // namespace

resolve::DeclarationKey declaration_key(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const world::ItemRef proto = resolve::prototype_of(world, unit, item);
  return resolve::declaration_key(world, proto.unit, proto.item);
}

ReferenceSearch find_references(const world::World& world, world::UnitId unit, ast::ItemId item,
                                std::uint64_t& budget, std::uint64_t limit) {
  ReferenceSearch out;
  const resolve::DeclarationKey target = declaration_key(world, unit, item);
  const ast::Item& decl = world::item(world, unit, item);
  const std::string_view name = decl.name.view();

  boost::unordered_flat_map<Span, SeenSpan, SeenSpanHash> seen;
  boost::unordered_flat_set<ReportedHit, ReportedHitHash> reported;

  for (const world::Unit* u : checks_search_order(world, decl.name_span.file)) {
    if (checks_cancelled(world)) {
      out.stop = kStopCancelled;
      return out;
    }
    if (!u->ast) continue;
    const world::NameUses& by_name = world::name_uses(*u);
    const auto uses = by_name.find(name);
    if (uses == by_name.end()) continue;
    const Ast& ast = *u->ast;
    for (const world::NameUse& use : uses->second) {
      // The charge comes before the test: with a limit of 5 and a counter at 5, the next candidate
      // raises it to 6 and ends the search unexamined.
      ++budget;
      if (budget > limit) {
        out.stop = kStopCandidates;
        return out;
      }
      if (budget % kCancelPollEvery == 0 && checks_cancelled(world)) {
        out.stop = kStopCancelled;
        return out;
      }
      const ast::ReferencePath& row = checked_at(ast.references, use.reference);
      const ast::Segment& segment = checked_at(row.segments, use.segment);
      if (!segment.from_macro) {
        // With kSpanTries at 3, a position that missed once in each of three units is skipped in
        // the fourth. The unit that made the entry always resolves again, since several of its
        // references can share one span.
        const auto found = seen.find(segment.span);
        if (found != seen.end() && found->second.first_unit != u->id &&
            (found->second.hit || found->second.tries >= kSpanTries)) {
          --budget;  // already decided elsewhere: costs nothing
          continue;
        }
      }
      const resolve::OptRef resolved = resolve::resolve_path(world, u->id, row, use.segment);
      const bool hit = resolved && declaration_key(world, resolved->unit, resolved->item) == target;
      if (!segment.from_macro) {
        // An existing entry is left as it is, so first_unit does not change. The cap keeps the
        // eight-bit count from wrapping to 0, which would open the position again.
        SeenSpan& entry = seen.try_emplace(segment.span, SeenSpan{false, 0, u->id}).first->second;
        if (entry.tries < 255) ++entry.tries;
        if (hit) entry.hit = true;
      }
      // Macro-made names bypass the position memory, so this set is what keeps the same row and
      // segment of a unit from being reported twice.
      if (hit && reported.insert(ReportedHit{u->id, use.reference, use.segment}).second)
        out.hits.push_back(ReferenceHit{u->id, use.reference, segment.span, use.segment, segment.from_macro});
    }
  }
  return out;
}

std::optional<ast::ItemId> child_named(const world::Unit& unit, std::span<const ast::ItemId> items,
                                       std::string_view name) {
  if (!unit.ast) return std::nullopt;
  // The ids must belong to this unit, because they index its item table.
  for (ast::ItemId id : items)
    if (checked_at(unit.ast->items, id).name == name) return id;
  return std::nullopt;
}

}  // namespace zandrel::checks
