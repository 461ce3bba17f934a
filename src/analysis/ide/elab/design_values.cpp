// The values of declarations across the elaborated design: the snapshot's
// memo of every instance reached from the design tops, and the hover section
// that lists what a parameter or a signal's width is in each of them.
//
// The memo is computed at most once per snapshot for all hovers: the slot's
// lock is held only to read or to store it, never while the design is walked,
// so two requests that find it empty both compute and the later store stays.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

bool design_values_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

std::shared_ptr<const ValuesMemo> design_values_stored(const world::World& world) {
  if (!world.instance_values_memo) return nullptr;
  std::lock_guard<std::mutex> hold(world.instance_values_memo->lock);
  const auto& slot = world.instance_values_memo->value;
  return slot ? slot->memo : nullptr;
}

void design_values_store(const world::World& world, std::shared_ptr<const ValuesMemo> memo) {
  if (!world.instance_values_memo) return;
  auto holder = std::make_shared<world::InstanceValues>(world::InstanceValues{std::move(memo)});
  std::lock_guard<std::mutex> hold(world.instance_values_memo->lock);
  world.instance_values_memo->value = std::move(holder);
}

// Walks the design below one top into `walk`, the top's own record first.
void design_values_walk_top(InstanceWalk& walk, world::ItemRef top) {
  ElabContext& ctx = walk.context;
  const world::World& world = *ctx.world;
  const std::string name(world::item(world, top.unit, top.item).name.view());
  const DeclarationKey key = prototype_key(world, top);
  walk.segments = {name};
  const BoundParameters bound = bind_parameters(ctx, std::nullopt, top, root_environment(), walk.segments, {});
  walk.instances[key].push_back(InstanceRecord{name, bound.env, true});
  walk.recursion.emplace_back(key, parameter_fingerprint(bound.params));
  walk.entered.push_back(EnteredInstance{bound.env, key, top.unit, top.item, walk.segments.size()});
  walk_scope(walk, top.unit, top.item, bound.env, name, true);
  walk.entered.clear();
  walk.recursion.clear();
  walk.segments.clear();
  walk.bind_depth = 0;
}

// One pass over every top with the bind holders in `keys` applying. Null when
// cancelled.
std::unique_ptr<ValuesMemo> design_values_pass(ElabContext& ctx, std::span<const world::ItemRef> tops,
                                               const DeclKeySet& keys) {
  const world::World& world = *ctx.world;
  InstanceWalk walk(ctx);
  auto memo = std::make_unique<ValuesMemo>();
  for (const world::ItemRef& top : tops) {
    memo->tops.emplace_back(world::item(world, top.unit, top.item).name.view());
    enter_top(ctx, top);
    ctx.top_keys = keys;
    design_values_walk_top(walk, top);
    if (design_values_cancelled(world)) return nullptr;
  }
  memo->instances = std::move(walk.instances);
  memo->complete = walk.complete;
  return memo;
}

// The holders of bind directives inside design elements that the pass found
// in the design and that did not apply yet.
std::vector<DeclarationKey> design_values_new_holders(const ElabContext& ctx, const ValuesMemo& memo,
                                                      const DeclKeySet& keys) {
  std::vector<DeclarationKey> out;
  for (const auto& [key, records] : memo.instances)
    if (ctx.binds.bind_holders.contains(key) && !keys.contains(key)) out.push_back(key);
  return out;
}

std::shared_ptr<const ValuesMemo> design_values_compute(const world::World& world) {
  ElabContext ctx = new_context(world);
  const std::vector<world::ItemRef> tops = views::design_tops(world);
  DeclKeySet keys;
  collect_declaration_keys(tops, world, keys);
  std::unique_ptr<ValuesMemo> memo;
  for (std::size_t pass = 0; pass < kMaxValuesPasses; ++pass) {
    memo = design_values_pass(ctx, tops, keys);
    if (!memo) return nullptr;
    const std::vector<DeclarationKey> found = design_values_new_holders(ctx, *memo, keys);
    if (found.empty() || pass + 1 == kMaxValuesPasses) break;
    keys.insert(found.begin(), found.end());
  }
  memo->design_keys = std::move(keys);
  return memo;
}

// ---- The hover section ----

bool design_values_is_parameter(ast::ItemKind kind) {
  return kind == ast::ItemKind::Parameter || kind == ast::ItemKind::Localparam ||
         kind == ast::ItemKind::TypeParameter;
}

bool design_values_is_signal(ast::ItemKind kind) {
  return kind == ast::ItemKind::Variable || kind == ast::ItemKind::Net || kind == ast::ItemKind::Port;
}

// A "[" with a name or a macro use after it: a packed range that may differ
// between instances.
bool design_values_range_names_something(std::span<const Token> tokens) {
  const auto open = std::find_if(tokens.begin(), tokens.end(),
                                 [](const Token& t) { return t.kind == TokenKind::Punct && t.view() == "["; });
  return std::any_of(open, tokens.end(), [](const Token& t) {
    return t.kind == TokenKind::Ident || t.kind == TokenKind::Directive;
  });
}

std::string design_values_undetermined(const Undetermined& why) {
  return fmt::format("{} ({})", hover_state_text(why.kind), why.reason);
}

// The distinct value texts in order of first appearance, each with the paths
// of the records that carry it.
struct ValueGroup {
  std::string text;
  std::vector<const std::string*> paths;
};

