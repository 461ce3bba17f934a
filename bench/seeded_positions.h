// Positions drawn with a fixed seed over the compiled files of a snapshot,
// for the benchmarks that time one request at many places, and the latency
// counters those benchmarks report.
#ifndef ZANDREL_BENCH_SEEDED_POSITIONS_H
#define ZANDREL_BENCH_SEEDED_POSITIONS_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "analysis/world/world.h"
#include "server/protocol/params.h"

namespace zandrel::bench {

struct SeededOffset {
  FileId file = 0;
  std::uint32_t offset = 0;
};

// `count` byte offsets over the compiled files of `w` that hold text, the
// built-in files left out: a file by its share of the bytes, then an offset
// in it. A draw that `keep` refuses is replaced by the next one. Aborts when
// no file holds text.
std::vector<SeededOffset> seeded_offsets(const world::World& w, std::size_t count, std::uint64_t seed,
                                         const std::function<bool(const SeededOffset&)>& keep = {});

struct SeededCursor {
  std::string uri;
  server::Position position;  // line and UTF-16 character, as an editor sends them
};

// The same draws as editor cursors; an offset without a position is drawn
// again.
std::vector<SeededCursor> seeded_cursors(const world::World& w, std::size_t count, std::uint64_t seed);

// Sorts the call times and sets the counter "p{N}_us" for each percentile N
// (0 when there are no calls).
void set_percentiles(benchmark::State& state, std::vector<double>& call_us, std::initializer_list<int> percentiles);

}  // namespace zandrel::bench

#endif  // ZANDREL_BENCH_SEEDED_POSITIONS_H
