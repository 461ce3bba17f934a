// The event loop: its timeout, the timers it fires, the client's responses,
// the routing of requests and notifications with their panic guards, and the
// four ways it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <boost/json.hpp>

#include "base/panic.h"
#include "server/server_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;
using namespace std::chrono_literals;

// A fixed moment well past the clock's epoch, so times before it stay valid. The timer functions
// take the time as an argument, so these tests neither sleep nor depend on the real clock.
const Instant kNow = Instant{} + 1000h;

// The edit timer holds the time of the edit and is due 200 ms later, while the other timers hold
// their due time. With an edit 150 ms old, 50 ms remain; with one 250 ms old the result is 0, not
// negative. An edit dated ahead of now counts as just made and gives 200 ms, not 210.
TEST(LoopTimeoutTest, NearestTimerWithTheBuildCap) {
  struct Case {
    const char* name;
    std::function<void(ServerState&)> arm;
    Clock::duration want;
  };
  const Case cases[] = {
      {"nothing armed, no build", [](ServerState&) {}, 3600s},
      {"edit 150 ms ago", [](ServerState& s) { s.edits.timer = kNow - 150ms; }, 50ms},
      {"edit 250 ms ago", [](ServerState& s) { s.edits.timer = kNow - 250ms; }, 0ms},
      {"edit exactly 200 ms ago", [](ServerState& s) { s.edits.timer = kNow - 200ms; }, 0ms},
      {"edit ahead of now", [](ServerState& s) { s.edits.timer = kNow + 10ms; }, 200ms},
      {"rebuild in 2 s, build running",
       [](ServerState& s) {
         // The rebuild alone would allow 2 s, but a running build caps the wait at 500 ms. The
         // next case drops the build and gets the full 2 s.
         s.build.rebuild_at = kNow + 2s;
         s.build.running = true;
       },
       500ms},
      {"rebuild in 2 s, no build", [](ServerState& s) { s.build.rebuild_at = kNow + 2s; }, 2s},
      {"rebuild passed", [](ServerState& s) { s.build.rebuild_at = kNow - 1s; }, 0ms},
      {"build running alone", [](ServerState& s) { s.build.running = true; }, 500ms},
      {"build-file check sooner than the edit",
       [](ServerState& s) {
         // An edit 100 ms old has 100 ms left, so the check due in 30 ms decides.
         s.edits.timer = kNow - 100ms;
         s.build_file_check_at = kNow + 30ms;
       },
       30ms},
      {"inlay refresh sooner than the build cap",
       [](ServerState& s) {
         s.build.running = true;
         // The odd nanosecond shows that the wait is not cut to whole milliseconds, which would
         // wake the loop just before the timer is due.
         s.inlay_refresh_at = kNow + 1ms + 1ns;
       },
       1ms + 1ns},
  };
  for (const auto& c : cases) {
    // A new state for each case, so no timer from an earlier row can decide a later one.
    ServerState state;
    c.arm(state);
    EXPECT_EQ(loop_timeout(state, kNow), c.want) << c.name;
  }
}

TEST(LoopTimersTest, DueTimersFireAndOthersWait) {
  LoopFixture f;
  ServerState& s = f.state;
  // At `kNow` the edit still lacks 50 ms, the rebuild 1 ms and the refresh 1 s. Only the
  // build-file check, due at exactly this moment, fires and is cleared.
  s.edits.timer = kNow - 150ms;
  s.build.rebuild_at = kNow + 1ms;
  s.build_file_check_at = kNow;
  s.inlay_refresh_at = kNow + 1s;
  s.client_flags.inlay_hint_refresh = true;
  fire_due_timers(s, kNow);
  EXPECT_EQ(s.edits.timer, kNow - 150ms);
  EXPECT_EQ(s.build.rebuild_at, kNow + 1ms);
  EXPECT_EQ(s.build_file_check_at, std::nullopt);
  EXPECT_EQ(s.inlay_refresh_at, kNow + 1s);
  EXPECT_TRUE(f.sent().empty());

  // One second later the edit is 1150 ms old, the rebuild is 999 ms overdue and the refresh is due
  // to the instant, so all three fire in one call.
  fire_due_timers(s, kNow + 1s);
  EXPECT_EQ(s.edits.timer, std::nullopt);
  EXPECT_EQ(s.build.rebuild_at, std::nullopt);
  EXPECT_EQ(s.inlay_refresh_at, std::nullopt);
  EXPECT_EQ(s.inlay_refresh_sent_at, kNow + 1s);
  // The number is used first and then raised: the request goes out as `zandrel-1` and leaves 2 for
  // the next one.
  EXPECT_EQ(s.next_request_number, 2u);
  EXPECT_EQ(f.sent(), std::vector<std::string>{R"({"jsonrpc":"2.0","id":"zandrel-1","method":"workspace/inlayHint/refresh"})"});
}

