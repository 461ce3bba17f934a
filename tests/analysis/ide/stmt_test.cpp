// The statement recogniser over short bodies (records, owners, extents and
// ends), its budgets, and every function and task body of the example
// projects and the generated corpus.
#include "analysis/ide/stmt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/world/world.h"
#include "base/threads.h"
#include "project/project.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by diagnostics/clean_test.cpp.
#include "../../../bench/synthetic_project.h"

namespace zandrel::stmt {
namespace {

namespace fs = std::filesystem;

std::vector<lexer::Token> stmt_lex(std::string_view text) { return lexer::lex(text, 0); }

// The body wrapped in a function, as the entries want it.
std::vector<lexer::Token> stmt_function(std::string_view body) {
  // The wrapper puts six tokens (function void f ( ) ;) before the body, so token indexes in these
  // tests count the header too and the body's first token is number 6. The line breaks keep a
  // line-bound construct in the body, such as a macro's argument list, apart from the header and
  // from endfunction.
  return stmt_lex("function void f();\n" + std::string(body) + "\nendfunction");
}

// Joins the tokens of a half-open range with single blanks, so the expected strings show token
// borders and not the source spacing: "x++" reads as "x ++". An empty range gives an empty string,
// and a range that runs past the list is cut at its end.
std::string range_text(const std::vector<lexer::Token>& t, TokenRange r) {
  std::string out;
  for (std::size_t i = r.start; i < r.end && i < t.size(); ++i) out += (i > r.start ? " " : "") + t[i].text.str();
  return out;
}

// A record without a parent prints "-"; otherwise the number is the parent's index in the table's
// records.
std::string parent_text(const StatementRecord& r) { return r.parent ? std::to_string(*r.parent) : "-"; }

// One line per record: "<parent> if|else <cond>", "<parent> item <selector>
// / <labels or default>", "<parent> <keyword> (<header>) {<body>}".
std::vector<std::string> describe_records(const std::vector<lexer::Token>& t, const StatementTable& table) {
  // Lines come out in record order, so a parent number is also the position of the parent's line
  // in the result. In {"- if a", "- else a", "1 if b"} the last record hangs under "else a".
  std::vector<std::string> out;
  for (const StatementRecord& r : table.records) {
    std::string line = parent_text(r) + " ";
    if (const Branch* b = std::get_if<Branch>(&r.kind)) {
      line += (b->is_else ? "else " : "if ") + range_text(t, b->condition);
    } else if (const CaseItem* c = std::get_if<CaseItem>(&r.kind)) {
      // Absent labels mean the default item. For a randcase the selector range covers the keyword
      // itself, which is why those lines read "item randcase / 3".
      line += "item " + range_text(t, c->selector) + " / " + (c->labels ? range_text(t, *c->labels) : "default");
    } else {
      // Loop is taken to be the one alternative left. If a further kind of record were added,
      // std::get would throw here and the test would fail instead of printing a wrong line.
      const Loop& l = std::get<Loop>(r.kind);
      line += std::string(l.keyword) + " (" + range_text(t, l.header) + ") {" + range_text(t, l.body) + "}";
    }
    out.push_back(line);
  }
  return out;
}

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a kind is added. The "?" is for a value outside the cases.
std::string_view extent_kind_name(ExtentKind k) {
  switch (k) {
    case ExtentKind::Simple:
      return "simple";
    case ExtentKind::AssertionCondition:
      return "condition";
    case ExtentKind::MacroCall:
      return "macro";
    case ExtentKind::Delay:
      return "delay";
  }
  return "?";
}

std::vector<std::string> describe_extents(const std::vector<lexer::Token>& t, const std::vector<StatementExtent>& xs) {
  std::vector<std::string> out;
  // The closing ";" is not part of an extent. A null statement thus has an empty range and prints
  // as "simple " with the blank still there, as the expected lists below show.
  for (const StatementExtent& x : xs)
    out.push_back(std::string(extent_kind_name(x.kind)) + " " + range_text(t, {x.start, x.end}));
  return out;
}

// The post-decrement runs only on a matching token, because && stops earlier for the others, so
// nth counts matches from zero. When there is no match the test is marked failed but goes on with
// index 0.
std::size_t index_of(const std::vector<lexer::Token>& t, std::string_view text, std::size_t nth = 0) {
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i].text == text && nth-- == 0) return i;
  ADD_FAILURE() << "no token " << text;
  return 0;
}

