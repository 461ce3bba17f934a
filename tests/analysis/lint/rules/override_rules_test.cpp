// The rules about methods that override UVM's: missing-super-phase-call,
// virtual-on-override, pre-do-override and uvm-override-signature, with the
// statement classes and signature reading they are built on.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/rules/overrides.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/wuxo_uvm/wuxo_uvm.h"
#include "analysis/lint/fixture.h"

namespace zandrel::wuxo_uvm {
namespace {

using lint::testing::fixture_uvm_sources;
using lint::testing::LintWorld;
using lint::testing::Source;
using Lines = std::vector<std::string>;

// Returns the source text a span covers, from start up to but not including end. The file of the
// span must belong to the world, as the lookup result is used without a check. The local shared
// pointer keeps the text alive while substr copies from it.
std::string override_text_at(const world::World& w, Span span) {
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// The readable form of one lint run. findings and raw have the same order and length, so the tests
// read an index off the findings list and use it on raw to reach related spans and fixes.
struct OverrideRun {
  Lines findings;  // "<subcheck or -> <text at span>: <message>"
  Lines unknown;   // "? <reason> at <text>" per sample, "? <reason>" per count without one
  std::vector<lint::Finding> raw;
};

// Lints one file with a single rule switched on and turns the result into text that can be
// compared in one go. An incomplete note fails the calling test but does not stop it, so the lists
// are still filled and compared.
OverrideRun override_run(const world::World& w, FileId file, std::string_view rule) {
  const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_with({rule}));
  for (const lint::IncompleteNote& note : r.incomplete) ADD_FAILURE() << note.what << ": " << note.reason;
  OverrideRun out;
  for (const lint::Finding& f : r.findings)
    out.findings.push_back(std::string(f.subcheck.value_or("-")) + " " + override_text_at(w, f.span) + ": " +
                           f.message);
  // Samples carry a place and the totals in r.unknown do not. Counting the samples for each reason
  // shows how many of the total have already been written out.
  std::map<std::string_view, std::uint32_t> sampled;
  for (const lint::UnknownSample& s : r.unknown_samples) {
    out.unknown.push_back("? " + std::string(s.reason) + " at " + override_text_at(w, s.span));
    ++sampled[s.reason];
  }
  // Adds a line without a place for each unknown that had no sample. With a count of 3 and one
  // sample, i runs from 1 to 2 and two bare lines follow. A reason without samples starts at 0,
  // because the map creates the missing entry with that value.
  for (const auto& [key, count] : r.unknown)
    for (std::uint32_t i = sampled[key.second]; i < count; ++i) out.unknown.push_back("? " + std::string(key.second));
  out.raw = r.findings;
  return out;
}

// The stand-in UVM library and one testbench package file that includes
// the UVM macros.
struct OverrideWorld {
  // Must stay declared before w: members are initialized in declaration order, and the initializer
  // of w calls build, which already uses lw.
  LintWorld lw;
  world::World w;
  // Filled in the constructor's body, after w has been built, because the path can be looked up
  // only once the sources were handed to lw.
  FileId file = 0;
  explicit OverrideWorld(std::string_view text, std::vector<Source> extra = {}) : w(build(text, std::move(extra))) {
    file = lw.file("/ws/tb/env_pkg.sv");
  }
  // Runs while w is still being initialized, so it may touch lw but neither w nor file. The order
  // of sources is the UVM library, then the testbench package, then the extra files.
  world::World build(std::string_view text, std::vector<Source> extra) {
    // Set before lw.build, since the testbench file names uvm_macros.svh without a folder.
    lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
    std::vector<Source> sources = fixture_uvm_sources();
    // The added include line shifts all offsets against the test's own constant. Spans must
    // therefore be read from the stored source text, as text_at does, and not from the string
    // passed in.
    sources.push_back({"/ws/tb/env_pkg.sv", "`include \"uvm_macros.svh\"\n" + std::string(text)});
    for (Source& s : extra) sources.push_back(std::move(s));
    return lw.build(sources);
  }
  std::string text_at(Span span) const { return override_text_at(w, span); }
};

// ---- Statement classes ----

TEST(PhaseStatements, ClassOfOneStatement) {
  struct Case {
    const char* statement;
    StatementClass expected;
  };
  // What separates the two kinds of declaration is a call in the initializer: '{default: 0} and a
  // plain name stay PlainDeclaration, while new(...), create(...) and $urandom() make it
  // CallingDeclaration. An empty statement counts as plain, and a type that is never followed by a
  // name falls back to Executable.
  const std::vector<Case> cases = {
      {"", StatementClass::PlainDeclaration},
      {"int unsigned n = 4;", StatementClass::PlainDeclaration},
      {"bus_item item;", StatementClass::PlainDeclaration},
      {"bus_cfg #(8)::cfg_t c = '{default: 0};", StatementClass::PlainDeclaration},
      {"uvm_pkg::uvm_phase p = phase;", StatementClass::PlainDeclaration},
      {"automatic int k = 0;", StatementClass::PlainDeclaration},
      {"bus_item item = new(\"item\");", StatementClass::CallingDeclaration},
      {"bus_item item = bus_item::type_id::create(\"item\");", StatementClass::CallingDeclaration},
      {"int seed = $urandom();", StatementClass::CallingDeclaration},
      // The rule page's example of a declaration that is code.
      {"uvm_component parent = get_parent();", StatementClass::CallingDeclaration},
      {"n = 4;", StatementClass::Executable},
      {"super.build_phase(phase);", StatementClass::Executable},
      {"phase.raise_objection(this);", StatementClass::Executable},
      {"uvm_config_db #(int)::set(this, \"*\", \"n\", 4);", StatementClass::Executable},
      {"bus_cfg #(8)", StatementClass::Executable},  // ends inside the type name
      {"if (n > 0) n--;", StatementClass::Executable},
      {"begin end", StatementClass::Executable},
  };
  for (const Case& c : cases) {
    const std::vector<lexer::Token> tokens = lexer::lex(c.statement, 0);
    EXPECT_EQ(statement_class(tokens), c.expected) << c.statement;
  }
  // The tokens are a, #, (, b, the comma, (, c, ), ), d, #, (, e, numbered from 0. Starting at the
  // # of index 1, the inner parentheses nest, the outer one closes at index 8, and the result is
  // 9, the index of d.
  const std::vector<lexer::Token> t = lexer::lex("a #(b, (c)) d #(e", 0);
  EXPECT_EQ(skip_parameter_values(t, 1), 9u);
  // Index 0 holds a name and not a #, so there is nothing to skip and the index comes back
  // unchanged.
  EXPECT_EQ(skip_parameter_values(t, 0), 0u);
  EXPECT_EQ(skip_parameter_values(t, 10), t.size());  // never closes
}

// ---- missing-super-phase-call ----

constexpr std::string_view kSuperPkg = R"sv(`define ENV_PHASE(name) function void name(uvm_phase phase); endfunction
package env_pkg;
  import uvm_pkg::*;