TEST(LoopTimersTest, InlayRefreshNeedsTheClientsSupport) {
  LoopFixture f;
  f.state.inlay_refresh_at = kNow;
  fire_due_timers(f.state, kNow);
  // The timer is cleared although nothing is sent. Left armed in the past, it would be due again
  // on each pass of the loop.
  EXPECT_EQ(f.state.inlay_refresh_at, std::nullopt);
  EXPECT_EQ(f.state.inlay_refresh_sent_at, std::nullopt);
  EXPECT_EQ(f.state.next_request_number, 1u);
  EXPECT_TRUE(f.sent().empty());
}

TEST(LoopResponsesTest, IdsMatchByKindAndValue) {
  zandrel::testing::LogCapture logs(logging::Level::Warn);
  LoopFixture f;
  ServerState& s = f.state;
  // Builds the client's refusal; only the id differs between the calls, so what follows depends on
  // the id alone.
  auto refused = [](RequestId id) {
    return Response::fail(std::move(id), -32601, "no dynamic registration");
  };
  s.watch_registration_id = RequestId("7");
  s.client_flags.watch_registration = true;
  s.registered_watchers = {"/w/.zandrel/default.build"};

  handle_response(s, refused(RequestId(7)));  // a number never equals a text
  handle_response(s, Response::ok(RequestId("8"), nullptr));
  EXPECT_TRUE(s.client_flags.watch_registration);
  EXPECT_EQ(s.registered_watchers.size(), 1u);

  handle_response(s, Response::ok(RequestId("7"), nullptr));  // accepted: the watchers stay
  EXPECT_TRUE(s.client_flags.watch_registration);
  EXPECT_EQ(s.registered_watchers.size(), 1u);
  // Neither the two answers with foreign ids nor the acceptance has written a warning, so the line
  // matched below comes from the refusal.
  EXPECT_TRUE(logs.lines().empty());

  // The refusal turns the feature off and forgets the watchers, but the id of the registration
  // stays as it was.
  handle_response(s, refused(RequestId("7")));
  EXPECT_FALSE(s.client_flags.watch_registration);
  EXPECT_TRUE(s.registered_watchers.empty());
  EXPECT_EQ(s.watch_registration_id, RequestId("7"));
  EXPECT_EQ(logs.matching("the editor did not take the watchers of the build's files: "),
            std::vector<std::string>{"the editor did not take the watchers of the build's files: no dynamic registration"});
  EXPECT_TRUE(f.sent().empty());
}

TEST(LoopResponsesTest, TheProgressCreationIdIsComparedFirst) {
  zandrel::testing::LogCapture logs(logging::Level::Warn);
  LoopFixture f;
  // Both records get the same id on purpose, which makes the order of comparison visible: the
  // error is taken as the answer to the progress creation, so the watch registration stays on and
  // no warning is written.
  f.state.build.progress_create_id = RequestId("zandrel-3");
  f.state.watch_registration_id = RequestId("zandrel-3");
  f.state.client_flags.watch_registration = true;
  handle_response(f.state, Response::fail(RequestId("zandrel-3"), -32603, "no"));
  EXPECT_TRUE(f.state.client_flags.watch_registration);
  EXPECT_TRUE(logs.lines().empty());
}

