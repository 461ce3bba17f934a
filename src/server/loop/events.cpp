// Routing of the internal events the build, update and check threads send to
// the event loop.
#include <variant>

#include "server/loop/build/build.h"
#include "server/loop/diagnostics.h"
#include "server/loop/disk_check.h"
#include "server/loop/edits/edits.h"
#include "server/server.h"

namespace zandrel::server {

// The event is moved through the visit, so `e` refers into this function's own copy and each
// handler may take the payload over. The type test is settled at compile time: each alternative
// compiles just its own call.
void handle_event(ServerState& state, Event event) {
  std::visit(
      [&state](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, BuildFinished>) {
          on_build_finished(state, std::move(e));
        } else if constexpr (std::is_same_v<E, BuildFileChecked>) {
          on_build_file_checked(state, std::move(e));
        } else if constexpr (std::is_same_v<E, UpdateFinished>) {
          on_update_finished(state, std::move(e));
        } else if constexpr (std::is_same_v<E, UnwatchedChanges>) {
          on_unwatched_changes(state, std::move(e));
        } else {
          // This branch names no type: an alternative added to Event without its own test would
          // land here.
          on_disk_checked(state, std::move(e));
        }
      },
      std::move(event));
}

}  // namespace zandrel::server
