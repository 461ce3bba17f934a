// Configuration-file reads: size limit, refusals and the UTF-8 rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include "analysis/disk_fs.h"
#include "project/fs_fixture.h"

namespace zandrel::disk_fs {
namespace {

using zandrel::testing::TempDir;

TEST(DiskFs, ReadTextAnswersRegularFilesWithinTheLimit) {
  TempDir t;
  const std::string ok = t.file("a.json", "{\"x\": 1}");
  const std::string bad_utf8 = t.file("b.json", "a\xff" "b");
  const std::string folder = t.dir("c.json");
  const std::string link = t.link("l.json", ok);

  EXPECT_EQ(read_text(ok), "{\"x\": 1}");
  EXPECT_EQ(read_text(bad_utf8), "a\xff" "b");
  EXPECT_EQ(read_utf8_text(ok), "{\"x\": 1}");
  EXPECT_EQ(read_utf8_text(bad_utf8), std::nullopt);
  EXPECT_EQ(read_text(folder), std::nullopt);
  EXPECT_EQ(read_text(t / "missing.json"), std::nullopt);
  // Metadata follows the link: the target is a regular file.
  EXPECT_EQ(read_text(link), "{\"x\": 1}");

  EXPECT_TRUE(is_file(ok));
  EXPECT_TRUE(is_file(link));
  EXPECT_FALSE(is_file(folder));
  EXPECT_FALSE(is_file(t / "missing.json"));

  const Disk disk;
  const FileAccess& access = disk;
  EXPECT_EQ(access.read_text(bad_utf8), std::nullopt);
  EXPECT_TRUE(access.is_file(ok));
}

TEST(DiskFs, SizeLimitAtAndOverTheBoundary) {
  TempDir t;
  const std::string exact = t.file("exact.json");
  const std::string over = t.file("over.json");
  ASSERT_EQ(::truncate(exact.c_str(), 4096), 0);
  ASSERT_EQ(::truncate(over.c_str(), 4097), 0);
  EXPECT_EQ(read_text(exact, 4096)->size(), 4096u);
  EXPECT_EQ(read_text(over, 4096), std::nullopt);

  // The real limit: a sparse file one byte over 256 MiB is refused from its size.
  const std::string big = t.file("big.json");
  ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(kConfigLimit) + 1), 0);
  EXPECT_EQ(read_utf8_text(big), std::nullopt);
}

}  // namespace
}  // namespace zandrel::disk_fs
