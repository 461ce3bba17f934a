// References, document highlights and replacement texts: over the class
// tree whose middle class is read by two units, a package with named-argument
// calls and a macro-made name, named arguments of a scoreboard's methods, a
// macro defined twice in two units, and port connections written by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"
#include "analysis/ide/nav/fixture.h"

namespace zandrel::nav {
namespace {

using testing::ClassTree;
using testing::describe_spans;
using Names = std::vector<std::string>;


TEST_F(ClassTree, ReferencesOfADeclaration) {
  const FileId top = f.file("/ws/top.sv");
  const std::uint32_t run_use = at("/ws/top.sv", "handle.run", 8);
  // The prototype's name, its out-of-block body's name, then the use.
  EXPECT_EQ(describe(references(w, top, run_use, true)),
            (Names{"p_pkg.sv:11 run", "p_pkg.sv:16 run", "top.sv:13 run"}));
  EXPECT_EQ(describe(references(w, top, run_use, false)), (Names{"top.sv:13 run"}));
  // B is named in the header that p and q both read: each site once, in
  // the order of unit 1's occurrence index (the body's qualifier first).
  const std::uint32_t b_use = at("/ws/p_pkg.sv", "extends B", 8);
  EXPECT_EQ(describe_spans(w, find_references(w, f.file("/ws/p_pkg.sv"), b_use, true)),
            (Names{"b_class.svh:1 B", "b_class.svh:6 B", "p_pkg.sv:20 B"}));
  // Nothing at white space; a macro answers through its own search.
  EXPECT_TRUE(references(w, top, at("/ws/top.sv", "  A handle"), true).empty());
}

TEST_F(ClassTree, CancelledSearchKeepsOnlyTheDeclaration) {
  w.cancel = std::make_shared<std::atomic<bool>>(true);
  const std::uint32_t run_use = at("/ws/top.sv", "handle.run", 8);
  EXPECT_EQ(describe(references(w, f.file("/ws/top.sv"), run_use, true)),
            (Names{"p_pkg.sv:11 run", "p_pkg.sv:16 run"}));
  EXPECT_TRUE(references(w, f.file("/ws/top.sv"), run_use, false).empty());
}

constexpr const char* kCallsPkg =
    "`define SET_COUNT(v) count = v\n"
    "package calls_pkg;\n"
    "  function automatic int send(int a, int b = 0);\n"
    "    return a + b;\n"
    "  endfunction\n"
    "  function automatic int other(int a);\n"
    "    return a;\n"
    "  endfunction\n"
    "  class counter;\n"
    "    int count;\n"
    "    function void bump();\n"
    "      count = count + 1;\n"
    "      `SET_COUNT(count + 2);\n"
    "    endfunction\n"
    "  endclass\n"
    "endpackage\n";

constexpr const char* kCallsTop =
    "module calls_top;\n"
    "  import calls_pkg::*;\n"
    "  int x;\n"
    "  initial begin\n"
    "    x = send(.a(x), .b(1));\n"
    "    x = send(x, 2);\n"
    "    x = send(.b(3), .a(other(.a(4))));\n"
    "  end\n"
    "endmodule\n";

struct CallsProject : ::testing::Test {
  diagnostics::testing::Fixture f;
  world::World w = f.build({{"/ws/calls_pkg.sv", kCallsPkg}, {"/ws/calls_top.sv", kCallsTop}});

