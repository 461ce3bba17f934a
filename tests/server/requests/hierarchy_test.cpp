// The call- and type-hierarchy handlers over an agent package that includes
// its class files (a parameterized driver whose methods are written outside
// the class, UVM-style macros, an interface with modports): the answers when
// the document or declaration is missing, items sent back changed or after
// an edit, macro uses and include names, typedefs of classes, and the
// testbench over its UVM-like library.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/handler_fixture.h"
#include "project/project.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
namespace kinds = spawn_kinds;
using testing::at_position;
using testing::handler_uri;
using testing::HandlerProject;
using testing::HandlerSource;

// The agent package includes this text ahead of its class files, so both macros are defined by the
// time those files use them. tb_component_utils declares a static function inside the class that
// uses it, and its backquoted quotes turn the argument into a string literal. The tests use its
// name as a spot in a class body where no callable is written.
const char* const kHierMacros =
    "`ifndef TB_MACROS_SVH\n"
    "`define TB_MACROS_SVH\n"
    "`define tb_component_utils(T) \\\n"
    "  static function string type_name(); \\\n"
    "    return `\"T`\"; \\\n"
    "  endfunction\n"
    "`define tb_info(ID, MSG) $display(\"%s: %s\", ID, MSG)\n"
    "`endif\n";

// The driver holds a virtual handle to the master modport, and tb_top instantiates the interface
// with W = 16, the same width wide_driver gives its base class.
const char* const kHierBusIf =
    "interface bus_if #(parameter int W = 8) (input logic clk);\n"
    "  logic [W-1:0] data;\n"
    "  logic valid, ready;\n"
    "  modport master (output data, valid, input ready);\n"
    "  modport slave (input data, valid, output ready);\n"
    "endinterface\n";

// run_phase is pure virtual here, so the body behind drv.run_phase() is the one written for
// bus_driver. report is inherited by the driver and shows up among the calls leaving run_phase.
const char* const kHierBaseComponent =
    "virtual class base_component;\n"
    "  string name;\n"
    "  function new(string name);\n"
    "    this.name = name;\n"
    "  endfunction\n"
    "  pure virtual task run_phase();\n"
    "  function void report(string msg);\n"
    "    `tb_info(name, msg);\n"
    "  endfunction\n"
    "endclass\n";

// payload is the one function that drive calls. The class has no base and declares no constructor,
// so the new() in run_phase has no written function to point at.
const char* const kHierBusItem =
    "class bus_item #(int W = 8);\n"
    "  rand bit [W-1:0] data;\n"
    "  function bit [W-1:0] payload();\n"
    "    return data;\n"
    "  endfunction\n"
    "endclass\n"
    "typedef bus_item #(16) wide_item;\n";

// The tests find positions by searching this text, so the order of its declarations matters.
// "drive(bus_item" and "run_phase();" occur first as prototypes in the class, "drive(item)" occurs
// just at the call, and the outside bodies are found by their "bus_driver::" prefix. Renaming or
// moving a declaration changes what those searches hit.
const char* const kHierBusDriver =
    "class bus_driver #(int W = 8) extends base_component;\n"
    "  `tb_component_utils(bus_driver)\n"
    "  virtual bus_if #(W).master vif;\n"
    "  bus_item #(W) item;\n"
    "  extern task run_phase();\n"
    "  extern function void drive(bus_item #(W) it);\n"
    "  function new(string name);\n"
    "    super.new(name);\n"
    "  endfunction\n"
    "endclass\n"
    "\n"
    "task bus_driver::run_phase();\n"
    "  item = new();\n"
    "  drive(item);\n"
    "  report(\"drove\");\n"
    "endtask\n"
    "\n"
    "function void bus_driver::drive(bus_item #(W) it);\n"
    "  vif.data <= it.payload();\n"
    "endfunction\n"
    "\n"
    "class wide_driver extends bus_driver #(16);\n"
    "  function new(string name);\n"
    "    super.new(name);\n"
    "  endfunction\n"
    "endclass\n"
    "typedef wide_driver wide_driver_t;\n";

