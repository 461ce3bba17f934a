// A scripted client of the server program over its standard streams: the
// program started with pipes on its three streams, framed messages written
// to it, and its messages read on a thread of their own and handed out in
// order, for tests that talk to the real program as an editor does.
#ifndef ZANDREL_TESTS_SERVER_SCRIPTED_CLIENT_H
#define ZANDREL_TESTS_SERVER_SCRIPTED_CLIENT_H

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/protocol/channel.h"
#include "server/protocol/message.h"
#include "server/protocol/transport.h"

extern char** environ;

namespace zandrel::server::testing {

// The program with pipes on its standard streams; killed if still running at
// the end of the test.
struct Program {
  pid_t pid = -1;
  transport::UniqueFd in, out, err;

  explicit Program(const std::vector<std::string>& args) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    in = transport::UniqueFd(in_pipe[1]);
    out = transport::UniqueFd(out_pipe[0]);
    err = transport::UniqueFd(err_pipe[0]);
  }
  ~Program() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The exit code; -1 when the program had to be killed after 30 s.
  int wait() {
    if (pid <= 0) return -1;
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 3000 && !(ended = ::waitpid(pid, &status, WNOHANG) == pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A scripted client: writes framed messages, reads the server's messages on a
// thread of its own and hands them out in order.
struct ScriptedClient {
  Program server;
  channel::Receiver<message::Message> inbox;
  std::thread reader;
  std::vector<message::Message> seen;  // everything taken so far, in order

  explicit ScriptedClient(std::vector<std::string> args) : server(args) {
    auto [tx, rx] = channel::unbounded<message::Message>();
    inbox = std::move(rx);
    reader = std::thread([fd = std::move(server.out), tx = std::move(tx)]() mutable {
      transport::BufferedReader r(std::make_unique<transport::FdSource>(std::move(fd)));
      for (;;) {
        auto m = transport::read_message(r);
        if (!m.ok() || !m.value()) return;
        if (!tx.send(std::move(*m.value()))) return;
      }
    });
  }
  ~ScriptedClient() {
    server.in.reset();
    server.wait();
    if (reader.joinable()) reader.join();
  }

  void send(const message::Message& m) {
    const std::string bytes = transport::frame(m);
    ASSERT_EQ(::write(server.in.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Takes messages until one satisfies `want`; none after 60 s.
  template <class Pred>
  std::optional<message::Message> until(Pred want) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto got = inbox.recv_until(end);
      if (got.status != channel::RecvStatus::Ok) return std::nullopt;
      seen.push_back(*got.value);
      if (want(*got.value)) return std::move(*got.value);
    }
  }
  // The response to `id`, also when it came while waiting for another one
  // (jobs answer in the order they finish).
  std::optional<message::Message> response(std::int64_t id) {
    auto is_answer = [id](const message::Message& m) {
      const auto* r = std::get_if<message::Response>(&m);
      return r != nullptr && r->id && *r->id == message::RequestId(id);
    };
    for (const message::Message& m : seen) {
      if (is_answer(m)) return m;
    }
    return until(is_answer);
  }
  std::optional<message::Message> notification(std::string_view method) {
    return until([method](const message::Message& m) { return message::is_notification(m, method); });
  }
  std::size_t count_seen(std::string_view method) const {
    std::size_t n = 0;
    for (const message::Message& m : seen) n += message::is_notification(m, method);
    return n;
  }
};

}  // namespace zandrel::server::testing

#endif  // ZANDREL_TESTS_SERVER_SCRIPTED_CLIENT_H