// An else is a record of its own beside its if, not a child of it, and a following if nests under
// that else. For z the chain is therefore record 1 (else a), then 3 (else b), outermost first, and
// record 0 does not appear since its condition controls x alone.
TEST(StatementRecogniser, ElseIfChainsNest) {
  const auto t = stmt_function("if (a) x = 1; else if (b) y = 2; else z = 3;");
  const std::optional<StatementTable> table = body_statements(t);
  ASSERT_TRUE(table);
  EXPECT_EQ(describe_records(t, *table), (std::vector<std::string>{"- if a", "- else a", "1 if b", "1 else b"}));
  EXPECT_EQ(table->owner[index_of(t, "z")], 3u);
  EXPECT_EQ(table->owner[index_of(t, "y")], 2u);
  EXPECT_EQ(table->owner[index_of(t, "x")], 0u);
  EXPECT_EQ(parent_chain(*table, index_of(t, "z")), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(parent_chain(*table, index_of(t, "y")), (std::vector<std::uint32_t>{1, 2}));
  // Header tokens are never marked; an index past the table owns nothing.
  EXPECT_TRUE(parent_chain(*table, index_of(t, "f")).empty());
  EXPECT_TRUE(parent_chain(*table, t.size() + 3).empty());
  // The owner list has one entry per token of the whole input, header and end keyword included, so
  // it can be indexed with the same numbers as the token list.
  EXPECT_EQ(table->owner.size(), t.size());
}

// An empty record list without `fails` means the body was understood but holds nothing conditional
// or repeated, such as a plain fork. That differs from `fails`, where the whole body gets no
// answer because of one bad statement.
TEST(StatementRecogniser, RecordsOfBodies) {
  struct Case {
    std::string_view body;
    std::vector<std::string> records;  // empty with `fails`: no answer
    bool fails = false;
  };
  // An assertion gives a record for each action that is present: "assert (a == b) pass = 1; else
  // ..." gives an if and an else, while "assert final (a) ; else ok = 0;" gives the else alone,
  // its pass action being null. A do loop has its header after its body but prints in the same
  // form as the others. A loop's body range runs through the final ";" and includes nested loops.
  const Case cases[] = {
      {"do x++; while (x < 10);", {"- do (x < 10) {x ++ ;}"}},
      {"do x++; while (x < 10)", {}, true},
      {"case (s) 1, 2: a = 0; default b = 1; endcase", {"- item s / 1 , 2", "- item s / default"}},
      // The item's ":" is the one left after the conditional operator's.
      {"case (s) c ? 1 : 2 : a = 0; endcase", {"- item s / c ? 1 : 2"}},
      {"case (op) inside [0:3]: a = 1; default: b = 0; endcase", {"- item op / [ 0 : 3 ]", "- item op / default"}},
      {"randcase 3: a = 1; w + 1: begin b = 2; end endcase", {"- item randcase / 3", "- item randcase / w + 1"}},
      {"for (int i = 0; i < n; i++) foreach (q[j]) repeat (2) while (busy) @(posedge clk);",
       {"- for (int i = 0 ; i < n ; i ++) {foreach ( q [ j ] ) repeat ( 2 ) while ( busy ) @ ( posedge clk ) ;}",
        "0 foreach (q [ j ]) {repeat ( 2 ) while ( busy ) @ ( posedge clk ) ;}",
        "1 repeat (2) {while ( busy ) @ ( posedge clk ) ;}", "2 while (busy) {@ ( posedge clk ) ;}"}},
      {"forever begin #1; end", {"- forever () {begin # 1 ; end}"}},
      {"unique case (s) 0: if (e) a = 1; endcase", {"- item s / 0", "0 if e"}},
      {"assert (a == b) pass = 1; else $error(\"x\");", {"- if a == b", "- else a == b"}},
      {"assert #0 (a == b) else $error(\"x\");", {"- else a == b"}},
      {"assert final (a) ; else ok = 0;", {"- else a"}},
      {"assert property (p);", {}},
      {"cover property (@(posedge clk) a ##1 b) hits++;", {"- if @ ( posedge clk ) a ## 1 b"}},
      {"fork : workers begin a(); end join_any : workers disable fork; wait fork;", {}},
      {"fork a(); join_none", {}},
      {"begin a(); join", {}, true},
      {"wait (done) ev.trigger(); wait fork", {}, true},
      {"disable blk;", {}},
      {"blk: begin : blk a = 1; end : blk", {}},
      {"(* full_case *) case (s) default a = 1; endcase", {"- item s / default"}},
      {"(* full_case *)", {}, true},
      {"x = 1; end", {}, true},
      {"else x = 1;", {}, true},
      {"randsequence (main) main: a; endsequence", {}, true},
      {"x = 1 begin y = 2; end", {}, true},
      {"x = f(a, b;", {}, true},
      {"if (a x = 1;", {}, true},
  };
  for (const Case& c : cases) {
    const auto t = stmt_function(c.body);
    const std::optional<StatementTable> table = body_statements(t);
    if (c.fails) {
      EXPECT_FALSE(table) << c.body;
      continue;
    }
    ASSERT_TRUE(table) << c.body;
    EXPECT_EQ(describe_records(t, *table), c.records) << c.body;
    for (std::size_t i = 0; i < table->records.size(); ++i)
      if (table->records[i].parent) {
        // Parents come before their children in the list. Following parent indexes thus goes
        // strictly down and must end at a record without a parent.
        EXPECT_LT(*table->records[i].parent, i) << c.body;
      }
  }
}

// Works on bare statements from token 0, without a function around them, and checks that
// statement_end agrees with the position statement_records gives. Text after the first statement
// stays unread: "wait fork; x = 1;" ends at 3.
TEST(StatementRecogniser, ExtentsAndEnds) {
  struct Case {
    std::string_view text;
    std::vector<std::string> extents;
    std::ptrdiff_t end;  // -1: no answer; otherwise the index after the statement
  };
  // The end counts tokens, with comments and blanks left out. "#(d)ns x = 1;" has nine: the delay
  // takes 0 to 4, x = 1 takes 5 to 7, and the ";" at 8 is consumed, giving 9. A macro call is
  // complete without a ";", so "`DONE" before a new line ends at 1, but a ";" directly after the
  // call is taken with it. A call followed by "=" is the start of a simple statement instead.
  const Case cases[] = {
      {"#(d)ns x = 1;", {"delay # ( d ) ns", "simple x = 1"}, 9},
      // With a blank before it, the unit is no part of the delay.
      {"#(d) ns x = 1;", {"delay # ( d )", "simple ns x = 1"}, 9},
      {"#d\nns = 1;", {"delay # d", "simple ns = 1"}, 6},
      {"#d/*c*/ns = 1;", {"delay # d", "simple ns = 1"}, 6},
      {"#(2)step x = 1;", {"delay # ( 2 ) step", "simple x = 1"}, 9},
      {"##2 x = 1;", {"simple x = 1"}, 6},
      {"#", {}, -1},
      {"@(posedge clk) x <= y;", {"simple x <= y"}, 9},
      {"@ev.sub x = 1;", {"simple x = 1"}, 8},
      {"@* x = 1;", {"simple x = 1"}, 6},
      {"@(*) x = 1;", {"simple x = 1"}, 8},
      {"@(posedge clk", {}, -1},
      {"wait fork; x = 1;", {}, 3},
      {"wait fork x = 1;", {}, -1},
      {"disable fork;", {}, 3},
      {"disable blk;", {"simple disable blk"}, 3},
      {"wait (ready) x = 1;", {"simple x = 1"}, 8},
      {"assert #0 (a == b) else $error(\"x\");",
       {"condition a == b", "simple $error ( \"x\" )"}, 14},
      {"assert property (p);", {}, 6},
      {"cover (a) count++;", {"condition a", "simple count ++"}, 7},
      {"if (a) begin x = 1; end else y = 2;", {"simple x = 1", "simple y = 2"}, 15},
      {"`uvm_info(\"ID\", \"msg\", UVM_LOW)\nx = 1;", {"macro uvm_info ( \"ID\" , \"msg\" , UVM_LOW )"}, 8},
      {"`uvm_info(\"ID\", \"msg\", UVM_LOW);", {"macro uvm_info ( \"ID\" , \"msg\" , UVM_LOW )"}, 9},
      {"`CNT(a) = 1;", {"simple CNT ( a ) = 1"}, 7},
      {"`DONE\nx = 1;", {"macro DONE"}, 1},
      // The argument list must stand on the macro's line.
      {"`DONE\n(a) = 1;", {"macro DONE"}, 1},
      {"`BAD(a;", {}, -1},
      {"`ifdef FAST x = 1;", {}, 2},
      {"`endif x = 1;", {}, 1},
      {"`define W 8\nx = 1;", {}, 3},
      {"(* mark *) x = 1;", {"simple x = 1"}, 7},
      {"", {}, -1},
  };
  for (const Case& c : cases) {
    const auto t = stmt_lex(c.text);
    const auto got = statement_records(t, 0);
    const std::optional<std::size_t> end = statement_end(t, 0);
    // Both entries must refuse the same inputs. The loop then moves on, since there is no pair to
    // read.
    if (c.end < 0) {
      EXPECT_FALSE(got) << c.text;
      EXPECT_FALSE(end) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(describe_extents(t, got->first), c.extents) << c.text;
    EXPECT_EQ(got->second, static_cast<std::size_t>(c.end)) << c.text;
    EXPECT_EQ(end, got->second) << c.text;
  }
  const auto t = stmt_lex("#(d)ns x = 1;");
  const auto exact = statement_records(t, 0);
  ASSERT_TRUE(exact);
  // Compares raw indexes, since the joined text could not show where one extent stops and the next
  // starts. The delay's end, 5, is the start of the statement it controls.
  EXPECT_EQ(exact->first, (std::vector<StatementExtent>{{ExtentKind::Delay, 0, 5}, {ExtentKind::Simple, 5, 8}}));
}

TEST(StatementRecogniser, ControlsKeepTheParent) {
  // Event controls, labels and delays mark their tokens with the enclosing
  // record and pass it on to the statement they control.
  const auto t = stmt_function(
      "if (en) @(posedge clk) x <= y;\nif (en) @ev.sub x = 1;\nif (en) @* x = 1;\n"
      "if (en) lbl: #2ns x = 1;");
  const std::optional<StatementTable> table = body_statements(t);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->records.size(), 4u);
  for (std::uint32_t r = 0; r < 4; ++r) {
    // Each of the four statements contains exactly one "en" and one "x" token, so occurrence r of
    // either belongs to record r.
    const std::size_t x = index_of(t, "x", r);
    EXPECT_EQ(table->owner[x], r);
    // The control right after the condition belongs to the same record.
    const std::size_t control = index_of(t, "en", r) + 2;
    EXPECT_EQ(table->owner[control], r) << t[control].text.str();
  }
}

TEST(StatementRecogniser, SubroutineExtentsOfARealisticTask) {
  const auto t = stmt_lex(R"(
virtual task run_phase(uvm_phase phase);
  bus_item req;
  forever begin
    seq_item_port.get_next_item(req);
    `uvm_info(get_type_name(), $sformatf("drive %s", req.convert2string()), UVM_HIGH)
    if (req.kind == IDLE) begin
      repeat (req.delay) @(posedge vif.clk);
    end else begin
      vif.cb.addr <= req.addr;
      foreach (req.data[i]) begin
        vif.cb.data <= req.data[i];
        #(CLK_PERIOD)ns;
      end
      assert (vif.cb.ready) else `uvm_error("DRV", "not ready")
    end
    case (req.kind)
      READ, WRITE: count++;
      default: ;
    endcase
    seq_item_port.item_done();
  end
endtask
)");
  // This entry takes a complete subroutine and skips its header itself, so qualifiers such as
  // virtual and the argument list give no extent. A local declaration like "bus_item req" counts
  // as a simple statement.
  const std::optional<std::vector<StatementExtent>> extents = subroutine_statements(t);
  ASSERT_TRUE(extents);
  EXPECT_EQ(describe_extents(t, *extents),
            (std::vector<std::string>{
                "simple bus_item req", "simple seq_item_port . get_next_item ( req )",
                "macro uvm_info ( get_type_name ( ) , $sformatf ( \"drive %s\" , req . convert2string ( ) ) , "
                "UVM_HIGH )",
                "simple ", "simple vif . cb . addr <= req . addr", "simple vif . cb . data <= req . data [ i ]",
                "delay # ( CLK_PERIOD ) ns", "simple ", "condition vif . cb . ready",
                "macro uvm_error ( \"DRV\" , \"not ready\" )", "simple count ++", "simple ",
                "simple seq_item_port . item_done ( )"}));
  const std::optional<StatementTable> table = body_statements(t);
  ASSERT_TRUE(table);
  // The eight are forever, if, repeat, else, foreach, the else of the assertion, and the two case
  // items. The default item counts although its statement is null.
  EXPECT_EQ(describe_records(t, *table).size(), 8u);
  // The case is a sibling of the if, directly in the forever body.
  const std::vector<std::uint32_t> chain = parent_chain(*table, index_of(t, "count"));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Loop>(table->records[chain[0]].kind));
  EXPECT_TRUE(std::holds_alternative<CaseItem>(table->records[chain[1]].kind));
  // The delay inside foreach: forever, else, foreach.
  const std::vector<std::uint32_t> delay_chain = parent_chain(*table, index_of(t, "CLK_PERIOD"));
  // The size has to be asserted before the indexed reads below, which would otherwise run past a
  // shorter chain.
  ASSERT_EQ(delay_chain.size(), 3u);
  EXPECT_EQ(std::get<Loop>(table->records[delay_chain[2]].kind).keyword, "foreach");
  EXPECT_TRUE(std::get<Branch>(table->records[delay_chain[1]].kind).is_else);
}

