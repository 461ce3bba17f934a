// Enclosing classes, out-of-block method bodies, declaration identity and
// qualified names.
#include <algorithm>
#include <string>
#include <tuple>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

using ast::ItemKind;
using detail::ast_of;

// Only the first segment of the qualifier is read, and typedefs are followed, so a body may name
// its class through an alias. The lookup starts at the body's parent: started at the body, the
// scope walk would ask this function for the same body again and never finish.
OptRef class_of_method_body(const world::World& world, UnitId unit, ast::ItemId body) {
  const Ast& ast = ast_of(world, unit);
  const ast::Item& item = ast.items.at(body);
  if (!item.has_parent() || !item.has_qualifier() || item.qualifier() >= ast.references.size()) return std::nullopt;
  const auto& row = ast.references[item.qualifier()];
  if (row.segments.empty()) return std::nullopt;
  const OptRef x = lookup_name(world, unit, item.parent, row.segments.front().text.view());
  if (!x) return std::nullopt;
  const OptRef c = follow_typedef(world, x->unit, x->item);
  if (c && is_class_kind(world::item(world, c->unit, c->item).kind)) return c;
  return std::nullopt;
}

// `start` itself counts, so a class answers itself. An out-of-block body ends the walk with
// whatever its qualifier gives, even nothing, because its parents are the scopes it is written in,
// not its class.
OptRef enclosing_class(const world::World& world, UnitId unit, ast::ItemId start) {
  const Ast& ast = ast_of(world, unit);
  ast::ItemId id = start;
  // Parent links lead to the root; the bound only guards a malformed tree.
  for (std::size_t steps = 0; id < ast.items.size() && steps <= ast.items.size(); ++steps) {
    const ast::Item& item = ast.items[id];
    if (is_class_kind(item.kind)) return ItemRef{unit, id};
    if (is_subroutine_or_constraint(item.kind) && (item.flags & ast::ItemFlags::kOutOfBlock) != 0) {
      return class_of_method_body(world, unit, id);
    }
    if (!item.has_parent()) return std::nullopt;
    id = item.parent;
  }
  return std::nullopt;
}

// Always answers an item: the given one when it is not out of block, its class is unknown or the
// class has no entry of that name. The result may lie in another unit, so use its unit along with
// its id.
ItemRef prototype_of(const world::World& world, UnitId unit, ast::ItemId id) {
  const ast::Item& item = world::item(world, unit, id);
  if ((item.flags & ast::ItemFlags::kOutOfBlock) != 0) {
    if (OptRef c = class_of_method_body(world, unit, id)) {
      const auto entries = ast::lookup(ast_of(world, c->unit), c->item, item.name.view());
      if (!entries.empty()) return ItemRef{c->unit, entries.front()};
    }
  }
  return ItemRef{unit, id};
}

OptRef body_of_prototype(const world::World& world, UnitId unit, ast::ItemId id) {
  const ast::Item& item = world::item(world, unit, id);
  if (!is_subroutine_or_constraint(item.kind) || (item.flags & ast::ItemFlags::kPrototype) == 0 ||
      !item.has_parent()) {
    return std::nullopt;
  }
  // The key is a file and an offset, so it matches copies of the class in other units: a class
  // named at offset 120 of one header has the same key in each unit that read it, whatever its
  // item id.
  const DeclarationKey key = declaration_key(world, unit, item.parent);
  const auto index = detail::isolated([&] { return world::init_method_body_index(world); });
  // The index is keyed by method name alone, so the list can hold bodies for unrelated classes;
  // the loop filters by kind and class key.
  auto it = index->bodies.find(item.name.view());
  if (it == index->bodies.end()) return std::nullopt;
  // Several bodies can name the class (a pasted copy in another file, a file
  // that two units read). The choice must not depend on the order of the
  // units' slots, which an update and a full build of the same texts need not
  // share: a body in the prototype's own unit first, then one in its file,
  // then the first by path and offset.
  const FileId own_file = item.name_span.file;
  using Rank = std::tuple<bool, std::string, std::uint32_t>;  // another file, its path, the offset
  OptRef best;
  Rank best_rank;
  for (const ItemRef& body : it->second) {
    const ast::Item& b = world::item(world, body.unit, body.item);
    if (b.kind != item.kind) continue;
    const OptRef c = class_of_method_body(world, body.unit, body.item);
    if (!c || declaration_key(world, c->unit, c->item) != key) continue;
    if (body.unit == unit) return body;  // a unit's items follow its text
    const bool elsewhere = b.name_span.file != own_file;
    // With the prototype in a.sv, bodies at a.sv 900, b.sv 40 and c.sv 10 rank (false, "", 900),
    // (true, "b.sv", 40) and (true, "c.sv", 10). The first wins, since false sorts before true;
    // without it b.sv wins, as the path is compared before the offset.
    Rank rank{elsewhere, elsewhere ? world::store_path(world, b.name_span.file) : std::string(), b.name_span.start};
    // A default Rank is the smallest there is, so without the test of `best` no body could ever
    // replace it.
    if (!best || rank < best_rank) {
      best = body;
      best_rank = std::move(rank);
    }
  }
  return best;
}

DeclarationKey declaration_key(const world::World& world, UnitId unit, ast::ItemId id) {
  const ast::Item& item = world::item(world, unit, id);
  return DeclarationKey{item.name_span.file, item.name_span.start};
}

bool same_declaration(const world::World& world, ItemRef a, ItemRef b) {
  return a == b || declaration_key(world, a.unit, a.item) == declaration_key(world, b.unit, b.item);
}

