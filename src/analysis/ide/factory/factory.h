// UVM factory override calls read from a method body's tokens, the classes
// that type handles such as T::get_type() denote, and the classes registered
// with the factory under a type name.
//
// `overrides`, `resolve_create`, `argument` and `type_argument` keep no
// state. `registrations` memoises its answers in the snapshot's registration
// memo, shared by every thread that holds the snapshot; the memo's lock is
// held only to look up and to insert, never while searching.
#ifndef ZANDREL_ANALYSIS_IDE_FACTORY_FACTORY_H
#define ZANDREL_ANALYSIS_IDE_FACTORY_FACTORY_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ide/factory/call.h"
#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::factory {

// What an override call is made on.
enum class OverrideReceiver : std::uint8_t {
  Component = 0,  // no receiver, or this
  Factory = 1,    // a uvm_factory handle, uvm_factory::get() or get_factory()
  TypeId = 2,     // T::type_id::
};

// The formal argument names, in positional order, of a factory override
// method called on that receiver; none for any other method or receiver.
std::optional<std::vector<std::string_view>> override_call_kind(OverrideReceiver receiver, std::string_view method);

// The override calls of one method body, in token order; names are
// resolved in `unit`. Calls whose shape or classes cannot be read are left
// out.
std::vector<OverrideCall> overrides(const world::World& world, world::UnitId unit,
                                    std::span<const lexer::Token> tokens);

// The class of a type handle, T::get_type() or T::type_id::get() with T a
// (scoped) class name, optionally with a parameter list; the flag tells
// that the list was written.
std::optional<std::pair<world::ItemRef, bool>> resolve_create(const world::World& world, world::UnitId unit,
                                                              std::span<const lexer::Token> tokens);

// The one class registered with the factory under `name` by a
// uvm_object_utils or uvm_component_utils macro (or their _begin forms) in
// its body; none when no class or two declarations register it.
std::optional<world::ItemRef> registrations(const world::World& world, std::string_view name);

// The tokens given for one parameter of a call: the value of .name(...)
// when the arguments are named, else the argument at the parameter's
// position.
std::optional<views::TokenRange> argument(std::span<const lexer::Token> tokens,
                                          std::span<const views::TokenRange> arguments,
                                          std::span<const std::string_view> parameters, bool named,
                                          std::string_view parameter);

// The class given for one parameter: a type-name string (parameters ending
// in "_name") looked up among the registrations, else a type handle; sets
// `parameterized` when the handle had a parameter list.
std::optional<world::ItemRef> type_argument(std::span<const lexer::Token> tokens,
                                            std::span<const views::TokenRange> arguments,
                                            std::span<const std::string_view> parameters, bool named,
                                            const world::World& world, world::UnitId unit,
                                            std::string_view parameter, bool& parameterized);

}  // namespace zandrel::factory

#endif  // ZANDREL_ANALYSIS_IDE_FACTORY_FACTORY_H
