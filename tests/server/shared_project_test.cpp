// The project load of a build from the workspace root and the editor settings,
// and the one-line description of the loaded project.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/paths.h"
#include "project/fs_fixture.h"
#include "server/shared.h"

namespace zandrel::server {
namespace {

// A workspace with two sources, a default build file naming one of them and a
// second build file naming both.
struct ProjectLoad : ::testing::Test {
  zandrel::testing::TempDir dir;
  project::BuildProgress progress;

  void SetUp() override {
    dir.file("rtl/a.sv", "module a; endmodule\n");
    dir.file("rtl/b.sv", "module b; endmodule\n");
    dir.file(".zandrel/default.build", "rtl/a.sv\n");
    dir.file(".zandrel/both.build", "rtl/a.sv\nrtl/b.sv\n");
  }
  static Settings with_build_file(std::optional<std::string> value) {
    Settings s;
    s.build_file = std::move(value);
    return s;
  }
  // The build file of the project, and the number of files of its invocations.
  static std::pair<std::optional<std::string>, std::size_t> shape(const world::LoadedProject& loaded) {
    std::size_t files = 0;
    for (const auto& inv : loaded.project.invocations) files += inv.files.size();
    return {loaded.project.build_file, files};
  }
};

TEST_F(ProjectLoad, WithARootTheSettingChoosesTheBuildFile) {
  const std::string root = dir.path();
  const std::string default_build = dir / ".zandrel/default.build";
  const std::string both = dir / ".zandrel/both.build";
  using Shape = std::pair<std::optional<std::string>, std::size_t>;
  struct Case {
    std::optional<std::string> setting;
    Shape want;
  };
  const Case cases[] = {
      {std::nullopt, {default_build, 1}},
      {"", {default_build, 1}},
      {"  ", {default_build, 1}},  // blank counts as absent
      {"auto", {std::nullopt, 2}},
      {" auto ", {std::nullopt, 2}},
      {".zandrel/both.build", {both, 2}},  // relative: joined to the root
      {"\t" + both + "\n", {both, 2}},     // absolute, trimmed
  };
  for (const Case& c : cases) {
    const world::LoadedProject loaded = load_project_for_build(root, with_build_file(c.setting), progress);
    EXPECT_EQ(shape(loaded), c.want) << "setting '" << c.setting.value_or("<none>") << "'";
    EXPECT_EQ(loaded.root, root);
    EXPECT_EQ(loaded.define_tables.size(), std::max<std::size_t>(1, loaded.project.invocations.size()));
  }
}

TEST_F(ProjectLoad, WithoutADefaultBuildFileTheRootIsConfiguredAutomatically) {
  zandrel::testing::TempDir bare;
  bare.file("x.sv", "module x; endmodule\n");
  const world::LoadedProject loaded = load_project_for_build(bare.path(), Settings{}, progress);
  EXPECT_EQ(shape(loaded), (std::pair<std::optional<std::string>, std::size_t>{std::nullopt, 1}));
  ASSERT_EQ(loaded.project.invocations.size(), 1u);
  EXPECT_TRUE(loaded.project.invocations[0].auto_configured);
}

TEST_F(ProjectLoad, WithoutARootOnlyAnAbsoluteBuildFileLoads) {
  const std::string both = dir / ".zandrel/both.build";
  // A build file in a ".zandrel" folder: the folder above it is the project.
  const world::LoadedProject inside = load_project_for_build(std::nullopt, with_build_file(both), progress);
  EXPECT_EQ(inside.root, dir.path());
  EXPECT_EQ(shape(inside), (std::pair<std::optional<std::string>, std::size_t>{both, 2}));

  // Elsewhere: its own folder.
  const std::string plain = dir.file("lists/top.build", "../rtl/b.sv\n");
  const world::LoadedProject beside = load_project_for_build(std::nullopt, with_build_file(plain), progress);
  EXPECT_EQ(beside.root, dir / "lists");
  EXPECT_EQ(shape(beside), (std::pair<std::optional<std::string>, std::size_t>{plain, 1}));

  for (std::optional<std::string> setting : {std::optional<std::string>(), std::optional<std::string>("auto"),
                                             std::optional<std::string>(".zandrel/both.build")}) {
    const world::LoadedProject empty = load_project_for_build(std::nullopt, with_build_file(setting), progress);
    EXPECT_TRUE(empty.project.invocations.empty()) << setting.value_or("<none>");
    EXPECT_FALSE(empty.project.build_file);
    EXPECT_EQ(empty.root, "/");
    EXPECT_EQ(empty.define_tables.size(), 1u);
  }
}

TEST_F(ProjectLoad, TheEnvironmentReachesTheBuildFiles) {
  dir.file(".zandrel/env.build", "${SRC_DIR}/b.sv\n${ZANDREL_UVM_HOME}/u.sv\n");
  Settings s = with_build_file(".zandrel/env.build");
  s.env = {{"SRC_DIR", dir / "rtl"}};
  s.uvm_home = "/uvm";
  const world::LoadedProject loaded = load_project_for_build(dir.path(), s, progress);
  ASSERT_EQ(loaded.project.invocations.size(), 1u);
  EXPECT_EQ(loaded.project.invocations[0].files, (std::vector<std::string>{dir / "rtl/b.sv", "/uvm/u.sv"}));
  EXPECT_EQ(loaded.environment.at("ZANDREL_UVM_HOME"), "/uvm");
}

TEST(DescribeProject, NamesTheBuildFileOrTheAutomaticConfiguration) {
  world::LoadedProject loaded;
  loaded.root = "/p";
  loaded.project.root = "/p";
  project::BuildInvocation one;
  one.files = {"/p/a.sv", "/p/b.sv"};
  project::BuildInvocation two;
  two.files = {"/p/c.sv"};
  loaded.project.invocations = {one, two};
  EXPECT_EQ(describe_project(loaded), "auto-configuration of /p: 2 invocation(s), 3 top files");
  loaded.project.build_file = "/p/.zandrel/default.build";
  EXPECT_EQ(describe_project(loaded), "build file .zandrel/default.build: 2 invocation(s), 3 top files");
  loaded.project.build_file = "/elsewhere/x.build";
  EXPECT_EQ(describe_project(loaded), "build file /elsewhere/x.build: 2 invocation(s), 3 top files");
  loaded.project.build_file = "/p2/x.build";  // a sibling whose name starts like the root
  EXPECT_EQ(describe_project(loaded), "build file /p2/x.build: 2 invocation(s), 3 top files");
  loaded.project.invocations.clear();
  EXPECT_EQ(describe_project(loaded), "build file /p2/x.build: 0 invocation(s), 0 top files");
}

// The example project shipped with the repository: a FIFO, its testbench and
// a small verification base library, with a default build file.
struct ExampleProject : ::testing::Test {
  const std::string shipped = paths::normalize(ZANDREL_FIXTURES "/../../examples/fifo");
  project::BuildProgress progress;

