// The navigation, rename, hover and macro-expansion requests, asked of a
// running server over an in-process connection: a small agent whose package
// includes its class files (a parameterized item, a driver with a modport
// handle and registration macros), an interface with modports, and a top
// module in another file that uses the package's classes.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ide/ide.h"
#include "project/fs_fixture.h"
#include "server/dispatch/spawn.h"
#include "server/server_test_support.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using message::Notification;
using message::Request;
using message::RequestId;
using message::Response;

// ---- The project ------------------------------------------------------------------------

const std::map<std::string, std::string> kAgentFiles = {
    {".zandrel/default.build",
     "+incdir+tb\n"
     "tb/bus_if.sv\n"
     "tb/agent_pkg.sv\n"
     "tb/top.sv\n"},
    {"tb/agent_macros.svh",
     "`ifndef AGENT_MACROS_SVH\n"
     "`define AGENT_MACROS_SVH\n"
     "// Reporting and registration macros of the agent.\n"
     "`define agent_info(ID, MSG) $display(\"[%s] %s\", ID, MSG)\n"
     "`define agent_fatal(ID, MSG) begin `agent_info(ID, MSG); $finish; end\n"
     "`define agent_utils(T) \\\n"
     "  static function string type_name(); \\\n"
     "    return `\"T`\"; \\\n"
     "  endfunction\n"
     "`endif\n"},
    {"tb/bus_if.sv",
     "// The bus between the agent and the design.\n"
     "interface bus_if (input logic clk);\n"
     "  logic valid;\n"
     "  logic [15:0] data;\n"
     "  modport drv (input clk, output valid, output data);\n"
     "  modport mon (input clk, input valid, input data);\n"
     "endinterface : bus_if\n"},
    {"tb/agent_pkg.sv",
     "`include \"agent_macros.svh\"\n"
     "package agent_pkg;\n"
     "  class base_object;\n"
     "    string m_name;\n"
     "    function new(string name);\n"
     "      this.m_name = name;\n"
     "    endfunction\n"
     "    // What the object holds, for messages.\n"
     "    virtual function string describe();\n"
     "      return m_name;\n"
     "    endfunction\n"
     "  endclass\n"
     "\n"
     "  class base_component extends base_object;\n"
     "    function new(string name);\n"
     "      super.new(name);\n"
     "    endfunction\n"
     "    virtual task run();\n"
     "    endtask\n"
     "  endclass\n"
     "\n"
     "  `include \"agent_item.svh\"\n"
     "  `include \"agent_driver.svh\"\n"
     "endpackage : agent_pkg\n"},
    {"tb/agent_item.svh",
     "class agent_item #(int WIDTH = 8) extends base_object;\n"
     "  rand bit [WIDTH-1:0] payload;\n"
     "  function new(string name = \"agent_item\");\n"
     "    super.new(name);\n"
     "  endfunction\n"
     "  virtual function string describe();\n"
     "    return $sformatf(\"%s payload=%0h\", m_name, payload);\n"
     "  endfunction\n"
     "endclass : agent_item\n"},
    {"tb/agent_driver.svh",
     "class agent_driver extends base_component;\n"
     "  virtual bus_if.drv vif;\n"
     "  agent_item #(16) item;\n"
     "  `agent_utils(agent_driver)\n"
     "  function new(string name);\n"
     "    super.new(name);\n"
     "  endfunction\n"
     "  virtual task run();\n"
     "    if (vif == null) `agent_fatal(\"DRV\", \"no interface\")\n"
     "    item = new(\"item\");\n"
     "    vif.valid <= 1'b1;\n"
     "    vif.data <= item.payload;\n"
     "    `agent_info(\"DRV\", item.describe());\n"
     "  endtask\n"
     "endclass : agent_driver\n"},
    {"tb/top.sv",
     "`include \"agent_macros.svh\"\n"
     "module top;\n"
     "  import agent_pkg::*;\n"
     "  logic clk;\n"
     "  bus_if bus (clk);\n"
     "  agent_driver driver;\n"
     "  process proc;\n"
     "  initial begin\n"
     "    driver = new(\"driver\");\n"
     "    driver.vif = bus;\n"
     "    proc = process::self();\n"
     "    driver.run();\n"
     "    `agent_info(\"TOP\", driver.describe());\n"
     "  end\n"
     "endmodule : top\n"},
};

// Responses have no method and give false. The type is checked before get_string, which requires a
// string and does not test for one.
bool nav_is_method(const json::object& m, std::string_view method) {
  return m.contains("method") && m.at("method").is_string() && m.at("method").get_string() == method;
}

