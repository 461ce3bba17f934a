// The language server as a program: whole sessions over standard streams and
// over TCP with a token, with their exit codes, and a real editor (headless
// Neovim) as the client.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "server/protocol/message.h"
#include "server/protocol/transport.h"
#include "program_support.h"

// Starts the server executable named by an environment variable and checks its answers, its log
// and its exit code. Child::spawn ties the process to three pipes; a test sends a framed session,
// reads the answers and then the log to their ends, and collects the exit code last with wait().
// Reading comes before waiting because a child blocked on a full pipe could not exit. The TCP test
// first learns the port from the log and then speaks over a socket. The editor test instead spawns
// Neovim, hands it the server's path in the environment and compares the result file with an
// expected text.
extern char** environ;

namespace zandrel::server {
namespace {

using zandrel::testing::on_path;

namespace json = boost::json;
using namespace std::chrono_literals;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;
using transport::UniqueFd;

// Null when the variable is unset. Tests run REQUIRE_PROGRAM first, because spawning builds a
// std::string from this pointer and that is undefined for null.
const char* server_program() { return std::getenv("ZANDREL_TEST_BINARY"); }

// A macro because FAIL() returns from the function it is expanded in: here that ends the test
// itself, while in a helper function it would end just the helper.
#define REQUIRE_PROGRAM() \
  if (server_program() == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)"

// A child process with pipes on its standard streams.
struct Child {
  // Stored by posix_spawnp. Call wait() once per child: it reaps the process, after which the id
  // no longer belongs to it.
  pid_t pid = -1;
  // The three descriptors are the test's ends of the pipes: `in` is written, `out` and `err` are
  // read. Resetting `in` gives the child end of file on its input.
  UniqueFd in;   // its standard input
  UniqueFd out;  // its standard output
  UniqueFd err;  // its standard error

