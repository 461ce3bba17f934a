// The whole front end, preprocessor then parser, over the benchmark project
// and over a hand-written UVM-style testbench (classes built with macros,
// sequences, properties, covergroups, constraints, assertions, binds): every
// unit must come through without a preprocessor or syntax problem, and the
// constructs must leave the items and rows the analyses read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/memory_source.h"
#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/parser/helpers.h"
#include "syntax/preproc/preproc.h"

// The benchmark project's generator; its definitions are compiled into this
// test program by the robustness test.
#include "../../../bench/synthetic_project.h"

namespace zandrel::parser {
namespace {

using namespace test;

namespace fs = std::filesystem;

// Reads in binary mode so the text keeps its exact bytes and line endings, which the offsets in
// problem spans count. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const fs::path kUvmFixtures = fs::path(ZANDREL_FIXTURES) / "uvm";

// Both stages are kept together because each has its own problem list, and a unit passes only when
// both lists are empty.
struct UnitResult {
  preproc::Preprocessed pre;
  ast::Ast ast;
};

// The same unit id goes to both stages. `incoming` holds the macros defined before the unit's
// first line: the fixture tests pass an empty table, the benchmark test the table of its shared
// header.
UnitResult run_front_end(testing::MemorySource& source, const preproc::IncludeSettings& settings, FileId unit,
                         const MacroTable& incoming) {
  UnitResult out;
  out.pre = preproc::preprocess(source, settings, unit, incoming);
  out.ast = parse_unit(out.pre.tokens, unit);
  return out;
}

// Every problem of a unit with the text around it, for a readable failure.
std::string describe_problems(testing::MemorySource& source, const UnitResult& r) {
  std::string out;
  // The text is looked up by the file of the span, not by the unit, so a problem located in
  // another file is shown with that file's text.
  auto describe = [&](const Problem& pr) {
    const auto text = source.shared_text(pr.span.file);
    std::string context;
    // A start equal to the size is still valid for substr, which throws only beyond it.
    if (text && pr.span.start <= text->size()) {
      // The window is 80 characters, beginning 40 before the problem: start 100 shows 60 to 139,
      // start 10 shows 0 to 79. The test before the subtraction keeps the unsigned value from
      // wrapping.
      const std::size_t from = pr.span.start >= 40 ? pr.span.start - 40 : 0;
      context = text->substr(from, 80);
      // Newlines become spaces so that each problem's context stays on one line of the failure
      // message.
      std::replace(context.begin(), context.end(), '\n', ' ');
    }
    out += source.path(pr.span.file) + "@" + std::to_string(pr.span.start) + ": " + std::string(pr.code) + " " +
           pr.message + " [" + context + "]\n";
  };
  for (const auto& pr : r.pre.problems) describe(pr);
  for (const auto& pr : r.ast.problems) describe(pr);
  return out;
}

// Searches the flat item list, so nested items are found whatever their parent. The pointers lead
// into `ast.items`: the tree must outlive the result and its list must not grow meanwhile.
std::vector<const ast::Item*> items_of_kind(const ast::Ast& ast, ItemKind kind) {
  std::vector<const ast::Item*> out;
  for (const auto& item : ast.items)
    if (item.kind == kind) out.push_back(&item);
  return out;
}

std::size_t count_checks(const ast::Ast& ast, ast::CheckKind kind) {
  // count_if returns a signed difference; the cast lets callers compare with unsigned literals
  // without a sign warning.
  return static_cast<std::size_t>(
      std::count_if(ast.checks.begin(), ast.checks.end(), [&](const ast::CheckRow& r) { return r.kind == kind; }));
}

// GoogleTest builds a new fixture object for each test, so SetUp loads the directory again and no
// test sees another's sources.
class UvmFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator(kUvmFixtures)) {
      const std::string name = entry.path().filename().string();
      // Files of any extension are added under the include folder set below, but only those ending
      // in ".sv" become units to be parsed on their own.
      const FileId id = source.add("/uvm/" + name, read_file(entry.path()));
      if (entry.path().extension() == ".sv") units.emplace_back(name, id);
    }
    // A directory iterator gives no fixed order; sorting by name makes the order of failures
    // repeatable.
    std::sort(units.begin(), units.end());
    settings.include_dirs = {"/uvm"};
    settings.project_folder = "/uvm";
  }

  // Runs the front end afresh on each call. An unknown name is recorded with ADD_FAILURE, because
  // the ASSERT macros cannot be used in a function that returns a value; the caller then goes on
  // with an empty result.
  UnitResult unit(std::string_view name) {
    for (const auto& [n, id] : units)
      if (n == name) return run_front_end(source, settings, id, MacroTable{});
    ADD_FAILURE() << "no fixture " << name;
    return {};
  }

  testing::MemorySource source;
  preproc::IncludeSettings settings;
  std::vector<std::pair<std::string, FileId>> units;
};

