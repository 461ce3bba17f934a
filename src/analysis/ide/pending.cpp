// The snapshot side of answering completion while edits are pending: the
// edited line must lie inside one body of a build unit, where typing within
// a statement cannot change what the rest of the unit declares.
#include <algorithm>

#include "analysis/ide/ide.h"
#include "analysis/resolve/resolve.h"
#include "analysis/world/world.h"

namespace zandrel::ide {

namespace {

bool is_body_kind(ast::ItemKind kind) {
  return kind == ast::ItemKind::Function || kind == ast::ItemKind::Task || kind == ast::ItemKind::Block;
}

// Strictly inside: an offset on either end of a use is not.
bool inside_macro_use(const world::Unit& unit, FileId file, std::uint32_t offset) {
  return std::any_of(unit.macro_uses.begin(), unit.macro_uses.end(), [&](const preproc::MacroUse& use) {
    return use.use_span.file == file && use.use_span.start < offset && offset < use.use_span.end;
  });
}

}  // namespace

bool within_one_body(const world::World& world, FileId file, std::uint32_t first, std::uint32_t second) {
  const std::optional<world::UnitId> unit_id = world::unit_of_file(world, file);
  if (!unit_id) return false;
  const world::Unit* unit = world::present_unit(world, *unit_id);
  if (!unit || unit->kind != world::UnitKind::Build || !unit->ast) return false;
  if (inside_macro_use(*unit, file, first)) return false;

  const ast::ItemId body = resolve::item_at_offset(world, *unit_id, file, first);
  if (body == 0) return false;
  const ast::Item& item = world::item(world, *unit_id, body);
  if (!is_body_kind(item.kind) || item.span.file != file) return false;
  if (!(item.span.start < first && second < item.span.end)) return false;
  return resolve::item_at_offset(world, *unit_id, file, second) == body;
}

}  // namespace zandrel::ide
