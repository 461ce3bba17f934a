// The lint quick fixes as an editor asks for them on every cursor move: one
// call per iteration on one warm snapshot, with the editor's default
// rulesets and with every ruleset; the median and the 95th percentile of the
// calls.
//  - BM_LintActionsAtFindings: the largest file of the generated corpus
//    (with the UVM stand-in), at its findings one after the other, or at
//    cursor positions spread over it when it has none.
//  - BM_LintActionsFaultyFile: a file of legacy agent classes with the usual
//    faults (discarded and asserted randomize() results, mismatched
//    registration macros, constructors the factory cannot call, phases
//    overridden with another signature, deprecated UVM API) over the lint
//    fixtures' UVM library, at each finding in turn; also the cost per
//    offered action.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "analysis/disk_fs.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/lint.h"
#include "analysis/world/world.h"
#include "project/project.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "written_corpus.h"

namespace {

struct LintActionsCorpus {
  std::shared_ptr<const zandrel::world::World> world;
  zandrel::bench::LargestFile largest;
};

const LintActionsCorpus& lint_actions_corpus() {
  static const LintActionsCorpus corpus = [] {
    LintActionsCorpus out;
    const zandrel::bench::WrittenCorpus& written =
        zandrel::bench::written_corpus_with_uvm("zandrel-lint-actions-bench");
    out.world = std::make_shared<const zandrel::world::World>(
        zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), written.project));
    out.largest = zandrel::bench::largest_compiled_file(*out.world);
    return out;
  }();
  return corpus;
}

// ---- A file of legacy agent classes with typical faults --------------------------------

// One agent's classes; "$A" is the agent's name, "$P" the previous agent's.
// The "{...}" markers choose between a faulty and a clean variant of a
// line by the agent's number (see lint_actions_fault_text).
constexpr const char* kLintActionsAgent = R"sv(// ---- Agent $A ----

class $A_item extends uvm_sequence_item;
  {other-class}
  rand bit [31:0] addr;
  rand bit [7:0] len;
  rand bit write;
  constraint len_cstr { len inside {[1:16]}; }

  function new(string name = "$A_item");
    super.new(name);
  endfunction : new

  function string convert2string();
    return $sformatf("addr=%0h len=%0d write=%0b", addr, len, write);
  endfunction : convert2string
endclass : $A_item

class $A_sequencer extends uvm_sequencer #($A_item);
  `uvm_component_utils($A_sequencer)

  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction : new
endclass : $A_sequencer

class $A_seq extends uvm_sequence #($A_item);
  {sequence-utils}

  int unsigned count = 8;

  function new(string name = "$A_seq");
    super.new(name);
  endfunction : new

  task body();
    $A_item item;
    {starting-phase}
    repeat (count) begin
      item = $A_item::type_id::create("item");
      start_item(item);
      item.randomize();
      {assert-randomize}
      finish_item(item);
    end
    {starting-phase-drop}
  endtask : body
endclass : $A_seq

class $A_driver extends uvm_driver #($A_item);
  {driver-utils}

  int unsigned sent;

  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction : new

  {driver-build}

  task run_phase(uvm_phase phase);
    forever begin
      req = $A_item::type_id::create("req");
      for (int beat = 0; beat < req.len; beat++) begin
        sent++;
      end
      `uvm_info("DRIVE", req.convert2string(), UVM_HIGH)
    end
  endtask : run_phase
endclass : $A_driver

class $A_monitor extends uvm_monitor;
  `uvm_component_utils($A_monitor)

  uvm_analysis_port #($A_item) item_ap;

  {monitor-new}

  {monitor-run}
endclass : $A_monitor

class $A_agent extends uvm_agent;
  `uvm_component_utils($A_agent)

  $A_sequencer sqr;
  $A_driver drv;
  $A_monitor mon;

  function new(string name, uvm_component parent);
    super.new(name, parent);
  endfunction : new

  function void build_phase(uvm_phase phase);
    super.build_phase(phase);
    {set-config}
    sqr = $A_sequencer::type_id::create("sqr", this);
    drv = $A_driver::type_id::create("drv", this);
    mon = $A_monitor::type_id::create("mon", this);
  endfunction : build_phase

  {agent-connect}
endclass : $A_agent

)sv";

struct LintActionsVariant {
  const char* marker;
  unsigned every, at;  // faulty when the agent's number % every == at
  const char* faulty;
  const char* clean;
};

