// The global indexes of a snapshot and its file-to-units map, rebuilt whole
// whenever the units change. They refer into the units' syntax trees by
// (unit, item) and share macro definitions; they never copy items.
#include <algorithm>

#include "analysis/world/world.h"

namespace zandrel::world {

namespace {

using ast::ItemKind;

bool is_design_element(ItemKind k) {
  return k == ItemKind::Module || k == ItemKind::Interface || k == ItemKind::Program || k == ItemKind::Checker ||
         k == ItemKind::Primitive || k == ItemKind::Config;
}

void append(ItemRefMap& map, const SmallStr& name, ItemRef ref) {
  auto it = map.find(name);
  if (it == map.end()) it = map.emplace(name, std::vector<ItemRef>{}).first;
  it->second.push_back(ref);
}

void append_macro(MacroIndex& map, const MacroDefPtr& def) {
  auto it = map.find(def->name);
  if (it == map.end()) it = map.emplace(def->name, std::vector<MacroDefPtr>{}).first;
  it->second.push_back(def);
}

// Files a class under the last segment of a base written as a name reference.
void add_base(GlobalIndexes& out, const Ast& ast, const ast::TypeRef& base, ItemRef cls) {
  if (!base.has_reference() || base.reference >= ast.references.size()) return;
  const auto& segments = ast.references[base.reference].segments;
  if (segments.empty()) return;
  append(out.subclasses, segments.back().text, cls);
}

// Files a typedef under the last segment of the type it names.
void add_alias(GlobalIndexes& out, const Ast& ast, const ast::TypeRef& type, ItemRef typedef_item) {
  if (!type.has_reference() || type.reference >= ast.references.size()) return;
  const auto& segments = ast.references[type.reference].segments;
  if (segments.empty()) return;
  append(out.type_aliases, segments.back().text, typedef_item);
}

// An enum literal declared at compilation-unit scope: above it only enums and
// typedefs up to the root item, and at least one of them.
bool literal_at_unit_scope(const Ast& ast, const ast::Item& literal) {
  if (!literal.has_parent() || literal.parent == 0) return false;
  ast::ItemId at = literal.parent;
  while (at != ast::kNoItem && at < ast.items.size()) {
    const ast::Item& a = ast.items[at];
    if (a.kind != ItemKind::Enum && a.kind != ItemKind::Typedef) return at == 0;
    at = a.parent;
  }
  return false;
}

void sort_lists(ItemRefMap& map, const UnitSortKeys& keys) {
  for (auto& [name, list] : map) {
    if (list.size() < 2) continue;
    std::sort(list.begin(), list.end(),
              [&keys](const ItemRef& a, const ItemRef& b) { return index_entry_less(keys, a, b); });
  }
}

}  // namespace

void build_indexes(World& world) {
  auto out = std::make_shared<GlobalIndexes>();
  auto file_units = std::make_shared<FileUnits>();

  for (const SharedUnit& slot : world.units) {
    if (!slot) continue;
    const Unit& u = *slot;
    const Ast& ast = *u.ast;
    for (FileId f : u.read_files) (*file_units)[f].push_back(u.id);

    if (u.kind == UnitKind::Build && !ast.items.empty()) {
      for (const ast::Import& imp : ast.items[0].imports())
        out->unit_imports.push_back(UnitImport{imp.package, imp.member, u.invocation, u.id});
    }
    for (const ast::BindTarget& bind : ast.bind_targets) append(out->bind_instances, bind.target, {u.id, bind.instance});

    if (!ast.items.empty()) {
      for (ast::ItemId child : ast.items[0].children) {
        const ast::Item& it = ast.items[child];
        if (it.name.empty() || (it.flags & ast::ItemFlags::kOutOfBlock)) continue;
        const ItemRef ref{u.id, child};
        if (is_design_element(it.kind)) {
          append(out->design_elements, it.name, ref);
        } else if (it.kind == ItemKind::Package) {
          append(out->packages, it.name, ref);
          if (u.kind == UnitKind::BuiltIn && it.name == "std") out->std_package = ref;
        } else {
          append(out->unit_scope_names, it.name, ref);
        }
      }
    }
    for (ast::ItemId id = 0; id < ast.items.size(); ++id) {
      const ast::Item& it = ast.items[id];
      if (it.kind == ItemKind::EnumItem) {
        if (!it.name.empty() && literal_at_unit_scope(ast, it)) append(out->unit_scope_names, it.name, {u.id, id});
      } else if (it.kind == ItemKind::TypeParameter) {
        if (u.kind != UnitKind::BuiltIn) out->type_parameters = true;
        if (it.has_parent() && (ast.items[it.parent].kind == ItemKind::Class ||
                                ast.items[it.parent].kind == ItemKind::InterfaceClass))
          out->generic_classes.insert(generic_class_key({u.id, it.parent}));
      } else if (it.kind == ItemKind::Typedef) {
        if (it.declared_type && !it.name.empty()) add_alias(*out, ast, *it.declared_type, {u.id, id});
      } else if (it.kind == ItemKind::Class || it.kind == ItemKind::InterfaceClass) {
        const ItemRef cls{u.id, id};
        if (const auto& base = it.base()) add_base(*out, ast, *base, cls);
        for (const ast::TypeRef& b : it.extra_bases()) add_base(*out, ast, b, cls);
      }
    }
    for (const MacroDefPtr& def : u.macro_defs)
      if (def) append_macro(out->macros, def);
  }
  if (world.project) {
    for (const MacroTable& table : world.project->define_tables)
      for (const MacroDefPtr& def : macro_table::definitions(table)) append_macro(out->macros, def);
  }

  const UnitSortKeys keys = unit_sort_keys(world);
  sort_lists(out->packages, keys);
  sort_lists(out->design_elements, keys);
  sort_lists(out->unit_scope_names, keys);

  world.indexes = std::move(out);
  world.file_units = std::move(file_units);
  // Everything computed over the old units is dropped; the skipped-region
  // cell follows its own rule.
  reset_lazy_cells(world, /*skipped_regions=*/false);
}

}  // namespace zandrel::world
