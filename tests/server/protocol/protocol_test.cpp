// The protocol's records as the handlers write them, after the request job's
// key ordering: workspace edits with and without an editor version, hovers
// with and without a range, highlights and locations.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>

#include "server/protocol/protocol.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;

std::string written(json::value value) {
  Result<json::value> out = write_result(std::move(value));
  EXPECT_TRUE(out.ok());
  return out.ok() ? json::serialize(out.value()) : "<unwritable>";
}

TEST(ProtocolRecords, WorkspaceEditWritesAMissingVersionAsNull) {
  ide::WorkspaceEdit edit;
  edit.document_changes.push_back({"file:///ws/open.sv", 3, {{{{1, 2}, {1, 5}}, "drv"}, {{{4, 0}, {4, 3}}, "drv"}}});
  edit.document_changes.push_back({"file:///ws/disk.svh", std::nullopt, {{{{0, 6}, {0, 9}}, "drv"}}});
  EXPECT_EQ(written(workspace_edit_to_json(edit)),
            R"({"documentChanges":[)"
            R"({"edits":[{"newText":"drv","range":{"end":{"character":5,"line":1},"start":{"character":2,"line":1}}},)"
            R"({"newText":"drv","range":{"end":{"character":3,"line":4},"start":{"character":0,"line":4}}}],)"
            R"("textDocument":{"uri":"file:///ws/open.sv","version":3}},)"
            R"({"edits":[{"newText":"drv","range":{"end":{"character":9,"line":0},"start":{"character":6,"line":0}}}],)"
            R"("textDocument":{"uri":"file:///ws/disk.svh","version":null}}]})");
  EXPECT_EQ(written(workspace_edit_to_json({})), R"({"documentChanges":[]})");
}

TEST(ProtocolRecords, LocationsAndHighlights) {
  const ide::Location location{"file:///ws/a%20b.sv", {{2, 4}, {2, 10}}};
  EXPECT_EQ(written(locations_to_json({location, location})),
            R"([{"range":{"end":{"character":10,"line":2},"start":{"character":4,"line":2}},"uri":"file:///ws/a%20b.sv"},)"
            R"({"range":{"end":{"character":10,"line":2},"start":{"character":4,"line":2}},"uri":"file:///ws/a%20b.sv"}])");
  EXPECT_EQ(written(locations_to_json({})), "[]");
  EXPECT_EQ(written(document_highlight_to_json({{0, 1}, {0, 2}})),
            R"({"kind":1,"range":{"end":{"character":2,"line":0},"start":{"character":1,"line":0}}})");
  EXPECT_EQ(written(expansion_to_json("begin\n  $finish;\nend")), R"({"text":"begin\n  $finish;\nend"})");
}

TEST(ProtocolRecords, HoverRangeOnlyWhereTheSnapshotHasTheText) {
  auto store = std::make_shared<vfs::Vfs>();
  const FileId shown = store->set_text("/ws/a.sv", std::make_shared<const std::string>("module a;\n  int \xc3\xa9x;\nendmodule\n"), 1);
  project::Project p;
  p.root = "/ws";
  p.invocations.emplace_back().files = {"/ws/a.sv"};
  const world::World w = world::build_uncancellable(
      store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", p, {})));
  // A file the store knows by its path only.
  const FileId unread = store->file_id("/ws/gone.sv");

  // The range counts UTF-16 units: "é" is two bytes but one unit.
  EXPECT_EQ(written(hover_to_json(w, {"`int éx`", Span{shown, 16, 19}})),
            R"({"contents":{"kind":"markdown","value":"`int éx`"},)"
            R"("range":{"end":{"character":8,"line":1},"start":{"character":6,"line":1}}})");
  EXPECT_EQ(written(hover_to_json(w, {"text", Span{unread, 0, 4}})),
            R"({"contents":{"kind":"markdown","value":"text"}})");
}

}  // namespace
}  // namespace zandrel::server
