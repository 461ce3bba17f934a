// Spawning requests over a small snapshot with two files that share no
// compilation unit: refusals, immediate starts, holding by scope, starting
// held requests on a later snapshot, answers to held requests, the job's
// flags and the in-flight table. Started jobs are caught by a recording body
// instead of the request job.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <thread>

#include "server/dispatch/spawn.h"
#include "server/loop/edits/edits.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;
using message::Response;
using namespace std::chrono_literals;

// One started job as the recording body saw it.
struct RequestStarted {
  // The task is moved out of the worker's body, so the job stays alive here for the test to
  // inspect, or to run later with run_request_job.
  RequestTask task;
  // Taken inside the body, so it names the thread the job really ran on.
  std::thread::id thread;
};

// Puts a recording body in place of the request job for one test.
class Recorder {
 public:
  // The sender moves into the body and the receiver stays here, so a started job reaches the test
  // through the channel without any locking in the tests.
  Recorder() {
    auto [tx, rx] = channel::unbounded<RequestStarted>();
    rx_ = std::move(rx);
    set_request_job_body([tx = std::move(tx)](RequestTask task) mutable {
      (void)tx.send(RequestStarted{std::move(task), std::this_thread::get_id()});
    });
  }
  // The body is set without naming a ServerState, so it would outlast this test. An empty body
  // brings the request job back, which the SpawnPool test below relies on.
  ~Recorder() { set_request_job_body({}); }

  // The next started job; fails the test after a generous wait.
  std::optional<RequestStarted> next() {
    // The wait is long because the job comes from another thread. A time-out gives nullopt, which
    // callers turn into a failure with ASSERT_TRUE.
    auto got = rx_.recv_timeout(10s);
    if (got.status != channel::RecvStatus::Ok) return std::nullopt;
    return std::move(*got.value);
  }
  // True when no job starts within a short while.
  bool quiet() { return rx_.recv_timeout(100ms).status != channel::RecvStatus::Ok; }

 private:
  channel::Receiver<RequestStarted> rx_;
};

// The path in the URI is the path the fixture opens the file under, so a request on it resolves to
// the FileId `a`.
constexpr std::string_view kUriA = "file:///ws/a.sv";
constexpr std::string_view kUriB = "file:///ws/b.sv";

// The recorder is declared before the state, so the recording body is in place before the state
// exists and is removed only after the state is gone.
struct SpawnFixture : ::testing::Test {
  Recorder recorder;
  ServerState state;
  channel::Receiver<Message> client_rx;
  UpdateJobReceiver update_rx;
  FileId a{}, b{};

  // Both files enter the store before build() takes its snapshot, and they enter through open(),
  // so a test begins with a current world and no unapplied edit.
  SpawnFixture() {
    auto [client_tx, crx] = channel::unbounded<Message>();
    state.client = std::move(client_tx);
    client_rx = std::move(crx);
    auto [update_tx, urx] = channel::unbounded<UpdateJob>();
    state.edits.update_jobs = std::move(update_tx);
    update_rx = std::move(urx);
    state.vfs = std::make_shared<vfs::Vfs>();
    state.in_flight = std::make_shared<InFlightTable>();
    a = open("/ws/a.sv", "module a; endmodule\n");
    b = open("/ws/b.sv", "module b; endmodule\n");
    state.world = build();
  }