TEST(StatementRecogniser, EntriesWithoutABody) {
  EXPECT_FALSE(body_statements({}));
  EXPECT_FALSE(subroutine_statements({}));
  EXPECT_FALSE(body_statements(stmt_lex("x = 1;")));                           // no function or task
  EXPECT_FALSE(body_statements(stmt_lex("function void f(int a[2); endfunction")));  // unbalanced header
  EXPECT_FALSE(body_statements(stmt_lex("function void f()")));                // no ";"
  EXPECT_FALSE(body_statements(stmt_lex("task t(); x = 1;")));                 // no end keyword
  // The header's ";" inside a default argument's group is skipped.
  const auto t = stmt_lex("task automatic t(string s = \";\", int q[$] = '{1;2}); x = 1; endtask");
  const std::optional<std::vector<StatementExtent>> extents = subroutine_statements(t);
  ASSERT_TRUE(extents);
  EXPECT_EQ(describe_extents(t, *extents), std::vector<std::string>{"simple x = 1"});
}

// Puts one statement inside `depth` blocks, so the innermost statement sits one level deeper than
// the number of blocks.
std::string nested_begins(std::size_t depth) {
  std::string body;
  for (std::size_t i = 0; i < depth; ++i) body += "begin ";
  body += "x = 1; ";
  for (std::size_t i = 0; i < depth; ++i) body += "end ";
  return body;
}

