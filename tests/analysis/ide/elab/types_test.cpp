// Declared data types and declarations as the evaluator reads them: the
// type of each parameter of a package full of typedefs, written types that
// no declaration holds, initializer tokens, defaults and enum members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/elab/world.h"

namespace zandrel::elab {
namespace {

using testing::ElabWorld;
using testing::shown;

const char* const kTypesPackage = R"(package types_pkg;
  localparam int unsigned W = 8;
  typedef logic [W-1:0] byte_t;
  typedef enum logic [2:0] {RED, GREEN} color_e;
  typedef enum {LOW, HIGH} level_e;
  typedef struct packed { logic [3:0] a; logic [3:0] b; } pair_t;
  typedef logic [7:0] my_t;
  typedef bit [W*8:0] huge_t;

  parameter logic [7:0] T_LOGIC8 = 0;
  parameter bit signed [3:0] T_BIT4S = 0;
  parameter [15:0] T_RANGE16 = 0;
  parameter signed T_SIGNED = 0;
  parameter T_PLAIN = 0;
  parameter int unsigned T_INTU = 0;
  parameter logic [3:0][7:0] T_PACKED2 = 0;
  parameter logic [0:7] T_ASCENDING = 0;
  parameter logic [8] T_SIZE = 0;
  parameter logic [0] T_SIZE0 = 0;
  parameter int [3:0] T_INTRANGE = 0;
  parameter logic [64:0] T_WIDE = 0;
  parameter integer T_INTEGER = 0;
  parameter color_e T_ENUM3 = RED;
  parameter level_e T_ENUMINT = LOW;
  parameter pair_t T_STRUCT = 0;
  parameter my_t [3:0] T_DIMS = 0;
  parameter x_t T_UNKNOWN = 0;
  parameter huge_t T_HUGE = 0;
  parameter string T_STRING = "";
  parameter real T_REAL = 1.0;
  parameter types_pkg::byte_t T_PATH = 0;
endpackage
)";

TEST(ElabTypes, DeclaredTypesOfParameters) {
  const ElabWorld fx({{"/ws/types_pkg.sv", kTypesPackage}});
  struct Case {
    const char* name;
    const char* type;
  };
  for (const Case& c : {
           Case{"T_LOGIC8", "8 u FourState"},
           Case{"T_BIT4S", "4 s TwoState"},
           Case{"T_RANGE16", "16 u FourState"},  // a range without a base type
           Case{"T_SIGNED", "SignOnly s"},
           Case{"T_PLAIN", "Untyped"},
           Case{"T_INTU", "32 u TwoState"},
           Case{"T_PACKED2", "32 u FourState"},
           Case{"T_ASCENDING", "8 u FourState"},
           Case{"T_SIZE", "8 u FourState"},
           Case{"T_SIZE0", "refused: a size of 0"},
           Case{"T_INTRANGE", "refused: the type `int [ 3 : 0 ]`"},
           Case{"T_WIDE", "refused: a 65-bit type"},
           Case{"T_INTEGER", "32 s FourState"},
           Case{"T_ENUM3", "3 u FourState"},
           Case{"T_ENUMINT", "32 s TwoState"},
           Case{"T_STRUCT", "8 u FourState"},  // a packed struct that fits a value is one
           Case{"T_DIMS", "refused: the type `my_t [ 3 : 0 ]` with dimensions"},
           Case{"T_UNKNOWN", "missing: the type `x_t` is not resolved"},
           Case{"T_HUGE", "refused: a 65-bit type"},  // the typedef's own range, from a package constant
           Case{"T_STRING", "String"},
           Case{"T_REAL", "refused: the type `real`"},
           Case{"T_PATH", "8 u FourState"},  // p :: t, with the width from W
       }) {
    EXPECT_EQ(fx.type_of(c.name), c.type) << c.name;
  }
}

// Written types that no declaration of the fixture holds, read from lexed
// text: the refusals of the scan and of range bounds.
TEST(ElabTypes, WrittenTypesRefusedByTheScan) {
  const ElabWorld fx({{"/ws/types_pkg.sv", kTypesPackage}});
  struct Case {
    const char* text;
    const char* type;
  };
  for (const Case& c : {
           Case{"", "Untyped"},
           Case{"string", "String"},
           Case{"string [3:0]", "refused: the type `string [ 3 : 0 ]`"},
           Case{"logic int", "refused: the type `logic int`"},
           Case{"bit unsigned signed", "1 s TwoState"},  // the last signing counts
           Case{"logic [7:0", "refused: a range"},
           Case{"logic [3:2:1]", "refused: a range"},
           Case{"logic [\"a\":0]", "refused: a string as a bound"},
           Case{"logic [-2]", "refused: a size of -2"},
           Case{"logic [1/0:0]", "refused: a division by zero (an x value)"},
           Case{"logic [64'hFFFF_FFFF_FFFF:0]", "refused: a range of 281474976710656"},
           Case{"[3:0][3:0][3:0]", "64 u FourState"},
           Case{"[1:0][31:0]", "64 u FourState"},
           Case{"[2:0][31:0]", "refused: a 96-bit type"},
           Case{"logic [3:0] x", "refused: the type `logic [ 3 : 0 ] x`"},
       }) {
    EvalContext ctx = fx.context();
    const std::vector<Token> tokens = lexer::lex(c.text, kNoFile);
    EXPECT_EQ(shown(type_info(ctx, tokens, 1, root_environment())), c.type) << c.text;
    EXPECT_EQ(ctx.depth, 0u) << c.text;
  }
  EvalContext ctx = fx.context();
  const std::vector<Token> none;
  EXPECT_EQ(shown(enum_base_type(ctx, none, 1, root_environment())), "32 s TwoState");
  const std::vector<Token> text = lexer::lex("string", kNoFile);
  EXPECT_EQ(shown(enum_base_type(ctx, text, 1, root_environment())), "refused: an enum's base type");
}

TEST(ElabTypes, RangeBoundsAsWritten) {
  const ElabWorld fx({{"/ws/types_pkg.sv", kTypesPackage}});
  EvalContext ctx = fx.context();
  auto bounds = [&](std::string_view text) -> std::string {
    const std::vector<Token> tokens = lexer::lex(text, kNoFile);
    Answer<RangeBounds> b = range_bounds(ctx, tokens, 1, root_environment());
    if (!b) return "refused: " + b.why().reason;
    return std::to_string(static_cast<long long>(b->left)) + ":" + std::to_string(static_cast<long long>(b->right));
  };
  EXPECT_EQ(bounds("7:0"), "7:0");
  EXPECT_EQ(bounds("0:7"), "0:7");
  EXPECT_EQ(bounds("8"), "7:0");
  EXPECT_EQ(bounds("-8'sd1:-8'sd4"), "-1:-4");  // signed bounds are sign-extended
  EXPECT_EQ(bounds("8'hFF:0"), "255:0");
  EXPECT_EQ(bounds("(2 > 1 ? 3 : 1):0"), "3:0");  // a ":" inside brackets does not split
  EXPECT_EQ(bounds(""), "refused: an empty expression");
}

const char* const kDeclarations = R"(package decl_pkg;
  parameter int P = 3, Q = P + 1;
  parameter logic [7:0] T [2] = '{1, 2};
  parameter int F = f(a, b), R = 2;
  parameter type U;
  parameter type V = int;
  parameter int E_SUM = B + Y;
  typedef enum logic [1:0] {A, B = 3, C} abc_e;
  typedef enum {X, Y} xy_e;
  typedef enum byte {BY0 = -1, BY1} by_e;
  typedef enum {BAD0 = 1 / 0, BAD1} bad_e;
  typedef enum {GOOD0, GOOD1, GOOD2 = 1 / 0} late_e;
  function int f(int a, int b);
    return a + b;
  endfunction
endpackage
)";

