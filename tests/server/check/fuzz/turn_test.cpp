// The changes of one fuzz turn, driven by scripted draws: the stages and
// their thresholds, the typed line continued over later turns, and a long
// seeded run that stays inside the project folder's files.
#include <gtest/gtest.h>

#include "project/fs_fixture.h"
#include "server/check/fuzz/fuzz.h"

namespace {

using zandrel::fuzz::DrawSource;
using zandrel::fuzz::FuzzChannel;
using zandrel::fuzz::FuzzEdit;
using zandrel::fuzz::OpenTexts;
using zandrel::fuzz::SharedText;
using zandrel::fuzz::TurnMemory;
using zandrel::fuzz::TurnSetup;

// The scripted outputs in order; a draw past the end fails the test.
class TurnScript final : public DrawSource {
 public:
  explicit TurnScript(std::vector<std::uint64_t> outputs) : outputs_(std::move(outputs)) {}
  std::uint64_t next() override {
    if (position_ >= outputs_.size()) {
      ADD_FAILURE() << "a draw past the end of the script";
      return 0;
    }
    return outputs_[position_++];
  }
  bool used_up() const { return position_ == outputs_.size(); }

 private:
  std::vector<std::uint64_t> outputs_;
  std::size_t position_ = 0;
};

SharedText turn_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

constexpr std::string_view kTurnPkg =
    "package bus_pkg;\n  `include \"bus_item.svh\"\n  `include \"bus_driver.svh\"\nendpackage\n";
constexpr std::string_view kTurnItem =
    "class bus_item #(int W = 8) extends uvm_sequence_item;\n  rand bit [W-1:0] data;\n"
    "  `uvm_object_param_utils(bus_item#(W))\nendclass\n";

// A small verification bench on disk and the turn setup over it.
struct TurnBench {
  zandrel::testing::TempDir dir;
  TurnSetup setup;
  std::string pkg, item, driver;

  TurnBench() {
    pkg = dir.file("tb/bus_pkg.sv", kTurnPkg);
    item = dir.file("tb/bus_item.svh", kTurnItem);
    driver = dir.file("tb/bus_driver.svh",
                      "class bus_driver extends uvm_driver #(bus_item#(8));\n  `uvm_component_utils(bus_driver)\n"
                      "  virtual bus_if.drv vif;\nendclass\n");
    setup.root = dir.path();
    setup.seed = 7;
    setup.editable = {pkg, driver, item};
    setup.pools.packages = {"bus_pkg", "uvm_pkg"};
    setup.pools.classes = {"bus_driver", "bus_item"};
    setup.pools.macros = {"uvm_component_utils"};
  }

