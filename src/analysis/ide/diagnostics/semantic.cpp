// Semantic problems of one file in one compile unit: every name reference is
// checked once, from its first segment, and reported only where the analysis
// can be sure the name is missing.
#include <algorithm>
#include <array>
#include <mutex>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"
#include "base/allocator.h"

namespace zandrel::diagnostics {

namespace {

using ast::ContextKind;
using ast::ItemFlags;
using ast::ItemId;
using ast::ItemKind;
using resolve::OptRef;
using world::ItemRef;
using world::UnitId;

constexpr std::array<std::string_view, 9> kRandomizeMethods = {
    "new",           "srandom",       "randomize",      "rand_mode",       "get_randstate",
    "set_randstate", "pre_randomize", "post_randomize", "constraint_mode",
};

constexpr std::array<std::string_view, 8> kCovergroupMethods = {
    "stop", "start", "sample", "option", "type_option", "get_coverage", "set_inst_name", "get_inst_coverage",
};

// Names that are never reported when they do not resolve: built-in methods,
// keywords that the parser records as names, and implicit loop and
// randomize-with names.
constexpr std::array<std::string_view, 21> kBuiltinNames = {
    "std",        "new",           "this",          "null",          "item",      "super",
    "local",      "index",         "option",        "sample",        "randomize", "srandom",
    "get_randstate", "set_randstate", "rand_mode", "constraint_mode", "pre_randomize", "post_randomize",
    "triggered",  "matched",       "type_option",
};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool span_contains(const Span& outer, const Span& inner) {
  return outer.file == inner.file && outer.start <= inner.start && inner.end <= outer.end;
}

bool can_hold_inactive_code(ItemKind k) {
  switch (k) {
    case ItemKind::Module: case ItemKind::Interface: case ItemKind::Program: case ItemKind::Package:
    case ItemKind::Class: case ItemKind::InterfaceClass: case ItemKind::Checker: case ItemKind::Function:
    case ItemKind::Task:
      return true;
    default:
      return false;
  }
}

bool is_checked_design_element(ItemKind k) {
  return k == ItemKind::Module || k == ItemKind::Interface || k == ItemKind::Program || k == ItemKind::Checker;
}

// The child of `parent` whose span holds `range`, first in order.
std::optional<ItemId> child_holding(const Ast& ast, ItemId parent, const Span& range) {
  for (ItemId c : ast.items[parent].children)
    if (c < ast.items.size() && span_contains(ast.items[c].span, range)) return c;
  return std::nullopt;
}

// The innermost item that can hold inactive code around the range; none
// when the range lies in no such item.
std::optional<ItemId> inactive_code_holder(const Ast& ast, const Span& range) {
  std::optional<ItemId> best;
  ItemId current = 0;
  // The tree is finite and children lie inside their parents, so the descent
  // ends; the bound guards against a malformed tree.
  for (std::size_t depth = 0; depth < ast.items.size(); ++depth) {
    auto next = child_holding(ast, current, range);
    if (!next) break;
    current = *next;
    if (can_hold_inactive_code(ast.items[current].kind)) best = current;
  }
  return best;
}

bool is_inactive_holder(const world::Unit& unit, ItemId item) {
  const Ast& ast = *unit.ast;
  if (item >= ast.items.size()) return false;
  if (ast.items[item].flags & ItemFlags::kSkipChecks) return true;
  if (!can_hold_inactive_code(ast.items[item].kind)) return false;
  const Span& span = ast.items[item].span;
  for (const Span& range : unit.inactive_ranges) {
    if (!span_contains(span, range)) continue;
    if (inactive_code_holder(ast, range) == item) return true;
  }
  return false;
}

// Compiler directives that declare nothing in the text they guard or begin.
constexpr std::array<std::string_view, 19> kInertDirectives = {
    "ifdef",         "ifndef",        "elsif",          "else",         "endif",
    "define",        "undef",         "undefineall",    "timescale",    "default_nettype",
    "resetall",      "celldefine",    "endcelldefine",  "line",         "pragma",
    "begin_keywords", "end_keywords", "unconnected_drive", "nounconnected_drive",
};

// Whether the inactive text may declare `name`: it holds the name as a word,
// or a macro use or an include, whose text may hold anything.
bool inactive_text_may_declare(std::string_view text, std::string_view name) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_word_char(text[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && is_word_char(text[i])) ++i;
    const std::string_view word = text.substr(start, i - start);
    if (word == name) return true;
    if (start > 0 && text[start - 1] == '`' && !one_of(kInertDirectives, word)) return true;
  }
  return false;
}

bool has_build_file(const world::World& world) {
  return world.project && world.project->project.build_file.has_value();
}

UndeclaredVerdict verdict(UndeclaredVerdict::Kind kind, SkippedUse range = {}) { return {kind, range}; }

// The implicit net names of a unit, made on first use by whichever of the
// checkers of one file's row ranges needs them first.
class LazyImplicitNets {
 public:
  const ImplicitNetNames& get(const world::World& world, UnitId unit) {
    std::call_once(once_, [&] { names_ = implicit_net_names(world, unit); });
    return names_;
  }

