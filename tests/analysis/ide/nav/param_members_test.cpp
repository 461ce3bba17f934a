// Members of a struct constant in the parameter values of instances, named
// and by position: checked as the same name is in a localparam's value, and
// followed by definition and references, while a port connection keeps its
// leniency for hierarchical names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct ParamMembers : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("param_members/rtl", "buffers", {"tb/cfg_pkg.sv", "tb/bus_if.sv", "tb/leaf.sv", "tb/top.sv"}, false);
  }
};

// Only the misspelt members of parameter values: not the correct ones, not
// the instance's interface parameter or a `$bits` of its signal, and not
// the probe into another instance in a port connection.
TEST_F(ParamMembers, MisspeltMembersOfParameterValuesAreReported) {
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "top.sv:21 NOT_A_MEMBER: 'Deph' is not a member of the struct",
                          "top.sv:26 NOT_A_MEMBER: 'XLENN' is not a member of the struct",
                          "top.sv:33 NOT_A_MEMBER: 'Deph' is not a member of the struct",
                      }));
}

TEST_F(ParamMembers, MembersOfParameterValuesAreNavigable) {
  const std::vector<DefinitionCase> cases = {
      {"top.sv", "Cfg.Depth", 4, "cfg_pkg.sv:6 Depth"},  // named, the package's constant
      {"top.sv", "P.Depth", 2, "cfg_pkg.sv:6 Depth"},    // by position, the module's own parameter
      {"top.sv", "Cfg.Width) u3", 4, "cfg_pkg.sv:7 Width"},
      {"top.sv", "u_bus.W", 6, "bus_if.sv:3 W"},
  };
  expect_definitions(cases);
  EXPECT_EQ(describe(find_references(w, file("cfg_pkg.sv"), at("cfg_pkg.sv", "Depth;"), true)),
            (std::vector<std::string>{"cfg_pkg.sv:11 Depth", "cfg_pkg.sv:6 Depth", "top.sv:16 Depth",
                                      "top.sv:26 Depth"}));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
