// The information requests, the failing request and formatting, answered by
// the server program to a scripted client over its standard streams on the
// examples project; the status counts agree with the check command's line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "server/channel.h"
#include "server/message.h"
#include "server/transport.h"

// Starts the server program as a child process and talks to it over pipes on its standard streams.
// Program owns the child and the parent's pipe ends; InfoClient adds a reader thread that decodes
// the child's output and passes the messages through a channel to the test thread. What the test
// thread takes is logged in `seen`, so an answer that came out of order can still be found. The
// test first runs the check command for reference numbers, then goes through the handshake, a
// batch of requests, an edit and an orderly shutdown.
extern char** environ;

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;
using transport::UniqueFd;

// Null when the variable is unset. The test checks this before anything else, since a null pointer
// cannot become a std::string argument.
const char* info_program() { return std::getenv("ZANDREL_TEST_BINARY"); }

// canonical throws when the folder is missing and resolves the ".." steps and links, so the result
// can be compared as text with the root the server reports.
std::string examples_root() {
  return std::filesystem::canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo")
      .string();
}

// The program with pipes on its standard streams; killed if still running at
// the end of the test.
struct Program {
  // -1 while there is no child to wait for: before the spawn and again once wait() has collected
  // it.
  pid_t pid = -1;
  UniqueFd in, out, err;

