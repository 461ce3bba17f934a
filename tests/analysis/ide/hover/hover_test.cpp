// Hover: declaration texts and the context line, doc and trailing comments,
// source headers, macro hovers with their expansion section, includes and
// system tasks, tried through the one entry point where it matters.
#include "analysis/ide/hover/hover.h"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>

#include "analysis/ide/diagnostics/fixture.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::hover {
namespace {

using diagnostics::testing::Fixture;

// Line numbers matter: the context lines name them.
const char* const kClasses =
    "package p;\n"                                                  // 1
    "  class B;\n"                                                  // 2
    "    virtual function void f(int a);\n"                         // 3
    "    endfunction\n"                                             // 4
    "    function new();\n"                                         // 5
    "    endfunction\n"                                             // 6
    "  endclass\n"                                                  // 7
    "  /**\n"                                                       // 8
    "   * A class derived from B.\n"                                // 9
    "   * Second line.\n"                                           // 10
    "   */\n"                                                       // 11
    "  class C extends B;\n"                                        // 12
    "    local static function int count(int a);\n"                 // 13
    "    endfunction\n"                                             // 14
    "    extern function void f(int f);\n"                          // 15
    "    function new();\n"                                         // 16
    "      super.new();\n"                                          // 17
    "    endfunction\n"                                             // 18
    "    function void g(input int a = 1);\n"                       // 19
    "    endfunction\n"                                             // 20
    "  endclass\n"                                                  // 21
    "  function void C::f(int f);\n"                                // 22
    "  endfunction\n"                                               // 23
    "  typedef class D;\n"                                          // 24
    "  localparam X = 2;\n"                                         // 25
    "  parameter int W = 8;\n"                                      // 26
    "endpackage\n";                                                 // 27

// Line numbers count here too: the tests expect "top.sv:3" for the module keyword and "top.sv:10"
// for the line that holds both first and second. The semicolon inside the comment on clk is
// deliberate input, since a header scan that stopped there would lose the port q.
const char* const kModule =
    "/// A small block.\n"
    "//! Second mark style.\n"
    "module top #(parameter type T = int, parameter int N = 2) (\n"
    "  input logic clk, // the clock; not a header end\n"
    "  output logic [N-1:0] q\n"
    ");\n"
    "  wire n;\n"
    "  logic v;\n"
    "  // Above the pair.\n"
    "  logic first; logic second; // the second one\n"
    "\n"
    "  // Separated by a blank line.\n"
    "\n"
    "  logic lonely;\n"
    "  genvar g;\n"
    "  typedef enum { IDLE, BUSY = 3 } state_t;\n"
    "endmodule\n";

// The first item named `name` (of kind `kind` when given) in the unit.
ast::ItemId hover_item_named(const world::World& w, world::UnitId unit, std::string_view name,
                      std::optional<ast::ItemKind> kind = std::nullopt, std::size_t nth = 0) {
  // The list is searched in item order, so nth counts declarations from zero as the unit's tree
  // stores them, not only those of one scope.
  const auto& items = world::unit(w, unit).ast->items;
  // The order of the conditions matters: nth is decremented only once name and kind have both
  // matched, so items of another kind don't use up the count. With nth 2, the first two matches
  // lower it to 0 and the third is returned.
  for (ast::ItemId i = 0; i < items.size(); ++i)
    if (items[i].name == name && (!kind || items[i].kind == *kind) && nth-- == 0) return i;
  // A function that returns a value can't use the fatal ASSERT macros, so a miss is recorded as a
  // failure and the caller goes on with item 0. Further mismatches after this message are usually
  // just its consequence.
  ADD_FAILURE() << "no item " << name;
  return 0;
}

// The byte offset of the `nth` occurrence of `needle` in the file's text.
std::uint32_t hover_offset_of(const world::World& w, FileId file, std::string_view needle, std::size_t nth = 0) {
  const std::string& text = *world::source_file(w, file)->text;
  // Each further search starts one byte after the last hit, so overlapping occurrences count
  // separately. The loop also ends when nothing more is found, which keeps npos + 1 from wrapping
  // to 0 and starting over.
  std::size_t at = text.find(needle);
  while (nth-- > 0 && at != std::string::npos) at = text.find(needle, at + 1);
  EXPECT_NE(at, std::string::npos) << needle;
  return static_cast<std::uint32_t>(at);
}

// The tests address units by number: 1 is c.sv and 2 is top.sv, in the order given to build, while
// unit 0 is the built-in one. Swapping or inserting files in SetUp would shift the numbers in the
// case tables.
class HoverTest : public ::testing::Test {
 protected:
  void SetUp() override { w_ = f_.build({{"/ws/c.sv", kClasses}, {"/ws/top.sv", kModule}}); }
  Fixture f_;
  world::World w_;
};

TEST_F(HoverTest, DeclarationTexts) {
  using K = ast::ItemKind;
  struct Case {
    world::UnitId unit;
    std::string_view name;
    // The kind separates items that share a name: in c.sv, "f" is a function and also an argument
    // of that function, and only the kind keeps the argument out of the count.
    std::optional<K> kind;
    // Counted over the whole unit. For the argument "a", 0 belongs to B::f, 1 to count and 2 to g,
    // the only one with a default value. For the function "f", 0 is the method of B, 1 the extern
    // prototype in C and 2 the body written outside the class.
    std::size_t nth;
    std::string want;
  };
  const Case cases[] = {
      {2, "n", K::Net, 0, "wire n"},
      {2, "v", K::Variable, 0, "logic v"},
      {1, "a", K::Argument, 2, "input int a = 1"},
      {1, "W", K::Parameter, 0, "parameter int W = 8"},
      {1, "X", K::Localparam, 0, "localparam X = 2"},
      {2, "T", K::TypeParameter, 0, "parameter type T = int"},
      {1, "D", K::Typedef, 0, "typedef class D"},
      {2, "g", K::Genvar, 0, "genvar g"},
      {2, "BUSY", K::EnumItem, 0, "BUSY = 3"},
      {2, "IDLE", K::EnumItem, 0, "IDLE"},
      {2, "clk", K::Port, 0, "input logic clk"},
      {1, "count", K::Function, 0, "local static function int C::count(int a)"},
      // The out-of-block body names its class once, whatever its arguments.
      {1, "f", K::Function, 2, "function void C::f(int f)"},
      {1, "f", K::Function, 0, "virtual function void B::f(int a)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(declaration_text(w_, c.unit, hover_item_named(w_, c.unit, c.name, c.kind, c.nth)), c.want) << c.name;
}

TEST_F(HoverTest, DeclarationHoverOfAClass) {
  EXPECT_EQ(declaration_hover(w_, 1, hover_item_named(w_, 1, "C", ast::ItemKind::Class)),
            "```systemverilog\nclass C extends B\n```\n\n"
            "package `p` \u00B7 extends `p::B` \u00B7 *c.sv:12*\n\n"
            "---\n\nA class derived from B.\nSecond line.");
}

TEST_F(HoverTest, OverridesAreNamedExceptForConstructors) {
  // This body stands at package level, yet its context line must name the class C and its override
  // must be found through the base of C, just as for the prototype inside the class.
  const std::string body = declaration_hover(w_, 1, hover_item_named(w_, 1, "f", ast::ItemKind::Function, 2));
  EXPECT_TRUE(body.starts_with("```systemverilog\nfunction void C::f(int f)\n```\n\nclass `p::C` \u00B7 *c.sv:22*"))
      << body;
  EXPECT_TRUE(body.ends_with("\n\nOverrides `p::B::f`")) << body;
  const std::string prototype = declaration_hover(w_, 1, hover_item_named(w_, 1, "f", ast::ItemKind::Function, 1));
  EXPECT_TRUE(prototype.ends_with("\n\nOverrides `p::B::f`")) << prototype;
  // Both constructors are tried: 0 is that of B, 1 that of C. The second is the telling one,
  // because B also declares a "new" and a plain search of the base class by name would report it
  // as overridden.
  for (const std::size_t nth : {0, 1}) {
    const std::string ctor = declaration_hover(w_, 1, hover_item_named(w_, 1, "new", ast::ItemKind::Function, nth));
    EXPECT_EQ(ctor.find("Overrides"), std::string::npos) << ctor;
  }
  // B extends nothing, so even a virtual method has no override line here.
  const std::string base = declaration_hover(w_, 1, hover_item_named(w_, 1, "f", ast::ItemKind::Function, 0));
  EXPECT_EQ(base.find("Overrides"), std::string::npos) << base;
}

TEST_F(HoverTest, ModuleHeaderAndComments) {
  // The comment after clk is dropped but the comma before it stays, and the header ends at ")"
  // without its semicolon. A module at the top level has no enclosing scope, so the context line
  // holds the location alone.
  EXPECT_EQ(declaration_hover(w_, 2, hover_item_named(w_, 2, "top", ast::ItemKind::Module)),
            "```systemverilog\n"
            "module top #(parameter type T = int, parameter int N = 2) (\n"
            "  input logic clk,\n"
            "  output logic [N-1:0] q\n"
            ")\n```\n\n*top.sv:3*\n\n---\n\nA small block.\nSecond mark style.");
  const FileId top = f_.file("/ws/top.sv");
  struct Case {
    std::string_view name;
    std::optional<std::string> doc;
    std::optional<std::string> trailing;
  };
  const Case cases[] = {
      {"first", "Above the pair.", "the second one"},
      // A declaration after another on its line has no doc comment.
      {"second", std::nullopt, "the second one"},
      // A blank line ends the run of line comments.
      {"lonely", std::nullopt, std::nullopt},
      {"v", std::nullopt, std::nullopt},
  };
  // The two lookups start from different ends: the doc comment is sought backwards from the start
  // of the declaration, the trailing one forwards from the end of the name. That is why "first"
  // still gets the comment at the end of its line, although another declaration stands between.
  for (const Case& c : cases) {
    const ast::Item& item = world::item(w_, 2, hover_item_named(w_, 2, c.name));
    EXPECT_EQ(doc_comment(w_, top, item.span.start), c.doc) << c.name;
    EXPECT_EQ(trailing_comment(w_, top, item.name_span.end), c.trailing) << c.name;
  }
  // Without a doc comment, the trailing comment takes its place below the rule.
  const std::string second = declaration_hover(w_, 2, hover_item_named(w_, 2, "second"));
  EXPECT_EQ(second, "```systemverilog\nlogic second\n```\n\nmodule `top` \u00B7 *top.sv:10*\n\n---\n\nthe second one");
}

TEST(HoverHeader, CutToTwentyFiveLinesBeforeCleaning) {
  Fixture f;
  std::string big = "class big #(\n";
  // The comma stands before each comment, so it must survive when the comment is removed.
  for (int i = 0; i < 30; ++i) big += fmt::format("  int P{} = {}, // parameter {}\n", i, i, i);
  big += "  int LAST = 0\n);\nendclass\n";
  const world::World w = f.build({{"/ws/big.sv", big}});
  std::string want = "class big #(";
  // The opening line and P0 to P23 make 25 lines. P24 and everything after it, the closing
  // parenthesis included, are replaced by the indented dots.
  for (int i = 0; i < 24; ++i) want += fmt::format("\n  int P{} = {},", i, i);
  want += "\n  ...";
  EXPECT_EQ(declaration_text(w, 1, hover_item_named(w, 1, "big", ast::ItemKind::Class)), want);
}

TEST(HoverHeader, CleanHeader) {
  // The first case joins several rules: blanks and the carriage return at a line's end go, a line
  // holding only a comment vanishes instead of leaving an empty one, and the final semicolon is
  // cut. The second shows that empty lines at both ends go while the indentation of the first kept
  // line stays.
  const std::pair<std::string, std::string> cases[] = {
      {"module m (  \r\n  // only a comment\n  input a // tail\n);", "module m (\n  input a\n);"},
      {"\n\n  class c  \n\n", "  class c"},
      {"a//b//c", "a"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(clean_header(text), want) << text;
}

TEST(HoverDocComment, MarksOfEachStyle) {
  // Just one blank after the mark belongs to it: three blanks after "///" leave two in the result.
  // Extra mark characters, as in "//!!" and "////", are removed with the mark. A comment that
  // shares its line with code is not a doc comment, and one with no text gives none rather than an
  // empty string.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/** One line. */\nint x;\n", "One line."},
      {"/*\n  plain block\n  two\n*/\nint x;\n", "plain block\ntwo"},
      {"/// three\n///   keeps inner blanks\nint x;\n", "three\n  keeps inner blanks"},
      {"//!! shouts\n//// four\nint x;\n", "shouts\nfour"},
      {"int y; // not above\nint x;\n", std::nullopt},
      {"int x;\n", std::nullopt},
      {"//\n//\nint x;\n", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // Every case builds its own fixture, so the same path can hold a different text each time.
    Fixture f;
    const world::World w = f.build({{"/ws/d.sv", text}});
    const FileId file = f.file("/ws/d.sv");
    EXPECT_EQ(doc_comment(w, file, hover_offset_of(w, file, "int x")), want) << text;
  }
}

TEST(HoverExpansionSection, CutOnlyWhenCharactersAreDropped) {
  const auto section = [](const std::string& shown) {
    return "\n\n**Expansion**\n```systemverilog\n" + shown + "\n```";
  };
  std::string accents;
  for (int i = 0; i < 1200; ++i) accents += "\u00E9";
  // Each of these characters takes two bytes in UTF-8, so 1,995 of them are 3,990 bytes. That is
  // fewer than 2,000 characters, yet the text is cut: the size limit looks at bytes, and the cut
  // then keeps 1,990 characters. With 1,200 characters the byte limit is passed too, but all of
  // them fit within the 1,990, so no dots are added.
  std::string long_accents;
  for (int i = 0; i < 1995; ++i) long_accents += "\u00E9";
  EXPECT_EQ(expansion_section(std::string(2000, 'a')), section(std::string(2000, 'a')));
  EXPECT_EQ(expansion_section(std::string(2001, 'a')), section(std::string(1990, 'a') + "..."));
  // 2,400 bytes but only 1,200 characters: nothing is dropped.
  EXPECT_EQ(expansion_section(accents), section(accents));
  // The substring is counted in bytes, hence twice 1,990; an odd count would split a character.
  EXPECT_EQ(expansion_section(long_accents), section(long_accents.substr(0, 1990 * 2) + "..."));
}

TEST(HoverMacros, DefinitionsOfEachOrigin) {
  // A macro made from a name and a value has no source file, so its hover ends with the origin
  // sentence where others show a file and line.
  const MacroDefPtr command_line = std::make_shared<const MacroDef>(preproc::predefine("SIM_FAST", "1"));
  Fixture f;
  const world::World w = f.build({{"/ws/d.sv", "int x;\n"}});
  EXPECT_EQ(macro_hover(w, *command_line),
            "```systemverilog\n`define SIM_FAST 1\n```\n\nDefined on the command line (+define+)");
  // A long body keeps its first 30 lines, continuation backslashes removed.
  std::string body;
  std::string shown;
  for (int i = 0; i < 35; ++i) {
    body += fmt::format("x{} = {}; \\\n", i, i);
    // Only the backslash goes; the blank before it and the line feed after it stay. The dots
    // therefore stand on a line of their own after x29.
    if (i < 30) shown += fmt::format("x{} = {}; \n", i, i);
  }
  body += "done;";
  const MacroDefPtr long_body = std::make_shared<const MacroDef>(preproc::predefine("LONG", body));
  EXPECT_EQ(macro_hover(w, *long_body),
            "```systemverilog\n`define LONG " + shown + "...\n```\n\nDefined on the command line (+define+)");
  // The loop relies on each simulator macro having a doc text, since the optional is dereferenced
  // directly.
  for (const MacroDefPtr& def : preproc::simulator_macros()) {
    const std::string text = macro_hover(w, *def);
    EXPECT_TRUE(text.ends_with(std::string(*preproc::predefined_macro_doc(*def)))) << text;
  }
}

TEST(HoverMacros, UseShowsDefinitionDocAndExpansion) {
  const char* const text =
      "// Counts and prints one error.\n"
      "`define err(ID, MSG) \\\n"
      "  begin \\\n"
      "    errors++; \\\n"
      "    $display(\"%s: %s\", ID, MSG); \\\n"
      "  end\n"
      "module m;\n"
      "  int errors;\n"
      "  initial `err(\"ID\", \"boom\")\n"
      "endmodule\n";
  Fixture f;
  const world::World w = f.build({{"/ws/m.sv", text}});
  const FileId file = f.file("/ws/m.sv");
  // The definition keeps the line breaks and indentation of its source, apart from the blanks and
  // the continuation before "begin". The expansion below is laid out anew, one statement a line,
  // so the two differ although they come from the same body.
  const std::string definition =
      "```systemverilog\n`define err(ID, MSG) begin \n    errors++; \n    $display(\"%s: %s\", ID, MSG); \n  end\n"
      "```\n\n*m.sv:2*\n\nCounts and prints one error.";
  // The needle includes the backquote, which the definition doesn't have directly before the name,
  // so it finds the use. Two bytes further is inside the name, while the span expected below still
  // starts at the backquote.
  const auto use = hover(w, file, hover_offset_of(w, file, "`err(") + 2);
  ASSERT_TRUE(use);
  EXPECT_EQ(use->text, definition +
                           "\n\n**Expansion**\n```systemverilog\nbegin\n  errors++;\n"
                           "  $display(\"%s: %s\", \"ID\", \"boom\");\nend\n```");
  EXPECT_EQ(use->span.start, hover_offset_of(w, file, "`err("));
  // The definition's own name shows no expansion.
  const auto site = hover(w, file, hover_offset_of(w, file, "err(ID"));
  ASSERT_TRUE(site);
  EXPECT_EQ(site->text, definition);
}

TEST(HoverEntry, SystemTasksIncludesAndNothing) {
  const char* const text =
      "`include \"defs.svh\"\n"
      "`include \"nowhere.svh\"\n"
      "module m;\n"
      "  initial begin $display(\"x\"); $root.m.x = 1; $unit::y = 2; end\n"
      "endmodule\n";
  Fixture f;
  // The header is put in the store before the build and isn't passed as a file to compile, so it
  // can be reached only through the include.
  f.store->set_text("/ws/defs.svh", std::make_shared<const std::string>("// nothing\n"), 1);
  const world::World w = f.build({{"/ws/m.sv", text}});
  const FileId file = f.file("/ws/m.sv");
  const std::string task =
      "`$display`\n\nA system task or function: built into the simulator, or added by a PLI/VPI library. "
      "Zandrel does not check its arguments.";
  const std::uint32_t display = hover_offset_of(w, file, "$display");
  // The name is eight bytes long, so the last position lies just behind it, on the parenthesis,
  // and must still find the task.
  for (const std::uint32_t at : {display, display + 3, display + 8}) {
    const auto h = hover(w, file, at);
    ASSERT_TRUE(h) << at;
    EXPECT_EQ(h->text, task);
    EXPECT_EQ(h->span.start, display);
  }
  // $root and $unit look like system tasks but name scopes, so they must not get the text about
  // tasks.
  EXPECT_EQ(hover(w, file, hover_offset_of(w, file, "$root") + 1), std::nullopt);
  EXPECT_EQ(hover(w, file, hover_offset_of(w, file, "$unit") + 1), std::nullopt);

  const auto found = hover(w, file, hover_offset_of(w, file, "defs"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->text, "`` `include \"defs.svh\" `` reads `/ws/defs.svh`\n\nFound in the folder of the including file.");
  const auto missing = hover(w, file, hover_offset_of(w, file, "nowhere"));
  ASSERT_TRUE(missing);
  // Just the two ends are compared, which leaves the list of searched folders between them open.
  EXPECT_TRUE(missing->text.starts_with("`` `include \"nowhere.svh\" ``: not found: looked in ")) << missing->text;
  EXPECT_TRUE(missing->text.ends_with(".")) << missing->text;
}

TEST(HoverEntry, BuiltInDeclarations) {
  Fixture f;
  const world::World w = f.build({{"/ws/d.sv", "int x;\n"}});
  // Unit 0 is the built-in unit. Its declarations show "built-in" where others show file and line.
  const std::string text = declaration_hover(w, 0, hover_item_named(w, 0, "semaphore", ast::ItemKind::Class));
  EXPECT_TRUE(text.starts_with("```systemverilog\nclass semaphore\n```\n\npackage `std` \u00B7 built-in")) << text;
}

// The fence is one backtick longer than the longest run inside: a run of two needs three, a single
// one needs two. Blanks then keep the content apart from the fence. A carriage return and a line
// feed each become a blank, so a Windows line break gives two.
TEST(CodeSpan, FenceLongerThanAnyBacktickRun) {
  EXPECT_EQ(code_span("a.b"), "`a.b`");
  EXPECT_EQ(code_span("x``y"), "``` x``y ```");
  EXPECT_EQ(code_span("`"), "`` ` ``");
  EXPECT_EQ(code_span("l1\r\nl2"), "`l1  l2`");
}

}  // namespace
}  // namespace zandrel::hover