  class base_env extends uvm_env;
    int unsigned n;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void build_phase(uvm_phase phase);
      int unsigned depth = 4;
      uvm_phase outer;
      super.build_phase(phase);
      n = depth;
    endfunction
  endclass

  class other_arg_env extends base_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void build_phase(uvm_phase p);
      super.build_phase(p);
    endfunction
    function void connect_phase(uvm_phase phase);
      n = 1;
      super.connect_phase(phase);
    endfunction
    function void end_of_elaboration_phase(uvm_phase phase);
      if (n > 0) super.end_of_elaboration_phase(phase);
    endfunction
  endclass

  class derived_env extends base_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void build_phase(uvm_phase phase);
      int unsigned lanes;
      n = 2;
    endfunction
    function void connect_phase(uvm_phase phase);
      uvm_object cfg = make_cfg();
      n = 3;
    endfunction
    function uvm_object make_cfg();
      return null;
    endfunction
    function void report_phase(uvm_phase phase);
      int unsigned k;
    endfunction : report_phase
    function void check_phase(uvm_phase phase); n = 4;
    endfunction
    function void extract_phase();
      n = 5;
    endfunction
    task run_phase(uvm_phase phase);
      n = 6;
    endtask
    `ENV_PHASE(final_phase)
  endclass

  class env_cfg extends uvm_object;
    int unsigned n;
    function void build_phase(uvm_phase phase);
      n = 1;
    endfunction
  endclass

  virtual class abstract_env extends uvm_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    pure virtual function void start_of_simulation_phase(uvm_phase phase);
  endclass

  class concrete_env extends abstract_env;
    int unsigned n;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void start_of_simulation_phase(uvm_phase phase);
      n = 1;
    endfunction
  endclass
endpackage
)sv";

// Accepted are plain declarations before the super call (base_env), another argument name
// (other_arg_env::build_phase), tasks such as run_phase, classes that are no components (env_cfg)
// and an override of a pure virtual method, which has no body to call (concrete_env). A super call
// that is late or conditional gets a different message from one that is absent.
TEST(MissingSuperPhaseCall, WhatIsInOrderAndWhatIsNot) {
  const OverrideWorld ow(kSuperPkg);
  const OverrideRun run = override_run(ow.w, ow.file, "missing-super-phase-call");
  // The order is that of the source, and the checks below depend on it: 0 and 1 belong to
  // other_arg_env, 2 to 6 to derived_env. extract_phase has no argument, yet its message still
  // shows the call with phase.
  EXPECT_EQ(run.findings,
            (Lines{
                "- connect_phase: connect_phase must call super.connect_phase(phase) first, unconditionally",
                "- end_of_elaboration_phase: end_of_elaboration_phase must call "
                "super.end_of_elaboration_phase(phase) first, unconditionally",
                "- build_phase: build_phase does not call super.build_phase(phase): call it first",
                "- connect_phase: connect_phase does not call super.connect_phase(phase): call it first",
                "- report_phase: report_phase does not call super.report_phase(phase): call it first",
                "- check_phase: check_phase does not call super.check_phase(phase): call it first",
                "- extract_phase: extract_phase does not call super.extract_phase(phase): call it first",
            }));
  // The macro `ENV_PHASE makes the whole method, so its body is not judged. It is counted as
  // unknown, placed at the name handed to the macro.
  EXPECT_EQ(run.unknown, (Lines{"? macro at final_phase"}));