// A server running on a copy of the agent project, and its client side.
class AgentSession {
 public:
  // The files must exist before the server starts, because its first build reads them from the
  // root given here. Capabilities are passed through to the initialize parameters, which is how a
  // test chooses between the two forms of a rename answer.
  explicit AgentSession(json::object capabilities = {}) {
    for (const auto& [path, text] : kAgentFiles) dir_.file(path, text);
    json::object params = server::testing::init_params(nullptr, std::move(capabilities));
    params["rootUri"] = ide::file_url(dir_.path());
    // Done before the server thread exists, so the server finds the messages waiting when it
    // starts to read.
    wire_.handshake(params);
    // The thread takes over the server's end of the wire and writes `ended_`, which nobody may
    // read until the thread has been joined.
    server_ = std::thread([this] { ended_ = run(std::move(wire_.server), ServerHooks{}); });
    // Requests go out once the first build is in.
    ready_ = until([](const json::object& m) { return nav_is_method(m, "zandrel/status"); }).has_value();
  }
  // The protocol wants shutdown before exit, and exit is what lets the server's loop return. The
  // answer to shutdown is left unread. The id lies far above those that `send` gives out from 10
  // upwards, so the two do not meet.
  ~AgentSession() {
    wire_.send(Request{RequestId(1000000), "shutdown", nullptr});
    wire_.send(Notification{"exit", nullptr});
    // The join has to come before `ended_` is read, and before the wire and the directory are
    // destroyed while the server might still use them.
    server_.join();
    EXPECT_TRUE(ended_.ok());
  }
  // The server thread holds a pointer to this object, so it must stay where it was built.
  AgentSession(const AgentSession&) = delete;
  AgentSession& operator=(const AgentSession&) = delete;

  bool ready() const { return ready_; }
  std::string uri(std::string_view rel) const { return ide::file_url(dir_ / rel); }
  const std::string& root() const { return dir_.path(); }

  // {line, character} of `delta` bytes into the first `needle` of a file
  // (after `after` when given).
  json::object at(std::string_view rel, std::string_view needle, std::uint32_t delta = 0,
                  std::string_view after = {}) const {
    // Positions are computed from the table above and not from the disk, so they hold as long as a
    // test has not changed the document itself.
    const std::string& text = kAgentFiles.at(std::string(rel));
    const std::size_t from = after.empty() ? 0 : text.find(after);
    const std::size_t found = text.find(needle, from);
    EXPECT_NE(found, std::string::npos) << needle;
    const std::size_t offset = found + delta;
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    // The search starts one byte before the offset, so a newline at the offset itself still
    // belongs to its own line. For "\n\n" with delta 1 it finds the first newline, which gives
    // character 0 of the empty line.
    const std::size_t line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t character = line == 0 ? offset : offset - line_start - 1;
    return json::object{{"line", static_cast<std::int64_t>(line)}, {"character", static_cast<std::int64_t>(character)}};
  }
  json::object position_params(std::string_view rel, json::object position) const {
    return json::object{{"textDocument", {{"uri", uri(rel)}}}, {"position", std::move(position)}};
  }

  // Sends a request and waits for its response.
  json::object ask(std::string_view method, json::value params) { return response(send(method, std::move(params))); }
  // Returns without waiting, so that a test can act while the request is pending and fetch the
  // answer later with `response`.
  RequestId send(std::string_view method, json::value params) {
    const RequestId id(next_id_++);
    wire_.send(Request{id, std::string(method), std::move(params)});
    return id;
  }
  // Reads until the response to `id`; what comes before it is dropped.
  json::object response(const RequestId& id) {
    // Requests from the server have ids of their own, which may equal one of ours; the absence of
    // a method is what marks a response. The answer to another pending request is dropped on the
    // way, so fetch answers in the order in which they arrive.
    std::optional<json::object> got = until([&](const json::object& m) {
      return !m.contains("method") && m.contains("id") && RequestId::from_json(m.at("id")) == id;
    });
    // After a timeout the caller gets an object with an error, which `result` reports like an
    // error sent by the server.
    return got ? std::move(*got) : json::object{{"error", "no response"}};
  }
  // The result of a request that must succeed.
  json::value result(std::string_view method, json::value params) {
    json::object response = ask(method, std::move(params));
    EXPECT_FALSE(response.contains("error")) << json::serialize(response);
    // null is a proper answer to many of these requests, so a missing result becomes a text that
    // cannot be mistaken for it.
    return response.contains("result") ? response.at("result") : json::value("<no result>");
  }
  void notify(std::string_view method, json::value params) {
    wire_.send(Notification{std::string(method), std::move(params)});
  }
  void open(std::string_view rel, std::int64_t version) {
    // The text is the same as on disk, so opening a file changes none of the positions; what it
    // adds is the editor's version for the document.
    notify("textDocument/didOpen", json::object{{"textDocument",
                                                  {{"uri", uri(rel)},
                                                   {"languageId", "systemverilog"},
                                                   {"version", version},
                                                   {"text", kAgentFiles.at(std::string(rel))}}}});
  }

