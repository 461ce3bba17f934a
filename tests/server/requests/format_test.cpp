// The formatting job: null for an unknown document or switched-off
// formatting, the edits otherwise, null and one report after a formatter
// panic, and no time log.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <thread>

#include "base/panic.h"
#include "server/dispatch/dispatch.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using message::Message;
using message::RequestId;
using zandrel::testing::LogCapture;

// The job runs on the test's own thread and puts its messages into a channel whose other end the
// fixture holds, so no server is needed.
struct FormattingFixture : ::testing::Test {
  ClientSender client;
  channel::Receiver<Message> client_rx;

  FormattingFixture() {
    auto [tx, rx] = channel::unbounded<Message>();
    client = std::move(tx);
    client_rx = std::move(rx);
  }
  // The hook is set through a free function and would outlast the fixture. Clearing it here keeps
  // a panic or delay out of the next test, even when an assertion ended this one early.
  ~FormattingFixture() override { set_formatting_test_hook({}); }

  // Takes what is queued without waiting, so it must be called after run_formatting_job has
  // returned.
  std::vector<Message> sent() {
    std::vector<Message> out;
    for (;;) {
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      out.push_back(std::move(*got.value));
    }
  }

  // Without a text the job's pointer stays null, which stands for a document that is not known.
  // Null settings leave formatting switched on.
  FormattingJob job(std::optional<std::string> text, json::value settings = nullptr) {
    FormattingJob j;
    j.client = client;
    j.id = RequestId(5);
    j.path = "/nowhere/zandrel-format-test/a.sv";
    if (text) j.text = std::make_shared<const std::string>(std::move(*text));
    j.settings = std::move(settings);
    return j;
  }
  // Messages other than responses are dropped. If the job sent no response the result is an empty
  // string, which matches none of the expected answers.
  std::string answer(FormattingJob j) {
    run_formatting_job(std::move(j));
    std::vector<Message> out = sent();
    std::string response;
    for (const Message& m : out) {
      if (std::holds_alternative<message::Response>(m)) response = message::encode(m);
    }
    return response;
  }
};

TEST_F(FormattingFixture, Answers) {
  const std::string messy = "module m;\nwire a;   \nendmodule\n";
  EXPECT_EQ(answer(job(std::nullopt)), R"({"jsonrpc":"2.0","id":5,"result":null})");
  EXPECT_EQ(answer(job(messy, json::object{{"enable", false}})), R"({"jsonrpc":"2.0","id":5,"result":null})");
  // Text that is already well formatted gives an empty list of edits, not null.
  EXPECT_EQ(answer(job("module m;\n  wire a;\nendmodule\n")), R"({"jsonrpc":"2.0","id":5,"result":[]})");
  EXPECT_EQ(answer(job(messy)),
            R"({"jsonrpc":"2.0","id":5,"result":[{"newText":"  ","range":{"end":{"character":0,"line":1},)"
            R"("start":{"character":0,"line":1}}},{"newText":"","range":{"end":{"character":10,"line":1},)"
            R"("start":{"character":7,"line":1}}}]})");
}

TEST_F(FormattingFixture, FormatterPanicAnswersNullAndIsReported) {
  set_formatting_test_hook([] { ZPANIC("formatter broke"); });
  LogCapture log;
  std::vector<std::string> responses;
  std::vector<json::value> reports;
  // Two identical failures show the difference: each request gets its null response and each is
  // logged, but the client is notified once.
  for (int i = 0; i < 2; ++i) {
    run_formatting_job(job("module m;\nendmodule\n"));
    for (const Message& m : sent()) {
      if (std::holds_alternative<message::Response>(m)) responses.push_back(message::encode(m));
      if (const auto* n = std::get_if<message::Notification>(&m)) reports.push_back(n->params);
    }
  }
  EXPECT_EQ(responses, std::vector<std::string>(2, R"({"jsonrpc":"2.0","id":5,"result":null})"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("feature"), "formatting");
  EXPECT_EQ(reports[0].at("message"), "formatter broke");
  EXPECT_EQ(log.matching("formatting failed: formatter broke").size(), 2u);
}

TEST_F(FormattingFixture, SlowFormattingWritesNoTimeLine) {
  // The delay makes the run slow enough for the missing time line to mean something.
  set_formatting_test_hook([] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); });
  LogCapture log;
  EXPECT_EQ(answer(job("module m;\nendmodule\n")), R"({"jsonrpc":"2.0","id":5,"result":[]})");
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("took"), std::string::npos) << line.message;
}

}  // namespace
}  // namespace zandrel::server
