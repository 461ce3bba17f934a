// A DPI export names a subroutine of its scope («export "DPI-C" function
// f;», «export "DPI-C" c_name = task t;»): definition and references reach
// it, a rename edits it, and a misspelt name is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/nav/nav.h"

namespace zandrel::nav {
namespace {

using diagnostics::testing::Fixture;

// Both exports stand before the subroutines they name, so the first match of a name in this text
// lies in an export. The second export also gives a C name that contains the task's name.
constexpr const char* kBridge =
    "package dpi_bridge_pkg;\n"
    "  export \"DPI-C\" function report_dpi;\n"
    "  export \"DPI-C\" c_wait_cycles = task wait_cycles;\n"
    "  function void report_dpi(int severity, string msg);\n"
    "    $display(\"%0d %s\", severity, msg);\n"
    "  endfunction\n"
    "  task wait_cycles(int n);\n"
    "    repeat (n) #10;\n"
    "  endtask\n"
    "endpackage\n";

// A missing needle fails the test without stopping it; the value returned is then npos cut to 32
// bits, not a usable offset.
std::uint32_t offset_of(std::string_view text, std::string_view needle) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << needle;
  return static_cast<std::uint32_t>(at);
}

TEST(DpiExport, TheExportedNameIsAUseOfTheSubroutine) {
  Fixture fx;
  const world::World w = fx.build({{"/ws/bridge.sv", kBridge}});
  const FileId file = fx.file("/ws/bridge.sv");
  struct Case {
    const char* name;
    const char* exported;  // the export, up to the name
  };
  // The prefix leads to the exported name itself: a bare search for `wait_cycles` would stop
  // inside `c_wait_cycles`.
  for (const Case c : {Case{"report_dpi", "function "}, Case{"wait_cycles", "= task "}}) {
    const std::string_view name = c.name;
    const std::uint32_t exported =
        offset_of(kBridge, std::string(c.exported) + c.name) + static_cast<std::uint32_t>(std::strlen(c.exported));
    // Only the declaration has a parenthesis right after the name.
    const std::uint32_t declared = offset_of(kBridge, std::string(c.name) + "(");
    EXPECT_EQ(definition(w, file, exported), definition(w, file, declared)) << name;
    std::vector<Span> refs = find_references(w, file, declared, true);
    // Sorted, the export comes first because it precedes the declaration; with a count of two, no
    // other site can be listed, the C name included.
    std::sort(refs.begin(), refs.end());
    ASSERT_EQ(refs.size(), 2u) << name;
    EXPECT_EQ(refs[0].start, exported) << name;
  }
  EXPECT_EQ(diagnostics::testing::semantic(w), std::vector<std::string>{});
}

TEST(DpiExport, RenameEditsTheExportAndAMisspeltNameIsReported) {
  Fixture fx;
  const world::World w = fx.build({{"/ws/bridge.sv", kBridge}});
  const FileId file = fx.file("/ws/bridge.sv");
  const auto edit = rename(w, file, offset_of(kBridge, "report_dpi("), "log_dpi");
  ASSERT_TRUE(edit.ok()) << edit.error();
  ASSERT_EQ(edit.value().document_changes.size(), 1u);
  // One edit for the declaration, where the rename starts, and one for the export.
  EXPECT_EQ(edit.value().document_changes[0].edits.size(), 2u);

  std::string misspelt = kBridge;
  // Without the parenthesis the search finds the export, so the function keeps its name and the
  // export names nothing. The 10 is the length of `report_dpi`.
  misspelt.replace(offset_of(kBridge, "report_dpi"), 10, "reprot_dpi");
  Fixture fx2;
  const world::World w2 = fx2.build({{"/ws/bridge.sv", misspelt}});
  const std::vector<std::string> problems = diagnostics::testing::semantic(w2);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("reprot_dpi"), std::string::npos) << problems[0];
}

}  // namespace
}  // namespace zandrel::nav
