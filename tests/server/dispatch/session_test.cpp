// The server program with a scripted client over its standard streams on the
// examples project: a compile-context change is announced before it is
// answered, and a rebuild is answered at once and reported when it ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "server/protocol/channel.h"
#include "server/protocol/message.h"
#include "server/protocol/transport.h"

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

const char* program() { return std::getenv("ZANDREL_TEST_BINARY"); }

// The server with pipes on its standard streams and a reader thread that
// queues what it sends; killed if still running at the end.
struct Session {
  pid_t pid = -1;
  UniqueFd in;
  channel::Receiver<Message> inbox;
  std::thread reader;
  std::vector<Message> seen;

  Session() {
    int in_pipe[2], out_pipe[2];
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program()), nullptr};
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in = UniqueFd(in_pipe[1]);
    auto [tx, rx] = channel::unbounded<Message>();
    inbox = std::move(rx);
    reader = std::thread([fd = UniqueFd(out_pipe[0]), tx = std::move(tx)]() mutable {
      transport::BufferedReader r(std::make_unique<transport::FdSource>(std::move(fd)));
      for (;;) {
        auto m = transport::read_message(r);
        if (!m.ok() || !m.value()) return;
        if (!tx.send(std::move(*m.value()))) return;
      }
    });
  }
  ~Session() {
    in.reset();
    int status = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    if (reader.joinable()) reader.join();
  }
  void send(const Message& m) {
    const std::string bytes = transport::frame(m);
    ASSERT_EQ(::write(in.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Takes messages until one satisfies `want`; none after 60 s. Returns its
  // index in `seen`.
  template <class Pred>
  std::optional<std::size_t> until(Pred want) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      auto got = inbox.recv_until(end);
      if (got.status != channel::RecvStatus::Ok) return std::nullopt;
      seen.push_back(std::move(*got.value));
      if (want(seen.back())) return seen.size() - 1;
    }
  }
  std::optional<std::size_t> response(std::int64_t id) {
    return until([id](const Message& m) {
      const auto* r = std::get_if<message::Response>(&m);
      return r != nullptr && r->id && *r->id == RequestId(id);
    });
  }
  std::optional<std::size_t> notification(std::string_view method) {
    return until([method](const Message& m) { return message::is_notification(m, method); });
  }
  const message::Response& answer(std::size_t index) const { return std::get<message::Response>(seen.at(index)); }
};

TEST(DispatchSessionTest, CompileContextChangeAndRebuildOnTheExamplesProject) {
  if (program() == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  const std::string root =
      std::filesystem::canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo").string();
  Session s;
  s.send(Request{RequestId(1), "initialize",
                 json::object{{"processId", nullptr}, {"rootUri", "file://" + root}, {"capabilities", json::object{}}}});
  s.send(Notification{"initialized", json::object{}});
  ASSERT_TRUE(s.response(1));
  ASSERT_TRUE(s.notification("zandrel/status")) << "the first build ends";

  // Clearing the choice of a compiled file: the new revision is announced,
  // then the request is answered with it.
  const std::string file = "file://" + root + "/rtl/sync_fifo.sv";
  s.send(Request{RequestId(2), "zandrel/setCompileContext", json::object{{"textDocument", {{"uri", file}}}}});
  const auto revision = s.notification("zandrel/revision");
  ASSERT_TRUE(revision);
  const auto answered = s.response(2);
  ASSERT_TRUE(answered);
  const auto& announced = std::get<Notification>(s.seen[*revision]).params;
  const auto& result = s.answer(*answered).result;
  ASSERT_TRUE(result.is_object()) << message::encode(s.seen[*answered]);
  EXPECT_EQ(result.at("revision"), announced.at("revision"));
  EXPECT_EQ(result.at("aliases"), json::array{});

  // A rebuild is answered null before the build it starts reports.
  s.send(Request{RequestId(3), "zandrel/rebuild", nullptr});
  const auto rebuilt = s.response(3);
  ASSERT_TRUE(rebuilt);
  EXPECT_TRUE(s.answer(*rebuilt).result.is_null());
  EXPECT_FALSE(s.answer(*rebuilt).error);
  ASSERT_TRUE(s.notification("zandrel/status")) << "the rebuild ends";

  s.send(Request{RequestId(4), "shutdown", nullptr});
  ASSERT_TRUE(s.response(4));
  s.send(Notification{"exit", nullptr});
}

}  // namespace
}  // namespace zandrel::server
