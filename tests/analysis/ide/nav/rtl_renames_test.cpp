// Renames of RTL names that keep the code compiling: a port declared in the
// style before ANSI headers, its direction on one line and its net or
// variable on another (`output y; reg y;`), is one object: a rename from
// either line edits both, every use and every named connection, and
// references from either line list them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/nav/source_set.h"

namespace zandrel::nav {
namespace {

constexpr const char* kPortsLeaf = R"(module leaf (a, clk, y);
  input a;
  input clk;
  output y;
  wire a;
  reg y;
  always @(posedge clk) y <= a;
endmodule
)";

constexpr const char* kPortsTop = R"(module top;
  wire x, z, c;
  leaf u (.a(x), .clk(c), .y(z));
endmodule
)";

struct RtlRenames : ::testing::Test, testing::SourceSet {
  RtlRenames() { sources = {{"/ws/leaf.v", kPortsLeaf}, {"/ws/top.v", kPortsTop}}; }
  void SetUp() override { load(); }
};

TEST_F(RtlRenames, APortDeclaredOnTwoLinesIsOneObject) {
  ASSERT_EQ(problems(), std::vector<std::string>{});
  const std::string l = "/ws/leaf.v";
  const std::vector<std::string> y = {"leaf.v:1 y", "leaf.v:4 y", "leaf.v:6 y", "leaf.v:7 y", "top.v:3 y"};
  const std::vector<std::string> a = {"leaf.v:1 a", "leaf.v:2 a", "leaf.v:5 a", "leaf.v:7 a", "top.v:3 a"};
  const auto references = [&](const char* needle, std::uint32_t delta) {
    std::vector<std::string> out = testing::describe_spans(w, find_references(w, f.file(l), at(l, needle, delta), true));
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(references("output y", 7), y);
  EXPECT_EQ(references("reg y", 4), y);
  EXPECT_EQ(references("wire a", 5), a);
  EXPECT_EQ(lines_of(definition(w, f.file(l), at(l, "y <= a", 0))), std::vector<std::string>{"leaf.v:4 y"});

  struct Case {
    const char* needle;
    std::uint32_t delta;
    const char* new_name;
    std::vector<std::string> edited;
  };
  const std::vector<Case> cases = {
      {"output y", 7, "q", y},
      {"reg y", 4, "q", y},
      {"input a", 6, "d", a},
      {"wire a", 5, "d", a},
  };
  const std::map<std::string, std::string> original = sources;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.needle);
    sources = original;
    load();
    EXPECT_EQ(rename_applied(l, c.needle, c.delta, c.new_name), c.edited);
    EXPECT_EQ(problems(), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zandrel::nav