  // Writes the store only. It records no unapplied edit, which is why edit_a() calls
  // document_changed() as well.
  FileId open(const std::string& path, std::string text) {
    return state.vfs->set_text(path, std::make_shared<const std::string>(std::move(text)), 1);
  }
  // Each file in an invocation of its own, so the two share no unit.
  std::shared_ptr<const world::World> build() {
    project::Project p;
    p.root = "/ws";
    for (const char* file : {"/ws/a.sv", "/ws/b.sv"}) {
      project::BuildInvocation inv;
      inv.files = {file};
      p.invocations.push_back(std::move(inv));
    }
    // The world is made from the texts the store holds at this moment, so calling build() after an
    // edit gives the snapshot a finished update would bring.
    return std::make_shared<const world::World>(world::build_uncancellable(
        state.vfs, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}))));
  }
  // An editor change of A, as the document notifications record it.
  void edit_a(std::string text) {
    // Both steps are needed: the store gets the new text, then document_changed() records A as
    // unapplied and answers held requests whose position the change made stale.
    open("/ws/a.sv", std::move(text));
    document_changed(state, a);
  }

  static json::value at(std::string_view uri) {
    return json::object{{"textDocument", {{"uri", uri}}}, {"position", {{"line", 0}, {"character", 7}}}};
  }
  // Static, so that the SpawnPool test can use it without the fixture and its recorder.
  static json::value document(std::string_view uri) { return json::object{{"textDocument", {{"uri", uri}}}}; }

  // Takes what is on the client channel now and does not wait. Use it for answers sent on the
  // test's own thread, as by a refusal, a cancellation or a direct run_request_job(); an answer
  // from a worker might not be there yet. A second call sees only newer messages.
  std::vector<Message> sent() {
    std::vector<Message> out;
    for (;;) {
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      out.push_back(std::move(*got.value));
    }
  }
  // Counting empties the channel, so a later call counts only the updates handed out since.
  std::size_t updates_handed_out() {
    std::size_t n = 0;
    while (update_rx.try_recv().status == channel::RecvStatus::Ok) ++n;
    return n;
  }
  // The editor's `$/cancelRequest` for `id`.
  void cancel(const RequestId& id) {
    handle_notification("$/cancelRequest", state.client, state,
                        Notification{"$/cancelRequest", json::object{{"id", id.to_json()}}});
  }
  bool in_flight(const RequestId& id) { return find_in_flight(*state.in_flight, id).has_value(); }
  // The pointer leads into pending_requests. Read it before the next spawn, cancellation or start,
  // which may move or remove the record, and look the request up again afterwards.
  const PendingRequest* held(const RequestId& id) {
    for (const auto& p : state.pending_requests)
      if (p.id == id) return &p;
    return nullptr;
  }
};

// The one error response in `messages`, checked for id, code and text.
void expect_error(const std::vector<Message>& messages, const RequestId& id, std::int64_t code,
                  std::string_view text) {
  // Exactly one message is required, so a second answer to the same request fails here too. The
  // check also guards the access to messages[0] below.
  ASSERT_EQ(messages.size(), 1u);
  const auto* response = std::get_if<Response>(&messages[0]);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->id, id);
  ASSERT_TRUE(response->error);
  EXPECT_EQ(response->error->code, code);
  EXPECT_EQ(response->error->message, text);
  EXPECT_TRUE(response->error->data.is_null());
}

// The params are decoded before anything is registered, so the refusal leaves neither a table
// entry nor a held record, and no job is started.
TEST_F(SpawnFixture, UndecodableParamsGetOneRefusalAndRegisterNothing) {
  spawn_request(state, Request{RequestId(4), "zandrel/tree", json::object{}}, spawn_kinds::kTree);
  expect_error(sent(), RequestId(4), message::kInvalidParams, "missing field `view`");
  EXPECT_FALSE(in_flight(RequestId(4)));
  EXPECT_TRUE(state.pending_requests.empty());
  EXPECT_TRUE(recorder.quiet());
  // A cancellation of that id afterwards finds nothing to answer.
  cancel(RequestId(4));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(in_flight(RequestId(4)));
}

