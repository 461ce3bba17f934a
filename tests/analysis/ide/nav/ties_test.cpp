// Names the language writes twice and ties together: clocking items and the
// signals and ports they name, arguments of out-of-block bodies and of their
// prototypes, forward typedefs and their classes, the arguments overrides
// repeat, and the constructor. References list both places; a rename edits
// both and the renamed project builds without a new problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/nav/apply_edit.h"
#include "analysis/ide/nav/fixture.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"

namespace zandrel::nav {
namespace {

using testing::describe_spans;
using Names = std::vector<std::string>;

constexpr const char* kBusIf =
    "interface bus_if(input logic clk, input logic rst_n);\n"
    "  logic       gntpar;\n"
    "  logic       req;\n"
    "  logic [7:0] data;\n"
    "  clocking drv_cb @(posedge clk);\n"
    "    output gntpar, req;\n"
    "    input  late = data;\n"
    "    input  rst_n;\n"
    "  endclocking : drv_cb\n"
    "  clocking mon_cb @(posedge clk);\n"
    "    input gntpar;\n"
    "    input data;\n"
    "  endclocking\n"
    "  modport drv_mp(clocking drv_cb, input rst_n);\n"
    "endinterface : bus_if\n";

constexpr const char* kItem =
    "typedef class bus_driver;\n"
    "class bus_item;\n"
    "  rand int delay;\n"
    "  bus_driver owner;\n"
    "  extern function new(string name = \"bus_item\");\n"
    "  extern function int scaled(int factor);\n"
    "  extern virtual function void check_it(int limit, bit strict = 0);\n"
    "endclass : bus_item\n"
    "function bus_item::new(string name = \"bus_item\");\n"
    "  delay = name.len();\n"
    "endfunction\n"
    "function int bus_item::scaled(int factor);\n"
    "  return delay * factor;\n"
    "endfunction : scaled\n"
    "function void bus_item::check_it(int limit, bit strict = 0);\n"
    "  if (strict && delay > limit) $error(\"late\");\n"
    "endfunction\n";

constexpr const char* kDriver =
    "class bus_driver;\n"
    "  virtual bus_if vif;\n"
    "  function new();\n"
    "  endfunction\n"
    "  task drive(bus_item t);\n"
    "    @(vif.drv_cb);\n"
    "    vif.drv_cb.gntpar <= 1'b1;\n"
    "    vif.drv_cb.req <= t.scaled(2) > 4;\n"
    "    if (vif.drv_cb.rst_n) vif.drv_cb.gntpar <= vif.drv_cb.late[0];\n"
    "  endtask\n"
    "endclass\n"
    "class long_item extends bus_item;\n"
    "  function new(string name = \"long_item\");\n"
    "    super.new(name);\n"
    "  endfunction\n"
    "  virtual function void check_it(int limit, bit strict = 0);\n"
    "    super.check_it(limit * 2, strict);\n"
    "  endfunction\n"
    "endclass\n";

constexpr const char* kPkg =
    "package bus_pkg;\n"
    "  `include \"bus_item.svh\"\n"
    "  `include \"bus_driver.svh\"\n"
    "endpackage : bus_pkg\n";

constexpr const char* kTb =
    "module tb;\n"
    "  logic clk, rst_n;\n"
    "  bus_if bus(.clk(clk), .rst_n(rst_n));\n"
    "  initial begin\n"
    "    bus.gntpar = 0;\n"
    "    @(bus.mon_cb);\n"
    "    if (bus.mon_cb.gntpar) $display(\"%0d\", bus.mon_cb.data);\n"
    "  end\n"
    "endmodule\n";

struct TiedNames : ::testing::Test {
  diagnostics::testing::Fixture f;
  std::map<std::string, std::string> texts{{"/ws/bus_if.sv", kBusIf},
                                           {"/ws/bus_item.svh", kItem},
                                           {"/ws/bus_driver.svh", kDriver},
                                           {"/ws/bus_pkg.sv", kPkg},
                                           {"/ws/tb.sv", kTb}};
  world::World w = build(f, texts);

  static world::World build(diagnostics::testing::Fixture& fixture, const std::map<std::string, std::string>& t) {
    return fixture.build({{"/ws/bus_if.sv", t.at("/ws/bus_if.sv")},
                          {"/ws/bus_item.svh", t.at("/ws/bus_item.svh"), 0, false},
                          {"/ws/bus_driver.svh", t.at("/ws/bus_driver.svh"), 0, false},
                          {"/ws/bus_pkg.sv", t.at("/ws/bus_pkg.sv")},
                          {"/ws/tb.sv", t.at("/ws/tb.sv")}});
  }

  // The offset `delta` bytes into the first occurrence of `needle` in `path`.
  std::uint32_t at(const std::string& path, std::string_view needle, std::uint32_t delta = 0) {
    const std::size_t found = texts.at(path).find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }

  Names refs(const std::string& path, std::string_view needle, std::uint32_t delta) {
    return sorted(describe_spans(w, find_references(w, f.file(path), at(path, needle, delta), true)));
  }

