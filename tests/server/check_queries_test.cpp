/*
 * Tests how a query's position value is split into path, line and column, and what text a query
 * writes for good and bad values. The parsing cases call the parser directly. The others build a
 * small project on disk, load it into a world and send each query through a helper that captures
 * the output in memory. Queries can add files to the world's store, so the store's state before
 * and after a query is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "analysis/vfs.h"
#include "analysis/world.h"
#include "project/fs_fixture.h"
#include "server/check.h"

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
    // The build list names top.sv alone, which leaves outside/extra.sv on disk but out of the
    // loaded project.
    top_ = dir_.file("top.sv", "module top;\n  logic a;\nendmodule\n");
    outside_ = dir_.file("outside/extra.sv", "module extra; endmodule\n");
    dir_.file(".zandrel/default.build", "top.sv\n");
    auto load = load_project("check", dir_.path(), std::nullopt, {}, stderr);
    ASSERT_TRUE(load);
    world_ = std::make_unique<world::World>(world::build_uncancellable(std::make_shared<vfs::Vfs>(), load->project));
    netpath::set_allowed_hosts(std::nullopt);
  }

  std::string run(std::string_view option, std::string_view value) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    run_queries(*world_, option, value, 2000, out);
    // The stream must be closed before data and size are read, since open_memstream updates them
    // on flush or close. The buffer then belongs to the caller, who frees it after copying.
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
  }

  TempDir dir_;
  std::string top_, outside_;
  std::unique_ptr<world::World> world_;
};

TEST_F(CheckQueriesRunTest, HeaderThenAnswerOrBadLocation) {
  const std::string top = top_;
  const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
      // Queries without a position.
      {{"--files", ""}, "== --files \n"},
      {{"--uvm", "-"}, "== --uvm -\n"},
      {{"--format-check", ""}, "== --format-check \n"},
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
  // Counted after the outside file went in, so the comparison covers the link alone: an entry
  // under the alias path would raise the count by one.
  const std::size_t before = world_->vfs->file_count();
  EXPECT_EQ(run("--tokens", dir_ / "alias.sv:2:3"), "== --tokens " + (dir_ / "alias.sv:2:3") + "\n");
  EXPECT_EQ(world_->vfs->file_count(), before);
}

}  // namespace
}  // namespace zandrel::check
