/*
 * Draws reproducible source positions from a snapshot and turns lists of call times into latency
 * counters. Cursors come from the byte-offset draw itself: the conversion to line and character
 * runs inside its filter, so an offset that cannot be converted is replaced within the same loop.
 */
#include "seeded_positions.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

#include "analysis/ide/ide.h"

namespace zandrel::bench {

std::vector<SeededOffset> seeded_offsets(const world::World& w, std::size_t count, std::uint64_t seed,
                                         const std::function<bool(const SeededOffset&)>& keep) {
  std::vector<FileId> files;
  // Parallel to `files`: sizes[i] is the byte count of files[i] and serves as its weight, so files
  // of 300 and 100 bytes are drawn about three to one.
  std::vector<double> sizes;
  for (FileId file : world::compiled_files(w)) {
    const auto source = world::source_file(w, file);
    if (!source || !source->text || source->text->empty() || world::is_builtin_path(w.vfs->path(file))) continue;
    files.push_back(file);
    sizes.push_back(static_cast<double>(source->text->size()));
  }
  if (files.empty()) std::abort();
  std::mt19937_64 random(seed);
  std::discrete_distribution<std::size_t> pick_file(sizes.begin(), sizes.end());
  std::vector<SeededOffset> out;
  out.reserve(count);
  // Ends only once `count` draws are accepted, so `keep` must accept some reachable offset.
  while (out.size() < count) {
    const std::size_t f = pick_file(random);
    // Both bounds are inclusive; empty files were skipped above, so the subtraction cannot wrap.
    std::uniform_int_distribution<std::uint32_t> pick_offset(0, static_cast<std::uint32_t>(sizes[f]) - 1);
    const SeededOffset drawn{files[f], pick_offset(random)};
    if (!keep || keep(drawn)) out.push_back(drawn);
  }
  return out;
}

std::vector<SeededCursor> seeded_cursors(const world::World& w, std::size_t count, std::uint64_t seed) {
  std::vector<SeededCursor> out;
  out.reserve(count);
  // The returned offsets are dropped; each accepted draw has already pushed its one cursor.
  seeded_offsets(w, count, seed, [&](const SeededOffset& drawn) {
    const auto range = ide::span_range(w, Span{drawn.file, drawn.offset, drawn.offset});
    if (!range) return false;
    out.push_back({ide::file_url(w.vfs->path(drawn.file)), {range->start.line, range->start.character}});
    return true;
  });
  return out;
}

void set_percentiles(benchmark::State& state, std::vector<double>& call_us, std::initializer_list<int> percentiles) {
  std::sort(call_us.begin(), call_us.end());
  for (int p : percentiles) {
    // With 200 sorted times, p = 95 reads index 190.
    const std::size_t at = call_us.size() * static_cast<std::size_t>(p) / 100;
    state.counters["p" + std::to_string(p) + "_us"] = call_us.empty() ? 0.0 : call_us[at];
  }
}

}  // namespace zandrel::bench
