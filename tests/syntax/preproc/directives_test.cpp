#include <cctype>
#include <cstring>
#include <utility>

#include <gtest/gtest.h>

#include "base/threads.h"
#include "syntax/preproc/helpers.h"
#include "syntax/preproc/state.h"

namespace zandrel::preproc {
namespace {

using test::Strings;
using test::table_of;
using test::texts;
using test::Unit;

Strings formal_names(const MacroDef& def) {
  Strings out;
  for (const auto& p : *def.params) out.push_back(p.name.str());
  return out;
}

TEST(PreprocDefine, ObjectAndFunctionLikeMacros) {
  Unit u;
  Preprocessed p = u.run("`define M (x)\n`define F(x) x\n`define E() 1\nafter");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), Strings{"after"});
  ASSERT_EQ(p.defines.size(), 3u);
  const MacroDef& m = *p.defines[0];
  EXPECT_FALSE(m.params);  // a "(" after a blank belongs to the body
  EXPECT_EQ(texts(m.body), (Strings{"(", "x", ")"}));
  EXPECT_EQ(m.text, "(x)");
  EXPECT_EQ(m.site, (Span{0, 8, 9}));
  EXPECT_EQ(formal_names(*p.defines[1]), Strings{"x"});
  ASSERT_TRUE(p.defines[2]->params);
  EXPECT_TRUE(p.defines[2]->params->empty());
  for (const auto& d : p.defines) EXPECT_EQ(macro_table::get(p.macro_table, d->name.view()), d);
}

TEST(PreprocDefine, FormalListsAndDefaults) {
  Unit u;
  // A list may continue on the next line when that line starts with a name or ")".
  Preprocessed p = u.run("`define F(a,\nb\n) a+b\nx");
  EXPECT_TRUE(p.problems.empty());
  ASSERT_EQ(p.defines.size(), 1u);
  EXPECT_EQ(formal_names(*p.defines[0]), (Strings{"a", "b"}));
  EXPECT_EQ(p.defines[0]->text, "a+b");
  EXPECT_EQ(texts(p), Strings{"x"});

  // One whose next line starts with "," is unterminated; the macro is still
  // defined with the formals read so far and an empty body.
  p = u.run("`define G(a\n, b) body\n");
  EXPECT_EQ(test::problems(p), Strings{"MACRO_SYNTAX: Unterminated macro parameter list"});
  EXPECT_EQ(p.problems[0].span, (Span{0, 8, 9}));
  ASSERT_EQ(p.defines.size(), 1u);
  EXPECT_EQ(formal_names(*p.defines[0]), Strings{"a"});
  EXPECT_TRUE(p.defines[0]->body.empty());
  EXPECT_EQ(texts(p), (Strings{",", "b", ")", "body"}));

  // Defaults: nested brackets keep their commas; "=" right before "," or ")"
  // gives an empty default; commas in a row and missing commas are accepted.
  p = u.run("`define H(a=F(x, y),, b=, c = [1,2], d e) body\n");
  EXPECT_TRUE(p.problems.empty());
  const MacroDef& h = *p.defines.at(0);
  EXPECT_EQ(formal_names(h), (Strings{"a", "b", "c", "d", "e"}));
  const auto& params = *h.params;
  EXPECT_EQ(texts(*params[0].default_value), (Strings{"F", "(", "x", ",", "y", ")"}));
  ASSERT_TRUE(params[1].default_value);
  EXPECT_TRUE(params[1].default_value->empty());
  EXPECT_EQ(texts(*params[2].default_value), (Strings{"[", "1", ",", "2", "]"}));
  EXPECT_FALSE(params[3].default_value);
  EXPECT_EQ(render_define(h), "`define H(a=F(x, y), b=, c=[1,2], d, e)");
}

