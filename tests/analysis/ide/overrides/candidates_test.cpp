// Override candidates of classes and the parameter maps of specialised bases.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/ide/overrides/overrides.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::overrides {
namespace {

using resolve::testing::find_item;

// "name@class", then " pure" and " default" as flagged.
std::vector<std::string> describe_candidates(const world::World& w, const std::vector<OverrideCandidate>& list) {
  std::vector<std::string> out;
  for (const OverrideCandidate& c : list) {
    std::string s = std::string(c.name.view()) + "@" +
                    std::string(world::item(w, c.declaring_class.unit, c.declaring_class.item).name.view());
    if (c.pure) s += " pure";
    if (c.default_constructor) s += " default";
    out.push_back(s);
  }
  return out;
}

// A verification package with a component hierarchy, interface classes and a
// cyclic pair.
constexpr const char* kHierarchy = R"(package cand_pkg;
  interface class printable;
    pure virtual function string sprint();
    pure virtual function void print();
  endclass
  interface class comparable;
    pure virtual function bit compare(comparable other);
  endclass
  interface class reportable extends printable;
    pure virtual function void report();
  endclass

  virtual class base_component;
    function new(string name);
    endfunction
    pure virtual task run_phase();
    virtual function void build_phase(); endfunction
    function void helper(); endfunction
    static function int count(); return 0; endfunction
    local virtual function void secret(); endfunction
    virtual function void configure(); endfunction
  endclass

  class mid_component extends base_component;
    function new(string name); super.new(name); endfunction
    function void configure(); endfunction
    function void build_phase(); endfunction
    virtual function void helper(); endfunction
  endclass

  class leaf_component extends mid_component implements reportable, comparable;
    function void build_phase(); endfunction
    function void print(); endfunction
  endclass

  class plain_base;
    function void hook(); endfunction
  endclass
  class plain_leaf extends plain_base;
  endclass

  class cyc_a extends cyc_b;
    virtual function void a_hook(); endfunction
  endclass
  class cyc_b extends cyc_a;
    virtual function void b_hook(); endfunction
  endclass
endpackage
)";

