// The rule utilities (string literals, call arguments, UVM method calls),
// the registration macro facts, and the four UVM factory rules:
// uvm-registration-mismatch, factory-incompatible-constructor,
// uvm-class-not-registered and component-created-with-new.
#include "analysis/lint/rules/util.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/wuxo_uvm/wuxo_uvm.h"
#include "analysis/lint/fixture.h"

namespace zandrel::util {
namespace {

using lint::testing::fixture_uvm_sources;
using lint::testing::LintWorld;
using lint::testing::Source;

// The result holds no end-of-input token: a lone literal gives exactly one token, which the first
// test asserts. Callers index the result directly, so the text must contain at least one token.
std::vector<lexer::Token> factory_lex(std::string_view text) { return lexer::lex(text, 0); }

// The table covers plain text, hex, octal and character escapes; the checks after it cover how the
// value is stored and which tokens have none.
TEST(RuleUtil, StringLiteralValues) {
  struct Case {
    const char* literal;
    std::optional<std::string> value;
  };
  // Both numeric forms reach the same byte: \x41 is 4 * 16 + 1 = 65, and \101 is 64 + 1 = 65, the
  // letter A. In "\xq" no hex digit follows the x, so the escape gives a zero byte and the q stays
  // as text. That value is built with an explicit length of 2, because the zero byte would
  // otherwise end the string.
  const std::vector<Case> cases = {
      {R"("")", ""},
      {R"("bus_env")", "bus_env"},
      {R"("\x41")", "A"},
      {R"("\101")", "A"},
      {R"("\501")", "A"},  // 0o501 = 321, modulo 256 = 65
      {R"("\xq")", std::string("\0q", 2)},
      {R"("a\tb\n")", "a\tb\n"},
      {R"("say \"hi\" \\ ok")", "say \"hi\" \\ ok"},
  };
  for (const Case& c : cases) {
    const std::vector<lexer::Token> tokens = factory_lex(c.literal);
    ASSERT_EQ(tokens.size(), 1u) << c.literal;
    const std::optional<LiteralValue> value = string_literal_value(tokens[0]);
    // The value is dereferenced on the next line, so a missing one has to end the test here.
    ASSERT_TRUE(value.has_value()) << c.literal;
    EXPECT_EQ(literal_text(*value), *c.value) << c.literal;
  }
  // Without a backslash the value is a view of the token's own text.
  const std::vector<lexer::Token> plain = factory_lex("\"drv\"");
  // The token list is kept in a named variable because this value points into the token's text and
  // must not outlive it.
  const LiteralValue view = *string_literal_value(plain[0]);
  ASSERT_TRUE(std::holds_alternative<std::string_view>(view));
  // Comparing addresses, not characters, shows that nothing was copied. The + 1 steps over the
  // opening quote.
  EXPECT_EQ(std::get<std::string_view>(view).data(), plain[0].view().data() + 1);
  // A lone quote and other token kinds have no value.
  lexer::Token lone(lexer::TokenKind::String, SmallStr("\""), Span{}, 0);
  // The token is built by hand with a text of one character. Its single quote cannot serve as both
  // the opening and the closing one, so a check of the first and last character alone would not be
  // enough.
  EXPECT_EQ(string_literal_value(lone), std::nullopt);
  EXPECT_EQ(string_literal_value(factory_lex("drv")[0]), std::nullopt);
}

// Turns the ranges into text so that a table row can state them. A call without a readable list
// gives "none", an empty list gives an empty string, and an empty argument gives "[]"; the three
// must stay distinct for the rows below to mean anything.
std::string factory_ranges(std::span<const lexer::Token> tokens, const std::optional<std::vector<TokenRange>>& r) {
  if (!r) return "none";
  std::string out;
  for (const TokenRange& range : *r) {
    out += "[";
    // A range runs from start up to but not including end. The space goes before each token except
    // the first, so b[i,j] is printed as "b [ i , j ]".
    for (std::size_t i = range.start; i < range.end; ++i) out += std::string(i > range.start ? " " : "") + std::string(tokens[i].view());
    out += "]";
  }
  return out;
}

// Each call starts with the one-token name f, so the opening parenthesis is expected at token 1,
// the position passed to call_arguments.
TEST(RuleUtil, CallArguments) {
  struct Case {
    const char* call;
    std::string ranges;
  };
  // Commas inside brackets or braces do not split: f(a, b[i,j], {c,d}) has three arguments, not
  // five. A trailing comma leaves an empty last argument, while f() has no arguments at all. A
  // list that never closes gives no answer instead of a partial one.
  const std::vector<Case> cases = {
      {"f()", ""},
      {"f(a, b[i,j], {c,d})", "[a][b [ i , j ]][{ c , d }]"},
      {"f(a,)", "[a][]"},
      {"f(a, (b", "none"},
      {"f[a, b] + 1", "none"},  // no "(" at the position
      {"f(a, b] c)", "[a][b]"},  // a "]" at depth 1 ends the list
  };
  for (const Case& c : cases) {
    const std::vector<lexer::Token> tokens = factory_lex(c.call);
    EXPECT_EQ(factory_ranges(tokens, call_arguments(tokens, 1)), c.ranges) << c.call;
  }
}

// The formal looked up is called "name" and sits at position 0, so it can be given either way. The
// lookup has to tell apart an argument that is absent, one that is present but empty, and one
// whose own parentheses do not close.
TEST(RuleUtil, CallArgumentByNameOrPosition) {
  struct Case {
    const char* call;
    std::string answer;
  };
  // In f(.other(y)) the first argument is at position 0 but names another formal, so it does not
  // stand for "name". An empty positional slot, as in f(, y), counts as absent, while .name() is
  // found with an empty range.
  const std::vector<Case> cases = {
      {"f(.name(\"x\"))", "\"x\""},
      {"f(\"x\", .other(y))", "\"x\""},
      {"f(.other(y))", "absent"},
      {"f(, y)", "absent"},
      {"f(.name())", "empty"},
      {"f(a, .name(\"x\" ", "none"},  // the outer list does not close either
  };
  for (const Case& c : cases) {
    const std::vector<lexer::Token> tokens = factory_lex(c.call);
    std::optional<std::vector<TokenRange>> args = call_arguments(tokens, 1);
    // In the last row the tokens are f ( a , . name ( "x", numbered 0 to 7. The ranges made by
    // hand are therefore 2 to 3 for a and 4 to 8 for the named argument, which runs to the end of
    // the tokens without its closing parenthesis.
    if (!args) {
      // Unclosed outer list: the named argument is read from the tokens as they are.
      args = std::vector<TokenRange>{{2, 3}, {4, tokens.size()}};
    }
    const ArgumentLookup found = call_argument(tokens, *args, 0, "name");
    std::string answer;
    if (std::holds_alternative<ArgumentAbsent>(found)) answer = "absent";
    if (std::holds_alternative<ArgumentUnclosed>(found)) answer = "none";
    // A found argument is reduced to its first token, which is enough here because the values in
    // the table are single literals. Equal start and end mean that the argument was written with
    // nothing in it.
    if (const auto* f = std::get_if<ArgumentFound>(&found))
      answer = f->range.start == f->range.end ? "empty" : std::string(tokens[f->range.start].view());
    EXPECT_EQ(answer, c.answer) << c.call;
  }
}

// ---- The factory rules over a testbench package ----

struct FactoryRun {
  std::vector<std::string> findings;  // "<subcheck or -> <text at span>: <message>"
  std::vector<std::string> unknown;   // "? <reason>" per count
  // The same findings in the same order as the texts above, so an index taken from the text list
  // also selects the full finding with its related places and fixes.
  std::vector<lint::Finding> raw;
};

// Runs one rule on one file in the given unit and flattens the result into strings, which lets a
// test compare findings and unknown counts with plain lists.
FactoryRun factory_run(const world::World& w, FileId file, world::UnitId unit, std::string_view rule) {
  const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_with({rule}), unit);
  // A note about incomplete work fails the calling test at once; otherwise a check that gave up
  // early could look like one that found nothing.
  for (const lint::IncompleteNote& note : r.incomplete) ADD_FAILURE() << note.what << ": " << note.reason;
  FactoryRun out;
  // Spans are offsets into the file's text with an exclusive end, so the text is needed to show
  // what each finding covers.
  const std::shared_ptr<const std::string> text = world::source_file(w, file)->text;
  for (const lint::Finding& f : r.findings)
    out.findings.push_back(std::string(f.subcheck.value_or("-")) + " " +
                           text->substr(f.span.start, f.span.end - f.span.start) + ": " + f.message);
  // Each entry pairs a key, whose second part is the reason, with a count. The count is spread out
  // into that many equal lines: a reason counted twice gives two "? reason" entries, so a wrong
  // count shows up as a wrong list.
  for (const auto& [key, count] : r.unknown)
    for (std::uint32_t i = 0; i < count; ++i) out.unknown.push_back("? " + std::string(key.second));
  out.raw = r.findings;
  return out;
}

