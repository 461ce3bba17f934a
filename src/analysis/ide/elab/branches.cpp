// The branches a reference path takes through generate blocks that share
// their label (`if (W <= 4) begin : g ... end else begin : g ... end`):
// resolution takes every such path through the first branch; here each
// instance of the design element walks the path again through the branches
// its parameters elaborate, one level after the other.
#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

// Scopes looked through around an item for a generate block.
constexpr std::size_t kMaxBranchScopeSteps = 1000;

bool branches_namesake_block(const Ast& ast, ast::ItemId item) {
  return ast.items.at(item).kind == ast::ItemKind::GenerateBlock && generate_namesakes(ast, item).size() > 1;
}

// The generate blocks from design element `element` down to `scope`,
// outermost first, `scope` itself included when it is one. None when a
// scope on the way is neither a generate block nor the element.
std::optional<std::vector<ast::ItemId>> branches_way_down(const Ast& ast, ast::ItemId scope, ast::ItemId element) {
  std::vector<ast::ItemId> out;
  ast::ItemId id = scope;
  for (std::size_t steps = 0; id != element; ++steps) {
    if (steps >= kMaxBranchScopeSteps || id >= ast.items.size()) return std::nullopt;
    const ast::Item& item = ast.items[id];
    if (item.kind != ast::ItemKind::GenerateBlock || !item.has_parent()) return std::nullopt;
    out.push_back(id);
    id = item.parent;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// The generate blocks around the scope a reference is written in, from its
// design element down; the written scope itself may be any scope inside
// them (an always block, a function).
std::optional<std::vector<ast::ItemId>> branches_around(const Ast& ast, ast::ItemId scope, ast::ItemId element) {
  ast::ItemId id = scope;
  for (std::size_t steps = 0; id != element; ++steps) {
    if (steps >= kMaxBranchScopeSteps || id >= ast.items.size()) return std::nullopt;
    const ast::Item& item = ast.items[id];
    if (item.kind == ast::ItemKind::GenerateBlock) return branches_way_down(ast, id, element);
    if (!item.has_parent()) return std::nullopt;
    id = item.parent;
  }
  return std::vector<ast::ItemId>{};
}

// The environment inside generate block `block` for an instance whose
// environment in the block's scope is `env`; none when the instance does
// not elaborate the block. A block whose condition cannot be decided may be
// elaborated: it is entered.
std::optional<ParamEnv> branches_enter(ElabContext& ctx, UnitId unit, ast::ItemId block, const ParamEnv& env) {
  const Ast& ast = *world::unit(*ctx.world, unit).ast;
  const GenerateRecords children = elaborate_generate(ctx, unit, ast.items.at(block).parent, env);
  for (const GenerateChild& child : *children)
    if (child.item == block) {
      if (child.status.state == BranchState::ConditionFalse) return std::nullopt;
      return scope_environment(ctx, world::ItemRef{unit, block}, env, std::nullopt);
    }
  return std::nullopt;
}

// The namesakes of `block` that an instance whose environment in the
// block's scope is `env` may elaborate: the one it elaborates when the
// construct is decided, else those whose conditions cannot be decided;
// every namesake when the environment is not known.
std::vector<ast::ItemId> branches_choose(ElabContext& ctx, UnitId unit, ast::ItemId block,
                                         const std::optional<ParamEnv>& env) {
  const Ast& ast = *world::unit(*ctx.world, unit).ast;
  const std::vector<ast::ItemId> namesakes = generate_namesakes(ast, block);
  if (!env) return namesakes;
  std::vector<ast::ItemId> undecided;
  const GenerateRecords children = elaborate_generate(ctx, unit, ast.items.at(block).parent, *env);
  for (const GenerateChild& child : *children) {
    if (std::find(namesakes.begin(), namesakes.end(), child.item) == namesakes.end()) continue;
    if (child.status.state == BranchState::Elaborated) return {child.item};
    if (child.status.state == BranchState::Undetermined) undecided.push_back(child.item);
  }
  return undecided;
}

// One way a path goes down: where it stands and, while it stays in the
// element whose instance is followed, that instance's environment there.
struct BranchWay {
  world::ItemRef at;
  std::optional<ParamEnv> env;
};

// Follows segments `first + 1` to `segment` of the row from the ways at
// segment `first`, each generate block that shares its name taken through
// the branches `branches_choose` gives; the declarations reached, each once,
// added to `out` in the order found.
void branches_follow(ElabContext& ctx, const ast::ReferencePath& row, std::size_t first, std::size_t segment,
                     std::vector<BranchWay> ways, std::vector<world::ItemRef>& out) {
  const world::World& world = *ctx.world;
  for (std::size_t k = first + 1; k <= segment && !ways.empty(); ++k) {
    std::vector<BranchWay> next;
    for (BranchWay& way : ways) {
      const resolve::OptRef at = resolve::resolve_member_segment(world, way.at, row.segments[k].text.view(),
                                                                 row.segments[k].separator, row.segments[k - 1].selects);
      if (!at) continue;
      const Ast& at_ast = *world::unit(world, at->unit).ast;
      const ast::Item& item = at_ast.items.at(at->item);
      // Past an instance or out of the unit the environment is another
      // element's.
      std::optional<ParamEnv> env = way.env;
      if (at->unit != way.at.unit || item.kind == ast::ItemKind::Instance) env.reset();
      if (item.kind != ast::ItemKind::GenerateBlock) {
        next.push_back(BranchWay{*at, env});
        continue;
      }
      const std::vector<ast::ItemId> chosen = branches_namesake_block(at_ast, at->item)
                                                  ? branches_choose(ctx, at->unit, at->item, env)
                                                  : std::vector<ast::ItemId>{at->item};
      for (const ast::ItemId b : chosen) {
        const world::ItemRef block{at->unit, b};
        next.push_back(BranchWay{block, env ? std::optional<ParamEnv>(scope_environment(ctx, block, *env, std::nullopt))
                                            : std::nullopt});
      }
    }
    ways = std::move(next);
  }
  for (const BranchWay& way : ways)
    if (std::find(out.begin(), out.end(), way.at) == out.end()) out.push_back(way.at);
}

// The instance paths of the design element that the first `count` segments
// of a row lead to: each instance of the element the row is written in,
// then the instance names the segments write. None unless each of them
// names an instance standing directly in a design element, the first one
// in the row's own element.
std::optional<std::vector<std::string>> branches_instance_paths(const world::World& world, UnitId unit,
                                                                const ast::ReferencePath& row,
                                                                const std::vector<resolve::OptRef>& resolved,
                                                                std::size_t count,
                                                                const std::shared_ptr<const ValuesMemo>& memo) {
  const Ast& ast = *world::unit(world, unit).ast;
  const std::optional<ast::ItemId> element = enclosing_design_element(ast, row.scope);
  if (!element) return std::nullopt;
  std::string below;
  for (std::size_t k = 0; k < count; ++k) {
    const ast::Item& item = world::item(world, resolved[k]->unit, resolved[k]->item);
    if (row.segments[k].selects != 0 || !item.has_parent()) return std::nullopt;
    if (!is_design_element(world::item(world, resolved[k]->unit, item.parent).kind)) return std::nullopt;
    if (k == 0 && (resolved[k]->unit != unit || item.parent != *element)) return std::nullopt;
    below += "." + std::string(row.segments[k].text.view());
  }
  std::vector<std::string> out;
  const auto records = memo->instances.find(prototype_key(world, world::ItemRef{unit, *element}));
  if (records == memo->instances.end()) return out;
  for (const InstanceRecord& record : records->second) out.push_back(record.path + below);
  return out;
}

}  // namespace

bool inside_generate_namesakes(const Ast& ast, ast::ItemId item) {
  ast::ItemId id = item;
  for (std::size_t steps = 0; id < ast.items.size() && steps < kMaxBranchScopeSteps; ++steps) {
    if (branches_namesake_block(ast, id)) return true;
    if (!ast.items[id].has_parent()) break;
    id = ast.items[id].parent;
  }
  return false;
}

namespace {

// Whether `at`, written directly in `scope`, may lie in a branch without
// begin-end of an `if` or `case` construct of that scope. Code such a
// branch holds without making an item (an `always`, an `assign`) stands in
// no item; its place tells: after the construct's keyword, before the next
// item of the scope that follows the construct's own.
bool in_itemless_branch(const Ast& ast, ast::ItemId scope, Span at) {
  for (const ast::GenerateConstruct& g : ast.generates) {
    if (g.scope != scope || g.kind == ast::GenerateKind::For) continue;
    if (g.keyword_span.file != at.file || g.keyword_span.start > at.start) continue;
    std::uint32_t after = 0;
    // A branch written with begin-end is one generate block and ends with it.
    bool blocks = true;
    std::uint32_t blocks_end = 0;
    for (const ast::GenerateBranch& b : g.branches) {
      after = std::max(after, b.end_item);
      std::size_t own = 0;
      for (std::uint32_t id = b.first_item; id < b.end_item && id < ast.items.size(); ++id)
        if (ast.items[id].has_parent() && ast.items[id].parent == scope) {
          ++own;
          if (ast.items[id].kind != ast::ItemKind::GenerateBlock) blocks = false;
          blocks_end = std::max(blocks_end, ast.items[id].span.end);
        }
      if (own != 1) blocks = false;
    }
    if (blocks) {
      if (at.start < blocks_end) return true;
      continue;
    }
    std::optional<std::uint32_t> end;
    for (std::size_t id = after; id < ast.items.size(); ++id)
      if (ast.items[id].has_parent() && ast.items[id].parent == scope && ast.items[id].span.file == at.file) {
        end = ast.items[id].span.start;
        break;
      }
    if (!end || at.start < *end) return true;
  }
  return false;
}

}  // namespace

bool elaborated_by_every_instance(const world::World& world, UnitId unit, ast::ItemId scope, Span at) {
  const Ast& ast = *world::unit(world, unit).ast;
  if (scope >= ast.items.size()) return false;
  const std::optional<ast::ItemId> element = enclosing_design_element(ast, scope);
  if (!element) return false;
  // The items from the element down to the scope, outermost first; the
  // generate decisions lie among the first, up to the first item that is
  // no generate block.
  std::vector<ast::ItemId> way;
  for (ast::ItemId id = scope; id != *element; id = ast.items[id].parent) {
    if (way.size() >= kMaxBranchScopeSteps || !ast.items[id].has_parent()) return false;
    way.push_back(id);
  }
  std::reverse(way.begin(), way.end());
  std::size_t decided = 0;
  while (decided < way.size() && ast.items[way[decided]].kind == ast::ItemKind::GenerateBlock) ++decided;
  if (decided == way.size() && in_itemless_branch(ast, way.empty() ? *element : way.back(), at)) return false;
  if (decided < way.size()) ++decided;  // the item standing in the innermost block
  // Nothing around the scope is generated conditionally: every instance
  // has it.
  ElabContext ctx = new_context(world);
  const auto plain = [&] {
    if (way.empty()) return true;
    if (ast.items[way.front()].kind == ast::ItemKind::GenerateBlock) return false;
    // A branch without begin-end holds its item in the element itself.
    const GenerateRecords children = elaborate_generate(ctx, unit, *element, root_environment());
    for (const GenerateChild& child : *children)
      if (child.item == way.front()) return !child.block;
    return false;
  };
  const std::shared_ptr<const ValuesMemo> memo = instance_values(world);
  if (!memo || !memo->complete) return plain();
  const auto records = memo->instances.find(prototype_key(world, world::ItemRef{unit, *element}));
  if (records == memo->instances.end() || records->second.empty()) return plain();
  for (const InstanceRecord& record : records->second) {
    if (!record.certain) return false;
    ParamEnv env = record.env;
    ast::ItemId parent = *element;
    for (std::size_t k = 0; k < decided; ++k) {
      const GenerateRecords children = elaborate_generate(ctx, unit, parent, env);
      const auto child = std::find_if(children->begin(), children->end(),
                                      [&](const GenerateChild& c) { return c.item == way[k]; });
      if (child == children->end() || child->status.state != BranchState::Elaborated) return false;
      if (std::holds_alternative<LoopFailed>(child->loop)) return false;
      if (const auto* loop = std::get_if<LoopValues>(&child->loop); loop && loop->values.empty()) return false;
      if (ast.items[way[k]].kind != ast::ItemKind::GenerateBlock) break;
      env = scope_environment(ctx, world::ItemRef{unit, way[k]}, env, std::nullopt);
      parent = way[k];
    }
  }
  return true;
}

std::optional<std::vector<world::ItemRef>> generate_branch_targets(const world::World& world, UnitId unit,
                                                                  ast::ReferenceId reference, std::size_t segment) {
  const resolve::session_guard session(world);
  const Ast& ast = *world::unit(world, unit).ast;
  const ast::ReferencePath& row = ast.references.at(reference);
  const std::vector<resolve::OptRef> resolved = resolve::resolve_path_segments(world, unit, reference);
  if (segment >= resolved.size() || segment >= row.segments.size()) return std::nullopt;

  // The first such block on the path, and the instances leading to it.
  std::size_t first = 0;
  std::size_t instances = 0;
  for (;; ++first) {
    if (first > segment || !resolved[first]) return std::nullopt;
    const Ast& at_ast = *world::unit(world, resolved[first]->unit).ast;
    if (branches_namesake_block(at_ast, resolved[first]->item)) break;
    if (instances == first && at_ast.items.at(resolved[first]->item).kind == ast::ItemKind::Instance) ++instances;
  }
  const world::ItemRef block = *resolved[first];
  const std::shared_ptr<const ValuesMemo> memo = instance_values(world);
  if (!memo) return std::nullopt;

  ElabContext ctx = new_context(world);
  std::vector<world::ItemRef> out;
  // Where no instance tells, the path may go through every branch.
  const auto every_branch = [&] {
    std::vector<BranchWay> ways;
    for (const ast::ItemId b : branches_choose(ctx, block.unit, block.item, std::nullopt))
      ways.push_back(BranchWay{world::ItemRef{block.unit, b}, std::nullopt});
    branches_follow(ctx, row, first, segment, std::move(ways), out);
    return out;
  };

  const Ast& block_ast = *world::unit(world, block.unit).ast;
  const std::optional<ast::ItemId> element = enclosing_design_element(block_ast, block.item);
  if (!element) return every_branch();
  const std::optional<std::vector<ast::ItemId>> above =
      branches_way_down(block_ast, block_ast.items.at(block.item).parent, *element);
  if (!above) return every_branch();
  const auto records = memo->instances.find(prototype_key(world, world::ItemRef{block.unit, *element}));
  if (records == memo->instances.end()) return every_branch();
  // Written in the element itself: every instance that elaborates the code
  // around the reference; else the instances the path names.
  std::optional<std::vector<std::string>> paths;
  std::vector<ast::ItemId> around;
  if (instances > 0) {
    paths = branches_instance_paths(world, unit, row, resolved, instances, memo);
    if (!paths) return every_branch();
  } else {
    if (block.unit != unit || enclosing_design_element(ast, row.scope) != element) return every_branch();
    const auto written = branches_around(ast, row.scope, *element);
    if (!written) return every_branch();
    around = *written;
  }

  bool told = false;  // an instance reached the first block
  for (const InstanceRecord& record : records->second) {
    if (paths && std::find(paths->begin(), paths->end(), record.path) == paths->end()) continue;
    const auto enter_all = [&](const std::vector<ast::ItemId>& blocks) -> std::optional<ParamEnv> {
      std::optional<ParamEnv> env = record.env;
      for (const ast::ItemId b : blocks)
        if (!(env = branches_enter(ctx, block.unit, b, *env))) break;
      return env;
    };
    if (!enter_all(around)) continue;
    const std::optional<ParamEnv> env = enter_all(*above);
    if (!env) continue;
    told = true;
    std::vector<BranchWay> ways;
    for (const ast::ItemId b : branches_choose(ctx, block.unit, block.item, env)) {
      const world::ItemRef chosen{block.unit, b};
      ways.push_back(BranchWay{chosen, scope_environment(ctx, chosen, *env, std::nullopt)});
    }
    branches_follow(ctx, row, first, segment, std::move(ways), out);
  }
  if (!told) return every_branch();
  return out;
}

std::vector<world::ItemRef> generate_branch_meanings(const world::World& world, UnitId unit,
                                                     ast::ReferenceId reference, std::size_t segment,
                                                     const resolve::OptRef& found) {
  if (!found || inside_generate_namesakes(*world::unit(world, found->unit).ast, found->item))
    if (auto targets = generate_branch_targets(world, unit, reference, segment)) return std::move(*targets);
  if (!found) return {};
  return {*found};
}

}  // namespace zandrel::elab
