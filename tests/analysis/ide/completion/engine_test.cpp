// The completion engine over a small testbench: a package that includes its
// class files and a macro header, a parameterized class with an enum
// typedef, a derived class body, an interface with a modport and modules
// that instantiate each other. Cursors are placed on marker lines of the
// analysed text and the editor's line is given as the prefix, so the
// analysed text stays valid while every kind of place is tried.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/hover/hover.h"

namespace zandrel::completion {
namespace {

const char* const kEngineMacros = R"(`ifndef PKT_MACROS_SVH
`define PKT_MACROS_SVH
`define PKT_LOG(ID, MSG) $display("%s: %s", ID, MSG)
`define PKT_UTILS(T) virtual function string get_type_name(); return `"T`"; endfunction
`define PKT_DONE
`endif
)";

const char* const kEngineBaseItem = R"(virtual class base_item;
  int id;
  pure virtual function void pack(ref byte bytes[$]);
  virtual function string convert2string();
    return $sformatf("%0d", id);
  endfunction
endclass
)";

const char* const kEnginePackage = R"(`include "pkt_macros.svh"
package pkt_pkg;
  typedef enum {READ, WRITE} kind_e;
  function automatic int helper(int a, int b = 2);
    return a + b;
  endfunction
  `include "base_item.svh"
  class pkt #(int WIDTH = 8) extends base_item;
    typedef enum {SHORT, LONG} len_e;
    rand kind_e kind;
    rand bit [WIDTH-1:0] data;
    len_e len;
    pkt subs[4];
    `PKT_UTILS(pkt)
    function new();
    endfunction
    function pkt child(int i);
      return subs[i];
    endfunction
    virtual function void pack(ref byte bytes[$]);
    endfunction
    task automatic send();
      pkt h;
      // @send
    endtask
  endclass
  class burst extends pkt #(16);
    // @burst
  endclass
  class raw_item extends base_item;
    // @raw
  endclass
  typedef pkt #(32) wide_pkt;
endpackage
)";

const char* const kEngineCore = R"(module fifo_core #(parameter int DEPTH = 4) (input logic clk, input logic rst);
endmodule
)";

const char* const kEngineTop = R"(interface bus_if (input logic clk);
  logic valid;
  modport mon (input clk, input valid);
endinterface
module top;
  import pkt_pkg::*;
  logic clk;
  int helper;
  bus_if bus (clk);
  // @top
endmodule
)";

struct EngineTestbench : ::testing::Test {
  diagnostics::testing::Fixture f;
  world::World w = f.build({{"/ws/pkt_macros.svh", kEngineMacros, 0, false},
                            {"/ws/base_item.svh", kEngineBaseItem, 0, false},
                            {"/ws/pkt_pkg.sv", kEnginePackage},
                            {"/ws/fifo_core.sv", kEngineCore},
                            {"/ws/top.sv", kEngineTop}});

  std::string text(std::string_view path) { return *world::source_file(w, f.file(path))->text; }

  // The items for the editor line `prefix` typed on the marker line of `path`.
  std::vector<CompletionItem> at_marker(std::string_view path, std::string_view marker, std::string_view prefix) {
    const std::size_t found = text(path).find(marker);
    EXPECT_NE(found, std::string::npos) << marker;
    return complete_edited(w, f.file(path), static_cast<std::uint32_t>(found), prefix);
  }
};

std::vector<std::string> engine_labels(const std::vector<CompletionItem>& items) {
  std::vector<std::string> out;
  for (const CompletionItem& item : items) out.push_back(item.label);
  return out;
}

bool has_label(const std::vector<CompletionItem>& items, std::string_view label) {
  return std::any_of(items.begin(), items.end(), [&](const CompletionItem& i) { return i.label == label; });
}

const CompletionItem* item_labelled(const std::vector<CompletionItem>& items, std::string_view label) {
  for (const CompletionItem& i : items)
    if (i.label == label) return &i;
  return nullptr;
}

using Labels = std::vector<std::string>;