  // The overridden member is the nearest base's, not UVM's.
  const lint::Finding& derived_build = run.raw.at(2);
  // Stops the test when the count is wrong, since the next lines index the first element.
  ASSERT_EQ(derived_build.related.size(), 1u);
  EXPECT_EQ(derived_build.related[0].message, "the method it overrides");
  EXPECT_EQ(derived_build.related[0].span.file, ow.file);
  EXPECT_EQ(ow.text_at(derived_build.related[0].span), "build_phase");
  // base_env does not declare connect_phase, so the search goes on up to the UVM library. The
  // connect_phase of other_arg_env does not count, because that class is a sibling of derived_env
  // and not an ancestor.
  EXPECT_EQ(run.raw.at(3).related.at(0).span.file, ow.lw.file("/ws/uvm/uvm_components.svh"));

  // No fix where the call is present but late, where a declaration calls a
  // function first, where the statement shares its line, or without an argument.
  for (std::size_t i : {0u, 1u, 3u, 5u, 6u}) EXPECT_TRUE(run.raw.at(i).fixes.empty()) << run.findings[i];

  // Before the first statement, with its indentation.
  ASSERT_EQ(derived_build.fixes.size(), 1u);
  // In derived_env::build_phase the declaration of lanes comes first and n = 2 is the first
  // statement. The call goes between them, because SystemVerilog wants a block's declarations
  // ahead of its statements.
  const lint::LintFix& fix = derived_build.fixes[0];
  EXPECT_EQ(fix.title, "Call super.build_phase(phase) first");
  EXPECT_FALSE(fix.preferred);
  ASSERT_EQ(fix.edits.size(), 1u);
  // An empty span makes the edit a pure insertion, so no existing text is replaced.
  EXPECT_EQ(fix.edits[0].span.start, fix.edits[0].span.end);
  const std::string& text = *world::source_file(ow.w, ow.file)->text;
  // The 13 characters are six blanks, "n = 2;" and the line break. The insertion point is thus the
  // start of the line, before its indentation, which is why the new text brings its own blanks and
  // ends with a line break.
  EXPECT_EQ(text.substr(fix.edits[0].span.start, 13), "      n = 2;\n");
  EXPECT_EQ(fix.edits[0].new_text, "      super.build_phase(phase);\n");

