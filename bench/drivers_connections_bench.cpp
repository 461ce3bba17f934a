// The accesses query through connections on a generated design of 1,000
// instances: a clock connected to every instance, queried in reads mode; and
// the cost of building the instance index and the bind list of that design.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "analysis/ide/drivers/drivers.h"
#include "analysis/resolve/session.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

// The bus declared below runs from 0 to this number inclusive, so it has 1,001 elements and the
// last instance, u999, can still drive bus[1000].
constexpr int kConnBenchInstances = 1000;

// The built design and the place the clock query starts from: the file id of rtl/top.sv and the
// offset of the clock's name in it.
struct ConnBenchDesign {
  std::optional<world::World> world;
  FileId top = 0;
  std::uint32_t clock = 0;
};

// Writes the design to a temporary directory, loads it as a project and builds its world, once per
// process. A failed write, a project without invocations or an unknown top file aborts, so no
// benchmark goes on to time an empty design.
const ConnBenchDesign& conn_bench_design() {
  static const ConnBenchDesign d = [] {
    std::string cell =
        "module stage (input logic clk, input logic rst_n, input logic [7:0] din, output logic [7:0] dout);\n"
        "  always_ff @(posedge clk or negedge rst_n)\n"
        "    if (!rst_n) dout <= '0;\n"
        "    else dout <= din;\n"
        "endmodule\n"
        "module mon (input logic clk, input logic [7:0] v);\n"
        "  always @(posedge clk) if (v == 8'hff) $display(\"max\");\n"
        "endmodule\n";
    std::string top = "module top;\n  logic clk, rst_n;\n  logic [7:0] bus [0:" +
                      std::to_string(kConnBenchInstances) + "];\n";
    // The stages form a chain through the bus: u0 reads bus[0] and drives bus[1], u1 reads bus[1]
    // and drives bus[2]. The clock and reset go to every stage, so a query on the clock has to
    // follow 1,000 connections.
    for (int i = 0; i < kConnBenchInstances; ++i) {
      const std::string n = std::to_string(i);
      top += "  stage u" + n + " (.clk(clk), .rst_n, .din(bus[" + n + "]), .dout(bus[" + std::to_string(i + 1) +
             "]));\n";
    }
    // One bind at file level names the module, not an instance, so it puts a mon into every stage.
    // Its connections are names inside stage, which is why dout can be used here.
    top += "endmodule\nbind stage mon u_mon (.clk(clk), .v(dout));\n";
    bench::SyntheticProject generated;
    generated.files = {{"rtl/stage.sv", cell}, {"rtl/top.sv", top}};
    generated.build_file = "rtl/stage.sv\nrtl/top.sv\n-top top\n";
    const std::string root = (std::filesystem::temp_directory_path() / "zandrel-drivers-connections-bench").string();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (!bench::write_project(generated, root)) std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(root, std::nullopt, {}, progress);
    if (p.invocations.empty()) std::abort();
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    auto store = std::make_shared<vfs::Vfs>();
    ConnBenchDesign out;
    out.world = world::build_uncancellable(store, loaded);
    // The lookup uses the canonical path because the temporary directory may be reached through a
    // symbolic link. It must ask the same store that the world was built with, since the file id
    // comes from that store.
    const auto file = store->lookup(std::filesystem::canonical(root + "/rtl/top.sv").string());
    if (!file) std::abort();
    out.top = *file;
    // The first "clk," is in the declaration "logic clk, rst_n;", at offset 20: 12 characters of
    // the module line and 8 before the name. The port connections contain "clk)" and cannot match.
    // Text added above the declaration must not contain "clk,".
    out.clock = static_cast<std::uint32_t>(top.find("clk,"));
    return out;
  }();
  return d;
}

void BM_ClockReadsThroughAThousandInstances(benchmark::State& state) {
  const ConnBenchDesign& d = conn_bench_design();
  std::size_t sites = 0;
  std::size_t limits = 0;
  for (auto _ : state) {
    const auto answer = drivers::accesses(*d.world, d.top, d.clock, false);
    benchmark::DoNotOptimize(answer);
    // A missing answer shows up as 0 sites in the counters instead of stopping the run.
    sites = answer ? answer->sites.size() : 0;
    limits = answer ? answer->limits.size() : 0;
  }
  state.counters["sites"] = static_cast<double>(sites);
  state.counters["limits"] = static_cast<double>(limits);
}

void BM_InstanceIndexAndBindList(benchmark::State& state) {
  const ConnBenchDesign& d = conn_bench_design();
  std::size_t keys = 0;
  std::size_t binds = 0;
  for (auto _ : state) {
    // The guard is declared before the walk and so is destroyed after it. Both are made anew in
    // each iteration, so nothing stored in the walk carries over to the next one.
    const resolve::session_guard session(*d.world);
    drivers::DriversWalk walk(*d.world, false);
    const auto index = drivers::instance_index(walk);
    const auto list = drivers::bind_list(walk);
    keys = index ? index->size() : 0;
    binds = list ? list->size() : 0;
  }
  state.counters["elements"] = static_cast<double>(keys);
  state.counters["binds"] = static_cast<double>(binds);
}

BENCHMARK(BM_ClockReadsThroughAThousandInstances)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstanceIndexAndBindList)->Unit(benchmark::kMillisecond);

}  // namespace