TEST_F(EngineTestbench, MemberPlaces) {
  // A class handle: the class's members, its base's, then the built-ins.
  const Labels members = engine_labels(at_marker("/ws/pkt_pkg.sv", "// @send", "      h."));
  const Labels expected_tail{"randomize", "rand_mode", "constraint_mode", "srandom"};
  ASSERT_GE(members.size(), 4u);
  EXPECT_EQ(Labels(members.end() - 4, members.end()), expected_tail);
  const auto position = [&](std::string_view label) {
    return std::find(members.begin(), members.end(), label) - members.begin();
  };
  for (const std::string_view own : {"WIDTH", "len_e", "SHORT", "LONG", "kind", "data", "child", "pack", "send"})
    EXPECT_LT(position(own), position("id")) << own;  // own members before the base's
  EXPECT_LT(position("id"), position("convert2string"));
  EXPECT_EQ(std::count(members.begin(), members.end(), "pack"), 1);  // the override hides the base's

  // The typed word filters the members but not the built-ins.
  EXPECT_EQ(engine_labels(at_marker("/ws/pkt_pkg.sv", "// @send", "      h.ch")),
            (Labels{"child", "randomize", "rand_mode", "constraint_mode", "srandom"}));

  // A blank after the period is no member place.
  const std::vector<CompletionItem> general = at_marker("/ws/pkt_pkg.sv", "// @send", "      h. ");
  EXPECT_TRUE(has_label(general, "begin"));
  EXPECT_TRUE(has_label(general, "helper"));

  // An enum variable: its constants, then the enum methods whatever the word.
  EXPECT_EQ(engine_labels(at_marker("/ws/pkt_pkg.sv", "// @send", "      kind.")),
            (Labels{"READ", "WRITE", "first", "last", "next", "prev", "num", "name"}));
  EXPECT_EQ(engine_labels(at_marker("/ws/pkt_pkg.sv", "// @send", "      h.len.zz")),
            (Labels{"first", "last", "next", "prev", "num", "name"}));

  // A package and a typedef of a class before "::".
  const Labels package = engine_labels(at_marker("/ws/top.sv", "// @top", "  pkt_pkg::"));
  for (const std::string_view name : {"kind_e", "READ", "helper", "base_item", "pkt", "burst", "wide_pkt"})
    EXPECT_NE(std::find(package.begin(), package.end(), name), package.end()) << name;
  const Labels through_typedef = engine_labels(at_marker("/ws/top.sv", "// @top", "  pkt_pkg::wide_pkt::"));
  EXPECT_NE(std::find(through_typedef.begin(), through_typedef.end(), "child"), through_typedef.end());
  EXPECT_EQ(std::find(through_typedef.begin(), through_typedef.end(), "randomize"), through_typedef.end());

  // Selects and calls in the path are read over; what they name is resolved.
  EXPECT_EQ(engine_labels(at_marker("/ws/pkt_pkg.sv", "// @send", "      h.subs[0].child(1).ki")),
            (Labels{"kind", "randomize", "rand_mode", "constraint_mode", "srandom"}));
  EXPECT_EQ(engine_labels(at_marker("/ws/pkt_pkg.sv", "// @send", "      this.subs[h.id].da")),
            (Labels{"data", "randomize", "rand_mode", "constraint_mode", "srandom"}));
  EXPECT_TRUE(has_label(at_marker("/ws/pkt_pkg.sv", "// @send", "      super.co"), "convert2string"));

  // An interface instance lists its signals and modports.
  EXPECT_EQ(engine_labels(at_marker("/ws/top.sv", "// @top", "  bus.")), (Labels{"clk", "valid", "mon"}));

  // Receivers that do not resolve or cannot be read: nothing, and no
  // general listing instead.
  for (const std::string_view prefix : {"      nosuch.", "      h.nosuch.", "      (h).", "      .", "      h[0."})
    EXPECT_TRUE(at_marker("/ws/pkt_pkg.sv", "// @send", prefix).empty()) << prefix;
}

// A generic scoreboard with members of each access, a class derived from a
// specialisation of it, and a test that holds a handle of it.
const char* const kAccessPackage = R"(package sb_pkg;
  class bus_item;
    rand bit [31:0] addr;
  endclass
  class scoreboard #(type T = int, int DEPTH = 4);
    T expected;
    T queue[$];
    int hits;
    local int mismatches;
    protected bit busy;
    local function void drop();
    endfunction
    protected function void note(T item);
    endfunction
    function void write(T item);
      // @inside
    endfunction
  endclass
  class bus_scoreboard extends scoreboard #(bus_item);
    function void report(bus_scoreboard other);
      // @derived
    endfunction
  endclass
  class bus_test;
    scoreboard #(bus_item) sb;
    bus_scoreboard bsb;
    task run();
      // @outside
    endtask
  endclass
