// Outline of one item, and the class outline: own members in groups, the
// members inherited from user base classes, override and hiding marks, and
// the UVM library class the ancestry reaches.
#include <algorithm>
#include <array>

#include "analysis/ide/structure/structure.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::structure {

namespace {

using ast::ItemKind;
using world::ItemRef;

constexpr std::size_t kMaxAncestry = 32;
constexpr std::size_t kMaxInheritedNodes = 2000;

constexpr std::array<std::string_view, 8> kClassGroupOrder = {
    "Parameters", "Typedefs", "Fields", "Constraints", "Covergroups", "Methods", "Classes", "Other"};

std::string_view class_group(ItemKind kind) {
  switch (kind) {
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
      return "Classes";
    case ItemKind::Function:
    case ItemKind::Task:
      return "Methods";
    case ItemKind::Variable:
      return "Fields";
    case ItemKind::Parameter:
    case ItemKind::Localparam:
    case ItemKind::TypeParameter:
      return "Parameters";
    case ItemKind::Typedef:
    case ItemKind::Struct:
    case ItemKind::Enum:
      return "Typedefs";
    case ItemKind::Constraint:
      return "Constraints";
    case ItemKind::Covergroup:
      return "Covergroups";
    default:
      return "Other";
  }
}

bool outline_is_subroutine(const ast::Item& item) {
  return item.kind == ItemKind::Function || item.kind == ItemKind::Task;
}

const ast::Ast& outline_ast(const world::World& world, world::UnitId unit) { return *world::unit(world, unit).ast; }

std::vector<StructureNode> outline_children(OutlineContext& context, const ast::Item& item) {
  std::vector<StructureNode> out;
  for (ast::ItemId child : item.children) {
    std::vector<StructureNode> nodes = outline(context, child);
    std::move(nodes.begin(), nodes.end(), std::back_inserter(out));
  }
  return out;
}

// Whether `cls` declares a function or task named `name`.
bool declares_subroutine(const world::World& world, ItemRef cls, std::string_view name) {
  const ast::Ast& ast = outline_ast(world, cls.unit);
  for (ast::ItemId id : ast::lookup(ast, cls.item, name))
    if (outline_is_subroutine(ast.items[id])) return true;
  return false;
}

std::string class_name(const world::World& world, ItemRef cls) {
  return world::item(world, cls.unit, cls.item).name.str();
}

// The user base classes of a class, nearest first, and the UVM library class
// the ancestry stopped at.
struct Ancestry {
  std::vector<ItemRef> bases;
  std::optional<ItemRef> uvm;
};

Ancestry class_ancestry(OutlineContext& context, ItemRef cls) {
  Ancestry out;
  for (const ItemRef& base : resolve::chain_classes(context.world, cls, kMaxAncestry, 1)) {
    if (views::in_uvm_pkg(context.world, base)) {
      out.uvm = base;
      break;
    }
    out.bases.push_back(base);
  }
  if (out.bases.size() == kMaxAncestry) context.truncated = true;
  return out;
}

// Whether a base's member may be listed under a derived class.
bool inheritable(OutlineContext& context, ItemRef base, const ast::Item& member) {
  if (member.kind != ItemKind::Function && member.kind != ItemKind::Task && member.kind != ItemKind::Variable)
    return false;
  if (member.flags & (ast::ItemFlags::kLocal | ast::ItemFlags::kOutOfBlock)) return false;
  if (member.name.empty() || member.name == "new") return false;
  if (member.flags & ast::ItemFlags::kNotInSource) {
    const std::optional<std::string> macro = macro_at(context, base.unit, member.span.file, member.span.start);
    if (!macro || macro->starts_with("uvm_")) return false;
  }
  return true;
}

struct ClassOutline {
  OutlineContext& context;
  ItemRef cls;
  GroupMap own;
  std::vector<std::pair<std::string, std::size_t>> own_methods;  // name, position in "Methods"
  boost::unordered_flat_map<std::string, std::string> overrides;  // method name → declaring class
  std::size_t inherited = 0;
  std::vector<StructureNode> inherited_groups;

  void own_members() {
    const ast::Ast& ast = outline_ast(context.world, cls.unit);
    for (ast::ItemId child : ast.items[cls.item].children) {
      const ast::Item& member = ast.items[child];
      if (member.flags & ast::ItemFlags::kOutOfBlock) continue;
      const std::string_view title = class_group(member.kind);
      for (StructureNode& node : outline(context, child)) {
        if (title == "Methods") {
          const auto methods = own.find(title);
          own_methods.emplace_back(node.name, methods == own.end() ? 0 : methods->second.size());
        }
        group_push(own, title, std::move(node));
      }
    }
  }

