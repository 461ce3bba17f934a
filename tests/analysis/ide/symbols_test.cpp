// Document symbols (the outline of one file) and workspace symbols (the
// search over every declaration by name) on small verification projects.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "analysis/ide/symbols.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::symbols {
namespace {

using resolve::testing::Source;
using resolve::testing::WorldBuilder;

std::string symbol_range_text(const ide::Range& r) {
  return fmt::format("{}:{}-{}:{}", r.start.line, r.start.character, r.end.line, r.end.character);
}

// One line per symbol: indentation by depth, name, kind and the detail in
// quotes when there is one.
void render_outline(const std::vector<DocumentSymbol>& symbols, std::size_t depth, std::vector<std::string>& out) {
  for (const DocumentSymbol& s : symbols) {
    std::string line = std::string(depth * 2, ' ') + s.name + " " + std::to_string(s.kind);
    if (s.detail) line += " \"" + *s.detail + "\"";
    out.push_back(line);
    if (s.children) render_outline(*s.children, depth + 1, out);
  }
}

std::vector<std::string> outline_lines(const std::vector<DocumentSymbol>& symbols) {
  std::vector<std::string> out;
  render_outline(symbols, 0, out);
  return out;
}

FileId file_named(const world::World& w, std::string_view path) {
  const auto id = w.vfs->lookup(path);
  EXPECT_TRUE(id.has_value()) << path;
  return id.value_or(kNoFile);
}

// A package that includes its class file, with structs, enums and macros; a
// parameterized module with ports, a generate block and procedural blocks;
// a body file included inside a procedure.
const char* const kOutlinePackage =
    "`define LOG_INFO(id, msg) $display(\"%s: %s\", id, msg)\n"  // 0
    "package bus_pkg;\n"                                         // 1
    "  typedef struct packed {\n"                                // 2
    "    logic [7:0] addr;\n"                                    // 3
    "    logic [31:0] data;\n"                                   // 4
    "  } bus_req_t;\n"                                           // 5
    "  typedef enum logic [1:0] { IDLE, BUSY = 2 } state_e;\n"   // 6
    "  `include \"bus_item.svh\"\n"                              // 7
    "  class bus_driver extends uvm_driver #(bus_item);\n"       // 8
    "    rand bit [7:0] len;\n"                                  // 9
    "    function new(string name = \"bus_driver\");\n"          // 10
    "      int retries;\n"                                       // 11
    "      super.new(name);\n"                                   // 12
    "    endfunction\n"                                          // 13
    "    virtual task run_phase(uvm_phase phase);\n"             // 14
    "      bus_item req;\n"                                      // 15
    "    endtask\n"                                              // 16
    "    constraint c_len { len < 16; }\n"                       // 17
    "  endclass\n"                                               // 18
    "endpackage\n"                                               // 19
    "`define BUS_WIDTH 32\n"                                     // 20
    "module bus_fifo #(parameter int DEPTH = 4) (\n"             // 21
    "  input logic [7:0] din,\n"                                 // 22
    "  output logic full\n"                                      // 23
    ");\n"                                                       // 24
    "  struct { int lo; int hi; } bounds;\n"                     // 25
    "  logic [7:0] mem [DEPTH];\n"                               // 26
    "  initial begin\n"                                          // 27
    "    int count;\n"                                           // 28
    "  end\n"                                                    // 29
    "  for (genvar i = 0; i < DEPTH; i++) begin : g_lane\n"      // 30
    "    wire w;\n"                                              // 31
    "  end\n"                                                    // 32
    "endmodule\n";                                               // 33

const char* const kOutlineItem =
    "class bus_item extends uvm_sequence_item;\n"
    "  rand bit [7:0] addr;\n"
    "endclass\n";

struct OutlineProject {
  WorldBuilder builder;
  world::World w;
  OutlineProject() {
    builder.store->set_text("/ws/bus_item.svh", std::make_shared<const std::string>(kOutlineItem), 1);
    w = builder.build({{"/ws/bus_pkg.sv", kOutlinePackage}});
  }
};

TEST(DocumentSymbols, OutlineOfAPackageAndAModule) {
  OutlineProject p;
  const std::vector<DocumentSymbol> outline = document_symbols(p.w, file_named(p.w, "/ws/bus_pkg.sv"));
  EXPECT_EQ(outline_lines(outline),
            (std::vector<std::string>{
                // A function-like macro: detail "macro"; listed by its start.
                "`LOG_INFO 14 \"macro\"",
                "bus_pkg 4",
                // The fields of a struct sit under its typedef, the items of
                // an enum under theirs.
                "  bus_req_t 23 \"struct packed { logic [7:0] addr; logic [31:0] data; }\"",
                "    addr 8 \"logic [7:0]\"",
                "    data 8 \"logic [31:0]\"",
                "  state_e 10 \"enum logic [1:0] { IDLE, BUSY = 2 }\"",
                "    IDLE 22",
                "    BUSY 22 \"2\"",
                // The included class file's item is not part of this outline;
                // the class's property, methods and constraint are, not the
                // methods' locals.
                "  bus_driver 5 \"extends uvm_driver #(bus_item)\"",
                "    len 8 \"bit [7:0]\"",
                "    new 9",
                "    run_phase 6",
                "    c_len 19",
                // An object-like macro between two design units: no detail.
                "`BUS_WIDTH 14",
                "bus_fifo 2",
                "  DEPTH 14 \"int\"",
                "  din 7 \"input logic [7:0]\"",
                "  full 7 \"output logic\"",
                // A variable of an anonymous struct holds the struct's fields.
                "  bounds 13 \"struct { int lo; int hi; }\"",
                "    lo 8 \"int\"",
                "    hi 8 \"int\"",
                "  mem 13 \"logic [7:0]\"",
                // The procedural block adds nothing; the generate block is a
                // namespace holding its genvar and wire.
                "  g_lane 3",
                "    i 13",
                "    w 13",
            }));

  // Ranges: the whole declaration and the name; leaves have no children.
  ASSERT_EQ(outline.size(), 4u);
  const DocumentSymbol& pkg = outline[1];
  EXPECT_EQ(symbol_range_text(pkg.range), "1:0-19:10");
  EXPECT_EQ(symbol_range_text(pkg.selection_range), "1:8-1:15");
  const DocumentSymbol& macro = outline[2];
  EXPECT_EQ(symbol_range_text(macro.range), "20:8-20:17");
  EXPECT_EQ(macro.range, macro.selection_range);
  EXPECT_FALSE(macro.children.has_value());
  const DocumentSymbol& len = (*(*pkg.children)[2].children)[0];
  EXPECT_EQ(len.name, "len");
  EXPECT_FALSE(len.children.has_value());

  // The included file has an outline of its own.
  EXPECT_EQ(outline_lines(document_symbols(p.w, file_named(p.w, "/ws/bus_item.svh"))),
            (std::vector<std::string>{"bus_item 5 \"extends uvm_sequence_item\"", "  addr 8 \"bit [7:0]\""}));
}

TEST(DocumentSymbols, BlocksIncludedFilesAndFilesWithoutItems) {
  WorldBuilder b;
  // A body file included inside a procedure: its top-level block shows its
  // children in its place.
  b.store->set_text("/ws/lane_steps.svh",
                    std::make_shared<const std::string>("begin\n  int lane_count;\n  lane_count = 4;\nend\n"), 1);
  // A header holding only macro definitions has no items, so no outline.
  b.store->set_text(
      "/ws/defs.svh",
      std::make_shared<const std::string>("`define LANES 4\n`define LANE_MAX(a, b) ((a) > (b) ? (a) : (b))\n"), 1);
  const world::World w = b.build({{"/ws/lanes.sv",
                                   "`include \"defs.svh\"\n"
                                   "module lanes;\n"
                                   "  initial begin\n"
                                   "    `include \"lane_steps.svh\"\n"
                                   "  end\n"
                                   "endmodule\n"}});
  EXPECT_EQ(outline_lines(document_symbols(w, file_named(w, "/ws/lanes.sv"))), std::vector<std::string>{"lanes 2"});
  EXPECT_EQ(outline_lines(document_symbols(w, file_named(w, "/ws/lane_steps.svh"))),
            std::vector<std::string>{"lane_count 13 \"int\""});
  EXPECT_TRUE(document_symbols(w, file_named(w, "/ws/defs.svh")).empty());
  // A file that no unit reads, and no file at all.
  const FileId loose =
      b.store->set_text("/ws/loose.sv", std::make_shared<const std::string>("module loose; endmodule\n"), 1);
  EXPECT_TRUE(document_symbols(w, loose).empty());
  EXPECT_TRUE(document_symbols(w, kNoFile).empty());
}

TEST(DocumentSymbols, DetailsAreCutAfterEightyCharacters) {
  const std::string name80(80, 'w');
  const std::string name81 = std::string(80, 'w') + "x";
  // 80 characters of two bytes each (but the quotes) in a string literal.
  std::string wide80 = "\"";
  for (int i = 0; i < 78; ++i) wide80 += "\xC3\xA9";
  wide80 += "\"";
  const std::string wide81 = wide80.substr(0, wide80.size() - 1) + "\xC3\xA9\"";
  WorldBuilder b;
  const world::World w = b.build({{"/ws/widths.sv", "package widths;\n"
                                                    "  typedef int " + name80 + ";\n"
                                                    "  typedef int " + name81 + ";\n"
                                                    "  " + name80 + " fits;\n"
                                                    "  " + name81 + " cut;\n"
                                                    "  typedef enum string { SHORT = " + wide80 + ", LONG = " +
                                                        wide81 + " } text_e;\n"
                                                    "endpackage\n"}});
  const std::vector<DocumentSymbol> outline = document_symbols(w, file_named(w, "/ws/widths.sv"));
  ASSERT_EQ(outline.size(), 1u);
  ASSERT_TRUE(outline[0].children);
  std::map<std::string, std::string> details;
  for (const DocumentSymbol& s : *outline[0].children) {
    details[s.name] = s.detail.value_or("");
    if (s.children)
      for (const DocumentSymbol& c : *s.children) details[c.name] = c.detail.value_or("");
  }
  EXPECT_EQ(details["fits"], name80);
  EXPECT_EQ(details["cut"], std::string(77, 'w') + "...");
  // Characters, not bytes, are counted.
  EXPECT_EQ(details["SHORT"], wide80);
  EXPECT_EQ(details["LONG"], ide::first_chars(wide81, 77) + "...");
  EXPECT_EQ(details["LONG"].size(), 1u + 76 * 2 + 3);
}

TEST(DocumentSymbols, DepthLimit) {
  // Generate blocks nested 40 deep: the module is at depth 0, so the first
  // 32 blocks are listed and the deeper ones are not.
  std::string text = "module deep;\n";
  for (int i = 1; i <= 40; ++i) text += "if (1) begin : g" + std::to_string(i) + "\n";
  text += "logic leaf;\n";
  for (int i = 1; i <= 40; ++i) text += "end\n";
  text += "endmodule\n";
  WorldBuilder b;
  const world::World w = b.build({{"/ws/deep.sv", text}});
  const std::vector<DocumentSymbol> outline = document_symbols(w, file_named(w, "/ws/deep.sv"));
  ASSERT_EQ(outline.size(), 1u);
  std::size_t levels = 0;
  std::string deepest;
  for (const DocumentSymbol* s = &outline[0]; s; s = s->children ? &s->children->front() : nullptr) {
    ++levels;
    deepest = s->name;
  }
  EXPECT_EQ(levels, 33u);
  EXPECT_EQ(deepest, "g32");
}

TEST(DocumentSymbols, RangeFallsBackToTheNameWhenTheSpanDoesNotHoldIt) {
  WorldBuilder b;
  const world::World built = b.build({{"/ws/c.sv", "class packet;\n  int len;\nendclass\n"}});
  const ast::ItemId cls = resolve::testing::find_item(built, 1, "packet");
  const FileId file = file_named(built, "/ws/c.sv");
  // The symbols of the class after its whole span is replaced.
  auto with_span = [&](Span span) {
    auto unit = std::make_shared<world::Unit>(world::unit(built, 1));
    auto ast = std::make_shared<Ast>(*unit->ast);
    ast->items[cls].span = span;
    unit->ast = ast;
    world::World w = world::plain_copy(built);
    w.units[1] = unit;
    std::vector<DocumentSymbol> out;
    item_symbol(w, 1, cls, file, out, 0);
    return out;
  };
  const Span name = world::item(built, 1, cls).name_span;
  const auto whole = with_span(world::item(built, 1, cls).span);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(symbol_range_text(whole[0].range), "0:0-2:8");
  // A span starting after the name, and one of another file.
  const auto late = with_span(Span{name.file, name.end + 1, 30});
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(symbol_range_text(late[0].range), "0:6-0:12");
  EXPECT_EQ(late[0].range, late[0].selection_range);
  const auto elsewhere = with_span(Span{name.file + 1, 0, 40});
  ASSERT_EQ(elsewhere.size(), 1u);
  EXPECT_EQ(elsewhere[0].range, elsewhere[0].selection_range);
  // Asked for another file, the item adds nothing.
  std::vector<DocumentSymbol> none;
  item_symbol(built, 1, cls, name.file + 1, none, 0);
  EXPECT_TRUE(none.empty());
}

// ---- Workspace symbols ----

// One line per answer: name, kind, container in brackets, file:line:character.
std::vector<std::string> shown_symbols(const std::vector<SymbolInformation>& symbols) {
  std::vector<std::string> out;
  for (const SymbolInformation& s : symbols) {
    const std::string& uri = s.location.uri;
    std::string line = s.name + " " + std::to_string(s.kind);
    if (s.container_name) line += " [" + *s.container_name + "]";
    line += " " + uri.substr(uri.find_last_of('/') + 1) + ":" + std::to_string(s.location.range.start.line) + ":" +
            std::to_string(s.location.range.start.character);
    out.push_back(line);
  }
  return out;
}

// A small UVM-style library, a testbench package, a program, and two tops
// that both include one module file.
struct SearchProject {
  WorldBuilder builder;
  world::World w;
  SearchProject() {
    builder.store->set_text("/ws/shared_mod.svh",
                            std::make_shared<const std::string>("module shared_mod;\nendmodule\n"), 1);
    w = builder.build({
        {"/ws/uvm_lite.sv",
         "package uvm_lite;\n"
         "  class uvm_test;\n"
         "  endclass\n"
         "  class UVM_TEST;\n"
         "  endclass\n"
         "  function automatic void uvm_report(string s);\n"
         "  endfunction\n"
         "  interface class uvm_cb_if;\n"
         "    pure virtual function void on_event();\n"
         "  endclass\n"
         "endpackage\n"},
        {"/ws/tb_pkg.sv",
         "`define TB_TIMEOUT 100\n"
         "package tb_pkg;\n"
         "  import uvm_lite::*;\n"
         "  typedef enum { READ, WRITE } op_e;\n"
         "  typedef struct packed { logic [7:0] a; } pkt_t;\n"
         "  typedef int count_t;\n"
         "  class base_test extends uvm_test;\n"
         "    function void build();\n"
         "    endfunction\n"
         "    extern task run();\n"
         "  endclass\n"
         "  task base_test::run();\n"
         "  endtask\n"
         "  class smoke_test extends base_test;\n"
         "  endclass\n"
         "  covergroup op_cg;\n"
         "  endgroup\n"
         "endpackage\n"},
        {"/ws/prog.sv",
         "program automatic prog;\n"
         "  function void prog_helper();\n"
         "  endfunction\n"
         "endprogram\n"},
        {"/ws/top.sv", "`include \"shared_mod.svh\"\nmodule top;\nendmodule\n"},
        {"/ws/tb_top.sv",
         "`define TB_TIMEOUT 200\n"
         "`define tb_check(x) assert (x)\n"
         "`include \"shared_mod.svh\"\n"
         "module tb_top;\n"
         "endmodule\n"},
    });
  }
  std::vector<std::string> search(std::string_view query, std::size_t limit = 500) const {
    return shown_symbols(workspace_symbols(w, query, limit));
  }
};

using Found = std::vector<std::string>;

TEST(WorkspaceSymbols, EverythingInUnitItemMacroOrder) {
  SearchProject p;
  EXPECT_EQ(p.search(""),
            (Found{
                "uvm_lite 4 uvm_lite.sv:0:8",
                "uvm_test 5 [uvm_lite] uvm_lite.sv:1:8",
                "UVM_TEST 5 [uvm_lite] uvm_lite.sv:3:8",
                // A package function names its package; the interface class
                // is listed, its method is not.
                "uvm_report 12 [uvm_lite] uvm_lite.sv:5:26",
                "uvm_cb_if 11 [uvm_lite] uvm_lite.sv:7:18",
                "tb_pkg 4 tb_pkg.sv:1:8",
                "op_e 10 [tb_pkg] tb_pkg.sv:3:31",
                "pkt_t 23 [tb_pkg] tb_pkg.sv:4:43",
                "count_t 26 [tb_pkg] tb_pkg.sv:5:14",
                // Class methods are methods of their class; the body written
                // outside the class is not listed again.
                "base_test 5 [tb_pkg] tb_pkg.sv:6:8",
                "build 6 [base_test] tb_pkg.sv:7:18",
                "run 6 [base_test] tb_pkg.sv:9:16",
                "smoke_test 5 [tb_pkg] tb_pkg.sv:13:8",
                "op_cg 5 [tb_pkg] tb_pkg.sv:15:13",
                // The program is listed, its function is not.
                "prog 2 prog.sv:0:18",
                // Read by two units, listed once.
                "shared_mod 2 shared_mod.svh:0:7",
                "top 2 top.sv:1:7",
                "tb_top 2 tb_top.sv:3:7",
                // Macros by name (byte order), each at its first definition.
                "`TB_TIMEOUT 14 [macro] tb_pkg.sv:0:8",
                "`tb_check 14 [macro] tb_top.sv:1:8",
            }));
}

TEST(WorkspaceSymbols, PrefixesAndMatching) {
  SearchProject p;
  struct Case {
    const char* query;
    Found want;
  };
  const Case cases[] = {
      // Case-insensitive subsequences.
      {"uvt",
       {"uvm_lite 4 uvm_lite.sv:0:8", "uvm_test 5 [uvm_lite] uvm_lite.sv:1:8", "UVM_TEST 5 [uvm_lite] uvm_lite.sv:3:8",
        "uvm_report 12 [uvm_lite] uvm_lite.sv:5:26"}},
      {"tsu", {}},
      {"TB_TIME", {"`TB_TIMEOUT 14 [macro] tb_pkg.sv:0:8"}},
      // Kind prefixes, in any letter case, the rest trimmed.
      {"class:",
       {"uvm_test 5 [uvm_lite] uvm_lite.sv:1:8", "UVM_TEST 5 [uvm_lite] uvm_lite.sv:3:8",
        "base_test 5 [tb_pkg] tb_pkg.sv:6:8", "smoke_test 5 [tb_pkg] tb_pkg.sv:13:8"}},
      {"Class: Base", {"base_test 5 [tb_pkg] tb_pkg.sv:6:8"}},
      {"interface:", {"uvm_cb_if 11 [uvm_lite] uvm_lite.sv:7:18"}},
      {"function:", {"uvm_report 12 [uvm_lite] uvm_lite.sv:5:26", "build 6 [base_test] tb_pkg.sv:7:18"}},
      {"task:", {"run 6 [base_test] tb_pkg.sv:9:16"}},
      {"covergroup:", {"op_cg 5 [tb_pkg] tb_pkg.sv:15:13"}},
      {"program:", {"prog 2 prog.sv:0:18"}},
      {"module:top",
       {"top 2 top.sv:1:7", "tb_top 2 tb_top.sv:3:7"}},
      // Base classes by their written text, whatever the class's name.
      {"extends:uvm_test", {"base_test 5 [tb_pkg] tb_pkg.sv:6:8"}},
      {"extends:base", {"smoke_test 5 [tb_pkg] tb_pkg.sv:13:8"}},
      // Every typedef for "typedef:", "enum:" and "struct:" alike.
      {"typedef:",
       {"op_e 10 [tb_pkg] tb_pkg.sv:3:31", "pkt_t 23 [tb_pkg] tb_pkg.sv:4:43", "count_t 26 [tb_pkg] tb_pkg.sv:5:14"}},
      {"enum:",
       {"op_e 10 [tb_pkg] tb_pkg.sv:3:31", "pkt_t 23 [tb_pkg] tb_pkg.sv:4:43", "count_t 26 [tb_pkg] tb_pkg.sv:5:14"}},
      {"struct:",
       {"op_e 10 [tb_pkg] tb_pkg.sv:3:31", "pkt_t 23 [tb_pkg] tb_pkg.sv:4:43", "count_t 26 [tb_pkg] tb_pkg.sv:5:14"}},
      {"macro:check", {"`tb_check 14 [macro] tb_top.sv:1:8"}},
      // Compiled files by name, from the start of the file.
      {"file:top", {"top.sv 1 top.sv:0:0", "tb_top.sv 1 tb_top.sv:0:0"}},
      {"file:svh", {"shared_mod.svh 1 shared_mod.svh:0:0"}},
      // No prefix when the text before the colon is not a word: the whole
      // query is matched.
      {"foo bar:x", {}},
      {"tb_pkg :", {}},
      // An empty prefix, a package-qualified name and unknown words find nothing.
      {":x", {}},
      {":", {}},
      {"tb_pkg::base_test", {}},
      {"variable:", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(p.search(c.query), c.want) << c.query;
  // A file's answer covers the start of the file with its URL.
  const std::vector<SymbolInformation> files = workspace_symbols(p.w, "file:tb_top", 500);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].location, (ide::Location{"file:///ws/tb_top.sv", ide::Range{}}));
  EXPECT_FALSE(files[0].container_name.has_value());
}

TEST(WorkspaceSymbols, LimitAndCancellation) {
  // 600 classes in one package and a macro that matches the same query.
  std::string text = "`define CLS_COUNT 600\npackage many;\n";
  for (int i = 0; i < 600; ++i) text += "  class cls_" + std::to_string(i) + "; endclass\n";
  text += "endpackage\n";
  WorldBuilder b;
  world::World w = b.build({{"/ws/many.sv", text}, {"/ws/other.sv", "module cls_top; endmodule\n"}});

  const std::vector<SymbolInformation> limited = workspace_symbols(w, "cls", 500);
  ASSERT_EQ(limited.size(), 500u);
  EXPECT_EQ(limited.front().name, "cls_0");
  EXPECT_EQ(limited.back().name, "cls_499");
  const std::vector<SymbolInformation> all = workspace_symbols(w, "cls", 1000);
  ASSERT_EQ(all.size(), 602u);
  EXPECT_EQ(all[600].name, "cls_top");
  EXPECT_EQ(all[601].name, "`CLS_COUNT");
  EXPECT_EQ(workspace_symbols(w, "cls", 601).size(), 601u);
  EXPECT_TRUE(workspace_symbols(w, "cls", 0).empty());

  // A set cancel flag stops the walk of units, not the macro listing.
  w.cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(shown_symbols(workspace_symbols(w, "cls", 1000)), Found{"`CLS_COUNT 14 [macro] many.sv:0:8"});
  EXPECT_EQ(shown_symbols(workspace_symbols(w, "file:many", 1000)), Found{"many.sv 1 many.sv:0:0"});
}

TEST(WorkspaceSymbols, CharactersAreComparedWhole) {
  WorldBuilder b;
  // "Ã©" holds both bytes of "é" (C3 83 C2 A9 against C3 A9), but not the character.
  const world::World w = b.build({{"/ws/\xC3\x83\xC2\xA9.sv", "module m; endmodule\n"},
                                  {"/ws/caf\xC3\xA9.sv", "module n; endmodule\n"}});
  EXPECT_EQ(shown_symbols(workspace_symbols(w, "file:\xC3\xA9", 500)), Found{"caf\xC3\xA9.sv 1 caf%C3%A9.sv:0:0"});
  EXPECT_EQ(workspace_symbols(w, "file:\xC3\x83", 500).size(), 1u);
}

TEST(IsSubsequence, WholeCharactersInOrder) {
  EXPECT_TRUE(is_subsequence("uvm_driver", ""));
  EXPECT_TRUE(is_subsequence("uvm_driver", "udr"));
  EXPECT_FALSE(is_subsequence("uvm_driver", "rdu"));
  EXPECT_FALSE(is_subsequence("ab", "abc"));
  EXPECT_FALSE(is_subsequence("abc", "A"));  // exact comparison
  // Characters, not bytes: "é" (C3 A9) is not found in "Ã©" (C3 83, C2 A9)
  // although both of its bytes are; whole characters still match, also
  // after invalid bytes, which read as one U+FFFD each.
  EXPECT_FALSE(is_subsequence("\xC3\x83\xC2\xA9", "\xC3\xA9"));
  EXPECT_TRUE(is_subsequence("caf\xC3\xA9_\xF0\x9F\x90\x8D", "\xC3\xA9\xF0\x9F\x90\x8D"));
  EXPECT_TRUE(is_subsequence("a\xFF" "b\xC3\xA9", "ab\xC3\xA9"));
  EXPECT_FALSE(is_subsequence("\xC3\xA9", "\xC3\xA9\xC3\xA9"));
}

}  // namespace
}  // namespace zandrel::symbols
