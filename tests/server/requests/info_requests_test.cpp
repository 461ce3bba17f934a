// The information requests (status, server information, build files), the
// request that always fails, and a panic inside a parallel step of a handler.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <tbb/parallel_for.h>

#include "base/panic.h"
#include "server/crash.h"
#include "server/editor/fs.h"
#include "server/reports/reports.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
namespace stdfs = std::filesystem;
using message::Message;
using message::RequestId;
using zandrel::testing::LogCapture;

// Sets or unsets an environment variable for the test's lifetime.
class EnvGuard {
 public:
  // A null value unsets the variable. The environment belongs to the whole process, so the guard
  // must not be used while other threads read or change it.
  EnvGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied, because the text getenv returns may be changed by the setenv or
    // unsetenv that follows.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer and used again in the destructor, so the name must outlive the guard; the
  // tests pass string literals.
  const char* name_;
  // Without a value the variable was not set before, which is different from being set to an empty
  // text. The destructor unsets it in the first case and restores the empty text in the second.
  std::optional<std::string> old_;
};

// A folder of its own for a test, removed with its contents when the object goes away. The process
// id keeps test programs running side by side apart, and the counter keeps apart the folders made
// within one process.
struct TempDir {
  stdfs::path path;
  TempDir() {
    path = stdfs::temp_directory_path() / fmt::format("zandrel-info-{}-{}", ::getpid(), counter()++);
    stdfs::create_directories(path);
  }
  ~TempDir() {
    // With an error code remove_all reports a failure there instead of throwing, which from a
    // destructor would end the program.
    std::error_code ec;
    stdfs::remove_all(path, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
  // Creates the folders on the way to rel first, since opening a file for writing does not create
  // them.
  void write(const std::string& rel, const std::string& text) const {
    stdfs::create_directories((path / rel).parent_path());
    std::ofstream(path / rel) << text;
  }
};

// Holds a small world and both ends of a client channel. Handlers are either called directly and
// read through value_of, or run as request jobs; in both cases what they send to the client is
// read back with sent.
struct InfoFixture : ::testing::Test {
  ClientSender client;
  channel::Receiver<Message> client_rx;
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::shared_ptr<const world::World> world;

  InfoFixture() {
    auto [tx, rx] = channel::unbounded<Message>();
    client = std::move(tx);
    client_rx = std::move(rx);
    // Between them the two files have one package, one class, one macro and one module, so the
    // statistics have something to count in each of these.
    store->set_text("/ws/a.sv", std::make_shared<const std::string>("package p; class c; endclass endpackage\n"), 1);
    store->set_text("/ws/b.sv", std::make_shared<const std::string>("`define M 1\nmodule m; endmodule\n"), 1);
    project::Project p;
    p.root = "/ws";
    project::BuildInvocation inv;
    inv.files = {"/ws/a.sv", "/ws/b.sv"};
    p.invocations.push_back(std::move(inv));
    world = std::make_shared<const world::World>(world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", p, {}))));
  }

  // Returns a marker string when there is no value, so the caller's comparison fails with a
  // readable text and the test does not read through a null pointer.
  static json::value value_of(HandlerOutcome outcome) {
    auto* success = std::get_if<HandlerOutcome::Success>(&outcome.outcome);
    EXPECT_NE(success, nullptr);
    if (success == nullptr || !success->value) return "<no value>";
    return *success->value;
  }

  // Takes out what is queued and does not wait for more, so it must be called after the work that
  // sends has finished. A second call returns only messages sent since.
  std::vector<Message> sent() {
    std::vector<Message> out;
    for (;;) {
      auto got = client_rx.try_recv();
      if (got.status != channel::RecvStatus::Ok) return out;
      out.push_back(std::move(*got.value));
    }
  }
};

// Null, an empty list and an object with an unknown member: the information requests must answer
// alike for each.
const json::value kParamVariants[] = {nullptr, json::array{}, json::object{{"x", 1}}};

TEST_F(InfoFixture, StatusIsTheSnapshotsStatisticsWhateverTheParams) {
  auto want = reports::status_to_json(world::statistics(*world));
  ASSERT_TRUE(want.ok());
  // A fixed number from the module m in b.sv, so the test does not rest solely on comparing two
  // results of the same statistics function.
  EXPECT_EQ(want.value().at("modules"), 1);
  for (const json::value& params : kParamVariants) {
    EXPECT_EQ(value_of(handle_status("zandrel/status", client, params, {}, world)), json::value(want.value()))
        << params;
  }
  // A successful status request leaves no notification behind; its result is the returned value
  // alone.
  EXPECT_TRUE(sent().empty());
}

// A project folder whose name is not UTF-8 cannot be written as JSON: the
// request fails and the failure is logged, never answered as null.
TEST_F(InfoFixture, StatusOfARootThatIsNotUtf8IsAnInternalError) {
  project::Project p;
  // The byte 0xff occurs in no valid UTF-8 text. The escape ends there because the following s is
  // not a hexadecimal digit.
  p.root = "/w\xffs";
  p.invocations.emplace_back();
  auto odd = std::make_shared<const world::World>(world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables(p.root, p, {}))));
  ServerState state;
  state.client = client;
  state.vfs = store;
  state.in_flight = std::make_shared<InFlightTable>();
  LogCapture log;
  message::Request request{RequestId(9), "zandrel/status", nullptr};
  // The request goes through the job, not straight to the handler, because the job turns the
  // failure into the answer with the request's id.
  run_request_job(RequestTask{std::make_unique<KindJob<json::value, NoContext>>(
                                  spawn_detail::register_job(state, request), nullptr, NoContext{}, &handle_status),
                              odd});
  std::vector<std::string> out;
  for (const Message& m : sent()) out.push_back(message::encode(m));
  // The list must hold this one message, so no result is sent beside the error. The text names the
  // method and not the cause.
  EXPECT_EQ(out, std::vector<std::string>{
                     R"({"jsonrpc":"2.0","id":9,"error":{"code":-32603,"message":"zandrel/status failed"}})"});
  int errors = 0;
  // Each comparison adds 0 or 1, which counts the lines logged at error level.
  for (const auto& line : log.lines()) errors += line.level == logging::Level::Error;
  EXPECT_EQ(errors, 1);
}

TEST_F(InfoFixture, ServerInfoDescribesTheProcessWhateverTheParams) {
  // Sets HOME to a known value so that the last check does not depend on who runs the test.
  EnvGuard home("HOME", "/home/tester");
  std::vector<json::value> answers;
  for (const json::value& params : kParamVariants) {
    answers.push_back(value_of(handle_server_info("zandrel/serverInfo", client, params, {}, world)));
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
  const json::object& info = answers[0].as_object();
  // The six members are the ones checked here: version, pid, host, os, arch and home. A new member
  // has to be added to this count.
  EXPECT_EQ(info.size(), 6u);
  EXPECT_EQ(info.at("version"), "0.9.1");
  EXPECT_EQ(info.at("pid"), static_cast<std::uint64_t>(::getpid()));
  EXPECT_EQ(info.at("host"), json::value(zandrel::fs::host_name()));
  EXPECT_EQ(info.at("os"), "linux");
#if defined(__x86_64__)
  EXPECT_EQ(info.at("arch"), "x86_64");
#else
  EXPECT_EQ(info.at("arch"), "aarch64");
#endif
  EXPECT_EQ(info.at("home"), "/home/tester");
}

TEST_F(InfoFixture, HomeIsEmptyWhenUnsetOrNotUnicode) {
  {
    // The inner block ends the guard's life early, so HOME is restored before the remaining
    // checks.
    EnvGuard home("HOME", nullptr);
    EXPECT_EQ(value_of(handle_server_info("zandrel/serverInfo", client, nullptr, {}, world)).at("home"), "");
  }
  // The function that writes the answer is called with the home text directly, which tests a byte
  // that is not UTF-8 without touching the environment.
  EXPECT_EQ(server_info_json(1, "h", "/ho\xffme").at("home"), "");
  EXPECT_EQ(server_info_json(1, "h", "").at("home"), "");
}

TEST_F(InfoFixture, BuildConfigsListTheBuildFilesOfTheRoot) {
  TempDir dir;
  // b is written before a, while the expected list has a first, so the answer must be in name
  // order and not in order of creation.
  dir.write(".zandrel/b.build", "a.sv\n");
  dir.write(".zandrel/a.build", "a.sv\n");
  // This file and the next must not be listed: one has another extension, the other has .build in
  // the middle of its name and not at its end.
  dir.write(".zandrel/c.txt", "");
  dir.write(".zandrel/d.build.bak", "");
  const std::string root = dir.path.string();
  const std::string a = (dir.path / ".zandrel" / "a.build").string();
  const std::string b = (dir.path / ".zandrel" / "b.build").string();

  // The context holds the root folder and the current build file. The current one appears in the
  // list too, with the same full path.
  for (const json::value& params : kParamVariants) {
    EXPECT_EQ(value_of(handle_build_configs("zandrel/buildConfigs", client, params, {root, b}, world)),
              (json::object{{"current", b}, {"available", json::array{a, b}}}))
        << params;
  }
  // An automatically configured project has no current build file.
  EXPECT_EQ(value_of(handle_build_configs("zandrel/buildConfigs", client, nullptr, {root, std::nullopt}, world))
                .at("current"),
            nullptr);
  // Without a root folder nothing is listed.
  EXPECT_EQ(value_of(handle_build_configs("zandrel/buildConfigs", client, nullptr, {}, world)),
            (json::object{{"current", nullptr}, {"available", json::array{}}}));
  // A folder that cannot be read lists nothing.
  EXPECT_EQ(value_of(handle_build_configs("zandrel/buildConfigs", client, nullptr, {root + "/missing", b}, world))
                .at("available"),
            json::array{});
}

// Through the request job: both requests fail with the same answer, both
// failures are logged, and the client hears of it once.
TEST_F(InfoFixture, DebugFailTwiceIsReportedOnce) {
  ServerState state;
  state.client = client;
  state.vfs = store;
  state.in_flight = std::make_shared<InFlightTable>();
  LogCapture log;
  // One state and one client serve both jobs. The two requests differ only in their id, so the
  // second failure is a repeat of the first.
  for (int i = 1; i <= 2; ++i) {
    message::Request request{RequestId(i), "zandrel/debug/fail", json::object{{"x", 1}}};
    auto job = std::make_unique<KindJob<json::value, NoContext>>(spawn_detail::register_job(state, request),
                                                                 request.params, NoContext{}, &debug_fail);
    run_request_job(RequestTask{std::move(job), world});
  }
  std::vector<std::string> responses;
  std::vector<json::value> reports;
  // Sorts the queued messages by type: answers are kept as encoded text to compare them exactly,
  // reports as parameters to look at single members.
  for (const Message& m : sent()) {
    if (std::holds_alternative<message::Response>(m)) responses.push_back(message::encode(m));
    if (const auto* n = std::get_if<message::Notification>(&m)) {
      EXPECT_EQ(n->method, "zandrel/internalError");
      reports.push_back(n->params);
    }
  }
  EXPECT_EQ(responses,
            (std::vector<std::string>{
                R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"zandrel/debug/fail failed"}})",
                R"({"jsonrpc":"2.0","id":2,"error":{"code":-32603,"message":"zandrel/debug/fail failed"}})"}));
  // ASSERT stops the test here, as the lines below read entry 0.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("feature"), "zandrel/debug/fail");
  EXPECT_EQ(reports[0].at("message"), "test failure requested by the client");
  EXPECT_EQ(reports[0].at("version"), "0.9.1");
  // Searches for the end of the path, so the folder the program was built in does not matter.
  EXPECT_NE(reports[0].at("location").as_string().find("server/requests/info.cpp"), json::string::npos);
  // The log gets a line for each failure, even the one the client was not told about again.
  EXPECT_EQ(log.matching("zandrel/debug/fail failed: test failure requested by the client").size(), 2u);
  // Registering a job enters it in the in-flight table, and the entry must be gone once the job
  // has run, also when it failed.
  EXPECT_TRUE(state.in_flight->tokens.empty());
}