  std::uint32_t offset_of(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    const std::string& text = *world::source_file(w, f.file(path))->text;
    const std::size_t found = text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }
};

TEST_F(CallsProject, NamedArgumentsAndMacroMadeNames) {
  const FileId pkg = f.file("/ws/calls_pkg.sv");
  const resolve::session_guard session(w);
  // `.a(` at the top level of send's calls; positional values and the `.a`
  // of the inner call to `other` are not send's.
  EXPECT_EQ(describe_spans(w, find_references(w, pkg, offset_of("/ws/calls_pkg.sv", "int a,", 4), true)),
            (Names{"calls_pkg.sv:3 a", "calls_pkg.sv:4 a", "calls_top.sv:5 a", "calls_top.sv:7 a"}));
  // The `count` that the macro body writes is not a site; the argument's is.
  EXPECT_EQ(describe_spans(w, find_references(w, pkg, offset_of("/ws/calls_pkg.sv", "int count", 4), true)),
            (Names{"calls_pkg.sv:10 count", "calls_pkg.sv:12 count", "calls_pkg.sv:12 count",
                   "calls_pkg.sv:13 count"}));
}

constexpr const char* kScoreClass =
    "class sb_scoreboard;\n"
    "  int unsigned total;\n"
    "  function void write_item(int unsigned value, string tag = \"\");\n"
    "    total += value;\n"
    "  endfunction\n"
    "  extern task drain(int cycles);\n"
    "endclass\n"
    "\n"
    "task sb_scoreboard::drain(int cycles);\n"
    "  repeat (cycles) #1;\n"
    "endtask\n";

constexpr const char* kScorePkg =
    "package sb_pkg;\n"
    "  function automatic int unsigned scale(int unsigned value, int factor = 1);\n"
    "    return value * factor;\n"
    "  endfunction\n"
    "  `include \"sb_scoreboard.svh\"\n"
    "endpackage\n";

constexpr const char* kScoreTop =
    "module sb_top;\n"
    "  import sb_pkg::*;\n"
    "  sb_scoreboard sb;\n"
    "  initial begin\n"
    "    sb = new();\n"
    "    sb.write_item(.tag(\"first\"), .value(sb_pkg::scale(.factor(2), .value(3))));\n"
    "    sb.drain(.cycles(4));\n"
    "    sb.write_item(.valeu(5));\n"
    "  end\n"
    "endmodule\n";

// «.name(» in a call names the called subroutine's argument: definition,
// hover and references from the binding answer as from the argument's own
// name; a binding that names no argument answers nothing.
TEST(NamedArgumentBinding, AnswersAsTheArgumentsName) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/sb_scoreboard.svh", kScoreClass, 0, false},
                                  {"/ws/sb_pkg.sv", kScorePkg},
                                  {"/ws/sb_top.sv", kScoreTop}});
  const FileId top = f.file("/ws/sb_top.sv");
  const auto offset = [&](std::string_view path, std::string_view needle, std::uint32_t delta) {
    const std::string& text = *world::source_file(w, f.file(path))->text;
    const std::size_t found = text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  };
  struct Row {
    const char* binding;      // text of sb_top.sv from the "." of the binding
    const char* declaration;  // the argument's declaration, from its name
    const char* decl_path;
  };
  const Row rows[] = {
      // A class method's arguments, bound out of order.
      {".tag(", "tag = ", "/ws/sb_scoreboard.svh"},
      {".value(sb_pkg", "value, string", "/ws/sb_scoreboard.svh"},
      // A package function called inside the method's binding: its own
      // `.value` is the function's, not the method's.
      {".factor(", "factor = 1", "/ws/sb_pkg.sv"},
      {".value(3", "value, int factor", "/ws/sb_pkg.sv"},
      // A task declared extern: its prototype's argument.
      {".cycles(", "cycles);\nendclass", "/ws/sb_scoreboard.svh"},
  };
  const resolve::session_guard session(w);
  for (const Row& r : rows) {
    const std::uint32_t binding = offset("/ws/sb_top.sv", r.binding, 1);
    const std::uint32_t declared = offset(r.decl_path, r.declaration, 0);
    const FileId decl_file = f.file(r.decl_path);
    const std::vector<ide::Location> from_binding = definition(w, top, binding + 1);
    ASSERT_EQ(from_binding.size(), 1u) << r.binding;
    EXPECT_EQ(from_binding, definition(w, decl_file, declared)) << r.binding;

    const auto hovered = hover::hover(w, top, binding);
    const auto hovered_name = hover::hover(w, decl_file, declared);
    ASSERT_TRUE(hovered && hovered_name) << r.binding;
    EXPECT_EQ(hovered->text, hovered_name->text) << r.binding;
    const std::size_t length = std::string_view(r.binding).find('(') - 1;
    EXPECT_EQ(hovered->span, (Span{top, binding, binding + static_cast<std::uint32_t>(length)})) << r.binding;

    std::vector<Span> refs_binding = find_references(w, top, binding, true);
    std::vector<Span> refs_name = find_references(w, decl_file, declared, true);
    std::sort(refs_binding.begin(), refs_binding.end());
    std::sort(refs_name.begin(), refs_name.end());
    EXPECT_EQ(refs_binding, refs_name) << r.binding;
  }
  // A misspelt binding names nothing.
  const std::uint32_t misspelt = offset("/ws/sb_top.sv", ".valeu(", 1);
  EXPECT_TRUE(definition(w, top, misspelt).empty());
  EXPECT_FALSE(hover::hover(w, top, misspelt));
}

constexpr const char* kLogA =
    "`ifdef LOG\n"
    "`endif\n"
    "`define LOG(M) $display(M)\n"
    "`define WARN(M) `LOG({\"warn: \", M})\n"
    "`ifdef LOG\n"
    "`endif\n"
    "`define ONCE 1\n"
    "module log_a;\n"
    "  initial `LOG(\"a\");\n"
    "  initial `WARN(\"w\");\n"
    "endmodule\n";

constexpr const char* kLogB =
    "`ifdef ONCE\n"
    "`endif\n"
    "`define LOG(M) $write(M)\n"
    "module log_b;\n"
    "  initial `LOG(\"b\");\n"
    "endmodule\n";

