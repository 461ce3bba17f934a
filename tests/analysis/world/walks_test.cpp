// Shared lookups and text operations: the printf-style name matcher, keyed
// record lists, the search for the item declaring a set of names, the
// classification of declarations for semantic tokens and symbols, and the
// small text helpers.
#include <gtest/gtest.h>

#include "analysis/ide/checks/checks.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/semantic_tokens.h"
#include "analysis/ide/symbols.h"
#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel {
namespace {

using world::ItemRef;
using world::World;

bool match(std::string_view pattern, std::string_view text, std::uint32_t budget = 10000) {
  return ide::matches_format_pattern(pattern, text, budget);
}

TEST(FormatPattern, ConversionsWidthsAndLiterals) {
  struct Case {
    const char* pattern;
    const char* text;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"agent%2d", "agent12", true},
      {"agent%2d", "agent7", true},
      {"agent%2d", "agent", false},
      {"agent%2d", "agentx", false},
      {"agent%d", "agent1x", false},
      {"a%%b", "a%b", true},
      {"a%%b", "a%%b", false},
      {"%s", "anything", true},
      {"%s", "", false},
      {"abc%", "abc", false},
      {"abc%", "abc%", false},
      {"abc%12", "abc12", false},
      {"%b_%o", "101_17", true},
      {"%b", "102", false},
      {"%o", "8", false},
      {"%h", "dEaD", true},
      {"%X", "ff", true},
      {"%h", "fg", false},
      {"%q", "q", false},
      {"u_%d_%s", "u_12_x", true},
      {"%d%d", "12", true},
      {"%d%d", "1", false},
      {"%p.%D", "x.y.3", true},
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(match(c.pattern, c.text), c.expected) << c.pattern << " ~ " << c.text;
}

TEST(FormatPattern, BudgetBoundsTheWorkAndIsShared) {
  std::uint32_t budget = 1;
  EXPECT_FALSE(ide::matches_format_pattern("", "", budget));
  budget = 2;
  EXPECT_TRUE(ide::matches_format_pattern("", "", budget));
  EXPECT_EQ(budget, 1u);
  // A literal needs two steps left.
  budget = 2;
  EXPECT_FALSE(ide::matches_format_pattern("a", "a", budget));
  budget = 3;
  EXPECT_TRUE(ide::matches_format_pattern("a", "a", budget));
  // A pathological pattern runs out instead of running long.
  const std::string text(200, '1');
  budget = 10000;
  EXPECT_FALSE(ide::matches_format_pattern("%d%d%d%d%dx", text, budget));
  EXPECT_EQ(budget, 0u);
}

TEST(KeyedListTest, PushIndexesPositionsAndTruncateUndoesThem) {
  world::KeyedList<std::string> list;
  const world::DeclKey a{1, 10}, b{1, 20};
  world::keyed_list_push(list, a, std::string("a0"));
  world::keyed_list_push(list, b, std::string("b0"));
  world::keyed_list_push(list, a, std::string("a1"));
  EXPECT_EQ(list.index.at(a), (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(list.index.at(b), (std::vector<std::size_t>{1}));
  world::truncate_pair_index(list, 1);
  ASSERT_EQ(list.records.size(), 1u);
  EXPECT_EQ(list.records[0].record, "a0");
  EXPECT_EQ(list.index.at(a), (std::vector<std::size_t>{0}));
  EXPECT_FALSE(list.index.contains(b));
  world::truncate_pair_index(list, 5);  // longer than the list: nothing
  EXPECT_EQ(list.records.size(), 1u);
}

TEST(TextHelpers, PathPiecesCodeSpanSubsequenceAndCommas) {
  EXPECT_EQ(nav::path_pieces("C:\\work\\.\\rtl//..\\top.sv"), (std::vector<std::string>{"work", "rtl", "top.sv"}));
  EXPECT_EQ(nav::path_pieces("/a/b/"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(nav::path_pieces("").empty());

  EXPECT_EQ(hover::code_span("a.b"), "`a.b`");
  EXPECT_EQ(hover::code_span("x``y"), "``` x``y ```");
  EXPECT_EQ(hover::code_span("`"), "`` ` ``");
  EXPECT_EQ(hover::code_span("l1\r\nl2"), "`l1  l2`");

  EXPECT_TRUE(symbols::is_subsequence("uvm_driver", ""));
  EXPECT_TRUE(symbols::is_subsequence("uvm_driver", "udr"));
  EXPECT_FALSE(symbols::is_subsequence("uvm_driver", "rdu"));
  EXPECT_FALSE(symbols::is_subsequence("ab", "abc"));
  EXPECT_FALSE(symbols::is_subsequence("abc", "A"));  // exact comparison
  // Characters, not bytes: "é" (C3 A9) is not found in "Ã©" (C3 83, C2 A9)
  // although both of its bytes are; whole characters still match, also
  // after invalid bytes, which read as one U+FFFD each.
  EXPECT_FALSE(symbols::is_subsequence("\xC3\x83\xC2\xA9", "\xC3\xA9"));
  EXPECT_TRUE(symbols::is_subsequence("caf\xC3\xA9_\xF0\x9F\x90\x8D", "\xC3\xA9\xF0\x9F\x90\x8D"));
  EXPECT_TRUE(symbols::is_subsequence("a\xFF" "b\xC3\xA9", "ab\xC3\xA9"));
  EXPECT_FALSE(symbols::is_subsequence("\xC3\xA9", "\xC3\xA9\xC3\xA9"));

  auto texts = [](std::string_view source) {
    std::vector<std::vector<std::string>> out;
    const auto tokens = lexer::lex(source, 1);
    for (const auto& part : views::split_at_commas(tokens)) {
      out.emplace_back();
      for (const auto& t : part) out.back().emplace_back(t.view());
    }
    return out;
  };
  using Parts = std::vector<std::vector<std::string>>;
  EXPECT_EQ(texts("a b"), (Parts{{"a", "b"}}));
  EXPECT_EQ(texts("a,,f(b,c)"), (Parts{{"a"}, {}, {"f", "(", "b"}, {"c", ")"}}));
  EXPECT_EQ(texts("a,"), (Parts{{"a"}, {}}));
}

// A snapshot of one source file built in memory.
World build_one(std::string source) {
  auto store = std::make_shared<vfs::Vfs>();
  store->set_text("/ws/t.sv", std::make_shared<const std::string>(std::move(source)), 1);
  project::Project p;
  p.root = "/ws";
  project::BuildInvocation inv;
  inv.files = {"/ws/t.sv"};
  p.invocations.push_back(inv);
  return world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {})));
}

// The first item of the unit with that name and kind.
ast::ItemId find(const World& w, std::string_view name, ast::ItemKind kind) {
  const auto& items = world::unit(w, 1).ast->items;
  for (ast::ItemId i = 0; i < items.size(); ++i)
    if (items[i].name == name && items[i].kind == kind) return i;
  ADD_FAILURE() << "no " << name;
  return 0;
}

TEST(FindItemWithNames, FirstCandidateDeclaringEveryName) {
  World w = build_one(
      "module m(input a); endmodule\n"
      "module n(input a, input b); endmodule\n");
  const std::vector<ItemRef> both = {{1, find(w, "m", ast::ItemKind::Module)},
                                     {1, find(w, "n", ast::ItemKind::Module)}};
  auto names = [](std::initializer_list<const char*> list) {
    std::vector<SmallStr> out;
    for (const char* n : list) out.emplace_back(n);
    return out;
  };
  EXPECT_EQ(world::find_item_with_names(both, w, names({})), both[0]);
  EXPECT_EQ(world::find_item_with_names(both, w, names({"a"})), both[0]);
  EXPECT_EQ(world::find_item_with_names(both, w, names({"a", "b"})), both[1]);
  EXPECT_EQ(world::find_item_with_names(both, w, names({"c"})), std::nullopt);
  EXPECT_EQ(world::find_item_with_names({}, w, names({})), std::nullopt);

  const world::Unit& u = world::unit(w, 1);
  const auto& children = u.ast->items[0].children;
  EXPECT_EQ(checks::child_named(u, children, "n"), both[1].item);
  EXPECT_EQ(checks::child_named(u, children, "N"), std::nullopt);
}

TEST(ItemClassification, SemanticTokensAndSymbolKindsOfDeclarations) {
  World w = build_one(
      "typedef class fwd;\n"
      "typedef enum {A, B} e_t;\n"
      "typedef struct packed { logic x; } s_t;\n"
      "typedef logic [3:0] nib_t;\n"
      "class k;\n"
      "  static const int LIMIT = 4;\n"
      "  int count;\n"
      "  function new(); endfunction\n"
      "  static function void make(); endfunction\n"
      "endclass\n"
      "module top(input clk);\n"
      "  const int C = 1;\n"
      "  parameter P = 2;\n"
      "  function void f(); endfunction\n"
      "  begin : blk end\n"
      "endmodule\n"
      "package pkg; endpackage\n");
  using ide::SemanticToken;
  using ide::TokenModifier;
  using ide::TokenType;
  using K = ast::ItemKind;
  struct Case {
    const char* name;
    K kind;
    std::optional<SemanticToken> token;
    int symbol;
  };
  const std::vector<Case> cases = {
      {"fwd", K::Typedef, SemanticToken{TokenType::Class, 0}, 26},
      {"e_t", K::Typedef, SemanticToken{TokenType::Enum, 0}, 10},
      {"s_t", K::Typedef, SemanticToken{TokenType::Struct, 0}, 23},
      {"nib_t", K::Typedef, SemanticToken{TokenType::Type, 0}, 26},
      {"A", K::EnumItem, SemanticToken{TokenType::EnumMember, TokenModifier::kReadonly}, 22},
      {"k", K::Class, SemanticToken{TokenType::Class, 0}, 5},
      {"LIMIT", K::Variable, SemanticToken{TokenType::Property, TokenModifier::kStatic | TokenModifier::kReadonly}, 8},
      {"count", K::Variable, SemanticToken{TokenType::Property, 0}, 8},
      {"new", K::Function, SemanticToken{TokenType::Method, 0}, 9},
      {"make", K::Function, SemanticToken{TokenType::Method, TokenModifier::kStatic}, 6},
      {"top", K::Module, SemanticToken{TokenType::Module, 0}, 2},
      {"clk", K::Port, SemanticToken{TokenType::Parameter, TokenModifier::kPort}, 7},
      {"C", K::Variable, SemanticToken{TokenType::Variable, TokenModifier::kReadonly}, 13},
      {"P", K::Parameter, SemanticToken{TokenType::Variable, TokenModifier::kReadonly}, 14},
      {"f", K::Function, SemanticToken{TokenType::Function, 0}, 12},
      {"blk", K::GenerateBlock, std::nullopt, 3},
      {"pkg", K::Package, SemanticToken{TokenType::Namespace, 0}, 4},
  };
  for (const Case& c : cases) {
    const ast::ItemId id = find(w, c.name, c.kind);
    EXPECT_EQ(ide::semantic_token_type(w, 1, id), c.token) << c.name;
    const ast::Item& it = world::item(w, 1, id);
    const bool member = it.has_parent() && world::unit(w, 1).ast->items[it.parent].kind == K::Class;
    EXPECT_EQ(symbols::kind_of_item(it, member), c.symbol) << c.name;
  }
  EXPECT_EQ(ide::semantic_token_type(w, 1, 0), std::nullopt);  // the compilation unit
  EXPECT_EQ(symbols::kind_of_item(world::item(w, 1, 0), false), 1);
}

}  // namespace
}  // namespace zandrel
