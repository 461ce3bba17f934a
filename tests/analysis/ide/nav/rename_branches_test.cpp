// Renaming a macro that is defined in both branches of an `ifdef: the
// definition the preprocessor skipped, and the uses in skipped code, are
// edited with the active ones, so the other configuration still compiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::nav {
namespace {

using diagnostics::testing::Fixture;

constexpr const char* kDefines =
    "`ifndef TB_DEFINES_SVH\n"
    "`define TB_DEFINES_SVH\n"
    "`ifdef TB_FULL_NAMES\n"
    "  `define tb_name get_full_name()\n"
    "`else\n"
    "  `define tb_name $sformatf(\"%m\")\n"
    "`endif\n"
    "`endif\n";

constexpr const char* kMonitor =
    "`include \"tb_defines.svh\"\n"
    "module tb_monitor (input logic clk);\n"
    "  string who;\n"
    "  always @(posedge clk) begin\n"
    "    who = `tb_name;\n"
    "`ifdef TB_TRACE\n"
    "    $display(\"%s\", `tb_name);\n"
    "`endif\n"
    "  end\n"
    "endmodule : tb_monitor\n";

TEST(MacroRenameBranches, EditsTheDefinitionAndUsesInSkippedBranches) {
  Fixture fx;
  const world::World w =
      fx.build({{"/ws/tb_defines.svh", kDefines, 0, false}, {"/ws/tb_monitor.sv", kMonitor}});
  const std::string monitor = kMonitor;
  const auto edit = rename(w, fx.file("/ws/tb_monitor.sv"),
                           static_cast<std::uint32_t>(monitor.find("`tb_name") + 1), "tb_where");
  ASSERT_TRUE(edit.ok()) << edit.error();
  // "file:line" of every edit.
  std::vector<std::string> got;
  for (const ide::TextDocumentEdit& doc : edit.value().document_changes)
    for (const ide::TextEdit& e : doc.edits) {
      EXPECT_EQ(e.new_text, "tb_where");
      got.push_back(doc.uri.substr(doc.uri.rfind('/') + 1) + ":" + std::to_string(e.range.start.line + 1));
    }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"tb_defines.svh:4", "tb_defines.svh:6", "tb_monitor.sv:5",
                                           "tb_monitor.sv:7"}));
}

}  // namespace
}  // namespace zandrel::nav