// With no edit waiting, nothing holds the request: it goes straight to a worker with the current
// world.
TEST_F(SpawnFixture, WithoutUnappliedEditsAJobStartsAtOnceOnAWorker) {
  spawn_request(state, Request{RequestId(1), "textDocument/hover", at(kUriA)}, spawn_kinds::kHover);
  EXPECT_TRUE(state.pending_requests.empty());
  // The entry is still there even when the worker has already run, because the recording body does
  // not remove entries; the request job does.
  EXPECT_TRUE(in_flight(RequestId(1)));
  auto started = recorder.next();
  ASSERT_TRUE(started);
  // The job must not run on the calling thread, which would block the loop for as long as the
  // request takes.
  EXPECT_NE(started->thread, std::this_thread::get_id());
  EXPECT_EQ(started->task.world, state.world);
  const SpawnedJob& job = *started->task.job;
  EXPECT_EQ(job.method, "textDocument/hover");
  EXPECT_EQ(job.id, RequestId(1));
  EXPECT_EQ(job.in_flight, state.in_flight);
  // The table and the job share one flag object, not two copies. That is how a cancellation that
  // finds the entry by id reaches a running job.
  EXPECT_EQ(job.cancel, *find_in_flight(*state.in_flight, RequestId(1)));
  EXPECT_FALSE(job.cancel->load());
  // The job carries the store's revision as it was at dispatch.
  EXPECT_EQ(job.revision, state.vfs->revision());
  EXPECT_TRUE(job.has_handler());
  // The cast to a reference throws when the job was made for another parameter or context type, so
  // this line checks the types as well as giving access to the params.
  const auto& hover = dynamic_cast<const KindJob<HoverParams, NoContext>&>(job);
  EXPECT_EQ(hover.params, (HoverParams{{std::string(kUriA)}, {0, 7}}));
  EXPECT_EQ(updates_handed_out(), 0u);
}

// Three hold scopes meet one unapplied edit of A: a Document request waits only if the edit can
// reach its file, an All request waits in any case, and a Never request does not wait.
TEST_F(SpawnFixture, AnEditHoldsWhatItCanAffect) {
  edit_a("module a2; endmodule\n");

  // B shares no unit with A: a Document request on B starts.
  spawn_request(state, Request{RequestId(1), "textDocument/hover", at(kUriB)}, spawn_kinds::kHover);
  // Taking this job off the channel matters for the later checks, which expect to find only
  // requests 4 and 5 there.
  ASSERT_TRUE(recorder.next());
  EXPECT_EQ(updates_handed_out(), 0u);

  // An All request on B waits, and its holding hands out the update at once.
  spawn_request(state, Request{RequestId(2), "textDocument/references",
                               json::object{{"textDocument", {{"uri", kUriB}}},
                                            {"position", {{"line", 0}, {"character", 7}}},
                                            {"context", {{"includeDeclaration", true}}}}},
                spawn_kinds::kReferences);
  const PendingRequest* references = held(RequestId(2));
  ASSERT_NE(references, nullptr);
  // The list names the edited file being waited for, not the file the request is about: the
  // request is on B, and it waits for A.
  EXPECT_EQ(references->waits_for, std::vector<FileId>{a});
  EXPECT_TRUE(references->whole_project);
  EXPECT_EQ(references->document, b);
  EXPECT_TRUE(references->position_sensitive);
  // The count was 0 after the edit and after the request on B, so it is the holding that handed
  // this update out.
  EXPECT_EQ(updates_handed_out(), 1u);
  // With the update already handed out, no timer is left running to hand it out later.
  EXPECT_FALSE(state.edits.timer);

  // A Document request that names no document waits like an All one.
  spawn_request(state, Request{RequestId(3), "zandrel/debug/fail", nullptr}, spawn_kinds::kDebugFail);
  // Without a document there is no way to tell that the edit cannot reach the request, so it is
  // held.
  ASSERT_NE(held(RequestId(3)), nullptr);
  EXPECT_EQ(held(RequestId(3))->waits_for, std::vector<FileId>{a});

  // Never kinds start whatever is unapplied.
  spawn_request(state, Request{RequestId(4), "zandrel/serverInfo", nullptr}, spawn_kinds::kServerInfo);
  spawn_request(state, Request{RequestId(5), "zandrel/buildConfigs", nullptr}, spawn_kinds::kBuildConfigs,
                BuildConfigsContext{"/ws", std::nullopt});
  // The two jobs run on workers and may report in either order, so the ids are collected first and
  // then searched.
  std::vector<RequestId> started;
  for (int i = 0; i < 2; ++i) {
    auto s = recorder.next();
    ASSERT_TRUE(s);
    started.push_back(s->task.job->id);
  }
  EXPECT_TRUE(std::find(started.begin(), started.end(), RequestId(4)) != started.end());
  EXPECT_TRUE(std::find(started.begin(), started.end(), RequestId(5)) != started.end());
  EXPECT_EQ(state.pending_requests.size(), 2u);
  EXPECT_TRUE(in_flight(RequestId(2)) && in_flight(RequestId(3)));
  EXPECT_TRUE(recorder.quiet());
  EXPECT_TRUE(sent().empty());
}