// Builds the UVM fixture library and one testbench file into a world within a single declaration.
// The member order is part of how it works: w is initialized by build(), which uses lw, and
// members are initialized in the order they are declared, so lw has to stay first.
struct FactoryWorld {
  LintWorld lw;
  world::World w;
  FileId file = 0;
  FactoryWorld(std::string_view text, std::string_view prefix = "") : w(build(text, prefix)) {
    // The id is looked up in the constructor body, after the initializer of w has built the
    // sources.
    file = lw.file("/ws/tb/env_pkg.sv");
  }
  // The prefix goes in front of the `include, so a macro defined there is already visible when
  // uvm_macros.svh is read. The package text comes after the include, and a `define in it can
  // therefore replace a library macro.
  world::World build(std::string_view text, std::string_view prefix) {
    // The folder has to be set before lw.build runs, since the testbench file includes
    // uvm_macros.svh by its bare name.
    lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
    std::vector<Source> sources = fixture_uvm_sources();
    // The testbench file is added after the library sources, because its package imports uvm_pkg.
    sources.push_back({"/ws/tb/env_pkg.sv", std::string(prefix) + "`include \"uvm_macros.svh\"\n" + std::string(text)});
    return lw.build(sources);
  }
};

// The unit in which the testbench file is linted and its facts are read; the tests that build
// their sources themselves write the same number directly.
constexpr world::UnitId kFactoryUnit = 2;