 private:
  std::once_flag once_;
  ImplicitNetNames names_;
};

// State of the check of one range of a file's reference rows.
struct Checker {
  const world::World& world;
  UnitId unit_id;
  const world::Unit& unit;
  const Ast& ast;
  std::vector<SkippedUse>& uses;
  LazyImplicitNets& implicit_nets;
  std::vector<Problem> problems;
  // Per unit, the items found to hold inactive code (computed on demand).
  boost::unordered_flat_map<std::uint64_t, bool> inactive_memo;
  // Per scope, what an undeclared name there comes to: the walk up the
  // scopes reads every inactive region of each, and a scope with one
  // undeclared name often has more.
  boost::unordered_flat_map<ItemId, UndeclaredVerdict> verdict_memo;

  bool inactive(ItemRef ref) {
    const std::uint64_t key = (std::uint64_t{ref.unit} << 32) | ref.item;
    auto it = inactive_memo.find(key);
    if (it != inactive_memo.end()) return it->second;
    const bool v = has_inactive_code(world, ref);
    inactive_memo.emplace(key, v);
    return v;
  }

  void report(std::string message, std::string_view code, Span span, Severity severity = Severity::Error) {
    problems.push_back(Problem{std::move(message), code, span, severity});
  }

  void check(ast::ReferenceId row_id);
  void missing_member(const ast::ReferencePath& row, const std::vector<OptRef>& answers);
  void missing_key(const ast::ReferencePath& row);
  void missing_in_every_binding(const ast::ReferencePath& row, std::size_t segment);
  void unresolved_first(const ast::ReferencePath& row);
  void unbound_class_parameter(const ast::ReferencePath& row);
  bool implicit_net(const ast::ReferencePath& row, ItemId design_element);
  void not_declared_in_element(std::string_view label, std::string_view name, Span span, ItemRef element,
                               OptRef found);
  void defparam_target(const ast::DefparamRow& row);
};

// What an instance's port or parameter list names that its definition does
// not declare as one: `label` is "Port" or "Parameter", `found` the member
// of that name, when there is one.
void Checker::not_declared_in_element(std::string_view label, std::string_view name, Span span, ItemRef element,
                                      OptRef found) {
  const ast::Item& i = world::item(world, element.unit, element.item);
  const std::string_view i_kind = diagnostics::kind_name(i.kind);
  const std::string_view i_name = i.name.view();
  if (found) {
    const ast::Item& x = world::item(world, found->unit, found->item);
    if (x.kind == ItemKind::Localparam) {
      report(fmt::format("NON_EXISTING_PORT: '{}' is a localparam of {} '{}', which cannot be overridden", name, i_kind,
                         i_name),
             NON_EXISTING_PORT, span);
    } else {
      report(fmt::format("NON_EXISTING_PORT: {0} '{1}' is not declared in {2} '{3}' ('{1}' is a {4} inside it)", label,
                         name, i_kind, i_name, diagnostics::kind_name(x.kind)),
             NON_EXISTING_PORT, span);
    }
  } else {
    report(fmt::format("NON_EXISTING_PORT: {} '{}' is not declared in {} '{}'", label, name, i_kind, i_name),
           NON_EXISTING_PORT, span);
  }
}

bool is_instantiable(ItemKind k) {
  switch (k) {
    case ItemKind::Module: case ItemKind::Interface: case ItemKind::Program: case ItemKind::Checker:
    case ItemKind::Primitive: case ItemKind::Config:
      return true;
    default:
      return false;
  }
}

// «defparam u.WW = 1;» where `u` is an instance this code declares and its
// definition has no parameter WW. Each name but the last must be an
// instance whose definition is known and fully seen; a first name that is
// not found (an upward path) or names anything else is left alone, as is a
// path with selects (a generate loop's block or an instance array).
void Checker::defparam_target(const ast::DefparamRow& row) {
  if (!row.plain_path || row.names.size() < 2) return;
  OptRef step = resolve::lookup_name(world, unit_id, row.scope, row.names[0].first.view());
  for (std::size_t k = 1; k < row.names.size(); ++k) {
    if (!step || world::item(world, step->unit, step->item).kind != ItemKind::Instance) return;
    const OptRef element = resolve::member_scope_of(world, step->unit, step->item);
    if (!element || !is_instantiable(world::item(world, element->unit, element->item).kind)) return;
    if (inactive(*element)) return;
    const std::string_view name = row.names[k].first.view();
    const OptRef found = resolve::lookup_member(world, element->unit, element->item, name);
    if (k + 1 < row.names.size()) {
      step = found;
      continue;
    }
    if (found) {
      const ItemKind kind = world::item(world, found->unit, found->item).kind;
      if (kind == ItemKind::Parameter || kind == ItemKind::TypeParameter) return;
    }
    not_declared_in_element("Parameter", name, row.names[k].second, *element, found);
  }
}

void Checker::check(ast::ReferenceId row_id) {
  const ast::ReferencePath& row = ast.references[row_id];
  if (row.segments.empty()) return;
  const ast::Segment& first = row.segments[0];
  const std::string_view name = first.text.view();
  if (first.from_macro) return;
  if (!name.empty() && name.front() == '$') return;
  if (row.context == ContextKind::kNamedTypeParameter) {
    unbound_class_parameter(row);
    return;
  }
  if (row.context == ContextKind::kPatternKey) {
    missing_key(row);
    return;
  }
  if (row.context >= ContextKind::kRandomizeWith) return;
  if (name == "local") return;

  if (row.segments.size() == 1) {
    if (resolve::resolve_path(world, unit_id, row, 0)) return;
    unresolved_first(row);
    return;
  }
  std::vector<OptRef> answers = resolve::resolve_path_segments(world, unit_id, row_id);
  if (answers.empty() || !answers[0]) {
    unresolved_first(row);
    return;
  }
  // Found upward, the path starts in one of the elements that instantiate
  // this one: which one is a guess.
  if (resolve::found_upward(world, unit_id, row)) return;
  missing_member(row, answers);
}

void Checker::missing_member(const ast::ReferencePath& row, const std::vector<OptRef>& answers) {
  std::size_t k = 1;
  while (k < answers.size() && k < row.segments.size() && answers[k]) ++k;
  if (k >= answers.size() || k >= row.segments.size()) return;
  const ast::Segment& segment = row.segments[k];
  if (segment.from_macro) return;
  const ItemRef previous = *answers[k - 1];
  const std::string_view member = segment.text.view();
  if (segment.called && one_of(kRandomizeMethods, member)) return;
  if (segment.separator == ast::kSeparatorDot &&
      row.segments[k - 1].selects < resolve::dimension_count(world, previous.unit, previous.item))
    return;

  OptRef scope;
  // The view whose chain the members are looked up along: for `super.` the
  // class written in, for a handle of a specialisation the class with its
  // values.
  std::optional<resolve::ChainView> chain_view;
  if (segment.separator == ast::kSeparatorScope) {
    // Past a type parameter's guessed binding (`DRV::type_id::` inside the
    // generic class) the real type may have the member.
    const resolve::RowScope found = resolve::row_member_scope_checked(world, unit_id, row, k - 1);
    if (found.guessed) return;
    const ItemKind kind = world::item(world, previous.unit, previous.item).kind;
    if (kind == ItemKind::Package || kind == ItemKind::Class || kind == ItemKind::InterfaceClass) {
      scope = previous;
    } else if (kind == ItemKind::Typedef) {
      scope = resolve::follow_typedef(world, previous.unit, previous.item);
    }
    // A class written with its values (`traced #(rm)::`, or a typedef of
    // that) is looked up along the chain those values bind.
    if (scope && found.chain_view && resolve::same_declaration(world, found.chain_view->cls, *scope))
      chain_view = found.chain_view;
  } else {
    // A scope that rests on a type parameter's guessed binding (code inside
    // the generic class or module) proves nothing: the real type may have
    // the member. A module's or interface's parameter is known by its
    // instantiations (`slv_req_i.aw.idd`): each bound type is asked.
    const resolve::RowScope found = resolve::row_member_scope_checked(world, unit_id, row, k - 1);
    if (found.guessed) {
      missing_in_every_binding(row, k);
      return;
    }
    if (row.segments[k - 1].selects <
        resolve::dimension_count(world, previous.unit, previous.item) + found.bound_dimensions)
      return;
    scope = found.scope;
    chain_view = found.chain_view;
    if (!scope) {
      missing_in_every_binding(row, k);
      return;
    }
  }
  if (!scope) return;
  if (!chain_view) chain_view = scope;
  // Code left out of the scope hides only the names written in it.
  if (inactive(*scope) && inactive_code_may_declare(world, *scope, member)) return;
  if (auto range = skipped_region_in_scope(world, *scope)) {
    uses.push_back(*range);
    return;
  }
  const ast::Item& t = world::item(world, scope->unit, scope->item);
  const std::string_view t_name = t.name.view();
  switch (t.kind) {
    case ItemKind::Module:
    case ItemKind::Interface:
    case ItemKind::Program:
      report(fmt::format("NOT_A_MEMBER: '{}' is not declared in {} '{}'", member, diagnostics::kind_name(t.kind), t_name),
             NOT_A_MEMBER, segment.span);
      break;
    case ItemKind::Package:
      report(fmt::format("NOT_A_MEMBER: '{}' is not declared in package '{}'", member, t_name), NOT_A_MEMBER,
             segment.span);
      break;
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
      if (one_of(kRandomizeMethods, member)) return;
      if (!resolve::base_chain_known(world, *chain_view)) return;
      report(fmt::format("NOT_A_MEMBER: '{}' is not a member of class '{}'", member, t_name), NOT_A_MEMBER,
             segment.span);
      break;
    case ItemKind::Struct:
      report(fmt::format("NOT_A_MEMBER: '{}' is not a member of the struct", member), NOT_A_MEMBER, segment.span);
      break;
    case ItemKind::Covergroup:
      if (one_of(kCovergroupMethods, member)) return;
      report(fmt::format("NOT_A_MEMBER: '{}' is not a member of covergroup '{}'", member, t_name), NOT_A_MEMBER,
             segment.span);
      break;
    default:
      break;
  }
}

// A member used through a type parameter («r_i.vldd» with `input T r_i` in
// a module, «bfm.wait_for_resett» with `BFM_T bfm` in a class) that no type
// the instantiations or specialisations bind the parameter to has: only
// where every binding is known, and for a bound class its whole chain.
void Checker::missing_in_every_binding(const ast::ReferencePath& row, std::size_t segment) {
  const auto generic = resolve::generic_member(world, unit_id, row, segment);
  if (!generic || !generic->bindings.complete || generic->bindings.classes.empty()) return;
  const ast::Item& param = world::item(world, generic->param.unit, generic->param.item);
  const ItemKind owner = world::item(world, generic->param.unit, param.parent).kind;
  const bool element = owner == ItemKind::Module || owner == ItemKind::Interface;
  if (!element && (!resolve::is_class_kind(owner) || generic->alone)) return;
  const std::string_view name = row.segments[segment].text.view();
  if (row.segments[segment].called && one_of(kRandomizeMethods, name)) return;
  const auto unseen = [&](const ItemRef& type) {
    return (inactive(type) && inactive_code_may_declare(world, type, name)) || skipped_region_in_scope(world, type);
  };
  for (const ItemRef& type : generic->bindings.classes)
    if (unseen(type)) return;
  for (const resolve::Binding& b : generic->bindings.bound) {
    if (!resolve::is_class_kind(world::item(world, b.type->unit, b.type->item).kind)) continue;
    const resolve::ChainView seen = resolve::specialised_view(world, *b.type, b.specialisation, b.specialised_unit);
    if (!resolve::base_chain_known(world, seen)) return;
    for (const ItemRef& cls : resolve::chain_classes(world, seen, resolve::kMaxScopes))
      if (unseen(cls)) return;
  }
  // Members of members (`slv_req_i.aw.idd`): the first segment that no
  // binding's member has, as long as each one before it holds a struct.
  std::size_t at = segment;
  for (resolve::GenericTargets targets = resolve::generic_member_targets(world, unit_id, row, at, *generic);
       !targets.members.empty(); targets = resolve::generic_member_targets(world, unit_id, row, at, *generic)) {
    if (!targets.all || at + 1 >= row.segments.size()) return;
    const ast::Segment& next = row.segments[at + 1];
    if (next.separator != ast::kSeparatorDot || next.from_macro) return;
    for (const ItemRef& held : targets.members) {
      if (row.segments[at].selects != resolve::dimension_count(world, held.unit, held.item)) return;
      const OptRef type = resolve::member_scope_of(world, held.unit, held.item);
      const OptRef followed = type ? resolve::follow_typedef(world, type->unit, type->item) : std::nullopt;
      if (!followed || world::item(world, followed->unit, followed->item).kind != ItemKind::Struct) return;
      if (inactive(*followed) && inactive_code_may_declare(world, *followed, next.text.view())) return;
      if (skipped_region_in_scope(world, *followed)) return;
    }
    ++at;
  }
  const ast::Segment& member = row.segments[at];
  // In a generate branch or loop only the instances that elaborate it bind
  // the parameter there (`if (EnParity) ... d.parity` with an instance whose
  // type has no parity and EnParity 0): each of them must, decidedly.
  if (element && !elab::elaborated_by_every_instance(world, unit_id, row.scope, member.span)) return;
  if (at > segment) {
    report(fmt::format("NOT_A_MEMBER: '{}' is not a member of the struct", member.text.view()), NOT_A_MEMBER,
           member.span);
    return;
  }
  report(fmt::format("NOT_A_MEMBER: '{}' is not a member of any type that parameter '{}' is bound to",
                     member.text.view(), param.name.view()),
         NOT_A_MEMBER, member.span);
}

// The key of a pattern entry («'{dta: d}») that names no member of the
// pattern's struct, nor a type or constant: only where the struct is known.
void Checker::missing_key(const ast::ReferencePath& row) {
  if (resolve::resolve_path(world, unit_id, row, 0)) return;
  const OptRef type = resolve::pattern_type(world, unit_id, row);
  if (!type || world::item(world, type->unit, type->item).kind != ItemKind::Struct) return;
  const ast::Segment& key = row.segments[0];
  if (inactive(*type) && inactive_code_may_declare(world, *type, key.text.view())) return;
  if (auto range = skipped_region_in_scope(world, *type)) {
    uses.push_back(*range);
    return;
  }
  report(fmt::format("NOT_A_MEMBER: '{}' is not a member of the struct", key.text.view()), NOT_A_MEMBER, key.span);
}

// Whether a port connection in the scope of the name, or in a scope around
// it up to the design element, may declare the name as an implicit net.
bool Checker::implicit_net(const ast::ReferencePath& row, ItemId design_element) {
  const ImplicitNetNames& names = implicit_nets.get(world, unit_id);
  auto it = names.find(row.segments[0].text.view());
  if (it == names.end()) return false;
  const std::vector<ItemId>& scopes = it->second;
  ItemId s = row.scope;
  for (std::size_t steps = 0; steps <= ast.items.size() && s < ast.items.size(); ++steps) {
    if (std::find(scopes.begin(), scopes.end(), s) != scopes.end()) return true;
    if (s == design_element || !ast.items[s].has_parent()) break;
    s = ast.items[s].parent;
  }
  return false;
}

// «C #(.NAME(v))» where class C has no parameter NAME of its own. Nothing
// when C is not known or may declare NAME in code left out.
void Checker::unbound_class_parameter(const ast::ReferencePath& row) {
  if (resolve::bound_parameter(world, unit_id, row)) return;
  const OptRef cls = resolve::specialised_by(world, unit_id, row);
  if (!cls) return;
  const ast::Item& c = world::item(world, cls->unit, cls->item);
  if (!resolve::is_class_kind(c.kind) || (c.flags & ast::ItemFlags::kNotInSource)) return;
  const ast::Segment& first = row.segments[0];
  const std::string_view name = first.text.view();
  if (inactive(*cls) && inactive_code_may_declare(world, *cls, name)) return;
  const Ast& declaring = *world::unit(world, cls->unit).ast;
  const auto named = ast::lookup(declaring, cls->item, name);
  const std::string_view c_kind = diagnostics::kind_name(c.kind);
  if (!named.empty()) {
    report(fmt::format("NON_EXISTING_PORT: Parameter '{0}' is not declared in {1} '{2}' ('{0}' is a {3} inside it)",
                       name, c_kind, c.name.view(), diagnostics::kind_name(declaring.items[named.front()].kind)),
           NON_EXISTING_PORT, first.span);
  } else {
    report(fmt::format("NON_EXISTING_PORT: Parameter '{}' is not declared in {} '{}'", name, c_kind, c.name.view()),
           NON_EXISTING_PORT, first.span);
  }
}

void Checker::unresolved_first(const ast::ReferencePath& row) {
  const ast::Segment& first = row.segments[0];
  const std::string_view name = first.text.view();
  if (one_of(kBuiltinNames, name)) return;

  auto take_verdict = [&]() -> bool {  // true: go on and report
    auto known = verdict_memo.find(row.scope);
    if (known == verdict_memo.end()) known = verdict_memo.emplace(row.scope, undeclared_verdict(world, unit_id, row.scope)).first;
    const UndeclaredVerdict& v = known->second;
    if (v.kind == UndeclaredVerdict::Kind::SkippedUse) uses.push_back(v.range);
    return v.kind == UndeclaredVerdict::Kind::Report;
  };

  switch (row.context) {
    case ContextKind::kPlain:
    case ContextKind::kPackageScoped: {
      if (!take_verdict()) return;
      if (auto d = enclosing_design_element(world, unit_id, row.scope)) {
        if (row.segments.size() > 1) return;  // a hierarchical name inside a design element
        if (implicit_net(row, *d)) return;
      }
      report(fmt::format("UNDECLARED_IDENTIFIER: '{}' is not declared", name), UNDECLARED_IDENTIFIER, first.span);
      return;
    }
    case ContextKind::kType:
    case ContextKind::kClassScope: {
      if (!take_verdict()) return;
      if (row.segments.size() == 1)
        report(fmt::format("NON_EXISTING_TYPE: Type '{}' is not defined", name), NON_EXISTING_TYPE, first.span);
      else
        report(fmt::format("NON_EXISTING_TYPE: '{}' is not defined", name), NON_EXISTING_TYPE, first.span);
      return;
    }
    case ContextKind::kNamedPort:
    case ContextKind::kNamedParameter: {
      if (row.owner >= ast.items.size()) return;
      // The connections of a bind directive are not checked.
      if (ast.items[row.owner].flags & ast::ItemFlags::kBindInstance) return;
      OptRef instance = resolve::member_scope_of(world, unit_id, row.owner);
      if (!instance || !is_instantiable(world::item(world, instance->unit, instance->item).kind)) return;
      if (inactive(*instance)) return;
      const std::string_view label = row.context == ContextKind::kNamedPort ? "Port" : "Parameter";
      not_declared_in_element(label, name, first.span, *instance,
                              resolve::lookup_member(world, instance->unit, instance->item, name));
      return;
    }
    case ContextKind::kDesignElement:
      report(fmt::format("NON_EXISTING_DESIGN_ELEMENT: Design element '{}' is not defined", name),
             NON_EXISTING_DESIGN_ELEMENT, first.span, Severity::Warning);
      return;
    case ContextKind::kPackageName:
      report(fmt::format("NON_EXISTING_PACKAGE: Package '{}' is not defined", name), NON_EXISTING_PACKAGE,
             first.span);
      return;
    default:
      return;
  }
}

}  // namespace

