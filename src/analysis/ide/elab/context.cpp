// The context of an elaborating request: built once from the snapshot (the
// generate constructs of every scope, the defparams that elaboration follows
// and the names set by the others, the bind tables), the design of the top
// being entered, the environments of generate scopes and the dimension of
// an instance array.
#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <boost/container_hash/hash.hpp>

#include "analysis/ide/elab/elab.h"
#include "analysis/resolve/resolve.h"

namespace zandrel::elab {

namespace {

// Parent links followed when looking for the design element around an item.
constexpr std::size_t kMaxEnclosingSteps = 1000;
// Design elements a top's design walk visits at most.
constexpr std::size_t kMaxDesignElements = 1'000'000;

// A world without a cancel flag counts as never cancelled. The relaxed load orders no other
// memory, so a true answer may only be used to stop work, not to read data written before the flag
// was set.
bool context_cancelled(const world::World& world) {
  return world.cancel && world.cancel->load(std::memory_order_relaxed);
}

// The generate constructs of one unit by the scope that holds them, each
// list in source order: the parser appends a construct after the ones
// nested in it.
void context_index_generates(ElabContext& ctx, UnitId unit, const Ast& ast) {
  // The map groups the constructs while `order` remembers each scope at its first appearance, so
  // the second loop does not depend on the iteration order of a hash map.
  boost::unordered_flat_map<ast::ItemId, std::vector<std::uint32_t>, ast::IdHash> by_scope;
  std::vector<ast::ItemId> order;
  for (std::uint32_t i = 0; i < ast.generates.size(); ++i) {
    auto [it, fresh] = by_scope.try_emplace(ast.generates[i].scope);
    if (fresh) order.push_back(ast.generates[i].scope);
    it->second.push_back(i);
  }
  for (ast::ItemId scope : order) {
    std::vector<std::uint32_t>& list = by_scope[scope];
    // The lists hold indexes into `ast.generates`, and only the indexes move. If construct 0
    // starts at offset 80 and construct 1 at offset 40, the list 0, 1 becomes 1, 0.
    std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) {
      return ast.generates[a].keyword_span.start < ast.generates[b].keyword_span.start;
    });
    // The list can be moved out because `order` names each scope once, so no emptied list is read
    // again.
    ctx.generate_index[ScopeSlot{unit, scope}] = std::move(list);
  }
}

// A defparam is followed when it stands directly in a design element's body
// and its path is plain; every other one only names the parameter it may set.
void context_index_defparams(ElabContext& ctx, const world::World& world, UnitId unit, const Ast& ast) {
  for (const ast::DefparamRow& row : ast.defparams) {
    // For a defparam inside a generate block this yields the surrounding design element, which
    // differs from `row.scope`, so the row takes the second branch.
    const std::optional<ast::ItemId> element = enclosing_design_element(ast, row.scope);
    if (element && *element == row.scope && row.plain_path) {
      FollowedDefparam d;
      d.path.reserve(row.names.size());
      for (const auto& [name, span] : row.names) d.path.emplace_back(name.view());
      // The holder is stored as a prototype key, the same form in which `enter_top` collects the
      // design elements of a top.
      d.holder = prototype_key(world, {unit, row.scope});
      d.value = row.value;
      d.unit = unit;
      ctx.defparams.push_back(std::move(d));
    } else if (!row.names.empty()) {
      // Only the last name of the path is kept, since that is the parameter being set: for `u.v.W`
      // the set receives `W`.
      ctx.unfollowed_defparam_names.insert(std::string(row.names.back().first.view()));
    }
  }
}

// Restores the evaluator's source region on every way out.
class ContextRegionRestore {
 public:
  // The region is copied on construction, so the guard must be created before the region is
  // changed.
  explicit ContextRegionRestore(EvalContext& ctx) : ctx_(ctx), saved_(ctx.region) {}
  ~ContextRegionRestore() { ctx_.region = saved_; }
  ContextRegionRestore(const ContextRegionRestore&) = delete;
  ContextRegionRestore& operator=(const ContextRegionRestore&) = delete;

 private:
  EvalContext& ctx_;
  std::optional<SourceRegion> saved_;
};

// A hash of the bindings of a frame: keys and results.
std::size_t context_frame_hash(const EnvFrame& frame) {
  std::size_t h = frame.bindings.size();
  for (const ParamBinding& b : frame.bindings) {
    boost::hash_combine(h, world::DeclKeyHash{}(b.key));
    boost::hash_combine(h, result_hash(b.result));
  }
  return h;
}

