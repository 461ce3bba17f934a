// RTL headers and the names around them: parameter lists whose entries use
// a package type with packed dimensions, instances whose named connections
// carry attributes, and a covergroup whose bins array is sized by a
// parameter. Every later parameter, port and size is a use of its
// declaration: definition, references and renames follow it, and a
// misspelling of it is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/nav/apply_edit.h"
#include "analysis/ide/nav/fixture.h"
#include "analysis/ide/nav/nav.h"

namespace zandrel::nav {
namespace {

using testing::describe_spans;
using Names = std::vector<std::string>;
using Texts = std::map<std::string, std::string>;

// The package pulls in bus_cfg.svh by `include`, so the class becomes a member of bus_pkg and top
// reaches it through its wildcard import.
constexpr const char* kRtlPkg =
    "package bus_pkg;\n"
    "  typedef logic [7:0] g_t;\n"
    "  `include \"bus_cfg.svh\"\n"
    "endpackage : bus_pkg\n";

constexpr const char* kRtlCfg =
    "class bus_cfg #(type T = int, T [1:0] P = '0, int Q = 3);\n"
    "  T [Q-1:0] window;\n"
    "  function int depth();\n"
    "    return Q + $bits(P);\n"
    "  endfunction\n"
    "endclass : bus_cfg\n";

// The entry for A has a package type and no `parameter` keyword of its own, between two plain
// entries. Y is the only capital Y in the text, which the rename test relies on when it searches
// for leftovers.
constexpr const char* kRtlM3 =
    "module m3 import bus_pkg::*; #(parameter int X = 1, g_t [1:0] A = '0, parameter int Y = 2) (\n"
    "  input  logic [Y-1:0] a_i,\n"
    "  output logic [Y-1:0] b_o\n"
    ");\n"
    "  assign b_o = a_i ^ A[X][Y-1:0];\n"
    "endmodule : m3\n";

// Here the typed entry comes first in the list, so Z checks that the list is still read correctly
// after such a start.
constexpr const char* kRtlPm4 =
    "module pm4 import bus_pkg::*; #(parameter g_t [1:0] MAP = '0, parameter int Z = 1) (\n"
    "  input  logic [Z-1:0] d_i,\n"
    "  output logic [Z-1:0] q_o\n"
    ");\n"
    "  assign q_o = d_i & MAP[0][Z-1:0];\n"
    "endmodule : pm4\n";

// Each construct sits on its own line because expected results quote them: bus_cfg on 3, m3 on 4,
// pm4 on 5, the sized bins array on 9. An added line shifts these numbers.
constexpr const char* kRtlTop =
    "module top import bus_pkg::*; #(parameter int Width = 4) (input logic clk);\n"
    "  logic [3:0] x, y, d, q;\n"
    "  bus_cfg #(.T(byte), .Q(5)) cfg;\n"
    "  m3 #(.Y(4)) u_m3 ((* async *) .a_i (x), (* async *) .b_o (y));\n"
    "  pm4 #(.Z(4)) u_pm4 (.d_i(d), .q_o(q));\n"
    "  covergroup cg_x @(posedge clk);\n"
    "    cp_x: coverpoint x {\n"
    "      bins low = {0};\n"
    "      bins others[Width] = {[1:15]};\n"
    "    }\n"
    "  endgroup\n"
    "  cg_x cov = new();\n"
    "  initial $display(\"%0d\", cfg.depth());\n"
    "endmodule : top\n";

// GoogleTest creates a new object for each test, so every test starts from the unedited texts and
// a world built from them.
struct RtlHeaders : ::testing::Test {
  diagnostics::testing::Fixture f;
  Texts texts{{"/ws/bus_pkg.sv", kRtlPkg}, {"/ws/bus_cfg.svh", kRtlCfg}, {"/ws/m3.sv", kRtlM3},
              {"/ws/pm4.sv", kRtlPm4},     {"/ws/top.sv", kRtlTop}};
  // Members are initialised in declaration order, and this one reads both `f` and `texts`, so it
  // has to stay below them.
  world::World w = build(f, texts);

