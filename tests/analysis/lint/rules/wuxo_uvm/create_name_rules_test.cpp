// The instance names given to the factory's create (create-name-chars,
// create-name-matches), and the six phase, override and create rules over
// real testbenches: the FIFO example, the clean lint fixture testbench and a
// copy of it with one fault per rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/rules/wuxo_uvm/wuxo_uvm.h"
#include "analysis/lint/fixture.h"

namespace zandrel::wuxo_uvm {
namespace {

using lint::testing::fixture_uvm_sources;
using lint::testing::LintWorld;
using lint::testing::Source;
using Lines = std::vector<std::string>;

// Cuts the half-open range [start, end) out of the text of the span's own file. The local shared
// pointer holds that text while it is copied, and the returned string no longer depends on the
// world. The result is the source spelling, quotes and escapes included, so it can differ from the
// decoded name in a message.
std::string create_text_at(const world::World& w, Span span) {
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// "<text at the span>: <message>" per finding of the rule in the file.
Lines create_run(const world::World& w, FileId file, std::string_view rule) {
  // The scope names the one rule under test, so findings of other rules cannot mix into the
  // compared lines.
  const lint::FileLintResult r = lint::lint_file(w, file, lint::testing::scope_with({rule}));
  // An empty result counts as "nothing to report" only when the run was complete and knew the rule
  // id. These are EXPECT checks because the ASSERT macros need a function that returns void.
  EXPECT_TRUE(r.incomplete.empty());
  EXPECT_TRUE(r.unknown.empty());
  Lines out;
  for (const lint::Finding& f : r.findings) {
    // Both create rules share this helper, so both are held to plain findings: no subcheck, no fix
    // and no related place.
    EXPECT_FALSE(f.subcheck.has_value());
    EXPECT_TRUE(f.fixes.empty());
    EXPECT_TRUE(f.related.empty());
    out.push_back(create_text_at(w, f.span) + ": " + f.message);
  }
  return out;
}

// An environment that creates its children in every form the rules meet.
constexpr std::string_view kCreateEnvPkg = R"sv(package env_pkg;
  import uvm_pkg::*;

  class bus_item extends uvm_sequence_item;
    `uvm_object_utils(bus_item)
    function new(string name = "bus_item");
      super.new(name);
    endfunction
  endclass

  class bus_agent extends uvm_agent;
    `uvm_component_utils(bus_agent)
    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class name_pool;
    static function name_pool create(string name);
      return null;
    endfunction
  endclass

  class bus_env #(int N = 2) extends uvm_env;
    `uvm_component_param_utils(bus_env #(N))

    bus_agent m_agent;
    bus_agent m_agents[N];
    bus_agent spare;
    bus_item item;
    name_pool pool;

    function new(string name, uvm_component parent);
      super.new(name, parent);
    endfunction

    function bus_agent pick(bus_agent a);
      return a;
    endfunction

    function void build_phase(uvm_phase phase);
      string agent_name = "m_agent";
      super.build_phase(phase);
      m_agent = bus_agent::type_id::create("agent", this);
      this.m_agent = bus_agent::type_id::create("m_agent", this);
      this.spare = bus_agent::type_id::create("agent-spare", this);
      spare = bus_agent::type_id::create(.name("spare"), .parent(this));
      spare = bus_agent::type_id::create(.parent(this), .name("my spare"));
      foreach (m_agents[i]) begin
        m_agents[i] = bus_agent::type_id::create($sformatf("m_agents_%0d", i), this);
        m_agents[i] = bus_agent::type_id::create("agent_x", this);
      end
      spare = bus_agent::type_id::create(agent_name, this);
      spare = pick(bus_agent::type_id::create("picked", this));
      item = bus_item::type_id::create("item__0");
      item = bus_item::type_id::create("");
      if (item == null) item = bus_item::type_id::create("it\x65m");
      item = bus_item::type_id::create("it\x2dem");
      spare = bus_agent::type_id::create("sp", this) ;
      spare = bus_agent::type_id::create("sp2", this).get_parent();
      pool = name_pool::create("pool-0");
    endfunction
  endclass
endpackage
)sv";

// Member order matters here: w is initialised by build(), which uses lw, so lw must be declared
// first. The file id is looked up in the constructor body, once build() has registered the sources
// and the default of 0 has been applied.
struct CreateWorld {
  LintWorld lw;
  world::World w;
  FileId file = 0;
  CreateWorld() : w(build()) { file = lw.file("/ws/tb/env_pkg.sv"); }
  world::World build() {
    // Set before the build, because the source below includes uvm_macros.svh and the folder has to
    // be known by then.
    lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
    std::vector<Source> sources = fixture_uvm_sources();
    // The package text uses the UVM macros without including them, so the include goes in front of
    // it. This shifts the offsets in the file, which does no harm as the tests compare text and
    // not positions.
    sources.push_back({"/ws/tb/env_pkg.sv", "`include \"uvm_macros.svh\"\n" + std::string(kCreateEnvPkg)});
    return lw.build(sources);
  }
};

