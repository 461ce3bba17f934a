// Deterministic generators of RTL at the two scales a design team hands
// the tool: an SoC of tens of thousands of instances of a few hundred
// parameterised module definitions, and a flat gate-level netlist as a
// synthesis tool writes it over a cell library of UDP-based cell models.
// Each generator also says what it wrote (how many instances, cells, nets),
// so that a benchmark can compare what the tool found with what is there.
#ifndef ZANDREL_BENCH_RTL_DESIGNS_H
#define ZANDREL_BENCH_RTL_DESIGNS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "synthetic_project.h"

namespace zandrel::bench {

// The SoC: `soc_top` holds a generate loop of `tiles` tiles, each chosen by
// an `if` chain from four tile definitions; a tile instantiates 20 of the
// 60 cluster definitions; a cluster holds four groups of nested generate
// loops (rows by leaves) whose `if` picks one of two leaf definitions, 32
// leaves in all; a leaf (240 definitions) splits its data into lanes, one
// `bit_cell` each, by a generate loop with an `if` inside. Leaf widths,
// depths and lane counts come from constant functions of a package
// (`soc_cfg_pkg`: a `while` loop, an `if` chain or a `case`, early
// `return`s), called in parameter overrides, parameter defaults and
// localparams. The same few dozen parameter sets repeat over all instances.
struct SocOptions {
  std::size_t tiles = 20;  // about 33,000 instances
  // `lane_width` as a `case` statement of returns; otherwise as an `if`
  // chain of the same values.
  bool case_lane_width = false;
};

struct SocDesign {
  SyntheticProject project;
  std::size_t definitions = 0;  // module definitions written
  std::size_t instances = 0;    // module instances of the elaborated design, the top not counted
  std::string top = "soc_top";
  // A leaf definition with many instances, and the file and byte offset of
  // its parameter `W` (in the parameter port list).
  std::string repeated_leaf;
  std::string repeated_leaf_file;  // relative to the project root
  std::uint32_t repeated_leaf_w_offset = 0;
  std::size_t repeated_leaf_instances = 0;
};

SocDesign generate_soc_design(const SocOptions& options = {});

// The netlist: one module `core_netlist` of `cells` cell instances over
// nets named as a synthesis tool names them after flattening (escaped
// identifiers such as `\u_core/alu/n123 `, ended by a space, and plain ones
// such as `n123`), declared in `wire` lists; cells connected by name or by
// position, `assign`s of constants and of ports. The cell library
// (lib/cells.v) defines combinational and sequential UDPs
// (`primitive ... table ... endtable endprimitive`) and `module` wrappers
// around them and around gate primitives, between `celldefine` and
// `endcelldefine`, some with a `specify` block.
struct NetlistOptions {
  std::size_t cells = 200'000;
  std::uint64_t seed = 1;
};

struct Netlist {
  SyntheticProject project;
  std::size_t cells = 0;
  std::size_t nets = 0;
  std::size_t escaped_nets = 0;
  std::size_t assigns = 0;
  std::string netlist_file = "netlist/core_netlist.v";  // relative to the root
  std::string library_file = "lib/cells.v";
};

Netlist generate_netlist(const NetlistOptions& options = {});

}  // namespace zandrel::bench

#endif  // ZANDREL_BENCH_RTL_DESIGNS_H
