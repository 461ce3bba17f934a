// The per-thread counters behind the RAII guards of the resolve files.
#ifndef ZANDREL_ANALYSIS_RESOLVE_INTERNAL_H
#define ZANDREL_ANALYSIS_RESOLVE_INTERNAL_H

#include <cstdint>

#include <tbb/task_arena.h>

#include "analysis/resolve/resolve.h"

namespace zandrel::resolve::detail {

// Raises the base-class depth by one and answers the depth before.
std::uint32_t enter_base_level();
void store_base(UnitId unit, ast::ItemId cls, OptRef answer);
// Marks the class's extends clause as being resolved; false, marking
// nothing, when it is already (the clause reaches itself).
bool open_base(UnitId unit, ast::ItemId cls);
// Unmarks the innermost class marked.
void close_base();
// Counts one step of a walk (see `lookup_steps`).
void count_step();
std::uint32_t& typedef_counter();
bool& bind_flag();

// A type parameter seen from a class: the type it stands for, or the
// parameter of the viewing class that the extends chain leaves open.
struct ParamValue {
  Binding type;
  OptRef open;
};
// The session's memo of chain walks by (view, parameter); none
// without a session or for another snapshot.
std::optional<ParamValue> param_memo_get(const world::World& world, const ChainView& view, ItemRef param);
void param_memo_put(const world::World& world, const ChainView& view, ItemRef param, const ParamValue& value);
// The session's memo of upward searches by (design element, first name);
// none without a session or for another snapshot.
std::optional<OptRef> upward_memo_get(const world::World& world, ItemRef element, std::string_view name);
void upward_memo_put(const world::World& world, ItemRef element, std::string_view name, OptRef answer);
// The session's memo of `base_chain` by view. A chain is kept only
// when its walk started outside every base-class and typedef walk
// (`chain_memo_open` before it started), where no nesting limit cut it short.
// A chain walked only part of the way (`BaseChain::cut`) is kept too and
// walked on from where it stopped when more links are asked for.
std::shared_ptr<const BaseChain> chain_memo_get(const world::World& world, const ChainView& view);
bool chain_memo_open(const world::World& world);
void chain_memo_put(const world::World& world, const ChainView& view, std::shared_ptr<const BaseChain> chain);
// Keeps a chain walked inside a base-class walk until the outermost walk
// ends, as the base memo keeps one answer per class whatever the depth it
// was asked at; a no-op outside every walk.
void chain_walk_put(const ChainView& view, std::shared_ptr<const BaseChain> chain);
// The base chain of `view` walked for at least `links` links (the view
// counted), or whole where it is shorter: `cut` when more may follow.
// `base_chain` is this for every link.
std::shared_ptr<const BaseChain> chain_upto(const world::World& world, const ChainView& view, std::size_t links);
// Whether `param` is a type parameter of class `cls` (of the same
// declaration in any unit).
bool is_type_parameter_of(const world::World& world, OptRef param, ItemRef cls);
// Whether the class declares type parameters of its own.
bool is_generic_class(const world::World& world, ItemRef cls);
// `base_link(world, cls, cls)`: the base of `cls` seen from itself, the
// second link of its base chain, which is walked no further than that link
// where it is not known yet.
BaseLink first_base_link(const world::World& world, ItemRef cls);
// `base_class` with the value list written with the class its extends
// clause names, both from one resolution of the clause. `with_values` is
// false where the base-class memo answered (the list is then not read) or
// where the list was not asked for.
struct BaseClause {
  OptRef cls;
  bool with_values = false;
  const ast::Specialisation* specialisation = nullptr;
  UnitId specialised_unit = 0;
};
BaseClause base_clause(const world::World& world, ItemRef cls, bool with_values);
// `read_type_row` of row `row` of `unit`, whose last segment is known to
// name `current` (`type_row_target`): the value list and dimensions, with
// `type` the declaration where the typedefs on the way end, not followed
// further.
Binding row_values(const world::World& world, UnitId unit, ast::ReferenceId row, OptRef current);
// The session's memo of `generic_bindings` by type parameter.
std::optional<GenericBindings> generic_memo_get(const world::World& world, ItemRef param);
void generic_memo_put(const world::World& world, ItemRef param, const GenericBindings& value);

// Restores a per-thread counter on every way out of a walk.
class CounterRestore {
 public:
  CounterRestore(std::uint32_t& counter, std::uint32_t saved) : counter_(counter), saved_(saved) {}
  ~CounterRestore() { counter_ = saved_; }
  CounterRestore(const CounterRestore&) = delete;
  CounterRestore& operator=(const CounterRestore&) = delete;

 private:
  std::uint32_t& counter_;
  std::uint32_t saved_;
};

// Runs `f` (which may fill a snapshot's lazily built table, possibly in
// parallel) so that this thread, which holds resolution state, picks up no
// unrelated pool task while it waits.
template <class F>
auto isolated(F&& f) {
  return tbb::this_task_arena::isolate(std::forward<F>(f));
}

inline const Ast& ast_of(const world::World& world, UnitId unit) { return *world::unit(world, unit).ast; }

}  // namespace zandrel::resolve::detail

#endif  // ZANDREL_ANALYSIS_RESOLVE_INTERNAL_H
