// The argument names of the UVM factory's override methods, by method name
// and by what the call is made on.
#include "analysis/ide/factory/factory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zandrel::factory {
namespace {

using R = OverrideReceiver;

std::optional<std::vector<std::string>> factory_names_of(R receiver, std::string_view method) {
  const auto names = override_call_kind(receiver, method);
  if (!names) return std::nullopt;
  return std::vector<std::string>(names->begin(), names->end());
}

TEST(FactoryOverrideCallKind, ArgumentNamesByMethodAndForm) {
  using Names = std::vector<std::string>;
  struct Case {
    R receiver;
    const char* method;
    std::optional<Names> names;
  };
  const std::vector<Case> cases = {
      {R::Component, "set_type_override_by_type", Names{"original_type", "override_type", "replace"}},
      {R::Factory, "set_type_override_by_type", Names{"original_type", "override_type", "replace"}},
      {R::Component, "set_inst_override_by_type", Names{"relative_inst_path", "original_type", "override_type"}},
      {R::Factory, "set_inst_override_by_type", Names{"original_type", "override_type", "full_inst_path"}},
      {R::Factory, "set_type_override_by_name", Names{"original_type_name", "override_type_name", "replace"}},
      {R::Factory, "set_inst_override_by_name",
       Names{"original_type_name", "override_type_name", "full_inst_path"}},
      {R::Component, "set_type_override", Names{"original_type_name", "override_type_name", "replace"}},
      {R::Component, "set_inst_override", Names{"relative_inst_path", "original_type_name", "override_type_name"}},
      {R::TypeId, "set_type_override", Names{"override_type", "replace"}},
      {R::TypeId, "set_inst_override", Names{"override_type", "inst_path", "parent"}},
      // The factory's set_type_override is no override form known here.
      {R::Factory, "set_type_override", std::nullopt},
      {R::Factory, "set_inst_override", std::nullopt},
      // A registry overrides by its own type only.
      {R::TypeId, "set_type_override_by_type", std::nullopt},
      {R::TypeId, "set_inst_override_by_type", std::nullopt},
      // The by-name forms exist on the factory alone.
      {R::Component, "set_type_override_by_name", std::nullopt},
      {R::TypeId, "set_inst_override_by_name", std::nullopt},
      // Names are compared whole and case-sensitively.
      {R::Component, "Set_Type_Override", std::nullopt},
      {R::Component, "set_type_override_", std::nullopt},
      {R::Component, "set_type", std::nullopt},
      {R::Component, "", std::nullopt},
      {R::Factory, "create_object_by_type", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(factory_names_of(c.receiver, c.method), c.names)
        << c.method << " on form " << static_cast<int>(c.receiver);
}

}  // namespace
}  // namespace zandrel::factory
