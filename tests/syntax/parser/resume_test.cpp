// A parse that goes on from a checkpoint of the previous parse of a unit
// gives the tree a parse from the start gives: same rows in every table,
// same problems, and the same checkpoints for the parse after it. The unit is
// a package that includes its class files (parameterized classes, fields
// made by macros, a covergroup), followed by an interface and a module with
// a generate loop; each case edits one file and parses the unit again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/memory_source.h"
#include "syntax/parser/parser.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::parser {
namespace {

const std::map<std::string, std::string> kResumeFiles = {
    {"/p/macros.svh",
     "`ifndef BUS_MACROS_SVH\n"
     "`define BUS_MACROS_SVH\n"
     "`define bus_field(T, NAME) rand T NAME;\n"
     "`define bus_utils(T) \\\n"
     "  typedef T this_type; \\\n"
     "  static function string type_name(); return `\"T`\"; endfunction\n"
     "`endif\n"},
    {"/p/item.svh",
     "class bus_item #(int WIDTH = 8) extends base_item;\n"
     "  `bus_field(bit [WIDTH-1:0], addr)\n"
     "  `bus_field(bit [WIDTH-1:0], data)\n"
     "  constraint c_addr { addr < 16; }\n"
     "  function new(string name = \"bus_item\");\n"
     "    super.new(name);\n"
     "  endfunction\n"
     "endclass\n"},
    {"/p/driver.svh",
     "class bus_driver extends base_driver #(bus_item #(16));\n"
     "  `bus_utils(bus_driver)\n"
     "  virtual bus_if.master vif;\n"
     "  task run_phase();\n"
     "    forever begin\n"
     "      @(posedge vif.clk);\n"
     "      vif.addr <= req.addr;\n"
     "    end\n"
     "  endtask\n"
     "endclass\n"},
    {"/p/monitor.svh",
     "class bus_monitor extends base_monitor;\n"
     "  `bus_utils(bus_monitor)\n"
     "  bus_item #(16) seen[$];\n"
     "  covergroup cg_addr with function sample(bit [15:0] a);\n"
     "    cp_addr: coverpoint a { bins low = {[0:15]}; }\n"
     "  endgroup\n"
     "  function void write(bus_item #(16) t);\n"
     "    seen.push_back(t);\n"
     "    cg_addr.sample(t.addr);\n"
     "  endfunction\n"
     "endclass\n"},
    {"/p/bus_pkg.sv",
     "`include \"macros.svh\"\n"
     "package bus_pkg;\n"
     "  import base_pkg::*;\n"
     "  typedef enum {READ, WRITE} op_e;\n"
     "  `include \"item.svh\"\n"
     "  `include \"driver.svh\"\n"
     "  `include \"monitor.svh\"\n"
     "  parameter int DEPTH = 4;\n"
     "endpackage\n"
     "interface bus_if(input logic clk);\n"
     "  logic [15:0] addr;\n"
     "  modport master(input clk, output addr);\n"
     "endinterface\n"
     "module bus_top;\n"
     "  logic clk;\n"
     "  logic [1:0] lane;\n"
     "  bus_if u_if(.clk(clk));\n"
     "  for (genvar i = 0; i < 2; i++) begin : g_lane\n"
     "    assign lane[i] = u_if.addr[i];\n"
     "  end\n"
     "endmodule\n"},
};

struct ResumeUnit {
  testing::MemorySource source;
  preproc::IncludeSettings settings;
  FileId root = 0;

