// uvm-deprecated-api and uvm-internal-member: which names and macros of the
// UVM library they report, what they pass over or count, and how the step
// budget ends them. Also all ten UVM API, macro-use, reporting and sequence
// rules over the clean fixture testbench, the FIFO example and a copy of the
// testbench with one fault per rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "uvm_rules_fixture.h"

namespace zandrel::rules {
namespace {

using lint::testing::Source;
using lint::testing::uvm_rule_run;
using lint::testing::UvmTestbench;
using Lines = std::vector<std::string>;

// A UVM class other than uvm_component and uvm_root that declares names of
// the deprecated API, and a member named just "m_"; written into uvm_pkg.
constexpr std::string_view kApiHandler = R"sv(
  class uvm_report_handler extends uvm_report_object;
    protected int m_;

    function new(string name = "uvm_report_handler");
      super.new(name);
    endfunction : new

    function bit get_config_string(string field_name, inout string value);
      return 0;
    endfunction : get_config_string

    function void stop_request();
    endfunction : stop_request
  endclass : uvm_report_handler
)sv";

// Each call in this fixture has a fixed outcome, and the calls stand in the order in which the
// test lists them. api_helper has no base class yet declares set_config_int, so
// helper.set_config_int resolves outside the library. catcher resolves into uvm_pkg but to
// uvm_report_handler, and missing_cfg is declared nowhere. The `define follows the include, so the
// project's `uvm_sequencer_utils is the definition in force where api_sequencer uses it.
constexpr std::string_view kApiEnvPkg = R"sv(`include "uvm_macros.svh"
// The project's own registration macro for sequencers.
`define uvm_sequencer_utils(T) `uvm_component_utils(T)

package api_pkg;
  import uvm_pkg::*;

  class api_helper;
    function void set_config_int(string inst_name, string field_name, int value);
    endfunction : set_config_int
  endclass : api_helper

  class api_env extends uvm_env;
    `uvm_component_utils(api_env)

    api_helper helper;
    uvm_report_handler catcher;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction : new

    function void build_phase(uvm_phase phase);
      uvm_bitstream_t depth;
      string mode;
      super.build_phase(phase);
      set_config_int("agent", "depth", 4);
      uvm_pkg::set_config_int("*", "depth", 8);
      void'(get_config_int("depth", depth));
      void'(catcher.get_config_string("mode", mode));
      print_config_settings();
      set_global_timeout(10us);
      helper.set_config_int("agent", "depth", 2);
      missing_cfg.set_config_string("agent", "mode", "fast");
    endfunction : build_phase

    task run_phase(uvm_phase phase);
      uvm_root top = uvm_root::get();
      uvm_test_done.raise_objection(this);
      global_stop_request();
      top.stop_request();
      catcher.stop_request();
    endtask : run_phase
  endclass : api_env

  class api_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_object_utils(api_seq)

    function new(string name = "api_seq");
      super.new(name);
    endfunction : new

    task body();
      if (starting_phase != null) starting_phase.raise_objection(this, "api_seq");
      void'(get_starting_phase());
    endtask : body
  endclass : api_seq

  class legacy_seq extends uvm_sequence #(uvm_sequence_item);
    `uvm_sequence_utils(legacy_seq, uvm_sequencer)

    function new(string name = "legacy_seq");
      super.new(name);
    endfunction : new
  endclass : legacy_seq

