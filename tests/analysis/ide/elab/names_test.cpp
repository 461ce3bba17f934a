// Names, parameters, system functions and simple macros in constant
// expressions: where each name's value comes from, the cycle check, the
// selects of names, the four system functions and the macro expansion with
// its limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/elab/world.h"

namespace zandrel::elab {
namespace {

using testing::ElabWorld;
using testing::eval_text;
using testing::shown;

// Each parameter sets up one lookup or refusal. `P` names itself, `CA` and `CB` name each other,
// and `CC` only leads into that cycle. `H`, `Q` and `D2` hold the same bits but differ in their
// declared ranges. `CALL` uses a function declared further down, so the order of declarations must
// not matter for it.
const char* const kNamesPackage = R"(`define PKG_N PN
package names_pkg;
  parameter int P = P + 1;
  parameter int CA = CB;
  parameter int CB = CA;
  parameter int CC = CA + 1;
  parameter [7:0] H = 8'hA5;
  parameter [8:1] Q = 8'hA5;
  parameter logic [1:0][3:0] D2 = 8'hA5;
  parameter int H0 = H[0];
  parameter int H74 = H[7:4];
  parameter int Q1 = Q[1];
  parameter int D20 = D2[0];
  parameter int PN = 6;
  parameter int PM = `PKG_N + 1;
  parameter type TP = int;
  parameter int USE_TP = TP;
  parameter int RND = $random;
  parameter int CALL = f(1);
  parameter int UNKNOWN = nothing_here + 1;
  localparam int unsigned N = 7;
  function int f(int x);
    return x;
  endfunction
endpackage
)";

// The module has an `N` of its own beside the imported one, and an `n` that differs only in case.
// `M` must read the module's `N`, and `FROM_PKG` must reach the package's through the qualifier.
// `sig` and `g` are names that resolve but have no constant value by themselves.
const char* const kNamesModule = R"(module names_m #(parameter int N = 4) ();
  import names_pkg::*;
  localparam int n = 1;
  localparam int M = N + 1;
  localparam int FROM_PKG = names_pkg::N;
  logic [3:0] sig;
  localparam int SIG = sig;
  for (genvar g = 0; g < 2; g++) begin : gen
    localparam int G = g;
  end
endmodule
)";

TEST(ElabNames, PackageParametersAndCycles) {
  const ElabWorld fx({{"/ws/names_pkg.sv", kNamesPackage}, {"/ws/names_m.sv", kNamesModule}});
  struct Case {
    const char* name;
    const char* value;
  };
  // A cycle is named after the parameter at which it closes. Asking for `CA` goes to `CB` and back
  // to `CA`; asking for `CB` takes the other way round and names `CB`. The selects read 8'hA5,
  // binary 1010 0101: bit 0 is 1 and bits 7 to 4 are 10. `Q` counts from 1 and `D2` has two
  // dimensions, so their selects are refused instead of being read as plain bit positions.
  for (const Case& c : {
           Case{"P", "cycle: `P` depends on itself"},
           Case{"CA", "cycle: `CA` depends on itself"},  // where the cycle closes
           Case{"CB", "cycle: `CB` depends on itself"},
           Case{"CC", "cycle: `CA` depends on itself"},  // passed on unchanged
           Case{"H0", "1 s32"},
           Case{"H74", "10 s32"},
           Case{"Q1", "refused: a select of a name declared with another range or several dimensions"},
           Case{"D20", "refused: a select of a name declared with another range or several dimensions"},
           Case{"PM", "7 s32"},  // the macro's name is looked up where the macro is used
           Case{"USE_TP", "refused: the type parameter `TP` in an expression"},
           Case{"RND", "refused: `$random`"},
           Case{"CALL", "1 s32"},
           Case{"UNKNOWN", "missing: `nothing_here` is not resolved"},
           Case{"N", "7 u32"},
       }) {
    EXPECT_EQ(fx.parameter(c.name), c.value) << c.name;
  }
}

TEST(ElabNames, ModuleParametersTakeTheirValuesFromTheEnvironment) {
  const ElabWorld fx({{"/ws/names_pkg.sv", kNamesPackage}, {"/ws/names_m.sv", kNamesModule}});
  // Both files declare an `N`, but the package's is a localparam, so asking for the kind Parameter
  // finds the module's. The assertion on its parent guards this, as the bindings below would
  // otherwise be made for the wrong item.
  const world::ItemRef module_n = fx.find("N", ast::ItemKind::Parameter);
  ASSERT_EQ(fx.w.units[module_n.unit]->ast->items[world::item(fx.w, module_n.unit, module_n.item).parent].kind,
            ast::ItemKind::Module);
  // The default of 4 is not used in place of a missing binding. What a module parameter is worth
  // depends on the instance, so without an entry in the environment the answer is "missing" and
  // not 5.
  EXPECT_EQ(fx.default_of("M"), "missing: `N` has no value here");
  const ParamEnv bound =
      new_environment({ParamBinding{fx.key_of("N", ast::ItemKind::Parameter), EvalResult(Number{true, 32, 16})}}, root_environment());
  // The binding of 16 wins over the declared default: 16 + 1 is 17.
  EXPECT_EQ(fx.default_of("M", bound), "17 s32");
  // A bound reason passes through unchanged.
  const ParamEnv failed = new_environment(
      {ParamBinding{fx.key_of("N", ast::ItemKind::Parameter), EvalResult(undetermined("a reason of its own"))}}, root_environment());
  EXPECT_EQ(fx.default_of("M", failed), "refused: a reason of its own");
  // A qualified package parameter needs no binding. The package's `N` is unsigned, and the result
  // is signed because `FROM_PKG` is declared as int.
  EXPECT_EQ(fx.default_of("FROM_PKG"), "7 s32");
  EXPECT_EQ(fx.default_of("SIG"), "refused: `sig` is not a constant");
  // A genvar gets its value from the iteration it is read in, and no iteration is bound here.
  EXPECT_EQ(fx.default_of("G"), "missing: `g` has no value here");
}

TEST(ElabNames, RegionLookupAndQualifiedNames) {
  const ElabWorld fx({{"/ws/names_pkg.sv", kNamesPackage}, {"/ws/names_m.sv", kNamesModule}});
  const world::ItemRef module = fx.find("names_m", ast::ItemKind::Module);
  const ast::Item& m = world::item(fx.w, module.unit, module.item);
  EvalContext ctx = fx.context();
  // The region covers the module from its first to its last character, so a token inside it can be
  // looked up in the module's scope.
  ctx.region = SourceRegion{module.unit, module.item, m.span.file, m.span.start, m.span.end};
  const world::ItemRef from_pkg = fx.find("FROM_PKG");
  const auto init = initializer_tokens(ctx, from_pkg.unit, from_pkg.item);
  ASSERT_TRUE(init);
  // The three tokens are `names_pkg`, `::` and `N`. The last one is the interesting one, since by
  // its text alone it could also be the module's own `N`.
  ASSERT_EQ(init->size(), 3u);
  const Token& name = init->back();
  // "N" after "::": the region cannot decide; its place names the package's N.
  EXPECT_EQ(resolve_in_region(ctx, "N", name.span).state, RegionLookup::State::Undecided);
  const auto found = resolve_name_at(ctx, module.unit, "N", name.span);
  ASSERT_TRUE(found);
  // The kind tells the two apart: a Localparam is the package's `N`, whereas the module's is a
  // Parameter.
  EXPECT_EQ(world::item(fx.w, found->unit, found->item).kind, ast::ItemKind::Localparam);
  // Evaluating the bare tokens keeps the unsigned type of the package's `N`. Reading `FROM_PKG`
  // itself would give a signed 7, because its declaration converts the value.
  EXPECT_EQ(shown(eval_tokens(ctx, *init, module.unit, root_environment())), "7 u32");
  // A plain name inside the region is looked up in the region's scope.
  const world::ItemRef m_item = fx.find("M");
  const auto m_init = initializer_tokens(ctx, m_item.unit, m_item.item);
  ASSERT_TRUE(m_init);
  const RegionLookup plain = resolve_in_region(ctx, "n", m_init->front().span);
  ASSERT_EQ(plain.state, RegionLookup::State::Found);
  EXPECT_EQ(plain.item, fx.find("n"));
  // NotFound is a definite answer for a name inside the region, unlike Undecided, which leaves the
  // question to another way of lookup.
  EXPECT_EQ(resolve_in_region(ctx, "no_such_name", m_init->front().span).state, RegionLookup::State::NotFound);
  // Outside the region's range nothing is decided.
  const world::ItemRef p = fx.find("H0");
  // The span of `H0` lies in the package's file, so it cannot fall into a region of the module's
  // file, although the module imports the package.
  EXPECT_EQ(resolve_in_region(ctx, "H", world::item(fx.w, p.unit, p.item).name_span).state,
            RegionLookup::State::Undecided);
}

TEST(ElabNames, SystemFunctions) {
  // `mem` has an unpacked dimension and `v` is a plain vector. `BV` asks for the width of a
  // declared name, which needs no value, while `BE` puts the same name into an expression.
  const ElabWorld fx({{"/ws/bits.sv", R"(module bits_m;
  logic [3:0] mem [4];
  logic [7:0] v;
  localparam int BM = $bits(mem);
  localparam int BV = $bits(v);
  localparam int BT = $bits(logic [7:0]);
  localparam int BE = $bits(v + 16'd1);
endmodule
)"}});
  EvalContext ctx = fx.context();
  struct Case {
    const char* text;
    const char* value;
  };
  // $clog2 rounds up: 1024 gives 10 and 1025 gives 11. Minus one in 32 bits reads as 4294967295,
  // which needs 32. The result is signed, so 3 - 4 is -1 and does not wrap. $bits of a sum takes
  // the wider operand, 8 bits here. $signed and $unsigned keep the bits and change only how they
  // are read: 1111 is -1 or 15.
  for (const Case& c : {
           Case{"$clog2(0)", "0 s32"},
           Case{"$clog2(1)", "0 s32"},
           Case{"$clog2(2)", "1 s32"},
           Case{"$clog2(1024)", "10 s32"},
           Case{"$clog2(1025)", "11 s32"},
           Case{"$clog2(-32'sd1)", "32 s32"},  // the bits are read unsigned
           Case{"$clog2(64'h8000_0000_0000_0001)", "64 s32"},
           Case{"$clog2(8) - 4", "-1 s32"},
           Case{"$clog2(\"s\")", "refused: `$clog2` of a string"},
           Case{"$clog2(1, 2)", "refused: `$clog2` with other than one argument"},
           Case{"$clog2()", "refused: `$clog2` with other than one argument"},
           Case{"$bits(logic [7:0])", "8 s32"},
           Case{"$bits(int)", "32 s32"},
           Case{"$bits(8'd3 + 4'd1)", "8 s32"},
           Case{"$bits(\"ab\")", "refused: `$bits` of a string"},
           Case{"$signed(4'b1111)", "-1 s4"},
           Case{"$unsigned(-4'sd1)", "15 u4"},
           Case{"$unsigned(\"s\")", "\"s\""},
           Case{"$signed()", "refused: `$signed` with other than one argument"},
           Case{"$random", "refused: `$random`"},
           Case{"$urandom(3)", "refused: `$urandom`"},
           Case{"$clog2(1/0)", "refused: a division by zero (an x value)"},
       }) {
    EXPECT_EQ(eval_text(ctx, c.text), c.value) << c.text;
    // One context serves the whole table, so a refusal such as the division by zero must also
    // leave the depth at zero, or the later cases would start deeper.
    EXPECT_EQ(ctx.depth, 0u) << c.text;
  }
  EXPECT_EQ(fx.default_of("BM"), "refused: `$bits` of an unpacked array");
  EXPECT_EQ(fx.default_of("BV"), "8 s32");
  EXPECT_EQ(fx.default_of("BT"), "8 s32");
  // `v` is neither a type nor a lone name here, so the sum has to be evaluated, and that fails on
  // a variable.
  EXPECT_EQ(fx.default_of("BE"), "refused: `v` is not a constant");
}

// The types are built on one another, so a width is found only by following typedefs through enum,
// struct, union and packed dimensions. The module imports the package ahead of its parameter list,
// which lets the default of `StatusWidth` name `status_t` without a qualifier.
const char* const kCsrPackage = R"(package csr_pkg;
  typedef enum logic [2:0] {ModeOff, ModeUser, ModeMachine} mode_e;
  typedef logic [3:0][7:0] word_t;
  typedef struct packed {
    logic [1:0] mpp;
    logic       mpie, mie;
    mode_e      mode;
    word_t      data;
  } status_t;
  typedef union packed {
    word_t       word;
    logic [31:0] raw;
  } word_u;
  typedef struct packed {
    status_t [1:0] history;
    logic [88:0]   pad;
  } trace_t;
  typedef struct {
    logic a;
    int   b;
  } log_entry_t;
endpackage

module csr_file
  import csr_pkg::*;
#(
  parameter int StatusWidth = $bits(status_t)
) ();
  status_t status_q;
  localparam int StatusRegBits = $bits(status_q);
endmodule
)";

TEST(ElabNames, BitsOfDeclaredTypes) {
  const ElabWorld fx({{"/ws/csr.sv", kCsrPackage}});
  EvalContext ctx = fx.context();
  struct Case {
    const char* text;
    const char* value;
  };
  // The width of `trace_t` is two entries of 39 plus 89, which is 167. Dividing 39 by 8 gives 4,
  // as integer division drops the rest.
  for (const Case& c : {
           Case{"$bits(csr_pkg::status_t)", "39 s32"},  // 2 + 1 + 1 + 3 + 32
           Case{"$bits(csr_pkg::mode_e)", "3 s32"},
           Case{"$bits(csr_pkg::word_t)", "32 s32"},
           Case{"$bits(csr_pkg::word_u)", "32 s32"},  // the widest member
           Case{"$bits(csr_pkg::trace_t)", "167 s32"},  // wider than a value: the width alone counts
           Case{"$bits(struct packed {logic a; logic [6:0] b;})", "8 s32"},
           Case{"$bits(csr_pkg::status_t) / 8", "4 s32"},
       }) {
    EXPECT_EQ(eval_text(ctx, c.text), c.value) << c.text;
  }
  // An unpacked struct has no packed width to add up. Only the kind of answer is checked, so the
  // wording of the reason may change.
  EXPECT_NE(eval_text(ctx, "$bits(csr_pkg::log_entry_t)").find("refused"), std::string::npos);
  EXPECT_EQ(fx.default_of("StatusWidth"), "39 s32");
  EXPECT_EQ(fx.default_of("StatusRegBits"), "39 s32");
}

// `SELF` puts two tokens ahead of its next use and `RUN` puts dozens, so the first runs into the
// limit on expansions and the second into the limit on tokens. `ALONE` consists of nothing but
// itself. `SAME` and `DIFF` are defined again in the other file, once with an equal body and once
// with a different one.
const char* const kMacrosA = R"(`define SAME 5
`define DIFF 1
`define SELF 1 + `SELF
`define ALONE `ALONE
`define RUN 1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+1+`RUN
`define ADD(a, b) a + b
`define NESTED `SAME * 2
package mac_a;
endpackage
)";

const char* const kMacrosB = R"(`define SAME 5
`define DIFF 2
package mac_b;
endpackage
)";

TEST(ElabNames, SimpleMacrosExpandWithinTheirLimits) {
  const ElabWorld fx({{"/ws/mac_a.sv", kMacrosA}, {"/ws/mac_b.sv", kMacrosB}});
  EvalContext ctx = fx.context();
  struct Case {
    const char* text;
    const char* value;
  };
  // A macro has a value only if its definitions agree across the files: `SAME` is 5 in both, while
  // `DIFF` is 1 in one and 2 in the other. Bodies are expanded in turn, so `NESTED` becomes 5 * 2.
  for (const Case& c : {
           Case{"`SAME + 1", "6 s32"},  // two equal definitions
           Case{"`NESTED", "10 s32"},
           Case{"`DIFF", "refused: the macro `DIFF` (several definitions or arguments)"},
           Case{"`NOPE", "missing: the macro `NOPE` is not defined"},
           Case{"`ADD", "refused: the macro `ADD` (several definitions or arguments)"},
           Case{"`ALONE", "refused: the macro `ALONE` (several definitions or arguments)"},
           // 256 additions nest deeper than the evaluator goes.
           Case{"`SELF", "stopped: expressions or calls nested too deeply"},
           Case{"`RUN", "stopped: an expression too long"},
       }) {
    EXPECT_EQ(eval_text(ctx, c.text), c.value) << c.text;
  }

  // A body that uses only itself (here after one more token) is expanded
  // 256 times, then the use stays.
  const std::vector<Token> self = lexer::lex("`SELF", kNoFile);
  const std::vector<Token> expanded = expand_simple_macros(fx.w, self);
  // Each expansion leaves `1 +` behind, two tokens, and the use that is not expanded any more is
  // the one left over: 2 * 256 + 1 is 513.
  ASSERT_EQ(expanded.size(), 2 * kMaxMacroExpansions + 1);
  EXPECT_EQ(expanded.back().kind, TokenKind::Directive);
  EXPECT_EQ(expanded.back().view(), "SELF");
  // Inserted tokens carry the span of the use.
  EXPECT_EQ(expanded.front().span, self.front().span);
  // Expansion stops one token past the limit. The extra token matters: a run cut to the permitted
  // length could pass for a complete expression.
  EXPECT_EQ(expand_simple_macros(fx.w, lexer::lex("`RUN", kNoFile)).size(), kMaxExpressionTokens + 1);
  // A use followed by "(" is a macro call and is kept.
  const std::vector<Token> call = expand_simple_macros(fx.w, lexer::lex("`SAME (1)", kNoFile));
  // token_texts shows a directive without its backquote. Had the use been expanded, the first
  // token would read 5.
  EXPECT_EQ(testing::token_texts(call), "SAME ( 1 )");
}