TEST(ElabDeclarations, InitializerTokensAndDefaults) {
  const ElabWorld fx({{"/ws/decl_pkg.sv", kDeclarations}});
  auto init = [&](std::string_view name) -> std::string {
    EvalContext ctx = fx.context();
    const world::ItemRef r = fx.find(name);
    const auto tokens = initializer_tokens(ctx, r.unit, r.item);
    return tokens ? testing::token_texts(*tokens) : "none";
  };
  EXPECT_EQ(init("P"), "3");
  EXPECT_EQ(init("Q"), "P + 1");
  EXPECT_EQ(init("T"), "' { 1 , 2 }");  // after the unpacked dimensions
  EXPECT_EQ(init("F"), "f ( a , b )");
  EXPECT_EQ(init("R"), "2");
  EXPECT_EQ(init("U"), "none");

  EXPECT_EQ(fx.type_of("Q"), "32 s TwoState");  // a later declarator takes the list's type
  EXPECT_EQ(fx.default_of("Q"), "4 s32");
  // An array has a default, but no value of its element type.
  EXPECT_EQ(fx.default_of("T"), "refused: an unpacked array");
  EXPECT_EQ(fx.default_of("U"), "missing: `U` has no default");
  EXPECT_EQ(fx.default_of("V"), "int");
  // The arguments are evaluated where the call is written: a and b are the
  // function's ports, not names of the package.
  EXPECT_EQ(fx.default_of("F"), "missing: `a` is not resolved");
}