endpackage
)";

// After `.` on a handle, completion offers what the place may name: from
// outside the class neither local nor protected members nor type
// parameters; inside it all; in a derived class the protected members but
// not the local ones.
TEST(CompletionAccess, MembersByWhereTheHandleIsUsed) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/sb_pkg.sv", kAccessPackage}});
  const std::string text = *world::source_file(w, f.file("/ws/sb_pkg.sv"))->text;
  const auto labels_at = [&](std::string_view marker, std::string_view prefix) {
    const std::size_t found = text.find(marker);
    EXPECT_NE(found, std::string::npos) << marker;
    return engine_labels(complete_edited(w, f.file("/ws/sb_pkg.sv"), static_cast<std::uint32_t>(found), prefix));
  };
  const Labels all{"T", "DEPTH", "expected", "queue", "hits", "mismatches", "busy", "drop", "note", "write"};
  struct Row {
    const char* marker;
    const char* prefix;
    Labels offered;  // of `all`, in order
  };
  const Row rows[] = {
      {"// @outside", "      sb.", {"DEPTH", "expected", "queue", "hits", "write"}},
      {"// @outside", "      bsb.", {"DEPTH", "expected", "queue", "hits", "write"}},
      {"// @inside", "      this.", all},
      {"// @derived", "      other.", {"DEPTH", "expected", "queue", "hits", "busy", "note", "write"}},
      {"// @derived", "      super.", {"DEPTH", "expected", "queue", "hits", "busy", "note", "write"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.marker) + " " + row.prefix);
    const Labels got = labels_at(row.marker, row.prefix);
    Labels offered;
    for (const std::string& label : got)
      if (std::find(all.begin(), all.end(), label) != all.end()) offered.push_back(label);
    EXPECT_EQ(offered, row.offered);
  }
}

// Through a handle of a specialisation a member typed by a type parameter
// shows the type bound there, in completion and in hover; inside the generic
// class, where only the default is known, the parameter as written.
TEST(CompletionAccess, MembersShowTheBoundType) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/sb_pkg.sv", kAccessPackage}});
  const FileId file = f.file("/ws/sb_pkg.sv");
  const std::string text = *world::source_file(w, file)->text;
  const auto at = [&](std::string_view marker, std::string_view prefix) {
    return complete_edited(w, file, static_cast<std::uint32_t>(text.find(marker)), prefix);
  };
  struct Row {
    const char* marker;
    const char* prefix;
    const char* expected_detail;
    const char* queue_detail;
  };
  const Row rows[] = {
      {"// @outside", "      sb.", "bus_item expected", "bus_item queue"},
      {"// @outside", "      bsb.", "bus_item expected", "bus_item queue"},
      {"// @inside", "      this.", "T expected", "T queue"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.marker) + " " + row.prefix);
    const std::vector<CompletionItem> items = at(row.marker, row.prefix);
    const CompletionItem* expected = item_labelled(items, "expected");
    const CompletionItem* queue = item_labelled(items, "queue");
    ASSERT_NE(expected, nullptr);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(expected->detail, row.expected_detail);
    EXPECT_EQ(queue->detail, row.queue_detail);
  }

  // Hover on a use through the handle.
  const world::World used = f.build({{"/ws/sb_pkg.sv", std::string(kAccessPackage)}, {"/ws/top.sv",
      "module top;\n  import sb_pkg::*;\n  scoreboard #(bus_item) sb;\n  initial sb.expected = null;\nendmodule\n"}});
  const FileId top = f.file("/ws/top.sv");
  const std::string top_text = *world::source_file(used, top)->text;
  const std::optional<hover::HoverResult> shown =
      hover::hover(used, top, static_cast<std::uint32_t>(top_text.find("expected")));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->text.starts_with("```systemverilog\nbus_item expected\n```")) << shown->text;
}