  // Only declarations: before the endfunction line (with its end label), two blanks deeper.
  ASSERT_EQ(run.raw.at(4).fixes.size(), 1u);
  // There is no statement to copy the indentation from. The endfunction line has four blanks, so
  // the inserted call gets six.
  const lint::LintEdit& end_edit = run.raw.at(4).fixes[0].edits.at(0);
  EXPECT_EQ(text.substr(end_edit.span.start, 30), "    endfunction : report_phase");
  EXPECT_EQ(end_edit.new_text, "      super.report_phase(phase);\n");
}

// The inserted line has to end like its neighbour, or a fix would mix line endings within the
// method.
TEST(MissingSuperPhaseCall, InsertedLineEndsLikeTheLineItGoesBefore) {
  // This string holds bare line feeds. It serves as the first of the two variants, and the one
  // with carriage returns is made from it below.
  std::string crlf = R"sv(package env_pkg;
  import uvm_pkg::*;
  class crlf_env extends uvm_env;
    bit ready;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void connect_phase(uvm_phase phase);
      ready = 1;
    endfunction
  endclass
endpackage
)sv";
  // Puts a carriage return before each line feed and copies everything else, so the variants
  // differ in their line endings only.
  std::string with_cr;
  for (char c : crlf) {
    if (c == '\n') with_cr += '\r';
    with_cr += c;
  }
  // Runs the same checks on both variants, each paired with the line break that the fix should
  // use.
  for (const auto& [source, line_break] : {std::pair{crlf, "\n"}, std::pair{with_cr, "\r\n"}}) {
    // OverrideWorld puts an include line that ends in a bare line feed in front of the text. The
    // second variant is therefore a file with mixed endings, and "\r\n" can be right only if it is
    // taken from the line at the insertion point and not from the first line of the file.
    const OverrideWorld ow(source);
    const OverrideRun run = override_run(ow.w, ow.file, "missing-super-phase-call");
    ASSERT_EQ(run.raw.size(), 1u);
    ASSERT_EQ(run.raw[0].fixes.size(), 1u);
    EXPECT_EQ(run.raw[0].fixes[0].edits.at(0).new_text, std::string("      super.connect_phase(phase);") + line_break);
  }
}

// ---- virtual-on-override ----

