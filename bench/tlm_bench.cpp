// Connection checks and following over a generated environment of 1,000
// connect calls: 250 agents, each connecting its driver to its sequencer,
// and an environment connecting every agent's monitor port and driver
// response port to a hub export, a FIFO and a subscriber. The model is
// built once; each iteration checks every call into a fresh connection
// model and follows every port and export.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "analysis/ide/tlm/tlm.h"
#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "synthetic_project.h"

namespace {

using namespace zandrel;

// Scales both the generated text and the expected result: every agent adds five lines to bench_env
// (a handle, a create call and three connect calls), and BM_TlmChecksAndFollowing derives its
// expected connection count from the same constant.
constexpr std::size_t kTlmBenchAgents = 250;

// seq_item_port, rsp_port, seq_item_export and the two analysis_export members are declared only
// here. The testbench classes inherit them, so renaming one means changing the connect calls in
// tlm_bench_testbench too.
constexpr const char* kTlmBenchLibrary = R"(// A stand-in of the UVM classes with TLM endpoints.
package uvm_pkg;
  class uvm_phase;
  endclass
  virtual class uvm_void;
  endclass
  virtual class uvm_object extends uvm_void;
  endclass
  class uvm_sequence_item extends uvm_object;
  endclass
  class uvm_component extends uvm_object;
    virtual function void build_phase(uvm_phase phase);
    endfunction
    virtual function void connect_phase(uvm_phase phase);
    endfunction
  endclass
  class uvm_port_base #(type IF = uvm_void);
  endclass
  class uvm_analysis_port #(type T = int) extends uvm_port_base #(T);
  endclass
  class uvm_analysis_export #(type T = int) extends uvm_port_base #(T);
  endclass
  class uvm_analysis_imp #(type T = int, type IMP = int) extends uvm_port_base #(T);
  endclass
  class uvm_seq_item_pull_port #(type T = int) extends uvm_port_base #(T);
  endclass
  class uvm_seq_item_pull_export #(type T = int) extends uvm_port_base #(T);
  endclass
  class uvm_driver #(type REQ = uvm_sequence_item) extends uvm_component;
    uvm_seq_item_pull_port #(REQ) seq_item_port;
    uvm_analysis_port #(REQ) rsp_port;
  endclass
  class uvm_sequencer #(type REQ = uvm_sequence_item) extends uvm_component;
    uvm_seq_item_pull_export #(REQ) seq_item_export;
  endclass
  class uvm_monitor extends uvm_component;
  endclass
  class uvm_agent extends uvm_component;
  endclass
  class uvm_env extends uvm_component;
  endclass
  class uvm_test extends uvm_component;
  endclass
  virtual class uvm_subscriber #(type T = int) extends uvm_component;
    uvm_analysis_imp #(T, uvm_subscriber #(T)) analysis_export;
  endclass
  class uvm_tlm_analysis_fifo #(type T = int) extends uvm_component;
    uvm_analysis_export #(T) analysis_export;
  endclass
endpackage
)";

std::string tlm_bench_testbench() {
  std::string t = "package bench_tlm_pkg;\n  import uvm_pkg::*;\n";
  // The literal stops inside bench_env, after its fixed members, so the appends below continue
  // that class until the text closes it with endclass.
  t += R"(  class bench_item extends uvm_sequence_item;
  endclass
  class bench_driver extends uvm_driver #(bench_item);
  endclass
  class bench_monitor extends uvm_monitor;
    uvm_analysis_port #(bench_item) ap;
    virtual function void build_phase(uvm_phase phase);
      ap = new("ap", this);
    endfunction
  endclass
  class bench_agent extends uvm_agent;
    bench_driver drv;
    bench_monitor mon;
    uvm_sequencer #(bench_item) sqr;
    bit active = 1;
    virtual function void build_phase(uvm_phase phase);
      mon = bench_monitor::type_id::create("mon", this);
      drv = bench_driver::type_id::create("drv", this);
      sqr = uvm_sequencer#(bench_item)::type_id::create("sqr", this);
    endfunction
    virtual function void connect_phase(uvm_phase phase);
      if (active) drv.seq_item_port.connect(sqr.seq_item_export);
    endfunction
  endclass
  class bench_cov extends uvm_subscriber #(bench_item);
  endclass
  class bench_env extends uvm_env;
    uvm_analysis_export #(bench_item) hub;
    uvm_tlm_analysis_fifo #(bench_item) items;
    bench_cov cov;
    bench_cov rsp_cov;
)";
  for (std::size_t k = 0; k < kTlmBenchAgents; ++k) t += "    bench_agent m_" + std::to_string(k) + ";\n";
  t += "    virtual function void build_phase(uvm_phase phase);\n";
  t += "      hub = new(\"hub\", this);\n";
  t += "      items = new(\"items\", this);\n";
  t += "      cov = bench_cov::type_id::create(\"cov\", this);\n";
  t += "      rsp_cov = bench_cov::type_id::create(\"rsp_cov\", this);\n";
  // The handle and the name passed to create are the same string, as in m_7 =
  // bench_agent::type_id::create("m_7", this), so instance paths match the member names.
  for (std::size_t k = 0; k < kTlmBenchAgents; ++k) {
    const std::string m = "m_" + std::to_string(k);
    t += "      " + m + " = bench_agent::type_id::create(\"" + m + "\", this);\n";
  }
  t += "    endfunction\n    virtual function void connect_phase(uvm_phase phase);\n";
  // This call sits outside the loop and is the "+ 1" in the expected count. It also makes a second
  // hop: what a monitor sends to hub goes on to cov.
  t += "      hub.connect(cov.analysis_export);\n";
  // Each monitor port fans out to two targets, while hub, items and rsp_cov each gather all 250
  // agents. With the one connect call in bench_agent, an agent accounts for four connections.
  for (std::size_t k = 0; k < kTlmBenchAgents; ++k) {
    const std::string m = "m_" + std::to_string(k);
    t += "      " + m + ".mon.ap.connect(hub);\n";
    t += "      " + m + ".mon.ap.connect(items.analysis_export);\n";
    t += "      " + m + ".drv.rsp_port.connect(rsp_cov.analysis_export);\n";
  }
  t += "    endfunction\n  endclass\n";
  t += "  class bench_test extends uvm_test;\n    bench_env env;\n";
  t += "    virtual function void build_phase(uvm_phase phase);\n";
  t += "      env = bench_env::type_id::create(\"env\", this);\n    endfunction\n  endclass\nendpackage\n";
  return t;
}

