// The requests about one document: the structure outline with its compile
// status, the paged list of its compile contexts and the report on its
// context; the JSON writers of those answers on hand-built records; and the
// three requests over a server session on the FIFO example.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ide/context/context.h"
#include "analysis/ide/structure/structure.h"
#include "analysis/select.h"
#include "base/paths.h"
#include "server/handler_fixture.h"
#include "server/reports/reports.h"
#include "server/server_test_support.h"

namespace zandrel::server {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace kinds = spawn_kinds;
using testing::handler_uri;
using testing::HandlerProject;
using testing::HandlerSource;

// The keys of an object in the order they are written on the wire.
std::vector<std::string> file_wire_keys(json::value value) {
  // The keys are read back from what write_result produced, not from the value passed in, so the
  // expected lists hold however a writer inserted its members. The lists in these tests are all
  // alphabetical.
  Result<json::value> written = write_result(std::move(value));
  std::vector<std::string> out;
  // A failed write or a non-object gives one odd entry instead of an exception, so the comparison
  // in the test fails and prints it.
  if (!written.ok() || !written.value().is_object()) return {"<not an object>"};
  for (const auto& member : written.value().as_object()) out.emplace_back(member.key());
  return out;
}

// ---- Writers ------------------------------------------------------------------------------

TEST(FileRequestWriters, StructureNodes) {
  structure::StructureNode group;
  group.id = "g1";
  group.name = "Classes";
  group.kind = "group";
  structure::StructureNode leaf;
  leaf.id = "n2";
  leaf.name = "drive";
  leaf.kind = "method";
  group.children.push_back(leaf);
  const json::object value = reports::structure_node_to_value(group);
  EXPECT_EQ(file_wire_keys(value), (std::vector<std::string>{"children", "id", "kind", "name"}));
  // A leaf still has its children member, as an empty array. Code that walks the outline, such as
  // file_outline_nodes below, depends on that.
  EXPECT_EQ(value.at("children").as_array().at(0).at("children"), json::array{});
  // The group sets no detail, extent, target or body, and those members are left out rather than
  // written as null.
  for (const auto& member : value) EXPECT_FALSE(member.value().is_null()) << member.key();

  const ide::Location place{"file:///ws/tb/agent.svh", ide::Range{{3, 2}, {3, 9}}};
  structure::StructureNode full = leaf;
  full.detail = "task";
  full.extent = place;
  full.target = place;
  full.body = place;
  full.inherited_from = "base_driver";
  full.mark = "overrides base_driver";
  full.inactive = true;
  full.collapsed = true;
  const json::object written = reports::structure_node_to_value(full);
  // The eight optional members set above join the four that a bare node has, which makes twelve
  // keys.
  EXPECT_EQ(file_wire_keys(written),
            (std::vector<std::string>{"body", "children", "collapsed", "detail", "extent", "id", "inactive",
                                      "inherited_from", "kind", "mark", "name", "target"}));
  EXPECT_EQ(written.at("target"),
            json::parse(R"({"uri":"file:///ws/tb/agent.svh","range":{"start":{"line":3,"character":2},)"
                        R"("end":{"line":3,"character":9}}})"));
  EXPECT_EQ(written.at("inactive"), true);
  // The array has one element per top-level node. The leaf inside group is nested and adds nothing
  // to the count, so two nodes give size 2.
  EXPECT_EQ(reports::structure_to_json({group, full}).size(), 2u);
}

// Builds an item whose ordinal also names its root, so items in one page can be told apart:
// ordinal 3 gives top3.sv. The members before, chosen and includer stay unset, and a test fills in
// those it wants to see written.
select::ContextItem file_page_item(std::uint64_t ordinal) {
  select::ContextItem item;
  item.root = "file:///ws/tb/top" + std::to_string(ordinal) + ".sv";
  item.invocation_key = "v1-00000000000000ab";
  item.nth = 2;
  item.ordinal = ordinal;
  item.invocation = 1;
  item.mode = "gate";
  item.root_role = "top";
  return item;
}

TEST(FileRequestWriters, ContextPage) {
  select::ContextPage page;
  // The three counts need not agree with the single item added below. This test checks only that
  // their keys are written, not their values.
  page.total = 7;
  page.matched = 3;
  page.offset = 1;
  page.state = select::ContextState::Chosen;
  page.chosen = file_page_item(3);
  page.chosen->chosen = true;
  page.chosen->before = "0123456789abcdef";
  page.default_item = file_page_item(1);
  page.default_item->includer = select::Includer{"file:///ws/tb/top1.sv", 4};
  // The unavailable context is written as an array of three, not as an object, so the order of its
  // members is part of the format: root, invocation key, then the number 1.
  page.unavailable = select::UnavailableContext{"file:///ws/old.sv", "v1-00000000000000cd", 1};
  page.items = {file_page_item(2)};
  const json::object value = reports::page_to_json(page);
  EXPECT_EQ(file_wire_keys(value), (std::vector<std::string>{"chosen", "default", "items", "matched", "offset",
                                                             "state", "total", "unavailable"}));
  EXPECT_EQ(value.at("state"), "chosen");
  EXPECT_EQ(value.at("unavailable"), json::parse(R"(["file:///ws/old.sv","v1-00000000000000cd",1])"));
  EXPECT_EQ(value.at("chosen"),
            json::parse(R"({"root":"file:///ws/tb/top3.sv","invocation_key":"v1-00000000000000ab","nth":2,)"
                        R"("before":"0123456789abcdef","ordinal":3,"invocation":1,"mode":"gate",)"
                        R"("root_role":"top","includer":null,"chosen":true})"));
  EXPECT_EQ(value.at("default").at("includer"), json::parse(R"({"uri":"file:///ws/tb/top1.sv","line":4})"));
  // Items differ from structure nodes here: an unset member is written as null and its key stays,
  // so each item has the same ten keys.
  EXPECT_EQ(value.at("items").at(0).at("before"), nullptr);
  EXPECT_EQ(file_wire_keys(value.at("items").at(0)),
            (std::vector<std::string>{"before", "chosen", "includer", "invocation", "invocation_key", "mode", "nth",
                                      "ordinal", "root", "root_role"}));

  // A page with nothing set keeps its members too: the optional contexts become null, the items an
  // empty array, and the state reads "default".
  const json::object empty = reports::page_to_json(select::ContextPage{});
  EXPECT_EQ(empty.at("chosen"), nullptr);
  EXPECT_EQ(empty.at("default"), nullptr);
  EXPECT_EQ(empty.at("unavailable"), nullptr);
  EXPECT_EQ(empty.at("items"), json::array{});
  EXPECT_EQ(empty.at("state"), "default");
}

TEST(FileRequestWriters, ContextChoiceWithItsDetail) {
  context::ContextReport report;
  report.uri = "file:///ws/tb/defs.svh";
  report.known = true;
  report.build_file = "file:///ws/.zandrel/default.build";
  context::ContextEntry entry;
  entry.invocation = 0;
  entry.mode = "sim";
  entry.root_role = "top";
  entry.root = "file:///ws/tb/top.sv";
  // The pair is written as the two-element array [2,5]. Without a pair the member is null, which
  // the listed copy of this entry shows further down.
  entry.order = std::make_pair(2u, 5u);
  entry.ordinal = 150;
  entry.chosen = true;
  entry.chain = {{"file:///ws/tb/top.sv", 3}, {"file:///ws/tb/pkg.svh", 0}};
  report.contexts = {entry};
  // The list holds its own copy of the entry, so clearing order and chosen here leaves the
  // original untouched for chosen_context. The two must then come out differently in one answer.
  report.contexts[0].order.reset();
  report.contexts[0].chosen = false;
  report.contexts_total = 150;
  report.choice = select::ContextState::Chosen;
  report.chosen_context = entry;
  report.skip_matches = {{1, "**/gen/*.svh"}};
  context::ContextDetail detail;
  context::InvocationSummary summary;
  summary.mode = "sim";
  // A define is written as a pair of name and value. TRACE has no value and must become
  // ["TRACE",null], so that it can be told from a define with an empty text.
  summary.defines = {{"WIDTH", "8"}, {"TRACE", std::nullopt}};
  summary.defines_total = 2;
  detail.invocation = summary;
  context::MacroUsage macro;
  macro.name = "WIDTH";
  macro.used = true;
  context::MacroState from_build;
  from_build.defined = true;
  from_build.command_line = true;
  from_build.value = "8";
  from_build.count = 3;
  // The second state starts as a copy of the first, then swaps command_line for predefined and
  // gains a place. Its value and count remain "8" and 3.
  context::MacroState predefined = from_build;
  predefined.predefined = true;
  predefined.command_line = false;
  predefined.at = context::LineLocation{"file:///ws/tb/defs.svh", 1};
  macro.seen = {from_build, predefined};
  detail.macros = {macro};
  detail.macros_total = 1;
  context::IncludeStep missing;
  missing.text = "gone.svh";
  detail.includes = {missing};
  detail.includes_total = 1;
  detail.problem_counts = {{"UNDECLARED", 2}};
  report.detail = detail;

  const json::object value = reports::context_choice_to_json(report);
  EXPECT_EQ(file_wire_keys(value),
            (std::vector<std::string>{"auto", "build_file", "choice", "chosen_context", "contexts", "contexts_total",
                                      "detail", "known", "skip_matches", "unavailable", "uri"}));
  EXPECT_EQ(value.at("chosen_context"),
            json::parse(R"({"invocation":0,"mode":"sim","root_role":"top","root":"file:///ws/tb/top.sv",)"
                        R"("order":[2,5],"is_root":false,"ordinal":150,"chosen":true,)"
                        R"("chain":[{"uri":"file:///ws/tb/top.sv","line":3},{"uri":"file:///ws/tb/pkg.svh","line":0}],)"
                        R"("chain_cut":false})"));
  // This is the copy whose order was reset above.
  EXPECT_EQ(value.at("contexts").at(0).at("order"), nullptr);
  EXPECT_EQ(value.at("skip_matches"), json::parse(R"([[1,"**/gen/*.svh"]])"));
  EXPECT_EQ(value.at("unavailable"), nullptr);
  EXPECT_EQ(value.at("auto"), false);

  const json::value& d = value.at("detail");
  EXPECT_EQ(file_wire_keys(d),
            (std::vector<std::string>{"duplicates", "duplicates_cut", "inactive_lines", "includes", "includes_total",
                                      "invocation", "macros", "macros_total", "preprocessing", "probes_cut",
                                      "problem_counts", "problems_capped"}));
  EXPECT_EQ(d.at("invocation").at("defines"), json::parse(R"([["WIDTH","8"],["TRACE",null]])"));
  EXPECT_EQ(file_wire_keys(d.at("invocation")),
            (std::vector<std::string>{"auto", "defines", "defines_total", "incdirs", "incdirs_total", "index",
                                      "lib_dirs", "lib_files", "mode", "top_files", "undefines"}));
  const json::array& seen = d.at("macros").at(0).at("seen").as_array();
  // Two conventions meet in one object: predefined is written only when it is true, while an
  // absent place is still written as null.
  EXPECT_FALSE(seen.at(0).as_object().contains("predefined"));
  EXPECT_EQ(seen.at(0).at("at"), nullptr);
  EXPECT_EQ(seen.at(1).at("predefined"), true);
  EXPECT_EQ(seen.at(1).at("at"), json::parse(R"({"uri":"file:///ws/tb/defs.svh","line":1})"));
  // The key params is expected although no state here sets it, so it is written even when there is
  // nothing to tell.
  EXPECT_EQ(file_wire_keys(seen.at(1)), (std::vector<std::string>{"at", "command_line", "count", "defined", "params",
                                                                  "predefined", "value"}));
  EXPECT_EQ(d.at("includes").at(0),
            json::parse(R"({"line":0,"text":"gone.svh","resolved":null,"entered":false,"step":null,)"
                        R"("incdir":null,"shadowed":[]})"));
  // Counts per problem code are an array of pairs rather than an object keyed by the code.
  EXPECT_EQ(d.at("problem_counts"), json::parse(R"([["UNDECLARED",2]])"));
  EXPECT_EQ(d.at("preprocessing"), json::array{});

  // A report with little more than its URI must still be writable: the absent detail and build
  // file become null and the contexts an empty array.
  context::ContextReport unknown;
  unknown.uri = "file:///ws/gone.sv";
  unknown.auto_configured = true;
  const json::object none = reports::context_choice_to_json(unknown);
  EXPECT_EQ(none.at("detail"), nullptr);
  EXPECT_EQ(none.at("build_file"), nullptr);
  EXPECT_EQ(none.at("contexts"), json::array{});
}

// ---- Structure ----------------------------------------------------------------------------

const std::vector<HandlerSource>& file_agent_sources() {
  // The sources marked false are headers that do not become units of their own, which leaves
  // agent_pkg.sv and top.sv as the two units. Both include agent_defs.svh, and notes.svh is
  // included by neither. In agent_pkg.sv that include must come before agent_item.svh, whose
  // parameter default uses AGENT_W.
  static const std::vector<HandlerSource> sources = {
      {"/ws/tb/agent_defs.svh", "`ifndef AGENT_DEFS_SVH\n`define AGENT_DEFS_SVH\n`define AGENT_W 8\n`endif\n", false},
      {"/ws/tb/agent_item.svh",
       "class agent_item #(int W = `AGENT_W);\n  rand bit [W-1:0] data;\n  function void fill();\n  endfunction\n"
       "endclass\n",
       false},
      {"/ws/tb/agent_pkg.sv",
       "`include \"agent_defs.svh\"\npackage agent_pkg;\n  `include \"agent_item.svh\"\n"
       "  class FooDriver;\n    agent_item item;\n    task drive();\n    endtask\n  endclass\nendpackage\n"},
      {"/ws/tb/top.sv",
       "`include \"agent_defs.svh\"\ninterface bus_if (input logic clk);\n  logic [`AGENT_W-1:0] data;\n"
       "  modport drv (output data);\nendinterface\nmodule top;\n  logic clk;\n  bus_if bus (clk);\n"
       "  for (genvar i = 0; i < 2; i++) begin : g_lane\n    logic foo_lane;\n  end\nendmodule\n"},
      {"/ws/tb/notes.svh", "`define UNUSED 1\n", false},
  };
  return sources;
}

// Sends one structure request for a URI and returns the answer. Further parameters such as filter
// or maxNodes come in through extra, which is taken by value, so adding textDocument does not
// reach the caller's object.
json::value ask_structure(const HandlerProject& project, std::shared_ptr<const world::World> world,
                          std::string_view uri, json::object extra = {}) {
  extra["textDocument"] = json::object{{"uri", uri}};
  return testing::ask(project, kinds::kStructure, "zandrel/structure", extra, std::move(world));
}

// Counts the nodes of an outline at all depths. A group adds 0 for itself but its children are
// still visited, so a group holding two signals counts 2. That makes the result comparable with
// maxNodes, as the NodeLimit test shows.
std::size_t file_outline_nodes(const json::value& nodes) {
  std::size_t n = 0;
  for (const json::value& node : nodes.as_array())
    n += (node.at("kind") != "group" ? 1 : 0) + file_outline_nodes(node.at("children"));
  return n;
}

TEST(StructureRequest, StatusVersionAndUnknownDocuments) {
  const fs::path disk = fs::temp_directory_path() / "zandrel-structure-request";
  fs::create_directories(disk);
  const std::string disk_file = (disk / "disk_top.sv").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the project is built from it. Opening it this way also replaces the content left by an
  // earlier run.
  std::ofstream(disk_file) << "module disk_top;\n  logic ready;\nendmodule\n";

  HandlerProject project(file_agent_sources());
  // Only the path is added, with no source text, so this unit has to come from disk. That is why
  // its version is null below.
  project.compiled.push_back(disk_file);
  // The 7 comes back as the revision of the answers, including those for documents that are not
  // known.
  const auto world = project.build(7);

  const json::value top = ask_structure(project, world, handler_uri("/ws/tb/top.sv"));
  EXPECT_EQ(top.at("status"), "ok");
  // The context is given as a plain path, not as a URI. A unit asked about itself is its own
  // context and has no others.
  EXPECT_EQ(top.at("context"), "/ws/tb/top.sv");
  EXPECT_EQ(top.at("others"), 0);
  EXPECT_EQ(top.at("incomplete"), false);
  EXPECT_EQ(top.at("revision"), 7);
  EXPECT_EQ(top.at("version"), 1);
  EXPECT_GT(file_outline_nodes(top.at("nodes")), 3u);

  // Read by both units.
  EXPECT_EQ(ask_structure(project, world, handler_uri("/ws/tb/agent_defs.svh")).at("others"), 1);
  // Known only from disk: no editor version.
  const json::value from_disk = ask_structure(project, world, handler_uri(disk_file));
  EXPECT_EQ(from_disk.at("status"), "ok");
  // The member is present with null. The answer for an unknown document, by contrast, lacks it
  // altogether.
  EXPECT_EQ(from_disk.at("version"), nullptr);
  // Known to the store, read by no unit.
  EXPECT_EQ(ask_structure(project, world, handler_uri("/ws/tb/notes.svh")),
            json::parse(R"({"context":null,"incomplete":false,"nodes":[],"others":0,"revision":7,)"
                        R"("status":"none","version":1})"));
  // Unknown to the store, or not a file: exactly three members.
  const json::value three = json::parse(R"({"nodes":[],"revision":7,"status":"none"})");
  // The whole value is compared, so even an extra member holding null would fail here.
  EXPECT_EQ(ask_structure(project, world, handler_uri("/ws/tb/gone.sv")), three);
  EXPECT_EQ(ask_structure(project, world, "untitled:Untitled-1"), three);
  fs::remove_all(disk);
}

TEST(StructureRequest, FilterIsTrimmedAndCaseBlind) {
  HandlerProject project(file_agent_sources());
  const auto world = project.build();
  const std::string pkg = handler_uri("/ws/tb/agent_pkg.sv");
  const json::value whole = ask_structure(project, world, pkg);
  // A filter of blanks only must count as no filter, not as a pattern that matches nothing.
  EXPECT_EQ(ask_structure(project, world, pkg, {{"filter", "   "}}), whole);
  const json::value upper = ask_structure(project, world, pkg, {{"filter", "Foo*"}});
  EXPECT_EQ(ask_structure(project, world, pkg, {{"filter", "foo*"}}), upper);
  // Equal answers for both spellings would also result if the filter were ignored. The smaller
  // node count and the two searches below rule that out.
  EXPECT_LT(file_outline_nodes(upper.at("nodes")), file_outline_nodes(whole.at("nodes")));
  EXPECT_NE(json::serialize(upper).find("FooDriver"), std::string::npos);
  EXPECT_EQ(json::serialize(upper).find("agent_defs"), std::string::npos);
}

TEST(StructureRequest, NodeLimit) {
  // 20,005 signals: more than the limit without maxNodes, fewer than the cap.
  std::string big = "module wide;\n";
  // The signals are s0 to s20004. Together with the module itself the full outline has 20,006
  // nodes that are not groups.
  for (int i = 0; i < 20005; ++i) big += "  logic s" + std::to_string(i) + ";\n";
  big += "endmodule\n";
  HandlerProject project({{"/ws/rtl/wide.sv", big}});
  const auto world = project.build();
  const std::string uri = handler_uri("/ws/rtl/wide.sv");

  const json::value standard = ask_structure(project, world, uri);
  // Without maxNodes the outline stops at 20,000 nodes, and incomplete tells the client that
  // something was cut.
  EXPECT_EQ(file_outline_nodes(standard.at("nodes")), 20000u);
  EXPECT_EQ(standard.at("incomplete"), true);
  const json::value capped = ask_structure(project, world, uri, {{"maxNodes", 500000}});
  EXPECT_EQ(file_outline_nodes(capped.at("nodes")), 20006u);
  EXPECT_EQ(capped.at("incomplete"), false);
  const json::value small = ask_structure(project, world, uri, {{"maxNodes", 12}});
  EXPECT_EQ(file_outline_nodes(small.at("nodes")), 12u);
  // Zero is taken literally as a limit of no nodes. It does not fall back to the standard limit,
  // and the answer still counts as incomplete.
  const json::value none = ask_structure(project, world, uri, {{"maxNodes", 0}});
  EXPECT_EQ(file_outline_nodes(none.at("nodes")), 0u);
  EXPECT_EQ(none.at("incomplete"), true);
}

// ---- Compile contexts ---------------------------------------------------------------------

// A header read by 525 units of each of two invocations ("sim" and "gate"),
// one file no unit reads, a saved choice for a path the store lacks, and
// the 150th unit of the header chosen.
struct ContextsProject {
  // Two invocations of 525 units make 1050 contexts. That is more than the 200 items of a page
  // without a limit, the 1000 of the largest page and the 100 entries of a report, so each of
  // these bounds is reached.
  static constexpr int kPerInvocation = 525;
  HandlerProject project;
  std::shared_ptr<const world::World> world;
  // Looked up in the constructor once the header is in the store.
  FileId header = 0;

  // The steps depend on each other: the files go into the store, the world is built over them, the
  // choices are added using ids and units found in that world, and only then is the world moved
  // into a shared pointer to const.
  ContextsProject() {
    project.set("/ws/src/bus_defs.svh", "`ifndef BUS_DEFS_SVH\n`define BUS_DEFS_SVH\n`define BUS_W 32\n`endif\n");
    project.set("/ws/src/unused.svh", "`define UNUSED 1\n");
    project::Project p;
    p.root = "/ws";
    // The order of the modes fixes the numbering the tests rely on: "sim" is invocation 0 with
    // ordinals 1 to 525, "gate" is invocation 1 with 526 to 1050.
    for (const char* mode : {"sim", "gate"}) {
      project::BuildInvocation inv;
      inv.mode = mode;
      for (int i = 0; i < kPerInvocation; ++i) {
        const std::string path = "/ws/src/" + std::string(mode) + "_unit" + std::to_string(i) + ".sv";
        project.set(path, "`include \"bus_defs.svh\"\nmodule " + std::string(mode) + "_unit" + std::to_string(i) +
                              ";\n  logic [`BUS_W-1:0] data;\nendmodule\n");
        inv.files.push_back(path);
      }
      p.invocations.push_back(std::move(inv));
    }
    world::World w = world::build_uncancellable(
        project.store,
        std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {})));
    // The compile context listings return this number as their revision.
    w.spare_word = 42;
    header = project.file("/ws/src/bus_defs.svh");
    // The choices are changed in a fresh copy that then replaces the pointer in the world. A world
    // without any starts from an empty set.
    auto choices = std::make_shared<world::CompileContexts>(w.contexts ? *w.contexts : world::CompileContexts{});
    // Index 149 is the 150th unit, sim_unit149.sv with ordinal 150. The checked access throws if
    // the header is read by fewer units than that.
    choices->chosen[header] = world::units_containing_file(w, header).at(149);
    world::ContextRef saved{"/ws/src/gone.sv", "v1-0000000000000001", 0, std::nullopt};
    // The other choice is stored by file id, but this path has none in the store, so the entry is
    // keyed by the comparison form of the path.
    choices->by_path[paths::comparison_key("/ws/src/gone.sv")] = {"/ws/src/gone.sv", saved};
    w.contexts = choices;
    world = std::make_shared<const world::World>(std::move(w));
  }

  // Asks for one page of contexts. The optional limit, offset and filter are passed in extra.
  json::value list(std::string_view uri, json::object extra = {}) {
    extra["textDocument"] = json::object{{"uri", uri}};
    return testing::ask(project, kinds::kCompileContexts, "zandrel/compileContexts", extra, world);
  }
  json::value report(std::string_view uri) {
    return testing::ask(project, kinds::kCompileContext, "zandrel/compileContext",
                        json::object{{"textDocument", {{"uri", uri}}}}, world);
  }
};

ContextsProject& contexts_project() {
  // Built on first use and then shared, because more than a thousand units are costly to set up
  // for each test. The tests must therefore only read it.
  static ContextsProject p;
  return p;
}

TEST(CompileContextsRequest, PagesOfAWidelyReadHeader) {
  ContextsProject& p = contexts_project();
  const std::string uri = handler_uri("/ws/src/bus_defs.svh");
  const json::value page = p.list(uri);
  // No limit was sent, so this is the standard page size.
  EXPECT_EQ(page.at("items").as_array().size(), 200u);
  EXPECT_EQ(page.at("offset"), 0);
  EXPECT_EQ(page.at("total"), 1050);
  EXPECT_EQ(page.at("matched"), 1050);
  EXPECT_EQ(page.at("revision"), 42);
  EXPECT_EQ(page.at("state"), "chosen");
  EXPECT_EQ(page.at("chosen").at("ordinal"), 150);
  EXPECT_EQ(page.at("items").at(0).at("includer"), json::parse(R"({"line":0,"uri":"file:///ws/src/sim_unit0.sv"})"));

  // A limit of 5000 is cut to 1000 rather than refused.
  EXPECT_EQ(p.list(uri, {{"limit", 5000}}).at("items").as_array().size(), 1000u);
  // From offset 900 only 1050 - 900 = 150 items are left, fewer than the limit allows. Offsets
  // count from 0 and ordinals from 1, so the first item has ordinal 901.
  const json::value later = p.list(uri, {{"limit", 5000}, {"offset", 900}});
  EXPECT_EQ(later.at("items").as_array().size(), 150u);
  EXPECT_EQ(later.at("offset"), 900);
  EXPECT_EQ(later.at("items").at(0).at("ordinal"), 901);

  // With a limit of 0 a client gets the counts and the default context without any items.
  const json::value none = p.list(uri, {{"limit", 0}});
  EXPECT_EQ(none.at("items"), json::array{});
  EXPECT_EQ(none.at("matched"), none.at("total"));
  EXPECT_EQ(none.at("default").at("ordinal"), 1);
  EXPECT_EQ(none.at("default").at("root"), "file:///ws/src/sim_unit0.sv");

  // The filter reaches the listing as sent: "INV2" names the second invocation.
  const json::value gate = p.list(uri, {{"filter", "INV2"}, {"limit", 1000}});
  // Here matched falls to the 525 units of the one invocation.
  EXPECT_EQ(gate.at("matched"), ContextsProject::kPerInvocation);
  // The size is asserted first, since the loop below would pass without checking anything on an
  // empty list.
  ASSERT_EQ(gate.at("items").as_array().size(), static_cast<std::size_t>(ContextsProject::kPerInvocation));
  for (const json::value& item : gate.at("items").as_array()) {
    // The filter text counts invocations from 1 and the answer from 0, so INV2 is invocation 1.
    EXPECT_EQ(item.at("invocation"), 1);
    EXPECT_EQ(item.at("mode"), "gate");
  }
}

TEST(CompileContextsRequest, ReportOfAWidelyReadHeader) {
  ContextsProject& p = contexts_project();
  const json::value report = p.report(handler_uri("/ws/src/bus_defs.svh"));
  EXPECT_EQ(report.at("known"), true);
  // A report lists at most 100 contexts but still gives the full number.
  EXPECT_EQ(report.at("contexts").as_array().size(), 100u);
  EXPECT_EQ(report.at("contexts_total"), 1050);
  EXPECT_EQ(report.at("choice"), "chosen");
  // The chosen unit lies past the listed 100.
  EXPECT_EQ(report.at("chosen_context").at("ordinal"), 150);
  EXPECT_EQ(report.at("chosen_context").at("chosen"), true);
  EXPECT_EQ(report.at("chosen_context").at("root"), "file:///ws/src/sim_unit149.sv");
  // The listed entries have ordinals up to 100, so the chosen one, 150, is not among them and none
  // may carry the mark. A client finds it in chosen_context.
  for (const json::value& entry : report.at("contexts").as_array()) EXPECT_EQ(entry.at("chosen"), false);
  // Unlike a page of the listing, the report has no revision.
  EXPECT_FALSE(report.as_object().contains("revision"));
  EXPECT_TRUE(report.at("detail").is_object());
}

TEST(CompileContextsRequest, FilesNoUnitReadsAndPathsTheStoreLacks) {
  ContextsProject& p = contexts_project();
  const std::string unused = handler_uri("/ws/src/unused.svh");
  const json::value page = p.list(unused);
  EXPECT_EQ(page.at("total"), 0);
  EXPECT_EQ(page.at("items"), json::array{});
  EXPECT_EQ(page.at("state"), "default");
  const json::value report = p.report(unused);
  // The store holds this file, so it is known even though no unit reads it. With no context to
  // explain, the detail is null.
  EXPECT_EQ(report.at("known"), true);
  EXPECT_EQ(report.at("contexts"), json::array{});
  EXPECT_EQ(report.at("contexts_total"), 0);
  EXPECT_EQ(report.at("detail"), nullptr);

  // A path the store does not know, with a choice saved for it.
  const std::string gone = handler_uri("/ws/src/gone.sv");
  const json::value gone_page = p.list(gone, {{"offset", 30}});
  EXPECT_EQ(gone_page,
            json::parse(R"({"chosen":null,"default":null,"items":[],"matched":0,"offset":0,"revision":42,)"
                        R"("state":"unavailable","total":0,)"
                        R"("unavailable":["file:///ws/src/gone.sv","v1-0000000000000001",0]})"));
  // Being known and having a choice are separate answers: the store lacks the path, yet the saved
  // choice is still reported as unavailable.
  EXPECT_EQ(p.report(gone).at("known"), false);
  EXPECT_EQ(p.report(gone).at("choice"), "unavailable");
  // This path is just as unknown but has no saved choice, so the state falls back to "default".
  // The difference comes from the by_path entry alone.
  const json::value other = p.list(handler_uri("/ws/src/other.sv"));
  EXPECT_EQ(other.at("state"), "default");
  EXPECT_EQ(other.at("unavailable"), nullptr);

  // Not a file: the empty page, and a refusal of the report.
  const json::value untitled = p.list("untitled:Untitled-1");
  EXPECT_EQ(untitled.at("total"), 0);
  EXPECT_EQ(untitled.at("state"), "default");
  // The handler is called directly because a refusal is a separate alternative of its outcome, and
  // the test wants to read the message in it.
  const HandlerOutcome refused = handle_compile_context(
      "zandrel/compileContext", p.project.client, TextDocumentIdentifierParams{{"untitled:Untitled-1"}}, NoContext{},
      p.world);
  const auto* refusal = std::get_if<HandlerOutcome::Refused>(&refused.outcome);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->message, "not a file");
}

// ---- A session on the FIFO example ---------------------------------------------------------

// The server on its own thread over the examples project.
class FifoFileSession {
 public:
  FifoFileSession() {
    // The path is made canonical so that the URIs built from it contain no ".." and can be
    // compared with those the server returns. It throws if the example directory does not exist.
    root_ = fs::canonical(fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo").string();
    json::object params = testing::init_params();
    params["rootUri"] = handler_uri(root_);
    wire_.handshake(params);
    // The server end of the wire is moved into the thread, so wire_.server must not be used after
    // this point, and the handshake has to come first. The thread writes ended_, which may be read
    // only after the join.
    server_ = std::thread([this] { ended_ = run(std::move(wire_.server), ServerHooks{}); });
    ready_ = until([](const json::object& m) { return m.contains("method") && m.at("method") == "zandrel/status"; })
                 .has_value();
  }
  // Follows the protocol's order of a shutdown request and then the exit notification, after which
  // run can return and the join completes. The id 1000000 stays clear of those ask hands out from
  // 10 upwards. Only after the join is ended_ read.
  ~FifoFileSession() {
    wire_.send(message::Request{message::RequestId(1000000), "shutdown", nullptr});
    wire_.send(message::Notification{"exit", nullptr});
    server_.join();
    EXPECT_TRUE(ended_.ok());
  }
  // The thread's lambda holds this, so the object must stay where it was built.
  FifoFileSession(const FifoFileSession&) = delete;
  FifoFileSession& operator=(const FifoFileSession&) = delete;

  bool ready() const { return ready_; }
  std::string uri(std::string_view rel) const { return handler_uri(root_ + "/" + std::string(rel)); }
  const std::string& root() const { return root_; }

  // Sends a request about one file, given relative to the root, and waits for its response. An
  // error response is returned like a result, so callers check for the result member first.
  json::object ask(std::string_view method, std::string_view rel) {
    const message::RequestId id(next_id_++);
    wire_.send(message::Request{id, std::string(method), json::object{{"textDocument", {{"uri", uri(rel)}}}}});
    std::optional<json::object> got = until([&](const json::object& m) {
      // Requests from the server carry ids as well, numbered on their own. A message counts as the
      // response only if it has no method and its id is equal.
      return !m.contains("method") && m.contains("id") && message::RequestId::from_json(m.at("id")) == id;
    });
    // After a timeout the caller gets an object without a result, so its assertion fails with
    // readable text.
    return got ? std::move(*got) : json::object{{"error", "no response"}};
  }

 private:
  // Returns the first message that satisfies the predicate. Those read before it are dropped, so a
  // later call cannot find them again.
  template <class Pred>
  std::optional<json::object> until(Pred matches) {
    // The minute covers the whole wait, however many other messages arrive. Receiving in steps of
    // one second lets the loop check the deadline while nothing comes in.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      auto got = wire_.client_rx.recv_timeout(std::chrono::seconds(1));
      if (!got.value) continue;
      // Encoding and parsing again lets the predicates look at the JSON as a client would receive
      // it.
      json::object m = json::parse(message::encode(*got.value)).as_object();
      // The server's own requests are answered.
      if (m.contains("id") && m.contains("method")) {
        if (auto id = message::RequestId::from_json(m.at("id"))) wire_.send(message::Response::ok(*id, nullptr));
      }
      // The predicate also sees the server's requests, but only after they have been answered.
      if (matches(m)) return m;
    }
    // This marks the test as failed without ending it, so callers still have to handle the empty
    // result.
    ADD_FAILURE() << "no matching message within a minute";
    return std::nullopt;
  }

  std::string root_;
  testing::HostListGuard hosts_;
  testing::Wire wire_;
  // Empty until the constructor body starts it. By then ended_, which the thread writes and which
  // is declared later, has been built.
  std::thread server_;
  Result<void> ended_;
  bool ready_ = false;
  std::int64_t next_id_ = 10;
};

TEST(FileRequestsOnTheFifoExample, StructureAndCompileContexts) {
  FifoFileSession s;
  ASSERT_TRUE(s.ready());
  for (const char* rel : {"lib/mini_uvm_macros.svh", "lib/mini_uvm_pkg.sv", "rtl/fifo_pkg.sv", "rtl/sync_fifo.sv",
                          "tb/fifo_if.sv", "tb/fifo_tb_pkg.sv", "tb/tb_top.sv"}) {
    const json::object response = s.ask("zandrel/structure", rel);
    ASSERT_TRUE(response.contains("result")) << rel << ": " << json::serialize(response);
    const json::value& result = response.at("result");
    EXPECT_EQ(result.at("status"), "ok") << rel;
    EXPECT_FALSE(result.at("nodes").as_array().empty()) << rel;
  }

  const json::object listing = s.ask("zandrel/compileContexts", "lib/mini_uvm_macros.svh");
  ASSERT_TRUE(listing.contains("result")) << json::serialize(listing);
  // Each unit with the line of its include directive (0-based).
  std::map<std::string, json::value> includers;
  // Keying by root makes the comparison independent of the order of the listing.
  for (const json::value& item : listing.at("result").at("items").as_array())
    includers[std::string(item.at("root").as_string())] = item.at("includer");
  // Comparing the whole map also proves that no other unit of the example is listed as reading
  // this header.
  EXPECT_EQ(includers,
            (std::map<std::string, json::value>{
                {s.uri("lib/mini_uvm_pkg.sv"), json::object{{"line", 3}, {"uri", s.uri("lib/mini_uvm_pkg.sv")}}},
                {s.uri("tb/fifo_tb_pkg.sv"), json::object{{"line", 2}, {"uri", s.uri("tb/fifo_tb_pkg.sv")}}}}));

  const json::object report = s.ask("zandrel/compileContext", "lib/mini_uvm_macros.svh");
  ASSERT_TRUE(report.contains("result")) << json::serialize(report);
  const json::value& choice = report.at("result");
  // Nothing has been chosen in this session, so the report falls back to the default unit.
  EXPECT_EQ(choice.at("choice"), "default");
  ASSERT_TRUE(choice.at("detail").is_object()) << choice;
  // The detail explains the default unit: the first context, which reads the
  // header's macros.
  EXPECT_EQ(choice.at("contexts").at(0).at("ordinal"), 1);
  EXPECT_FALSE(choice.at("detail").at("macros").as_array().empty());
  EXPECT_TRUE(choice.at("detail").at("invocation").is_object());
}

}  // namespace
}  // namespace zandrel::server
