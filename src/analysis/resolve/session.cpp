// The per-thread resolve session: the name memo bound to one snapshot, the
// base-class memo and the nesting counters of base-class and typedef walks.
#include <algorithm>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/resolve/resolve.h"
#include "analysis/resolve/internal.h"

namespace zandrel::resolve {

namespace {

struct ScopeKey {
  UnitId unit = 0;
  ast::ItemId scope = 0;
  friend bool operator==(const ScopeKey&, const ScopeKey&) = default;
};
struct ScopeKeyHash {
  std::size_t operator()(const ScopeKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.unit} << 32) | k.scope);
  }
};
struct BaseKey {
  UnitId unit = 0;
  ast::ItemId cls = 0;
  friend bool operator==(const BaseKey&, const BaseKey&) = default;
};
struct BaseKeyHash {
  std::size_t operator()(const BaseKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.unit} << 32) | k.cls);
  }
};


struct ParamKey {
  ChainView view;
  ItemRef param;
  friend bool operator==(const ParamKey&, const ParamKey&) = default;
};
struct ParamKeyHash {
  std::size_t operator()(const ParamKey& k) const noexcept {
    const std::uint64_t a = ChainViewHash{}(k.view);
    const std::uint64_t b = (std::uint64_t{k.param.unit} << 32) | k.param.item;
    return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};

using NameAnswers = boost::unordered_flat_map<std::string, OptRef, ast::NameHash, ast::NameEqual>;

struct UpwardKeyHash {
  std::size_t operator()(const ItemRef& r) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{r.unit} << 32) | r.item);
  }
};

struct ResolveSession {
  std::uint64_t world_id = 0;
  // Present exactly while a session is open.
  std::optional<boost::unordered_flat_map<ScopeKey, NameAnswers, ScopeKeyHash>> names;
  std::uint32_t base_depth = 0;
  // One answer per class for the outermost base-class walk; the classes
  // whose extends clause is being resolved, innermost last.
  boost::unordered_flat_map<BaseKey, OptRef, BaseKeyHash> base_memo;
  // Base chains walked inside the outermost base-class walk, one per view,
  // emptied with the base memo.
  boost::unordered_flat_map<ChainView, std::shared_ptr<const BaseChain>, ChainViewHash> chain_walk_memo;
  std::vector<BaseKey> base_open;
  std::uint64_t steps = 0;
  // Type parameters bound through extends chains; lives with the name memo.
  boost::unordered_flat_map<ParamKey, detail::ParamValue, ParamKeyHash> params;
  // Upward searches by the design element searched from; lives with the
  // name memo.
  boost::unordered_flat_map<ItemRef, NameAnswers, UpwardKeyHash> upward;
  // The classes the specialisations bind a type parameter to; lives with
  // the name memo.
  boost::unordered_flat_map<ItemRef, GenericBindings, UpwardKeyHash> generics;
  // Base chains by view, some walked only part of the way; lives with the
  // name memo.
  boost::unordered_flat_map<ChainView, std::shared_ptr<const BaseChain>, ChainViewHash> chains;
  std::uint32_t typedef_depth = 0;
  bool inside_bind = false;
  // The answers held in `names` and in `upward`.
  std::size_t name_answers = 0;
};

// Makes room for one more name answer: past the limit the name memos are
// emptied and fill again (a session over a whole netlist meets millions of
// names, most of them a few times).
void room_for_name_answer(ResolveSession& s) {
  if (s.name_answers < kNameMemoLimit) return;
  s.names->clear();
  s.upward.clear();
  s.name_answers = 0;
}

ResolveSession& session() {
  thread_local ResolveSession s;
  return s;
}

}  // namespace

bool session_open() { return session().names.has_value(); }

std::optional<std::uint64_t> session_world() {
  const ResolveSession& s = session();
  if (!s.names) return std::nullopt;
  return s.world_id;
}

std::size_t session_memo_size() {
  const ResolveSession& s = session();
  if (!s.names) return 0;
  std::size_t n = 0;
  for (const auto& [key, answers] : *s.names) n += answers.size();
  return n;
}

bool begin_session(const world::World& world) {
  ResolveSession& s = session();
  if (s.names) return false;
  s.world_id = world.id.value();
  s.names.emplace();
  return true;
}

void end_session() {
  ResolveSession& s = session();
  s.names.reset();
  s.params.clear();
  s.upward.clear();
  s.name_answers = 0;
  s.generics.clear();
  s.chains.clear();
}

std::uint32_t base_class_depth() { return session().base_depth; }
std::uint32_t typedef_depth() { return session().typedef_depth; }
bool inside_bind() { return session().inside_bind; }

MemoAnswer memo_get_name(const world::World& world, UnitId unit, ast::ItemId scope, std::string_view name) {
  const ResolveSession& s = session();
  if (!s.names || s.world_id != world.id.value()) return {MemoAnswer::State::NoSession, std::nullopt};
  auto scope_it = s.names->find(ScopeKey{unit, scope});
  if (scope_it == s.names->end()) return {MemoAnswer::State::Miss, std::nullopt};
  auto it = scope_it->second.find(name);
  if (it == scope_it->second.end()) return {MemoAnswer::State::Miss, std::nullopt};
  return {MemoAnswer::State::Hit, it->second};
}

