// Completion items: the call snippets and label details of subroutines, the
// kinds of declarations, the instantiation snippet of a design element, the
// snippet lines it is made of, and macro items.
#include <gtest/gtest.h>

#include <string>

#include "analysis/ide/completion/completion.h"
#include "analysis/resolve/fixture.h"
#include "syntax/macro_table.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::completion {
namespace {

using resolve::testing::find_item;
using resolve::testing::WorldBuilder;

// The first two tests state their expected snippets against this text, so a changed name, default
// or port order breaks them. The default on b sits between two arguments without one, HALF is a
// localparam in the header, and bare has neither parameters nor ports.
const char* const kItemsPackage = R"(package bus_pkg;
  function automatic int f(a, b = 2, c);
    return a + b + c;
  endfunction
  task automatic t();
  endtask
  function automatic void f$x(int a$b);
  endfunction
  class bus_item;
    rand bit [7:0] addr;
    function new(string name = "bus_item");
    endfunction
    function int size();
      return 1;
    endfunction
  endclass
endpackage
module mod #(parameter WIDTH, parameter DEPTH = 8, localparam HALF = DEPTH / 2) (input logic clk, input logic [WIDTH-1:0] data);
  logic [WIDTH-1:0] q;
endmodule
module bare;
endmodule
module wide (input logic this_is_a_very_long_port_name_of_more_than_forty_bytes, input logic rst);
endmodule
)";

// The kind takes part in the lookup by name, while expected_kind is the number the finished
// completion item must carry.
struct CompletionKindCase {
  std::string_view name;
  ast::ItemKind kind;
  std::uint32_t expected_kind;
};

TEST(CompletionItems, SubroutineSnippetsAndKinds) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/bus_pkg.sv", kItemsPackage}});
  using K = ast::ItemKind;

  const CompletionItem f = declaration_item(w, 1, find_item(w, 1, "f", K::Function));
  EXPECT_EQ(f.label, "f");
  // An argument with a default is left out of the call, but the tab stops keep the argument
  // positions: a is 1, b would be 2, so c stays 3.
  EXPECT_EQ(f.insert_text, "f(${1:a}, ${3:c})");
  EXPECT_EQ(f.insert_text_format, kSnippetFormat);
  // Unlike the inserted text, the label shows b as well, without its default value. The second
  // field is the return type.
  EXPECT_EQ(f.label_details, (LabelDetails{"(a, b, c)", "int"}));
  EXPECT_TRUE(f.detail && f.detail->find("f(") != std::string::npos) << f.detail.value_or("");

  const CompletionItem t = declaration_item(w, 1, find_item(w, 1, "t", K::Task));
  EXPECT_EQ(t.insert_text, "t()");
  // The format is the snippet one even though an empty argument list leaves no tab stop in the
  // text.
  EXPECT_EQ(t.insert_text_format, kSnippetFormat);
  // A task returns nothing, so the description is absent rather than an empty string.
  EXPECT_EQ(t.label_details, (LabelDetails{"()", std::nullopt}));

  // "$" would start a snippet variable: names are escaped.
  const CompletionItem dollar = declaration_item(w, 1, find_item(w, 1, "f$x", K::Function));
  EXPECT_EQ(dollar.insert_text, "f\\$x(${1:a\\$b})");

  // A variable with a type shows it as the description only.
  const CompletionItem addr = declaration_item(w, 1, find_item(w, 1, "addr", K::Variable));
  EXPECT_FALSE(addr.insert_text);
  // Stops the test here if the details are missing, because the next lines dereference them.
  ASSERT_TRUE(addr.label_details);
  EXPECT_EQ(addr.label_details->detail, std::nullopt);
  EXPECT_EQ(addr.label_details->description, "bit [7:0]");

  // The syntax kind alone does not decide the number: a Function gives 4, 2 or 3 and a Variable 5
  // or 6, depending on the name or on whether a class encloses it.
  const CompletionKindCase kinds[] = {
      {"new", K::Function, 4},   // constructor
      {"size", K::Function, 2},  // class method
      {"f", K::Function, 3},     // package function
      {"addr", K::Variable, 5},  // class property
      {"q", K::Variable, 6},     // module variable
      {"mod", K::Module, 9},
      {"bus_item", K::Class, 7},
      {"WIDTH", K::Parameter, 21},
  };
  for (const CompletionKindCase& c : kinds)
    EXPECT_EQ(declaration_item(w, 1, find_item(w, 1, c.name, c.kind)).kind, c.expected_kind) << c.name;
}

