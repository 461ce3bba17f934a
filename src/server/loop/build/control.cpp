// Build control on the main thread: starting (or cancelling and restarting)
// builds, taking in their results, announcing the finished project, the
// rate-limited inlay-hint refresh, the file scans and the build-input test.
#include <boost/json.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>

#include "base/logging.h"
#include "base/paths.h"
#include "base/threads.h"
#include "base/utf8.h"
#include "analysis/ide/ide.h"
#include "base/panic.h"
#include "project/fsx.h"
#include "server/background.h"
#include "server/loop/build/build.h"
#include "server/loop/diagnostics.h"
#include "server/loop/disk_check.h"
#include "server/loop/edits/edits.h"
#include "server/requests/build_docs.h"
#include "server/main/main.h"
#include "server/reports/reports.h"
#include "server/server.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// Wait between noticing a changed build input and rebuilding. Both places here that set
// `rebuild_at` overwrite it, so a later change moves the deadline back instead of adding a second
// build.
constexpr auto kBuildInputRebuildDelay = std::chrono::milliseconds(500);
// Shortest gap between two unforced inlay-hint refreshes.
constexpr auto kInlayRefreshInterval = std::chrono::seconds(1);
constexpr std::string_view kAutomaticMessage = "Zandrel now configures the project automatically (no build file)";

// The build file as the user sees it: relative to the root when it lies below
// it, with the build file's own separator; else in full.
std::string shown_build_file(const std::string& file, const std::optional<std::string>& root) {
  // Without a root, or for a file outside it, there is nothing to shorten.
  if (!root || !paths::starts_with(file, *root)) return file;
  // Drops as many leading components as the root has: with root `/w`, `/w/rtl/top.build` becomes
  // `rtl/top.build`.
  const std::size_t skip = paths::components(*root).size();
  const auto parts = paths::components(file);
  const char separator = paths::preferred_separator(file);
  std::string relative;
  for (std::size_t k = skip; k < parts.size(); ++k) {
    if (!relative.empty()) relative.push_back(separator);
    relative.append(parts[k].text);
  }
  // Nothing is left when the file equals the root; the full path is shown then, not an empty name.
  return relative.empty() ? file : relative;
}