// A running update and a running build, whose cancel flags the test reads.
struct RunningWork {
  // The test keeps its own references to both progress objects, so the flags can still be read
  // after the state has dropped its running update.
  std::shared_ptr<project::BuildProgress> update = std::make_shared<project::BuildProgress>();
  std::shared_ptr<project::BuildProgress> build = std::make_shared<project::BuildProgress>();

  // No thread stands behind this work: only the records are set up, and the file ids 3 and 4 just
  // have to be recognisable if they turn up in `changed_files`.
  void install(ServerState& s) {
    RunningUpdate u;
    u.files = {3, 4};
    u.cancel = update;
    u.generation = 2;
    s.edits.running_update = std::move(u);
    s.build.running = true;
    s.build.progress = build;
  }
  void expect_cancelled(const ServerState& s, const char* how) {
    EXPECT_TRUE(update->cancelled.load()) << how;
    EXPECT_TRUE(build->cancelled.load()) << how;
    EXPECT_FALSE(s.edits.running_update.has_value()) << how;
    EXPECT_TRUE(s.edits.changed_files.empty()) << how << ": the update's files are not put back";
  }
};

TEST(LoopCancelTest, OnlyRunningWorkIsCancelled) {
  ServerState s;
  RunningWork work;
  work.install(s);
  s.build.running = false;  // a progress record left from a finished build
  // `build.running` decides, not the presence of a progress object, so the flag of the finished
  // build stays untouched while the update is cancelled.
  cancel_running_work(s);
  EXPECT_TRUE(work.update->cancelled.load());
  EXPECT_FALSE(work.build->cancelled.load());
  EXPECT_FALSE(s.edits.running_update.has_value());
}

TEST(LoopEndTest, EachEndingCancelsTheRunningWork) {
  HostListGuard hosts;
  struct Case {
    const char* name;
    std::vector<Message> tail;  // what the client sends after the handshake
    bool close;                 // the client leaves after it
    bool ok;
    std::vector<std::string> answers;  // after the initialize result
  };
  // Three endings succeed: exit after shutdown, exit alone and a closed connection. After a
  // shutdown, silence or any further request is an error, and the late hover with id 9 gets no
  // answer at all.
  const Case cases[] = {
      {"shutdown then exit",
       {Request{RequestId(5), "shutdown", nullptr}, Notification{"exit", nullptr}},
       false,
       true,
       {R"({"jsonrpc":"2.0","id":5,"result":null})"}},
      {"exit alone", {Notification{"exit", nullptr}}, false, true, {}},
      {"closed connection",
       {Request{RequestId(6), "textDocument/hover", json::object{}}},
       true,
       true,
       {R"({"jsonrpc":"2.0","id":6,"error":{"code":-32602,"message":"missing field `position`"}})"}},
      {"no exit after shutdown",
       {Request{RequestId(7), "shutdown", nullptr}},
       false,
       false,
       {R"({"jsonrpc":"2.0","id":7,"result":null})"}},
      {"a request after shutdown",
       {Request{RequestId(8), "shutdown", nullptr}, Request{RequestId(9), "textDocument/hover", nullptr}},
       false,
       false,
       {R"({"jsonrpc":"2.0","id":8,"result":null})"}},
  };
  for (const auto& c : cases) {
    Wire wire;
    // Shortened so that the case without an exit does not hold up the test for the usual wait.
    wire.server.shutdown_wait = 50ms;
    // Client and server share this thread, so the handshake must already be queued when `start`
    // reads it. In the same way the tail is sent before `main_loop` runs.
    wire.handshake(init_params());
    auto state = start(wire.server, {});
    ASSERT_TRUE(state) << state.error();
    RunningWork work;
    work.install(*state);
    for (const auto& m : c.tail) wire.send(m);
    // Closes the client's side only after the tail was sent. Messages already queued are still
    // handled: the hover with id 6 gets its answer before the loop ends.
    if (c.close) wire.client_tx.reset();
    Result<void> ended = main_loop(*state, wire.server);
    EXPECT_EQ(ended.ok(), c.ok) << c.name << ": " << ended.error();
    work.expect_cancelled(*state, c.name);
    auto answers = wire.drain_text();
    ASSERT_FALSE(answers.empty()) << c.name;
    // The initialize result comes before everything else and is the same in each case, so it is
    // taken off before comparing.
    answers.erase(answers.begin());  // the initialize result
    EXPECT_EQ(answers, c.answers) << c.name;
  }
}

