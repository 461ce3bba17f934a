// Spawning over the FIFO example project after its first build: an edit of
// the testbench top holds a project-wide request and hands out the update at
// once, while a request on a file the edit cannot reach starts; when the
// update lands the revision is announced before the held job starts, on the
// new snapshot.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>

#include "base/paths.h"
#include "server/dispatch/spawn.h"
#include "server/loop/build/build.h"
#include "server/loop/edits/edits.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;
using namespace std::chrono_literals;

const std::string kRoot = paths::normalize(ZANDREL_FIXTURES "/../../examples/fifo");

struct Started {
  RequestId id;
  std::shared_ptr<const world::World> world;
};

TEST(SpawnOverTheExample, HeldUntilTheUpdateLandsThenStartedOnItsSnapshot) {
  // Started jobs tell the client they started, then report to the test.
  auto [started_tx, started_rx] = channel::unbounded<Started>();
  set_request_job_body([tx = std::move(started_tx)](RequestTask task) mutable {
    (void)task.job->client.send(Notification{"test/started", task.job->id.to_json()});
    (void)tx.send(Started{task.job->id, std::move(task.world)});
  });
  struct ResetBody {
    ~ResetBody() { set_request_job_body({}); }
  } reset_body;

  ServerState state;
  auto [client_tx, client_rx] = channel::unbounded<Message>();
  state.client = std::move(client_tx);
  auto [update_tx, update_rx] = channel::unbounded<UpdateJob>();
  state.edits.update_jobs = std::move(update_tx);
  state.vfs = std::make_shared<vfs::Vfs>();
  state.in_flight = std::make_shared<InFlightTable>();
  state.root = kRoot;
  // The shared records a started server has.
  auto [event_tx, event_rx] = channel::unbounded<Event>();
  state.events = std::move(event_tx);
  state.event_receiver = std::move(event_rx);
  state.lint_state = std::make_shared<lint_pub::LintPublisher>();
  state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
  state.semantic_tokens = std::make_shared<SemanticTokenCache>();
  state.register_top_cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();
  state.hooks = std::make_shared<const ServerHooks>();

  // The first build.
  project::BuildProgress progress;
  auto loaded = std::make_shared<const world::LoadedProject>(load_project_for_build(kRoot, Settings{}, progress));
  install_snapshot(state, std::make_shared<world::World>(world::build_uncancellable(state.vfs, loaded)));
  const std::uint64_t first_revision = state.revision;

  // didOpen and didChange of the testbench top.
  const std::string top = kRoot + "/tb/tb_top.sv";
  const std::string top_uri = "file://" + top;
  const std::string lib_uri = "file://" + kRoot + "/lib/mini_uvm_pkg.sv";
  auto notify = [&](std::string_view method, json::value params) {
    handle_notification(method, state.client, state, Notification{std::string(method), std::move(params)});
  };
  notify("textDocument/didOpen", json::object{{"textDocument", {{"uri", top_uri},
                                                                {"languageId", "systemverilog"},
                                                                {"version", 1},
                                                                {"text", "module tb_top; endmodule\n"}}}});
  notify("textDocument/didChange",
         json::object{{"textDocument", {{"uri", top_uri}, {"version", 2}}},
                      {"contentChanges", json::array{{{"text", "module tb_top; int x; endmodule\n"}}}}});
  const auto a = state.vfs->lookup(top);
  ASSERT_TRUE(a);
  ASSERT_TRUE(state.edits.unapplied_edits.contains(*a));

  spawn_request(state, Request{RequestId(1), "zandrel/status", nullptr}, spawn_kinds::kStatus);
  ASSERT_EQ(state.pending_requests.size(), 1u);
  ASSERT_TRUE(state.edits.running_update);
  EXPECT_EQ(state.edits.running_update->files, std::vector<FileId>{*a});

  // The base library cannot be reached from the testbench top: it starts.
  spawn_request(state, Request{RequestId(2), "zandrel/debug/fail", json::object{{"textDocument", {{"uri", lib_uri}}}}},
                spawn_kinds::kDebugFail);
  auto lib = started_rx.recv_timeout(10s);
  ASSERT_EQ(lib.status, channel::RecvStatus::Ok);
  EXPECT_EQ(lib.value->id, RequestId(2));
  EXPECT_EQ(snapshot_revision(*lib.value->world), first_revision);
  EXPECT_EQ(started_rx.recv_timeout(100ms).status, channel::RecvStatus::Timeout);

  // The updates handed out land one by one (the one handed out at didOpen
  // misses the change, so a second follows) until nothing holds the request.
  for (int landed = 0; !state.pending_requests.empty(); ++landed) {
    ASSERT_LT(landed, 4) << "the held request never started";
    auto update = update_rx.try_recv();
    ASSERT_EQ(update.status, channel::RecvStatus::Ok);
    UpdateRun run = run_update_guarded("update", state.client, *update.value);
    ASSERT_EQ(run.kind, UpdateRun::Kind::Updated);
    on_update_finished(state, UpdateFinished{update.value->generation,
                                             UpdateOutcome{std::make_shared<world::World>(std::move(*run.snapshot)),
                                                           {}, false}});
  }
  const std::uint64_t revision = state.revision;
  EXPECT_GT(revision, first_revision);
  EXPECT_FALSE(state.edits.unapplied_edits.contains(*a));
  auto status = started_rx.recv_timeout(10s);
  ASSERT_EQ(status.status, channel::RecvStatus::Ok);
  EXPECT_EQ(status.value->id, RequestId(1));
  EXPECT_EQ(status.value->world, state.world);
  EXPECT_EQ(snapshot_revision(*status.value->world), revision);

  // On the client channel: the library request's start, the revisions, and
  // the held job's start right after the last revision.
  std::vector<std::string> order;
  for (;;) {
    auto got = client_rx.recv_timeout(2s);
    if (got.status != channel::RecvStatus::Ok) break;
    if (const auto* n = std::get_if<Notification>(&*got.value)) {
      if (n->method == "zandrel/revision") {
        order.push_back("revision " + json::serialize(n->params.at("revision")));
      } else if (n->method == "test/started") {
        order.push_back("started " + json::serialize(n->params));
      }
    }
    if (!order.empty() && order.back() == "started 1") break;
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order.front(), "started 2");
  EXPECT_EQ(order[order.size() - 2], "revision " + std::to_string(revision));
  EXPECT_EQ(order.back(), "started 1");
}

}  // namespace
}  // namespace zandrel::server
