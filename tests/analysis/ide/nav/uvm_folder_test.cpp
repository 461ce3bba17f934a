// The folder the UVM testbench cases share: cases of the same arguments read
// one loaded snapshot, and nothing a case writes reaches it, so that no case
// sees another's edits. The RTL fixture keeps the loads short.
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <string>
#include <vector>

#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

const std::vector<std::string> kSources = {"tb/bus_pkg.sv", "tb/bus_fifo.sv", "tb/bus_top.sv"};

TEST(UvmFolderSharing, CasesOfTheSameArgumentsReadOneSnapshotAndOthersReplaceIt) {
  testing::UvmFolder first, second, other;
  first.share("bus_structs/rtl", "bus", kSources, false);
  second.share("bus_structs/rtl", "bus", kSources, false);
  EXPECT_EQ(second.root, first.root);
  EXPECT_EQ(second.w.project.get(), first.w.project.get());
  EXPECT_EQ(first.problems(), std::vector<std::string>{});

  other.share("bus_structs/rtl", "bus", {"tb/bus_pkg.sv"}, false);
  EXPECT_NE(other.w.project.get(), first.w.project.get());
  testing::UvmFolder again;
  again.share("bus_structs/rtl", "bus", kSources, false);
  EXPECT_NE(again.w.project.get(), first.w.project.get());
  EXPECT_NE(again.root, first.root);
}

TEST(UvmFolderSharing, WritesGoToACopyOfTheCasesOwn) {
  testing::UvmFolder f;
  f.share("bus_structs/rtl", "bus", kSources, false);
  const std::string shared_text = f.text("bus_pkg.sv");

  // Every helper that changes files refuses the shared copy.
  EXPECT_NONFATAL_FAILURE(f.replace("bus_pkg.sv", "vld;", "valid;"), "own_copy");
  EXPECT_NONFATAL_FAILURE(f.rename_and_write("bus_pkg.sv", "vld;", 0, "valid"), "own_copy");
  EXPECT_NONFATAL_FAILURE(testing::uvm_folder_write(f.path("bus_pkg.sv"), "package p; endpackage\n"), "own_copy");
  EXPECT_NONFATAL_FAILURE(f.load(), "own_copy");
  EXPECT_EQ(f.text("bus_pkg.sv"), shared_text);

  // An own copy reads the shared snapshot until it loads its edits.
  const std::string shared_root = f.root.string();
  f.own_copy();
  EXPECT_NE(f.root.string(), shared_root);
  EXPECT_EQ(f.rename_and_write("bus_pkg.sv", "vld;", 0, "valid"),
            (std::vector<std::string>{"bus_fifo.sv:15 vld", "bus_fifo.sv:20 vld", "bus_pkg.sv:10 vld",
                                      "bus_top.sv:20 vld", "bus_top.sv:40 vld"}));
  f.load();
  EXPECT_EQ(f.problems(), std::vector<std::string>{});
  EXPECT_EQ(f.describe(definition(f.w, f.file("bus_fifo.sv"), f.at("bus_fifo.sv", "data_i.valid;", 7))),
            "bus_pkg.sv:10 valid");

  testing::UvmFolder reader;
  reader.share("bus_structs/rtl", "bus", kSources, false);
  EXPECT_EQ(reader.root.string(), shared_root);
  EXPECT_EQ(reader.text("bus_pkg.sv"), shared_text);
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
