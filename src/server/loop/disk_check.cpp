// The server's own look at the disk: the stamps of the build inputs and of
// the files the snapshot reads, and the listings of the folders around them,
// compared off the loop every couple of seconds, and taken in on the loop as
// watched changes.
#include "server/loop/disk_check.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/logging.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "server/background.h"
#include "server/loop/build/build.h"
#include "server/main/main.h"

namespace zandrel::server {

namespace {

// The stamp of a folder: its last write moves whenever an entry is added,
// removed or renamed.
vfs::DiskStamp folder_stamp(const std::string& path) { return vfs::disk_stamp(path, fsx::FileType::Directory); }

bool watched_name(std::string_view name) { return has_source_extension(name) || has_build_file_name(name); }

std::set<std::string> watched_names(const std::string& folder) {
  std::set<std::string> names;
  const vfs::FolderListing listing = vfs::scan_folder(folder);
  for (const auto& [name, kind] : listing.kinds)
    if (kind == vfs::kEntryFile && watched_name(name)) names.insert(name);
  return names;
}

// The folders a snapshot's files lie in, with its include and library
// folders: where a file the project may take up can appear.
std::vector<std::string> folders_of(const world::World& world, vfs::Vfs& store, std::span<const FileId> files) {
  std::set<std::string> folders;
  for (FileId file : files) {
    const std::string path = store.path(file);
    if (auto parent = paths::parent(path); parent && !parent->empty()) folders.emplace(*parent);
  }
  if (world.project)
    for (const project::BuildInvocation& invocation : world.project->project.invocations) {
      folders.insert(invocation.include_dirs.begin(), invocation.include_dirs.end());
      folders.insert(invocation.library_dirs.begin(), invocation.library_dirs.end());
    }
  return {folders.begin(), folders.end()};
}

// The files a snapshot's units read, ascending.
std::vector<FileId> files_of(const world::World& world) {
  std::vector<FileId> files;
  if (world.file_units)
    for (const auto& [file, units] : *world.file_units)
      if (!units.empty()) files.push_back(file);
  std::sort(files.begin(), files.end());
  return files;
}

// The files the current snapshot reads and the folders the check follows,
// worked out again only for a new snapshot.
void refresh_targets(ServerState& state) {
  DiskCheckState& check = state.disk_check;
  if (!state.world || !state.vfs) {
    check.files.clear();
    check.folder_paths.clear();
    check.world_id = 0;
    return;
  }
  const world::World& world = *state.world;
  if (check.world_id == world.id.value()) return;
  check.world_id = world.id.value();
  check.files = files_of(world);
  check.folder_paths = folders_of(world, *state.vfs, check.files);
}

std::vector<DiskEvent> file_events(std::vector<vfs::DiskChange> changes) {
  std::vector<DiskEvent> events;
  events.reserve(changes.size());
  for (vfs::DiskChange& change : changes) {
    const std::int64_t type = change.was_present && !change.present   ? DiskEvent::kDeleted
                              : !change.was_present && change.present ? DiskEvent::kCreated
                                                                      : DiskEvent::kChanged;
    events.push_back(DiskEvent{std::move(change.path), type});
  }
  return events;
}

}  // namespace

bool has_source_extension(std::string_view path) {
  const std::string_view name = paths::file_name(path);
  const std::size_t dot = name.rfind('.');
  if (name.empty() || name == ".." || dot == std::string_view::npos || dot == 0) return false;
  const std::string extension = utf8::to_lower(name.substr(dot + 1));
  for (std::string_view known : {"v", "sv", "vh", "vp", "svh", "svi", "svp", "sva", "vlib"})
    if (extension == known) return true;
  return false;
}

bool client_watches_files(const ServerState& state) {
  return state.client_flags.watch_registration && !state.registered_watchers.empty();
}

void arm_disk_check(ServerState& state, Instant at) {
  if (client_watches_files(state)) return;
  if (!state.disk_check.at || at < *state.disk_check.at) state.disk_check.at = at;
}

std::vector<DiskEvent> find_disk_changes(vfs::Vfs& store, std::span<const FileId> files, FolderWatch* watch,
                                         std::span<const std::string> folders) {
  std::vector<DiskEvent> events = file_events(store.changed_on_disk(files));
  if (!watch) return events;
  std::lock_guard hold(watch->lock);
  for (const std::string& folder : folders) {
    const vfs::DiskStamp now = folder_stamp(folder);
    auto [seen, first] = watch->folders.try_emplace(folder);
    FolderWatch::Folder& entry = seen->second;
    if (first) {
      // The first look only records what is there.
      entry = FolderWatch::Folder{now, now.present ? watched_names(folder) : std::set<std::string>{}};
      continue;
    }
    // A folder written to that shortly before its listing may change again
    // within the same time stamp: it is listed each time until it settles.
    if (now.same_state(entry.stamp) && !vfs::is_racy(entry.stamp)) continue;
    std::set<std::string> names = now.present ? watched_names(folder) : std::set<std::string>{};
    for (const std::string& name : names)
      if (!entry.names.contains(name)) events.push_back(DiskEvent{paths::join_name(folder, name), DiskEvent::kCreated});
    for (const std::string& name : entry.names)
      if (!names.contains(name)) events.push_back(DiskEvent{paths::join_name(folder, name), DiskEvent::kDeleted});
    entry = FolderWatch::Folder{now, std::move(names)};
  }
  // A file both compared and listed is reported once, as the comparison saw it.
  std::vector<DiskEvent> unique;
  unique.reserve(events.size());
  for (DiskEvent& event : events) {
    const bool seen = std::any_of(unique.begin(), unique.end(), [&](const DiskEvent& e) { return e.path == event.path; });
    if (!seen) unique.push_back(std::move(event));
  }
  return unique;
}

void note_built_folders(ServerState& state, const world::World& built) {
  if (client_watches_files(state) || !state.vfs) return;
  if (!state.disk_check.folders) state.disk_check.folders = std::make_shared<FolderWatch>();
  FolderWatch& watch = *state.disk_check.folders;
  const std::vector<FileId> files = files_of(built);
  std::lock_guard hold(watch.lock);
  for (const std::string& folder : folders_of(built, *state.vfs, files)) {
    if (watch.folders.contains(folder)) continue;
    const vfs::DiskStamp stamp = folder_stamp(folder);
    watch.folders.emplace(folder,
                          FolderWatch::Folder{stamp, stamp.present ? watched_names(folder) : std::set<std::string>{}});
  }
}

void start_disk_check(ServerState& state) {
  const Instant now = Clock::now();
  // The timer comes round while the client watches too: a registration can
  // be refused or dropped later.
  state.disk_check.at = now + kDiskCheckInterval;
  if (client_watches_files(state) || state.disk_check.running || !state.vfs) return;
  // A build reads every file afresh; what changes meanwhile is compared
  // with the stamps it took.
  if (state.build.running) return;
  refresh_targets(state);
  if (!state.disk_check.folders) state.disk_check.folders = std::make_shared<FolderWatch>();
  state.disk_check.running = true;
  state.disk_check.at.reset();
  std::shared_ptr<const world::LoadedProject> project = state.world ? state.world->project : nullptr;
  run_on_lane([store = state.vfs, files = state.disk_check.files, folders = state.disk_check.folder_paths,
               watch = state.disk_check.folders, project = std::move(project), events = state.events,
               work = BackgroundWork()] {
    DiskChecked found;
    found.scheduled = true;
    try {
      // The build file and argument files first: a change there rebuilds.
      if (project)
        for (std::string& path : changed_build_inputs(project->project, main::log_file_path()))
          found.changes.push_back(DiskEvent{std::move(path), DiskEvent::kChanged});
      std::vector<DiskEvent> sources = find_disk_changes(*store, files, watch.get(), folders);
      found.changes.insert(found.changes.end(), std::make_move_iterator(sources.begin()),
                           std::make_move_iterator(sources.end()));
    } catch (const std::exception& e) {
      ZLOG_ERROR("the check of the files on disk failed: {}", e.what());
    } catch (...) {
      ZLOG_ERROR("the check of the files on disk failed");
    }
    // The loop hears of every check, so that the next one is armed.
    (void)events.send(Event(std::move(found)));
  });
}

void check_disk_now(ServerState& state) {
  if (client_watches_files(state) || !state.vfs) return;
  refresh_targets(state);
  std::vector<DiskEvent> changes = find_disk_changes(*state.vfs, state.disk_check.files, nullptr, {});
  if (changes.empty()) return;
  ZLOG_INFO("{} file(s) changed on disk, first {}", changes.size(), changes.front().path);
  apply_disk_changes(state, changes);
}

void on_disk_checked(ServerState& state, DiskChecked event) {
  if (event.scheduled) {
    state.disk_check.running = false;
    arm_disk_check(state, Clock::now() + kDiskCheckInterval);
  }
  if (event.changes.empty()) return;
  ZLOG_INFO("{} file(s) changed on disk, first {}", event.changes.size(), event.changes.front().path);
  apply_disk_changes(state, event.changes);
}

}  // namespace zandrel::server