// Runs the body on a thread with a 64 MiB stack, so that deep nesting is stopped by the
// recogniser's own budget and not by the stack of the test's thread. The join comes before the
// return, so whatever the body refers to stays alive while it runs. If no thread starts, the body
// does not run and the test fails.
void stmt_on_big_stack(const std::function<void()>& body) {
  std::optional<threads::Thread> thread = threads::spawn("stmt-deep", 64 * threads::kMiB, body);
  ASSERT_TRUE(thread);
  thread->join();
}

TEST(StatementRecogniser, DepthAndStepBudgets) {
  stmt_on_big_stack([] {
    // With x = 1 inside them, 199 blocks make 200 nested statements, which is still answered; one
    // more block is refused as a whole.
    EXPECT_TRUE(body_statements(stmt_function(nested_begins(199))));
    EXPECT_FALSE(body_statements(stmt_function(nested_begins(200))));
    // Statement calls: one per statement of a flat body.
    std::string flat;
    // Exactly kMaxSteps statements side by side use up the step budget without nesting, so this
    // limit is tested apart from the depth. The added y++ is the one too many.
    for (std::size_t i = 0; i < kMaxSteps; ++i) flat += "x++;\n";
    EXPECT_TRUE(subroutine_statements(stmt_function(flat)));
    EXPECT_FALSE(subroutine_statements(stmt_function(flat + "y++;\n")));
    // An attribute continues the same call and takes no step.
    EXPECT_TRUE(subroutine_statements(stmt_function("(* a *) " + flat)));
  });
}