// The classes without a finding matter as much as the others. b_item names itself through the
// package scope and c_item through a typedef declared after the macro, so both arguments have to
// be resolved, not compared as text. q_item uses the param form without having parameters, and
// plain_helper has no UVM base. The argument of lost_item names nothing and can only be counted.
constexpr std::string_view kMismatchPkg = R"sv(package env_pkg;
  import uvm_pkg::*;

  class a_item extends uvm_sequence_item;
    `uvm_object_utils(b_item)
    function new(string name = "a_item");
      super.new(name);
    endfunction
  endclass

  class b_item extends uvm_sequence_item;
    `uvm_object_utils(env_pkg::b_item)
    typedef b_item this_t;
    function new(string name = "b_item");
      super.new(name);
    endfunction
  endclass

  class c_item extends uvm_sequence_item;
    `uvm_object_utils(this_t)
    typedef c_item this_t;
    function new(string name = "c_item");
      super.new(name);
    endfunction
  endclass

  class my_env extends uvm_env;
    `uvm_object_utils(my_env)
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class my_env_b extends uvm_env;
    `uvm_object_utils_begin(my_env_b)
    `uvm_object_utils_end
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class p_item #(int W = 8) extends uvm_sequence_item;
    `uvm_object_utils(p_item)
    function new(string name = "p_item");
      super.new(name);
    endfunction
  endclass

  class q_item extends uvm_sequence_item;
    `uvm_object_param_utils(q_item)
    function new(string name = "q_item");
      super.new(name);
    endfunction
  endclass

  virtual class v_item extends uvm_sequence_item;
    `uvm_object_utils(v_item)
    function new(string name = "v_item");
      super.new(name);
    endfunction
  endclass

  virtual class vp_item #(int W = 8) extends uvm_sequence_item;
    `uvm_object_utils(vp_item)
    function new(string name = "vp_item");
      super.new(name);
    endfunction
  endclass

  class plain_helper;
    `uvm_object_utils(plain_helper)
  endclass

  class lost_item extends uvm_sequence_item;
    `uvm_object_utils(nothing_here)
  endclass
endpackage
)sv";

// vp_item is both virtual and parameterized, so two complaints would fit it. It gets the "param"
// finding alone, whereas v_item, which is virtual without parameters, gets the "abstract" one.
TEST(UvmRegistrationMismatch, EachUseGetsAtMostOneFinding) {
  const FactoryWorld fw(kMismatchPkg);
  const FactoryRun run = factory_run(fw.w, fw.file, kFactoryUnit, "uvm-registration-mismatch");
  EXPECT_EQ(run.findings,
            (std::vector<std::string>{
                "other-class `uvm_object_utils(b_item): `uvm_object_utils registers class b_item, but it is written "
                "in class a_item: the factory will create b_item where a_item is asked for",
                "family `uvm_object_utils(my_env): my_env is a component but is registered with `uvm_object_utils: "
                "use `uvm_component_utils",
                "family `uvm_object_utils_begin(my_env_b): my_env_b is a component but is registered with "
                "`uvm_object_utils_begin: use `uvm_component_utils_begin",
                "param `uvm_object_utils(p_item): p_item is parameterized but `uvm_object_utils registers it by name: "
                "use `uvm_object_param_utils (parameterized classes are registered by type)",
                "abstract `uvm_object_utils(v_item): v_item is a virtual class: register it with "
                "`uvm_object_abstract_utils (the factory cannot construct it)",
                "param `uvm_object_utils(vp_item): vp_item is parameterized but `uvm_object_utils registers it by "
                "name: use `uvm_object_param_utils (parameterized classes are registered by type)",
            }));
  // The one count comes from lost_item, whose macro argument resolves to no class.
  EXPECT_EQ(run.unknown, (std::vector<std::string>{"? unresolved macro argument"}));

  // The related class location and the fixes.
  const lint::Finding& family = run.raw[1];
  // The index follows the list above: entry 1 is my_env. The finding itself lies on the macro use,
  // so the class is given as a related place.
  ASSERT_EQ(family.related.size(), 1u);
  EXPECT_EQ(family.related[0].message, "class my_env");
  ASSERT_EQ(family.fixes.size(), 1u);
  EXPECT_EQ(family.fixes[0].title, "Use `uvm_component_utils");
  EXPECT_TRUE(family.fixes[0].preferred);
  const std::shared_ptr<const std::string> text = world::source_file(fw.w, fw.file)->text;
  // The edit covers the macro name with its backtick but not the parentheses, so applying it
  // leaves the argument (my_env) as it stands.
  const Span edit = family.fixes[0].edits.at(0).span;
  EXPECT_EQ(text->substr(edit.start, edit.end - edit.start), "`uvm_object_utils");
  EXPECT_EQ(family.fixes[0].edits[0].new_text, "`uvm_component_utils");
  ASSERT_EQ(run.raw[3].fixes.size(), 1u);
  // Entry 3 is p_item. A fix is offered for it but not marked as preferred, unlike the one for the
  // wrong macro family.
  EXPECT_FALSE(run.raw[3].fixes[0].preferred);
  // Entry 4 is v_item, which gets the advice in its message but no edit to apply.
  EXPECT_TRUE(run.raw[4].fixes.empty());
}