// The extension of a file name, Rust-style: none for a name without a dot or
// whose only dot leads it (".build").
std::optional<std::string_view> extension_of(std::string_view name) {
  // `top.build` gives `build` and `a.b.f` gives `f`. A trailing dot gives an empty extension,
  // which is not the same as none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

// ---- Starting builds -----------------------------------------------------------------

void start_build(ServerState& state) {
  // At most one build runs at a time. A second call sets the cancel flag and leaves a note;
  // `on_build_finished` then starts the new build once the old worker has reported. Further calls
  // meanwhile change nothing and log nothing more.
  if (state.build.running) {
    if (!state.build.restart_pending) ZLOG_INFO("cancelling the running build for a new one");
    if (state.build.progress) state.build.progress->cancelled.store(true);
    state.build.restart_pending = true;
    return;
  }
  state.build.running = true;
  // From here on these two collections describe this build alone, so they are emptied before the
  // worker can read a file.
  state.build.changed_during_build.clear();
  state.build.disk_changes_during_build.clear();
  fsx::clear_link_cache();
  // Raised for each build actually started, not for a cancel request. Results of file scans carry
  // the number, which lets `on_unwatched_changes` tell old ones from current ones.
  ++state.build.generation;
  state.build.progress = std::make_shared<project::BuildProgress>();
  const Instant now = Clock::now();
  state.build.started_at = now;
  state.build.progress_logged_at = now;
  state.build.last_progress_message.clear();
  state.build.last_progress_percent = 0;
  if (state.client_flags.work_done_progress) {
    // Reports stay off until the client accepts the token, which `progress_created` records. The
    // number in the token grows with each build, so a report for `zandrel-build-3` cannot land on
    // the bar of `zandrel-build-2`.
    state.build.progress_begun = false;
    ++state.build.progress_token_number;
    state.build.progress_token = fmt::format("zandrel-build-{}", state.build.progress_token_number);
    std::string id = send_request(state.client, state.next_request_number, "window/workDoneProgress/create",
                                  json::object{{"token", state.build.progress_token}});
    state.build.progress_create_id = message::RequestId(std::move(id));
  }
  // The worker gets its own input and does not touch `ServerState`, which belongs to the main
  // thread. The thread is detached, so its result comes back as a `BuildFinished` event.
  BuildInput input{state.root,        state.settings, state.client,         state.events, state.build.progress,
                   state.vfs,         state.hooks,    state.build.generation};
  auto thread = threads::spawn("zandrel-build", 64 * threads::kMiB,
                               [input = std::move(input)]() mutable { build_worker(std::move(input)); });
  if (!thread) ZPANIC("could not start the build thread");
  thread->detach();
}

// ---- Finished builds -----------------------------------------------------------------

void on_build_finished(ServerState& state, BuildFinished event) {
  // 1
  state.build.running = false;
  // With the record gone, `report_build_progress` returns at once, so no report can follow the end
  // report.
  state.build.progress.reset();

  // 2: a cancelled build (or one whose fallback failed) changes nothing.
  if (!event.snapshot) {
    end_build_progress(state);
    if (state.build.restart_pending) {
      // Cleared before the call: `running` is already false, so `start_build` really starts a
      // build and does not just set this flag again.
      state.build.restart_pending = false;
      start_build(state);
    }
    // The current world, the pending edits and the last announcement all stay as they were.
    return;
  }
  std::shared_ptr<const world::World> snapshot = std::move(event.snapshot);
  const std::shared_ptr<const world::LoadedProject> project = snapshot->project;

  // 3.1: a build input saved while the build read it asks for another build.
  std::set<std::string> disk_changes = std::exchange(state.build.disk_changes_during_build, {});
  if (project) {
    const auto& inputs = project->project.inputs;
    const bool input_changed = std::any_of(disk_changes.begin(), disk_changes.end(), [&](const std::string& path) {
      return std::any_of(inputs.begin(), inputs.end(),
                         [&](const std::string& input) { return build_docs::same_path(path, input); });
    });
    // The finished snapshot is still taken in below; the rebuild comes on top of it later.
    if (input_changed) state.build.rebuild_at = Clock::now() + kBuildInputRebuildDelay;
  }

  // 3.2
  spawn_file_scan(state, project);
  // Reads the snapshot through a reference, so it has to come before the pointer is moved away
  // below.
  note_built_folders(state, *snapshot);

  // 3.3: an update running on the old snapshot is cancelled; its files go
  // back into `changed_files` and are updated on top of the new one.
  cancel_running_update(state);

  // 3.4
  for (auto& [file, entry] : state.edits.opened_during_update) entry.second = false;

  // 3.5
  state.edits.changed_files.insert(state.build.changed_during_build.begin(), state.build.changed_during_build.end());
  // The build may have read these files before or after they changed. They are now in
  // `changed_files`, so the next update handles them in either case.
  state.build.changed_during_build.clear();

  // 3.6: open documents the new snapshot has no unit for get one from the
  // next edit update.
  for (const auto& [file, uri] : state.open_documents)
    if (world::units_reading_file(*snapshot, file).empty()) state.edits.changed_files.insert(file);

  // 3.7
  end_build_progress(state);

  // 3.8
  state.build.finished = event.build_error
                             ? FinishedBuild{FinishedBuild::Kind::Failed, std::move(*event.build_error)}
                             : FinishedBuild{FinishedBuild::Kind::Finished, {}};

  // 3.9: with edits pending the snapshot waits for the update that applies
  // them; otherwise it becomes current at once.
  if (!state.edits.changed_files.empty()) {
    // `state.world` keeps the old snapshot for now, and `build.finished` keeps the outcome until
    // `announce_build` takes it.
    state.build.parked_world = std::move(snapshot);
    schedule_update(state);
  } else {
    state.build.parked_world.reset();
    (void)install_snapshot(state, std::move(snapshot));
    // Has to follow `install_snapshot`, because the announcement describes `state.world`.
    announce_build(state);
  }

  // 3.10
  if (state.build.restart_pending) {
    // A cancelled build may still deliver a snapshot, which has been taken in by now. The restart
    // raises the generation, so the result of the file scan spawned above will be ignored.
    state.build.restart_pending = false;
    start_build(state);
  }

  // 3.11: held requests that wait for nothing now start on the new snapshot.
  run_ready_pending(state);
}

// Drops scan results that no longer matter. If a scan was spawned under generation 4 and build 5
// has started since, build 5 reads the inputs anew. The `running` test also covers a scan spawned
// while a build is under way, whose number would match.
void on_unwatched_changes(ServerState& state, UnwatchedChanges event) {
  if (event.build_generation != state.build.generation || state.build.running) return;
  std::string joined;
  for (const std::string& path : event.paths) {
    if (!joined.empty()) joined += ", ";
    joined += path;
  }
  ZLOG_INFO("build again: changed while nothing watched them: {}", joined);
  state.build.rebuild_at = Clock::now() + kBuildInputRebuildDelay;
}

// Tells the user and the client about the world now installed. The stored outcome is taken out
// first, so a second call does nothing until another build has finished.
void announce_build(ServerState& state) {
  // 1
  FinishedBuild finished = std::exchange(state.build.finished, FinishedBuild{});
  if (finished.kind == FinishedBuild::Kind::Nothing) return;
  if (!state.world) return;
  const world::World& current_world = *state.world;

  // 2, 3
  std::optional<std::string> current;
  if (current_world.project) current = current_world.project->project.build_file;
  std::optional<std::string> message;
  // A reference into the state, so the assignment under step 5 must stay after the message is
  // chosen.
  const AnnouncedBuildFile& announced = state.announced_build_file;
  // Compares the last announced build file with the current one. From automatic to a file, from a
  // file to none, and from one file to a different one each give a message. If neither kind below
  // applies, nothing is shown, but step 5 still records the choice for next time.
  if (announced.kind == AnnouncedBuildFile::Kind::Automatic) {
    if (current) message = fmt::format("Zandrel now uses the build file {}", shown_build_file(*current, state.root));
  } else if (announced.kind == AnnouncedBuildFile::Kind::Path) {
    if (!current) {
      message = std::string(kAutomaticMessage);
    } else if (!ide::paths_equal(*current, announced.path)) {
      message = fmt::format("Zandrel now uses the build file {}", shown_build_file(*current, state.root));
    }
  }

  // 4
  if (message) {
    ZLOG_INFO("{}", *message);
    // Type 3 is an informational message in the protocol.
    send_notification(state.client, "window/showMessage", json::object{{"type", 3}, {"message", *message}});
  }

  // 5
  state.announced_build_file = current ? AnnouncedBuildFile{AnnouncedBuildFile::Kind::Path, *current}
                                       : AnnouncedBuildFile{AnnouncedBuildFile::Kind::Automatic, {}};
  state.build.before_first_build = false;

  // 6
  const world::WorldStatistics statistics = world::statistics(current_world);
  const Instant now = Clock::now();
  // Counts from the start of the build, so it includes the time a parked snapshot waited for its
  // edit update. A clock reading not later than the start gives 0, not a negative time.
  const double seconds =
      now > state.build.started_at ? std::chrono::duration<double>(now - state.build.started_at).count() : 0.0;
  ZLOG_INFO("project ready: {} top files, {} files, {} declarations; {:.0f} s since the build started",
            statistics.top_files, statistics.files, statistics.declarations, seconds);

  // 7
  json::value status = nullptr;
  // If the statistics cannot be turned into JSON, the client gets null as the status. After a
  // failed build the numbers describe the empty fallback project, and `build_error` says why.
  if (Result<json::object> object = reports::status_to_json(statistics)) {
    json::object o = std::move(object).value();
    if (finished.kind == FinishedBuild::Kind::Failed) o["build_error"] = finished.error;
    status = std::move(o);
  }
  send_notification(state.client, "zandrel/status", status);

  // 8: cached texts of files no unit reads (and no editor holds) are dropped.
  if (state.vfs) {
    // Files with at least one unit. An entry whose unit list is empty counts as unread.
    boost::unordered_flat_set<FileId> read;
    if (current_world.file_units)
      for (const auto& [file, units] : *current_world.file_units)
        if (!units.empty()) read.insert(file);
    state.vfs->evict_unreferenced([&read](FileId file) { return read.contains(file); });
  }

  // 9
  recheck_open_documents(state);

  // 10
  if (!state.build_documents.empty()) state.build_file_check_at = Clock::now();
}

// ---- Inlay-hint refresh, file scans, build inputs -----------------------------------

void request_inlay_hint_refresh(ServerState& state, bool forced) {
  if (!state.client_flags.inlay_hint_refresh) return;
  const Instant now = Clock::now();
  // A refresh that comes too soon is postponed, not lost: after one sent at 10.0 s, a request at
  // 10.4 s sets the due time to 11.0 s. More requests before then give the same due time. A clock
  // reading before the last refresh also counts as too soon.
  if (!forced && state.inlay_refresh_sent_at &&
      (now < *state.inlay_refresh_sent_at || now - *state.inlay_refresh_sent_at < kInlayRefreshInterval)) {
    state.inlay_refresh_at = *state.inlay_refresh_sent_at + kInlayRefreshInterval;
    return;
  }
  // A refresh sent now also covers a postponed one. Forced refreshes restart the interval too.
  state.inlay_refresh_at.reset();
  state.inlay_refresh_sent_at = now;
  (void)send_request(state.client, state.next_request_number, "workspace/inlayHint/refresh", nullptr);
}

// Scans the inputs of the installed project. `on_build_finished` uses the other overload, since
// its new project is not installed yet.
void spawn_file_scan(ServerState& state) {
  if (state.world) spawn_file_scan(state, state.world->project);
}

void spawn_file_scan(ServerState& state, std::shared_ptr<const world::LoadedProject> project) {
  if (!project) return;
  // The closure holds its own reference to the project, so the scan can go on after another
  // snapshot is installed. `work` lives as long as the closure does.
  auto thread = threads::spawn("zandrel-file-scan", 0,
                               [events = state.events, project = std::move(project),
                                generation = state.build.generation, work = std::make_shared<BackgroundWork>()]() mutable {
                                 file_scan_worker(std::move(events), std::move(project), generation);
                               });
  if (!thread) ZPANIC("could not start the file scan thread");
  thread->detach();
}

// Accepts `top.build`, `files.f` and `files.F`. The comparison is case-sensitive, so `top.BUILD`
// fails, and `.build` fails because it has no extension.
bool has_build_file_name(std::string_view path) {
  const std::string_view name = paths::file_name(path);
  if (name.empty() || name == "..") return false;
  const std::optional<std::string_view> extension = extension_of(name);
  return extension && (*extension == "build" || *extension == "f" || *extension == "F");
}

bool is_build_input(const world::World& world, std::string_view path) {
  return is_build_input(world, path, main::log_file_path());
}

bool is_build_input(const world::World& world, std::string_view path, const std::optional<std::string>& log_file) {
  // Tested first, so the log file does not count even if the project lists it or its name ends in
  // `.f`. Builds write log lines, and a log counted as an input could ask for build after build.
  if (is_log_file(path, log_file)) return false;
  const auto parts = paths::components(path);
  if (!parts.empty() && parts.back().kind == paths::ComponentKind::Normal && has_build_file_name(parts.back().text))
    return true;
  // Without a project, the file name alone decides.
  if (!world.project) return false;
  // The last comparison ignores case, so `/w/Top.sv` matches the input `/w/top.sv`. On a
  // case-sensitive file system this can take a different file for an input.
  const std::string lower = utf8::to_lower(path);
  for (const std::string& input : world.project->project.inputs) {
    if (input == path || ide::paths_equal(input, path) || build_docs::same_path(input, path)) return true;
    if (utf8::to_lower(input) == lower) return true;
  }
  return false;
}

}  // namespace zandrel::server