  // `extra_env` holds NAME=value texts. A program name without a slash, such as "nvim", is
  // searched for on PATH by posix_spawnp.
  static Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {}) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the test's ends out of the child; holding a write end of its own input,
    // the child would never see that input end. The dup2 actions below make copies 0, 1 and 2
    // without the flag, so those survive the exec.
    EXPECT_EQ(::pipe2(in_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      // A token set in the environment of the test run is dropped, so a child gets one only
      // through `extra_env`.
      if (std::string_view(*e).starts_with("ZANDREL_TOKEN=")) continue;
      env_text.emplace_back(*e);
    }
    for (const auto& e : extra_env) env_text.push_back(e);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The pointers are taken after `env_text` has its final size: another push_back could move the
    // strings and leave them dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    Child c;
    EXPECT_EQ(posix_spawnp(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0) << args[0];
    // After the spawn the child has its own copies, so its ends are closed here. A write end of
    // its output left open in this process would keep the readers from ever reaching the end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    c.in = UniqueFd(in_pipe[1]);
    c.out = UniqueFd(out_pipe[0]);
    c.err = UniqueFd(err_pipe[0]);
    return c;
  }

  // The exit code; the process is killed after `limit` (code -1).
  int wait(std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running, so the loop polls every 5
    // ms until the child ends or the limit passes.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    // A child ended by a signal has no exit code and also yields -1, so a crash cannot pass for an
    // expected 0 or 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // write() may take just part of the bytes, hence the loop. ASSERT returns from this function
    // alone, so the calling test goes on after a failed write.
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Every message read from `fd` until it ends, as JSON texts.
std::vector<std::string> read_messages(UniqueFd fd) {
  transport::BufferedReader reader(std::make_unique<transport::FdSource>(std::move(fd)));
  std::vector<std::string> out;
  for (;;) {
    auto m = transport::read_message(reader);
    // An empty outer or inner result ends the list without a failure of its own; callers notice
    // through the answers they compare.
    if (!m || !m->has_value()) return out;
    // Messages are encoded again, so the expected texts follow the encoder's spacing and member
    // order, not the raw bytes received.
    out.push_back(message::encode(**m));
  }
}

// Blocks until the write ends of the pipe are closed, normally when the child exits. A read error
// also ends it, with the text read so far. Taking `fd` by value closes it on return.
std::string read_all(UniqueFd fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::string framed(const Message& m) { return transport::frame(m); }

json::object program_init_params() {
  return json::object{{"processId", nullptr}, {"rootUri", "file:///tmp"}, {"capabilities", json::object{}}};
}

// Both session tests send a hover with empty parameters, so its answer is this fixed error and
// depends on no source file. -32602 is the JSON-RPC code for invalid parameters.
const std::string kHoverRefused =
    R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"missing field `position`"}})";

TEST(ServerProgramTest, SessionsOverStandardStreamsEndWithTheirCodes) {
  REQUIRE_PROGRAM();
  const Request initialize{RequestId(1), "initialize", program_init_params()};
  const Notification initialized{"initialized", json::object{}};
  const Request hover{RequestId(2), "textDocument/hover", json::object{}};
  struct Case {
    const char* name;
    std::vector<Message> messages;
    int code;
    std::vector<std::string> answers;  // after the initialize result, when there is one
    const char* logged;                // a text the log must hold
  };
  // Leaving without `shutdown`, or just closing the input, still ends with 0; a refused initialize
  // ends with 1.
  const Case cases[] = {
      {"shutdown then exit",
       {initialize, initialized, hover, Request{RequestId(3), "shutdown", nullptr}, Notification{"exit", nullptr}},
       0,
       {kHoverRefused, R"({"jsonrpc":"2.0","id":3,"result":null})"},
       "zandrel-server exiting"},
      {"exit alone", {initialize, initialized, Notification{"exit", nullptr}}, 0, {}, "zandrel-server exiting"},
      {"closed connection", {initialize, initialized, hover}, 0, {kHoverRefused}, "zandrel-server exiting"},
      {"array as initialize parameters",
       {Request{RequestId(1), "initialize", json::array{1}}},
       1,
       {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"invalid type: sequence, expected struct InitializeParams"}})"},
       "server error: invalid type: sequence, expected struct InitializeParams"},
  };
  for (const auto& c : cases) {
    Child child = Child::spawn({server_program()});
    std::string input;
    for (const auto& m : c.messages) input += framed(m);
    write_all(child.in.get(), input);
    child.in.reset();  // the end of the session closes the connection
    std::vector<std::string> answers = read_messages(std::move(child.out));
    std::string log = read_all(std::move(child.err));
    EXPECT_EQ(child.wait(), c.code) << c.name << "\n" << log;
    // With code 0 the first answer is the initialize result: its server name and version are
    // checked, then it is removed so the rest lines up with `c.answers`. With code 1 the refusal
    // is itself the expected answer and stays.
    if (c.code == 0) {
      ASSERT_FALSE(answers.empty()) << c.name;
      EXPECT_NE(answers[0].find(R"("serverInfo":{"name":"zandrel-server","version":"0.9.1"})"), std::string::npos);
      answers.erase(answers.begin());
    }
    EXPECT_EQ(answers, c.answers) << c.name;
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
  }
}