constexpr LintActionsVariant kLintActionsVariants[] = {
    {"{other-class}", 4, 1, "`uvm_object_utils($P_item)", "`uvm_object_utils($A_item)"},
    {"{sequence-utils}", 2, 0, "`uvm_sequence_utils($A_seq, $A_sequencer)", "`uvm_object_utils($A_seq)"},
    {"{starting-phase}", 3, 0, "if (starting_phase != null) starting_phase.raise_objection(this, \"$A_seq\");",
     "uvm_phase phase = get_starting_phase();"},
    {"{starting-phase-drop}", 3, 0, "if (starting_phase != null) starting_phase.drop_objection(this, \"$A_seq\");",
     "if (phase != null) phase.drop_objection(this, \"$A_seq\");"},
    {"{assert-randomize}", 2, 1, "assert (item.randomize() with {len < 8;});",
     "if (!item.randomize() with {len < 8;}) `uvm_error(\"RANDFAIL\", \"cannot randomize the item\")"},
    {"{driver-utils}", 3, 0, "`uvm_object_utils($A_driver)", "`uvm_component_utils($A_driver)"},
    {"{driver-build}", 4, 2,
     "task build_phase(uvm_phase phase);\n    sent = 0;\n  endtask : build_phase",
     "function void build_phase(uvm_phase phase);\n    super.build_phase(phase);\n    sent = 0;\n"
     "  endfunction : build_phase"},
    {"{monitor-new}", 3, 1,
     "function new(string name);\n    super.new(name, null);\n    item_ap = new(\"item_ap\", this);\n"
     "  endfunction : new",
     "function new(string name, uvm_component parent);\n    super.new(name, parent);\n"
     "    item_ap = new(\"item_ap\", this);\n  endfunction : new"},
    {"{monitor-run}", 5, 0, "function void run_phase(uvm_phase phase);\n  endfunction : run_phase",
     "task run_phase(uvm_phase phase);\n  endtask : run_phase"},
    {"{set-config}", 2, 1, "set_config_int(\"drv\", \"depth\", 4);",
     "uvm_config_db #(int)::set(this, \"drv\", \"depth\", 4);"},
    {"{agent-connect}", 4, 3,
     "function void connect_phase(uvm_phase phase, bit verbose);\n  endfunction : connect_phase",
     "function void connect_phase(uvm_phase phase);\n  endfunction : connect_phase"},
};

void lint_actions_replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// The classes of `agents` agents in one file, as an older code base keeps a
// protocol's whole agent in one include file.
std::string lint_actions_fault_text(unsigned agents) {
  std::string out = "// Legacy agents of the bus fabric, brought over from a UVM 1.1 code base.\n";
  for (unsigned i = 0; i < agents; ++i) {
    std::string agent = kLintActionsAgent;
    for (const LintActionsVariant& v : kLintActionsVariants)
      lint_actions_replace_all(agent, v.marker, i % v.every == v.at && i > 0 ? v.faulty : v.clean);
    lint_actions_replace_all(agent, "$A", "fab" + std::to_string(i));
    lint_actions_replace_all(agent, "$P", "fab" + std::to_string(i == 0 ? 0 : i - 1));
    out += agent;
  }
  return out;
}

std::string lint_actions_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void lint_actions_write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) std::abort();
}

struct LintActionsFaultyProject {
  std::shared_ptr<const zandrel::world::World> world;
  zandrel::FileId file = 0;
  std::size_t bytes = 0;
};

// The lint fixtures' UVM library (beside this source) and a package that
// includes the faulty file, written below the temporary folder and loaded.
const LintActionsFaultyProject& lint_actions_faulty_project() {
  static const LintActionsFaultyProject project = [] {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / "zandrel-lint-actions-faulty-bench";
    std::error_code ec;
    fs::remove_all(root, ec);
    const fs::path library = fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "lint" / "uvm";
    for (const auto& entry : fs::directory_iterator(library))
      lint_actions_write(root / "uvm" / entry.path().filename(), lint_actions_read(entry.path()));
    const std::string faulty = lint_actions_fault_text(32);
    lint_actions_write(root / "tb" / "fab_agents.svh", faulty);
    lint_actions_write(root / "tb" / "fab_pkg.sv",
                       "// The bus fabric's agents.\n`include \"uvm_macros.svh\"\n\npackage fab_pkg;\n"
                       "  import uvm_pkg::*;\n\n  `include \"fab_agents.svh\"\nendpackage : fab_pkg\n");
    lint_actions_write(root / ".zandrel" / "default.build",
                       "+incdir+uvm\n+incdir+tb\nuvm/uvm_pkg.sv\ntb/fab_pkg.sv\n");

    const std::string canonical = fs::canonical(root).string();
    zandrel::project::BuildProgress progress;
    zandrel::project::Project p = zandrel::project::load_project(canonical, std::nullopt, {}, progress);
    if (p.invocations.empty()) std::abort();
    auto loaded = std::make_shared<const zandrel::world::LoadedProject>(
        zandrel::world::build_define_tables(canonical, std::move(p), {}));
    auto store = std::make_shared<zandrel::vfs::Vfs>();
    LintActionsFaultyProject out;
    out.world = std::make_shared<const zandrel::world::World>(zandrel::world::build_uncancellable(store, loaded));
    const std::optional<zandrel::FileId> file = store->lookup(canonical + "/tb/fab_agents.svh");
    if (!file) std::abort();
    out.file = *file;
    out.bytes = faulty.size();
    return out;
  }();
  return project;
}

