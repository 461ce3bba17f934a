// The information requests, the failing request and formatting, answered by
// the server program to a scripted client over its standard streams on the
// examples project; the status counts agree with the check command's line.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "server/protocol/channel.h"
#include "server/protocol/message.h"
#include "server/protocol/transport.h"
#include "server/scripted_client.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;

// Null when the variable is unset; the test checks this first, before the value is used as a
// program name.
const char* info_program() { return std::getenv("ZANDREL_TEST_BINARY"); }

// canonical resolves the ".." parts and symbolic links and throws if the folder does not exist.
// The result is later compared as text with the root the server reports, so it has to be in this
// plain form.
std::string examples_root() {
  return std::filesystem::canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo")
      .string();
}

using testing::Program;
using testing::read_all;
using InfoClient = testing::ScriptedClient;

std::string file_uri(const std::string& path) { return "file://" + path; }

// The check command runs to its end first, and its counts are the expected values for the server's
// status. The server then goes through a whole session: start, a batch of requests, an edit and an
// orderly shutdown.
TEST(InfoProgramTest, ScriptedClientOnTheExamplesProject) {
  if (info_program() == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  const std::string root = examples_root();

  // The check command's statistics line.
  Program check({info_program(), "check", root});
  std::string check_out;
  // Both output pipes are read at the same time. Reading one to its end first could leave the
  // program blocked on the other once that pipe is full, and neither side would go on.
  std::thread drain([&] { check_out = read_all(check.out.get()); });
  const std::string check_err = read_all(check.err.get());
  drain.join();
  check.wait();
  std::smatch line;
  // The statistics are looked for in the error output. The seven groups are read by number below,
  // so their order is tied to the list of keys.
  ASSERT_TRUE(std::regex_search(check_err, line,
                                std::regex(R"((\d+) top files, (\d+) files, (\d+) declarations, (\d+) macros, )"
                                           R"((\d+) packages, (\d+) classes, (\d+) design elements)")))
      << check_err;

  InfoClient client({info_program()});
  client.send(Request{RequestId(1), "initialize",
                      json::object{{"processId", nullptr}, {"rootUri", file_uri(root)}, {"capabilities", json::object{}}}});
  client.send(Notification{"initialized", json::object{}});
  ASSERT_TRUE(client.response(1));
  // The background build has finished once its status went out.
  ASSERT_TRUE(client.notification("zandrel/status"));

  const std::string fifo = root + "/rtl/sync_fifo.sv";
  // The five requests go out without waiting for answers in between. The failing one is sent twice
  // so that the count of reports to the client can be checked.
  client.send(Request{RequestId(2), "zandrel/status", nullptr});
  client.send(Request{RequestId(3), "zandrel/serverInfo", json::array{}});
  client.send(Request{RequestId(4), "zandrel/debug/fail", nullptr});
  client.send(Request{RequestId(5), "zandrel/debug/fail", nullptr});
  client.send(Request{RequestId(6), "textDocument/formatting",
                      json::object{{"textDocument", {{"uri", file_uri(fifo)}}},
                                   {"options", {{"tabSize", 2}, {"insertSpaces", true}}}}});
  // Formatting registers no cancel flag: cancelling it changes nothing.
  client.send(Notification{"$/cancelRequest", json::object{{"id", 6}}});

  std::map<std::int64_t, message::Response> answers;
  // The answers are collected by id, with one required for each of 2 to 6, the cancelled
  // formatting request included.
  for (std::int64_t id = 2; id <= 6; ++id) {
    auto m = client.response(id);
    ASSERT_TRUE(m) << "no answer to " << id;
    answers[id] = std::get<message::Response>(*m);
  }
  const json::value& status = answers[2].result;
  ASSERT_TRUE(status.is_object()) << message::encode(Message(answers[2]));
  // In the order of the groups: keys[i] belongs to line[i + 1], because line[0] is the whole
  // match. So "top_files" is compared with group 1 and "modules" with group 7, the design
  // elements.
  const char* keys[] = {"top_files", "files", "declarations", "macros", "packages", "classes", "modules"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(status.at(keys[i]).to_number<std::uint64_t>(), std::stoull(line[i + 1].str())) << keys[i];
  }
  EXPECT_EQ(status.at("root"), json::value(root));

  EXPECT_EQ(answers[3].result.at("version"), "0.9.1");
  // The answer must name the process this client started.
  EXPECT_EQ(answers[3].result.at("pid").to_number<pid_t>(), client.server.pid);
  for (std::int64_t id : {4, 5}) {
    ASSERT_TRUE(answers[id].error);
    EXPECT_EQ(answers[id].error->code, -32603);
    EXPECT_EQ(answers[id].error->message, "zandrel/debug/fail failed");
  }
  EXPECT_TRUE(answers[6].result.is_array()) << message::encode(Message(answers[6]));
  // Both failing requests got an error answer, but only one notification was sent for them.
  EXPECT_EQ(client.count_seen("zandrel/internalError"), 1u);

  // A status request right after an edit of an open document waits for that
  // edit's update: the new revision is announced before the answer.
  const std::string tb = root + "/tb/tb_top.sv";
  std::ifstream in(tb);
  std::stringstream text;
  text << in.rdbuf();
  client.send(Notification{"textDocument/didOpen",
                           json::object{{"textDocument", {{"uri", file_uri(tb)},
                                                          {"languageId", "systemverilog"},
                                                          {"version", 1},
                                                          {"text", text.str()}}}}});
  // The change has no range, so its text replaces the whole document. The added comment makes the
  // text differ from the opened one without adding a declaration.
  client.send(Notification{
      "textDocument/didChange",
      json::object{{"textDocument", {{"uri", file_uri(tb)}, {"version", 2}}},
                   {"contentChanges", json::array{json::object{{"text", text.str() + "\n// edited\n"}}}}}});
  client.send(Request{RequestId(7), "zandrel/status", nullptr});
  // Taken before waiting for answer 7, so revisions already seen, such as those of the first
  // build, do not count.
  const std::size_t before = client.seen.size();
  auto after_edit = client.response(7);
  ASSERT_TRUE(after_edit);
  bool revision_first = false;
  for (std::size_t i = before; i < client.seen.size(); ++i) {
    revision_first = revision_first || message::is_notification(client.seen[i], "zandrel/revision");
  }
  EXPECT_TRUE(revision_first) << "the status answer came before the update's revision";
  EXPECT_TRUE(std::get<message::Response>(*after_edit).result.is_object());

  // The shutdown request is answered before exit is sent; that order is what the language server
  // protocol asks for an exit status of 0.
  client.send(Request{RequestId(8), "shutdown", nullptr});
  ASSERT_TRUE(client.response(8));
  client.send(Notification{"exit", nullptr});
  EXPECT_EQ(client.server.wait(), 0);
  // Still one after the edit and the shutdown, so nothing later in the session failed with a new
  // report.
  EXPECT_EQ(client.count_seen("zandrel/internalError"), 1u);
}

}  // namespace
}  // namespace zandrel::server
