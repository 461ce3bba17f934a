// The constant evaluator over the generated corpus: the expression parser
// over every parameter and localparam value, as design views and hovers
// parse them (expressions per second), and the values of every package
// parameter in one evaluation context (parameters per second and the
// evaluator's steps per parameter); and the time of one constant-function
// call that runs into the 10,000-statement limit and of one that runs into
// the 2,000,000-step limit, which bound what one hover or hierarchy request
// can spend in a function.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../tests/analysis/ide/elab/fixture.h"
#include "../tests/analysis/ide/loaded_folder.h"
#include "analysis/ide/elab/elab.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

// Built on the first call and then shared by the parse and the parameter benchmarks. Both fetch
// their data before their timed loops, so the build is not measured.
const zandrel::world::World& elab_bench_world() {
  static const zandrel::world::World w = [] {
    const zandrel::bench::WrittenCorpus& corpus = zandrel::bench::written_corpus("zandrel-elab-bench");
    return zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), corpus.project);
  }();
  return w;
}

const std::vector<zandrel::elab::testing::ExpressionSample>& elab_bench_values() {
  static const std::vector<zandrel::elab::testing::ExpressionSample> values =
      zandrel::elab::testing::parameter_value_samples(elab_bench_world());
  return values;
}

// Every parameter and localparam declared in a package or at compilation-unit scope.
const std::vector<zandrel::world::ItemRef>& elab_bench_package_parameters() {
  static const std::vector<zandrel::world::ItemRef> refs = [] {
    std::vector<zandrel::world::ItemRef> out;
    const zandrel::world::World& w = elab_bench_world();
    for (const zandrel::world::SharedUnit& u : w.units) {
      // Leaves out empty slots and built-in units, so only units of the corpus add parameters.
      if (!u || u->kind == zandrel::world::UnitKind::BuiltIn) continue;
      const auto& items = u->ast->items;
      for (zandrel::ast::ItemId i = 0; i < items.size(); ++i) {
        using zandrel::ast::ItemKind;
        if (items[i].kind != ItemKind::Parameter && items[i].kind != ItemKind::Localparam) continue;
        // An item without a parent stands directly in the file and counts as compilation-unit
        // scope. A parameter whose parent is of another kind, such as a class, is left out by the
        // test below.
        const ItemKind parent = items[i].has_parent() ? items[items[i].parent].kind : ItemKind::CompilationUnit;
        if (parent == ItemKind::Package || parent == ItemKind::CompilationUnit) out.push_back({u->id, i});
      }
    }
    return out;
  }();
  return refs;
}

void BM_ParseParameterValues(benchmark::State& state) {
  const auto& values = elab_bench_values();
  std::size_t parsed = 0;
  std::size_t tokens = 0;
  for (const auto& v : values) tokens += v.tokens.size();
  for (auto _ : state) {
    // Reset in every iteration, so the counter reports one pass over the values and does not grow
    // with the number of iterations.
    parsed = 0;
    for (const auto& v : values) {
      auto e = zandrel::elab::parse_expression(v.tokens);
      // Adds 1 for a success and 0 for a failure. Failed expressions are timed too and count as
      // items, so compare this counter with the expressions counter to see how many failed.
      parsed += e.ok();
      benchmark::DoNotOptimize(e);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
  state.counters["expressions"] = static_cast<double>(values.size());
  state.counters["parsed"] = static_cast<double>(parsed);
  state.counters["tokens"] = static_cast<double>(tokens);
}

BENCHMARK(BM_ParseParameterValues)->Unit(benchmark::kMicrosecond);

void BM_PackageParameterValues(benchmark::State& state) {
  const zandrel::world::World& w = elab_bench_world();
  const auto& parameters = elab_bench_package_parameters();
  std::size_t values = 0;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    // One context serves all parameters of an iteration, so anything it keeps can help later
    // parameters. A new one for the next iteration makes each pass start from the same state.
    zandrel::elab::EvalContext ctx;
    ctx.world = &w;
    values = 0;
    for (const zandrel::world::ItemRef& p : parameters) {
      auto r = zandrel::elab::parameter_value(ctx, p.unit, p.item);
      values += r.ok();
      benchmark::DoNotOptimize(r);
    }
    // Read after the last parameter, while ctx still exists; the average below divides this one
    // figure by the number of parameters.
    steps = ctx.steps;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * parameters.size()));
  state.counters["parameters"] = static_cast<double>(parameters.size());
  state.counters["values"] = static_cast<double>(values);
  state.counters["steps_per_parameter"] =
      parameters.empty() ? 0.0 : static_cast<double>(steps) / static_cast<double>(parameters.size());
}

