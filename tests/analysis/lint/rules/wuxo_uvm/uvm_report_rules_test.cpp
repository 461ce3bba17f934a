// The UVM reporting and sequence rules: direct uvm_report_* calls, get_name()
// as a message ID, objections without a description and default sequences
// set through the configuration and resource databases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/util.h"
#include "analysis/lint/rules/uvm_rules_fixture.h"

namespace zandrel::rules {
namespace {

using lint::testing::Source;
using lint::testing::uvm_rule_run;
using lint::testing::UvmTestbench;
using Lines = std::vector<std::string>;

// Each method of rep_env feeds one or two rules: build_phase the default sequences, run_phase the
// objections, report_phase the direct calls and the message IDs. Calls to report stand beside near
// misses, such as the logger's uvm_report_info and the raise_objection of rep_objection, which
// share a name with UVM but are declared by the project. A new call in one of these methods can
// change the expected lists of the test below.
constexpr std::string_view kReportEnvPkg = R"sv(`include "uvm_macros.svh"
package rep_pkg;
  import uvm_pkg::*;

  // The project's own logger, with a method of UVM's name.
  class rep_logger;
    function void uvm_report_info(string id, string message);
    endfunction : uvm_report_info
  endclass : rep_logger

  // A project objection that declares its own raise_objection.
  class rep_objection extends uvm_objection;
    function new(string name = "rep_objection");
      super.new(name);
    endfunction : new

    virtual function void raise_objection(uvm_object obj = null, string description = "", int count = 1);
    endfunction : raise_objection
  endclass : rep_objection

  class rep_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(rep_seq)

    function new(string name = "rep_seq");
      super.new(name);
    endfunction : new
  endclass : rep_seq