  // The inherited members of one base, with the marks of their methods.
  void inherit_from(std::span<const ItemRef> from_base, std::optional<ItemRef> uvm) {
    const ItemRef base = from_base.front();
    const ast::Ast& ast = outline_ast(context.world, base.unit);
    const std::string base_name = class_name(context.world, base);
    const std::vector<ItemRef> chain(from_base.begin(), from_base.end());
    std::vector<StructureNode> made;
    for (ast::ItemId child : ast.items[base.item].children) {
      const ast::Item& member = ast.items[child];
      if (!inheritable(context, base, member)) continue;
      if (inherited >= kMaxInheritedNodes || context.budget == 0) {
        context.truncated = true;
        break;
      }
      --context.budget;
      ++inherited;
      StructureNode node = item_node(context.world, base.unit, child, base_name);
      if (outline_is_subroutine(member)) {
        const auto declared = overrides.find(member.name.str());
        if (declared != overrides.end()) {
          const bool is_virtual = is_virtual_in(context.world, chain, uvm, member.name.view());
          node.mark = (is_virtual ? "overridden in " : "hidden in ") + declared->second;
        }
      }
      made.push_back(std::move(node));
    }

    // The nearest base that declares an own method's name decides its mark.
    const auto methods = own.find(std::string_view("Methods"));
    if (methods != own.end()) {
      for (const auto& [name, position] : own_methods) {
        if (position >= methods->second.size() || methods->second[position].mark) continue;
        if (!declares_subroutine(context.world, base, name)) continue;
        const bool is_virtual = is_virtual_in(context.world, chain, uvm, name);
        methods->second[position].mark = (is_virtual ? "overrides " : "hides ") + base_name + "::" + name;
      }
    }

    boost::unordered_flat_set<std::string> names;
    subroutine_names(ast, ast.items[base.item].children, names);
    for (const std::string& name : names) overrides.insert_or_assign(name, base_name);

    if (!made.empty()) {
      StructureNode group = group_node("Inherited from " + base_name, std::move(made));
      group.collapsed = true;
      inherited_groups.push_back(std::move(group));
    }
  }

  std::vector<StructureNode> run() {
    const resolve::session_guard session(context.world);
    own_members();
    const Ancestry ancestry = class_ancestry(context, cls);
    detail_texts(own_methods, class_name(context.world, cls), overrides);
    for (std::size_t b = 0; b < ancestry.bases.size(); ++b)
      inherit_from(std::span<const ItemRef>(ancestry.bases).subspan(b), ancestry.uvm);

    std::vector<StructureNode> children = collect_groups(std::move(own), kClassGroupOrder);
    std::move(inherited_groups.begin(), inherited_groups.end(), std::back_inserter(children));
    if (ancestry.uvm) {
      StructureNode base;
      base.kind = "base";
      base.name = "extends " + class_name(context.world, *ancestry.uvm);
      base.detail = "UVM";
      base.target = ide::item_location(context.world, ancestry.uvm->unit, ancestry.uvm->item);
      children.push_back(std::move(base));
    }
    return children;
  }
};

// An unnamed generate block, or one whose implicit name begins with "genblk",
// stands for its members.
bool flattened_generate(const ast::Item& item) {
  if (item.kind != ItemKind::GenerateBlock) return false;
  return item.name.empty() || ((item.flags & ast::ItemFlags::kNotInSource) && item.name.view().starts_with("genblk"));
}

}  // namespace

bool stands_for_members(const ast::Item& item) { return flattened_generate(item); }