// ---- Measuring ---------------------------------------------------------------------------

double lint_actions_percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

std::shared_ptr<zandrel::config::LintConfigStore> lint_actions_store(const zandrel::world::World& w,
                                                                     zandrel::lint_pub::LintPublisher& publisher,
                                                                     bool every_ruleset) {
  using zandrel::lint_pub::Ruleset;
  zandrel::lint_pub::LintClientSettings settings;
  if (every_ruleset) settings.rulesets = {Ruleset::Recommended, Ruleset::RecommendedPreview, Ruleset::Wuxo};
  return zandrel::lint_pub::update_settings(publisher, w.project ? w.project->root : std::string(), settings);
}

// The starts of the file's visible findings; false (and the benchmark
// skipped) when the file is not linted.
bool lint_actions_finding_starts(benchmark::State& state, const zandrel::world::World& w,
                                 zandrel::config::LintConfigStore& store, zandrel::FileId file,
                                 std::vector<std::uint32_t>& out) {
  const zandrel::disk_fs::Disk disk;
  const zandrel::lint::FileScope scope = zandrel::lint::file_decision(w, store, disk, file);
  if (const auto* skipped = std::get_if<zandrel::lint::NotLinted>(&scope.decision)) {
    state.SkipWithError(("the file is not linted: " + skipped->reason).c_str());
    return false;
  }
  for (const zandrel::lint::Finding& f : zandrel::lint::lint_file(w, file, scope).findings)
    if (!f.suppressed) out.push_back(f.span.start);
  return true;
}

// One call per iteration at the next position; the counters: per call, and
// per offered action over the calls that offered any.
void lint_actions_measure(benchmark::State& state, const zandrel::world::World& w,
                          zandrel::config::LintConfigStore& store, zandrel::FileId file,
                          const std::vector<std::uint32_t>& positions) {
  std::vector<double> ms;
  std::vector<double> ms_per_action;
  std::size_t next = 0;
  std::size_t offered = 0;
  for (auto _ : state) {
    const std::uint32_t at = positions[next++ % positions.size()];
    const auto start = std::chrono::steady_clock::now();
    std::vector<boost::json::object> actions = zandrel::lint_pub::code_actions(w, store, file, at, at, true);
    const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ms.push_back(took);
    if (!actions.empty()) ms_per_action.push_back(took / static_cast<double>(actions.size()));
    offered += actions.size();
    benchmark::DoNotOptimize(actions);
  }
  state.counters["actions_per_call"] = static_cast<double>(offered) / static_cast<double>(ms.size());
  state.counters["p50_ms"] = lint_actions_percentile(ms, 0.50);
  state.counters["p95_ms"] = lint_actions_percentile(ms, 0.95);
  state.counters["p50_ms_per_action"] = lint_actions_percentile(ms_per_action, 0.50);
  state.counters["p95_ms_per_action"] = lint_actions_percentile(ms_per_action, 0.95);
}

void BM_LintActionsAtFindings(benchmark::State& state) {
  const LintActionsCorpus& c = lint_actions_corpus();
  const zandrel::world::World& w = *c.world;
  zandrel::lint_pub::LintPublisher publisher;
  const auto store = lint_actions_store(w, publisher, state.range(0) == 1);

  // The findings' starts; a file without findings is asked at 200 cursor
  // positions spread over it (the editor asks on every cursor move).
  std::vector<std::uint32_t> positions;
  if (!lint_actions_finding_starts(state, w, *store, c.largest.file, positions)) return;
  const std::size_t findings = positions.size();
  if (positions.empty()) {
    for (std::size_t i = 0; i < 200; ++i) positions.push_back(static_cast<std::uint32_t>(c.largest.bytes * i / 200));
  }
  lint_actions_measure(state, w, *store, c.largest.file, positions);
  state.counters["bytes"] = static_cast<double>(c.largest.bytes);
  state.counters["findings"] = static_cast<double>(findings);
}

void BM_LintActionsFaultyFile(benchmark::State& state) {
  const LintActionsFaultyProject& project = lint_actions_faulty_project();
  const zandrel::world::World& w = *project.world;
  zandrel::lint_pub::LintPublisher publisher;
  const auto store = lint_actions_store(w, publisher, state.range(0) == 1);
  std::vector<std::uint32_t> positions;
  if (!lint_actions_finding_starts(state, w, *store, project.file, positions)) return;
  if (positions.empty()) {
    state.SkipWithError("the faulty file has no finding");
    return;
  }
  lint_actions_measure(state, w, *store, project.file, positions);
  state.counters["bytes"] = static_cast<double>(project.bytes);
  state.counters["findings"] = static_cast<double>(positions.size());
}

}  // namespace

// Arg: 0 the editor's default rulesets, 1 every ruleset.
BENCHMARK(BM_LintActionsAtFindings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LintActionsFaultyFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
