// Class ancestry: the walk up a class's extends clauses to the UVM roots,
// through name resolution and through the idiom of a class whose base is one
// of its own type parameters (class C #(type BASE = uvm_object) extends
// BASE), whose actual value is read from the extends text of the class that
// extends C. Also the class of a method, the UVM phase names, and the filing
// of component paths under their classes for the configuration views.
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

bool ancestry_is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view ancestry_trim(std::string_view text) {
  while (!text.empty() && ancestry_is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ancestry_is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The arguments of the first "#(" list of an extends text, split at commas
// of depth 0; none when no "#" is followed by "(".
std::optional<std::vector<std::string>> ancestry_split_arguments(std::string_view text) {
  std::size_t at = text.find('#');
  if (at == std::string_view::npos) return std::nullopt;
  ++at;
  while (at < text.size() && ancestry_is_space(text[at])) ++at;
  if (at >= text.size() || text[at] != '(') return std::nullopt;
  std::vector<std::string> args(1);
  int depth = 0;
  for (++at; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      args.emplace_back();
      continue;
    }
    args.back() += c;
  }
  return args;
}

// The actual value of the type parameter `name` at position `position` in
// the extends text of the deriving class, when the text gives one.
std::optional<std::string> ancestry_actual_argument(std::string_view extends_text, std::string_view name,
                                                    std::size_t position) {
  const std::optional<std::vector<std::string>> args = ancestry_split_arguments(extends_text);
  if (!args) return std::nullopt;
  const bool named = std::any_of(args->begin(), args->end(),
                                 [](const std::string& a) { return ancestry_trim(a).starts_with('.'); });
  if (!named) {
    if (position >= args->size()) return std::nullopt;
    return std::string(ancestry_trim((*args)[position]));
  }
  for (const std::string& arg : *args) {
    std::string_view a = ancestry_trim(arg);
    if (!a.starts_with('.')) continue;
    a.remove_prefix(1);
    while (!a.empty() && ancestry_is_space(a.front())) a.remove_prefix(1);
    const std::size_t open = a.find('(');
    if (open == std::string_view::npos) continue;
    if (ancestry_trim(a.substr(0, open)) != name) continue;
    std::string_view value = a.substr(open + 1);
    while (!value.empty() && ancestry_is_space(value.back())) value.remove_suffix(1);
    while (!value.empty() && value.back() == ')') value.remove_suffix(1);
    return std::string(ancestry_trim(value));
  }
  return std::nullopt;
}

// The leading run of a type text that can name a class: letters, digits,
// "_", "$" and ":".
std::string_view ancestry_name_run(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size()) {
    const char c = text[n];
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '$' || c == ':';
    if (!word) break;
    ++n;
  }
  return text.substr(0, n);
}

// The class that a type text names when looked up from `scope`.
std::optional<ItemRef> ancestry_class_named(const World& world, ItemRef scope, std::string_view text) {
  const std::string_view run = ancestry_name_run(text);
  if (run.empty()) return std::nullopt;
  std::optional<ItemRef> found;
  if (const std::size_t sep = run.rfind("::"); sep != std::string_view::npos) {
    const std::optional<ItemRef> outer = resolve::lookup_name(world, scope.unit, scope.item, run.substr(0, sep));
    if (!outer) return std::nullopt;
    const world::Unit& unit = world::unit(world, outer->unit);
    const std::span<const ast::ItemId> hits = ast::lookup(*unit.ast, outer->item, run.substr(sep + 2));
    if (hits.empty()) return std::nullopt;
    found = ItemRef{outer->unit, hits.front()};
  } else {
    found = resolve::lookup_name(world, scope.unit, scope.item, run);
  }
  if (!found) return std::nullopt;
  const std::optional<ItemRef> target = resolve::follow_typedef(world, found->unit, found->item);
  if (!target || !resolve::is_class_kind(world::item(world, target->unit, target->item).kind)) return std::nullopt;
  return target;
}

// The base of K when K extends one of its own type parameters: the actual
// argument that D (the class that extends K, if any) gives for it, else its
// default.
std::optional<ItemRef> ancestry_parameter_base(const World& world, ItemRef k, std::optional<ItemRef> d) {
  const ast::Item& k_item = world::item(world, k.unit, k.item);
  const std::optional<ast::TypeRef>& written = k_item.base();
  if (!written) return std::nullopt;
  const std::optional<ItemRef> t = resolve::resolve_type_ref(world, k.unit, *written);
  if (!t || t->unit != k.unit) return std::nullopt;
  const ast::Item& t_item = world::item(world, t->unit, t->item);
  if (t_item.kind != ast::ItemKind::TypeParameter || t_item.parent != k.item) return std::nullopt;

  std::optional<std::size_t> position;
  std::size_t index = 0;
  for (ast::ItemId child : k_item.children) {
    if ((world::item(world, k.unit, child).flags & ast::ItemFlags::kParameterPort) == 0) continue;
    if (child == t->item) {
      position = index;
      break;
    }
    ++index;
  }
  if (!position) return std::nullopt;

  if (d) {
    const std::optional<ast::TypeRef>& d_base = world::item(world, d->unit, d->item).base();
    if (d_base) {
      if (std::optional<std::string> actual = ancestry_actual_argument(d_base->text.view(), t_item.name.view(), *position))
        return ancestry_class_named(world, *d, *actual);
    }
  }
  return ancestry_class_named(world, k, t_item.value_text.view());
}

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
  boost::unordered_flat_set<world::DeclKey, world::DeclKeyHash> visited{resolve::declaration_key(world, unit, cls)};
  std::optional<UvmRootKind> root;
  std::optional<std::string_view> failure;
  ItemRef k{unit, cls};
  for (;;) {
    if (!root) {
      root = ancestry_root_of(world, k);
      if (root == UvmRootKind::Port) break;  // its base is a type parameter, not followed
    }
    if (!world::item(world, k.unit, k.item).base()) break;
    const std::optional<ItemRef> d = chain.size() >= 2 ? std::optional<ItemRef>(chain[chain.size() - 2]) : std::nullopt;
    std::optional<ItemRef> next = resolve::base_class(world, k.unit, k.item);
    if (!next) next = ancestry_parameter_base(world, k, d);
    if (!next) {
      failure = kUnresolvedBaseClass;
      break;
    }
    if (!visited.insert(resolve::declaration_key(world, next->unit, next->item)).second) {
      failure = kCyclicBaseClasses;
      break;
    }
    if (chain.size() >= kMaxAncestryChain) {
      failure = kBasesTooDeep;
      break;
    }
    chain.push_back(*next);
    k = *next;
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
    std::optional<ItemRef> current = node.created_class;
    for (std::uint32_t level = 0; level < kPathClassLevels && current; ++level) {
      const ItemRef proto = resolve::prototype_of(world, current->unit, current->item);
      const world::DeclKey key = resolve::declaration_key(world, proto.unit, proto.item);
      std::vector<ClassPathEntry>& list = table[key];
      if (list.size() >= kMaxPathsPerClass) {
        truncated = true;  // a full list stops nothing: the bases above still get the path
      } else {
        list.push_back({node.path, flag});
      }
      current = resolve::base_class(world, current->unit, current->item);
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
