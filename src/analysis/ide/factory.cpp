/*
 * Answers which formal argument names an override method has, given its name and the receiver it
 * is called on. A constant table pairs each method and receiver with one of the name lists above
 * it, and the lookup scans that table for an exact match of both. The lists have static storage,
 * so a returned span stays valid for the whole run, and with no mutable state the lookup can run
 * on several threads.
 */
#include "analysis/ide/factory.h"

#include <array>

namespace zandrel::factory {

namespace {

using R = OverrideReceiver;

constexpr std::array<std::string_view, 3> kByTypeReplace{"original_type", "override_type", "replace"};
// The path comes first on a component but last on the factory, which is why the receiver must be
// known before positional arguments are bound.
constexpr std::array<std::string_view, 3> kInstByTypeOwn{"relative_inst_path", "original_type", "override_type"};
constexpr std::array<std::string_view, 3> kInstByTypeFactory{"original_type", "override_type", "full_inst_path"};
constexpr std::array<std::string_view, 3> kByNameReplace{"original_type_name", "override_type_name", "replace"};
constexpr std::array<std::string_view, 3> kInstByNameFactory{"original_type_name", "override_type_name",
                                                              "full_inst_path"};
constexpr std::array<std::string_view, 3> kInstByNameOwn{"relative_inst_path", "original_type_name",
                                                          "override_type_name"};
constexpr std::array<std::string_view, 2> kRegistryType{"override_type", "replace"};
constexpr std::array<std::string_view, 3> kRegistryInst{"override_type", "inst_path", "parent"};

// `names` only refers to a list, which must therefore have static storage. Each method and
// receiver pair occurs once, so the order of rows does not matter.
struct FactoryOverrideRow {
  std::string_view method;
  OverrideReceiver receiver;
  std::span<const std::string_view> names;
};

// The component's own set_type_override_by_type forwards to the factory's,
// so both forms share the factory's argument list.
constexpr std::array<FactoryOverrideRow, 10> kFactoryOverrideRows{{
    {"set_type_override_by_type", R::Own, kByTypeReplace},
    {"set_type_override_by_type", R::Factory, kByTypeReplace},
    {"set_inst_override_by_type", R::Own, kInstByTypeOwn},
    {"set_inst_override_by_type", R::Factory, kInstByTypeFactory},
    {"set_type_override_by_name", R::Factory, kByNameReplace},
    {"set_inst_override_by_name", R::Factory, kInstByNameFactory},
    {"set_type_override", R::Own, kByNameReplace},
    {"set_inst_override", R::Own, kInstByNameOwn},
    {"set_type_override", R::Registry, kRegistryType},
    {"set_inst_override", R::Registry, kRegistryInst},
}};

}  // namespace

std::optional<std::span<const std::string_view>> override_call_kind(OverrideReceiver receiver,
                                                                     std::string_view method) {
  for (const FactoryOverrideRow& row : kFactoryOverrideRows)
    if (row.receiver == receiver && row.method == method) return row.names;
  return std::nullopt;
}

}  // namespace zandrel::factory
