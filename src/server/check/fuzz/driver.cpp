// The fuzz run: the choice of editable files and name pools, then turns of
// changes, each applied through one incremental update and compared with a
// full build of the same texts; a difference is reduced, reported, saved on
// request, and the run goes on from a fresh state holding the open texts.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "base/paths.h"
#include "server/check/check.h"
#include "server/check/fuzz/fuzz.h"
#include "syntax/lexer.h"

namespace zandrel::fuzz {

namespace {

// Changed lines of one step that focus names are taken from.
constexpr std::size_t kDriverFocusLines = 20;
// Focus names kept per turn.
constexpr std::size_t kDriverFocusNames = 6;
// The multiplier of the turn number in a turn's sampling seed.
constexpr std::uint64_t kDriverSeedStep = 0x9E3779B9ULL;
// Turns kept for the reduction of a finding. Each holds the whole new text
// of every file it changed: a run over large files would otherwise grow by
// their size at every turn. Past this many, the run goes on from a fresh
// state holding the texts open then, and a finding replays from there.
constexpr std::size_t kDriverHistoryTurns = 500;

void driver_sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

// The store's path of a file, or "" for text that belongs to no file.
std::string driver_file_path(const world::World& world, FileId file) {
  return file == kNoFile ? std::string() : world.vfs->path(file);
}

bool driver_outside_builtin(const world::World& world, FileId file) {
  const std::string path = driver_file_path(world, file);
  return !path.empty() && !world::is_builtin_path(path);
}

}  // namespace

std::vector<std::string> unedited_lines(std::span<const std::string> left_out) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < left_out.size() && i < kUneditedShown; ++i) lines.push_back("  " + left_out[i]);
  if (left_out.size() > kUneditedShown) lines.push_back(fmt::format("  ... and {} more", left_out.size() - kUneditedShown));
  return lines;
}

namespace {

// The compiled files the run may change, with the number of units reading
// each (also kept in `counts`), in path order: readable regular files of at
// most kMaxEditableBytes (writable too when the run writes to the disk), only
// those under `root` when there are any. Every other compiled file that is
// not built in is added to `left_out` as "{path}: {why}".
std::vector<std::string> driver_editable_files(const world::World& world, const std::string& root, bool disk,
                                               UnitCounts& counts, std::vector<std::string>& left_out) {
  std::vector<std::string> files;
  for (const FileId file : world::compiled_files(world)) {
    std::string path = world.vfs->path(file);
    if (world::is_builtin_path(path)) continue;
    const auto text = world.vfs->load_text(file, true);
    std::string why;
    if (!text || !text->first)
      why = "cannot be read";
    else if (text->first->size() > kMaxEditableBytes)
      why = fmt::format("larger than {} bytes", kMaxEditableBytes);
    else if (!is_regular_file(path))
      why = "not a regular file";
    else if (disk && ::access(path.c_str(), W_OK) != 0)
      why = "not writable (--fuzz-disk writes the files)";
    if (!why.empty()) {
      left_out.push_back(fmt::format("{}: {}", path, why));
      continue;
    }
    counts.insert_or_assign(path, world::units_reading_file(world, file).size());
    files.push_back(std::move(path));
  }
  std::sort(files.begin(), files.end(), PathLess{});
  std::sort(left_out.begin(), left_out.end(), PathLess{});
  std::vector<std::string> under;
  for (const std::string& path : files)
    if (paths::starts_with(path, root)) under.push_back(path);
  return under.empty() ? files : under;
}

// The editable files that are the root of no unit, most-read first.
std::vector<std::string> driver_header_files(const world::World& world, std::span<const std::string> editable,
                                             const UnitCounts& counts) {
  auto headers = included_only_files(editable, world, counts);
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return PathLess{}(a.first, b.first);
  });
  std::vector<std::string> out;
  out.reserve(headers.size());
  for (auto& [path, count] : headers) out.push_back(std::move(path));
  return out;
}

