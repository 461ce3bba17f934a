// A server state over a scratch project folder on disk, for driving the
// notification handling directly: the messages sent to the editor, the update
// jobs handed out and the internal events are all readable.
#ifndef ZANDREL_TESTS_SERVER_LOOP_NOTIFICATIONS_FIXTURE_H
#define ZANDREL_TESTS_SERVER_LOOP_NOTIFICATIONS_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/background.h"
#include "server/server.h"
#include "server/shared.h"

namespace zandrel::server::testing {

// The test holds the far ends of the client and job channels, so messages and jobs queue up until
// it reads them. Update jobs are never run: a test that needs an idle state resets
// edits.running_update itself. Write the files first, then call load(), then send notifications.
class NotificationFixture : public ::testing::Test {
 protected:
  std::filesystem::path root;
  ServerState state;
  channel::Receiver<message::Message> client_rx;
  UpdateJobReceiver jobs;

  NotificationFixture() {
    // The process id keeps parallel test processes apart, the counter the fixtures within one
    // process.
    static std::atomic<int> counter{0};
    root = std::filesystem::temp_directory_path() /
           ("zandrel-notif-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A folder may be left from an earlier process that had the same id.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    auto [tx, rx] = channel::unbounded<message::Message>();
    state.client = std::move(tx);
    client_rx = std::move(rx);
    // Both ends of the event channel go into the state. The destructor reads from it to await a
    // build.
    auto [events_tx, events_rx] = channel::unbounded<Event>();
    state.events = std::move(events_tx);
    state.event_receiver = std::move(events_rx);
    auto [jobs_tx, jobs_rx] = channel::unbounded<UpdateJob>();
    state.edits.update_jobs = std::move(jobs_tx);
    jobs = std::move(jobs_rx);
    // The handlers reach these objects through pointers, so they are set before the first
    // notification. The world is left to load().
    state.vfs = std::make_shared<vfs::Vfs>();
    state.root = root.string();
    state.lint_state = std::make_shared<lint_pub::LintPublisher>();
    state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
    state.semantic_tokens = std::make_shared<SemanticTokenCache>();
    state.in_flight = std::make_shared<InFlightTable>();
    state.hooks = std::make_shared<const ServerHooks>();
  }

  // The order matters: first the build's report, then the pool's work, and the folder last, since
  // both may still read it. A test that sets build.running without a build must reset it, or this
  // waits the full 30 seconds.
  ~NotificationFixture() override {
    // A build started by a test reports back before the folder goes.
    if (state.build.running) (void)state.event_receiver.recv_timeout(std::chrono::seconds(30));
    // Problem checks and requests it started run on the pool over this folder.
    EXPECT_TRUE(wait_for_background_work(std::chrono::seconds(30)));
    // Removal reports through the error code, because an exception leaving a destructor would end
    // the program.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  std::string path(const std::string& rel) const { return (root / rel).string(); }
  std::string uri(const std::string& rel) const { return ide::file_url(path(rel)); }

  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((root / rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk when
    // write() returns. Binary mode keeps line ends as given.
    std::ofstream(root / rel, std::ios::binary) << text;
  }

  // Loads the folder's project (its build file, else automatic
  // configuration) and makes its full build the current snapshot.
  void load() {
    project::BuildProgress progress;
    auto loaded = std::make_shared<const world::LoadedProject>(load_project_for_build(state.root, state.settings, progress));
    // Uses the store of the state, so files read by the build have ids there afterwards and tests
    // can look them up.
    state.world = std::make_shared<const world::World>(world::build_uncancellable(state.vfs, loaded));
  }

  void notify(std::string method, boost::json::value params) {
    // Handled on the calling thread, so direct effects are visible on return. The name is copied
    // into the notification because it is also passed on its own.
    handle_notification(method, state.client, state, message::Notification{method, std::move(params)});
  }

  // The version is 1 on each open, so changes in the tests usually start from 2.
  void open(const std::string& rel, const std::string& text, std::string language = "systemverilog") {
    notify("textDocument/didOpen", boost::json::object{{"textDocument", {{"uri", uri(rel)},
                                                                          {"languageId", language},
                                                                          {"version", 1},
                                                                          {"text", text}}}});
  }
  void change(const std::string& rel, int version, boost::json::array changes) {
    notify("textDocument/didChange",
           boost::json::object{{"textDocument", {{"uri", uri(rel)}, {"version", version}}},
                               {"contentChanges", std::move(changes)}});
  }
  void close(const std::string& rel) {
    notify("textDocument/didClose", boost::json::object{{"textDocument", {{"uri", uri(rel)}}}});
  }
  void watched(std::vector<std::pair<std::string, int>> changes) {
    boost::json::array list;
    // All pairs travel in a single notification, so their effects are decided together. The
    // numbers are 1 for created, 2 for changed and 3 for deleted.
    for (auto& [rel, type] : changes) list.push_back(boost::json::object{{"uri", uri(rel)}, {"type", type}});
    notify("workspace/didChangeWatchedFiles", boost::json::object{{"changes", std::move(list)}});
  }

  // Lines and characters count from 0 and the end is exclusive: (0, 7, 0, 8, "Y") replaces one
  // character, and equal ends insert.
  static boost::json::object ranged(int l0, int c0, int l1, int c1, std::string text) {
    return {{"range", {{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}}},
            {"text", std::move(text)}};
  }

  // The messages sent to the editor so far, as JSON.
  std::vector<boost::json::value> sent() {
    std::vector<boost::json::value> out;
    for (;;) {
      // Never waits. What is read is gone, so a second call returns only newer messages.
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      // Encoded and parsed again, so tests see what the editor would receive.
      out.push_back(boost::json::parse(message::encode(*got.value)));
    }
  }
  // Counting also empties the channel, which is why tests call it just to discard earlier jobs.
  std::size_t jobs_handed_out() {
    std::size_t n = 0;
    while (jobs.try_recv().status == channel::RecvStatus::Ok) ++n;
    return n;
  }
  std::string editor_text(const std::string& rel) {
    auto file = state.vfs->lookup(path(rel));
    // The two markers tell a file the store has no id for from one that has an id but no text.
    if (!file) return "<unknown>";
    auto text = state.vfs->shared_text(*file);
    return text ? *text : "<none>";
  }
};

// Whether `at` lies within [low, high] of `delay` after the instants.
inline bool set_ahead(const std::optional<Instant>& at, Instant before, Instant after, Clock::duration delay) {
  // The handler read the clock between the two instants, so its deadline must lie between both
  // plus the delay. An unset time gives false.
  return at && *at >= before + delay && *at <= after + delay;
}

}  // namespace zandrel::server::testing

#endif  // ZANDREL_TESTS_SERVER_LOOP_NOTIFICATIONS_FIXTURE_H
