// A large rename turned into one workspace edit: 10,000 identifier spans
// spread evenly over every compiled file of the generated corpus (about
// 200,000 lines) are grouped by file and converted to editor ranges
// (`ide::workspace_edit`). The timed runs find every line index built; the
// counter `first_call_ms` is the first call on a fresh snapshot, which builds
// the line indexes of the files it touches.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "written_corpus.h"

namespace {

using namespace zandrel;

constexpr std::size_t kEdits = 10000;

// Every identifier token of the compiled files, then an even pick of `kEdits`.
std::vector<ide::SpanEdit> rename_edits(const world::World& world) {
  std::vector<Span> spans;
  for (FileId f : world::compiled_files(world)) {
    auto tokens = world::file_tokens(world, f);
    if (!tokens) continue;
    for (const lexer::Token& tok : *tokens)
      if (tok.kind == TokenKind::Ident) spans.push_back(tok.span);
  }
  if (spans.size() < kEdits) std::abort();
  std::vector<ide::SpanEdit> edits;
  edits.reserve(kEdits);
  for (std::size_t i = 0; i < kEdits; ++i) edits.emplace_back(spans[i * spans.size() / kEdits], "renamed_name");
  return edits;
}

void workspace_edit_of_rename(benchmark::State& state) {
  const bench::WrittenCorpus& corpus = bench::written_corpus("zandrel-workspace-edit-bench");
  const world::World world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
  const std::vector<ide::SpanEdit> edits = rename_edits(world);

  const auto start = std::chrono::steady_clock::now();
  auto first = ide::workspace_edit(world, edits);
  const double first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!first) std::abort();

  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ide::SpanEdit> input = edits;
    state.ResumeTiming();
    auto edit = ide::workspace_edit(world, std::move(input));
    benchmark::DoNotOptimize(edit);
  }
  state.counters["documents"] = static_cast<double>(first->document_changes.size());
  state.counters["first_call_ms"] = first_ms;
}

BENCHMARK(workspace_edit_of_rename)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