// The order counts: the macros come before the package, base_component before the driver that
// extends it, and bus_item before the driver that uses it as a type.
const char* const kHierAgentPkg =
    "`include \"macros.svh\"\n"
    "package agent_pkg;\n"
    "  `include \"base_component.svh\"\n"
    "  `include \"bus_item.svh\"\n"
    "  `include \"bus_driver.svh\"\n"
    "endpackage\n";

// The call to run_phase sits in an initial block without a name, so the caller reported for it is
// the module. The comment line and clk serve as places where no callable is declared.
const char* const kHierTop =
    "module tb_top;\n"
    "  import agent_pkg::*;\n"
    "  logic clk;\n"
    "  bus_if #(16) bus (clk);\n"
    "  // drives one item\n"
    "  initial begin\n"
    "    wide_driver drv;\n"
    "    drv = new(\"drv\");\n"
    "    drv.run_phase();\n"
    "  end\n"
    "endmodule\n";

// A file of the built-in folder that derives from a testbench class.
const char* const kHierBuiltinDerived =
    "class hidden_item extends agent_pkg::bus_item #(4);\n"
    "endclass\n";

// Has to equal the path given to the fixture's project, since both the text searches and the URIs
// are made from it.
constexpr std::string_view kHierDriver = "/ws/tb/bus_driver.svh";
constexpr std::string_view kHierTopPath = "/ws/tb/tb_top.sv";

// Each test gets its own project and a world built from it, and asks the handlers through the
// helpers below. A prepare helper takes a document position and answers a list of items; one such
// item then goes to incoming, outgoing, supertypes or subtypes. A test that edits a file must set
// the text in project and then replace world, because the helpers pass whatever world holds at the
// time of the call.
struct HierarchyHandlers : ::testing::Test {
  // The four .svh sources are marked false and enter through the includes in agent_pkg.sv. The
  // last source puts a subclass of bus_item into the built-in folder, which the subtypes test
  // depends on.
  HandlerProject project{std::vector<HandlerSource>{
      {"/ws/tb/macros.svh", kHierMacros, false},
      {"/ws/tb/base_component.svh", kHierBaseComponent, false},
      {"/ws/tb/bus_item.svh", kHierBusItem, false},
      {"/ws/tb/bus_driver.svh", kHierBusDriver, false},
      {"/ws/tb/bus_if.sv", kHierBusIf},
      {"/ws/tb/agent_pkg.sv", kHierAgentPkg},
      {"/ws/tb/tb_top.sv", kHierTop},
      {std::string(world::kBuiltinFolder) + "/hidden.sv", kHierBuiltinDerived},
  }};
  // Must stay below project: members are initialized in declaration order, and this initializer
  // calls project.build().
  std::shared_ptr<const world::World> world = project.build();

  // delta moves the position on from the start of the found text. For example "  initial" with 1
  // lands on the second space before the keyword.
  json::value position(std::string_view path, std::string_view needle, std::uint32_t delta = 0, int nth = 0) {
    return at_position(path, project.position_of(path, needle, delta, nth));
  }

  // A caller that passes no context gets a value-initialized one, which is enough for the call
  // requests; the type requests pass a direction instead.
  template <class P, class C>
  json::value ask(const SpawnKind<P, C>& kind, std::string_view method, json::value params, C context = C{}) {
    return testing::ask(project, kind, method, std::move(params), world, std::move(context));
  }

