// A full recheck of the FIFO example with one fault added publishes exactly
// the problems (file, line, code) that `zandrel-server check` prints for the
// same folder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "server/check/check.h"
#include "server/loop/diagnostics.h"
#include "server/loop/publishing_test_support.h"
#include "server/shared.h"

namespace zandrel::server {
namespace {

namespace fs = std::filesystem;
using Key = std::tuple<std::string, std::uint32_t, std::string>;  // path, line from 1, code

// A copy of the example with an undeclared name used in the testbench top.
std::string faulty_example() {
  // The FIFO example is found relative to the fixtures directory, two levels above it. The fault
  // goes into a copy, so the example itself stays unchanged for other tests.
  const fs::path from = fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo";
  const fs::path to = fs::path(::testing::TempDir()) / "publishing_fifo";
  // A folder left by an earlier run must go first: fs::copy without an overwrite option fails on
  // files that already exist, and an old copy would already hold the fault.
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  const fs::path top = to / "tb" / "tb_top.sv";
  std::stringstream text;
  text << std::ifstream(top).rdbuf();
  std::string s = text.str();
  // The new statement goes in front of the first line that matches, so it lands among the
  // statements around $finish and is wrong only in its undeclared name.
  const std::string anchor = "    $finish;\n";
  const std::size_t at = s.find(anchor);
  EXPECT_NE(at, std::string::npos);
  s.insert(at, "    not_declared_anywhere = 1;\n");
  std::ofstream(top, std::ios::trunc) << s;
  return to.string();
}

// Runs the command through a shell, reads its standard output to the end and turns each matching
// line into a key. The result is a set, so several problems with the same path, line and code
// count once.
std::set<Key> check_command_problems(const std::string& folder) {
  const char* binary = std::getenv("ZANDREL_TEST_BINARY");
  EXPECT_NE(binary, nullptr);
  if (binary == nullptr) return {};
  const std::string command = std::string(binary) + " check " + folder + " --max 100000 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  // "{path}:{line}:{col}: {severity}: {CODE}: {message}"
  static const std::regex line_re(R"(^(.+):(\d+):\d+: (?:Error|Warning|Info): ([A-Z][A-Z_]*):.*$)");
  std::set<Key> keys;
  std::istringstream lines(out);
  // A line "/t/tb_top.sv:12:5: Error: SYNTAX_ERROR: text" gives the key (/t/tb_top.sv, 12,
  // SYNTAX_ERROR). Lines of another form are skipped.
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, line_re)) keys.emplace(m[1], std::stoul(m[2]), m[3]);
  }
  return keys;
}

TEST(PublishingExample, FullRecheckPublishesWhatTheCheckCommandPrints) {
  const std::string folder = faulty_example();
  const std::set<Key> want = check_command_problems(folder);

  auto load = check::load_project("check", folder, std::nullopt, {});
  ASSERT_TRUE(load);
  auto store = std::make_shared<vfs::Vfs>();
  ServerState state;
  // Nothing reads rx until the job has finished, so the channel must take any number of messages
  // without making the sender wait.
  auto [tx, rx] = channel::unbounded<message::Message>();
  state.client = std::move(tx);
  state.vfs = store;
  state.world = std::make_shared<const world::World>(world::build_uncancellable(store, load->project));
  state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto hooks = std::make_shared<ServerHooks>();
  // Must be set before the recheck starts. The flag is written under the mutex because the hook
  // may run on another thread than the waiting test.
  hooks->check_published = [&] {
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  };
  state.hooks = hooks;

  recheck_open_documents(state);
  {
    // The predicate is tested before waiting, so a job that ends before this point is not missed.
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; }));
  }

  // Takes out what the job has queued, without blocking. Any message other than a diagnostics
  // notification fails the test.
  std::set<Key> got;
  for (;;) {
    auto message = rx.try_recv();
    if (message.status != channel::RecvStatus::Ok) break;
    const auto* note = std::get_if<message::Notification>(&*message.value);
    ASSERT_NE(note, nullptr);
    ASSERT_EQ(note->method, kPublishDiagnosticsMethod);
    const boost::json::object& params = note->params.as_object();
    const auto path = uri_to_path(params.at("uri").as_string());
    ASSERT_TRUE(path);
    for (const auto& d : params.at("diagnostics").as_array()) {
      const auto line = d.at("range").at("start").at("line").to_number<std::uint32_t>() + 1;
      got.emplace(*path, line, std::string(d.at("code").as_string()));
    }
  }
  // Comparing whole sets catches both a problem that was not published and one the command does
  // not print.
  EXPECT_EQ(got, want);
  // The added fault is among them.
  EXPECT_TRUE(std::any_of(got.begin(), got.end(), [](const Key& k) {
    return std::get<0>(k).ends_with("tb_top.sv") && std::get<2>(k) == "UNDECLARED_IDENTIFIER";
  }));
}

}  // namespace
}  // namespace zandrel::server