std::string_view kind_name(ItemKind kind) { return ast::kind_name(kind); }

bool is_builtin_class_method(std::string_view name) { return one_of(kRandomizeMethods, name); }
bool is_builtin_covergroup_method(std::string_view name) { return one_of(kCovergroupMethods, name); }
bool is_builtin_name(std::string_view name) { return one_of(kBuiltinNames, name); }

bool has_inactive_code(const world::World& world, world::ItemRef item) {
  return is_inactive_holder(world::unit(world, item.unit), item.item);
}

bool inactive_code_may_declare(const world::World& world, world::ItemRef item, std::string_view name) {
  const world::Unit& unit = world::unit(world, item.unit);
  const Ast& ast = *unit.ast;
  if (item.item >= ast.items.size()) return false;
  const Span& span = ast.items[item.item].span;
  // The range lies in the item and in none of the classes, functions and
  // other holders nested in it. (A class of an included file lies in a
  // package of another file: the descent starts at the item, not the root.)
  auto own = [&](const Span& range) {
    if (!span_contains(span, range)) return false;
    ItemId current = item.item;
    for (std::size_t depth = 0; depth < ast.items.size(); ++depth) {
      auto next = child_holding(ast, current, range);
      if (!next) return true;
      current = *next;
      if (can_hold_inactive_code(ast.items[current].kind)) return false;
    }
    return true;
  };
  if (std::any_of(unit.protected_ranges.begin(), unit.protected_ranges.end(), own)) return true;
  bool any = false;
  for (const Span& range : unit.inactive_ranges) {
    if (!own(range)) continue;
    any = true;
    world::SharedSourceFile source;
    if (unit.sources) {
      auto it = unit.sources->find(range.file);
      if (it != unit.sources->end()) source = it->second;
    }
    if (!source || !source->text || range.end > source->text->size() || range.start > range.end) return true;
    if (inactive_text_may_declare(std::string_view(*source->text).substr(range.start, range.end - range.start), name))
      return true;
  }
  return !any && is_inactive_holder(unit, item.item);
}

