/*
 * Checks how log lines are formatted, filtered and written, and which stream they go to.
 * Formatting is tested on fixed times, and the logger on a temporary file that is read back.
 * Opening a log output yields a stream and a path, with any notice going to a separate stream that
 * the fixture owns. The last test installs logging for the whole process, and that installation
 * outlives the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/main/main.h"

namespace zandrel::main {
namespace {

namespace fs = std::filesystem;
using logging::Level;

TEST(LoggerTest, LineFormat) {
  // 13:05:09.042 is 47,109 seconds and 42 ms, so 47,109,042 ms into the day.
  const long long t130509042 = ((13LL * 3600 + 5 * 60 + 9) * 1000) + 42;
  const long long day = 86400LL * 1000;
  struct Case {
    Level level;
    long long millis;
    const char* want;
  };
  // Whole days drop out, so 19000 * day reads as midnight and day - 1 as the last millisecond
  // before it. Level names are padded to five characters. A time before the epoch shows as
  // 00:00:00.000 and does not wrap to 23:59:55.
  const Case cases[] = {
      {Level::Warn, 19000 * day + t130509042, "[13:05:09.042 WARN ] hello\n"},
      {Level::Info, 19000 * day, "[00:00:00.000 INFO ] hello\n"},
      {Level::Error, day - 1, "[23:59:59.999 ERROR] hello\n"},
      {Level::Debug, 7, "[00:00:00.007 DEBUG] hello\n"},
      {Level::Trace, -5000, "[00:00:00.000 TRACE] hello\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_log_line(c.level, c.millis, "hello"), c.want);
}

// Reads from the start of the stream and leaves the position at its end, so later writes are added
// after what was read.
std::string read_all(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The lines are searched for without their time stamps, which vary. A line break inside a message
// is written as it is, with no second prefix.
TEST(LoggerTest, FiltersByLevelAndWritesWholeLines) {
  std::FILE* out = std::tmpfile();
  Logger logger(Level::Info, out);
  logger.log({Level::Warn, "t", "warned"});
  logger.log({Level::Debug, "t", "too detailed"});
  logger.log({Level::Info, "t", "two\nlines"});
  std::string text = read_all(out);
  std::fclose(out);
  EXPECT_NE(text.find(" WARN ] warned\n"), std::string::npos);
  EXPECT_NE(text.find(" INFO ] two\nlines\n"), std::string::npos);
  EXPECT_EQ(text.find("too detailed"), std::string::npos);
  EXPECT_TRUE(Logger(Level::Error, stderr).enabled(Level::Error, ""));
  // Off lets nothing through, not even errors.
  EXPECT_FALSE(Logger(Level::Off, stderr).enabled(Level::Error, ""));
}

class LogOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test programs running side by side, and the counter separates tests
    // within one.
    dir_ = fs::temp_directory_path() / fmt::format("zandrel-log-{}-{}", getpid(), counter_++);
    fs::create_directories(dir_);
    notices_ = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(notices_);
    fs::remove_all(dir_);
  }
  std::string notices() { return read_all(notices_); }

  static inline int counter_ = 0;
  fs::path dir_;
  std::FILE* notices_ = nullptr;
};

TEST_F(LogOutputTest, NetworkHostsLogToStandardError) {
  const std::pair<const char*, const char*> refused[] = {
      {R"(\\server\share\zandrel.log)", "server"},
      {R"(\\?\UNC\Server\share\zandrel.log)", "server"},
      {R"(\\.\pipe\log)", "pipe"},
  };
  for (const auto& [path, host] : refused) {
    LogOutput out = open_log_output(std::string(path), notices_);
    EXPECT_EQ(out.stream, stderr) << path;
    EXPECT_EQ(out.path, std::nullopt);
  }
  EXPECT_EQ(notices(),
            "not logging to a file on server: logging here instead\n"
            "not logging to a file on server: logging here instead\n"
            "not logging to a file on pipe: logging here instead\n");
}

TEST_F(LogOutputTest, WslHostsAndLocalFilesLogToTheFile) {
  // On this host a backslash is an ordinary character, so the WSL-style name
  // becomes one file in the working folder: what matters is that it is opened.
  fs::path old = fs::current_path();
  // The working folder belongs to the whole process, so it is put back before TearDown deletes
  // this one.
  fs::current_path(dir_);
  for (const char* path : {R"(\\wsl$\distro\z.log)", R"(\\wsl.localhost\distro\z.log)", "plain.log"}) {
    LogOutput out = open_log_output(std::string(path), notices_);
    // This must be an ASSERT: going on would close stderr for the rest of the process.
    ASSERT_NE(out.stream, stderr) << path;
    ASSERT_TRUE(out.path.has_value());
    // An absolute path still names the file after the working folder changes.
    EXPECT_TRUE(fs::path(*out.path).is_absolute());
    EXPECT_TRUE(fs::exists(*out.path));
    std::fclose(out.stream);
  }
  fs::current_path(old);
  EXPECT_EQ(notices(), "");
}

TEST_F(LogOutputTest, MissingFolderLogsToStandardErrorSilently) {
  LogOutput out = open_log_output((dir_ / "missing" / "z.log").string(), notices_);
  EXPECT_EQ(out.stream, stderr);
  EXPECT_EQ(notices(), "");
  EXPECT_EQ(open_log_output(std::nullopt, notices_).stream, stderr);
}

// The second call changes the level but neither moves the log nor creates its file.
TEST_F(LogOutputTest, FirstInstallationStaysAndLaterLevelsApply) {
  fs::path first = dir_ / "first.log", second = dir_ / "second.log";
  {
    std::ofstream(first) << "earlier content\n";
  }
  init_logging(Level::Info, first.string());
  init_logging(Level::Debug, second.string());
  EXPECT_EQ(logging::max_level(), Level::Debug);
  EXPECT_EQ(log_file_path(), std::optional<std::string>(first.string()));
  ZLOG_WARN("to the first file");
  // The logger still has the file open here, so the line must have been flushed as it was logged.
  std::ifstream in(first);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(text.str().starts_with("earlier content\n")) << "the log file is appended to";
  EXPECT_NE(text.str().find("WARN ] to the first file\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(second));
}

}  // namespace
}  // namespace zandrel::main
