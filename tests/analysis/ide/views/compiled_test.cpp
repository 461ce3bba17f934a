// The compiled-files view: one tree per unit with its label, includes listed
// once, repeated roots numbered, and a budget that ends the list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "analysis/world/world.h"

namespace zandrel::views {
namespace {

void compiled_test_dump_into(const FileNode& n, std::size_t depth, std::string& out) {
  out += std::string(2 * depth, ' ') + n.path + " " + n.kind;
  // dup is set from the second occurrence of a root on, so the first prints no number.
  if (n.dup) out += " dup=" + std::to_string(*n.dup);
  if (n.truncated) out += " truncated";
  out += "\n";
  for (const FileNode& c : n.children) compiled_test_dump_into(c, depth + 1, out);
}

std::string compiled_test_dump(const CompiledFiles& files) {
  std::string out;
  for (const FileNode& n : files.trees) compiled_test_dump_into(n, 0, out);
  return out;
}

struct CompiledProject {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  project::BuildProgress progress;
  world::World w;

  CompiledProject() {
    add("/ws/defs.svh", "`ifndef DEFS_SVH\n`define DEFS_SVH\n`define WIDTH 8\n`endif\n");
    // defs.svh is included twice in a row and still expected once below a.sv; lcell comes from the
    // library file.
    add("/ws/a.sv", "`include \"defs.svh\"\n`include \"defs.svh\"\nmodule a; lcell u (); endmodule\n");
    add("/ws/b.sv", "module b; endmodule\n");
    add("/lib/lib.sv", "module lcell; endmodule\n");
    const FileId open = add("/ws/open.sv", "module o; endmodule\n");
    project::Project p;
    p.root = "/ws";
    project::BuildInvocation first;
    first.files = {"/ws/a.sv", "/ws/b.sv"};
    first.library_files = {"/lib/lib.sv"};
    project::BuildInvocation second;
    second.files = {"/ws/b.sv"};
    // /ws/b.sv stands in both invocations, which gives two units with one root: the second is
    // numbered dup=2.
    p.invocations = {first, second};
    // Build first, then sync: open.sv belongs to no invocation and enters the world only through
    // sync_open_files, which is why the view labels it non-top.
    const world::World built = world::build_uncancellable(
        store, std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {})));
    w = *world::sync_open_files(built, std::vector<FileId>{open}, progress);
  }
  FileId add(const std::string& path, std::string body) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(body)), 1);
  }
};

TEST(CompiledFiles, LabelsIncludesAndRepeatedRoots) {
  const CompiledProject c;
  const CompiledFiles all = compiled_files_view(c.w, query_with(kCompiledFilesLimits));
  EXPECT_EQ(compiled_test_dump(all),
            "/ws/a.sv top\n"
            "  /ws/defs.svh include\n"
            "/ws/b.sv top\n"
            "/ws/b.sv top dup=2\n"
            "/lib/lib.sv library\n"
            "/ws/open.sv non-top\n");
  EXPECT_FALSE(all.stop);

  // The nodes run out in the third unit: no unit after it is walked.
  const CompiledFiles cut = compiled_files_view(c.w, query_with({3, kMatchLimit, kNoLimit}));
  // Three nodes cover a.sv, its include and the first b.sv; the second b.sv finds none left.
  EXPECT_EQ(compiled_test_dump(cut), "/ws/a.sv top\n  /ws/defs.svh include\n/ws/b.sv top\n");
  EXPECT_EQ(cut.stop, StopReason::Nodes);

  // A filter keeps the matching files with the roots above them.
  ViewQuery filtered = query_with(kCompiledFilesLimits);
  filtered.filter = filter::compile_pattern("defs");
  const CompiledFiles some = compiled_files_view(c.w, filtered);
  EXPECT_EQ(compiled_test_dump(some), "/ws/a.sv top\n  /ws/defs.svh include\n");
  // a.sv is kept as the root above the hit but does not count as a match itself.
  EXPECT_EQ(some.matches, 1u);
}

TEST(CompiledFiles, LibraryFileComparedAsAPath) {
  const CompiledProject c;
  // 0 serves as not found, and the assertion below turns that into a failure.
  world::UnitId lib = 0;
  for (const world::SharedUnit& u : c.w.units)
    if (u && u->library) lib = u->id;
  ASSERT_NE(lib, 0u);
  // The doubled slash makes the strings differ while the path is the same.
  const std::vector<std::string> spelled{"/lib//lib.sv"};
  EXPECT_TRUE(is_library_file_unit(spelled, c.w, lib));
  const std::vector<std::string> other{"/lib/other.sv"};
  EXPECT_FALSE(is_library_file_unit(other, c.w, lib));
}

}  // namespace
}  // namespace zandrel::views
