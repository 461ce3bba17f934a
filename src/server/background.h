// Detached work: tasks handed to the worker pool or to threads nobody joins
// (request jobs, dispatched jobs, problem checks, file scans). Each carries a
// `BackgroundWork` token from the moment it is handed off until it is done,
// so that whoever must outlive such work (a test tearing down the file
// system or the folder it set up, a process about to exit) can wait for it.
#ifndef ZANDREL_SERVER_BACKGROUND_H
#define ZANDREL_SERVER_BACKGROUND_H

#include <chrono>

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

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_BACKGROUND_H
