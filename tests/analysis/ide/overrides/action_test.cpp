// The "implement pure virtual methods" action: where it inserts, with which
// indentation and line ends, and when it offers nothing.
#include <gtest/gtest.h>

#include "analysis/ide/nav/uvm_folder.h"
#include "analysis/ide/overrides/overrides.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::overrides {
namespace {

// Source text that the cases build on, compiled as /ws/base.sv. The declaration order of base_seq
// matters: the expected title lists body, f, g in that order. pre_body is virtual but has a body,
// so no expected skeleton includes it. one_pure leaves a single method to write and so gives the
// singular title, and has_id reaches a class through implements instead of extends.
constexpr const char* kSequenceBase = R"(package seq_base_pkg;
  virtual class base_seq;
    pure virtual task body();
    pure virtual function void f(int n);
    pure virtual function int g();
    virtual function void pre_body(); endfunction
  endclass
  virtual class one_pure;
    pure virtual task body();
  endclass
  interface class has_id;
    pure virtual function int id();
  endclass
endpackage
)";

// Holds a world of two files, the shared package and one case's source, together with that source
// as a string. A cursor found in the string is therefore a valid offset in the file, and an edit's
// offsets can be applied straight back to the string.
struct ActionWorld {
  resolve::testing::WorldBuilder builder;
  world::World w;
  std::string text;
  FileId file = 0;

  explicit ActionWorld(std::string source) : text(std::move(source)) {
    w = builder.build({{"/ws/base.sv", kSequenceBase}, {"/ws/user.sv", text}});
    // The id is looked up after build, once the store knows the file.
    file = *builder.store->lookup("/ws/user.sv");
  }
  // Asks for the action at the first occurrence of the marker plus shift, so a marker must not
  // appear earlier in the source than the place meant. The check is an EXPECT because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  std::optional<ImplementAction> at(std::string_view marker, std::size_t shift = 0) {
    const std::size_t pos = text.find(marker);
    EXPECT_NE(pos, std::string::npos) << marker;
    return implement_actions(w, file, static_cast<std::uint32_t>(pos + shift));
  }
  // The text after applying the action's one edit.
  std::string applied(const ImplementAction& a) const {
    EXPECT_EQ(a.edits.size(), 1u);
    std::string out = text;
    const Span& s = a.edits.front().first;
    // The offsets are applied to this file's text, so an edit aimed at another file would land in
    // the wrong place.
    EXPECT_EQ(s.file, file);
    // An empty span means a pure insertion: nothing is replaced, and a plain insert below gives
    // the full result.
    EXPECT_EQ(s.start, s.end);
    out.insert(s.start, a.edits.front().second);
    return out;
  }
};

// Compares the whole file after the edit, so blank lines, indentation, line ends and untouched
// text all count.
TEST(ImplementAction, InsertsBeforeEndclass) {
  struct Case {
    const char* name;
    std::string source;
    const char* cursor;  // the cursor stands at its first occurrence
    const char* title;
    std::string want;
  };
  // The one-line class shows how the text is put together: the space after "one_pure;" stays, then
  // come a line end, an empty line and the method at four spaces (the class's two plus two), and
  // endclass moves to a new line at the class's two. In part_seq, body and g count as implemented
  // though written without virtual, which leaves only f and the singular title.
  const Case cases[] = {
      {"the example: two-space members, one pure task, endclass alone",
       "import seq_base_pkg::*;\nclass my_seq extends one_pure;\n  int count;\nendclass\n", "count",
       "Implement pure virtual method body",
       "import seq_base_pkg::*;\nclass my_seq extends one_pure;\n  int count;\n\n  virtual task body();\n  endtask\n"
       "endclass\n"},
      {"several methods in candidate order, an end label",
       "import seq_base_pkg::*;\nclass all_seq extends base_seq;\n    int count;\nendclass : all_seq\n", "count",
       "Implement 3 pure virtual methods (body, f, g)",
       "import seq_base_pkg::*;\nclass all_seq extends base_seq;\n    int count;\n\n    virtual task body();\n"
       "    endtask\n\n    virtual function void f(int n);\n    endfunction\n\n    virtual function int g();\n"
       "    endfunction\nendclass : all_seq\n"},
      {"an own method is not offered",
       "import seq_base_pkg::*;\nclass part_seq extends base_seq;\n  task body(); endtask\n  function int g(); "
       "return 1; endfunction\nendclass\n",
       "part_seq", "Implement pure virtual method f",
       "import seq_base_pkg::*;\nclass part_seq extends base_seq;\n  task body(); endtask\n  function int g(); "
       "return 1; endfunction\n\n  virtual function void f(int n);\n  endfunction\nendclass\n"},
      {"one line: before endclass, which moves to a line of its own",
       "package user_pkg;\n  import seq_base_pkg::*;\n  class tiny extends one_pure; endclass\nendpackage\n", "tiny",
       "Implement pure virtual method body",
       "package user_pkg;\n  import seq_base_pkg::*;\n  class tiny extends one_pure; \n\n    virtual task body();\n"
       "    endtask\n  endclass\nendpackage\n"},
      {"no members: class indentation and two spaces",
       "package user_pkg;\n\timport seq_base_pkg::*;\n\tclass bare extends one_pure;\n\tendclass\nendpackage\n", "bare",
       "Implement pure virtual method body",
       "package user_pkg;\n\timport seq_base_pkg::*;\n\tclass bare extends one_pure;\n\n\t  virtual task body();\n"
       "\t  endtask\n\tendclass\nendpackage\n"},
      {"tab-indented members under a class at column 0",
       "import seq_base_pkg::*;\nclass tabbed extends one_pure;\n\tint x;\nendclass\n", "tabbed",
       "Implement pure virtual method body",
       "import seq_base_pkg::*;\nclass tabbed extends one_pure;\n\tint x;\n\n\tvirtual task body();\n\tendtask\nendclass\n"},
      {"CR LF line ends", "import seq_base_pkg::*;\r\nclass crlf extends one_pure;\r\n  int x;\r\nendclass\r\n", "crlf",
       "Implement pure virtual method body",
       "import seq_base_pkg::*;\r\nclass crlf extends one_pure;\r\n  int x;\r\n\r\n  virtual task body();\r\n"
       "  endtask\r\nendclass\r\n"},
      {"an interface class implemented",
       "import seq_base_pkg::*;\nclass tagged_item implements has_id;\n  int x;\nendclass\n", "tagged_item",
       "Implement pure virtual method id",
       "import seq_base_pkg::*;\nclass tagged_item implements has_id;\n  int x;\n\n  virtual function int id();\n"
       "  endfunction\nendclass\n"},
  };
  for (const Case& c : cases) {
    ActionWorld aw(c.source);
    const std::optional<ImplementAction> a = aw.at(c.cursor);
    // ASSERT because the action is dereferenced next; a failure here also ends the loop, so later
    // cases do not run.
    ASSERT_TRUE(a.has_value()) << c.name;
    EXPECT_EQ(a->title, c.title) << c.name;
    EXPECT_EQ(aw.applied(*a), c.want) << c.name;
  }
}