std::optional<SkippedUse> skipped_region_in_scope(const world::World& world, world::ItemRef ref) {
  if (has_build_file(world)) return std::nullopt;
  const world::Unit& unit = world::unit(world, ref.unit);
  const Ast& ast = *unit.ast;
  if (ref.item >= ast.items.size()) return std::nullopt;
  const ast::Item& t = ast.items[ref.item];
  for (const Span& range : unit.inactive_ranges) {
    if (!span_contains(t.span, range)) continue;
    const SkippedUse use{range.file, range.start, range.end};
    if (t.children.empty()) return use;
    ItemId current = ref.item;
    bool counts = false;
    for (std::size_t depth = 0; depth < ast.items.size(); ++depth) {
      auto child = child_holding(ast, current, range);
      if (!child) {
        counts = true;
        break;
      }
      const ast::Item& c = ast.items[*child];
      if (c.kind != ItemKind::Typedef && c.kind != ItemKind::Enum) break;
      if (c.children.empty()) {
        counts = true;
        break;
      }
      current = *child;
    }
    if (counts) return use;
  }
  return std::nullopt;
}

UndeclaredVerdict import_verdict(const world::World& world, UnitId unit, const ast::Import& import) {
  using K = UndeclaredVerdict::Kind;
  OptRef package;
  if (!import.member) {
    package = resolve::lookup_package(world, unit, import.package.view());
    if (!package) return verdict(K::Exempt);
  } else {
    package = resolve::package_member(world, unit, import.package.view(), import.member->view());
    if (!package) return verdict(K::Exempt);
    if (resolve::lookup_member(world, package->unit, package->item, import.member->view()))
      return verdict(K::NoEffect);
  }
  if (auto range = skipped_region_in_scope(world, *package)) return verdict(K::SkippedUse, *range);
  return verdict(K::NoEffect);
}