// Judges names written as string literals. "item__0" has legal characters but a double underscore,
// and the empty name fails too. "my spare" is found although .parent comes before .name. The
// $sformatf call and the variable agent_name are passed over, and "pool-0" is not reported because
// name_pool::create is no factory call.
TEST(CreateNameChars, LiteralNamesOutsideTheSetOrWithDoubleUnderscore) {
  const CreateWorld cw;
  EXPECT_EQ(create_run(cw.w, cw.file, "create-name-chars"),
            (Lines{
                "\"agent-spare\": The instance name \"agent-spare\" must use [a-zA-Z0-9_] only, without __",
                "\"my spare\": The instance name \"my spare\" must use [a-zA-Z0-9_] only, without __",
                "\"item__0\": The instance name \"item__0\" must use [a-zA-Z0-9_] only, without __",
                "\"\": The instance name \"\" must use [a-zA-Z0-9_] only, without __",
                // Judged by the decoded value: "it\x65m" is "item" and passes.
                "\"it\\x2dem\": The instance name \"it-em\" must use [a-zA-Z0-9_] only, without __",
            }));
}

// Compares a literal name with the variable that receives the object. "m_agent" matches through
// this.m_agent, and "it\x65m" matches item once decoded. Not reported are "agent_x", whose target
// is an array element, "picked", which is an argument of pick(), and "sp2", where the assigned
// value is the result of get_parent(). The space before the semicolon after "sp" does not hide
// that call.
TEST(CreateNameMatches, NameEqualsTheAssignedVariable) {
  const CreateWorld cw;
  EXPECT_EQ(create_run(cw.w, cw.file, "create-name-matches"),
            (Lines{
                "\"agent\": create(\"agent\") is assigned to m_agent: name it \"m_agent\"",
                "\"agent-spare\": create(\"agent-spare\") is assigned to spare: name it \"spare\"",
                "\"my spare\": create(\"my spare\") is assigned to spare: name it \"spare\"",
                "\"item__0\": create(\"item__0\") is assigned to item: name it \"item\"",
                "\"\": create(\"\") is assigned to item: name it \"item\"",
                "\"it\\x2dem\": create(\"it-em\") is assigned to item: name it \"item\"",
                "\"sp\": create(\"sp\") is assigned to spare: name it \"spare\"",
            }));
}

TEST(CreateCalls, OnlyFactoryRegistryCreatesWithTheirArguments) {
  const CreateWorld cw;
  // create_calls is called directly here, so the test fills the context that it reads. The unit is
  // set before the facts, which are looked up by unit and file.
  lint::LintContext context;
  context.world = &cw.w;
  context.file = cw.file;
  context.unit = *world::unit_of_file(cw.w, cw.file);
  context.facts = facts::file_facts(cw.w, context.unit, cw.file);
  // The expected fifteen include calls that the two rules pass over, such as those with $sformatf,
  // agent_name and "picked". Finding the calls and judging their names are separate steps.
  const std::vector<CreateCall> calls = create_calls(context);
  // Fifteen calls of the registries' create; name_pool::create is not one.
  ASSERT_EQ(calls.size(), 15u);
  // Token positions in a CreateCall are indices into this list, so both must come from the same
  // facts.
  const std::vector<lexer::Token>& tokens = context.facts->tokens;
  for (const CreateCall& call : calls) {
    EXPECT_EQ(tokens[call.name_token].view(), "create");
    // The item creates pass just a name, while the agent creates pass a name and a parent.
    EXPECT_TRUE(call.arguments.size() == 1 || call.arguments.size() == 2);
  }
  // Index 3 is the fourth create in source order, the one with .name("spare"). The range of a
  // named argument starts at its dot, not at the value. The size assertion above keeps this index
  // in range.
  EXPECT_EQ(tokens[calls[3].arguments[0].start].view(), ".");
}

// ---- Real testbenches ----

constexpr std::string_view kSixRules[] = {"missing-super-phase-call", "virtual-on-override",
                                          "pre-do-override",          "uvm-override-signature",
                                          "create-name-chars",        "create-name-matches"};

lint::FileScope create_six_rules_scope() {
  lint::FileScope scope;
  // Indexing the map inserts the entry of a rule on first use, so setting the level is enough to
  // add it with its other settings at their defaults.
  for (std::string_view id : kSixRules) scope.rules[std::string(id)].level = lint::LintLevel::Warning;
  return scope;
}