  json::value prepare_calls(json::value params) {
    return ask(kinds::kPrepareCallHierarchy, "textDocument/prepareCallHierarchy", std::move(params));
  }
  json::value incoming(json::value item) {
    return ask(kinds::kIncomingCalls, "callHierarchy/incomingCalls", json::object{{"item", std::move(item)}});
  }
  json::value outgoing(json::value item) {
    return ask(kinds::kOutgoingCalls, "callHierarchy/outgoingCalls", json::object{{"item", std::move(item)}});
  }
  json::value prepare_types(json::value params) {
    return ask(kinds::kPrepareTypeHierarchy, "textDocument/prepareTypeHierarchy", std::move(params));
  }
  // Both directions go through the same request kind and differ in the context value, which has to
  // agree with the method name.
  json::value supertypes(json::value item) {
    return ask(kinds::kTypeHierarchy, "typeHierarchy/supertypes", json::object{{"item", std::move(item)}},
               TypeHierarchyDirection::Supertypes);
  }
  json::value subtypes(json::value item) {
    return ask(kinds::kTypeHierarchy, "typeHierarchy/subtypes", json::object{{"item", std::move(item)}},
               TypeHierarchyDirection::Subtypes);
  }

  // The one item of a prepare answer.
  static json::value only_item(const json::value& answer) {
    // ADD_FAILURE records the failure without returning, which a function with a result needs,
    // since the ASSERT macros can return only from void functions. The empty object lets the
    // caller go on to its own checks.
    if (!answer.is_array() || answer.as_array().size() != 1) {
      ADD_FAILURE() << "not one item: " << answer;
      return json::object{};
    }
    return answer.as_array()[0];
  }
  // An item that names only a URI and the start of its selection range.
  static json::value bare_item(std::string_view path, json::object start) {
    // The start is used for every range end as well, so the ranges are empty. Name and kind are
    // fillers that match no declaration on purpose, which lets a test aim an item at a place where
    // prepare would give none.
    return json::object{{"uri", handler_uri(path)},
                        {"selectionRange", {{"start", start}, {"end", start}}},
                        {"range", {{"start", start}, {"end", start}}},
                        {"name", "x"},
                        {"kind", 12}};
  }
  // The names of a list of items, or of the `from`/`to` items of calls.
  static std::vector<std::string> names(const json::value& answer, std::string_view member = {}) {
    std::vector<std::string> out;
    // A null answer becomes one marker string holding its JSON text, so a comparison with the
    // expected names fails and shows what came back, where as_array() would have thrown.
    if (!answer.is_array()) return {"<not a list: " + json::serialize(answer) + ">"};
    for (const json::value& v : answer.as_array()) {
      // Without a member the entry is itself the item; with "from" or "to" the item is nested in a
      // call entry.
      const json::value& item = member.empty() ? v : v.at(member);
      out.emplace_back(item.at("name").as_string());
    }
    return out;
  }
};

