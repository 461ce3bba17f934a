// Workspace edits, item locations, the shared text of a file, and the small
// text helpers of the editor features.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "loaded_folder.h"
#include "project/fs_fixture.h"

namespace zandrel::ide {
namespace {

using testing::build_folder;
using testing::shared_text;

constexpr std::string_view kPkg = R"(// Items of the bus agent.
`define BUS_FIELD(T, N) rand T N;
package bus_pkg;
  class bus_item #(int W = 8);
    `BUS_FIELD(bit [W-1:0], data)
    rand bit write;
    function new(string name = "bus_item");
    endfunction
  endclass
  typedef bus_item #(16) wide_item;
endpackage
)";

constexpr std::string_view kEnv = R"(interface bus_if(input logic clk);
  logic [15:0] data;
  logic write;
  modport mon(input clk, data, write);
endinterface

module bus_tb;
  import bus_pkg::*;
  logic clk;
  bus_if bus(.clk(clk));
  wide_item item;
  initial begin
    item = new("item");
    void'(item.randomize());
  end
endmodule
)";

// A project folder with the closed package file A and the testbench file B,
// open in the editor at version 7 with a text that differs from the disk's.
struct BusProject {
  zandrel::testing::TempDir dir;
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  std::shared_ptr<const std::string> b_text = shared_text(std::string(kEnv) + "// edited\n");
  world::World world;
  FileId a = kNoFile, b = kNoFile, std_file = kNoFile;

  BusProject() {
    dir.file("bus_pkg.sv", kPkg);
    dir.file("bus_env.sv", kEnv);
    dir.file(".zandrel/default.build", "bus_pkg.sv\nbus_env.sv\n-top bus_tb\n");
    b = store->set_text(dir / "bus_env.sv", b_text, 7);
    world = build_folder(dir.path(), store);
    a = *store->lookup(dir / "bus_pkg.sv");
    std_file = *store->lookup(world::builtin_path());
  }

  // The span of the `nth` occurrence (from 0) of `word` in a fixture text.
  static Span find(FileId file, std::string_view text, std::string_view word, int nth = 0) {
    std::size_t at = text.find(word);
    while (nth-- > 0) at = text.find(word, at + 1);
    EXPECT_NE(at, std::string_view::npos) << word;
    return Span{file, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(at + word.size())};
  }

  // The named item of a unit of the snapshot that reads `file`.
  const ast::Item* named(FileId file, std::string_view name, ast::ItemKind kind, world::UnitId& unit) const {
    for (world::UnitId id : world::units_of_file(world, file)) {
      const auto& items = world::unit(world, id).ast->items;
      for (const ast::Item& it : items) {
        if (it.name == name && it.kind == kind) {
          unit = id;
          return &it;
        }
      }
    }
    return nullptr;
  }
};

// The document changes as "file@version[texts]" entries, for readable tables.
std::string render(const WorkspaceEdit& edit) {
  std::string out;
  for (const TextDocumentEdit& doc : edit.document_changes) {
    if (!out.empty()) out += ' ';
    out += doc.uri.substr(doc.uri.rfind('/') + 1);
    out += '@';
    out += doc.version ? std::to_string(*doc.version) : "-";
    out += '[';
    for (std::size_t i = 0; i < doc.edits.size(); ++i) out += (i ? "," : "") + doc.edits[i].new_text;
    out += ']';
  }
  return out;
}

