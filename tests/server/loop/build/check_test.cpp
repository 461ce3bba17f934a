// Checks of open build documents: the background check that the check timer
// starts and whose event the loop applies, the check a hover or link request
// makes when the stored result is older than the text, and a check that
// fails inside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/panic.h"
#include "server/loop/notifications_fixture.h"
#include "server/requests/build_docs.h"
#include "server/dispatch/dispatch.h"
#include "support/log_capture.h"

namespace zandrel::server::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

struct BuildCheckTest : NotificationFixture {
  // Atomic because the hook counts checks that run in the background while the test thread reads
  // the number.
  std::atomic<int> checks{0};

  BuildCheckTest() {
    write("rtl/fifo.sv", "module fifo; endmodule\n");
    write("lib/defs.svh", "`define W 8\n");
    write(".zandrel/default.build", "+incdir+lib\nrtl/fifo.sv\n");
    // The hook is set through a free function and captures this fixture, so it must not outlive
    // it; the destructor clears it.
    set_build_file_check_test_hook([this] { ++checks; });
  }
  ~BuildCheckTest() override { set_build_file_check_test_hook({}); }

  // Fires the build-file check timer as if its time had come.
  void tick() { fire_due_timers(state, Clock::now() + 1s); }

  // Waits for `n` events and applies them in arrival order.
  void apply_events(int n) {
    // Waits up to 30 seconds for each event. A failed assertion leaves just this helper, so the
    // test body goes on after it.
    for (int i = 0; i < n; ++i) {
      auto got = state.event_receiver.recv_timeout(30s);
      ASSERT_EQ(got.status, channel::RecvStatus::Ok) << "event " << i;
      handle_event(state, std::move(*got.value));
    }
  }

  // The diagnostics publications sent so far: "uri-relative vN: code message; …".
  std::vector<std::string> publications() {
    std::vector<std::string> out;
    // `sent()` hands over the messages since the last call, so a second call to this helper lists
    // new publications alone.
    for (const json::value& m : sent()) {
      if (!m.as_object().contains("method") || m.at("method") != "textDocument/publishDiagnostics") continue;
      const auto& p = m.at("params");
      // Cuts the project folder and the slash after it off the URI, leaving for example
      // "tools/a.build". An empty diagnostics list ends the line at the colon, as in
      // "tools/a.build v8:".
      std::string line = std::string(p.at("uri").as_string()).substr(uri("").size() + 1) + " v" +
                         std::to_string(p.at("version").to_number<int>()) + ":";
      for (const auto& d : p.at("diagnostics").as_array()) {
        line += " " + std::string(d.at("code").as_string()) + " line " +
                std::to_string(d.at("range").at("start").at("line").to_number<int>()) + ";";
      }
      out.push_back(line);
    }
    return out;
  }

  json::object hover_at(const std::string& rel, int line, int character) {
    return {{"textDocument", {{"uri", uri(rel)}}}, {"position", {{"line", line}, {"character", character}}}};
  }
  // A change without a range, which in the language server protocol replaces the whole document.
  static json::object whole(std::string text) { return {{"text", std::move(text)}}; }
};

TEST_F(BuildCheckTest, TypingFastChecksOncePerTickAndOnlyTheNewestTextIsPublished) {
  load();
  open("tools/a.build", "rtl/fifo.sv\n", "plaintext");
  // Opening gave version 1, and the edits make versions 2 to 6 without a tick between them. Each
  // names another missing file, so the stored text tells which version was checked.
  for (int v = 2; v <= 6; ++v) change("tools/a.build", v, json::array{whole("rtl/missing_" + std::to_string(v) + ".sv\n")});
  tick();
  tick();  // the timer was disarmed by the first tick
  apply_events(1);
  EXPECT_EQ(checks.load(), 1);
  EXPECT_EQ(publications(), std::vector<std::string>{"tools/a.build v6: BUILD_CONFIG line 0;"});
  const BuildDocument& doc = state.build_documents.at(uri("tools/a.build"));
  ASSERT_TRUE(doc.last_check);
  EXPECT_EQ(*doc.last_check->text, "rtl/missing_6.sv\n");

  // An older tick's result arrives after a newer edit: it is dropped, the
  // newer one is published.
  change("tools/a.build", 7, json::array{whole("rtl/fifo.sv\nrtl/gone.sv\n")});
  tick();
  // Made after the tick for version 7 and before its event is applied, so that result is out of
  // date by the time the loop sees it.
  change("tools/a.build", 8, json::array{whole("rtl/fifo.sv\n")});
  tick();
  apply_events(2);
  // One check from before and two from these ticks: the outdated check did run, and just its
  // result was dropped.
  EXPECT_EQ(checks.load(), 3);
  EXPECT_EQ(publications(), std::vector<std::string>{"tools/a.build v8:"});
  EXPECT_EQ(doc.last_check->version, 8);
}

TEST_F(BuildCheckTest, FileListsTheProjectDoesNotReadPublishNoProblems) {
  load();
  open(".zandrel/default.build", "+incdir+lib\nrtl/fifo.sv\nrtl/missing.sv\n", "plaintext");
  open("other.f", "rtl/missing.sv\n", "plaintext");
  tick();
  apply_events(2);
  auto published = publications();
  // Two checks run in the background and may finish in either order, so the publications are
  // sorted before comparing.
  std::sort(published.begin(), published.end());
  EXPECT_EQ(published, (std::vector<std::string>{".zandrel/default.build v1: BUILD_CONFIG line 2;", "other.f v1:"}));
}

