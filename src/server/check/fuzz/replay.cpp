// Replaying a fuzz finding from scratch, shortening it to the fewest edits
// and start texts that still show a difference, and reading a saved
// reproducer back for the check command.
#include <algorithm>
#include <exception>

#include <fmt/core.h>

#include "analysis/disk_fs.h"
#include "analysis/world/world.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

namespace {

// The same path, compared component by component as the start texts order
// their keys.
bool replay_same_path(const std::string& a, const std::string& b) {
  // An ordered map treats two keys as one when neither sorts before the other; a plain == on the
  // strings could disagree with it.
  const PathLess less;
  return !less(a, b) && !less(b, a);
}

// Gives the first step on `path` the file's disk text as its `before`: the
// file no longer starts open.
void replay_restart_from_disk(std::vector<FuzzEdit>& tail, const std::string& path) {
  // Only the first step on the path starts from the open text being dropped; later ones follow an
  // earlier step of the tail, so the search returns at the first match. A path that no step names
  // leaves the tail as it is.
  for (FuzzEdit& edit : tail) {
    for (FuzzStep& step : edit) {
      if (replay_same_path(step.path, path)) {
        step.before = read_shared_text(path);
        return;
      }
    }
  }
}

// The largest reproducer file read (256 MiB).
inline constexpr std::uint64_t kReplayFileLimit = disk_fs::kConfigLimit;

// The whole reproducer file as UTF-8 text, or why it cannot be read.
Result<std::string> replay_read_file(std::string_view path) {
  const fsx::IoResult<fsx::Metadata> meta = fsx::metadata(path);
  if (!meta) return make_error(meta.error().message);
  if (meta->type == fsx::FileType::Directory) return make_error("is a folder");
  if (meta->type != fsx::FileType::File) return make_error("is not a regular file");
  // The size is checked here so that an oversized file is refused before its bytes are loaded.
  if (meta->size > kReplayFileLimit) return make_error("is larger than 256 MiB");
  if (const std::optional<std::string> host = fsx::forbidden_host(path, fsx::kMaxLinkHops, true))
    return make_error(fsx::forbidden_host_error(path, *host).message);
  // The file may have grown since its size was taken. The limit passed is one byte past the real
  // one, so the check below can tell a file of exactly the limit, which is accepted, from a longer
  // one.
  fsx::IoResult<std::string> bytes = disk_fs::read_bytes(std::string(path), meta->size, kReplayFileLimit + 1);
  if (!bytes) return make_error(bytes.error().message);
  if (bytes->size() > kReplayFileLimit) return make_error("is larger than 256 MiB");
  if (!utf8::is_valid(*bytes)) return make_error("is not valid UTF-8 text");
  return std::move(bytes).value();
}

}  // namespace

// Turns `start` into the open texts that hold after the edits, without running any of them. A
// later step on a path overrides an earlier one, and a step without a text leaves the path open
// with an empty string, not a null pointer.
void fold_edits(OpenTexts& start, std::span<const FuzzEdit> edits) {
  for (const FuzzEdit& edit : edits) {
    for (const FuzzStep& step : edit) {
      if (step.channel == FuzzChannel::Close)
        start.erase(step.path);
      else
        start.insert_or_assign(step.path, step.after ? step.after : std::make_shared<const std::string>());
    }
  }
}

