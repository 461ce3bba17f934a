// The checks tree of a declaration as JSON: the keys of a node in the
// record's order, the wire order after sorting, which members are left out
// and which are null, nested children, and a real answer of the query over
// the UVM fixture.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/checks/query.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/loaded_folder.h"
#include "server/reports/reports.h"
#include "server/reports/json_support.h"

namespace zandrel::reports {
namespace {

namespace json = boost::json;

// Sample node shared by the key-order and nesting tests, with every member set except children.
// The first test spells these values out in its expected text, so a change here must be repeated
// there. Callers get their own copy and may alter it freely.
checks::CheckNode check_assertion_node() {
  checks::CheckNode node;
  node.kind = "assert";
  node.group = "checks";
  node.form = "concurrent";
  node.roles = {"clock", "checked"};
  node.label = "a_kind_known";
  // The quotes inside the macro call make the wire text prove escaping: they must come out as
  // \"x\" in the JSON string.
  node.detail = "`ASSERT_CLK(a_kind_known, clk, !rst_n, \"x\")";
  node.uri = "file:///ws/bus_if.sv";
  node.line = 55;
  node.character = 2;
  node.notes = {"not followed: a macro in the port list of u_chk"};
  return node;
}

TEST(CheckItemJson, EveryMemberInTheRecordOrderAndSortedOnTheWire) {
  const json::object item = check_item_to_json(check_assertion_node());
  // Keys are read before any sorting, so this pins the insertion order. "children" is expected
  // although the node has none, because an empty list is still written as [].
  EXPECT_EQ(object_keys(item), (std::vector<std::string>{"kind", "group", "form", "roles", "label", "detail", "uri", "line",
                                                     "character", "children", "notes"}));
  EXPECT_EQ(sorted_wire(item),
            R"j({"character":2,"children":[],"detail":"`ASSERT_CLK(a_kind_known, clk, !rst_n, \"x\")",)j"
            R"j("form":"concurrent","group":"checks","kind":"assert","label":"a_kind_known","line":55,)j"
            R"j("notes":["not followed: a macro in the port list of u_chk"],"roles":["clock","checked"],)j"
            R"j("uri":"file:///ws/bus_if.sv"})j");
}

TEST(CheckItemJson, AbsentMembersAreLeftOutOrNull) {
  // The three location members are separate optionals, so a row can set one and leave the others
  // empty.
  struct Case {
    const char* name;
    std::optional<std::string> uri;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> character;
    const char* expected;
  };
  const Case cases[] = {
      // No form, label, notes or roles: the eight keys, roles an empty array.
      {"placed", "file:///ws/m.sv", 3, 4,
       R"j({"character":4,"children":[],"detail":"","group":"helpers","kind":"let","line":3,"roles":[],)j"
       R"j("uri":"file:///ws/m.sv"})j"},
      // A site without a location keeps its three keys, all null.
      {"unplaced", std::nullopt, std::nullopt, std::nullopt,
       R"j({"character":null,"children":[],"detail":"","group":"helpers","kind":"let","line":null,"roles":[],)j"
       R"j("uri":null})j"},
      // A URI without a position: each member null on its own.
      {"uri only", "file:///", std::nullopt, std::nullopt,
       R"j({"character":null,"children":[],"detail":"","group":"helpers","kind":"let","line":null,"roles":[],)j"
       R"j("uri":"file:///"})j"},
  };
  for (const Case& c : cases) {
    // A fresh node per row keeps values from leaking between cases. The detail is never set, yet
    // it is expected as an empty string, not left out.
    checks::CheckNode node;
    node.kind = "let";
    node.group = "helpers";
    node.uri = c.uri;
    node.line = c.line;
    node.character = c.character;
    const json::object item = check_item_to_json(node);
    // Eight is the eleven keys of the fully set node less form, label and notes.
    EXPECT_EQ(item.size(), 8u) << c.name;
    EXPECT_EQ(sorted_wire(item), c.expected) << c.name;
  }
}

// The tree is built from the leaves up, since each children list takes copies: a change to helper
// after it is placed in port would not reach the output.
TEST(CheckItemJson, ChildrenNestInTheirOrderAtEveryLevel) {
  checks::CheckNode leaf = check_assertion_node();
  // With its notes cleared, a leaf loses that key and has ten, and both copies made below inherit
  // this.
  leaf.notes.clear();
  checks::CheckNode first = leaf;
  first.label = "a_first";
  checks::CheckNode second = leaf;
  second.label = "a_second";
  checks::CheckNode helper;
  helper.kind = "property";
  helper.group = "helpers";
  helper.roles = {"checked"};
  helper.label = "p_valid_stable";
  helper.children = {first, second};
  checks::CheckNode port;
  port.kind = "port";
  port.group = "connections";
  port.roles = {"connection"};
  port.label = "valid of u_chk (bind)";
  port.children = {helper};

  // The leaf doubles as a second root, which shows that a childless root also gets an empty
  // children array.
  const json::array roots = checks_to_json({port, leaf});
  ASSERT_EQ(roots.size(), 2u);
  const json::object& top = roots[0].as_object();
  EXPECT_EQ(std::string(top.at("label").as_string()), "valid of u_chk (bind)");
  const json::array& middle = top.at("children").as_array();
  ASSERT_EQ(middle.size(), 1u);
  // A nested node must have the same keys in the same order as the same node converted alone. For
  // helper that means no form and no notes at this level either.
  EXPECT_EQ(object_keys(middle[0].as_object()), object_keys(check_item_to_json(helper)));
  const json::array& bottom = middle[0].at("children").as_array();
  ASSERT_EQ(bottom.size(), 2u);
  EXPECT_EQ(std::string(bottom[0].at("label").as_string()), "a_first");
  EXPECT_EQ(std::string(bottom[1].at("label").as_string()), "a_second");
  EXPECT_EQ(object_keys(bottom[1].as_object()), object_keys(check_item_to_json(leaf)));
  EXPECT_EQ(roots[1].at("children").as_array().size(), 0u);
  EXPECT_TRUE(checks_to_json({}).empty());
}

TEST(CheckItemJson, AnswerOfTheQueryOverTheUvmInterface) {
  // The canonical path serves both as the prefix for the file lookup and as the base of the
  // expected URI, so the two must come from this one string.
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/uvm").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const FileId bus = *store->lookup(root + "/bus_if.sv");
  const std::string& text = *world::source_file(w, bus)->text;
  // The query takes an offset into the text rather than a line and column; here it is the start of
  // the first "rst_n);" in the file.
  const auto answer = checks::checks_at(w, bus, static_cast<std::uint32_t>(text.find("rst_n);")));
  ASSERT_TRUE(answer);
  // Stops the test before the first hit is indexed. Only that hit is compared, so later hits can
  // change without affecting this test.
  ASSERT_FALSE(answer->hits.empty());
  // The default disable declaration sorts first: group "checks", line 22;
  // its excerpt runs to the end of the declaration.
  EXPECT_EQ(sorted_wire(checks_to_json(answer->hits)[0]),
            R"j({"character":2,"children":[],"detail":"default disable iff (!rst_n);","group":"checks",)j"
            R"j("kind":"default disable","line":22,)j"
            R"j("notes":["applies to 3 concurrent assertions without their own disable iff"],"roles":["reset"],)j"
            R"j("uri":")j" + ide::file_url(root + "/bus_if.sv") + R"j("})j");
}

}  // namespace
}  // namespace zandrel::reports