  // "tb/top.sv:6 driver" (the line from 1 and the range's text) of a
  // location, or "tb/x.svh 0:0-0:0" for an empty range.
  std::string describe(const json::value& location) const {
    std::string uri_text(location.at("uri").as_string());
    // The slash at the end keeps a sibling directory whose name merely starts like the project's
    // from being taken for it. A uri outside the project is returned whole and so shows up in the
    // comparison.
    const std::string prefix = ide::file_url(dir_.path()) + "/";
    if (!uri_text.starts_with(prefix)) return uri_text;
    const std::string rel = uri_text.substr(prefix.size());
    return rel + describe_range(rel, location.at("range"));
  }
  std::string describe_range(const std::string& rel, const json::value& range) const {
    const auto start_line = range.at("start").at("line").to_number<std::size_t>();
    const auto start_char = range.at("start").at("character").to_number<std::size_t>();
    const auto end_line = range.at("end").at("line").to_number<std::size_t>();
    const auto end_char = range.at("end").at("character").to_number<std::size_t>();
    // An empty range has no text to show, so its numbers are printed as the protocol gives them,
    // counted from 0. Ranges with text get their line counted from 1.
    if (start_line == end_line && start_char == end_char)
      return " " + std::to_string(start_line) + ":" + std::to_string(start_char) + "-" + std::to_string(end_line) +
             ":" + std::to_string(end_char);
    const std::string& text = kAgentFiles.at(rel);
    // Steps over one newline per line and then adds the character. For the range 5:15 to 5:21 in
    // tb/top.sv the text between the two offsets is "driver", and the description reads ":6
    // driver".
    auto offset = [&](std::size_t line, std::size_t character) {
      std::size_t at = 0;
      for (std::size_t l = 0; l < line; ++l) at = text.find('\n', at) + 1;
      return at + character;
    };
    const std::size_t from = offset(start_line, start_char);
    return ":" + std::to_string(start_line + 1) + " " + text.substr(from, offset(end_line, end_char) - from);
  }
  std::vector<std::string> describe_all(const json::value& answer) const {
    std::vector<std::string> out;
    // An answer of null becomes one entry here, so a test that expects an empty list fails on it
    // and shows what came instead.
    if (!answer.is_array()) {
      out.push_back("not a list: " + json::serialize(answer));
      return out;
    }
    for (const json::value& location : answer.as_array()) out.push_back(describe(location));
    return out;
  }

  // Reads messages until one matches; the server's own requests are answered.
  template <class Pred>
  std::optional<json::object> until(Pred matches) {
    // The whole wait is bounded, while each receive lasts at most a second, so the limit is looked
    // at again even when the server stays silent.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      auto got = wire_.client_rx.recv_timeout(std::chrono::seconds(1));
      if (!got.value) continue;
      // Encoding and parsing again gives requests, responses and notifications one JSON shape that
      // a predicate can look at, and it checks what would go over a real connection.
      json::object m = json::parse(message::encode(*got.value)).as_object();
      // An id together with a method is a request from the server. It is answered with null before
      // the predicate sees it, so that the server is not left waiting while the test looks for
      // something else.
      if (m.contains("id") && m.contains("method")) {
        if (auto id = RequestId::from_json(m.at("id"))) wire_.send(Response::ok(*id, nullptr));
      }
      if (matches(m)) return m;
    }
    ADD_FAILURE() << "no matching message within a minute";
    return std::nullopt;
  }

 private:
  server::testing::HostListGuard hosts_;
  zandrel::testing::TempDir dir_;
  server::testing::Wire wire_;
  // Started in the constructor's body, when the members below are already built. The thread writes
  // to `ended_`, so starting it from a member initializer would be too early.
  std::thread server_;
  Result<void> ended_;
  bool ready_ = false;
  std::int64_t next_id_ = 10;
};

// Works on a copy, so one set of position parameters can be used with several names.
json::object rename_params(const json::object& position_params, std::string_view new_name) {
  json::object params = position_params;
  params["newName"] = new_name;
  return params;
}

// ---- Navigation ---------------------------------------------------------------------------

TEST(NavRequests, DefinitionAndDeclarationAnswerAlike) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  struct Row {
    const char* what;
    json::object params;
    std::vector<std::string> want;
  };
  // Places without a definition in the project give an empty list, and an include's file name
  // gives the start of the included file. In the last row character 400 lies far beyond the line
  // and counts as its end. The line ends in AGENT_MACROS_SVH, and a position just behind a name
  // still belongs to it, so the answer is the macro's definition on the next line.
  const Row rows[] = {
      {"a variable used in an initial block", s.position_params("tb/top.sv", s.at("tb/top.sv", "driver.run")),
       {"tb/top.sv:6 driver"}},
      {"a package class from the module", s.position_params("tb/top.sv", s.at("tb/top.sv", "agent_driver driver")),
       {"tb/agent_driver.svh:1 agent_driver"}},
      {"an overriding method through the handle", s.position_params("tb/top.sv", s.at("tb/top.sv", "run()")),
       {"tb/agent_driver.svh:8 run"}},
      {"an inherited method", s.position_params("tb/top.sv", s.at("tb/top.sv", "describe")),
       {"tb/agent_pkg.sv:9 describe"}},
      {"a modport member through a virtual interface",
       s.position_params("tb/agent_driver.svh", s.at("tb/agent_driver.svh", "valid <=")),
       {"tb/bus_if.sv:3 valid"}},
      {"a member of the parameterized class",
       s.position_params("tb/agent_driver.svh", s.at("tb/agent_driver.svh", "payload;")),
       {"tb/agent_item.svh:2 payload"}},
      {"a macro use", s.position_params("tb/top.sv", s.at("tb/top.sv", "`agent_info", 3)),
       {"tb/agent_macros.svh:4 agent_info"}},
      {"an include's file name", s.position_params("tb/top.sv", s.at("tb/top.sv", "agent_macros.svh", 2)),
       {"tb/agent_macros.svh 0:0-0:0"}},
      {"a class of the built-in std package", s.position_params("tb/top.sv", s.at("tb/top.sv", "process proc")),
       {}},
      {"white space", s.position_params("tb/top.sv", s.at("tb/top.sv", "  logic")), {}},
      {"a comment", s.position_params("tb/agent_pkg.sv", s.at("tb/agent_pkg.sv", "What the object")), {}},
      {"past the end of a line ending in a name",
       s.position_params("tb/agent_macros.svh", json::object{{"line", 0}, {"character", 400}}),
       {"tb/agent_macros.svh:2 AGENT_MACROS_SVH"}},
  };
  for (const Row& row : rows) {
    const json::value definition = s.result("textDocument/definition", row.params);
    EXPECT_EQ(s.describe_all(definition), row.want) << row.what;
    // Compared as raw JSON and not as descriptions, so a difference in form between the two
    // methods would also be noticed.
    EXPECT_EQ(s.result("textDocument/declaration", row.params), definition) << row.what;
  }
}