  class api_sequencer extends uvm_sequencer #(uvm_sequence_item);
    `uvm_sequencer_utils(api_sequencer)

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction : new
  endclass : api_sequencer
endpackage : api_pkg
)sv";

// The decision rests on the declaration a name resolves to, not on its spelling. Of the three
// stop_request spellings, global_stop_request and top.stop_request (uvm_root) are reported, while
// catcher.stop_request is passed over because uvm_report_handler declares it. Likewise
// set_config_int is reported for the bare call and for the uvm_pkg:: call, but not for the call
// through helper.
TEST(UvmDeprecatedApi, NamesAndMacrosOfTheLibraryOnly) {
  const UvmTestbench tb({{"/ws/tb/api_pkg.sv", std::string(kApiEnvPkg)}}, kApiHandler);
  // Both set_config_int findings share this tail, so the member and the package-level function are
  // held to the same wording.
  const std::string config_set =
      " is deprecated UVM API (removed in IEEE 1800.2): use uvm_config_db#(uvm_bitstream_t)::set";
  // The comparison is on the whole ordered list. Findings come first and the "?" line for the
  // unresolved name comes last, although missing_cfg stands in build_phase before most of the
  // reported names. starting_phase appears twice because its one source line uses it twice;
  // get_starting_phase() on the next line adds nothing.
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/api_pkg.sv"), 2, "uvm-deprecated-api"),
            (Lines{
                // The member of uvm_component, then the package-level function: the same replacement.
                "set_config_int: set_config_int" + config_set,
                "set_config_int: set_config_int" + config_set,
                "get_config_int: get_config_int is deprecated UVM API (removed in IEEE 1800.2): use "
                "uvm_config_db#(uvm_bitstream_t)::get",
                "print_config_settings: print_config_settings is deprecated UVM API (removed in IEEE 1800.2): use "
                "print_config",
                "set_global_timeout: set_global_timeout is deprecated UVM API (removed in IEEE 1800.2): use "
                "uvm_root::set_timeout",
                // Only the global itself: raise_objection is no deprecated name.
                "uvm_test_done: uvm_test_done is deprecated UVM API (removed in IEEE 1800.2): use the phase's "
                "objection (phase.raise_objection)",
                "global_stop_request: global_stop_request is deprecated UVM API (removed in IEEE 1800.2): use "
                "objections (raise_objection/drop_objection)",
                "stop_request: stop_request is deprecated UVM API (removed in IEEE 1800.2): use objections "
                "(raise_objection/drop_objection)",
                "starting_phase: starting_phase is deprecated UVM API (removed in IEEE 1800.2): use "
                "get_starting_phase() / set_starting_phase()",
                "starting_phase: starting_phase is deprecated UVM API (removed in IEEE 1800.2): use "
                "get_starting_phase() / set_starting_phase()",
                // The whole use; the project's own `uvm_sequencer_utils is not reported.
                "`uvm_sequence_utils(legacy_seq, uvm_sequencer): `uvm_sequence_utils is deprecated UVM API "
                "(removed in IEEE 1800.2): use `uvm_object_utils and `uvm_declare_p_sequencer",
                "? unresolved name at set_config_string",
            }));
}

// The header holds two calls, set_config_int and global_stop_request, that are reported when a
// file is included once. Included twice, the file yields a single count, neither one per call nor
// one per inclusion.
TEST(UvmDeprecatedApi, RepeatedInclusionIsCountedOnceWithoutFindings) {
  const std::string header =
      "class twice_env extends uvm_env;\n"
      "  function new(string name, uvm_component parent);\n    super.new(name, parent);\n  endfunction\n"
      "  function void build_phase(uvm_phase phase);\n    set_config_int(\"a\", \"b\", 1);\n"
      "    global_stop_request();\n  endfunction\nendclass\n";
  // Both includes stand in the same package, so one unit sees the header's text twice. That is
  // what sets the repeated_inclusion fact checked below.
  const UvmTestbench tb({{"/ws/tb/twice.svh", header, false},
                         {"/ws/tb/twice_pkg.sv", "package twice_pkg;\n  import uvm_pkg::*;\n  `include \"twice.svh\"\n"
                                                 "  `include \"twice.svh\"\nendpackage\n"}});
  // The lookup is for the header, not for the package that includes it, because the calls and the
  // fact under test belong to the header's own text.
  const FileId file = tb.file("/ws/tb/twice.svh");
  // This is a precondition of the test: if the fact were not set, the rule's answer below would
  // say nothing about repeated inclusion. The assertion stops the test here in that case.
  ASSERT_TRUE(facts::file_facts(tb.w, 2, file)->repeated_inclusion);
  EXPECT_EQ(uvm_rule_run(tb.w, file, 2, "uvm-deprecated-api"), (Lines{"? repeated inclusion"}));
}