// Records keep the keyword as written, so "do" and "forever" appear in the cases above. This
// mapping folds both of them, and an empty keyword, into "while".
TEST(StatementRecogniser, LoopKeywordNames) {
  for (auto [in, out] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"for", "for"}, {"foreach", "foreach"}, {"repeat", "repeat"}, {"while", "while"}, {"do", "while"},
           {"forever", "while"}, {"", "while"}})
    EXPECT_EQ(loop_keyword_name(in), out) << in;
}

// Every function and task item with a body in a snapshot: (path, name) ->
// whether the recogniser answered.
std::map<std::string, bool> recognise_every_body(const world::World& w) {
  std::map<std::string, bool> out;
  // Keyed by file and start offset, so a subroutine in a file that several units include is tried
  // once.
  std::set<std::pair<FileId, std::uint32_t>> seen;
  for (const world::SharedUnit& u : w.units) {
    if (!u || u->kind == world::UnitKind::BuiltIn || !u->ast) continue;
    for (const ast::Item& item : u->ast->items) {
      if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) continue;
      // Items with one of these flags have no body in the source to recognise, and would count as
      // refusals if they were passed on.
      constexpr std::uint32_t kNoBody = ast::ItemFlags::kPure | ast::ItemFlags::kExtern |
                                        ast::ItemFlags::kDpiImport | ast::ItemFlags::kPrototype |
                                        ast::ItemFlags::kNotInSource;
      if (item.flags & kNoBody) continue;
      // The token range is cut from a single file, so an item whose name lies in another file than
      // its span is left out. That check comes first, and such an item is not entered in `seen`.
      if (item.span.file != item.name_span.file || !seen.insert({item.span.file, item.span.start}).second) continue;
      const vfs::TokenList tokens = world::file_tokens(w, item.span.file);
      if (!tokens) continue;
      // The span does not own the tokens; `tokens` has to stay in scope for as long as `all` is
      // used.
      std::span<const lexer::Token> all(*tokens);
      std::size_t first = 0;
      while (first < all.size() && all[first].span.start < item.span.start) ++first;
      // `first` is the first token that starts at or after the item, and `last` is one past the
      // final token that ends within it. With tokens at 0-4, 5-9 and 9-10 and an item at 5-10,
      // they are 1 and 3, so two tokens are passed on.
      std::size_t last = first;
      while (last < all.size() && all[last].span.end <= item.span.end) ++last;
      const std::string key = fs::path(w.vfs->path(item.span.file)).filename().string() + ":" + item.name.str();
      const bool ok = body_statements(all.subspan(first, last - first)).has_value();
      // The two entries build different results from the same statements and must accept or refuse
      // a body together.
      EXPECT_EQ(subroutine_statements(all.subspan(first, last - first)).has_value(), ok) << key;
      out[key] = ok;
    }
  }
  return out;
}

