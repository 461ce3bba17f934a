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

// splitmix64: small, fast and identical on every platform; every generator
// draws from it.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  std::size_t between(std::size_t lo, std::size_t hi) { return lo + below(hi - lo + 1); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

 private:
  std::uint64_t state_;
};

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
