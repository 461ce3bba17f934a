// Workspace membership of files, on a real folder with links, and the
// case-folded path key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "base/paths.h"
#include "loaded_folder.h"
#include "project/fs_fixture.h"

namespace zandrel::ide {
namespace {

using testing::build_folder;
using testing::shared_text;
using zandrel::testing::AllowedHosts;
using zandrel::testing::FakeFileSystem;
using zandrel::testing::TempDir;

TEST(NormalizePath, FoldsCaseAndDots) {
  using List = std::vector<std::string>;
  struct Case {
    std::string_view path;
    List key;
  };
  const Case cases[] = {
      {R"(C:\Work\.\Src\..\A.sv)", {"c:", "\\", "work", "a.sv"}},
      {"/../a", {"a"}},  // ".." takes the root entry too
      {"/\xc3\x84/B.SV", {"\\", "\xc3\xa4", "b.sv"}},
      {"/ws//rtl/./Top.sv", {"\\", "ws", "rtl", "top.sv"}},
      {R"(\\Srv\Share\Dir\f.sv)", {R"(\\srv\share)", "\\", "dir", "f.sv"}},
      {"rtl/../../x.sv", {"x.sv"}},  // nothing left to remove
      {"/ws/bad\xff.sv", {"\\", "ws", "bad\xef\xbf\xbd.sv"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_path(c.path), c.key) << c.path;
  // Two spellings of one file share a key; the key is not a path to open.
  EXPECT_EQ(normalize_path(R"(C:\WORK\a.SV)"), normalize_path("c:/work/src/../A.sv"));
}

// A project folder "ws" beside a folder "outside", with links below the root.
struct Workspace {
  TempDir t;
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  world::World world;
  std::string root = t / "ws";

  Workspace() {
    t.file("ws/rtl/fifo.sv", "module fifo #(parameter int DEPTH = 4) (input logic clk);\nendmodule\n");
    t.file("ws/tb/tb_top.sv", "module tb_top;\n  logic clk;\n  fifo #(.DEPTH(8)) dut(.clk(clk));\nendmodule\n");
    t.file("ws/.zandrel/default.build", "rtl/fifo.sv\ntb/tb_top.sv\n-top tb_top\n");
    t.file("outside/c.sv", "module c; endmodule\n");
    t.file("ws2/a.sv", "module a; endmodule\n");
    t.link("ws/ext", t / "outside");   // leads out of the root
    t.link("ws/alias", t / "ws/rtl");  // stays below it
    world = build_folder(root, store);
  }
  bool member(std::string_view path) { return in_workspace(world, store->file_id(path)); }
};

TEST(InWorkspace, ClosedFilesMustReallyLieBelowTheRoot) {
  Workspace w;
  struct Case {
    std::string path;
    bool answer;
  };
  const Case cases[] = {
      {w.t / "ws/rtl/fifo.sv", true},
      {w.t / "ws/tb/tb_top.sv", true},
      {w.t / "ws/rtl/missing.sv", false},     // not on disk
      {w.t / "ws/alias/fifo.sv", true},       // a link to a folder below the root
      {w.t / "ws/ext/c.sv", false},           // a link that leads outside
      {w.t / "outside/c.sv", false},
      {w.t / "ws2/a.sv", false},              // a sibling whose name starts like the root
      {w.t / "WS/rtl/fifo.sv", false},        // another folder on a case-sensitive disk
      {w.t.path(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(w.member(c.path), c.answer) << c.path;
  EXPECT_FALSE(in_workspace(w.world, kNoFile));
  EXPECT_FALSE(in_workspace(w.world, 9999));
}

TEST(InWorkspace, OpenDocumentsAnywhereButNeverTheBuiltInFile) {
  Workspace w;
  const FileId outside = w.store->set_text(w.t / "outside/c.sv", shared_text("module c; endmodule\n"), 2);
  const FileId unsaved = w.store->set_text(w.t / "nowhere/new.sv", shared_text("module n; endmodule\n"), 1);
  EXPECT_TRUE(in_workspace(w.world, outside));
  EXPECT_TRUE(in_workspace(w.world, unsaved));
  const FileId std_file = *w.store->lookup(world::builtin_path());
  w.store->set_text(world::builtin_path(), shared_text("// edited\n"), 4);
  ASSERT_TRUE(w.store->is_open(std_file));
  EXPECT_FALSE(in_workspace(w.world, std_file));
}

TEST(InWorkspace, CaseFoldedRootIsSettledByCanonicalPaths) {
  TempDir t;
  t.file("Work/rtl/fifo.sv", "module fifo; endmodule\n");
  t.file("Work/.zandrel/default.build", "rtl/fifo.sv\n");
  t.link("work", t / "Work");  // a lower-case name for the same folder
  t.file("Other/x.sv", "module x; endmodule\n");
  t.file("other/x.sv", "module x; endmodule\n");  // a different folder on this disk
  auto store = std::make_shared<vfs::Vfs>();
  world::World world = build_folder(t / "Work", store);
  EXPECT_TRUE(in_workspace(world, store->file_id(t / "work/rtl/fifo.sv")));
  EXPECT_TRUE(in_workspace(world, store->file_id(t / "work/rtl/../rtl/fifo.sv")));
  EXPECT_FALSE(in_workspace(world, store->file_id(t / "work/rtl/none.sv")));

  world::World other = build_folder(t / "Other", store);
  EXPECT_TRUE(in_workspace(other, store->file_id(t / "Other/x.sv")));
  EXPECT_FALSE(in_workspace(other, store->file_id(t / "other/x.sv")));
}

TEST(InWorkspace, ForbiddenHostBelowTheRootIsRefusedBeforeReadingThePath) {
  Workspace w;
  // "net" names a network share; on this disk the link's text is also a real
  // folder name beside it, so everything but the host check would succeed.
  w.t.link("ws/net", R"(\\srv\share)");
  w.t.file(R"(ws/\\srv\share/a.sv)", "module a; endmodule\n");
  const std::string file = w.t / "ws/net/a.sv";
  ASSERT_TRUE(std::filesystem::exists(file));

  FakeFileSystem fake;
  std::vector<std::string> reads;
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<fsx::IoError> {
    if (p == file || op == "canonicalize") reads.push_back(std::string(op) + " " + p);
    return std::nullopt;
  };
  fsx::testing::ScopedFileSystem use(&fake);
  {
    AllowedHosts hosts(std::vector<std::string>{"good"});
    EXPECT_FALSE(w.member(file));
    EXPECT_TRUE(reads.empty()) << reads.front();
    // A link that does not lead to a host is fine under the same rules.
    EXPECT_TRUE(w.member(w.t / "ws/alias/fifo.sv"));
  }
  // Once the host is allowed, the link is followed and lands below the root.
  AllowedHosts hosts(std::vector<std::string>{"srv"});
  EXPECT_TRUE(w.member(file));
}

// The example project, loaded from its folder.
TEST(InWorkspace, ExampleProjectAndAnIdentityRename) {
  const std::string root = paths::normalize(ZANDREL_FIXTURES "/../../examples/fifo");
  auto store = std::make_shared<vfs::Vfs>();
  const world::World world = build_folder(root, store);
  const std::vector<FileId> files = world::compiled_files(world);
  ASSERT_GE(files.size(), 6u);

  std::vector<SpanEdit> edits;
  std::map<std::string, FileId> file_of_uri;
  for (FileId f : files) {
    EXPECT_TRUE(in_workspace(world, f)) << store->path(f);
    file_of_uri[file_url(store->path(f))] = f;
    const std::string& text = *source_text(world, f);
    for (const lexer::Token& tok : *world::file_tokens(world, f))
      if (tok.kind == TokenKind::Ident)
        edits.emplace_back(tok.span, text.substr(tok.span.start, tok.span.end - tok.span.start));
  }
  EXPECT_FALSE(in_workspace(world, *store->lookup(world::builtin_path())));
  ASSERT_GT(edits.size(), 300u);

  const std::size_t count = edits.size();
  auto edit = workspace_edit(world, std::move(edits));
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->document_changes.size(), files.size());
  std::size_t applied = 0;
  for (const TextDocumentEdit& doc : edit->document_changes) {
    ASSERT_TRUE(file_of_uri.count(doc.uri)) << doc.uri;
    const FileId f = file_of_uri[doc.uri];
    EXPECT_FALSE(doc.version);
    const std::string before = *source_text(world, f);
    std::string text = before;
    for (auto it = doc.edits.rbegin(); it != doc.edits.rend(); ++it) {
      auto start = position_offset(world, f, it->range.start.line, it->range.start.character);
      auto end = position_offset(world, f, it->range.end.line, it->range.end.character);
      ASSERT_TRUE(start && end);
      ASSERT_LE(*start, *end);
      text.replace(*start, *end - *start, it->new_text);
      ++applied;
    }
    EXPECT_EQ(text, before) << doc.uri;
  }
  EXPECT_EQ(applied, count);
}

}  // namespace
}  // namespace zandrel::ide