UndeclaredVerdict undeclared_verdict(const world::World& world, UnitId unit_id, ItemId scope) {
  using K = UndeclaredVerdict::Kind;
  const Ast& ast = *world::unit(world, unit_id).ast;
  auto imports_verdict = [&](const ast::Item& item) -> std::optional<UndeclaredVerdict> {
    for (const ast::Import& import : item.imports()) {
      UndeclaredVerdict v = import_verdict(world, unit_id, import);
      if (v.kind != K::NoEffect) return v;
    }
    return std::nullopt;
  };
  ItemId s = scope;
  for (std::size_t steps = 0; steps <= ast.items.size() && s < ast.items.size(); ++steps) {
    const ast::Item& item = ast.items[s];
    if (has_inactive_code(world, ItemRef{unit_id, s})) return verdict(K::Exempt);
    if (resolve::is_class_kind(item.kind) && !resolve::base_chain_known(world, unit_id, s)) return verdict(K::Exempt);
    if (item.flags & ItemFlags::kOutOfBlock) {
      OptRef cls = resolve::class_of_method_body(world, unit_id, s);
      if (!cls || !resolve::base_chain_known(world, cls->unit, cls->item)) return verdict(K::Exempt);
    }
    if (auto v = imports_verdict(item)) return *v;
    if (!item.has_parent()) break;
    s = item.parent;
  }
  if (!ast.items.empty())
    if (auto v = imports_verdict(ast.items[0])) return *v;
  return verdict(K::Report);
}

