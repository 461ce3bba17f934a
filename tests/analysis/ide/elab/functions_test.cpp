// Constant functions: the statements a body parses into, the bodies and
// headers that are not covered, calls with their budgets and environments,
// and the functions of real projects.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "analysis/ide/elab/world.h"
#include "analysis/ide/loaded_folder.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by analysis/ide/diagnostics/clean_test.cpp.
#include "../../../../bench/synthetic_project.h"

namespace zandrel::elab {
namespace {

using testing::ElabWorld;
using testing::shown;

// Checks how SystemVerilog functions are turned into statement trees and run as constant
// expressions. Most tests load the package text below into a small world, look functions up by
// name, and then either print the prepared body as bracketed text or evaluate a call written as
// source text. Expected results are exact strings, so a refusal's wording is checked as strictly
// as a number. The evaluation context carries the state that matters between calls: prepared
// functions, nesting depth, statement and step counts. The last tests leave the package and run
// the same preparation over fixture folders and a generated corpus.
const char* const kFunctions = R"(package fn_pkg;
  function automatic int pow2(int n);
    int r = 1;
    for (int i = 0; i < n; i++) r *= 2;
    return r;
  endfunction

  function automatic int two_steps(int n);
    int i;
    int j;
    for (i = 0, j = 8; i < j; i++, j--) ;
    return i;
  endfunction

  function automatic int decl_list(int n);
    int s = 0;
    for (int i = 0, j = 0; i < n; i++) s += j;
    return s;
  endfunction

  function automatic int compound(int x, int y);
    x += y;
    return x;
  endfunction

  function automatic int labelled(int n);
    begin : b
      n = n - 1;
    end : b
    return n;
  endfunction

  function automatic int fact(int n);
    if (n <= 1) return 1;
    return n * fact(n - 1);
  endfunction

  function automatic int sum_down(int n);
    if (n == 0) return 0;
    return sum_down(n - 1) + n;
  endfunction

  function automatic int endless(int n);
    return endless(n + 1);
  endfunction

  function automatic int spin(int n);
    while (1) n = n + 1;
    return n;
  endfunction

  function automatic int spin_after(int n);
    int r = pow2(n);
    return r + spin(r);
  endfunction

  function automatic logic [7:0] unset8(int n);
    int unused = n;
  endfunction

  function automatic int unset_int(int n);
  endfunction

  function noret(int n);
    noret = n;
  endfunction

  function unset_noret(int n);
  endfunction

  function automatic int three(int a, int b, int c);
    return a + b + c;
  endfunction

  task automatic t(int n);
  endtask

  function automatic int keep_going(int n);
    int a;
    int b;
    a = 1 / 0;
    b = n + 1;
    return b;
  endfunction

  function automatic int read_failed(int n);
    int a;
    a = 1 / 0;
    return a + n;
  endfunction

  function automatic int rep(int n);
    int c = 0;
    repeat (n) c++;
    return c;
  endfunction

  function automatic int rep_string(int n);
    int c = 0;
    repeat ("s") c++;
    return c;
  endfunction

  function automatic logic [3:0] narrow(int n);
    logic [3:0] v;
    v = n;
    return v;
  endfunction

  function automatic int bump(int n);
    n = n + 1;
    return n;
  endfunction

  function automatic int twice(int n);
    int a = bump(n);
    return a + n;
  endfunction

  function automatic int pick(int n);
    case (n)
      0, 1: return 10;
      default return 99;
      2: begin
        n = n * 3;
        return n;
      end
      3 + 1: ;
    endcase
    return -1;
  endfunction

  function automatic int width_of(logic [1:0] s);
    // All in 32 bits, unsigned: -1 is 32 ones, which 2'b11 is not.
    unique case (s)
      -1: return 1;
      2'b11: return 2;
    endcase
    return 0;
  endfunction

  function automatic int signed_widths(logic signed [7:0] s);
    // All signed: -1 in 8 bits is -1 in 16.
    priority case (s)
      16'shFFFF: return 1;
      default: return 0;
    endcase
  endfunction

  function automatic int by_text(string s);
    case (s)
      "a": return 1;
      "bc": return 2;
    endcase
    return 0;
  endfunction

  function automatic int mixed(int n);
    case (n)
      "a": return 1;
    endcase
    return 0;
  endfunction

  function automatic int failing_label(int n);
    case (n)
      0: return 1;
      1 / 0: return 2;
    endcase
    return 0;
  endfunction