// A document that the server does not know gives null for these methods, even for those that
// answer an empty list on white space in a known document. Both a file missing from the project
// and a uri that names no file are tried.
TEST(NavRequests, UnresolvedDocumentsAnswerNull) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  const json::object position{{"line", 0}, {"character", 0}};
  const json::object unknown{{"textDocument", {{"uri", s.uri("tb/not_there.sv")}}}, {"position", position}};
  const json::object not_a_file{{"textDocument", {{"uri", "untitled:Untitled-1"}}}, {"position", position}};
  for (const char* method : {"textDocument/definition", "textDocument/declaration", "textDocument/typeDefinition",
                             "textDocument/implementation", "textDocument/references",
                             "textDocument/documentHighlight", "textDocument/prepareRename", "textDocument/hover",
                             "zandrel/expandMacro"}) {
    for (const json::object& params : {unknown, not_a_file}) {
      json::object asked = params;
      // A reference request has to carry its context, so it is added for that method alone; the
      // others are asked with a position only.
      if (std::string_view(method) == "textDocument/references") asked["context"] = {{"includeDeclaration", true}};
      EXPECT_EQ(s.result(method, asked), nullptr) << method << " " << json::serialize(params);
    }
  }
  // Rename does not look at the name when the document is unknown.
  EXPECT_EQ(s.result("textDocument/rename", rename_params(unknown, "1a")), nullptr);
}

TEST(NavRequests, TypeDefinitionAndImplementations) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  EXPECT_EQ(s.describe_all(s.result("textDocument/typeDefinition",
                                    s.position_params("tb/top.sv", s.at("tb/top.sv", "driver.run")))),
            std::vector<std::string>{"tb/agent_driver.svh:1 agent_driver"});
  EXPECT_EQ(s.describe_all(s.result("textDocument/typeDefinition",
                                    s.position_params("tb/top.sv", s.at("tb/top.sv", "  logic")))),
            std::vector<std::string>{});
  // The base's method is implemented again in the derived classes.
  EXPECT_EQ(s.describe_all(s.result("textDocument/implementation",
                                    s.position_params("tb/agent_pkg.sv", s.at("tb/agent_pkg.sv", "describe")))),
            (std::vector<std::string>{"tb/agent_item.svh:6 describe"}));
  // agent_driver is in the list although it derives from the class through base_component, so the
  // search goes down more than one level. The order follows the package's text, with the included
  // files in the place of their include lines.
  EXPECT_EQ(s.describe_all(s.result("textDocument/implementation",
                                    s.position_params("tb/agent_pkg.sv", s.at("tb/agent_pkg.sv", "base_object;")))),
            (std::vector<std::string>{"tb/agent_pkg.sv:14 base_component", "tb/agent_item.svh:1 agent_item",
                                      "tb/agent_driver.svh:1 agent_driver"}));
}

TEST(NavRequests, ReferencesWithAndWithoutTheDeclaration) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  auto references = [&](bool include_declaration) {
    json::object params = s.position_params("tb/agent_driver.svh", s.at("tb/agent_driver.svh", "item;"));
    params["context"] = {{"includeDeclaration", include_declaration}};
    return s.describe_all(s.result("textDocument/references", params));
  };
  const std::vector<std::string> uses = {"tb/agent_driver.svh:10 item", "tb/agent_driver.svh:12 item",
                                         "tb/agent_driver.svh:13 item"};
  EXPECT_EQ(references(false), uses);
  // The declaration comes first and the uses keep their order, so the two answers differ by
  // exactly this one entry.
  std::vector<std::string> with_declaration = {"tb/agent_driver.svh:3 item"};
  with_declaration.insert(with_declaration.end(), uses.begin(), uses.end());
  EXPECT_EQ(references(true), with_declaration);
}

