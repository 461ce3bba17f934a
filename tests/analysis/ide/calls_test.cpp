// Call hierarchy over a package with a class whose method body is written
// outside it, a base-class constructor, recursion, and two modules that
// include the same file of calls: what prepare accepts, how items are
// described, and the incoming and outgoing calls with their ranges.
#include "analysis/ide/calls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::calls {
namespace {

// Builds a small world from in-memory files and checks the call hierarchy over it. prepared()
// turns the place of a name into an ItemRef, which then goes to call_hierarchy_item,
// incoming_calls or outgoing_calls. describe() and ranges() flatten the answers to strings, so one
// comparison covers name, kind, file, positions and order. Positions count from zero, and the
// number after each line of this package is the line that the expected strings use, so an added
// line shifts them. The last test needs no world and drives CallSiteGroups directly.
const char* const kCallsPackage =
    "package p;\n"                                            // 0
    "  function automatic int helper(int y);\n"               // 1
    "    c obj;\n"                                            // 2
    "    obj = new();\n"                                      // 3
    "    return y;\n"                                         // 4
    "  endfunction\n"                                         // 5
    "  class base;\n"                                         // 6
    "    function new(int n); endfunction\n"                  // 7
    "  endclass\n"                                            // 8
    "  class c extends base;\n"                               // 9
    "    extern function int compute(int x);\n"               // 10
    "    function new();\n"                                   // 11
    "      super.new(1);\n"                                   // 12
    "    endfunction\n"                                       // 13
    "    task run();\n"                                       // 14
    "      int v;\n"                                          // 15
    "      v = compute(2);\n"                                 // 16
    "      v = helper(3);\n"                                  // 17
    "    endtask\n"                                           // 18
    "  endclass\n"                                            // 19
    "  function int c::compute(int x);\n"                     // 20
    "    if (x == 0) compute = 0;\n"                          // 21
    "    else compute = compute(x - 1) + helper(x);\n"        // 22
    "  endfunction\n"                                         // 23
    "endpackage\n";                                           // 24

const char* const kTopA =
    "`define LIMIT 3\n"           // 0
    "module top_a;\n"             // 1
    "  import p::*;\n"            // 2
    "  int v2;\n"                 // 3
    "  initial begin\n"           // 4
    "    v2 = helper(4);\n"       // 5
    "    v2 = `LIMIT;\n"          // 6
    "  end\n"                     // 7
    "  `include \"calls.svh\"\n"  // 8
    "endmodule\n";

// Has no call in its own text. calls.svh is shared with top_a, while more_calls.svh is read only
// here, so top_b remains a caller even after the shared site is credited to top_a.
const char* const kTopB =
    "module top_b;\n"
    "  int v2;\n"
    "  `include \"calls.svh\"\n"
    "  `include \"more_calls.svh\"\n"
    "endmodule\n";

struct CallHierarchy : ::testing::Test {
  // Must stay declared before w, whose initializer calls f.build: members are initialized in the
  // order of their declaration.
  diagnostics::testing::Fixture f;
  world::World w = f.build({{"/ws/calls.svh", "  initial v2 = p::helper(5);\n", 0, false},
                            {"/ws/more_calls.svh", "  initial v2 = p::helper(6);\n", 0, false},
                            {"/ws/p.sv", kCallsPackage},
                            {"/ws/top_a.sv", kTopA},
                            {"/ws/top_b.sv", kTopB}});