TEST_F(UvmFixtures, EveryUnitParsesWithoutProblems) {
  // Without this lower bound an empty fixture folder would let the loop below pass without
  // checking anything.
  ASSERT_GE(units.size(), 3u);
  for (const auto& [name, id] : units) {
    const UnitResult r = run_front_end(source, settings, id, MacroTable{});
    EXPECT_TRUE(r.pre.problems.empty() && r.ast.problems.empty()) << name << "\n" << describe_problems(source, r);
    // An empty tree has no problems either, so the item count shows that the unit really left
    // declarations behind.
    EXPECT_GT(r.ast.items.size(), 1u) << name;
  }
}

TEST_F(UvmFixtures, PackageClassesAndTheirMembers) {
  const UnitResult r = unit("bus_pkg.sv");
  const ast::Ast& ast = r.ast;
  const ast::Item* item = find_item(ast, "bus_item", ItemKind::Class);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->base()->text, "uvm_sequence_item");
  // Constraints, including the prototype completed outside the class.
  std::vector<std::string> constraints;
  // Children are ids into `ast.items`. Comparing the whole list of names also fixes their order,
  // so a reordered or extra constraint fails too.
  for (ItemId id : item->children)
    if (ast.items[id].kind == ItemKind::Constraint) constraints.push_back(std::string(ast.items[id].name.view()));
  EXPECT_EQ(constraints, (std::vector<std::string>{"c_size", "c_addr", "c_kind", "c_data", "c_unique", "c_ext"}));
  // Counted over the whole unit, not just the children of the class, so the completion is found
  // wherever its item hangs.
  const auto all = items_of_kind(ast, ItemKind::Constraint);
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const ast::Item* c) { return (c->flags & ast::ItemFlags::kOutOfBlock) != 0; }),
            1);
  // Methods written by the registration macros are members, marked as not
  // written at this place.
  const ast::Item* get_type = nullptr;
  for (ItemId id : item->children)
    if (ast.items[id].name == "get_type") get_type = &ast.items[id];
  ASSERT_NE(get_type, nullptr);
  EXPECT_EQ(get_type->flags & ast::ItemFlags::kNotInSource, ast::ItemFlags::kNotInSource);
  // The analysis imp class made by a macro, the interface class and the
  // parameterised virtual base.
  EXPECT_NE(find_item(ast, "uvm_analysis_imp_expected", ItemKind::Class), nullptr);
  EXPECT_NE(find_item(ast, "bus_checker_if", ItemKind::InterfaceClass), nullptr);
  const ast::Item* agent_base = find_item(ast, "bus_agent_base", ItemKind::Class);
  ASSERT_NE(agent_base, nullptr);
  // Compares the whole flag word, unlike the masked tests around it: any further flag on this
  // class would fail here.
  EXPECT_EQ(agent_base->flags, ast::ItemFlags::kVirtual);
  const ast::Item* sb = find_item(ast, "bus_scoreboard", ItemKind::Class);
  ASSERT_EQ(sb->extra_bases().size(), 1u);
  EXPECT_EQ(sb->extra_bases()[0].text, "bus_checker_if");

  // Covergroups: the sampled argument, coverpoints, the cross and the event.
  const ast::Item* cg = find_item(ast, "cg_bus", ItemKind::Covergroup);
  ASSERT_NE(cg, nullptr);
  ASSERT_FALSE(cg->children.empty());
  // The sampled argument must be the first child, ahead of the coverpoints.
  const ast::Item& t = ast.items[cg->children[0]];
  EXPECT_EQ(t.name, "t");
  EXPECT_EQ(t.kind, ItemKind::Argument);
  EXPECT_NE(t.flags & ast::ItemFlags::kSampleArgument, 0u);
  EXPECT_EQ(items_of_kind(ast, ItemKind::Coverpoint).size(), 3u);
  EXPECT_EQ(items_of_kind(ast, ItemKind::Cross).size(), 1u);
  // Check rows are counted apart from items: five coverpoint rows stand against three coverpoint
  // items, so a row does not imply an item of its own.
  EXPECT_EQ(count_checks(ast, ast::CheckKind::Coverpoint), 5u);
  EXPECT_EQ(count_checks(ast, ast::CheckKind::Cross), 1u);
  EXPECT_EQ(count_checks(ast, ast::CheckKind::CovergroupEvent), 1u);
}