TEST(NavRequests, HighlightsStayInTheRequestedDocument) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  // `m_name` is also used in the item class that the package includes.
  const json::value answer = s.result("textDocument/documentHighlight",
                                      s.position_params("tb/agent_pkg.sv", s.at("tb/agent_pkg.sv", "m_name")));
  ASSERT_TRUE(answer.is_array());
  std::vector<std::string> got;
  for (const json::value& highlight : answer.as_array()) {
    EXPECT_EQ(highlight.at("kind"), 1);
    EXPECT_EQ(highlight.as_object().size(), 2u);
    got.push_back("tb/agent_pkg.sv" + s.describe_range("tb/agent_pkg.sv", highlight.at("range")));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"tb/agent_pkg.sv:4 m_name", "tb/agent_pkg.sv:6 m_name",
                                           "tb/agent_pkg.sv:10 m_name"}));
  // On white space: no highlights, but a list.
  EXPECT_EQ(s.result("textDocument/documentHighlight",
                     s.position_params("tb/agent_pkg.sv", s.at("tb/agent_pkg.sv", "\n\n", 1))),
            json::array());
}

TEST(NavRequests, IncludingFilesIsAlwaysAList) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  auto including = [&](std::string uri) {
    return s.describe_all(s.result("zandrel/includingFiles", json::object{{"textDocument", {{"uri", uri}}}}));
  };
  // The range covers the file name with its quotes and not the whole directive.
  EXPECT_EQ(including(s.uri("tb/agent_item.svh")),
            std::vector<std::string>{"tb/agent_pkg.sv:22 \"agent_item.svh\""});
  EXPECT_EQ(including(s.uri("tb/agent_macros.svh")),
            (std::vector<std::string>{"tb/agent_pkg.sv:1 \"agent_macros.svh\"", "tb/top.sv:1 \"agent_macros.svh\""}));
  // tb/top.sv is compiled but not included, so its list is empty. The two uris below are unknown
  // to the server and still give a list, where the position requests answer null.
  EXPECT_EQ(including(s.uri("tb/top.sv")), std::vector<std::string>{});
  EXPECT_EQ(including(s.uri("tb/not_there.svh")), std::vector<std::string>{});
  EXPECT_EQ(including("untitled:Untitled-1"), std::vector<std::string>{});
}

// ---- Rename -----------------------------------------------------------------------------------

TEST(RenameRequests, PrepareGivesThePlainRangeOfTheName) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  // The position is three characters into the name, so the answer has to reach back to the start
  // of the name and cannot simply begin at the cursor.
  const json::value range =
      s.result("textDocument/prepareRename", s.position_params("tb/top.sv", s.at("tb/top.sv", "driver;", 3)));
  const json::object start = s.at("tb/top.sv", "driver;");
  // "driver" has six letters, so the range ends just before the semicolon: 5:15 to 5:21.
  const json::object end = s.at("tb/top.sv", "driver;", 6);
  EXPECT_EQ(range, (json::object{{"start", start}, {"end", end}}));
  EXPECT_EQ(s.result("textDocument/prepareRename", s.position_params("tb/top.sv", s.at("tb/top.sv", "  logic"))),
            nullptr);
  // Going to the definition works on an include's file name, but there is no symbol to rename, so
  // the editor is told null before it asks for a new name.
  EXPECT_EQ(s.result("textDocument/prepareRename",
                     s.position_params("tb/top.sv", s.at("tb/top.sv", "agent_macros.svh", 2))),
            nullptr);
}

TEST(RenameRequests, RefusalsReachTheClientUnchanged) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  struct Row {
    json::object params;
    const char* message;
  };
  // A name that starts with a digit and a reserved word are refused for the name itself. The last
  // row has a proper name at a place without a symbol, which gives the other message.
  const Row rows[] = {
      {rename_params(s.position_params("tb/top.sv", s.at("tb/top.sv", "driver;")), "1a"),
       "'1a' is not a valid SystemVerilog identifier"},
      {rename_params(s.position_params("tb/top.sv", s.at("tb/top.sv", "driver;")), "module"),
       "'module' is not a valid SystemVerilog identifier"},
      {rename_params(s.position_params("tb/top.sv", s.at("tb/top.sv", "  logic")), "fresh_name"),
       "This element cannot be renamed"},
  };
  for (const Row& row : rows) {
    const json::object response = s.ask("textDocument/rename", row.params);
    ASSERT_TRUE(response.contains("error")) << json::serialize(response);
    // The whole error object is compared, so a prefix on the text or an additional data member
    // would fail the test.
    EXPECT_EQ(response.at("error"), (json::object{{"code", -32803}, {"message", row.message}}));
  }
}