NamePools driver_name_pools(const world::World& world) {
  NamePools pools;
  const world::GlobalIndexes& indexes = *world.indexes;
  for (const auto& [name, refs] : indexes.packages) {
    if (refs.empty()) continue;
    const world::Unit* unit = world.units.at(refs.front().unit).get();
    if (unit == nullptr || !unit->ast) continue;
    const ast::Item& item = world::item(world, refs.front().unit, refs.front().item);
    if (driver_outside_builtin(world, item.name_span.file)) pools.packages.emplace_back(name.view());
  }
  for (const auto& [name, definitions] : indexes.macros) {
    const bool in_file = std::any_of(definitions.begin(), definitions.end(), [&](const MacroDefPtr& definition) {
      return definition && driver_outside_builtin(world, definition->site.file);
    });
    if (in_file) pools.macros.emplace_back(name.view());
  }
  for (const world::SharedUnit& unit : world.units) {
    if (!unit) continue;
    for (const preproc::Include& include : unit->includes)
      if (include.file) pools.includes.push_back(include.name);
  }
  for (const world::SharedUnit& unit : world.units) {
    if (pools.classes.size() >= kMaxPoolClasses) break;
    if (!unit || unit->kind == world::UnitKind::BuiltIn || !unit->ast) continue;
    for (const ast::Item& item : unit->ast->items) {
      if (pools.classes.size() >= kMaxPoolClasses) break;
      if (item.kind == ast::ItemKind::Class && !item.name.empty()) pools.classes.emplace_back(item.name.view());
    }
  }
  driver_sort_unique(pools.packages);
  driver_sort_unique(pools.macros);
  driver_sort_unique(pools.includes);
  driver_sort_unique(pools.classes);
  return pools;
}