// "<file name>: <rule>: <text at span>" for every finding of the six rules
// in the files whose path contains `under`.
Lines create_project_findings(const world::World& w, std::string_view under) {
  Lines out;
  const lint::FileScope scope = create_six_rules_scope();
  for (FileId file : world::compiled_files(w)) {
    const std::string path = world::store_path(w, file);
    // A plain substring test on the path. It keeps findings in the UVM sources, built beside the
    // testbench, out of the result; "/" lets absolute paths through.
    if (path.find(under) == std::string::npos) continue;
    const lint::FileLintResult r = lint::lint_file(w, file, scope);
    // Records a failure with the path and carries on, so one run names each file that was not
    // fully linted.
    for (const lint::IncompleteNote& note : r.incomplete) ADD_FAILURE() << path << " " << note.what;
    for (const lint::Finding& f : r.findings)
      out.push_back(std::filesystem::path(path).filename().string() + ": " + std::string(f.rule) + ": " +
                    create_text_at(w, f.span));
  }
  // Sorting makes the result independent of the order of files and rules. Expected lists must
  // therefore be written in sorted order, and duplicates stay visible.
  std::sort(out.begin(), out.end());
  return out;
}

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, which create_replace then reports when it looks for its text.
std::string create_read_fixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Changes the first match and no later one. The assertion leaves this helper but not the calling
// test, so a missing text is recorded as a failure and the remaining edits still run.
void create_replace(std::string& text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

TEST(UvmPhaseAndCreateRules, FifoExampleCleanTestbenchAndOneFaultEach) {
  // The FIFO example's own base library has phases without arguments and
  // no UVM library: nothing to report.
  const std::filesystem::path fifo =
      std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  EXPECT_EQ(create_project_findings(lint::testing::load_folder(fifo.string()), "/"), Lines{});

  // The unchanged testbench is the baseline: it must be silent, so that the findings further down
  // can be put down to the edits.
  const world::World clean = lint::testing::load_folder(lint::testing::lint_fixture_path(""));
  EXPECT_EQ(create_project_findings(clean, "/lint/tb/"), Lines{});

  // The same testbench with one fault per rule.
  const std::filesystem::path tb = std::filesystem::path(ZANDREL_FIXTURES) / "lint" / "tb";
  // Keyed by bare file name. A wrong name in an edit below would create an empty entry, and
  // create_replace fails on that.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(tb))
    files[entry.path().filename().string()] = create_read_fixture(entry.path());
  // The pattern runs on to "agent =" to tie the removed super call to the place where the agent is
  // created.
  create_replace(files["bus_test.svh"], "    super.build_phase(phase);\n    agent =", "    agent =");
  // "bus_agent" uses legal characters, so this edit breaks the match with the variable and not the
  // character rule.
  create_replace(files["bus_test.svh"], "create(\"agent\", this)", "create(\"bus_agent\", this)");
  create_replace(files["bus_monitor.svh"], "  function void report_phase", "  virtual function void report_phase");
  // The added method goes in front of the end label, inside the class. It shows that
  // pre-do-override also covers post_do.
  create_replace(files["bus_seq.svh"], "endclass : bus_seq",
                 "  function void post_do(uvm_sequence_item this_item);\n    count--;\n  endfunction : post_do\n"
                 "endclass : bus_seq");
  // Adding ref changes the direction of the argument while its type and name stay the same.
  create_replace(files["bus_driver.svh"], "task run_phase(uvm_phase phase)", "task run_phase(ref uvm_phase phase)");
  create_replace(files["bus_agent.svh"], "create(\"driver\", this)", "create(\"drv-0\", this)");

  LintWorld lw;
  lw.include_dirs = {std::string(lint::testing::kFixtureUvmFolder)};
  std::vector<Source> sources = fixture_uvm_sources();
  // The flag is true for .sv files and false for .svh headers. The headers are still linted as
  // part of the compilation, as the expected findings all lie in them.
  for (const auto& [name, text] : files)
    sources.push_back({"/ws/tb/" + name, text, name.ends_with(".sv")});
  const world::World faulty = lw.build(sources);
  // One line per rule. The spans differ in kind: the quoted name for the create rules, the keyword
  // for virtual-on-override and the method name for the other three.
  EXPECT_EQ(create_project_findings(faulty, "/ws/tb/"),
            (Lines{
                "bus_agent.svh: create-name-chars: \"drv-0\"",
                "bus_driver.svh: uvm-override-signature: run_phase",
                "bus_monitor.svh: virtual-on-override: virtual",
                "bus_seq.svh: pre-do-override: post_do",
                "bus_test.svh: create-name-matches: \"bus_agent\"",
                "bus_test.svh: missing-super-phase-call: build_phase",
            }));
}

}  // namespace
}  // namespace zandrel::wuxo_uvm