TEST(WorkspaceEdit, GroupsByFileInOrderOfFirstAppearance) {
  BusProject p;
  // A relative stored path has no URL; the document is open all the same.
  const FileId scratch = p.store->set_text("scratch/notes.sv", shared_text("module notes; endmodule\n"), 3);
  ASSERT_FALSE(url_from_path(p.store->path(scratch)));
  ASSERT_TRUE(span_location(p.world, Span{scratch, 0, 6}));  // a location falls back to "file:///"

  const Span b_item = BusProject::find(p.b, kEnv, "wide_item");
  const Span b_use = BusProject::find(p.b, kEnv, "item", 2);  // item = new(...)
  const Span a_class = BusProject::find(p.a, kPkg, "bus_item");
  const Span a_typedef = BusProject::find(p.a, kPkg, "bus_item", 2);
  const Span in_std{p.std_file, 0, 3};

  struct Case {
    const char* what;
    std::vector<SpanEdit> edits;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"B, A, B: B first with its edits in input order, then A without a version",
       {{b_item, "one"}, {a_class, "two"}, {b_use, "three"}},
       "bus_env.sv@7[one,three] bus_pkg.sv@-[two]"},
      {"edits of one file keep their input order, even backwards",
       {{a_typedef, "late"}, {a_class, "early"}, {a_class, "again"}},
       "bus_pkg.sv@-[late,early,again]"},
      {"no edits", {}, ""},
      {"an edit in the built-in file refuses the whole change",
       {{b_item, "one"}, {in_std, "x"}, {a_class, "two"}},
       std::nullopt},
      {"so does a span without a file", {{a_class, "two"}, {Span{kNoFile, 0, 1}, "x"}}, std::nullopt},
      {"and a file whose path has no URL", {{b_item, "one"}, {Span{scratch, 0, 6}, "x"}}, std::nullopt},
      {"and a file the store never issued", {{Span{9999, 0, 1}, "x"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto edit = workspace_edit(p.world, c.edits);
    ASSERT_EQ(edit.has_value(), c.answer.has_value());
    if (!edit) continue;
    EXPECT_EQ(render(*edit), *c.answer);
    // Every range is the span's range, and every URI the file's URL.
    std::size_t seen = 0;
    for (const TextDocumentEdit& doc : edit->document_changes) {
      std::vector<Span> spans;
      for (const SpanEdit& e : c.edits)
        if (file_url(p.store->path(e.first.file)) == doc.uri) spans.push_back(e.first);
      ASSERT_EQ(spans.size(), doc.edits.size()) << doc.uri;
      for (std::size_t i = 0; i < spans.size(); ++i) EXPECT_EQ(doc.edits[i].range, span_range(p.world, spans[i]));
      seen += spans.size();
    }
    EXPECT_EQ(seen, c.edits.size());
  }
}

TEST(WorkspaceEdit, VersionIsTheSnapshotsNotTheStoresCurrentOne) {
  BusProject p;
  // The editor moves on after the snapshot was taken.
  p.store->set_text(p.store->path(p.b), shared_text(std::string(kEnv)), 8);
  ASSERT_EQ(p.store->open_version(p.b), 8);
  auto edit = workspace_edit(p.world, {{BusProject::find(p.b, kEnv, "bus_if"), "bus_intf"}});
  ASSERT_TRUE(edit);
  EXPECT_EQ(render(*edit), "bus_env.sv@7[bus_intf]");
  EXPECT_EQ(edit->document_changes[0].uri, file_url(p.dir / "bus_env.sv"));
}

TEST(ItemLocation, IsTheNameNotTheDeclaration) {
  BusProject p;
  world::UnitId unit = 0;
  const ast::Item* cls = p.named(p.a, "bus_item", ast::ItemKind::Class, unit);
  ASSERT_NE(cls, nullptr);
  auto loc = item_location(p.world, unit, static_cast<ast::ItemId>(cls - world::unit(p.world, unit).ast->items.data()));
  ASSERT_TRUE(loc);
  EXPECT_EQ(loc->uri, file_url(p.dir / "bus_pkg.sv"));
  const Span name = BusProject::find(p.a, kPkg, "bus_item");
  EXPECT_EQ(loc->range, span_range(p.world, name));
  EXPECT_NE(loc->range, span_range(p.world, cls->span));

  // Items of the built-in file have no location.
  const world::Unit& builtin = world::unit(p.world, *world::unit_of_file(p.world, p.std_file));
  ASSERT_EQ(builtin.kind, world::UnitKind::BuiltIn);
  std::size_t named_items = 0;
  for (std::size_t i = 0; i < builtin.ast->items.size(); ++i) {
    if (builtin.ast->items[i].name.empty()) continue;
    ++named_items;
    EXPECT_FALSE(item_location(p.world, builtin.id, static_cast<ast::ItemId>(i))) << builtin.ast->items[i].name.view();
  }
  EXPECT_GT(named_items, 0u);
}

TEST(SourceText, IsTheSnapshotsOwnText) {
  BusProject p;
  for (FileId f : {p.a, p.b, p.std_file}) {
    auto text = source_text(p.world, f);
    ASSERT_TRUE(text);
    EXPECT_EQ(text.get(), world::source_file(p.world, f)->text.get());
  }
  // The open document's text is the very text the editor handed over.
  EXPECT_EQ(source_text(p.world, p.b).get(), p.b_text.get());
  EXPECT_EQ(*source_text(p.world, p.a), kPkg);
  EXPECT_EQ(source_text(p.world, 9999), nullptr);
  EXPECT_EQ(source_text(p.world, kNoFile), nullptr);
  // A file the store knows but that is not on disk.
  EXPECT_EQ(source_text(p.world, p.store->file_id(p.dir / "gone.sv")), nullptr);
}

TEST(TextHelpers, LeadingBlanksAndFirstChars) {
  EXPECT_EQ(leading_blanks(" \t x"), " \t ");
  EXPECT_EQ(leading_blanks("\t\tfunction new();"), "\t\t");
  EXPECT_EQ(leading_blanks("\xc2\xa0x"), "");  // a no-break space is no blank here
  EXPECT_EQ(leading_blanks("\nx"), "");
  EXPECT_EQ(leading_blanks("   "), "   ");
  EXPECT_EQ(leading_blanks(""), "");

  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view answer;
  };
  const Case cases[] = {
      {"a\xc3\xa9\xf0\x9f\x98\x80" "b", 3, "a\xc3\xa9\xf0\x9f\x98\x80"},  // 1-, 2- and 4-byte characters
      {"a\xc3\xa9\xf0\x9f\x98\x80" "b", 2, "a\xc3\xa9"},
      {"abc", 10, "abc"},  // a shorter text comes back whole
      {"abc", 0, ""},
      {"", 3, ""},
      {"\xe2\x82\xac\xe2\x82\xac", 1, "\xe2\x82\xac"},
  };
  for (const Case& c : cases) EXPECT_EQ(first_chars(c.text, c.n), c.answer) << c.text << " " << c.n;
}

}  // namespace
}  // namespace zandrel::ide