// A panic inside a parallel step reaches the handler's guard as the same
// panic: reported with its own message and location.
HandlerOutcome parallel_panic(std::string_view method, const ClientSender& client, json::value, NoContext,
                              std::shared_ptr<const world::World>) {
  // Gives the guard a way to report to the client; the guard's result is empty when the function
  // inside it panicked.
  transport::ConnectionSink sink(client);
  auto done = crash::guard(method, &sink, [] {
    tbb::parallel_for(0, 64, [](int i) {
      // One of the 64 steps fails, so the expected message is the same however the steps are
      // spread over threads. An exception that leaves a step is passed on by parallel_for to its
      // caller, inside the guard.
      if (i == 37) ZPANIC("step {} broke", i);
    });
    return json::value(nullptr);
  });
  if (!done) return {HandlerOutcome::Failed{}};
  return {HandlerOutcome::Success{std::move(*done)}};
}

TEST_F(InfoFixture, PanicInAParallelStepIsReportedWithItsLocation) {
  ServerState state;
  state.client = client;
  state.vfs = store;
  state.in_flight = std::make_shared<InFlightTable>();
  message::Request request{RequestId(3), "zandrel/test/parallel", nullptr};
  // The function above takes the place of a handler, so the panic takes the same way through the
  // job as one in a real request.
  run_request_job(RequestTask{std::make_unique<KindJob<json::value, NoContext>>(
                                  spawn_detail::register_job(state, request), nullptr, NoContext{}, &parallel_panic),
                              world});
  std::vector<json::value> reports;
  std::string response;
  for (const Message& m : sent()) {
    if (std::holds_alternative<message::Response>(m)) response = message::encode(m);
    if (const auto* n = std::get_if<message::Notification>(&m)) reports.push_back(n->params);
  }
  EXPECT_EQ(response, R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"zandrel/test/parallel failed"}})");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].at("message"), "step 37 broke");
  // The location has to be the line of the panic in this file, not a place in the guard or the
  // parallel loop.
  EXPECT_NE(reports[0].at("location").as_string().find("info_requests_test.cpp"), json::string::npos);
}

}  // namespace
}  // namespace zandrel::server