std::optional<ItemId> enclosing_design_element(const world::World& world, UnitId unit, ItemId scope) {
  const Ast& ast = *world::unit(world, unit).ast;
  ItemId s = scope;
  for (std::size_t steps = 0; steps <= ast.items.size() && s < ast.items.size(); ++steps) {
    const ast::Item& item = ast.items[s];
    if (is_checked_design_element(item.kind)) return s;
    if (item.kind == ItemKind::Package || item.kind == ItemKind::Class) return std::nullopt;
    if (!item.has_parent()) break;
    s = item.parent;
  }
  return std::nullopt;
}

ImplicitNetNames implicit_net_names(const world::World& world, UnitId unit) {
  ImplicitNetNames out;
  const Ast& ast = *world::unit(world, unit).ast;
  for (const ast::ReferencePath& row : ast.references) {
    if (row.context != ContextKind::kLenient || row.segments.empty()) continue;
    auto d = enclosing_design_element(world, unit, row.scope);
    if (!d) continue;
    ItemId t = *d;
    ItemId s = row.scope;
    for (std::size_t steps = 0; steps <= ast.items.size() && s < ast.items.size(); ++steps) {
      if (s == *d) break;
      if (ast.items[s].kind == ItemKind::GenerateBlock) {
        t = s;
        break;
      }
      if (!ast.items[s].has_parent()) break;
      s = ast.items[s].parent;
    }
    auto it = out.find(row.segments[0].text.view());
    if (it == out.end()) it = out.emplace(row.segments[0].text, std::vector<ItemId>{}).first;
    if (std::find(it->second.begin(), it->second.end(), t) == it->second.end()) it->second.push_back(t);
  }
  return out;
}

