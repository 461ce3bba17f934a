// The instance walk behind the values of a declaration across the design:
// every instance that elaboration reaches from a top, with the parameter
// environment of its body and whether every generate decision on the way
// was determined. Generate blocks are walked once per loop value, instances
// through their design element, and the instances that bind directives add
// at the element they bind into.
#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"
#include "base/wide.h"

namespace zandrel::elab {

namespace {

constexpr std::uint64_t kWalkCancelPoll = 1024;

bool walk_cancelled(const InstanceWalk& walk) {
  const world::World& world = *walk.context.world;
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// One step of the walk's budget; a failed step marks the walk incomplete.
bool walk_step(InstanceWalk& walk) {
  ++walk.steps;
  if (walk.steps > kMaxWalkSteps || (walk.steps % kWalkCancelPoll == 0 && walk_cancelled(walk))) {
    walk.complete = false;
    return false;
  }
  return true;
}

// Pushes a path segment and pops it on every way out.
class WalkSegment {
 public:
  WalkSegment(InstanceWalk& walk, std::string name) : walk_(walk) { walk_.segments.push_back(std::move(name)); }
  ~WalkSegment() { walk_.segments.pop_back(); }
  WalkSegment(const WalkSegment&) = delete;
  WalkSegment& operator=(const WalkSegment&) = delete;

 private:
  InstanceWalk& walk_;
};

// Makes a bind target the context's current instance while an instance's
// parameters are bound, and clears it after.
class WalkBindTarget {
 public:
  WalkBindTarget(ElabContext& ctx, std::optional<world::ItemRef> target) : ctx_(ctx), active_(target.has_value()) {
    if (active_) ctx_.current_instance = target;
  }
  ~WalkBindTarget() {
    if (active_) ctx_.current_instance.reset();
  }
  WalkBindTarget(const WalkBindTarget&) = delete;
  WalkBindTarget& operator=(const WalkBindTarget&) = delete;

 private:
  ElabContext& ctx_;
  bool active_;
};

std::string walk_join(std::string_view path, std::string_view name) {
  std::string out(path);
  out += '.';
  out += name;
  return out;
}

// A generate block or block, walked once with `label` (or not at all when
// the label is empty for a block).
void walk_block(InstanceWalk& walk, UnitId unit, ast::ItemId item, const ParamEnv& env, const std::string& path,
                const std::string& label, bool certain) {
  if (world::item(*walk.context.world, unit, item).kind == ast::ItemKind::GenerateBlock) {
    WalkSegment segment(walk, label);
    walk_scope(walk, unit, item, env, walk_join(path, label), certain);
  } else {
    walk_scope(walk, unit, item, env, path, certain);
  }
}

}  // namespace

void walk_scope(InstanceWalk& walk, UnitId unit, ast::ItemId scope, const ParamEnv& env, const std::string& path,
                bool certain) {
  if (walk_cancelled(walk)) {
    walk.complete = false;
    return;
  }
  ElabContext& ctx = walk.context;
  const world::World& world = *ctx.world;
  const GenerateRecords records = elaborate_generate(ctx, unit, scope, env);
  for (const GenerateChild& record : *records) {
    if (record.status.state == BranchState::ConditionFalse) continue;
    // Only what the walk enters costs a step: a declaration, a port or a
    // process among the records is passed over.
    const ast::Item& item = world::item(world, unit, record.item);
    const bool block = item.kind == ast::ItemKind::GenerateBlock || item.kind == ast::ItemKind::Block;
    const bool instance = item.kind == ast::ItemKind::Instance && !(item.flags & ast::ItemFlags::kBindInstance);
    if (!block && !instance) continue;
    if (!walk_step(walk)) return;
    const bool definite = certain && record.status.state == BranchState::Elaborated;
    std::optional<WalkSegment> implicit;
    std::string here = path;
    if (record.block) {
      implicit.emplace(walk, record.block->str());
      here = walk_join(path, record.block->view());
    }
    if (block) {
      if (const LoopValues* values = std::get_if<LoopValues>(&record.loop)) {
        for (__int128 v : values->values) {
          if (!walk_step(walk)) break;
          const std::uint32_t low = static_cast<std::uint32_t>(static_cast<unsigned __int128>(v));
          const ParamEnv inner = scope_environment(ctx, {unit, record.item}, env, std::pair{values->genvar, low});
          walk_block(walk, unit, record.item, inner, here,
                     record.name.str() + "[" + wide::signed_decimal_text(v) + "]", definite);
        }
      } else {
        if (std::holds_alternative<LoopFailed>(record.loop)) walk.complete = false;
        const ParamEnv inner = scope_environment(ctx, {unit, record.item}, env, std::nullopt);
        walk_block(walk, unit, record.item, inner, here, record.name.str(), definite);
      }
    } else {
      walk_instance(walk, unit, record.item, std::nullopt, env, here, definite);
    }
  }

  if (!is_design_element(world::item(world, unit, scope).kind) || walk.bind_depth != 0) return;
  for (const AppliedBind& bind : apply_binds(ctx, prototype_key(world, {unit, scope}), walk.entered, walk.segments)) {
    if (!walk_step(walk)) return;
    walk_instance(walk, bind.bind.unit, bind.bind.item, world::ItemRef{unit, scope}, env, path, certain);
  }
}

void walk_instance(InstanceWalk& walk, UnitId unit, ast::ItemId instance, std::optional<world::ItemRef> target,
                   const ParamEnv& env, const std::string& path, bool certain) {
  ElabContext& ctx = walk.context;
  const world::World& world = *ctx.world;
  const resolve::OptRef definition = resolve::member_scope_of(world, unit, instance);
  if (!definition || !is_design_element(world::item(world, definition->unit, definition->item).kind)) return;

  const ast::Item& item = world::item(world, unit, instance);
  WalkSegment segment(walk, item.name.str());
  const std::string here = walk_join(path, item.name.view());
  BoundParameters bound = [&] {
    WalkBindTarget bind_target(ctx, target);
    return bind_parameters(ctx, world::ItemRef{unit, instance}, *definition, env, walk.segments, walk.entered);
  }();
  const DeclarationKey key = prototype_key(world, *definition);
  const std::uint64_t fingerprint = parameter_fingerprint(bound.params);
  walk.instances[key].push_back(InstanceRecord{here, bound.env, certain});

  const std::pair<DeclarationKey, std::uint64_t> frame{key, fingerprint};
  if (walk.recursion.size() >= kMaxWalkRecursion ||
      std::find(walk.recursion.begin(), walk.recursion.end(), frame) != walk.recursion.end()) {
    walk.complete = false;
    return;
  }
  walk.recursion.push_back(frame);
  walk.entered.push_back(EnteredInstance{bound.env, key, definition->unit, definition->item, walk.segments.size()});
  if (target) ++walk.bind_depth;
  walk_scope(walk, definition->unit, definition->item, bound.env, here, certain);
  if (target) --walk.bind_depth;
  walk.entered.pop_back();
  walk.recursion.pop_back();
}

}  // namespace zandrel::elab
