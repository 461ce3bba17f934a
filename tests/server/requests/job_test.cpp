// The request job: every outcome of a handler, the cancel checks before and
// after it, the stale test and rewrite of edit results, the slow-request log,
// the in-flight entry and the response writer.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/dispatch/spawn.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using message::Message;
using message::RequestId;
using zandrel::testing::LogCapture;

// A job whose handler is a test function of the snapshot it is given.
class FakeJob final : public SpawnedJob {
 public:
  using Body = std::function<HandlerOutcome(SpawnedJob& job, const std::shared_ptr<const world::World>&)>;
  // An empty body is allowed and stands for a method that has no handler. `job("zandrel/tree",
  // {})` builds such a job, and the run then has to answer without calling it.
  FakeJob(JobFields fields, Body body) : SpawnedJob(std::move(fields)), body_(std::move(body)) {}
  bool has_handler() const override { return static_cast<bool>(body_); }
  // The job passes itself to the body, so that a test can raise the cancel flag from inside the
  // running handler. Calling an empty std::function throws bad_function_call, so the runner has to
  // ask has_handler first.
  HandlerOutcome call_handler(std::shared_ptr<const world::World> snapshot) override {
    return body_(*this, snapshot);
  }

 private:
  Body body_;
};

HandlerOutcome success(json::value v) { return {HandlerOutcome::Success{std::move(v)}}; }
// An empty optional, not a JSON null. The runner has to turn it into `"result":null`, because a
// response needs either a result or an error.
HandlerOutcome success_none() { return {HandlerOutcome::Success{std::nullopt}}; }
HandlerOutcome refused(std::string text) { return {HandlerOutcome::Refused{std::move(text)}}; }
// Carries no text, so the message that the client reads is made from the method's name alone.
HandlerOutcome failed() { return {HandlerOutcome::Failed{}}; }

// A workspace edit on a document that the store does not know (so the edit
// itself is never stale), in the order a handler would build it.
json::value workspace_edit() {
  // The keys stand as textDocument before edits and range before newText. Expected texts list them
  // sorted, so a result passed on in this order would fail the comparison.
  return json::parse(R"({"documentChanges":[{"textDocument":{"uri":"file:///ws/x.sv","version":null},
      "edits":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"y"}]}]})");
}
json::value code_actions() {
  json::object action;
  // boost::json keeps the order of insertion, here title, kind, edit. The expected responses show
  // edit, kind, title, which proves that the writer sorted them.
  action["title"] = "fix";
  action["kind"] = "quickfix";
  action["edit"] = workspace_edit();
  return json::array{action};
}

// gtest builds a new fixture for each test, so the store, the in-flight table and the client's
// queue start empty in each one. Within a test they are shared by all the jobs it runs.
struct JobFixture : ::testing::Test {
  ServerState state;
  channel::Receiver<Message> client_rx;
  std::shared_ptr<const world::World> world;
  Instant start = Clock::now();

