// Definition through generate branches that share their label (`if (W <=
// 4) begin : g ... end else begin : g ... end`): a path through `g` goes to
// the branch that the instance's parameters choose, to each chosen branch
// where instances choose differently, and to the first where nothing is
// known of the instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/nav/nav.h"

namespace zandrel::nav {
namespace {

// The lane RTL of tests/fixtures/generate_branches, built from its build
// file: two checksum units with the widths 4 and 16, a pad unit in its wide
// mode (a case on an enum parameter), and a spare unit no top instantiates.
struct GenerateBranches : ::testing::Test {
  std::string root =
      std::filesystem::weakly_canonical(std::string(ZANDREL_FIXTURES) + "/generate_branches").string();
  world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());

  std::string text(const std::string& name) const { return *world::source_file(w, file(name))->text; }
  FileId file(const std::string& name) const { return *w.vfs->lookup(root + "/" + name); }

  // "file:line" of each place definition answers at the `nth` occurrence of
  // `needle` plus `delta`, in the answer's order.
  std::vector<std::string> definitions(const std::string& name, std::string_view needle, std::uint32_t delta,
                                       int nth = 0) const {
    const std::string t = text(name);
    std::size_t pos = t.find(needle);
    for (; nth > 0 && pos != std::string::npos; --nth) pos = t.find(needle, pos + 1);
    EXPECT_NE(pos, std::string::npos) << name << ": " << needle;
    std::vector<std::string> out;
    for (const ide::Location& l : definition(w, file(name), static_cast<std::uint32_t>(pos + delta))) {
      const std::string path = l.uri.substr(l.uri.rfind('/') + 1);
      out.push_back(path + ":" + std::to_string(l.range.start.line + 1));
    }
    return out;
  }
};

TEST_F(GenerateBranches, TheRtlBuildsWithoutAProblem) {
  for (const char* name : {"lane_crc.sv", "lane_pad.sv", "lane_spare.sv", "soc_top.sv"})
    EXPECT_TRUE(diagnostics::file_problems(w, file(name), true).empty()) << name;
}

TEST_F(GenerateBranches, DefinitionGoesToTheBranchesTheInstancesChoose) {
  using Places = std::vector<std::string>;
  struct Case {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    Places want;
  };
  const Case cases[] = {
      // Through an instance: the branch its parameters choose.
      {"soc_top.sv", "u_wide.g.f", 9, {"lane_crc.sv:16"}},
      {"soc_top.sv", "u_narrow.g.f", 11, {"lane_crc.sv:12"}},
      {"soc_top.sv", "u_wide.g.f", 7, {"lane_crc.sv:15"}},
      // Inside the unit, whose instances choose differently: both.
      {"lane_crc.sv", "g.f(data_i)", 2, {"lane_crc.sv:12", "lane_crc.sv:16"}},
      // A case on an enum parameter, its one instance in the wide mode.
      {"lane_pad.sv", "g.f(crc_i)", 2, {"lane_pad.sv:18"}},
      {"lane_pad.sv", "g.f(crc_i)", 0, {"lane_pad.sv:17"}},
      // No instance: nothing is known, the first branch stands.
      {"lane_spare.sv", "g.f(data_i)", 2, {"lane_spare.sv:9"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(definitions(c.file, c.needle, c.delta), c.want) << c.file << ": " << c.needle << " +" << c.delta;
}

}  // namespace
}  // namespace zandrel::nav