  ResumeUnit() {
    for (const auto& [path, text] : kResumeFiles) source.add(path, text);
    root = source.file_id("/p/bus_pkg.sv");
  }
  std::vector<lexer::Token> tokens() { return preproc::preprocess(source, settings, root, {}).tokens; }
  // Replaces the first `from` in the file with `to`.
  void edit(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = *source.shared_text(source.file_id(path));
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    source.add(path, text);
  }
};

// A parse from the start with its checkpoints, kept as a log.
std::shared_ptr<ResumeLog> logged_parse(std::vector<lexer::Token> tokens, FileId root, ast::Ast& tree) {
  auto log = std::make_shared<ResumeLog>();
  tree = parse_tree(tokens, root, {}, &log->checkpoints);
  log->owned_tokens = std::move(tokens);
  return log;
}

std::string checkpoint_difference(const std::vector<Checkpoint>& a, const std::vector<Checkpoint>& b) {
  if (a.size() != b.size()) return "count " + std::to_string(a.size()) + " / " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Checkpoint& x = a[i];
    const Checkpoint& y = b[i];
    const bool same = x.pos == y.pos && x.seen == y.seen && x.sizes.items == y.sizes.items &&
                      x.sizes.references == y.sizes.references && x.sizes.problems == y.sizes.problems &&
                      x.sizes.checks == y.sizes.checks && x.sizes.assignments == y.sizes.assignments &&
                      x.package == y.package && x.root_children == y.root_children &&
                      x.package_children == y.package_children && x.block_counters == y.block_counters;
    if (!same) return "checkpoint " + std::to_string(i);
  }
  return {};
}

// The index of the first token that came from `file`.
std::size_t first_token_of(const std::vector<lexer::Token>& tokens, FileId file) {
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].span.file == file) return i;
  return tokens.size();
}

struct ResumeCase {
  const char* name;
  const char* path;
  const char* from;
  const char* to;
  bool resumes;  // a checkpoint past the first item is usable
};

TEST(ResumedParse, EqualsAParseFromTheStart) {
  const ResumeCase cases[] = {
      {"space before the first class keyword", "/p/driver.svh", "class bus_driver", " class bus_driver", true},
      {"statement in the middle of a class", "/p/driver.svh", "vif.addr <= req.addr;", "vif.addr <= req.addr + 1;",
       true},
      {"end label of the last class", "/p/monitor.svh", "endclass\n", "endclass : bus_monitor\n", true},
      {"endclass deleted", "/p/item.svh", "endclass\n", "\n", true},
      {"macro argument", "/p/item.svh", "bit [WIDTH-1:0], data)", "bit [WIDTH-1:0], datum)", true},
      {"class added", "/p/monitor.svh", "endclass\n", "endclass\nclass bus_env; bus_monitor mon; endclass\n", true},
      {"unterminated declaration", "/p/driver.svh", "virtual bus_if.master vif;", "virtual bus_if.master vif",
       true},
      {"module after the package", "/p/bus_pkg.sv", "assign lane[i]", "assign lane[i+0]", true},
      {"package name", "/p/bus_pkg.sv", "package bus_pkg;", "package bus_pkg2;", false},
  };
  for (const ResumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeUnit unit;
    ast::Ast before;
    const std::shared_ptr<ResumeLog> log = logged_parse(unit.tokens(), unit.root, before);
    ASSERT_GE(log->checkpoints.size(), 8u);

    unit.edit(c.path, c.from, c.to);
    const std::vector<lexer::Token> tokens = unit.tokens();
    std::vector<Checkpoint> full_checkpoints;
    const ast::Ast full = parse_tree(tokens, unit.root, {}, &full_checkpoints);
    const std::optional<std::size_t> at = usable_checkpoint(*log, tokens);
    ASSERT_EQ(at.has_value(), c.resumes);
    if (!at) continue;

    std::vector<Checkpoint> resumed_checkpoints;
    const ast::Ast resumed = parse_tree_from(tokens, unit.root, {}, before, *log, *at, &resumed_checkpoints);
    std::string difference;
    EXPECT_TRUE(same_tables(full, resumed, &difference)) << difference;
    EXPECT_EQ(checkpoint_difference(full_checkpoints, resumed_checkpoints), "");
    // The checkpoint read nothing the edit changed.
    const std::vector<lexer::Token> old_tokens(log->tokens().begin(), log->tokens().end());
    for (std::size_t i = 0; i < log->checkpoints[*at].seen; ++i) ASSERT_EQ(old_tokens[i], tokens[i]) << i;
  }
}

