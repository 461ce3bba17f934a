// Class ancestry: the walk up a class's extends clauses to the UVM roots,
// through name resolution's base chain, which crosses a class whose base is
// one of its own type parameters (class C #(type BASE = uvm_object) extends
// BASE) with the value the classes below it give that parameter. Also the
// class of a method, the UVM phase names, and the filing of component paths
// under their classes for the configuration views.
#include <algorithm>
#include <array>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/views/views.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/resolve/session.h"

namespace zandrel::facts {

namespace {

using world::ItemRef;

std::uint64_t ancestry_key(UnitId unit, ast::ItemId item) { return (std::uint64_t{unit} << 32) | item; }

std::optional<UvmRootKind> ancestry_root_of(const World& world, ItemRef cls) {
  if (!views::in_uvm_pkg(world, cls)) return std::nullopt;
  const std::string_view name = world::item(world, cls.unit, cls.item).name.view();
  if (name == "uvm_object") return UvmRootKind::Object;
  if (name == "uvm_component") return UvmRootKind::Component;
  if (name == "uvm_port_base") return UvmRootKind::Port;
  return std::nullopt;
}

ClassAncestry compute_class_ancestry(const World& world, UnitId unit, ast::ItemId cls) {
  const resolve::session_guard session(world);
  ClassAncestry out;
  const ast::Item& c = world::item(world, unit, cls);
  out.is_virtual = (c.flags & ast::ItemFlags::kVirtual) != 0;
  out.parameterized = std::any_of(c.children.begin(), c.children.end(), [&](ast::ItemId child) {
    return (world::item(world, unit, child).flags & ast::ItemFlags::kParameterPort) != 0;
  });

  std::vector<ItemRef> chain{{unit, cls}};
  // A class may come twice, bound otherwise (a mixin over itself): a cycle
  // is a class that comes back bound by the same value list.
  struct Met {
    world::DeclKey key;
    const ast::Specialisation* list;
    bool operator==(const Met&) const = default;
  };
  std::vector<Met> visited{{resolve::declaration_key(world, unit, cls), nullptr}};
  std::optional<UvmRootKind> root;
  std::optional<std::string_view> failure;
  std::shared_ptr<const resolve::BaseChain> walked = resolve::base_chain(world, chain.front());
  std::size_t at = 0;
  for (;;) {
    const ItemRef k = walked->links[at].cls;
    if (!root) {
      root = ancestry_root_of(world, k);
      if (root == UvmRootKind::Port) break;  // its base is a type parameter, not followed
    }
    if (!world::item(world, k.unit, k.item).base()) break;
    if (at + 1 >= walked->links.size()) {
      if (walked->again) {
        failure = kCyclicBaseClasses;
        break;
      }
      // The chain walk stops at its link limit: on from its last class.
      if (walked->links.size() <= resolve::kMaxBaseDepth || at == 0) {
        failure = kUnresolvedBaseClass;
        break;
      }
      walked = resolve::base_chain(world, k);
      at = 0;
      continue;
    }
    const resolve::ChainLink& next = walked->links[at + 1];
    const Met met{resolve::declaration_key(world, next.cls.unit, next.cls.item), next.specialisation};
    if (std::find(visited.begin(), visited.end(), met) != visited.end()) {
      failure = kCyclicBaseClasses;
      break;
    }
    visited.push_back(met);
    if (chain.size() >= kMaxAncestryChain) {
      failure = kBasesTooDeep;
      break;
    }
    chain.push_back(next.cls);
    ++at;
  }

  if (failure) {
    out.chain = *failure;
    out.uvm_root = root ? std::variant<UvmRootKind, std::string_view>(*root) : *failure;
  } else {
    out.chain = std::move(chain);
    out.uvm_root = root.value_or(UvmRootKind::None);
  }
  return out;
}

struct PhaseRow {
  std::string_view name;
  PhaseKind kind;
};

constexpr std::array<PhaseRow, 21> kUvmPhases = {{
    {"build_phase", PhaseKind::Function},
    {"connect_phase", PhaseKind::Function},
    {"end_of_elaboration_phase", PhaseKind::Function},
    {"start_of_simulation_phase", PhaseKind::Function},
    {"run_phase", PhaseKind::Task},
    {"pre_reset_phase", PhaseKind::Task},
    {"reset_phase", PhaseKind::Task},
    {"post_reset_phase", PhaseKind::Task},
    {"pre_configure_phase", PhaseKind::Task},
    {"configure_phase", PhaseKind::Task},
    {"post_configure_phase", PhaseKind::Task},
    {"pre_main_phase", PhaseKind::Task},
    {"main_phase", PhaseKind::Task},
    {"post_main_phase", PhaseKind::Task},
    {"pre_shutdown_phase", PhaseKind::Task},
    {"shutdown_phase", PhaseKind::Task},
    {"post_shutdown_phase", PhaseKind::Task},
    {"extract_phase", PhaseKind::Function},
    {"check_phase", PhaseKind::Function},
    {"report_phase", PhaseKind::Function},
    {"final_phase", PhaseKind::Function},
}};

// The node and its base classes: this many classes at most.
constexpr std::uint32_t kPathClassLevels = 33;

void ancestry_file_node(const World& world, const views::ComponentNode& node, ClassPathTable& table,
                        bool& truncated) {
  truncated = truncated || node.truncated;
  if (node.created_class) {
    const bool flag = !node.count && node.path_exact;
    for (const ItemRef& current : resolve::chain_classes(world, views::created_seen(node), kPathClassLevels)) {
      const ItemRef proto = resolve::prototype_of(world, current.unit, current.item);
      const world::DeclKey key = resolve::declaration_key(world, proto.unit, proto.item);
      std::vector<ClassPathEntry>& list = table[key];
      if (list.size() >= kMaxPathsPerClass) {
        truncated = true;  // a full list stops nothing: the bases above still get the path
      } else {
        list.push_back({node.path, flag});
      }
    }
  }
  for (const views::ComponentNode& child : node.children) ancestry_file_node(world, child, table, truncated);
}

}  // namespace

std::shared_ptr<const ClassAncestry> class_ancestry(const World& world, UnitId unit, ast::ItemId cls) {
  const std::shared_ptr<LintCaches> caches = lint_caches(world);
  const std::uint64_t key = ancestry_key(unit, cls);
  if (caches) {
    std::lock_guard lock(caches->ancestry_lock);
    if (auto it = caches->ancestry.find(key); it != caches->ancestry.end()) return it->second;
  }
  auto made = std::make_shared<const ClassAncestry>(compute_class_ancestry(world, unit, cls));
  if (!caches) return made;
  std::lock_guard lock(caches->ancestry_lock);
  return caches->ancestry.try_emplace(key, std::move(made)).first->second;
}

std::optional<world::ItemRef> method_class(const World& world, UnitId unit, ast::ItemId item) {
  const ast::Item& it = world::item(world, unit, item);
  if (it.has_parent() && resolve::is_class_kind(world::item(world, unit, it.parent).kind))
    return world::ItemRef{unit, it.parent};
  return resolve::class_of_method_body(world, unit, item);
}

PhaseKind uvm_phase(std::string_view name) {
  for (const PhaseRow& row : kUvmPhases)
    if (row.name == name) return row.kind;
  return PhaseKind::None;
}

void class_flag_with_bases(const World& world, const views::ComponentNode& node, ClassPathTable& table,
                           bool& truncated) {
  const resolve::session_guard session(world);
  ancestry_file_node(world, node, table, truncated);
}

}  // namespace zandrel::facts
