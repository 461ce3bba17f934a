/*
 * Checks a small Jinja subset that picks text by a list of switches, from tokens through
 * conditions to whole files. Conditions go through eval, which also checks that problems carry the
 * span handed in. Rendered files go through expect_consistent, which holds the layout rule: output
 * has the same length as the input, line feeds keep their index, and an offset table leads from
 * output bytes back to input bytes. Removed text therefore turns into spaces, and the tests use
 * squeeze where the kept text matters but its position does not. Bad input is reported as notes
 * next to a result that can still be used.
 */
#include "project/jinja.h"

#include <gtest/gtest.h>

namespace zandrel::jinja {
namespace {

using Switches = std::vector<std::string>;

// Depth counts the parentheses around "true": nested(2) gives "((true))".
std::string nested(int depth) { return std::string(depth, '(') + "true" + std::string(depth, ')'); }

struct Eval {
  bool value;
  std::vector<std::string> problems;
};

// Runs one condition with the arbitrary span 3 to 7 and reduces the notes to their texts. The span
// is checked here, so callers compare wording alone.
Eval eval(std::string_view condition, const Switches& switches) {
  std::vector<JinjaNote> notes;
  // The call fills notes as a side effect, so it has to come before the loop that reads them.
  Eval out{eval_condition(condition, switches, 3, 7, notes), {}};
  for (const auto& n : notes) {
    EXPECT_EQ(n.start, 3u);
    EXPECT_EQ(n.end, 7u);
    out.problems.push_back(n.text);
  }
  return out;
}

TEST(JinjaConditionTest, ThreeValuedEvaluation) {
  const Switches fast{"fast"};
  const Switches none;
  struct Case {
    std::string condition;
    // A reference, so the lists fast and none must outlive the table.
    const Switches& switches;
    bool value;
    bool evaluable;
  };
  const Case cases[] = {
      {"'fast' in switches", fast, true, true},
      {"'slow' in switches", fast, false, true},
      {"'fast' not in switches", fast, false, true},
      {"\"fa\" in 'xfast'", none, true, true},
      {"'a' in 'cab'", none, true, true},
      {"'' in 'x'", none, true, true},
      {"'d' in 'cab'", none, false, true},
      {"x", none, false, true},
      {"x", fast, true, true},
      {"0", fast, true, true},
      {"''", fast, false, true},
      {"'s'", none, true, true},
      {"True and not False", none, true, true},
      {"not not true", none, true, true},
      {"not none", none, true, true},
      {"(true", none, true, true},
      {"false or (x and true)", fast, true, true},
      {"'a\\'b' in \"a'bc\"", none, true, true},
      // Undecided parts: an undecided operand decides nothing by itself.
      {"true or switches.x", none, true, true},
      {"false and switches[0]", none, false, true},
      {"1 in switches", fast, false, false},
      {"true)", none, false, false},
      {"", none, false, false},
      {"switches.x", fast, false, false},
      {"x[1 [2]] or false", fast, false, false},
      {"'a' in true", none, false, false},
      {"x == y", fast, false, false},
      {"'open", fast, false, false},
      {"not (x.y)", fast, false, false},
      {"true and", none, false, false},
      {nested(64), none, true, true},
  };
  // An operand that cannot be evaluated is undecided, not false: "not (x.y)" is reported and taken
  // as false rather than becoming true, while "true or switches.x" is settled by its other side
  // without a note. A bare word follows whether any switch is set, so "x" is true with the list
  // holding just "fast". A missing ")" at the end is accepted, a surplus one is not.
  for (const auto& c : cases) {
    Eval e = eval(c.condition, c.switches);
    EXPECT_EQ(e.value, c.value) << c.condition;
    if (c.evaluable)
      EXPECT_TRUE(e.problems.empty()) << c.condition;
    else
      EXPECT_EQ(e.problems,
                std::vector<std::string>{"Cannot evaluate the Jinja condition `" + c.condition + "`; taken as false"})
          << c.condition;
  }
  // One level more than the 64 accepted in the table. The note about depth replaces the usual one,
  // so there is still a single problem.
  Eval deep = eval(nested(65), none);
  EXPECT_FALSE(deep.value);
  EXPECT_EQ(deep.problems,
            std::vector<std::string>{"The Jinja condition is nested more than 64 levels deep; taken as false"});
}

TEST(JinjaConditionTest, Tokens) {
  using T = ConditionToken;
  // The escape loses its backslash, and the wide blank U+3000 separates tokens like a space.
  // Letters outside ASCII belong to words, while the arrow becomes one invalid token and not one
  // for each of its bytes.
  EXPECT_EQ(tokenize_condition(" 'a\\'b'\u3000caf\u00e9_1 (.)[]=\u2192"),
            (std::vector<T>{{T::String, "a'b"},
                            {T::Word, "caf\u00e9_1"},
                            {T::Punct, "("},
                            {T::Punct, "."},
                            {T::Punct, ")"},
                            {T::Punct, "["},
                            {T::Punct, "]"},
                            {T::Invalid, "="},
                            {T::Invalid, "\u2192"}}));
  // An unterminated literal ends the list.
  auto open = tokenize_condition("x \"y z");
  // Stops the test here if the list is shorter, since the next line reads index 1.
  ASSERT_EQ(open.size(), 2u);
  EXPECT_EQ(open[1].kind, T::Invalid);
}

// Every output byte maps to an input byte; kept bytes map to themselves.
void expect_consistent(std::string_view input, const JinjaOutput& out) {
  // The sizes are asserted first because the loop uses one index for text, offsets and input. A
  // failed assertion leaves this helper but not the test that called it.
  ASSERT_EQ(out.text.size(), input.size());
  ASSERT_EQ(out.offsets.size(), input.size() + 1);
  // The extra last entry maps the end of the output to the end of the input, so a range that runs
  // to the end can be mapped too.
  EXPECT_EQ(out.offsets.back(), input.size());
  for (std::size_t k = 0; k < out.text.size(); ++k) {
    ASSERT_LE(out.offsets[k], input.size());
    // Line feeds are compared at the same index, not through offsets, so line numbers agree
    // between input and output.
    if (out.text[k] == '\n') {
      EXPECT_EQ(input[k], '\n') << k;
    }
    // Spaces are exempt, as they may be padding for removed bytes.
    if (out.text[k] != ' ' && out.text[k] != '\n') {
      EXPECT_EQ(input[out.offsets[k]], out.text[k]) << k;
    }
  }
}

// Drops spaces but keeps line feeds. Blanks inside kept text vanish too, so it cannot check
// spacing.
std::string squeeze(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

TEST(JinjaRenderTest, BranchesKeepTheChosenText) {
  const std::string in = "{% if 'fast' in switches %}A{% else %}B{% endif %}";
  auto with = render(in, Switches{"fast"});
  expect_consistent(in, with);
  EXPECT_EQ(squeeze(with.text), "A");
  EXPECT_TRUE(with.problems.empty());
  ASSERT_EQ(with.annotations.size(), 1u);
  // The note covers the opening tag alone: its 27 characters are 0 to 26, and the end is
  // exclusive.
  EXPECT_EQ(with.annotations[0],
            (JinjaNote{0, 27, "**Jinja condition** `'fast' in switches` is true (switches: fast)"}));
  auto without = render(in, Switches{});
  EXPECT_EQ(squeeze(without.text), "B");
  EXPECT_EQ(without.annotations[0].text, "**Jinja condition** `'fast' in switches` is false (switches: none)");

  // Branch selection, nested ifs, and the words of other lines in place.
  const std::pair<std::string, std::string> cases[] = {
      {"{% if a %}1{% elif b %}2{% else %}3{% endif %}", "1"},
      {"{% if false %}1{% elif true %}2{% elif true %}3{% else %}4{% endif %}", "2"},
      {"{% if false %}1{% else %}2{% else %}3{% elif true %}4{% endif %}", "2"},
      {"{% if false %}1{% if true %}2{% else %}3{% endif %}4{% else %}5{% endif %}6", "56"},
      {"{%- if true -%}x{%~ endif +%}", "x"},
      {"{# note #}{{ v }}y", "y"},
  };
  // The first true branch wins and later ones are dropped, even a second else or an elif after it.
  // In the fourth row the inner if sits in a dropped branch, so its true condition keeps nothing
  // and "56" remains.
  for (const auto& [text, kept] : cases) {
    auto out = render(text, Switches{"a"});
    expect_consistent(text, out);
    EXPECT_EQ(squeeze(out.text), kept) << text;
  }
  // Whitespace-control markers are stripped; the text around the tag is not trimmed.
  EXPECT_EQ(render("a {%- if true -%} b{%+ endif ~%}", Switches{}).text,
            "a " + std::string(16, ' ') + "b" + std::string(13, ' '));
  // Conditions inside dropped text are neither evaluated nor annotated.
  auto quiet = render("{% if false %}{% if x.y %}{% elif z.w %}{% endif %}{{ e }}{% bad %}{% endif %}", Switches{});
  // The one annotation belongs to the outer if. The expression and the unknown tag in the dropped
  // text raise no problem either.
  EXPECT_EQ(quiet.annotations.size(), 1u);
  EXPECT_TRUE(quiet.problems.empty());
}

TEST(JinjaRenderTest, WordsJoinAndKeepTheirPlaces) {
  const std::string in = "+define+A{# note #}B next\n{# note #} x";
  auto out = render(in, Switches{});
  expect_consistent(in, out);
  // The comment sits inside a word, so B moves from 19 to 9 to join it. The ten spaces that
  // replace the comment go after the word, which keeps " next" at its old index.
  EXPECT_EQ(out.text, "+define+AB" + std::string(10, ' ') + " next\n" + std::string(10, ' ') + " x");
  EXPECT_EQ(out.offsets[8], 8u);    // A
  EXPECT_EQ(out.offsets[9], 19u);   // B
  EXPECT_EQ(out.offsets[10], 20u);  // padding: just after B
  EXPECT_EQ(out.offsets[21], 21u);  // "next" stays
  EXPECT_EQ(out.offsets[26], 26u);  // a removed comment at a word start: spaces at their own offsets
  EXPECT_EQ(out.offsets[37], 37u);  // x

  // Line feeds of a removed stretch stay; quoted blanks do not end a word.
  const std::string lines = "{% if false %}a\nb\n{% endif %}c \"{# q #}d e\"f\n'x{#.#}' y";
  // In the third line the quotes make "d e" and the f one word, so the 7 spaces for the comment
  // wait until after f. In the last line the 5 for the comment join the blank before y, which
  // makes 6.
  auto kept = render(lines, Switches{});
  expect_consistent(lines, kept);
  std::vector<std::string> rows;
  std::size_t at = 0;
  for (std::size_t nl; (nl = kept.text.find('\n', at)) != std::string::npos; at = nl + 1)
    rows.push_back(squeeze(kept.text.substr(at, nl - at)));
  rows.push_back(kept.text.substr(at));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1], "");
  // Dropped text is all spaces and line feeds, so the first c found is the one after the endif
  // tag.
  EXPECT_EQ(kept.text.substr(kept.text.find('c')),
            "c \"d e\"f" + std::string(7, ' ') + "\n'x'" + std::string(6, ' ') + "y");
}

TEST(JinjaRenderTest, Problems) {
  struct Case {
    std::string text;
    std::vector<JinjaNote> problems;
  };
  const Case cases[] = {
      {"a {% if x", {{2, 4, "Unterminated Jinja tag"}}},
      {"{{ v }} {# c", {{0, 7, "Jinja expression {{ v }} is not supported; it is left out"},
                        {8, 10, "Unterminated Jinja tag"}}},
      {"{% If x %}y", {{0, 10, "Jinja tag {% If %} is not supported; it is ignored"}}},
      {"{%  %}", {{0, 6, "Jinja tag {%  %} is not supported; it is ignored"}}},
      {"{% elif x %}{% else %}{% endif %}",
       {{0, 12, "{% elif %} without {% if %}"},
        {12, 22, "{% else %} without {% if %}"},
        {22, 33, "{% endif %} without {% if %}"}}},
      {"{% if true %}{% if x.y %}", {{13, 25, "Cannot evaluate the Jinja condition `x.y`; taken as false"},
                                    {0, 13, "{% if %} without {% endif %}"},
                                    {13, 25, "{% if %} without {% endif %}"}}},
      {"{% if '%}' in 'a%}' %}k{% endif %}", {}},
  };
  for (const auto& c : cases) {
    auto out = render(c.text, Switches{"s"});
    expect_consistent(c.text, out);
    // Order counts: problems met while reading come first, then the ifs left open at the end,
    // outermost first. An unterminated tag is marked by its two opening characters, as in 2 to 4
    // for "a {% if x".
    EXPECT_EQ(out.problems, c.problems) << c.text;
  }
  // An unterminated tag drops the rest of the file; the text before it stays.
  auto rest = render("a b\n{% if x\nc", Switches{});
  // Seven spaces replace "{% if x" and one replaces the c; the line feed between them stays.
  EXPECT_EQ(rest.text, "a b\n" + std::string(7, ' ') + "\n ");
  // A quoted "%}" does not close the tag.
  EXPECT_EQ(squeeze(render("{% if '%}' in 'a%}' %}k{% endif %}", Switches{}).text), "k");
}

TEST(JinjaRenderTest, InvalidUtf8OutputFallsBackToTheInput) {
  // A tag splits a multi-byte character in two: joined, the bytes are valid,
  // but a leading part alone is not.
  const std::string in = "\xC3{# c #} x";
  auto out = render(in, Switches{});
  // The fallback gives up the whole rendering: even the comment tag stays in the text, and each
  // offset, the end included, maps to itself.
  EXPECT_EQ(out.text, in);
  for (std::size_t k = 0; k <= in.size(); ++k) EXPECT_EQ(out.offsets[k], k);
}

}  // namespace
}  // namespace zandrel::jinja