TEST(UvmRegistrationMismatch, NoAbstractFindingWithoutTheAbstractMacros) {
  // UVM 1.2 has no abstract registration macros.
  const FactoryWorld fw(kMismatchPkg, "`define UVM_VERSION_1_2\n");
  const FactoryRun run = factory_run(fw.w, fw.file, kFactoryUnit, "uvm-registration-mismatch");
  // Six findings with the default library, less the one for v_item, make five. vp_item keeps its
  // finding because that one is about its parameters and does not depend on the abstract macros.
  EXPECT_EQ(run.findings.size(), 5u);
  for (const std::string& f : run.findings) EXPECT_FALSE(f.starts_with("abstract")) << f;
}

// Several headers test the reading of the argument list. The default '{1, 2} in good_item and f(1,
// 2) in ok_env contain commas that must not be taken for argument separators. macro_env gets its
// constructor from a macro, and directive_env has an `ifdef inside the header. abstract_env takes
// a name alone but is a virtual class registered with the abstract macro, and it is not reported.
constexpr std::string_view kConstructorPkg = R"sv(`define BUS_LANES
package env_pkg;
  import uvm_pkg::*;

  class no_ctor_item extends uvm_sequence_item;
    `uvm_object_utils(no_ctor_item)
  endclass

  class named_item extends uvm_sequence_item;
    `uvm_object_utils(named_item)
    function new(string name);
      super.new(name);
    endfunction
  endclass

  class good_item extends uvm_sequence_item;
    `uvm_object_utils(good_item)
    int sizes[] = '{1, 2};
    function new(string name = "good_item", int sizes[] = '{1, 2});
      super.new(name);
    endfunction
  endclass

  class extra_env extends uvm_env;
    `uvm_component_utils(extra_env)
    function new(string name, uvm_component parent, int lanes);
      super.new(name, parent);
    endfunction
  endclass

  class ok_env extends uvm_env;
    `uvm_component_utils(ok_env)
    function new(string name, uvm_component parent, int lanes = f(1, 2));
      super.new(name, parent);
    endfunction
    static function int f(int a, int b);
      return a + b;
    endfunction
  endclass

  class name_only_env extends uvm_env;
    `uvm_component_utils(name_only_env)
    function new(string name);
      super.new(name, null);
    endfunction
  endclass

  class macro_env extends uvm_env;
    `uvm_component_utils(macro_env)
    `uvm_component_new
  endclass

  class directive_env extends uvm_env;
    `uvm_component_utils(directive_env)
    function new(string name, uvm_component parent `ifdef BUS_LANES , int lanes = 4 `endif);
      super.new(name, parent);
    endfunction
  endclass

  virtual class abstract_env extends uvm_env;
    `uvm_component_abstract_utils(abstract_env)
    function new(string name);
      super.new(name, null);
    endfunction
  endclass
endpackage
)sv";

// Objects and components are held to different calls. An object must accept both new() and
// new(name), so named_item fails on the first and the implicit constructor of no_ctor_item on the
// second. A component must accept new(name, parent): extra_env wants a third argument without a
// default, while name_only_env has no place for the parent.
TEST(FactoryIncompatibleConstructor, ConstructorsTheFactoryCannotCall) {
  const FactoryWorld fw(kConstructorPkg);
  const FactoryRun run = factory_run(fw.w, fw.file, kFactoryUnit, "factory-incompatible-constructor");
  EXPECT_EQ(run.findings,
            (std::vector<std::string>{
                "object no_ctor_item: no_ctor_item has no constructor; its implicit new() cannot be called as both "
                "new() and new(name), which is how the factory creates an object: declare `function new(string name "
                "= \"no_ctor_item\")`",
                "object new: the constructor of named_item cannot be called as both new() and new(name), which is "
                "how the factory creates an object: give every argument a default value",
                "component new: the constructor of extra_env cannot be called as new(name, parent), which is how the "
                "factory creates a component: declare `function new(string name, uvm_component parent)`",
                "component new: the constructor of name_only_env cannot be called as new(name, parent), which is how "
                "the factory creates a component: declare `function new(string name, uvm_component parent)`",
            }));
  // A header that cannot be read with certainty is counted and not guessed at; the whole package
  // leaves one such count.
  EXPECT_EQ(run.unknown, (std::vector<std::string>{"? constructor header"}));
  // Entry 0 has no constructor to point at, so its span is the class name and the related place is
  // the macro use that makes the factory's demands apply.
  ASSERT_EQ(run.raw[0].related.size(), 1u);
  EXPECT_EQ(run.raw[0].related[0].message, "registered with `uvm_object_utils");

  // With UVM_OBJECT_DO_NOT_NEED_CONSTRUCTOR an object needs none, but new() must still work.
  const FactoryWorld relaxed(kConstructorPkg, "`define UVM_OBJECT_DO_NOT_NEED_CONSTRUCTOR\n");
  const FactoryRun r2 = factory_run(relaxed.w, relaxed.file, kFactoryUnit, "factory-incompatible-constructor");
  // The four findings become three: no_ctor_item drops out, while named_item and the two
  // components stay.
  ASSERT_EQ(r2.findings.size(), 3u);
  // named_item is still reported because its name argument has no default and new() remains
  // required. The message now mentions that call alone, since new(name) is no longer part of the
  // demand.
  EXPECT_EQ(r2.findings[0],
            "object new: the constructor of named_item cannot be called as new(), which is how the factory creates "
            "an object with UVM_OBJECT_DO_NOT_NEED_CONSTRUCTOR: give every argument a default value");
}

