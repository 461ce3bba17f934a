/*
 * Ranks same-named global declarations by how close their units' root files lie to the requesting
 * unit's in the directory tree. Ranking happens only for a requester from an automatically
 * configured invocation; any other gets the first candidate alone.
 */
#include "analysis/resolve/resolve.h"

#include <algorithm>

#include "base/paths.h"

namespace zandrel::resolve {

namespace {

using world::present_unit;


// Whether the unit belongs to an invocation made by automatic configuration.
bool auto_configured_unit(const world::World& w, const world::Unit& u) {
  // Whatever cannot be tied to an invocation counts as not automatic, and so sees one candidate.
  if (u.kind == world::UnitKind::BuiltIn || !w.project || u.invocation < 0) return false;
  const auto& invocations = w.project->project.invocations;
  const auto index = static_cast<std::uint64_t>(u.invocation);
  return index < invocations.size() && invocations[index].auto_configured;
}

std::size_t shared_leading_components(const std::vector<paths::Component>& a,
                                      const std::vector<paths::Component>& b) {
  // Counting stops at the first difference: w/a/rtl/x.sv and w/a/tb/y.sv share 2.
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n].kind == b[n].kind && a[n].text == b[n].text) ++n;
  return n;
}

}  // namespace

std::vector<world::ItemRef> visible_candidates(const world::World& world, std::optional<world::UnitId> requesting,
                                               std::span<const world::ItemRef> candidates) {
  if (candidates.size() <= 1) return {candidates.begin(), candidates.end()};
  const world::Unit* req = requesting ? present_unit(world, *requesting) : nullptr;
  if (!req || !auto_configured_unit(world, *req)) return {candidates.front()};

  const std::string& req_path = req->root_path ? *req->root_path : std::string();
  const auto req_parts = paths::components(req_path);
  struct Ranked {
    std::size_t shared;
    world::ItemRef ref;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(candidates.size());
  for (const world::ItemRef& c : candidates) {
    const world::Unit* u = present_unit(world, c.unit);
    // A candidate whose unit is absent or has no root path keeps 0, so it sorts last but is not
    // dropped.
    std::size_t shared = 0;
    if (u && u->root_path) shared = shared_leading_components(paths::components(*u->root_path), req_parts);
    ranked.push_back({shared, c});
  }
  // Stability matters: equally close candidates keep their incoming order, so the answer stays
  // repeatable.
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.shared > b.shared; });
  std::vector<world::ItemRef> out;
  out.reserve(ranked.size());
  for (const Ranked& r : ranked) out.push_back(r.ref);
  return out;
}

}  // namespace zandrel::resolve
