// The UVM view records as JSON: which keys each record always writes, which
// it writes as null and which it leaves out, the record order of the keys
// and the sorted wire order, nested entries, a deep component chain on a
// pool thread, and the real answers over the FIFO example and a small UVM
// testbench.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <tbb/task_arena.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/tlm/fixture.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "base/threads.h"
#include "server/main/main.h"
#include "server/reports/json_support.h"
#include "server/reports/reports.h"
#include "server/dispatch/spawn.h"

namespace zandrel::reports {
namespace {

namespace json = boost::json;

// The value as the protocol sends it: through the response writer, then
// serialized.
std::string uvm_wire(json::value value) {
  Result<json::value> written = server::write_result(std::move(value));
  // A failure is returned as text, so the comparison in the calling test fails and prints the
  // reason, where dereferencing the empty result would lose it.
  if (!written) return "write failed: " + written.error();
  return json::serialize(*written);
}

template <class T>
T uvm_ok(Result<T> result) {
  // This has to be an EXPECT: an ASSERT returns without a value, which a function returning T
  // cannot do. On an error the test is marked as failed and goes on with an empty T, so T must be
  // default constructible.
  EXPECT_TRUE(result.ok());
  if (!result) return T{};
  return std::move(*result);
}

// The four texts have the same type, so a swapped pair would compile; the order is name, path,
// class, kind. What is not passed keeps its initial value, which on the wire means a null uri and
// def_uri, lines of 0, no children and truncated false.
views::ComponentNode uvm_node(std::string name, std::string path, std::string cls, std::string kind) {
  views::ComponentNode node;
  node.name = std::move(name);
  node.path = std::move(path);
  node.class_name = std::move(cls);
  node.kind = std::move(kind);
  return node;
}

TEST(ComponentNodeJson, PlainNodeHasTheElevenKeys) {
  views::ComponentNode node = uvm_node("drv", "uvm_test_top.env.agent.drv", "bus_driver", "driver");
  node.uri = "file:///ws/tb/bus_agent.svh";
  node.line = 41;
  node.character = 6;
  // The definition has a line but no uri. The expected text has "def_line":12 beside
  // "def_uri":null, so the two are written independently.
  node.def_line = 12;
  // What the server keeps for itself never reaches the client.
  node.name_format = "drv_%0d";
  node.factory_path = "uvm_test_top.env.agent.drv";
  node.requested_class_name = "bus_driver";
  node.path_exact = true;
  node.by_factory = true;
  const json::object object = uvm_ok(component_node_to_json(node));
  // The record order, with name and path first, is checked apart from the wire text below, where
  // the same eleven keys are sorted.
  EXPECT_EQ(object_keys(object), (std::vector<std::string>{"name", "path", "class", "kind", "uri", "line", "character",
                                                            "def_uri", "def_line", "children", "truncated"}));
  EXPECT_EQ(uvm_wire(object),
            R"j({"character":6,"children":[],"class":"bus_driver","def_line":12,"def_uri":null,"kind":"driver",)j"
            R"j("line":41,"name":"drv","path":"uvm_test_top.env.agent.drv","truncated":false,)j"
            R"j("uri":"file:///ws/tb/bus_agent.svh"})j");
}

TEST(ComponentNodeJson, PortsHiddenAndObjectOnlyWhenSet) {
  struct Case {
    std::uint32_t ports_hidden;
    bool object;
    const char* ports_text;   // nullptr: no key
    const char* object_text;  // nullptr: no key
  };
  // All four combinations of the two members, so that neither can depend on the other. Zero hidden
  // ports and a false object flag mean no key, not a key holding 0 or false.
  const Case cases[] = {
      {0, false, nullptr, nullptr},
      {3, false, "3", nullptr},
      {0, true, nullptr, "true"},
      {1, true, "1", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ports_hidden) + (c.object ? " object" : " component"));
    views::ComponentNode node = uvm_node("cfg", "uvm_test_top.cfg", "bus_cfg", "component");
    node.ports_hidden = c.ports_hidden;
    node.object = c.object;
    const json::object object = uvm_ok(component_node_to_json(node));
    // The size catches stray keys that the lookups below would miss. With one hidden port and the
    // flag set the sum is 11 + 1 + 1 = 13.
    EXPECT_EQ(object.size(), 11u + (c.ports_text ? 1 : 0) + (c.object_text ? 1 : 0));
    // Comparing the serialized form also checks the type: a count written as text would come out
    // as "3" in quotes.
    if (c.ports_text) EXPECT_EQ(json::serialize(object.at("ports_hidden")), c.ports_text);
    else EXPECT_FALSE(object.contains("ports_hidden"));
    if (c.object_text) EXPECT_EQ(json::serialize(object.at("object")), c.object_text);
    else EXPECT_FALSE(object.contains("object"));
  }
}

// A node with every optional member: the record order in memory, the sorted
// order on the wire, and each nested entry converted in place.
TEST(ComponentNodeJson, EveryKeyInRecordOrderAndSortedOnTheWire) {
  // The %0d in the name and path is data. It must reach the wire unchanged, so the writers may not
  // treat these texts as formats.
  views::ComponentNode node = uvm_node("agent_%0d", "uvm_test_top.env.agent_%0d", "bus_agent", "agent");
  node.uri = "file:///ws/tb/bus_env.svh";
  node.line = 30;
  node.character = 8;
  node.def_uri = "file:///ws/tb/bus_agent.svh";
  node.def_line = 4;
  node.children.push_back(uvm_node("mon", "uvm_test_top.env.agent_%0d.mon", "bus_monitor", "monitor"));
  node.truncated = true;
  node.dup = 2;
  // The second list is empty and must stay in place as [], so that the number of lists and their
  // positions are kept.
  node.conditions = {{"cfg.active", "!(cfg.slow)"}, {}};
  // The count is a text, not a number, and stands in quotes on the wire.
  node.count = "4";
  node.loops = {"for (int i = 0; i < 4; i++)"};
  // Has neither a uri nor a def_uri nor conditions. On the wire the two uris are null and
  // conditions is an empty array, where a component with no conditions has no such key.
  views::ClassRef alternative;
  alternative.class_name = "bus_fast_agent";
  alternative.line = 31;
  alternative.character = 10;
  alternative.def_line = 9;
  node.alternatives = {alternative};
  node.ports_hidden = 2;
  node.connection = "ap -> sb.exp";
  views::OverrideEntry override_entry;
  override_entry.from = "bus_agent";
  override_entry.to = "bus_fast_agent";
  override_entry.instance = true;
  override_entry.path = "uvm_test_top.env.*";
  override_entry.set_in = "bus_fast_test::build_phase";
  override_entry.uri = "file:///ws/tb/bus_tests.svh";
  override_entry.line = 50;
  override_entry.applied = true;
  // The call span is set here but has no counterpart in the expected text: it stays out of the
  // JSON.
  override_entry.call = Span{1, 10, 20};
  node.overrides = {override_entry};
  node.object = true;
  // The fields are given in the order target, phase, conditions, path flag. The conditions are
  // empty and so the entry on the wire has just on, path and phase.
  node.starts = {views::StartEntry{"uvm_test_top.env.agent_%0d.sqr", "main_phase", {}, true}};
  node.allocated = "new";
  node.notes = {"created in a \"loop\""};

  const json::object object = uvm_ok(component_node_to_json(node));
  // The eleven fixed keys come first and the twelve optional ones after them, so a node without
  // the optional ones has a prefix of this list.
  EXPECT_EQ(object_keys(object),
            (std::vector<std::string>{"name", "path", "class", "kind", "uri", "line", "character", "def_uri", "def_line",
                                      "children", "truncated", "dup", "conditions", "count", "loops", "alternatives",
                                      "ports_hidden", "connection", "overrides", "object", "starts", "allocated",
                                      "notes"}));
  // The raw strings need the delimiter j because the text itself holds a parenthesis followed by a
  // quote, in !(cfg.slow)", which would end a plain raw string early. The nested child shows the
  // eleven keys of a node with nothing optional set.
  EXPECT_EQ(uvm_wire(object),
            R"j({"allocated":"new",)j"
            R"j("alternatives":[{"character":10,"class":"bus_fast_agent","conditions":[],"def_line":9,"def_uri":null,)j"
            R"j("line":31,"uri":null}],)j"
            R"j("character":8,)j"
            R"j("children":[{"character":0,"children":[],"class":"bus_monitor","def_line":0,"def_uri":null,)j"
            R"j("kind":"monitor","line":0,"name":"mon","path":"uvm_test_top.env.agent_%0d.mon","truncated":false,)j"
            R"j("uri":null}],)j"
            R"j("class":"bus_agent","conditions":[["cfg.active","!(cfg.slow)"],[]],"connection":"ap -> sb.exp",)j"
            R"j("count":"4","def_line":4,"def_uri":"file:///ws/tb/bus_agent.svh","dup":2,"kind":"agent","line":30,)j"
            R"j("loops":["for (int i = 0; i < 4; i++)"],"name":"agent_%0d","notes":["created in a \"loop\""],)j"
            R"j("object":true,)j"
            R"j("overrides":[{"applied":true,"from":"bus_agent","instance":true,"line":50,"path":"uvm_test_top.env.*",)j"
            R"j("set_in":"bus_fast_test::build_phase","to":"bus_fast_agent","uri":"file:///ws/tb/bus_tests.svh"}],)j"
            R"j("path":"uvm_test_top.env.agent_%0d","ports_hidden":2,)j"
            R"j("starts":[{"on":"uvm_test_top.env.agent_%0d.sqr","path":true,"phase":"main_phase"}],)j"
            R"j("truncated":true,"uri":"file:///ws/tb/bus_env.svh"})j");
}

// `conditions` is left out when empty everywhere but in a class reference,
// which always writes it; an empty inner list stays "[]".
TEST(ConditionsJson, LeftOutWhenEmptyExceptInAClassReference) {
  const views::ConditionSets filled = {{"mode == FAST"}, {}, {"a", "!(b)"}};
  // Has to outlive the cases, which keep only the pointer from c_str() to it.
  const std::string filled_text = R"j([["mode == FAST"],[],["a","!(b)"]])j";
  struct Case {
    const char* record;
    views::ConditionSets sets;
    const char* expected;  // nullptr: no key
  };
  // The last two cases hold one list that is itself empty. That is not the same as no lists: the
  // size is 1, so the key is written, as [[]], for a component as well as for a class reference.
  const Case cases[] = {
      {"component", {}, nullptr},   {"component", filled, filled_text.c_str()},
      {"start", {}, nullptr},       {"start", filled, filled_text.c_str()},
      {"override", {}, nullptr},    {"override", filled, filled_text.c_str()},
      {"class", {}, "[]"},          {"class", filled, filled_text.c_str()},
      {"class", {{}}, "[[]]"},      {"component", {{}}, "[[]]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.record) + " with " + std::to_string(c.sets.size()) + " lists");
    const std::string record = c.record;
    json::object object;
    // The record name picks the writer, and a name that is none of the first three falls through
    // to the class reference. A new kind of record needs a branch of its own before that last one.
    if (record == "component") {
      views::ComponentNode node = uvm_node("env", "uvm_test_top.env", "bus_env", "env");
      node.conditions = c.sets;
      object = uvm_ok(component_node_to_json(node));
    } else if (record == "start") {
      object = uvm_ok(start_entry_to_json(views::StartEntry{"sqr", "run_phase", c.sets, false}));
    } else if (record == "override") {
      views::OverrideEntry entry;
      entry.conditions = c.sets;
      object = uvm_ok(override_entry_to_json(entry));
    } else {
      views::ClassRef entry;
      entry.conditions = c.sets;
      object = uvm_ok(class_ref_to_json(entry));
    }
    // A null expectation means that the key must be missing, which is stricter than accepting a
    // null or an empty array under it.
    if (c.expected) EXPECT_EQ(json::serialize(object.at("conditions")), c.expected);
    else EXPECT_FALSE(object.contains("conditions"));
  }
}

TEST(EntryJson, StartOverrideAndClassReferenceKeys) {
  // A type override set without an instance path and without a location.
  views::OverrideEntry type_override;
  type_override.from = "bus_driver";
  type_override.to = "bus_slow_driver";
  type_override.set_in = "bus_slow_test::build_phase";
  type_override.line = 22;
  const json::object type_object = uvm_ok(override_entry_to_json(type_override));
  // Without an instance path the path key is left out, while the missing uri stays as null;
  // conditions is left out as well. The full override in the test above shows where path goes,
  // between from and to and set_in on the wire by sorting alone.
  EXPECT_EQ(object_keys(type_object),
            (std::vector<std::string>{"from", "to", "instance", "set_in", "uri", "line", "applied"}));
  EXPECT_EQ(uvm_wire(type_object),
            R"j({"applied":false,"from":"bus_driver","instance":false,"line":22,"set_in":"bus_slow_test::build_phase",)j"
            R"j("to":"bus_slow_driver","uri":null})j");

  const views::StartEntry start{"env.agent.sqr", "run_phase", {{"cfg.active"}}, false};
  const json::object start_object = uvm_ok(start_entry_to_json(start));
  // The flag is called path here and is a boolean, unlike the path text of a component or an
  // override. It comes second in the JSON though it is the last field of the record.
  EXPECT_EQ(object_keys(start_object), (std::vector<std::string>{"on", "path", "phase", "conditions"}));
  EXPECT_EQ(uvm_wire(start_object), R"j({"conditions":[["cfg.active"]],"on":"env.agent.sqr","path":false,"phase":"run_phase"})j");

  views::ClassRef ref;
  ref.class_name = "bus_slow_driver";
  ref.uri = "file:///ws/tb/bus_agent.svh";
  ref.def_uri = "file:///ws/tb/bus_driver.svh";
  ref.line = 7;
  ref.character = 2;
  ref.def_line = 3;
  const json::object ref_object = uvm_ok(class_ref_to_json(ref));
  // A class reference has one fixed set of seven keys, with conditions at the end even when there
  // are none.
  EXPECT_EQ(object_keys(ref_object),
            (std::vector<std::string>{"class", "uri", "line", "character", "def_uri", "def_line", "conditions"}));
  EXPECT_EQ(uvm_wire(ref_object),
            R"j({"character":2,"class":"bus_slow_driver","conditions":[],"def_line":3,)j"
            R"j("def_uri":"file:///ws/tb/bus_driver.svh","line":7,"uri":"file:///ws/tb/bus_agent.svh"})j");

  // The list forms keep the order they are given.
  views::OverrideEntry second = type_override;
  // A copy that differs in from only, which is what the two checks on the order read.
  second.from = "bus_monitor";
  const json::array overrides = uvm_ok(override_entries_to_json({type_override, second}));
  ASSERT_EQ(overrides.size(), 2u);
  EXPECT_EQ(overrides[0].at("from"), "bus_driver");
  EXPECT_EQ(overrides[1].at("from"), "bus_monitor");
  EXPECT_TRUE(uvm_ok(start_entries_to_json({})).empty());
  // The same reference given twice gives two entries: the list writer does not drop duplicates.
  EXPECT_EQ(uvm_ok(class_refs_to_json({ref, ref})).size(), 2u);
}

TEST(ComponentLookupJson, UnknownTestIsNullForAKnownTest) {
  struct Case {
    const char* name;
    std::optional<std::string> uri;
    std::optional<std::string> unknown_test;
    bool incomplete;
    const char* expected;
  };
  // The two cases share all but three fields, so the differences in the text are the uri, the
  // unknown test and the incomplete flag. The unknown_test key is there in both, with null meaning
  // that the test was known.
  const Case cases[] = {
      {"known test", "file:///ws/tb/bus_agent.svh", std::nullopt, false,
       R"j({"class":"bus_driver","incomplete":false,"line":12,"matched":4,"names":["bus_fast_test","env","agent","drv"],)j"
       R"j("segments":4,"test":"bus_fast_test","unknown_test":null,"uri":"file:///ws/tb/bus_agent.svh"})j"},
      {"unknown test, class without a file", std::nullopt, "no_such_test", true,
       R"j({"class":"bus_driver","incomplete":true,"line":12,"matched":4,"names":["bus_fast_test","env","agent","drv"],)j"
       R"j("segments":4,"test":"bus_fast_test","unknown_test":"no_such_test","uri":null})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    views::ComponentLookup lookup;
    lookup.test = "bus_fast_test";
    lookup.names = {"bus_fast_test", "env", "agent", "drv"};
    lookup.matched = 4;
    lookup.segments = 4;
    lookup.class_name = "bus_driver";
    lookup.uri = c.uri;
    lookup.line = 12;
    lookup.unknown_test = c.unknown_test;
    lookup.incomplete = c.incomplete;
    const json::object object = uvm_ok(component_lookup_to_json(lookup));
    EXPECT_EQ(object_keys(object), (std::vector<std::string>{"test", "names", "matched", "segments", "class", "uri",
                                                              "line", "unknown_test", "incomplete"}));
    EXPECT_EQ(uvm_wire(object), c.expected);
  }
  // Counts beyond 32 bits stay whole.
  views::ComponentLookup big;
  // Two to the power of 40 is 1099511627776, well past the 32-bit limit of 4294967295. A cut to 32
  // bits would leave 0.
  big.segments = std::uint64_t{1} << 40;
  // as_uint64 throws unless the value is stored as an unsigned 64-bit number, so the check covers
  // the stored kind as well as the amount.
  EXPECT_EQ(uvm_ok(component_lookup_to_json(big)).at("segments").as_uint64(), std::uint64_t{1} << 40);
  EXPECT_EQ(uvm_ok(component_lookup_to_json(big)).at("names"), json::array());
}

TEST(VerificationHierarchyJson, HintLeftOutTestAndConfiguredNull) {
  views::VerificationHierarchy empty;
  // The callers' own fields are not written.
  empty.stop = "nodes";
  empty.matches = 7;
  const json::object empty_object = uvm_ok(verification_hierarchy_to_json(empty));
  // The test and configured keys are written even without a value, as null on the wire, while hint
  // has no key at all. With a hint set, as below, it comes last in the record.
  EXPECT_EQ(object_keys(empty_object), (std::vector<std::string>{"test", "configured", "tests", "roots"}));
  EXPECT_EQ(uvm_wire(empty_object), R"j({"configured":null,"roots":[],"test":null,"tests":[]})j");

  views::VerificationHierarchy shown;
  shown.tests = {"bus_fast_test", "bus_slow_test"};
  shown.test = "bus_slow_test";
  shown.configured = "bus_fast_test";
  shown.hint = "No UVM test found: 1 class extends uvm_test but uvm_pkg is not imported where they are declared.";
  views::ComponentNode root = uvm_node("uvm_test_top", "uvm_test_top", "bus_slow_test", "test");
  root.children.push_back(uvm_node("env", "uvm_test_top.env", "bus_env", "env"));
  shown.roots = {root};
  const json::object shown_object = uvm_ok(verification_hierarchy_to_json(shown));
  EXPECT_EQ(object_keys(shown_object), (std::vector<std::string>{"test", "configured", "tests", "roots", "hint"}));
  // The roots inside the hierarchy must equal what the list writer makes of them alone, child
  // included. This covers the middle of the text, so the two checks after it need only look at its
  // start and end.
  EXPECT_EQ(shown_object.at("roots"), json::value(uvm_ok(component_nodes_to_json(shown.roots))));
  // In sorted order configured and hint stand before roots, and test and tests after it, which is
  // why these two ends hold all the members but the roots.
  EXPECT_TRUE(uvm_wire(shown_object)
                  .starts_with(R"j({"configured":"bus_fast_test","hint":"No UVM test found: 1 class extends uvm_test )j"
                               R"j(but uvm_pkg is not imported where they are declared.","roots":[{)j"));
  EXPECT_TRUE(uvm_wire(shown_object).ends_with(R"j(],"test":"bus_slow_test","tests":["bus_fast_test","bus_slow_test"]})j"));
}

views::FileNode uvm_file(std::string path, std::string kind) {
  views::FileNode node;
  node.uri = "file://" + path;
  node.path = std::move(path);
  node.kind = std::move(kind);
  return node;
}

TEST(CompiledFileJson, ProblemsAndChildrenAlwaysDupOnlyWhenCounted) {
  views::FileNode pkg = uvm_file("/ws/tb/bus_pkg.sv", "top");
  pkg.children.push_back(uvm_file("/ws/tb/bus_item.svh", "include"));
  pkg.children[0].children.push_back(uvm_file("/ws/tb/uvm_macros.svh", "include"));
  pkg.truncated = true;
  // The same path as the first tree, as a second appearance with a count of 2 and no children. The
  // writer keeps both trees and does not join them by path.
  views::FileNode again = uvm_file("/ws/tb/bus_pkg.sv", "non-top");
  again.dup = 2;
  // The stored path keeps its separators.
  views::FileNode windows = uvm_file("C:\\ws\\lib\\mini_uvm_pkg.sv", "library");
  // The helper's plain prefix does not suit a drive path, so the uri is set by hand, with forward
  // slashes and the colon as %3A. The path itself keeps its backslashes, which JSON then writes
  // doubled.
  windows.uri = "file:///c%3A/ws/lib/mini_uvm_pkg.sv";

  const json::array trees = uvm_ok(compiled_files_to_json({pkg, again, windows}));
  ASSERT_EQ(trees.size(), 3u);
  EXPECT_EQ(object_keys(trees[0].as_object()),
            (std::vector<std::string>{"path", "uri", "kind", "children", "problems", "truncated"}));
  // The dup key comes after the six fixed ones and only in the tree that has a count; the first
  // tree has six keys.
  EXPECT_EQ(object_keys(trees[1].as_object()),
            (std::vector<std::string>{"path", "uri", "kind", "children", "problems", "truncated", "dup"}));
  EXPECT_EQ(uvm_wire(trees),
            R"j([{"children":[{"children":[{"children":[],"kind":"include","path":"/ws/tb/uvm_macros.svh","problems":0,)j"
            R"j("truncated":false,"uri":"file:///ws/tb/uvm_macros.svh"}],"kind":"include","path":"/ws/tb/bus_item.svh",)j"
            R"j("problems":0,"truncated":false,"uri":"file:///ws/tb/bus_item.svh"}],"kind":"top",)j"
            R"j("path":"/ws/tb/bus_pkg.sv","problems":0,"truncated":true,"uri":"file:///ws/tb/bus_pkg.sv"},)j"
            R"j({"children":[],"dup":2,"kind":"non-top","path":"/ws/tb/bus_pkg.sv","problems":0,"truncated":false,)j"
            R"j("uri":"file:///ws/tb/bus_pkg.sv"},)j"
            R"j({"children":[],"kind":"library","path":"C:\\ws\\lib\\mini_uvm_pkg.sv","problems":0,"truncated":false,)j"
            R"j("uri":"file:///c%3A/ws/lib/mini_uvm_pkg.sv"}])j");
  // A count the producer set is written as it stands.
  views::FileNode counted = uvm_file("/ws/a.sv", "top");
  // The trees above left problems at its initial value and wrote 0, so a value other than that is
  // needed to show that the field is read at all.
  counted.problems = 5;
  EXPECT_EQ(uvm_ok(compiled_file_to_json(counted)).at("problems"), 5);
}

// No depth limit of the writers' own: a chain as deep as the pool thread's
// stack allows the model walk to build, converted and written there.
TEST(ComponentNodeJson, DeepChainWritesOnAPoolThread) {
  constexpr std::size_t kDepth = 2000;
  // Comes before the first task is handed out, so that the worker which runs it has the configured
  // settings, its stack among them.
  main::configure_worker_pool();
  // Carries the results back to the test's thread. The task itself makes no assertions; it only
  // records what happened, and the checks run after the future is ready.
  struct Outcome {
    bool on_pool = false;
    bool converted = false;
    std::string wire;
    std::size_t pretty_size = 0;
  };
  std::promise<Outcome> done;
  // The task is queued for a worker while this thread blocks on the future below and does no work
  // in the arena. The on_pool flag confirms that the task did not run on the main thread.
  tbb::this_task_arena::enqueue([&done] {
    Outcome out;
    out.on_pool = !threads::is_main_thread();
    {
      // The enclosing block ends the life of the tree before the result is handed over. Destroying
      // it goes down one call per level, 2000 deep, and so this too runs on the pool thread's
      // stack.
      views::ComponentNode root = uvm_node("c0", "c0", "chain_component", "component");
      views::ComponentNode* at = &root;
      for (std::size_t i = 1; i < kDepth; ++i) {
        // Each path is its parent's plus ".c", two characters longer: "c0", "c0.c", "c0.c.c". The
        // deepest one, c1999, reaches 2 + 2 * 1999 = 4000 characters, and all the paths together
        // about four million.
        at->children.push_back(uvm_node("c" + std::to_string(i), at->path + ".c", "chain_component", "component"));
        // The pointer stays valid because each list of children gets one element and no more; a
        // second push_back could move the first and leave the pointer behind.
        at = &at->children.back();
      }
      // After the loop the pointer is at the innermost node, so the flag is set on that one alone.
      // The last checks use it to find the end of the chain.
      at->truncated = true;
      Result<json::array> value = component_nodes_to_json({root});
      out.converted = value.ok();
      if (value) {
        // The size is taken before the next line moves the value into write_result, after which it
        // must not be read.
        out.pretty_size = value_text(*value).size();
        Result<json::value> written = server::write_result(std::move(*value));
        if (written) out.wire = json::serialize(*written);
      }
    }
    done.set_value(std::move(out));
  });
  const Outcome out = done.get_future().get();
  EXPECT_TRUE(out.on_pool);
  ASSERT_TRUE(out.converted);
  // The pretty text holds the same members plus line breaks and indents, so it must be longer. An
  // empty text from a failed write is caught by the count below.
  EXPECT_GT(out.pretty_size, out.wire.size());
  // Each node with a child writes "children":[{ once and the leaf writes an empty array, so 2000
  // nodes must give 1999 matches. Starting the next search one past the last hit keeps the loop
  // moving on.
  std::size_t nested = 0;
  for (std::size_t at = out.wire.find("\"children\":[{"); at != std::string::npos;
       at = out.wire.find("\"children\":[{", at + 1))
    ++nested;
  EXPECT_EQ(nested, kDepth - 1);
  // The innermost node is a leaf with its flag set.
  const std::string last = "\"children\":[],\"class\":\"chain_component\",\"def_line\":0,\"def_uri\":null,"
                           "\"kind\":\"component\",\"line\":0,\"name\":\"c" + std::to_string(kDepth - 1) + "\"";
  // On the wire the keys are sorted, so the leaf's object begins with its empty children and runs
  // on to its name without a gap. The number in the name shows that the chain was not cut before
  // its last node.
  EXPECT_NE(out.wire.find(last), std::string::npos);
  const std::size_t flag = out.wire.find("\"truncated\":true");
  // Within the leaf truncated comes after name, so the flag must lie behind the matched piece. The
  // ancestors write their own flags later still, once their children are closed, and the next
  // check finds none of them true.
  EXPECT_GT(flag, out.wire.find(last));
  EXPECT_EQ(out.wire.find("\"truncated\":true", flag + 1), std::string::npos);
}

// Every node of a served tree against its object: the record's keys, each
// optional one present exactly when the node holds it; the nodes counted.
void uvm_mirror(const views::ComponentNode& node, const json::value& value, std::size_t& nodes) {
  ++nodes;
  // Adds the node's path to the messages of a failure. The entries of the ancestors stay in force
  // during the recursion, so the way down from the root is printed with it.
  SCOPED_TRACE(node.path);
  ASSERT_TRUE(value.is_object());
  const json::object& object = value.as_object();
  EXPECT_EQ(object.at("name"), node.name.c_str());
  EXPECT_EQ(object.at("path"), node.path.c_str());
  EXPECT_EQ(object.at("class"), node.class_name.c_str());
  EXPECT_EQ(object.at("kind"), node.kind.c_str());
  EXPECT_EQ(object.at("uri").is_null(), !node.uri);
  EXPECT_EQ(object.at("def_uri").is_null(), !node.def_uri);
  // Reads the value as an unsigned 64-bit number and throws if it is stored as another kind, so
  // the line has to be written as unsigned even when it is small.
  EXPECT_EQ(object.at("line").as_uint64(), node.line);
  EXPECT_EQ(object.at("truncated").as_bool(), node.truncated);
  // From here on each check is an equality of two booleans, so it fails both when a set member has
  // no key and when an unset one has a key. A new optional member needs a line here and in the
  // full-record test above.
  EXPECT_EQ(object.contains("dup"), node.dup.has_value());
  EXPECT_EQ(object.contains("conditions"), !node.conditions.empty());
  EXPECT_EQ(object.contains("count"), node.count.has_value());
  EXPECT_EQ(object.contains("loops"), !node.loops.empty());
  EXPECT_EQ(object.contains("alternatives"), !node.alternatives.empty());
  EXPECT_EQ(object.contains("ports_hidden"), node.ports_hidden != 0);
  EXPECT_EQ(object.contains("connection"), node.connection.has_value());
  EXPECT_EQ(object.contains("overrides"), !node.overrides.empty());
  // The key is there exactly when the flag is true, so a false is never written for it.
  EXPECT_EQ(object.contains("object"), node.object);
  EXPECT_EQ(object.contains("starts"), !node.starts.empty());
  EXPECT_EQ(object.contains("allocated"), node.allocated.has_value());
  EXPECT_EQ(object.contains("notes"), !node.notes.empty());
  const json::array& children = object.at("children").as_array();
  // Ends this call on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(children.size(), node.children.size());
  for (std::size_t i = 0; i < children.size(); ++i) uvm_mirror(node.children[i], children[i], nodes);
}

std::shared_ptr<const views::ViewQuery> uvm_objects_query() {
  // The limits are made without a test's own choice of depth or size, and objects is switched on
  // afterwards, so the query is changed before it becomes const and shared. The views below take
  // it as a pointer or by reference.
  views::ViewQuery query = views::query_with(views::tree_limits(std::nullopt, false));
  query.objects = true;
  return std::make_shared<const views::ViewQuery>(std::move(query));
}

// The FIFO example builds on a small library of its own rather than on the
// UVM classes: its hierarchy names no test (and, the UVM library being
// absent rather than unused, gives no hint), no test answers its driver's
// path, and its compiled files are the build's six units.
TEST(UvmAnswersJson, FifoExampleWritesWhole) {
  const std::string root = std::filesystem::canonical(std::string(ZANDREL_FIXTURES) + "/../../examples/fifo").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const std::shared_ptr<const views::ViewQuery> query = uvm_objects_query();

  const views::VerificationHierarchy hierarchy = views::verification_hierarchy(w, std::nullopt, query);
  // The text equals that of a default hierarchy in the test further up: no test, no roots and no
  // hint key.
  EXPECT_EQ(uvm_wire(uvm_ok(verification_hierarchy_to_json(hierarchy))),
            R"j({"configured":null,"roots":[],"test":null,"tests":[]})j");
  EXPECT_FALSE(views::component_by_path(w, std::nullopt, "uvm_test_top.env.drv"));

  const views::CompiledFiles files = views::compiled_files_view(w, *query);
  const json::array trees = uvm_ok(compiled_files_to_json(files.trees));
  // Has to stop the test on another count, since the fifth tree is read by its index below.
  ASSERT_EQ(trees.size(), 6u);
  std::vector<std::string> listed;
  for (const json::value& tree : trees) {
    const json::object& object = tree.as_object();
    // Each tree is reduced to its kind, file name and number of children, such as "top
    // fifo_tb_pkg.sv 1". The folder is left out because it differs between machines, and the order
    // of the list is compared too.
    listed.push_back(std::string(object.at("kind").as_string()) + " " +
                     std::filesystem::path(std::string(object.at("path").as_string())).filename().string() + " " +
                     std::to_string(object.at("children").as_array().size()));
    EXPECT_EQ(object.at("problems"), 0);
    EXPECT_FALSE(object.contains("dup"));
    // Expects the uri to be the path with a plain prefix, which holds as long as the folder's path
    // has no characters that a file uri writes in escaped form.
    EXPECT_EQ(object.at("uri"), ("file://" + std::string(object.at("path").as_string())).c_str());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"top mini_uvm_pkg.sv 1", "top fifo_pkg.sv 0", "top sync_fifo.sv 0",
                                              "top fifo_if.sv 0", "top fifo_tb_pkg.sv 1", "top tb_top.sv 0"}));
  // The fifth tree is fifo_tb_pkg.sv, one of the two that list a child. The child is an include
  // and ends the chain with an empty list of its own.
  const json::object& include = trees[4].at("children").at(0).as_object();
  EXPECT_EQ(include.at("kind"), "include");
  EXPECT_TRUE(std::string_view(include.at("path").as_string()).ends_with("/lib/mini_uvm_macros.svh"));
  EXPECT_EQ(include.at("children"), json::array());
}

// A UVM testbench of several agents built in a loop, a coverage subscriber
// and a TLM FIFO: every node of its hierarchy (objects on) mirrors its
// object, and the lookup of one of its drivers writes that driver.
TEST(UvmAnswersJson, MultiAgentTestbenchWritesWhole) {
  using tlm::testing::read_fixture;
  using tlm::testing::tlm_fixture_text;
  // The files are put together as texts under /ws, whatever folder the fixtures are read from, so
  // the paths in the world do not depend on the machine.
  std::vector<diagnostics::testing::Source> sources;
  for (const char* name : {"dut_pkg.sv", "bus_if.sv", "tb_pkg.sv"})
    sources.push_back({"/ws/" + std::string(name), read_fixture(name)});
  for (const char* name : {"alu_cov.svh", "alu_pipe.svh", "multi_env.svh", "multi_test.svh"})
    sources.push_back({"/ws/" + std::string(name), tlm_fixture_text(name), 0, false});
  sources.push_back({"/ws/multi_tb_pkg.sv", tlm_fixture_text("multi_tb_pkg.sv")});
  const tlm::testing::TlmWorld fx(std::move(sources));

  const views::VerificationHierarchy hierarchy = views::verification_hierarchy(fx.w, "multi_test", uvm_objects_query());
  // Stops here if the requested test was not taken, since the later lookups and comparisons are
  // all made for multi_test.
  ASSERT_EQ(hierarchy.test, "multi_test");
  const json::object object = uvm_ok(verification_hierarchy_to_json(hierarchy));
  EXPECT_EQ(object.at("test"), "multi_test");
  EXPECT_EQ(object.at("tests"), json::value(text_array(hierarchy.tests)));
  // The key must be there exactly when the hierarchy has a hint, so the check holds whether or not
  // this testbench gives one.
  EXPECT_EQ(object.contains("hint"), hierarchy.hint.has_value());
  const json::array& roots = object.at("roots").as_array();
  ASSERT_EQ(roots.size(), hierarchy.roots.size());
  std::size_t nodes = 0;
  for (std::size_t i = 0; i < roots.size(); ++i) uvm_mirror(hierarchy.roots[i], roots[i], nodes);
  // With no roots the loop above would compare nothing and pass. The lower bound makes sure that a
  // tree of some size was walked.
  EXPECT_GT(nodes, 10u);
  // Passes a copy, as object is const, and so the roots read from it above are left as they were.
  Result<json::value> written = server::write_result(object);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(json::parse(json::serialize(*written)), *written);

  // A driver with a plain path, looked up and written.
  const views::ComponentNode* driver = nullptr;
  std::vector<const views::ComponentNode*> todo;
  for (const views::ComponentNode& root : hierarchy.roots) todo.push_back(&root);
  // Walks the trees with a list of its own in place of recursion and ends at the first match.
  // Nodes are taken from the back, so the last root or child is looked at first.
  while (!todo.empty() && driver == nullptr) {
    const views::ComponentNode* node = todo.back();
    todo.pop_back();
    // A path with a percent sign still holds a placeholder such as %0d from a loop and names no
    // single component. Only a driver with a fully spelled path can be looked up by it.
    if (node->kind == "driver" && node->path.find('%') == std::string::npos) driver = node;
    for (const views::ComponentNode& child : node->children) todo.push_back(&child);
  }
  // Must stop the test, as the path is read through the pointer in the next call. It fails if the
  // testbench has no driver outside its loops.
  ASSERT_NE(driver, nullptr);
  const std::optional<views::ComponentLookup> lookup = views::component_by_path(fx.w, "multi_test", driver->path);
  ASSERT_TRUE(lookup);
  const json::object found = uvm_ok(component_lookup_to_json(*lookup));
  EXPECT_EQ(found.at("class"), driver->class_name.c_str());
  EXPECT_EQ(found.at("test"), "multi_test");
  EXPECT_TRUE(found.at("unknown_test").is_null());
  // Equal counts mean that the whole path was matched and the lookup did not end at a parent. The
  // class check above then ties the result to the driver found in the tree.
  EXPECT_EQ(found.at("matched"), found.at("segments"));
  EXPECT_EQ(found.at("incomplete"), false);
}

}  // namespace
}  // namespace zandrel::reports