void memo_entry(UnitId unit, ast::ItemId scope, std::string_view name, OptRef answer) {
  ResolveSession& s = session();
  if (!s.names) return;
  room_for_name_answer(s);
  if ((*s.names)[ScopeKey{unit, scope}].insert_or_assign(std::string(name), answer).second) ++s.name_answers;
}

std::optional<OptRef> memo_get_base(UnitId unit, ast::ItemId cls) {
  const ResolveSession& s = session();
  auto it = s.base_memo.find(BaseKey{unit, cls});
  if (it == s.base_memo.end()) return std::nullopt;
  return it->second;
}

void leave_memo_scope(std::uint32_t depth) {
  ResolveSession& s = session();
  s.base_depth = depth;
  if (depth == 0) {
    s.base_memo.clear();
    s.chain_walk_memo.clear();
  }
}

std::size_t base_memo_size() { return session().base_memo.size(); }

std::uint64_t lookup_steps() { return session().steps; }

namespace detail {

std::uint32_t enter_base_level() { return session().base_depth++; }
void store_base(UnitId unit, ast::ItemId cls, OptRef answer) {
  session().base_memo.insert_or_assign(BaseKey{unit, cls}, answer);
}
bool open_base(UnitId unit, ast::ItemId cls) {
  std::vector<BaseKey>& open = session().base_open;
  if (std::find(open.begin(), open.end(), BaseKey{unit, cls}) != open.end()) return false;
  open.push_back(BaseKey{unit, cls});
  return true;
}
void close_base() { session().base_open.pop_back(); }
void count_step() { ++session().steps; }
std::uint32_t& typedef_counter() { return session().typedef_depth; }
bool& bind_flag() { return session().inside_bind; }

std::optional<ParamValue> param_memo_get(const world::World& world, const ChainView& view, ItemRef param) {
  const ResolveSession& s = session();
  if (!s.names || s.world_id != world.id.value()) return std::nullopt;
  auto it = s.params.find(ParamKey{view, param});
  if (it == s.params.end()) return std::nullopt;
  return it->second;
}

void param_memo_put(const world::World& world, const ChainView& view, ItemRef param, const ParamValue& value) {
  ResolveSession& s = session();
  // A walk nested in another may be cut short by the nesting limits: only an
  // outermost answer is kept.
  if (!s.names || s.world_id != world.id.value() || s.base_depth != 0 || s.typedef_depth != 0) return;
  s.params.insert_or_assign(ParamKey{view, param}, value);
}

std::optional<OptRef> upward_memo_get(const world::World& world, ItemRef element, std::string_view name) {
  const ResolveSession& s = session();
  if (!s.names || s.world_id != world.id.value()) return std::nullopt;
  auto element_it = s.upward.find(element);
  if (element_it == s.upward.end()) return std::nullopt;
  auto it = element_it->second.find(name);
  if (it == element_it->second.end()) return std::nullopt;
  return it->second;
}

void upward_memo_put(const world::World& world, ItemRef element, std::string_view name, OptRef answer) {
  ResolveSession& s = session();
  if (!s.names || s.world_id != world.id.value()) return;
  room_for_name_answer(s);
  if (s.upward[element].insert_or_assign(std::string(name), answer).second) ++s.name_answers;
}

std::shared_ptr<const BaseChain> chain_memo_get(const world::World& world, const ChainView& view) {
  const ResolveSession& s = session();
  if (s.base_depth > 0) {
    auto walked = s.chain_walk_memo.find(view);
    if (walked != s.chain_walk_memo.end()) return walked->second;
  }
  if (!s.names || s.world_id != world.id.value()) return nullptr;
  auto it = s.chains.find(view);
  if (it == s.chains.end()) return nullptr;
  return it->second;
}

bool chain_memo_open(const world::World& world) {
  const ResolveSession& s = session();
  return s.names && s.world_id == world.id.value() && s.base_depth == 0 && s.typedef_depth == 0;
}

void chain_memo_put(const world::World& world, const ChainView& view, std::shared_ptr<const BaseChain> chain) {
  ResolveSession& s = session();
  if (!s.names || s.world_id != world.id.value()) return;
  s.chains.insert_or_assign(view, std::move(chain));
}

void chain_walk_put(const ChainView& view, std::shared_ptr<const BaseChain> chain) {
  ResolveSession& s = session();
  if (s.base_depth > 0) s.chain_walk_memo.insert_or_assign(view, std::move(chain));
}

std::optional<GenericBindings> generic_memo_get(const world::World& world, ItemRef param) {
  const ResolveSession& s = session();
  if (!s.names || s.world_id != world.id.value()) return std::nullopt;
  auto it = s.generics.find(param);
  if (it == s.generics.end()) return std::nullopt;
  return it->second;
}

void generic_memo_put(const world::World& world, ItemRef param, const GenericBindings& value) {
  ResolveSession& s = session();
  if (!s.names || s.world_id != world.id.value() || s.base_depth != 0 || s.typedef_depth != 0) return;
  s.generics.insert_or_assign(param, value);
}

}  // namespace detail

}  // namespace zandrel::resolve
