// The design views as JSON: parameter values over every state, origin and
// kind, design-hierarchy nodes in the record's order (the check command's
// text) and in byte order (the protocol answer), keys left out against keys
// written as null, a deep chain of nodes on a pool thread, the element found
// at a position, and the FIFO example's hierarchy against its golden text.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <tbb/task_arena.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ide/elab/elab.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "base/threads.h"
#include "server/main/main.h"
#include "server/reports/reports.h"
#include "server/reports/json_support.h"
#include "server/dispatch/spawn.h"
#include "server/check/test_support.h"

namespace zandrel::reports {
namespace {

namespace json = boost::json;
using elab::BoundParameter;
using elab::ParameterKind;
using elab::UndeterminedKind;
using elab::ValueOrigin;
using views::DesignNode;

BoundParameter design_test_param(std::string name, std::optional<std::string> value, std::optional<std::string> why,
                                 ParameterKind kind, std::optional<UndeterminedKind> state, ValueOrigin origin) {
  return BoundParameter{std::move(name), std::move(value), std::move(why), kind, state, origin};
}

// The compact protocol text of a value: keys sorted as every answer writes them.
std::string design_test_wire(json::value value) {
  Result<json::value> written = server::write_result(std::move(value));
  if (!written) return "write failed: " + written.error();
  return json::serialize(*written);
}

// Pretty text of one node and of a list of nodes, as the check command prints them.
std::string design_test_text(const DesignNode& node) {
  TextWriter writer;
  symbol_node_to_json(writer, node);
  return writer.take();
}

std::string design_test_entry(const std::vector<DesignNode>& nodes) {
  TextWriter writer;
  symbol_entry(writer, nodes);
  return writer.take();
}

// ---- Parameter values ----

TEST(ParamValueJson, EveryStateAndOriginHasItsText) {
  struct State {
    std::optional<UndeterminedKind> state;
    const char* text;
  };
  const State states[] = {{std::nullopt, "evaluated"},
                          {UndeterminedKind::Missing, "unresolved"},
                          {UndeterminedKind::Reason, "unsupported"},
                          {UndeterminedKind::Cycle, "invalid"},
                          {UndeterminedKind::Stopped, "incomplete"}};
  struct Origin {
    ValueOrigin origin;
    const char* text;
  };
  const Origin origins[] = {{ValueOrigin::Default, "default"},
                            {ValueOrigin::Override, "override"},
                            {ValueOrigin::Defparam, "defparam"},
                            {ValueOrigin::Local, "local"}};
  for (const State& s : states) {
    for (const Origin& o : origins) {
      SCOPED_TRACE(std::string(s.text) + " " + o.text);
      // An evaluated parameter has a value and no reason; the others the reverse.
      const bool evaluated = !s.state.has_value();
      const BoundParameter p =
          design_test_param("Depth", evaluated ? std::optional<std::string>("16") : std::nullopt,
                            evaluated ? std::nullopt : std::optional<std::string>("no value for DEPTH"),
                            ParameterKind::Parameter, s.state, o.origin);
      const Result<json::object> value = parameter_value_to_value(p);
      ASSERT_TRUE(value);
      const std::string middle = evaluated ? std::string(R"("value":"16","state":"evaluated")")
                                           : std::string(R"("state":")") + s.text + R"(","why":"no value for DEPTH")";
      EXPECT_EQ(json::serialize(*value),
                std::string(R"({"name":"Depth",)") + middle + R"(,"origin":")" + o.text + R"(","kind":"parameter"})");
      const std::string wire_value =
          evaluated ? std::string(R"("state":"evaluated","value":"16"})")
                    : std::string(R"("state":")") + s.text + R"(","why":"no value for DEPTH"})";
      EXPECT_EQ(design_test_wire(*value),
                std::string(R"({"kind":"parameter","name":"Depth","origin":")") + o.text + R"(",)" + wire_value);
    }
  }
}

TEST(ParamValueJson, AbsentValueAndReasonLeaveTheirKeysOut) {
  struct Case {
    const char* name;
    BoundParameter param;
    std::vector<std::string> keys;  // in the record's order
    const char* kind;
  };
  const Case cases[] = {
      {"type parameter with a value",
       design_test_param("T", "logic [7:0]", std::nullopt, ParameterKind::Type, std::nullopt, ValueOrigin::Override),
       {"name", "value", "state", "origin", "kind"}, "type"},
      {"localparam without value or reason",
       design_test_param("AddrWidth", std::nullopt, std::nullopt, ParameterKind::Localparam,
                         UndeterminedKind::Stopped, ValueOrigin::Local),
       {"name", "state", "origin", "kind"}, "localparam"},
      // The writer writes what the record holds, also both texts at once.
      {"value and reason",
       design_test_param("W", "8", "clamped", ParameterKind::Parameter, std::nullopt, ValueOrigin::Defparam),
       {"name", "value", "state", "why", "origin", "kind"}, "parameter"},
      // An empty text is a present text.
      {"empty value",
       design_test_param("S", "", std::nullopt, ParameterKind::Parameter, std::nullopt, ValueOrigin::Default),
       {"name", "value", "state", "origin", "kind"}, "parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<json::object> value = parameter_value_to_value(c.param);
    ASSERT_TRUE(value);
    EXPECT_EQ(object_keys(*value), c.keys);
    EXPECT_EQ(value->at("kind").as_string(), c.kind);
    for (const json::key_value_pair& member : *value) EXPECT_FALSE(member.value().is_null()) << member.key();
  }
}

TEST(ParamValueJson, ParamsMemberWritesEachObjectInTheRecordOrder) {
  const std::vector<BoundParameter> params{
      design_test_param("Depth", "16", std::nullopt, ParameterKind::Parameter, std::nullopt, ValueOrigin::Override),
      design_test_param("item_t", std::nullopt, "depends on \"cfg\"", ParameterKind::Type, UndeterminedKind::Cycle,
                        ValueOrigin::Default)};
  TextWriter writer;
  writer.open_object();
  writer.text_member("name", "dut");
  params_member(writer, "params", params);
  params_member(writer, "none", {});
  writer.close_object();
  EXPECT_EQ(writer.text(),
            "{\n"
            "  \"name\": \"dut\",\n"
            "  \"params\": [\n"
            "    {\n"
            "      \"name\": \"Depth\",\n"
            "      \"value\": \"16\",\n"
            "      \"state\": \"evaluated\",\n"
            "      \"origin\": \"override\",\n"
            "      \"kind\": \"parameter\"\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"item_t\",\n"
            "      \"state\": \"invalid\",\n"
            "      \"why\": \"depends on \\\"cfg\\\"\",\n"
            "      \"origin\": \"default\",\n"
            "      \"kind\": \"type\"\n"
            "    }\n"
            "  ],\n"
            "  \"none\": []\n"
            "}");
}

// ---- Design-hierarchy nodes ----

// A node holding every key: an instance of an array under a generate
// condition, added by a bind directive, cut by the node budget.
DesignNode design_test_full_node() {
  DesignNode leaf;
  leaf.name = "g_lane";
  leaf.kind = "generate";
  DesignNode node;
  node.name = "u_core[1]";
  node.definition = "core";
  node.kind = "module";
  node.uri = "file:///ws/rtl/top.sv";
  node.line = 12;
  node.character = 4;
  node.def_uri = "file:///ws/rtl/core.sv";
  node.def_line = 2;
  node.children = {leaf};
  node.truncated = true;
  node.dup = 2;
  node.params = {
      design_test_param("Width", "8", std::nullopt, ParameterKind::Parameter, std::nullopt, ValueOrigin::Override)};
  node.presence = "when EnCore";
  node.array = "u_core[0:3]";
  node.bound = "bind_top.sv:3";
  node.cut = "nodes";
  node.deferred = 7;  // a walk placeholder: never written
  return node;
}

TEST(SymbolNodeJson, FullNodeInTheRecordOrderAndTheWireOrder) {
  const DesignNode node = design_test_full_node();
  const Result<json::object> value = symbol_node_to_value(node);
  ASSERT_TRUE(value);
  EXPECT_EQ(object_keys(*value),
            (std::vector<std::string>{"name", "definition", "kind", "uri", "line", "character", "def_uri", "def_line",
                                      "children", "truncated", "dup", "params", "presence", "array", "bound", "cut"}));
  // The protocol answer: def_line, def_uri, definition; params before presence.
  EXPECT_EQ(design_test_wire(*value),
            R"j({"array":"u_core[0:3]","bound":"bind_top.sv:3","character":4,)j"
            R"j("children":[{"character":0,"children":[],"def_line":0,"def_uri":null,"definition":"","kind":"generate",)j"
            R"j("line":0,"name":"g_lane","truncated":false,"uri":null}],)j"
            R"j("cut":"nodes","def_line":2,"def_uri":"file:///ws/rtl/core.sv","definition":"core","dup":2,)j"
            R"j("kind":"module","line":12,"name":"u_core[1]",)j"
            R"j("params":[{"kind":"parameter","name":"Width","origin":"override","state":"evaluated","value":"8"}],)j"
            R"j("presence":"when EnCore","truncated":true,"uri":"file:///ws/rtl/top.sv"})j");
  // The check command's text: the record's order at every level.
  EXPECT_EQ(design_test_text(node),
            "{\n"
            "  \"name\": \"u_core[1]\",\n"
            "  \"definition\": \"core\",\n"
            "  \"kind\": \"module\",\n"
            "  \"uri\": \"file:///ws/rtl/top.sv\",\n"
            "  \"line\": 12,\n"
            "  \"character\": 4,\n"
            "  \"def_uri\": \"file:///ws/rtl/core.sv\",\n"
            "  \"def_line\": 2,\n"
            "  \"children\": [\n"
            "    {\n"
            "      \"name\": \"g_lane\",\n"
            "      \"definition\": \"\",\n"
            "      \"kind\": \"generate\",\n"
            "      \"uri\": null,\n"
            "      \"line\": 0,\n"
            "      \"character\": 0,\n"
            "      \"def_uri\": null,\n"
            "      \"def_line\": 0,\n"
            "      \"children\": [],\n"
            "      \"truncated\": false\n"
            "    }\n"
            "  ],\n"
            "  \"truncated\": true,\n"
            "  \"dup\": 2,\n"
            "  \"params\": [\n"
            "    {\n"
            "      \"name\": \"Width\",\n"
            "      \"value\": \"8\",\n"
            "      \"state\": \"evaluated\",\n"
            "      \"origin\": \"override\",\n"
            "      \"kind\": \"parameter\"\n"
            "    }\n"
            "  ],\n"
            "  \"presence\": \"when EnCore\",\n"
            "  \"array\": \"u_core[0:3]\",\n"
            "  \"bound\": \"bind_top.sv:3\",\n"
            "  \"cut\": \"nodes\"\n"
            "}");
}

// Each optional key alone: present exactly when the record holds it, in
// both forms, and the two forms parse back to the same value.
TEST(SymbolNodeJson, BothFormsLeaveOutAndNullTheSameKeys) {
  struct Case {
    const char* name;
    void (*fill)(DesignNode&);
    std::vector<std::string> extra;  // keys beyond the ten always written
  };
  const Case cases[] = {
      {"bare", [](DesignNode&) {}, {}},
      {"dup", [](DesignNode& n) { n.dup = 3; }, {"dup"}},
      {"params",
       [](DesignNode& n) {
         n.params = {design_test_param("N", std::nullopt, "no value for N", ParameterKind::Parameter,
                                       UndeterminedKind::Missing, ValueOrigin::Default)};
       },
       {"params"}},
      {"presence", [](DesignNode& n) { n.presence = "if (UseFast)"; }, {"presence"}},
      {"array", [](DesignNode& n) { n.array = "lanes[4]"; }, {"array"}},
      {"bound", [](DesignNode& n) { n.bound = "binds.sv:9"; }, {"bound"}},
      {"cut by the producer", [](DesignNode& n) { n.truncated = true; n.cut = "recursion"; }, {"cut"}},
      // Truncated without a cut text: the fill-in is the producer's, nothing is invented here.
      {"truncated without cut", [](DesignNode& n) { n.truncated = true; }, {}},
      // Empty texts are present texts.
      {"empty presence and cut", [](DesignNode& n) { n.presence = ""; n.cut = ""; }, {"presence", "cut"}},
  };
  const std::vector<std::string> always{"name", "definition", "kind", "uri", "line", "character",
                                        "def_uri", "def_line", "children", "truncated"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesignNode node;
    node.name = "u_mem";
    node.definition = "ram";
    node.kind = "module";
    c.fill(node);
    const Result<json::object> value = symbol_node_to_value(node);
    ASSERT_TRUE(value);
    std::vector<std::string> keys = always;
    keys.insert(keys.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(object_keys(*value), keys);
    EXPECT_TRUE(value->at("uri").is_null());
    EXPECT_TRUE(value->at("def_uri").is_null());
    EXPECT_TRUE(value->at("children").as_array().empty());

    const std::string text = design_test_text(node);
    EXPECT_NE(text.find("\n  \"uri\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"def_uri\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"children\": [],\n"), std::string::npos);
    // Parsed back, the text has the value's keys in the same order, and the
    // wire text parses to the same value.
    const json::value from_text = json::parse(text);
    EXPECT_EQ(object_keys(from_text.as_object()), keys);
    EXPECT_EQ(from_text, json::value(*value));
    EXPECT_EQ(json::parse(design_test_wire(*value)), from_text);
  }
}

TEST(SymbolNodeJson, ListsKeepTheirOrderAtEveryLevel) {
  EXPECT_EQ(design_test_entry({}), "[]");
  ASSERT_TRUE(symbol_node_to_value(std::vector<DesignNode>{}));
  EXPECT_TRUE(symbol_node_to_value(std::vector<DesignNode>{})->empty());

  DesignNode top;
  top.name = "tb";
  top.definition = "tb";
  top.kind = "module";
  top.uri = "file:///ws/tb.sv";
  for (const char* name : {"u_b", "u_a", "u_c"}) {
    DesignNode child;
    child.name = name;
    child.definition = "leaf";
    child.kind = "module";
    DesignNode inner;
    inner.name = std::string(name) + "_inner";
    inner.kind = "unresolved";
    child.children.push_back(std::move(inner));
    top.children.push_back(std::move(child));
  }
  DesignNode other = top;
  other.name = "tb2";
  other.children.pop_back();
  const std::vector<DesignNode> tops{top, other};

  const Result<json::array> values = symbol_node_to_value(tops);
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  for (std::size_t i = 0; i < tops.size(); ++i) {
    const Result<json::object> one = symbol_node_to_value(tops[i]);
    ASSERT_TRUE(one);
    EXPECT_EQ((*values)[i], json::value(*one)) << i;
  }
  const json::array& children = (*values)[0].at("children").as_array();
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0].at("name"), "u_b");
  EXPECT_EQ(children[1].at("name"), "u_a");
  EXPECT_EQ(children[2].at("name"), "u_c");
  EXPECT_EQ(children[1].at("children").at(0).at("name"), "u_a_inner");
  EXPECT_EQ((*values)[1].at("children").as_array().size(), 2u);

  // The text of the list is an array of the nodes' texts, each a level deeper.
  const std::string text = design_test_entry(tops);
  EXPECT_EQ(json::parse(text), json::value(*values));
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"name\": \"tb\",\n"));
  EXPECT_NE(text.find("\n            \"name\": \"u_a_inner\",\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  }\n]"));
}

// Runs `body` on a thread of the shared worker pool (with the pool's stack
// size), never on the calling thread, and waits for it.
void design_test_on_pool(const std::function<void()>& body) {
  main::configure_worker_pool();
  tbb::task_arena arena(2, 0);  // no slot for the calling thread
  std::promise<bool> done;
  arena.enqueue([&] {
    try {
      const bool main_thread = threads::is_main_thread();
      body();
      done.set_value(main_thread);
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  EXPECT_FALSE(done.get_future().get()) << "ran on the main thread";
}

TEST(SymbolNodeJson, DeepChainWritesBothFormsOnAPoolThread) {
  constexpr std::size_t kDepth = 2000;
  design_test_on_pool([&] {
    // Built from the bottom up: a node per level, each the only child of the one above.
    DesignNode chain;
    chain.name = "n" + std::to_string(kDepth - 1);
    chain.kind = "module";
    for (std::size_t level = kDepth - 1; level-- > 0;) {
      DesignNode above;
      above.name = "n" + std::to_string(level);
      above.kind = "module";
      above.children.push_back(std::move(chain));
      chain = std::move(above);
    }

    // The protocol answer: the chain whole, every level in byte order. (The
    // deep value is walked here rather than compared whole: Boost.JSON's own
    // comparison and serializer are slow at this depth.)
    Result<json::object> value = symbol_node_to_value(chain);
    ASSERT_TRUE(value);
    const Result<json::value> wire = server::write_result(json::value(std::move(*value)));
    ASSERT_TRUE(wire) << wire.error();
    const std::vector<std::string> sorted{"character", "children", "def_line", "def_uri", "definition",
                                          "kind",      "line",     "name",     "truncated", "uri"};
    std::size_t depth = 0;
    const json::object* at = &wire->as_object();
    while (at != nullptr) {
      EXPECT_EQ(object_keys(*at), sorted) << depth;
      EXPECT_EQ(at->at("name").as_string(), "n" + std::to_string(depth));
      ++depth;
      const json::array& children = at->at("children").as_array();
      at = children.empty() ? nullptr : &children[0].as_object();
    }
    EXPECT_EQ(depth, kDepth);

    // The pretty text is too large to parse back cheaply (the indentation
    // grows with the depth): every node's name stands on its own line, two
    // levels (object, children) deeper than its parent's, and the brackets
    // balance.
    const std::string text = design_test_text(chain);
    std::size_t names = 0;
    std::ptrdiff_t open = 0;
    for (std::size_t at_line = 0; at_line < text.size();) {
      const std::size_t end = std::min(text.find('\n', at_line), text.size());
      const std::string_view line(text.data() + at_line, end - at_line);
      const std::size_t indent = line.find_first_not_of(' ');
      if (line.substr(indent).starts_with("\"name\": ")) {
        EXPECT_EQ(indent, 4 * names + 2) << line.substr(indent);
        EXPECT_EQ(line.substr(indent), "\"name\": \"n" + std::to_string(names) + "\",");
        ++names;
      }
      for (const char c : line.substr(indent)) {
        if (c == '{' || c == '[') ++open;
        if (c == '}' || c == ']') --open;
      }
      at_line = end + 1;
    }
    EXPECT_EQ(names, kDepth);
    EXPECT_EQ(open, 0);
    EXPECT_TRUE(text.ends_with("\n  ],\n  \"truncated\": false\n}"));
  });
}

// ---- Located element ----

TEST(LocatedJson, KindOnlyWhenTheClassHasOne) {
  struct Case {
    views::UvmClassInfo info;
    std::vector<std::string> keys;
    const char* wire;
  };
  const Case cases[] = {
      {{"bus_driver", "file:///ws/bus_agent_pkg.sv", "component"},
       {"name", "uri", "kind"},
       R"({"kind":"component","name":"bus_driver","uri":"file:///ws/bus_agent_pkg.sv"})"},
      {{"bus_item", "file:///ws/bus_item.svh", "object"},
       {"name", "uri", "kind"},
       R"({"kind":"object","name":"bus_item","uri":"file:///ws/bus_item.svh"})"},
      {{"helper", "file:///ws/util.sv", std::nullopt}, {"name", "uri"},
       R"({"name":"helper","uri":"file:///ws/util.sv"})"},
      {{"uvm_report_object", std::nullopt, std::nullopt}, {"name", "uri"}, R"({"name":"uvm_report_object","uri":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.name);
    const Result<json::object> value = located_to_json(c.info);
    ASSERT_TRUE(value);
    EXPECT_EQ(object_keys(*value), c.keys);
    EXPECT_EQ(design_test_wire(*value), c.wire);
  }
}

// ---- The FIFO example ----

TEST(DesignViewsJson, FifoHierarchyMatchesItsGoldenText) {
  const std::string root =
      std::filesystem::canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const views::DesignTree tree = views::design_hierarchy(w, std::nullopt, views::query_with(views::kHierarchyLimits));
  ASSERT_FALSE(tree.tops.empty());

  const Result<json::array> value = symbol_node_to_value(tree.tops);
  ASSERT_TRUE(value);
  const Result<json::value> wire = server::write_result(json::value(*value));
  ASSERT_TRUE(wire) << wire.error();

  const std::string text = design_test_entry(tree.tops);
  EXPECT_EQ(json::parse(text), *wire);
  EXPECT_EQ(check::with_root_placeholder(text + "\n", ide::file_url(root), "$ROOT_URL"),
            check::fixture_text("check/golden/fifo_design_hierarchy.json"));

  // The design element around a place in the FIFO's body: a module has no kind.
  const FileId file = *store->lookup(root + "/rtl/sync_fifo.sv");
  const std::string& source = *world::source_file(w, file)->text;
  const views::UvmLocation place =
      views::locate_uvm_class(w, file, static_cast<std::uint32_t>(source.find("word_t mem")));
  ASSERT_TRUE(place.design);
  const Result<json::object> located = located_to_json(*place.design);
  ASSERT_TRUE(located);
  EXPECT_EQ(check::with_root_placeholder(design_test_wire(*located), ide::file_url(root), "$ROOT_URL"),
            R"({"name":"sync_fifo","uri":"$ROOT_URL/rtl/sync_fifo.sv"})");
}

}  // namespace
}  // namespace zandrel::reports