  explicit Program(const std::vector<std::string>& args) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the child from inheriting the pipe descriptors themselves; the copies
    // made by dup2 on 0, 1 and 2 do not carry the flag. With an inherited write end of its own
    // input, the child would never see that input end.
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> argv;
    // posix_spawnp wants non-const pointers ended by a null one. They point into `args`, which
    // outlives the call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    // The child has its own copies now, so the parent drops the child's ends. A write end left
    // open here would keep readers of `out` and `err` from ever seeing the end of the stream.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    in = UniqueFd(in_pipe[1]);
    out = UniqueFd(out_pipe[0]);
    err = UniqueFd(err_pipe[0]);
  }
  ~Program() {
    // With WNOHANG, 0 means the child still runs; an ended child is collected by this very call.
    // Only a running one is killed, and the second, blocking wait then collects it.
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit code; -1 when the program had to be killed after 30 s.
  int wait() {
    // A second call returns here at once, as when InfoClient's destructor follows a wait() made by
    // the test.
    if (pid <= 0) return -1;
    int status = 0;
    bool ended = false;
    // 3000 polls with 10 ms between them make the 30 s.
    for (int i = 0; i < 3000 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
    // A program ended by a signal also gives -1, since it has no exit code.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Stops at the end of the stream or at a read error, and returns what came until then.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A scripted client: writes framed messages, reads the server's messages on a
// thread of its own and hands them out in order.
struct InfoClient {
  Program server;
  channel::Receiver<Message> inbox;
  std::thread reader;
  std::vector<Message> seen;  // everything taken so far, in order

  explicit InfoClient(std::vector<std::string> args) : server(args) {
    auto [tx, rx] = channel::unbounded<Message>();
    inbox = std::move(rx);
    // The thread takes over the output pipe and the sender. It ends on a read failure, when no
    // further message comes, or when the channel no longer accepts one.
    reader = std::thread([fd = std::move(server.out), tx = std::move(tx)]() mutable {
      transport::BufferedReader r(std::make_unique<transport::FdSource>(std::move(fd)));
      for (;;) {
        auto m = transport::read_message(r);
        if (!m.ok() || !m.value()) return;
        if (!tx.send(std::move(*m.value()))) return;
      }
    });
  }
  // The order matters: closing the input lets the server end, wait() kills it if it does not, and
  // only then is the output sure to close, which frees the reader from its read so that the join
  // returns.
  ~InfoClient() {
    server.in.reset();
    server.wait();
    if (reader.joinable()) reader.join();
  }

  // A short write counts as a failure. The assertion leaves only this method, so the calling test
  // goes on.
  void send(const Message& m) {
    const std::string bytes = transport::frame(m);
    ASSERT_EQ(::write(server.in.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Takes messages until one satisfies `want`; none after 60 s.
  template <class Pred>
  std::optional<Message> until(Pred want) {
    // One deadline for the whole call: unrelated messages do not extend it.
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto got = inbox.recv_until(end);
      if (got.status != channel::RecvStatus::Ok) return std::nullopt;
      // Logged as a copy before the match is moved out, so `seen` also holds the message that is
      // returned.
      seen.push_back(*got.value);
      if (want(*got.value)) return std::move(*got.value);
    }
  }
  // The response to `id`, also when it came while waiting for another one
  // (jobs answer in the order they finish).
  std::optional<Message> response(std::int64_t id) {
    auto is_answer = [id](const Message& m) {
      const auto* r = std::get_if<message::Response>(&m);
      return r != nullptr && r->id && *r->id == RequestId(id);
    };
    // The log comes first because until() looks only at messages not yet taken. If answer 3
    // arrives before answer 2, response(2) logs it and response(3) finds it here.
    for (const Message& m : seen) {
      if (is_answer(m)) return m;
    }
    return until(is_answer);
  }
  // Unlike response(), this does not search `seen`: a notification already taken is not found
  // again.
  std::optional<Message> notification(std::string_view method) {
    return until([method](const Message& m) { return message::is_notification(m, method); });
  }
  // Messages still waiting in the channel are not counted.
  std::size_t count_seen(std::string_view method) const {
    std::size_t n = 0;
    for (const Message& m : seen) n += message::is_notification(m, method);
    return n;
  }
};

std::string file_uri(const std::string& path) { return "file://" + path; }

TEST(InfoProgramTest, ScriptedClientOnTheExamplesProject) {
  if (info_program() == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  const std::string root = examples_root();

  // The check command's statistics line.
  Program check({info_program(), "check", root});
  std::string check_out;
  // Both streams are read at once. Reading one to its end first could block forever, with the
  // child stuck on a full pipe for the other.
  std::thread drain([&] { check_out = read_all(check.out.get()); });
  const std::string check_err = read_all(check.err.get());
  drain.join();
  check.wait();
  // The matches point into `check_err`, which must stay alive and unchanged until the counts are
  // compared below.
  std::smatch line;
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
  // The requests go out together without waiting, so their answers may come back in another order.
  client.send(Request{RequestId(2), "zandrel/status", nullptr});
  client.send(Request{RequestId(3), "zandrel/serverInfo", json::array{}});
  // Sent twice: each request must get its own error, while the client is told of the internal
  // error only once.
  client.send(Request{RequestId(4), "zandrel/debug/fail", nullptr});
  client.send(Request{RequestId(5), "zandrel/debug/fail", nullptr});
  client.send(Request{RequestId(6), "textDocument/formatting",
                      json::object{{"textDocument", {{"uri", file_uri(fifo)}}},
                                   {"options", {{"tabSize", 2}, {"insertSpaces", true}}}}});
  // Formatting registers no cancel flag: cancelling it changes nothing.
  client.send(Notification{"$/cancelRequest", json::object{{"id", 6}}});

  std::map<std::int64_t, message::Response> answers;
  for (std::int64_t id = 2; id <= 6; ++id) {
    auto m = client.response(id);
    ASSERT_TRUE(m) << "no answer to " << id;
    answers[id] = std::get<message::Response>(*m);
  }
  const json::value& status = answers[2].result;
  ASSERT_TRUE(status.is_object()) << message::encode(Message(answers[2]));
  // In the order of the groups in the expression. Group 0 is the whole match, hence i + 1:
  // keys[6], "modules", is compared with group 7, the design elements.
  const char* keys[] = {"top_files", "files", "declarations", "macros", "packages", "classes", "modules"};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(status.at(keys[i]).to_number<std::uint64_t>(), std::stoull(line[i + 1].str())) << keys[i];
  }
  EXPECT_EQ(status.at("root"), json::value(root));

  EXPECT_EQ(answers[3].result.at("version"), "0.9.1");
  EXPECT_EQ(answers[3].result.at("pid").to_number<pid_t>(), client.server.pid);
  for (std::int64_t id : {4, 5}) {
    ASSERT_TRUE(answers[id].error);
    // The JSON-RPC code for an internal error.
    EXPECT_EQ(answers[id].error->code, -32603);
    EXPECT_EQ(answers[id].error->message, "zandrel/debug/fail failed");
  }
  EXPECT_TRUE(answers[6].result.is_array()) << message::encode(Message(answers[6]));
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
  // A change without a range replaces the whole text of the document.
  client.send(Notification{
      "textDocument/didChange",
      json::object{{"textDocument", {{"uri", file_uri(tb)}, {"version", 2}}},
                   {"contentChanges", json::array{json::object{{"text", text.str() + "\n// edited\n"}}}}}});
  client.send(Request{RequestId(7), "zandrel/status", nullptr});
  // Marks the end of the log, so the loop below sees only what response(7) takes. The answer is
  // the last of those entries, so a revision among them came before it.
  const std::size_t before = client.seen.size();
  auto after_edit = client.response(7);
  ASSERT_TRUE(after_edit);
  bool revision_first = false;
  for (std::size_t i = before; i < client.seen.size(); ++i) {
    revision_first = revision_first || message::is_notification(client.seen[i], "zandrel/revision");
  }
  EXPECT_TRUE(revision_first) << "the status answer came before the update's revision";
  EXPECT_TRUE(std::get<message::Response>(*after_edit).result.is_object());

  client.send(Request{RequestId(8), "shutdown", nullptr});
  // The protocol wants shutdown answered before exit; only then does exit end the server with code
  // 0.
  ASSERT_TRUE(client.response(8));
  client.send(Notification{"exit", nullptr});
  EXPECT_EQ(client.server.wait(), 0);
  EXPECT_EQ(client.count_seen("zandrel/internalError"), 1u);
}

}  // namespace
}  // namespace zandrel::server
