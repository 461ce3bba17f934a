// Configuration-file reads: size limit, refusals and the UTF-8 rule.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "analysis/disk_fs.h"
#include "base/uring.h"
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

namespace zandrel::disk_fs {
namespace {

// Each way of reading many files at once (the ring, and file by file where
// the kernel offers none) settles a file only with the bytes a single read
// gives, and leaves to that read what it cannot settle.
class ReadPlainFiles : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { uring::set_disabled(GetParam()); }
  void TearDown() override { uring::set_disabled(false); }
};

TEST_P(ReadPlainFiles, SettleWhatOneReadGivesAndLeaveTheRest) {
  TempDir t;
  const std::string small = t.file("pkg/a_pkg.sv", "package a_pkg;\n  `include \"a_item.svh\"\nendpackage\n");
  const std::string latin = t.file("pkg/b.svh", "// caf\xe9\n");
  const std::string empty = t.file("pkg/empty.svh", "");
  const std::string below = t.file("pkg/below.svh", std::string(kBatchedFileBytes - 1, 'x'));
  const std::string at = t.file("pkg/at.svh", std::string(kBatchedFileBytes, 'y'));
  const std::string large = t.file("pkg/large.svh", std::string(3 * kBatchedFileBytes + 5, 'z'));
  const std::string folder = t.dir("pkg/sub.svh");
  const std::string link = t.link("pkg/link.svh", small);
  const std::string missing = t / "pkg/missing.svh";
  const std::string fifo = t / "pkg/fifo.svh";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A pipe with bytes waiting in it.
  const int held = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::write(held, "module m;", 9), 9);

  struct Case {
    std::string path;
    bool settled;  // by the batch itself
  };
  const std::vector<Case> cases = {
      {small, true},  {latin, true},    {empty, false},  {below, true},   {at, false},
      {large, false}, {folder, false},  {link, false},   {missing, false}, {fifo, false},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  const auto got = read_plain_files(paths, kConfigLimit);
  ASSERT_EQ(got.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    const std::optional<std::string> alone =
        cases[i].path == fifo ? std::nullopt : read_plain_file(cases[i].path, kConfigLimit);
    if (got[i]) {
      EXPECT_EQ(got[i], alone);
    }
    // File by file (also where the kernel offers no ring), every entry is
    // the single read's answer.
    if (GetParam() || !uring::available()) {
      EXPECT_EQ(got[i], alone);
    } else {
      EXPECT_EQ(got[i].has_value(), cases[i].settled);
    }
  }
  ::close(held);
}

TEST_P(ReadPlainFiles, ManyFilesInSeveralBatchesKeepTheirOrder) {
  TempDir t;
  std::vector<std::string> paths;
  for (int i = 0; i < 3 * static_cast<int>(uring::kMaxBatch) + 7; ++i)
    paths.push_back(
        t.file(fmt::format("tb/seq_{}.sv", i), fmt::format("class seq_{} extends uvm_sequence;\nendclass\n", i)));
  // A name that no file has, among them.
  paths.insert(paths.begin() + 40, t / "tb/none.sv");
  const auto got = read_plain_files(paths, kConfigLimit);
  ASSERT_EQ(got.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(got[i], read_plain_file(paths[i], kConfigLimit)) << paths[i];
}

TEST_P(ReadPlainFiles, TheLimitHoldsInBatches) {
  TempDir t;
  const std::string at = t.file("at.sv", std::string(100, 'a'));
  const std::string over = t.file("over.sv", std::string(101, 'b'));
  const std::vector<std::string> paths = {at, over};
  const auto got = read_plain_files(paths, 100);
  EXPECT_EQ(got[0], std::string(100, 'a'));
  EXPECT_EQ(got[1], std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReadPlainFiles, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "FileByFile" : "Ring"; });

}  // namespace
}  // namespace zandrel::disk_fs