// Classes that are left alone each have their own reason: reg_item uses the library macro,
// own_id_item declares type_id by hand, base_item is virtual, helper has no UVM base, and my_port
// derives from uvm_port_base. In proj_item the macro `PROJECT_REGISTER expands to a typedef named
// proj_item_id, which is not a registration the rule knows.
constexpr std::string_view kUnregisteredPkg = R"sv(`define PROJECT_REGISTER(T) typedef int T``_id;
package env_pkg;
  import uvm_pkg::*;

  class my_item extends uvm_sequence_item;
    function new(string name = "my_item");
      super.new(name);
    endfunction
  endclass

  class my_driver #(int W = 8) extends uvm_driver #(my_item);
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class reg_item extends uvm_sequence_item;
    `uvm_object_utils(reg_item)
  endclass

  class own_id_item extends uvm_sequence_item;
    typedef uvm_object_registry #(own_id_item) type_id;
  endclass

  virtual class base_item extends uvm_sequence_item;
  endclass

  class proj_item extends uvm_sequence_item;
    `PROJECT_REGISTER(proj_item)
  endclass

  class helper;
  endclass

  class my_port extends uvm_port_base #(helper);
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass
endpackage
)sv";

// The suggested macro follows the class: my_item is an object without parameters, while my_driver
// is a component with a parameter W and therefore gets the param form.
TEST(UvmClassNotRegistered, ConcreteUvmClassesWithoutRegistration) {
  const FactoryWorld fw(kUnregisteredPkg);
  const FactoryRun run = factory_run(fw.w, fw.file, kFactoryUnit, "uvm-class-not-registered");
  EXPECT_EQ(run.findings,
            (std::vector<std::string>{
                "- my_item: my_item is not registered with the factory: add `uvm_object_utils(my_item)",
                "- my_driver: my_driver is not registered with the factory: add `uvm_component_param_utils(my_driver)",
            }));
  // The class with the project's macro gives a count instead of a finding, because a macro of
  // unknown purpose might have done the registration.
  EXPECT_EQ(run.unknown, (std::vector<std::string>{"? macro"}));
}

// The destinations on the left of new decide the outcome, so they vary widely: a declaration with
// an initializer, a plain variable, an element of a two-dimensional array, and ghost, which is
// declared nowhere. sizes = new[4] allocates a dynamic array and creates no class object. The
// nonblocking assignment in run_phase gives no finding.
constexpr std::string_view kNewPkg = R"sv(package env_pkg;
  import uvm_pkg::*;

  class my_item extends uvm_sequence_item;
    `uvm_object_utils(my_item)
    function new(string name = "my_item");
      super.new(name);
    endfunction
  endclass

  class my_env extends uvm_env;
    `uvm_component_utils(my_env)
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class my_fifo extends uvm_tlm_analysis_fifo #(my_item);
    function new(string name, uvm_component parent = null);
      super.new(name, parent);
    endfunction
  endclass

  class my_plain_env extends uvm_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    static function my_env make(string name, uvm_component parent);
      my_env made = new(name, parent);
      return made;
    endfunction
  endclass

  class my_test extends uvm_test;
    `uvm_component_utils(my_test)
    my_env env;
    my_env envs[2][2];
    my_plain_env plain;
    uvm_tlm_fifo #(my_item) tlm_fifo;
    uvm_analysis_port #(my_item) port;
    uvm_tlm_analysis_fifo #(my_item) fifo;
    my_fifo own_fifo;
    my_item item;
    int sizes[];

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function void build_phase(uvm_phase phase);
      my_env local_env = new("local_env", this);
      super.build_phase(phase);
      env = new("env", this);
      envs[0][1] = new("envs_0_1", this);
      port = new("port", this);
      fifo = new("fifo", this);
      own_fifo = new("own_fifo", this);
      item = new("item");
      sizes = new[4];
      ghost = new("ghost", this);
      plain = new("plain", this);
      tlm_fifo = new("tlm_fifo", this);
    endfunction

    task run_phase(uvm_phase phase);
      env <= new("late", this);
    endtask
  endclass
endpackage
)sv";

// Components only, not FIFOs or ports; the advice is one that compiles: in
// a static function the arguments given to new (there is no `this`), for a
// class that registers nothing the registration first, and a library
// component the factory does not know (uvm_tlm_fifo) is not reported.
TEST(ComponentCreatedWithNew, ComponentsOnlyAndNotFifosOrPorts) {
  const FactoryWorld fw(kNewPkg);
  const FactoryRun run = factory_run(fw.w, fw.file, kFactoryUnit, "component-created-with-new");
  // The order is that of the source, so the call in the static make() comes first. In the other
  // entries the suggested name is that of the destination variable and not the string passed to
  // new: envs[0][1] was given "envs_0_1", but the advice says "envs".
  EXPECT_EQ(run.findings,
            (std::vector<std::string>{
                "- new: my_env is a component: create it with my_env::type_id::create(name, parent)",
                "- new: my_env is a component: create it with my_env::type_id::create(\"local_env\", this)",
                "- new: my_env is a component: create it with my_env::type_id::create(\"env\", this)",
                "- new: my_env is a component: create it with my_env::type_id::create(\"envs\", this)",
                "- new: my_plain_env is a component: register it with `uvm_component_utils and create it with "
                "my_plain_env::type_id::create(\"plain\", this)",
            }));
  // The single count comes from ghost, whose type cannot be known because no declaration exists.
  EXPECT_EQ(run.unknown, (std::vector<std::string>{"? unresolved destination"}));
}