constexpr std::string_view kVirtualPkg = R"sv(package env_pkg;
  import uvm_pkg::*;

  class base_env extends uvm_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    virtual function void build_phase(uvm_phase phase);
      super.build_phase(phase);
    endfunction
    protected virtual /*keep*/ function void connect_phase(uvm_phase phase);
      super.connect_phase(phase);
    endfunction
    virtual function void configure_env();
    endfunction
  endclass

  class derived_env extends base_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    virtual
      task run_phase(uvm_phase phase);
    endtask
    virtual function void configure_env();
    endfunction
  endclass

  class env_catcher extends uvm_report_catcher;
    `uvm_object_utils(env_catcher)
    function new(string name = "env_catcher");
      super.new(name);
    endfunction
    virtual function action_e catch();
      return THROW;
    endfunction
  endclass
endpackage
)sv";

// Only methods that UVM already declares virtual are reported. configure_env begins in base_env,
// so `virtual` is left alone both there and on the override in derived_env.
TEST(VirtualOnOverride, ReportsTheKeywordAndRemovesItWithItsBlanks) {
  const OverrideWorld ow(kVirtualPkg);
  const OverrideRun run = override_run(ow.w, ow.file, "virtual-on-override");
  // The text at each span is the keyword and not the method's name, so the finding marks exactly
  // what the fix takes out. Other qualifiers in front, such as protected, do not hide it.
  EXPECT_EQ(run.findings, (Lines{
                              "- virtual: build_phase overrides UVM's virtual build_phase: leave out `virtual`",
                              "- virtual: connect_phase overrides UVM's virtual connect_phase: leave out `virtual`",
                              "- virtual: run_phase overrides UVM's virtual run_phase: leave out `virtual`",
                              "- virtual: catch overrides UVM's virtual catch: leave out `virtual`",
                          }));
  EXPECT_TRUE(run.unknown.empty());
  // What each fix deletes: the keyword and the blanks up to the next token,
  // line breaks included, but never a comment.
  const Lines removed = [&] {
    // Collects the deleted text for each finding, in the order of the findings, and checks the
    // title, the preferred flag and the empty replacement on the way.
    Lines out;
    for (const lint::Finding& f : run.raw) {
      // This check does not stop the loop. The at(0) calls after it throw if there is no fix,
      // instead of reading past the end.
      EXPECT_EQ(f.fixes.size(), 1u);
      EXPECT_EQ(f.fixes.at(0).title, "Remove `virtual`");
      EXPECT_TRUE(f.fixes.at(0).preferred);
      EXPECT_EQ(f.fixes.at(0).edits.at(0).new_text, "");
      out.push_back(ow.text_at(f.fixes.at(0).edits.at(0).span));
    }
    return out;
  }();
  EXPECT_EQ(removed, (Lines{"virtual ", "virtual ", "virtual\n      ", "virtual "}));
}

// ---- pre-do-override ----

constexpr std::string_view kPreDoPkg = R"sv(package seq_pkg;
  import uvm_pkg::*;

  class item_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(item_seq)
    int unsigned sent;
    function new(string name = "item_seq");
      super.new(name);
    endfunction
    extern task pre_do(bit is_item);
    function void mid_do(uvm_sequence_item this_item);
      sent++;
    endfunction
  endclass

  task item_seq::pre_do(bit is_item);
  endtask

  class hook_host;
    virtual function void post_do(int n);
    endfunction
  endclass

  class hook_user extends hook_host;
    function void post_do(int n);
    endfunction
  endclass
endpackage
)sv";

// hook_user::post_do overrides a method with the name of a UVM hook, but its base is a plain
// project class, so it is not reported. A hook counts only when the overridden method is UVM's.
TEST(PreDoOverride, SequenceHooksOfUvmAtTheirDeclaration) {
  const OverrideWorld ow(kPreDoPkg);
  // Calls lint_file directly because the rule is switched on at level Info, and override_run
  // offers no way to choose a level.
  const lint::FileLintResult r =
      lint::lint_file(ow.w, ow.file, lint::testing::scope_with({"pre-do-override"}, lint::LintLevel::Info));
  Lines found;
  for (const lint::Finding& f : r.findings) {
    // The level set in the scope has to arrive in the finding itself.
    EXPECT_EQ(f.level, lint::LintLevel::Info);
    found.push_back(ow.text_at(f.span) + ": " + f.message);
  }
  EXPECT_EQ(found, (Lines{
                       "pre_do: pre_do overrides UVM's pre_do: SEQ-14 allows this only to change a sequence that "
                       "cannot be edited, with a factory override",
                       "mid_do: mid_do overrides UVM's mid_do: SEQ-14 allows this only to change a sequence that "
                       "cannot be edited, with a factory override",
                   }));
  // The one reported pre_do is the prototype in the class.
  const std::string& text = *world::source_file(ow.w, ow.file)->text;
  // "extern task " is 12 characters long and pre_do is 6, hence the step back by 12 and the length
  // of 18. The body outside the class reads "task item_seq::pre_do" and would not match.
  EXPECT_EQ(text.substr(r.findings.at(0).span.start - 12, 18), "extern task pre_do");
}

// ---- Signatures ----

TEST(OverrideSignatures, NormalizedTypesAndArgumentReading) {
  // Types are compared as text, so spacing and the uvm_pkg scope must not make a difference:
  // tokens end up one blank apart and uvm_pkg :: is dropped, even after another scope as in the
  // third case.
  EXPECT_EQ(overrides::normalize_type("uvm_pkg :: uvm_phase"), "uvm_phase");
  EXPECT_EQ(overrides::normalize_type("  uvm_pkg::uvm_object   [ 3 : 0 ] "), "uvm_object [ 3 : 0 ]");
  EXPECT_EQ(overrides::normalize_type("my_pkg :: uvm_pkg :: t"), "my_pkg :: t");

  struct Case {
    const char* argument;
    std::string read;  // "direction|type|dimensions|type name" or "none"
  };
  // Stands for the state before the first argument of a list: with nothing written, SystemVerilog
  // takes the direction as input and the type as logic.
  const overrides::ArgumentSignature first{"input", "logic", "", std::nullopt};
  // A lone x is an argument name that takes over direction and type, while a lone int is a type
  // without a name and gives nothing. Default values are not part of the reading. The type name is
  // set only when the type is a single, possibly scoped, class or typedef name; built-in types and
  // parameterized classes leave it empty.
  const std::vector<Case> cases = {
      {"uvm_phase phase", "input|uvm_phase||uvm_phase"},
      {"ref uvm_pkg::uvm_phase phase = null", "ref|uvm_phase||uvm_phase"},
      {"const ref int q [$] [2]", "const ref|int|[ $ ] [ 2 ]|-"},
      {"output bit [7:0] data", "output|bit [ 7 : 0 ]||-"},
      {"bus_cfg #(8) cfg", "input|bus_cfg # ( 8 )||-"},
      {"x", "input|logic||-"},
      {"output x", "output|logic||-"},
      {"= 3", "none"},
      {"int", "none"},
      {"int ]", "none"},
      {"[2]", "none"},
  };
  for (const Case& c : cases) {
    const std::vector<lexer::Token> tokens = lexer::lex(c.argument, 0);
    const std::optional<overrides::ArgumentSignature> a = overrides::argument_signature(tokens, first);
    std::string read = "none";
    if (a) {
      // Each argument is lexed on its own, so the offsets in type_name count from the start of
      // this string. The span covers the last name only: for uvm_pkg::uvm_phase it reads
      // uvm_phase.
      const std::string_view written(c.argument);
      const std::string type_name =
          a->type_name ? std::string(written.substr(a->type_name->start, a->type_name->end - a->type_name->start))
                       : "-";
      read = a->direction + "|" + a->type + "|" + a->dimensions + "|" + type_name;
    }
    EXPECT_EQ(read, c.read) << c.argument;
  }
  // Direction and type carry over to the next argument; dimensions do not.
  const std::vector<lexer::Token> prev_tokens = lexer::lex("ref uvm_phase p [2]", 0);
  // Dereferenced without a check, as this text has both a type and a name. The result then takes
  // the place of first for the next argument.
  const overrides::ArgumentSignature prev = *overrides::argument_signature(prev_tokens, first);
  const std::vector<lexer::Token> next_tokens = lexer::lex("q", 0);
  const overrides::ArgumentSignature next = *overrides::argument_signature(next_tokens, prev);
  EXPECT_EQ(next.direction, "ref");
  EXPECT_EQ(next.type, "uvm_phase");
  EXPECT_EQ(next.dimensions, "");
  // The span is taken over as well. It still points at uvm_phase in the earlier argument and not
  // at anything in q.
  EXPECT_EQ(next.type_name, prev.type_name);
  // The text for messages leaves out argument names and joins the rest with commas. Only the first
  // entry shows dimensions, because q has none.
  EXPECT_EQ(overrides::argument_list_text(std::vector{prev, next}), "ref uvm_phase [ 2 ], ref uvm_phase");
}

constexpr std::string_view kSignaturePkg = R"sv(`define EXTRA_ARG
package env_pkg;
  import uvm_pkg::*;
  typedef uvm_phase env_phase_t;

  class task_env extends uvm_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    task build_phase(uvm_phase phase);
    endtask
    function void run_phase(uvm_phase phase);
    endfunction
  endclass

  class args_env extends uvm_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void build_phase(int phase);
    endfunction
    function void connect_phase(uvm_phase phase, int lanes);
    endfunction
    function void end_of_elaboration_phase(ref uvm_phase phase);
    endfunction
    function start_of_simulation_phase(uvm_phase phase);
    endfunction
    extern task main_phase(uvm_phase phase, bit quick);
  endclass

  task args_env::main_phase(uvm_phase phase, bit quick);
  endtask

  class same_env extends uvm_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void build_phase(uvm_pkg::uvm_phase phase);
    endfunction
    function void connect_phase(env_phase_t p);
    endfunction
    function void report_phase(uvm_phase done = null);
    endfunction
    protected virtual task run_phase(uvm_phase phase);
    endtask
    function int get_depth(int level);
      return level;
    endfunction
  endclass

  class unsure_env extends uvm_env;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
    function void build_phase(env_phase_type phase);
    endfunction
    function void connect_phase(uvm_phase phase `ifdef EXTRA_ARG , int lanes `endif);
    endfunction
  endclass

  class env_cfg extends uvm_object;
    task build_phase(uvm_phase phase);
    endtask
  endclass