TEST_F(UvmFixtures, InterfaceAssertionsAndClocking) {
  const UnitResult r = unit("bus_if.sv");
  const ast::Ast& ast = r.ast;
  EXPECT_EQ(items_of_kind(ast, ItemKind::ClockingBlock).size(), 2u);
  EXPECT_EQ(items_of_kind(ast, ItemKind::Modport).size(), 3u);
  EXPECT_EQ(items_of_kind(ast, ItemKind::Sequence).size(), 2u);
  EXPECT_EQ(items_of_kind(ast, ItemKind::Property).size(), 2u);
  EXPECT_EQ(count_checks(ast, ast::CheckKind::ClockingBlock), 2u);
  EXPECT_EQ(count_checks(ast, ast::CheckKind::DefaultClocking), 1u);
  EXPECT_EQ(count_checks(ast, ast::CheckKind::DefaultDisable), 1u);
  EXPECT_EQ(count_checks(ast, ast::CheckKind::Assert), 4u);
  EXPECT_EQ(count_checks(ast, ast::CheckKind::Cover), 1u);
  // The assertion written by a macro keeps its clock and reset sections.
  bool macro_assertion = false;
  for (const auto& row : ast.checks) {
    if (row.label != SmallStr("a_kind_known")) continue;
    macro_assertion = true;
    std::vector<ast::SectionRole> roles;
    for (const auto& s : row.sections) roles.push_back(s.role);
    // The order counts as well as the presence: clocking event, then disable condition, then body.
    EXPECT_EQ(roles, (std::vector<ast::SectionRole>{ast::SectionRole::ClockingEvent, ast::SectionRole::DisableIff,
                                                    ast::SectionRole::Body}));
  }
  EXPECT_TRUE(macro_assertion);
}

TEST_F(UvmFixtures, TopBindsAssignsAndExports) {
  const UnitResult r = unit("tb_top.sv");
  const ast::Ast& ast = r.ast;
  ASSERT_EQ(ast.bind_targets.size(), 2u);
  // Targets are expected in this order, and a hierarchical target keeps its full dotted path as
  // one text.
  EXPECT_EQ(ast.bind_targets[0].target, "dut");
  EXPECT_EQ(ast.bind_targets[1].target, "tb_top.u_dut");
  EXPECT_EQ(ast.bind_instances[0].paths, (std::vector<SmallStr>{SmallStr("u_dut")}));
  const ast::Item* pkg = find_item(ast, "tb_cfg_pkg", ItemKind::Package);
  ASSERT_NE(pkg, nullptr);
  EXPECT_EQ(pkg->exports().size(), 2u);
  // The list holds assignments of several kinds, so filtering by kind keeps the others out of the
  // four.
  EXPECT_EQ(std::count_if(ast.assignments.begin(), ast.assignments.end(),
                          [](const ast::AssignmentRow& a) { return a.kind == ast::AssignmentKind::Continuous; }),
            4);
}

// Every unit of the benchmark project, preprocessed as a build would (units
// start from the table of the shared macro header).
TEST(FrontEnd, BenchmarkProjectParsesWithoutProblems) {
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  const bench::SyntheticProject project = bench::generate_project(options);
  testing::MemorySource source;
  std::vector<FileId> units;
  for (const auto& f : project.files) {
    const FileId id = source.add("/proj/" + f.path, f.text);
    // A ".svh" name does not end with ".sv", so headers are added as sources but are not parsed as
    // units.
    if (f.path.ends_with(".sv")) units.push_back(id);
  }
  // Added before any preprocessing starts, so that an include of this header can be resolved from
  // the project folder.
  source.add("/proj/uvm_macros.svh", read_file(kUvmFixtures / "uvm_macros.svh"));
  preproc::IncludeSettings settings;
  settings.include_dirs = {"/proj"};
  settings.project_folder = "/proj";
  // The shared header is preprocessed once from an empty table and only its resulting macros are
  // kept. Each unit below starts from this same constant table, so definitions made in one unit do
  // not reach the next.
  const MacroTable incoming =
      preproc::preprocess(source, settings, source.file_id("/proj/common/bench_common.svh"), {}).macro_table;

  ASSERT_GT(units.size(), 10u);
  // Summed over the units, since a single unit need not contain a class or a covergroup; the
  // totals show that such constructs reached the tree and were not silently passed over.
  std::size_t classes = 0;
  std::size_t covergroups = 0;
  for (FileId unit : units) {
    const UnitResult r = run_front_end(source, settings, unit, incoming);
    EXPECT_TRUE(r.pre.problems.empty() && r.ast.problems.empty())
        << source.path(unit) << "\n"
        << describe_problems(source, r);
    classes += items_of_kind(r.ast, ItemKind::Class).size();
    covergroups += items_of_kind(r.ast, ItemKind::Covergroup).size();
  }
  EXPECT_GT(classes, 0u);
  EXPECT_GT(covergroups, 0u);
}

}  // namespace
}  // namespace zandrel::parser
