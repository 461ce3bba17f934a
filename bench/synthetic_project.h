// A deterministic generator of a large synthetic SystemVerilog/UVM project for
// benchmarks: packages that include class headers (transactions, sequences,
// drivers, monitors, agents with UVM macros, constraints and covergroups),
// RTL modules with parameters, generate blocks and instances, interfaces, a
// shared header of macros, a testbench top and a build file naming them all.
// The same seed always gives the same project.
#ifndef ZANDREL_BENCH_SYNTHETIC_PROJECT_H
#define ZANDREL_BENCH_SYNTHETIC_PROJECT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zandrel::bench {

struct SyntheticFile {
  std::string path;  // relative to the project root, "/" separated
  std::string text;
};

struct SyntheticProject {
  std::vector<SyntheticFile> files;  // in compilation order (headers first)
  std::string build_file;            // the text of .zandrel/default.build

  std::size_t line_count() const;
  std::size_t byte_count() const;
};

struct SyntheticOptions {
  std::uint64_t seed = 1;
  // Blocks (one agent package and a few RTL modules each) are added until the
  // project holds at least this many lines.
  std::size_t min_lines = 200000;
};

SyntheticProject generate_project(const SyntheticOptions& options = {});

// One module file of at least `min_bytes` bytes (about 18 bytes a line):
// a few declarations, then one `assign` of a two-operand expression per line;
// the build file names only it.
// A UVM testbench of `agents` generated agents (transaction, sequences,
// driver, monitor, sequencer and agent each, as in `generate_project`), an
// environment that creates every agent and two tests that create the
// environment: bench_test_a and bench_test_b. No RTL.
SyntheticProject generate_uvm_testbench(std::size_t agents, std::uint64_t seed = 1);

SyntheticProject generate_big_module(std::size_t min_bytes);

// One package of at least `min_lines` lines made of `include`d class files:
// the package file includes the shared macro header, imports uvm_pkg and
// includes the transaction, sequence and component classes (UVM macros,
// tasks, functions, constraints and covergroups) of one agent after another.
// The build file names the package and a small module that imports it.
SyntheticProject generate_big_package(const SyntheticOptions& options = {});

// `count` small modules of about ten lines each in files of their own, for
// the per-file overheads (reservations from estimates must not over-allocate).
SyntheticProject generate_small_files(std::size_t count);

// A package of `blocks` register block classes, each in an included file
// with four register classes and a build method that creates, configures
// and maps `registers` registers, over a reduced UVM register library.
SyntheticProject generate_register_blocks(std::size_t blocks, std::size_t registers);

// Writes every file and .zandrel/default.build below `root` (created when
// missing). Returns false when a file cannot be written.
bool write_project(const SyntheticProject& project, const std::string& root);

}  // namespace zandrel::bench

#endif  // ZANDREL_BENCH_SYNTHETIC_PROJECT_H
