/*
 * Turns a recorded source span back into the declaration it names: a binary search in the span's
 * file finds the reference site, then the reference path is resolved up to that site's segment.
 */
#include "analysis/ide/views.h"

#include <algorithm>

#include "analysis/resolve.h"

namespace zandrel::views {

std::optional<world::ItemRef> resolve_reference_at(const world::World& world, world::UnitId unit, Span span) {
  const world::Unit& u = world::unit(world, unit);
  if (!u.file_index || !u.ast) return std::nullopt;
  const auto found = u.file_index->find(span.file);
  if (found == u.file_index->end()) return std::nullopt;
  const std::vector<world::RefSite>& sites = found->second.sites;
  // The sites are ordered by start, then end.
  const auto site = std::lower_bound(sites.begin(), sites.end(), span, [](const world::RefSite& s, const Span& x) {
    return s.span.start != x.start ? s.span.start < x.start : s.span.end < x.end;
  });
  // The search stops at the first site not ordered before `span`, which may be a later one, so
  // equality is still tested.
  if (site == sites.end() || site->span != span) return std::nullopt;
  if (site->reference >= u.ast->references.size()) return std::nullopt;
  return resolve::resolve_path(world, unit, u.ast->references[site->reference], site->segment);
}

}  // namespace zandrel::views