TEST(PreprocDefine, ContinuedBodyKeepsItsSourceText) {
  Unit u;
  const std::string body = "a + \\\n  b /* c */ \\\n  + d // e";
  Preprocessed p = u.run("`define M " + body + "\nnext");
  ASSERT_EQ(p.defines.size(), 1u);
  const MacroDef& m = *p.defines[0];
  EXPECT_EQ(texts(m.body), (Strings{"a", "+", "b", "+", "d"}));
  EXPECT_NE(m.body[2].flags & lexer::CONTINUATION, 0);
  EXPECT_EQ(m.text, "a + \\\n  b /* c */ \\\n  + d");
  EXPECT_EQ(texts(p), Strings{"next"});
}

TEST(PreprocDefine, NamesRedefinitionUndefAndUndefineall) {
  Unit u;
  Preprocessed p = u.run("`define int 1\n`define 123 x y\n`define\nz");
  EXPECT_EQ(test::problems(p), (Strings{"MISSING_MACRO_NAME: Invalid macro name",
                                        "MISSING_MACRO_NAME: `define needs a macro name"}));
  EXPECT_EQ(p.problems[0].span, (Span{0, 22, 25}));
  EXPECT_EQ(texts(p), Strings{"z"});  // the refused line is dropped whole
  ASSERT_EQ(p.defines.size(), 1u);
  EXPECT_EQ(p.defines[0]->name, "int");

  // Redefinition replaces silently and both appear in `defines`.
  p = u.run("`define A 1\n`define A 2\n");
  EXPECT_TRUE(p.problems.empty());
  ASSERT_EQ(p.defines.size(), 2u);
  EXPECT_EQ(macro_table::get(p.macro_table, "A"), p.defines[1]);

  // `undef of an unknown name records a reference without definition; the
  // rest of its line stays in the stream.
  const MacroTable incoming = table_of({"B", "C"});
  p = u.run("`undef Q\n`undef B rest\n`undef\n", incoming);
  EXPECT_TRUE(p.problems.empty());
  ASSERT_EQ(p.macro_refs.size(), 2u);
  EXPECT_EQ(p.macro_refs[0].definition, nullptr);
  EXPECT_EQ(p.macro_refs[1].definition, macro_table::get(incoming, "B"));
  EXPECT_EQ(texts(p), Strings{"rest"});
  EXPECT_EQ(p.macro_table.size, 1u);
  EXPECT_TRUE(macro_table::get(p.macro_table, "C"));
  EXPECT_TRUE(macro_table::get(incoming, "B")) << "the incoming table is never changed";

  p = u.run("`define D 1\n`undefineall x", incoming);
  EXPECT_EQ(p.macro_table.size, 0u);
  EXPECT_FALSE(p.macro_table.root);
  EXPECT_EQ(texts(p), Strings{"x"});
}

TEST(PreprocDefine, InactiveCodeDefinesNothing) {
  Unit u;
  const Preprocessed p = u.run("`ifdef X\n`define A 1\n`undef B\n`undefineall\n`endif\n", table_of({"B"}));
  EXPECT_TRUE(p.defines.empty());
  EXPECT_EQ(p.macro_table.size, 1u);
  EXPECT_TRUE(macro_table::get(p.macro_table, "B"));
}

// A `define read from a macro frame: the directive line ends at a
// continuation, the site is the use site, and `defines` does not list it.
TEST(PreprocDefine, FromAMacroFrame) {
  Unit u;
  Preprocessor pp(u.source, u.settings, MacroTable{});
  auto tokens = lexer::lex("`define X 1 \\\n 2\nafter", 7);
  for (auto& t : tokens) t.flags |= lexer::FROM_MACRO;
  const Span site{3, 40, 45};
  pp.sources.push_back(
      SourceFrame{std::nullopt, MacroSource{site, SmallStr("M")}, std::make_shared<const std::vector<Token>>(tokens),
                  0, 0, false});
  run(pp);
  EXPECT_TRUE(pp.output.defines.empty());
  const MacroDefPtr x = macro_table::get(pp.macros, "X");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->site, site);
  EXPECT_EQ(texts(x->body), Strings{"1"});
  EXPECT_EQ(x->text, "1");  // tokens of a macro body are rendered, not cut from a file
  EXPECT_EQ(texts(pp.output.tokens), (Strings{"2", "after"}));
}