TEST(ServerProgramTest, ASessionOverTcpWithAToken) {
  REQUIRE_PROGRAM();
  // Port 0 lets the system pick a free port, so test runs side by side do not collide.
  Child child = Child::spawn({server_program(), "--listen", "127.0.0.1:0"}, {"ZANDREL_TOKEN=tcp-session-token"});
  // The listening line tells the port.
  std::string line;
  char ch;
  // Reading single bytes stops exactly at the newline and leaves the rest of the log for read_all
  // below. The limit of ten seconds applies to each byte.
  pollfd p{child.err.get(), POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(child.err.get(), &ch, 1) == 1)
    line += ch;
  const std::string marker = "ZANDREL-LISTENING 127.0.0.1:";
  auto at = line.find(marker);
  ASSERT_NE(at, std::string::npos) << line;
  // stoi stops at the first character that is no digit: "40123\n" gives 40123.
  const int port = std::stoi(line.substr(at + marker.size()));

  UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The token line goes ahead of the first framed message and repeats the value given in
  // ZANDREL_TOKEN.
  std::string session = "ZANDREL-TOKEN tcp-session-token\n";
  for (const Message& m : std::vector<Message>{Request{RequestId(1), "initialize", program_init_params()},
                                               Notification{"initialized", json::object{}},
                                               Request{RequestId(2), "textDocument/hover", json::object{}},
                                               Request{RequestId(3), "shutdown", nullptr}, Notification{"exit", nullptr}})
    session += framed(m);
  write_all(sock.get(), session);
  // The client does not close its sending side, so the end of the answers has to come from the
  // server after `exit`.
  std::vector<std::string> answers = read_messages(std::move(sock));
  child.in.reset();
  std::string log = read_all(std::move(child.err));
  EXPECT_EQ(child.wait(), 0) << log;
  // Five messages bring three answers, since the two notifications get none.
  ASSERT_EQ(answers.size(), 3u) << log;
  EXPECT_NE(answers[0].find(R"("capabilities")"), std::string::npos);
  EXPECT_EQ(answers[1], kHoverRefused);
  EXPECT_EQ(answers[2], R"({"jsonrpc":"2.0","id":3,"result":null})");
}

TEST(ServerProgramTest, HeadlessNeovimIsARealClient) {
  REQUIRE_PROGRAM();
  if (!on_path("nvim")) FAIL() << "nvim is not installed (scripts/setup.sh installs it)";
  const std::filesystem::path fixtures = ZANDREL_FIXTURES;
  // The process id in the name keeps simultaneous runs apart.
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("zandrel-nvim-" + std::to_string(::getpid()));
  std::filesystem::create_directories(scratch);
  const std::filesystem::path result = scratch / "result.txt";
  const std::string script = (fixtures / "server" / "nvim_client.lua").string();
  // The flags skip the user's configuration, the shada file and swap files; the XDG variables send
  // what else Neovim stores to the scratch folder.
  Child nvim = Child::spawn(
      {"nvim", "--headless", "-u", "NONE", "-i", "NONE", "-n", "--cmd", "luafile " + script},
      {std::string("ZANDREL_SERVER=") + server_program(), "ZANDREL_PROJECT=" + (fixtures / "server" / "nvim_project").string(),
       "ZANDREL_RESULT=" + result.string(), "XDG_CACHE_HOME=" + scratch.string(),
       "XDG_STATE_HOME=" + scratch.string(), "XDG_DATA_HOME=" + scratch.string(),
       "XDG_CONFIG_HOME=" + scratch.string()});
  nvim.in.reset();
  // Both pipes have to be emptied at the same time: if Neovim filled its standard output while
  // this thread waited on standard error, neither side could go on.
  std::thread drain_out([fd = std::move(nvim.out)]() mutable { (void)read_all(std::move(fd)); });
  std::string log = read_all(std::move(nvim.err));
  drain_out.join();
  EXPECT_EQ(nvim.wait(30s), 0) << log;
  std::ifstream in(result);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(),
            "initialized zandrel-server 0.9.1\n"
            "hover result {\n"
            "  contents = {\n"
            "    kind = \"markdown\",\n"
            "    value = \"```systemverilog\\nlogic clk\\n```\\n\\nmodule `top` \u00b7 *top.sv:2*\"\n"
            "  },\n"
            "  range = {\n"
            "    end = {\n"
            "      character = 11,\n"
            "      line = 1\n"
            "    },\n"
            "    start = {\n"
            "      character = 8,\n"
            "      line = 1\n"
            "    }\n"
            "  }\n"
            "}\n"
            "exit 0 0\n")
      << log;
  // Reached after a mismatch too, because the checks above are EXPECTs.
  std::filesystem::remove_all(scratch);
}

}  // namespace
}  // namespace zandrel::server
