// Struct members reached through a clocking block: a bus agent (over the
// real UVM 1.2 library) whose interface samples and drives struct channels
// through its clocking block, one item naming its signal by its own name
// and one written `input d2h_prev = d2h_q`, and a driver and a monitor
// that reach them through the configuration's virtual interface handle.
// A member after a clocking item is a member of its signal's type:
// definition, hover, references and rename follow it, and a misspelt one is
// reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

struct ClockedMembers : ::testing::Test, testing::UvmFolder {
  void SetUp() override {
    share("tl_agent", "tl", {"tb/tl_pkg.sv", "tb/tl_if.sv", "tb/tl_agent_pkg.sv", "tb/tb_top.sv"});
  }
  std::vector<std::string> refs(const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  }
};

TEST_F(ClockedMembers, NoProblems) { EXPECT_EQ(problems(), std::vector<std::string>{}); }

TEST_F(ClockedMembers, MembersAfterAClockingItemAreItsSignalsMembers) {
  const std::vector<DefinitionCase> cases = {
      // Inside the interface, through the block's own name.
      {"tl_if.sv", "host_cb.d2h.d_valid", 12, "tl_pkg.sv:18 d_valid"},
      {"tl_if.sv", "host_cb.d2h.d_param != ", 12, "tl_pkg.sv:20 d_param"},
      // Through the configuration's handle: an output and an input.
      {"tl_host_driver.svh", "host_cb.h2d.a_address", 12, "tl_pkg.sv:12 a_address"},
      {"tl_host_driver.svh", "host_cb.d2h.d_param;", 12, "tl_pkg.sv:20 d_param"},
      // Through a local handle, an item written with the signal it samples.
      {"tl_monitor.svh", "host_cb.d2h_prev.d_param", 17, "tl_pkg.sv:20 d_param"},
      {"tl_monitor.svh", "host_cb.d2h_prev.d_valid", 17, "tl_pkg.sv:18 d_valid"},
  };
  expect_definitions(cases);
  const auto h = hover::hover(w, file("tl_host_driver.svh"), at("tl_host_driver.svh", "host_cb.d2h.d_param;", 12));
  ASSERT_TRUE(h);
  EXPECT_NE(h->text.find("logic [2:0] d_param"), std::string::npos) << h->text;
}

TEST_F(ClockedMembers, ARenameOfAFieldEditsTheUsesThroughTheBlock) {
  own_copy();
  const std::vector<std::string> sites = {"tl_host_driver.svh:27 d_param", "tl_if.sv:24 d_param",
                                          "tl_if.sv:25 d_param", "tl_monitor.svh:18 d_param",
                                          "tl_pkg.sv:20 d_param"};
  EXPECT_EQ(refs("tl_pkg.sv", "d_param;", 0), sites);
  EXPECT_EQ(rename_and_write("tl_pkg.sv", "d_param;", 0, "d_user"), sites);
  load();
  EXPECT_EQ(problems(), std::vector<std::string>{});
  // The item's own field of the same name is another declaration.
  EXPECT_NE(text("tl_host_driver.svh").find("req.d_param = cfg.vif.host_cb.d2h.d_user;"), std::string::npos);
  EXPECT_NE(text("tl_monitor.svh").find("rsp.d_param = vif.host_cb.d2h_prev.d_user;"), std::string::npos);
}

TEST_F(ClockedMembers, MisspeltMembersAreReported) {
  own_copy();
  replace("tl_if.sv", "host_cb.d2h.d_param != ", "host_cb.d2h.d_parm != ");
  replace("tl_host_driver.svh", "host_cb.h2d.a_address", "host_cb.h2d.a_addr");
  replace("tl_monitor.svh", "d2h_prev.d_data;", "d2h_prev.d_dat;");
  load();
  std::vector<std::string> reported = problems();
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "tl_host_driver.svh:22 NOT_A_MEMBER: 'a_addr' is not a member of the struct",
                          "tl_if.sv:24 NOT_A_MEMBER: 'd_parm' is not a member of the struct",
                          "tl_monitor.svh:19 NOT_A_MEMBER: 'd_dat' is not a member of the struct",
                      }));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
