// The Worlds in which the write check looks at a state of the editor: a full
// build of a set of open documents over the files on disk, its guarded form,
// and the incremental update the server runs after the user types.
#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/core.h>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "base/logging.h"
#include "base/panic.h"
#include "server/check/check.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {

namespace {

// Sets the documents' texts and versions in the store, in path order; the
// ids ascending.
std::vector<FileId> build_set_documents(vfs::Vfs& store, const OpenDocuments& open) {
  std::vector<FileId> ids;
  ids.reserve(open.size());
  for (const auto& [path, document] : open) ids.push_back(store.set_text(path, document.text, document.version));
  std::sort(ids.begin(), ids.end());
  return ids;
}

world::World build_sync_open(const world::World& world, std::span<const FileId> ids) {
  const project::BuildProgress progress;
  std::optional<world::World> synced = world::sync_open_files(world, ids, progress);
  if (!synced) ZPANIC("nothing cancels it");
  return std::move(*synced);
}

// Puts a store lent to an update back to the run's documents: their texts
// and versions set again, every other edited document closed. Runs once, at
// `restore` or else when the guard is left by an exception.
class LentStore {
 public:
  LentStore(vfs::Vfs& store, const OpenDocuments& run_open, const OpenDocuments& edited)
      : store_(store), run_open_(run_open), edited_(edited) {}
  LentStore(const LentStore&) = delete;
  LentStore& operator=(const LentStore&) = delete;

  ~LentStore() {
    if (restored_) return;
    try {
      restore();
    } catch (...) {
      ZLOG_ERROR("write check: the file store could not be put back: {}",
                 check::failure_text(std::current_exception()));
    }
  }

  void restore() {
    restored_ = true;
    for (const auto& [path, document] : run_open_) store_.set_text(path, document.text, document.version);
    for (const auto& [path, document] : edited_) {
      if (!run_open_.contains(path)) store_.close(path);
    }
  }

 private:
  vfs::Vfs& store_;
  const OpenDocuments& run_open_;
  const OpenDocuments& edited_;
  bool restored_ = false;
};

}  // namespace

world::World build_documents(std::shared_ptr<const world::LoadedProject> project, const OpenDocuments& open) {
  auto store = std::make_shared<vfs::Vfs>();
  const std::vector<FileId> ids = build_set_documents(*store, open);
  std::optional<world::World> built =
      world::build(std::move(store), std::move(project), std::make_shared<project::BuildProgress>());
  if (!built) ZPANIC("a build that nothing cancels finishes");
  return build_sync_open(*built, ids);
}

Result<world::World> rebuild_world(std::string_view label, std::shared_ptr<const world::LoadedProject> project,
                                   const OpenDocuments& open, const DocumentBuild& build) {
  try {
    return build ? build(std::move(project), open) : build_documents(std::move(project), open);
  } catch (...) {
    return make_error(fmt::format("internal error in {}: {}", label, check::failure_text(std::current_exception())));
  }
}

world::World update_edited_document(const world::World& base, const OpenDocuments& run_open,
                                    const OpenDocuments& edited, FileId file, const DocumentUpdate& update) {
  ZCHECK(base.vfs != nullptr, "an update of a World without a file store");
  vfs::Vfs& store = *base.vfs;
  LentStore lent(store, run_open, edited);
  const std::vector<FileId> ids = build_set_documents(store, edited);

  project::BuildProgress progress;
  const FileId changed[] = {file};
  std::optional<world::World> updated =
      update ? update(base, changed, progress) : world::update(base, changed, progress);
  if (!updated) ZPANIC("an update that nothing cancels finishes");
  world::World synced = build_sync_open(*updated, ids);

  lent.restore();
  return synced;
}

}  // namespace zandrel::writes