TEST_F(EngineTestbench, MacroPlace) {
  std::vector<std::string> all;
  for (const auto& [name, defs] : w.indexes->macros)
    if (!defs.empty()) all.emplace_back(name.view());
  std::sort(all.begin(), all.end());
  for (const std::string_view prefix : {"  `", "  `PK", "  `zz"}) {
    const std::vector<CompletionItem> items = at_marker("/ws/top.sv", "// @top", prefix);
    EXPECT_EQ(engine_labels(items), all) << prefix;
  }
  const std::vector<CompletionItem> items = at_marker("/ws/top.sv", "// @top", "  `");
  const CompletionItem* log = item_labelled(items, "PKT_LOG");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->insert_text, "PKT_LOG(${1:ID}, ${2:MSG})");
  EXPECT_EQ(item_labelled(items, "PKT_DONE")->insert_text, "PKT_DONE");
}

TEST_F(EngineTestbench, GeneralListing) {
  // Inside a module another module (of another file) comes with its instantiation snippet.
  const std::vector<CompletionItem> in_module = at_marker("/ws/top.sv", "// @top", "  fifo_c");
  const CompletionItem* core = item_labelled(in_module, "fifo_core");
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->insert_text,
            "fifo_core #(\n\t.DEPTH (${1:4})\n) ${2:u_fifo_core} (\n\t.clk (${3:clk}),\n\t.rst (${4:rst})\n);");
  EXPECT_EQ(core->label_details, (LabelDetails{" instance", "module"}));
  // Outside any design element it is a plain item.
  const std::vector<CompletionItem> outside = at_marker("/ws/pkt_pkg.sv", "// @send", "      fifo_c");
  const CompletionItem* plain = item_labelled(outside, "fifo_core");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->insert_text, std::nullopt);

  // The local variable hides the imported function of the same name.
  const std::vector<CompletionItem> helpers = at_marker("/ws/top.sv", "// @top", "  help");
  ASSERT_EQ(std::count_if(helpers.begin(), helpers.end(), [](const CompletionItem& i) { return i.label == "helper"; }),
            1);
  EXPECT_EQ(item_labelled(helpers, "helper")->kind, 6u);

  // The built-in package is not offered by name; its members are.
  const std::vector<CompletionItem> builtin = at_marker("/ws/top.sv", "// @top", "  s");
  EXPECT_FALSE(has_label(builtin, "std"));
  EXPECT_TRUE(has_label(builtin, "semaphore"));

  // The constants of an enum typedef in the class, in its methods; the
  // imported package's names; keywords after the declarations.
  const Labels in_method = engine_labels(at_marker("/ws/pkt_pkg.sv", "// @send", "      "));
  for (const std::string_view name : {"SHORT", "LONG", "READ", "h", "subs", "id", "helper", "pkt_pkg", "top"})
    EXPECT_NE(std::find(in_method.begin(), in_method.end(), name), in_method.end()) << name;
  const auto first_keyword = std::find(in_method.begin(), in_method.end(), "alias");
  ASSERT_NE(first_keyword, in_method.end());
  EXPECT_EQ(in_method.back(), "xor");
  EXPECT_LT(std::find(in_method.begin(), in_method.end(), "SHORT"), first_keyword);

  // The edited line's start is taken back to the start of its analysed line.
  const std::size_t marker = text("/ws/pkt_pkg.sv").find("// @send");
  EXPECT_EQ(complete_edited(w, f.file("/ws/pkt_pkg.sv"), static_cast<std::uint32_t>(marker + 3), "      h.da"),
            at_marker("/ws/pkt_pkg.sv", "// @send", "      h.da"));

  // A cursor inside a multi-byte character.
  const FileId top = f.file("/ws/top.sv");
  EXPECT_FALSE(complete(w, top, 10).empty());
  const diagnostics::testing::Source utf{"/ws/u.sv", "module u; // \xC3\xA9t\xC3\xA9\nendmodule\n"};
  diagnostics::testing::Fixture g;
  const world::World wu = g.build({utf});
  EXPECT_TRUE(complete(wu, g.file("/ws/u.sv"), 14).empty());
  EXPECT_FALSE(complete(wu, g.file("/ws/u.sv"), 15).empty());
  EXPECT_TRUE(complete(wu, g.file("/ws/u.sv"), 999).empty());
}

