/*
 * Follows the command line from its arguments to the end of the process. Parsing turns the
 * arguments into one command plus the positions of token values, and those positions then drive
 * the erasing of tokens from argv. Most tests call these functions directly, while the last one
 * runs the built program through a shell and compares exit code and output. The token tests change
 * the process environment, which child programs inherit, and the pool test configures the worker
 * pool for the whole process.
 */
#include "server/main/main.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tbb/parallel_for.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/threads.h"

namespace zandrel::main {
namespace {

using logging::Level;
using Args = std::vector<std::string>;

// Flattens a parsed command into one line, so the grammar table can compare plain strings. An
// absent option prints as "-", the same as one whose value is "-".
std::string describe(const Command& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // The last branch takes whatever type is left and needs an args member: a new command type
        // without one fails to compile, and one with it would print as lint.
        if constexpr (std::is_same_v<T, ShowHelp>) return "help";
        else if constexpr (std::is_same_v<T, ShowVersion>) return "version";
        else if constexpr (std::is_same_v<T, UsageError>) return "error: " + v.message;
        else if constexpr (std::is_same_v<T, RunServer>) {
          const auto& o = v.options;
          return fmt::format("server log={} level={} listen={} token={}", o.log_file.value_or("-"),
                             logging::level_name(o.log_level), o.listen.value_or("-"), o.token.value_or("-"));
        } else if constexpr (std::is_same_v<T, RunCheck>) {
          std::string s = fmt::format("check level={} args=", logging::level_name(v.log_level));
          // Brackets keep the argument boundaries visible, so [a b] differs from [a][b].
          for (const auto& a : v.args) s += "[" + a + "]";
          return s;
        } else {
          std::string s = "lint args=";
          for (const auto& a : v.args) s += "[" + a + "]";
          return s;
        }
      },
      c);
}

// Arguments are read left to right, and the first help, version or error decides. A repeated
// server option takes its last value, and an unknown level means info even after a valid one.
// --log accepts any next argument, even --stdio, while --listen does not take --token as its
// value. Options before check do not reach it: a trace level given there still leaves warn.
TEST(ArgsTest, GrammarTable) {
  const std::pair<Args, std::string> cases[] = {
      {{}, "server log=- level=INFO listen=- token=-"},
      {{"--stdio"}, "server log=- level=INFO listen=- token=-"},
      {{"--log-level", "verbose"}, "server log=- level=INFO listen=- token=-"},
      {{"--log-level"}, "server log=- level=INFO listen=- token=-"},
      {{"--log-level", "TRACE"}, "server log=- level=TRACE listen=- token=-"},
      {{"--log-level", "debug", "--log-level", "x"}, "server log=- level=INFO listen=- token=-"},
      {{"--log-level", "--stdio"}, "server log=- level=INFO listen=- token=-"},
      {{"--log", "--stdio"}, "server log=--stdio level=INFO listen=- token=-"},
      {{"--log"}, "server log=- level=INFO listen=- token=-"},
      {{"--log", "a", "--log", "b"}, "server log=b level=INFO listen=- token=-"},
      {{"--listen", "127.0.0.1:1", "--token", "t", "--listen", "-"}, "server log=- level=INFO listen=- token=t"},
      {{"--listen", "--token"}, "error: zandrel-server: --listen needs a value (see --help)"},
      {{"--listen"}, "error: zandrel-server: --listen needs a value (see --help)"},
      {{"--token", ""}, "error: zandrel-server: --token needs a value (see --help)"},
      {{"--bogus", "--help"}, "error: zandrel-server: unknown argument '--bogus' (see --help)"},
      {{"--help", "--bogus"}, "help"},
      {{"-h"}, "help"},
      {{"-V", "--bogus"}, "version"},
      {{"--version"}, "version"},
      {{"-q", "check", "dir"}, "error: zandrel-server: unknown argument '-q' (see --help)"},
      {{"Check"}, "error: zandrel-server: unknown argument 'Check' (see --help)"},
      // check: --log-level and its value are taken out; the level defaults to warn.
      {{"check", "dir"}, "check level=WARN args=[dir]"},
      {{"check", "dir", "--log-level"}, "check level=DEBUG args=[dir]"},
      {{"check", "dir", "--log-level", "trace", "-q"}, "check level=TRACE args=[dir][-q]"},
      {{"check", "--log-level", "dir"}, "check level=DEBUG args="},
      {{"check", "d", "--log-level", "error", "--log-level", "info"}, "check level=ERROR args=[d][--log-level][info]"},
      {{"--token", "t", "check", "dir"}, "check level=WARN args=[dir]"},
      {{"--log-level", "trace", "check", "dir"}, "check level=WARN args=[dir]"},
      {{"check", "--help"}, "check level=WARN args=[--help]"},
      // lint: everything after it is the lint command's own business.
      {{"lint", "dir", "--log-level", "debug"}, "lint args=[dir][--log-level][debug]"},
      {{"--log", "check"}, "server log=check level=INFO listen=- token=-"},
  };
  for (const auto& [args, want] : cases) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    EXPECT_EQ(describe(parse_args(args).command), want) << shown;
  }
}

