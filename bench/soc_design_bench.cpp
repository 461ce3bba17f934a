// The design view over a generated SoC (rtl_designs.h: about 31,000
// instances of 306 parameterised definitions, nested generate loops and
// `if`s, constant functions in parameter values), through the calls the
// editor's design tree and `check --hier` make:
//
// BM_SocDesignTree walks the design from its top with the check command's
// limits (`check_hierarchy_limits`): with the default `--max-nodes` (2000)
// or with no node limit (the whole tree), and once over the same design
// with the package's `lane_width` written as a `case` statement. Besides the
// time and the peak resident size it reports what the walk determined:
//   instances_found       instance nodes in the tree / instances in the design
//   instances_determined  instance nodes whose every parameter has a value /
//                         instances in the design
//   params_determined     parameters with a value / parameters in the tree
//   params_too_much       parameters left "too much to evaluate" (the
//                         evaluation budget ran out), counted as undetermined
//   cut_nodes             nodes whose children the walk left out (the node
//                         limit, or a recursion)
//
// BM_SocFirstParameterHover is the first `hover::hover` on the parameter `W`
// of the most often instantiated leaf, on a snapshot whose memos are empty
// (as after a build): the hover lists the values `W` takes across the design
// and so elaborates all of it (`elab::instance_values`). It reports the
// leaf's instances in the design and the number the hover lists, and
// whether the hover says the elaboration reached the design's end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "../tests/analysis/ide/loaded_folder.h"
#include "analysis/ide/elab/elab.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"
#include "rtl_designs.h"

namespace {

struct SocWorld {
  zandrel::bench::SocDesign design;
  std::string root;
  std::optional<zandrel::world::World> world;
};

// The design with `lane_width` as an `if` chain (false) or a `case` (true).
const SocWorld& soc_world(bool case_lane_width) {
  static std::map<bool, SocWorld> made;
  auto [it, fresh] = made.try_emplace(case_lane_width);
  if (!fresh) return it->second;
  it->second = [&] {
    SocWorld out;
    zandrel::bench::SocOptions options;
    options.case_lane_width = case_lane_width;
    out.design = zandrel::bench::generate_soc_design(options);
    out.root = (std::filesystem::temp_directory_path() /
                (case_lane_width ? "zandrel-soc-design-case-bench" : "zandrel-soc-design-bench"))
                   .string();
    std::error_code ec;
    std::filesystem::remove_all(out.root, ec);
    if (!zandrel::bench::write_project(out.design.project, out.root)) std::abort();
    out.world = zandrel::ide::testing::build_folder(out.root, std::make_shared<zandrel::vfs::Vfs>());
    return out;
  }();
  return it->second;
}

double soc_status_mb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

struct TreeCounts {
  std::size_t instances = 0;  // nodes of instances (not generate blocks), the tops not counted
  std::size_t determined_instances = 0;
  std::size_t params = 0;
  std::size_t determined_params = 0;
  std::size_t too_much = 0;
  std::size_t cut = 0;  // nodes whose children the walk left out
};

void count_params(const zandrel::views::DesignNode& node, TreeCounts& counts, bool& all) {
  for (const zandrel::elab::BoundParameter& p : node.params) {
    ++counts.params;
    if (p.value && !p.state) {
      ++counts.determined_params;
    } else {
      all = false;
      if (p.why && *p.why == "too much to evaluate") ++counts.too_much;
    }
  }
}

void count_tree(const std::vector<zandrel::views::DesignNode>& nodes, TreeCounts& counts) {
  for (const zandrel::views::DesignNode& node : nodes) {
    if (node.kind != "generate") {
      bool all = true;
      count_params(node, counts, all);
      ++counts.instances;
      if (all && node.kind != "unresolved") ++counts.determined_instances;
    }
    if (node.cut) ++counts.cut;
    count_tree(node.children, counts);
  }
}

void BM_SocDesignTree(benchmark::State& state) {
  using namespace zandrel;
  const SocWorld& soc = soc_world(state.range(1) == 1);
  const std::uint64_t max_nodes = state.range(0) == 0 ? 2000 : views::kNoLimit;
  const views::ViewQuery query = views::query_with(views::check_hierarchy_limits(max_nodes));
  TreeCounts counts;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const world::World w = world::copy_with_fresh_caches(*soc.world);
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();
    const views::DesignTree tree = views::design_hierarchy(w, soc.design.top, query);
    state.PauseTiming();
    peak = std::max(peak, soc_status_mb("VmHWM"));
    if (tree.tops.size() != 1) std::abort();
    counts = {};
    bool top_all = true;
    count_params(tree.tops.front(), counts, top_all);
    count_tree(tree.tops.front().children, counts);
    state.ResumeTiming();
  }
  const double design = static_cast<double>(soc.design.instances);
  state.counters["design_instances"] = design;
  state.counters["definitions"] = static_cast<double>(soc.design.definitions);
  state.counters["instances_found"] = static_cast<double>(counts.instances) / design;
  state.counters["instances_determined"] = static_cast<double>(counts.determined_instances) / design;
  state.counters["params"] = static_cast<double>(counts.params);
  state.counters["params_determined"] =
      counts.params == 0 ? 0.0 : static_cast<double>(counts.determined_params) / static_cast<double>(counts.params);
  state.counters["params_too_much"] = static_cast<double>(counts.too_much);
  state.counters["cut_nodes"] = static_cast<double>(counts.cut);
  state.counters["peak_rss_mb"] = peak;
  state.SetLabel(std::string(state.range(0) == 0 ? "--max-nodes 2000" : "whole tree") +
                 (state.range(1) == 1 ? ", lane_width by case" : ""));
}

// Arguments: 0 for the default node limit or 1 for none, then 1 for the
// design whose `lane_width` is a `case`.
BENCHMARK(BM_SocDesignTree)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);

void BM_SocFirstParameterHover(benchmark::State& state) {
  using namespace zandrel;
  const SocWorld& soc = soc_world(false);
  const std::string path = (std::filesystem::path(soc.root) / soc.design.repeated_leaf_file).lexically_normal().string();
  const std::optional<FileId> file = soc.world->vfs->lookup(path);
  if (!file) std::abort();
  std::size_t bytes = 0;
  std::size_t listed = 0;
  bool complete = false;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const world::World w = world::copy_with_fresh_caches(*soc.world);
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();
    const std::optional<hover::HoverResult> answer = hover::hover(w, *file, soc.design.repeated_leaf_w_offset);
    state.PauseTiming();
    peak = std::max(peak, soc_status_mb("VmHWM"));
    if (!answer) std::abort();
    bytes = answer->text.size();
    // "**Values in the design hierarchy** (N instances from soc_top)", and a
    // last line when the design was not elaborated to its end.
    const std::size_t at = answer->text.find("** (");
    if (at == std::string::npos) std::abort();
    listed = std::stoul(answer->text.substr(at + 4));
    complete = answer->text.find("not elaborated to its end") == std::string::npos;
    state.ResumeTiming();
  }
  state.counters["leaf_instances"] = static_cast<double>(soc.design.repeated_leaf_instances);
  state.counters["hover_bytes"] = static_cast<double>(bytes);
  state.counters["instances_listed"] = static_cast<double>(listed);
  state.counters["complete"] = complete ? 1.0 : 0.0;
  state.counters["peak_rss_mb"] = peak;
  state.SetLabel(soc.design.repeated_leaf + ".W");
}

BENCHMARK(BM_SocFirstParameterHover)->Unit(benchmark::kMillisecond);

}  // namespace
