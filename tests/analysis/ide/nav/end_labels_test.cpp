// End labels (`endclass : name`, `endmodule : name`, `endfunction : name`,
// `end : block`): they are uses of the name for references and rename, a
// renamed text checks clean when rebuilt, and a label that does not repeat
// the name is a problem of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/hover/hover.h"

namespace zandrel::nav {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// The package includes this text, so the class and the body of `drain` after it land in the same
// package. The class name stands in the header, in the end label and before `::`, and `drain` is
// labelled only at its out-of-block body, away from the prototype.
constexpr const char* kScoreboardClass =
    "class sb_scoreboard extends sb_base;\n"
    "  int unsigned matched;\n"
    "  function void check_item(int unsigned value);\n"
    "    if (value != 0) begin : count_match\n"
    "      matched++;\n"
    "    end : count_match\n"
    "  endfunction : check_item\n"
    "  extern task drain();\n"
    "endclass : sb_scoreboard\n"
    "\n"
    "task sb_scoreboard::drain();\n"
    "  check_item(matched);\n"
    "endtask : drain\n";

// The base class has to come before the include, since the included class extends it.
constexpr const char* kScoreboardPkg =
    "package sb_pkg;\n"
    "  class sb_base;\n"
    "  endclass : sb_base\n"
    "  `include \"sb_scoreboard.svh\"\n"
    "endpackage : sb_pkg\n";

// Uses in another file: the import, the variable's type and the method call. The harness
// instantiates `sb_top`, so a rename of that module has an instance to edit as well as its end
// label.
constexpr const char* kTop =
    "module sb_top;\n"
    "  import sb_pkg::*;\n"
    "  sb_scoreboard sb;\n"
    "  initial begin\n"
    "    sb = new();\n"
    "    sb.check_item(1);\n"
    "  end\n"
    "endmodule : sb_top\n"
    "\n"
    "module sb_harness;\n"
    "  sb_top u_top();\n"
    "endmodule : sb_harness\n";

// The map holds the current sources: `at` looks up offsets in it, `build` compiles it and `apply`
// edits it in place. A build after `apply` therefore sees the renamed text, while a world built
// earlier still describes the old one, so offsets must be taken before the edit is applied.
struct EndLabels : ::testing::Test {
  std::map<std::string, std::string> texts = {
      {"/ws/sb_scoreboard.svh", kScoreboardClass}, {"/ws/sb_pkg.sv", kScoreboardPkg}, {"/ws/sb_top.sv", kTop}};

  // The caller supplies the fixture because it needs it again after the build, to turn paths into
  // file ids.
  world::World build(Fixture& fx) const {
    return fx.build({{"/ws/sb_scoreboard.svh", texts.at("/ws/sb_scoreboard.svh"), 0, false},
                     {"/ws/sb_pkg.sv", texts.at("/ws/sb_pkg.sv")},
                     {"/ws/sb_top.sv", texts.at("/ws/sb_top.sv")}});
  }

  // Gives the first match only, so a needle carries enough of the text after a name to pick the
  // declaration, as in `check_item(int` against the call `check_item(matched)`.
  std::uint32_t at(const std::string& path, std::string_view needle) const {
    const std::size_t pos = texts.at(path).find(needle);
    EXPECT_NE(pos, std::string::npos) << needle;
    return static_cast<std::uint32_t>(pos);
  }

  // Applies a workspace edit to the texts.
  void apply(const ide::WorkspaceEdit& edit) {
    for (const ide::TextDocumentEdit& doc : edit.document_changes) {
      // What is left after the scheme is the key in `texts`; a path that is not there makes `at`
      // throw.
      const std::string path = doc.uri.substr(std::string("file://").size());
      std::string& text = texts.at(path);
      // The index describes the text before any edit, so every range is turned into byte offsets
      // first and the text is changed only afterwards.
      const span::LineIndex lines = span::line_index(text);
      std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> edits;
      for (const ide::TextEdit& e : doc.edits)
        edits.emplace_back(span::offset_at(lines, text, e.range.start.line, e.range.start.character),
                           span::offset_at(lines, text, e.range.end.line, e.range.end.character), e.new_text);
      // Descending order applies the last edit first, which keeps the offsets of the earlier ones
      // valid. Going forwards, `check_item` to `compare_item` would push everything behind it by
      // two bytes per edit.
      std::sort(edits.rbegin(), edits.rend());
      for (const auto& [start, end, replacement] : edits) text.replace(start, end - start, replacement);
    }
  }