TEST(PreprocDirectives, LineAndTokenDirectives) {
  Unit u;
  struct Case {
    const char* text;
    Strings tokens;
  };
  const Case cases[] = {
      {"`timescale 1ns/1ps\nx", {"x"}},
      {"`default_nettype none y", {}},
      {"`line 3 \"f.sv\" 0\n`begin_keywords \"1364-2005\"\n`unconnected_drive pull1\nz", {"z"}},
      {"`default_decay_time 10 `default_trireg_strength 4\nw", {"w"}},
      {"`celldefine a `endcelldefine b `resetall c", {"a", "b", "c"}},
      {"`nounconnected_drive `end_keywords `delay_mode_zero `delay_mode_unit `delay_mode_path "
       "`delay_mode_distributed q",
       {"q"}},
      {"`protect p `endprotect r `endprotected s", {"p", "r", "s"}},
  };
  for (const Case& c : cases) {
    const Preprocessed p = u.run(c.text);
    EXPECT_EQ(texts(p), c.tokens) << c.text;
    EXPECT_TRUE(p.problems.empty()) << c.text;
    EXPECT_TRUE(p.protected_ranges.empty()) << c.text;
  }
  // In inactive code the line-consuming directives consume nothing.
  EXPECT_EQ(texts(u.run("`ifdef X `timescale `endif 1ns")), Strings{"1ns"});
}

TEST(PreprocDirectives, CompilerDirectiveNames) {
  using enum DirectiveName;
  const std::pair<const char*, DirectiveName> directives[] = {
      {"ifdef", Ifdef},
      {"ifndef", Ifndef},
      {"elsif", Elsif},
      {"else", Else},
      {"endif", Endif},
      {"define", Define},
      {"undef", Undef},
      {"undefineall", Undefineall},
      {"include", Include},
      {"__FILE__", File},
      {"__LINE__", Line},
      {"protected", Protected},
      {"pragma", Pragma},
      {"timescale", TakesLine},
      {"default_nettype", TakesLine},
      {"line", TakesLine},
      {"begin_keywords", TakesLine},
      {"unconnected_drive", TakesLine},
      {"default_decay_time", TakesLine},
      {"default_trireg_strength", TakesLine},
      {"resetall", Vanishes},
      {"celldefine", Vanishes},
      {"endcelldefine", Vanishes},
      {"nounconnected_drive", Vanishes},
      {"end_keywords", Vanishes},
      {"protect", Vanishes},
      {"endprotect", Vanishes},
      {"endprotected", Vanishes},
      {"delay_mode_distributed", Vanishes},
      {"delay_mode_path", Vanishes},
      {"delay_mode_unit", Vanishes},
      {"delay_mode_zero", Vanishes},
  };
  static_assert(std::size(directives) == 32);
  for (const auto& [name, kind] : directives) {
    EXPECT_EQ(directive_name(name), kind) << name;
    EXPECT_TRUE(is_compiler_directive(name)) << name;
    // One letter changed (same length), upper-cased, or one letter short or
    // long: a macro use.
    std::string changed = name;
    changed.back() = changed.back() == 'x' ? 'y' : 'x';
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string shorter(name, std::strlen(name) - 1);
    const std::string longer = std::string(name) + "s";
    for (const std::string& other : {changed, upper, shorter, longer}) {
      if (other == name) continue;  // __FILE__ and __LINE__ are upper case already
      EXPECT_EQ(directive_name(other), MacroUse) << other;
    }
  }
  for (const char* name : {"uvm_info", "Define", "IFDEF", "__file__", "", "elseif", "undefine", "resetalL",
                           "delay_mode_pat_", "uvm_component_utils"})
    EXPECT_EQ(directive_name(name), MacroUse) << name;
}

