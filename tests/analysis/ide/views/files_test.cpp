// The compiled-files tree: repeated and cyclic includes, the filter keeping
// include chains to matching files, paths with "\" separators, targets,
// cancellation and the budget, and the trees of the generated corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/loaded_folder.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by analysis/ide/diagnostics/clean_test.cpp.
#include "../../../../bench/synthetic_project.h"

namespace zandrel::views {
namespace {

namespace fs = std::filesystem;
using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// An agent package whose macro header is included by the package and again
// by the driver class; a file that includes itself; and a folder tree with
// a deeply included header.
const std::vector<Source>& files_sources() {
  static const std::vector<Source> sources = {
      {"/ws/tb/agent_params.svh", "localparam int AGENT_W = 8;\n", 0, false},
      {"/ws/tb/agent_defs.svh",
       "`ifndef AGENT_DEFS_SVH\n`define AGENT_DEFS_SVH\n`include \"agent_params.svh\"\n"
       "`define AGENT_LOG(MSG) $display(\"[agent] %s\", MSG)\n`endif\n",
       0, false},
      {"/ws/tb/agent_item.svh",
       "class agent_item #(int W = AGENT_W);\n  rand bit [W-1:0] data;\nendclass\n", 0, false},
      {"/ws/tb/agent_driver.svh",
       "`include \"agent_defs.svh\"\nclass agent_driver;\n  virtual agent_if.drv vif;\n"
       "  task run();\n    `AGENT_LOG(\"run\");\n  endtask\nendclass\n",
       0, false},
      {"/ws/tb/agent_pkg.sv",
       "`include \"agent_defs.svh\"\npackage agent_pkg;\n  `include \"agent_item.svh\"\n"
       "  `include \"agent_driver.svh\"\n  `include \"agent_defs.svh\"\nendpackage\n"},
      {"/ws/rec/self.sv",
       "`ifndef SELF_SV\n`define SELF_SV\nmodule self_top;\nendmodule\n`include \"self.sv\"\n`endif\n"},
      {"/ws/src/sub/deep.svh", "`define DEEP_W 4\n", 0, false},
      {"/ws/src/sub/other.svh", "`define OTHER_W 2\n", 0, false},
      {"/ws/src/sub/b.svh", "`include \"deep.svh\"\n`include \"other.svh\"\n", 0, false},
      {"/ws/src/a.svh", "`include \"sub/b.svh\"\n", 0, false},
      {"/ws/src/side.svh", "`define SIDE 1\n", 0, false},
      {"/ws/src/top.sv",
       "`include \"a.svh\"\n`include \"side.svh\"\nmodule top;\n  generate\n    for (genvar i = 0; i < `DEEP_W; i++) "
       "begin : g_lane\n    end\n  endgenerate\nendmodule\n"},
  };
  return sources;
}

// One node a line, indented: the path without "/ws/", "*" when truncated.
void files_dump_into(const FileNode& n, std::size_t depth, std::string& out) {
  std::string path = n.path;
  if (path.starts_with("/ws/")) path.erase(0, 4);
  out += std::string(2 * depth, ' ') + path + " " + n.kind + (n.truncated ? "*" : "") + "\n";
  for (const FileNode& c : n.children) files_dump_into(c, depth + 1, out);
}

std::string files_dump(const std::optional<FileNode>& n) {
  std::string out;
  if (n) files_dump_into(*n, 0, out);
  return out;
}

struct FilesWalk {
  Fixture fixture;
  world::World world = fixture.build(files_sources());

