// The item filters and small tests that the view walks share: subroutines of
// a class, argument names of a phase method, names, set differences and the
// qualifier keywords of a declaration's type text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

using diagnostics::testing::Fixture;

// A driver class of an agent package: members of every kind a class holds,
// an out-of-block task body and a parameterized base.
constexpr const char* kListsDriverPkg =
    "package bus_agent_pkg;\n"
    "  class bus_item;\n"
    "    rand bit [7:0] addr;\n"
    "  endclass\n"
    "  class bus_driver #(type REQ = bus_item) extends base_driver #(REQ);\n"
    "    rand bit [7:0] burst;\n"
    "    constraint burst_c { burst inside {[1:16]}; }\n"
    "    covergroup burst_cg;\n"
    "      coverpoint burst;\n"
    "    endgroup\n"
    "    function new(string name, base_component parent);\n"
    "      super.new(name, parent);\n"
    "    endfunction\n"
    "    virtual function void build_phase(uvm_phase phase);\n"
    "      int count;\n"
    "    endfunction\n"
    "    virtual task run_phase(uvm_phase phase);\n"
    "    endtask\n"
    "    extern task drive(input REQ req, output bit done);\n"
    "    typedef enum {IDLE, BUSY} state_e;\n"
    "  endclass\n"
    "  task bus_driver::drive(input REQ req, output bit done);\n"
    "    bit [3:0] beat;\n"
    "  endtask\n"
    "endpackage\n";

struct ViewsLists : ::testing::Test {
  Fixture f;
  world::World w = f.build({{"/ws/bus_agent_pkg.sv", kListsDriverPkg}});

  // The n-th item of that name in unit 1.
  world::ItemRef named(std::string_view name, std::size_t nth = 0) {
    const ast::Ast& ast = *world::unit(w, 1).ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i)
      if (ast.items[i].name.view() == name && nth-- == 0) return {1, i};
    ADD_FAILURE() << "no item " << name;
    return {};
  }
  std::vector<world::ItemRef> children(world::ItemRef scope) {
    std::vector<world::ItemRef> out;
    for (const ast::ItemId child : world::item(w, scope.unit, scope.item).children) out.push_back({scope.unit, child});
    return out;
  }
  std::vector<std::string> names(const std::vector<world::ItemRef>& refs) {
    std::vector<std::string> out;
    for (const world::ItemRef& r : refs) out.emplace_back(world::item(w, r.unit, r.item).name.view());
    return out;
  }
};

TEST_F(ViewsLists, SubroutinesOfAClassLeaveOutConstraintsCovergroupsAndData) {
  const std::vector<world::ItemRef> members = children(named("bus_driver"));
  // Every kind is offered, so the filter has something to drop.
  std::vector<ast::ItemKind> kinds;
  for (const world::ItemRef& m : members) kinds.push_back(world::item(w, m.unit, m.item).kind);
  for (const ast::ItemKind kind : {ast::ItemKind::Constraint, ast::ItemKind::Covergroup, ast::ItemKind::Variable,
                                   ast::ItemKind::TypeParameter})
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << ast::kind_name(kind);

  EXPECT_EQ(names(collect_subroutines(w, members)),
            (std::vector<std::string>{"new", "build_phase", "run_phase", "drive"}));
  EXPECT_TRUE(collect_subroutines(w, {}).empty());
  // The scope of a package: its classes and the out-of-block body.
  EXPECT_EQ(names(collect_subroutines(w, children(named("bus_agent_pkg")))), (std::vector<std::string>{"drive"}));
}

TEST_F(ViewsLists, PhaseMethodArgumentsInOrderWithoutLocals) {
  const auto arguments = [&](world::ItemRef method) {
    std::vector<std::string> out;
    for (const SmallStr& name : collect_phase_methods(w, method.unit, world::item(w, method.unit, method.item).children))
      out.emplace_back(name.view());
    return out;
  };
  EXPECT_EQ(arguments(named("build_phase")), std::vector<std::string>{"phase"});
  EXPECT_EQ(arguments(named("new")), (std::vector<std::string>{"name", "parent"}));
  // The body's own variable (beat) is no argument.
  EXPECT_EQ(arguments(named("drive", 1)), (std::vector<std::string>{"req", "done"}));
  // A class's children hold no arguments.
  EXPECT_TRUE(arguments(named("bus_item")).empty());
}

TEST_F(ViewsLists, ItemNamedComparesTheWholeNameExactly) {
  const world::ItemRef driver = named("bus_driver");
  EXPECT_TRUE(item_named(w, driver, "bus_driver"));
  EXPECT_FALSE(item_named(w, driver, "Bus_Driver"));
  EXPECT_FALSE(item_named(w, driver, "bus_drive"));
  EXPECT_FALSE(item_named(w, driver, ""));
}

TEST(ViewsListsSets, InFirstSetOnly) {
  const world::ItemRef both{1, 4};
  const world::ItemRef first_only{1, 5};
  const world::ItemRef second_only{2, 4};
  const world::ItemRef neither{4, 1};
  const ItemRefSet first{both, first_only};
  const ItemRefSet second{both, second_only};
  struct Case {
    world::ItemRef key;
    bool expected;
  };
  for (const Case& c : {Case{both, false}, Case{first_only, true}, Case{second_only, false}, Case{neither, false}})
    EXPECT_EQ(in_first_set_only(first, second, c.key), c.expected) << c.key.unit << ":" << c.key.item;
  // The unit takes part in the key: item 5 of unit 2 is not item 5 of unit 1.
  EXPECT_FALSE(in_first_set_only(first, second, {2, 5}));
}

TEST(ViewsListsKeywords, QualifiersAreNoPartOfTheTypeText) {
  const std::vector<std::string> qualifiers = {
      "ref",   "var",    "input", "inout",  "output", "const",  "static",  "automatic", "protected",
      "local", "rand",   "randc", "parameter", "localparam", "wire", "uwire", "tri",   "tri0",
      "tri1",  "triand", "trior", "trireg", "wand",   "wor",    "supply0", "supply1", "interconnect"};
  ASSERT_EQ(qualifiers.size(), 27u);
  for (const std::string& word : qualifiers) {
    const std::vector<lexer::Token> tokens = lexer::lex(word, 1);
    ASSERT_EQ(tokens.size(), 1u) << word;
    ASSERT_EQ(tokens[0].kind, lexer::TokenKind::Keyword) << word;
    EXPECT_FALSE(not_qualifier_keyword(tokens[0])) << word;
  }
  // Type keywords and everything that is no keyword stay, an escaped
  // identifier spelt like a qualifier included.
  for (const char* text : {"logic", "bit", "signed", "int", "string", "virtual", "interface", "data_t", "\\input ",
                           "[", "8"}) {
    const std::vector<lexer::Token> tokens = lexer::lex(text, 1);
    ASSERT_EQ(tokens.size(), 1u) << text;
    EXPECT_TRUE(not_qualifier_keyword(tokens[0])) << text;
  }
  // A declaration's tokens: the qualifiers drop out, the type remains.
  std::string kept;
  for (const lexer::Token& token : lexer::lex("const static rand logic signed [7:0]", 1))
    if (not_qualifier_keyword(token)) kept += std::string(token.view()) + " ";
  EXPECT_EQ(kept, "logic signed [ 7 : 0 ] ");
}

}  // namespace
}  // namespace zandrel::views