  function automatic int decode(logic [3:0] op);
    // «?» and z digits are wildcards; the first matching item wins.
    unique casez (op)
      4'b1???: return 8;
      4'b01?z: return 4;
      4'b0001, 4'b0000: return 1;
      default: return 0;
    endcase
  endfunction

  function automatic int decode_x(logic [7:0] op);
    // x digits too; a left wildcard digit fills the literal's width.
    casex (op)
      8'bx1: return 1;
      8'b1x00_00xx: return 2;
      default: return 0;
    endcase
  endfunction

  function automatic int ranges(int n);
    case (n) inside
      [0:3], 7: return 1;
      [-8:-1]: return 2;
      4'b1?0?: return 3;
      default: return 0;
    endcase
  endfunction

  function automatic int unsigned_range(logic [7:0] n);
    // Unsigned: 8'd200 lies within [100:255], and no negative bound is below it.
    case (n) inside
      [100:255]: return 1;
      default: return 0;
    endcase
  endfunction

  function automatic int type_cond(int n);
    if (int'(n)) return 1;
    return 0;
  endfunction

  // Not covered.
  function automatic int two_decls(int n);
    int a, b;
    return n;
  endfunction
  function automatic int with_output(int n, output int o);
    return n;
  endfunction
  function automatic int nonblocking(int n);
    n <= 1;
    return n;
  endfunction
  function automatic int bit_select(int n);
    n[0] = 1;
    return n;
  endfunction
  function automatic int casez_x_digit(int n);
    casez (n)
      4'b1x??: n = 1;
    endcase
    return n;
  endfunction
  function automatic int wild_sign_bit(int n);
    casex (n)
      4'sb?001: n = 1;
    endcase
    return n;
  endfunction
  function automatic int case_matches(int n);
    case (n) matches
      0: n = 1;
    endcase
    return n;
  endfunction
  function automatic int casez_inside(int n);
    casez (n) inside
      0: n = 1;
    endcase
    return n;
  endfunction
  function automatic int with_two_defaults(int n);
    case (n)
      default: n = 1;
      default: n = 2;
    endcase
    return n;
  endfunction
  function automatic int with_foreach(int n);
    int a [2];
    foreach (a[i]) n++;
    return n;
  endfunction
  function automatic int with_break(int n);
    while (1) break;
    return n;
  endfunction
  function automatic int task_call(int n);
    t(n);
    return n;
  endfunction
  function automatic void nothing(int n);
  endfunction

  parameter int P_POW = pow2(8);
endpackage
)";

// Key -> name of every declaration of the snapshot, for readable statements.
std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> fn_names(const world::World& w) {
  // Keyed by file and start offset, the same pair a variable reference carries. If two
  // declarations gave the same pair, emplace would keep the name met first.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> out;
  for (const world::SharedUnit& u : w.units) {
    if (!u) continue;
    for (ast::ItemId i = 0; i < u->ast->items.size(); ++i) {
      const DeclarationKey k = resolve::declaration_key(w, u->id, i);
      out.emplace(std::pair{k.file, k.start}, u->ast->items[i].name.str());
    }
  }
  return out;
}

// Prints prepared statements as nested brackets. The functions statement, list and expr call each
// other down the tree, and names turns declaration keys back into source names, so the expected
// text does not depend on file numbers or offsets.
struct StatementText {
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> names;

