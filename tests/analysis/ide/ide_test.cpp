// File metadata through the network-host checks.
#include <gtest/gtest.h>

#include "analysis/ide/ide.h"
#include "project/fs_fixture.h"

namespace zandrel::ide {
namespace {

using zandrel::testing::AllowedHosts;
using zandrel::testing::TempDir;

TEST(FileMetadataOf, FollowsLinksAndReportsKinds) {
  TempDir t;
  std::string file = t.file("a/f.json", "{}");
  std::string dir = t.dir("a/d");
  std::string link = t.link("a/l.json", file);
  std::string dangling = t.link("a/x.json", t / "nowhere");

  auto f = file_metadata_of(file);
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->is_file());
  EXPECT_EQ(f->size, 2u);
  EXPECT_TRUE(file_metadata_of(dir)->is_dir());
  auto l = file_metadata_of(link);
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l->is_file());

  auto missing = file_metadata_of(t / "a/none.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, fsx::ErrorKind::NotFound);
  EXPECT_FALSE(file_metadata_of(dangling).ok());
}

TEST(FileMetadataOf, RefusesForbiddenHosts) {
  TempDir t;
  std::string link = t.link("to_srv", R"(\\srv\share\format.json)");
  {
    AllowedHosts hosts(std::vector<std::string>{"good"});
    auto direct = file_metadata_of(R"(\\srv\share\format.json)");
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().kind, fsx::ErrorKind::PermissionDenied);
    EXPECT_EQ(direct.error().message, fsx::forbidden_host_error(R"(\\srv\share\format.json)", "srv").message);
    // A link whose target is on a forbidden host.
    auto through = file_metadata_of(link);
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.error().kind, fsx::ErrorKind::PermissionDenied);
  }
  // Unrestricted: the link is simply followed (and its target does not exist here).
  auto open = file_metadata_of(link);
  ASSERT_FALSE(open.ok());
  EXPECT_EQ(open.error().kind, fsx::ErrorKind::NotFound);
}

}  // namespace
}  // namespace zandrel::ide