// The sources are put together by hand because FactoryWorld takes one file, and this case needs a
// header and a package that includes it twice.
TEST(FactoryRules, RepeatedInclusion) {
  LintWorld lw;
  lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
  std::vector<Source> sources = fixture_uvm_sources();
  // The class gives each of the four rules something to look at: a component registered with the
  // object macro, no constructor of its own, and a member created with new in build_phase.
  sources.push_back({"/ws/tb/twice.svh",
                     "class twice_env extends uvm_env;\n  `uvm_object_utils(twice_env)\n  twice_env other;\n"
                     "  function void build_phase(uvm_phase phase);\n    other = new(\"other\", this);\n"
                     "  endfunction\nendclass\n",
                     false});
  sources.push_back({"/ws/tb/env_pkg.sv",
                     "`include \"uvm_macros.svh\"\npackage env_pkg;\n  import uvm_pkg::*;\n  `include \"twice.svh\"\n"
                     "  `include \"twice.svh\"\nendpackage\n"});
  const world::World w = lw.build(sources);
  const FileId file = lw.file("/ws/tb/twice.svh");
  // Without this fact the counts below would have no meaning, so the test stops here if it is
  // missing.
  ASSERT_TRUE(facts::file_facts(w, 2, file)->repeated_inclusion);
  // Two registration uses (one per inclusion): counted per use; the class check once per file.
  EXPECT_EQ(factory_run(w, file, 2, "uvm-registration-mismatch").unknown,
            (std::vector<std::string>{"? repeated inclusion", "? repeated inclusion"}));
  EXPECT_EQ(factory_run(w, file, 2, "factory-incompatible-constructor").unknown,
            (std::vector<std::string>{"? repeated inclusion", "? repeated inclusion"}));
  EXPECT_EQ(factory_run(w, file, 2, "uvm-class-not-registered").unknown,
            (std::vector<std::string>{"? repeated inclusion"}));
  // This rule does not step aside for repeated inclusion: the new in the header is still reported,
  // unlike the checks above, which give counts.
  EXPECT_FALSE(factory_run(w, file, 2, "component-created-with-new").findings.empty());
}

