// Reduction of a fuzz finding: the tail search of the shrinking, then delta
// debugging over whole edits within a replay budget, then the tail search
// again on what is left.
#include <algorithm>

#include "server/fuzz.h"

namespace zandrel::fuzz {

// Tries the list without one chunk at a time and keeps any shorter list that still shows the
// difference. The full list is never tested, so the caller must know that it shows one. Each call
// of the predicate costs one replay of the budget.
DeltaResult delta_debug_edits(std::vector<FuzzEdit> edits,
                              const std::function<bool(std::span<const FuzzEdit>)>& shows_difference,
                              std::size_t budget) {
  DeltaResult result{std::move(edits), 0};
  auto& current = result.edits;
  std::size_t n = 2;
  while (current.size() >= 2 && result.replays < budget) {
    std::size_t len = current.size();
    // Rounded up, so 10 edits with n = 4 give chunks of 3, 3, 3 and 1.
    std::size_t chunk = len / n + (len % n != 0 ? 1 : 0);
    bool removed = false;
    for (std::size_t start = 0; start < len && result.replays < budget; start += chunk) {
      std::size_t end = std::min(start + chunk, len);
      std::vector<FuzzEdit> candidate;
      candidate.reserve(len - (end - start));
      candidate.insert(candidate.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(start));
      candidate.insert(candidate.end(), current.begin() + static_cast<std::ptrdiff_t>(end), current.end());
      ++result.replays;
      if (shows_difference(candidate)) {
        current = std::move(candidate);
        // The scan must restart, since `len`, `chunk` and `start` describe the longer list.
        n = std::max<std::size_t>(n - 1, 2);
        removed = true;
        break;
      }
    }
    if (removed) continue;
    if (result.replays >= budget) break;
    // With n at the length, the chunks were single edits and none could go, so nothing is left to
    // try.
    if (n >= len) break;
    n = std::min(2 * n, len);
  }
  return result;
}

// Dropping edits leaves later steps with a `before` that may no longer hold; this walks the steps
// over a copy of the start texts and sets each one anew.
std::vector<FuzzEdit> recompute_befores(const OpenTexts& start, std::vector<FuzzEdit> edits) {
  OpenTexts texts = start;
  for (auto& edit : edits) {
    for (auto& step : edit) {
      auto found = texts.find(step.path);
      step.before = found != texts.end() && found->second ? found->second : read_shared_text(step.path);
      // A closed path leaves the map, so a later step on it takes its `before` from
      // read_shared_text again.
      if (step.channel == FuzzChannel::Close)
        texts.erase(step.path);
      else
        texts[step.path] = step.after ? step.after : std::make_shared<const std::string>();
    }
  }
  return edits;
}

std::optional<ShrunkReproducer> reduce_finding(std::shared_ptr<const world::LoadedProject> project,
                                               const OpenTexts& start, std::span<const FuzzEdit> history,
                                               const CompareParams& params, const ApplyHooks& hooks) {
  if (auto shrunk = shrink_reproducer(project, start, history, params, hooks)) return shrunk;
  auto shows_difference = [&](std::span<const FuzzEdit> candidate) {
    return !replay_steps(project, start, candidate, params, hooks).empty();
  };
  // Reached only when the first tail search gave nothing; it works on a copy of the whole history.
  auto found = delta_debug_edits(std::vector<FuzzEdit>(history.begin(), history.end()), shows_difference);
  std::vector<FuzzEdit> reduced = recompute_befores(start, std::move(found.edits));
  if (auto shrunk = shrink_reproducer(project, start, reduced, params, hooks)) return shrunk;
  // The second tail search can fail too; the reduced list is then returned only if it still shows
  // differences with its recomputed `before` texts.
  auto differences = replay_steps(project, start, reduced, params, hooks);
  if (differences.empty()) return std::nullopt;
  return ShrunkReproducer{std::move(reduced), start, std::move(differences)};
}

}  // namespace zandrel::fuzz
