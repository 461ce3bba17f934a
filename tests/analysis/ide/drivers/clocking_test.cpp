// Drives and samples through a clocking block are writes and reads of the
// signal the clocking item names: from the interface that holds the block
// and from a UVM driver (over the real UVM 1.2 library) through a virtual
// interface; the clocking item itself is a "clocking" site.
#include "analysis/ide/drivers/drivers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/loaded_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::drivers {
namespace {

// "kind/group/process@file:line" (line from 1), a connection's sites after
// it in brackets.
std::string clocked_describe(const std::vector<AccessSite>& sites) {
  std::string out;
  for (const AccessSite& s : sites) {
    if (!out.empty()) out += ", ";
    const std::string uri = s.uri.value_or("?");
    out += std::string(s.kind) + "/" + std::string(s.group) + "/" + std::string(s.process.value_or("-")) + "@" +
           uri.substr(uri.rfind('/') + 1) + ":" + (s.line ? std::to_string(*s.line + 1) : "?");
    if (!s.children.empty()) out += " [" + clocked_describe(s.children) + "]";
  }
  return out;
}

TEST(DriversThroughClocking, InterfaceAndVirtualInterfaceUses) {
  const std::string root =
      std::filesystem::canonical(ZANDREL_FIXTURES "/clocked_drivers").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const FileId bus = *store->lookup(root + "/tb/arb_if.sv");
  const std::string& text = *world::source_file(w, bus)->text;

  struct Case {
    const char* needle;  // in arb_if.sv; the name sits at its start
    bool writes;
    std::string sites;
  };
  const Case cases[] = {
      // The driver's two drives and the interface's own are writes of req;
      // the design reads it through the input port it is connected to.
      {"req;\n  logic gnt", true,
       "clocking/other/-@arb_if.sv:9, nonblocking/writes/always@arb_if.sv:17, "
       "nonblocking/writes/task@arb_driver.svh:20, nonblocking/writes/task@arb_driver.svh:22"},
      {"req;\n  logic gnt", false,
       "clocking/other/-@arb_if.sv:9, "
       "port/connections/-@tb_top.sv:15 [read/reads/always_ff@arbiter.sv:10]"},
      // The grant is sampled through the block and written by the design.
      {"gnt;\n\n", false,
       "clocking/other/-@arb_if.sv:10, read/reads/task@arb_driver.svh:21"},
      {"gnt;\n\n", true,
       "clocking/other/-@arb_if.sv:10, port/connections/-@tb_top.sv:16 "
       "[nonblocking/writes/always_ff@arbiter.sv:9, nonblocking/writes/always_ff@arbiter.sv:10]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + (c.writes ? " writes" : " reads"));
    const std::size_t at = text.find(c.needle);
    ASSERT_NE(at, std::string::npos);
    const auto answer = accesses(w, bus, static_cast<std::uint32_t>(at), c.writes);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->target.kind, "variable");
    EXPECT_EQ(clocked_describe(answer->sites), c.sites);
    EXPECT_TRUE(answer->limits.empty());
  }

  // The fixture itself compiles without a problem.
  for (const FileId file : {bus, *store->lookup(root + "/tb/arb_driver.svh"), *store->lookup(root + "/tb/tb_top.sv")})
    EXPECT_TRUE(diagnostics::file_problems(w, file, true).empty()) << store->path(file);
}

}  // namespace
}  // namespace zandrel::drivers

#endif  // ZANDREL_CORPORA