TEST(ResumedParse, StartsAtTheItemOfTheEditedFile) {
  // An edit inside the driver class resumes at the item boundary just before
  // it: the classes before are taken, not parsed.
  ResumeUnit unit;
  ast::Ast before;
  const std::shared_ptr<ResumeLog> log = logged_parse(unit.tokens(), unit.root, before);
  unit.edit("/p/driver.svh", "vif.addr <= req.addr;", "vif.addr <= req.data;");
  const std::vector<lexer::Token> tokens = unit.tokens();
  const std::optional<std::size_t> at = usable_checkpoint(*log, tokens);
  ASSERT_TRUE(at.has_value());
  const Checkpoint& c = log->checkpoints[*at];
  EXPECT_EQ(c.pos, first_token_of(tokens, unit.source.file_id("/p/driver.svh")));
  EXPECT_NE(c.package, ast::kNoItem);
  EXPECT_EQ(before.items[c.package].name, "bus_pkg");
}

TEST(ResumedParse, TakesTheRowsAfterTheEditFromThePreviousTree) {
  // Once the parse is back in step with the previous one (same state, same
  // tokens on), the previous tree's rows are taken: a mark put on an item of
  // the previous tree shows which items were taken and which parsed again.
  struct TailCase {
    const char* name;
    const char* path;
    const char* from;
    const char* to;
    const char* marked;  // the item marked in the previous tree
    bool taken;
  };
  const TailCase cases[] = {
      {"second class after the edited one", "/p/item.svh", "addr < 16;", "addr < 16 + 1;", "bus_monitor", true},
      // The boundary before it follows the edited file's last token, which
      // moved: the parse may look back at it.
      {"class right after the edited one", "/p/item.svh", "addr < 16;", "addr < 16 + 1;", "bus_driver", false},
      {"the edited class", "/p/driver.svh", "vif.addr <= req.addr;", "vif.addr <= req.data + 1;", "bus_driver",
       false},
      {"module after the package", "/p/monitor.svh", "seen.push_back(t);", "seen.push_front(t);", "bus_top", true},
      {"the edited module", "/p/bus_pkg.sv", "assign lane[i]", "assign lane[i+0]", "bus_top", false},
      {"a class after a class whose end was deleted", "/p/item.svh", "endclass\n", "\n", "bus_monitor", false},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeUnit unit;
    ast::Ast before;
    const std::shared_ptr<ResumeLog> log = logged_parse(unit.tokens(), unit.root, before);
    const auto marked = std::find_if(before.items.begin(), before.items.end(),
                                     [&](const ast::Item& it) { return it.name == c.marked; });
    ASSERT_NE(marked, before.items.end());
    const auto id = static_cast<std::size_t>(marked - before.items.begin());
    before.items[id].set_value_text(SmallStr("mark"));

    unit.edit(c.path, c.from, c.to);
    const std::vector<lexer::Token> tokens = unit.tokens();
    const std::optional<std::size_t> at = usable_checkpoint(*log, tokens);
    ASSERT_TRUE(at.has_value());
    ast::Ast resumed = parse_tree_from(tokens, unit.root, {}, before, *log, *at);
    const ast::Ast full = parse_tree(tokens, unit.root, {});
    const bool carried = id < resumed.items.size() && resumed.items[id].value_text() == "mark";
    EXPECT_EQ(carried, c.taken);
    // Apart from the mark, the tree is the one a parse from the start gives.
    if (carried) resumed.items[id].set_value_text(full.items[id].value_text());
    std::string difference;
    EXPECT_TRUE(same_tables(full, resumed, &difference)) << difference;
  }
}