// A core configured through defines that name package members, as a
// build's configuration header writes them.
const char* const kConfigPackage = R"(`define CFG_ISA      cfg_pkg::IsaRV64
`define CFG_XLEN     cfg_pkg::XlenMax
`define DM_HALT_ADDR 1A11_0800
`define STATUS_BITS  1010_0101
package cfg_pkg;
  typedef enum logic [1:0] {IsaRV32I, IsaRV32E, IsaRV64} isa_e;
  localparam int XlenMax = 64;
endpackage
)";

// `Xlen` works on an expanded name, and `HaltAddr` has its base in the source but its digits in
// the macro.
const char* const kConfiguredCore = R"(module cfg_core #(
  parameter cfg_pkg::isa_e Isa      = `CFG_ISA,
  parameter int            Xlen     = `CFG_XLEN / 2,
  parameter int unsigned   HaltAddr = 32'h`DM_HALT_ADDR
) ();
  // A name of the core's own that the expansion must not pick.
  localparam int XlenMax = 8;
endmodule
)";

TEST(ElabNames, MacrosThatNamePackageMembers) {
  const ElabWorld fx({{"/ws/cfg_pkg.sv", kConfigPackage}, {"/ws/cfg_core.sv", kConfiguredCore}});
  // IsaRV64 is the third member of the enum and so counts 2, in the two unsigned bits of its base
  // type.
  EXPECT_EQ(fx.default_of("Isa"), "2 u2");
  // 64 / 2 is 32. Picking the core's own `XlenMax` of 8 would give 4.
  EXPECT_EQ(fx.default_of("Xlen"), "32 s32");
  // The package is read from the expanded tokens, in a context with a
  // source region too.
  EvalContext ctx = fx.context();
  const world::ItemRef core = fx.find("cfg_core", ast::ItemKind::Module);
  const ast::Item& m = world::item(fx.w, core.unit, core.item);
  // Expanded tokens carry the span of the macro use, which lies inside this region. A lookup by
  // place alone would search the core's scope and find its own `XlenMax`, so the package has to be
  // taken from the tokens before the name.
  ctx.region = SourceRegion{core.unit, core.item, m.span.file, m.span.start, m.span.end};
  const world::ItemRef isa = fx.find("Isa");
  EXPECT_EQ(shown(default_value(ctx, isa.unit, isa.item, root_environment())), "2 u2");
  const world::ItemRef xlen = fx.find("Xlen");
  EXPECT_EQ(shown(default_value(ctx, xlen.unit, xlen.item, root_environment())), "32 s32");
}