// One row per method: the document cannot be located, no declaration of
// the right kind stands there, and a found declaration.
TEST_F(HierarchyHandlers, AnswerTable) {
  const json::value unknown = at_position("/ws/tb/missing.sv", {{"line", 0}, {"character", 0}});
  const json::value unknown_item = bare_item("/ws/tb/missing.sv", {{"line", 0}, {"character", 0}});
  // Nothing declared there (a comment) for the calls; a variable, no class,
  // for the types.
  const json::value comment_item = bare_item(kHierTopPath, project.position_of(kHierTopPath, "drives one"));
  // The first "clk;" in tb_top is the end of "logic clk;", so the position is on a variable's
  // name.
  const json::value variable_item = bare_item(kHierTopPath, project.position_of(kHierTopPath, "clk;"));
  const json::value drive_item = only_item(prepare_calls(position(kHierDriver, "drive(bus_item")));
  const json::value driver_class = only_item(prepare_types(position(kHierDriver, "bus_driver #(int")));

  // The columns hold finished answers: the requests run while the table is being built, before the
  // loop checks anything.
  struct Row {
    const char* method;
    json::value located_fails, wrong_kind, found;
  };
  // The checks after the loop address the rows by index, so a new or moved row means renumbering
  // them.
  const Row rows[] = {
      {"prepareCallHierarchy", prepare_calls(unknown), prepare_calls(position(kHierTopPath, "clk;")),
       prepare_calls(position(kHierDriver, "drive(bus_item"))},
      {"incomingCalls", incoming(unknown_item), incoming(comment_item), incoming(drive_item)},
      {"outgoingCalls", outgoing(unknown_item), outgoing(comment_item), outgoing(drive_item)},
      {"prepareTypeHierarchy", prepare_types(unknown), prepare_types(position(kHierTopPath, "clk;")),
       prepare_types(position(kHierDriver, "bus_driver #(int"))},
      {"supertypes", supertypes(unknown_item), supertypes(variable_item), supertypes(driver_class)},
      {"subtypes", subtypes(unknown_item), subtypes(variable_item), subtypes(driver_class)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    EXPECT_EQ(row.located_fails, nullptr);
    const bool prepare = std::string_view(row.method).starts_with("prepare");
    // The two kinds of method differ here. A prepare request on the wrong kind of declaration
    // answers an empty list, while a follow-up request whose item no longer leads to a fitting
    // declaration answers null.
    EXPECT_EQ(row.wrong_kind, prepare ? json::value(json::array{}) : json::value(nullptr));
    ASSERT_TRUE(row.found.is_array()) << row.found;
  }
  EXPECT_EQ(names(rows[0].found), std::vector<std::string>{"drive"});
  EXPECT_EQ(names(rows[1].found, "from"), std::vector<std::string>{"run_phase"});
  // The body of drive holds the single call it.payload(); the assignment to vif.data adds none.
  EXPECT_EQ(names(rows[2].found, "to"), std::vector<std::string>{"payload"});
  EXPECT_EQ(names(rows[3].found), std::vector<std::string>{"bus_driver"});
  EXPECT_EQ(names(rows[4].found), std::vector<std::string>{"base_component"});
  // wide_driver extends the specialization bus_driver #(16), yet it is listed for the item made
  // from the generic class name.
  EXPECT_EQ(names(rows[5].found), std::vector<std::string>{"wide_driver"});
}

TEST_F(HierarchyHandlers, PrepareCallHierarchyAnswersAnEmptyListAwayFromCallables) {
  // In turn a variable, the white space before a keyword and the inside of a comment. In a known
  // file these give an empty list, unlike the null expected for the two unusable documents below.
  for (const json::value& params :
       {position(kHierTopPath, "clk;"), position(kHierTopPath, "  initial", 1), position(kHierTopPath, "drives one")}) {
    EXPECT_EQ(prepare_calls(params), json::array{}) << params;
  }
  // A file the server does not know.
  EXPECT_EQ(prepare_calls(at_position("/ws/tb/other.sv", {{"line", 0}, {"character", 0}})), nullptr);
  // Not a file URI.
  EXPECT_EQ(prepare_calls(json::object{{"textDocument", {{"uri", "untitled:1"}}},
                                       {"position", {{"line", 0}, {"character", 0}}}}),
            nullptr);
}

// The prepared item of a method whose body is written outside its class
// points at the body's name; its calls are those of the method.
TEST_F(HierarchyHandlers, OutOfBlockMethodItemPointsAtItsBody) {
  // Asked at the prototype in the class and at a call.
  for (const json::value& params :
       {position(kHierDriver, "drive(bus_item"), position(kHierDriver, "drive(item)"), position(kHierDriver, "run_phase();")}) {
    const json::value item = only_item(prepare_calls(params));
    EXPECT_EQ(item.at("uri"), json::value(handler_uri(kHierDriver)));
    const std::string name(item.at("name").as_string());
    // The 12 skips "bus_driver::", so the expected start is the method name in the outside
    // definition, whichever of the three places was asked about.
    const json::object body_name = project.position_of(kHierDriver, "bus_driver::" + name, 12);
    EXPECT_EQ(item.at("selectionRange").at("start"), json::value(body_name)) << params;
    // Call items carry no data member, whereas type items have one with two elements.
    EXPECT_FALSE(item.as_object().contains("data"));
    EXPECT_FALSE(item.as_object().contains("tags"));
  }
  const json::value run_phase = only_item(prepare_calls(position(kHierDriver, "run_phase();")));
  // The names come in the order of the calls in the body. The new() before them is not listed.
  EXPECT_EQ(names(outgoing(run_phase), "to"), (std::vector<std::string>{"drive", "report"}));
  // The call is made through a wide_driver handle, but run_phase is inherited from bus_driver, so
  // it counts as a call of the driver's method.
  EXPECT_EQ(names(incoming(run_phase), "from"), std::vector<std::string>{"tb_top"});
  // The calls in the body are in the driver's file.
  const json::value calls = outgoing(run_phase);
  // Entry 0 is drive, by the order of names checked above.
  const json::value& drive_call = calls.as_array()[0];
  EXPECT_EQ(drive_call.at("fromRanges").as_array()[0].at("start"),
            json::value(project.position_of(kHierDriver, "drive(item)")));
}

// Only `uri` and `selectionRange.start` of an item sent back count.
TEST_F(HierarchyHandlers, ItemsAreFoundAgainByUriAndSelectionStartOnly) {
  const json::value item = only_item(prepare_calls(position(kHierDriver, "drive(bus_item")));
  const json::value want_in = incoming(item);
  const json::value want_out = outgoing(item);
  // Guards the comparisons below: if there were no callers, equal answers would prove little.
  ASSERT_FALSE(want_in.as_array().empty());

  std::vector<json::value> variants;
  json::object no_data = item.as_object();
  // The prepared item has no data, so this adds a member the server never sent, with values that
  // must be ignored.
  no_data["data"] = json::array{99, 99};
  variants.push_back(no_data);
  json::object renamed = item.as_object();
  // payload is a real function with other callers and callees than drive, so a lookup by name
  // would change the answers and be noticed.
  renamed["name"] = "payload";
  renamed["kind"] = 5;
  renamed["detail"] = "class";
  variants.push_back(renamed);
  json::object reranged = item.as_object();
  reranged["range"] = json::object{{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 1}}}};
  // Puts the end of the selection range before its start. Only the start keeps its real value in
  // this variant, as range was already moved to the top of the file.
  reranged["selectionRange"].as_object()["end"] = json::object{{"line", 0}, {"character", 0}};
  variants.push_back(reranged);
  for (const json::value& v : variants) {
    EXPECT_EQ(incoming(v), want_in) << v;
    EXPECT_EQ(outgoing(v), want_out) << v;
  }

  // The same for type items with their `data` removed or pointing elsewhere.
  const json::value cls = only_item(prepare_types(position(kHierDriver, "bus_driver #(int")));
  const json::value want_super = supertypes(cls);
  json::object changed = cls.as_object();
  changed.erase("data");
  EXPECT_EQ(supertypes(changed), want_super);
  // Both changes point elsewhere: the data holds other numbers, and bus_item is a class without a
  // base, so following the name would not give base_component.
  changed["data"] = json::array{0, 0};
  changed["name"] = "bus_item";
  EXPECT_EQ(supertypes(changed), want_super);
}

