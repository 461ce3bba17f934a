// The two tests the dispatcher runs on every completion or signature-help
// keystroke while an edit waits for its update: `completion::edit_region`
// over the analysed and the editor text of one 2 MB file, then
// `ide::within_one_body` on the analysed snapshot. The typed line lies at a
// tenth, half and nineteen twentieths of the file, since the texts are
// compared up to the line and after it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/ide.h"
#include "analysis/world/world.h"

namespace {

constexpr std::size_t kPendingFileBytes = 2 * 1024 * 1024;

// A package of sequence-item classes, each with a few methods whose bodies
// are plain assignments, until the text reaches kPendingFileBytes.
std::string pending_bench_text() {
  std::string text = "`define ITEM_NOTE(MSG) $display(\"%s\", MSG);\npackage items_pkg;\n";
  for (std::size_t n = 0; text.size() < kPendingFileBytes; ++n) {
    const std::string k = std::to_string(n);
    text += "  class item_" + k + " #(type T = int, int W = 8);\n"
            "    rand T payload;\n"
            "    rand bit [W-1:0] mask;\n"
            "    int unsigned count;\n"
            "    function int weight(int scale);\n"
            "      int acc;\n"
            "      acc = scale * W;\n"
            "      acc = acc + count;\n"
            "      `ITEM_NOTE(\"weight\")\n"
            "      acc = acc ^ mask;\n"
            "      return acc;\n"
            "    endfunction\n"
            "    task automatic drain(int cycles);\n"
            "      for (int i = 0; i < cycles; i++) begin\n"
            "        count = count + 1;\n"
            "      end\n"
            "    endtask\n"
            "  endclass\n";
  }
  return text + "endpackage\n";
}

struct PendingBenchTarget {
  std::optional<zandrel::world::World> world;
  zandrel::FileId file = 0;
  std::shared_ptr<const std::string> text;
};

const PendingBenchTarget& pending_bench_target() {
  static const PendingBenchTarget t = [] {
    using namespace zandrel;
    PendingBenchTarget out;
    auto store = std::make_shared<vfs::Vfs>();
    out.text = std::make_shared<const std::string>(pending_bench_text());
    out.file = store->set_text("/bench/items_pkg.sv", out.text, 1);
    project::Project p;
    p.root = "/bench";
    p.build_file = "/bench/.zandrel/default.build";
    project::BuildInvocation inv;
    inv.files = {"/bench/items_pkg.sv"};
    p.invocations.push_back(std::move(inv));
    out.world = world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/bench", std::move(p), {})));
    return out;
  }();
  return t;
}

void BM_PendingEditTests(benchmark::State& state) {
  using namespace zandrel;
  const PendingBenchTarget& t = pending_bench_target();
  const std::string& old_text = *t.text;
  // The statement "acc = acc + count;" of the class found at the fraction.
  const std::size_t from = old_text.size() * static_cast<std::size_t>(state.range(0)) / 100;
  const std::size_t at = old_text.find("acc = acc + count;", from);
  if (at == std::string::npos) std::abort();
  std::string new_text = old_text;
  new_text.insert(at + std::string_view("acc = acc + count").size(), "_x");
  const auto line = static_cast<std::uint32_t>(std::count(old_text.begin(), old_text.begin() + at, '\n'));

  bool accepted = false;
  for (auto _ : state) {
    const auto region = completion::edit_region(old_text, new_text, line);
    accepted = region && ide::within_one_body(*t.world, t.file, region->line_start,
                                              region->line_start + static_cast<std::uint32_t>(region->old_line.size()));
    benchmark::DoNotOptimize(accepted);
  }
  if (!accepted) state.SkipWithError("the edit was refused");
  state.counters["file_mb"] = static_cast<double>(old_text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_PendingEditTests)->Arg(10)->Arg(50)->Arg(95)->Unit(benchmark::kMicrosecond);

}  // namespace
