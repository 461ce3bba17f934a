// Lint facts: the active tokens of a file, its statement bodies, define
// ranges, classes and flags, the caches that share them, the macro-use
// containment test and the UVM library's files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/fixture.h"

namespace zandrel::facts {
namespace {

using lint::testing::LintWorld;
using lint::testing::Source;

// Pins the answers of the lint fact queries on small SystemVerilog texts. Apart from the last
// test, which also loads a fixture folder from disk, worlds come from LintWorld, which numbers
// compiled sources as units 1, 2 and so on in the order given; the literal unit numbers in the
// queries rest on that order. Facts refer to code by index into the file's token list, so the
// tests turn indices back into text to compare them. Where a cache is under test, equal pointers
// show that one value was shared rather than computed twice.
bool has_token(const LintFacts& f, std::string_view text) {
  return std::any_of(f.tokens.begin(), f.tokens.end(), [&](const lexer::Token& t) { return t.text == text; });
}

// Joins the tokens from b.first up to, but not including, b.end with single spaces, so an expected
// string shows the token split and not the source layout: "cfg::bump" reads "cfg :: bump". Macros
// stay unexpanded, and a use reads without its backtick.
std::string body_text(const LintFacts& f, const StatementBody& b) {
  std::string out;
  for (std::size_t i = b.first; i < b.end; ++i) out += (out.empty() ? "" : " ") + std::string(f.tokens[i].view());
  return out;
}

TEST(LintFactsCache, OneValuePerUnitAndFileSharedAcrossThreads) {
  LintWorld lw;
  const world::World w = lw.build({{"/ws/top.sv", "module top;\n  initial x = 1;\nendmodule : top\n"}});
  const FileId file = lw.file("/ws/top.sv");
  std::shared_ptr<const LintFacts> a;
  std::shared_ptr<const LintFacts> b;
  // Both threads ask for the same unit and file before any value has been requested here, so they
  // may compute it at the same time and must still end up with one object. Each writes its own
  // pointer, and the pointers are read only after both joins.
  std::thread t1([&] { a = file_facts(w, 1, file); });
  std::thread t2([&] { b = file_facts(w, 1, file); });
  t1.join();
  t2.join();
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(file_facts(w, 1, file).get(), a.get());
  // A plain copy shares the caches; a copy with fresh caches computes anew.
  EXPECT_EQ(file_facts(world::plain_copy(w), 1, file).get(), a.get());
  // The pointer a still owns the first value, so a new one cannot reuse its address and make this
  // comparison fail by chance.
  EXPECT_NE(file_facts(world::copy_with_fresh_caches(w), 1, file).get(), a.get());
  EXPECT_EQ(a->file, file);
}

// A header counts as repeated only when it is entered at least twice and lacks a proper guard. The
// shape of the guard decides, not what the preprocessor keeps: in the ifdef row REG_SVH is never
// defined, so "int r;" is skipped both times, yet the flag is set. In the row with differing names
// the ifndef holds on both entries, because only REG_H gets defined.
TEST(LintFacts, RepeatedInclusionNeedsTwoEntriesWithoutAGuard) {
  const std::string guarded = "`ifndef REG_SVH\n`define REG_SVH\nint r;\n`endif\n";
  struct Case {
    const char* name;
    std::string header;
    int includes;
    bool repeated;
  };
  const std::vector<Case> cases = {
      {"guarded, twice", guarded, 2, false},
      {"unguarded, twice", "int r;\n", 2, true},
      {"guard names differ, twice", "`ifndef REG_SVH\n`define REG_H\nint r;\n`endif\n", 2, true},
      {"ifdef instead of ifndef, twice", "`ifdef REG_SVH\n`define REG_SVH\nint r;\n`endif\n", 2, true},
      {"unguarded, once", "int r;\n", 1, false},
      {"guarded, once", guarded, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string top = "module top;\n";
    for (int i = 0; i < c.includes; ++i) top += "`include \"reg.svh\"\n";
    top += "endmodule\n";
    LintWorld lw;
    // The header is marked as not compiled, so it gets no unit of its own and top.sv is unit 1
    // although it is listed second. The header's facts are therefore those seen through top.sv.
    const world::World w = lw.build({{"/ws/reg.svh", c.header, false}, {"/ws/top.sv", top}});
    EXPECT_EQ(file_facts(w, 1, lw.file("/ws/reg.svh"))->repeated_inclusion, c.repeated);
    EXPECT_FALSE(file_facts(w, 1, lw.file("/ws/top.sv"))->repeated_inclusion);
  }
}

TEST(LintFacts, IncludeGuardShape) {
  const auto lex = [](std::string_view text) { return lexer::lex(text, 0); };
  EXPECT_TRUE(has_include_guard(lex("`ifndef A_SVH\n`define A_SVH\n`endif\n")));
  // The guard must enclose the whole file; "int b;" after the endif is enough to lose it.
  EXPECT_FALSE(has_include_guard(lex("`ifndef A_SVH\n`define A_SVH\nint a;\n`endif\nint b;\n")));
  EXPECT_FALSE(has_include_guard(lex("// only a comment\n`ifndef A\n`define A\n")));
  // An ifndef that does not define its own name would let a second entry through.
  EXPECT_FALSE(has_include_guard(lex("`ifndef A\n`endif\n")));
  EXPECT_FALSE(has_include_guard({}));
}

// The first inclusion comes before FAST is defined and skips fast_only; the second reads it, so it
// stays active. NEVER is undefined both times, so only never_seen drops out, which leaves one
// inactive range for the file.
TEST(LintFacts, InactiveCodeIsWhatEveryInclusionSkips) {
  LintWorld lw;
  const world::World w = lw.build({
      {"/ws/opt.svh", "`ifdef FAST\nint fast_only;\n`endif\n`ifdef NEVER\nint never_seen;\n`endif\nint always;\n",
       false},
      {"/ws/top.sv", "module top;\n`include \"opt.svh\"\n`define FAST\n`include \"opt.svh\"\nendmodule\n"},
  });
  const std::shared_ptr<const LintFacts> f = file_facts(w, 1, lw.file("/ws/opt.svh"));
  EXPECT_TRUE(has_token(*f, "fast_only"));
  EXPECT_FALSE(has_token(*f, "never_seen"));
  EXPECT_TRUE(has_token(*f, "always"));
  EXPECT_EQ(inactive_ranges(w, 1, lw.file("/ws/opt.svh")).size(), 1u);
  // Strictly rising offsets show that a token read by both inclusions is listed once and that the
  // list follows the file, not the order of inclusion.
  for (std::size_t i = 1; i < f->tokens.size(); ++i) EXPECT_LT(f->tokens[i - 1].span.start, f->tokens[i].span.start);
  // A file with code left out gets a list of its own; a file the unit reads
  // whole keeps the store's list, not a copy of it.
  const vfs::TokenList opt_all = world::file_tokens(w, lw.file("/ws/opt.svh"));
  ASSERT_TRUE(opt_all);
  EXPECT_FALSE(f->tokens.shares(opt_all));
  EXPECT_LT(f->tokens.size(), opt_all->size());
  const vfs::TokenList top_all = world::file_tokens(w, lw.file("/ws/top.sv"));
  const std::shared_ptr<const LintFacts> top = file_facts(w, 1, lw.file("/ws/top.sv"));
  EXPECT_TRUE(top->tokens.shares(top_all));
  ASSERT_TRUE(top_all);
  EXPECT_EQ(top->tokens.size(), top_all->size());
  EXPECT_TRUE(has_token(*top, "endmodule"));
}

// Inactive ranges come back sorted by start, limited to the file asked for and without empty ones.
// Ranges that merely touch are not merged: 10 to 20 and 20 to 30 stay two entries.
TEST(LintFacts, AdjacentInactiveRangesStayApart) {
  LintWorld lw;
  world::World w = lw.build({{"/ws/top.sv", "module top;\n  int a;\n  int b;\n  int c;\nendmodule\n"}});
  const FileId file = lw.file("/ws/top.sv");
  world::Unit changed = world::unit(w, 1);
  // The list is out of order on purpose and holds an empty range at 40 and one of another file.
  // The id file + 1 only has to differ from file.
  changed.inactive_ranges = {{file, 20, 30}, {file, 10, 20}, {file, 40, 40}, {file + 1, 0, 5}};
  // Units are shared as const, so the edited copy replaces the whole slot instead of being changed
  // in place.
  w.units[1] = std::make_shared<const world::Unit>(std::move(changed));
  EXPECT_EQ(inactive_ranges(w, 1, file), (std::vector<Span>{{file, 10, 20}, {file, 20, 30}}));
}

// Only code with a body of its own yields an entry. The extern prototype, the pure virtual task
// and the DPI import have none, which leaves the out-of-class bump and the two initial blocks, in
// file order.
TEST(LintFacts, BodiesOfSubroutinesAndBlocks) {
  LintWorld lw;
  const world::World w = lw.build({{"/ws/top.sv",
                                    "`define STEP #1\n"
                                    "class cfg;\n"
                                    "  int n;\n"
                                    "  extern function void bump(int by);\n"
                                    "  pure virtual task idle();\n"
                                    "  class inner;\n"
                                    "    int m;\n"
                                    "  endclass : inner\n"
                                    "endclass : cfg\n"
                                    "function void cfg::bump(int by);\n"
                                    "  n = n + by;\n"
                                    "endfunction : bump\n"
                                    "import \"DPI-C\" function int c_add(int a, int b);\n"
                                    "module top;\n"
                                    "  int x;\n"
                                    "  initial begin\n"
                                    "    x = 1;\n"
                                    "  end\n"
                                    "  initial `STEP\n"
                                    "    x = 2;\n"
                                    "endmodule : top\n"}});
  const std::shared_ptr<const LintFacts> f = file_facts(w, 1, lw.file("/ws/top.sv"));
  ASSERT_EQ(f->bodies.size(), 3u);
  // In these bodies kind 1 marks the subroutine and kind 0 an initial block.
  EXPECT_EQ(f->bodies[0].kind, 1);
  EXPECT_EQ(w.units[1]->ast->items[f->bodies[0].item].name.view(), "bump");
  // The range covers the header and the end label as well, while the statement list below holds
  // just the code between them.
  EXPECT_EQ(body_text(*f, f->bodies[0]), "function void cfg :: bump ( int by ) ; n = n + by ; endfunction : bump");
  ASSERT_TRUE(f->bodies[0].statements);
  ASSERT_EQ(f->bodies[0].statements->size(), 1u);
  const stmt::StatementExtent& s = f->bodies[0].statements->front();
  EXPECT_EQ(f->tokens[s.start].view(), "n");
  // A statement's end is the index of its last token, here the semicolon, whereas a body's end is
  // one past its last token.
  EXPECT_EQ(f->tokens[s.end].view(), ";");

  EXPECT_EQ(f->bodies[1].kind, 0);
  EXPECT_EQ(body_text(*f, f->bodies[1]), "initial begin x = 1 ; end");
  ASSERT_TRUE(f->bodies[1].statements);
  EXPECT_EQ(f->bodies[1].statements->size(), 1u);
  // The recogniser reads the macro alone, not up to the block's end.
  EXPECT_EQ(body_text(*f, f->bodies[2]), "initial STEP x = 2 ;");
  // An unset list means the statements could not be read, which differs from a list that is empty.
  // The macro hides the delay "#1" from a reader of unexpanded tokens.
  EXPECT_FALSE(f->bodies[2].statements);

  ASSERT_EQ(f->classes.size(), 2u);
  EXPECT_EQ(w.units[1]->ast->items[f->classes[0].item].name.view(), "cfg");
  EXPECT_FALSE(f->classes[0].parent);
  // The parent is an index into classes, and inner lies in entry 0, cfg. It is optional so that
  // index 0 can be told apart from having no parent.
  EXPECT_EQ(f->classes[1].parent, std::optional<std::uint32_t>(0));
  EXPECT_FALSE(f->has_syntax_errors);
  EXPECT_FALSE(f->is_protected);
}

TEST(LintFacts, DefineRangesRunOverContinuedLines) {
  LintWorld lw;
  const world::World w =
      lw.build({{"/ws/defs.sv", "`define W 8\n`define ADD(a, b) \\\n  (a) + \\\n  (b)\nmodule m;\nendmodule\n"}});
  const std::shared_ptr<const LintFacts> f = file_facts(w, 1, lw.file("/ws/defs.sv"));
  ASSERT_EQ(f->defines.size(), 2u);
  // The tokens define, W and 8 have indices 0, 1 and 2, so the half-open range is 0 to 3.
  EXPECT_EQ(f->defines[0], (TokenRange{0, 3}));
  EXPECT_EQ(f->tokens[f->defines[1].start].view(), "define");
  // The end is one past the macro text, so landing on "module" shows that both continued lines
  // belong to the range.
  EXPECT_EQ(f->tokens[f->defines[1].end].view(), "module");
}

// A span is contained only if it lies wholly within a single macro use. "`A(1)" is five characters
// long, so a to a + 5 is the whole use and a + 3 to a + 4 is its argument. A span from that
// argument into the use of B touches two uses, and one from a - 1 starts on the space before; both
// fail.
TEST(LintFacts, MacroUseContainment) {
  LintWorld lw;
  const std::string text = "`define A(x) x\n`define B(x) x\nmodule m;\n  int v = `A(1) + `B(2);\nendmodule\n";
  const world::World w = lw.build({{"/ws/m.sv", text}, {"/ws/other.sv", "module o;\nendmodule\n"}});
  const FileId file = lw.file("/ws/m.sv");
  const auto a = static_cast<std::uint32_t>(text.find("`A(1)"));
  const auto b = static_cast<std::uint32_t>(text.find("`B(2)"));
  EXPECT_TRUE(in_macro_use(w, 1, {file, a, a + 5}));
  EXPECT_TRUE(in_macro_use(w, 1, {file, a + 3, a + 4}));
  EXPECT_FALSE(in_macro_use(w, 1, {file, a + 3, b + 2}));
  EXPECT_FALSE(in_macro_use(w, 1, {file, a - 1, a + 2}));
  EXPECT_FALSE(in_macro_use(w, 2, {lw.file("/ws/other.sv"), 0, 3}));
}

TEST(ProjectFacts, UvmFilesAreThePackageAndItsIncludes) {
  const world::World w = lint::testing::load_folder(lint::testing::lint_fixture_path(""));
  const std::shared_ptr<const ProjectFacts> p = project_facts(w);
  std::set<std::string> names;
  // Only the file names are compared, since the folder depends on the machine.
  for (FileId f : p->uvm_files) names.insert(std::filesystem::path(world::store_path(w, f)).filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"uvm_pkg.sv", "uvm_macros.svh", "uvm_object_base.svh",
                                          "uvm_components.svh", "uvm_config_db.svh", "uvm_resource_db.svh",
                                          "uvm_objection.svh", "uvm_root.svh", "uvm_sequence_defines.svh",
                                          "uvm_deprecated_defines.svh"}));
  EXPECT_EQ(project_facts(w).get(), p.get());

  LintWorld lw;
  const world::World plain = lw.build({{"/ws/bus_pkg.sv", "package bus_pkg;\nendpackage\n"}});
  // Being a package is not enough: a project without the UVM package has no UVM files.
  EXPECT_TRUE(project_facts(plain)->uvm_files.empty());
}

}  // namespace
}  // namespace zandrel::facts
