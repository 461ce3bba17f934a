// Reading build code as tokens: statement ends, punctuation outside
// brackets, declared widths, number literals, argument binding, and the
// texts of model values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/registers/registers.h"
#include "syntax/lexer.h"

namespace zandrel::registers {
namespace {

std::vector<lexer::Token> rs_lex(std::string_view text) { return lexer::lex(text, 1); }

// Joins the tokens from from up to but not including to, with one space between them, so the text
// shows where tokens begin and end. It stops at the last token even if to lies beyond it.
std::string rs_text(std::span<const lexer::Token> tokens, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to && k < tokens.size(); ++k) out += std::string(k > from ? " " : "") + tokens[k].text.str();
  return out;
}

// statement_end answers the index just past the statement, so the tokens from 0 up to it are the
// statement itself and the next scan can start there.
TEST(BuildCodeScan, StatementEnd) {
  struct Case {
    const char* code;
    std::size_t limit;     // 0: the token count
    const char* statement;  // the tokens of the first statement, space-joined
  };
  // A block ends at its end and takes a label such as ": blk" along. After the ";" of an if branch
  // the scan has to look for an else, or the chain would be split in two. A macro call with
  // arguments may end at its closing parenthesis without a ";", but a ";" right behind it belongs
  // to it. A fork that opens the statement ends at the first ";", while one inside begin and end
  // is passed over with the block.
  const Case cases[] = {
      {"foreach (a[i]) begin x = 1; end : blk y = 2;", 0, "foreach ( a [ i ] ) begin x = 1 ; end : blk"},
      {"if (a) b = 1; else c = 2; d = 3;", 0, "if ( a ) b = 1 ; else c = 2 ;"},
      {"if (a) b = 1; d = 3;", 0, "if ( a ) b = 1 ;"},
      {"if (a) b = 1; else if (c) d = 2; else e = 3; f = 4;", 0,
       "if ( a ) b = 1 ; else if ( c ) d = 2 ; else e = 3 ;"},
      {"for (int i = 0; i < 4; i++) regs[i] = null; x = 1;", 0,
       "for ( int i = 0 ; i < 4 ; i ++ ) regs [ i ] = null ;"},
      {"begin fork a = 1; join_none end y = 2;", 0, "begin fork a = 1 ; join_none end"},
      {"`uvm_info(\"RAL\", \"built\", UVM_LOW)\nx = 1;", 0, "uvm_info ( \"RAL\" , \"built\" , UVM_LOW )"},
      {"`uvm_info(\"RAL\", \"built\", UVM_LOW);\nx = 1;", 0, "uvm_info ( \"RAL\" , \"built\" , UVM_LOW ) ;"},
      {"`uvm_object_utils_end\nx = 1;", 0, "uvm_object_utils_end"},
      {"`REG_W'h3 + x; y = 1;", 0, "REG_W 'h3 + x ;"},  // a macro that goes on: a plain statement
      {"`DO (a); y = 1;", 0, "DO ( a ) ;"},             // a space before "(": not its arguments
      {"x = f(a; b); y = 2;", 0, "x = f ( a ; b ) ;"},  // a ";" inside brackets
      {"x = 1 + 2; y = 3;", 4, "x = 1 +"},              // the ";" lies past the limit
      {"begin x = 1; y = 2;", 0, "begin x = 1 ; y = 2 ;"},  // an unclosed block runs to the limit
      {"fork a = 1; join", 0, "fork a = 1 ;"},               // fork is no block here
  };
  for (const Case& c : cases) {
    const auto tokens = rs_lex(c.code);
    // A limit of 0 stands for the whole token list, so a case can't ask for a real limit of 0.
    const std::size_t limit = c.limit ? c.limit : tokens.size();
    const std::size_t end = statement_end(tokens, 0, limit);
    // The end may never pass the limit, even when no ";" was found, because callers use it as a
    // bound.
    EXPECT_LE(end, limit) << c.code;
    EXPECT_EQ(rs_text(tokens, 0, end), c.statement) << c.code;
  }
  const auto tokens = rs_lex("x = 1; y = 2;");
  // The first statement takes the tokens 0 to 3, so the second starts at 4 and its ";" is token 7,
  // which gives 8.
  EXPECT_EQ(statement_end(tokens, 4, tokens.size()), 8u);
  EXPECT_EQ(statement_end(tokens, 4, 2), 2u);  // a start past the limit answers the limit
  EXPECT_EQ(statement_end(tokens, 20, tokens.size()), tokens.size());
}

TEST(BuildCodeScan, FindPunctAndTypeWidth) {
  const auto decl = rs_lex("logic [7:0] x = f(a = 1)");
  // The tokens are logic, [, 7, :, 0, ], x and then "=", which is index 7. The second "=" lies
  // inside the call's parentheses and doesn't count.
  EXPECT_EQ(find_punct(decl, '='), 7u);
  // The single ":" is inside brackets, so there is none at the outer level and the answer is
  // nullopt.
  EXPECT_EQ(find_punct(rs_lex("m[a:b] x"), ':'), std::nullopt);
  EXPECT_EQ(find_punct(rs_lex("a :: b : c"), ':'), 3u);  // "::" is not ":"

  struct Case {
    const char* type;
    std::optional<U128> width;
  };
  // A range counts both ends and may run either way: [0:7] gives 8, and [8'hF:0] gives 16 after
  // its literal is read. Types such as int and time have a fixed width. A bound with a parameter,
  // a type name or logic without a range gives nullopt, not a guess of 1.
  const Case cases[] = {
      {"logic [31:0]", 32}, {"bit [0:7]", 8},  {"reg [7:0]", 8},      {"logic", std::nullopt},
      {"integer", 32},      {"int unsigned", 32}, {"shortint", 16},  {"longint", 64},
      {"time", 64},         {"byte", 8},       {"bit [W-1:0]", std::nullopt}, {"uvm_reg_data_t", std::nullopt},
      {"bit [8'hF:0]", 16}, {"string", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(type_width(rs_lex(c.type)), c.width) << c.type;
}

TEST(BuildCodeScan, ParseNumber) {
  // The expected literal is its value followed by its size in bits, where nullopt means that no
  // size was given or taken.
  struct Case {
    const char* text;
    std::optional<NumberLiteral> expected;
  };
  const std::optional<NumberLiteral> fails;
  // A value is cut to its size: 4'hFF keeps 15, 3'o17 is 15 and keeps 7, and 32'd4294967296 is 2
  // to the 32nd and keeps 0. A size that can't be used, as in -8'h1 or 4294967296'h5, leaves the
  // literal unsized. The largest 128-bit value is read, and one more fails instead of wrapping to
  // 0. The digits x and z fail, since no number stands for them, and so does a digit outside the
  // base, as in 'b102.
  const Case cases[] = {
      {"8'hFF", NumberLiteral{255, 8}},
      {"4'hFF", NumberLiteral{15, 4}},
      {"'h1_0", NumberLiteral{16, std::nullopt}},
      {"1 000", NumberLiteral{1000, std::nullopt}},
      {"1\u00a0000", NumberLiteral{1000, std::nullopt}},  // any Unicode white space
      {"32'd4294967296", NumberLiteral{0, 32}},
      {"3'o17", NumberLiteral{7, 3}},
      {"16'sh7fff", NumberLiteral{0x7fff, 16}},
      {"'B1010", NumberLiteral{10, std::nullopt}},
      {"0'hff", NumberLiteral{0, 0}},
      {"+12", NumberLiteral{12, std::nullopt}},
      {"-8'h1", NumberLiteral{1, std::nullopt}},  // a bad size: unsized, not failed
      {"4294967296'h5", NumberLiteral{5, std::nullopt}},
      {"'h+a", NumberLiteral{10, std::nullopt}},
      {"340282366920938463463374607431768211455", NumberLiteral{wide::kAllOnes, std::nullopt}},
      {"340282366920938463463374607431768211456", fails},
      {"'hx", fails},
      {"'b", fails},
      {"'b102", fails},
      {"8'hz0", fails},
      {"'q12", fails},
      {"+", fails},
      {"", fails},
      {"1.5", fails},
      {"'h+", fails},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_number(c.text), c.expected) << c.text;
}

TEST(BuildCodeScan, ArgumentBinding) {
  // The names of the formals in order; position 1, asked for in most checks, is offset.
  const std::vector<std::string> formals = {"rg", "offset", "rights"};
  const ModelValue eight = ModelValue::of_number(8);
  // The first member is the name of a named argument, and nullopt marks one given by position.
  const ArgValue reg{std::nullopt, ModelValue::of_text("r")};
  // add_reg(r, .offset(8))
  EXPECT_EQ(argument_value(std::vector<ArgValue>{reg, {"offset", eight}}, formals, 1), eight);
  // add_reg(.rg(r), 8): a named argument stands before position 1
  EXPECT_EQ(argument_value(std::vector<ArgValue>{{"rg", reg.value}, {std::nullopt, eight}}, formals, 1), std::nullopt);
  // add_reg(r, 8, .rights("RO")): the named one stands after position 1
  EXPECT_EQ(argument_value(std::vector<ArgValue>{reg, {std::nullopt, eight}, {"rights", ModelValue::of_string("RO")}},
                           formals, 1),
            eight);
  // f(a, , c) at 1: an empty argument is absent; an empty string is not
  const std::vector<ArgValue> gap = {reg, {std::nullopt, ModelValue::of_text("")}, reg};
  EXPECT_EQ(argument_value(gap, formals, 1), std::nullopt);
  // of_string and of_text keep a written "" apart from nothing written, although both hold no
  // characters.
  const std::vector<ArgValue> empty_string = {reg, {std::nullopt, ModelValue::of_string("")}};
  EXPECT_EQ(argument_value(empty_string, formals, 1), ModelValue::of_string(""));
  // Position 5 is past the formals and past the arguments, and is answered with nullopt.
  EXPECT_EQ(argument_value(gap, formals, 5), std::nullopt);

  const ObjectRef r0{ObjectKind::Register, 0};
  const ObjectRef m1{ObjectKind::Map, 1};
  // No rule about named arguments before the position.
  EXPECT_EQ(argument_object(std::vector<ArgRef>{{"rights", m1}, {std::nullopt, r0}}, formals, 1), r0);
  // An argument that names the formal settles the matter even without an object: the search
  // doesn't go on to r0.
  EXPECT_EQ(argument_object(std::vector<ArgRef>{{std::nullopt, r0}, {"offset", std::nullopt}}, formals, 1),
            std::nullopt);  // named like the formal, no object
  // The name wins over the place: the argument stands at position 0 but is found for offset, which
  // is position 1.
  EXPECT_EQ(argument_object(std::vector<ArgRef>{{"offset", m1}}, formals, 1), m1);
  EXPECT_EQ(argument_object(std::vector<ArgRef>{{std::nullopt, r0}}, formals, 1), std::nullopt);
}

// The name must match a base class exactly, with its case. A derived class such as dma_ctrl_reg
// gets no answer here; finding its kind takes a walk through its base classes.
TEST(BuildCodeScan, BaseKindsAndValueTexts) {
  EXPECT_EQ(kind_of_base_name("uvm_reg"), "register");
  EXPECT_EQ(kind_of_base_name("uvm_mem"), "memory");
  EXPECT_EQ(kind_of_base_name("uvm_reg_map"), "map");
  EXPECT_EQ(kind_of_base_name("uvm_reg_file"), "regfile");
  EXPECT_EQ(kind_of_base_name("uvm_reg_block"), "block");
  EXPECT_EQ(kind_of_base_name("uvm_reg_field"), "field");
  EXPECT_EQ(kind_of_base_name("UVM_REG"), std::nullopt);
  EXPECT_EQ(kind_of_base_name("dma_ctrl_reg"), std::nullopt);

  EXPECT_EQ(value_text(ModelValue::of_number(255)), "0xff");
  EXPECT_EQ(value_text(ModelValue::of_number(0)), "0x0");
  EXPECT_EQ(value_text(ModelValue::of_text("REG_W * 2")), "REG_W * 2");
  // A string value is given without quotes, ready to be put into a longer text.
  EXPECT_EQ(value_into_text(ModelValue::of_string("RW")), "RW");
  EXPECT_EQ(value_number(ModelValue::of_number(7)), U128{7});
  EXPECT_EQ(value_number(ModelValue::of_text("n_bits")), std::nullopt);
  EXPECT_EQ(all_ones_text(8, false), "0xff");
  EXPECT_EQ(all_ones_text(0, false), "0x0");
  // The result stops at 128 bits, which is 32 hex digits, even for a width of 200. With true as
  // the second argument it has the full 128 bits whatever the width, here 4.
  EXPECT_EQ(all_ones_text(200, false), "0x" + std::string(32, 'f'));
  EXPECT_EQ(all_ones_text(4, true), "0x" + std::string(32, 'f'));
}

}  // namespace
}  // namespace zandrel::registers