// Parents are compared by address and bindings position by position.
bool context_same_bindings(const EnvFrame& a, const EnvFrame& b) {
  if (a.parent != b.parent || a.bindings.size() != b.bindings.size()) return false;
  for (std::size_t i = 0; i < a.bindings.size(); ++i)
    if (a.bindings[i].key != b.bindings[i].key || !same_result(a.bindings[i].result, b.bindings[i].result))
      return false;
  return true;
}

}  // namespace

std::size_t value_hash(const EvalValue& value) {
  // Seeding with the index of the held alternative keeps a `Str` and a `Type` with the same text
  // apart.
  std::size_t h = value.index();
  if (const Number* n = std::get_if<Number>(&value)) {
    // Width and sign share one word: a signed 8-bit number gives 17, an unsigned one 16. Widening
    // before the shift keeps the top bit of the width.
    boost::hash_combine(h, (std::uint64_t{n->width} << 1) | (n->is_signed ? 1 : 0));
    boost::hash_combine(h, n->bits);
  } else if (const Str* t = std::get_if<Str>(&value)) {
    boost::hash_combine(h, t->text);
  } else if (const Type* t = std::get_if<Type>(&value)) {
    boost::hash_combine(h, t->text);
  }
  return h;
}

// A failure is hashed by its kind and reason, from a seed that starts above the small alternative
// indexes that seed values. Results that `same_result` calls equal must hash alike here, otherwise
// `intern_frame` would miss a known frame.
std::size_t result_hash(const EvalResult& result) {
  if (result) return value_hash(*result);
  std::size_t h = 0x100 + static_cast<std::size_t>(result.why().kind);
  boost::hash_combine(h, result.why().reason);
  return h;
}

// The environment counts by address, not by content, so two equal frames at different addresses
// are different slots. Unit 2 and item 5 are packed as 0x200000005, which keeps the two ids from
// overlapping.
std::size_t FrameSlotHash::operator()(const FrameSlot& s) const noexcept {
  std::size_t h = reinterpret_cast<std::uintptr_t>(s.env);
  boost::hash_combine(h, s.extra);
  boost::hash_combine(h, (std::uint64_t{s.unit} << 32) | s.item);
  return h;
}

// Gives equal frames without a parent one shared pointer, so that caches keyed by a frame's
// address, such as `scope_memo`, recognise them. A null environment or a frame with a parent is
// returned as it came. The first frame seen of each content is kept in `ctx.frames` and answers
// for the later ones.
ParamEnv intern_frame(ElabContext& ctx, ParamEnv env) {
  if (!env || env->parent) return env;
  std::vector<ParamEnv>& same_hash = ctx.frames[context_frame_hash(*env)];
  // Equal hashes do not prove equal frames, so every candidate in the bucket is compared in full.
  for (const ParamEnv& known : same_hash)
    if (context_same_bindings(*known, *env)) return known;
  same_hash.push_back(env);
  return env;
}

// With a region or a current instance set, names may resolve differently for the same environment.
// A result computed then must neither be stored in a shared memo nor taken from one.
bool shareable(const ElabContext& ctx) { return !ctx.region && !ctx.current_instance; }

// Entry i of `out` belongs to key i, and an unbound key leaves a null there. These are pointers
// rather than copies, so the environment has to outlive them.
void bound_results(std::span<const DeclarationKey> keys, const ParamEnv& env, std::vector<const EvalResult*>& out) {
  out.clear();
  for (const DeclarationKey& k : keys) out.push_back(lookup_binding(env, k));
}

std::size_t bound_values_hash(std::span<const EvalResult* const> values) {
  std::size_t h = values.size();
  // An unbound key still adds a fixed number, so its position counts in the hash. This matches
  // `same_values`, where unbound equals only unbound.
  for (const EvalResult* v : values) boost::hash_combine(h, v ? result_hash(*v) : 0x5bd1e995);
  return h;
}

// Compares stored copies with fresh pointers by position, so both sides must come from the same
// keys in the same order.
bool same_values(std::span<const std::optional<EvalResult>> kept, std::span<const EvalResult* const> bound) {
  if (kept.size() != bound.size()) return false;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (kept[i].has_value() != (bound[i] != nullptr)) return false;
    if (kept[i] && !same_result(*kept[i], *bound[i])) return false;
  }
  return true;
}

// Two failures are the same only if their explanations are equal; a failure and a value never are.
bool same_result(const EvalResult& a, const EvalResult& b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? *a == *b : a.why() == b.why();
}

bool is_design_element(ast::ItemKind kind) { return resolve::is_design_element_kind(kind); }