  // A key without a declaration prints as "?", so a wrong reference shows up in the compared text
  // instead of ending the test.
  std::string name(const DeclarationKey& k) const {
    const auto it = names.find({k.file, k.start});
    return it == names.end() ? "?" : it->second;
  }
  // Rewrites the debug text of an expression so that variables appear by name. A debug text such
  // as "(< (var 3:40) (var 3:52))" comes out as "(< i n)" when those two offsets are where i and n
  // are declared. Text between matches is copied unchanged.
  std::string expr(const EvalExpr& e) const {
    // Kept in a named string because the regex iterators point into it; iterating over a temporary
    // would leave them dangling.
    std::string text = to_debug(e);
    static const std::regex kVar("\\(var ([0-9]+):([0-9]+)\\)");
    std::string out;
    std::sregex_iterator it(text.begin(), text.end(), kVar), end;
    // The offset just past the last replaced reference. Each round copies from here to the next
    // match, and the return adds what is left, which is the whole text when nothing matched.
    std::size_t at = 0;
    for (; it != end; ++it) {
      out += text.substr(at, static_cast<std::size_t>(it->position()) - at);
      out += name(DeclarationKey{static_cast<std::uint32_t>(std::stoul((*it)[1])),
                                 static_cast<std::uint32_t>(std::stoul((*it)[2]))});
      at = static_cast<std::size_t>(it->position() + it->length());
    }
    return out + text.substr(at);
  }
  std::string list(const std::vector<ConstStatement>& s) const {
    std::string out = "(";
    // The size is above one only after a first statement has been written, so the separator goes
    // between statements and an empty list prints as "()".
    for (const ConstStatement& x : s) out += (out.size() > 1 ? " " : "") + statement(x);
    return out + ")";
  }
  // Tries the statement kinds one after another and formats the one that is held. A kind with no
  // branch here would print as "(empty)" too, so a new kind needs its own branch or the expected
  // texts cannot tell it from a lone semicolon.
  std::string statement(const ConstStatement& s) const {
    // A declaration without an initial value prints its name alone: "int i;" gives "(declare i)",
    // while "int r = 1;" gives "(declare r 1s32)".
    if (const auto* d = s.as<ConstStatement::Declare>())
      return "(declare " + name(d->var) + (d->init ? " " + expr(*d->init) : "") + ")";
    if (const auto* a = s.as<ConstStatement::Assign>()) return "(assign " + name(a->var) + " " + expr(*a->value) + ")";
    if (const auto* r = s.as<ConstStatement::Return>()) return r->value ? "(return " + expr(*r->value) + ")" : "(return)";
    if (const auto* i = s.as<ConstStatement::If>())
      return "(if " + expr(*i->cond) + " " + statement(*i->then) + (i->otherwise ? " " + statement(*i->otherwise) : "") +
             ")";
    if (const auto* w = s.as<ConstStatement::While>()) return "(while " + expr(*w->cond) + " " + statement(*w->body) + ")";
    // Init and step are lists because a for header may hold several assignments, as in two_steps.
    // A header without a condition prints "-" in its place, so the positions of the other parts
    // stay readable.
    if (const auto* f = s.as<ConstStatement::For>())
      return "(for " + list(f->init) + " " + (f->cond ? expr(*f->cond) : "-") + " " + list(f->step) + " " +
             statement(*f->body) + ")";
    if (const auto* r = s.as<ConstStatement::Repeat>()) return "(repeat " + expr(*r->count) + " " + statement(*r->body) + ")";
    if (const auto* b = s.as<ConstStatement::Block>()) return "(block " + list(b->statements) + ")";
    if (const auto* k = s.as<ConstStatement::Case>()) {
      std::string out = "(case " + expr(*k->selector);
      // Plain equality gets no mark; casez, casex and case inside add " z", " x" or " inside"
      // after the selector.
      if (k->match != ConstStatement::Case::Match::Equal)
        out += k->match == ConstStatement::Case::Match::Z   ? " z"
               : k->match == ConstStatement::Case::Match::X ? " x"
                                                            : " inside";
      for (const ConstStatement::Case::Item& item : k->items) {
        out += " (";
        for (const ConstStatement::Case::Label& label : item.labels) {
          // A label with a high bound is a range and prints as "[low:high]". Each label ends in a
          // space, which separates it from the next label or from the item's statement.
          out += label.high ? "[" + expr(*label.value) + ":" + expr(*label.high) + "] " : expr(*label.value) + " ";
          // The care mask has a one for each bit that must match, and all ones means an ordinary
          // value, so it is left out. For 4'b01?z the two wildcard digits are zero in the value
          // and in the mask, which prints as "4u4 care 0xc".
          if (label.care != ~std::uint64_t{0}) out += fmt::format("care {:#x} ", label.care);
        }
        // An item without labels is the default item.
        out += (item.labels.empty() ? "default " : "") + statement(*item.body) + ")";
      }
      return out + ")";
    }
    return "(empty)";
  }
};

// Prepares the function in a context of its own, so nothing cached by an earlier check can affect
// the result. An empty result becomes "not covered", which lets one string comparison serve both
// outcomes.
std::string fn_prepared(const ElabWorld& fx, std::string_view function) {
  EvalContext ctx = fx.context();
  const world::ItemRef f = fx.find(function, ast::ItemKind::Function);
  const auto prepared = prepare_function(ctx, f.unit, f.item);
  if (!prepared) return "not covered";
  return StatementText{fn_names(fx.w)}.list(prepared->body);
}

TEST(ElabFunctions, BodiesParseIntoStatements) {
  const ElabWorld fx({{"/ws/fn_pkg.sv", kFunctions}});
  // Shorthand forms are gone after parsing: "i++" is an assignment of (+ i 1s32) and "r *= 2" one
  // of (* r 2s32). Evaluation therefore meets plain assignments here.
  EXPECT_EQ(fn_prepared(fx, "pow2"),
            "((declare r 1s32) (for ((declare i 0s32)) (< i n) ((assign i (+ i 1s32))) (assign r (* r 2s32))) "
            "(return r))");
  EXPECT_EQ(fn_prepared(fx, "two_steps"),
            "((declare i) (declare j) (for ((assign i 0s32) (assign j 8s32)) (< i j) ((assign i (+ i 1s32)) "
            "(assign j (- j 1s32))) (empty)) (return i))");
  EXPECT_EQ(fn_prepared(fx, "decl_list"),
            "((declare s 0s32) (for ((declare i 0s32) (assign j 0s32)) (< i n) ((assign i (+ i 1s32))) "
            "(assign s (+ s j))) (return s))");
  EXPECT_EQ(fn_prepared(fx, "compound"), "((assign x (+ x y)) (return x))");
  EXPECT_EQ(fn_prepared(fx, "labelled"), "((block ((assign n (- n 1s32)))) (return n))");
  EXPECT_EQ(fn_prepared(fx, "fact"), "((if (<= n 1s32) (return 1s32)) (return (* n (call fact (- n 1s32)))))");
  EXPECT_EQ(fn_prepared(fx, "decode"),
            "((case op z (8u4 care 0x8 (return 8s32)) (4u4 care 0xc (return 4s32)) (1u4 0u4 (return 1s32)) "
            "(default (return 0s32))))");
  // For 4'b1?0? the fixed digits are bits 3 and 1, so the value is 8 and the mask 0xa. A negative
  // bound stays a unary minus over a positive literal, as it was written.
  EXPECT_EQ(fn_prepared(fx, "ranges"),
            "((case n inside ([0s32:3s32] 7s32 (return 1s32)) ([(-u 8s32):(-u 1s32)] (return 2s32)) "
            "(8u4 care 0xa (return 3s32)) (default (return 0s32))))");
  // Items keep their source order with the default in second place, and the label "3 + 1" stays an
  // expression. Choosing the default last is thus left to evaluation, not to the order of this
  // list.
  EXPECT_EQ(fn_prepared(fx, "pick"),
            "((case n (0s32 1s32 (return 10s32)) (default (return 99s32)) (2s32 (block ((assign n (* n 3s32)) "
            "(return n)))) ((+ 3s32 1s32) (empty))) (return (-u 1s32)))");

  EvalContext ctx = fx.context();
  const world::ItemRef pow2 = fx.find("pow2", ast::ItemKind::Function);
  const auto prepared = prepare_function(ctx, pow2.unit, pow2.item);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(prepared->return_type, (TypeInfo{32, true, TypeKind::TwoState}));
  ASSERT_EQ(prepared->ports.size(), 1u);
  // Many functions in the package have a port named n; the expectation relies on key_of giving the
  // one that belongs to pow2, the first function in the text.
  EXPECT_EQ(prepared->ports[0].first, fx.key_of("n"));
  EXPECT_EQ(prepared->ports[0].second, (TypeInfo{32, true, TypeKind::TwoState}));
}

// Checks each uncovered function twice: directly, where preparation gives nothing, and through a
// call, where the refusal has to name the function. The function with_output is called with one
// argument for two ports and still gets the message about its statements, so that refusal takes
// precedence over the argument count.
TEST(ElabFunctions, BodiesAndHeadersOutsideTheCoveredLanguage) {
  const ElabWorld fx({{"/ws/fn_pkg.sv", kFunctions}});
  for (const char* name : {"two_decls", "with_output", "nonblocking", "bit_select", "casez_x_digit",
                           "wild_sign_bit", "case_matches", "casez_inside", "with_two_defaults", "with_foreach",
                           "with_break", "task_call", "nothing"}) {
    EXPECT_EQ(fn_prepared(fx, name), "not covered") << name;
    EvalContext ctx = fx.context();
    const std::vector<Token> call = lexer::lex(std::string(name) + "(1)", kNoFile);
    // Called by its place in the package: the reason names the function.
    const world::ItemRef f = fx.find(name, ast::ItemKind::Function);
    // The region is placed in the function's parent, the package, so that the bare name in the
    // call text can be found from there.
    ctx.region = SourceRegion{f.unit, world::item(fx.w, f.unit, f.item).parent, kNoFile, 0, ~0u};
    EXPECT_EQ(testing::eval_text(ctx, std::string(name) + "(1)"),
              "refused: the function `" + std::string(name) + "` (statements the evaluator does not cover)")
        << name;
    // The failed preparation is kept: the function is read once per context.
    EXPECT_EQ(ctx.prepared_functions.size(), 1u) << name;
  }
}

// Drives the statement parser on a hand-cut token run, because a whole source file cannot easily
// present a block that simply stops.
TEST(ElabFunctions, ABlockRunningOutOfTokensIsNotCovered) {
  const ElabWorld fx({{"/ws/fn_pkg.sv", kFunctions}});
  EvalContext ctx = fx.context();
  const world::ItemRef f = fx.find("labelled", ast::ItemKind::Function);
  const ast::Item& item = world::item(fx.w, f.unit, f.item);
  const vfs::TokenList tokens = cached_tokens(ctx, item.span.file);
  ASSERT_TRUE(tokens);
  // The block's tokens "begin : b n = n - 1 ; end : b", with and without its end.
  auto first = std::find_if(tokens->begin(), tokens->end(), [&](const Token& t) {
    // The token list covers the whole file, so the search has to start at the function's own
    // offset; otherwise a begin in an earlier function would be taken.
    return t.span.start >= item.span.start && t.kind == TokenKind::Keyword && t.text == "begin";
  });
  // The first end after begin closes the block only because labelled has no block inside it. The
  // word "endfunction" is a token of its own and does not match.
  auto last = std::find_if(first, tokens->end(), [](const Token& t) { return t.kind == TokenKind::Keyword && t.text == "end"; });
  ASSERT_NE(last, tokens->end());
  // The run reaches three tokens from the end keyword, taking in "end", ":" and "b".
  StatementCursor whole{ctx, std::vector<Token>(first, last + 3), 0, f.unit, f.item, 1};
  const auto block = parse_statement(whole);
  ASSERT_TRUE(block);
  EXPECT_TRUE(block->as<ConstStatement::Block>());
  // The cursor must stand past the closing label as well; a parser that stopped at "end" would
  // leave ": b" to be read as the next statement.
  EXPECT_EQ(whole.pos, whole.tokens.size());
  // This run stops just before "end". The assignment inside is complete, so the missing end alone
  // makes the parse fail.
  StatementCursor cut{ctx, std::vector<Token>(first, last), 0, f.unit, f.item, 1};
  EXPECT_FALSE(parse_statement(cut));
}

// A function body nested `levels` begin-end blocks deep around one statement.
std::string fn_nested_body(std::size_t levels) {
  // With two levels the body is "begin begin n = 1; end end ", and the return statement follows
  // outside the blocks.
  std::string body;
  for (std::size_t i = 0; i < levels; ++i) body += "begin ";
  body += "n = 1; ";
  for (std::size_t i = 0; i < levels; ++i) body += "end ";
  return "package deep_pkg;\n  function automatic int deep(int n);\n    " + body + "\n    return n;\n  endfunction\nendpackage\n";
}

// Tests both sides of the limit. One level too many makes the whole function uncovered; the deep
// statement is not dropped while the rest is kept.
TEST(ElabFunctions, StatementsNestSixtyFourLevels) {
  // The statement inside 63 blocks is at depth 64; inside 64 blocks at 65.
  const ElabWorld ok({{"/ws/deep.sv", fn_nested_body(63)}});
  EXPECT_NE(fn_prepared(ok, "deep"), "not covered");
  const ElabWorld deep({{"/ws/deep.sv", fn_nested_body(64)}});
  EXPECT_EQ(fn_prepared(deep, "deep"), "not covered");
}

// Evaluates the call text in the package's scope.
std::string fn_call(const ElabWorld& fx, EvalContext& ctx, std::string_view text) {
  // The context belongs to the caller, so a test can make several calls with it and read its
  // counters afterwards.
  const world::ItemRef pkg = fx.find("fn_pkg", ast::ItemKind::Package);
  ctx.region = SourceRegion{pkg.unit, pkg.item, kNoFile, 0, ~0u};
  const std::string out = testing::eval_text(ctx, text);
  // Checked after refused and stopped calls too: each way out of a call has to restore the depth
  // and pop its type frames, or later calls in the same context would start partly nested.
  EXPECT_EQ(ctx.depth, 0u) << text;
  EXPECT_TRUE(ctx.type_frames.empty()) << text;
  return out;
}

// Runs calls from source text to printed result. In two_steps the pair goes 0/8, 1/7, 2/6, 3/5,
// 4/4 and stops at 4. In keep_going the failed division is stored in a variable that is never
// read, so the call still gives 5, while read_failed reads it and is refused.
TEST(ElabFunctions, Calls) {
  const ElabWorld fx({{"/ws/fn_pkg.sv", kFunctions}});
  struct Case {
    const char* text;
    // The exact printed result: a number with its sign and width, such as "11 u4", or the kind of
    // failure followed by its reason.
    const char* value;
  };
  // Some rows pin less obvious rules. In failing_label(0) the first label already matches, yet the
  // failing label after it refuses the whole case. In pick(4) the label 3 + 1 matches an empty
  // statement, so control goes on to "return -1". For noret(3) the one-bit result keeps the low
  // bit of 3. In ranges(13), binary 1101 has bit 3 set and bit 1 clear and matches 4'b1?0?; 14 is
  // 1110 and does not.
  for (const Case& c : {
           Case{"pow2(8)", "256 s32"},
           Case{"pow2(0)", "1 s32"},
           Case{"two_steps(0)", "4 s32"},
           Case{"compound(3, 4)", "7 s32"},
           Case{"labelled(5)", "4 s32"},
           Case{"fact(5)", "120 s32"},
           Case{"sum_down(4)", "10 s32"},  // after the inner call, n is the caller's again
           Case{"endless(0)", "stopped: expressions or calls nested too deeply"},
           Case{"unset8(1)", "refused: an x value (a four-state variable not yet assigned)"},
           Case{"unset_int(1)", "0 s32"},
           Case{"noret(3)", "1 u1"},  // no return type: 1-bit logic
           Case{"unset_noret(3)", "refused: an x value (a four-state variable not yet assigned)"},
           Case{"three(1, 2)", "refused: the call of `three` with 2 arguments"},
           Case{"t(1)", "refused: the call of `t`"},
           Case{"g(1)", "missing: the function `g` is not resolved"},
           Case{"pow2(1 / 0)", "refused: a division by zero (an x value)"},
           Case{"keep_going(4)", "5 s32"},
           Case{"read_failed(4)", "refused: a division by zero (an x value)"},
           Case{"rep(3)", "3 s32"},
           Case{"rep(-1)", "0 s32"},
           Case{"rep_string(1)", "0 s32"},
           Case{"narrow(171)", "11 u4"},  // the low bits of the declared width
           Case{"twice(1)", "3 s32"},     // the callee's assignment to its port stays its own
           Case{"pow2(3) + fact(3)", "14 s32"},
           // Case statements: the first item with an equal label, else the
           // default item wherever it is written, else on after «endcase».
           Case{"pick(0)", "10 s32"},
           Case{"pick(1)", "10 s32"},
           Case{"pick(2)", "6 s32"},
           Case{"pick(4)", "-1 s32"},
           Case{"pick(7)", "99 s32"},
           Case{"width_of(3)", "2 s32"},
           Case{"signed_widths(-1)", "1 s32"},
           Case{"by_text(\"bc\")", "2 s32"},
           Case{"by_text(\"x\")", "0 s32"},
           Case{"mixed(1)", "refused: a case statement that compares strings with numbers or types"},
           Case{"failing_label(0)", "refused: a division by zero (an x value)"},
           // casez and casex: wildcard digits match any bit.
           Case{"decode(4'b1010)", "8 s32"},
           Case{"decode(4'b0110)", "4 s32"},
           Case{"decode(4'b0101)", "4 s32"},
           Case{"decode(4'b0000)", "1 s32"},
           Case{"decode(4'b0010)", "0 s32"},
           Case{"decode_x(8'b0000_0011)", "1 s32"},
           Case{"decode_x(8'b1111_0011)", "1 s32"},
           Case{"decode_x(8'b1000_0000)", "2 s32"},
           Case{"decode_x(8'b1000_0100)", "0 s32"},
           // case inside: ranges, values and wildcard values.
           Case{"ranges(2)", "1 s32"},
           Case{"ranges(7)", "1 s32"},
           Case{"ranges(-3)", "2 s32"},
           Case{"ranges(13)", "3 s32"},
           Case{"ranges(14)", "0 s32"},
           Case{"ranges(-9)", "0 s32"},
           Case{"unsigned_range(200)", "1 s32"},
           Case{"unsigned_range(99)", "0 s32"},
       }) {
    // A new context for each row keeps prepared functions and counts from one call out of the
    // next, so rows can be added or reordered freely.
    EvalContext ctx = fx.context();
    EXPECT_EQ(fn_call(fx, ctx, c.text), c.value) << c.text;
  }
  // The same call as the first row, this time reached through a parameter's default value.
  EXPECT_EQ(fx.parameter("P_POW"), "256 s32");
}

TEST(ElabFunctions, StatementBudgetBelongsToEachOutermostCall) {
  ElabWorld fx({{"/ws/fn_pkg.sv", kFunctions}});
  EvalContext ctx = fx.context();
  EXPECT_EQ(fn_call(fx, ctx, "spin(0)"), "stopped: a function ran too many steps");
  // One above the limit: the statement that breaks the budget is itself counted before the run
  // stops.
  EXPECT_EQ(ctx.statements, kMaxFunctionStatements + 1);
  // Saved to show that the two counters behave differently: statements start again with the next
  // outermost call, steps do not.
  const std::uint64_t steps = ctx.steps;
  // A later call of the same context gets a budget of its own...
  EXPECT_EQ(fn_call(fx, ctx, "pow2(2)"), "4 s32");
  EXPECT_LT(ctx.statements, 20u);
  // ...while the context's step count goes on from where it was.
  EXPECT_GT(ctx.steps, steps);
  // The calls a function makes share its count: pow2's statements and
  // spin's together run out.
  EXPECT_EQ(fn_call(fx, ctx, "spin_after(3)"), "stopped: a function ran too many steps");
  EXPECT_EQ(ctx.statements, kMaxFunctionStatements + 1);
  // A call that ran out must not spoil the context for the next one.
  EXPECT_EQ(fn_call(fx, ctx, "pow2(3)"), "8 s32");

  // A cancel flag is read every 256 statements.
  fx.w.cancel = std::make_shared<std::atomic<bool>>(true);
  // Made after the flag is set, so the flag is already up when the call begins.
  EvalContext cancelled = fx.context();
  EXPECT_EQ(fn_call(fx, cancelled, "spin(0)"), "stopped: cancelled");
  // The loop in spin has no end of its own, so the count shows that the first poll stopped it,
  // long before the statement budget could.
  EXPECT_LE(cancelled.statements, kStatementCancelPoll);
}

// Environments are shared frames linked to a parent. Here the callee's frame has two holders, and
// setting a variable through one of them must be invisible to the other and to the caller.
TEST(ElabFunctions, SettingAVariableLeavesSharedFramesAlone) {
  const DeclarationKey a{1, 10};
  const DeclarationKey b{1, 20};
  const ParamEnv caller = new_environment({ParamBinding{a, EvalResult(Number{true, 32, 1})}}, root_environment());
  ParamEnv callee = new_environment({ParamBinding{b, EvalResult(Number{true, 32, 2})}}, caller);
  const ParamEnv shared = callee;
  // The variable a is bound only in the parent frame. Setting it gives the callee a binding of its
  // own that hides the parent's 1, which the caller still sees.
  set_variable(callee, a, Number{true, 32, 5});
  // The variable b is already bound in this frame, so its value is replaced. The other holder
  // still reads 2, which means the frame was not changed in place.
  set_variable(callee, b, Number{true, 32, 6});
  EXPECT_EQ(shown(*lookup_binding(callee, a)), "5 s32");
  EXPECT_EQ(shown(*lookup_binding(callee, b)), "6 s32");
  EXPECT_EQ(callee->parent, caller);  // the same enclosing frame
  // One new binding for a and one replaced for b; a second entry for b would make this three.
  EXPECT_EQ(callee->bindings.size(), 2u);
  EXPECT_EQ(shown(*lookup_binding(caller, a)), "1 s32");
  EXPECT_EQ(shown(*lookup_binding(shared, a)), "1 s32");
  EXPECT_EQ(shown(*lookup_binding(shared, b)), "2 s32");
}

std::filesystem::path fn_fixture_root() { return std::filesystem::path(ZANDREL_FIXTURES) / "elab"; }

TEST(ElabFunctions, WidthHelpersOfAProject) {
  const world::World w = ide::testing::build_folder(fn_fixture_root().string(), std::make_shared<vfs::Vfs>());
  EvalContext ctx;
  ctx.world = &w;
  // Takes the first parameter or localparam with the name, in unit order, so the names in the
  // tables below should be unique across the fixture folder.
  auto find = [&](std::string_view name) -> world::ItemRef {
    for (world::UnitId u = 1; u < w.units.size(); ++u) {
      if (!w.units[u]) continue;
      const auto& items = w.units[u]->ast->items;
      for (ast::ItemId i = 0; i < items.size(); ++i)
        if (items[i].name.view() == name &&
            (items[i].kind == ast::ItemKind::Parameter || items[i].kind == ast::ItemKind::Localparam))
          return {u, i};
    }
    // The ASSERT macros of GoogleTest return without a value and cannot be used in a function that
    // returns one, so the miss is recorded as a non-fatal failure.
    ADD_FAILURE() << "no parameter " << name;
    return {};
  };
  struct Case {
    const char* name;
    const char* value;
  };
  for (const Case& c : {
           Case{"ENTRIES", "24 u32"},
           Case{"ADDR_W", "5 u32"},
           Case{"WIDEST", "7 s32"},
           Case{"ONES", "9 s32"},
           Case{"CHECK_BIT", "1 u1"},
       }) {
    const world::ItemRef p = find(c.name);
    EXPECT_EQ(shown(parameter_value(ctx, p.unit, p.item)), c.value) << c.name;
  }
  // The module's parameters, each default evaluated over the ones before
  // it, as an instance without overrides binds them.
  ParamEnv env = root_environment();
  // The order of the rows matters: each value is added to the environment for the rows after it,
  // and PtrWidth cannot be evaluated before Depth is bound.
  for (const Case& c : {
           Case{"Depth", "24 u32"},
           Case{"PtrWidth", "5 u32"},
           Case{"TagWidth", "8 s32"},
           Case{"ParityBit", "0 u1"},
       }) {
    const world::ItemRef p = find(c.name);
    EvalResult v = default_value(ctx, p.unit, p.item, env);
    EXPECT_EQ(shown(v), c.value) << c.name;
    const world::ItemRef proto = resolve::prototype_of(w, p.unit, p.item);
    // The binding is stored under the key of the prototype's declaration. The value is moved from
    // here, so it has to be printed and compared before this line.
    env = add_binding(env, ParamBinding{resolve::declaration_key(w, proto.unit, proto.item), std::move(v)});
  }
  // With an empty environment the default of PtrWidth reports Depth as missing; the evaluator does
  // not quietly fall back on Depth's own default.
  EXPECT_EQ(shown(default_value(ctx, find("PtrWidth").unit, find("PtrWidth").item, root_environment())),
            "missing: `Depth` has no value here");
  EXPECT_EQ(ctx.depth, 0u);
  // The statement count starts again at each outermost call, so this bounds a single call and not
  // the sum over both tables.
  EXPECT_LT(ctx.statements, 1000u);
}

// Every function of a snapshot prepared in one context: how many are covered.
std::pair<std::size_t, std::size_t> fn_prepare_all(const world::World& w) {
  // One context serves the whole snapshot, so functions are prepared with whatever earlier ones
  // have left in it, as in a long run.
  EvalContext ctx;
  ctx.world = &w;
  std::size_t covered = 0;
  std::size_t refused = 0;
  for (const world::SharedUnit& u : w.units) {
    if (!u || u->kind == world::UnitKind::BuiltIn) continue;
    for (ast::ItemId i = 0; i < u->ast->items.size(); ++i) {
      if (u->ast->items[i].kind != ast::ItemKind::Function) continue;
      const auto prepared = prepare_function(ctx, u->id, i);
      if (prepared) {
        ++covered;
        // A covered function must have a known return type, since its result is converted to that
        // type.
        EXPECT_NE(prepared->return_type.kind, TypeKind::Untyped);
      } else {
        ++refused;
      }
      // Checked after each function, refused ones included, so a leaked level is reported near its
      // cause and not as a nesting failure much later.
      EXPECT_EQ(ctx.depth, 0u);
    }
  }
  return {covered, refused};
}

// Real sources have no fixed expected text, so this checks only that preparation gets through them
// all and that the totals are plausible.
TEST(ElabFunctions, EveryFunctionOfRealProjectsIsPreparedOrRefused) {
  const auto fifo = std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." /
                                                      "examples" / "fifo");
  const world::World fw = ide::testing::build_folder(fifo.string(), std::make_shared<vfs::Vfs>());
  const auto [fifo_covered, fifo_refused] = fn_prepare_all(fw);
  EXPECT_GT(fifo_covered + fifo_refused, 5u);
  EXPECT_GT(fifo_covered, 0u);  // get_type_name and friends: string functions that return a literal

  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-elab-functions").string();
  std::error_code ec;
  // Clears what an earlier run may have left, which would otherwise be loaded with the new corpus.
  // The error code overload does not throw.
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World cw = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const auto [covered, refused] = fn_prepare_all(cw);
  // Printed for the reader; the checks below set only loose lower bounds, so the generator can
  // change without breaking them.
  std::cout << "  corpus functions: " << covered << " prepared, " << refused << " refused\n";
  EXPECT_GT(covered + refused, 50u);
  EXPECT_GT(refused, 0u);  // void functions
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::elab
