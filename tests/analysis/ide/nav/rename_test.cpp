// Rename: the refusals in the order they are tested, the sets of related
// overrides a method rename changes, prepare-rename ranges, and the edits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/ide/nav/fixture.h"

namespace zandrel::nav {
namespace {

using testing::ClassTree;
using testing::describe_spans;
using Names = std::vector<std::string>;


// Runs rename, prepare_rename and the searches for related names over small projects held in
// memory. RenameProject builds one project whose macros, shared header and external package each
// give rename a reason to refuse, and compares the exact error text. The fixture texts and the
// expected results belong together: needles find their place by text, while messages and spans
// quote line numbers. The later tests look at the set of sites rather than at edits: methods
// related through the class tree change together, while local methods and constructors stay alone.
constexpr const char* kRenameMacros =
    "`ifndef RN_MACROS_SVH\n"
    "`define RN_MACROS_SVH\n"
    "`define LEVEL_UP level++\n"
    "`define MSG_A $display(\"a\")\n"
    "`define SAY(s) `MSG_``s\n"
    "`define TWICE 1\n"
    "`define USES_TWICE (`TWICE + 1)\n"
    "`define KIND_FN virtual function string kind(); return \"dial\"; endfunction\n"
    "`endif\n";

// The second definition of TWICE. USES_TWICE in rn_macros.svh has TWICE in its body, which could
// mean either definition, so renaming TWICE is refused and the message names both places.
constexpr const char* kOtherTwice =
    "`define TWICE 2\n"
    "module twice_b;\n"
    "  int t = `TWICE;\n"
    "endmodule\n";

// Lives under /lib while the rest of the project is under /ws. The class meter overrides step from
// here, so renaming meter's step would also have to change this file.
constexpr const char* kExternalBase =
    "package ext_pkg;\n"
    "  class ext_base;\n"
    "    virtual function void step();\n"
    "    endfunction\n"
    "  endclass\n"
    "  int ext_count;\n"
    "endpackage\n";

constexpr const char* kDesign =
    "`include \"rn_macros.svh\"\n"
    "package rn_pkg;\n"
    "  import ext_pkg::*;\n"
    "  class meter extends ext_base;\n"
    "    int level;\n"
    "    int depth;\n"
    "    virtual function void step();\n"
    "      `LEVEL_UP;\n"
    "      depth = depth + 1;\n"
    "    endfunction\n"
    "  endclass\n"
    "endpackage\n"
    "module rn_child(input logic clk, input logic rst);\n"
    "endmodule\n"
    "module rn_top;\n"
    "  logic clk;\n"
    "  logic rst;\n"
    "  int value;\n"
    "  process proc;\n"
    "  rn_child u_child(.*);\n"
    "  `include \"shared_use.svh\"\n"
    "  initial `SAY(A);\n"
    "  initial value = `USES_TWICE + ext_pkg::ext_count;\n"
    "endmodule\n"
    "class gauge;\n"
    "  virtual function string kind();\n"
    "    return \"gauge\";\n"
    "  endfunction\n"
    "endclass\n"
    "class dial extends gauge;\n"
    "  `KIND_FN\n"
    "endclass\n";

// Read inside both rn_top and other_top, each with its own value, so this single piece of text
// means two declarations. Renaming one of them would break the other module.
constexpr const char* kSharedUse = "initial value = 1;\n";

constexpr const char* kOtherTop =
    "module other_top;\n"
    "  int value;\n"
    "  `include \"shared_use.svh\"\n"
    "endmodule\n";

struct RenameProject : ::testing::Test {
  diagnostics::testing::Fixture f;
  // Initialised by build, which uses f, so f has to be declared before this member.
  world::World w = build();

  // The close comes after the build, so the world already knows the package's declarations when
  // its file is no longer open.
  world::World build() {
    world::World built = f.build({{"/lib/ext_pkg.sv", kExternalBase},
                                  {"/ws/rn_macros.svh", kRenameMacros, 0, false},
                                  {"/ws/shared_use.svh", kSharedUse, 0, false},
                                  {"/ws/design.sv", kDesign},
                                  {"/ws/other_top.sv", kOtherTop},
                                  {"/ws/twice_b.sv", kOtherTwice}});
    // The external package is a closed file outside the project root.
    f.store->close("/lib/ext_pkg.sv");
    return built;
  }

  // Finds the first match only, so a needle carries enough text to pick its place: "logic clk," is
  // the port of rn_child and "logic clk;" the signal of rn_top. The delta then moves from the
  // needle's start to the name.
  std::uint32_t offset_of(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    const std::string& text = *world::source_file(w, f.file(path))->text;
    const std::size_t found = text.find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }

  // A rename that succeeds answers "(edit)", so accepted names such as a$b fit in the same table
  // as the refusals.
  std::string refusal(std::string_view path, std::string_view needle, std::uint32_t delta,
                      std::string_view new_name) {
    auto answer = rename(w, f.file(path), offset_of(path, needle, delta), new_name);
    return answer ? std::string("(edit)") : answer.error();
  }
};

TEST_F(RenameProject, RefusalsInTheirOrder) {
  // path comes last and has a default, so only the two rows that start in rn_macros.svh give one.
  struct Row {
    const char* needle;
    std::uint32_t delta;
    const char* new_name;
    std::string want;
    const char* path = "/ws/design.sv";
  } rows[] = {
      // The new name first, before anything is looked up.
      {"int depth", 4, "begin", "'begin' is not a valid SystemVerilog identifier"},
      {"int depth", 4, "2x", "'2x' is not a valid SystemVerilog identifier"},
      {"int depth", 4, "a-b", "'a-b' is not a valid SystemVerilog identifier"},
      {"int depth", 4, "", "'' is not a valid SystemVerilog identifier"},
      {"int depth", 4, "a$b", "(edit)"},
      {"int depth", 4, "_x", "(edit)"},
      // Includes, built-in declarations and closed files outside the root.
      {"\"shared_use.svh\"", 3, "n", "This element cannot be renamed"},
      {"process proc", 2, "n", "This element cannot be renamed"},
      {"ext_count;", 10, "n", "This element cannot be renamed"},
      // A name a macro body writes.
      {"int level", 4, "n",
       "'level' is also used inside the macro `LEVEL_UP (expanded at /ws/design.sv:8), which rename cannot change"},
      // An override that a macro declares.
      {"function string kind", 16, "n",
       "'kind' is also declared inside the macro `KIND_FN (expanded at /ws/design.sv:31), which rename cannot "
       "change"},
      // A signal picked up by `.*`, and the port it connects to.
      {"logic clk;", 6, "n",
       "'clk' is also connected by the `.*` of the instance at /ws/design.sv:20, which rename cannot change"},
      {"logic clk,", 6, "n",
       "'clk' is also connected by the `.*` of the instance at /ws/design.sv:20, which rename cannot change"},
      // The header means rn_top's value here and other_top's there.
      {"int value", 4, "n",
       "'value' at /ws/shared_use.svh:1 also means another declaration where that file is included again or "
       "compiled in another context, which rename would change too"},
      // An override of a method in a closed file outside the root.
      {"void step", 5, "n", "Renaming would change /lib/ext_pkg.sv, which is outside the workspace"},
      // Macros: called through a pasted name; defined twice and used in a body.
      {"define MSG_A", 8, "n",
       "`MSG_A is also called through a name that a macro builds with `` (token pasting), which rename cannot "
       "change",
       "/ws/rn_macros.svh"},
      {"define TWICE", 8, "n",
       "`TWICE is defined in more than one place (/ws/rn_macros.svh:6 and /ws/twice_b.sv:1) and used inside other "
       "macros, which could mean either",
       "/ws/rn_macros.svh"},
  };
  // The edits that rename answers are not applied, so each row sees the same project and the rows
  // do not depend on each other.
  for (const Row& r : rows)
    EXPECT_EQ(refusal(r.path, r.needle, r.delta, r.new_name), r.want)
        << r.needle << " -> " << r.new_name;
}

TEST_F(RenameProject, PrepareRenameRanges) {
  const FileId design = f.file("/ws/design.sv");
  // A macro use: the name without its backquote.
  const auto use = prepare_rename(w, design, offset_of("/ws/design.sv", "`USES_TWICE", 3));
  ASSERT_TRUE(use);
  EXPECT_EQ(describe_spans(w, {*use}), (Names{"design.sv:23 USES_TWICE"}));
  // An include and a name from the external package give no range at all, where rename would
  // answer with an error text.
  EXPECT_FALSE(prepare_rename(w, design, offset_of("/ws/design.sv", "\"shared_use.svh\"", 3)));
  EXPECT_FALSE(prepare_rename(w, design, offset_of("/ws/design.sv", "ext_count", 3)));
  const auto depth = prepare_rename(w, design, offset_of("/ws/design.sv", "depth + 1", 2));
  ASSERT_TRUE(depth);
  EXPECT_EQ(describe_spans(w, {*depth}), (Names{"design.sv:9 depth"}));
}

TEST_F(RenameProject, EditOfAPlainRename) {
  auto edit = rename(w, f.file("/ws/design.sv"), offset_of("/ws/design.sv", "int depth", 4), "extent");
  ASSERT_TRUE(edit) << edit.error();
  ASSERT_EQ(edit->document_changes.size(), 1u);
  EXPECT_EQ(edit->document_changes[0].uri, "file:///ws/design.sv");
  ASSERT_EQ(edit->document_changes[0].edits.size(), 3u);
  for (const ide::TextEdit& e : edit->document_changes[0].edits) EXPECT_EQ(e.new_text, "extent");
  EXPECT_EQ(edit->document_changes[0].edits[0].range.start, (span::Position{5, 8}));
}

// Both searches expect the same seven sites, so the set does not depend on which override the
// cursor is on. It is wider than the answer of a reference search: leaving out one related method
// would break the overriding between the classes.
TEST_F(ClassTree, RenameSetsFollowTheClassTree) {
  const FileId pkg = f.file("/ws/p_pkg.sv");
  // From C's run: up to B, A and I, and back down: every same-named method
  // with its body, each site once although two units read b_class.svh.
  EXPECT_EQ(describe_spans(w, rename_sites(w, pkg, at("/ws/p_pkg.sv", "void run();\n    endfunction", 5))),
            (Names{"b_class.svh:2 run", "b_class.svh:6 run", "p_pkg.sv:7 run", "p_pkg.sv:11 run", "p_pkg.sv:16 run",
                   "p_pkg.sv:21 run", "top.sv:13 run"}));
  // From A's run: A and the classes below it, and I, which is not A's
  // ancestor: B overrides A's run and implements I's with the same method,
  // so I's run keeps B's name.
  EXPECT_EQ(describe_spans(w, rename_sites(w, f.file("/ws/top.sv"), at("/ws/top.sv", "handle.run", 8))),
            (Names{"b_class.svh:2 run", "b_class.svh:6 run", "p_pkg.sv:7 run", "p_pkg.sv:11 run", "p_pkg.sv:16 run",
                   "p_pkg.sv:21 run", "top.sv:13 run"}));
}

// Both classes have a helper, but each is local and so hidden from the other class: the same name
// does not make them an override. The derived one is declared extern, so its body outside the
// class has to follow its prototype.
constexpr const char* kLocalMethods =
    "package lm_pkg;\n"
    "  class lm_base;\n"
    "    local function void helper(); endfunction\n"
    "    function new(); helper(); endfunction\n"
    "  endclass\n"
    "  class lm_derived extends lm_base;\n"
    "    extern local function void helper();\n"
    "    function new(); super.new(); helper(); endfunction\n"
    "  endclass\n"
    "  function void lm_derived::helper(); endfunction\n"
    "endpackage\n";

TEST(NavRenameSets, LocalMethodsAndConstructorsStayAlone) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/lm_pkg.sv", kLocalMethods}});
  const FileId file = f.file("/ws/lm_pkg.sv");
  const std::string& text = *world::source_file(w, file)->text;
  // The result of find is not checked, so a needle must match the text above exactly, with its
  // line breaks and indentation.
  const auto offset = [&](std::string_view needle, std::uint32_t delta) {
    return static_cast<std::uint32_t>(text.find(needle)) + delta;
  };
  // The base class's helper and its call in the constructor, with nothing from lm_derived.
  EXPECT_EQ(describe_spans(w, rename_sites(w, file, offset("void helper(); endfunction\n    function", 5))),
            (Names{"lm_pkg.sv:3 helper", "lm_pkg.sv:4 helper"}));
  EXPECT_EQ(describe_spans(w, rename_sites(w, file, offset("local function void helper();\n    function", 20))),
            (Names{"lm_pkg.sv:7 helper", "lm_pkg.sv:8 helper", "lm_pkg.sv:10 helper"}));
  // Starts from the constructor of lm_base. The one entry is that constructor itself; the new of
  // lm_derived calls it through super but does not override it.
  const auto related = related_overrides(w, 1, std::get<world::ItemRef>(*ide::declaration_at(w, file, offset("new(); helper", 0))).item);
  EXPECT_EQ(related.size(), 1u);
}

// Only methods and constraints that are not local take part in a class
// member rename; a class of local members alone gives none.
TEST(NavRenameSets, MethodItemsLeaveOutLocalMembers) {
  diagnostics::testing::Fixture f;
  const world::World w = f.build({{"/ws/mi_pkg.sv",
                                   "package mi_pkg;\n"
                                   "  class hidden_cfg;\n"
                                   "    local function void check(); endfunction\n"
                                   "    local task wait_ready(); endtask\n"
                                   "  endclass\n"
                                   "  class open_cfg;\n"
                                   "    rand int unsigned size;\n"
                                   "    constraint size_c { size < 64; }\n"
                                   "    local function void check(); endfunction\n"
                                   "    protected task wait_ready(); endtask\n"
                                   "    function int get_size(); return size; endfunction\n"
                                   "  endclass\n"
                                   "endpackage\n"}});
  // The project has a single compiled file, so its tree is unit 1, and the item references below
  // use the same number.
  const ast::Ast& ast = *world::unit(w, 1).ast;
  const auto methods_of = [&](std::string_view cls) {
    std::vector<world::ItemRef> children;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i)
      if (ast.items[i].name.view() == cls)
        for (const ast::ItemId c : ast.items[i].children) children.push_back({1, c});
    // Guards the empty result expected for hidden_cfg: a misspelt class name would also give no
    // methods, and the test would pass without testing the filter.
    EXPECT_FALSE(children.empty()) << cls;
    Names out;
    for (const world::ItemRef& r : collect_method_items(w, children)) out.emplace_back(ast.items[r.item].name.view());
    return out;
  };
  EXPECT_EQ(methods_of("hidden_cfg"), Names{});
  // In the order of declaration. size is missing because it is a variable, and check because it is
  // local, while the protected wait_ready stays: a derived class can override it.
  EXPECT_EQ(methods_of("open_cfg"), (Names{"size_c", "wait_ready", "get_size"}));
}

}  // namespace
}  // namespace zandrel::nav