TEST(ElabNames, BasedLiteralsWithDigitsFromAMacro) {
  const ElabWorld fx({{"/ws/cfg_pkg.sv", kConfigPackage}, {"/ws/cfg_core.sv", kConfiguredCore}});
  EvalContext ctx = fx.context();
  struct Case {
    const char* text;
    const char* value;
  };
  // Behind a base the macro's text is read as digits: 1A11_0800 in hex is 437323776, and adding
  // hex 80, which is 128, gives 437323904. The binary digits 1010_0101 are 165, or 165 - 256 = -91
  // when the literal is signed. Without a base the same text falls apart into the number 1 and a
  // name, and the name is refused.
  for (const Case& c : {
           Case{"32'h`DM_HALT_ADDR", "437323776 u32"},
           Case{"'h`DM_HALT_ADDR", "437323776 u32"},  // unsized: 32 bits
           Case{"32'h`DM_HALT_ADDR + 32'h80", "437323904 u32"},
           Case{"8'b`STATUS_BITS", "165 u8"},
           Case{"8'sb`STATUS_BITS", "-91 s8"},
           Case{"`DM_HALT_ADDR", "refused: `A11_0800`"},  // no base: a number, then a name
       }) {
    EXPECT_EQ(eval_text(ctx, c.text), c.value) << c.text;
  }
  EXPECT_EQ(fx.default_of("HaltAddr"), "437323776 u32");
}