TEST(RenameRequests, EditsCarryTheEditorsVersionOrNull) {
  AgentSession s(json::object{{"workspace", {{"workspaceEdit", {{"documentChanges", true}}}}}});
  ASSERT_TRUE(s.ready());
  // Messages are handled in the order in which they are sent, so the document is open with version
  // 7 before the rename below is answered, and no wait is needed.
  s.open("tb/agent_item.svh", 7);
  // `payload` is declared in the open item file and used in the driver's file on disk.
  const json::value edit =
      s.result("textDocument/rename",
               rename_params(s.position_params("tb/agent_item.svh", s.at("tb/agent_item.svh", "payload;")), "data"));
  ASSERT_TRUE(edit.is_object()) << edit;
  EXPECT_EQ(edit.as_object().size(), 1u) << "only documentChanges";
  std::vector<std::string> got;
  for (const json::value& entry : edit.at("documentChanges").as_array()) {
    const json::value& document = entry.at("textDocument");
    std::string uri(document.at("uri").as_string());
    // One more than the root's length, to skip the slash after it.
    const std::string rel = uri.substr(ide::file_url(s.root()).size() + 1);
    for (const json::value& text_edit : entry.at("edits").as_array())
      got.push_back(rel + " v" + json::serialize(document.at("version")) +
                    s.describe_range(rel, text_edit.at("range")) + " -> " +
                    std::string(text_edit.at("newText").as_string()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"tb/agent_item.svh v7:2 payload -> data",
                                           "tb/agent_item.svh v7:7 payload -> data",
                                           "tb/agent_driver.svh vnull:12 payload -> data"}));
}

TEST(RenameRequests, AClientWithoutDocumentChangesGetsAChangesMap) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  const json::value edit = s.result(
      "textDocument/rename", rename_params(s.position_params("tb/top.sv", s.at("tb/top.sv", "driver;")), "drv"));
  ASSERT_TRUE(edit.is_object()) << edit;
  EXPECT_FALSE(edit.as_object().contains("documentChanges"));
  // The map is keyed by uri and has no place for a version, so an editor cannot see from the
  // answer which state of the document the edits were made for.
  const json::value& edits = edit.at("changes").at(s.uri("tb/top.sv"));
  std::vector<std::string> got;
  for (const json::value& text_edit : edits.as_array())
    got.push_back(s.describe_range("tb/top.sv", text_edit.at("range")) + " -> " +
                  std::string(text_edit.at("newText").as_string()));
  EXPECT_EQ(got, (std::vector<std::string>{":6 driver -> drv", ":9 driver -> drv", ":10 driver -> drv",
                                           ":12 driver -> drv", ":13 driver -> drv"}));
}

// A rename job that waits, after its dispatch, until the test lets it go.
class HeldRenames {
 public:
  HeldRenames() {
    // Replaces the body that the server runs for each request job, and holds a pointer to this
    // object. Other methods go straight on to run_request_job, so the server still answers them
    // while a rename is held.
    set_request_job_body([this](RequestTask task) {
      if (task.job->method == "textDocument/rename") {
        // The lock lives inside this block and is let go before the job runs, so neither `release`
        // nor another rename has to wait for it.
        std::unique_lock lock(mutex_);
        started_ = true;
        changed_.notify_all();
        // Gives up after a minute, so a test that fails before its release does not leave the job
        // waiting for ever.
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return released_; });
      }
      run_request_job(std::move(task));
    });
  }
  ~HeldRenames() {
    // The waiting job is let go first and the usual body is put back after that. The flag stays
    // set, so a rename that comes in between is not held either.
    release();
    set_request_job_body({});
  }
  bool wait_started() {
    std::unique_lock lock(mutex_);
    // The predicate also covers a job that started before this call; its notification is already
    // gone, but the flag is still set.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return started_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool released_ = false;
};

TEST(RenameRequests, AChangeWhileTheEditIsMadeAsksAgain) {
  AgentSession s(json::object{{"workspace", {{"workspaceEdit", {{"documentChanges", true}}}}}});
  ASSERT_TRUE(s.ready());
  s.open("tb/bus_if.sv", 1);
  // Declared after the session and so destroyed before it. A held rename is let go before the
  // session's destructor waits for the server to end.
  HeldRenames held;
  const json::object params = rename_params(s.position_params("tb/top.sv", s.at("tb/top.sv", "driver;")), "drv");
  // The rename is dispatched, then a document it does not touch changes.
  const RequestId id = s.send("textDocument/rename", params);
  ASSERT_TRUE(held.wait_started());
  s.notify("textDocument/didChange",
           json::object{{"textDocument", {{"uri", s.uri("tb/bus_if.sv")}, {"version", 2}}},
                        {"contentChanges", json::array{{{"text", "// changed\n" + kAgentFiles.at("tb/bus_if.sv")}}}}});
  // Answered on the event loop, so the change before it has been taken in.
  (void)s.ask("textDocument/documentLink", json::object{{"textDocument", {{"uri", s.uri("tb/top.sv")}}}});
  held.release();
  const json::object response = s.response(id);
  ASSERT_TRUE(response.contains("error")) << json::serialize(response);
  // The code -32801 is the protocol's "content modified", which tells the editor to ask again
  // rather than to apply the edit or to report a refusal.
  EXPECT_EQ(response.at("error"),
            (json::object{{"code", -32801}, {"message", "the documents changed while the edits were made: ask again"}}));
}

