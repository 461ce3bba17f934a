// The check command's file queries: the outline and structure printers on
// hand-made trees, and `--outline`, `--structure`, `--fixes`, `--symbols`,
// `--files` and `--context` on a small project with an include, a compile
// error that a fix repairs and a file that only an open document compiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "analysis/ide/structure/structure.h"
#include "analysis/ide/symbols.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

using zandrel::testing::TempDir;

symbols::DocumentSymbol file_test_symbol(std::string name, int kind, std::optional<std::string> detail) {
  symbols::DocumentSymbol symbol;
  symbol.name = std::move(name);
  symbol.kind = kind;
  symbol.detail = std::move(detail);
  return symbol;
}

structure::StructureNode file_test_node(std::string name, std::string_view kind, std::optional<std::string> detail,
                                   std::optional<std::string> mark, std::optional<std::string> from) {
  structure::StructureNode node;
  node.name = std::move(name);
  node.kind = kind;
  node.detail = std::move(detail);
  node.mark = std::move(mark);
  node.inherited_from = std::move(from);
  return node;
}

TEST(CheckFilePrintersTest, OutlineLinesKeepTheirTrailingSpace) {
  symbols::DocumentSymbol pkg = file_test_symbol("fifo_pkg", 4, std::nullopt);
  symbols::DocumentSymbol cls = file_test_symbol("fifo_item", 5, "extends mu_sequence_item");
  cls.children = std::vector{file_test_symbol("data", 8, "rand word_t"), file_test_symbol("odd", 99, std::nullopt)};
  pkg.children = std::vector{cls};
  EXPECT_EQ(outline_text({pkg, file_test_symbol("`WIDTH", 14, "8")}, 0),
            "fifo_pkg [PACKAGE] \n"
            "  fifo_item [CLASS] extends mu_sequence_item\n"
            "    data [FIELD] rand word_t\n"
            "    odd [SymbolKind(99)] \n"
            "`WIDTH [CONSTANT] 8\n");
}

TEST(CheckFilePrintersTest, StructurePartsJoinedByAMiddleDot) {
  structure::FileStructure structure;
  structure.status = "ok";
  structure.context = "top.sv";
  structure.others = 2;
  structure::StructureNode cls = file_test_node("drv", "class", "extends base", std::nullopt, std::nullopt);
  cls.children = {file_test_node("run", "task", "virtual", "overrides base::run", std::nullopt),
                  file_test_node("cfg", "variable", std::nullopt, std::nullopt, "base"),
                  file_test_node("log", "function", "void", "hides", "base"),
                  file_test_node("x", "variable", std::nullopt, std::nullopt, std::nullopt)};
  structure.nodes = {cls};
  EXPECT_EQ(structure_text(structure),
            "status ok, context Some(\"top.sv\") (+2), incomplete false\n"
            "drv [class] extends base\n"
            "  run [task] virtual \xC2\xB7 overrides base::run\n"
            "  cfg [variable] from base\n"
            "  log [function] void \xC2\xB7 hides \xC2\xB7 from base\n"
            "  x [variable] \n");
  structure::FileStructure none;
  none.incomplete = true;
  EXPECT_EQ(structure_text(none), "status none, context None (+0), incomplete true\n");
}

// A project with a package that includes a header, a module with names that
// do not resolve, many typedefs for the symbol search, and files whose paths
// sort differently by components than by bytes.
class CheckFileQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.file(".zandrel/default.build", "+incdir+inc\nrtl/ab/core.sv\nrtl/ab.sv\npkg.sv\ntop.sv\n");
    dir_.file("inc/defs.svh", "`define WIDTH 8\ntypedef logic [`WIDTH-1:0] byte_t;\n");
    std::string typedefs;
    for (int i = 0; i < 60; ++i) typedefs += fmt::format("  typedef int unsigned cnt_{:02};\n", i);
    dir_.file("pkg.sv", "package cfg_pkg;\n  `include \"defs.svh\"\n" + typedefs + "endpackage\n");
    dir_.file("top.sv",
              "module top;\n"
              "  logic [7:0] data;\n"
              "  cnt_00 n;\n"
              "  initial begin\n"
              "    dta = 8'h1;\n"
              "  end\n"
              "endmodule\n");
    dir_.file("rtl/ab.sv", "module ab; endmodule\n");
    dir_.file("rtl/ab/core.sv", "module core; endmodule\n");
    dir_.file("extra.sv", "module extra; endmodule\n");
    root_ = std::filesystem::canonical(dir_.path()).string();
    auto load = load_project("check", root_, std::nullopt, {}, stderr);
    ASSERT_TRUE(load);
    world_ = std::make_unique<world::World>(world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project));
  }

  // The answer after the header on standard output, and standard error.
  std::pair<std::string, std::string> run(const world::World& world, std::string_view option, std::string_view value) {
    CheckRun r = capture_console([&](const Console& console) {
      run_queries(world, option, value, 2000, console.out, console.err);
      return 0;
    });
    const std::string header = fmt::format("== {} {}\n", option, value);
    EXPECT_TRUE(r.out.starts_with(header)) << r.out;
    return {with_root_placeholder(r.out.substr(header.size()), root_, "$ROOT"), r.err};
  }
  std::string out(std::string_view option, std::string_view value) { return run(*world_, option, value).first; }

  TempDir dir_;
  std::string root_;
  std::unique_ptr<world::World> world_;
};

