// `actions::quick_fixes` over a whole generated file whose class methods use
// 500 undeclared names (editors ask for code actions on every cursor move):
// a package of 50 classes, each with ten members and a method that assigns
// ten names, half of them misspelt members (which get suggestions) and half
// names nothing declares (which get a declaration). Reports the time of one
// call and the number of fixes.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "analysis/ide/actions.h"
#include "analysis/world/world.h"

namespace {

constexpr int kFixClasses = 50;
constexpr int kFixNamesPerClass = 10;

std::string quick_fix_source() {
  std::string text = "package fix_pkg;\n";
  for (int c = 0; c < kFixClasses; ++c) {
    text += fmt::format("  class agent_{} #(int WIDTH = 8);\n", c);
    for (int m = 0; m < kFixNamesPerClass; ++m) text += fmt::format("    logic [WIDTH-1:0] field_{}_{};\n", c, m);
    text += "    function void update();\n";
    for (int m = 0; m < kFixNamesPerClass; ++m) {
      if (m % 2 == 0) {
        text += fmt::format("      feild_{}_{} = '0;\n", c, m);  // a misspelt member
      } else {
        text += fmt::format("      missing_{}_{} = 1;\n", c, m);  // declared nowhere
      }
    }
    text += "    endfunction\n  endclass\n";
  }
  text += "endpackage\n";
  return text;
}

struct QuickFixTarget {
  std::optional<zandrel::world::World> world;
  zandrel::FileId file = 0;
};

const QuickFixTarget& quick_fix_target() {
  static const QuickFixTarget t = [] {
    using namespace zandrel;
    QuickFixTarget out;
    auto store = std::make_shared<vfs::Vfs>();
    out.file = store->set_text("/bench/fix_pkg.sv", std::make_shared<const std::string>(quick_fix_source()), 1);
    project::Project p;
    p.root = "/bench";
    p.invocations.emplace_back().files = {"/bench/fix_pkg.sv"};
    out.world = world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/bench", p, {})));
    return out;
  }();
  return t;
}

void BM_QuickFixesOfAWholeFile(benchmark::State& state) {
  const QuickFixTarget& t = quick_fix_target();
  std::size_t fixes = 0;
  for (auto _ : state) {
    auto answer = zandrel::actions::quick_fixes(*t.world, t.file, 0, 0xFFFFFFFFu);
    fixes = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["fixes"] = static_cast<double>(fixes);
}

BENCHMARK(BM_QuickFixesOfAWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace
