// Reduction of a fuzz finding: the tail search of the shrinking, then delta
// debugging over whole edits within a replay budget, then the tail search
// again on what is left; last, the texts of the steps kept are made smaller
// (hunks taken back, added lines dropped, characters cut). Every stage
// stops at the reduction's deadline.
#include <algorithm>

#include "base/utf8.h"
#include "server/check/fuzz/fuzz.h"

namespace zandrel::fuzz {

DeltaResult delta_debug_edits(std::vector<FuzzEdit> edits,
                              const std::function<bool(std::span<const FuzzEdit>)>& shows_difference,
                              std::size_t budget, const ReduceDeadline& deadline) {
  DeltaResult result{std::move(edits), 0};
  auto& current = result.edits;
  std::size_t n = 2;
  while (current.size() >= 2 && result.replays < budget && !deadline_passed(deadline)) {
    std::size_t len = current.size();
    std::size_t chunk = len / n + (len % n != 0 ? 1 : 0);
    bool removed = false;
    for (std::size_t start = 0; start < len && result.replays < budget && !deadline_passed(deadline);
         start += chunk) {
      std::size_t end = std::min(start + chunk, len);
      std::vector<FuzzEdit> candidate;
      candidate.reserve(len - (end - start));
      candidate.insert(candidate.end(), current.begin(), current.begin() + static_cast<std::ptrdiff_t>(start));
      candidate.insert(candidate.end(), current.begin() + static_cast<std::ptrdiff_t>(end), current.end());
      ++result.replays;
      if (shows_difference(candidate)) {
        current = std::move(candidate);
        n = std::max<std::size_t>(n - 1, 2);
        removed = true;
        break;
      }
    }
    if (removed) continue;
    if (result.replays >= budget) break;
    if (n >= len) break;
    n = std::min(2 * n, len);
  }
  return result;
}

std::vector<FuzzEdit> recompute_befores(const OpenTexts& start, std::vector<FuzzEdit> edits) {
  OpenTexts texts = start;
  for (auto& edit : edits) {
    for (auto& step : edit) {
      auto found = texts.find(step.path);
      step.before = found != texts.end() && found->second ? found->second : read_shared_text(step.path);
      if (step.channel == FuzzChannel::Close)
        texts.erase(step.path);
      else
        texts[step.path] = step.after ? step.after : std::make_shared<const std::string>();
    }
  }
  return edits;
}

namespace {

// A step's new text as its hunks against the text before it.
struct StepHunks {
  EditLines before;
  EditLines after;
  std::vector<DiffHunk> hunks;
};

StepHunks reduce_step_hunks(const FuzzStep& step) {
  StepHunks out;
  out.before = split_lines(step.before ? std::string_view(*step.before) : std::string_view());
  out.after = split_lines(step.after ? std::string_view(*step.after) : std::string_view());
  out.hunks = line_diff(out.before.lines, out.after.lines);
  return out;
}

// The text before the step with `hunks` applied, joined as the step's new
// text is.
std::string reduce_apply_hunks(const StepHunks& step, std::span<const DiffHunk> hunks) {
  EditLines out;
  out.line_ending = step.after.line_ending;
  out.ends_with_newline = step.after.ends_with_newline;
  std::size_t next = 0;
  for (const DiffHunk& hunk : hunks) {
    for (; next < hunk.start && next < step.before.lines.size(); ++next) out.lines.push_back(step.before.lines[next]);
    next = std::min(step.before.lines.size(), hunk.start + hunk.removed.size());
    out.lines.insert(out.lines.end(), hunk.added.begin(), hunk.added.end());
  }
  for (; next < step.before.lines.size(); ++next) out.lines.push_back(step.before.lines[next]);
  return join_lines(out);
}

// What a difference is about: its text up to the first ':' ("problems of
// rtl/a.sv", "definition at rtl/a.sv"), and the problem codes it names.
struct DifferenceSubject {
  std::string about;
  std::vector<std::string> codes;

  explicit DifferenceSubject(std::string_view difference) {
    about = std::string(difference.substr(0, difference.find(':')));
    for (std::size_t i = 0; i < difference.size();) {
      std::size_t j = i;
      while (j < difference.size() && ((difference[j] >= 'A' && difference[j] <= 'Z') || difference[j] == '_')) ++j;
      if (j - i >= 4 && difference.substr(i, j - i).find('_') != std::string_view::npos) {
        std::string code(difference.substr(i, j - i));
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
      }
      i = j == i ? i + 1 : j;
    }
  }

  // Whether a difference of a smaller reproducer shows the same thing: the
  // same subject and the same problem codes (a text cut into a syntax
  // error shows another problem, not a smaller form of this one).
  bool seen_in(std::span<const std::string> differences) const {
    return std::any_of(differences.begin(), differences.end(), [this](const std::string& d) {
      return d.starts_with(about) && DifferenceSubject(d).codes_as(codes);
    });
  }

  bool codes_as(std::vector<std::string> other) const {
    std::vector<std::string> mine = codes;
    std::sort(mine.begin(), mine.end());
    std::sort(other.begin(), other.end());
    return mine == other;
  }
};

// Tries smaller texts for the steps of a reproducer, one replay each; a
// smaller text is kept when its replay still shows what the first
// difference showed (not merely some difference, which a cut text would
// give at once).
class TextShrinker {
 public:
  TextShrinker(std::shared_ptr<const world::LoadedProject> project, ShrunkReproducer found,
               const CompareParams& params, const ApplyHooks& hooks, const ReduceDeadline& deadline)
      : project_(std::move(project)),
        found_(std::move(found)),
        params_(params),
        hooks_(hooks),
        deadline_(deadline),
        subject_(found_.differences.empty() ? std::string_view() : std::string_view(found_.differences.front())) {
    found_.tail = recompute_befores(found_.start_texts, std::move(found_.tail));
  }

  ShrunkReproducer run() {
    for (std::size_t e = 0; e < found_.tail.size(); ++e)
      for (std::size_t s = 0; s < found_.tail[e].size(); ++s) {
        if (found_.tail[e][s].channel == FuzzChannel::Close) continue;
        drop_hunks(e, s);
        drop_added_lines(e, s);
        cut_characters(e, s);
      }
    if (out_of_time()) found_.stopped_early = true;
    return std::move(found_);
  }

 private:
  bool out_of_time() const { return deadline_passed(deadline_); }

  // Replays the reproducer with the step's new text; keeps it when a
  // difference still shows.
  bool try_text(std::size_t e, std::size_t s, std::string text) {
    if (out_of_time()) return false;
    std::vector<FuzzEdit> candidate = found_.tail;
    candidate[e][s].after = std::make_shared<const std::string>(std::move(text));
    candidate = recompute_befores(found_.start_texts, std::move(candidate));
    std::vector<std::string> differences = replay_steps(project_, found_.start_texts, candidate, params_, hooks_);
    if (differences.empty() || !subject_.seen_in(differences)) return false;
    found_.tail = std::move(candidate);
    found_.differences = std::move(differences);
    return true;
  }

  // Takes whole hunks back, each as long as that keeps the difference.
  void drop_hunks(std::size_t e, std::size_t s) {
    for (std::size_t h = 0;;) {
      const StepHunks step = reduce_step_hunks(found_.tail[e][s]);
      if (h >= step.hunks.size() || out_of_time()) return;
      std::vector<DiffHunk> fewer = step.hunks;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(h));
      if (!try_text(e, s, reduce_apply_hunks(step, fewer))) ++h;
    }
  }

  // Visits the added lines of the step's hunks in order, the hunks taken
  // afresh from the reproducer before each visit. `visit` answers whether
  // the line is still there: when it is gone, the same index names the next.
  template <class Visit>
  void each_added_line(std::size_t e, std::size_t s, Visit visit) {
    for (std::size_t h = 0, line = 0;;) {
      const StepHunks step = reduce_step_hunks(found_.tail[e][s]);
      if (h >= step.hunks.size() || out_of_time()) return;
      if (line >= step.hunks[h].added.size()) {
        ++h;
        line = 0;
        continue;
      }
      if (visit(step, h, line)) ++line;
    }
  }

  // Drops single added lines.
  void drop_added_lines(std::size_t e, std::size_t s) {
    each_added_line(e, s, [&](const StepHunks& step, std::size_t h, std::size_t line) {
      std::vector<DiffHunk> fewer = step.hunks;
      fewer[h].added.erase(fewer[h].added.begin() + static_cast<std::ptrdiff_t>(line));
      return !try_text(e, s, reduce_apply_hunks(step, fewer));
    });
  }

  // Cuts runs of characters out of the added lines: halves first, then
  // ever shorter runs.
  void cut_characters(std::size_t e, std::size_t s) {
    each_added_line(e, s, [&](const StepHunks& step, std::size_t h, std::size_t line) {
      const std::string original = step.hunks[h].added[line];
      std::string current = original;
      for (std::size_t run = std::max<std::size_t>(current.size() / 2, 1); run > 0 && !out_of_time(); run /= 2) {
        for (std::size_t at = 0; at < current.size() && !out_of_time();) {
          std::string shorter = current;
          shorter.erase(at, std::min(run, shorter.size() - at));
          if (!utf8::is_valid(shorter)) {
            at += run;
            continue;
          }
          std::vector<DiffHunk> cut = step.hunks;
          cut[h].added[line] = shorter;
          if (try_text(e, s, reduce_apply_hunks(step, cut)))
            current = std::move(shorter);
          else
            at += run;
        }
      }
      // A line cut to nothing is gone from the hunks.
      return !(current.empty() && !original.empty());
    });
  }

  std::shared_ptr<const world::LoadedProject> project_;
  ShrunkReproducer found_;
  const CompareParams& params_;
  const ApplyHooks& hooks_;
  const ReduceDeadline& deadline_;
  DifferenceSubject subject_;
};

}  // namespace

ShrunkReproducer shrink_texts(std::shared_ptr<const world::LoadedProject> project, ShrunkReproducer found,
                              const CompareParams& params, const ApplyHooks& hooks, const ReduceDeadline& deadline) {
  return TextShrinker(std::move(project), std::move(found), params, hooks, deadline).run();
}

std::optional<ShrunkReproducer> reduce_finding(std::shared_ptr<const world::LoadedProject> project,
                                               const OpenTexts& start, std::span<const FuzzEdit> history,
                                               const CompareParams& params, const ApplyHooks& hooks,
                                               const ReduceDeadline& deadline) {
  auto smaller = [&](ShrunkReproducer found) {
    if (found.stopped_early) return found;
    return shrink_texts(project, std::move(found), params, hooks, deadline);
  };
  if (auto shrunk = shrink_reproducer(project, start, history, params, hooks, deadline)) return smaller(*shrunk);
  auto shows_difference = [&](std::span<const FuzzEdit> candidate) {
    return !replay_steps(project, start, candidate, params, hooks).empty();
  };
  auto found = delta_debug_edits(std::vector<FuzzEdit>(history.begin(), history.end()), shows_difference,
                                 kDeltaBudget, deadline);
  std::vector<FuzzEdit> reduced = recompute_befores(start, std::move(found.edits));
  const bool early = deadline_passed(deadline);
  if (!early)
    if (auto shrunk = shrink_reproducer(project, start, reduced, params, hooks, deadline)) return smaller(*shrunk);
  auto differences = replay_steps(project, start, reduced, params, hooks);
  if (differences.empty()) return std::nullopt;
  ShrunkReproducer out{std::move(reduced), start, std::move(differences), deadline_passed(deadline)};
  return out.stopped_early ? out : smaller(std::move(out));
}

}  // namespace zandrel::fuzz
