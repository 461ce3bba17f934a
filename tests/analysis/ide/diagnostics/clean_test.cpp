// No false alarms on valid code: a UVM-style testbench and design over a
// small UVM-like base library, and every file of the generated benchmark
// corpus, give no undeclared-name, missing-member or non-existing-element
// problem.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "project/project.h"

// The benchmark corpus generator, compiled into this test program.
#include "../../../../bench/synthetic_project.cpp"

namespace zandrel::diagnostics {
namespace {

// The tests compile valid sources and expect an empty list of problems, then put one fault into
// such sources and expect exactly that one back. The sources come from three places: fixture texts
// given to a test fixture, a fixture project copied to a temporary folder, and a generated corpus
// written to disk. The helpers turn the problems of the compiled files into plain strings, so that
// a failed comparison prints them. This predicate picks the codes about names for name_problems,
// while all_problems takes problems of any code.
bool is_name_problem(const Problem& p) {
  return p.code == UNDECLARED_IDENTIFIER || p.code == NOT_A_MEMBER || p.code == NON_EXISTING_TYPE ||
         p.code == NON_EXISTING_DESIGN_ELEMENT || p.code == NON_EXISTING_PACKAGE || p.code == NON_EXISTING_PORT;
}

// "path:line: message" of every name problem of every compiled file.
std::vector<std::string> name_problems(const world::World& w, bool all_contexts) {
  std::vector<std::string> out;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = w.vfs->path(file);
    // Built-in paths can be among the compiled files but are not the sources under test.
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

// Loads a project from disk through a new store, which holds nothing from an earlier load. A file
// that was edited under the same path since then is therefore read afresh.
world::World load(const std::string& root) {
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  // A project without invocations would compile nothing and report nothing, which a test that
  // expects no problems would take for success.
  EXPECT_FALSE(p.invocations.empty());
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
}

// Every problem of every compiled file, "path:line: message".
std::vector<std::string> all_problems(const world::World& w) {
  std::vector<std::string> out;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = w.vfs->path(file);
    if (world::is_builtin_path(path)) continue;
    // The entry has the path and the message but no line. A code such as NOT_A_MEMBER in an
    // expected string is part of the message itself, and a syntax error comes without one.
    for (const Problem& p : file_problems(w, file, true)) out.push_back(path + ": " + p.message);
  }
  return out;
}

const char* const kTestbench[] = {"uvm_pkg.sv", "dut_pkg.sv", "bus_if.sv",  "alu.sv",
                                  "tb_pkg.sv",  "tb_top.sv",  "extras.sv", "corners.sv", "chains.sv"};

// The testbench with the first occurrence of `from` in `file` replaced by `to`.
world::World build_testbench(testing::Fixture& f, bool build_file, const std::string& file = "",
                             const std::string& from = "", const std::string& to = "") {
  std::vector<testing::Source> sources{{"/ws/uvm_macros.svh", testing::read_fixture("uvm_macros.svh"), 0, false}};
  for (const char* name : kTestbench) {
    std::string text = testing::read_fixture(name);
    // The comparison is by content, since file is a std::string. With the default empty name it
    // matches no entry, and the sources stay unchanged.
    if (name == file) {
      const std::size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      // The failed expectation above does not return, so the check is needed: replace with npos as
      // its position would throw.
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    sources.push_back({"/ws/" + std::string(name), std::move(text)});
  }
  return f.build(sources, testing::Options{build_file, {}});
}

TEST(NoFalseAlarms, UvmStyleTestbenchAndDesign) {
  // Names have to resolve both with a build file and without one, so the result may not depend on
  // how the project was configured.
  for (bool build_file : {true, false}) {
    testing::Fixture f;
    const world::World w = build_testbench(f, build_file);
    EXPECT_EQ(all_problems(w), std::vector<std::string>{}) << "build file: " << build_file;
  }
}

// The same testbench with one fault: exactly that fault is reported, so the
// clean result above comes from checked names, not from silence.
TEST(NoFalseAlarms, EachFaultInTheTestbenchIsFound) {
  struct Case {
    const char* file;
    const char* from;
    const char* to;
    const char* want;
  };
  // The first occurrence of from is the one replaced, so from has to carry enough surrounding text
  // to hit the wanted place. The fault belongs at a use and not at a declaration, and the new
  // spelling must not be declared within reach; otherwise the case would give several problems or
  // none.
  const Case cases[] = {
      {"tb_pkg.sv", "tr.result = vif", "tr.resul = vif",
       "/ws/tb_pkg.sv: NOT_A_MEMBER: 'resul' is not a member of class 'alu_item'"},
      {"tb_pkg.sv", "seq_item_port.item_done()", "seq_item_port.item_don()",
       "/ws/tb_pkg.sv: NOT_A_MEMBER: 'item_don' is not a member of class 'uvm_seq_item_pull_port'"},
      {"tb_pkg.sv", "vif = cfg.vif;", "vif = cfg.vfi;",
       "/ws/tb_pkg.sv: NOT_A_MEMBER: 'vfi' is not a member of class 'alu_config'"},
      {"tb_pkg.sv", "uvm_config_db#(alu_config)::get(", "uvm_config_db#(alu_config)::gett(",
       "/ws/tb_pkg.sv: NOT_A_MEMBER: 'gett' is not a member of class 'uvm_config_db'"},
      {"tb_pkg.sv", "if (compute(actual.cmd)", "if (compte(actual.cmd)",
       "/ws/tb_pkg.sv: UNDECLARED_IDENTIFIER: 'compte' is not declared"},
      {"tb_pkg.sv", "vif.wait_reset();", "vif.wait_rst();",
       "/ws/tb_pkg.sv: NOT_A_MEMBER: 'wait_rst' is not declared in interface 'bus_if'"},
      {"tb_top.sv", "run_test(", "run_tst(", "/ws/tb_top.sv: UNDECLARED_IDENTIFIER: 'run_tst' is not declared"},
      {"alu.sv", "u_reg (.clk(", "u_reg (.clck(",
       "/ws/alu.sv: NON_EXISTING_PORT: Port 'clck' is not declared in module 'pipe_reg'"},
      {"extras.sv", "c.add(3, total);", "c.ad(3, total);",
       "/ws/extras.sv: NOT_A_MEMBER: 'ad' is not a member of class 'counter'"},
      {"extras.sv", "pairs[1].a = int'(op);", "pairs[1].aa = int'(op);",
       "/ws/extras.sv: NOT_A_MEMBER: 'aa' is not a member of the struct"},
      {"extras.sv", "h.count()", "h.cnt()", "/ws/extras.sv: NOT_A_MEMBER: 'cnt' is not a member of class 'typed_holder'"},
      {"extras.sv", "total = values.sum()", "total = valuez.sum()",
       "/ws/extras.sv: UNDECLARED_IDENTIFIER: 'valuez' is not declared"},
      {"extras.sv", "cg.sample();", "cg.smple();",
       "/ws/extras.sv: NOT_A_MEMBER: 'smple' is not a member of covergroup 'cg_pairs'"},
      {"corners.sv", "it.cmd.op = OP_ADD;", "it.cmd.opp = OP_ADD;",
       "/ws/corners.sv: NOT_A_MEMBER: 'opp' is not a member of the struct"},
      {"corners.sv", "q.insert(0, 1);", "qq.insert(0, 1);",
       "/ws/corners.sv: UNDECLARED_IDENTIFIER: 'qq' is not declared"},
      {"chains.sv", "n = agents[0].get_name();", "n = agents[0].get_nam();",
       "/ws/chains.sv: NOT_A_MEMBER: 'get_nam' is not a member of class 'alu_agent'"},
      {"chains.sv", "legacy #(.P(3)) u1 (.a(x),", "legacy #(.P(3)) u1 (.aa(x),",
       "/ws/chains.sv: NON_EXISTING_PORT: Port 'aa' is not declared in module 'legacy'"},
      {"alu.sv", "compute(bus.cmd)", "compute(bus.cdm)",
       "/ws/alu.sv: NOT_A_MEMBER: 'cdm' is not declared in interface 'bus_if'"},
  };
  for (const Case& c : cases) {
    testing::Fixture f;
    const world::World w = build_testbench(f, true, c.file, c.from, c.to);
    // The whole list is compared, so a follow-on problem in another file fails the case just as a
    // missing one does.
    EXPECT_EQ(all_problems(w), std::vector<std::string>{c.want}) << c.to;
  }
}

// The valid-forms project (pattern variables, a randomize identifier list, a
// port list with a nameless port, a guarded self-including file), copied to
// a temporary folder with the first `from` of `file` replaced by `to`, and
// configured automatically. Problems read "file: message".
std::vector<std::string> valid_forms_problems(const std::string& file = "", const std::string& from = "",
                                              const std::string& to = "") {
  const std::filesystem::path source = std::string(ZANDREL_FIXTURES) + "/diagnostics/valid_forms";
  // The folder name is fixed, so calls must not overlap. Whatever an interrupted run left there is
  // removed before the copy; otherwise an old file could take part in the compile.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "zandrel-valid-forms";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::create_directories(root);
  std::filesystem::copy(source, root, std::filesystem::copy_options::recursive);
  if (!file.empty()) {
    // The text is read from the fixture and written over the copy, which leaves the fixture itself
    // unchanged for the next case.
    std::string text = testing::read_fixture("valid_forms/" + file);
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    // The stream is a temporary and closes at the end of this statement, so the edited text is on
    // disk before load reads it.
    std::ofstream(root / file, std::ios::binary | std::ios::trunc) << text;
  }
  const world::World w = load(root.string());
  std::vector<std::string> out;
  std::vector<std::string> compiled;
  for (FileId f : world::compiled_files(w)) {
    const std::string path = w.vfs->path(f);
    // Dropping the length of the root and one separator leaves the bare file name, such as
    // link_pkg.sv.
    if (!world::is_builtin_path(path)) compiled.push_back(path.substr(root.string().size() + 1));
  }
  // Sorting makes the comparison independent of the order in which the files were compiled.
  std::sort(compiled.begin(), compiled.end());
  // Every file takes part, the self-including one too.
  EXPECT_EQ(compiled, (std::vector<std::string>{"byte_lanes.sv", "lane_monitor.sv", "link_item.svh", "link_pkg.sv",
                                                "link_top.sv"}));
  for (const std::string& p : all_problems(w)) out.push_back(p.substr(root.string().size() + 1));
  // The folder is removed after the World has been queried. The error_code overload keeps a failed
  // removal from throwing.
  std::filesystem::remove_all(root, ec);
  return out;
}

TEST(NoFalseAlarms, ValidFormsProject) { EXPECT_EQ(valid_forms_problems(), std::vector<std::string>{}); }

TEST(NoFalseAlarms, EachFaultInTheValidFormsIsFound) {
  struct Case {
    const char* file;
    const char* from;
    const char* to;
    const char* want;
  };
  // In the second case the randomize list names len in place of payload. SystemVerilog looks up
  // just the listed names in the object, so payload in the constraint is searched for locally and
  // not found. The third drops the comma before the nameless port, which is a syntax error and has
  // no code in its message. In the last the guard defines another macro than the one it tests, so
  // the file goes on including itself until the limit of 64 levels.
  const Case cases[] = {
      {"link_pkg.sv", "return n;", "return nn;", "link_pkg.sv: UNDECLARED_IDENTIFIER: 'nn' is not declared"},
      {"link_item.svh", "with (payload)", "with (len)",
       "link_item.svh: UNDECLARED_IDENTIFIER: 'payload' is not declared"},
      {"byte_lanes.sv", "(.word(out_word), {", "(.word(out_word) {",
       "byte_lanes.sv: Expected ',' or ')' in port list"},
      {"lane_monitor.sv", "`define LANE_MONITOR_SV", "`define LANE_MONITOR",
       "lane_monitor.sv: Recursive include of \"lane_monitor.sv\" (64 levels deep and not stopped by a guard)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_forms_problems(c.file, c.from, c.to), std::vector<std::string>{c.want}) << c.to;
  }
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
  // The library goes in directly after the line of the first +define+, ahead of the listed
  // sources. Without such a line both searches give npos, npos + 1 wraps to 0, and the entry lands
  // at the top.
  const std::size_t first_source = generated.build_file.find("\n", generated.build_file.find("+define+")) + 1;
  generated.build_file.insert(first_source, "uvm_pkg.sv\n");
  // One deliberate fault shows that the classes' members are checked.
  std::string agent;
  // Takes the folder name of the first package file, which is also the prefix of its package and
  // classes. uvm_pkg.sv ends in _pkg.sv as well, but it was appended after the generated files, so
  // a generated package is found before it.
  for (const auto& file : generated.files)
    if (agent.empty() && file.path.ends_with("_pkg.sv")) agent = file.path.substr(0, file.path.find('/'));
  ASSERT_FALSE(agent.empty());
  // The generated text puts the faulty access on its fourth line, which the last expectation
  // names. The module goes to the end of the build file so that the package it imports is compiled
  // before it.
  generated.files.push_back({"canary.sv", "module canary;\n  import " + agent + "_pkg::*;\n  " + agent +
                                              "_transaction t;\n  initial t.no_such_field = 1;\nendmodule\n"});
  generated.build_file += "canary.sv\n";
  ASSERT_TRUE(bench::write_project(generated, root));
  const world::World w = load(root);
  // These two checks make sure that the corpus and the library were really compiled; an empty
  // World would have few problems for the wrong reason.
  ASSERT_GT(w.units.size(), 10u);
  ASSERT_TRUE(w.indexes->packages.contains("uvm_pkg"));
  // Every file preprocesses and parses cleanly, so the check above looked at
  // every name.
  std::map<std::string, std::size_t> codes;
  // Problems of any code are counted here, so a syntax or preprocessor problem shows up too, and
  // not just one about names.
  for (FileId file : world::compiled_files(w))
    for (const Problem& p : file_problems(w, file, true)) ++codes[std::string(p.code)];
  EXPECT_EQ(codes, (std::map<std::string, std::size_t>{{"NOT_A_MEMBER", 1}}));
  // The count above tells that there is one problem; this tells that it is the deliberate one,
  // with its file, line and class.
  EXPECT_EQ(name_problems(w, true),
            std::vector<std::string>{root + "/canary.sv:4: NOT_A_MEMBER: 'no_such_field' is not a member of class '" +
                                     agent + "_transaction'"});
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::diagnostics