// An unset deadline never passes; a set one counts as passed from its exact moment on.
bool deadline_passed(const ReduceDeadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// The one object is built at the first call and lives to the end of the program, so callers may
// keep the reference.
const ApplyHooks& real_operations() {
  static const ApplyHooks hooks;
  return hooks;
}

// Applies the edits one after another to a state begun from `start`, then builds a reference from
// the texts open at the end and compares the two once. An empty result means no difference.
std::vector<std::string> replay_steps(std::shared_ptr<const world::LoadedProject> project, const OpenTexts& start,
                                      std::span<const FuzzEdit> edits, const CompareParams& params,
                                      const ApplyHooks& hooks) {
  try {
    FuzzState state = start_state(std::move(project), start);
    for (const FuzzEdit& edit : edits) apply_step(state, edit, false, hooks);
    const world::World reference = full_build(state.reference_store, state.project, state.open);
    return compare_worlds(state, reference, params);
  } catch (...) {
    // A failure is returned as a difference, so the reductions treat a replay that throws as one
    // that still shows the finding.
    return {fmt::format("internal error in replay: {}", check::failure_text(std::current_exception()))};
  }
}

// Works in two stages: the shortest tail that shows a difference, then start texts removed one by
// one. Nothing is returned when there are no edits or no tail up to kMaxShrinkTail shows a
// difference.
std::optional<ShrunkReproducer> shrink_reproducer(std::shared_ptr<const world::LoadedProject> project,
                                                  const OpenTexts& start, std::span<const FuzzEdit> edits,
                                                  const CompareParams& params, const ApplyHooks& hooks,
                                                  const ReduceDeadline& deadline) {
  const std::size_t n = edits.size();
  std::optional<ShrunkReproducer> found;
  // Edits before the tail are folded into the start texts. With five edits, k = 1 folds the first
  // four and replays the last; k = 2 folds three and replays two. Going upwards makes the first
  // hit the shortest tail.
  for (std::size_t k = 1; k <= std::min(n, kMaxShrinkTail) && !found; ++k) {
    // Nothing has been found yet, so there is no partial result to hand back; in the second stage
    // there is one.
    if (deadline_passed(deadline)) return std::nullopt;
    OpenTexts folded = start;
    fold_edits(folded, edits.first(n - k));
    std::vector<FuzzEdit> tail(edits.begin() + static_cast<std::ptrdiff_t>(n - k), edits.end());
    std::vector<std::string> differences = replay_steps(project, folded, tail, params, hooks);
    if (!differences.empty()) found = ShrunkReproducer{std::move(tail), std::move(folded), std::move(differences)};
  }
  if (!found) return std::nullopt;

  // The candidates are taken once, before any of them is removed.
  std::vector<std::string> candidates;
  candidates.reserve(found->start_texts.size());
  // The paths are copied because an accepted removal replaces the map, which would invalidate a
  // loop running over it.
  for (const auto& [path, text] : found->start_texts) candidates.push_back(path);
  for (const std::string& candidate : candidates) {
    if (deadline_passed(deadline)) {
      found->stopped_early = true;
      break;
    }
    OpenTexts fewer = found->start_texts;
    fewer.erase(candidate);
    std::vector<FuzzEdit> tail = found->tail;
    // The change is made on a copy, so a removal that loses the difference leaves the reproducer
    // untouched.
    replay_restart_from_disk(tail, candidate);
    std::vector<std::string> differences = replay_steps(project, fewer, tail, params, hooks);
    if (differences.empty()) continue;
    // All three are replaced together, so the differences are those of exactly these texts and
    // edits.
    found->start_texts = std::move(fewer);
    found->tail = std::move(tail);
    found->differences = std::move(differences);
  }
  return found;
}

Result<std::vector<std::string>> read_reproducer(std::shared_ptr<const world::LoadedProject> project,
                                                 std::string_view path, const ApplyHooks& hooks) {
  Result<std::string> text = replay_read_file(path);
  // The reasons are worded to follow the path, as in "x.json: is a folder".
  if (!text) return make_error(fmt::format("{}: {}", path, text.error()));
  Result<ReproducerFile> file = parse_reproducer(*text);
  if (!file) return make_error(fmt::format("{}: {}", path, file.error()));
  CompareParams params;
  params.focus = std::move(file->focus);
  params.names = std::move(file->names);
  // The root has to be copied before `project` is moved into the replay below.
  params.root = project->root;
  params.seed = file->seed;
  params.samples = file->samples;
  return replay_steps(std::move(project), file->start_texts, file->edits, params, hooks);
}

}  // namespace zandrel::fuzz
