// No false alarms on valid code: a UVM-style testbench and design over a
// small UVM-like base library, and every file of the generated benchmark
// corpus, give no undeclared-name, missing-member or non-existing-element
// problem.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "analysis/ide/diagnostics.h"
#include "diagnostics_fixture.h"
#include "project/project.h"

// The benchmark corpus generator, compiled into this test program.
#include "../../../bench/synthetic_project.cpp"

namespace zandrel::diagnostics {
namespace {

bool is_name_problem(const Problem& p) {
  return p.code == UNDECLARED_IDENTIFIER || p.code == NOT_A_MEMBER || p.code == NON_EXISTING_TYPE ||
         p.code == NON_EXISTING_DESIGN_ELEMENT || p.code == NON_EXISTING_PACKAGE || p.code == NON_EXISTING_PORT;
}

// "path:line: message" of every name problem of every compiled file.
std::vector<std::string> name_problems(const world::World& w, bool all_contexts) {
  std::vector<std::string> out;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = w.vfs->path(file);
    if (world::is_builtin_path(path)) continue;
    auto source = world::source_file(w, file);
    for (const Problem& p : file_problems(w, file, all_contexts)) {
      if (!is_name_problem(p)) continue;
      std::uint32_t line = 1;
      if (source && source->text)
        for (std::uint32_t i = 0; i < p.span.start && i < source->text->size(); ++i) line += (*source->text)[i] == '\n';
      out.push_back(path + ":" + std::to_string(line) + ": " + p.message);
    }
  }
  return out;
}

world::World load(const std::string& root) {
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  EXPECT_FALSE(p.invocations.empty());
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
}

TEST(NoFalseAlarms, GeneratedCorpus) {
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-diagnostics-corpus").string();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  bench::SyntheticProject generated = bench::generate_project(options);
  // The corpus imports uvm_pkg and includes uvm_macros.svh: compile the
  // UVM-like library first, so that the classes have known base classes and
  // their members are checked.
  generated.files.push_back({"uvm_macros.svh", testing::read_fixture("uvm_macros.svh")});
  generated.files.push_back({"uvm_pkg.sv", testing::read_fixture("uvm_pkg.sv")});
  const std::size_t first_source = generated.build_file.find("\n", generated.build_file.find("+define+")) + 1;
  generated.build_file.insert(first_source, "uvm_pkg.sv\n");
  // One deliberate fault shows that the classes' members are checked.
  std::string agent;
  for (const auto& file : generated.files)
    if (agent.empty() && file.path.ends_with("_pkg.sv")) agent = file.path.substr(0, file.path.find('/'));
  ASSERT_FALSE(agent.empty());
  generated.files.push_back({"canary.sv", "module canary;\n  import " + agent + "_pkg::*;\n  " + agent +
                                              "_transaction t;\n  initial t.no_such_field = 1;\nendmodule\n"});
  generated.build_file += "canary.sv\n";
  ASSERT_TRUE(bench::write_project(generated, root));
  const world::World w = load(root);
  ASSERT_GT(w.units.size(), 10u);
  ASSERT_TRUE(w.indexes->packages.contains("uvm_pkg"));
  // Every file preprocesses and parses cleanly, so the check above looked at
  // every name.
  std::map<std::string, std::size_t> codes;
  for (FileId file : world::compiled_files(w))
    for (const Problem& p : file_problems(w, file, true)) ++codes[std::string(p.code)];
  EXPECT_EQ(codes, (std::map<std::string, std::size_t>{{"NOT_A_MEMBER", 1}}));
  EXPECT_EQ(name_problems(w, true),
            std::vector<std::string>{root + "/canary.sv:4: NOT_A_MEMBER: 'no_such_field' is not a member of class '" +
                                     agent + "_transaction'"});
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::diagnostics