// The item itself is tested first, so a design element is its own answer. At most 1000 parent
// links are followed after that test, which ends the walk even if the links form a loop. An id
// outside the item table gives no answer.
std::optional<ast::ItemId> enclosing_design_element(const Ast& ast, ast::ItemId item) {
  ast::ItemId id = item;
  for (std::size_t tested = 0; tested <= kMaxEnclosingSteps && id < ast.items.size(); ++tested) {
    const ast::Item& it = ast.items[id];
    if (is_design_element(it.kind)) return id;
    if (!it.has_parent()) return std::nullopt;
    id = it.parent;
  }
  return std::nullopt;
}

// Going through the prototype gives items that share one the same key, so sets of these keys count
// such a design element once.
DeclarationKey prototype_key(const world::World& world, world::ItemRef item) {
  const world::ItemRef proto = resolve::prototype_of(world, item.unit, item.item);
  return resolve::declaration_key(world, proto.unit, proto.item);
}

// Lists the definitions of the instances in an element's body and in the blocks nested in it, with
// repeats kept. Each scope's own instances come before those of its nested blocks: for `u1`, a
// block holding `u2`, then `u3`, the order is u1, u3, u2. Instances without a known design element
// are left out.
std::vector<world::ItemRef> instantiated_elements(const world::World& world, world::ItemRef element) {
  std::vector<world::ItemRef> out;
  const Ast& ast = *world::unit(world, element.unit).ast;
  std::vector<ast::ItemId> stack{element.item};
  while (!stack.empty()) {
    const ast::ItemId scope = stack.back();
    stack.pop_back();
    const ast::IdList& children = ast.items.at(scope).children;
    // Pushed in reverse so that the children are taken in source order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      const ast::Item& child = ast.items.at(*it);
      // Only blocks are entered; a design element declared inside this one is not part of its
      // body's instances.
      if (child.kind == ast::ItemKind::GenerateBlock || child.kind == ast::ItemKind::Block) stack.push_back(*it);
    }
    for (ast::ItemId id : children) {
      const ast::Item& child = ast.items.at(id);
      // Instances that come from a bind are passed over here; `enter_top` adds what binds bring
      // through `bind_reach`.
      if (child.kind != ast::ItemKind::Instance || (child.flags & ast::ItemFlags::kBindInstance)) continue;
      if (const std::optional<world::ItemRef> d = instance_definition(world, {element.unit, id})) out.push_back(*d);
    }
  }
  return out;
}

// An instance whose target is missing or is not a design element has no definition here. The
// answer is the prototype, so callers compare like with like.
std::optional<world::ItemRef> instance_definition(const world::World& world, world::ItemRef instance) {
  const resolve::OptRef target = resolve::member_scope_of(world, instance.unit, instance.item);
  if (!target || !is_design_element(world::item(world, target->unit, target->item).kind)) return std::nullopt;
  return resolve::prototype_of(world, target->unit, target->item);
}

ElabContext new_context(const world::World& world) {
  ElabContext ctx;
  // The context keeps a pointer to the world, which must therefore outlive it.
  ctx.world = &world;
  for (UnitId u = 0; u < world.units.size(); ++u) {
    const world::SharedUnit& slot = world.units[u];
    if (!slot || !slot->ast) continue;
    context_index_generates(ctx, u, *slot->ast);
    context_index_defparams(ctx, world, u, *slot->ast);
  }
  index_binds(ctx, world);
  return ctx;
}

void enter_top(ElabContext& ctx, world::ItemRef top) {
  // Only defparams read the top's design.
  if (ctx.defparams.empty()) return;
  const world::World& world = *ctx.world;
  // Stays empty when there are no binds, so the final insert then adds nothing.
  DeclKeySet brought;
  if (!ctx.binds.empty()) brought = bind_reach(ctx.binds, world, top);

  resolve::session_guard session(world);
  // The visited set holds prototype keys and is filled before an element is pushed, so each
  // element is expanded once and a design that instantiates itself still ends.
  DeclKeySet visited{prototype_key(world, top)};
  std::vector<world::ItemRef> stack{top};
  while (!stack.empty()) {
    // Cancellation or too many elements stops the walk, and the set gathered so far is still
    // stored.
    if (context_cancelled(world) || visited.size() > kMaxDesignElements) break;
    const world::ItemRef element = stack.back();
    stack.pop_back();
    for (const world::ItemRef& d : instantiated_elements(world, element))
      if (visited.insert(prototype_key(world, d)).second) stack.push_back(d);
  }
  // Joined after the walk, so the elements brought by binds are not expanded by the loop above.
  visited.insert(brought.begin(), brought.end());
  ctx.top_design = std::move(visited);
}