  std::uint32_t offset(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    const std::string& text = *world::source_file(w, f.file(path))->text;
    const std::size_t at = text.find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return static_cast<std::uint32_t>(at) + delta;
  }
  world::ItemRef prepared(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    const auto item = prepare_call_hierarchy(w, f.file(path), offset(path, needle, delta));
    EXPECT_TRUE(item) << needle;
    // A failed EXPECT_TRUE does not end the test, so a default ItemRef is returned instead of
    // reading an empty optional.
    return item.value_or(world::ItemRef{});
  }
};

std::string file_of(const std::string& uri) { return uri.substr(uri.rfind('/') + 1); }

// "name kind 'detail' file lines a-b name line:char"
std::string describe(const CallHierarchyItem& item) {
  // The range covers the whole declaration and is shown by lines only; the selection range is the
  // name and is shown as line and character. In the expectations below the kind is 6 for class
  // methods, 12 for the package function and 2 for modules.
  return item.name + " " + std::to_string(item.kind) + " '" + item.detail + "' " + file_of(item.uri) + " lines " +
         std::to_string(item.range.start.line) + "-" + std::to_string(item.range.end.line) + " name " +
         std::to_string(item.selection_range.start.line) + ":" + std::to_string(item.selection_range.start.character);
}

std::string ranges(const std::vector<ide::Range>& list) {
  std::string out = "[";
  for (const ide::Range& r : list) {
    // A size above 1 means that something follows the opening bracket, so a space goes only
    // between entries. An empty list gives "[]", the form expected for top_b.
    if (out.size() > 1) out += " ";
    out += std::to_string(r.start.line) + ":" + std::to_string(r.start.character);
  }
  return out + "]";
}

TEST_F(CallHierarchy, PrepareAcceptsOnlyFunctionsAndTasks) {
  // The delta of 4 steps over "int " to land on v; the 6 in the next check steps over "class " in
  // the same way.
  EXPECT_FALSE(prepare_call_hierarchy(w, f.file("/ws/p.sv"), offset("/ws/p.sv", "int v;", 4)));      // variable
  EXPECT_FALSE(prepare_call_hierarchy(w, f.file("/ws/p.sv"), offset("/ws/p.sv", "class c", 6)));     // class
  EXPECT_FALSE(prepare_call_hierarchy(w, f.file("/ws/top_a.sv"), offset("/ws/top_a.sv", "`LIMIT;"))); // macro
  EXPECT_FALSE(prepare_call_hierarchy(w, f.file("/ws/p.sv"), offset("/ws/p.sv", "endpackage")));     // nothing

  // A call site, the body's name and the prototype's name give the prototype.
  const world::ItemRef compute = prepared("/ws/p.sv", "compute(int x);");
  EXPECT_EQ(prepared("/ws/p.sv", "compute(2)"), compute);
  // The delta of 3 skips "c::", so the offset is on the method name in the out-of-block header and
  // not on the class name before it.
  EXPECT_EQ(prepared("/ws/p.sv", "c::compute", 3), compute);
  // The equalities above would also hold if all three places gave the body; the clear flag shows
  // that the shared item is the prototype.
  EXPECT_EQ(world::item(w, compute.unit, compute.item).flags & ast::ItemFlags::kOutOfBlock, 0u);
}

TEST_F(CallHierarchy, ItemsAreDescribedByTheirBody) {
  const world::ItemRef compute = prepared("/ws/p.sv", "compute(int x);");
  const auto item = call_hierarchy_item(w, compute.unit, compute.item);
  ASSERT_TRUE(item);
  EXPECT_EQ(describe(*item), "compute 6 'function p::c' p.sv lines 20-23 name 20:18");
  EXPECT_EQ(item->uri, "file:///ws/p.sv");

  const world::ItemRef run = prepared("/ws/p.sv", "run();");
  EXPECT_EQ(describe(*call_hierarchy_item(w, run.unit, run.item)), "run 6 'task p::c' p.sv lines 14-18 name 14:9");
  const world::ItemRef helper = prepared("/ws/top_a.sv", "helper(4)");
  EXPECT_EQ(describe(*call_hierarchy_item(w, helper.unit, helper.item)),
            "helper 12 'function p' p.sv lines 1-5 name 1:25");
}

TEST_F(CallHierarchy, IncomingCallsEachSiteOnceInTheCallersFile) {
  const world::ItemRef helper = prepared("/ws/top_a.sv", "helper(4)");
  std::vector<std::string> shown;
  // The strings keep the order in which incoming_calls returns the callers, so the comparison
  // below checks that order too.
  for (const IncomingCall& call : incoming_calls(w, helper.unit, helper.item))
    shown.push_back(describe(call.from) + " " + ranges(call.from_ranges));
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "run 6 'task p::c' p.sv lines 14-18 name 14:9 [17:10]",
                       "compute 6 'function p::c' p.sv lines 20-23 name 20:18 [22:36]",
                       // The site in calls.svh is left out of the ranges; top_b reads
                       // that file too but its site is listed once, under top_a.
                       "top_a 2 'module' top_a.sv lines 1-9 name 1:7 [5:9]",
                       // A caller whose only site lies in an included file.
                       "top_b 2 'module' top_b.sv lines 0-4 name 0:7 []",
                   }));

  // Recursion counts only where the name is called: not in "compute = ...".
  const world::ItemRef compute = prepared("/ws/p.sv", "compute(int x);");
  // The vector still holds the four callers of helper and has to be emptied before it is reused.
  shown.clear();
  for (const IncomingCall& call : incoming_calls(w, compute.unit, compute.item))
    shown.push_back(call.from.name + " " + ranges(call.from_ranges));
  EXPECT_EQ(shown, (std::vector<std::string>{"run [16:10]", "compute [22:19]"}));

  // The flag is set on a copy, so w itself stays usable. The same question gave four callers
  // above, so the empty list shows that a cancelled search returns nothing here.
  world::World cancelled = world::plain_copy(w);
  cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_TRUE(incoming_calls(cancelled, helper.unit, helper.item).empty());
}