  // The tree of the unit whose root is `root`, under a fresh budget.
  std::optional<FileNode> tree(std::string_view root, WalkBudget& budget) {
    const FileId file = fixture.file(root);
    const world::Unit& unit = world::unit(world, *world::unit_of_file(world, file));
    VisitedFiles visited;
    return file_tree(world, file, "top", include_map(unit), visited, budget);
  }
  std::optional<FileNode> tree(std::string_view root, const ViewQuery& query) {
    WalkBudget budget = start_walk(world, std::make_shared<const ViewQuery>(query));
    return tree(root, budget);
  }
};

ViewQuery files_query(WalkLimits limits, std::string_view filter = {}) {
  ViewQuery q = query_with(limits);
  q.filter = filter::compile_pattern(filter);
  return q;
}

TEST(FileTree, RepeatedAndCyclicIncludes) {
  FilesWalk w;
  // The header is shown in full where it is first included, then as a leaf.
  EXPECT_EQ(files_dump(w.tree("/ws/tb/agent_pkg.sv", query_with(kCompiledFilesLimits))),
            "tb/agent_pkg.sv top\n"
            "  tb/agent_defs.svh include\n"
            "    tb/agent_params.svh include\n"
            "  tb/agent_item.svh include\n"
            "  tb/agent_driver.svh include\n"
            "    tb/agent_defs.svh include\n");
  EXPECT_EQ(files_dump(w.tree("/ws/rec/self.sv", query_with(kCompiledFilesLimits))),
            "rec/self.sv top\n"
            "  rec/self.sv include\n");
  const std::optional<FileNode> root = w.tree("/ws/rec/self.sv", query_with(kCompiledFilesLimits));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->uri, "file:///ws/rec/self.sv");
  EXPECT_EQ(root->problems, 0u);
  EXPECT_FALSE(root->dup);
}

TEST(FileTree, FilterKeepsTheIncludeChains) {
  FilesWalk w;
  WalkBudget budget = start_walk(w.world, std::make_shared<const ViewQuery>(files_query({100, 50, 1000}, "deep")));
  EXPECT_EQ(files_dump(w.tree("/ws/src/top.sv", budget)),
            "src/top.sv top\n"
            "  src/a.svh include\n"
            "    src/sub/b.svh include\n"
            "      src/sub/deep.svh include\n");
  // Every file was visited; the nodes of the dropped ones came back.
  EXPECT_EQ(budget.nodes, 96u);
  EXPECT_EQ(budget.visits, 994u);
  EXPECT_EQ(budget.matches, 1u);
  EXPECT_FALSE(budget.stop);

  EXPECT_EQ(files_dump(w.tree("/ws/src/top.sv", files_query({100, 50, 1000}, "src/*.svh"))),
            "src/top.sv top\n"
            "  src/a.svh include\n"
            "  src/side.svh include\n");
  EXPECT_EQ(files_dump(w.tree("/ws/src/top.sv", files_query({100, 50, 1000}, "src/**.svh"))),
            "src/top.sv top\n"
            "  src/a.svh include\n"
            "    src/sub/b.svh include\n"
            "      src/sub/deep.svh include\n"
            "      src/sub/other.svh include\n"
            "  src/side.svh include\n");
  // A file entered a second time is a leaf only when its own path matches.
  EXPECT_EQ(files_dump(w.tree("/ws/tb/agent_pkg.sv", files_query({100, 50, 1000}, "defs"))),
            "tb/agent_pkg.sv top\n"
            "  tb/agent_defs.svh include\n"
            "  tb/agent_driver.svh include\n"
            "    tb/agent_defs.svh include\n");
  EXPECT_EQ(files_dump(w.tree("/ws/tb/agent_pkg.sv", files_query({100, 50, 1000}, "params"))),
            "tb/agent_pkg.sv top\n"
            "  tb/agent_defs.svh include\n"
            "    tb/agent_params.svh include\n");
}

TEST(FileTree, BudgetCutsTheWalk) {
  FilesWalk w;
  // Two nodes: the root and the first header; the header's own include is
  // refused and cuts it, the next header of the root is refused and cuts the
  // root, and the driver is never visited.
  WalkBudget budget = start_walk(w.world, std::make_shared<const ViewQuery>(files_query({2, 50, 100})));
  EXPECT_EQ(files_dump(w.tree("/ws/tb/agent_pkg.sv", budget)),
            "tb/agent_pkg.sv top*\n"
            "  tb/agent_defs.svh include*\n");
  EXPECT_EQ(budget.visits, 96u);
  ASSERT_TRUE(budget.stop);
  EXPECT_EQ(stop_text(*budget.stop), "nodes");

  // No node at all: the first attempt is refused and the answer is empty.
  WalkBudget none = start_walk(w.world, std::make_shared<const ViewQuery>(files_query({0, 50, 100})));
  EXPECT_FALSE(w.tree("/ws/tb/agent_pkg.sv", none));
  EXPECT_EQ(none.visits, 99u);
  ASSERT_TRUE(none.stop);
  EXPECT_EQ(stop_text(*none.stop), "nodes");

  // The matches limit stops the walk at its next node.
  WalkBudget matches = start_walk(w.world, std::make_shared<const ViewQuery>(files_query({100, 1, 100}, "svh")));
  EXPECT_EQ(files_dump(w.tree("/ws/src/top.sv", matches)),
            "src/top.sv top*\n"
            "  src/a.svh include*\n");
  EXPECT_EQ(stop_text(*matches.stop), "matches");
}

TEST(FileTree, TargetAndCancellation) {
  FilesWalk w;
  ViewQuery targeted = query_with(kCompiledFilesLimits);
  targeted.target = Target{"top", {}, {}};
  WalkBudget budget = start_walk(w.world, std::make_shared<const ViewQuery>(targeted));
  EXPECT_FALSE(w.tree("/ws/src/top.sv", budget));
  EXPECT_EQ(budget.nodes, kNoLimit);
  EXPECT_EQ(budget.matches, 0u);

  // Without limits and filter only the request's cancellation stops the walk.
  w.world.cancel = std::make_shared<std::atomic<bool>>(true);
  WalkBudget cancelled = start_walk(w.world, std::make_shared<const ViewQuery>(query_with(kCompiledFilesLimits)));
  EXPECT_FALSE(w.tree("/ws/src/top.sv", cancelled));
  EXPECT_FALSE(cancelled.stop);
  w.world.cancel->store(false);
  WalkBudget open = start_walk(w.world, std::make_shared<const ViewQuery>(query_with(kCompiledFilesLimits)));
  const std::optional<FileNode> whole = w.tree("/ws/src/top.sv", open);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->children.size(), 2u);
  EXPECT_FALSE(open.stop);
}

