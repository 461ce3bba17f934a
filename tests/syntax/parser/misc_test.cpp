// Continuous assignments with the index-reference correction, bind
// directives, modports, export lists and the default disable condition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"

namespace zandrel::parser {
namespace {

using namespace test;

using ast::CheckKind;
using ast::ContextKind;
using ast::ItemFlags;

TEST(ContinuousAssign, RowsAndTargets) {
  struct Case {
    const char* body;
    Strings rows;
    std::size_t assignments;
  };
  const Case cases[] = {
      {"assign a[i] = b;", {"i/0", "a/9", "b/0"}, 1},
      {"assign y = top.u1.s;", {"y/9", "top.u1.s/9"}, 1},
      {"assign a = b, c = d;", {"a/9", "b/0", "c/9", "d/0"}, 2},
      {"assign (strong0, weak1) #2 w = x;", {"w/9", "x/0"}, 1},
      {"assign q[arr.find with (item > 0)] = 1;", {"arr.find/9", "item/9", "q/9"}, 1},
  };
  for (const Case& c : cases) {
    const auto ast = parse(module(c.body));
    EXPECT_TRUE(ast.problems.empty()) << c.body << ": " << messages(ast).front();
    EXPECT_EQ(rows(ast), c.rows) << c.body;
    ASSERT_EQ(ast.assignments.size(), c.assignments) << c.body;
    for (const auto& row : ast.assignments) {
      EXPECT_EQ(row.kind, ast::AssignmentKind::Continuous);
      ASSERT_EQ(row.targets.size(), 1u) << c.body;
      EXPECT_EQ(ast.references[row.targets[0]].context, ContextKind::kLenient) << c.body;
    }
  }
  const auto missing = parse(module("assign a = b wire w;"));
  EXPECT_EQ(messages(missing), (Strings{"Expected ';'"}));
  EXPECT_EQ(missing.problems[0].span.start, std::string_view("module m; assign a = b").size());
  EXPECT_NE(find_item(missing, "w"), nullptr);
}

TEST(ContinuousAssign, GateTerminalsUseTheCorrection) {
  const auto ast = parse(module("and (o[j], x);"));
  EXPECT_EQ(rows(ast), (Strings{"j/0", "o/9", "x/9"}));
}

TEST(Bind, InstanceListAndHierarchicalTarget) {
  const auto ast = parse(module("bind cpu : u1, u2 checker_m chk (.*);"));
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  const ast::Item* chk = find_item(ast, "chk");
  ASSERT_NE(chk, nullptr);
  EXPECT_EQ(chk->kind, ItemKind::Instance);
  EXPECT_EQ(chk->flags & (ItemFlags::kBindInstance | ItemFlags::kBindInstanceList),
            ItemFlags::kBindInstance | ItemFlags::kBindInstanceList);
  const auto id = static_cast<ItemId>(chk - ast.items.data());
  ASSERT_EQ(ast.bind_targets.size(), 1u);
  EXPECT_EQ(ast.bind_targets[0], (ast::BindTarget{SmallStr("cpu"), id}));
  ASSERT_EQ(ast.bind_instances.size(), 1u);
  EXPECT_EQ(ast.bind_instances[0].paths, (std::vector<SmallStr>{SmallStr("u1"), SmallStr("u2")}));
  EXPECT_EQ(ast.bind_instances[0].instance, id);
  ASSERT_EQ(ast.bind_instances[0].segments.size(), 2u);
  EXPECT_EQ(ast.bind_instances[0].segments[1], (std::vector<ast::BindSegment>{{{}, SmallStr("u2"), SmallStr("")}}));
  // The target is owned by the instance; the paths of the list and the bound
  // element's name have no owner.
  EXPECT_EQ(rows_with_owner(ast), (Strings{"cpu/12@chk", "u1/13", "u2/13", "checker_m/10"}));
  // The name index leaves bind instances out.
  EXPECT_TRUE(ast::lookup(ast, 1, "chk").empty());

  const auto hier = parse(module("bind top.u1 checker_m chk (.a(sig[k]));"));
  const ast::Item* hchk = find_item(hier, "chk");
  ASSERT_NE(hchk, nullptr);
  EXPECT_EQ(hchk->flags & (ItemFlags::kBindInstance | ItemFlags::kBindInstanceList), ItemFlags::kBindInstance);
  ASSERT_EQ(hier.bind_targets.size(), 1u);
  EXPECT_EQ(hier.bind_targets[0].target, "top.u1");
  EXPECT_EQ(hier.bind_instances[0].paths, (std::vector<SmallStr>{SmallStr("top.u1")}));
  // A named port is the instance's, as in an instantiation; the names of the
  // connection, index names included, are seen from the target.
  EXPECT_EQ(rows_with_owner(hier), (Strings{"top.u1/12@chk", "checker_m/10", "a/3@chk", "k/14@chk", "sig/14@chk"}));
  // A port connected by its name alone connects the target's signal of that
  // name; parameter values are seen from the target too. Each instance owns
  // its own port and parameter names; the connections name the first.
  const auto shorthand = parse(module("bind dut checker_m #(.W(W)) c1 (.clk), c2 (.clk(clk));"));
  EXPECT_EQ(rows_with_owner(shorthand), (Strings{"dut/12@c1", "checker_m/10", "W/4@c1", "W/14@c1", "clk/3@c1",
                                                 "clk/14@c1", "W/4@c2", "W/14@c1", "clk/3@c2", "clk/14@c1"}));

  // Each path keeps its names with their selects: the text as written and
  // the first and last token of every index expression.
  const std::string indexed_text = module("bind top.u_core.u_alu[1] chk c1 (); bind top.g[ W - 1 ][0].u chk c2 ();");
  const auto indexed = parse(indexed_text);
  EXPECT_TRUE(indexed.problems.empty()) << messages(indexed).front();
  ASSERT_EQ(indexed.bind_instances.size(), 2u);
  EXPECT_EQ(indexed.bind_instances[0].paths, (std::vector<SmallStr>{SmallStr("top.u_core.u_alu")}));
  const auto span_text = [&](const Span& s) { return indexed_text.substr(s.start, s.end - s.start); };
  struct Written {
    std::string name;
    std::string index_text;
    std::vector<std::string> indices;  // "first..last" of each index expression
  };
  const auto written = [&](const std::vector<ast::BindSegment>& segments) {
    std::vector<std::string> out;
    for (const ast::BindSegment& s : segments) {
      std::string row = std::string(s.name.view()) + " '" + std::string(s.index_text.view()) + "'";
      for (const auto& [first, last] : s.indices) row += " " + span_text(first) + ".." + span_text(last);
      out.push_back(row);
    }
    return out;
  };
  ASSERT_EQ(indexed.bind_instances[0].segments.size(), 1u);
  EXPECT_EQ(written(indexed.bind_instances[0].segments[0]),
            (std::vector<std::string>{"top ''", "u_core ''", "u_alu '[1]' 1..1"}));
  ASSERT_EQ(indexed.bind_instances[1].segments.size(), 1u);
  EXPECT_EQ(written(indexed.bind_instances[1].segments[0]),
            (std::vector<std::string>{"top ''", "g '[ W - 1 ][0]' W..1 0..0", "u ''"}));

  // After the directive the override is gone.
  const auto after = parse(module("bind cpu checker_m chk (.*); assign a = b;"));
  EXPECT_EQ(after.references.back().context, ContextKind::kPlain);

  const auto empty = parse(module("bind ; wire w;"));
  EXPECT_TRUE(empty.bind_targets.empty());
  EXPECT_NE(find_item(empty, "w"), nullptr);
  // A directive without an instance keeps its target (owner 0, the root:
  // none); its other names have no instance to be seen through.
  const auto broken = parse(module("bind cpu 3 (a);"));
  EXPECT_EQ(rows_with_owner(broken), (Strings{"cpu/12@$unit", "a/10"}));
}

TEST(Modport, PortsDirectionsAndPrototypes) {
  const auto ast =
      parse("interface bus; logic a, b; modport mp (input a, output b, import task t, .e(a)), mp2 (clocking cb); "
            "endinterface");
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  const ast::Item* mp = find_item(ast, "mp");
  ASSERT_NE(mp, nullptr);
  EXPECT_EQ(mp->kind, ItemKind::Modport);
  Strings ports;
  for (ItemId id : mp->children) {
    const ast::Item& item = ast.items[id];
    ports.push_back(std::string(item.name.view()) + "/" + std::to_string(static_cast<int>(item.kind)) + "/" +
                    std::to_string(static_cast<int>(item.direction)));
  }
  EXPECT_EQ(ports, (Strings{"a/14/0", "b/14/1", "t/11/255", "e/14/255"}));
  EXPECT_EQ(find_item(ast, "t")->flags & ItemFlags::kPrototype, ItemFlags::kPrototype);
  // Port names resolve from the interface, not from the modport.
  const auto bus = static_cast<ItemId>(find_item(ast, "bus") - ast.items.data());
  for (const auto& r : ast.references)
    if (r.context == ContextKind::kLenient) {
      EXPECT_EQ(r.scope, bus) << path_text(r);
    }
  const ast::Item* mp2 = find_item(ast, "mp2");
  ASSERT_NE(mp2, nullptr);
  ASSERT_EQ(mp2->children.size(), 1u);
  EXPECT_EQ(ast.items[mp2->children[0]].name, "cb");

  // An unclosed port list runs to the end of the tokens.
  const auto broken = parse("interface bus; modport mp (input a; endinterface");
  EXPECT_EQ(messages(broken), (Strings{"Expected ')'", "Missing 'endinterface'"}));
  const auto unnamed = parse("interface bus; modport 3; endinterface");
  EXPECT_EQ(messages(unnamed), (Strings{"Expected ';'"}));
}

TEST(Export, ListsAndDpi) {
  const auto ast = parse("package p; export pkg::*, pkg::item; export *::*; endpackage");
  EXPECT_TRUE(ast.problems.empty()) << messages(ast).front();
  EXPECT_EQ(rows(ast), (Strings{"pkg/5", "pkg/5", "pkg::item/6"}));
  const ast::Item* p = find_item(ast, "p");
  ASSERT_EQ(p->exports().size(), 3u);
  EXPECT_EQ(p->exports()[0], (ast::Import{SmallStr("pkg"), std::nullopt, Span{0, 18, 21}}));
  EXPECT_EQ(p->exports()[1].member, SmallStr("item"));
  EXPECT_EQ(p->exports()[2].package, "*");
  EXPECT_FALSE(p->exports()[2].member.has_value());

  const auto dpi = parse("module m; export \"DPI-C\" function f; wire w; endmodule");
  EXPECT_TRUE(dpi.problems.empty());
  EXPECT_EQ(find_item(dpi, "f"), nullptr);
  EXPECT_NE(find_item(dpi, "w"), nullptr);

  const auto no_scope = parse("package p; export pkg; int x; endpackage");
  EXPECT_TRUE(find_item(no_scope, "p")->exports().empty());
  EXPECT_NE(find_item(no_scope, "x"), nullptr);
}

TEST(DefaultDisable, CheckRow) {
  const std::string text = module("default disable iff (rst || top.kill);");
  const auto ast = parse(text);
  EXPECT_EQ(rows(ast), (Strings{"rst/9", "top.kill/9"}));
  ASSERT_EQ(ast.checks.size(), 1u);
  const auto& row = ast.checks[0];
  EXPECT_EQ(row.kind, CheckKind::DefaultDisable);
  EXPECT_EQ(row.form, ast::CheckForm::Declaration);
  EXPECT_EQ(row.sections, (std::vector<ast::CheckSection>{{0, ast::SectionRole::DisableIff, 2}}));
  EXPECT_EQ(row.start.start, 10u);
  EXPECT_EQ(row.end.end, text.size() - std::string_view(" endmodule").size());
  EXPECT_EQ(ast.items.at(row.scope).name, "m");
}

}  // namespace
}  // namespace zandrel::parser