TEST(LoopRoutingTest, PanicsAreContainedAndMalformedBodiesAnswered) {
  HostListGuard hosts;
  zandrel::testing::LogCapture logs(logging::Level::Error);
  Wire wire;
  wire.handshake(init_params());
  wire.send(Request{RequestId(2), "textDocument/hover", json::object{}});
  wire.send(Notification{"textDocument/didOpen", json::object{}});
  wire.send(message::decode("this is no json"));
  wire.send(message::decode(R"({"jsonrpc":"2.0","foo":1})"));
  wire.send(Request{RequestId(3), "textDocument/hover", json::object{}});
  wire.send(Request{RequestId("d"), "textDocument/definition", json::object{}});
  wire.send(Notification{"exit", nullptr});

  int hovers = 0;
  std::vector<std::string> notified;
  LoopRoutes routes = default_routes();
  // The default route is kept and called by the replacement below, so the requests that do not
  // panic get their real answers.
  auto dispatch = routes.request;
  routes.request = [&](std::string_view method, ClientSender client, ServerState& state, message::Request request) {
    // Only the first hover panics. The second one, id 3, reaches the real route, which shows that
    // the loop still serves the same method after a panic.
    if (method == "textDocument/hover" && ++hovers == 1) ZPANIC("the hover broke");
    dispatch(method, std::move(client), state, std::move(request));
  };
  routes.notification = [&](std::string_view method, ClientSender, ServerState&, message::Notification) {
    // Recorded before the panic, or the list would stay empty. `exit` never shows up in it, since
    // the loop handles that one without this route.
    notified.emplace_back(method);
    ZPANIC("the open broke");
  };
  auto state = start(wire.server, {});
  ASSERT_TRUE(state) << state.error();
  Result<void> ended = main_loop(*state, wire.server, routes);
  EXPECT_TRUE(ended) << ended.error();

  auto answers = wire.drain_text();
  ASSERT_FALSE(answers.empty());
  answers.erase(answers.begin());
  // The answers come in the order the messages were sent. The failed `didOpen` has no entry
  // because a notification gets no reply, so its panic shows only in the log. The two broken
  // bodies have no id to return and are answered with null, while the id "d" comes back as text.
  const std::vector<std::string> want = {
      R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"textDocument/hover failed"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})",
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})",
      R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"missing field `position`"}})",
      R"({"jsonrpc":"2.0","id":"d","error":{"code":-32602,"message":"missing field `position`"}})",
  };
  EXPECT_EQ(answers, want);
  EXPECT_EQ(notified, std::vector<std::string>{"textDocument/didOpen"});
  EXPECT_EQ(logs.matching("textDocument/hover failed: "), std::vector<std::string>{"textDocument/hover failed: the hover broke"});
  EXPECT_EQ(logs.matching("textDocument/didOpen failed: "), std::vector<std::string>{"textDocument/didOpen failed: the open broke"});
}