TEST(ImplementAction, NothingToOffer) {
  struct Case {
    const char* name;
    std::string source;
    const char* cursor;
  };
  // Each row lacks something different: an interface class may leave inherited methods pure, done
  // already has body, lone has no base, and the last cursor stands on a module.
  const Case cases[] = {
      {"an interface class", "import seq_base_pkg::*;\ninterface class more_id extends has_id;\nendclass\n", "more_id"},
      {"all implemented",
       "import seq_base_pkg::*;\nclass done extends one_pure;\n  task body(); endtask\nendclass\n", "done"},
      {"nothing pure inherited", "class lone;\n  int x;\nendclass\n", "lone"},
      {"outside any class", "import seq_base_pkg::*;\nmodule m; endmodule\n", "module"},
  };
  for (const Case& c : cases) {
    ActionWorld aw(c.source);
    EXPECT_FALSE(aw.at(c.cursor).has_value()) << c.name;
  }
}

// A class whose methods live in an included file: the cursor in the included
// file's out-of-block body leads to a class of another file.
TEST(ImplementAction, ClassInAnotherFile) {
  resolve::testing::WorldBuilder builder;
  // The included text goes into the store before the build, so that the include directive in
  // holder.sv can find it.
  builder.store->set_text("/ws/impl.svh",
                          std::make_shared<const std::string>("task holder::run(); endtask\n"), 1);
  // holder leaves body unimplemented, so there is something to offer; the missing offer in
  // impl.svh then comes from where the cursor stands. The include follows the class because an
  // out-of-block body must come after its class.
  const world::World w = builder.build({{"/ws/base.sv", kSequenceBase},
                                        {"/ws/holder.sv",
                                         "import seq_base_pkg::*;\nclass holder extends one_pure;\n"
                                         "  extern task run();\nendclass\n`include \"impl.svh\"\n"}});
  const FileId impl = *builder.store->lookup("/ws/impl.svh");
  const FileId holder = *builder.store->lookup("/ws/holder.sv");
  // Offset 10 is the last letter of "holder" in "task holder::run()"; offset 40 in holder.sv, used
  // below, falls in "extends" on the class line.
  EXPECT_FALSE(implement_actions(w, impl, 10).has_value());
  // The class's own file offers it.
  EXPECT_TRUE(implement_actions(w, holder, 40).has_value());
}

#ifdef ZANDREL_CORPORA
// A generic subscriber over the real UVM 1.2 library, reached through a
// mixin base: `cov_subscriber #(type T = int) extends comp_base
// #(uvm_subscriber #(T))`. The skeleton of `write` names the item type as
// the generic class does (`T`): the default `int` would stand in for every
// item type, and the class that specialises it with `bus_item` would not
// compile. Applied, the library and the testbench build without a problem.
TEST(ImplementActionGeneric, WritesTheTypeAsTheGenericClassNamesIt) {
  nav::testing::UvmFolder folder;
  folder.copy_and_load("generic_subscriber", "cov", {"tb/cov_pkg.sv", "tb/tb_top.sv"});
  const std::string name = "cov_subscriber.svh";
  // The cursor stands on a member that the insertion leaves in place, so the same marker works
  // again after the edit.
  const std::optional<ImplementAction> a =
      implement_actions(folder.w, folder.file(name), folder.at(name, "int unsigned sampled"));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->title, "Implement pure virtual method write");
  ASSERT_EQ(a->edits.size(), 1u);
  // The leading line end makes the empty line before the method, and the trailing one keeps
  // endclass on its own line.
  EXPECT_EQ(a->edits.front().second, "\n  virtual function void write(T t);\n  endfunction\n");

  std::string text = folder.text(name);
  text.insert(a->edits.front().first.start, a->edits.front().second);
  nav::testing::uvm_folder_write(folder.path(name), text);
  // Reloading must follow the write: the two checks below have to see the edited file, first that
  // it builds, then that write now counts as the class's own and nothing is left to offer.
  folder.load();
  EXPECT_EQ(folder.problems(), std::vector<std::string>{});
  EXPECT_FALSE(implement_actions(folder.w, folder.file(name), folder.at(name, "int unsigned sampled")).has_value());
}
#endif  // ZANDREL_CORPORA

}  // namespace
}  // namespace zandrel::overrides