  class rep_env extends uvm_env;
    `uvm_component_utils(rep_env)

    uvm_env m_env;
    rep_logger logger;
    uvm_objection done;
    rep_objection own;
    string msg = "env running";

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction : new

    function void build_phase(uvm_phase phase);
      string field = "default_sequence";
      super.build_phase(phase);
      uvm_config_db #(uvm_object_wrapper)::set(this, "agent.sqr.run_phase", "default_sequence", rep_seq::get_type());
      uvm_resource_db #(uvm_object_wrapper)::set("env.agent.sqr.main_phase", "default_sequence",
                                                 rep_seq::get_type(), this);
      uvm_config_db #(uvm_object_wrapper)::set(.cntxt(this), .inst_name("agent.sqr.reset_phase"),
                                               .field_name("default_sequence"), .value(rep_seq::get_type()));
      uvm_config_db #(int)::set(this, "agent", "count", 3);
      uvm_config_db #(uvm_object_wrapper)::set(this, "agent.sqr.run_phase", field, rep_seq::get_type());
      uvm_resource_db #(uvm_object_wrapper)::set("default_sequence", "count", rep_seq::get_type());
    endfunction : build_phase

    task run_phase(uvm_phase phase);
      phase.raise_objection(this);
      phase.raise_objection(this, "");
      phase.raise_objection(.obj(this), .description(""));
      phase.raise_objection(this, .description());
      phase.raise_objection(this, "env busy");
      phase.raise_objection(this, msg);
      phase.raise_objection(.obj(this), .description("env busy"));
      done.drop_objection(this);
      own.raise_objection(this);
      phase.drop_objection(this, {"env ", "done"});
    endtask : run_phase

    function void report_phase(uvm_phase phase);
      uvm_report_info("ENV", "report phase");
      this.uvm_report_error("ENV", "failed", UVM_NONE);
      logger.uvm_report_info("ENV", "logged");
      `uvm_info("ENV", "through the macro", UVM_LOW)
      `uvm_info(get_name(), "plain", UVM_LOW)
      `uvm_info(this.get_name(), "this", UVM_LOW)
      `uvm_warning(m_env.get_name(), "member")
      `uvm_error(((get_name())), "parenthesized")
      `uvm_error_context(get_name(), "context", m_env)
      `uvm_fatal(super.get_name(), "super")
      `uvm_info(get_type_name(), "type name", UVM_LOW)
      `uvm_info(get_full_name(), "full name", UVM_LOW)
      `uvm_info({get_name(), "x"}, "concatenated", UVM_LOW)
      `uvm_info(m_env.get_name().substr(0, 2), "method of the result", UVM_LOW)
    endfunction : report_phase
  endclass : rep_env
endpackage : rep_pkg
)sv";

// A file whose report macro is the project's own.
constexpr std::string_view kReportOwnMacro = R"sv(`define uvm_info(ID, MSG, VERBOSITY) $display("%s: %s", ID, MSG);
module own_report;
  function string get_name();
    return "own_report";
  endfunction
  initial `uvm_info(get_name(), "own macro", 0)
endmodule : own_report
)sv";

// One rule with the exact lines expected from the package. The comparison is of whole vectors, so
// order and repeated lines count.
struct ReportCase {
  const char* rule;
  Lines lines;
};

// Runs four rules over the same two files. The package must give the listed findings. The other
// file must give none, although it calls `uvm_info with get_name(), because it defines that macro
// itself.
TEST(UvmReportRules, CallsAndMacrosOfTheLibrary) {
  const UvmTestbench tb({{"/ws/tb/rep_pkg.sv", std::string(kReportEnvPkg)},
                         {"/ws/tb/own_report.sv", std::string(kReportOwnMacro)}});
  const FileId file = tb.file("/ws/tb/rep_pkg.sv");
  // The expected lines are built as the text at the span, a colon and the message. The shared
  // tails are kept here, so a changed message needs one edit.
  const std::string direct = "() called directly: use the report macro (`uvm_info and the others), which skips "
                             "filtered messages";
  // Six IDs are expected: get_name() bare, through this, through m_env, inside double parentheses,
  // in `uvm_error_context and through super. get_type_name(), get_full_name(), a concatenation and
  // get_name().substr(0, 2) are different expressions and pass.
  const std::string id = ": The message ID is get_name(): use a static, functional ID (or get_type_name())";
  // Four raises are expected: no second argument, "", .description("") and .description() with
  // nothing in it. The single drop is done.drop_objection(this). Passing msg is enough, as a
  // variable is not judged by its value.
  const std::string objection = " without a description: pass one (shown by +UVM_OBJECTION_TRACE)";
  // The field name is the third argument of uvm_config_db::set but the second of
  // uvm_resource_db::set, and .field_name gives it by name. That makes the three findings. In the
  // last call of build_phase the same text is the first argument, the scope, so it does not count.
  const std::string sequence = ": default_sequence: start the sequence explicitly from the test";
  const std::vector<ReportCase> cases = {
      // The macro's own call and the project's logger are not reported.
      {"direct-report-call",
       {"uvm_report_info: uvm_report_info" + direct, "uvm_report_error: uvm_report_error" + direct}},
      // The span keeps the receiver and leaves outer parentheses out.
      {"message-id-get-name",
       {"get_name()" + id, "this.get_name()" + id, "m_env.get_name()" + id, "get_name()" + id, "get_name()" + id,
        "super.get_name()" + id}},
      // Not reported: a text, a variable, an expression, the project's own objection.
      {"objection-without-description",
       {"raise_objection: raise_objection" + objection, "raise_objection: raise_objection" + objection,
        "raise_objection: raise_objection" + objection, "raise_objection: raise_objection" + objection,
        "drop_objection: drop_objection" + objection}},
      // The field name by position or by name; another field, a variable and
      // the text in another position are not reported.
      {"default-sequence",
       {"\"default_sequence\"" + sequence, "\"default_sequence\"" + sequence, "\"default_sequence\"" + sequence}},
  };
  for (const ReportCase& c : cases) {
    // The cases share the two checks below, so the trace tells which rule failed.
    SCOPED_TRACE(c.rule);
    // The 2 here and the 3 below are the units of the two sources, in the order in which the
    // testbench lists them. Adding or reordering sources means checking these numbers.
    EXPECT_EQ(uvm_rule_run(tb.w, file, 2, c.rule), c.lines);
    EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/own_report.sv"), 3, c.rule), Lines{});
  }
}

// Covers a call whose argument list runs into the end of the file. Whether it has a description
// cannot be told, so the rule must stay silent and the result must show that the file was not
// fully read.
TEST(ObjectionWithoutDescription, UnreadableArgumentLists) {
  // The list never closes: passed over, whatever it holds.
  const UvmTestbench tb({Source{"/ws/tb/open_test.sv", R"sv(`include "uvm_macros.svh"
package open_pkg;
  import uvm_pkg::*;

  class open_test extends uvm_test;
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction : new

    task run_phase(uvm_phase phase);
      phase.raise_objection(this, .description(
)sv"}});
  const FileId file = tb.file("/ws/tb/open_test.sv");
  // This context is for the direct query of the calls below; lint_file gets just the world, file,
  // scope and unit.
  lint::LintContext context;
  context.world = &tb.w;
  context.facts = facts::file_facts(tb.w, 2, file);
  context.file = file;
  context.unit = 2;
  const std::string_view names[] = {"raise_objection"};
  // Proves that the call is recognised in spite of the broken list. Without this check the empty
  // findings below would also pass if the call had never been seen.
  ASSERT_EQ(util::uvm_method_calls(context, names).size(), 1u) << "the call is one of UVM's";
  const lint::FileLintResult r =
      lint::lint_file(tb.w, file, lint::testing::scope_with({"objection-without-description"}), 2);
  EXPECT_TRUE(r.findings.empty());
  // The note must be the single one, so a caller can tell this empty result from that of a file
  // without syntax errors.
  EXPECT_EQ(r.incomplete, (std::vector<lint::IncompleteNote>{{"lint", "syntax errors in the file"}}));
}

}  // namespace
}  // namespace zandrel::rules