// The world is not fixed when a request is held. The job gets the one that is current when
// run_ready_pending() starts it.
TEST_F(SpawnFixture, AHeldJobRunsOnTheSnapshotItIsStartedWith) {
  edit_a("module a2; endmodule\n");
  // Kept so that the test can show the job did not get the world from the time of dispatch.
  const auto at_dispatch = state.world;
  spawn_request(state, Request{RequestId("w"), "workspace/symbol", json::object{{"query", "a"}}},
                spawn_kinds::kWorkspaceSymbol);
  ASSERT_EQ(state.pending_requests.size(), 1u);
  EXPECT_TRUE(recorder.quiet());

  // The update lands: a new snapshot, the edit no longer unapplied.
  state.world = build();
  state.edits.unapplied_edits.clear();
  run_ready_pending(state);
  auto started = recorder.next();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->task.job->id, RequestId("w"));
  EXPECT_EQ(started->task.world, state.world);
  EXPECT_NE(started->task.world, at_dispatch);
  EXPECT_TRUE(state.pending_requests.empty());
}

// The loop can answer a held request in two ways without starting it: by a cancellation, or by a
// new change of its document when the request depends on a position.
TEST_F(SpawnFixture, HeldRequestsAnsweredByTheLoopNeverRun) {
  edit_a("module a2; endmodule\n");
  spawn_request(state, Request{RequestId(7), "zandrel/status", nullptr}, spawn_kinds::kStatus);
  spawn_request(state, Request{RequestId(8), "zandrel/debug/fail",
                               json::object{{"textDocument", {{"uri", kUriA}}}, {"position", nullptr}}},
                spawn_kinds::kDebugFail);
  spawn_request(state, Request{RequestId(9), "textDocument/documentSymbol", document(kUriA)},
                spawn_kinds::kDocumentSymbol);
  ASSERT_EQ(state.pending_requests.size(), 3u);
  // `position` is null here and the request still counts as position-dependent: the member's
  // presence decides, not its value.
  EXPECT_TRUE(held(RequestId(8))->position_sensitive);
  EXPECT_FALSE(held(RequestId(9))->position_sensitive);

  cancel(RequestId(7));
  expect_error(sent(), RequestId(7), message::kRequestCancelled, "cancelled");
  EXPECT_FALSE(in_flight(RequestId(7)));

  // A changes again: the position-dependent request on it is answered, the
  // document symbols stay held.
  edit_a("module a3; endmodule\n");
  // Request 7 was already answered and its message drained by the earlier sent(), so exactly one
  // message is due here, for request 8.
  expect_error(sent(), RequestId(8), message::kContentModified, "the document changed");
  EXPECT_FALSE(in_flight(RequestId(8)));
  ASSERT_EQ(state.pending_requests.size(), 1u);
  EXPECT_EQ(state.pending_requests[0].id, RequestId(9));
  EXPECT_TRUE(in_flight(RequestId(9)));
  EXPECT_TRUE(recorder.quiet());
}