// After an edit the item's position is looked up in the new text.
TEST_F(HierarchyHandlers, ItemsSentBackAfterAnEditAreLookedUpInTheNewText) {
  const json::value item = only_item(prepare_calls(position(kHierDriver, "drive(bus_item")));
  const json::value start = item.at("selectionRange").at("start");

  // Another function's name now stands where the body of `drive` stood.
  std::string text = kHierBusDriver;
  // "flush" is as long as "drive", so the replacement of 17 characters by 17 moves nothing, and
  // the old item's start falls exactly on the new name. The prototype and the call are renamed
  // too, which keeps the method declared and called.
  text.replace(text.find("bus_driver::drive"), 17, "bus_driver::flush");
  text.replace(text.find("drive(bus_item"), 5, "flush");
  text.replace(text.find("drive(item)"), 5, "flush");
  project.set(std::string(kHierDriver), text);
  world = project.build(2);
  // The item still says drive, but the answer is about flush, whose caller is again run_phase.
  const json::value in = incoming(item);
  ASSERT_TRUE(in.is_array()) << in;
  EXPECT_EQ(names(in, "from"), std::vector<std::string>{"run_phase"});
  EXPECT_EQ(names(prepare_calls(at_position(kHierDriver, start.as_object()))), std::vector<std::string>{"flush"});

  // Blank lines push the body down: no name stands there any more.
  text = kHierBusDriver;
  // The text is taken afresh from the constant, so the renaming above is gone. This newline leaves
  // an empty line where the definition used to be.
  text.insert(text.find("function void bus_driver::drive"), "\n");
  // Searching again finds the definition on its new line, so the 12 spaces indent it there and the
  // old line stays empty.
  text.insert(text.find("function void bus_driver::drive"), "            ");
  project.set(std::string(kHierDriver), text);
  world = project.build(3);
  // The drive method still exists, but the item is not traced to its new place: with nothing at
  // the old position the answer is null, not an empty list.
  EXPECT_EQ(incoming(item), nullptr);
  EXPECT_EQ(outgoing(item), nullptr);
}