  static std::vector<std::string> all_problems(const world::World& w, Fixture& fx) {
    std::vector<std::string> out;
    // The parentheses below join the colon to the message first, which gives a std::string that
    // the plain `path` pointer can then be added to.
    for (const char* path : {"/ws/sb_scoreboard.svh", "/ws/sb_pkg.sv", "/ws/sb_top.sv"})
      for (const Problem& p : diagnostics::file_problems(w, fx.file(path), true)) out.push_back(path + (": " + p.message));
    return out;
  }
};

TEST_F(EndLabels, ReferencesIncludeTheEndLabel) {
  Fixture fx;
  const world::World w = build(fx);
  const FileId cls = fx.file("/ws/sb_scoreboard.svh");
  // Keeps only the start offsets and drops the file, so sites in `sb_top.sv` are mixed in with
  // those of the header. The class and function checks therefore look for one offset, and only the
  // block, which is named in a single file, is compared whole.
  auto starts = [&](const std::vector<Span>& spans) {
    std::vector<std::uint32_t> out;
    for (const Span& s : spans) out.push_back(s.start);
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string& t = texts.at("/ws/sb_scoreboard.svh");
  // The class: its name, the end label and the out-of-block body's prefix.
  const auto cls_sites = starts(find_references(w, cls, at("/ws/sb_scoreboard.svh", "sb_scoreboard extends"), true));
  // The 2 skips the colon and the space, giving the first byte of the name in the label.
  EXPECT_NE(std::find(cls_sites.begin(), cls_sites.end(), t.find(": sb_scoreboard") + 2), cls_sites.end());
  // The function and the named block.
  const auto fn_sites = starts(find_references(w, cls, at("/ws/sb_scoreboard.svh", "check_item("), true));
  EXPECT_NE(std::find(fn_sites.begin(), fn_sites.end(), t.find(": check_item") + 2), fn_sites.end());
  const auto block_sites = starts(find_references(w, cls, at("/ws/sb_scoreboard.svh", "count_match"), true));
  // The name occurs twice in the text, after `begin` and after `end`, so the first and last
  // matches are the whole answer.
  EXPECT_EQ(block_sites, (std::vector<std::uint32_t>{static_cast<std::uint32_t>(t.find("count_match")),
                                                     static_cast<std::uint32_t>(t.rfind("count_match"))}));
}

TEST_F(EndLabels, RenamedClassModuleFunctionAndTaskCheckClean) {
  struct Case {
    const char* path;
    const char* needle;
    const char* new_name;
    const char* label;  // the label the renamed text must hold
  };
  // The `drain` row starts at the prototype inside the class, while the label it expects closes
  // the body outside it. The `sb_pkg` row also has to reach the import in `sb_top.sv`.
  const std::vector<Case> cases = {
      {"/ws/sb_scoreboard.svh", "sb_scoreboard extends", "sb_checker", "endclass : sb_checker"},
      {"/ws/sb_top.sv", "sb_top;", "sb_tb_top", "endmodule : sb_tb_top"},
      {"/ws/sb_scoreboard.svh", "check_item(int", "compare_item", "endfunction : compare_item"},
      {"/ws/sb_scoreboard.svh", "drain();\nendclass", "flush", "endtask : flush"},
      {"/ws/sb_pkg.sv", "sb_pkg;", "sb_agent_pkg", "endpackage : sb_agent_pkg"},
  };
  for (const Case& c : cases) {
    // Each case starts from the original sources; the needles would not all match a text that an
    // earlier case has renamed.
    texts = {{"/ws/sb_scoreboard.svh", kScoreboardClass}, {"/ws/sb_pkg.sv", kScoreboardPkg}, {"/ws/sb_top.sv", kTop}};
    Fixture before;
    const world::World w = build(before);
    const auto edit = rename(w, before.file(c.path), at(c.path, c.needle), c.new_name);
    ASSERT_TRUE(edit.ok()) << c.needle << ": " << edit.error();
    apply(edit.value());
    bool found = false;
    // The label may be in another file than the one the rename started in, so all texts are
    // searched.
    for (const auto& [path, text] : texts) found = found || text.find(c.label) != std::string::npos;
    EXPECT_TRUE(found) << c.label;
    Fixture after;
    const world::World rebuilt = build(after);
    // A label left with the old name would be reported here as not matching, so an empty list also
    // covers the labels that the case does not name.
    EXPECT_EQ(all_problems(rebuilt, after), std::vector<std::string>{}) << c.needle;
  }
}

// From the label itself: definition, references and rename answer as from
// the declaration's name.
TEST_F(EndLabels, TheLabelLeadsToWhatItCloses) {
  struct Case {
    const char* path;
    const char* label;        // the text before the label's name
    const char* declaration;  // the declaration's name, as found first in `decl_path`
    const char* decl_path;
  };
  // Each label text is searched from the top of its file, so `endclass : ` in the package finds
  // the label of `sb_base`, and `end : ` cannot match `endfunction : `, which has no space after
  // `end`.
  const std::vector<Case> cases = {
      {"/ws/sb_scoreboard.svh", "endclass : ", "sb_scoreboard extends", "/ws/sb_scoreboard.svh"},
      {"/ws/sb_scoreboard.svh", "endfunction : ", "check_item(int", "/ws/sb_scoreboard.svh"},
      {"/ws/sb_scoreboard.svh", "end : ", "count_match", "/ws/sb_scoreboard.svh"},
      {"/ws/sb_pkg.sv", "endpackage : ", "sb_pkg;", "/ws/sb_pkg.sv"},
      {"/ws/sb_pkg.sv", "endclass : ", "sb_base;", "/ws/sb_pkg.sv"},
      {"/ws/sb_top.sv", "endmodule : ", "sb_top;", "/ws/sb_top.sv"},
  };
  Fixture fx;
  const world::World w = build(fx);
  for (const Case& c : cases) {
    const FileId file = fx.file(c.path);
    // The first byte of the name in the label. Definition is asked one byte further in, references
    // at this byte, so both a cursor at the start and one inside the name are tried.
    const std::uint32_t label = at(c.path, c.label) + static_cast<std::uint32_t>(std::string_view(c.label).size());
    const std::uint32_t name = at(c.decl_path, c.declaration);
    const std::vector<ide::Location> from_label = definition(w, file, label + 1);
    const std::vector<ide::Location> from_name = definition(w, fx.file(c.decl_path), name);
    // Without this, two empty answers would compare equal and the case would pass.
    ASSERT_FALSE(from_label.empty()) << c.label << c.declaration;
    EXPECT_EQ(from_label, from_name) << c.label << c.declaration;
    std::vector<Span> refs_label = find_references(w, file, label, true);
    std::vector<Span> refs_name = find_references(w, fx.file(c.decl_path), name, true);
    // Only the set of sites matters here, not the order in which the two queries list them.
    std::sort(refs_label.begin(), refs_label.end());
    std::sort(refs_name.begin(), refs_name.end());
    EXPECT_EQ(refs_label, refs_name) << c.label << c.declaration;
  }
  // A rename started at the label edits the declaration and every use.
  const auto edit = rename(w, fx.file("/ws/sb_scoreboard.svh"), at("/ws/sb_scoreboard.svh", "endfunction : ") + 14,
                           "compare_item");
  // The rename began 14 bytes after the start of `endfunction : `, the length of that text, which
  // is the first byte of the label's name.
  ASSERT_TRUE(edit.ok()) << edit.error();
  apply(edit.value());
  // The declaration and the call in the other file are checked by text; the rebuild below covers
  // the remaining uses, such as the call in the body of `drain`.
  EXPECT_NE(texts.at("/ws/sb_scoreboard.svh").find("function void compare_item(int"), std::string::npos);
  EXPECT_NE(texts.at("/ws/sb_top.sv").find("sb.compare_item(1)"), std::string::npos);
  Fixture after;
  EXPECT_EQ(all_problems(build(after), after), std::vector<std::string>{});
}

// An object macro whose body closes `new` with a label, as DV macro
// libraries write `uvm_object_new`: the use is the macro's, for definition
// and hover, with arguments or without.
TEST(EndLabelSites, ALabelAMacroBodyWritesLeavesTheUseToTheMacro) {
  const std::string pkg =
      "`define SB_OBJ_NEW function new(string name = \"\"); super.new(name); endfunction : new\n"
      "`define SB_NAMED_NEW(T) function new(string name = `\"T`\"); super.new(name); endfunction : new\n"
      "package sb_pkg;\n"
      "  class sb_base;\n"
      "    function new(string name = \"\");\n"
      "    endfunction : new\n"
      "  endclass\n"
      "  class sb_item extends sb_base;\n"
      "    `SB_OBJ_NEW\n"
      "  endclass\n"
      "  class sb_cfg extends sb_base;\n"
      "    `SB_NAMED_NEW(sb_cfg)\n"
      "  endclass\n"
      "endpackage\n";
  Fixture fx;
  const world::World w = fx.build({{"/ws/sb_pkg.sv", pkg}});
  const FileId file = fx.file("/ws/sb_pkg.sv");
  // The backquote in front of the name makes the search skip the definitions, where the name
  // follows `define` and a space. Two bytes on, the cursor is inside the macro's name.
  for (const char* use : {"`SB_OBJ_NEW\n", "`SB_NAMED_NEW(sb_cfg)"}) {
    const auto offset = static_cast<std::uint32_t>(pkg.find(use) + 2);
    const std::vector<ide::Location> found = definition(w, file, offset);
    ASSERT_EQ(found.size(), 1u) << use;
    EXPECT_EQ(found.front().range.start.line, std::string_view(use).starts_with("`SB_OBJ") ? 0u : 1u) << use;
    const auto h = hover::hover(w, file, offset);
    ASSERT_TRUE(h) << use;
    EXPECT_NE(h->text.find("`define"), std::string::npos) << h->text;
  }
  // The label written in the source still leads to its function.
  const auto label = static_cast<std::uint32_t>(pkg.find("    endfunction : new") + 19);
  // The search text has four spaces before `endfunction`, which only the written label has; the 19
  // bytes are 4, 11 and 3 to reach `new`, and one more to be inside it.
  const std::vector<ide::Location> own = definition(w, file, label);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own.front().range.start.line, 4u);
}

// Method bodies in a file of their own, and a class file that two packages
// include: the labels of each body and of each copy are found, and nothing
// else of the same name.
TEST(EndLabelSites, BodiesInTheirOwnFileAndAClassReadTwice) {
  const std::string cls =
      "class pool;\n"
      "  extern function void fill();\n"
      "  extern task drain();\n"
      "endclass : pool\n";
  // `fill` is also called from `drain`, so it has a use here besides its body's name and its
  // label.
  const std::string bodies =
      "function void pool::fill();\n"
      "endfunction : fill\n"
      "task pool::drain();\n"
      "  fill();\n"
      "endtask : drain\n";
  const std::string pkgs =
      "package a_pkg;\n"
      "  `include \"pool.svh\"\n"
      "  `include \"pool_impl.svh\"\n"
      "endpackage : a_pkg\n";
  // This package reads the same two files again and adds a class with its own `fill` and label,
  // plus a class whose name begins with `drain`. None of these may appear among the sites of
  // `pool`.
  const std::string other =
      "package b_pkg;\n"
      "  `include \"pool.svh\"\n"
      "  `include \"pool_impl.svh\"\n"
      "  class drain_log;\n"
      "    function void fill();\n"
      "    endfunction : fill\n"
      "  endclass : drain_log\n"
      "endpackage : b_pkg\n";
  Fixture fx;
  const world::World w = fx.build({{"/ws/pool.svh", cls, 0, false},
                                   {"/ws/pool_impl.svh", bodies, 0, false},
                                   {"/ws/a_pkg.sv", pkgs},
                                   {"/ws/b_pkg.sv", other}});
  // The file id is kept in each pair, since equal offsets in two files are different sites.
  // Duplicates are not removed, so a site that both packages read must be returned just once for
  // the comparison to hold.
  const auto sites = [&](const char* path, const std::string& text, std::string_view needle) {
    std::vector<std::pair<FileId, std::uint32_t>> out;
    for (const Span& s : find_references(w, fx.file(path), static_cast<std::uint32_t>(text.find(needle)), true))
      out.emplace_back(s.file, s.start);
    std::sort(out.begin(), out.end());
    return out;
  };
  const FileId c = fx.file("/ws/pool.svh");
  const FileId b = fx.file("/ws/pool_impl.svh");
  const auto pos = [](const std::string& text, std::string_view needle, std::size_t skip = 0) {
    return static_cast<std::uint32_t>(text.find(needle) + skip);
  };
  using Sites = std::vector<std::pair<FileId, std::uint32_t>>;
  // In order: the prototype, the body's name, the body's label and the call in `drain`. The needle
  // `: fill` cannot match `pool::fill`, which has no space after the colons.
  Sites fill = {{c, pos(cls, "fill")},
                {b, pos(bodies, "fill")},
                {b, pos(bodies, ": fill", 2)},
                {b, pos(bodies, "fill();\nendtask")}};
  std::sort(fill.begin(), fill.end());
  EXPECT_EQ(sites("/ws/pool.svh", cls, "fill"), fill);
  // Asked from the body rather than the prototype, and the answer still includes the prototype in
  // the class file.
  Sites drain = {{c, pos(cls, "drain")}, {b, pos(bodies, "drain")}, {b, pos(bodies, ": drain", 2)}};
  std::sort(drain.begin(), drain.end());
  EXPECT_EQ(sites("/ws/pool_impl.svh", bodies, "drain"), drain);
  // The class header, its end label and the prefix of each of the two bodies.
  Sites pool = {{c, pos(cls, "pool")}, {c, pos(cls, ": pool", 2)}, {b, pos(bodies, "pool")},
                {b, pos(bodies, "pool::drain")}};
  std::sort(pool.begin(), pool.end());
  EXPECT_EQ(sites("/ws/pool.svh", cls, "pool"), pool);
}

TEST(EndLabelProblems, ALabelThatDoesNotRepeatTheNameIsAnError) {
  Fixture fx;
  const world::World w = fx.build({{"/ws/m.sv",
                                    "module new_m;\n"
                                    "  initial begin : run\n"
                                    "  end : walk\n"
                                    "endmodule : old_m\n"
                                    "class c;\n"
                                    "  function void f();\n"
                                    "  endfunction : f\n"
                                    "endclass : c\n"}});
  const std::vector<Problem> problems = diagnostics::file_problems(w, fx.file("/ws/m.sv"), true);
  std::vector<std::pair<std::string, Severity>> got;
  for (const Problem& p : problems) got.emplace_back(p.message, p.severity);
  // The messages are compared unsorted, with the inner block before the module that encloses it.
  // The matching labels of `f` and `c` add nothing to the list.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Severity>>{
                     {"the end label `walk` does not match the name `run`", Severity::Error},
                     {"the end label `old_m` does not match the name `new_m`", Severity::Error}}));
}

}  // namespace
}  // namespace zandrel::nav