// An out-of-block body takes its prefix from its class, not from where it is written: `run` of
// class `agent` in package `p` gives "p::agent::run". If the class is not found, the scopes around
// the body are used.
std::string qualified_name(const world::World& world, UnitId unit, ast::ItemId id) {
  const Ast& ast = ast_of(world, unit);
  const ast::Item& item = ast.items.at(id);
  if ((item.flags & ast::ItemFlags::kOutOfBlock) != 0) {
    if (OptRef c = class_of_method_body(world, unit, id)) {
      return qualified_name(world, c->unit, c->item) + "::" + std::string(item.name.view());
    }
  }
  std::vector<std::string_view> names{item.name.view()};
  for (ast::ItemId p = item.parent; p != ast::kNoItem && p != 0 && p < ast.items.size(); p = ast.items[p].parent) {
    const ast::Item& a = ast.items[p];
    // Unnamed scopes add no segment, nor does a struct or enum even when named. The root is left
    // out by the loop's `p != 0`.
    if (!a.name.view().empty() && a.kind != ItemKind::Struct && a.kind != ItemKind::Enum) names.push_back(a.name.view());
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!out.empty()) out += "::";
    out += *it;
  }
  return out;
}

}  // namespace zandrel::resolve

namespace zandrel::resolve {

namespace {

// As both ends count, neighbouring spans 10..14 and 14..20 both hold offset 14.
bool holds(const Span& span, FileId file, std::uint32_t offset) {
  return span.file == file && span.start <= offset && offset <= span.end;
}

struct Candidate {
  ast::ItemId scope = 0;
  std::uint32_t position = 0;
};

}  // namespace

// Tries three things per file: the smallest scope around the offset, then the scope of the nearest
// name or reference, then the place where the file is included, from which the search starts
// again.
ast::ItemId item_at_offset(const world::World& world, UnitId unit_id, FileId file, std::uint32_t offset,
                           std::uint32_t hops) {
  const world::Unit& unit = world::unit(world, unit_id);
  if (!unit.file_index || unit.file_index->empty()) return 0;
  const Ast& ast = *unit.ast;
  for (;;) {
    auto entry = unit.file_index->find(file);
    if (entry != unit.file_index->end()) {
      const world::FileIndex& fi = entry->second;
      // Innermost scope item holding the offset; later ones win ties.
      std::optional<ast::ItemId> best;
      for (ast::ItemId id : fi.scopes) {
        const Span& s = ast.items[id].span;
        if (!holds(s, file, offset)) continue;
        if (!best || s.length() <= ast.items[*best].span.length()) best = id;
      }
      // The root alone is too coarse an answer. Text included inside a module has no enclosing
      // scope in its own file, so its neighbours are asked next.
      if (best && *best != 0) return *best;

      std::optional<Candidate> before, after;
      // On equal positions a named item replaces the reference here, while `offer_after` keeps the
      // reference.
      auto offer_before = [&](Candidate c) {
        if (!before || before->position <= c.position) before = c;
      };
      auto offer_after = [&](Candidate c) {
        if (!after || c.position < after->position) after = c;
      };
      // Needs `sites` ascending by start. With sites at 5, 20 and 40, offset 20 gives 40 as the
      // next and 20 as the previous one.
      const auto site = std::upper_bound(fi.sites.begin(), fi.sites.end(), offset,
                                         [](std::uint32_t o, const world::RefSite& s) { return o < s.start; });
      if (site != fi.sites.begin()) {
        const auto& prev = *std::prev(site);
        before = Candidate{ast.references[prev.reference].scope, prev.start};
      }
      if (site != fi.sites.end()) after = Candidate{ast.references[site->reference].scope, site->start};
      const auto named = std::upper_bound(fi.named.begin(), fi.named.end(), offset, [&](std::uint32_t o, ast::ItemId id) {
        return o < ast.items[id].name_span.start;
      });
      if (named != fi.named.begin()) {
        const ast::Item& it = ast.items[*std::prev(named)];
        if (it.has_parent()) offer_before(Candidate{it.parent, it.name_span.start});
      }
      if (named != fi.named.end()) {
        const ast::Item& it = ast.items[*named];
        if (it.has_parent()) offer_after(Candidate{it.parent, it.name_span.start});
      }
      // What precedes the offset wins even when what follows is closer: at offset 100, position 10
      // beats 101.
      const std::optional<Candidate> taken = before ? before : after;
      if (taken) {
        ast::ItemId s = taken->scope;
        while (s < ast.items.size()) {
          const ast::Item& item = ast.items[s];
          // A scope from another file, such as the module around an include, cannot be compared by
          // offset and is taken as it is. Within this file the climb leaves scopes that ended
          // earlier: a function spanning 50..90 does not hold 95, so its parent is tried.
          if (item.span.file != file) return s;
          if (s == 0) return 0;
          if (holds(item.span, file, offset)) return s;
          if (!item.has_parent()) return 0;
          s = item.parent;
        }
        return 0;
      }
    }
    if (hops >= kMaxIncludeHops) return 0;
    const preproc::Include* hop = nullptr;
    for (const preproc::Include& inc : unit.includes) {
      // The first include of the file wins when there are several. A file including itself is
      // passed over, as it would lead nowhere new; longer cycles end at the hop limit.
      if (inc.file && *inc.file == file && inc.span.file != file) {
        hop = &inc;
        break;
      }
    }
    if (!hop) return 0;
    file = hop->span.file;
    offset = hop->span.start;
    ++hops;
  }
}

}  // namespace zandrel::resolve