  // Static, with the fixture and texts passed in, so that edited copies can be built beside the
  // original world. `at` throws if one of the five paths is missing from `t`.
  static world::World build(diagnostics::testing::Fixture& fixture, const Texts& t) {
    return fixture.build({{"/ws/bus_pkg.sv", t.at("/ws/bus_pkg.sv")},
                          {"/ws/bus_cfg.svh", t.at("/ws/bus_cfg.svh"), 0, false},
                          {"/ws/m3.sv", t.at("/ws/m3.sv")},
                          {"/ws/pm4.sv", t.at("/ws/pm4.sv")},
                          {"/ws/top.sv", t.at("/ws/top.sv")}});
  }

  // The offset `delta` bytes into the first occurrence of `needle` in `path`.
  std::uint32_t at(const std::string& path, std::string_view needle, std::uint32_t delta = 0) {
    // Only the first match counts, so a needle carries enough context to be unique: "[Y-1:0] a_i"
    // with delta 1 lands on the Y of the input port, not on the one in the output port.
    const std::size_t found = texts.at(path).find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }

  // "<file>:<line>" of each place the definition names.
  Names definitions(const std::string& path, std::string_view needle, std::uint32_t delta) {
    Names out;
    // The location's line counts from 0 and the expected strings count from 1, hence the + 1.
    for (const ide::Location& l : definition(w, f.file(path), at(path, needle, delta)))
      out.push_back(l.uri.substr(l.uri.rfind('/') + 1) + ":" + std::to_string(l.range.start.line + 1));
    return out;
  }

  // Sorting frees the expected lists from the order in which the search visits files. Those lists
  // include the declaration's own line as well as the uses.
  Names refs(const std::string& path, std::string_view needle, std::uint32_t delta) {
    return sorted(describe_spans(w, find_references(w, f.file(path), at(path, needle, delta), true)));
  }

  // By file name, then line.
  static Names sorted(Names names) {
    // The line is compared as a number, since as text "10" would sort before "9". `stoi` stops at
    // the space, so "top.sv:9 Width" gives ("top.sv", 9).
    const auto key = [](const std::string& s) {
      const std::size_t colon = s.find(':');
      return std::make_pair(s.substr(0, colon), std::stoi(s.substr(colon + 1)));
    };
    // Stable, so two spans on one line keep the order in which they were found.
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
    return names;
  }

  // Every problem of the project's files, as "file:message".
  static Names problems(const world::World& world, diagnostics::testing::Fixture& fixture, const Texts& t) {
    Names out;
    // The map iterates by path, which fixes the order of the result. The included header is asked
    // for its problems too, not just the compiled files.
    for (const auto& [path, text] : t)
      for (const Problem& p : diagnostics::file_problems(world, fixture.file(path), true))
        out.push_back(path.substr(path.rfind('/') + 1) + ":" + p.message);
    return out;
  }

  // The problems of the project with `from` replaced by `to` in `path`.
  Names problems_with(const std::string& path, std::string_view from, std::string_view to) {
    // The edit goes into a copy, leaving `texts` and `w` as they were for the next case of the
    // same test.
    Texts changed = texts;
    std::string& text = changed.at(path);
    const std::size_t found = text.find(from);
    EXPECT_NE(found, std::string::npos) << from;
    // Just the first occurrence changes, so the declaration keeps its spelling. The guard is
    // needed because `replace` throws when given `npos` as its position.
    if (found != std::string::npos) text.replace(found, from.size(), to);
    diagnostics::testing::Fixture again;
    const world::World rebuilt = build(again, changed);
    return problems(rebuilt, again, changed);
  }

