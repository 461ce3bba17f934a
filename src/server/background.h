// Detached work: tasks handed to the worker pool, to the background lane or
// to threads nobody joins (request jobs, dispatched jobs, problem checks,
// file scans). Each carries a `BackgroundWork` token from the moment it is
// handed off until it is done, so that whoever must outlive such work (a
// test tearing down the file system or the folder it set up, a process
// about to exit) can wait for it.
#ifndef ZANDREL_SERVER_BACKGROUND_H
#define ZANDREL_SERVER_BACKGROUND_H

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace zandrel::server {

// Counts as running while alive; a moved-from token counts nothing.
class BackgroundWork {
 public:
  BackgroundWork();
  ~BackgroundWork();
  BackgroundWork(BackgroundWork&& other) noexcept;
  BackgroundWork& operator=(BackgroundWork&&) = delete;
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

 private:
  bool counted_ = true;
};

// How many tokens are alive.
int running_background_work();

// Waits until no token is alive or `limit` has passed; true when none is.
bool wait_for_background_work(std::chrono::milliseconds limit);

// The background lane: one thread of its own that runs long jobs nobody
// waits for (problem checks, scans of the files on disk, the release of a
// replaced snapshot) one at a time, their parallel steps in an arena of one
// core fewer than the machine has. A request handed to the worker pool then
// always finds a pool thread that is not inside such a job: on two cores the
// pool has one, and a problem check of a large file would hold it for
// seconds. `first` puts the job ahead of those waiting. Without a thread to
// be had the job goes to the pool. The job may be one that can only be moved.
void run_function_on_lane(std::function<void()> job, bool first);
template <class F>
void run_on_lane(F job, bool first = false) {
  run_function_on_lane([held = std::make_shared<F>(std::move(job))] { (*held)(); }, first);
}

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_BACKGROUND_H