TEST_F(HierarchyHandlers, MacroUsesAndIncludeNamesAreNotCallables) {
  // The offset of 2 puts the position inside the macro's name, past the backquote; below it does
  // the same inside the quoted file name.
  const json::value on_macro = bare_item(kHierDriver, project.position_of(kHierDriver, "tb_component_utils", 2));
  const json::value on_include =
      bare_item("/ws/tb/agent_pkg.sv", project.position_of("/ws/tb/agent_pkg.sv", "bus_item.svh", 2));
  for (const json::value& item : {on_macro, on_include}) {
    EXPECT_EQ(incoming(item), nullptr) << item;
    EXPECT_EQ(outgoing(item), nullptr) << item;
  }
}

TEST_F(HierarchyHandlers, TypedefsOfClassesArePreparedButNotFollowedUp) {
  // The name with its _t suffix occurs once in the file, in the typedef, so the search cannot land
  // on the class.
  const json::value typedef_name = position(kHierDriver, "wide_driver_t");
  const json::value prepared = only_item(prepare_types(typedef_name));
  // Preparing at the typedef gives the item of the class behind it, with the class's own name.
  EXPECT_EQ(prepared.at("name"), "wide_driver");
  EXPECT_EQ(prepared.at("data").as_array().size(), 2u);
  // This item starts at the typedef's name, not the class's, and the follow-up requests do not
  // look through the typedef.
  const json::value at_typedef = bare_item(kHierDriver, project.position_of(kHierDriver, "wide_driver_t"));
  EXPECT_EQ(supertypes(at_typedef), nullptr);
  EXPECT_EQ(subtypes(at_typedef), nullptr);
  // The class itself answers.
  EXPECT_EQ(names(supertypes(prepared)), std::vector<std::string>{"bus_driver"});
  // Nothing extends wide_driver, so the class is found and has an empty list, as opposed to the
  // null for the typedef above.
  EXPECT_EQ(subtypes(prepared), json::array{});
}

// The only class derived from the item lies in the built-in folder: it has
// no location, so it is left out.
TEST_F(HierarchyHandlers, SubtypesInTheBuiltInFolderAreLeftOut) {
  // hidden_item extends bus_item #(4), so without the rule for built-in files this list would have
  // one entry.
  const json::value item = only_item(prepare_types(position("/ws/tb/bus_item.svh", "bus_item #(int")));
  EXPECT_EQ(subtypes(item), json::array{});
}

