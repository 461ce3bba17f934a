// Builds of the project and what follows them on the main thread: the
// "zandrel-build" thread and the file scan (thread.cpp), starting builds and
// taking in their results (control.cpp), the build's progress as the editor
// shows it (progress.cpp), installing a new snapshot with its watchers
// (install.cpp) and the checks of open build documents (check.cpp).
//
// Everything here but the thread bodies runs on the main thread and may
// touch `ServerState`; the thread bodies get a `BuildInput` and report back
// through the event channel only.
#ifndef ZANDREL_SERVER_LOOP_BUILD_BUILD_H
#define ZANDREL_SERVER_LOOP_BUILD_BUILD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "analysis/world/world.h"
#include "project/project.h"
#include "server/server.h"

namespace zandrel::server {

// What a build thread is given: copies of the root and settings, clones of
// the senders, and the shared store, hooks and progress record.
struct BuildInput {
  std::optional<std::string> root;
  Settings settings;
  ClientSender client;
  EventSender events;
  std::shared_ptr<project::BuildProgress> progress;
  std::shared_ptr<vfs::Vfs> vfs;
  std::shared_ptr<const ServerHooks> hooks;
  std::uint64_t build_generation = 0;
};

// The two steps of a build: loading the project and building its snapshot
// (none when cancelled). The server uses `load_project_for_build` and
// `world::build`; tests put failing steps in their place.
struct BuildSteps {
  std::function<world::LoadedProject(const std::optional<std::string>& root, const Settings& settings,
                                     project::BuildProgress& progress)>
      load;
  std::function<std::optional<world::World>(std::shared_ptr<vfs::Vfs> store,
                                            std::shared_ptr<const world::LoadedProject> project,
                                            std::shared_ptr<project::BuildProgress> progress)>
      build;
};
BuildSteps default_build_steps();

// The build error of a build that failed and fell back to an empty project.
inline constexpr std::string_view kBuildFailedText = "The project build failed with an internal error";

// Body of the "zandrel-build" thread: loads and builds under the crash guard,
// falls back to an empty project when either fails, and sends exactly one
// `BuildFinished`, whatever happens.
void build_worker(BuildInput input, const BuildSteps& steps);
void build_worker(BuildInput input);

// The build inputs whose state on disk differs from the stamp recorded when
// the build read them (presence, size, last-write time), in input order,
// without the log file.
std::vector<std::string> changed_build_inputs(const project::Project& project,
                                              const std::optional<std::string>& log_file);
// Body of a file-scan thread: at most one `UnwatchedChanges`.
void file_scan_worker(EventSender events, std::shared_ptr<const world::LoadedProject> project,
                      std::uint64_t build_generation);
// Starts a detached file scan of `project` for the current build generation.
void spawn_file_scan(ServerState& state, std::shared_ptr<const world::LoadedProject> project);

// Ends the build's progress: forgets the creation request and sends the end
// report when the progress had begun.
void end_build_progress(ServerState& state);
// The percentage of a phase's band reached with `done` of `total` files.
std::uint32_t progress_percentage(std::uint8_t phase, std::uint64_t done, std::uint64_t total);

// Tells the user about the finished build that `build.finished` holds.
void announce_build(ServerState& state);
// Asks the client to refresh its inlay hints, at most once a second unless
// forced.
void request_inlay_hint_refresh(ServerState& state, bool forced);
// A build file by its name: a stem and the extension "build", "f" or "F"
// (a name ".." never is one).
bool has_build_file_name(std::string_view path);
// Whether a changed path may change the project's configuration.
bool is_build_input(const world::World& world, std::string_view path);
bool is_build_input(const world::World& world, std::string_view path, const std::optional<std::string>& log_file);

// Makes `snapshot` current: applies the compile-context choices, increments
// and stamps `revision`, empties `previous_world`, updates the watchers and
// asks for refreshes. Returns the files whose chosen compile context changed,
// ascending, without duplicates.
std::vector<FileId> install_snapshot(ServerState& state, std::shared_ptr<const world::World> snapshot);
// The build inputs that get watchers: all but the log file.
std::vector<std::string> watched_inputs(const project::Project& project, const std::optional<std::string>& log_file);
// The file watcher of one build input; none without a parent folder or a
// file name, or for a file name that is not UTF-8.
std::optional<boost::json::object> build_input_watcher(std::string_view path, bool relative_patterns);
// Each of the characters * ? [ ] { } and backslash replaced by "?"; the
// second form keeps backslashes.
std::string escape_glob(std::string_view text);
std::string escape_glob_keep_backslash(std::string_view text);

// Starts a project build.
void start_build(ServerState& state);
// Starts a file scan over the current snapshot's project.
void spawn_file_scan(ServerState& state);
// Takes in a finished build.
void on_build_finished(ServerState& state, BuildFinished event);
// Takes in the build inputs a file scan found changed.
void on_unwatched_changes(ServerState& state, UnwatchedChanges event);
// Reports the running build's progress to the client.
void report_build_progress(ServerState& state);
// The client answered the progress-creation request.
void progress_created(ServerState& state, message::Response response);
// Starts the background checks of the open build files.
void check_build_files(ServerState& state);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_LOOP_BUILD_BUILD_H