// Goes through the project loader, the define tables and the world build, so the bodies come from
// files as a real project sets them up. Each call gets a new Vfs, so no file state is shared
// between the projects.
world::World stmt_load_project(const std::string& root) {
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::make_shared<vfs::Vfs>(), std::move(loaded));
}

// Returns the names of the refused bodies, in key order, so that a failed comparison with the
// empty list prints which ones they are.
std::vector<std::string> refused(const std::map<std::string, bool>& results) {
  std::vector<std::string> out;
  for (const auto& [key, ok] : results)
    if (!ok) out.push_back(key);
  return out;
}

TEST(StatementRecogniserOnProjects, ExamplesAndFixtures) {
  const fs::path fifo = fs::weakly_canonical(fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  const std::map<std::string, bool> fifo_results = recognise_every_body(stmt_load_project(fifo.string()));
  // Without this lower bound the test would also pass when the folder was not found or gave no
  // bodies, as an empty result has no refusals. The same holds for the bounds below.
  EXPECT_GT(fifo_results.size(), 20u);
  EXPECT_EQ(refused(fifo_results), std::vector<std::string>{});

  const fs::path uvm = fs::weakly_canonical(fs::path(ZANDREL_FIXTURES) / "uvm");
  const std::map<std::string, bool> uvm_results = recognise_every_body(stmt_load_project(uvm.string()));
  EXPECT_GT(uvm_results.size(), 10u);
  EXPECT_EQ(refused(uvm_results), std::vector<std::string>{});
}

TEST(StatementRecogniserOnProjects, GeneratedCorpus) {
  const std::string root = (fs::temp_directory_path() / "zandrel-stmt-corpus").string();
  std::error_code ec;
  // Clears what an earlier run may have left, since a failed assertion returns before the removal
  // at the end. The error code form does not throw when the folder is missing.
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const std::map<std::string, bool> results = recognise_every_body(stmt_load_project(root));
  EXPECT_GT(results.size(), 200u);
  EXPECT_EQ(refused(results), std::vector<std::string>{});
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::stmt
