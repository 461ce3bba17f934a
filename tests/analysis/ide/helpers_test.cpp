// Positions, ranges, locations, file URLs and path equality of the editor
// helpers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"

namespace zandrel::ide {
namespace {

// A snapshot without units over a store that holds editor texts.
struct Store {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  world::World world;

  Store() {
    project::Project p;
    p.root = "/ws";
    p.invocations.resize(1);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}));
    std::vector<world::SharedUnit> units{world::make_builtin_unit(*store)};
    world = world::assemble(std::move(units), store, loaded);
    world::build_indexes(world);
  }
  FileId open(std::string_view path, std::string text) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(text)), 1);
  }
};

TEST(FileUrl, ConvertsAbsolutePathsAndFallsBack) {
  struct Case {
    std::string_view path;
    std::string_view url;
  };
  const Case cases[] = {
      {"/ws/rtl/top.sv", "file:///ws/rtl/top.sv"},
      {"/ws/a b/#x%.sv", "file:///ws/a%20b/%23x%25.sv"},
      {"/ws/caf\xc3\xa9.sv", "file:///ws/caf%C3%A9.sv"},
      {"/", "file:///"},
      {R"(C:\Work\a.sv)", "file:///C:/Work/a.sv"},
      {"c:/work//a.sv", "file:///c:/work/a.sv"},
      {R"(C:\)", "file:///C:/"},
      {R"(\\?\D:\x\y.sv)", "file:///D:/x/y.sv"},
      {R"(\\Server\share\dir\f.sv)", "file://server/share/dir/f.sv"},
      {R"(\\?\UNC\srv\sh\f.sv)", "file://srv/sh/f.sv"},
      {"rtl/top.sv", "file:///"},
      {"", "file:///"},
      {R"(C:relative.sv)", "file:///"},
      {R"(\\.\COM1)", "file:///"},
  };
  for (const Case& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
  EXPECT_FALSE(url_from_path("rtl/top.sv"));
  EXPECT_EQ(url_from_path("/x.sv"), "file:///x.sv");
}

TEST(PathsEqual, ComparesComponents) {
  EXPECT_TRUE(paths_equal("/ws/a.sv", "/ws//a.sv"));
  EXPECT_TRUE(paths_equal(R"(C:\ws\a.sv)", "C:/ws/a.sv"));
  EXPECT_TRUE(paths_equal("/ws/./a.sv", "/ws/a.sv"));
  EXPECT_FALSE(paths_equal("/ws/a.sv", "/ws/A.sv"));
  EXPECT_FALSE(paths_equal("/ws/a.sv", "/ws/a.sv/b"));
  EXPECT_FALSE(paths_equal(R"(\\?\C:\ws\a.sv)", R"(C:\ws\a.sv)"));
  EXPECT_TRUE(paths_equal(R"(\\?\C:\ws\a.sv)", R"(\\?\C:\ws\a.sv)"));
}

TEST(SpanRange, ConvertsBothEndsAndClamps) {
  Store s;
  // Line 1 holds a character outside the Basic Multilingual Plane (4 bytes,
  // two UTF-16 units) before "x".
  const FileId f = s.open("/ws/a.sv", "ab\n\xf0\x9f\x98\x80x\nlast");
  const std::uint32_t len = 14;
  EXPECT_EQ(span_range(s.world, Span{f, 0, 2}), (Range{{0, 0}, {0, 2}}));
  EXPECT_EQ(span_range(s.world, Span{f, 7, 8}), (Range{{1, 2}, {1, 3}}));
  // Inside the 4-byte character: back to its start.
  EXPECT_EQ(span_range(s.world, Span{f, 5, 6}), (Range{{1, 0}, {1, 0}}));
  // The very end of the text and past it.
  EXPECT_EQ(span_range(s.world, Span{f, 9, len}), (Range{{2, 0}, {2, 4}}));
  EXPECT_EQ(span_range(s.world, Span{f, 9, len + 40}), (Range{{2, 0}, {2, 4}}));
  EXPECT_FALSE(span_range(s.world, Span{kNoFile, 0, 1}));
  EXPECT_FALSE(span_range(s.world, Span{9999, 0, 1}));
}

TEST(SpanLocation, NamesTheFileAndSkipsBuiltIns) {
  Store s;
  const FileId f = s.open("/ws/a b.sv", "module m;\nendmodule\n");
  auto loc = span_location(s.world, Span{f, 10, 19});
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->uri, "file:///ws/a%20b.sv");
  EXPECT_EQ(loc->range, (Range{{1, 0}, {1, 9}}));

  EXPECT_FALSE(span_location(s.world, Span{kNoFile, 0, 1}));
  EXPECT_FALSE(span_location(s.world, Span{9999, 0, 1}));
  // The built-in file has a range but never a location; a folder whose name
  // merely begins with the built-in folder's name is an ordinary folder.
  const FileId std_file = *s.store->lookup(world::builtin_path());
  EXPECT_TRUE(span_range(s.world, Span{std_file, 0, 3}));
  EXPECT_FALSE(span_location(s.world, Span{std_file, 0, 3}));
  const FileId near = s.open("/__zandrel_builtin__x/n.sv", "x");
  EXPECT_TRUE(span_location(s.world, Span{near, 0, 1}));
}

TEST(PositionOffset, ClampsToLineAndText) {
  Store s;
  const FileId f = s.open("/ws/a.sv", "ab\n\xf0\x9f\x98\x80x\r\nlast");
  struct Case {
    std::uint32_t line, character, offset;
  };
  const Case cases[] = {
      {0, 0, 0}, {0, 2, 2}, {0, 9, 2},  // past the end of line 0: before its line feed
      {1, 2, 7}, {1, 3, 8}, {1, 50, 9},  // two units for the emoji; before the line feed
      {2, 4, 14}, {7, 0, 14},            // past the last line: the text's end
  };
  for (const Case& c : cases)
    EXPECT_EQ(position_offset(s.world, f, c.line, c.character), c.offset) << c.line << ":" << c.character;
  EXPECT_FALSE(position_offset(s.world, 9999, 0, 0));
  EXPECT_FALSE(position_offset(s.world, kNoFile, 0, 0));
}

}  // namespace
}  // namespace zandrel::ide
