// Design tops: the tops the build names, else the modules and programs of
// the build that nothing instantiates or names, in byte order of their
// names.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::views {
namespace {

// Returns the names in the order design_tops gives them and keeps repeats, so an expected list
// checks order and duplicates as well as membership.
std::vector<std::string> tops_test_names(const world::World& w) {
  std::vector<std::string> out;
  for (const world::ItemRef& r : design_tops(w)) out.emplace_back(world::item(w, r.unit, r.item).name.view());
  return out;
}

// The snapshot with the build invocations naming these tops.
world::World tops_test_named(const world::World& w, const std::vector<std::vector<std::string>>& tops) {
  // The project sits behind a shared pointer, so it is copied before its invocations change. The
  // caller's snapshot keeps its own tops and can serve the next case.
  auto loaded = std::make_shared<world::LoadedProject>(*w.project);
  // The list only grows. Invocations beyond the given lists keep the tops they already have, and
  // an empty inner list clears the tops of its invocation.
  if (loaded->project.invocations.size() < tops.size()) loaded->project.invocations.resize(tops.size());
  for (std::size_t i = 0; i < tops.size(); ++i) loaded->project.invocations[i].tops = tops[i];
  world::World out = world::plain_copy(w);
  out.project = std::move(loaded);
  return out;
}

TEST(DesignTops, ComputedWithoutNamedTops) {
  struct Case {
    const char* what;
    std::vector<resolve::testing::Source> sources;
    std::vector<std::string> tops;
  };
  // In the first case the bind names chk and tb's instance names dut, which leaves tb. In the
  // third, r's instance of itself is enough to drop r, so only t is left.
  const Case cases[] = {
      {"a module instantiated only by a bind directive is no top",
       {{"/ws/a.sv",
         "module chk; endmodule\nmodule dut; endmodule\nmodule tb; dut u (); endmodule\nbind dut chk c ();\n"}},
       {"tb"}},
      {"a same-named module in a second file is named by the instance too",
       {{"/ws/a.sv", "module leaf; endmodule\nmodule top; leaf u (); endmodule\n"},
        {"/ws/b.sv", "module leaf; endmodule\n"}},
       {"top"}},
      {"a module that only instantiates itself", {{"/ws/a.sv", "module r; r u (); endmodule\nmodule t; endmodule\n"}},
       {"t"}},
      {"byte order, upper case first; programs count",
       {{"/ws/a.sv", "module b_top; endmodule\nmodule a; endmodule\nprogram A; endprogram\n"}},
       {"A", "a", "b_top"}},
      {"interfaces and packages are never computed tops",
       {{"/ws/a.sv", "interface bus_if; endinterface\npackage p; endpackage\n"}},
       {}},
  };
  for (const Case& c : cases) {
    resolve::testing::WorldBuilder b;
    const world::World w = b.build(c.sources);
    EXPECT_EQ(tops_test_names(w), c.tops) << c.what;
  }
}

// A unit added for an open file takes part in naming modules but offers no candidates. Its
// instance removes a from the tops, while its own module c is not listed.
TEST(DesignTops, OpenFilesOutsideTheBuild) {
  resolve::testing::WorldBuilder b;
  const world::World built = b.build({{"/ws/a.sv", "module a; endmodule\nmodule b; endmodule\n"}});
  const FileId open =
      b.store->set_text("/ws/scratch.sv", std::make_shared<const std::string>("module c; a u (); endmodule\n"), 1);
  const world::World w = world::add_adhoc_unit(built, open);
  ASSERT_EQ(w.units.size(), built.units.size() + 1);
  // a is named by the open file's instance; c is declared only there.
  EXPECT_EQ(tops_test_names(w), (std::vector<std::string>{"b"}));
}

TEST(DesignTops, NamedByTheBuild) {
  resolve::testing::WorldBuilder b;
  const world::World w =
      b.build({{"/ws/a.sv", "interface bus_if; endinterface\nmodule tb; endmodule\nmodule spare; endmodule\n"}});
  struct Case {
    std::vector<std::vector<std::string>> named;
    std::vector<std::string> tops;
  };
  // Names that match no declaration are skipped. When none matches, as with no_such_top alone, the
  // answer falls back to the computed tops, here spare and tb in byte order. Two invocations
  // naming tb give tb twice, since repeats are not merged.
  const Case cases[] = {
      {{{"tb", "no_such_top"}}, {"tb"}},  // spare stays out although nothing instantiates it
      {{{"bus_if"}}, {"bus_if"}},         // whatever the first declaration's kind
      {{{"tb"}, {"tb"}}, {"tb", "tb"}},   // two invocations
      {{{"no_such_top"}}, {"spare", "tb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tops_test_names(tops_test_named(w, c.named)), c.tops);
}

TEST(DesignTops, FifoExample) {
  const std::string root =
      std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo")
          .string();
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  EXPECT_EQ(tops_test_names(w), (std::vector<std::string>{"tb_top"}));
  // The inner list is empty, so this strips the first invocation of its named tops rather than
  // leaving the project as loaded; tb_top must still come out.
  EXPECT_EQ(tops_test_names(tops_test_named(w, {{}})), (std::vector<std::string>{"tb_top"}));
}

}  // namespace
}  // namespace zandrel::views
