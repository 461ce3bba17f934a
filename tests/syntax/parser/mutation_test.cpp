// Robustness of the parser against single-token damage: every file of the
// synthetic benchmark project, lexed without the preprocessor, is parsed with
// one token removed at a seeded sample of positions. Each parse must end, must
// not throw, and must leave a well-formed tree and balanced parser stacks.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/threads.h"
#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

// The generator of the benchmark corpus is plain C++ with no dependency on the
// other layers; it is compiled into this test so that both use one corpus.
#include "../../../bench/synthetic_project.cpp"

namespace zandrel::parser {
namespace {

using namespace test;

using lexer::Token;

// The first broken invariant of a finished tree, or an empty text.
std::string broken_invariant(const ast::Ast& ast) {
  const std::size_t items = ast.items.size();
  const std::size_t refs = ast.references.size();
  if (items == 0) return "no items";
  if (ast.items[0].has_parent()) return "root with a parent";
  std::vector<int> listed(items, 0);
  for (ItemId id = 0; id < items; ++id) {
    const auto& item = ast.items[id];
    for (ItemId child : item.children) {
      if (child >= items) return "child id out of range";
      if (ast.items[child].parent != id) return "child whose parent is another item";
      if (child == 0) return "root listed as a child";
      ++listed[child];
    }
    if (item.has_qualifier() && item.qualifier() >= refs) return "qualifier out of range";
    if (item.declared_type) {
      if (item.declared_type->has_reference() && item.declared_type->reference >= refs) return "type row out of range";
      if (item.declared_type->has_inline_type() && item.declared_type->inline_type >= items)
        return "inline type out of range";
    }
    if (item.span.file == item.name_span.file && item.span.end < item.span.start) return "inverted span";
  }
  for (ItemId id = 1; id < items; ++id) {
    if (!ast.items[id].has_parent() || ast.items[id].parent >= items) return "parent out of range";
    if (listed[id] != 1) return "item not listed exactly once by its parent";
  }
  for (const auto& row : ast.references) {
    if (row.segments.empty()) return "empty reference path";
    if (row.scope >= items) return "reference scope out of range";
  }
  for (const auto& row : ast.assignments) {
    for (ReferenceId t : row.targets)
      if (t >= refs) return "assignment target out of range";
    if (row.has_declared() && row.declared >= items) return "declared item out of range";
    if (row.scope >= items) return "assignment scope out of range";
  }
  for (const auto& row : ast.checks) {
    if (row.scope >= items) return "check scope out of range";
    if (row.item != ast::kNoItem && row.item >= items) return "check item out of range";
    for (const auto& s : row.sections)
      if (s.first > s.end || s.end > refs) return "check section out of range";
  }
  int nesting = 0;
  for (std::size_t i = 0; i < ast.problems.size(); ++i) {
    const auto& pr = ast.problems[i];
    if (pr.code != kSyntaxError || pr.severity != Severity::Error) return "problem that is not a syntax error";
    if (i > 0 && ast.problems[i - 1].span == pr.span) return "two problems at one span";
    nesting += pr.message.find("nested too deeply") != std::string::npos;
  }
  if (nesting > 1) return "more than one nesting problem";
  return {};
}

// Parses like `parse_unit` and also checks that every push onto the parser's
// stacks was popped and every counter restored.
std::string parse_and_check(std::span<const Token> tokens, FileId file) {
  Parser p(tokens, file);
  start_unit(p, file);
  parse_item_list(p, std::nullopt);
  if (p.pos != tokens.size() && !at_eof(p)) return "parse ended before the end of the tokens";
  if (p.scopes.size() != 1 || p.scopes[0] != 0) return "scope stack not back at the root";
  if (p.block_counters.size() != 1) return "block counters not back at the root";
  if (!p.end_words.empty()) return "end-keyword stack not empty";
  if (p.depth != 0 || p.expression_depth != 0) return "nesting counter not restored";
  if (p.process != ast::ProcessKind::None) return "process kind not restored";
  if (p.context_override.installed()) return "context override left installed";
  ast::build_name_index(p.ast);
  return broken_invariant(p.ast);
}

TEST(ParserMutation, OneTokenRemovedFromCorpusFiles) {
  bench::SyntheticOptions options;
  options.min_lines = 400;  // one or two blocks: every kind of file the generator writes
  const auto project = bench::generate_project(options);
  ASSERT_GE(project.files.size(), 8u);

  on_big_stack([&] {
    std::mt19937 rng(20261214);
    constexpr std::size_t kPositionsPerFile = 250;
    std::size_t parses = 0;
    for (std::size_t f = 0; f < project.files.size(); ++f) {
      const auto& file = project.files[f];
      const auto id = static_cast<FileId>(f);
      const auto tokens = lexer::lex(file.text, id);
      ASSERT_GT(tokens.size(), 10u) << file.path;
      ASSERT_EQ(parse_and_check(tokens, id), "") << file.path << " as written";

      std::vector<Token> damaged;
      damaged.reserve(tokens.size());
      for (std::size_t k = 0; k < kPositionsPerFile; ++k) {
        const std::size_t removed = rng() % tokens.size();
        damaged.assign(tokens.begin(), tokens.end());
        damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(removed));
        const std::string broken = parse_and_check(damaged, id);
        ASSERT_EQ(broken, "") << file.path << " without token " << removed << " '" << tokens[removed].view()
                              << "'";
        ++parses;
      }
    }
    EXPECT_GE(parses, 8 * kPositionsPerFile);
  });
}

// Classes of the corpus are passed over until the class parser lands, so the
// procedural code here exercises statements, loops, subroutines, imports and
// port declarations directly; every single-token removal is tried.
constexpr std::string_view kProceduralSample = R"(
module m(a, b, q);
  import p::*, r::x;
  input a; input [3:0] b; output logic q;
  import "DPI-C" context function int c_add(int, int);
  function automatic int f(input int x, ref y [2], output z = 1);
    int i, j = 2;
    for (int k = 0, n = 4; k < n; k++, j--) begin : loop
      if (k++ > 2) j += f(k--); else if (x) disable loop; else continue;
    end
    foreach (obj.q[k].arr[i, , j]) q[i] <= arr[j]++;
    case (x) inside 1, [2:3]: y = 0; default z = 1; endcase
    randcase 1 : y = 1; 2 : y = 2; endcase
    return x;
  endfunction : f
  task t; input a, b; output c;
    fork begin #1 a = 1; end join_none
    wait fork; wait (a) ->> ev; @(posedge a or b) c <= a;
    lbl: assert property (@(posedge a) b) else $error("x");
    assert final (a); cover sequence (s);
    do begin ++c; end while (c < 4);
    repeat (2) @* force c = a; release c;
    unique case (a) 0: ; endcase
  endtask
  function void C::build(uvm_phase phase); super.build(phase); endfunction
  always_ff @(posedge a) if (b) q <= 0; else q <= ~q;
endmodule
)";

TEST(ParserMutation, OneTokenRemovedFromProceduralCode) {
  const auto tokens = lexer::lex(kProceduralSample, 0);
  on_big_stack([&] {
    const auto whole = parse_unit(tokens, 0);
    ASSERT_TRUE(whole.problems.empty()) << whole.problems[0].message << " at " << whole.problems[0].span.start;
    ASSERT_EQ(parse_and_check(tokens, 0), "");
    std::vector<Token> damaged;
    for (std::size_t removed = 0; removed < tokens.size(); ++removed) {
      damaged.assign(tokens.begin(), tokens.end());
      damaged.erase(damaged.begin() + static_cast<std::ptrdiff_t>(removed));
      ASSERT_EQ(parse_and_check(damaged, 0), "") << "without token " << removed << " '" << tokens[removed].view()
                                                 << "'";
    }
  });
}

}  // namespace
}  // namespace zandrel::parser
