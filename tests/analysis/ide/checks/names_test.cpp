// The names that the entries of an argument or port list declare.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/ide/brackets.h"
#include "analysis/ide/checks/checks.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/ide/loaded_folder.h"

#include "../../../../bench/synthetic_project.h"

namespace zandrel::checks {
namespace {

// The names of the list that opens the text.
std::vector<std::string> names_of_list(std::string_view list) {
  const std::vector<lexer::Token> tokens = lexer::lex(list, 1);
  const ide::ArgumentSplit split = ide::split_arguments(tokens, 0);
  EXPECT_TRUE(split.closed) << list;
  return argument_names(tokens, split.arguments);
}

TEST(ArgumentNames, OneNamePerEntry) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* list;
    Names names;
  };
  const std::vector<Case> cases = {
      // A declaration, one sharing it with a default, and a named connection.
      {"(input logic [7:0] a, b = 1, .c(x))", {"a", "b", ""}},
      {"({a, b})", {""}},
      {"(a, , b)", {"a", "", "b"}},
      // Unpacked dimensions after the name, an expression in a packed range.
      {"(input logic [$clog2(DEPTH)-1:0] ptr [4], output bit done)", {"ptr", "done"}},
      // The default ends the walk, whatever names it holds.
      {"(uvm_phase phase = null, string name = get_name())", {"phase", "name"}},
      // A parameterized type: the value list adds no depth, the last
      // identifier wins.
      {"(input bus_cfg #(.W(W_BUS)) cfg, virtual bus_if.mon vif)", {"cfg", "vif"}},
      // Parentheses do not count for depth: b stands at depth 0.
      {"(int a (b))", {"b"}},
      // No identifier at depth 0: an interface port without a name, keywords.
      {"(input logic [N-1:0])", {""}},
      {"(.*)", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(names_of_list(c.list), c.names) << c.list;
}

TEST(ArgumentNames, RangesAreReadInsideTheFullTokenList) {
  const std::vector<lexer::Token> tokens = lexer::lex("task send(input int id, output bit ok);", 1);
  const std::vector<ide::ArgumentRange> ranges = {{3, 6}, {7, 10}, {5, 5}};
  EXPECT_EQ(argument_names(tokens, ranges), (std::vector<std::string>{"id", "ok", ""}));
}

// Over every module of the generated corpus, the header port list gives the
// names of the module's port items, in order.
TEST(ArgumentNames, CorpusModuleHeadersNameTheirPorts) {
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-argument-names-corpus").string();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  std::size_t modules = 0;
  std::size_t ports = 0;
  for (world::UnitId u = 1; u < w.units.size(); ++u) {
    if (!w.units[u]) continue;
    const ast::Ast& ast = *w.units[u]->ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
      const ast::Item& module = ast.items[i];
      if (module.kind != ast::ItemKind::Module) continue;
      const vfs::TokenList tokens = world::file_tokens(w, module.name_span.file);
      ASSERT_TRUE(tokens);
      const std::vector<lexer::Token>& t = *tokens;
      const std::optional<std::size_t> name = instances::find_name_token(t, module.name_span);
      ASSERT_TRUE(name) << module.name.view();
      std::size_t at = instances::skip_imports(t, *name);
      if (at + 1 < t.size() && t[at].view() == "#" && t[at + 1].view() == "(") at = ide::skip_brackets(t, at + 1);
      std::vector<std::string> expected;
      for (const ast::ItemId port : instances::collect_port_items(w, u, i))
        expected.emplace_back(ast.items[port].name.view());
      ++modules;
      if (at >= t.size() || t[at].view() != "(") {
        EXPECT_TRUE(expected.empty()) << module.name.view();
        continue;
      }
      const ide::ArgumentSplit split = ide::split_arguments(t, at);
      ASSERT_TRUE(split.closed) << module.name.view();
      EXPECT_EQ(argument_names(t, split.arguments), expected) << module.name.view();
      ports += expected.size();
    }
  }
  EXPECT_GT(modules, 10u);
  EXPECT_GT(ports, 50u);
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::checks