// The root names its class by unit and item index into the world, so the two are kept together and
// must come from the same build.
struct TlmBenchModel {
  std::optional<world::World> world;
  views::ComponentModel root;
};

// Scans the units in order, skipping null entries, and returns the first class of that name. A
// missing class aborts, since no model could be built without it.
world::ItemRef tlm_bench_class(const world::World& w, std::string_view name) {
  for (world::UnitId u = 0; u < w.units.size(); ++u) {
    if (!w.units[u]) continue;
    const auto& items = w.units[u]->ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id)
      if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {u, id};
  }
  std::abort();
}

// The static is initialised on the first call, which the benchmark makes before its timed loop, so
// writing, loading and modelling the project cost no measured time. Later calls return the same
// object.
TlmBenchModel& tlm_bench_model() {
  static TlmBenchModel made = [] {
    TlmBenchModel out;
    const std::string root = (std::filesystem::temp_directory_path() / "zandrel-tlm-bench").string();
    std::error_code ec;
    // Clears what an earlier run left in the fixed directory. The error code overload keeps a
    // failure here from throwing.
    std::filesystem::remove_all(root, ec);
    bench::SyntheticProject generated;
    generated.files.push_back({"uvm/uvm_pkg.sv", kTlmBenchLibrary});
    generated.files.push_back({"tb/bench_tlm_pkg.sv", tlm_bench_testbench()});
    // The order matters: bench_tlm_pkg imports uvm_pkg, so the library has to be compiled first.
    generated.build_file = "+incdir+.\nuvm/uvm_pkg.sv\ntb/bench_tlm_pkg.sv\n";
    if (!bench::write_project(generated, root)) std::abort();
    project::BuildProgress progress;
    project::Project p = project::load_project(root, std::nullopt, {}, progress);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
    const world::World& w = *out.world;
    // The root has no create call in the generated text, so its fields are filled by hand.
    // uvm_test_top is the name UVM gives the test instance.
    out.root.name = out.root.path = "uvm_test_top";
    out.root.kind = "test";
    out.root.created = tlm_bench_class(w, "bench_test");
    out.root.path_exact = out.root.certain = true;
    views::OverrideTable table;
    views::ModelRun run{table, 0, {world::item(w, out.root.created->unit, out.root.created->item).name_span}};
    views::ModelContext context;
    // These calls work on the same out.root that connect_checks later receives, so their cost
    // stays outside the measurement.
    views::class_phases(w, out.root, run, context);
    views::class_closure(w, out.root, run, context);
    tlm::endpoints(w, out.root, 0);
    return out;
  }();
  return made;
}

void BM_TlmChecksAndFollowing(benchmark::State& state) {
  TlmBenchModel& made = tlm_bench_model();
  const world::World& w = *made.world;
  views::ModelContext context;
  std::size_t connections = 0;
  std::size_t unresolved = 0;
  for (auto _ : state) {
    // A new model for each iteration keeps the count at one pass's worth; context, declared
    // outside the loop, is shared by all iterations.
    tlm::TlmModel model;
    tlm::connect_checks(w, made.root, model, context, 0);
    // Takes nothing but the model, so it has to run after connect_checks has recorded the
    // connections.
    tlm::follow_connections(model);
    connections = model.connections.size();
    unresolved = model.unresolved;
    benchmark::DoNotOptimize(model.reach.size());
  }
  // With 250 agents this expects 750 + 1 + 250 = 1001 connections and none unresolved. The values
  // are those of the last iteration, and a mismatch reports an error instead of a timing for the
  // wrong work.
  if (connections != 3 * kTlmBenchAgents + 1 + kTlmBenchAgents || unresolved != 0) {
    state.SkipWithError("the generated environment did not resolve as written");
    return;
  }
  state.counters["connections"] = static_cast<double>(connections);
  // The count is per iteration, so the flag multiplies it by the iterations before dividing by the
  // time: at 2 ms an iteration, 1001 connections give about 500,500 per second.
  state.counters["connections/s"] =
      benchmark::Counter(static_cast<double>(connections), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TlmChecksAndFollowing)->Unit(benchmark::kMillisecond);

}  // namespace
