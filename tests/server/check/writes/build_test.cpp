// The Worlds of an editor state: the full build of a set of open documents,
// its guarded form, and the incremental update of one edited document that
// lends texts to the base World's store and always puts them back.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "base/panic.h"
#include "project/fs_fixture.h"
#include "server/check/check.h"
#include "server/check/writes/writes.h"

namespace zandrel::writes {
namespace {

using zandrel::testing::TempDir;

// Each call allocates a new string object, so two texts with equal content still differ as
// pointers. The update test depends on that when it asks whether the store holds the run's own
// objects again.
SharedText build_test_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

constexpr std::string_view kFifoText =
    "module fifo #(parameter int Depth = 4) (fifo_if.dut bus);\n"
    "  logic [Depth-1:0] valid;\n"
    "  for (genvar i = 0; i < Depth; i++) begin : g_slot\n"
    "    always_ff @(posedge bus.clk) valid[i] <= bus.push;\n"
    "  end\n"
    "endmodule\n";

// The same module with a name nothing declares, on line 4.
std::string build_test_broken_fifo() {
  std::string text(kFifoText);
  // "bus.push" occurs once in the text and 8 is its length, so the replacement swaps the whole
  // expression. No line break is touched, which keeps the line numbers of the two texts equal.
  const std::size_t at = text.find("bus.push");
  text.replace(at, 8, "push_q");
  return text;
}

// An agent package that includes its class files and macros, an interface
// with a modport, and a module with a generate block.
class WritesBuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class files and the macro file are not listed here. They enter the build through the
    // package's includes, with tb as the include directory, so an edit of driver.svh concerns a
    // file that no build entry names.
    dir_.file(".zandrel/default.build", "+incdir+tb\ntb/agent_pkg.sv\nrtl/fifo_if.sv\nrtl/fifo.sv\n");
    dir_.file("tb/agent_macros.svh", "`define AGENT_INFO(msg) $display(\"%s\", msg)\n");
    dir_.file("tb/item.svh", "class item #(int W = 8);\n  rand bit [W-1:0] data;\nendclass\n");
    dir_.file("tb/driver.svh",
              "class driver #(type T = item#(8));\n"
              "  T req;\n"
              "  task run();\n"
              "    `AGENT_INFO(\"run\");\n"
              "  endtask\n"
              "endclass\n");
    dir_.file("tb/agent_pkg.sv",
              "package agent_pkg;\n"
              "  `include \"agent_macros.svh\"\n"
              "  `include \"item.svh\"\n"
              "  `include \"driver.svh\"\n"
              "endpackage\n");
    dir_.file("rtl/fifo_if.sv",
              "interface fifo_if (input logic clk);\n"
              "  logic push;\n"
              "  modport dut (input clk, input push);\n"
              "endinterface\n");
    dir_.file("rtl/fifo.sv", kFifoText);
    // Resolves symlinks in the temporary path first, because path() joins plain text and the
    // results serve as lookup keys in the store and in the open documents.
    root_ = std::filesystem::canonical(dir_.path()).string();
    auto load = check::load_project("check", root_, std::nullopt, {}, stderr);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use project_
    // without a null check.
    ASSERT_TRUE(load);
    project_ = load->project;
    // Both open texts equal what is on disk, so the base build starts without problems. The
    // versions 10 and 11 differ, so a mix-up of the two documents shows up in the version checks.
    run_open_.emplace(path("rtl/fifo.sv"), OpenDocument{10, build_test_text(std::string(kFifoText))});
    run_open_.emplace(path("tb/driver.svh"), OpenDocument{11, build_test_text(read("tb/driver.svh"))});
  }

  std::string path(std::string_view relative) const { return root_ + "/" + std::string(relative); }
  std::string read(std::string_view relative) const {
    // If the read yields something other than text, std::get throws, and the test fails here
    // instead of comparing against a made-up string.
    auto text = vfs::read_source_file(path(relative));
    return std::get<std::string>(text);
  }