TEST_F(CallHierarchy, OutgoingCallsOfABody) {
  const auto outgoing = [&](std::string_view needle) {
    const world::ItemRef from = prepared("/ws/p.sv", needle);
    std::vector<std::string> shown;
    for (const OutgoingCall& call : outgoing_calls(w, from.unit, from.item))
      shown.push_back(call.to.name + " '" + call.to.detail + "' " + ranges(call.from_ranges));
    return shown;
  };
  // Asked through the prototype, the out-of-block body is searched; the
  // assignments to its own name are no calls.
  EXPECT_EQ(outgoing("compute(int x);"),
            (std::vector<std::string>{"compute 'function p::c' [22:19]", "helper 'function p' [22:36]"}));
  EXPECT_EQ(outgoing("run();"),
            (std::vector<std::string>{"compute 'function p::c' [16:10]", "helper 'function p' [17:10]"}));
  // super.new is a call of the base constructor; a plain new() is none.
  EXPECT_EQ(outgoing("new();\n      super"), (std::vector<std::string>{"new 'function p::base' [12:12]"}));
  // The body of helper holds only a plain new() and a return, so the list is empty.
  EXPECT_EQ(outgoing("helper(int y)"), std::vector<std::string>{});
}

TEST(CallSiteGroups, FirstSeenKeyOrderAndEachSiteOnce) {
  // The two numbers after groups form the key, followed by the unit, the item and the site. Keys
  // (2, 100) and (3, 5) are added in turns to show that a group keeps its place from the first
  // time its key is seen.
  CallSiteGroups groups;
  const Span a{1, 10, 14};
  const Span b{1, 20, 24};
  add_call_site(groups, 2, 100, 1, 7, a);
  add_call_site(groups, 3, 5, 1, 9, b);
  add_call_site(groups, 2, 100, 4, 8, b);  // a known key keeps its first unit and item
  add_call_site(groups, 2, 100, 1, 7, a);  // a repeated pair is dropped
  // a starts before b in the file but arrives second for this key, so the group must hold {b, a}:
  // sites keep the order of arrival and are not sorted.
  add_call_site(groups, 3, 5, 1, 9, a);
  const auto taken = groups.take_items();
  ASSERT_EQ(taken.size(), 2u);
  // Key (2, 100) received a, b and a again. The unit 4 and item 8 that came with b are not kept,
  // and the second a adds nothing, which leaves unit 1, item 7 and {a, b}.
  EXPECT_EQ(taken[0], (CallSiteGroups::Group{1, 7, {a, b}}));
  EXPECT_EQ(taken[1], (CallSiteGroups::Group{1, 9, {b, a}}));
  // take_items hands the groups over and leaves the container empty, so a second call has nothing
  // to return.
  EXPECT_TRUE(groups.empty());
  EXPECT_TRUE(groups.take_items().empty());
}

}  // namespace
}  // namespace zandrel::calls