  JobFixture() {
    // Unbounded, because `run` reads the queue only after the job has returned on the same thread.
    // A full bounded queue would block the job's send with nobody left to read.
    auto [tx, rx] = channel::unbounded<Message>();
    state.client = std::move(tx);
    client_rx = std::move(rx);
    state.vfs = std::make_shared<vfs::Vfs>();
    state.in_flight = std::make_shared<InFlightTable>();
    project::Project p;
    p.root = "/ws";
    p.invocations.emplace_back();
    // Built on the same store that `state` holds, so a later `touch_store` leaves this snapshot
    // behind the store. That is the situation the stale test has to notice.
    world = std::make_shared<const world::World>(world::build_uncancellable(
        state.vfs, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", p, {}))));
  }

  // A job for `method` as the spawner registers it.
  std::unique_ptr<FakeJob> job(std::string method, FakeJob::Body body, RequestId id = RequestId(7)) {
    message::Request request{std::move(id), std::move(method), nullptr};
    // Registration happens here and not when the job runs: the id is in the in-flight table as
    // soon as the job exists. A second job with the same id takes over the entry.
    return std::make_unique<FakeJob>(spawn_detail::register_job(state, request), std::move(body));
  }

  // A clock whose first reading is `start` and every later one `start + ms`.
  JobClock clock(int ms) {
    // The counter lives behind a shared_ptr so that copies of the clock go on counting together.
    // Held by value it would begin again at zero in a copy, which would then answer `start` a
    // second time.
    auto reads = std::make_shared<int>(0);
    // With ms = 201 the readings are start, start + 201, start + 201 and so on. The measured time
    // is therefore 201 ms however often the job looks at the clock after its first reading.
    return [this, reads, ms] { return (*reads)++ == 0 ? start : start + std::chrono::milliseconds(ms); };
  }

  // Runs the job and answers the one message it sent, as JSON text.
  std::string run(std::unique_ptr<FakeJob> j, int ms = 0) {
    run_request_job(RequestTask{std::move(j), world}, clock(ms));
    auto got = client_rx.try_recv();
    // A job that sent nothing gives a text that matches no expected response, so the comparison
    // fails readably and the missing value is not dereferenced.
    if (got.status != channel::RecvStatus::Ok) return "<nothing sent>";
    EXPECT_EQ(client_rx.try_recv().status, channel::RecvStatus::Timeout) << "a second message";
    // Comparing encoded text rather than JSON values makes the order of the keys part of the test;
    // two objects compare equal whatever their order.
    return message::encode(*got.value);
  }

  bool in_flight(const RequestId& id) { return find_in_flight(*state.in_flight, id).has_value(); }
  // The path is one that no edit here mentions. The stale test is thus shown to react to a change
  // of the store as a whole, not just of the edited document.
  void touch_store() { state.vfs->set_text("/ws/other.sv", std::make_shared<const std::string>("x"), 1); }
};

// Doubled braces are literal ones for fmt, so the body `"result":1` gives
// `{"jsonrpc":"2.0","id":7,"result":1}`. The id is fixed, so this fits jobs made with the default
// id.
std::string response(std::string_view body) { return fmt::format(R"({{"jsonrpc":"2.0","id":7,{}}})", body); }

TEST_F(JobFixture, OutcomesBecomeResponses) {
  struct Case {
    std::string name;
    std::string method;
    // The handler receives the fixture and the job, which lets a row change the store or raise the
    // cancel flag while the job is running.
    std::function<HandlerOutcome(JobFixture&, SpawnedJob&)> handler;
    std::string want;
    bool cancel_before = false;
  };
  const std::string stale = response(
      R"("error":{"code":-32801,"message":"the documents changed while the edits were made: ask again"})");
  const std::string cancelled = response(R"("error":{"code":-32800,"message":"cancelled"})");
  // The rows that combine two conditions fix their precedence: a cancelled job answers "cancelled"
  // even when its handler refused, failed or made a stale edit. The hover row shows that the stale
  // test goes by the method and not by the shape of the result.
  const std::vector<Case> cases = {
      {"success, keys sorted at every depth", "zandrel/x",
       [](auto&, auto&) { return success(json::parse(R"({"b":[{"z":1,"a":2}],"a":{"y":null,"x":"é"}})")); },
       response(R"("result":{"a":{"x":"é","y":null},"b":[{"a":2,"z":1}]})")},
      {"none is the result null", "zandrel/x", [](auto&, auto&) { return success_none(); },
       response(R"("result":null)")},
      {"refusal text unchanged", "zandrel/x", [](auto&, auto&) { return refused("x"); },
       response(R"("error":{"code":-32803,"message":"x"})")},
      {"failure names the method", "textDocument/hover", [](auto&, auto&) { return failed(); },
       response(R"("error":{"code":-32603,"message":"textDocument/hover failed"})")},
      {"cancelled while running: result", "zandrel/x",
       [](auto&, SpawnedJob& j) { j.cancel->store(true); return success(1); }, cancelled},
      {"cancelled while running: refusal", "zandrel/x",
       [](auto&, SpawnedJob& j) { j.cancel->store(true); return refused("x"); }, cancelled},
      {"cancelled while running: failure", "zandrel/x",
       [](auto&, SpawnedJob& j) { j.cancel->store(true); return failed(); }, cancelled},
      {"rename with the store changed meanwhile", "textDocument/rename",
       [](JobFixture& f, auto&) { f.touch_store(); return success(workspace_edit()); }, stale},
      {"stale rename also cancelled", "textDocument/rename",
       [](JobFixture& f, SpawnedJob& j) { f.touch_store(); j.cancel->store(true); return success(workspace_edit()); },
       cancelled},
      {"rename refused: no stale test, no rewrite", "textDocument/rename",
       [](JobFixture& f, auto&) { f.touch_store(); return refused("bad name"); },
       response(R"("error":{"code":-32803,"message":"bad name"})")},
      {"code action with the store changed meanwhile", "textDocument/codeAction", [](JobFixture& f, auto&) { f.touch_store(); return success(code_actions()); },
       stale},
      {"hover result holding documentChanges is untouched", "textDocument/hover",
       [](JobFixture& f, auto&) { f.touch_store(); return success(workspace_edit()); },
       response(R"("result":{"documentChanges":[{"edits":[{"newText":"y","range":{"end":{"character":1,"line":0},)"
                R"("start":{"character":0,"line":0}}}],"textDocument":{"uri":"file:///ws/x.sv","version":null}}]})")},
      {"cancelled before start", "zandrel/x", [](auto&, auto&) { return success(1); }, cancelled, true},
  };
  // The rows share one fixture. Once a row has called touch_store the store stays changed, so a
  // later row cannot count on an untouched one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    auto j = job(c.method, [&](SpawnedJob& self, const auto&) {
      ++calls;
      return c.handler(*this, self);
    });
    if (c.cancel_before) j->cancel->store(true);
    EXPECT_EQ(run(std::move(j)), c.want);
    // A job cancelled before it starts must not reach its handler at all, while the other rows
    // call it exactly once. The response alone could not tell these two kinds of cancellation
    // apart.
    EXPECT_EQ(calls, c.cancel_before ? 0 : 1);
    EXPECT_FALSE(in_flight(RequestId(7)));
  }
}

TEST_F(JobFixture, HandlerGetsACopyCarryingTheCancelFlag) {
  std::shared_ptr<const world::World> seen;
  CancelToken token;
  auto j = job("zandrel/x", [&](auto&, const auto& w) {
    seen = w;
    return success_none();
  });
  // Read before the job is moved into `run`, since `j` is null afterwards.
  token = j->cancel;
  run(std::move(j));
  ASSERT_NE(seen, nullptr);
  EXPECT_NE(seen.get(), world.get());
  EXPECT_EQ(seen->cancel, token);
  // The units are held by shared pointers, so equal lists mean the same unit objects. The copy for
  // a request is shallow and does not build anything again.
  EXPECT_EQ(seen->units, world->units);
  // The shared snapshot must stay without a token. If the flag were put into it, cancelling this
  // request would also reach other requests that read the same snapshot.
  EXPECT_EQ(world->cancel, nullptr);
}

TEST_F(JobFixture, CodeActionEditsRewrittenOnlyForClientsWithoutDocumentChanges) {
  const std::string edit_json =
      R"([{"edits":[{"newText":"y","range":{"end":{"character":1,"line":0},"start":{"character":0,"line":0}}}],)"
      R"("textDocument":{"uri":"file:///ws/x.sv","version":null}}])";
  const std::string edits_only =
      R"([{"newText":"y","range":{"end":{"character":1,"line":0},"start":{"character":0,"line":0}}}])";

  // Set before `job` registers the request, so the flag holds from registration to the end of the
  // run. The document's null version disappears in this form, because a changes map has only uris
  // and edits.
  state.client_flags.document_changes = false;
  EXPECT_EQ(run(job("textDocument/codeAction", [](auto&, const auto&) { return success(code_actions()); })),
            response(fmt::format(R"("result":[{{"edit":{{"changes":{{"file:///ws/x.sv":{}}}}},"kind":"quickfix",)"
                                 R"("title":"fix"}}])",
                                 edits_only)));
  // The same handler result now keeps its documentChanges, and only the order of the keys differs
  // from what the handler built.
  state.client_flags.document_changes = true;
  EXPECT_EQ(run(job("textDocument/codeAction", [](auto&, const auto&) { return success(code_actions()); })),
            response(fmt::format(R"("result":[{{"edit":{{"documentChanges":{}}},"kind":"quickfix","title":"fix"}}])",
                                 edit_json)));
}

TEST_F(JobFixture, UnwritableSuccessIsAnInternalErrorLoggedOnce) {
  struct Case {
    std::string name;
    json::value value;
  };
  json::object bad_key;
  bad_key[std::string("k\xff")] = 1;
  // boost::json can hold these four values although JSON text cannot carry them: the byte ff never
  // occurs in UTF-8, c3 is a lead byte without its continuation, and infinity and NaN have no
  // spelling as JSON numbers.
  const std::vector<Case> cases = {
      {"string not UTF-8", json::array{1, json::string("a\xc3")}},
      {"key not UTF-8", json::value(bad_key)},
      {"infinite number", json::object{{"x", std::numeric_limits<double>::infinity()}}},
      {"not a number", json::array{std::nan("")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each value, so that the counts below belong to this case alone.
    LogCapture log;
    json::value v = c.value;
    EXPECT_EQ(run(job("zandrel/x", [v](auto&, const auto&) { return success(v); })),
              response(R"("error":{"code":-32603,"message":"zandrel/x failed"})"));
    int errors = 0;
    for (const auto& line : log.lines()) errors += line.level == logging::Level::Error;
    // Counting the errors separately from the matching text catches a failure that is logged twice
    // in different words, once by the writer and once by the job.
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(log.matching("zandrel/x failed").size(), 1u);
  }
}

TEST_F(JobFixture, SlowRequestsAreLoggedAfterTwoHundredMilliseconds) {
  // 200 and 201 stand on the two sides of the limit: a request of exactly 200 ms is not logged,
  // one of 201 ms is.
  for (int ms : {0, 200, 201, 5000}) {
    LogCapture log;
    run(job("textDocument/hover", [](auto&, const auto&) { return success_none(); }), ms);
    const auto lines = log.matching("textDocument/hover took");
    if (ms > 200) {
      ASSERT_EQ(lines.size(), 1u) << ms;
      EXPECT_EQ(lines[0], fmt::format("textDocument/hover took {} ms", ms));
    } else {
      EXPECT_TRUE(lines.empty()) << ms;
    }
  }
  // Also for a request answered "cancelled" before its handler.
  LogCapture log;
  auto j = job("textDocument/hover", [](auto&, const auto&) { return success_none(); });
  // The early answer must still pass the point where the time is measured; returning straight
  // after the cancel check would lose this line.
  j->cancel->store(true);
  run(std::move(j), 300);
  EXPECT_EQ(log.matching("textDocument/hover took 300 ms").size(), 1u);
}

TEST_F(JobFixture, EmptySlotAnswersUnhandledMethod) {
  EXPECT_EQ(run(job("zandrel/tree", {})),
            response(R"("error":{"code":-32601,"message":"unhandled method zandrel/tree"})"));
  EXPECT_FALSE(in_flight(RequestId(7)));
}

TEST_F(JobFixture, NewerRequestWithTheSameIdKeepsItsEntry) {
  auto older = job("zandrel/x", [](auto&, const auto&) { return success_none(); });
  auto newer = job("zandrel/x", [](auto&, const auto&) { return success_none(); });
  // Compared below to tell whose entry is in the table, since both jobs have the id 7.
  const CancelToken newer_token = newer->cancel;
  // The older job finishes while the table already holds the newer one's token. Removing by id
  // alone would drop that entry, and a cancel for id 7 would no longer find the newer job.
  run(std::move(older));
  auto entry = find_in_flight(*state.in_flight, RequestId(7));
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(*entry, newer_token);
  run(std::move(newer));
  EXPECT_FALSE(in_flight(RequestId(7)));
}

TEST_F(JobFixture, ClosedConnectionStillRemovesTheEntryQuietly) {
  LogCapture log;
  // Replacing the receiver drops the old one, so the job's send has nobody to reach. `run` is not
  // used here because it would read from this empty receiver.
  client_rx = {};  // the client has gone
  auto j = job("zandrel/x", [](auto&, const auto&) { return success(1); });
  run_request_job(RequestTask{std::move(j), world}, clock(0));
  EXPECT_FALSE(in_flight(RequestId(7)));
  EXPECT_TRUE(log.lines().empty());
}

// The entry must be gone before the response is sent: with the client's queue
// full, the job blocks in its send, and the entry has to disappear first.
TEST_F(JobFixture, EntryLeavesTheTableBeforeTheResponseIsSent) {
  // One slot, filled below by a notification, makes the job's send wait until this test reads.
  // That holds the job at the very point where the table has to be looked at.
  auto [tx, rx] = channel::bounded<Message>(1);
  state.client = tx;
  ASSERT_TRUE(tx.send(message::Notification{"filler", nullptr}));
  auto j = job("zandrel/x", [](auto&, const auto&) { return success(1); });
  std::thread runner([&, j = std::move(j)]() mutable { run_request_job(RequestTask{std::move(j), world}, clock(0)); });
  bool removed = false;
  // Up to 500 looks with 10 ms between them, about five seconds. If the entry were removed after
  // the send it would stay for the whole loop, because nothing is read meanwhile.
  for (int i = 0; i < 500 && !removed; ++i) {
    removed = !in_flight(RequestId(7));
    if (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Not an ASSERT: leaving the test here would destroy a thread that is still joinable, which ends
  // the program.
  EXPECT_TRUE(removed) << "the entry stayed while the job waited to send";
  // Taking the filler frees the slot and lets the job's send go through. Joining before this would
  // wait for ever, as the job could not finish.
  auto filler = rx.recv();
  auto answer = rx.recv();
  runner.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(message::encode(*answer), response(R"("result":1)"));
}

TEST_F(JobFixture, FailureOfTheJobsOwnStepsStillAnswersAndRemovesTheEntry) {
  LogCapture log;
  auto j = job("zandrel/x", [](auto&, const auto&) { return success_none(); });
  // No snapshot: the copy step cannot be made.
  run_request_job(RequestTask{std::move(j), nullptr}, clock(0));
  // The failure comes from the job's own preparation and not from its handler, yet the client gets
  // the same answer as for a failed handler. Without one it would wait on id 7 for ever.
  auto got = client_rx.try_recv();
  ASSERT_EQ(got.status, channel::RecvStatus::Ok);
  EXPECT_EQ(message::encode(*got.value), response(R"("error":{"code":-32603,"message":"zandrel/x failed"})"));
  EXPECT_FALSE(in_flight(RequestId(7)));
}

TEST(ResponseWriterTest, SortsByBytesAndRefusesWhatJsonCannotCarry) {
  // Byte order puts B (42) before a (61) and b (62), and é, which starts with c3, last; `_` (5f)
  // comes before d. The object inside the array checks that sorting also goes through lists.
  auto written = write_result(json::parse(R"({"b":1,"B":2,"é":3,"a":{"d":[{"c":1,"b":2}],"_":0}})"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(json::serialize(written.value()), R"({"B":2,"a":{"_":0,"d":[{"b":2,"c":1}]},"b":1,"é":3})");
  EXPECT_FALSE(write_result(json::value(std::string("\xed\xa0\x80"))).ok());  // an encoded surrogate
  EXPECT_TRUE(write_result(json::value(1.5)).ok());
}

}  // namespace
}  // namespace zandrel::server