// Positions count from the first argument after the program name. In the second call --token is
// the value of --log, so it is no option and has no position.
TEST(ArgsTest, TokenPositionsNameEveryTokenValue) {
  auto parsed = parse_args({"--token", "a", "--stdio", "--token", "b"});
  EXPECT_EQ(parsed.token_positions, (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(parse_args({"--log", "--token"}).token_positions, std::vector<std::size_t>{});
}

TEST(ArgsTest, TokenValuesAreErasedFromTheArgumentVector) {
  // Strings supply the buffers because the erasing writes into argv, and literals must not be
  // written to.
  std::string prog = "zandrel-server", opt = "--token", value = "s3cret", other = "--stdio";
  char* argv[] = {prog.data(), opt.data(), value.data(), other.data(), nullptr};
  // Parsed positions leave out the program name, so position 1 is argv[2]. The value is
  // overwritten in place with as many x characters as it had, here six.
  erase_token_arguments(argv, parse_args({"--token", "s3cret", "--stdio"}).token_positions);
  EXPECT_STREQ(argv[2], "xxxxxx");
  EXPECT_STREQ(argv[3], "--stdio");
}

// Only the whole word matches, so --log-levels is passed over. The result is the index of the
// option, not of its value.
TEST(ArgsTest, TakeLogLevelFindsTheFirst) {
  EXPECT_EQ(take_log_level({"a", "--log-level", "x", "--log-level"}), std::optional<std::size_t>(1));
  EXPECT_EQ(take_log_level({"a", "--log-levels"}), std::nullopt);
}

// A given token wins over the variable, yet the variable is removed all the same, so child
// processes do not inherit it. An empty value, or one that is not UTF-8 such as the lone byte FF,
// counts as no token.
TEST(ArgsTest, TokenFromEnvironmentIsReadOnceAndRemoved) {
  setenv("ZANDREL_TOKEN", "env-secret", 1);
  EXPECT_EQ(determine_token(std::string("given")), std::optional<std::string>("given"));
  EXPECT_EQ(std::getenv("ZANDREL_TOKEN"), nullptr);
  setenv("ZANDREL_TOKEN", "env-secret", 1);
  EXPECT_EQ(determine_token(std::nullopt), std::optional<std::string>("env-secret"));
  setenv("ZANDREL_TOKEN", "", 1);
  EXPECT_EQ(determine_token(std::nullopt), std::nullopt);
  setenv("ZANDREL_TOKEN", "\xff", 1);
  EXPECT_EQ(determine_token(std::nullopt), std::nullopt);
  EXPECT_EQ(determine_token(std::string("")), std::nullopt);
}

TEST(UsageTest, TextIsByteExact) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/server/usage.txt", std::ios::binary);
  std::stringstream want;
  want << in.rdbuf();
  // An unreadable fixture would read as empty text; stopping here tells that apart from a wrong
  // usage text.
  ASSERT_FALSE(want.str().empty());
  EXPECT_EQ(usage_text(), want.str());
  // Every line ends in LF, and one more LF follows the last one.
  std::string_view text = usage_text();
  ASSERT_TRUE(text.ends_with("(default info)\n\n"));
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  EXPECT_EQ(text.find("can see"), std::string_view::npos);
  // Each command's options are its own: --log belongs to the server, which
  // logs at info; check logs at warn.
  const std::string_view check_part = text.substr(text.find("zandrel-server check"));
  // The check part runs to the end of the text, so it is cut where lint begins. The space after
  // --log keeps --log-level from matching.
  EXPECT_EQ(check_part.substr(0, check_part.find("zandrel-server lint")).find("--log "), std::string_view::npos);
  EXPECT_NE(check_part.find("default warn"), std::string_view::npos);
  const std::string_view server_part = text.substr(text.find("SERVER OPTIONS"));
  EXPECT_NE(server_part.find("--log FILE"), std::string_view::npos);
  EXPECT_NE(server_part.find("(default info)"), std::string_view::npos);
  // The generated page shows the same text.
  std::ifstream page(std::string(ZANDREL_FIXTURES) + "/../../docs/generated/help.txt", std::ios::binary);
  std::stringstream shown;
  shown << page.rdbuf();
  // A change to the usage text needs both the fixture and the generated page renewed, or this test
  // fails.
  EXPECT_EQ(shown.str(), text);
}

// The name is the prefix followed by the plain index, without padding.
TEST(WorkerPoolTest, ThreadsAreNamedByIndex) {
  EXPECT_EQ(worker_thread_name(10), "zandrel-worker-10");
  configure_worker_pool();
  configure_worker_pool();  // a second configuration is harmless
  std::mutex m;
  std::set<std::string> names;
  // Slow iterations make sure pool threads take part.
  tbb::parallel_for(0, 200, [&](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The calling thread also runs iterations of the loop but carries no worker name, so it is
    // left out.
    if (threads::is_main_thread()) return;
    // Several pool threads reach the set at once.
    std::lock_guard lock(m);
    names.insert(threads::display_name());
  });
  // With no pool thread seen, the loop below would pass without checking a name.
  EXPECT_FALSE(names.empty());
  for (const auto& n : names) EXPECT_TRUE(n.starts_with("zandrel-worker-")) << n;
}

// The real program, for the paths that end the process. `args` is shell text.
struct RunResult {
  // Stays -1 when the shell could not be started or was ended by a signal.
  int code = -1;
  std::string out;
};

RunResult run_program(const std::string& args) {
  // The shell expands the variable, and the quotes keep a path with spaces whole. Standard error
  // is merged in, so `out` holds both streams.
  std::string cmd = "\"$ZANDREL_TEST_BINARY\" " + args + " 2>&1";
  RunResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // The output is read to its end first; waiting earlier could hang on a child blocked by a full
  // pipe.
  int status = pclose(p);
  // The exit status has a meaning only when the process exited by itself.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(ProgramTest, EndsWithTheRightCodeAndOutput) {
  // FAIL returns from the test, so no case runs without a program.
  if (std::getenv("ZANDREL_TEST_BINARY") == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  struct Case {
    std::string args;
    int code;
    std::string out;
  };
  // Code 2 marks unusable arguments and 1 a refused start. The listen case relies on the inherited
  // environment holding no token. In the last case printf makes the byte FF, which is shown as the
  // replacement character EF BF BD, and the bad argument wins over --help. The literal is split
  // before "b" because the hex escape would otherwise take that letter in as a digit.
  const Case cases[] = {
      {"--version", 0, "zandrel-server 0.9.1\n"},
      {"-V", 0, "zandrel-server 0.9.1\n"},
      {"--help", 0, std::string(usage_text())},
      {"--frobnicate", 2, "zandrel-server: unknown argument '--frobnicate' (see --help)\n"},
      {"--token ''", 2, "zandrel-server: --token needs a value (see --help)\n"},
      {"--listen 127.0.0.1:0", 1,
       "zandrel-server: refusing to listen on 127.0.0.1:0 without a token: set ZANDREL_TOKEN\n"},
      {"--stdio \"$(printf 'a\\377b')\" --help", 2, "zandrel: an argument is not UTF-8 text: a\xEF\xBF\xBD" "b\n"},
  };
  for (const auto& c : cases) {
    RunResult r = run_program(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
  }
}

}  // namespace
}  // namespace zandrel::main