TEST(LoopRoutingTest, EventsAndTimersDoNotEndTheLoop) {
  HostListGuard hosts;
  Wire wire;
  wire.handshake(init_params());
  auto state = start(wire.server, {});
  ASSERT_TRUE(state) << state.error();
  state->client_flags.inlay_hint_refresh = true;
  // Due after 30 ms while the client stays silent for 150 ms, so the loop has to wake up by its
  // own timeout to send the refresh.
  state->inlay_refresh_at = Clock::now() + 30ms;
  // Queued before the loop starts. Handling it must neither end the loop nor send anything to the
  // client, hence exactly two messages at the end.
  ASSERT_TRUE(state->events.send(UnwatchedChanges{{"/w/a.f"}, 0}));
  // The client speaks only after the refresh was due.
  std::thread client([&] {
    std::this_thread::sleep_for(150ms);
    wire.send(Notification{"exit", nullptr});
  });
  Result<void> ended = main_loop(*state, wire.server);
  // Joined before anything is checked; the thread uses `wire` by reference and must not outlive
  // it.
  client.join();
  EXPECT_TRUE(ended) << ended.error();
  auto answers = wire.drain_text();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], R"({"jsonrpc":"2.0","id":"zandrel-1","method":"workspace/inlayHint/refresh"})");
  EXPECT_EQ(state->inlay_refresh_at, std::nullopt);
}

// The real stream transport: the writer is joined only after every client
// sender is gone, including one that a detached thread still holds.
TEST(LoopEndTest, TheTransportWaitsForADetachedSender) {
  HostListGuard hosts;
  // The test writes to `in[1]` and the transport reads from `in[0]`; for `out` it is the other way
  // round. Each descriptor goes to one `UniqueFd`, which then owns it.
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  transport::UniqueFd client_writes(in[1]), client_reads(out[0]);
  transport::Transport t = transport::open_streams(transport::UniqueFd(in[0]), transport::UniqueFd(out[1]));
  // Expects the whole frame to be taken by one `write`. The messages are far smaller than a pipe's
  // buffer, so they can be written before anyone reads them.
  auto write = [&](const Message& m) {
    std::string framed = transport::frame(m);
    ASSERT_EQ(::write(client_writes.get(), framed.data(), framed.size()), static_cast<ssize_t>(framed.size()));
  };
  write(Request{RequestId(1), "initialize", init_params()});
  write(Notification{"initialized", nullptr});

  // Declared outside the block, since the state has to be destroyed before `finish` while the
  // result is still needed after it.
  Result<void> ended;
  auto let_go = std::make_shared<std::atomic<bool>>(false);
  {
    // The state holds a client sender of its own. The block ends its life before `finish`, which
    // would otherwise wait for that sender.
    auto state = start(t.connection, {});
    ASSERT_TRUE(state) << state.error();
    auto progress = std::make_shared<project::BuildProgress>();
    state->build.running = true;
    state->build.progress = progress;
    // The thread owns copies of the sender, the progress and the flag, because it is detached and
    // outlives the state. It starts its delay only once the ending loop has cancelled the build.
    std::thread([client = state->client, progress, let_go]() mutable {
      while (!progress->cancelled.load()) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(100ms);
      (void)client.send(Notification{"zandrel/late", nullptr});
      // Set before the sender is released. Once the last sender is gone the flag must already be
      // true, which is what the check after `finish` relies on.
      let_go->store(true);
      client.reset();
    }).detach();
    write(Notification{"exit", nullptr});
    ended = main_loop(*state, t.connection);
  }
  EXPECT_TRUE(ended) << ended.error();
  // Has to block for about 100 ms here, until the detached thread lets its sender go. Returning
  // earlier would leave `let_go` false and lose the late message.
  transport::finish(std::move(t));
  EXPECT_TRUE(let_go->load());

  std::string written;
  char buf[4096];
  // Reads until end of file, which comes only when the writing end of the pipe is closed. If the
  // transport kept it open, this loop would block.
  for (ssize_t n; (n = ::read(client_reads.get(), buf, sizeof buf)) > 0;) written.append(buf, static_cast<std::size_t>(n));
  EXPECT_NE(written.find(R"("serverInfo")"), std::string::npos);
  EXPECT_NE(written.find(R"({"jsonrpc":"2.0","method":"zandrel/late"})"), std::string::npos) << written;
}

}  // namespace
}  // namespace zandrel::server
