// The target of a signal query and the accesses tree as JSON: the keys of a
// record in its own order, the wire order after sorting, which members are
// left out and which are null, nested children, and the real answers of the
// accesses and checks queries over the UVM interface and the FIFO example.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/checks/query.h"
#include "analysis/ide/drivers/drivers.h"
#include "analysis/ide/loaded_folder.h"
#include "server/reports/reports.h"
#include "server/reports/json_support.h"

namespace zandrel::reports {
namespace {

namespace json = boost::json;

TEST(TargetJson, EveryKeyAlwaysPresent) {
  drivers::SignalTarget placed{"valid", "variable", "file:///ws/bus_if.sv", 5, 20};
  // The same value is checked in two orders: object_keys lists the members as stored, name first,
  // while sorted_wire gives the alphabetical text, character first. A change of the stored order
  // fails only the first check, and a changed value only the second.
  EXPECT_EQ(object_keys(target_to_json(placed)),
            (std::vector<std::string>{"name", "kind", "uri", "line", "character"}));
  EXPECT_EQ(sorted_wire(target_to_json(placed)),
            R"({"character":20,"kind":"variable","line":5,"name":"valid","uri":"file:///ws/bus_if.sv"})");
  // A declaration with a file but no known position.
  drivers::SignalTarget unplaced{"clk", "port of dut", "file:///ws/dut.sv", std::nullopt, std::nullopt};
  EXPECT_EQ(sorted_wire(target_to_json(unplaced)),
            R"({"character":null,"kind":"port of dut","line":null,"name":"clk","uri":"file:///ws/dut.sv"})");
  // With the uri missing as well, the record still writes five keys, three of them null, so a
  // reader can tell a missing location without testing for the key.
  drivers::SignalTarget nowhere{"x", "net", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(sorted_wire(target_to_json(nowhere)),
            R"({"character":null,"kind":"net","line":null,"name":"x","uri":null})");
}

// Builds a site with just the three texts set; process, uri, line and character stay unset and
// detail, context, notes and children stay empty, so a test adds only what it looks at. The
// callers here pass literals for kind and group, whose storage lasts for the whole program, so
// sites can be copied and nested without a view outliving its text.
drivers::AccessSite signals_site(std::string_view kind, std::string_view group, std::string label) {
  drivers::AccessSite site;
  site.kind = kind;
  site.group = group;
  site.label = std::move(label);
  return site;
}

TEST(AccessItemJson, EveryMemberInTheRecordOrderAndSortedOnTheWire) {
  drivers::AccessSite site = signals_site("nonblocking", "writes", "nonblocking");
  site.process = "always_ff";
  site.detail = "count <= count + 1'b1;";
  site.context = "u_fifo";
  site.uri = "file:///ws/rtl/sync_fifo.sv";
  site.line = 39;
  site.character = 6;
  // The quotes inside the note make the wire check cover escaping within an array of texts as
  // well.
  site.notes = {"a \"quoted\" note"};
  const json::object item = access_item_to_json(site);
  // Children is listed although the site has none: that member is written as an empty array,
  // unlike process, context and notes, which are left out when there is nothing to write.
  EXPECT_EQ(object_keys(item), (std::vector<std::string>{"kind", "group", "process", "label", "detail", "context", "uri",
                                                          "line", "character", "children", "notes"}));
  EXPECT_EQ(sorted_wire(item),
            R"j({"character":6,"children":[],"context":"u_fifo","detail":"count <= count + 1'b1;","group":"writes",)j"
            R"j("kind":"nonblocking","label":"nonblocking","line":39,"notes":["a \"quoted\" note"],)j"
            R"j("process":"always_ff","uri":"file:///ws/rtl/sync_fifo.sv"})j");
}

TEST(AccessItemJson, AbsentMembersAreLeftOutOrNull) {
  struct Case {
    const char* name;
    std::optional<std::string> uri;
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> character;
    const char* expected;
  };
  // No process, an empty context, an empty detail and no notes: the eight
  // keys, detail as "".
  const Case cases[] = {
      {"placed", "file:///ws/m.sv", 3, 4,
       R"j({"character":4,"children":[],"detail":"","group":"reads","kind":"read","label":"read","line":3,)j"
       R"j("uri":"file:///ws/m.sv"})j"},
      {"unplaced", std::nullopt, std::nullopt, std::nullopt,
       R"j({"character":null,"children":[],"detail":"","group":"reads","kind":"read","label":"read","line":null,)j"
       R"j("uri":null})j"},
      {"uri only", "file:///ws/m.sv", std::nullopt, std::nullopt,
       R"j({"character":null,"children":[],"detail":"","group":"reads","kind":"read","label":"read","line":null,)j"
       R"j("uri":"file:///ws/m.sv"})j"},
      {"line only", std::nullopt, 7, std::nullopt,
       R"j({"character":null,"children":[],"detail":"","group":"reads","kind":"read","label":"read","line":7,)j"
       R"j("uri":null})j"},
  };
  // The cases set uri, line and character apart from one another. In "line only" the uri is null
  // while line is 7, which shows that each member follows its own field and that a missing uri
  // does not blank the position.
  for (const Case& c : cases) {
    drivers::AccessSite site = signals_site("read", "reads", "read");
    site.uri = c.uri;
    site.line = c.line;
    site.character = c.character;
    const json::object item = access_item_to_json(site);
    // Of the eleven keys of a full record, process, context and notes are gone here. The eight
    // left are kind, group, label, detail, uri, line, character and children.
    EXPECT_EQ(item.size(), 8u) << c.name;
    EXPECT_EQ(sorted_wire(item), c.expected) << c.name;
  }
}

TEST(AccessItemJson, ChildrenNestInTheirOrderAtEveryLevel) {
  drivers::AccessSite leaf = signals_site("continuous", "writes", "continuous");
  leaf.context = "u_core";
  // Both copies are taken while leaf has no detail, so first and second differ from each other in
  // that text alone. It is what lets the checks on the bottom level tell their order.
  drivers::AccessSite first = leaf;
  first.detail = "assign y = a;";
  drivers::AccessSite second = leaf;
  second.detail = "assign y = b;";
  drivers::AccessSite inner = signals_site("port", "connections", "y of u_core");
  // The tree is filled from the bottom up because children are held by value: inner has to be
  // complete before it is copied into outer. The result is u_top, then "y of u_core", then the two
  // assignments.
  inner.children = {first, second};
  drivers::AccessSite outer = signals_site("instance", "connections", "u_top");
  outer.process = "initial";
  outer.children = {inner};

  // The leaf is passed a second time as a root of its own, so the same kind of site is seen both
  // two levels down and at the top.
  const json::array roots = accesses_to_json({outer, leaf});
  ASSERT_EQ(roots.size(), 2u);
  const json::object& top = roots[0].as_object();
  EXPECT_EQ(std::string(top.at("process").as_string()), "initial");
  const json::array& middle = top.at("children").as_array();
  ASSERT_EQ(middle.size(), 1u);
  // Converting inner by itself and finding it inside outer must give the same keys: nesting
  // neither adds nor drops members. The process set on outer must not reach its child, as the next
  // check confirms.
  EXPECT_EQ(object_keys(middle[0].as_object()), object_keys(access_item_to_json(inner)));
  EXPECT_FALSE(middle[0].as_object().contains("process"));
  const json::array& bottom = middle[0].at("children").as_array();
  ASSERT_EQ(bottom.size(), 2u);
  EXPECT_EQ(std::string(bottom[0].at("detail").as_string()), "assign y = a;");
  EXPECT_EQ(std::string(bottom[1].at("detail").as_string()), "assign y = b;");
  // The leaf has an empty detail and this child a filled one, yet the keys agree, because detail
  // is written even when it is empty.
  EXPECT_EQ(object_keys(bottom[1].as_object()), object_keys(access_item_to_json(leaf)));
  EXPECT_EQ(roots[1].at("children").as_array().size(), 0u);
  EXPECT_TRUE(accesses_to_json({}).empty());
}

// ---- Real answers ----

// The JSON of a site mirrors the record at every level: the same fixed
// texts, optional members exactly when the record holds them, as many
// children in the same order. Counts the sites seen.
void signals_mirror(const drivers::AccessSite& site, const json::value& value, std::size_t& seen) {
  // The count goes up before the assertions, so a site whose checks fail is still counted. An
  // ASSERT here leaves this call only; the caller goes on with the next sibling.
  ++seen;
  // The traces pile up through the recursion, so a failure deep in the tree prints the labels on
  // the way from its root down to the site.
  SCOPED_TRACE(site.label + " " + site.detail);
  ASSERT_TRUE(value.is_object());
  const json::object& object = value.as_object();
  EXPECT_EQ(object.at("kind").as_string(), site.kind);
  EXPECT_EQ(object.at("group").as_string(), site.group);
  EXPECT_EQ(object.contains("process"), site.process.has_value());
  EXPECT_EQ(object.contains("context"), !site.context.empty());
  EXPECT_EQ(object.contains("notes"), !site.notes.empty());
  EXPECT_EQ(object.at("uri").is_null(), !site.uri.has_value());
  EXPECT_EQ(object.at("line").is_null(), !site.line.has_value());
  EXPECT_EQ(object.at("detail").as_string(), site.detail);
  const json::array& children = object.at("children").as_array();
  // This has to stop the call on a mismatch, since the loop below indexes both lists with the same
  // i.
  ASSERT_EQ(children.size(), site.children.size());
  for (std::size_t i = 0; i < children.size(); ++i) signals_mirror(site.children[i], children[i], seen);
}

TEST(SignalAnswersJson, AccessesOfTheFifoAndTheBusInterfaceWriteWhole) {
  struct Case {
    const char* folder;
    const char* file;
    const char* needle;  // the first occurrence names the declaration
  };
  // Each needle must occur in its file, with the first occurrence at the declaration, because the
  // offset is used as found. It points at the first letter of the name; the punctuation after the
  // name only narrows the match.
  const Case cases[] = {
      {"/../../examples/fifo", "/rtl/sync_fifo.sv", "count;"},
      {"/../../examples/fifo", "/rtl/sync_fifo.sv", "full,"},
      {"/uvm", "/bus_if.sv", "valid;"},
      {"/uvm", "/bus_if.sv", "clk, input logic rst_n"},
      {"/uvm", "/tb_top.sv", "clk = 0, rst_n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.needle);
    // The fixture path climbs through "..". The canonical form removes those steps, so that root
    // plus the file name is the plain absolute path the store is asked for.
    const std::string root = std::filesystem::canonical(std::string(ZANDREL_FIXTURES) + c.folder).string();
    auto store = std::make_shared<vfs::Vfs>();
    const world::World w = ide::testing::build_folder(root, store);
    // The store is the one handed to build_folder, so the id found in it names the same file
    // inside the world w.
    const FileId file = *store->lookup(root + c.file);
    const std::string& text = *world::source_file(w, file)->text;
    const auto offset = static_cast<std::uint32_t>(text.find(c.needle));
    std::size_t sites = 0;
    // Both directions are asked, and sites adds up over the two. A signal with sites in one
    // direction only therefore still passes the final count, while one with none in either fails
    // it.
    for (const bool writes : {true, false}) {
      const auto answer = drivers::accesses(w, file, offset, writes);
      ASSERT_TRUE(answer);
      const json::object target = target_to_json(answer->target);
      EXPECT_EQ(target.size(), 5u);
      EXPECT_EQ(target.at("name").as_string(), answer->target.name);
      const json::array items = accesses_to_json(answer->sites);
      // The lengths must agree before the loop pairs the two lists by index. Were both empty the
      // loop would check nothing, which is why the total is tested after both directions.
      ASSERT_EQ(items.size(), answer->sites.size());
      for (std::size_t i = 0; i < items.size(); ++i) signals_mirror(answer->sites[i], items[i], sites);
      // The wire text parses back to the same value.
      EXPECT_EQ(json::parse(sorted_wire(items)), items);
    }
    EXPECT_GT(sites, 0u);
    const auto checks = checks::checks_at(w, file, offset);
    ASSERT_TRUE(checks);
    EXPECT_EQ(checks_to_json(checks->hits).size(), checks->hits.size());
    EXPECT_EQ(target_to_json(checks->target).at("name").as_string(), checks->target.name);
  }
}

}  // namespace
}  // namespace zandrel::reports
