// The small lookups and text helpers that navigation, hover and the views
// share.
#include "analysis/ide/lookups.h"

#include <gtest/gtest.h>

#include <string>

#include "analysis/ide/brackets.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/override_impact/override_impact.h"
#include "analysis/ide/registers/registers.h"
#include "analysis/ide/structure/structure.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "syntax/lexer.h"

namespace zandrel::ide {
namespace {

using diagnostics::testing::Fixture;

TEST(PathMatches, InstancePathGlobs) {
  const std::string too_long(4097, 'a');
  const std::string longest(4096, 'a');
  struct Row {
    std::string pattern;
    std::string path;
    bool matches;
  } const rows[] = {
      {"*", "", true},
      {"*", "top.env.agent", true},
      {"top.+", "top.env", true},
      {"top.+", "top.", false},  // "+" needs at least one character
      {"env?", "env1", true},
      {"env?", "env", false},
      {"env?", "env12", false},
      {"Env", "env", false},  // letter case counts
      {"/x/", "/x/", false},  // a regular expression: never evaluated
      {"/", "/", true},       // a single slash is a plain character
      {"top.*.drv", "top.env.agent.drv", true},
      {"top.*.drv", "top.env.agent.mon", false},
      {"*a*b", "xaxbxb", true},
      {"+", "", false},
      {"+", "\xc3\xa9", true},   // one code point, two bytes
      {"?", "\xc3\xa9", true},
      {"??", "\xc3\xa9", false},
      {"\xc3\xa9nv", "\xc3\xa9nv", true},
      {too_long, too_long, false},
      {"*", too_long, false},
      {"*", longest, true},
      {longest, "*", false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(override_impact::path_matches(r.pattern, r.path), r.matches)
        << r.pattern.substr(0, 20) << " / " << r.path.substr(0, 20);
}

TEST(NamedArgumentSites, OnlyTheListsOwnNamedConnections) {
  const std::string text =
      "module top;\n"
      "  fifo u (.p(a), .q(.p(b)), .p (c), .p, .r({.p(d)}));\n"
      "  fifo v (.p(e));\n"
      "endmodule\n";
  const auto tokens = lexer::lex(text, 3);
  const auto at = [&](std::string_view needle, std::size_t nth = 0) {
    std::size_t from = 0;
    for (std::size_t i = 0;; ++i) {
      from = text.find(needle, from);
      if (i == nth) break;
      from += needle.size();
    }
    return static_cast<std::uint32_t>(from);
  };
  const auto starts = [&](std::span<const Span> spans) {
    std::vector<std::uint32_t> out;
    for (const Span& s : spans) out.push_back(s.start);
    return out;
  };
  const std::uint32_t u = at(" u (") + 1;
  // The first .p and ".p (c)"; not the .p at depth 2, nor ".p" without "(",
  // nor the one inside braces, nor the next instance's.
  EXPECT_EQ(starts(ide::named_argument_sites(tokens, Span{3, u, u + 1}, "p")),
            (std::vector<std::uint32_t>{at("p(a)"), at("p (c)")}));
  EXPECT_EQ(starts(ide::named_argument_sites(tokens, Span{3, u, u + 1}, "q")),
            (std::vector<std::uint32_t>{at("q(")}));
  // The span must be exactly a token followed by "(".
  EXPECT_TRUE(ide::named_argument_sites(tokens, Span{3, u, u + 2}, "p").empty());
  EXPECT_TRUE(ide::named_argument_sites(tokens, Span{4, u, u + 1}, "p").empty());
  const std::uint32_t fifo = at("fifo u");
  EXPECT_TRUE(ide::named_argument_sites(tokens, Span{3, fifo, fifo + 4}, "p").empty());
}

TEST(NormalizeNewlines, LinesJoinedWithLineFeeds) {
  EXPECT_EQ(hover::normalize_newlines("a\r\nb\n"), "a\nb");
  EXPECT_EQ(hover::normalize_newlines("a\n\nb"), "a\n\nb");
  EXPECT_EQ(hover::normalize_newlines("a\rb\r"), "a\rb\r");  // no line feed: carriage returns stay
  EXPECT_EQ(hover::normalize_newlines("\n"), "");
  EXPECT_EQ(hover::normalize_newlines(""), "");
}

TEST(IsPhaseName, SomeTextThenPhase) {
  EXPECT_TRUE(structure::is_phase_name("build_phase"));
  EXPECT_TRUE(structure::is_phase_name("x_phase"));
  EXPECT_FALSE(structure::is_phase_name("_phase"));
  EXPECT_FALSE(structure::is_phase_name("build_phases"));
  EXPECT_FALSE(structure::is_phase_name(""));
}

// A small verification package: items with randomize of their own or
// through a base class, a register model with a constructor, and a design
// with generate blocks, a bind and an instance in nested blocks.
struct Lookups : ::testing::Test {
  Fixture f;
  world::World w = f.build({
      {"/__zandrel_builtin__/extra.sv",
       "class builtin_base;\n"
       "  function int randomize(); return 1; endfunction\n"
       "endclass\n"},
      {"/ws/tb_pkg.sv",
       "package tb_pkg;\n"
       "  class base_item;\n"
       "    rand int addr;\n"
       "    function int randomize(); return 1; endfunction\n"
       "  endclass\n"
       "  class child_item extends base_item;\n"
       "    rand int data;\n"
       "  endclass\n"
       "  class plain_item;\n"
       "    rand int data;\n"
       "  endclass\n"
       "  class plain_child extends plain_item;\n"
       "  endclass\n"
       "  class wrapped extends builtin_base;\n"
       "  endclass\n"
       "  class reg_block;\n"
       "    int news;\n"
       "    task new_task(); endtask\n"
       "    function new(string name); endfunction\n"
       "  endclass\n"
       "endpackage\n"},
      {"/ws/top.sv",
       "module leaf; endmodule\n"
       "module top;\n"
       "  if (1) begin : g\n"
       "    leaf u_leaf();\n"
       "  end\n"
       "  leaf u_direct();\n"
       "  int count;\n"
       "endmodule\n"
       "module checker_m; endmodule\n"
       "bind top checker_m u_chk();\n"},
  });

  world::ItemRef find(world::UnitId unit, std::string_view name, std::size_t nth = 0) {
    const Ast& ast = *world::unit(w, unit).ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i)
      if (ast.items[i].name == name && nth-- == 0) return {unit, i};
    ADD_FAILURE() << "no item " << name;
    return {};
  }
};

TEST_F(Lookups, HasOwnRandomize) {
  EXPECT_TRUE(has_own_randomize(w, 2, find(2, "base_item").item));
  EXPECT_TRUE(has_own_randomize(w, 2, find(2, "child_item").item));  // through the base class
  EXPECT_FALSE(has_own_randomize(w, 2, find(2, "plain_item").item));
  EXPECT_FALSE(has_own_randomize(w, 2, find(2, "plain_child").item));
  EXPECT_FALSE(has_own_randomize(w, 2, find(2, "wrapped").item));  // only the built-in folder's
}

TEST_F(Lookups, HoldsInstance) {
  const Ast& ast = *world::unit(w, 3).ast;
  EXPECT_TRUE(holds_instance(ast, find(3, "u_leaf").item));
  EXPECT_TRUE(holds_instance(ast, find(3, "g").item));
  EXPECT_FALSE(holds_instance(ast, find(3, "count").item));
  EXPECT_FALSE(holds_instance(ast, find(3, "top").item));  // a design element is no block
  const world::ItemRef bound = find(3, "u_chk");
  ASSERT_NE(ast.items[bound.item].flags & ast::ItemFlags::kBindInstance, 0u);
  EXPECT_FALSE(holds_instance(ast, bound.item));
}

// Blocks nest in ways the parser of one construct seldom shows together: a
// block whose only child is a block holding an instance, a block holding
// only a bind-made instance, and an empty block.
TEST(HoldsInstance, NestedBlocks) {
  Ast ast;
  const auto add = [&](ast::ItemKind kind, ast::ItemId parent, std::uint32_t flags = 0) {
    const auto id = static_cast<ast::ItemId>(ast.items.size());
    ast::Item item;
    item.kind = kind;
    item.parent = parent;
    item.flags = flags;
    ast.items.push_back(std::move(item));
    if (id != 0) ast.items[parent].children.push_back(id);
    return id;
  };
  add(ast::ItemKind::CompilationUnit, ast::kNoItem);
  const auto outer = add(ast::ItemKind::Block, 0);
  const auto inner = add(ast::ItemKind::Block, outer);
  add(ast::ItemKind::Variable, inner);
  add(ast::ItemKind::Instance, inner);
  const auto bound_only = add(ast::ItemKind::Block, 0);
  add(ast::ItemKind::Instance, bound_only, ast::ItemFlags::kBindInstance);
  const auto empty = add(ast::ItemKind::Block, 0);
  EXPECT_TRUE(holds_instance(ast, outer));
  EXPECT_TRUE(holds_instance(ast, inner));
  EXPECT_FALSE(holds_instance(ast, bound_only));
  EXPECT_FALSE(holds_instance(ast, empty));
}

TEST_F(Lookups, FindConstructorSkipsOtherItemsNamedNew) {
  // "new" names only constructors in source; a variable and a task are
  // renamed to it in a copy of the unit's tree.
  world::Unit unit = world::unit(w, 2);
  auto ast = std::make_shared<Ast>(*unit.ast);
  for (ast::Item& item : ast->items)
    if (item.name == "news" || item.name == "new_task") item.name = SmallStr("new");
  unit.ast = ast;
  world::World renamed = world::plain_copy(w);
  renamed.units[2] = std::make_shared<const world::Unit>(std::move(unit));

  const world::ItemRef cls = find(2, "reg_block");
  std::vector<world::ItemRef> members;
  for (ast::ItemId child : ast->items[cls.item].children) members.push_back({2, child});
  ASSERT_EQ(members.size(), 3u);
  const auto found = registers::find_constructor(members, renamed);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, members[2]);
  EXPECT_EQ(ast->items[found->item].kind, ast::ItemKind::Function);
  members.pop_back();
  EXPECT_FALSE(registers::find_constructor(members, renamed));
}

TEST_F(Lookups, ItemWithSpan) {
  const world::ItemRef base = find(2, "base_item");
  const world::ItemRef child = find(2, "child_item");
  const Span name = world::item(w, 2, child.item).name_span;
  const std::vector<world::ItemRef> list{base, child};
  EXPECT_EQ(nav::item_with_span(w, std::nullopt, list, name.file, name.start), child);
  EXPECT_EQ(nav::item_with_span(w, child, {}, name.file, name.start), child);
  EXPECT_EQ(nav::item_with_span(w, base, list, name.file, name.start), child);
  EXPECT_FALSE(nav::item_with_span(w, std::nullopt, list, name.file, name.start + 1));
  EXPECT_FALSE(nav::item_with_span(w, std::nullopt, list, name.file + 1, name.start));
}

TEST_F(Lookups, LineStart) {
  const FileId top = f.file("/ws/top.sv");
  const std::string& text = *world::source_file(w, top)->text;
  const auto second_line = static_cast<std::uint32_t>(text.find('\n') + 1);
  EXPECT_EQ(hover::line_start(w, top, second_line), second_line);  // right after a line feed
  EXPECT_EQ(hover::line_start(w, top, second_line + 4), second_line);
  EXPECT_EQ(hover::line_start(w, top, 0), 0u);
  EXPECT_EQ(hover::line_start(w, top, 5), 0u);
  EXPECT_EQ(hover::line_start(w, 9999, 42), 42u);  // no text: the offset itself
  // Inside a multi-byte character, and past the text.
  const FileId wide = f.store->set_text("/ws/wide.sv", std::make_shared<const std::string>("// a\n// \xc3\xa9\n"), 1);
  EXPECT_EQ(hover::line_start(w, wide, 8), 5u);
  EXPECT_EQ(hover::line_start(w, wide, 9), 0u);
  EXPECT_EQ(hover::line_start(w, wide, 10), 5u);
  EXPECT_EQ(hover::line_start(w, wide, 11), 11u);  // the text's end
  EXPECT_EQ(hover::line_start(w, wide, 12), 0u);
}

TEST_F(Lookups, CollectReferenceSites) {
  const FileId top = f.file("/ws/top.sv");
  const FileId builtin = f.file("/__zandrel_builtin__/extra.sv");
  const std::vector<Span> spans{{top, 0, 6}, {builtin, 0, 5}, {9999, 0, 1}, {top, 23, 29}};
  const auto locations = nav::collect_reference_sites(w, spans);
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(locations[0].uri, "file:///ws/top.sv");
  EXPECT_EQ(locations[0].range, (Range{{0, 0}, {0, 6}}));
  EXPECT_EQ(locations[1].range, (Range{{1, 0}, {1, 6}}));
}

}  // namespace
}  // namespace zandrel::ide
