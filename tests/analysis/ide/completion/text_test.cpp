// The text helpers of completion and signature help: the label filter,
// snippet escaping, item kinds, signature records, shortening and the child
// selections of subroutines and elements.
#include <gtest/gtest.h>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::completion {
namespace {

using diagnostics::testing::Fixture;

// Containment needs at least three typed characters: "ful" is found inside get_full_name, but "fu"
// starts neither the label nor its initials g, f, n and is refused. "x" is too short to be
// contained in "__x" and matches only as the initial of the last piece.
TEST(CompletionText, LabelFilter) {
  const struct {
    std::string_view label;
    std::string_view typed;
    bool matches;
  } cases[] = {
      {"uvm_config_db", "ucd", true},   // initials
      {"uvm_config_db", "CONF", true},  // containment, case folded
      {"uvm_config_db", "cd", false},   // too short to be contained, not the initials' start
      {"uvm_config_db", "UVM_C", true}, // prefix
      {"uvm_config_db", "ucdx", false},
      {"__x", "x", true},  // empty pieces have no initial
      {"get_full_name", "gfn", true},
      {"get_full_name", "ful", true},
      {"get_full_name", "fu", false},
      {"anything", "", true},
      {"", "", true},
      {"\xC3\x89tat_x", "\xC3\x89x", true},   // a multi-byte initial is taken whole
      {"\xC3\x89tat", "\xC3\xA9t", false},    // only ASCII letters are folded
  };
  for (const auto& c : cases) EXPECT_EQ(label_matches(c.label, c.typed), c.matches) << c.label << " / " << c.typed;
}

TEST(CompletionText, SnippetEscapesAndShortening) {
  // A backslash, a dollar sign and a closing brace each get a backslash in front, so these three
  // characters become six.
  EXPECT_EQ(escape_snippet("\\$}"), "\\\\\\$\\}");
  // Only the closing brace changes here; the opening brace, the quotes, the parentheses and the
  // backquote stay bare.
  EXPECT_EQ(escape_snippet("`uvm_info(get_type_name(), {\"x\"}, UVM_LOW)"),
            "`uvm_info(get_type_name(), {\"x\"\\}, UVM_LOW)");

  // The dots come on top of the limit: 601 characters give 600 plus three, while a text of exactly
  // 600 is left whole.
  EXPECT_EQ(shorten(std::string(601, 'a'), 600), std::string(600, 'a') + "...");
  EXPECT_EQ(shorten(std::string(600, 'a'), 600), std::string(600, 'a'));
  std::string wide;
  for (int i = 0; i < 400; ++i) wide += "\xC3\xA9";
  // The limit counts characters, not bytes: 400 two-byte characters take 800 bytes and still fit
  // in 600. The cut below falls between two characters for the same reason.
  EXPECT_EQ(shorten(wide, 600), wide);
  EXPECT_EQ(shorten(wide, 2), "\xC3\xA9\xC3\xA9...");
}

TEST(CompletionText, SignatureHelpCountsUtf16Units) {
  const std::vector<std::string> two = {"int a", "int b"};
  const SignatureHelp help = signature_help_of("f", two, 1, std::nullopt);
  ASSERT_EQ(help.signatures.size(), 1u);
  const SignatureInformation& s = help.signatures[0];
  EXPECT_EQ(s.label, "f(int a, int b)");
  // Parameter labels are half-open ranges into the label. "f(" takes two units, so "int a" runs
  // from 2 to 7; the separator takes two more, so "int b" runs from 9 to 14.
  EXPECT_EQ(s.parameters, (std::vector<ParameterInformation>{{{2, 7}}, {{9, 14}}}));
  EXPECT_EQ(s.active_parameter, 1u);
  EXPECT_EQ(help.active_parameter, 1u);
  EXPECT_EQ(help.active_signature, 0u);
  EXPECT_EQ(s.documentation, std::nullopt);

  // A character outside the basic plane counts two units, a two-byte one one.
  const std::vector<std::string> wide = {"string \xF0\x9F\x98\x80", "int \xC3\xA9"};
  const SignatureHelp w = signature_help_of("g\xF0\x9F\x98\x80", wide, 0, "Sends one *item*.");
  // "g", the two units of the emoji and "(" put the first parameter at 4, and its 7 + 2 units end
  // at 13. After the separator the second runs from 15 to 20: five units, although it has six
  // bytes.
  EXPECT_EQ(w.signatures[0].parameters, (std::vector<ParameterInformation>{{{4, 13}}, {{15, 20}}}));
  EXPECT_EQ(w.signatures[0].documentation, "Sends one *item*.");

  EXPECT_EQ(signature_help_of("new", {}, 0, std::nullopt).signatures[0].label, "new()");
}

// Two classes of a small agent package and the module they drive.
constexpr std::string_view kKindSource =
    "package agent_pkg;\n"
    "  function automatic int clog(int n); return n; endfunction\n"
    "  class seq_item #(type T = int, localparam type U = bit, parameter int N = 2, localparam int M = 3);\n"
    "    rand T payload;\n"
    "    constraint c_small { payload < 10; }\n"
    "    function new(string name = \"seq_item\"); endfunction\n"
    "    task send(input T value, output bit ok); endtask\n"
    "    typedef enum {READ, WRITE} op_e;\n"
    "  endclass\n"
    "endpackage\n"
    "interface bus_if(input logic clk); logic valid; modport mon(input valid); endinterface\n"
    "module top #(parameter int W = 8, localparam int D = 2) (input logic clk, output logic [W-1:0] q);\n"
    "  logic [W-1:0] r;\n"
    "  wire w;\n"
    "  genvar gi;\n"
    "  bus_if bus(clk);\n"
    "endmodule\n";

TEST(CompletionText, ItemKindsAndChildSelections) {
  Fixture f;
  const world::World w = f.build({{"/ws/agent.sv", std::string(kKindSource)}});
  const ast::Ast& ast = *world::unit(w, 1).ast;
  // A miss is recorded as a failure but does not stop the test: the first item is returned so that
  // the reference stays valid and the remaining cases still run.
  const auto find = [&](std::string_view name, ast::ItemKind kind) -> const ast::Item& {
    for (const ast::Item& item : ast.items)
      if (item.name == name && item.kind == kind) return item;
    ADD_FAILURE() << name;
    return ast.items[0];
  };
  // Looks at the direct parent only. It settles the kind where the item kind alone cannot: payload
  // and r are both Variable, but the class member gives 5 and the module's variable 6.
  const auto is_member = [&](const ast::Item& item) {
    const ast::ItemKind parent = ast.items[item.parent].kind;
    return parent == ast::ItemKind::Class || parent == ast::ItemKind::InterfaceClass;
  };
  using K = ast::ItemKind;
  const struct {
    std::string_view name;
    K kind;
    std::uint32_t want;
  } cases[] = {
      {"new", K::Function, 4},   {"clog", K::Function, 3},     {"send", K::Task, 2},
      {"payload", K::Variable, 5}, {"r", K::Variable, 6},      {"seq_item", K::Class, 7},
      {"agent_pkg", K::Package, 9}, {"top", K::Module, 9},     {"bus_if", K::Interface, 8},
      {"mon", K::Modport, 8},    {"c_small", K::Constraint, 10}, {"op_e", K::Typedef, 22},
      {"READ", K::EnumItem, 20}, {"W", K::Parameter, 21},      {"D", K::Localparam, 21},
      {"T", K::TypeParameter, 22}, {"w", K::Net, 6},           {"q", K::Port, 6},
      {"value", K::Argument, 6}, {"gi", K::Genvar, 6},         {"bus", K::Instance, 6},
  };
  for (const auto& c : cases) {
    const ast::Item& item = find(c.name, c.kind);
    EXPECT_EQ(item_kind(item, is_member(item)), c.want) << c.name;
  }

  const auto names = [&](const std::vector<ast::ItemId>& ids) {
    std::vector<std::string> out;
    for (const ast::ItemId id : ids) out.emplace_back(ast.items[id].name.view());
    return out;
  };
  const ast::Item& item_class = find("seq_item", K::Class);
  // Localparams are dropped, and types and values are kept alike in declaration order: T, U, N, M
  // becomes T, N.
  EXPECT_EQ(names(collect_parameters(ast, item_class.children)), (std::vector<std::string>{"T", "N"}));
  const ast::Item& top = find("top", K::Module);
  EXPECT_EQ(names(collect_parameters(ast, top.children)), (std::vector<std::string>{"W"}));
  // The same child list also yielded the parameters, so port_items has to pass over W here.
  EXPECT_EQ(names(port_items(ast, top.children)), (std::vector<std::string>{"clk", "q"}));
  EXPECT_EQ(names(argument_items(ast, find("send", K::Task).children)), (std::vector<std::string>{"value", "ok"}));
}

}  // namespace
}  // namespace zandrel::completion