// The testbench of the diagnostics fixtures over its UVM-like library:
// supertypes asked again from each answer climb from the driver to the
// library's component class, and subtypes of a library class list the
// testbench classes derived from it.
TEST(HierarchyHandlersOnATestbench, SupertypesClimbAndSubtypesDescend) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(ZANDREL_FIXTURES) / "diagnostics";
  HandlerProject project;
  for (const char* name : {"uvm_macros.svh", "uvm_pkg.sv", "bus_if.sv", "dut_pkg.sv", "alu.sv", "tb_pkg.sv",
                           "tb_top.sv"}) {
    std::ifstream in(root / name);
    std::stringstream text;
    text << in.rdbuf();
    const std::string path = std::string("/ws/") + name;
    project.set(path, text.str());
    // Only the .sv files are listed for compiling; uvm_macros.svh is merely made available under
    // its path for the others to include.
    if (std::string_view(name).ends_with(".sv")) project.compiled.push_back(path);
  }
  const auto world = project.build();
  const std::string tb = "/ws/tb_pkg.sv";
  // The offset of 6 steps over "class " to the first letter of the name.
  const json::value driver = testing::ask(project, kinds::kPrepareTypeHierarchy, "textDocument/prepareTypeHierarchy",
                                          at_position(tb, project.position_of(tb, "class alu_driver", 6)), world);
  ASSERT_TRUE(driver.is_array() && driver.as_array().size() == 1) << driver;

  std::vector<std::string> chain{std::string(driver.as_array()[0].at("name").as_string())};
  json::value item = driver.as_array()[0];
  // Six requests are needed: five climb from alu_driver to uvm_void, and the sixth gets the empty
  // list that ends the loop. The bound of 10 keeps a hierarchy that never ends from hanging the
  // test; the chain comparison would then fail.
  for (int step = 0; step < 10; ++step) {
    const json::value up = testing::ask(project, kinds::kTypeHierarchy, "typeHierarchy/supertypes",
                                        json::object{{"item", item}}, world, TypeHierarchyDirection::Supertypes);
    ASSERT_TRUE(up.is_array()) << up;
    if (up.as_array().empty()) break;
    // The answer's own item is sent in the next request, so each step also checks that an item
    // made by supertypes can be asked about again.
    item = up.as_array()[0];
    chain.emplace_back(item.at("name").as_string());
  }
  EXPECT_EQ(chain, (std::vector<std::string>{"alu_driver", "uvm_driver", "uvm_component", "uvm_report_object",
                                             "uvm_object", "uvm_void"}));
  // The loop stops before overwriting item, so it still holds the last class of the chain,
  // uvm_void.
  EXPECT_EQ(item.at("uri"), json::value(handler_uri("/ws/uvm_pkg.sv")));

  // Down from the library's driver class: the testbench's driver.
  const std::string uvm = "/ws/uvm_pkg.sv";
  const json::value library = testing::ask(project, kinds::kPrepareTypeHierarchy,
                                           "textDocument/prepareTypeHierarchy",
                                           at_position(uvm, project.position_of(uvm, "class uvm_driver", 6)), world);
  ASSERT_TRUE(library.is_array() && library.as_array().size() == 1) << library;
  const json::value down =
      testing::ask(project, kinds::kTypeHierarchy, "typeHierarchy/subtypes",
                   json::object{{"item", library.as_array()[0]}}, world, TypeHierarchyDirection::Subtypes);
  ASSERT_TRUE(down.is_array()) << down;
  // Stops the test on any other count, since the next lines read entry 0.
  ASSERT_EQ(down.as_array().size(), 1u) << down;
  EXPECT_EQ(down.as_array()[0].at("name"), "alu_driver");
  EXPECT_EQ(down.as_array()[0].at("uri"), json::value(handler_uri(tb)));
}

}  // namespace
}  // namespace zandrel::server