// The first line of the text comes after the library include, so it replaces
// uvm_component_param_utils with the project's own macro. The nested class and the use after
// endpackage test to which class, if any, a macro use is assigned.
TEST(RegistrationFacts, MacrosAndTheirClasses) {
  const FactoryWorld fw(R"sv(`define uvm_component_param_utils(T) typedef int T``_t;
package env_pkg;
  import uvm_pkg::*;

  class outer_item extends uvm_sequence_item;
    `uvm_object_param_utils_begin(outer_item)
    `uvm_object_utils_end
    class inner_item extends uvm_sequence_item;
      `uvm_object_utils(inner_item)
    endclass
    `uvm_component_param_utils(outer_item)
  endclass
endpackage
`uvm_object_utils(outer_item)
)sv");
  // The facts functions take the same context as a rule does. It is filled in by hand here and
  // names no rule, since none is run.
  lint::LintContext context;
  context.world = &fw.w;
  context.facts = facts::file_facts(fw.w, kFactoryUnit, fw.file);
  context.file = fw.file;
  context.unit = kFactoryUnit;
  const world::Unit& unit = world::unit(fw.w, kFactoryUnit);
  std::vector<std::string> seen;
  // Each entry is written as the macro name, the class it stands in and its flags, so one string
  // shows both the assignment and how the name was classified. "uvm_object_param_utils_begin"
  // gives "param begin", and a plain "uvm_object_utils" gives no flag.
  for (const facts::RegistrationMacro& m : facts::registration_macros(context, unit))
    seen.push_back(fmt::format("{} in {}{}{}{}{}", m.use->name.view(), world::item(fw.w, m.cls.unit, m.cls.item).name.view(),
                               m.component ? " component" : "", m.param ? " param" : "", m.abstract ? " abstract" : "",
                               m.begin ? " begin" : ""));
  // The project's own macro of a library name and the _end macro are not listed, nor a use outside classes.
  EXPECT_EQ(seen, (std::vector<std::string>{"uvm_object_param_utils_begin in outer_item param begin",
                                            "uvm_object_utils in inner_item"}));
  // The walk charges its work to the context, so it counts towards the step budget of a rule that
  // calls it.
  EXPECT_GT(context.steps, 0u);

  std::vector<std::string> in_classes;
  // This more general walk selects by a predicate on the macro name and keeps a use outside
  // classes with an empty class. The caller must therefore test cls before reading it, as the
  // conditional here does.
  for (const facts::MacroUseInClass& m : facts::macro_uses_in_classes(
           context, unit.macro_uses, [](std::string_view name) { return name == "uvm_object_utils"; }))
    in_classes.push_back(m.cls ? std::string(world::item(fw.w, m.cls->unit, m.cls->item).name.view()) : "no class");
  // The last use, after endpackage, appears here as "no class", while the registration list above
  // leaves it out.
  EXPECT_EQ(in_classes, (std::vector<std::string>{"inner_item", "no class"}));

  // The span is arbitrary, as the function is tested on its own. The macro name is passed without
  // its backtick, which has to appear in both the title and the replacement text.
  const lint::LintFix fix = facts::registration_fix(Span{fw.file, 3, 9}, "uvm_component_utils", true);
  EXPECT_EQ(fix.title, "Use `uvm_component_utils");
  EXPECT_EQ(fix.edits, (std::vector<lint::LintEdit>{{Span{fw.file, 3, 9}, "`uvm_component_utils"}}));
}

// Three calls could be confused here: the wanted method on a uvm_phase, a method of the same name
// on a project class, and another library method on the same phase. The call must match by name
// and also resolve to a declaration in the library.
TEST(RuleUtil, UvmMethodCallsResolveIntoTheLibrary) {
  const FactoryWorld fw(R"sv(package env_pkg;
  import uvm_pkg::*;

  class my_phase_helper;
    function void raise_objection(uvm_object obj, string description = "");
    endfunction
  endclass

  class my_test extends uvm_test;
    `uvm_component_utils(my_test)
    my_phase_helper helper;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    task run_phase(uvm_phase phase);
      phase.raise_objection(this, "running");
      helper.raise_objection(this, "not uvm");
      phase.drop_objection(this, "done");
    endtask
  endclass
endpackage
)sv");
  lint::LintContext context;
  context.world = &fw.w;
  context.facts = facts::file_facts(fw.w, kFactoryUnit, fw.file);
  context.file = fw.file;
  context.unit = kFactoryUnit;
  // get_type_name is asked for but is not called in the text, which shows that a name without
  // calls adds nothing. drop_objection is called but not asked for.
  const std::string_view names[] = {"raise_objection", "get_type_name"};
  const std::vector<UvmMethodCall> calls = uvm_method_calls(context, names);
  // The entry is read by index below, so any other number of calls has to end the test here.
  ASSERT_EQ(calls.size(), 1u);
  // The call refers to its name by an index into the token list of the file's facts, so it has
  // meaning only together with those facts.
  EXPECT_EQ(context.facts->tokens[calls[0].name_token].view(), "raise_objection");
  EXPECT_EQ(calls[0].class_name, "uvm_phase");
  EXPECT_TRUE(in_uvm_library(context, calls[0].declaration.unit, calls[0].declaration.item));
}

// The clean bus testbench of the lint fixtures and the FIFO example (whose
// mini library is no uvm_pkg) give none of the four rules' findings.
TEST(FactoryRules, CleanProjects) {
  // All four rules run together in one pass per file, which is enough here because the expected
  // result is empty and no finding needs to be traced to its rule.
  const lint::FileScope scope = lint::testing::scope_with({"uvm-registration-mismatch",
                                                           "factory-incompatible-constructor",
                                                           "uvm-class-not-registered", "component-created-with-new"});
  const world::World tb = lint::testing::load_folder(lint::testing::lint_fixture_path(""));
  // Counts the linted files so that a folder or path filter that matches nothing cannot pass as a
  // clean result.
  std::size_t linted = 0;
  for (FileId file : world::compiled_files(tb)) {
    const std::string path = world::store_path(tb, file);
    if (path.find("/lint/tb/") == std::string::npos) continue;
    ++linted;
    const lint::FileLintResult r = lint::lint_file(tb, file, scope);
    EXPECT_TRUE(r.findings.empty()) << path << ": " << r.findings.front().message;
    // For the testbench the rules must also decide everything they look at, so a count of
    // undecided cases fails as well. The FIFO example below is held to findings alone.
    EXPECT_TRUE(r.unknown.empty()) << path;
  }
  EXPECT_GE(linted, 9u);

  const std::filesystem::path fifo =
      std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  const world::World ex = lint::testing::load_folder(fifo.string());
  for (FileId file : world::compiled_files(ex)) {
    const std::string path = world::store_path(ex, file);
    // Built-in files belong to the tool and not to the example, so they are passed over.
    if (world::is_builtin_path(path)) continue;
    EXPECT_TRUE(lint::lint_file(ex, file, scope).findings.empty()) << path;
  }
}

// A copy of the bus testbench with one fault for each rule: one finding each.
TEST(FactoryRules, OneFaultPerRuleInACopyOfTheTestbench) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps test processes that run at the same time from editing
  // each other's copy.
  const fs::path root = fs::temp_directory_path() / ("zandrel-factory-tb-" + std::to_string(::getpid()));
  std::error_code ec;
  // A folder left behind by an earlier run with the same process id would mix with the new copy.
  // The error code overload reports a failure in ec instead of throwing.
  fs::remove_all(root, ec);
  fs::copy(lint::testing::lint_fixture_path(""), root, fs::copy_options::recursive);
  // Replaces the first occurrence of a text in one file of the copy. The search text must match
  // the fixture exactly, including its spacing, so a change to the fixture files can require a
  // change here.
  const auto edit = [&](const char* file, std::string_view from, std::string_view to) {
    const fs::path path = root / "tb" / file;
    std::stringstream text;
    // The temporary input stream is closed at the end of this statement, before the same path is
    // opened for writing. Binary mode keeps the line ends as they are.
    text << std::ifstream(path, std::ios::binary).rdbuf();
    std::string s = text.str();
    const std::size_t at = s.find(from);
    // The assertion leaves the lambda and not the test, so after a text is not found the file
    // stays unedited and the remaining steps still run.
    ASSERT_NE(at, std::string::npos) << file << ": " << from;
    s.replace(at, from.size(), to);
    // The temporary output stream is flushed and closed at the end of the statement, so the file
    // is complete on disk before the folder is loaded.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
  };
  edit("bus_seq.svh", "`uvm_object_utils(bus_seq)", "`uvm_object_utils(bus_item)");
  edit("bus_item.svh", "function new(string name = \"bus_item\");", "function new(string name);");
  // Removing the registration serves two rules: the class is now unregistered, and the advice for
  // the new in the next edit changes, because type_id::create needs a registration first.
  edit("bus_monitor.svh", "`uvm_component_utils(bus_monitor)", "");
  edit("bus_agent.svh", "monitor = bus_monitor::type_id::create(\"monitor\", this);", "monitor = new(\"monitor\", this);");

  // The temporary folder may be reached through a symbolic link, so the path is resolved before
  // the project is loaded from it.
  const world::World w = lint::testing::load_folder(fs::weakly_canonical(root).string());
  // A rule without findings gets no key, so the comparison at the end fails for a missing rule as
  // well as for an extra finding.
  std::map<std::string, std::vector<std::string>> found;
  for (const rules::RuleMeta& meta : rules::registry_meta()) {
    if (meta.id != "uvm-registration-mismatch" && meta.id != "factory-incompatible-constructor" &&
        meta.id != "uvm-class-not-registered" && meta.id != "component-created-with-new")
      continue;
    // One rule is enabled at a time, so a finding can be filed under the id of the loop. The order
    // in which the registry lists its rules does not matter, because the map sorts by id.
    const lint::FileScope scope = lint::testing::scope_with({meta.id});
    for (FileId file : world::compiled_files(w)) {
      const std::string path = world::store_path(w, file);
      if (path.find("/tb/") == std::string::npos || path.find("/scoped/") != std::string::npos) continue;
      for (const lint::Finding& f : lint::lint_file(w, file, scope).findings)
        found[std::string(meta.id)].push_back(fs::path(path).filename().string() + ": " + f.message);
    }
  }
  // Each rule must report exactly one message, in the file that was edited for it. The component
  // rule asks for registration first because the edit to bus_monitor.svh took the macro away.
  EXPECT_EQ(found, (std::map<std::string, std::vector<std::string>>{
                       {"component-created-with-new",
                        {"bus_agent.svh: bus_monitor is a component: register it with `uvm_component_utils and "
                         "create it with bus_monitor::type_id::create(\"monitor\", this)"}},
                       {"factory-incompatible-constructor",
                        {"bus_item.svh: the constructor of bus_item cannot be called as both new() and new(name), "
                         "which is how the factory creates an object: give every argument a default value"}},
                       {"uvm-class-not-registered",
                        {"bus_monitor.svh: bus_monitor is not registered with the factory: add "
                         "`uvm_component_utils(bus_monitor)"}},
                       {"uvm-registration-mismatch",
                        {"bus_seq.svh: `uvm_object_utils registers class bus_item, but it is written in class "
                         "bus_seq: the factory will create bus_item where bus_seq is asked for"}},
                   }));
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::util
