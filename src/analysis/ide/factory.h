// The UVM factory's override methods as the source calls them: for each
// method and the form of the call, the names of its formal arguments in
// positional order, so that a scan of override calls can bind positional and
// named arguments alike. Pure tables; nothing here reads a snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zandrel::factory {

// What an override call is made on; the caller decides it from the tokens
// before the method name.
enum class OverrideReceiver : std::uint8_t {
  Own = 0,       // a component's own method: no receiver, or `this`
  Factory = 1,   // a uvm_factory object, or the one a get_factory call returns
  Registry = 2,  // the static method of a type's registry: T::type_id::
};

// The argument names of `method` called in that form, in positional order;
// none when the method has no override form of that shape. The method name
// is compared whole and case-sensitively.
std::optional<std::span<const std::string_view>> override_call_kind(OverrideReceiver receiver,
                                                                     std::string_view method);

}  // namespace zandrel::factory