// Builds the environment of a generate scope on top of its parent's: first the genvar if there is
// one, then each parameter in a frame of its own. With `A = 2` and `B = A + 1`, B is evaluated
// where A is already bound and gets 3.
ParamEnv scope_environment(ElabContext& ctx, world::ItemRef scope, const ParamEnv& parent,
                           std::optional<std::pair<DeclarationKey, std::uint32_t>> genvar) {
  const bool share = shareable(ctx);
  // The set bit 32 marks the presence of a genvar: value 0 gives 0x100000000, while no genvar
  // gives 0. Without it the first iteration of a loop would share a slot with a plain scope.
  const FrameSlot slot{parent.get(), genvar ? (std::uint64_t{1} << 32) | genvar->second : 0, scope.unit, scope.item};
  if (share)
    if (const auto found = ctx.scope_memo.find(slot); found != ctx.scope_memo.end()) return found->second.value;
  ParamEnv env = parent;
  if (genvar)
    env = new_environment({ParamBinding{genvar->first, Number{true, 32, genvar->second}}}, std::move(env));
  const world::World& world = *ctx.world;
  for (ast::ItemId child : world::item(world, scope.unit, scope.item).children) {
    const ast::ItemKind kind = world::item(world, scope.unit, child).kind;
    if (kind != ast::ItemKind::Parameter && kind != ast::ItemKind::Localparam) continue;
    EvalResult value = default_value(ctx, scope.unit, child, env);
    // The value is computed before `env` is moved into the new frame. An undetermined value is
    // bound as well, so the parameter's own failure is what a later lookup finds.
    env = new_environment({ParamBinding{prototype_key(world, {scope.unit, child}), std::move(value)}}, std::move(env));
  }
  // The entry also holds the parent, because the slot knows it only by address: were the parent
  // freed, a new frame could take that address and hit this entry.
  if (share) ctx.scope_memo.try_emplace(slot, FrameMemoEntry<ParamEnv>{parent, env});
  return env;
}

// Reads the dimension from the tokens after the instance's name. An empty answer means that no
// dimension was found, whereas an undetermined one means that there is a dimension which cannot be
// evaluated.
ArrayRange array_range(ElabContext& ctx, world::ItemRef instance, const ParamEnv& env) {
  const world::World& world = *ctx.world;
  const ast::Item& item = world::item(world, instance.unit, instance.item);
  const vfs::TokenList list = cached_tokens(ctx, item.name_span.file);
  if (!list) return std::nullopt;
  const std::vector<Token>& tokens = *list;
  const auto name = std::lower_bound(tokens.begin(), tokens.end(), item.name_span.start,
                                     [](const Token& t, std::uint32_t start) { return t.span.start < start; });
  if (name == tokens.end()) return std::nullopt;
  const std::size_t open = static_cast<std::size_t>(name - tokens.begin()) + 1;
  if (open >= tokens.size() || tokens[open].kind != TokenKind::Punct || tokens[open].text != "[") return std::nullopt;
  const std::optional<std::size_t> close = matching_bracket(tokens, open);
  if (!close) return std::nullopt;
  if (*close + 1 < tokens.size() && tokens[*close + 1].kind == TokenKind::Punct && tokens[*close + 1].text == "[")
    return Answer<RangeBounds>(undetermined("an array of instances with more than one dimension"));

  // Both brackets are excluded: with `[` at 10 and `]` at 14, the span is the three tokens from
  // 11, as in `3:0`.
  const std::span<const Token> inside(tokens.data() + open + 1, *close - open - 1);
  ContextRegionRestore restore(ctx);
  // The range of a bound instance is evaluated with its names looked up in the scope it is bound
  // into. The first and last tokens must lie in one file because a region is a pair of offsets in
  // a single file.
  if (ctx.current_instance && (item.flags & ast::ItemFlags::kBindInstance) && !inside.empty() &&
      inside.front().span.file == inside.back().span.file) {
    world::ItemRef scope = *ctx.current_instance;
    // If the current instance is itself an instance item, its names live in the element it
    // instantiates, so the scope moves there when that element is known.
    if (world::item(world, scope.unit, scope.item).kind == ast::ItemKind::Instance)
      if (const resolve::OptRef element = resolve::member_scope_of(world, scope.unit, scope.item)) scope = *element;
    const Span first = inside.front().span;
    ctx.region = SourceRegion{scope.unit, scope.item, first.file, first.start,
                              std::max(first.end, inside.back().span.end)};
  }
  // Must run while the region is set; `restore` puts the old one back only after the result is
  // computed.
  return range_bounds(ctx, inside, instance.unit, env);
}

}  // namespace zandrel::elab