TEST_F(BuildCheckTest, HoverAfterAnEditChecksTheNewTextAndKeepsTheStoredResult) {
  load();
  open("tools/a.build", "rtl/fifo.sv\n", "plaintext");
  tick();
  apply_events(1);
  (void)sent();
  // No tick follows, so the stored result stays at version 1 while the document is at version 2.
  change("tools/a.build", 2, json::array{whole("+incdir+lib\n")});

  dispatch_request("textDocument/hover", state.client, state,
                   message::Request{message::RequestId(7), "textDocument/hover", hover_at("tools/a.build", 0, 9)});
  // The hover needs a new check, so its answer is waited for and not read at once.
  auto got = client_rx.recv_timeout(30s);
  ASSERT_EQ(got.status, channel::RecvStatus::Ok);
  const json::value answer = json::parse(message::encode(*got.value));
  EXPECT_EQ(answer.at("id"), 7);
  const json::value& hover = answer.at("result");
  ASSERT_TRUE(hover.is_object()) << answer;
  EXPECT_EQ(hover.at("contents").at("kind"), "markdown");
  // "+incdir+" takes characters 0 to 7, so the folder "lib" covers 8 up to, not including, 11. The
  // request at character 9 points inside it.
  EXPECT_EQ(hover.at("range"), json::parse(R"({"start":{"line":0,"character":8},"end":{"line":0,"character":11}})"));

  const BuildDocument& doc = state.build_documents.at(uri("tools/a.build"));
  ASSERT_TRUE(doc.last_check);
  EXPECT_EQ(doc.last_check->version, 1) << "a request's check is not stored";
  EXPECT_EQ(*doc.last_check->text, "rtl/fifo.sv\n");
  // One check from the tick and one from the hover.
  EXPECT_EQ(checks.load(), 2);
  EXPECT_TRUE(publications().empty());

  // A link request on the stored version is answered from it at once.
  change("tools/a.build", 3, json::array{whole("rtl/fifo.sv\n")});
  // The version is set back by hand to that of the stored result, whose text equals the current
  // one, so the link request finds it up to date.
  state.build_documents.at(uri("tools/a.build")).version = 1;
  dispatch_request("textDocument/documentLink", state.client, state,
                   message::Request{message::RequestId(8), "textDocument/documentLink",
                                    json::object{{"textDocument", {{"uri", uri("tools/a.build")}}}}});
  const auto messages = sent();
  // Read without waiting, which works because the answer comes from the stored result within the
  // dispatch call. The check count below stays at 2.
  ASSERT_EQ(messages.size(), 1u);
  const auto& links = messages[0].at("result").as_array();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].at("target"), json::value(uri("rtl/fifo.sv")));
  EXPECT_EQ(checks.load(), 2);
}

TEST_F(BuildCheckTest, AFailedCheckSendsNoEventAndAnswersNull) {
  load();
  open("tools/a.build", "+incdir+lib\n", "plaintext");
  // Replaces the counting hook, so each check that reaches it now fails.
  set_build_file_check_test_hook([] { ZPANIC("build reader broke"); });
  zandrel::testing::LogCapture log;
  const auto request = build_file_request(state, uri("tools/a.build"), {}, 5);
  ASSERT_TRUE(request);
  // The jobs are called directly on the test thread, so their effects are complete on return and
  // `try_recv` needs no waiting.
  run_build_check_job(BuildCheckJob{*request, state.events, uri("tools/a.build"), 5});
  EXPECT_NE(state.event_receiver.try_recv().status, channel::RecvStatus::Ok);
  run_build_file_request_job(request, state.client, message::RequestId(9), "textDocument/hover",
                             hover_at("tools/a.build", 0, 2));
  // Without a request there is nothing to check; the client still gets a null answer, as it waits
  // for one per id.
  run_build_file_request_job(std::nullopt, state.client, message::RequestId(10), "textDocument/hover",
                             hover_at("tools/a.build", 0, 2));

  std::vector<std::string> responses;
  std::vector<json::value> reports;
  for (const json::value& m : sent()) {
    if (m.as_object().contains("id")) responses.push_back(json::serialize(m));
    if (m.as_object().contains("method") && m.at("method") == "zandrel/internalError") reports.push_back(m.at("params"));
  }
  EXPECT_EQ(responses, (std::vector<std::string>{R"({"jsonrpc":"2.0","id":9,"result":null})",
                                                 R"({"jsonrpc":"2.0","id":10,"result":null})"}));
  // The two failing jobs are both logged, but the client is told once.
  ASSERT_EQ(reports.size(), 1u) << "once per feature and place";
  EXPECT_EQ(reports[0].at("feature"), "build file check");
  EXPECT_EQ(reports[0].at("message"), "build reader broke");
  EXPECT_EQ(log.matching("build file check failed: build reader broke").size(), 2u);
  // A failed check leaves no stored result behind, so a later request cannot be answered from it.
  EXPECT_FALSE(state.build_documents.at(uri("tools/a.build")).last_check);
}

}  // namespace
}  // namespace zandrel::server::testing