// Names starting with m_ appear here with different origins: declared by the project (m_count),
// inherited from the library (m_name, m_sequencer, m_), taken from the package itself
// (m_uvm_core_state) and declared nowhere (m_unknown). The bare m_ is the shortest name the prefix
// can match.
constexpr std::string_view kInternalPkg = R"sv(`include "uvm_macros.svh"
package int_pkg;
  import uvm_pkg::*;

  class int_item extends uvm_sequence_item;
    `uvm_object_utils(int_item)

    int m_count;

    function new(string name = "int_item");
      super.new(name);
    endfunction : new

    function string convert2string();
      m_count++;
      return {m_name, $sformatf(" #%0d", m_count)};
    endfunction : convert2string

    function bit on_sequencer();
      return m_sequencer != null;
    endfunction : on_sequencer

    function int core_state();
      return uvm_pkg::m_uvm_core_state;
    endfunction : core_state

    function void clear();
      m_unknown = 0;
    endfunction : clear
  endclass : int_item

  class int_handler extends uvm_report_handler;
    function int lowest();
      return m_;
    endfunction : lowest
  endclass : int_handler
endpackage : int_pkg
)sv";

// An unresolved name is treated differently from the deprecated API rule: there missing_cfg leaves
// an "unresolved name" line, whereas m_unknown here leaves neither a finding nor a count. A change
// to shared name resolution has to keep both outcomes.
TEST(UvmInternalMember, MembersOfUvmClassesOnly) {
  // The extra handler class is needed for the second finding: int_handler extends
  // uvm_report_handler, and the m_ it returns is the member declared there.
  const UvmTestbench tb({{"/ws/tb/int_pkg.sv", std::string(kInternalPkg)}}, kApiHandler);
  // Not reported: the project's m_count, the documented m_sequencer, the
  // package-level m_uvm_core_state and the unresolved m_unknown (not counted).
  EXPECT_EQ(uvm_rule_run(tb.w, tb.file("/ws/tb/int_pkg.sv"), 2, "uvm-internal-member"),
            (Lines{"m_name: m_name is a UVM internal: use UVM's documented API",
                   "m_: m_ is a UVM internal: use UVM's documented API"}));
}

// A check run directly with steps already taken, as after earlier work.
struct ApiBudgetRun {
  // The source text under each finding's span, not its message, so that a case can tell which
  // occurrence was reached.
  std::vector<std::string> findings;
  // The reason the check left in the context when it gave up; empty when it ran to its end.
  std::optional<std::string_view> stop;
};

// The check function is called directly on a context filled in by hand, which lets the caller
// choose the starting step count. The rule must be one of the two ids handled below: any other
// string runs the internal member check.
ApiBudgetRun api_budget_run(const world::World& w, FileId file, std::string_view rule, std::uint64_t steps_before) {
  lint::LintContext context;
  context.world = &w;
  context.facts = facts::file_facts(w, 2, file);
  context.meta = find_rule(rule);
  context.file = file;
  context.unit = 2;
  // Seeding the counter stands in for steps spent earlier. The check continues from this value, so
  // a start close to kStepBudget reaches the limit within a few occurrences.
  context.steps = steps_before;
  if (rule == "uvm-deprecated-api") {
    check_uvm_deprecated_api(context);
  } else {
    check_uvm_internal_member(context);
  }
  ApiBudgetRun out;
  // Findings made before a stop stay in the context, so a run that hits the budget can still
  // return some texts here.
  for (const lint::Finding& f : context.findings) out.findings.push_back(lint::testing::uvm_rules_text_at(w, f.span));
  out.stop = context.stop_reason;
  return out;
}

// Source order matters in this fixture: the macro use comes before set_config_int, yet the
// expected findings list it after. The deprecated API check goes through the names first and the
// macros afterwards, so a stop among the names also loses an earlier macro. The two m_name uses
// close the function, leaving occurrences after set_config_int for the budget to refuse.
TEST(UvmApiRules, StepBudget) {
  const UvmTestbench tb({Source{"/ws/tb/budget_pkg.sv", R"sv(`include "uvm_macros.svh"
