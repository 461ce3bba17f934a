#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/test_support.h"

namespace zandrel::check {
namespace {

using zandrel::testing::TempDir;

TEST(CheckQueriesTest, PositionParsing) {
  using P = std::optional<QueryPosition>;
  const std::pair<std::string, P> cases[] = {
      {R"(C:\proj\top.sv:12:5)", QueryPosition{R"(C:\proj\top.sv)", 12, 5}},
      {"top.sv:12:5", QueryPosition{"top.sv", 12, 5}},
      {"a:b:c.sv:+3:0", QueryPosition{"a:b:c.sv", 3, 0}},
      {":1:1", QueryPosition{"", 1, 1}},
      {"top.sv:4294967295:1", QueryPosition{"top.sv", 4294967295u, 1}},
      {"top.sv:12", std::nullopt},
      {"top.sv", std::nullopt},
      {"", std::nullopt},
      {"top.sv:-1:1", std::nullopt},
      {"top.sv:1:-1", std::nullopt},
      {"top.sv:1a:1", std::nullopt},
      {"top.sv:+:1", std::nullopt},
      {"top.sv::1", std::nullopt},
      {"top.sv:1:", std::nullopt},
      {"top.sv:4294967296:1", std::nullopt},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(parse_position(value), want) << value;
}

class CheckQueriesRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = dir_.file("top.sv", "module top;\n  logic a;\nendmodule\n");
    outside_ = dir_.file("outside/extra.sv", "module extra; endmodule\n");
    dir_.file(".zandrel/default.build", "top.sv\n");
    auto load = load_project("check", dir_.path(), std::nullopt, {}, stderr);
    ASSERT_TRUE(load);
    world_ = std::make_unique<world::World>(world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project));
    netpath::set_allowed_hosts(std::nullopt);
  }

  std::string run(std::string_view option, std::string_view value) { return query_output(*world_, option, value); }

  TempDir dir_;
  std::string top_, outside_;
  std::unique_ptr<world::World> world_;
};

TEST_F(CheckQueriesRunTest, HeaderThenAnswerOrBadLocation) {
  const std::string top = top_;
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      // Queries without a position.
      {{"--files", ""}, "== --files \n" + top + "\n"},
      {{"--uvm", "-"}, "== --uvm -\ntests:  (configured: -)\n"},
      {{"--format", "top.sv"}, "== --format top.sv\nnot a file of the project: top.sv\n"},
      // Position queries: the value must be a position of a readable file.
      {{"--goto", "top.sv:12"}, "== --goto top.sv:12\nbad location\n"},
      {{"--goto", top + ":x:1"}, "== --goto " + top + ":x:1\nbad location\n"},
      {{"--hover", top + "/nope.sv:1:1"}, "== --hover " + top + "/nope.sv:1:1\nbad location\n"},
      {{"--goto", dir_.path() + ":1:1"}, "== --goto " + dir_.path() + ":1:1\nbad location\n"},
      // Lines and columns past the end clamp; 0 counts as 1.
      {{"--tokens", top + ":99:99"}, "== --tokens " + top + ":99:99\n"},
      {{"--tokens", top + ":0:0"}, "== --tokens " + top + ":0:0\n"},
      // An option no query answers prints its header (or bad location).
      {{"--misspelt", top + ":1:1"}, "== --misspelt " + top + ":1:1\n"},
      {{"--misspelt", "x"}, "== --misspelt x\nbad location\n"},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(run(query.first, query.second), want) << query.first;
}

TEST_F(CheckQueriesRunTest, FileOutsideTheBuildIsAddedToTheStore) {
  ASSERT_FALSE(world_->vfs->lookup(outside_));
  EXPECT_EQ(run("--tokens", outside_ + ":1:1"), "== --tokens " + outside_ + ":1:1\n");
  EXPECT_TRUE(world_->vfs->lookup(outside_));
  // A file named through a link is asked about under its canonical path.
  dir_.link("alias.sv", top_);
  const std::size_t before = world_->vfs->file_count();
  EXPECT_EQ(run("--tokens", dir_ / "alias.sv:2:3"), "== --tokens " + (dir_ / "alias.sv:2:3") + "\n");
  EXPECT_EQ(world_->vfs->file_count(), before);
}

// Location texts: the URL's path as written (a space stays "%20"), the line
// and the character counted from 1 in UTF-16 code units.
TEST(CheckQueriesNavigationTest, LocationTextsOfDefinitionsAndImplementations) {
  TempDir dir;
  const std::string nav = dir.file("my dir/nav.sv",
                                   "package nav_pkg;\n"
                                   "  class base_c;\n"
                                   "    virtual function void step(); endfunction\n"
                                   "  endclass\n"
                                   "  /* \xC3\xBC \xF0\x9D\x84\x9E */ class derived_c extends base_c;\n"
                                   "    /* \xF0\x9D\x84\x9E */ virtual function void step(); endfunction\n"
                                   "  endclass\n"
                                   "endpackage\n"
                                   "module top;\n"
                                   "  nav_pkg::base_c h;\n"
                                   "  initial h.step();\n"
                                   "endmodule\n");
  auto load = load_project("check", dir.path(), std::string("auto"), {}, stderr);
  ASSERT_TRUE(load);
  world::World world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project);
  const std::string canonical_dir = std::filesystem::canonical(dir.path()).string();
  const std::string shown = canonical_dir + "/my%20dir/nav.sv";
  const auto run = [&](std::string_view option, std::string_view value) { return query_output(world, option, value); };
  const std::string use = nav + ":11:14";
  EXPECT_EQ(run("--goto", use), "== --goto " + use + "\n" + shown + ":3:27\n");
  // The UTF-16 column: "\xC3\xBC" counts one, the clef two.
  EXPECT_EQ(run("--impl", use), "== --impl " + use + "\n" + shown + ":6:36\n");
  EXPECT_EQ(run("--impl", nav + ":2:10"), "== --impl " + nav + ":2:10\n" + shown + ":5:20\n");
  // Nothing found prints no line.
  EXPECT_EQ(run("--goto", nav + ":1:1"), "== --goto " + nav + ":1:1\n");
}

// Definition and implementation queries of the check command on the
// example project, against the golden output with the project root as
// "$ROOT": a task of the test base class, a logging macro's `define, the
// overrides of a phase method and the subclasses of the component class.
TEST(CheckQueriesNavigationTest, ExampleProjectGolden) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  const std::vector<std::string> args{root,
                                      "--goto", root + "/tb/tb_top.sv:29:11",
                                      "--goto", root + "/tb/fifo_tb_pkg.sv:84:9",
                                      "--impl", root + "/lib/mini_uvm_pkg.sv:58:18",
                                      "--impl", root + "/lib/mini_uvm_pkg.sv:29:10",
                                      "--goto", root + "/tb/tb_top.sv:21:3"};
  const CheckRun run = run_check(args);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(with_root_placeholder(run.out, root, "$ROOT"), fixture_text("check/golden/fifo_navigation.txt"));
}

}  // namespace
}  // namespace zandrel::check