  // The problem codes of one file, in order.
  static std::vector<std::string> codes(const world::World& world, const std::string& file_path) {
    std::vector<std::string> out;
    const std::optional<FileId> file = world.vfs->lookup(file_path);
    // A path the store does not know gives an empty list, the same as a file without problems. A
    // test that must tell the two apart needs a lookup as well.
    if (!file) return out;
    for (const Problem& problem : diagnostics::file_problems(world, *file, false)) out.emplace_back(problem.code);
    return out;
  }
  static bool has_code(const world::World& world, const std::string& file_path, std::string_view code) {
    const std::vector<std::string> all = codes(world, file_path);
    return std::find(all.begin(), all.end(), code) != all.end();
  }
  static bool has_adhoc_unit(const world::World& world, FileId file) {
    // Entries of the unit list can be null, hence the test of the pointer before kind and root are
    // read.
    for (const world::SharedUnit& unit : world.units)
      if (unit && unit->kind == world::UnitKind::AdHoc && unit->root == file) return true;
    return false;
  }

  TempDir dir_;
  std::string root_;
  std::shared_ptr<const world::LoadedProject> project_;
  OpenDocuments run_open_;
};

TEST_F(WritesBuildTest, BuildsTheOpenDocumentsInAFreshStore) {
  // Checks that the unedited documents are free of problems. Otherwise the undeclared name
  // expected below could not be put down to the edit.
  const world::World base = build_documents(project_, run_open_);
  EXPECT_TRUE(codes(base, path("rtl/fifo.sv")).empty()) << ::testing::PrintToString(codes(base, path("rtl/fifo.sv")));

  OpenDocuments edited = run_open_;
  // The path is already a key, so insert_or_assign is needed: emplace would keep the old text and
  // version 10. The scratch document is a new key and exists in the editor alone, since the
  // fixture writes no such file to disk.
  edited.insert_or_assign(path("rtl/fifo.sv"), OpenDocument{12, build_test_text(build_test_broken_fifo())});
  edited.emplace(path("scratch/notes.sv"), OpenDocument{1, build_test_text("module notes;\n  wire w;\nendmodule\n")});
  const world::World next = build_documents(project_, edited);

  // Compares the pointers: the second build must not reuse the first World's store. The two checks
  // after it show the effect, with the broken text reported in next and base still without the
  // error.
  EXPECT_NE(next.vfs, base.vfs);
  EXPECT_TRUE(has_code(next, path("rtl/fifo.sv"), "UNDECLARED_IDENTIFIER"));
  EXPECT_FALSE(has_code(base, path("rtl/fifo.sv"), "UNDECLARED_IDENTIFIER"));
  // Texts and versions as the editor holds them.
  const FileId fifo = *next.vfs->lookup(path("rtl/fifo.sv"));
  // Asks for the version by text object, so 12 comes back for the very text the edited set holds,
  // while the first store still answers 10 for the same path.
  EXPECT_EQ(next.vfs->version_of_text(fifo, edited.at(path("rtl/fifo.sv")).text), 12);
  EXPECT_EQ(base.vfs->open_version(*base.vfs->lookup(path("rtl/fifo.sv"))), 10);
  // A document no build unit reads gets its ad-hoc unit; the earlier store
  // never heard of it.
  const std::optional<FileId> notes = next.vfs->lookup(path("scratch/notes.sv"));
  ASSERT_TRUE(notes);
  EXPECT_TRUE(has_adhoc_unit(next, *notes));
  EXPECT_FALSE(base.vfs->lookup(path("scratch/notes.sv")));
}

TEST_F(WritesBuildTest, RebuildTurnsFailuresIntoLabelledErrors) {
  struct Row {
    std::string_view label;
    DocumentBuild build;
    std::string expected;  // empty: the build succeeds
  };
  // The rows cover three ways to fail: a panic with a formatted message, a standard exception
  // whose what() is appended, and a thrown int, which carries no message and leaves the text after
  // the colon empty. The last row passes an empty function and still expects a usable World.
  const std::vector<Row> rows{
      {kBuildAfterRename, [](auto, const OpenDocuments&) -> world::World { ZPANIC("no unit for {}", 7); },
       "internal error in build after rename: no unit for 7"},
      {kBuildLabel, [](auto, const OpenDocuments&) -> world::World { throw std::runtime_error("bad alloc"); },
       "internal error in build: bad alloc"},
      {kBuildLabel, [](auto, const OpenDocuments&) -> world::World { throw 3; }, "internal error in build: "},
      {kBuildAfterRename, {}, ""},
  };
  for (const Row& row : rows) {
    Result<world::World> got = rebuild_world(row.label, project_, run_open_, row.build);
    if (row.expected.empty()) {
      ASSERT_TRUE(got) << got.error();
      // The lookup of an open document shows that the success row returned a World that was really
      // built from this project.
      EXPECT_TRUE(got->vfs->lookup(path("tb/driver.svh")));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), row.expected);
    }
  }
}