BENCHMARK(BM_PackageParameterValues)->Unit(benchmark::kMillisecond);

// A balanced sum of 2^depth uses of n: many steps, little nesting.
std::string elab_bench_sum(unsigned depth) {
  // Depth 1 gives (n + n) and depth 2 gives ((n + n) + (n + n)). Depth 8, used below, gives 256
  // uses of n and 255 additions, nested only 8 deep. Each further level doubles the text.
  if (depth == 0) return "n";
  return "(" + elab_bench_sum(depth - 1) + " + " + elab_bench_sum(depth - 1) + ")";
}

// A package of two endless functions, written to a folder and loaded.
const zandrel::world::World& elab_bench_function_world() {
  static const zandrel::world::World w = [] {
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "zandrel-elab-functions-bench";
    // The folder has a fixed name, so whatever an earlier run left there is removed before the two
    // files are written.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / ".zandrel");
    // Both streams are temporaries that close at the end of their own statement, so the files are
    // complete on disk before build_folder loads them.
    std::ofstream(root / ".zandrel" / "default.build") << "limits_pkg.sv\n";
    // Neither loop can end by itself, so only a limit of the evaluator stops a call. A round of
    // spin does one addition, while a round of heavy reads n 256 times; its steps grow much faster
    // per statement, which lets the step limit come before the statement limit.
    std::ofstream(root / "limits_pkg.sv") << "package limits_pkg;\n"
                                             "  function automatic int spin(int n);\n"
                                             "    while (1) n = n + 1;\n"
                                             "    return n;\n"
                                             "  endfunction\n"
                                             "  function automatic int heavy(int n);\n"
                                             "    while (1) n = "
                                          << elab_bench_sum(8)
                                          << ";\n"
                                             "    return n;\n"
                                             "  endfunction\n"
                                             "endpackage\n";
    return zandrel::ide::testing::build_folder(root.string(), std::make_shared<zandrel::vfs::Vfs>());
  }();
  return w;
}

// Calls `text` in the package's scope in a fresh context, every iteration.
void elab_bench_call(benchmark::State& state, const std::string& text, const std::string& expected) {
  namespace elab = zandrel::elab;
  const zandrel::world::World& w = elab_bench_function_world();
  std::optional<zandrel::world::ItemRef> package;
  // Begins at unit 1 and stops after the first unit that holds a package. The inner loop has no
  // break, so the last package of that unit would win; the generated file declares just one.
  for (zandrel::world::UnitId u = 1; u < w.units.size() && !package; ++u) {
    const auto& items = w.units[u]->ast->items;
    for (zandrel::ast::ItemId i = 0; i < items.size(); ++i)
      if (items[i].kind == zandrel::ast::ItemKind::Package) package = zandrel::world::ItemRef{u, i};
  }
  if (!package) {
    state.SkipWithError("no package");
    return;
  }
  // Lexed once, outside the timed loop, so the iterations measure evaluation alone.
  const std::vector<zandrel::Token> tokens = zandrel::lexer::lex(text, zandrel::kNoFile);
  std::uint64_t statements = 0;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    // The statement and step counts live in the context. A new one starts both counts afresh, so
    // every iteration runs the whole way to the limit.
    elab::EvalContext ctx;
    ctx.world = &w;
    ctx.region = elab::SourceRegion{package->unit, package->item, zandrel::kNoFile, 0, ~0u};
    auto r = elab::eval_tokens(ctx, tokens, package->unit, elab::root_environment());
    // The call is meant to fail, and with exactly this reason. A value or another reason means
    // that something other than the limit was timed, so the benchmark is skipped and shows what
    // came instead. Rewording the evaluator's message means changing the expected text here as
    // well.
    if (r || r.why().reason != expected) {
      state.SkipWithError(r ? "a value" : r.why().reason.c_str());
      return;
    }
    statements = ctx.statements;
    steps = ctx.steps;
  }
  state.counters["statements"] = static_cast<double>(statements);
  state.counters["steps"] = static_cast<double>(steps);
}

void BM_CallToTheStatementLimit(benchmark::State& state) {
  elab_bench_call(state, "spin(0)", "a function ran too many steps");
}

// The argument does not decide how long this runs. Each round multiplies n by 256, giving 256,
// 65,536 and 16,777,216; the next product, 2^32, no longer fits a 32-bit int, but the loop
// condition does not look at n.
void BM_CallToTheStepLimit(benchmark::State& state) { elab_bench_call(state, "heavy(1)", "too much to evaluate"); }

BENCHMARK(BM_CallToTheStatementLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallToTheStepLimit)->Unit(benchmark::kMillisecond);

}  // namespace