package budget_pkg;
  import uvm_pkg::*;

  class budget_item extends uvm_sequence_item;
    `uvm_declare_sequence_lib

    function string convert2string();
      set_config_int("a", "b", 1);
      return {m_name, m_name};
    endfunction : convert2string
  endclass : budget_item
endpackage : budget_pkg
)sv"}});
  const FileId file = tb.file("/ws/tb/budget_pkg.sv");
  const world::Unit& unit = world::unit(tb.w, 2);
  // The occurrences indexed for this file, read from the index instead of being written as a
  // number, so the limits below still hold when the fixture text changes.
  const std::uint64_t sites = unit.file_index->at(file).sites.size();
  // The highest starting count at which all occurrences fit. If the budget were 100 and the file
  // had 12 sites, this would be 88: 88 + 12 reaches 100 exactly and is accepted, while starting at
  // 89 the twelfth step would make 101 and is refused.
  const std::uint64_t full = lint::kStepBudget - sites;

  struct Case {
    const char* what;
    std::string_view rule;
    std::uint64_t steps_before;
    Lines findings;
    std::optional<std::string_view> stop;
  };
  // The rows sit on both sides of each limit. Starting at full gives the name and the macro with
  // no stop; one step more still gives set_config_int, which is not the last occurrence, but no
  // macro. For the internal member rule a start at kStepBudget - 1 leaves one step, so the first
  // m_name is reported and the second ends the run.
  const std::vector<Case> cases = {
      {"one step per occurrence: all of them fit", "uvm-deprecated-api", full,
       {"set_config_int", "`uvm_declare_sequence_lib"}, std::nullopt},
      {"the last occurrence refused: the macros are not examined", "uvm-deprecated-api", full + 1,
       {"set_config_int"}, "budget"},
      {"refused at once", "uvm-deprecated-api", lint::kStepBudget, {}, "budget"},
      // Only m_ names take steps: the first m_name takes the last one.
      {"the internal member rule skips the refused occurrences", "uvm-internal-member", lint::kStepBudget - 1,
       {"m_name"}, "budget"},
      {"within the budget", "uvm-internal-member", 0, {"m_name", "m_name"}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The trace adds the case's description to a failure, since the two comparisons below are the
    // same for each row.
    SCOPED_TRACE(c.what);
    const ApiBudgetRun run = api_budget_run(tb.w, file, c.rule, c.steps_before);
    EXPECT_EQ(run.findings, c.findings);
    EXPECT_EQ(run.stop, c.stop);
  }
}

// ---- All ten rules over real projects ----

constexpr std::string_view kUvmApiRuleIds[] = {
    "uvm-deprecated-api",  "uvm-internal-member",           "direct-report-call", "message-id-get-name",
    "objection-without-description", "default-sequence",    "extends-uvm-transaction",
    "field-macros-in-component",     "uvm-do-macros",       "p-sequencer",
};

// Findings of the ten rules, each run alone, over the files of a folder
// whose path contains "/tb/": "<rule> <file name>: <message>".
std::vector<std::string> api_tb_findings(const world::World& w) {
  // Results are grouped by rule in the order of kUvmApiRuleIds, then by file in the order of
  // compiled_files. A caller that compares against a list in another order has to sort first.
  std::vector<std::string> found;
  for (std::string_view id : kUvmApiRuleIds) {
    const lint::FileScope scope = lint::testing::scope_with({id});
    for (FileId file : world::compiled_files(w)) {
      const std::string path = world::store_path(w, file);
      // Files under "/scoped/" are left out even when their path also contains "/tb/".
      if (path.find("/tb/") == std::string::npos || path.find("/scoped/") != std::string::npos) continue;
      const lint::FileLintResult r = lint::lint_file(w, file, scope);
      // The returned list carries findings alone, so unknown counts are checked here. A name or
      // macro the rule could not decide therefore fails the calling test even if its list matches.
      EXPECT_TRUE(r.unknown.empty()) << id << " " << path;
      for (const lint::Finding& f : r.findings)
        found.push_back(std::string(id) + " " + std::filesystem::path(path).filename().string() + ": " + f.message);
    }
  }
  return found;
}

TEST(UvmApiRules, CleanTestbenchAndFifoExample) {
  EXPECT_EQ(api_tb_findings(lint::testing::load_folder(lint::testing::lint_fixture_path(""))), Lines{});

  // Its m_ members, its own report macros (mu_info, mu_error) and its mini
  // library are no uvm_pkg: nothing to report.
  const std::filesystem::path fifo =
      std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  const world::World ex = lint::testing::load_folder(fifo.string());
  // Counts pairs of rule and file, to keep the loop from passing when the folder yields nothing to
  // lint.
  std::size_t linted = 0;
  for (std::string_view id : kUvmApiRuleIds) {
    const lint::FileScope scope = lint::testing::scope_with({id});
    for (FileId file : world::compiled_files(ex)) {
      const std::string path = world::store_path(ex, file);
      if (world::is_builtin_path(path)) continue;
      ++linted;
      const lint::FileLintResult r = lint::lint_file(ex, file, scope);
      // The streamed text is evaluated only when the expectation fails, so front() is not reached
      // on an empty list.
      EXPECT_TRUE(r.findings.empty()) << id << " " << path << ": " << r.findings.front().message;
    }
  }
  // Ten rules times five files: the example must supply at least five files that are not built in,
  // which gives 50 runs.
  EXPECT_GE(linted, 10 * 5u);
}