  // One turn; the script must be used up exactly.
  FuzzEdit turn(const OpenTexts& open, TurnMemory& memory, std::vector<std::uint64_t> script,
                std::uint64_t& serial) const {
    TurnScript draws(std::move(script));
    FuzzEdit edit = zandrel::fuzz::make_turn(setup, open, memory, draws, serial);
    EXPECT_TRUE(draws.used_up()) << "the turn took fewer draws than scripted";
    return edit;
  }
};

// Draws of a turn of size 1, and of the start of a one-piece typed line at
// offset 0 into the first editable file (the snippet "  int fuzz_v{n} = {n};").
constexpr std::uint64_t kSizeOne = 50;
const std::vector<std::uint64_t> kTypeWholeLineAtStart = {/*paste*/ 0, /*type*/ 0, /*snippet*/ 0,
                                                          /*offset*/ 0, /*extra*/ 0, /*cut*/ 0};

TEST(FuzzTurn, PendingUndoTakesBackTheBreakAtRollsUpTo69AndIsLostAbove) {
  for (std::uint64_t roll : {std::uint64_t{0}, std::uint64_t{69}, std::uint64_t{70}}) {
    SCOPED_TRACE(roll);
    TurnBench bench;
    TurnMemory memory;
    memory.scratch = bench.dir / "open_scratch.sv";  // no scratch roll
    memory.pending_undo = bench.pkg;
    memory.undo[bench.pkg] = {turn_text("package bus_pkg;\nendpackage\n")};
    std::uint64_t serial = 0;
    std::vector<std::uint64_t> script{kSizeOne, roll};
    if (roll >= 70) {
      script.insert(script.end(), {/*file*/ 0, /*undo-several*/ 99});
      script.insert(script.end(), kTypeWholeLineAtStart.begin(), kTypeWholeLineAtStart.end());
    }
    FuzzEdit edit = bench.turn({}, memory, script, serial);
    ASSERT_EQ(edit.size(), 1u);
    EXPECT_FALSE(memory.pending_undo);
    if (roll <= 69) {
      EXPECT_EQ(edit[0].kind, "undo");
      EXPECT_EQ(edit[0].path, bench.pkg);
      EXPECT_EQ(*edit[0].before, kTurnPkg);
      EXPECT_EQ(*edit[0].after, "package bus_pkg;\nendpackage\n");
      EXPECT_TRUE(memory.undo[bench.pkg].empty());
    } else {
      EXPECT_EQ(edit[0].kind, "type");
      EXPECT_EQ(*edit[0].after, "  int fuzz_v1 = 1;\n" + std::string(kTurnPkg));
      // The typed line's before text joins the history; nothing left it.
      EXPECT_EQ(memory.undo[bench.pkg].size(), 2u);
      EXPECT_FALSE(memory.typing);
    }
  }
}

TEST(FuzzTurn, ClosingTheScratchDocumentRecordsEmptyAfterAndForgetsIt) {
  TurnBench bench;
  std::string scratch = bench.dir / "fuzz_scratch_7.sv";
  OpenTexts open{{bench.item, turn_text("class bus_item;\nendclass\n")},
                 {scratch, turn_text("module m;\nendmodule\n")}};
  TurnMemory memory;
  memory.scratch = scratch;
  memory.recent = {scratch, bench.item};
  std::uint64_t serial = 0;
  // Open paths in order: fuzz_scratch_7.sv, then tb/bus_item.svh.
  FuzzEdit edit = bench.turn(open, memory, {kSizeOne, /*close*/ 2, /*which*/ 0}, serial);
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(edit[0].kind, "close");
  EXPECT_EQ(edit[0].channel, FuzzChannel::Close);
  EXPECT_EQ(*edit[0].before, "module m;\nendmodule\n");
  EXPECT_EQ(*edit[0].after, "");
  EXPECT_FALSE(memory.scratch);
  EXPECT_EQ(memory.recent, std::vector<std::string>{bench.item});

  // Closing a file of the project records its disk text.
  edit = bench.turn(open, memory, {kSizeOne, /*close*/ 0, /*which*/ 1}, serial);
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(*edit[0].after, kTurnItem);
  EXPECT_TRUE(memory.recent.empty());
}

TEST(FuzzTurn, ScratchDocumentFillsItsTemplateUnlessTheFileExists) {
  TurnBench bench;
  TurnMemory memory;
  std::uint64_t serial = 4;
  FuzzEdit edit = bench.turn({}, memory, {kSizeOne, /*scratch*/ 1, /*package*/ 1, /*class*/ 0, /*macro*/ 0}, serial);
  ASSERT_EQ(edit.size(), 1u);
  std::string scratch = bench.dir / "fuzz_scratch_7.sv";
  EXPECT_EQ(edit[0].kind, "open-scratch-file");
  EXPECT_EQ(edit[0].path, scratch);
  EXPECT_EQ(*edit[0].before, "");
  EXPECT_EQ(*edit[0].after,
            "module fuzz_scratch5;\n  import uvm_pkg::*;\n  bus_driver h;\n"
            "  int v = `uvm_component_utils;\nendmodule\n");
  EXPECT_EQ(serial, 5u);
  EXPECT_EQ(memory.scratch, scratch);
  EXPECT_EQ(memory.recent, std::vector<std::string>{scratch});

  // Empty pools fall back without drawing.
  TurnBench bare;
  bare.setup.pools = {};
  TurnMemory fresh;
  edit = bare.turn({}, fresh, {kSizeOne, /*scratch*/ 0}, serial);
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(*edit[0].after,
            "module fuzz_scratch6;\n  import fuzz_missing_pkg::*;\n  int h;\n  int v = `FUZZ_UNDEFINED;\nendmodule\n");

  // A file of that name keeps the document closed; the attempt goes on to a
  // project file.
  TurnBench taken;
  taken.dir.file("fuzz_scratch_7.sv", "module mine;\nendmodule\n");
  TurnMemory other;
  serial = 0;
  std::vector<std::uint64_t> script{kSizeOne, /*scratch*/ 0, /*file*/ 0};
  script.insert(script.end(), kTypeWholeLineAtStart.begin(), kTypeWholeLineAtStart.end());
  edit = taken.turn({}, other, script, serial);
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(edit[0].kind, "type");
  EXPECT_EQ(edit[0].path, taken.pkg);
  EXPECT_FALSE(other.scratch);
}

TEST(FuzzTurn, TypedLineInFourPiecesTakesOneTurnEach) {
  TurnBench bench;
  TurnMemory memory;
  memory.scratch = bench.dir / "open_scratch.sv";
  std::uint64_t serial = 0;
  OpenTexts open{{bench.pkg, turn_text("a\nb\n")}};
  // Size 3 (roll 5, coin 1); the open document is not closed (roll 99); the
  // file bus_pkg.sv; no paste choice matters; type a "  int fuzz_v1 = 1;\n"
  // at the second line start, cut at 3, 8 and 13.
  std::vector<std::uint64_t> script{5, 1, /*close*/ 99, /*file*/ 0, /*paste*/ 2, /*type*/ 7,
                                    /*snippet*/ 0, /*offset*/ 1, /*extra*/ 2, 3, 8, 13};
  std::vector<std::uint32_t> offsets;
  for (int turn = 0; turn < 4; ++turn) {
    SCOPED_TRACE(turn);
    FuzzEdit edit = bench.turn(open, memory, turn == 0 ? script : std::vector<std::uint64_t>{}, serial);
    ASSERT_EQ(edit.size(), 1u);
    EXPECT_EQ(edit[0].kind, "type");
    EXPECT_EQ(edit[0].path, bench.pkg);
    EXPECT_EQ(*edit[0].before, *open[bench.pkg]);
    open[bench.pkg] = edit[0].after;
    EXPECT_EQ(memory.typing.has_value(), turn < 3);
  }
  EXPECT_EQ(*open[bench.pkg], "a\n  int fuzz_v1 = 1;\nb\n");
  // Only the first piece left an undo entry.
  EXPECT_EQ(memory.undo[bench.pkg].size(), 1u);
}

TEST(FuzzTurn, TypingAbandonedWhenTheOffsetNoLongerFits) {
  struct Case {
    std::string_view text;
    std::uint32_t offset;
    bool abandoned;
  };
  for (const Case& c : {Case{"ab\n", 4, true}, Case{"\xC3\xA9\n", 1, true}, Case{"ab\n", 3, false}}) {
    SCOPED_TRACE(c.offset);
    TurnBench bench;
    TurnMemory memory;
    memory.typing = zandrel::fuzz::PendingTyping{bench.pkg, {"x;\n"}, c.offset};
    std::uint64_t serial = 0;
    FuzzEdit edit = bench.turn({{bench.pkg, turn_text(std::string(c.text))}}, memory, {}, serial);
    EXPECT_EQ(edit.empty(), c.abandoned);
    EXPECT_FALSE(memory.typing);
    if (!c.abandoned) {
      EXPECT_EQ(*edit[0].after, "ab\nx;\n");
    }
  }
}

TEST(FuzzTurn, UndoSeveralAtIndexZeroEmptiesTheHistory) {
  TurnBench bench;
  TurnMemory memory;
  memory.scratch = bench.dir / "open_scratch.sv";
  memory.undo[bench.item] = {turn_text("v0"), turn_text("v1"), turn_text("v2")};
  std::uint64_t serial = 0;
  FuzzEdit edit = bench.turn({}, memory, {kSizeOne, /*file*/ 2, /*undo-several*/ 5, /*index*/ 0}, serial);
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(edit[0].kind, "undo-several");
  EXPECT_EQ(*edit[0].before, kTurnItem);
  EXPECT_EQ(*edit[0].after, "v0");
  EXPECT_TRUE(memory.undo[bench.item].empty());
}

TEST(FuzzTurn, FileAlreadyInTheTurnWastesTheAttempt) {
  TurnBench bench;
  TurnMemory memory;
  memory.scratch = bench.dir / "open_scratch.sv";
  memory.undo[bench.driver] = {turn_text("v0"), turn_text("v1")};
  std::uint64_t serial = 0;
  // Size 3: undo-several of bus_driver.svh; then twice the recent file again
  // (bus_driver.svh), each attempt wasted.
  FuzzEdit edit = bench.turn({}, memory,
                             {0, 1, /*file*/ 1, /*undo-several*/ 0, /*index*/ 1, /*recent*/ 74, /*which*/ 0,
                              /*recent*/ 0, /*which*/ 0},
                             serial);
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(*edit[0].after, "v1");
  EXPECT_EQ(memory.recent, std::vector<std::string>{bench.driver});
}

TEST(FuzzTurn, RecentFilesKeepTheNewestThree) {
  TurnBench bench;
  std::string extra = bench.dir.file("tb/bus_if.sv", "interface bus_if;\n  modport drv(output data);\nendinterface\n");
  bench.setup.editable.push_back(extra);
  TurnMemory memory;
  memory.scratch = bench.dir / "open_scratch.sv";
  memory.recent = {bench.pkg, bench.driver, bench.item};
  std::uint64_t serial = 0;
  std::vector<std::uint64_t> script{kSizeOne, /*recent*/ 75, /*file*/ 3, /*paste*/ 0, /*type*/ 0, /*snippet*/ 0,
                                    /*offset*/ 0, /*extra*/ 0, /*cut*/ 0};
  FuzzEdit edit = bench.turn({}, memory, script, serial);
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_EQ(memory.recent, (std::vector<std::string>{bench.driver, bench.item, extra}));
}

TEST(FuzzTurn, DiskChannelOnlyForClosedFilesUnderTheFolder) {
  zandrel::testing::TempDir outside;
  std::string shared = outside.file("common/bus_defs.svh", "`define BUS_W 8\n");
  struct Case {
    std::size_t file;  // 0: tb/bus_pkg.sv, 3: the file outside the folder
    bool disk;
    bool open;
    std::uint64_t disk_roll;  // none drawn when above 99
    FuzzChannel channel;
  };
  const Case cases[] = {
      {0, true, false, 0, FuzzChannel::Disk},     {0, true, false, 29, FuzzChannel::Disk},
      {0, true, false, 30, FuzzChannel::Editor},  {3, true, false, 0, FuzzChannel::Editor},
      {0, true, true, 100, FuzzChannel::Editor},  {0, false, false, 100, FuzzChannel::Editor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " disk " << c.disk << " open " << c.open << " " << c.disk_roll);
    TurnBench bench;
    bench.setup.disk = c.disk;
    bench.setup.editable.push_back(shared);
    TurnMemory memory;
    memory.scratch = bench.dir / "open_scratch.sv";
    OpenTexts open;
    if (c.open) open[bench.pkg] = turn_text(std::string(kTurnPkg));
    std::uint64_t serial = 0;
    // A blank line at the top: position 0, kind roll 0.
    std::vector<std::uint64_t> script{kSizeOne};
    if (c.open) script.push_back(/*close*/ 99);
    script.insert(script.end(), {/*file*/ c.file, /*paste*/ 0, /*type*/ 99, /*position*/ 0, /*kind*/ 0});
    if (c.disk_roll <= 99) script.push_back(c.disk_roll);
    FuzzEdit edit = bench.turn(open, memory, script, serial);
    ASSERT_EQ(edit.size(), 1u);
    EXPECT_EQ(edit[0].kind, "insert-blank-line");
    EXPECT_EQ(edit[0].channel, c.channel);
    EXPECT_EQ(*edit[0].after, "\n" + *edit[0].before);
  }
}

TEST(FuzzTurn, SeededTurnsRepeatAndWriteDiskOnlyUnderTheFolder) {
  zandrel::testing::TempDir outside;
  std::string shared = outside.file("common/bus_defs.svh", "`define BUS_W 8\n`define BUS_ADDR_W 16\n");
  auto run_turns = [&](const TurnBench& bench) {
    zandrel::fuzz::FuzzRng rng(11);
    zandrel::fuzz::RngDraws draws(rng);
    TurnMemory memory;
    OpenTexts open;
    std::uint64_t serial = 0;
    std::vector<FuzzEdit> edits;
    for (int turn = 0; turn < 400; ++turn) {
      FuzzEdit edit = zandrel::fuzz::make_turn(bench.setup, open, memory, draws, serial);
      for (const auto& step : edit) {
        if (step.channel == FuzzChannel::Close)
          open.erase(step.path);
        else if (step.channel == FuzzChannel::Editor)
          open[step.path] = step.after;
        EXPECT_LE(memory.recent.size(), 4u);
      }
      edits.push_back(std::move(edit));
    }
    return edits;
  };
  TurnBench bench;
  bench.setup.disk = true;
  bench.setup.editable.push_back(shared);
  auto first = run_turns(bench);
  auto second = run_turns(bench);
  ASSERT_EQ(first.size(), second.size());
  std::map<std::string, int> kinds;
  int disk_inside = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    ASSERT_EQ(first[i].size(), second[i].size());
    for (std::size_t j = 0; j < first[i].size(); ++j) {
      const auto& step = first[i][j];
      EXPECT_EQ(step.path, second[i][j].path);
      EXPECT_EQ(*step.after, *second[i][j].after);
      ++kinds[std::string(step.kind)];
      if (step.channel == FuzzChannel::Disk) {
        EXPECT_NE(step.path, shared) << "a Disk step outside the project folder";
        ++disk_inside;
      }
    }
  }
  EXPECT_GT(disk_inside, 0);
  for (std::string_view kind : {"type", "close", "open-scratch-file", "undo-several"})
    EXPECT_GT(kinds[std::string(kind)], 0) << kind;
}

}  // namespace
