// The report of a fuzz finding and its reproducer file: the unreduced note,
// what is saved by outcome, folders made on the way and failing saves.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "project/fs_fixture.h"
#include "server/check/fuzz/fuzz.h"

namespace {

using zandrel::fuzz::FuzzChannel;
using zandrel::fuzz::FuzzEdit;
using zandrel::fuzz::FuzzStep;
using zandrel::fuzz::OpenTexts;

std::shared_ptr<const std::string> report_text(std::string t) {
  return std::make_shared<const std::string>(std::move(t));
}

// Binary mode keeps line ends as they are on disk, so texts compare byte for byte. A file that
// cannot be opened gives "", the same as an empty one.
std::string report_read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A finding of turn 3: two edits of a UVM package's files, the turn's
// parameters and a reduction that kept the last edit alone.
struct FindingAtTurnThree {
  std::string root = "/proj";
  OpenTexts start{{"/proj/tb/bus_pkg.sv", report_text("package bus_pkg;\n  `include \"bus_item.svh\"\nendpackage\n")}};
  std::vector<FuzzEdit> history{
      {FuzzStep{"/proj/tb/bus_item.svh", "insert-line", FuzzChannel::Editor, report_text("class bus_item;\nendclass\n"),
                report_text("class bus_item;\n  int fuzz_v1 = 1;\nendclass\n")}},
      {FuzzStep{"/proj/tb/bus_pkg.sv", "close", FuzzChannel::Close,
                report_text("package bus_pkg;\n  `include \"bus_item.svh\"\nendpackage\n"), report_text("")}}};
  std::vector<std::string> differences{"problems of tb/bus_pkg.sv differ"};
  // The turn's own seed, mixed from the run's seed 7 and turn 3: 3 * 0x9E3779B9 is 0x1DAA66D2B,
  // and XOR with 7 makes it 0x1DAA66D2C. It needs more than 32 bits, so a save that cut it short
  // would show.
  zandrel::fuzz::CompareParams params{{"/proj/tb/bus_item.svh"}, {"fuzz_v1"}, "/proj", 7 ^ (3 * 0x9E3779B9ULL), 4};
  // Built from `history` and `start`, so it must stay declared after them: members are initialized
  // in declaration order. The "(replayed)" ending tells these differences from the first ones in a
  // report.
  zandrel::fuzz::ShrunkReproducer reduced{{history[1]}, start, {"problems of tb/bus_pkg.sv differ (replayed)"}};
};

TEST(FuzzReport, ReportShowsTheReductionOrTheWholeSequenceWithANote) {
  FindingAtTurnThree f;
  std::string unreduced = zandrel::fuzz::finding_report(f.root, 7, 3, f.start, f.history, f.differences, std::nullopt);
  // Both sides go through print_reproducer, so these comparisons pin which edits and differences
  // the report picks and when the note is added, not the wording of the reproducer itself.
  EXPECT_EQ(unreduced, zandrel::fuzz::print_reproducer(f.root, 7, 3, f.start, f.history, f.differences) +
                           "  (seen only with the exact sequence above, applied in this order)\n");
  std::string reduced = zandrel::fuzz::finding_report(f.root, 7, 3, f.start, f.history, f.differences, f.reduced);
  EXPECT_EQ(reduced, zandrel::fuzz::print_reproducer(f.root, 7, 3, f.start, f.reduced.tail, f.reduced.differences));
  EXPECT_TRUE(reduced.starts_with("reproducer (seed 7, step 3):")) << reduced;
}

TEST(FuzzReport, SavedFileReplaysTheTurnsSampling) {
  FindingAtTurnThree f;
  zandrel::testing::TempDir dir;
  std::string folder = dir / "out/findings";
  // Both rounds save under the same name, so the second must replace the file of the first: one
  // edit is read back instead of two.
  for (bool reduced : {false, true}) {
    SCOPED_TRACE(reduced);
    auto outcome = reduced ? std::optional(f.reduced) : std::nullopt;
    auto file = zandrel::fuzz::finding_file(f.start, f.history, f.params, outcome);
    std::string line = zandrel::fuzz::save_finding(folder, 7, 3, file);
    std::string path = folder + "/fuzz-7-3.json";
    EXPECT_EQ(line, "fuzz: reproducer saved to " + path + " (replay with --fuzz-replay)");
    auto back = zandrel::fuzz::parse_reproducer(report_read(path));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->edits.size(), reduced ? 1u : 2u);
    EXPECT_EQ(back->start_texts.size(), 1u);
    // The file carries the seed of the turn's comparison, not the run's 7 that is in its name.
    EXPECT_EQ(back->seed, 7 ^ (3 * 0x9E3779B9ULL));
    EXPECT_EQ(back->samples, 4u);
    EXPECT_EQ(back->focus, f.params.focus);
    EXPECT_EQ(back->names, f.params.names);
    EXPECT_EQ(back->edits.back().front().channel, FuzzChannel::Close);
  }
}

TEST(FuzzReport, FailedSavesWriteNothing) {
  zandrel::testing::TempDir dir;
  // A plain file stands where the folder should be, so nothing can be written under it.
  std::string blocker = dir.file("findings", "not a folder\n");
  FindingAtTurnThree f;
  auto file = zandrel::fuzz::finding_file(f.start, f.history, f.params, std::nullopt);
  // A text the reader would refuse as not UTF-8.
  auto broken = file;
  // 0xC3 opens a two-byte UTF-8 sequence, but a line break follows instead of the second byte. The
  // assignment replaces the copy's pointer, so `file` keeps its valid text for the other cases.
  broken.edits.front().front().after = report_text("class bus_item;\n  // \xC3\nendclass\n");
  struct Case {
    std::string dir;
    const zandrel::fuzz::ReproducerFile* file;
    std::string reason;  // empty: the system's text, whatever it is
  };
  const Case cases[] = {
      {blocker, &file, ""},
      {dir / "bad\xFF", &file, "the path is not valid UTF-8"},
      {dir / "broken", &broken, "the text is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    std::string line = zandrel::fuzz::save_finding(c.dir, 7, 12, *c.file);
    std::string prefix = "fuzz: cannot save " + c.dir + "/fuzz-7-12.json: ";
    ASSERT_TRUE(line.starts_with(prefix)) << line;
    EXPECT_GT(line.size(), prefix.size());
    if (!c.reason.empty()) {
      EXPECT_EQ(line, prefix + c.reason);
    }
  }
  EXPECT_EQ(report_read(blocker), "not a folder\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "bad\xFF"));
  // Just the file is ruled out here; the test leaves open whether the folder was made.
  EXPECT_FALSE(std::filesystem::exists(dir / "broken/fuzz-7-12.json"));
}

}  // namespace