// ---- Hover and macro expansion ---------------------------------------------------------------

TEST(HoverRequests, MarkdownWithTheRangeOfTheHoveredName) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  const json::value hover =
      s.result("textDocument/hover", s.position_params("tb/top.sv", s.at("tb/top.sv", "driver.run", 2)));
  ASSERT_TRUE(hover.is_object()) << hover;
  EXPECT_EQ(hover.at("contents").at("kind"), "markdown");
  EXPECT_NE(std::string_view(hover.at("contents").at("value").as_string()).find("agent_driver driver"),
            std::string_view::npos)
      << hover;
  // The range covers the whole name, from its first letter to six characters on, although the
  // request pointed at its third letter.
  EXPECT_EQ(hover.at("range"), (json::object{{"start", s.at("tb/top.sv", "driver.run")},
                                             {"end", s.at("tb/top.sv", "driver.run", 6)}}));
  // Nothing to show: null, not empty contents.
  EXPECT_EQ(s.result("textDocument/hover", s.position_params("tb/top.sv", s.at("tb/top.sv", "  logic"))), nullptr);
}

TEST(HoverRequests, MacroExpansionOneLevelOrAll) {
  AgentSession s;
  ASSERT_TRUE(s.ready());
  const std::string use = "`agent_fatal(\"DRV\", \"no interface\")";
  // `all` has three states here: absent, null or a boolean. The calls below show that the first
  // two mean the same as false.
  auto expand = [&](std::uint32_t delta, std::optional<json::value> all) {
    json::object params = s.position_params("tb/agent_driver.svh", s.at("tb/agent_driver.svh", use, delta));
    if (all) params["all"] = *all;
    return s.result("zandrel/expandMacro", params);
  };
  const json::value one = expand(2, std::nullopt);
  ASSERT_TRUE(one.is_object()) << one;
  EXPECT_EQ(one.as_object().size(), 1u);
  const std::string one_text(one.at("text").as_string());
  // The body of agent_fatal uses agent_info, so after one level that inner use must still stand in
  // the text unexpanded.
  EXPECT_NE(one_text.find("`agent_info"), std::string::npos) << one_text;
  EXPECT_EQ(expand(2, json::value(nullptr)), one);
  EXPECT_EQ(expand(2, json::value(false)), one);
  // Just after the use's last character.
  EXPECT_EQ(expand(static_cast<std::uint32_t>(use.size()), std::nullopt), one);

  const json::value all = expand(2, json::value(true));
  ASSERT_TRUE(all.is_object()) << all;
  const std::string all_text(all.at("text").as_string());
  // With all levels expanded the inner agent_info is gone and its `$display` stands in its place,
  // which the next check looks for.
  EXPECT_EQ(all_text.find("`agent_info"), std::string::npos) << all_text;
  EXPECT_NE(all_text.find("$display"), std::string::npos) << all_text;

  // Outside any use: null, not an empty text.
  EXPECT_EQ(s.result("zandrel/expandMacro",
                     s.position_params("tb/agent_driver.svh", s.at("tb/agent_driver.svh", "vif.valid"))),
            nullptr);
}


// ---- Snapshots handed to a handler directly -----------------------------------------------------

// A package including its item class, both editor texts; `without_item_text`
// is the same snapshot with the item file's text gone from it and from the
// store, as for a file that was closed unsaved.
struct NavSnapshot : ::testing::Test {
  ClientSender client;
  channel::Receiver<message::Message> client_rx;
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::shared_ptr<const world::World> world;
  std::shared_ptr<const world::World> without_item_text;

