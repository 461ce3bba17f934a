// File store: the common lookup of a known path (one hash lookup under the
// read lock), interning of new paths, and cached token lists, each from
// several threads at once.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/vfs/vfs.h"

namespace {

using zandrel::FileId;
using zandrel::vfs::Vfs;

constexpr int kFiles = 4096;

// The files spread over 64 folders: file 130 lies in block2, since 130 % 64 is 2.
std::string path_of(int i) { return "C:/proj/rtl/block" + std::to_string(i % 64) + "/file" + std::to_string(i) + ".sv"; }

// The first caller fills the store with kFiles short modules, and threads arriving meanwhile wait
// for the static's initialisation. It is never deleted, so no destructor runs for it at exit.
Vfs& store() {
  static Vfs* s = [] {
    auto* v = new Vfs();
    for (int i = 0; i < kFiles; ++i)
      v->set_text(path_of(i), std::make_shared<const std::string>("module m" + std::to_string(i) + "; endmodule\n"), 1);
    return v;
  }();
  return *s;
}

void BM_FileIdKnown(benchmark::State& state) {
  Vfs& s = store();
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(path_of(i));
  // Each thread starts 97 paths after the one before (thread 3 at 291), so that they do not all
  // ask for the same path at once.
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.file_id(paths[i % paths.size()]));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FileIdKnown)->ThreadRange(1, 8)->UseRealTime();

void BM_InternNew(benchmark::State& state) {
  for (auto _ : state) {
    // A new store per iteration makes every path unknown again; its construction and destruction
    // count in the time.
    Vfs s;
    for (int i = 0; i < kFiles; ++i) benchmark::DoNotOptimize(s.file_id(path_of(i)));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_InternNew);

void BM_TextAndTokensCached(benchmark::State& state) {
  Vfs& s = store();
  // Lexes every text before the timed loop, which then finds the lists cached. Both loops rely on
  // the store's ids running from 0 to kFiles - 1.
  for (FileId id = 0; id < kFiles; ++id) s.text_and_tokens(id);
  FileId id = static_cast<FileId>(state.thread_index()) * 97;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.text_and_tokens(id % kFiles));
    ++id;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TextAndTokensCached)->ThreadRange(1, 8)->UseRealTime();

}  // namespace