TEST(ElabDeclarations, EnumMembersCountOnFromTheBaseType) {
  const ElabWorld fx({{"/ws/decl_pkg.sv", kDeclarations}});
  auto member = [&](std::string_view name) {
    EvalContext ctx = fx.context();
    const world::ItemRef r = fx.find(name, ast::ItemKind::EnumItem);
    return shown(enum_member_value(ctx, r.unit, r.item));
  };
  EXPECT_EQ(member("A"), "0 u2");
  EXPECT_EQ(member("B"), "3 u2");
  EXPECT_EQ(member("C"), "0 u2");  // 3 + 1 cut to two bits
  EXPECT_EQ(member("X"), "0 s32");
  EXPECT_EQ(member("Y"), "1 s32");
  EXPECT_EQ(member("BY0"), "-1 s8");
  EXPECT_EQ(member("BY1"), "0 s8");
  // An earlier member without a value stops every later one.
  EXPECT_EQ(member("BAD1"), "refused: a division by zero (an x value)");
  EXPECT_EQ(member("GOOD1"), "1 s32");  // a later fault is not seen
  // The members are constants in expressions too.
  EXPECT_EQ(fx.parameter("E_SUM"), "4 s32");
}

TEST(ElabDeclarations, SignalWidthsAndTokenScans) {
  const ElabWorld fx({{"/ws/sig.sv", R"(module sig_m;
  logic [3:0] mem [4];
  logic [7:0] v;
  wire w1;
  string s;
  int unsigned count;
  function int body_f();
    return 1;
  endfunction
endmodule
)"}});
  auto width = [&](std::string_view name) -> std::string {
    EvalContext ctx = fx.context();
    const world::ItemRef r = fx.find(name);
    Answer<std::uint32_t> w = signal_width(ctx, r.unit, r.item, root_environment());
    return w ? std::to_string(*w) : "refused: " + w.why().reason;
  };
  EXPECT_EQ(width("mem"), "4");
  EXPECT_EQ(width("v"), "8");
  EXPECT_EQ(width("w1"), "1");
  EXPECT_EQ(width("s"), "refused: a string signal");
  EXPECT_EQ(width("count"), "32");

  const std::vector<Token> body = lexer::lex("x = {a, b}; endfunction : f endfunction y", kNoFile);
  EXPECT_EQ(first_open_brace(body), 2u);
  EXPECT_EQ(endfunction_index(body), 11u);
  EXPECT_EQ(first_open_brace(std::vector<Token>{}), std::nullopt);
  EXPECT_EQ(endfunction_index(lexer::lex("end", kNoFile)), std::nullopt);
}

}  // namespace
}  // namespace zandrel::elab