TEST_F(CheckFileQueriesTest, FixesOfAFile) {
  // Line of the problem, title, then each edit as path@offset and quoted text.
  EXPECT_EQ(out("--fixes", root_ + "/top.sv"),
            "3: Import package 'cfg_pkg' (cfg_pkg::*) -> $ROOT/top.sv@11 \"\\n  import cfg_pkg::*;\"\n"
            "5: Did you mean 'data'? -> $ROOT/top.sv@64 \"data\"\n"
            "5: Declare variable 'dta' -> $ROOT/top.sv@11 \"\\n  logic dta;\"\n");
  EXPECT_EQ(out("--fixes", root_ + "/pkg.sv"), "");
}

TEST_F(CheckFileQueriesTest, StructureStatusOfCompiledIncludedOpenAndUnreadFiles) {
  const auto [text, err] = run(*world_, "--structure", root_ + "/inc/defs.svh");
  EXPECT_EQ(text,
            "status ok, context Some(\"$ROOT/pkg.sv\") (+0), incomplete false\n"
            "`WIDTH [define] \n"
            "byte_t [typedef] logic [8-1:0]\n");
  EXPECT_TRUE(std::regex_match(err, std::regex("structure: \\d+ ms\n"))) << err;
  EXPECT_TRUE(out("--structure", root_ + "/pkg.sv").starts_with("status ok, context Some(\"$ROOT/pkg.sv\") (+0), "
                                                                "incomplete false\ncfg_pkg [package] \n"));

  // A file the store knows (a position query added it) but no unit reads.
  EXPECT_EQ(out("--tokens", root_ + "/extra.sv:1:1"), "");
  EXPECT_EQ(out("--structure", root_ + "/extra.sv"), "status none, context None (+0), incomplete false\n");

  // The same file open in the editor: compiled by its ad-hoc unit only.
  const FileId extra = world_->vfs->set_text(root_ + "/extra.sv", std::make_shared<const std::string>(
                                                                       "module extra; logic x; endmodule\n"),
                                             1);
  project::BuildProgress progress;
  const std::optional<world::World> opened = world::sync_open_files(*world_, std::vector<FileId>{extra}, progress);
  ASSERT_TRUE(opened);
  EXPECT_EQ(run(*opened, "--structure", root_ + "/extra.sv").first,
            "status not-compiled, context None (+0), incomplete false\n"
            "extra [module] \n"
            "  Signals [group] \n"
            "    x [signal] logic\n");
}

TEST_F(CheckFileQueriesTest, FilesAreListedInComponentOrder) {
  // "ab/core.sv" before "ab.sv": a component that is a prefix sorts first,
  // whatever the bytes after it and the files' ids; the built-in file and
  // files no unit reads are not listed.
  EXPECT_EQ(out("--files", "-"),
            "$ROOT/inc/defs.svh\n$ROOT/pkg.sv\n$ROOT/rtl/ab/core.sv\n$ROOT/rtl/ab.sv\n$ROOT/top.sv\n");
  EXPECT_EQ(out("--files", ""), out("--files", "anything"));
}

TEST_F(CheckFileQueriesTest, OutlineAndSymbols) {
  EXPECT_EQ(out("--outline", root_ + "/top.sv"),
            "top [MODULE] \n"
            "  data [VARIABLE] logic [7:0]\n"
            "  n [VARIABLE] cnt_00\n");
  const std::string symbols = out("--symbols", "cnt_");
  EXPECT_EQ(std::count(symbols.begin(), symbols.end(), '\n'), 50) << symbols;
  EXPECT_TRUE(symbols.starts_with("cnt_00 [TYPE_PARAMETER] $ROOT/pkg.sv:3:24\ncnt_01 ")) << symbols;
}

TEST_F(CheckFileQueriesTest, FileQueriesNeverAddAFile) {
  const std::size_t before = world_->vfs->file_count();
  for (const std::string_view option : {"--outline", "--structure", "--fixes"})
    EXPECT_EQ(run(*world_, option, root_ + "/nowhere.sv"), std::make_pair(std::string(), std::string())) << option;
  // The compile-context report answers for an unknown file too.
  const auto [text, err] = run(*world_, "--context", root_ + "/nowhere.sv");
  EXPECT_TRUE(text.starts_with("{\n  \"uri\": \"file://$ROOT/nowhere.sv\",\n  \"known\": false,\n")) << text;
  EXPECT_TRUE(text.ends_with("\n}\n")) << text;
  EXPECT_TRUE(std::regex_match(err, std::regex("context: \\d+ ms\n"))) << err;
  EXPECT_EQ(world_->vfs->file_count(), before);
}

}  // namespace
}  // namespace zandrel::check