// The kind used here accepts the listed shapes, so the rows are held rather than refused, and
// their records show what was found in the raw JSON.
TEST_F(SpawnFixture, TheDocumentAndThePositionFlagComeFromTheRawParams) {
  edit_a("module a2; endmodule\n");  // so that requests are held and their records can be read
  struct Case {
    const char* name;
    json::value params;
    std::optional<FileId> document;
    bool position_dependent;
  };
  // A `uri` at the top level names no document; only one inside `textDocument` or `item` does, and
  // `textDocument` wins when both are there. `range` and `item` mark the request as
  // position-dependent, even a `range` of null.
  const Case cases[] = {
      {"null", nullptr, std::nullopt, false},
      {"array", json::array{document(kUriB), 1}, std::nullopt, false},
      {"number", 5, std::nullopt, false},
      {"top-level uri", json::object{{"uri", kUriB}}, std::nullopt, false},
      {"range null", json::object{{"range", nullptr}}, std::nullopt, true},
      {"item", json::object{{"item", {{"uri", kUriA}}}}, a, true},
      {"textDocument before item",
       json::object{{"textDocument", {{"uri", kUriA}}}, {"item", {{"uri", kUriB}}}}, a, true},
  };
  // Earlier rows stay held through the loop, so each row needs an id of its own for held() to find
  // its record.
  std::int64_t id = 100;
  for (const Case& c : cases) {
    spawn_request(state, Request{RequestId(id), "zandrel/debug/fail", c.params}, spawn_kinds::kDebugFail);
    const PendingRequest* p = held(RequestId(id));
    ASSERT_NE(p, nullptr) << c.name;
    EXPECT_EQ(p->document, c.document) << c.name;
    EXPECT_EQ(p->position_sensitive, c.position_dependent) << c.name;
    ++id;
  }
}

TEST_F(SpawnFixture, ArraysDecodeOnlyForPrepareRename) {
  const json::value pair = json::array{json::object{{"uri", kUriA}}, json::object{{"line", 1}, {"character", 2}}};
  spawn_request(state, Request{RequestId(1), "textDocument/prepareRename", pair}, spawn_kinds::kPrepareRename);
  auto started = recorder.next();
  ASSERT_TRUE(started);
  using PrepareRenameJob = KindJob<PrepareRenameParams, NoContext>;
  EXPECT_EQ(dynamic_cast<PrepareRenameJob&>(*started->task.job).params,
            (PrepareRenameParams{{std::string(kUriA)}, {1, 2}}));

  // The same array is refused for hover, so reading by position belongs to the prepareRename
  // record and not to the reader as a whole.
  spawn_request(state, Request{RequestId(2), "textDocument/hover", pair}, spawn_kinds::kHover);
  expect_error(sent(), RequestId(2), message::kInvalidParams,
               "invalid type: sequence, expected struct TextDocumentPositionParams");
  EXPECT_FALSE(in_flight(RequestId(2)));
}

TEST_F(SpawnFixture, EditingRequestsCarryTheirFlags) {
  const json::value rename =
      json::object{{"textDocument", {{"uri", kUriA}}}, {"position", {{"line", 0}, {"character", 7}}}, {"newName", "x"}};
  const json::value action = json::object{
      {"textDocument", {{"uri", kUriA}}},
      {"range", {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}}},
      {"context", {{"diagnostics", json::array{}}, {"only", json::array{"quickfix"}}}}};
  struct Flags {
    bool edit, rewrite;
    // Lets EXPECT_EQ compare an optional result of flags_of() with a plain Flags value.
    bool operator==(const Flags&) const = default;
  };
  // Spawns the request and waits for its job, so a request that is refused or held gives nullopt
  // and fails the comparison.
  auto flags_of = [&](Request request, auto kind) -> std::optional<Flags> {
    spawn_request(state, std::move(request), kind);
    auto started = recorder.next();
    if (!started) return std::nullopt;
    return Flags{started->task.job->edit, started->task.job->rewrite};
  };
  for (bool document_changes : {false, true}) {
    state.client_flags.document_changes = document_changes;
    // A client without document changes needs its edits rewritten, so the flag is the inverse of
    // the client's. It is set only for requests that produce edits: prepareRename keeps both flags
    // false in either round.
    const bool rewrite = !document_changes;
    EXPECT_EQ(flags_of(Request{RequestId(1), "textDocument/rename", rename}, spawn_kinds::kRename),
              (Flags{true, rewrite}));
    EXPECT_EQ(flags_of(Request{RequestId(2), "textDocument/codeAction", action}, spawn_kinds::kCodeAction),
              (Flags{true, rewrite}));
    EXPECT_EQ(flags_of(Request{RequestId(3), "textDocument/prepareRename", at(kUriA)}, spawn_kinds::kPrepareRename),
              (Flags{false, false}));
  }
  // Definition and declaration share a kind; each job keeps its own method.
  for (const char* method : {"textDocument/definition", "textDocument/declaration"}) {
    spawn_request(state, Request{RequestId(4), method, at(kUriA)}, spawn_kinds::kDefinition);
    auto started = recorder.next();
    ASSERT_TRUE(started);
    EXPECT_EQ(started->task.job->method, method);
  }
}