TEST_F(WritesBuildTest, UpdateSeesTheEditAndPutsTheStoreBack) {
  const world::World base = build_documents(project_, run_open_);
  // All rows work on this one store. A row that left its text behind would therefore also disturb
  // the rows after it.
  vfs::Vfs& store = *base.vfs;

  // Stands for an update that fails halfway. The panic must reach the caller with its message
  // unchanged, and the store must be restored on that path too.
  const DocumentUpdate throws = [](const world::World&, std::span<const FileId>, project::BuildProgress&)
      -> std::optional<world::World> { ZPANIC("update fell over"); };
  // An empty result means the update was cancelled. The caller passes nothing that could cancel
  // it, so this outcome is expected to surface as a panic.
  const DocumentUpdate cancelled = [](const world::World&, std::span<const FileId>, project::BuildProgress&)
      -> std::optional<world::World> { return std::nullopt; };
  struct Row {
    const char* what;
    std::string edited_path;  // relative
    std::string new_text;
    DocumentUpdate update;
    std::string panic;  // empty: the update answers
  };
  const std::vector<Row> rows{
      {"an open document", "rtl/fifo.sv", build_test_broken_fifo(), {}, ""},
      {"a document the run has not opened", "rtl/fifo_if.sv",
       "interface fifo_if (input logic clk);\n  logic push;\n  assign push = pop_q;\n"
       "  modport dut (input clk, input push);\nendinterface\n",
       {}, ""},
      {"an update that throws", "rtl/fifo_if.sv", "interface fifo_if; endinterface\n", throws, "update fell over"},
      {"an update that is cancelled", "rtl/fifo.sv", "module fifo; endmodule\n", cancelled,
       "an update that nothing cancels finishes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string edited_path = path(row.edited_path);
    const std::vector<ChangedFile> changed{{edited_path, row.new_text, {}, build_test_text("")}};
    const OpenDocuments edited = open_changed_files(run_open_, changed);
    // The id is taken before the update and used again after it, to ask the same store whether the
    // document is still open.
    const FileId file = store.file_id(edited_path);

    if (row.panic.empty()) {
      const world::World next = update_edited_document(base, run_open_, edited, file, row.update);
      EXPECT_TRUE(has_code(next, edited_path, "UNDECLARED_IDENTIFIER"))
          << ::testing::PrintToString(codes(next, edited_path));
    } else {
      try {
        (void)update_edited_document(base, run_open_, edited, file, row.update);
        // This failure is not fatal, so the checks of the store below still run. An exception of
        // another type passes the handler and fails the test.
        ADD_FAILURE() << "no panic";
      } catch (const panic::InternalError& e) {
        EXPECT_EQ(e.message(), row.panic);
      }
    }

    // The store holds the run's texts again, the very objects, with their
    // versions; a document the run had not opened reads from disk again.
    for (const auto& [open_path, document] : run_open_) {
      EXPECT_EQ(store.version_of_text(*store.lookup(open_path), document.text), document.version) << open_path;
    }
    // Applies to the rows that edit fifo_if.sv, which run_open_ does not hold. Closing it again is
    // not enough: the text served must equal the file on disk and not the lent text.
    if (!run_open_.contains(edited_path)) {
      EXPECT_FALSE(store.is_open(file));
      EXPECT_EQ(*store.shared_text(file), read(row.edited_path));
    }
    // The base World is diagnosed again after each row, because it reads from the store that was
    // lent out.
    EXPECT_FALSE(has_code(base, path("rtl/fifo.sv"), "UNDECLARED_IDENTIFIER"));
  }
}

}  // namespace
}  // namespace zandrel::writes