std::string design_values_layout(std::string_view title, const ValuesMemo& memo, std::size_t records,
                                 const std::vector<ValueGroup>& groups, const std::vector<const std::string*>& undecided) {
  std::string tops;
  for (const std::string& top : memo.tops) {
    if (!tops.empty()) tops += ", ";
    tops += top;
  }
  std::string out = fmt::format("**{}** ({} instance{} from {})", title, records, records == 1 ? "" : "s", tops);
  std::size_t listed = 0;
  for (std::size_t g = 0; g < groups.size() && g < kMaxShownValues; ++g) {
    const ValueGroup& group = groups[g];
    // At least one path per line, also once the budget is spent.
    const std::size_t budget = listed < kMaxShownPaths ? kMaxShownPaths - listed : 1;
    const std::size_t shown = std::min(budget, group.paths.size());
    out += "\n- " + hover::code_span(group.text) + " in ";
    for (std::size_t p = 0; p < shown; ++p) {
      if (p) out += ", ";
      out += *group.paths[p];
    }
    if (shown < group.paths.size()) out += fmt::format(", and {} more", group.paths.size() - shown);
    listed += shown;
  }
  if (groups.size() > kMaxShownValues) {
    std::size_t rest = 0;
    for (std::size_t g = kMaxShownValues; g < groups.size(); ++g) rest += groups[g].paths.size();
    out += fmt::format("\n- and {} other values in {} instances", groups.size() - kMaxShownValues, rest);
  }
  // The instances a generate condition the evaluator could not decide
  // leads to: each may not exist, or hold another value.
  if (!undecided.empty()) {
    const std::size_t shown = std::min(kMaxShownPaths, undecided.size());
    out += "\n\n*Under a generate condition that could not be decided: ";
    for (std::size_t p = 0; p < shown; ++p) {
      if (p) out += ", ";
      out += *undecided[p];
    }
    if (shown < undecided.size()) out += fmt::format(", and {} more", undecided.size() - shown);
    out += ".*";
  }
  if (!memo.complete)
    out +=
        "\n\n*The design was not elaborated to its end (a limit, a recursion cut, or a loop not evaluated): other "
        "instances may exist.*";
  return out;
}

}  // namespace

std::string_view hover_state_text(UndeterminedKind kind) {
  switch (kind) {
    case UndeterminedKind::Missing: return "unresolved";
    case UndeterminedKind::Reason: return "not evaluated";
    case UndeterminedKind::Cycle: return "invalid";
    case UndeterminedKind::Stopped: return "incomplete";
  }
  return "not evaluated";
}

void collect_declaration_keys(std::span<const world::ItemRef> items, const world::World& world, DeclKeySet& keys) {
  for (const world::ItemRef& item : items) keys.insert(prototype_key(world, item));
}

std::shared_ptr<const ValuesMemo> instance_values(const world::World& world) {
  if (std::shared_ptr<const ValuesMemo> stored = design_values_stored(world)) return stored;
  std::shared_ptr<const ValuesMemo> memo = design_values_compute(world);
  if (memo) design_values_store(world, memo);
  return memo;
}

std::optional<std::string> hover_design_values(const world::World& world, UnitId unit, ast::ItemId item) {
  const ast::Item& declaration = world::item(world, unit, item);
  const bool parameter = design_values_is_parameter(declaration.kind);
  if (!declaration.has_parent() || !(parameter || design_values_is_signal(declaration.kind))) return std::nullopt;
  if (!is_design_element(world::item(world, unit, declaration.parent).kind)) return std::nullopt;

  EvalContext ctx;
  ctx.world = &world;
  if (!parameter) {
    const std::optional<std::vector<Token>> type = declared_type_tokens(ctx, unit, item);
    if (!type || !design_values_range_names_something(*type)) return std::nullopt;
  }
  const std::shared_ptr<const ValuesMemo> memo = instance_values(world);
  if (!memo) return std::nullopt;
  const auto found = memo->instances.find(prototype_key(world, {unit, declaration.parent}));
  if (found == memo->instances.end() || found->second.empty()) return std::nullopt;
  const std::vector<InstanceRecord>& records = found->second;

  const DeclarationKey key = prototype_key(world, {unit, item});
  std::vector<ValueGroup> groups;
  std::vector<const std::string*> undecided;
  boost::unordered_flat_map<std::string, std::size_t> group_of;
  // Instances with the same parameter values share one environment: a
  // width is worked out once per environment.
  boost::unordered_flat_map<const EnvFrame*, std::string> width_of;
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (r % kValuesCancelPoll == 0 && design_values_cancelled(world)) return std::nullopt;
    const InstanceRecord& record = records[r];
    std::string text;
    if (const auto known = width_of.find(record.env.get()); !parameter && known != width_of.end()) {
      text = known->second;
    } else if (parameter) {
      const EvalResult* bound = lookup_binding(record.env, key);
      text = !bound ? std::string(hover_state_text(UndeterminedKind::Missing))
             : *bound ? format_value(**bound)
                      : design_values_undetermined(bound->why());
    } else {
      const Answer<std::uint32_t> width = signal_width(ctx, unit, item, record.env);
      text = width ? fmt::format("{} bits", *width) : design_values_undetermined(width.why());
      width_of.emplace(record.env.get(), text);
    }
    const auto [at, fresh] = group_of.try_emplace(text, groups.size());
    if (fresh) groups.push_back(ValueGroup{std::move(text), {}});
    groups[at->second].paths.push_back(&record.path);
    if (!record.certain) undecided.push_back(&record.path);
  }
  return design_values_layout(parameter ? "Values in the design hierarchy" : "Width in the design hierarchy", *memo,
                              records.size(), groups, undecided);
}

}  // namespace zandrel::elab