// The table is keyed by id, so reusing an id replaces the entry while the first job is still
// running. The later steps show that the first job can neither be cancelled through the new entry
// nor remove it.
TEST_F(SpawnFixture, ASecondRequestWithTheSameIdTakesTheEntryOver) {
  spawn_request(state, Request{RequestId(7), "textDocument/hover", at(kUriA)}, spawn_kinds::kHover);
  auto first = recorder.next();
  ASSERT_TRUE(first);
  spawn_request(state, Request{RequestId(7), "textDocument/hover", at(kUriB)}, spawn_kinds::kHover);
  auto second = recorder.next();
  ASSERT_TRUE(second);
  // The text "7" is another id.
  spawn_request(state, Request{RequestId("7"), "textDocument/hover", at(kUriB)}, spawn_kinds::kHover);
  auto text_id = recorder.next();
  ASSERT_TRUE(text_id);

  // A cancellation of 7 reaches only the second request.
  cancel(RequestId(7));
  EXPECT_TRUE(second->task.job->cancel->load());
  EXPECT_FALSE(first->task.job->cancel->load());
  EXPECT_FALSE(text_id->task.job->cancel->load());

  // The first one finishing, with its hover of module a, leaves the second's entry.
  run_request_job(std::move(first->task));
  const std::vector<Message> answered = sent();
  ASSERT_EQ(answered.size(), 1u);
  const auto* response = std::get_if<Response>(&answered[0]);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->id, RequestId(7));
  EXPECT_FALSE(response->error);
  EXPECT_EQ(response->result.at("contents").at("kind"), "markdown") << response->result;
  ASSERT_TRUE(find_in_flight(*state.in_flight, RequestId(7)));
  // A finishing job removes the entry only if the entry still holds its own flag. Without that
  // check the first job would take away the second's entry, and the second could no longer be
  // cancelled.
  EXPECT_EQ(*find_in_flight(*state.in_flight, RequestId(7)), second->task.job->cancel);
  // The second job was cancelled above, and it still takes its entry out of the table.
  run_request_job(std::move(second->task));
  EXPECT_FALSE(in_flight(RequestId(7)));
  EXPECT_TRUE(in_flight(RequestId("7")));
}

TEST(SpawnPool, TheRequestJobRunsOnTheWorkerPool) {
  // Without a recording body the started job runs the request job itself,
  // which answers the request and takes its entry out of the table.
  ServerState state;
  // This state has no world and no file store. The test asks only that an answer with the right id
  // comes back, not what it says.
  auto [client_tx, client_rx] = channel::unbounded<Message>();
  state.client = std::move(client_tx);
  state.in_flight = std::make_shared<InFlightTable>();
  spawn_request(state, Request{RequestId(3), "textDocument/foldingRange", SpawnFixture::document(kUriA)},
                spawn_kinds::kFoldingRange);
  // The answer comes from a pool thread, so this has to wait where the fixture's sent() would not.
  auto got = client_rx.recv_timeout(10s);
  ASSERT_EQ(got.status, channel::RecvStatus::Ok);
  const auto* response = std::get_if<Response>(&*got.value);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->id, RequestId(3));
  // Looked up as soon as the answer is here, so this holds only if the job removes its entry
  // before it sends the answer.
  EXPECT_FALSE(find_in_flight(*state.in_flight, RequestId(3)));
}

TEST(ParamsErrorMessage, TheLineIsNamedOnlyWhenReported) {
  EXPECT_EQ(params_error_message({"missing field `view`", 0, 0}), "missing field `view`");
  EXPECT_EQ(params_error_message({"missing field `view`", 0, 9}), "missing field `view`");
  EXPECT_EQ(params_error_message({"expected value", 3, 14}), "expected value at line 3 column 14");
}

}  // namespace
}  // namespace zandrel::server