namespace {
// Files with this many reference rows or more are checked in ranges of
// kRowsPerRange rows on several threads.
constexpr std::size_t kParallelCheckMinRows = std::size_t{1} << 16;
constexpr std::size_t kRowsPerRange = std::size_t{1} << 14;
}  // namespace

std::vector<Problem> semantic_problems(const world::World& world, UnitId unit_id, FileId file,
                                       std::vector<SkippedUse>& uses) {
  resolve::session_guard session(world);
  const world::Unit& unit = world::unit(world, unit_id);
  if (!unit.file_index || !unit.ast) return {};
  auto entry = unit.file_index->find(file);
  if (entry == unit.file_index->end()) return {};
  // The references whose first segment stands in the file, in
  // reference-table order: the positions [0, count) of `rows`, or of the
  // table itself in a unit of one file. Every name of such a unit that
  // stands in a file stands in this one, so its table is read as it is, with
  // no list of rows, and the site lists (which `check` may never make) are
  // not needed.
  const auto& references = unit.ast->references;
  const bool whole_table = unit.file_index->size() == 1;
  std::vector<ast::ReferenceId> rows;
  if (!whole_table) {
    rows.reserve(entry->second.sites.size());
    for (const world::RefSite& site : entry->second.sites)
      if (site.segment() == 0) rows.push_back(site.reference);
    // Sites follow the text, and so, nearly always, do the rows: sorting is
    // then only the check.
    if (!std::is_sorted(rows.begin(), rows.end())) std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  }
  const std::size_t count = whole_table ? references.size() : rows.size();
  // The row at position `i`, or kNoReference where the table's row stands
  // in no file.
  const auto row_at = [&](std::size_t i) -> ast::ReferenceId {
    if (!whole_table) return rows[i];
    const ast::SegmentList& segments = references[i].segments;
    if (segments.empty() || segments.front().from_macro || segments.front().span.file != file) return ast::kNoReference;
    return static_cast<ast::ReferenceId>(i);
  };

  const std::size_t table_size = unit.ast->references.size();
  LazyImplicitNets implicit_nets;
  // The problems of rows [begin, end) of `rows`, their skipped-code uses
  // added to `range_uses`.
  const auto check_rows = [&](std::size_t begin, std::size_t end, std::vector<SkippedUse>& range_uses) {
    Checker checker{world, unit_id, unit, *unit.ast, range_uses, implicit_nets, {}, {}, {}};
    for (std::size_t i = begin; i < end; ++i)
      if (const ast::ReferenceId row = row_at(i); row < table_size) checker.check(row);
    return std::move(checker.problems);
  };
  // The targets of the file's defparam statements.
  const auto check_defparams = [&](std::vector<Problem>& problems) {
    Checker checker{world, unit_id, unit, *unit.ast, uses, implicit_nets, {}, {}, {}};
    for (const ast::DefparamRow& row : unit.ast->defparams)
      if (row.keyword.file == file) checker.defparam_target(row);
    problems.insert(problems.end(), std::make_move_iterator(checker.problems.begin()),
                    std::make_move_iterator(checker.problems.end()));
  };
  if (count < kParallelCheckMinRows) {
    std::vector<Problem> problems = check_rows(0, count, uses);
    check_defparams(problems);
    return problems;
  }

  // A file with many rows is checked in ranges of rows on the pool's
  // threads, each in a resolve session of its own (the rows' answers do not
  // depend on each other), and the ranges' problems and skipped-code uses
  // are joined in row order.
  struct RangeResult {
    std::vector<Problem> problems;
    std::vector<SkippedUse> uses;
  };
  const std::size_t ranges = (count + kRowsPerRange - 1) / kRowsPerRange;
  std::vector<RangeResult> results(ranges);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t r) {
      allocator::prepare_pool_thread_heap();
      resolve::session_guard range_session(world);
      RangeResult& result = results[r];
      result.problems = check_rows(r * kRowsPerRange, std::min(count, (r + 1) * kRowsPerRange), result.uses);
    });
  });
  std::vector<Problem> problems;
  for (RangeResult& result : results) {
    problems.insert(problems.end(), std::make_move_iterator(result.problems.begin()),
                    std::make_move_iterator(result.problems.end()));
    uses.insert(uses.end(), result.uses.begin(), result.uses.end());
  }
  check_defparams(problems);
  return problems;
}

}  // namespace zandrel::diagnostics
