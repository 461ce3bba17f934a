// The check command's replay of a fuzz reproducer file, and the guard that
// turns a failure escaping a mode into exit code 101.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>

#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/test_support.h"
#include "server/check/fuzz/fuzz.h"
#include "server/check/fuzz/replay_test_support.h"

namespace zandrel::check {
namespace {

using zandrel::testing::ProjectCopy;
using zandrel::testing::TempDir;

std::string replay_test_fifo() { return std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string(); }

// Each row is one reproducer file given to the whole command. An empty object or array replays
// without a difference and ends with code 0; a file that is absent, a folder, or not valid text or
// JSON ends with code 2 and a message that names its path.
TEST(CheckReplayTest, ReproducerFilesOnTheCommandLine) {
  TempDir dir;
  const std::string folder = dir.dir("r.json.d");
  const std::string missing = dir / "missing.json";
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no such file
    std::vector<std::string> extra;
    int code;
    std::string err;
  };
  const std::string none = "zandrel check: the reproducer shows no difference\n";
  // `open.json` holds a single byte, so the error lies at column 2, just past it. In `latin1.json`
  // the byte 0xE9 would open a longer UTF-8 sequence, but a quote follows. The row with other
  // modes shows that the replay takes precedence: its own line is the only output.
  const Case cases[] = {
      {"empty-object.json", "{}", {}, 0, none},
      {"empty-array.json", "[]", {}, 0, none},
      {"other-modes.json", "{}", {"--write-check", "3", "--fuzz-edits", "3", "--goto", "rtl/sync_fifo.sv:1:1"}, 0,
       none},
      {"missing.json", std::nullopt, {}, 2, "check: " + missing + ": No such file or directory (os error 2)\n"},
      {"open.json", "{", {}, 2, "check: " + (dir / "open.json") + ": incomplete JSON at line 1, column 2\n"},
      {"latin1.json", "{\"names\": [\"caf\xe9\"]}", {}, 2,
       "check: " + (dir / "latin1.json") + ": is not valid UTF-8 text\n"},
      {"r.json.d", std::nullopt, {}, 2, "check: " + folder + ": is a folder\n"},
  };
  for (const Case& c : cases) {
    // Rows without content write nothing: `missing.json` has to stay absent, and `r.json.d` is the
    // folder made above.
    if (c.content) dir.file(c.name, *c.content);
    std::vector<std::string> args{replay_test_fifo(), "--fuzz-replay", dir / c.name};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CheckRun r = run_check(args);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// A hand-written reproducer for a copy of the FIFO example: the design and
// the interface open with editor texts, then the package changed on disk,
// the interface closed, and the design edited to use an undeclared name.
class CheckReplayFifo : public ::testing::Test {
 protected:
  CheckReplayFifo() : fifo_(replay_test_fifo()) {
    std::string text = fixture_text("check/replay/fifo_reproducer.json");
    reproducer_ = fifo_.path("fuzz-12-3.json");
    // The temporary stream is closed at the end of this statement, so the reproducer is complete
    // on disk before the walk below records it with the other files.
    std::ofstream(reproducer_, std::ios::binary) << with_root(text);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fifo_.root()))
      if (entry.is_regular_file()) files_.emplace(entry.path().string(), disk_state(entry.path().string()));
  }

  std::string with_root(std::string text) const {
    // The search resumes where the last replacement began, so it also reads the inserted path; the
    // loop ends because that path does not hold the mark itself.
    for (std::size_t at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@", at))
      text.replace(at, 6, fifo_.root());
    return text;
  }

  // The file's bytes and last write time.
  static std::pair<std::string, std::filesystem::file_time_type> disk_state(const std::string& path) {
    // The write time is kept beside the bytes, so that a file rewritten with the same content
    // still counts as changed.
    return {zandrel::testing::file_text(path), std::filesystem::last_write_time(path)};
  }

  void expect_disk_unchanged() const {
    for (const auto& [path, state] : files_) EXPECT_EQ(disk_state(path), state) << path;
  }

  ProjectCopy fifo_;
  std::string reproducer_;
  std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>> files_;
};

TEST_F(CheckReplayFifo, ReplaysWithoutDifferenceAndWritesNothing) {
  const CheckRun r = run_check({fifo_.root(), "--fuzz-replay", reproducer_});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.err, "zandrel check: the reproducer shows no difference\n");
  EXPECT_EQ(r.out, "");
  expect_disk_unchanged();
}

TEST_F(CheckReplayFifo, AMissedEditPrintsItsDifferences) {
  CheckOptions options;
  options.folder = fifo_.root();
  options.fuzz_replay = reproducer_;
  const fuzz::ApplyHooks hooks = zandrel::testing::ignoring_file_hooks(fifo_.path("rtl/sync_fifo.sv"));
  // `run_check` takes only command line arguments, so the hooks are handed to `run_replay`
  // directly. They make the incremental side miss the edit of the design while the full build sees
  // it, which is why the undeclared `flushing` shows up on one side only.
  const CheckRun r =
      capture_console([&](const Console& console) { return run_replay(fifo_.load(), options, console, hooks); });
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "");
  // The incremental side still holds the design as it was opened.
  EXPECT_TRUE(r.out.starts_with("problems of rtl/sync_fifo.sv: incremental only [], full build only [25:33 "
                                "UNDECLARED_IDENTIFIER UNDECLARED_IDENTIFIER: 'flushing' is not declared]\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\n"));
  EXPECT_EQ(r.out.find("\n\n"), std::string::npos) << r.out;
  expect_disk_unchanged();
}

TEST(CheckGuardTest, AFailureEscapingAModeEndsWithCode101) {
  struct Case {
    std::function<int()> mode;
    int code;
    std::string err;
  };
  // The message comes from the panic or from `what()`; a thrown int has none, so nothing follows
  // the colon. A mode that returns keeps its own code, here 7, and prints nothing.
  const Case cases[] = {
      {[]() -> int { ZPANIC("x"); }, 101, "zandrel check: internal error: x\n"},
      {[]() -> int { throw std::runtime_error("x"); }, 101, "zandrel check: internal error: x\n"},
      {[]() -> int { throw 3; }, 101, "zandrel check: internal error: \n"},
      {[] { return 7; }, 7, ""},
  };
  for (const Case& c : cases) {
    const CheckRun r = capture_console([&](const Console& console) { return run_guarded(console, c.mode); });
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace zandrel::check