  // Renames, rebuilds and answers the problems of the renamed project; the
  // texts after the edit go to `result`.
  Names rename_and_rebuild(const std::string& path, std::string_view needle, std::uint32_t delta,
                           std::string_view new_name, Texts& result) {
    const auto edit = rename(w, f.file(path), at(path, needle, delta), new_name);
    EXPECT_TRUE(edit) << (edit ? "" : edit.error());
    // A non-empty answer, so a caller expecting `Names{}` fails on a refusal instead of taking it
    // for a clean rebuild.
    if (!edit) return {"(refused)"};
    // The edit lists only files that change, so the result starts as the full set of texts that
    // `build` needs.
    result = texts;
    for (const ide::TextDocumentEdit& change : edit->document_changes) {
      const std::string changed = change.uri.substr(std::string("file://").size());
      result.at(changed) = testing::apply_text_edits(result.at(changed), change.edits).text;
    }
    // A second build turns a missed use into a visible failure: it would still carry the old name,
    // which nothing declares any more.
    diagnostics::testing::Fixture again;
    const world::World rebuilt = build(again, result);
    return problems(rebuilt, again, result);
  }
};

// The baseline for the other tests: they expect an empty list after a rename and an exact list
// after a misspelling, so a problem present from the start would upset both.
TEST_F(RtlHeaders, ProjectBuildsWithoutProblems) { EXPECT_EQ(problems(w, f, texts), Names{}); }

TEST_F(RtlHeaders, ParametersAfterATypedEntryResolve) {
  struct Case {
    std::string path;
    std::string needle;
    std::uint32_t delta;
    Names found;
  };
  // Delta steps over punctuation before the name: 1 skips the dot of ".Y(4)" or the bracket of
  // "[Q-1:0]", and 0 starts on the name itself.
  const std::vector<Case> cases = {
      // A later parameter at its uses in the body and at an instantiation.
      {"/ws/m3.sv", "[Y-1:0] a_i", 1, {"m3.sv:1"}},
      {"/ws/m3.sv", "[X][Y", 1, {"m3.sv:1"}},
      {"/ws/top.sv", ".Y(4)", 1, {"m3.sv:1"}},
      // The typed entry itself, and a parameter after a first typed entry.
      {"/ws/m3.sv", "A[X]", 0, {"m3.sv:1"}},
      {"/ws/pm4.sv", "MAP[0]", 0, {"pm4.sv:1"}},
      {"/ws/top.sv", ".Z(4)", 1, {"pm4.sv:1"}},
      {"/ws/pm4.sv", "[Z-1:0] q_o", 1, {"pm4.sv:1"}},
      // A class's value parameter after one typed by its type parameter.
      {"/ws/bus_cfg.svh", "Q + ", 0, {"bus_cfg.svh:1"}},
      {"/ws/bus_cfg.svh", "[Q-1:0]", 1, {"bus_cfg.svh:1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(definitions(c.path, c.needle, c.delta), c.found) << c.needle;

  // These searches start at the declaration, with 4 skipping "int ", and have to cross into
  // top.sv, where the instantiation names the parameter.
  EXPECT_EQ(refs("/ws/m3.sv", "int Y", 4),
            (Names{"m3.sv:1 Y", "m3.sv:2 Y", "m3.sv:3 Y", "m3.sv:5 Y", "top.sv:4 Y"}));
  EXPECT_EQ(refs("/ws/pm4.sv", "int Z", 4),
            (Names{"pm4.sv:1 Z", "pm4.sv:2 Z", "pm4.sv:3 Z", "pm4.sv:5 Z", "top.sv:5 Z"}));
  EXPECT_EQ(refs("/ws/bus_cfg.svh", "int Q", 4),
            (Names{"bus_cfg.svh:1 Q", "bus_cfg.svh:2 Q", "bus_cfg.svh:4 Q", "top.sv:3 Q"}));
}

// The rename starts in top.sv while the declaration is in m3.sv, so the edit has to cover both
// files.
TEST_F(RtlHeaders, RenamingALaterParameterFromItsInstantiation) {
  Texts after;
  EXPECT_EQ(rename_and_rebuild("/ws/top.sv", ".Y(4)", 1, "Lanes", after), Names{});
  EXPECT_EQ(after.at("/ws/m3.sv").find('Y'), std::string::npos) << after.at("/ws/m3.sv");
  EXPECT_NE(after.at("/ws/top.sv").find("#(.Lanes(4))"), std::string::npos);
}

TEST_F(RtlHeaders, PortNamesAfterAttributesAreUsesOfThePorts) {
  // The attribute stands between the opening parenthesis or comma and the dot, so the connection's
  // name must still be found behind it.
  EXPECT_EQ(definitions("/ws/top.sv", ".a_i (x)", 1), Names{"m3.sv:2"});
  EXPECT_EQ(definitions("/ws/top.sv", ".b_o (y)", 1), Names{"m3.sv:3"});
  EXPECT_EQ(refs("/ws/m3.sv", "a_i,", 0), (Names{"m3.sv:2 a_i", "m3.sv:5 a_i", "top.sv:4 a_i"}));
  EXPECT_EQ(refs("/ws/top.sv", ".b_o (y)", 1), (Names{"m3.sv:3 b_o", "m3.sv:5 b_o", "top.sv:4 b_o"}));

  // From the declaration and from the connection.
  for (const auto& [path, needle, delta] : std::vector<std::tuple<std::string, std::string, std::uint32_t>>{
           {"/ws/m3.sv", "a_i,", 0}, {"/ws/top.sv", ".a_i (x)", 1}}) {
    // Renaming works on copies, so the second pass starts from the same original project and must
    // reach the same texts as the first.
    Texts after;
    EXPECT_EQ(rename_and_rebuild(path, needle, delta, "req_i", after), Names{}) << needle;
    // The attribute in front of the connection has to survive the edit unchanged.
    EXPECT_NE(after.at("/ws/top.sv").find("(* async *) .req_i (x)"), std::string::npos) << after.at("/ws/top.sv");
    EXPECT_EQ(after.at("/ws/m3.sv").find("a_i"), std::string::npos) << needle;
  }
}

TEST_F(RtlHeaders, TheSizeOfABinsArrayIsAUseOfItsParameter) {
  // "others[" is seven characters long, so delta 7 lands on the W of Width.
  EXPECT_EQ(definitions("/ws/top.sv", "others[Width]", 7), Names{"top.sv:1"});
  EXPECT_EQ(refs("/ws/top.sv", "int Width", 4), (Names{"top.sv:1 Width", "top.sv:9 Width"}));
  Texts after;
  EXPECT_EQ(rename_and_rebuild("/ws/top.sv", "others[Width]", 7, "Buckets", after), Names{});
  EXPECT_EQ(after.at("/ws/top.sv").find("Width"), std::string::npos) << after.at("/ws/top.sv");
  EXPECT_NE(after.at("/ws/top.sv").find("bins others[Buckets]"), std::string::npos);
}

TEST_F(RtlHeaders, MisspeltNamesAreReported) {
  struct Case {
    std::string path;
    std::string from;
    std::string to;
    Names found;
  };
  // Each list is compared whole, so one misspelling must give exactly one problem. With `.Yy(4)`,
  // Y falls back to its default of 2 while x and y stay four bits wide, and no further problem is
  // expected from that.
  const std::vector<Case> cases = {
      {"/ws/top.sv", "#(.Y(4))", "#(.Yy(4))",
       {"top.sv:NON_EXISTING_PORT: Parameter 'Yy' is not declared in module 'm3'"}},
      {"/ws/top.sv", "#(.Z(4))", "#(.Zz(4))",
       {"top.sv:NON_EXISTING_PORT: Parameter 'Zz' is not declared in module 'pm4'"}},
      {"/ws/top.sv", ".Q(5)", ".Qq(5)",
       {"top.sv:NON_EXISTING_PORT: Parameter 'Qq' is not declared in class 'bus_cfg'"}},
      {"/ws/m3.sv", "A[X][Y-1:0]", "A[X][Yy-1:0]", {"m3.sv:UNDECLARED_IDENTIFIER: 'Yy' is not declared"}},
      {"/ws/top.sv", ".a_i (x)", ".a_x (x)", {"top.sv:NON_EXISTING_PORT: Port 'a_x' is not declared in module 'm3'"}},
      {"/ws/top.sv", ".b_o (y)", ".b_out (y)",
       {"top.sv:NON_EXISTING_PORT: Port 'b_out' is not declared in module 'm3'"}},
      {"/ws/top.sv", "others[Width]", "others[Wdth]", {"top.sv:UNDECLARED_IDENTIFIER: 'Wdth' is not declared"}},
  };
  for (const Case& c : cases) EXPECT_EQ(problems_with(c.path, c.from, c.to), c.found) << c.to;
}

}  // namespace
}  // namespace zandrel::nav