TEST(OverrideCandidates, OverClassHierarchies) {
  resolve::testing::WorldBuilder builder;
  const world::World w = builder.build({{"/ws/cand_pkg.sv", kHierarchy}});
  using Names = std::vector<std::string>;
  struct Case {
    const char* cls;
    Names want;
  };
  const Case cases[] = {
      // build_phase is overridden; configure is not virtual in mid but a
      // farther base declares it virtual, and the nearer declaration is the
      // one offered; static and local methods never show. Then the
      // constructor, then the interface methods: reportable's and
      // comparable's, then printable's through reportable (print is already
      // the class's).
      {"leaf_component",
       {"configure@mid_component", "helper@mid_component", "run_phase@base_component pure", "new@mid_component",
        "report@reportable pure", "compare@comparable pure", "sprint@printable pure"}},
      // Its own methods hide the base's; it has its own constructor.
      {"mid_component", {"run_phase@base_component pure"}},
      // No virtual method anywhere, and no new in the base: the default constructor.
      {"plain_leaf", {"new@plain_base default"}},
      {"plain_base", {}},
      // A cycle ends at the repeated class.
      {"cyc_a", {"b_hook@cyc_b", "new@cyc_b default"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(describe_candidates(w, override_candidates(w, 1, find_item(w, 1, c.cls, ast::ItemKind::Class))), c.want)
        << c.cls;
}

// A name counts when any class of the hierarchy declares it virtual or pure:
// f is virtual in the base only, body is a pure virtual task.
TEST(OverrideCandidates, ScopeMemberCandidatesOverAHierarchy) {
  resolve::testing::WorldBuilder builder;
  const world::World w = builder.build({{"/ws/seq_pkg.sv", R"(package seq_pkg;
  virtual class base_seq;
    int count;
    constraint count_c { count < 4; }
    virtual function void f(); endfunction
    pure virtual task body();
    function void plain(); endfunction
  endclass
  class derived_seq extends base_seq;
    function void f(); endfunction
    task body(); endtask
    function void extra(); endfunction
  endclass
endpackage
)"}});
  const world::ItemRef base{1, find_item(w, 1, "base_seq", ast::ItemKind::Class)};
  const world::ItemRef derived{1, find_item(w, 1, "derived_seq", ast::ItemKind::Class)};
  const auto names_over = [&](std::vector<world::ItemRef> classes) {
    NameSet names;
    scope_member_candidates(w, classes, names);
    std::vector<std::string> out;
    for (const SmallStr& n : names) out.emplace_back(n.view());
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(names_over({derived, base}), (std::vector<std::string>{"body", "f"}));
  EXPECT_EQ(names_over({base}), (std::vector<std::string>{"body", "f"}));
  EXPECT_TRUE(names_over({derived}).empty());
  // The caller's set collects: names already in it stay.
  NameSet names{SmallStr("kept")};
  scope_member_candidates(w, std::vector<world::ItemRef>{base}, names);
  EXPECT_EQ(names.size(), 3u);
}

TEST(OverrideCandidates, ConstructorOfTheNearestBaseAndMapsOfSpecialisations) {
  resolve::testing::WorldBuilder builder;
  const world::World w = builder.build({{"/ws/p.sv", R"(package p;
  class store #(type T = int, int DEPTH = 4, type IDX = bit [DEPTH-1:0]);
    function new(int a, string b); endfunction
    virtual function T get(IDX i); return items[i]; endfunction
    T items[DEPTH];
  endclass
  class narrow #(type ITEM = byte) extends store #(ITEM, .DEPTH(8));
  endclass
  class leaf extends narrow #(shortint);
  endclass
endpackage
)"}});
  const std::vector<OverrideCandidate> list = override_candidates(w, 1, find_item(w, 1, "leaf", ast::ItemKind::Class));
  ASSERT_EQ(describe_candidates(w, list), (std::vector<std::string>{"get@store", "new@narrow default"}));
  // store's parameters as leaf sees them: ITEM of narrow is shortint.
  const TypeParamMap& get_map = list[0].params;
  EXPECT_EQ(get_map.size(), 3u);
  EXPECT_EQ(get_map.at("T"), "shortint");
  EXPECT_EQ(get_map.at("DEPTH"), "8");
  EXPECT_EQ(get_map.at("IDX"), "bit [8-1:0]");  // the default, with DEPTH already replaced
  EXPECT_EQ(list[1].params.at("ITEM"), "shortint");

  // The constructor of a base that declares one is that declaration.
  const std::vector<OverrideCandidate> of_narrow =
      override_candidates(w, 1, find_item(w, 1, "narrow", ast::ItemKind::Class));
  ASSERT_EQ(describe_candidates(w, of_narrow), (std::vector<std::string>{"get@store", "new@store"}));
  EXPECT_EQ(world::item(w, of_narrow[1].method.unit, of_narrow[1].method.item).kind, ast::ItemKind::Function);
}

TEST(TypeParams, SplitValueLists) {
  using V = std::vector<TypeParamValue>;
  struct Case {
    const char* text;
    V want;
  };
  const Case cases[] = {
      {"B #(8, .T(int))", {{std::nullopt, "8"}, {"T", "int"}}},
      {"B#  ( .W( 4 ) , .T(logic [W-1:0]) )", {{"W", "4"}, {"T", "logic [W-1:0]"}}},
      {"mu_driver #(fifo_item)", {{std::nullopt, "fifo_item"}}},
      {"C #(\"a,b)\", {1, 2}, f(x, y))", {{std::nullopt, "\"a,b)\""}, {std::nullopt, "{1, 2}"}, {std::nullopt, "f(x, y)"}}},
      {"C #(, 3,)", {{std::nullopt, ""}, {std::nullopt, "3"}}},  // empty pieces before a comma stay
      {"C #(a, b", {{std::nullopt, "a"}, {std::nullopt, "b"}}},  // never closed
      {"C # 5 #(x)", {{std::nullopt, "x"}}},                      // the first "#" followed by "("
      {"plain_base", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_type_params(c.text), c.want) << c.text;
}

TEST(TypeParams, SubstituteWholeIdentifiersOnly) {
  const TypeParamMap map{{"T", "int"}, {"N", "8"}};
  EXPECT_EQ(substitute_names("T  data[N] /* T */ // N\n", map), "int  data[8] /* T */ // N\n");
  EXPECT_EQ(substitute_names("T_t Tx p::T \"T\"", map), "T_t Tx p::int \"T\"");
  EXPECT_EQ(substitute_names("T", {}), "T");
}

TEST(TypeParams, PrototypeEndSkipsParenthesisedSemicolons) {
  struct Case {
    const char* text;
    std::optional<std::size_t> want;  // token index
  };
  const Case cases[] = {
      {"function void f(int a = g(1;2)); endfunction", 14},
      {"task t; endtask", 2},
      {"function int f(", std::nullopt},
      {"function int f) ; x;", std::nullopt},  // depth below 0 never reaches 0 again before the end
  };
  for (const Case& c : cases) {
    const std::vector<lexer::Token> tokens = lexer::lex(c.text, 1);
    EXPECT_EQ(prototype_end(tokens), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zandrel::overrides