  NavSnapshot() {
    auto [tx, rx] = channel::unbounded<message::Message>();
    client = std::move(tx);
    client_rx = std::move(rx);
    store->set_text("/ws/seq_pkg.sv",
                    std::make_shared<const std::string>("package seq_pkg;\n  `include \"seq_item.svh\"\nendpackage\n"), 1);
    // The id is kept because the source map is keyed by it; it is used below to take this file's
    // text out of the copy.
    const FileId item = store->set_text(
        "/ws/seq_item.svh", std::make_shared<const std::string>("class seq_item;\n  int id;\nendclass\n"), 1);
    project::Project p;
    p.root = "/ws";
    // Only the package is named. The item file becomes known through the include directive, which
    // is the link that the includers' query has to follow.
    p.invocations.emplace_back().files = {"/ws/seq_pkg.sv"};
    world = std::make_shared<const world::World>(world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", p, {}))));

    auto copy = std::make_shared<world::World>(world::plain_copy(*world));
    for (world::SharedUnit& slot : copy->units) {
      if (!slot || !slot->sources) continue;
      // The unit and its source map are shared with `world`, so both are copied before the text is
      // erased. Erasing in place would take the text from the first snapshot as well.
      auto unit = std::make_shared<world::Unit>(*slot);
      auto sources = std::make_shared<world::SourceMap>(*slot->sources);
      sources->erase(item);
      unit->sources = std::move(sources);
      slot = std::move(unit);
    }
    // Closed only after the first snapshot was built, since the build needed this text. Were the
    // store to keep it, a handler could still get the text there and the test would show nothing.
    store->close("/ws/seq_item.svh");
    without_item_text = std::move(copy);
  }

  static json::value answer_of(HandlerOutcome outcome) {
    // get_if gives null for a refusal or a failure, so these are reported here and not taken for
    // an answer.
    auto* success = std::get_if<HandlerOutcome::Success>(&outcome.outcome);
    EXPECT_NE(success, nullptr);
    // A handler that succeeded without a value gives this text and not null, so a test that
    // expects null passes only when null was really answered.
    if (success == nullptr || !success->value) return "<no value>";
    return *success->value;
  }
};

TEST_F(NavSnapshot, AFileWithoutTextAnswersNullButStillHasItsIncluders) {
  const TextDocumentPositionParams on_item{{"file:///ws/seq_item.svh"}, {1, 6}};
  // With its text the item's member is found ...
  EXPECT_EQ(answer_of(handle_definition("textDocument/definition", client, on_item, {}, world)).as_array().size(), 1u);
  // ... without it the position cannot be placed.
  EXPECT_EQ(answer_of(handle_definition("textDocument/definition", client, on_item, {}, without_item_text)), nullptr);
  EXPECT_EQ(answer_of(handle_hover("textDocument/hover", client, on_item, {}, without_item_text)), nullptr);
  EXPECT_EQ(answer_of(handle_prepare_rename("textDocument/prepareRename", client,
                                            PrepareRenameParams{on_item.text_document, on_item.position}, {},
                                            without_item_text)),
            nullptr);

  // The including directive needs no text of the included file.
  const json::value including = answer_of(handle_including_files(
      "zandrel/includingFiles", client, TextDocumentIdentifierParams{{"file:///ws/seq_item.svh"}}, {},
      without_item_text));
  ASSERT_TRUE(including.is_array()) << including;
  ASSERT_EQ(including.as_array().size(), 1u);
  EXPECT_EQ(including.at(0).at("uri"), "file:///ws/seq_pkg.sv");
  // Counted from 0: the include directive is the second line of seq_pkg.sv.
  EXPECT_EQ(including.at(0).at("range").at("start").at("line"), 1);
  // Nothing was reported to the client.
  EXPECT_NE(client_rx.try_recv().status, channel::RecvStatus::Ok);
}

// A family macro declares several sequence classes at once, each with the
// registration macro's method; a name written by a macro stands at the
// outermost macro use, so the implementations of the base's method are one
// place per derived class, all the same, and the handler passes every one on.
TEST(NavRepeats, RepeatedLocationsReachTheClientUnchanged) {
  auto [client, client_rx] = channel::unbounded<message::Message>();
  auto store = std::make_shared<vfs::Vfs>();
  // seq_family writes two classes, and seq_utils inside it writes the method of each, so the names
  // come out of two nested macros. Their place is still a single one, the use of seq_family in the
  // package.
  store->set_text("/ws/seq_macros.svh",
                  std::make_shared<const std::string>(
                      "`define seq_utils(T) \\\n"
                      "  virtual function string type_name(); return `\"T`\"; endfunction\n"
                      "`define seq_family(A, B) \\\n"
                      "  class A extends seq_base; `seq_utils(A) endclass \\\n"
                      "  class B extends seq_base; `seq_utils(B) endclass\n"),
                  1);
  store->set_text("/ws/seq_pkg.sv",
                  std::make_shared<const std::string>("`include \"seq_macros.svh\"\n"
                                                      "package seq_pkg;\n"
                                                      "  virtual class seq_base;\n"
                                                      "    virtual function string type_name();\n"
                                                      "      return \"seq_base\";\n"
                                                      "    endfunction\n"
                                                      "  endclass\n"
                                                      "  `seq_family(reset_seq, idle_seq)\n"
                                                      "endpackage\n"),
                  1);
  project::Project p;
  p.root = "/ws";
  p.invocations.emplace_back().files = {"/ws/seq_pkg.sv"};
  const auto world = std::make_shared<const world::World>(world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", p, {}))));

  HandlerOutcome outcome = handle_implementation("textDocument/implementation", client,
                                                 TextDocumentPositionParams{{"file:///ws/seq_pkg.sv"}, {3, 28}}, {},
                                                 world);
  auto* success = std::get_if<HandlerOutcome::Success>(&outcome.outcome);
  ASSERT_NE(success, nullptr);
  ASSERT_TRUE(success->value);
  const json::object family_use{{"uri", "file:///ws/seq_pkg.sv"},
                                {"range",
                                 {{"start", {{"line", 7}, {"character", 2}}},
                                  {"end", {{"line", 7}, {"character", 34}}}}}};
  // One entry for reset_seq and one for idle_seq, equal in every field. Folding equal places into
  // one would hide that two classes implement the method.
  EXPECT_EQ(*success->value, (json::array{family_use, family_use}));
}

}  // namespace
}  // namespace zandrel::server