endpackage
)sv";

// same_env shows what is no difference: the uvm_pkg scope, a typedef of the same class, another
// argument name, a default value and extra qualifiers. get_depth is not a UVM method, and env_cfg
// is a uvm_object, where build_phase overrides nothing.
TEST(UvmOverrideSignature, KindArgumentsAndReturnAgainstUvm) {
  const OverrideWorld ow(kSignaturePkg);
  const OverrideRun run = override_run(ow.w, ow.file, "uvm-override-signature");
  // A wrong kind is checked first, since such a method is no override at all.
  // start_of_simulation_phase has no written return type, which SystemVerilog reads as logic.
  // main_phase has its arguments in both the prototype and the body outside the class but is
  // reported once.
  EXPECT_EQ(run.findings,
            (Lines{
                "kind build_phase: build_phase is a task here but a function in UVM: it does not override UVM's "
                "build_phase, so UVM never calls it",
                "kind run_phase: run_phase is a function here but a task in UVM: it does not override UVM's "
                "run_phase, so UVM never calls it",
                "arguments build_phase: build_phase takes (input int) here but (input uvm_phase) in UVM: an "
                "override must take the same arguments",
                "arguments connect_phase: connect_phase takes (input uvm_phase, input int) here but (input "
                "uvm_phase) in UVM: an override must take the same arguments",
                "arguments end_of_elaboration_phase: end_of_elaboration_phase takes (ref uvm_phase) here but (input "
                "uvm_phase) in UVM: an override must take the same arguments",
                "return start_of_simulation_phase: start_of_simulation_phase returns logic here but void in UVM",
                "arguments main_phase: main_phase takes (input uvm_phase, input bit) here but (input uvm_phase) in "
                "UVM: an override must take the same arguments",
            }));
  // env_phase_type is declared nowhere, so it cannot be compared with uvm_phase. The `ifdef inside
  // the second header keeps its arguments from being read. Both give an unknown instead of a
  // guessed mismatch, and the second has no sample, hence no place.
  EXPECT_EQ(run.unknown, (Lines{"? argument type at build_phase", "? method header"}));
  // Each finding points to the declaration in the UVM library that it was compared with. No fix is
  // offered for a signature.
  for (const lint::Finding& f : run.raw) {
    ASSERT_EQ(f.related.size(), 1u);
    EXPECT_EQ(f.related[0].span.file, ow.lw.file("/ws/uvm/uvm_components.svh"));
    EXPECT_TRUE(f.fixes.empty());
  }
  // The related message names UVM's kind, which is the opposite of the one the project wrote in
  // these two cases.
  EXPECT_EQ(run.raw.at(0).related[0].message, "UVM declares function build_phase");
  EXPECT_EQ(run.raw.at(1).related[0].message, "UVM declares task run_phase");
}