TEST(CompletionItems, InstantiationSnippets) {
  WorldBuilder b;
  // Tab stops run on through the whole snippet: parameters take 1 and 2, the instance name 3, the
  // ports 4 and 5. Names are padded within their own list, so clk gets one extra space to line up
  // with data.
  const world::World w = b.build({{"/ws/bus_pkg.sv", kItemsPackage}});
  using K = ast::ItemKind;
  // The localparam is no parameter of the instance.
  EXPECT_EQ(instance_snippet(w, 1, find_item(w, 1, "mod", K::Module)),
            "mod #(\n\t.WIDTH (${1:WIDTH}),\n\t.DEPTH (${2:8})\n) ${3:u_mod} (\n\t.clk  (${4:clk}),\n\t.data "
            "(${5:data})\n);");
  // Without parameters the "#(...)" part disappears and the instance name becomes stop 1. Without
  // ports the parentheses close on the same line.
  EXPECT_EQ(instance_snippet(w, 1, find_item(w, 1, "bare", K::Module)), "bare ${1:u_bare} ();");
  // The long name is written whole; the other is padded to 40.
  const std::string long_name = "this_is_a_very_long_port_name_of_more_than_forty_bytes";
  // The long name has 54 characters, so it gets no padding. For rst, 3 characters plus 37 spaces
  // make 40, and one more space precedes the parenthesis.
  EXPECT_EQ(instance_snippet(w, 1, find_item(w, 1, "wide", K::Module)),
            "wide ${1:u_wide} (\n\t." + long_name + " (${2:" + long_name + "}),\n\t.rst" + std::string(37, ' ') +
                " (${3:rst})\n);");
}

TEST(CompletionItems, SnippetLinesEscapeNamesAndValues) {
  WorldBuilder b;
  const world::World w = b.build({{"/ws/m.sv",
                                   "module esc #(parameter WIDTH = 8, parameter string TAG = \"a}b\") "
                                   "(input logic \\begin , input logic d$q);\nendmodule\n"}});
  const ast::Ast& ast = *world::unit(w, 1).ast;
  const ast::ItemId width = find_item(w, 1, "WIDTH");
  const ast::ItemId tag = find_item(w, 1, "TAG");
  // Both line builders share this counter: two parameters move it from 1 to 3, and the ports then
  // start at 3. The parameter call must therefore come first.
  std::uint32_t stop = 1;
  // With a width of 8, WIDTH gets three spaces of padding and TAG five, before the separating
  // space. The "}" in the value is escaped because it would otherwise end the placeholder.
  EXPECT_EQ(parameter_snippet_lines(ast, std::vector<ast::ItemId>{width, tag}, 8, stop),
            (std::vector<std::string>{"\t.WIDTH    (${1:8})", "\t.TAG      (${2:\"a\\}b\"})"}));
  EXPECT_EQ(stop, 3u);

  // A port named like a keyword is written escaped ("\begin "), and that
  // backslash escaped again for the snippet.
  const std::vector<ast::ItemId> ports{find_item(w, 1, "begin"), find_item(w, 1, "d$q")};
  // The width counts the text after snippet escaping: two backslashes, "begin" and the closing
  // space make 8, against 4 for the escaped d$q.
  EXPECT_EQ(escaped_names(ast, ports), 8u);
  EXPECT_EQ(port_snippet_lines(ast, ports, 8, stop),
            (std::vector<std::string>{"\t.\\\\begin  (${3:\\\\begin })", "\t.d\\$q     (${4:d\\$q})"}));
}

// Params tell two forms of macro apart: nullopt gives one used without parentheses, an empty list
// one called with "()".
MacroDefPtr completion_test_define(std::string_view name, std::optional<std::vector<std::string>> params, std::string body) {
  auto def = std::make_shared<MacroDef>();
  def->name = SmallStr(name);
  if (params) {
    // Makes the list present before filling it, so an empty one still differs from none.
    def->params.emplace();
    for (const std::string& p : *params) def->params->push_back({SmallStr(p), std::nullopt});
  }
  def->text = std::move(body);
  return def;
}

TEST(CompletionItems, MacroItems) {
  struct MacroCase {
    MacroDefPtr def;
    std::string insert;
    std::uint32_t format;
    std::string detail;
  };
  // Only LOG has tab stops, so only it uses the snippet format; NOW() stays plain text despite its
  // parentheses.
  const MacroCase cases[] = {
      {completion_test_define("DONE", std::nullopt, "1"), "DONE", kPlainTextFormat, "`define DONE"},
      {completion_test_define("LOG", std::vector<std::string>{"ID", "MSG"}, "$display(ID, MSG)"), "LOG(${1:ID}, ${2:MSG})",
       kSnippetFormat, "`define LOG(ID, MSG)"},
      {completion_test_define("NOW", std::vector<std::string>{}, "$time"), "NOW()", kPlainTextFormat, "`define NOW()"},
  };
  for (const MacroCase& c : cases) {
    const CompletionItem item = macro_item(*c.def);
    EXPECT_EQ(item.label, c.def->name.view());
    EXPECT_EQ(item.kind, 21u);
    EXPECT_EQ(item.insert_text, c.insert);
    EXPECT_EQ(item.insert_text_format, c.format);
    EXPECT_EQ(item.detail, c.detail);
    // The body appears only here, inside a code fence; the detail line stops after the name and
    // parameters.
    EXPECT_EQ(item.documentation, "```systemverilog\n" + c.def->text + "\n```");
  }
  // A body over 600 characters is cut with "..."; one of exactly 600 is not.
  EXPECT_EQ(macro_item(*completion_test_define("LONG", std::nullopt, std::string(601, 'x'))).documentation,
            "```systemverilog\n" + std::string(600, 'x') + "...\n```");
  EXPECT_EQ(macro_item(*completion_test_define("EVEN", std::nullopt, std::string(600, 'y'))).documentation,
            "```systemverilog\n" + std::string(600, 'y') + "\n```");
}

}  // namespace
}  // namespace zandrel::completion
