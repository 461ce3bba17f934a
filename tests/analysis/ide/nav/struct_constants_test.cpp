// Struct constants written as keyed patterns where a declaration or a
// connection gives their type: a package's default configuration and reset
// value, a class's own constant, a function argument's default, a module's
// parameter port default and a localparam of its body, and an instance's
// parameter value and port connection. Each key is a use of the member of
// that type: definition, references and rename follow it, and a misspelt
// key is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct StructConstants : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("struct_constants/rtl", "cfg", {"tb/cfg_pkg.sv", "tb/core.sv", "tb/top.sv"}, false);
  }
  std::vector<std::string> refs(const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  }
};

TEST_F(StructConstants, NoProblems) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(StructConstants, KeysOfParameterValuesAreTheirTypesMembers) {
  const std::vector<DefinitionCase> cases = {
      // A package's localparams.
      {"cfg_pkg.sv", "'{XLEN: 64", 2, "cfg_pkg.sv:12 XLEN"},
      {"cfg_pkg.sv", "NUM_REGS: 32", 0, "cfg_pkg.sv:14 NUM_REGS"},
      {"cfg_pkg.sv", "'{mie: 1'b0", 2, "cfg_pkg.sv:8 mie"},
      // A class's localparam.
      {"cfg_pkg.sv", "mpp: 2'b01", 0, "cfg_pkg.sv:7 mpp"},
      // A parameter port's default and a localparam of the module's body.
      {"core.sv", "E_SUPPORTED: 1'b1", 0, "cfg_pkg.sv:13 E_SUPPORTED"},
      {"core.sv", "'{mie: 1'b1", 2, "cfg_pkg.sv:8 mie"},
      // A function argument's default.
      {"cfg_pkg.sv", "s = '{mie", 6, "cfg_pkg.sv:8 mie"},
      // An instance's parameter value and port connection.
      {"top.sv", "'{XLEN: 32", 2, "cfg_pkg.sv:12 XLEN"},
      {"top.sv", "'{mie: 1'b0, mpp: 2'b01}", 2, "cfg_pkg.sv:8 mie"},
  };
  expect_definitions(cases);
}

TEST_F(StructConstants, ARenameOfAFieldMovesEveryKey) {
  own_copy();
  const std::vector<std::string> xlen = {"cfg_pkg.sv:12 XLEN", "cfg_pkg.sv:17 XLEN", "core.sv:5 XLEN",
                                         "core.sv:9 XLEN", "top.sv:14 XLEN"};
  EXPECT_EQ(refs("cfg_pkg.sv", "XLEN;", 0), xlen);
  EXPECT_EQ(rename_and_write("cfg_pkg.sv", "XLEN;", 0, "XLEN_BITS"), xlen);
  load();
  const std::vector<std::string> mie = {"cfg_pkg.sv:18 mie", "cfg_pkg.sv:21 mie", "cfg_pkg.sv:22 mie",
                                        "cfg_pkg.sv:26 mie", "cfg_pkg.sv:8 mie",  "core.sv:12 mie",
                                        "top.sv:16 mie"};
  EXPECT_EQ(refs("cfg_pkg.sv", "mie;", 0), mie);
  EXPECT_EQ(rename_and_write("cfg_pkg.sv", "mie;", 0, "irq_enable"), mie);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  EXPECT_NE(text("cfg_pkg.sv").find("'{XLEN_BITS: 64, E_SUPPORTED"), std::string::npos);
  EXPECT_NE(text("core.sv").find("'{XLEN_BITS: 32, E_SUPPORTED"), std::string::npos);
  EXPECT_NE(text("core.sv").find("'{irq_enable: 1'b1, mpp"), std::string::npos);
  EXPECT_NE(text("top.sv").find(".P('{XLEN_BITS: 32, E_SUPPORTED"), std::string::npos);
  EXPECT_NE(text("top.sv").find(".status_i('{irq_enable: 1'b0, mpp"), std::string::npos);
}

TEST_F(StructConstants, MisspeltKeysAreReported) {
  own_copy();
  replace("cfg_pkg.sv", "'{XLEN: 64", "'{XLNE: 64");
  replace("cfg_pkg.sv", "mpp: 2'b01", "mmp: 2'b01");
  replace("cfg_pkg.sv", "s = '{mie", "s = '{mei");
  replace("core.sv", "NUM_REGS: 16", "NUM_REG: 16");
  replace("top.sv", "NUM_REGS: 8", "NUM_REGZ: 8");
  replace("top.sv", "mpp: 2'b01}", "mpq: 2'b01}");
  load();
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "cfg_pkg.sv:17 NOT_A_MEMBER: 'XLNE' is not a member of the struct",
                          "cfg_pkg.sv:21 NOT_A_MEMBER: 'mei' is not a member of the struct",
                          "cfg_pkg.sv:26 NOT_A_MEMBER: 'mmp' is not a member of the struct",
                          "core.sv:5 NOT_A_MEMBER: 'NUM_REG' is not a member of the struct",
                          "top.sv:14 NOT_A_MEMBER: 'NUM_REGZ' is not a member of the struct",
                          "top.sv:16 NOT_A_MEMBER: 'mpq' is not a member of the struct",
                      }));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
