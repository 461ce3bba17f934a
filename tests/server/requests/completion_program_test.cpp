// Completion asked of the server program by a scripted client over its
// standard streams, on a copy of the UVM-style testbench of the diagnostics
// fixtures: the user opens a new line in a scoreboard method, lets it be
// analysed, types the first letters of a class member and asks at once. That
// answer comes from the editor's line before the update is installed, and
// lists what the same request lists once the update is in.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "project/fs_fixture.h"
#include "server/scripted_client.h"
#include "server/protocol/message.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using message::Notification;
using message::Request;
using message::RequestId;

std::string completion_program_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> completion_program_labels(const message::Message& m) {
  const auto& response = std::get<message::Response>(m);
  std::vector<std::string> out;
  if (response.error || !response.result.is_object()) {
    out.push_back("no list: " + message::encode(m));
    return out;
  }
  for (const json::value& item : response.result.at("items").as_array())
    out.emplace_back(item.at("label").as_string());
  return out;
}

TEST(CompletionProgramTest, TheTypedLineIsAnsweredBeforeItsUpdateAsAfterIt) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  if (program == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";

  zandrel::testing::TempDir dir;
  const std::filesystem::path fixtures = std::filesystem::path(ZANDREL_FIXTURES) / "diagnostics";
  for (const char* name : {"uvm_macros.svh", "uvm_pkg.sv", "bus_if.sv", "dut_pkg.sv", "alu.sv", "tb_pkg.sv",
                           "tb_top.sv"}) {
    dir.file(std::string("ws/") + name, completion_program_text(fixtures / name));
  }
  dir.file("ws/.zandrel/default.build", "uvm_pkg.sv\nbus_if.sv\ndut_pkg.sv\nalu.sv\ntb_pkg.sv\ntb_top.sv\n");
  const std::string root = std::filesystem::canonical(dir / "ws").string();
  const std::string log = dir / "server.log";
  const std::string uri = "file://" + root + "/tb_pkg.sv";

  // The scoreboard's `write_expected` gets a new line after its first
  // statement; on it the user types "n_m" (for n_match or n_mismatch).
  const std::string opened = completion_program_text(fixtures / "tb_pkg.sv");
  const std::string statement = "      pending.push_back(t);\n";
  const std::size_t statement_at = opened.find(statement);
  ASSERT_NE(statement_at, std::string::npos);
  const std::size_t line_at = statement_at + statement.size();
  const auto line = static_cast<std::int64_t>(std::count(opened.begin(), opened.begin() + line_at, '\n'));
  std::string with_line = opened;
  with_line.insert(line_at, "      \n");
  std::string typed = opened;
  typed.insert(line_at, "      n_m\n");

  testing::ScriptedClient client({program, "--log", log, "--log-level", "debug"});
  client.send(Request{RequestId(1), "initialize",
                      json::object{{"processId", nullptr},
                                   {"rootUri", "file://" + root},
                                   {"capabilities", json::object{}}}});
  client.send(Notification{"initialized", json::object{}});
  ASSERT_TRUE(client.response(1));
  ASSERT_TRUE(client.notification("zandrel/status")) << "the first build did not finish";

  auto change = [&](std::int64_t version, const std::string& text) {
    client.send(Notification{"textDocument/didChange",
                             json::object{{"textDocument", {{"uri", uri}, {"version", version}}},
                                          {"contentChanges", json::array{json::object{{"text", text}}}}}});
  };
  const json::object completion_params{{"textDocument", {{"uri", uri}}},
                                       {"position", {{"line", line}, {"character", 9}}}};
  client.send(Notification{"textDocument/didOpen", json::object{{"textDocument", {{"uri", uri},
                                                                                  {"languageId", "systemverilog"},
                                                                                  {"version", 1},
                                                                                  {"text", opened}}}}});
  change(2, with_line);
  // A status request waits for every edit before it: the new line is in.
  client.send(Request{RequestId(2), "zandrel/status", nullptr});
  ASSERT_TRUE(client.response(2));

  change(3, typed);
  client.send(Request{RequestId(3), "textDocument/completion", completion_params});
  const auto pending = client.response(3);
  ASSERT_TRUE(pending);
  client.send(Request{RequestId(4), "zandrel/status", nullptr});
  ASSERT_TRUE(client.response(4));
  client.send(Request{RequestId(5), "textDocument/completion", completion_params});
  const auto plain = client.response(5);
  ASSERT_TRUE(plain);

  const std::vector<std::string> before = completion_program_labels(*pending);
  const std::vector<std::string> after = completion_program_labels(*plain);
  EXPECT_EQ(before, after);
  for (const char* member : {"n_match", "n_mismatch"}) {
    EXPECT_EQ(std::count(before.begin(), before.end(), member), 1) << member;
  }

  client.send(Request{RequestId(6), "shutdown", nullptr});
  ASSERT_TRUE(client.response(6));
  client.send(Notification{"exit", nullptr});
  EXPECT_EQ(client.server.wait(), 0);

  // Only the first request was answered from the editor's line.
  const std::string logged = completion_program_text(log);
  const std::string marker = "textDocument/completion: answered from revision ";
  std::size_t count = 0;
  for (std::size_t at = logged.find(marker); at != std::string::npos; at = logged.find(marker, at + 1)) ++count;
  EXPECT_EQ(count, 1u) << logged;
  EXPECT_NE(logged.find("with the editor's line " + std::to_string(line + 1)), std::string::npos) << logged;
}

}  // namespace
}  // namespace zandrel::server
