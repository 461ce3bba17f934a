// What an editor is shown around a project's first build, over an in-process
// connection: a UVM testbench whose build file asks for the UVM library
// while no UVM location is set, opened before its build lands and with the
// problem limit of the README's editor setup.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <tbb/global_control.h>

#include "analysis/ide/ide.h"
#include "project/fs_fixture.h"
#include "server/server_test_support.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using namespace testing;
using namespace std::chrono_literals;

// Unsets an environment variable for the test's lifetime.
class FirstBuildUnsetEnv {
 public:
  explicit FirstBuildUnsetEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::unsetenv(name);
  }
  ~FirstBuildUnsetEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
  }
  FirstBuildUnsetEnv(const FirstBuildUnsetEnv&) = delete;
  FirstBuildUnsetEnv& operator=(const FirstBuildUnsetEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Problem checks started and finished, counted through the server's hooks.
struct FirstBuildChecks {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  int finished = 0;

  void start() {
    std::lock_guard lock(m);
    ++started;
  }
  void finish() {
    std::lock_guard lock(m);
    ++finished;
    cv.notify_all();
  }
  // Waits until every check started so far has published.
  bool settle() {
    std::unique_lock lock(m);
    return cv.wait_for(lock, 60s, [&] { return finished >= started; });
  }
};

// A sequence library that drives `steps` items, each announced with
// `uvm_info, as a directed regression written out step by step does.
std::string first_build_sequence_library(int steps) {
  std::string text =
      "class bus_regression_seq extends uvm_sequence #(bus_item);\n"
      "  `uvm_object_utils(bus_regression_seq)\n"
      "\n"
      "  function new(string name = \"bus_regression_seq\");\n"
      "    super.new(name);\n"
      "  endfunction\n"
      "\n"
      "  virtual task body();\n";
  for (int i = 0; i < steps; ++i) {
    const std::string n = std::to_string(i);
    text += "    `uvm_info(\"SEQ\", \"step " + n + "\", UVM_MEDIUM)\n";
    text += "    `uvm_do_with(req, { addr == 32'h" + n + "; })\n";
  }
  text += "  endtask : body\nendclass : bus_regression_seq\n";
  return text;
}

constexpr std::string_view kFirstBuildTbTop =
    "`include \"uvm_macros.svh\"\n"
    "module tb_top;\n"
    "  import uvm_pkg::*;\n"
    "  import bus_agent_pkg::*;\n"
    "\n"
    "  initial begin\n"
    "    `uvm_info(\"TB\", \"starting the test\", UVM_LOW)\n"
    "    run_test();\n"
    "  end\n"
    "endmodule : tb_top\n";

// Writes the testbench: a build file with -uvm, an agent package that
// includes its class files, and the testbench top.
void first_build_write_testbench(const zandrel::testing::TempDir& dir) {
  dir.file(".zandrel/default.build",
           "-uvm\n"
           "+incdir+agent\n"
           "agent/bus_agent_pkg.sv\n"
           "tb/tb_top.sv\n");
  dir.file("agent/bus_agent_pkg.sv",
           "package bus_agent_pkg;\n"
           "  import uvm_pkg::*;\n"
           "  `include \"uvm_macros.svh\"\n"
           "\n"
           "  `include \"bus_item.svh\"\n"
           "  `include \"bus_driver.svh\"\n"
           "  `include \"bus_seq_lib.svh\"\n"
           "endpackage : bus_agent_pkg\n");
  dir.file("agent/bus_item.svh",
           "class bus_item extends uvm_sequence_item;\n"
           "  rand bit [31:0] addr;\n"
           "  rand bit [31:0] data;\n"
           "\n"
           "  `uvm_object_utils_begin(bus_item)\n"
           "    `uvm_field_int(addr, UVM_ALL_ON)\n"
           "    `uvm_field_int(data, UVM_ALL_ON)\n"
           "  `uvm_object_utils_end\n"
           "\n"
           "  function new(string name = \"bus_item\");\n"
           "    super.new(name);\n"
           "  endfunction\n"
           "endclass : bus_item\n");
  dir.file("agent/bus_driver.svh",
           "class bus_driver extends uvm_driver #(bus_item);\n"
           "  `uvm_component_utils(bus_driver)\n"
           "\n"
           "  function new(string name, uvm_component parent);\n"
           "    super.new(name, parent);\n"
           "  endfunction\n"
           "\n"
           "  virtual task run_phase(uvm_phase phase);\n"
           "    forever begin\n"
           "      seq_item_port.get_next_item(req);\n"
           "      `uvm_info(\"DRV\", $sformatf(\"addr %0h data %0h\", req.addr, req.data), UVM_HIGH)\n"
           "      seq_item_port.item_done();\n"
           "    end\n"
           "  endtask : run_phase\n"
           "endclass : bus_driver\n");
  dir.file("agent/bus_seq_lib.svh", first_build_sequence_library(300));
  dir.file("tb/tb_top.sv", kFirstBuildTbTop);
}

TEST(PublishingSessionTest, AUvmTestbenchWithoutAUvmLocationAroundItsFirstBuild) {
  HostListGuard hosts;
  FirstBuildUnsetEnv uvm_home("UVM_HOME");
  FirstBuildUnsetEnv zandrel_uvm_home("ZANDREL_UVM_HOME");
  zandrel::testing::TempDir dir;
  first_build_write_testbench(dir);
  const std::string build_uri = ide::file_url(dir / ".zandrel/default.build");
  const std::string top_uri = ide::file_url(dir / "tb/tb_top.sv");

  Wire wire;
  json::object params = init_params(json::object{{"maxProblems", 500}});
  params["rootUri"] = ide::file_url(dir.path());
  wire.handshake(params);

  // The build is held until the opened document has been analysed without it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FirstBuildChecks checks;
  ServerHooks hooks;
  hooks.after_build = [released] { released.wait_for(60s); };
  hooks.fifth = [&checks](bool) { checks.start(); };
  hooks.check_published = [&checks] { checks.finish(); };
  Result<void> ended;
  std::thread server([&] { ended = run(std::move(wire.server), std::move(hooks)); });

  SessionReader reader{wire, {}};
  // A request answered after everything the loop had taken in before it;
  // then the checks that started meanwhile are waited for.
  std::int64_t next_id = 10;
  auto round_trip = [&] {
    const RequestId id(next_id++);
    wire.send(Request{id, "textDocument/documentSymbol", json::object{{"textDocument", {{"uri", top_uri}}}}});
    const auto answers = [&](const json::object& m) {
      return m.contains("id") && !m.contains("method") && RequestId::from_json(m.at("id")) == id;
    };
    EXPECT_TRUE(reader.until(answers)) << "no answer";
    EXPECT_TRUE(checks.settle()) << "a problem check did not finish";
  };

  wire.send(Notification{"textDocument/didOpen",
                         json::object{{"textDocument",
                                       {{"uri", top_uri},
                                        {"languageId", "systemverilog"},
                                        {"version", 1},
                                        {"text", kFirstBuildTbTop}}}}});
  EXPECT_TRUE(reader.until([](const json::object& m) { return is_method(m, "zandrel/revision"); }))
      << "the opened document was not analysed before the build";
  round_trip();

  release.set_value();
  EXPECT_TRUE(reader.until([](const json::object& m) { return is_method(m, "zandrel/status"); }))
      << "no zandrel/status";
  round_trip();

  wire.send(Request{RequestId(99), "shutdown", nullptr});
  wire.send(Notification{"exit", nullptr});
  server.join();
  EXPECT_TRUE(ended) << ended.error();
  for (auto& m : wire.drain()) reader.seen.push_back(json::parse(message::encode(m)).as_object());

  // No diagnostic, before or after the build, says that there is no build
  // file; each URI's last list is what the editor shows.
  std::map<std::string, json::array> shown;
  for (const json::object& m : reader.seen) {
    if (!is_method(m, "textDocument/publishDiagnostics")) continue;
    const std::string uri(m.at("params").at("uri").as_string());
    const json::array& list = m.at("params").at("diagnostics").as_array();
    for (const json::value& d : list) {
      EXPECT_EQ(std::string(d.at("message").as_string()).find("Without a build file"), std::string::npos)
          << uri << ": " << d.at("message");
    }
    shown[uri] = list;
  }

  // The build file shows why the UVM names are unknown.
  ASSERT_TRUE(shown.contains(build_uri)) << "nothing published for the build file";
  ASSERT_EQ(shown[build_uri].size(), 1u);
  EXPECT_EQ(shown[build_uri][0].at("code"), "BUILD_CONFIG");
  EXPECT_EQ(shown[build_uri][0].at("message"), "no UVM library location for -uvm: give -uvmhome DIR or set UVM_HOME or ZANDREL_UVM_HOME");
  // The open document shows its problems once the build has landed.
  ASSERT_TRUE(shown.contains(top_uri));
  EXPECT_FALSE(shown[top_uri].empty());
  // The sources, which hold more than 500 problems, still show 500 in all.
  std::size_t sources = 0;
  for (const auto& [uri, list] : shown)
    if (uri != build_uri) sources += list.size();
  EXPECT_EQ(sources, 500u);
}

// A problem check runs for as long as its files take (seconds for a large
// netlist); a request the editor sends meanwhile is answered, also when the
// worker pool has a single thread, as it has on two cores.
TEST(PublishingSessionTest, ARequestIsAnsweredWhileAProblemCheckRuns) {
  tbb::global_control one_pool_thread(tbb::global_control::max_allowed_parallelism, 2);
  zandrel::testing::TempDir dir;
  const std::string text = "module top;\n  wire a;\n  assign a = 1'b0;\nendmodule\n";
  dir.file("top.sv", text);
  const std::string uri = ide::file_url(dir / "top.sv");

  Wire wire;
  json::object params = init_params();
  params["rootUri"] = ide::file_url(dir.path());
  wire.handshake(params);

  // Once armed, the next check to finish stays in its last step until released.
  std::atomic<bool> armed{false};
  std::promise<void> holding;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  FirstBuildChecks checks;
  ServerHooks hooks;
  hooks.fifth = [&checks](bool) { checks.start(); };
  hooks.check_published = [&, released] {
    if (armed.exchange(false)) {
      holding.set_value();
      // Longer than the reader waits for the answer.
      released.wait_for(120s);
    }
    checks.finish();
  };
  Result<void> ended;
  std::thread server([&] { ended = run(std::move(wire.server), std::move(hooks)); });
  SessionReader reader{wire, {}};
  ASSERT_TRUE(reader.until([](const json::object& m) { return is_method(m, "zandrel/status"); })) << "no build";
  ASSERT_TRUE(checks.settle());

  armed = true;
  wire.send(Notification{"textDocument/didOpen",
                         json::object{{"textDocument",
                                       {{"uri", uri}, {"languageId", "systemverilog"}, {"version", 1}, {"text", text}}}}});
  EXPECT_EQ(holding.get_future().wait_for(60s), std::future_status::ready) << "no check after the open";
  wire.send(Request{RequestId(7), "textDocument/documentSymbol", json::object{{"textDocument", {{"uri", uri}}}}});
  const std::optional<json::object> answer = reader.until([](const json::object& m) {
    return m.contains("id") && !m.contains("method") && RequestId::from_json(m.at("id")) == RequestId(7);
  });
  EXPECT_TRUE(answer) << "the request waited for the problem check";
  if (answer) {
    EXPECT_FALSE(answer->at("result").as_array().empty());
  }

  release.set_value();
  EXPECT_TRUE(checks.settle());
  wire.send(Request{RequestId(99), "shutdown", nullptr});
  wire.send(Notification{"exit", nullptr});
  server.join();
  EXPECT_TRUE(ended) << ended.error();
}

}  // namespace
}  // namespace zandrel::server
