/*
 * Finds what the source text at a span stands for, and whether an item lies in the UVM library
 * package. Most span lookups begin with a binary search of the file's recorded sites, which gives
 * a reference row and a segment for the resolver. The class lookups go on through a checked scope
 * that refuses guessed bindings, while the handle lookup resolves the variable first and then
 * reads its declared type. References made by macros are found by a scan of all the rows instead.
 * Nothing is kept between calls, and a failed step gives an empty answer.
 */
#include "analysis/ide/views/views.h"

#include <algorithm>

#include "analysis/resolve/resolve.h"

namespace zandrel::views {

namespace {

// The site the unit recorded at exactly `span`, with its row; none when no
// segment was recorded there.
struct RecordedSite {
  // Points into the unit's syntax tree and is valid only as long as that unit is.
  const ast::ReferencePath* row = nullptr;
  std::uint16_t segment = 0;
};
std::optional<RecordedSite> views_site_at(const world::Unit& u, Span span) {
  if (!u.file_index || !u.ast) return std::nullopt;
  const auto found = u.file_index->find(span.file);
  if (found == u.file_index->end()) return std::nullopt;
  const std::vector<world::RefSite>& sites = found->second.sites;
  // The sites are ordered by start, then end.
  const auto site = std::lower_bound(sites.begin(), sites.end(), span, [](const world::RefSite& s, const Span& x) {
    return s.start != x.start ? s.start < x.start : s.end() < x.end;
  });
  // The search gives the first site not ordered before the span, which may be a different one, so
  // both ends are compared. A span covering only part of a recorded name finds nothing.
  if (site == sites.end() || site->start != span.start || site->end() != span.end) return std::nullopt;
  if (site->reference >= u.ast->references.size()) return std::nullopt;
  return RecordedSite{&u.ast->references[site->reference], site->segment()};
}

// The member scope of the name written at `span`, where it rests on no
// guessed binding.
std::optional<resolve::RowScope> views_known_scope_at(const world::World& world, world::UnitId unit, Span span) {
  const auto site = views_site_at(world::unit(world, unit), span);
  if (!site) return std::nullopt;
  resolve::RowScope seen = resolve::row_member_scope_checked(world, unit, *site->row, site->segment);
  // A guessed binding could name the wrong class, so it is treated like no scope at all.
  if (seen.guessed || !seen.scope) return std::nullopt;
  return seen;
}

}  // namespace

std::optional<world::ItemRef> resolve_reference_at(const world::World& world, world::UnitId unit, Span span) {
  const auto site = views_site_at(world::unit(world, unit), span);
  if (!site) return std::nullopt;
  return resolve::resolve_path(world, unit, *site->row, site->segment);
}

std::optional<world::ItemRef> class_named_at(const world::World& world, world::UnitId unit, Span span) {
  const std::optional<resolve::RowScope> seen = views_known_scope_at(world, unit, span);
  if (!seen) return std::nullopt;
  // The name may stand for a typedef, so the kind is tested only after following it; a typedef of
  // anything but a class ends as none.
  const auto cls = resolve::follow_typedef(world, seen->scope->unit, seen->scope->item);
  if (!cls || world::item(world, cls->unit, cls->item).kind != ast::ItemKind::Class) return std::nullopt;
  return cls;
}

std::optional<resolve::ChainView> class_view_at(const world::World& world, world::UnitId unit, Span span) {
  const std::optional<resolve::RowScope> seen = views_known_scope_at(world, unit, span);
  // A scope can be known without having a base chain view, so this may answer none where
  // class_named_at finds a class.
  if (!seen || !seen->chain_view) return std::nullopt;
  const resolve::ChainView& view = *seen->chain_view;
  if (world::item(world, view.cls.unit, view.cls.item).kind != ast::ItemKind::Class) return std::nullopt;
  return view;
}

std::optional<resolve::ChainView> handle_view_at(const world::World& world, world::UnitId unit, Span span) {
  const std::optional<world::ItemRef> variable = resolve_reference_at(world, unit, span);
  if (!variable) return std::nullopt;
  const resolve::OptRef type = resolve::member_scope_of(world, variable->unit, variable->item);
  const resolve::TypeView through = resolve::view_through(world, *variable, type);
  // Without a value list the view would say no more than the class alone, and inside the class
  // itself the list is not taken as binding its parameters.
  if (!through.cls || !through.specialisation || through.inside) return std::nullopt;
  if (world::item(world, through.cls->unit, through.cls->item).kind != ast::ItemKind::Class) return std::nullopt;
  return resolve::specialised_view(world, *through.cls, through.specialisation, through.specialised_unit);
}

std::optional<world::ItemRef> resolve_macro_reference_at(const world::World& world, world::UnitId unit, Span span) {
  const world::Unit& u = world::unit(world, unit);
  if (!u.ast) return std::nullopt;
  for (const ast::ReferencePath& row : u.ast->references) {
    const bool made_here = std::any_of(row.segments.begin(), row.segments.end(), [&](const ast::Segment& seg) {
      return seg.from_macro && seg.span == span;
    });
    // All names from one macro use share its span, so the span cannot pick a segment and the whole
    // path is resolved. The match above proves the row has a segment, so the subtraction cannot
    // wrap.
    if (made_here) return resolve::resolve_path(world, unit, row, row.segments.size() - 1);
  }
  return std::nullopt;
}

}  // namespace zandrel::views

namespace zandrel::views {

bool in_uvm_pkg(const world::World& world, world::ItemRef item) {
  const world::Unit& u = world::unit(world, item.unit);
  if (!u.ast) return false;
  const std::vector<ast::Item>& items = u.ast->items;
  if (item.item >= items.size()) return false;
  // The step bound keeps a malformed parent chain from looping.
  std::size_t steps = 0;
  for (ast::ItemId p = items[item.item].parent; p != ast::kNoItem && p < items.size() && steps++ < items.size();
       p = items[p].parent) {
    // The nearest enclosing package decides, and the walk does not look further out.
    if (items[p].kind == ast::ItemKind::Package) return items[p].name == "uvm_pkg" || items[p].name == "ovm_pkg";
  }
  return false;
}

}  // namespace zandrel::views
