// Members reached through type parameters in the shape of two common
// verification libraries, over the real UVM 1.2: a base test generic over
// its environment class, specialised again by a library layer whose own
// test uses the environment handle the base declares (`env.en_tl_err_chk`
// in cip_base_test), and a framework whose proxy calls the component it was
// handed (`component.set_configuration(cfg)`), bound only by a mixin over
// an open base. A use counts the bindings that can reach it: the base test
// run with its own default environment does not reach the library layer's
// test. A member the mixin declares itself does not depend on what its open
// base holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct DvLib : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("dv_lib", "dv",
          {"tb/dv_lib_pkg.sv", "tb/cip_lib_pkg.sv", "tb/uart_env_pkg.sv", "tb/tue_pkg.sv", "tb/bus_vip_pkg.sv",
           "tb/tb_top.sv"});
  }
};

TEST_F(DvLib, UsesThroughTheLayersParametersMeanWhatTheirBindingsDeclare) {
  EXPECT_EQ(problems(), std::vector<std::string>{});
  expect_definitions({
      {"cip_lib_pkg.sv", "env.en_tl_err_chk", 4, "cip_lib_pkg.sv:21 en_tl_err_chk"},
      {"cip_lib_pkg.sv", "cfg.en_intr_chk", 4, "cip_lib_pkg.sv:10 en_intr_chk"},
      {"tue_pkg.sv", "component.set_configuration", 10, "tue_pkg.sv:67 set_configuration"},
  });
}

TEST_F(DvLib, RenamesThatEveryReachingBindingAllowsAreMade) {
  const std::vector<RenameCase> cases = {
      // Only uart_base_test's uart_env reaches the use in cip_base_test.
      {"cip_lib_pkg.sv", "bit en_tl_err_chk", 4, "en_tl_err_check",
       {"cip_lib_pkg.sv:21 en_tl_err_chk", "cip_lib_pkg.sv:37 en_tl_err_chk"}},
      {"cip_lib_pkg.sv", "bit en_intr_chk", 4, "en_intr_check",
       {"cip_lib_pkg.sv:10 en_intr_chk", "cip_lib_pkg.sv:38 en_intr_chk"}},
      // The proxy's one binding is the mixin, which declares the method.
      {"tue_pkg.sv", "void set_configuration", 5, "configure",
       {"tue_pkg.sv:47 set_configuration", "tue_pkg.sv:67 set_configuration", "tue_pkg.sv:69 set_configuration"}},
      // The driver's own helper; the sequencer's method of the same name,
      // which the port calls, stays.
      {"bus_vip_pkg.sv", "void put_response", 5, "send_response",
       {"bus_vip_pkg.sv:36 put_response", "bus_vip_pkg.sv:41 put_response", "bus_vip_pkg.sv:46 put_response"}},
  };
  expect_renames_build(cases);
}

TEST_F(DvLib, AMisspeltMemberThroughTheLayersParameterIsReported) {
  own_copy();
  replace("cip_lib_pkg.sv", "env.en_tl_err_chk", "env.en_tl_err_chkk");
  load();
  EXPECT_EQ(problems(), (std::vector<std::string>{
                            "cip_lib_pkg.sv:37 NOT_A_MEMBER: 'en_tl_err_chkk' is not a member of any type that parameter 'ENV_T' is bound to"}));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