  Names sites(const std::string& path, std::string_view needle, std::uint32_t delta) {
    return sorted(describe_spans(w, rename_sites(w, f.file(path), at(path, needle, delta))));
  }

  // By file name, then line.
  static Names sorted(Names names) {
    const auto key = [](const std::string& s) {
      const std::size_t colon = s.find(':');
      return std::make_pair(s.substr(0, colon), std::stoi(s.substr(colon + 1)));
    };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return names;
  }

  // Every problem of the fixture's files, as "file:message".
  static Names problems(const world::World& world, diagnostics::testing::Fixture& fixture,
                        const std::map<std::string, std::string>& t) {
    Names out;
    for (const auto& [path, text] : t)
      for (const Problem& p : diagnostics::file_problems(world, fixture.file(path), true))
        out.push_back(path + ":" + p.message);
    return out;
  }

  // The texts after the rename's edit, or the refusal.
  Result<std::map<std::string, std::string>> renamed(const std::string& path, std::string_view needle,
                                                     std::uint32_t delta, std::string_view new_name) {
    const auto edit = rename(w, f.file(path), at(path, needle, delta), new_name);
    if (!edit) return make_error(edit.error());
    std::map<std::string, std::string> out = texts;
    for (const ide::TextDocumentEdit& change : edit->document_changes) {
      const std::string changed = change.uri.substr(std::string("file://").size());
      out.at(changed) = testing::apply_text_edits(out.at(changed), change.edits).text;
    }
    return out;
  }

  // Renames, rebuilds and answers the problems of the renamed project; the
  // old name must be gone from every line the edit touched.
  Names rename_and_rebuild(const std::string& path, std::string_view needle, std::uint32_t delta,
                           std::string_view new_name, std::map<std::string, std::string>* result = nullptr) {
    auto after = renamed(path, needle, delta, new_name);
    EXPECT_TRUE(after) << (after ? "" : after.error());
    if (!after) return {"(refused)"};
    diagnostics::testing::Fixture again;
    const world::World rebuilt = build(again, *after);
    if (result) *result = *after;
    return problems(rebuilt, again, *after);
  }
};

TEST_F(TiedNames, FixtureBuildsWithoutProblems) { EXPECT_EQ(problems(w, f, texts), Names{}); }

TEST_F(TiedNames, ClockingItemsAreReferencesOfTheirSignal) {
  const Names gntpar{"bus_driver.svh:7 gntpar", "bus_driver.svh:9 gntpar", "bus_if.sv:2 gntpar",
                     "bus_if.sv:6 gntpar",      "bus_if.sv:11 gntpar",   "tb.sv:5 gntpar",
                     "tb.sv:7 gntpar"};
  // From the signal, from a clocking item and from a use through a block.
  EXPECT_EQ(refs("/ws/bus_if.sv", "gntpar;", 0), gntpar);
  EXPECT_EQ(refs("/ws/bus_if.sv", "gntpar, req", 0), gntpar);
  EXPECT_EQ(refs("/ws/bus_driver.svh", "drv_cb.gntpar", 7), gntpar);
  // A port named by a clocking item.
  EXPECT_EQ(refs("/ws/bus_if.sv", "rst_n);\n  logic", 0),
            (Names{"bus_driver.svh:9 rst_n", "bus_if.sv:1 rst_n", "bus_if.sv:8 rst_n", "bus_if.sv:14 rst_n",
                   "tb.sv:3 rst_n"}));
  // `input late = data` renames the signal: `late` stands alone and `data`
  // is a plain use of the signal.
  EXPECT_EQ(refs("/ws/bus_driver.svh", "late[0]", 0), (Names{"bus_driver.svh:9 late", "bus_if.sv:7 late"}));
  EXPECT_EQ(refs("/ws/bus_if.sv", "data;", 0), (Names{"bus_if.sv:4 data", "bus_if.sv:7 data", "bus_if.sv:12 data",
                                                      "tb.sv:7 data"}));
}

TEST_F(TiedNames, DefinitionOfAClockingItemIsItsSignal) {
  const auto found = definition(w, f.file("/ws/bus_if.sv"), at("/ws/bus_if.sv", "output gntpar", 8));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].range.start.line, 1u);
}

// A clocking item naming no known signal still answers for itself.
TEST(TiedNamesAlone, AClockingItemOfAnUnknownSignalNamesItself) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/m.sv",
                                   "module m(input logic clk);\n"
                                   "  clocking cb @(posedge clk);\n"
                                   "    input ghost;\n"
                                   "  endclocking\n"
                                   "endmodule\n"}});
  const FileId file = f.file("/ws/m.sv");
  const auto found = definition(w, file, 68);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].range.start, (span::Position{2, 10}));
  EXPECT_TRUE(prepare_rename(w, file, 68));
}

