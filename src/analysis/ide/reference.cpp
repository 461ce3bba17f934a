#include "analysis/ide/reference.h"

#include <algorithm>
#include <span>

#include "analysis/ide/brackets.h"
#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"
#include "base/panic.h"

namespace zandrel::ide {

namespace {

bool encloses(const Span& span, FileId file, std::uint32_t offset) {
  return span.file == file && span.start <= offset && offset <= span.end;
}

// The shortest reference site that encloses the offset, walking back from
// the last site that starts at or before it.
std::optional<Reference> site_at(const world::Unit& unit, FileId file, const world::FileIndex& index,
                                 std::uint32_t offset) {
  const std::vector<world::RefSite>& sites = index.sites;
  const auto after = std::upper_bound(sites.begin(), sites.end(), offset,
                                      [](std::uint32_t o, const world::RefSite& s) { return o < s.start; });
  const world::RefSite* kept = nullptr;
  std::size_t walked = 0;
  for (auto it = after; it != sites.begin() && walked < kMaxSitesWalked; ++walked) {
    const world::RefSite& site = *--it;
    if (offset <= site.end()) {
      if (!kept || site.end() - site.start < kept->end() - kept->start) kept = &site;
    } else if (std::uint64_t{site.end()} + kSiteReach < offset) {
      break;
    }
  }
  if (!kept) return std::nullopt;
  return Reference{unit.id, kept->reference, kept->span_in(file), kept->segment()};
}

// The nearest declaration name at or before the offset that encloses it.
std::optional<DeclarationName> name_at(const world::Unit& unit, const world::FileIndex& index, std::uint32_t offset) {
  if (index.named.empty() || !unit.ast) return std::nullopt;
  const std::vector<ast::Item>& items = unit.ast->items;
  const std::vector<ast::ItemId>& named = index.named;
  const auto after = std::upper_bound(named.begin(), named.end(), offset, [&](std::uint32_t o, ast::ItemId id) {
    return o < checked_at(items, id).name_span.start;
  });
  std::size_t walked = 0;
  for (auto it = after; it != named.begin() && walked < kMaxNamesWalked; ++walked) {
    const ast::ItemId id = *--it;
    const Span& name = checked_at(items, id).name_span;
    if (name.start <= offset && offset <= name.end) return DeclarationName{unit.id, id, name};
  }
  return std::nullopt;
}

// An end label («endfunction : name», «end : blk») that repeats the name of
// the item it closes: a use of that item, answered as the item's name.
std::optional<DeclarationName> end_label_at(const world::Unit& unit, FileId file, std::uint32_t offset) {
  if (!unit.ast) return std::nullopt;
  const std::vector<ast::Item>& items = unit.ast->items;
  // A label a macro body writes (`endfunction : new` in an object macro)
  // stands at the whole of the macro's use, which answers for the macro; a
  // label written in the use's arguments keeps a place of its own.
  const auto from_macro = [&](const Span& span) {
    return std::any_of(unit.macro_uses.begin(), unit.macro_uses.end(),
                       [&](const preproc::MacroUse& use) { return use.span == span || use.use_span == span; });
  };
  for (const ast::EndLabel& label : unit.ast->end_labels) {
    if (!encloses(label.span, file, offset) || label.item >= items.size()) continue;
    if (from_macro(label.span)) continue;
    if (items[label.item].name == label.text) return DeclarationName{unit.id, label.item, label.span};
  }
  return std::nullopt;
}

// The index of the first record whose span encloses the offset; `span_of`
// gives a record's span, or null for a record without one.
template <class Record, class SpanOf>
std::optional<std::uint32_t> first_enclosing(const std::vector<Record>& records, FileId file, std::uint32_t offset,
                                             SpanOf span_of) {
  for (std::size_t i = 0; i < records.size(); ++i)
    if (const Span* span = span_of(records[i]); span && encloses(*span, file, offset))
      return static_cast<std::uint32_t>(i);
  return std::nullopt;
}

// The preprocessor's lists, in their fixed order.
std::optional<ReferenceAt> preprocessor_record_at(const world::Unit& unit, FileId file, std::uint32_t offset) {
  if (auto i = first_enclosing(unit.macro_uses, file, offset, [](const preproc::MacroUse& u) { return &u.span; }))
    return MacroUse{unit.id, unit.macro_uses[*i].span, *i};
  if (auto i = first_enclosing(unit.definition_refs, file, offset, [](const preproc::MacroRef& r) { return &r.span; }))
    return DirectiveMacroName{unit.id, unit.definition_refs[*i].span, *i};
  if (auto i = first_enclosing(unit.macro_defs, file, offset,
                               [](const MacroDefPtr& d) -> const Span* { return d ? &d->site : nullptr; }))
    return MacroDefinition{unit.id, unit.macro_defs[*i]->site, *i};
  if (auto i = first_enclosing(unit.includes, file, offset, [](const preproc::Include& n) { return &n.span; }))
    return Include{unit.id, unit.includes[*i].span, *i};
  return std::nullopt;
}

// The identifier token whose span holds the offset (both ends count).
std::optional<std::size_t> identifier_token_at(std::span<const lexer::Token> tokens, std::uint32_t offset) {
  auto it = std::partition_point(tokens.begin(), tokens.end(),
                                 [&](const lexer::Token& t) { return t.span.end < offset; });
  for (int tried = 0; it != tokens.end() && tried < 2 && it->span.start <= offset; ++tried, ++it)
    if (it->kind == lexer::TokenKind::Ident) return static_cast<std::size_t>(it - tokens.begin());
  return std::nullopt;
}

// A named argument of a call («.with_phase(» in «common.add(d,
// .with_phase(p))»): a use of the called function's or task's argument of
// that name, answered as the argument's name with the binding's span. The
// call is the name before the "(" that opens the binding's list; the binding
// must be one that references of the argument find there
// (`named_argument_sites`), and the call's name is resolved as navigation
// resolves it. None when the callee is not known or has no such argument.
std::optional<DeclarationName> named_argument_at(const world::World& world, const world::Unit& unit,
                                                 const world::FileIndex& index, FileId file, std::uint32_t offset) {
  const vfs::TokenList list = world::file_tokens(world, file);
  if (!list) return std::nullopt;
  const std::span<const lexer::Token> tokens(*list);
  const std::optional<std::size_t> name = identifier_token_at(tokens, offset);
  if (!name || *name == 0 || *name + 1 >= tokens.size() || !is_punct(tokens[*name - 1], ".") ||
      !is_punct(tokens[*name + 1], "("))
    return std::nullopt;
  const std::optional<OpenBracket> open = open_bracket_before(tokens, *name - 1);
  if (!open || open->opener == 0 || !is_punct(tokens[open->opener], "(")) return std::nullopt;
  const lexer::Token& callee_name = tokens[open->opener - 1];
  if (callee_name.kind != lexer::TokenKind::Ident) return std::nullopt;
  const Span binding = tokens[*name].span;
  const std::vector<Span> bindings = named_argument_sites(tokens, callee_name.span, tokens[*name].view());
  if (std::find(bindings.begin(), bindings.end(), binding) == bindings.end()) return std::nullopt;
  const std::optional<Reference> call = site_at(unit, file, index, callee_name.span.start);
  if (!call || call->span != callee_name.span) return std::nullopt;
  const std::optional<Declaration> callee = declaration_of(world, *call);
  const auto* subroutine = callee ? std::get_if<world::ItemRef>(&*callee) : nullptr;
  if (!subroutine) return std::nullopt;
  const std::optional<world::ItemRef> argument = argument_named(world, *subroutine, tokens[*name].view());
  if (!argument) return std::nullopt;
  return DeclarationName{argument->unit, argument->item, binding};
}

std::optional<ReferenceAt> reference_in_unit(const world::World& world, const world::Unit& unit, FileId file,
                                             std::uint32_t offset) {
  const world::FileIndex* index = nullptr;
  if (unit.file_index) {
    if (auto found = unit.file_index->find(file); found != unit.file_index->end()) {
      index = &found->second;
      if (auto site = site_at(unit, file, *index, offset)) return *site;
      if (auto name = name_at(unit, *index, offset)) return *name;
    }
  }
  if (auto label = end_label_at(unit, file, offset)) return *label;
  if (index)
    if (auto argument = named_argument_at(world, unit, *index, file, offset)) return *argument;
  return preprocessor_record_at(unit, file, offset);
}

}  // namespace

world::UnitId unit_of(const ReferenceAt& at) {
  return std::visit([](const auto& r) { return r.unit; }, at);
}

Span span_of(const ReferenceAt& at) {
  return std::visit([](const auto& r) { return r.span; }, at);
}

std::optional<ReferenceAt> reference_at(const world::World& world, FileId file, std::uint32_t offset) {
  for (world::UnitId id : world::units_of_file(world, file)) {
    const world::Unit* unit = world::present_unit(world, id);
    if (!unit) continue;
    if (auto found = reference_in_unit(world, *unit, file, offset)) return found;
  }
  return std::nullopt;
}

namespace {

// What a use in generic code means for each specialisation, when its
// meaning rests on one (`r.idx` through a module's type parameter, `it.data`
// in a generic class); empty otherwise.
std::vector<world::ItemRef> generic_meanings(const world::World& world, const world::Unit& unit, const Reference& r) {
  const ast::ReferencePath& row = checked_at(unit.ast->references, r.reference);
  const auto generic = resolve::generic_member(world, unit.id, row, r.segment);
  if (!generic) return {};
  return resolve::generic_member_targets(world, unit.id, row, r.segment, *generic).members;
}

// What a use means as resolved plainly.
std::optional<world::ItemRef> plain_meaning(const world::World& world, const world::Unit& unit, const Reference& r) {
  const ast::ReferencePath& row = checked_at(unit.ast->references, r.reference);
  if (auto item = resolve::resolve_path(world, unit.id, row, r.segment)) return *item;
  // A clocking item whose signal is not known still names itself.
  return clocking_item_at(world, r);
}

}  // namespace

std::optional<Declaration> declaration_of(const world::World& world, const ReferenceAt& at) {
  const world::Unit& unit = world::unit(world, unit_of(at));
  struct Visitor {
    const world::World& world;
    const world::Unit& unit;

    std::optional<Declaration> operator()(const Reference& r) const {
      ZCHECK(unit.ast, "unit {} has no syntax tree", unit.id);
      // A name in generic code that depends on the specialisation: what it
      // names for the first class a specialisation binds, not the default's
      // guess.
      if (const std::vector<world::ItemRef> generic = generic_meanings(world, unit, r); !generic.empty())
        return generic.front();
      if (auto item = plain_meaning(world, unit, r)) return *item;
      return std::nullopt;
    }
    std::optional<Declaration> operator()(const DeclarationName& d) const { return world::ItemRef{d.unit, d.item}; }
    std::optional<Declaration> operator()(const MacroUse& m) const {
      if (const MacroDefPtr& def = checked_at(unit.macro_uses, m.index).definition) return def;
      return std::nullopt;
    }
    std::optional<Declaration> operator()(const DirectiveMacroName& m) const {
      const preproc::MacroRef& ref = checked_at(unit.definition_refs, m.index);
      if (ref.definition) return ref.definition;
      if (MacroDefPtr only = unique_macro_definition(world, ref.name.view())) return only;
      return std::nullopt;
    }
    std::optional<Declaration> operator()(const MacroDefinition& m) const {
      if (const MacroDefPtr& def = checked_at(unit.macro_defs, m.index)) return def;
      return std::nullopt;
    }
    std::optional<Declaration> operator()(const Include& i) const {
      if (auto file = checked_at(unit.includes, i.index).file) return *file;
      return std::nullopt;
    }
  };
  return std::visit(Visitor{world, unit}, at);
}

std::vector<Declaration> declarations_of(const world::World& world, const ReferenceAt& at, bool each_binding) {
  const auto* use = std::get_if<Reference>(&at);
  if (!use) {
    const std::optional<Declaration> target = declaration_of(world, at);
    if (!target) return {};
    return {*target};
  }
  const world::Unit& unit = world::unit(world, use->unit);
  ZCHECK(unit.ast, "unit {} has no syntax tree", unit.id);
  std::vector<Declaration> out;
  // A name in generic code means a member of each type the specialisations
  // bind (`r.idx` in a module handed `rule_a_t` by one instance and
  // `rule_b_t` by another): each of them.
  const std::vector<world::ItemRef> generic = generic_meanings(world, unit, *use);
  if (each_binding && generic.size() > 1) {
    for (const world::ItemRef& member : generic) out.emplace_back(member);
    return out;
  }
  const resolve::OptRef found = generic.empty() ? plain_meaning(world, unit, *use) : resolve::OptRef(generic.front());
  for (const world::ItemRef& meant : elab::generate_branch_meanings(world, use->unit, use->reference, use->segment, found))
    out.emplace_back(meant);
  return out;
}

std::optional<world::ItemRef> clocking_item_at(const world::World& world, const ReferenceAt& at) {
  const auto* use = std::get_if<Reference>(&at);
  if (!use) return std::nullopt;
  const world::Unit& unit = world::unit(world, use->unit);
  if (!unit.file_index || !unit.ast) return std::nullopt;
  const auto found = unit.file_index->find(use->span.file);
  if (found == unit.file_index->end()) return std::nullopt;
  const auto name = name_at(unit, found->second, use->span.start);
  if (!name || name->span != use->span) return std::nullopt;
  const ast::Item& item = checked_at(unit.ast->items, name->item);
  if (!item.has_parent() || checked_at(unit.ast->items, item.parent).kind != ast::ItemKind::ClockingBlock)
    return std::nullopt;
  return world::ItemRef{name->unit, name->item};
}

std::optional<Declaration> queried_declaration(const world::World& world, const ReferenceAt& at) {
  if (auto own = clocking_item_at(world, at)) return *own;
  return declaration_of(world, at);
}

std::optional<Declaration> declaration_at(const world::World& world, FileId file, std::uint32_t offset) {
  const auto found = reference_at(world, file, offset);
  if (!found) return std::nullopt;
  return declaration_of(world, *found);
}

std::optional<world::ItemRef> argument_named(const world::World& world, const world::ItemRef& subroutine,
                                             std::string_view name) {
  const ast::Item& item = world::item(world, subroutine.unit, subroutine.item);
  if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) return std::nullopt;
  const ast::Ast& ast = *world::unit(world, subroutine.unit).ast;
  for (const ast::ItemId child : item.children)
    if (checked_at(ast.items, child).kind == ast::ItemKind::Argument && ast.items[child].name == name)
      return world::ItemRef{subroutine.unit, child};
  return std::nullopt;
}

MacroDefPtr unique_macro_definition(const world::World& world, std::string_view name) {
  if (!world.indexes || world.indexes->macros.empty()) return nullptr;
  const auto found = world.indexes->macros.find(name);
  if (found == world.indexes->macros.end() || found->second.empty()) return nullptr;
  const std::vector<MacroDefPtr>& defs = found->second;
  const MacroDefPtr& first = defs.front();
  if (!first) return nullptr;
  for (const MacroDefPtr& def : defs)
    if (!def || def->site != first->site) return nullptr;
  return first;
}

}  // namespace zandrel::ide