TEST(ElabNames, TokensOfARange) {
  const ElabWorld fx({{"/ws/names_pkg.sv", kNamesPackage}});
  EvalContext ctx = fx.context();
  const world::ItemRef q = fx.find("CC");
  const auto init = initializer_tokens(ctx, q.unit, q.item);
  ASSERT_TRUE(init);
  ASSERT_EQ(testing::token_texts(*init), "CA + 1");
  const Span first = init->front().span;
  const Span last = init->back().span;
  // The range includes both end tokens, so the spans of the first and last token give back the
  // whole initializer.
  const auto range = tokens_of_range(ctx, first, last);
  ASSERT_TRUE(range);
  EXPECT_EQ(testing::token_texts(*range), "CA + 1");
  // Both ends must fall on token borders: one character further on is the middle of `CA`. Ends in
  // reverse order or in two files give no range either.
  EXPECT_EQ(tokens_of_range(ctx, Span{first.file, first.start + 1, first.end}, last), std::nullopt);
  EXPECT_EQ(tokens_of_range(ctx, last, first), std::nullopt);
  EXPECT_EQ(tokens_of_range(ctx, first, Span{first.file + 1, last.start, last.end}), std::nullopt);
}

TEST(ElabNames, OneContextServesManyParametersWithoutStaleValues) {
  const ElabWorld fx({{"/ws/names_pkg.sv", kNamesPackage}, {"/ws/names_m.sv", kNamesModule}});
  EvalContext ctx = fx.context();
  // The same parameters asked in turn, with other evaluations in between:
  // each answer is its own, and each parameter is computed once.
  for (int round = 0; round < 3; ++round) {
    // The rounds after the first ask for values already computed, with the cycle of `P` among
    // them. The expression in between gives 6 + 1, as 33 needs 6 bits, and must not disturb the
    // stored parameters.
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"H0", "1 s32"}, {"PM", "7 s32"}, {"N", "7 u32"}, {"P", "cycle: `P` depends on itself"}}) {
      const world::ItemRef r = fx.find(name);
      EXPECT_EQ(shown(parameter_value(ctx, r.unit, r.item)), value) << name << " round " << round;
      EXPECT_EQ(eval_text(ctx, "$clog2(33) + 1"), "7 s32");
    }
  }
  // No expression result may outlast its evaluation, or a later one could be answered with an old
  // value. Likewise, a parameter left marked as in progress after the cycle of `P` would make the
  // next request for it look like a cycle.
  EXPECT_TRUE(ctx.expression_memo.empty());
  EXPECT_TRUE(ctx.in_progress.empty());
  EXPECT_EQ(ctx.depth, 0u);
}

}  // namespace
}  // namespace zandrel::elab