TEST_F(TiedNames, RenamingASignalRenamesItsClockingItems) {
  for (const auto& [path, needle, delta] : std::vector<std::tuple<std::string, std::string, std::uint32_t>>{
           {"/ws/bus_if.sv", "gntpar;", 0},
           {"/ws/bus_if.sv", "input gntpar", 6},
           {"/ws/bus_driver.svh", "drv_cb.gntpar", 7}}) {
    std::map<std::string, std::string> after;
    EXPECT_EQ(rename_and_rebuild(path, needle, delta, "grant", &after), Names{}) << needle;
    EXPECT_EQ(after.at("/ws/bus_if.sv").find("gntpar"), std::string::npos) << needle;
    EXPECT_EQ(after.at("/ws/bus_driver.svh").find("gntpar"), std::string::npos) << needle;
    EXPECT_EQ(after.at("/ws/tb.sv").find("gntpar"), std::string::npos) << needle;
  }
  // The port: the interface's header, the clocking item, the modport, the
  // use through the block and the instance's named connection.
  std::map<std::string, std::string> after;
  EXPECT_EQ(rename_and_rebuild("/ws/bus_if.sv", "rst_n);\n  logic", 0, "reset_n", &after), Names{});
  EXPECT_NE(after.at("/ws/tb.sv").find(".reset_n(rst_n)"), std::string::npos) << after.at("/ws/tb.sv");
}

TEST_F(TiedNames, RenamesThatWouldClashThroughATieAreRefused) {
  // `late` is declared only in drv_cb, whose item `gntpar` the rename edits.
  for (const auto& [needle, delta] : std::vector<std::pair<std::string, std::uint32_t>>{
           {"gntpar;", 0}, {"drv_cb.gntpar", 7}}) {
    const std::string path = needle == "gntpar;" ? "/ws/bus_if.sv" : "/ws/bus_driver.svh";
    auto refused = renamed(path, needle, delta, "late");
    ASSERT_FALSE(refused) << needle;
    EXPECT_EQ(refused.error(), "Renaming 'gntpar' to 'late' would clash with the variable 'late' declared in the "
                               "same clocking block 'drv_cb'");
  }
}

TEST_F(TiedNames, ArgumentsOfOutOfBlockBodies) {
  const Names factor{"bus_item.svh:6 factor", "bus_item.svh:12 factor", "bus_item.svh:13 factor"};
  EXPECT_EQ(refs("/ws/bus_item.svh", "int factor);\n  extern", 4), factor);
  EXPECT_EQ(refs("/ws/bus_item.svh", "delay * factor", 8), factor);
  std::map<std::string, std::string> after;
  EXPECT_EQ(rename_and_rebuild("/ws/bus_item.svh", "delay * factor", 8, "times", &after), Names{});
  EXPECT_EQ(after.at("/ws/bus_item.svh").find("factor"), std::string::npos);
}

TEST_F(TiedNames, ArgumentsOfOverridesAreRenamedTogether) {
  // From the override's body: the base prototype, its out-of-block body and
  // the override, with every use.
  EXPECT_EQ(sites("/ws/bus_driver.svh", "limit * 2", 0),
            (Names{"bus_driver.svh:16 limit", "bus_driver.svh:17 limit", "bus_item.svh:7 limit",
                   "bus_item.svh:15 limit", "bus_item.svh:16 limit"}));
  std::map<std::string, std::string> after;
  EXPECT_EQ(rename_and_rebuild("/ws/bus_driver.svh", "limit * 2", 0, "bound", &after), Names{});
  EXPECT_EQ(after.at("/ws/bus_item.svh").find("limit"), std::string::npos);
  EXPECT_EQ(after.at("/ws/bus_driver.svh").find("limit"), std::string::npos);
  // References stay with the one argument asked.
  EXPECT_EQ(refs("/ws/bus_driver.svh", "limit * 2", 0), (Names{"bus_driver.svh:16 limit", "bus_driver.svh:17 limit"}));
}

TEST_F(TiedNames, ForwardTypedefsGoWithTheirClass) {
  const Names driver{"bus_driver.svh:1 bus_driver", "bus_item.svh:1 bus_driver", "bus_item.svh:4 bus_driver"};
  EXPECT_EQ(refs("/ws/bus_driver.svh", "class bus_driver", 6), driver);
  EXPECT_EQ(refs("/ws/bus_item.svh", "typedef class bus_driver", 14), driver);
  const auto found = definition(w, f.file("/ws/bus_item.svh"), at("/ws/bus_item.svh", "class bus_driver", 6));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].uri, "file:///ws/bus_driver.svh");
  EXPECT_EQ(rename_and_rebuild("/ws/bus_item.svh", "typedef class bus_driver", 14, "bus_drv"), Names{});
}

TEST_F(TiedNames, ConstructorsAreNotRenamed) {
  for (const auto& [path, needle, delta] : std::vector<std::tuple<std::string, std::string, std::uint32_t>>{
           {"/ws/bus_item.svh", "function new", 9},
           {"/ws/bus_item.svh", "bus_item::new", 10},
           {"/ws/bus_driver.svh", "super.new", 6}}) {
    auto refused = renamed(path, needle, delta, "create");
    ASSERT_FALSE(refused) << needle;
    EXPECT_EQ(refused.error(), "'new' is a class constructor, whose name cannot be changed");
  }
}

}  // namespace
}  // namespace zandrel::nav