  // The compiled files below `root`, relative to it, sorted.
  static std::vector<std::string> relative_files(const world::LoadedProject& loaded, const std::string& root) {
    std::vector<std::string> out;
    for (const auto& inv : loaded.project.invocations) {
      for (const std::string& f : inv.files) {
        EXPECT_TRUE(paths::starts_with(f, root)) << f;
        out.push_back(std::filesystem::path(f).lexically_relative(root).generic_string());
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  const std::vector<std::string> sources = {"lib/mini_uvm_pkg.sv", "rtl/fifo_pkg.sv",    "rtl/sync_fifo.sv",
                                            "tb/fifo_if.sv",       "tb/fifo_tb_pkg.sv", "tb/tb_top.sv"};
};

TEST_F(ExampleProject, AsShippedItsBuildFileDescribesIt) {
  const world::LoadedProject loaded = load_project_for_build(shipped, Settings{}, progress);
  EXPECT_EQ(loaded.project.build_file, paths::join(shipped, ".zandrel/default.build"));
  EXPECT_TRUE(loaded.project.problems.empty());
  EXPECT_EQ(relative_files(loaded, shipped), sources);
  ASSERT_EQ(loaded.project.invocations.size(), 1u);
  EXPECT_EQ(loaded.project.invocations[0].tops, std::vector<std::string>{"tb_top"});
  EXPECT_EQ(describe_project(loaded), "build file .zandrel/default.build: 1 invocation(s), 6 top files");

  // The same build file named without a workspace root finds the same folder.
  Settings named;
  named.build_file = paths::join(shipped, ".zandrel/default.build");
  const world::LoadedProject rootless = load_project_for_build(std::nullopt, named, progress);
  EXPECT_EQ(rootless.root, shipped);
  EXPECT_EQ(describe_project(rootless), describe_project(loaded));

  // "auto" configures the folder even though it has a build file.
  Settings automatic;
  automatic.build_file = "auto";
  const world::LoadedProject configured = load_project_for_build(shipped, automatic, progress);
  EXPECT_FALSE(configured.project.build_file);
  EXPECT_EQ(relative_files(configured, shipped), sources);
  EXPECT_EQ(describe_project(configured), "auto-configuration of " + shipped + ": 1 invocation(s), 6 top files");
}

TEST_F(ExampleProject, WithoutItsBuildFileItIsConfiguredAutomatically) {
  zandrel::testing::TempDir copy;
  std::filesystem::copy(shipped, copy.path(), std::filesystem::copy_options::recursive);
  std::filesystem::remove_all(copy / ".zandrel");
  const world::LoadedProject loaded = load_project_for_build(copy.path(), Settings{}, progress);
  EXPECT_FALSE(loaded.project.build_file);
  // The macro header is included, not compiled on its own.
  EXPECT_EQ(relative_files(loaded, copy.path()), sources);
  EXPECT_EQ(describe_project(loaded), "auto-configuration of " + copy.path() + ": 1 invocation(s), 6 top files");

  // A build file added later is taken up.
  copy.file(".zandrel/default.build", "rtl/fifo_pkg.sv\nrtl/sync_fifo.sv\n");
  const world::LoadedProject rebuilt = load_project_for_build(copy.path(), Settings{}, progress);
  EXPECT_EQ(describe_project(rebuilt), "build file .zandrel/default.build: 1 invocation(s), 2 top files");
}

}  // namespace
}  // namespace zandrel::server
