// Macro expansion for hover: the definition in force at the use, one level
// against every level, stale spans, the settings of the unit's invocation,
// and the one-statement-a-line layout with its limits.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "analysis/ide/hover/hover.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/loaded_folder.h"

namespace zandrel::hover {
namespace {

using diagnostics::testing::Fixture;

// A reporting package in the style of a verification library: a message
// macro redefined half-way, a wrapper that uses another macro, and a use of a
// macro that is defined only after it.
const char* const kReportPkg =
    "`define REPORT_ID \"cfg\"\n"
    "`define msg_info(MSG) $display(\"%s: %s\", `REPORT_ID, MSG);\n"
    "`define msg_fatal(MSG) begin `msg_info(MSG) $finish; end\n"
    "package report_pkg;\n"
    "  function void start();\n"
    "    `msg_info(\"start\")\n"
    "    `msg_fatal(\"stop\")\n"
    "    `late_macro\n"
    "  endfunction\n"
    "`define msg_info(MSG) $error(MSG);\n"
    "`define late_macro $stop;\n"
    "  function void finish();\n"
    "    `msg_info(\"done\")\n"
    "  endfunction\n"
    "endpackage\n";

// The index of the first use of `name` in the unit's list.
std::uint32_t hover_use_index(const world::World& w, world::UnitId unit, std::string_view name, std::size_t nth = 0) {
  const auto& uses = world::unit(w, unit).macro_uses;
  for (std::uint32_t i = 0; i < uses.size(); ++i)
    if (uses[i].name == name && nth-- == 0) return i;
  ADD_FAILURE() << "no use of " << name;
  return 0;
}

TEST(HoverExpansion, DefinitionInForceAtTheUseAndLevels) {
  Fixture f;
  const world::World w = f.build({{"/ws/report_pkg.sv", kReportPkg}});
  struct Case {
    std::string_view macro;
    std::size_t nth;
    std::uint32_t levels;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // The use before the redefinition keeps the first definition; the
      // nested `REPORT_ID is written back at one level.
      {"msg_info", 0, 1, "$display(\"%s: %s\", `REPORT_ID, \"start\");"},
      {"msg_info", 0, 128, "$display(\"%s: %s\", \"cfg\", \"start\");"},
      // The later use expands the redefinition.
      {"msg_info", 1, 1, "$error(\"done\");"},
      // One level writes the inner use back with its arguments; every level
      // expands it with the definition the unit's table left (the later one).
      {"msg_fatal", 0, 1, "begin\n  `msg_info(\"stop\") $finish;\nend"},
      {"msg_fatal", 0, 128, "begin\n  $error(\"stop\");\n  $finish;\nend"},
      // Levels beyond the preprocessor's limit are capped, not refused.
      {"msg_fatal", 0, 100000, "begin\n  $error(\"stop\");\n  $finish;\nend"},
      // Undefined at the use, defined later: the preprocessor produced
      // nothing there, so neither does the expansion.
      {"late_macro", 0, 1, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_macro_use(w, 1, hover_use_index(w, 1, c.macro, c.nth), c.levels), c.want)
        << c.macro << " #" << c.nth << " levels " << c.levels;
  EXPECT_EQ(expand_macro_use(w, 1, static_cast<std::uint32_t>(world::unit(w, 1).macro_uses.size()), 1), std::nullopt);
}

TEST(HoverExpansion, UseSpanThatNoLongerFitsTheTextGivesNone) {
  Fixture f;
  world::World w = f.build({{"/ws/report_pkg.sv", kReportPkg}});
  const std::uint32_t index = hover_use_index(w, 1, "msg_info");
  const std::size_t size = world::source_file(w, f.file("/ws/report_pkg.sv"))->text->size();
  ASSERT_TRUE(expand_macro_use(w, 1, index, 1));

  const auto with_span = [&](std::uint32_t start, std::uint32_t end) {
    world::Unit changed = world::unit(w, 1);
    changed.macro_uses[index].use_span.start = start;
    changed.macro_uses[index].use_span.end = end;
    world::World copy = world::plain_copy(w);
    copy.units[1] = std::make_shared<const world::Unit>(std::move(changed));
    return expand_macro_use(copy, 1, index, 1);
  };
  const Span use = world::unit(w, 1).macro_uses[index].use_span;
  EXPECT_EQ(with_span(use.start, static_cast<std::uint32_t>(size + 1)), std::nullopt);
  EXPECT_EQ(with_span(use.end, use.start), std::nullopt);
}

TEST(HoverExpansion, InvocationOutsideTheProjectUsesEmptySettings) {
  // The macro includes a header that only the invocation's include
  // directory holds.
  const std::string top =
      "`define FIELDS `include \"fields.svh\"\n"
      "class item;\n"
      "  `FIELDS\n"
      "endclass\n";
  const auto expansion_with_invocation = [&](std::int64_t invocation) {
    Fixture f;
    f.store->set_text("/ws/inc/fields.svh", std::make_shared<const std::string>("rand int data;\n"), 1);
    world::World w = f.build({{"/ws/item.sv", top}});
    auto loaded = std::make_shared<world::LoadedProject>(*w.project);
    loaded->settings.front().include_dirs = {"/ws/inc"};
    w.project = loaded;
    world::Unit changed = world::unit(w, 1);
    changed.invocation = invocation;
    w.units[1] = std::make_shared<const world::Unit>(std::move(changed));
    return expand_macro_use(w, 1, hover_use_index(w, 1, "FIELDS"), 128);
  };
  EXPECT_EQ(expansion_with_invocation(0), "rand int data;");
  EXPECT_EQ(expansion_with_invocation(3), "");
  EXPECT_EQ(expansion_with_invocation(-1), "");
}

TEST(HoverExpansion, RequestFindsTheUseUnderThePosition) {
  Fixture f;
  const std::string text = kReportPkg;
  const world::World w = f.build({{"/ws/report_pkg.sv", text}});
  const FileId file = f.file("/ws/report_pkg.sv");
  const std::uint32_t use = static_cast<std::uint32_t>(text.find("`msg_fatal(\"stop\")"));
  const std::uint32_t end = use + static_cast<std::uint32_t>(std::string_view("`msg_fatal(\"stop\")").size());
  const std::string one = "begin\n  `msg_info(\"stop\") $finish;\nend";
  const std::string every = "begin\n  $error(\"stop\");\n  $finish;\nend";
  EXPECT_EQ(expand_macro(w, file, use, 1), one) << "on the backquote";
  EXPECT_EQ(expand_macro(w, file, use + 5, 1), one) << "inside the name";
  EXPECT_EQ(expand_macro(w, file, end - 1, 1), one) << "on the closing parenthesis";
  EXPECT_EQ(expand_macro(w, file, end, 1), one) << "the end of the span counts";
  EXPECT_EQ(expand_macro(w, file, end + 1, 1), std::nullopt) << "one past the end";
  EXPECT_EQ(expand_macro(w, file, static_cast<std::uint32_t>(text.find("function void start")), 1), std::nullopt);
  // Every level: -1, 128 and anything above give the same text.
  for (const std::int64_t depth : {std::int64_t{-1}, std::int64_t{128}, std::int64_t{1000}, std::int64_t{-7}})
    EXPECT_EQ(expand_macro(w, file, use, depth), every) << depth;
  // A use with no definition in force answers none.
  EXPECT_EQ(expand_macro(w, file, static_cast<std::uint32_t>(text.find("`late_macro")), 1), std::nullopt);
}

TEST(HoverExpansion, RequestTakesTheFirstUnitOfTheFile) {
  // A shared header read by two testbenches that define its message macro
  // each in their own way.
  Fixture f;
  const std::string header =
      "function void note();\n"
      "  `note_msg(\"hi\")\n"
      "endfunction\n";
  const world::World built = f.build({
      {"/ws/common/note.svh", header, 0, false},
      {"/ws/tb_a.sv", "`define note_msg(M) $display(M);\npackage a_pkg;\n`include \"common/note.svh\"\nendpackage\n"},
      {"/ws/tb_b.sv", "`define note_msg(M) $info(M);\npackage b_pkg;\n`include \"common/note.svh\"\nendpackage\n"},
  });
  const FileId file = f.file("/ws/common/note.svh");
  const auto offset = static_cast<std::uint32_t>(header.find("`note_msg"));
  ASSERT_EQ(world::units_of_file(built, file), (std::vector<world::UnitId>{1, 2}));
  EXPECT_EQ(expand_macro(built, file, offset, 1), "$display(\"hi\");");

  world::World chosen = built;
  chosen.contexts = std::make_shared<world::CompileContexts>();
  chosen.contexts->chosen[file] = 2;
  EXPECT_EQ(expand_macro(chosen, file, offset, 1), "$info(\"hi\");");
}

TEST(HoverExpansion, EveryUseOfTheExampleTestbenchExpandsFully) {
  const std::string root = std::filesystem::canonical(ZANDREL_FIXTURES "/../../examples/fifo").string();
  auto store = std::make_shared<vfs::Vfs>();
  const world::World w = ide::testing::build_folder(root, store);
  const FileId pkg = *store->lookup(root + "/tb/fifo_tb_pkg.sv");
  std::size_t expanded = 0;
  for (const world::UnitId unit : world::units_of_file(w, pkg)) {
    for (const preproc::MacroUse& use : world::unit(w, unit).macro_uses) {
      if (use.use_span.file != pkg) continue;
      const std::optional<std::string> text = expand_macro(w, pkg, use.use_span.start, -1);
      if (!use.definition) continue;
      ASSERT_TRUE(text) << use.name.view();
      EXPECT_LE(text->size(), kMaxExpansionText);
      EXPECT_EQ(text->find('`'), std::string::npos) << *text;
      ++expanded;
    }
  }
  EXPECT_GE(expanded, 8u);
}

TEST(HoverExpansion, LayoutOneStatementALine) {
  const std::string deep = [] {
    std::string text;
    for (int i = 0; i < 25; ++i) text += "begin ";
    text += "x = 1;";
    for (int i = 0; i < 25; ++i) text += " end";
    return text;
  }();
  const std::pair<std::string, std::string> cases[] = {
      {"begin a = 1; b = 2; end", "begin\n  a = 1;\n  b = 2;\nend"},
      {"fork a(); b(); join_none c = 1;", "fork\n  a();\n  b();\njoin_none c = 1;"},
      {"if (x) begin y = 1; end else begin y = 2; end",
       "if (x) begin\n  y = 1;\nend else begin\n  y = 2;\nend"},
      // Unbalanced end words never take the depth below zero.
      {"end end a;", "end\nend a;"},
      // Two blanks in a row keep an empty word; trailing blanks go.
      {"a  b;   ", "a  b;"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(format_expansion(text), want) << text;

  // 25 nested blocks: the innermost statement is indented by 20 levels.
  const std::string laid = format_expansion(deep);
  EXPECT_NE(laid.find("\n" + std::string(40, ' ') + "x = 1;\n"), std::string::npos);
  EXPECT_EQ(laid.find(std::string(41, ' ')), std::string::npos);
  EXPECT_TRUE(laid.ends_with("\nend"));
}

TEST(HoverExpansion, LayoutStopsAtTheWordThatWouldPassTheLimit) {
  // Words of ten bytes, one a line of eleven: after 9091 lines the output
  // holds 100,001 bytes and no further word is taken.
  std::string text;
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    const std::string word = fmt::format("w{:08};", i);
    text += word + " ";
    if (i < 9091) want += word + "\n";
  }
  want.pop_back();
  EXPECT_EQ(format_expansion(text), want);
}

}  // namespace
}  // namespace zandrel::hover