// The edits below plant ten faults, one for each id in kUvmApiRuleIds, and the exact comparison at
// the end also shows that no planted fault sets off a second rule.
TEST(UvmApiRules, OneFaultPerRuleInACopyOfTheTestbench) {
  const lint::testing::FixtureCopy copy("zandrel-uvm-api-tb");
  copy.edit("bus_item.svh", "class bus_item extends uvm_sequence_item;", "class bus_item extends uvm_transaction;");
  // m_name is inherited here, so the new argument is a use of a library member from project code,
  // which is what the internal member rule looks for.
  copy.edit("bus_item.svh", "return $sformatf(\"data=%0h delay=%0d\", data, delay);",
            "return $sformatf(\"%s: data=%0h delay=%0d\", m_name, data, delay);");
  copy.edit("bus_driver.svh", "`uvm_info(\"DRIVE\", item.convert2string(), UVM_HIGH)",
            "uvm_report_info(\"DRIVE\", item.convert2string(), UVM_HIGH);");
  // The single-line registration has to become a begin/end pair because a field macro is written
  // between the two.
  copy.edit("bus_monitor.svh", "`uvm_component_utils(bus_monitor)",
            "`uvm_component_utils_begin(bus_monitor)\n    `uvm_field_int(item_count, UVM_DEFAULT)\n"
            "  `uvm_component_utils_end");
  copy.edit("bus_seq.svh", "`uvm_object_utils(bus_seq)",
            "`uvm_object_utils(bus_seq)\n  `uvm_declare_p_sequencer(uvm_sequencer #(bus_item))");
  copy.edit("bus_seq.svh", "`uvm_error(\"RANDFAIL\",", "`uvm_error(get_name(),");
  // The search text includes the closing "end" before endtask, so the new macro use lands after
  // that block, as the last statement of body.
  copy.edit("bus_seq.svh", "    end\n  endtask : body",
            "    end\n    `uvm_do_with(req, { delay == 0; })\n  endtask : body");
  copy.edit("bus_test.svh", "phase.drop_objection(this, \"bus sequence done\");", "phase.drop_objection(this);");
  // One edit plants two faults: the config db write whose field is "default_sequence", and the
  // set_config_int call, reported by the deprecated API rule.
  copy.edit("bus_test.svh", "agent = bus_agent::type_id::create(\"agent\", this);",
            "agent = bus_agent::type_id::create(\"agent\", this);\n"
            "    uvm_config_db #(uvm_object_wrapper)::set(this, \"agent.sequencer.run_phase\", \"default_sequence\",\n"
            "                                             bus_seq::get_type());\n"
            "    set_config_int(\"agent\", \"is_active\", UVM_ACTIVE);");

  std::vector<std::string> found = api_tb_findings(lint::testing::load_folder(copy.root()));
  // The findings arrive in the order of the rule table, while the expected list is alphabetical by
  // rule id.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found,
            (Lines{
                "default-sequence bus_test.svh: default_sequence: start the sequence explicitly from the test",
                "direct-report-call bus_driver.svh: uvm_report_info() called directly: use the report macro "
                "(`uvm_info and the others), which skips filtered messages",
                "extends-uvm-transaction bus_item.svh: bus_item extends uvm_transaction: extend uvm_sequence_item",
                "field-macros-in-component bus_monitor.svh: `uvm_field_int in component bus_monitor: field macros "
                "make components read the config db implicitly",
                "message-id-get-name bus_seq.svh: The message ID is get_name(): use a static, functional ID (or "
                "get_type_name())",
                "objection-without-description bus_test.svh: drop_objection without a description: pass one (shown "
                "by +UVM_OBJECTION_TRACE)",
                "p-sequencer bus_seq.svh: `uvm_declare_p_sequencer ties the sequence to one sequencer type",
                "uvm-deprecated-api bus_test.svh: set_config_int is deprecated UVM API (removed in IEEE 1800.2): use "
                "uvm_config_db#(uvm_bitstream_t)::set",
                "uvm-do-macros bus_seq.svh: `uvm_do_with: write create, start_item, randomize (checked) and "
                "finish_item explicitly",
                "uvm-internal-member bus_item.svh: m_name is a UVM internal: use UVM's documented API",
            }));
}

}  // namespace
}  // namespace zandrel::rules