// A file that is included twice has no single context to judge its methods in, so the rule gives
// up on the file as a whole.
TEST(UvmOverrideSignature, FileIncludedTwiceIsCountedOnce) {
  constexpr std::string_view kTwicePkg = R"sv(package env_pkg;
  import uvm_pkg::*;
  `include "twice_env.svh"
  `include "twice_env.svh"
endpackage
)sv";
  // Both methods would be findings if the file were included once: build_phase is a task here, and
  // report_phase takes an int in place of the phase.
  constexpr std::string_view kTwiceEnv = R"sv(class twice_env extends uvm_env;
  task build_phase(uvm_phase phase);
  endtask
  function void report_phase(int n);
  endfunction
endclass
)sv";
  const OverrideWorld ow(kTwicePkg, {Source{"/ws/tb/twice_env.svh", std::string(kTwiceEnv), false}});
  // The included file is linted, not the package in ow.file, since the methods are declared there.
  const OverrideRun run = override_run(ow.w, ow.lw.file("/ws/tb/twice_env.svh"), "uvm-override-signature");
  EXPECT_TRUE(run.findings.empty());
  // Two methods seen through two inclusions still give one line, so the unknown is counted for the
  // file and not for each method or inclusion.
  EXPECT_EQ(run.unknown, (Lines{"? repeated inclusion"}));
}

}  // namespace
}  // namespace zandrel::wuxo_uvm