// "fuzz: step T: kind path (channel)" and the step's text difference,
// without trailing white space.
std::string driver_verbose_text(const std::string& root, std::uint64_t turn, const FuzzStep& step) {
  std::string text = fmt::format("fuzz: step {}: {} {} ({})\n", turn, step.kind, slash_path(root, step.path),
                                 channel_name(step.channel));
  print_text_diff(step.before ? std::string_view(*step.before) : std::string_view(),
                  step.after ? std::string_view(*step.after) : std::string_view(), text);
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Identifiers and directive names over 2 bytes from the changed lines of the
// steps (at most 20 lines per step, removed before added), the first 6.
std::vector<std::string> driver_focus_names(const FuzzEdit& edit) {
  std::vector<std::string> names;
  for (const FuzzStep& step : edit) {
    const EditLines before = split_lines(step.before ? std::string_view(*step.before) : std::string_view());
    const EditLines after = split_lines(step.after ? std::string_view(*step.after) : std::string_view());
    std::size_t lines = 0;
    auto take = [&](const std::string& line) {
      if (lines >= kDriverFocusLines) return;
      ++lines;
      for (const Token& token : lexer::lex(line, kNoFile)) {
        if (token.kind != TokenKind::Ident && token.kind != TokenKind::Directive) continue;
        if (token.text.size() <= 2) continue;
        std::string name(token.view());
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
      }
    };
    for (const DiffHunk& hunk : line_diff(before.lines, after.lines)) {
      for (const std::string& line : hunk.removed) take(line);
      for (const std::string& line : hunk.added) take(line);
    }
  }
  if (names.size() > kDriverFocusNames) names.resize(kDriverFocusNames);
  return names;
}

// The steps' paths, without closes of documents that are no regular file.
std::vector<std::string> driver_focus_paths(const FuzzEdit& edit) {
  std::vector<std::string> paths;
  for (const FuzzStep& step : edit) {
    if (step.channel == FuzzChannel::Close && !is_regular_file(step.path)) continue;
    paths.push_back(step.path);
  }
  return paths;
}

// Seconds of CPU the whole process has used.
double driver_process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Watches the turn in progress from a thread of its own: a turn still
// running at `kHangFactor` times its budget of CPU is taken to hang. The
// watcher then hands the turn's reproducer text to `hung` (which prints and
// saves it) and ends the process with exit code 1: nothing else would stop
// a lookup that never returns.
class TurnWatch {
 public:
  using Hung = std::function<void(double cpu_s)>;

  TurnWatch(double budget_s, Hung hung) : budget_s_(budget_s), hung_(std::move(hung)) {
    if (budget_s_ > 0) thread_ = std::thread([this] { watch(); });
  }
  ~TurnWatch() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  TurnWatch(const TurnWatch&) = delete;
  TurnWatch& operator=(const TurnWatch&) = delete;

  void begin() {
    std::lock_guard lock(mutex_);
    started_ = driver_process_cpu();
    running_ = true;
  }
  // The turn's CPU seconds so far.
  double end() {
    std::lock_guard lock(mutex_);
    running_ = false;
    return driver_process_cpu() - started_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      wake_.wait_for(lock, std::chrono::milliseconds(200));
      if (stop_ || !running_) continue;
      const double cpu = driver_process_cpu() - started_;
      if (cpu < budget_s_ * static_cast<double>(kHangFactor)) continue;
      hung_(cpu);
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }

  double budget_s_;
  Hung hung_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool running_ = false;
  double started_ = 0;
  std::thread thread_;
};

std::string driver_internal_error(std::string_view label) {
  return fmt::format("internal error in {}: {}", label, check::failure_text(std::current_exception()));
}

// One run's state; dropped at its end.
class FuzzRun {
 public:
  FuzzRun(std::shared_ptr<const world::LoadedProject> project, const FuzzOptions& options, const LineSink& sink,
          const ApplyHooks& hooks)
      : project_(std::move(project)),
        options_(options),
        sink_(sink),
        hooks_(hooks),
        limit_(std::max<std::uint64_t>(options.findings, 1)),
        rng_(options.seed) {}

  FuzzSummary run() {
    if (!prepare()) return std::move(summary_);
    TurnWatch watch(static_cast<double>(options_.step_budget_ms) / 1000.0,
                    [this](double cpu) { hung_turn(cpu); });
    watch_ = &watch;
    while (summary_.edits < options_.edits && summary_.findings.size() < limit_) one_turn();
    watch_ = nullptr;
    return std::move(summary_);
  }

 private:
  bool prepare() {
    state_.emplace(start_state(project_, {}));
    const world::World& world = state_->world;
    setup_.root = project_->root;
    setup_.seed = options_.seed;
    setup_.disk = options_.disk;
    UnitCounts counts;
    std::vector<std::string> left_out;
    setup_.editable = driver_editable_files(world, setup_.root, options_.disk, counts, left_out);
    if (setup_.editable.empty()) {
      sink_(fmt::format("fuzz: no file could be edited: the build compiles no readable file of at most {} bytes{}",
                        kMaxEditableBytes, left_out.empty() ? "" : ":"));
      for (const std::string& line : unedited_lines(left_out)) sink_(line);
      summary_.nothing_to_edit = true;
      return false;
    }
    setup_.header_files = driver_header_files(world, setup_.editable, counts);
    setup_.pools = driver_name_pools(world);
    sink_(fmt::format("fuzz: seed {}, {} edits; {} editable files ({} headers), {} packages, {} macros, {} classes",
                      options_.seed, options_.edits, setup_.editable.size(), setup_.header_files.size(),
                      setup_.pools.packages.size(), setup_.pools.macros.size(), setup_.pools.classes.size()));
    return true;
  }

  void one_turn() {
    ++turn_;
    RngDraws draws(rng_);
    FuzzEdit edit = make_turn(setup_, state_->open, memory_, draws, serial_);
    if (edit.empty()) return;
    summary_.steps += 1;
    summary_.edits += edit.size();
    for (const FuzzStep& step : edit) summary_.kinds[std::string(step.kind)] += 1;
    if (options_.verbose)
      for (const FuzzStep& step : edit) sink_(driver_verbose_text(setup_.root, turn_, step));

    CompareParams params;
    params.focus = driver_focus_paths(edit);
    params.names = driver_focus_names(edit);
    params.root = setup_.root;
    params.seed = options_.seed ^ (turn_ * kDriverSeedStep);
    params.samples = options_.samples;

    std::vector<std::string> differences;
    bool applied = true;
    // The turn's own work (update, republished problems, comparison) is
    // timed against the budget; the full build of the reference and its
    // problems are timed on their own.
    {
      std::lock_guard lock(turn_mutex_);
      history_.push_back(edit);
      turn_params_ = params;
    }
    double cpu = 0;
    watch_->begin();
    try {
      apply_step(*state_, edit, options_.disk, hooks_);
    } catch (...) {
      differences = {driver_internal_error("update")};
      applied = false;
    }
    cpu += watch_->end();
    if (applied) {
      try {
        // The reference's problems belong to the reference's time too.
        const double build_started = driver_process_cpu();
        const world::World reference = full_build(state_->reference_store, project_, state_->open);
        const ProblemsByFile reference_problems = problems_by_file(reference, state_->open);
        note_time("full build", driver_process_cpu() - build_started, 1);
        watch_->begin();
        differences = compare_worlds(*state_, reference, reference_problems, params);
        cpu += watch_->end();
      } catch (...) {
        cpu += watch_->end();
        differences = {driver_internal_error("full build")};
      }
    }
    for (const FuzzStep& step : edit) note_time(std::string(step.kind), cpu, edit.size());
    const double budget = static_cast<double>(options_.step_budget_ms) / 1000.0;
    if (differences.empty() && options_.step_budget_ms > 0 && cpu > budget) {
      overrun(cpu, params);
      return;
    }
    if (!differences.empty()) {
      finding(std::move(differences), params);
    } else if (history_.size() >= kDriverHistoryTurns) {
      restart();
    }
  }

  // Adds a turn's CPU time, shared among its `steps` steps, to the kind.
  void note_time(const std::string& kind, double cpu, std::size_t steps) {
    StepTimes& times = summary_.times[kind];
    const double share = cpu / static_cast<double>(std::max<std::size_t>(steps, 1));
    times.count += 1;
    times.total_s += share;
    times.max_s = std::max(times.max_s, cpu);
  }

  // The difference text of a turn over its budget.
  std::string overrun_text(double cpu) const {
    return fmt::format("step took {:.1f} s of CPU, over the budget of {:.1f} s", cpu,
                       static_cast<double>(options_.step_budget_ms) / 1000.0);
  }

  // The reproducer of a slow turn: the texts open before it, and its edit.
  ShrunkReproducer overrun_reproducer(std::vector<std::string> differences) const {
    ShrunkReproducer out;
    out.start_texts = start_texts_;
    fold_edits(out.start_texts, std::span<const FuzzEdit>(history_).first(history_.size() - 1));
    out.tail = recompute_befores(out.start_texts, {history_.back()});
    out.differences = std::move(differences);
    return out;
  }

  // A turn that finished over its budget: a finding, reported with the
  // turn's edit on the texts open before it (no replays: each would take as
  // long), and the run goes on from a fresh state.
  void overrun(double cpu, const CompareParams& params) {
    std::vector<std::string> differences{overrun_text(cpu)};
    sink_(fmt::format("fuzz: step {}: {}", turn_, differences.front()));
    record(std::move(differences), params, overrun_reproducer({overrun_text(cpu)}));
  }

  // Called by the watch on its thread while the main thread is stuck in
  // the turn: prints (and saves) the reproducer, then the summary line.
  void hung_turn(double cpu) {
    std::lock_guard lock(turn_mutex_);
    const std::string text = overrun_text(cpu) + ", and still running";
    const ShrunkReproducer outcome = overrun_reproducer({text});
    sink_(fmt::format("fuzz: step {}: {}; the run stops", turn_, text));
    sink_(finding_report(setup_.root, options_.seed, turn_, start_texts_, history_, outcome.differences, outcome));
    if (options_.save)
      sink_(save_finding(*options_.save, options_.seed, turn_,
                         finding_file(start_texts_, history_, turn_params_, outcome)));
  }

  void finding(std::vector<std::string> differences, const CompareParams& params) {
    sink_(fmt::format("fuzz: step {}: {} difference(s), reducing...", turn_, differences.size()));
    ReduceDeadline deadline;
    if (options_.reduce_limit_ms > 0)
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.reduce_limit_ms);
    const std::optional<ShrunkReproducer> outcome =
        reduce_finding(project_, start_texts_, history_, params, hooks_, deadline);
    if (outcome && outcome->stopped_early)
      sink_(fmt::format("fuzz: step {}: the reduction stopped at its time limit of {} s", turn_,
                        options_.reduce_limit_ms / 1000));
    record(std::move(differences), params, outcome);
  }

  // Reports and saves a finding, then goes on from a fresh build of the
  // texts open now (unless the finding limit is reached).
  void record(std::vector<std::string> differences, const CompareParams& params,
              const std::optional<ShrunkReproducer>& outcome) {
    std::string report =
        finding_report(setup_.root, options_.seed, turn_, start_texts_, history_, differences, outcome);
    sink_(report);
    if (options_.save)
      sink_(save_finding(*options_.save, options_.seed, turn_, finding_file(start_texts_, history_, params, outcome)));
    summary_.findings.push_back(FuzzFinding{std::move(differences), std::move(report), turn_});
    if (summary_.findings.size() >= limit_) return;

    restart();
  }

  // Goes on from a fresh build of the texts open now.
  void restart() {
    OpenTexts open = state_->open;
    state_.reset();
    state_.emplace(start_state(project_, open));
    std::lock_guard lock(turn_mutex_);
    start_texts_ = std::move(open);
    history_.clear();
  }

  std::shared_ptr<const world::LoadedProject> project_;
  const FuzzOptions& options_;
  const LineSink& sink_;
  const ApplyHooks& hooks_;
  std::uint64_t limit_;

  std::optional<FuzzState> state_;
  OpenTexts start_texts_;
  std::vector<FuzzEdit> history_;
  TurnSetup setup_;
  TurnMemory memory_;
  FuzzRng rng_;
  std::uint64_t serial_ = 0;
  std::uint64_t turn_ = 0;
  FuzzSummary summary_;
  TurnWatch* watch_ = nullptr;
  // Guards `history_`, `start_texts_` and `turn_params_` against the watch.
  std::mutex turn_mutex_;
  CompareParams turn_params_;
};

}  // namespace

std::string step_times_text(const FuzzSummary& summary) {
  std::string out;
  for (const auto& [kind, times] : summary.times) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} {} steps {:.1f} s (max {:.2f} s)", kind, times.count, times.total_s, times.max_s);
  }
  return out;
}

FuzzSummary fuzz_main(std::shared_ptr<const world::LoadedProject> project, const FuzzOptions& options,
                      const LineSink& sink, const ApplyHooks& hooks) {
  return FuzzRun(std::move(project), options, sink, hooks).run();
}

}  // namespace zandrel::fuzz
