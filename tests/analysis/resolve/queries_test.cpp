// Position queries: the item at an offset, through includes.
#include "analysis/resolve/fixture.h"

namespace zandrel::resolve {
namespace {

using ast::ItemKind;
using testing::find_item;
using testing::WorldBuilder;

TEST(ResolveQueries, ItemAtOffset) {
  WorldBuilder b;
  b.store->set_text("/ws/body.svh", std::make_shared<const std::string>("int from_inc;\n"), 1);
  const std::string text = "module top;\n  int a;\n  function void f();\n    int x;\n  endfunction\n"
                           "  `include \"body.svh\"\nendmodule\n";
  const world::World w = b.build({{"/ws/a.sv", text}});
  const ast::ItemId top = find_item(w, 1, "top");
  const ast::ItemId f = find_item(w, 1, "f");
  const FileId file = world::unit(w, 1).root;
  const Span fs = world::item(w, 1, f).span;
  EXPECT_EQ(item_at_offset(w, 1, file, fs.end - 1), f);  // last character of the function
  EXPECT_EQ(item_at_offset(w, 1, file, fs.end), f);      // the end counts as inside
  EXPECT_EQ(item_at_offset(w, 1, file, fs.start), f);
  EXPECT_EQ(item_at_offset(w, 1, file, static_cast<std::uint32_t>(text.find("int a"))), top);
  EXPECT_EQ(item_at_offset(w, 1, file, static_cast<std::uint32_t>(text.size())), 0u);  // after the module

  // A position in the included file: its own part of the tree has no scope
  // item, but its declaration's parent is the module.
  const auto inc = w.vfs->lookup("/ws/body.svh");
  ASSERT_TRUE(inc);
  EXPECT_EQ(item_at_offset(w, 1, *inc, 4), top);
  // A file the unit does not read gives none.
  EXPECT_EQ(item_at_offset(w, 1, 999, 0), 0u);
}

TEST(ResolveQueries, IncludeHopWhenTheIncludedFileDeclaresNothing) {
  WorldBuilder b;
  b.store->set_text("/ws/empty.svh", std::make_shared<const std::string>("// nothing here\n"), 1);
  const std::string text = "module top;\n  `include \"empty.svh\"\n  int after;\nendmodule\n";
  const world::World w = b.build({{"/ws/a.sv", text}});
  const auto inc = w.vfs->lookup("/ws/empty.svh");
  ASSERT_TRUE(inc);
  EXPECT_EQ(item_at_offset(w, 1, *inc, 3), find_item(w, 1, "top"));
  EXPECT_EQ(item_at_offset(w, 1, *inc, 3, kMaxIncludeHops), 0u);  // no hop left
}

}  // namespace
}  // namespace zandrel::resolve
