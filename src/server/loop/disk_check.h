// The server's own look at the disk, for clients whose watchers report no
// changes (an editor that registers none, or refused the registration): the
// build file and argument files are compared with the stamps the build took,
// the files the snapshot's units read with the stamps taken when their texts
// were read, and the folders that hold them (with the include and
// library folders) with their last listing. It runs every couple of seconds,
// right after a save, open or close, and, for the files alone and on the
// loop, before a rename or code action is answered. What it finds is taken
// in as a watched change would be (`apply_disk_changes`).
#ifndef ZANDREL_SERVER_LOOP_DISK_CHECK_H
#define ZANDREL_SERVER_LOOP_DISK_CHECK_H

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/vfs/vfs.h"
#include "server/server.h"

namespace zandrel::server {

// The wait between two checks while nothing asks for one sooner.
inline constexpr std::chrono::milliseconds kDiskCheckInterval{2000};

// The folders the check follows, each with its stamp and the entries that
// can change the project (sources and build files) as last listed.
struct FolderWatch {
  struct Folder {
    vfs::DiskStamp stamp;
    std::set<std::string> names;
  };
  std::mutex lock;
  std::map<std::string, Folder> folders;
};

// A name the project's file list can depend on: a source or library
// extension ("v", "sv", "vh", "vp", "svh", "svi", "svp", "sva", "vlib", in
// any case).
bool has_source_extension(std::string_view path);

// Whether the client's watchers report changes on disk: it registers them
// and holds a registration of ours it has not refused.
bool client_watches_files(const ServerState& state);

// Asks for a check at `at` or sooner; nothing while the client watches.
void arm_disk_check(ServerState& state, Instant at);
// The due check, off the loop; the timer comes round again either way.
void start_disk_check(ServerState& state);
// The files' part of the check on the loop, taken in at once; nothing while
// the client watches.
void check_disk_now(ServerState& state);
// Takes the first look at the folders of a snapshot a build just made, so
// that a file created there afterwards is seen as created; nothing while the
// client watches.
void note_built_folders(ServerState& state, const world::World& built);
// Takes in what a check found, or what a request found changed on disk.
void on_disk_checked(ServerState& state, DiskChecked event);

// The changes one check finds: the files whose held disk text no longer
// matches the disk, then the entries created in or deleted from the folders
// (whose first look only records them). Safe from any thread.
std::vector<DiskEvent> find_disk_changes(vfs::Vfs& store, std::span<const FileId> files, FolderWatch* watch,
                                         std::span<const std::string> folders);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_LOOP_DISK_CHECK_H