TEST(ResumedParse, KeepsThePreviousNameTablesWhenNoDeclarationChanged) {
  // The previous tree's name index and file items serve the new tree when
  // the parse got back in step and the items it made anew declare the same
  // names in the same scopes.
  struct NameCase {
    const char* name;
    const char* path;
    const char* from;
    const char* to;
    bool kept;
  };
  const NameCase cases[] = {
      {"statement in a task", "/p/driver.svh", "vif.addr <= req.addr;", "vif.addr <= req.data + 1;", true},
      {"constraint expression", "/p/item.svh", "addr < 16;", "addr < 16 + 1;", true},
      {"field renamed", "/p/driver.svh", "bus_if.master vif;", "bus_if.master vif2;", false},
      {"class added", "/p/monitor.svh", "endclass\n", "endclass\nclass bus_env; bus_monitor mon; endclass\n", false},
      {"covergroup renamed", "/p/monitor.svh", "covergroup cg_addr", "covergroup cg_address", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResumeUnit unit;
    ast::Ast before;
    const std::shared_ptr<ResumeLog> log = logged_parse(unit.tokens(), unit.root, before);
    ast::build_name_index(before);
    unit.edit(c.path, c.from, c.to);
    const std::vector<lexer::Token> tokens = unit.tokens();
    const std::optional<std::size_t> at = usable_checkpoint(*log, tokens);
    ASSERT_TRUE(at.has_value());
    bool same_names = !c.kept;
    const ast::Ast resumed = parse_tree_from(tokens, unit.root, {}, before, *log, *at, nullptr, 0, &same_names);
    EXPECT_EQ(same_names, c.kept);
    ast::Ast full = parse_tree(tokens, unit.root, {});
    ast::build_name_index(full);
    EXPECT_EQ(ast::same_name_tables(full, before), c.kept);
  }
}

TEST(ResumedParse, ChainsAcrossEdits) {
  // Typing in one file, then in another: each parse goes on from the
  // checkpoints of the one before, which itself went on from a checkpoint.
  ResumeUnit unit;
  ast::Ast tree;
  std::shared_ptr<ResumeLog> log = logged_parse(unit.tokens(), unit.root, tree);
  const ResumeCase edits[] = {
      {"driver", "/p/driver.svh", "req.addr;", "req.addr ;", true},
      {"monitor", "/p/monitor.svh", "seen.push_back(t);", "seen.push_back(t); seen.pop_front();", true},
      {"driver again", "/p/driver.svh", "vif.clk", "vif.clock", true},
      {"item", "/p/item.svh", "addr < 16", "addr < 32", true},
  };
  for (const ResumeCase& e : edits) {
    SCOPED_TRACE(e.name);
    unit.edit(e.path, e.from, e.to);
    std::vector<lexer::Token> tokens = unit.tokens();
    const std::optional<std::size_t> at = usable_checkpoint(*log, tokens);
    ASSERT_TRUE(at.has_value());
    auto next = std::make_shared<ResumeLog>();
    ast::Ast resumed = parse_tree_from(tokens, unit.root, {}, tree, *log, *at, &next->checkpoints);
    std::string difference;
    EXPECT_TRUE(same_tables(parse_tree(tokens, unit.root, {}), resumed, &difference)) << difference;
    next->owned_tokens = std::move(tokens);
    log = std::move(next);
    tree = std::move(resumed);
  }
}

TEST(ResumedParse, TreesThatDifferAreToldApart) {
  // The comparison the resumed parse is checked with finds a changed span,
  // a missing row and a changed child list.
  ResumeUnit unit;
  const std::vector<lexer::Token> tokens = unit.tokens();
  const ast::Ast tree = parse_tree(tokens, unit.root, {});
  std::string difference;
  ASSERT_TRUE(same_tables(tree, parse_tree(tokens, unit.root, {}), &difference)) << difference;

  ast::Ast span = parse_tree(tokens, unit.root, {});
  span.items[3].span.end += 1;
  EXPECT_FALSE(same_tables(tree, span, &difference));
  EXPECT_EQ(difference.rfind("item 3: span", 0), 0u) << difference;

  ast::Ast rows = parse_tree(tokens, unit.root, {});
  rows.references.pop_back();
  EXPECT_FALSE(same_tables(tree, rows, &difference));

  ast::Ast children = parse_tree(tokens, unit.root, {});
  children.items[0].children.pop_back();
  EXPECT_FALSE(same_tables(tree, children, &difference));
  EXPECT_EQ(difference.rfind("item 0: children", 0), 0u) << difference;
}

}  // namespace
}  // namespace zandrel::parser