std::vector<StructureNode> outline(OutlineContext& context, ast::ItemId id) {
  const world::World& world = context.world;
  const ast::Ast& ast = outline_ast(world, context.unit);
  const ast::Item& item = checked_at(ast.items, id);

  if (item.flags & ast::ItemFlags::kOutOfBlock) {
    const resolve::OptRef cls = resolve::class_of_method_body(world, context.unit, id);
    if (cls && world::item(world, cls->unit, cls->item).name_span.file == context.file) return {};
  }

  if (flattened_generate(item)) return outline_children(context, item);

  const bool written_generate = item.kind == ItemKind::GenerateBlock && !(item.flags & ast::ItemFlags::kNotInSource);
  std::optional<std::string> macro;
  if (!written_generate && (item.flags & ast::ItemFlags::kNotInSource)) {
    macro = macro_at(context, context.unit, item.span.file, item.span.start);
    if (!macro || macro->starts_with("uvm_")) return {};
  }

  if (item.kind != ItemKind::GenerateBlock && item.kind != ItemKind::Block && item.name_span.file != context.file)
    return {};

  if (item.name.empty()) {
    switch (item.kind) {
      case ItemKind::Struct:
      case ItemKind::Enum:
      case ItemKind::GenerateBlock:
      case ItemKind::Block:
        return outline_children(context, item);
      default:
        return {};
    }
  }

  if (context.budget == 0) {
    context.truncated = true;
    return {};
  }
  --context.budget;
  StructureNode node = item_node(world, context.unit, id, std::nullopt);

  switch (item.kind) {
    case ItemKind::Module:
    case ItemKind::Interface:
    case ItemKind::Program:
    case ItemKind::Checker:
    case ItemKind::GenerateBlock:
      node.children = element_outline(context, id);
      break;
    case ItemKind::Package:
      node.children = package_outline(context, id);
      break;
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
      node.children = ClassOutline{context, ItemRef{context.unit, id}, {}, {}, {}, 0, {}}.run();
      break;
    case ItemKind::Covergroup:
      node.children = outline_children(context, item);
      break;
    default:
      break;
  }

  if (macro) node.detail = "from `" + *macro;
  std::vector<StructureNode> out;
  out.push_back(std::move(node));
  return out;
}

MacroUseIndex build_macro_use_index(const world::Unit& unit) {
  MacroUseIndex index;
  index.entries.reserve(unit.macro_uses.size());
  for (std::size_t u = 0; u < unit.macro_uses.size(); ++u) {
    const Span& s = unit.macro_uses[u].use_span;
    index.entries.push_back({s.file, s.start, s.end, static_cast<std::uint32_t>(u)});
    index.longest = std::max(index.longest, s.end > s.start ? s.end - s.start : 0u);
  }
  std::stable_sort(index.entries.begin(), index.entries.end(), [](const MacroUseEntry& a, const MacroUseEntry& b) {
    return a.file != b.file ? a.file < b.file : a.start < b.start;
  });
  return index;
}

std::optional<std::string> macro_at(OutlineContext& context, world::UnitId unit_id, FileId file,
                                    std::uint32_t offset) {
  const world::Unit& unit = world::unit(context.world, unit_id);
  std::shared_ptr<const MacroUseIndex> index;
  {
    const std::lock_guard lock(context.macro_guard);
    auto& cached = context.macro_indexes[unit_id];
    if (!cached) cached = std::make_shared<const MacroUseIndex>(build_macro_use_index(unit));
    index = cached;
  }
  const std::vector<MacroUseEntry>& entries = index->entries;
  // The first entry past (file, offset); the walk goes back from the one before.
  auto it = std::upper_bound(entries.begin(), entries.end(), std::pair{file, offset},
                             [](const std::pair<FileId, std::uint32_t>& key, const MacroUseEntry& e) {
                               return key.first != e.file ? key.first < e.file : key.second < e.start;
                             });
  const MacroUseEntry* best = nullptr;
  while (it != entries.begin()) {
    --it;
    if (it->file != file) break;
    const std::uint64_t reach = static_cast<std::uint64_t>(it->start) + index->longest;
    if (reach < offset) break;
    if (it->end < offset) continue;
    if (!best || it->end - it->start <= best->end - best->start) best = &*it;
  }
  if (!best) return std::nullopt;
  return checked_at(unit.macro_uses, best->use).name.str();
}

bool is_virtual_in(const world::World& world, std::vector<world::ItemRef> classes,
                   std::optional<world::ItemRef> further, std::string_view name) {
  if (further && classes.size() < kMaxAncestry) {
    // The chain is the first class's: a base bound through a type
    // parameter is bound there.
    const ItemRef view = classes.empty() ? *further : classes.front();
    const std::size_t at = resolve::base_chain(world, view)->find(world, *further).value_or(0);
    for (const ItemRef& base : resolve::chain_classes(world, at == 0 ? *further : view, kMaxAncestry - classes.size(),
                                                      at))
      classes.push_back(base);
  }
  for (const ItemRef& cls : classes) {
    const ast::Ast& ast = outline_ast(world, cls.unit);
    for (ast::ItemId id : ast::lookup(ast, cls.item, name)) {
      const ast::Item& member = ast.items[id];
      if (outline_is_subroutine(member) && (member.flags & ast::ItemFlags::kVirtual)) return true;
    }
  }
  return false;
}

}  // namespace zandrel::structure
