// Method skeletons of override candidates: header rewrite, super calls and
// snippet mode, over a base library in one package and a derived class in
// another that does not import the types the base uses.
#include <gtest/gtest.h>

#include <map>

#include "analysis/ide/overrides/overrides.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::overrides {
namespace {

using resolve::testing::find_item;

constexpr const char* kSkeletonSources = R"(package types_pkg;
  typedef logic [7:0] byte_t;
  class cfg_t; endclass
endpackage
package p_cfg;
  localparam int T = 3;
endpackage
package base_pkg;
  import types_pkg::*;
  virtual class base #(type T = int, int DEPTH = 4);
    virtual function byte_t /* the result */
        convert(input T value,   // the input
                int T_count = $bits(T));
      return value;
    endfunction
    pure virtual task run(cfg_t c);
    virtual function void \escaped.name (int a);
    endfunction
    extern virtual function void later(int a, string b);
    virtual function void only_return(); return; endfunction
    virtual function void labelled(); endfunction : labelled
    virtual function void put(T item, int DEPTH = p_cfg::T);
    endfunction
    virtual function automatic T peek(int k = DEPTH);
      T t;
      return t;
    endfunction
  endclass
  function void base::later(int a, string b);
    $display(a, b);
  endfunction
  class with_new;
    function new(int a, string b); endfunction
  endclass
endpackage
package derived_pkg;
  class derived extends base_pkg::base #(byte);
  endclass
  class derived_new extends base_pkg::with_new;
  endclass
  class derived_default extends types_pkg::cfg_t;
  endclass
endpackage
)";

class Skeletons : public ::testing::Test {
 protected:
  resolve::testing::WorldBuilder builder;
  world::World w = builder.build({{"/ws/lib.sv", kSkeletonSources}});

  // The skeletons of a class's candidates by name.
  std::map<std::string, std::optional<std::string>> skeletons(std::string_view cls, bool snippet = false) {
    const ast::ItemId id = find_item(w, 1, cls, ast::ItemKind::Class);
    std::map<std::string, std::optional<std::string>> out;
    for (const OverrideCandidate& c : override_candidates(w, 1, id))
      out[std::string(c.name.view())] = method_skeleton(w, c, 1, id, snippet ? "\t" : "  ", "\n", snippet);
    return out;
  }
};

TEST_F(Skeletons, HeadersAndSuperCalls) {
  const auto got = skeletons("derived");
  const std::map<std::string, std::optional<std::string>> want = {
      // One line from three, comments gone; T replaced, also inside $bits;
      // the type the derived package cannot see gets its package.
      {"convert",
       "virtual function types_pkg::byte_t convert(input byte value, int T_count = $bits(byte));\n"
       "  return super.convert(value, T_count);\n"
       "endfunction"},
      // "pure" dropped, no super call.
      {"run", "virtual task run(types_pkg::cfg_t c);\nendtask"},
      // The escaped name keeps its backslash and the space that ends it.
      {"escaped.name", "virtual function void \\escaped.name (int a);\nendfunction"},
      // "extern" dropped; the out-of-block body does something.
      {"later", "virtual function void later(int a, string b);\n  super.later(a, b);\nendfunction"},
      {"only_return", "virtual function void only_return();\nendfunction"},
      {"labelled", "virtual function void labelled();\nendfunction"},
      // DEPTH is an argument name here, and T after "::" is the package's.
      {"put", "virtual function void put(byte item, int DEPTH = p_cfg::T);\nendfunction"},
      {"peek", "virtual function automatic byte peek(int k = 4);\n  return super.peek(k);\nendfunction"},
      {"new", "function new();\n  super.new();\nendfunction"},
  };
  EXPECT_EQ(got, want);
}

TEST_F(Skeletons, Constructors) {
  EXPECT_EQ(skeletons("derived_new"),
            (std::map<std::string, std::optional<std::string>>{
                {"new", "function new(int a, string b);\n  super.new(a, b);\nendfunction"}}));
  EXPECT_EQ(skeletons("derived_default")["new"], "function new();\n  super.new();\nendfunction");
  EXPECT_EQ(skeletons("derived_default", true)["new"], "function new();\n\tsuper.new();\n\t$0\nendfunction");
}

TEST_F(Skeletons, SnippetMode) {
  auto got = skeletons("derived", true);
  // "$" of a system name is escaped; the cursor stop comes before a return.
  EXPECT_EQ(got["convert"],
            "virtual function types_pkg::byte_t convert(input byte value, int T_count = \\$bits(byte));\n"
            "\t$0\n"
            "\treturn super.convert(value, T_count);\n"
            "endfunction");
  EXPECT_EQ(got["later"], "virtual function void later(int a, string b);\n\tsuper.later(a, b);\n\t$0\nendfunction");
  EXPECT_EQ(got["run"], "virtual task run(types_pkg::cfg_t c);\n\t$0\nendtask");
  EXPECT_EQ(got["escaped.name"], "virtual function void \\\\escaped.name (int a);\n\t$0\nendfunction");
}

TEST(SkeletonsFail, ArgumentsDeclaredInTheBody) {
  resolve::testing::WorldBuilder builder;
  const world::World w = builder.build({{"/ws/old.sv", R"(package old_pkg;
  class old_style;
    virtual function int sum;
      input int a;
      input int b;
      return a + b;
    endfunction
    virtual task tick; endtask
  endclass
  class newer extends old_style;
  endclass
endpackage
)"}});
  const ast::ItemId cls = find_item(w, 1, "newer", ast::ItemKind::Class);
  std::map<std::string, std::optional<std::string>> got;
  for (const OverrideCandidate& c : override_candidates(w, 1, cls))
    got[std::string(c.name.view())] = method_skeleton(w, c, 1, cls, "  ", "\n", false);
  EXPECT_EQ(got["sum"], std::nullopt);
  // No arguments at all: a header without parentheses is fine; an empty body
  // calls nothing.
  EXPECT_EQ(got["tick"], "virtual task tick;\nendtask");
}

}  // namespace
}  // namespace zandrel::overrides