TEST(PreprocDirectives, FileAndLine) {
  Unit u;
  const Preprocessed p = u.run("`__LINE__\n\n  x `__LINE__ `__FILE__");
  EXPECT_EQ(texts(p), (Strings{"1", "x", "3", "\"/p/a.sv\""}));
  EXPECT_EQ(p.tokens[0].kind, TokenKind::Number);
  EXPECT_EQ(p.tokens[3].kind, TokenKind::String);
  EXPECT_EQ(p.tokens[2].span, (Span{0, 15, 24}));
  EXPECT_EQ(p.tokens[2].flags, p.tokens[1].flags & ~lexer::NEWLINE_BEFORE);

  // Inside a macro frame the place is the outermost use site.
  Preprocessor pp(u.source, u.settings, MacroTable{});
  const FileId file = u.source.add("/p/b.sv", "one\ntwo `M three");
  auto tokens = lexer::lex("`__LINE__ `__FILE__", 9);
  pp.sources.push_back(SourceFrame{std::nullopt, MacroSource{Span{file, 8, 10}, SmallStr("M")},
                                   std::make_shared<const std::vector<Token>>(tokens), 0, 0, false});
  run(pp);
  EXPECT_EQ(texts(pp.output.tokens), (Strings{"2", "\"/p/b.sv\""}));
  for (const auto& t : pp.output.tokens) {
    EXPECT_EQ(t.span, (Span{file, 8, 10}));
    EXPECT_EQ(t.flags & lexer::ORIGIN_MASK, lexer::FROM_MACRO);
  }
}

TEST(PreprocDirectives, ProtectedRegions) {
  Unit u;
  const std::string text = "a `protected\nsecret `ifdef X `define Y\n`endprotected\nb c";
  Preprocessed p = u.run(text);
  EXPECT_EQ(texts(p), (Strings{"a", "b", "c"}));
  EXPECT_TRUE(p.problems.empty());
  EXPECT_TRUE(p.defines.empty());
  ASSERT_EQ(p.protected_ranges.size(), 1u);
  EXPECT_EQ(p.protected_ranges[0], (Span{0, 2, static_cast<std::uint32_t>(text.find("\nb"))}));
  EXPECT_TRUE(p.marked_tokens.empty());
  EXPECT_EQ(p.tokens[1].flags & lexer::MARKED, lexer::MARKED);
  EXPECT_EQ(p.tokens[2].flags & lexer::MARKED, 0);
  EXPECT_EQ(p.tokens[0].flags & lexer::MARKED, 0);

  // A pragma envelope: both pragma lines and everything between them go.
  const std::string env =
      "x\n`pragma protect begin_protected\n`pragma protect key_block\nGARBAGE\n"
      "`pragma protect end_protected\ny";
  p = u.run(env);
  EXPECT_EQ(texts(p), (Strings{"x", "y"}));
  ASSERT_EQ(p.protected_ranges.size(), 1u);
  EXPECT_EQ(p.protected_ranges[0].start, 2u);
  EXPECT_EQ(p.protected_ranges[0].end, env.find("\ny"));
  EXPECT_EQ(p.tokens[1].flags & lexer::MARKED, lexer::MARKED);

  // Other pragma lines are dropped; a region at the very end marks nothing.
  p = u.run("`pragma once more\nz `protected never closed");
  EXPECT_EQ(texts(p), Strings{"z"});
  ASSERT_EQ(p.protected_ranges.size(), 1u);
  EXPECT_EQ(p.tokens[0].flags & lexer::MARKED, 0);
  EXPECT_TRUE(p.marked_tokens.empty());
}

TEST(PreprocEntry, UnreadableAndMissingRoots) {
  Unit u;
  const FileId unreadable = u.source.add_unreadable("/p/locked.sv");
  Preprocessed p = preprocess(u.source, u.settings, unreadable, MacroTable{});
  EXPECT_EQ(test::problems(p), Strings{"UNREADABLE_FILE: Cannot read /p/locked.sv"});
  EXPECT_EQ(p.problems[0].span, (Span{unreadable, 0, 0}));
  EXPECT_TRUE(p.tokens.empty());
  EXPECT_EQ(p.files, std::vector<FileId>{unreadable});
  ASSERT_EQ(p.file_texts.size(), 1u);
  EXPECT_EQ(*p.file_texts[0].second, "");

  const FileId missing = u.source.file_id("/p/missing.sv");
  p = preprocess(u.source, u.settings, missing, MacroTable{});
  EXPECT_TRUE(p.problems.empty());
  EXPECT_TRUE(p.tokens.empty());
  EXPECT_EQ(p.files, std::vector<FileId>{missing});
}