TEST(NavMacroReferences, UsesDirectivesAndBodies) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/log_a.sv", kLogA}, {"/ws/log_b.sv", kLogB}});
  const FileId a = f.file("/ws/log_a.sv");
  const std::string& text = *world::source_file(w, a)->text;
  const auto offset = [&](std::string_view needle, std::uint32_t delta) {
    return static_cast<std::uint32_t>(text.find(needle)) + delta;
  };
  // Defined in two places: the `ifdef before the first define has no
  // definition and does not count; log_b's use means its own define.
  EXPECT_EQ(describe_spans(w, find_references(w, a, offset("`LOG(\"a", 2), true)),
            (Names{"log_a.sv:3 LOG", "log_a.sv:9 LOG", "log_a.sv:4 LOG", "log_a.sv:5 LOG"}));
  EXPECT_EQ(describe_spans(w, find_references(w, a, offset("`LOG(\"a", 2), false)),
            (Names{"log_a.sv:9 LOG", "log_a.sv:4 LOG", "log_a.sv:5 LOG"}));
  // Defined once: the `ifdef of another unit, before the define was read
  // there, counts.
  EXPECT_EQ(describe_spans(w, find_references(w, a, offset("define ONCE", 8), true)),
            (Names{"log_a.sv:7 ONCE", "log_b.sv:1 ONCE"}));
  // One file: log_b's own define and use only.
  const auto defined_b = ide::declaration_at(w, f.file("/ws/log_b.sv"), 30);
  ASSERT_TRUE(defined_b && std::holds_alternative<MacroDefPtr>(*defined_b));
  EXPECT_EQ(describe_spans(w, macro_references(w, std::get<MacroDefPtr>(*defined_b), true, true,
                                               f.file("/ws/log_b.sv"))),
            (Names{"log_b.sv:3 LOG", "log_b.sv:5 LOG"}));
}

TEST_F(ClassTree, Highlights) {
  const FileId top = f.file("/ws/top.sv");
  const FileId pkg = f.file("/ws/p_pkg.sv");
  const resolve::session_guard session(w);
  // Only this file's sites: `run` of A in p_pkg is declared and defined here.
  EXPECT_EQ(describe_spans(w, document_highlights(w, pkg, at("/ws/p_pkg.sv", "A::run", 4))),
            (Names{"p_pkg.sv:11 run", "p_pkg.sv:16 run"}));
  // The declaration lies in another file: only the use here.
  EXPECT_EQ(describe_spans(w, document_highlights(w, top, at("/ws/top.sv", "handle.run", 8))),
            (Names{"top.sv:13 run"}));
  // Unresolved names and includes give their own span.
  EXPECT_EQ(describe_spans(w, document_highlights(w, top, at("/ws/top.sv", "NOT_DEFINED", 2))),
            (Names{"top.sv:16 `NOT_DEFINED"}));
  const auto include = document_highlights(w, top, at("/ws/top.sv", "\"missing.svh\"", 3));
  ASSERT_EQ(include.size(), 1u);
  EXPECT_EQ(include[0].file, top);
  // A macro: its uses in this file.
  EXPECT_EQ(describe_spans(w, document_highlights(w, top, at("/ws/top.sv", "`P_LOG(\"kick", 2))),
            (Names{"top.sv:15 P_LOG"}));
}

constexpr const char* kPorts =
    "module port_child(input logic p, input logic \\q );\n"
    "endmodule\n"
    "module port_parent;\n"
    "  logic p;\n"
    "  logic \\q ;\n"
    "  port_child u1(.p, .\\q );\n"
    "  port_child u2(.p(p), .q());\n"
    "endmodule\n";

TEST(NavReplacementText, NamedPortConnections) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/ports.sv", kPorts}});
  const FileId file = f.file("/ws/ports.sv");
  const std::string& text = *world::source_file(w, file)->text;
  const resolve::session_guard session(w);
  const auto offset = [&](std::string_view needle, std::uint32_t delta) {
    return static_cast<std::uint32_t>(text.find(needle)) + delta;
  };
  const auto key_at = [&](std::uint32_t at) {
    const auto found = ide::declaration_at(w, file, at);
    EXPECT_TRUE(found && std::holds_alternative<world::ItemRef>(*found));
    const auto ref = std::get<world::ItemRef>(*found);
    return resolve::declaration_key(w, ref.unit, ref.item);
  };
  const world::DeclKey port_p = key_at(offset("logic p,", 6));
  const world::DeclKey signal_p = key_at(offset("  logic p;", 8));
  const world::DeclKey port_q = key_at(offset("logic \\q )", 6));
  const Span implicit_p{file, offset(".p,", 1), offset(".p,", 2)};
  const Span explicit_p{file, offset(".p(p)", 1), offset(".p(p)", 2)};
  const Span implicit_q{file, offset(".\\q )", 1), offset(".\\q )", 3)};
  TokenCache tokens;
  struct Row {
    Span site;
    std::optional<world::DeclKey> target;
    std::string want;
  } rows[] = {
      {implicit_p, port_p, "n(p)"},      // the port renamed: the signal stays connected
      {implicit_p, signal_p, "p(n)"},    // the signal renamed: the port name stays
      {explicit_p, port_p, "n"},         // an explicit connection: just the port name
      {implicit_q, port_q, "n(\\q )"},   // an escaped name keeps its terminating space
      {implicit_p, std::nullopt, "n"},   // a macro has no target key
  };
  for (const Row& r : rows)
    EXPECT_EQ(replacement_text(w, r.site, r.target, "n", tokens), r.want) << r.want;
  EXPECT_EQ(tokens.size(), 1u);
}

}  // namespace
}  // namespace zandrel::nav