TEST(FileTree, BackslashPathsAreFilteredAsSlashes) {
  Fixture fixture;
  world::World w = fixture.build({});
  auto text = std::make_shared<const std::string>("`define W 1\n");
  const FileId top = w.vfs->set_text("C:\\proj\\src\\top.sv", text, 1);
  const FileId near = w.vfs->set_text("C:\\proj\\src\\a.svh", text, 1);
  const FileId far = w.vfs->set_text("C:\\proj\\src\\sub\\a.svh", text, 1);
  ASSERT_EQ(w.vfs->path(near), "C:\\proj\\src\\a.svh");
  IncludeMap includes;
  includes[top] = {near, far};
  ViewQuery q = files_query({100, 50, 1000}, "src/*.svh");
  WalkBudget budget = start_walk(w, std::make_shared<const ViewQuery>(q));
  VisitedFiles visited;
  const std::optional<FileNode> root = file_tree(w, top, "top", includes, visited, budget);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->children.size(), 1u);
  EXPECT_EQ(root->path, "C:\\proj\\src\\top.sv");
  EXPECT_EQ(root->children[0].path, "C:\\proj\\src\\a.svh");
  EXPECT_EQ(root->children[0].kind, "include");
}

TEST(FileTree, IncludeMapListsEachPairOnce) {
  FilesWalk w;
  const FileId pkg = w.fixture.file("/ws/tb/agent_pkg.sv");
  const IncludeMap map = include_map(world::unit(w.world, *world::unit_of_file(w.world, pkg)));
  const std::vector<FileId> expected = {w.fixture.file("/ws/tb/agent_defs.svh"),
                                        w.fixture.file("/ws/tb/agent_item.svh"),
                                        w.fixture.file("/ws/tb/agent_driver.svh")};
  ASSERT_TRUE(map.contains(pkg));
  EXPECT_EQ(map.at(pkg), expected);
}

// Every unit of the generated corpus: its root with every file it included.
TEST(FileTree, GeneratedCorpusShowsEveryRootWithItsIncludes) {
  const std::string root = (fs::temp_directory_path() / "zandrel-files-tree-corpus").string();
  std::error_code ec;
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  WalkBudget budget = start_walk(w, std::make_shared<const ViewQuery>(query_with(kCompiledFilesLimits)));
  std::size_t units = 0;
  std::size_t with_includes = 0;
  for (const world::SharedUnit& unit : w.units) {
    if (!unit || unit->kind == world::UnitKind::BuiltIn) continue;
    ++units;
    VisitedFiles visited;
    const std::optional<FileNode> tree = file_tree(w, unit->root, "top", include_map(*unit), visited, budget);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->path, world::store_path(w, unit->root));
    std::set<std::string> shown;
    std::vector<const FileNode*> open = {&*tree};
    while (!open.empty()) {
      const FileNode* n = open.back();
      open.pop_back();
      shown.insert(n->path);
      for (const FileNode& c : n->children) open.push_back(&c);
    }
    std::set<std::string> read = {world::store_path(w, unit->root)};
    for (const preproc::Include& include : unit->includes)
      if (include.file) read.insert(world::store_path(w, *include.file));
    EXPECT_EQ(shown, read) << tree->path;
    with_includes += read.size() > 1;
  }
  EXPECT_GT(units, 10u);
  EXPECT_GT(with_includes, 3u);
  EXPECT_FALSE(budget.stop);
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::views