TEST_F(EngineTestbench, OverrideItemsOpenAClassBodyLine) {
  const std::vector<CompletionItem> items = at_marker("/ws/pkt_pkg.sv", "// @raw", "    pa");
  ASSERT_FALSE(items.empty());
  const CompletionItem& pack = items.front();
  EXPECT_EQ(pack.label, "pack");
  EXPECT_EQ(pack.detail, "implement base_item::pack");
  EXPECT_EQ(pack.label_details, (LabelDetails{std::nullopt, "implement base_item"}));
  EXPECT_EQ(pack.sort_text, "0pack");
  EXPECT_EQ(pack.filter_text, "pack");
  EXPECT_EQ(pack.insert_text_format, kSnippetFormat);
  ASSERT_TRUE(pack.insert_text);
  EXPECT_TRUE(pack.insert_text->starts_with("virtual function void pack(")) << *pack.insert_text;
  EXPECT_TRUE(pack.insert_text->find("$0") != std::string::npos) << *pack.insert_text;
  // The declared method of the same label is not listed again.
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const CompletionItem& i) { return i.label == "pack"; }), 1);

  // A method the base defines is overridden, named after the base that has it.
  const std::vector<CompletionItem> derived = at_marker("/ws/pkt_pkg.sv", "// @burst", "    con");
  ASSERT_FALSE(derived.empty());
  EXPECT_EQ(derived.front().label, "convert2string");
  EXPECT_EQ(derived.front().detail, "override base_item::convert2string");
  EXPECT_EQ(derived.front().label_details, (LabelDetails{std::nullopt, "override base_item"}));
  EXPECT_EQ(derived.front().sort_text, "0convert2string");
  EXPECT_EQ(derived.front().insert_text_format, kSnippetFormat);
  // Not the only word on its line: no override items.
  const std::vector<CompletionItem> statement = at_marker("/ws/pkt_pkg.sv", "// @burst", "    x = con");
  EXPECT_TRUE(statement.empty() || statement.front().sort_text == std::nullopt);
}

TEST(CompletionLimit, ExactNameSurvivesPastTheLimit) {
  std::string module = "module big;\n";
  for (int i = 0; i < 3100; ++i) module += fmt::format("  logic sig_{:04};\n", i);
  module += "  logic s;\n  // @here\nendmodule\n";
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/big.sv", module}});
  const FileId file = f.file("/ws/big.sv");
  const auto here = static_cast<std::uint32_t>(module.find("// @here"));
  const std::vector<CompletionItem> items = complete_edited(w, file, here, "  s");
  EXPECT_EQ(items.size(), kMaxCompletionItems + 1);
  EXPECT_EQ(items.back().label, "s");
  EXPECT_FALSE(has_label(items, "struct"));  // no keyword
  EXPECT_FALSE(has_label(items, "semaphore"));  // no global name
  // Below the limit the same scope gives everything matching.
  EXPECT_EQ(complete_edited(w, file, here, "  sig_309").size(), 10u);
}

TEST(CompletionLimit, MacroListKeepsTheFirstNamesInByteOrder) {
  // A register-model header defines one access macro per register, written
  // from the last register down, so definition order is not name order.
  std::string header = "`ifndef REG_ACCESS_SVH\n`define REG_ACCESS_SVH\n";
  for (int i = 3099; i >= 0; --i) header += fmt::format("`define REG_{:04}_ADDR(base) ((base) + {})\n", i, 4 * i);
  header += "`endif\n";
  const std::string top = "`include \"reg_access.svh\"\nmodule regs;\n  // @here\nendmodule\n";
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/reg_access.svh", header, 0, false}, {"/ws/regs.sv", top}});
  std::vector<std::string> all;
  for (const auto& [name, defs] : w.indexes->macros)
    if (!defs.empty()) all.emplace_back(name.view());
  ASSERT_GT(all.size(), kMaxCompletionItems);
  std::sort(all.begin(), all.end());
  all.resize(kMaxCompletionItems);

  const auto here = static_cast<std::uint32_t>(top.find("// @here"));
  const std::vector<CompletionItem> items = complete_edited(w, f.file("/ws/regs.sv"), here, "  `RE");
  EXPECT_EQ(engine_labels(items), all);
  EXPECT_EQ(items.back().label, "REG_2999_ADDR") << "the names past the limit are the last in byte order";
  EXPECT_EQ(items.back().insert_text, "REG_2999_ADDR(${1:base})");
}

}  // namespace
}  // namespace zandrel::completion