TEST(PreprocEntry, OutputHoldsTheTextObjectRead) {
  Unit u;
  const FileId file = u.source.add("/p/a.sv", "`define A 1\nmodule m; endmodule\n");
  const Preprocessed p = preprocess(u.source, u.settings, file, MacroTable{});
  ASSERT_EQ(p.file_texts.size(), 1u);
  const auto read = u.source.text_and_tokens(file);
  EXPECT_EQ(p.file_texts[0].second, read->text);  // the same object, not a copy
  EXPECT_EQ(p.defines[0]->text, "1");
}

TEST(PreprocEntry, UnitsFromOneTableDoNotSeeEachOther) {
  Unit u;
  const MacroTable incoming = table_of({"BASE"});
  const FileId a = u.source.add("/p/a.sv", "`define FROM_A 1\n`undef BASE\n`ifdef FROM_B b_seen `endif");
  const FileId b = u.source.add("/p/b.sv", "`define FROM_B 1\n`ifdef FROM_A a_seen `endif `ifdef BASE base `endif");
  Preprocessed pa, pb;
  // Both units at once, as the build does, sharing the incoming table's nodes.
  auto ta = threads::spawn("unit-a", 0, [&] { pa = preprocess(u.source, u.settings, a, incoming); });
  auto tb = threads::spawn("unit-b", 0, [&] { pb = preprocess(u.source, u.settings, b, incoming); });
  ASSERT_TRUE(ta && tb);
  ta->join();
  tb->join();
  EXPECT_TRUE(texts(pa).empty());
  EXPECT_EQ(texts(pb), Strings{"base"});
  EXPECT_TRUE(macro_table::get(pa.macro_table, "FROM_A"));
  EXPECT_FALSE(macro_table::get(pa.macro_table, "FROM_B"));
  EXPECT_FALSE(macro_table::get(pa.macro_table, "BASE"));
  EXPECT_TRUE(macro_table::get(pb.macro_table, "BASE"));
  EXPECT_FALSE(macro_table::get(pb.macro_table, "FROM_A"));
  EXPECT_EQ(incoming.size, 1u);
  EXPECT_TRUE(macro_table::get(incoming, "BASE"));
}

TEST(PreprocReader, TokenBudgetStopsTheInputOnce) {
  Unit u;
  Preprocessor pp(u.source, u.settings, MacroTable{});
  const Span site{0, 5, 9};
  auto frame = [&] {
    return SourceFrame{std::nullopt, MacroSource{site, SmallStr("M")},
                       std::make_shared<const std::vector<Token>>(lexer::lex("a b c", 4)), 0, 0, false};
  };
  pp.sources.push_back(frame());
  pp.counters->tokens = kTokenBudget - 1;
  run(pp);
  EXPECT_EQ(texts(pp.output.tokens), Strings{"a"});
  ASSERT_EQ(pp.output.problems.size(), 1u);
  EXPECT_EQ(pp.output.problems[0].code, EXPANSION_LIMIT);
  EXPECT_EQ(pp.output.problems[0].message,
            "Preprocessing stops here: macro expansions and repeated includes produced over 5000000 tokens");
  EXPECT_EQ(pp.output.problems[0].span, site);
  EXPECT_TRUE(pp.sources.empty());
  // Later reads of a run sharing the counter stop at once, reported once.
  pp.sources.push_back(frame());
  EXPECT_FALSE(read_token(pp));
  EXPECT_EQ(pp.output.problems.size(), 1u);

  // Tokens of a file read for the first time are not counted.
  Preprocessor fresh(u.source, u.settings, MacroTable{});
  fresh.counters->tokens = kTokenBudget + 10;
  const FileId f = u.source.add("/p/c.sv", "x y");
  enter_file(fresh, f, std::nullopt);
  run(fresh);
  EXPECT_EQ(texts(fresh.output.tokens), (Strings{"x", "y"}));
  EXPECT_TRUE(fresh.output.problems.empty());
}

}  // namespace
}  // namespace zandrel::preproc
