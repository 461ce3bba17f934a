// A testbench file read from the fixtures (CR LF line ends): its connection
// problems, and every rewrite offered on its instances applied to the file's
// text and compared whole with the expected file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "analysis/ide/instances/fixture.h"

namespace zandrel::instances {
namespace {

using testing::apply_edits;
using testing::Snapshot;

// Binary mode keeps the CR LF line ends, so byte offsets and whole-file comparisons match what is
// on disk. A file that cannot be opened fails the test but does not stop it, and the text is then
// empty.
std::string fixture(std::string_view name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/instances/" + std::string(name), std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(InstancesTestbench, Problems) {
  Snapshot s(fixture("tb_top.sv"));
  std::string got;
  for (const Problem& p : connection_problems(s.world, s.file())) {
    const std::string at = s.text().substr(p.span.start, p.span.end - p.span.start);
    got += std::string(p.code) + ": " + p.message + " @" + std::to_string(p.span.start) + " '" + at + "'\n";
  }
  // Offsets are searched for in the text, so edits elsewhere in the fixture do not break the test.
  // The 6 skips the characters "1'b1, " to reach the seventh entry. The mixing is marked at the
  // first .clk and the duplicate at the second, yet the duplicate comes first: problems within a
  // list are not sorted by offset.
  const std::string want = "TOO_MANY_CONNECTIONS: 7 ordered port connections, but only 6 ports @" +
                           std::to_string(s.offset("1'b1, data") + 6) +
                           " 'data'\n"
                           "DUPLICATE_CONNECTION: The port 'clk' is connected more than once @" +
                           std::to_string(s.offset("clk(clk), .rst_n(rst_n), data")) +
                           " 'clk'\n"
                           "MIXED_CONNECTIONS: Ordered and named port connections cannot be mixed in one list @" +
                           std::to_string(s.offset(".clk(clk), .clk")) + " '.'\n";
  EXPECT_EQ(got, want);
}

TEST(InstancesTestbench, RewritesGiveTheExpectedFiles) {
  Snapshot s(fixture("tb_top.sv"));
  struct Case {
    std::string_view at;  // where the cursor stands
    std::vector<std::pair<std::string, std::string>> actions;  // title and expected file
  };
  for (const Case& c : {
           Case{"u_dut",
                {{"Connect 3 missing ports of u_dut (some left out: default value)", "tb_top.u_dut.connect.sv"},
                 {"Use named parameter values for dut", "tb_top.u_dut.params.sv"}}},
           Case{"u_star", {{"Expand .* of u_star", "tb_top.u_star.expand.sv"}}},
           Case{"u_pos", {}},  // more entries than ports
           Case{"u_dup", {}},  // mixed
       }) {
    // The cursor is placed at the first occurrence of the instance name in the file, so the
    // fixture must not mention that name earlier.
    const auto actions = connection_actions(s.world, s.file(), s.offset(c.at));
    ASSERT_EQ(actions.size(), c.actions.size()) << c.at;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(actions[i].title, c.actions[i].first);
      // Each action is applied alone to the original text and not on top of the one before, so
      // each expected file shows a single rewrite. Comparing the whole file also catches changes
      // outside the instance and altered line ends.
      EXPECT_EQ(apply_edits(s.text(), actions[i].edits), fixture(c.actions[i].second)) << c.actions[i].first;
    }
  }
}

}  // namespace
}  // namespace zandrel::instances
