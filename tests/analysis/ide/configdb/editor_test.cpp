// The editor features on uvm_config_db calls: the token test made before the
// index, the hover on a set or get, go-to-definition and references from a
// field name (also through the ordinary entry points), and the field-name
// completion.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/configdb/configdb.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::configdb {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::read_fixture;
using diagnostics::testing::Source;

// The modport matters: the agent's get and the top's set both use the type "virtual ed_if.mon", so
// that pair agrees on the type and can differ only in the path.
const char* const kEdIf =
    "interface ed_if(input logic clk);\n"
    "  logic [7:0] data;\n"
    "  logic valid;\n"
    "  modport mon(input clk, data, valid);\n"
    "endinterface\n";

// The method named get is a decoy. This text never names uvm_config_db, so a cursor on that word
// must not be taken for a configuration call.
const char* const kEdCfg =
    "class ed_cfg extends uvm_object;\n"
    "  `uvm_object_utils(ed_cfg)\n"
    "  int depth = 4;\n"
    "  function new(string name = \"ed_cfg\"); super.new(name); endfunction\n"
    "  function int get(); return depth; endfunction\n"
    "endclass\n";

// Four gets with different shapes: a plain one, one inside a condition, one with named arguments
// over two lines, and one without a type whose field holds a backquote. Expected answers name
// lines of this text, such as ed_agent.svh:13 for the line with .field_name, so adding or removing
// a line here means updating them.
const char* const kEdAgent =
    "class ed_agent extends uvm_agent;\n"
    "  `uvm_component_utils(ed_agent)\n"
    "  int depth;\n"
    "  ed_cfg cfg;\n"
    "  virtual ed_if.mon vif;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    super.build_phase(phase);\n"
    "    void'(uvm_config_db#(int)::get(this, \"\", \"depth\", depth));\n"
    "    if (!uvm_config_db#(ed_cfg)::get(this, \"\", \"cfg\", cfg))\n"
    "      `uvm_fatal(\"NOCFG\", \"no configuration\")\n"
    "    void'(uvm_config_db#(virtual ed_if.mon)::get(.cntxt(this), .inst_name(\"\"),\n"
    "                                                 .field_name(\"vif\"), .value(vif)));\n"
    "    void'(uvm_config_db::get(this, \"\", \"`F\", depth));\n"
    "  endfunction\n"
    "endclass\n";

// build_phase is defined outside the class body, so the context "this" has to be resolved through
// the ed_env:: prefix. The two sets of "depth" share a path and differ only in type, and "cfg" is
// set as an int on a path that is not the agent's.
const char* const kEdEnv =
    "class ed_env extends uvm_env;\n"
    "  `uvm_component_utils(ed_env)\n"
    "  ed_agent agent;\n"
    "  function new(string name, uvm_component parent); super.new(name, parent); endfunction\n"
    "  extern virtual function void build_phase(uvm_phase phase);\n"
    "endclass\n"
    "\n"
    "function void ed_env::build_phase(uvm_phase phase);\n"
    "  agent = ed_agent::type_id::create(\"agent\", this);\n"
    "  uvm_config_db#(int)::set(this, \"agent\", \"depth\", 8);\n"
    "  uvm_config_db#(string)::set(this, \"agent\", \"depth\", \"8\");\n"
    "  uvm_config_db#(int)::set(this, \"agent\", \"mode\", 1);\n"
    "  uvm_config_db#(int)::set(this, \"other\", \"cfg\", 1);\n"
    "endfunction\n";

// The set through knob has a field that is not a string literal. It is treated as a computed
// field, although the variable's initial value is "depth", and therefore turns up as a possible
// provider for other fields too.
const char* const kEdTest =
    "class ed_test extends uvm_test;\n"
    "  `uvm_component_utils(ed_test)\n"
    "  ed_env env;\n"
    "  ed_cfg cfg;\n"
    "  string knob = \"depth\";\n"
    "  function new(string name = \"ed_test\", uvm_component parent = null);\n"
    "    super.new(name, parent);\n"
    "  endfunction\n"
    "  virtual function void build_phase(uvm_phase phase);\n"
    "    cfg = ed_cfg::type_id::create(\"cfg\");\n"
    "    uvm_config_db#(ed_cfg)::set(this, \"env.*\", \"cfg\", cfg);\n"
    "    uvm_config_db#(int)::set(this, \"env.agent\", knob, 2);\n"
    "    env = ed_env::type_id::create(\"env\", this);\n"
    "  endfunction\n"
    "endclass\n";

// The class files reach the analysis through these includes, in dependency order: ed_agent uses
// ed_cfg, ed_env uses ed_agent, and ed_test uses both ed_env and ed_cfg.
const char* const kEdPkg =
    "`include \"uvm_macros.svh\"\n"
    "package ed_pkg;\n"
    "  import uvm_pkg::*;\n"
    "  `include \"ed_cfg.svh\"\n"
    "  `include \"ed_agent.svh\"\n"
    "  `include \"ed_env.svh\"\n"
    "  `include \"ed_test.svh\"\n"
    "endpackage\n";

// The top sets the interface on a path no component has, and `extra` more
// lines in its initial block.
std::string ed_top(const std::string& extra) {
  // The set of "vif" is on the seventh line, so the extra lines start at the eighth: extra line k,
  // counted from zero, is ed_top.sv:(8 + k). Lines placed before the extra text would shift the
  // expected locations.
  return "module ed_top;\n"
         "  import uvm_pkg::*;\n"
         "  import ed_pkg::*;\n"
         "  logic clk;\n"
         "  ed_if bus(clk);\n"
         "  initial begin\n"
         "    uvm_config_db#(virtual ed_if.mon)::set(null, \"uvm_test_top.env.agnt\", \"vif\", bus);\n" +
         extra +
         "    run_test(\"ed_test\");\n"
         "  end\n"
         "  generate\n"
         "    if (1) begin : g_knobs\n"
         "      initial uvm_config_db#(bit [3:0])::set(null, \"*\", \"lanes\", 4'h3);\n"
         "    end\n"
         "  endgenerate\n"
         "endmodule\n";
}

// Holds one built world for each test. A test that needs more calls in the top runs build again,
// which replaces the fixture, the world and the top's text together; file ids and offsets should
// be taken after that second build, because the texts they belong to change with it.
class ConfigDbEditorTest : public ::testing::Test {
 protected:
  Fixture fx;
  world::World w;
  std::string top_text;

  void SetUp() override { build(""); }

  void build(const std::string& extra) {
    // Starts from an empty fixture, so that a second build in the same test does not add to the
    // files of the one made by SetUp.
    fx = Fixture{};
    top_text = ed_top(extra);
    // The entries with the trailing "0, false" are the ones other sources pull in with `include;
    // the rest are given with path and text only.
    w = fx.build({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                  {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                  {"/ws/ed_cfg.svh", kEdCfg, 0, false},
                  {"/ws/ed_agent.svh", kEdAgent, 0, false},
                  {"/ws/ed_env.svh", kEdEnv, 0, false},
                  {"/ws/ed_test.svh", kEdTest, 0, false},
                  {"/ws/ed_if.sv", kEdIf},
                  {"/ws/ed_pkg.sv", kEdPkg},
                  {"/ws/ed_top.sv", top_text}});
  }

  std::string text_of(const std::string& path) { return *world::source_file(w, fx.file(path))->text; }

  // The offset of the `nth` occurrence of `needle` in the file, plus `shift`.
  std::uint32_t at(const std::string& path, std::string_view needle, std::size_t shift = 0, int nth = 0) {
    const std::string text = text_of(path);
    std::size_t found = text.find(needle);
    // nth counts from zero, and each further search starts one byte after the last hit, so
    // overlapping occurrences count too. A needle that is not found fails the expectation below
    // but does not end the test, and the offset returned then has no meaning.
    for (int k = 0; k < nth && found != std::string::npos; ++k) found = text.find(needle, found + 1);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found + shift);
  }

  // "file:line" (one-based) of each location.
  std::vector<std::string> places(const std::vector<ide::Location>& locations) {
    std::vector<std::string> out;
    for (const ide::Location& l : locations) {
      // Keeps only the part after the last slash. The line in a location counts from zero, hence
      // the added one.
      const std::size_t slash = l.uri.rfind('/');
      out.push_back(fmt::format("{}:{}", l.uri.substr(slash + 1), l.range.start.line + 1));
    }
    return out;
  }
};

// In the expected texts below this note closes the hover of a get, where a value could come from
// elsewhere; the hovers of a set end without it.
const char* const kEdNote =
    "\n\n*A value may also come from `uvm_resource_db`, `set_config_*` or the command line, which are not "
    "indexed.*";

// ---- The token test ----

TEST_F(ConfigDbEditorTest, TokenTestAcceptsStringsAndTheSetGetWords) {
  const std::string agent = "/ws/ed_agent.svh";
  // The whole call serves as the needle, because the agent has several gets; positions inside it
  // are then found in this string and added to the call's offset.
  const std::string line = "void'(uvm_config_db#(int)::get(this, \"\", \"depth\", depth));";
  struct Case {
    std::string path;
    std::uint32_t offset;
    bool expected;
  };
  const std::uint32_t call = at(agent, line);
  const std::uint32_t get = call + static_cast<std::uint32_t>(line.find("get"));
  // A token includes the position just after its last character, where a cursor stands after
  // typing: get + 3 is accepted and get + 4, inside "this", is not. For the seven bytes of the
  // quoted "depth", offset 7 is likewise still on the string. An offset past the end of the text
  // gives false.
  const std::vector<Case> cases = {
      {agent, get, true},                                                           // start of "get"
      {agent, get + 3, true},                                                       // end of "get"
      {agent, get + 4, false},                                                      // on "this"
      {agent, call + static_cast<std::uint32_t>(line.find("\"depth\"")) + 7, true},  // end of the string
      {agent, call + static_cast<std::uint32_t>(line.find(", depth)")) + 1, false},  // a blank before "depth"
      {agent, call + static_cast<std::uint32_t>(line.find("\"\"")), true},           // the empty string
      {agent, call + static_cast<std::uint32_t>(line.find("uvm_config_db")) + 2, false},
      // A method named get in a file that never names uvm_config_db.
      {"/ws/ed_cfg.svh", at("/ws/ed_cfg.svh", "int get()", 4), false},
      {agent, static_cast<std::uint32_t>(text_of(agent).size() + 10), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(on_call_token(w, fx.file(c.path), c.offset), c.expected) << c.path << "@" << c.offset;
}

// ---- Hover ----

TEST_F(ConfigDbEditorTest, HoverOnAGetListsItsProvidersAndTheSameFieldOnes) {
  // The shift of 1 puts the cursor on the second letter of get, so the span checked further down
  // has to come from the word and not from the cursor.
  const auto answer = hover::hover(w, fx.file("/ws/ed_agent.svh"), at("/ws/ed_agent.svh", "get(this, \"\", \"depth\"", 1));
  ASSERT_TRUE(answer);
  // UVM lowers the default precedence of 1000 by the depth of the context during build: ed_test at
  // depth 1 gives 999 and ed_env at depth 2 gives 998. The list is not sorted by it, since the
  // literal field comes before the computed one. The string set has the right field and path but
  // the wrong type, so it goes to the second list and is not counted in the "(2)".
  EXPECT_EQ(answer->text,
            "**uvm_config_db #(int) get** `\"depth\"`"
            "\n\n**Candidate providers** (2)"
            "\n- ed_env.svh:10 `uvm_config_db#(int)::set(this, \"agent\", \"depth\", 8)` — scope matches: "
            "uvm_test_top.env.agent matches uvm_test_top.env.agent — during build, precedence 998"
            "\n- ed_test.svh:12 `uvm_config_db#(int)::set(this, \"env.agent\", knob, 2)` — scope matches: "
            "uvm_test_top.env.agent matches uvm_test_top.env.agent — during build, precedence 999"
            "\n\n**Same field, not matching**"
            "\n- ed_env.svh:11 `uvm_config_db#(string)::set(this, \"agent\", \"depth\", \"8\")` — type differs "
            "(`string`) — scope matches: uvm_test_top.env.agent matches uvm_test_top.env.agent — during build, "
            "precedence 998" +
                std::string(kEdNote));
  // On the word get the hover covers the word.
  EXPECT_EQ(answer->span.start, at("/ws/ed_agent.svh", "get(this, \"\", \"depth\""));
  // The span is half-open, so the three letters of get end at start + 3.
  EXPECT_EQ(answer->span.end, answer->span.start + 3);
}

TEST_F(ConfigDbEditorTest, HoverHeadersAndEmptyAnswers) {
  struct Case {
    std::string name;
    std::string path;
    std::uint32_t offset;
    std::string text;
  };
  // The field `F contains a backquote, so its code span is delimited by two backquotes with blanks
  // inside. For the computed field, the gets of "cfg" and "vif" fall out because their types
  // differ from int, which leaves the int get and the untyped one. An unknown type does not
  // exclude a pair; it is only noted on the line.
  const std::vector<Case> cases = {
      {"a set nobody reads", "/ws/ed_env.svh", at("/ws/ed_env.svh", "\"mode\"", 2),
       "**uvm_config_db #(int) set** `\"mode\"`\n\nNo indexed `get` reads it in this build configuration."},
      // The set of a computed field is a candidate of every get whose type and path agree.
      {"a get without a type and a backquoted field", "/ws/ed_agent.svh", at("/ws/ed_agent.svh", "\"`F\""),
       "**uvm_config_db #(?) get** `` \"`F\" ``\n\n**Candidate providers** (1)"
       "\n- ed_test.svh:12 `uvm_config_db#(int)::set(this, \"env.agent\", knob, 2)` — type not known (`int`) — "
       "scope matches: uvm_test_top.env.agent matches uvm_test_top.env.agent — during build, precedence 999" +
           std::string(kEdNote)},
      // The gets of other types are dropped; the untyped one stays.
      {"a set of a computed field", "/ws/ed_test.svh", at("/ws/ed_test.svh", "set(this, \"env.agent\", knob"),
       "**uvm_config_db #(int) set** a computed field\n\n**Candidate consumers** (2)"
       "\n- ed_agent.svh:9 `uvm_config_db#(int)::get(this, \"\", \"depth\", depth)` — scope matches: "
       "uvm_test_top.env.agent matches uvm_test_top.env.agent — during build, precedence 999"
       "\n- ed_agent.svh:14 `` uvm_config_db::get(this, \"\", \"`F\", depth) `` — type not known (``) — scope matches: "
       "uvm_test_top.env.agent matches uvm_test_top.env.agent — during build, precedence 999"},
      // A set of the field on another path is listed apart; a set of another type and
      // a computed field is not listed.
      {"a get whose set places another path", "/ws/ed_agent.svh", at("/ws/ed_agent.svh", "\"vif\""),
       "**uvm_config_db #(virtual ed_if.mon) get** `\"vif\"`\n\nNo indexed `set` provides it in this build "
       "configuration.\n\n**Same field, not matching**"
       "\n- ed_top.sv:7 `uvm_config_db#(virtual ed_if.mon)::set(null, \"uvm_test_top.env.agnt\", \"vif\", bus)` — "
       "scope differs: uvm_test_top.env.agent does not match uvm_test_top.env.agnt" +
           std::string(kEdNote)},
  };
  for (const Case& c : cases) {
    const auto answer = hover::hover(w, fx.file(c.path), c.offset);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->text, c.text) << c.name;
  }
}

TEST_F(ConfigDbEditorTest, HoverSpanIsTheFieldStringWhenTheCursorIsOnIt) {
  const FileId agent = fx.file("/ws/ed_agent.svh");
  // The first quoted "cfg" of the agent is the field of its second get; the declaration of the
  // variable cfg has no quotes and is not hit.
  const std::uint32_t field = at("/ws/ed_agent.svh", "\"cfg\"");
  // Calls the configdb hover directly, so the refusals below are this feature's own and cannot be
  // hidden by an answer from the general hover.
  const auto answer = configdb::hover(w, agent, field + 2);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->span.start, field);
  // The span includes both quotes: five bytes for a name of three letters.
  EXPECT_EQ(answer->span.end, field + 5);
  // Neither the context argument nor a method named get is a call position.
  EXPECT_FALSE(configdb::hover(w, agent, at("/ws/ed_agent.svh", "get(this, \"\", \"cfg\"", 5)));
  EXPECT_FALSE(configdb::hover(w, fx.file("/ws/ed_cfg.svh"), at("/ws/ed_cfg.svh", "int get()", 4)));
}

TEST_F(ConfigDbEditorTest, HoverListsTwentyCandidatesAndCountsTheRest) {
  std::string extra;
  for (int k = 0; k < 23; ++k)
    extra += fmt::format("    uvm_config_db#(int)::set(null, \"uvm_test_top.env.agent\", \"depth\", {});\n", k);
  // Makes 25 providers: the int set of env, these 23 and the computed one of ed_test. The first 20
  // are the env set and the values 0 to 18, so the values 19 to 22 and the computed field make up
  // the "5 more". These sets stand in an initial block and not in a build phase, so their lines
  // carry no precedence.
  build(extra);
  const auto answer = hover::hover(w, fx.file("/ws/ed_agent.svh"), at("/ws/ed_agent.svh", "\"depth\""));
  ASSERT_TRUE(answer);
  const std::string& text = answer->text;
  EXPECT_NE(text.find("**Candidate providers** (25)\n"), std::string::npos) << text;
  const std::size_t list = text.find("**Candidate providers**");
  const std::size_t more = text.find("\n- and 5 more (Find References on the field lists them)\n\n");
  ASSERT_NE(more, std::string::npos) << text;
  std::size_t lines = 0;
  // Counts list lines from the header up to the "and 5 more" line. That line also begins with "\n-
  // ", so the strict comparison is what keeps it out of the count.
  for (std::size_t p = text.find("\n- ", list); p < more; p = text.find("\n- ", p + 1)) ++lines;
  EXPECT_EQ(lines, 20u);
  // In candidate order: the set of env, the top's in order, the computed field last.
  EXPECT_NE(text.find("\n- ed_top.sv:26 `uvm_config_db#(int)::set(null, \"uvm_test_top.env.agent\", \"depth\", 18)` — "
                      "scope matches: uvm_test_top.env.agent matches uvm_test_top.env.agent\n- and 5 more"),
            std::string::npos)
      << text;
  // Value 18 is the last one shown, so the next one must be absent.
  EXPECT_EQ(text.find("\"depth\", 19)"), std::string::npos);
  // Searching from the cut-off line shows that the second list still follows a shortened first
  // one.
  EXPECT_NE(text.find("**Same field, not matching**", more), std::string::npos);
  EXPECT_TRUE(text.ends_with(kEdNote));
}

// ---- Definition and references ----

TEST_F(ConfigDbEditorTest, DefinitionGoesToTheMatchingSetsElseToEverySetOfTheField) {
  // An empty optional means that the feature claims nothing at this position, which is different
  // from an answer with no places.
  struct Case {
    std::string name;
    std::string path;
    std::uint32_t offset;
    std::optional<std::vector<std::string>> places;
  };
  // A match needs type, path and field to agree, so the string set ed_env.svh:11 is left out for
  // "depth". The fallback for "vif" ignores path and type: the set on another path comes first,
  // then the computed set, although that one is of type int. The word get, which hover accepts,
  // gives no definition, and neither does the field of a set.
  const std::vector<Case> cases = {
      {"matching sets only", "/ws/ed_agent.svh", at("/ws/ed_agent.svh", "\"depth\"", 3),
       std::vector<std::string>{"ed_env.svh:10", "ed_test.svh:12"}},
      // No set reaches it: the set of the field, then the set without a literal name.
      {"no matching set", "/ws/ed_agent.svh", at("/ws/ed_agent.svh", "\"vif\""),
       std::vector<std::string>{"ed_top.sv:7", "ed_test.svh:12"}},
      {"no set of the field, one unnamed", "/ws/ed_agent.svh", at("/ws/ed_agent.svh", "\"`F\""),
       std::vector<std::string>{"ed_test.svh:12"}},
      {"the word get", "/ws/ed_agent.svh", at("/ws/ed_agent.svh", "get(this, \"\", \"depth\"", 1), std::nullopt},
      {"the field of a set", "/ws/ed_env.svh", at("/ws/ed_env.svh", "\"mode\""), std::nullopt},
      {"the instance name", "/ws/ed_agent.svh", at("/ws/ed_agent.svh", "\"\", \"depth\"", 1), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = definitions(w, fx.file(c.path), c.offset);
    // Both sides must agree on having an answer before either is dereferenced below.
    ASSERT_EQ(found.has_value(), c.places.has_value()) << c.name;
    if (found) {
      EXPECT_EQ(places(*found), *c.places) << c.name;
    }
  }
  // The ordinary entry point gives the same answer.
  EXPECT_EQ(places(nav::definition(w, fx.file("/ws/ed_agent.svh"), at("/ws/ed_agent.svh", "\"depth\"", 1))),
            (std::vector<std::string>{"ed_env.svh:10", "ed_test.svh:12"}));
}

TEST_F(ConfigDbEditorTest, ReferencesListEveryCallOfTheFieldWithOrWithoutTheDeclaration) {
  const FileId env = fx.file("/ws/ed_env.svh");
  const std::uint32_t field = at("/ws/ed_env.svh", "\"depth\"", 1);
  // References go by the field name alone, so the string set is listed beside the int one. The
  // computed set is not, because its name is not known to be "depth".
  const std::vector<std::string> expected = {"ed_agent.svh:9", "ed_env.svh:10", "ed_env.svh:11"};
  const auto direct = references(w, env, field);
  ASSERT_TRUE(direct);
  EXPECT_EQ(places(*direct), expected);
  // The flag makes no difference, since the gets and sets are listed alike and none of them counts
  // as the declaration.
  for (const bool declaration : {true, false})
    EXPECT_EQ(places(nav::references(w, env, field, declaration)), expected) << declaration;
  // The named field of a get; the word set and a computed field claim nothing.
  const auto named = references(w, fx.file("/ws/ed_agent.svh"), at("/ws/ed_agent.svh", "\"vif\""));
  ASSERT_TRUE(named);
  EXPECT_EQ(places(*named), (std::vector<std::string>{"ed_agent.svh:13", "ed_top.sv:7"}));
  EXPECT_FALSE(references(w, env, at("/ws/ed_env.svh", "set(this, \"agent\", \"depth\"")));
  EXPECT_FALSE(references(w, fx.file("/ws/ed_test.svh"), at("/ws/ed_test.svh", "knob, 2")));
}

// A file of a megabyte or more is not searched for a call at each request:
// the first request made in it makes the snapshot's index, which answers
// that request and the next ones as a small file's token test would.
TEST_F(ConfigDbEditorTest, ALargeFileIsAskedThroughTheIndex) {
  std::string padding;
  while (padding.size() < (std::size_t{1} << 20)) padding += "    // padding of a large generated file\n";
  // The padding goes into the top's initial block after the set of "vif", so that set keeps its
  // place at ed_top.sv:7 while the file grows past 1 MiB.
  build(padding);
  // Checks the premise of the test: with a smaller top the requests below would not have to go
  // through the index.
  ASSERT_GE(top_text.size(), std::size_t{1} << 20);
  // The holder must exist before it is dereferenced below; whether it already has an index inside
  // is a separate question, asked after the first request.
  ASSERT_TRUE(w.config_db_calls);
  const FileId top = fx.file("/ws/ed_top.sv");
  // The cursor is in a comment, so the request finds nothing, yet it is the one that has to create
  // the index.
  EXPECT_FALSE(references(w, top, at("/ws/ed_top.sv", "padding")));
  EXPECT_TRUE(w.config_db_calls->get()) << "the request in the large file made the index";
  const auto named = references(w, top, at("/ws/ed_top.sv", "\"vif\""));
  ASSERT_TRUE(named);
  // The same answer as in the small build, now given in a large file.
  EXPECT_EQ(places(*named), (std::vector<std::string>{"ed_agent.svh:13", "ed_top.sv:7"}));
  EXPECT_FALSE(definitions(w, top, at("/ws/ed_top.sv", "\"vif\"")));  // the field of a set
  EXPECT_FALSE(references(w, top, at("/ws/ed_top.sv", "set(null", 1)));
}

// ---- Completion ----

std::vector<std::string> ed_labels(const std::vector<completion::CompletionItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.label);
  return out;
}

TEST_F(ConfigDbEditorTest, CompletionOffersEveryFieldNameTheTypedOnesFirst) {
  // The line stops right after the opening quote of the field, so nothing has been typed yet and
  // the order comes from the type and the names alone.
  const auto items = completion::completion_items(
      w, {"    void'(uvm_config_db#(int)::get(this, \"\", \"", 0, 0, 0}, fx.file("/ws/ed_agent.svh"));
  // The names come from gets and sets alike: `F occurs only in a get and "mode" only in a set.
  // Those used with int come first in alphabetical order, then the others, also sorted, with the
  // backquote before the letters.
  ASSERT_EQ(ed_labels(items), (std::vector<std::string>{"cfg", "depth", "mode", "`F", "lanes", "vif"}));
  for (std::size_t n = 0; n < items.size(); ++n) {
    EXPECT_EQ(items[n].kind, 12u);
    // Four digits with leading zeros make a comparison of strings follow the list order, for
    // example "0002" before "0010".
    EXPECT_EQ(items[n].sort_text, fmt::format("{:04}", n));
    // The first three names have an int call and show the type; the rest are offered with the
    // plain text.
    EXPECT_EQ(items[n].detail, n < 3 ? "uvm_config_db #(int) field" : "uvm_config_db field") << items[n].label;
    EXPECT_FALSE(items[n].insert_text);
  }
}

TEST_F(ConfigDbEditorTest, CompletionReadsTheTypeAndTheArgumentPosition) {
  struct Case {
    std::string line;
    std::optional<std::vector<std::string>> labels;  // the first ones
  };
  // env sets "cfg" as an int too.
  const std::vector<std::string> int_first = {"cfg", "depth", "mode"};
  // Commas inside braces or strings do not separate arguments, and an escaped quote does not end a
  // string. A half-typed name such as "de" does not filter the list, and of two calls on a line
  // the later one decides the type. Blanks within the type are evened out. No list is offered in
  // an earlier or later argument, after the string has closed, inside a nested call, after other
  // text in the argument, or when the method, the class name or the punctuation differs.
  const std::vector<Case> cases = {
      {"if (!uvm_config_db #( int )::get(this, \"\", \"de", int_first},
      {"uvm_config_db#(int)::get(.cntxt(this), .inst_name(\"\"), .field_name(\"", int_first},
      {"uvm_config_db#(int)::get(this, {\"a\", \"b\"}, \"", int_first},
      {"uvm_config_db#(int)::get(this, \"a\\\"b,\", \"", int_first},
      {"uvm_config_db#(int)::get(this, \"\", \"ab\\", int_first},
      {"x = uvm_config_db#(ed_cfg)::get(this, \"\", \"cfg\", c); uvm_config_db#(int)::set(this, \"\", \"", int_first},
      {"uvm_config_db #(virtual  ed_if.mon) :: set (this, \"\", \"", std::vector<std::string>{"vif", "`F"}},
      {"uvm_config_db#(bit [3:0])::set(null, \"*\", \"", std::vector<std::string>{"lanes", "`F"}},
      {"uvm_config_db::get(this, \"\", \"", std::vector<std::string>{"`F", "cfg"}},
      {"uvm_config_db#(int)::get(this, \"", std::nullopt},
      {"uvm_config_db#(int)::get(this, \"\", \"depth\", depth) + \"", std::nullopt},
      {"uvm_config_db#(int)::get(this, \"\", \"depth\"", std::nullopt},
      {"uvm_config_db#(int)::get(this, \"\", depth, \"", std::nullopt},
      {"uvm_config_db#(int)::get(this, \"\", x \"", std::nullopt},
      {"uvm_config_db#(int)::get(.cntxt(this), .inst_name(\"", std::nullopt},
      {"uvm_config_db#(int)::get(this, \"\", f(\"", std::nullopt},
      {"uvm_config_db#(int)::exists(this, \"\", \"", std::nullopt},
      {"uvm_config_db#(int::get(this, \"\", \"", std::nullopt},
      {"uvm_config_db#(int): get(this, \"\", \"", std::nullopt},
      {"uvm_config_db#(int)::get this, \"\", \"", std::nullopt},
      {"config_db#(int)::get(this, \"\", \"", std::nullopt},
  };
  for (const Case& c : cases) {
    // Asks the feature directly, so a refusal shows as an empty optional.
    const auto items = field_completions(w, c.line);
    ASSERT_EQ(items.has_value(), c.labels.has_value()) << c.line;
    if (!items) continue;
    const std::vector<std::string> labels = ed_labels(*items);
    // Checked before slicing: with fewer labels than expected, the range below would run past the
    // end.
    ASSERT_GE(labels.size(), c.labels->size()) << c.line;
    EXPECT_EQ(std::vector<std::string>(labels.begin(), labels.begin() + c.labels->size()), *c.labels) << c.line;
  }
}

TEST_F(ConfigDbEditorTest, CompletionOffersAtMostTwoHundredNames) {
  std::string extra;
  // Three digits keep the alphabetical order equal to the numeric one, from k000 to k204.
  for (int k = 0; k < 205; ++k) extra += fmt::format("    uvm_config_db#(int)::set(null, \"*\", \"k{:03}\", 1);\n", k);
  build(extra);
  const auto items = field_completions(w, "uvm_config_db#(string)::get(this, \"\", \"");
  ASSERT_TRUE(items);
  // The names exceed the limit: these 205 come on top of the six that the small build already has.
  ASSERT_EQ(items->size(), kMaxFieldCompletions);
  // "depth" is flagged: the string set of env is of its type.
  EXPECT_EQ(items->front().label, "depth");
  EXPECT_EQ(items->front().detail, "uvm_config_db #(string) field");
  EXPECT_EQ((*items)[1].label, "`F");
  // After "depth" come `F, cfg and then the k names from index 3 on, so index 199 holds k196.
  // Later names, such as "lanes" and "vif", are cut off.
  EXPECT_EQ(items->back().label, "k196");
  EXPECT_EQ(items->back().sort_text, "0199");
}

// ---- Realistic input ----

// The ALU testbench of the diagnostics fixtures: the base test sets the
// configuration for everything below env.
TEST(ConfigDbEditorRealistic, AluAgentReadsTheTestsConfiguration) {
  Fixture f;
  // Kept as a string so that offsets found in it can be used directly for the file built from it.
  const std::string tb = read_fixture("tb_pkg.sv");
  const world::World w = f.build({{"/ws/uvm_macros.svh", read_fixture("uvm_macros.svh"), 0, false},
                                  {"/ws/uvm_pkg.sv", read_fixture("uvm_pkg.sv")},
                                  {"/ws/dut_pkg.sv", read_fixture("dut_pkg.sv")},
                                  {"/ws/bus_if.sv", read_fixture("bus_if.sv")},
                                  {"/ws/alu.sv", read_fixture("alu.sv")},
                                  {"/ws/tb_pkg.sv", tb},
                                  {"/ws/tb_top.sv", read_fixture("tb_top.sv")}});
  const FileId file = f.file("/ws/tb_pkg.sv");
  // The search for the get starts at the agent's class, so an earlier class that reads "cfg"
  // cannot be picked up by mistake.
  const std::size_t agent = tb.find("class alu_agent");
  ASSERT_NE(agent, std::string::npos);
  // Adding 2 steps over "::" and lands on the first letter of get.
  const auto get = static_cast<std::uint32_t>(tb.find("::get(this, \"\", \"cfg\"", agent) + 2);
  const auto answer = hover::hover(w, file, get);
  ASSERT_TRUE(answer);
  // The set in the test uses the path env.*, so it matches the agent through the wildcard and not
  // by an equal name. Its context is the test at depth 1, which gives 1000 - 1 = 999.
  EXPECT_EQ(answer->text,
            "**uvm_config_db #(alu_config) get** `\"cfg\"`"
            "\n\n**Candidate providers** (1)"
            "\n- tb_pkg.sv:263 `uvm_config_db#(alu_config)::set(this, \"env.*\", \"cfg\", cfg)` — scope matches: "
            "uvm_test_top.env.agent matches uvm_test_top.env.* — during build, precedence 999" +
                std::string(kEdNote));

  // Adding 1 moves past the opening quote into the field name, where go-to-definition answers; on
  // the word get it would not.
  const auto field = static_cast<std::uint32_t>(tb.find("\"cfg\"", get) + 1);
  const std::vector<ide::Location> found = nav::definition(w, file, field);
  ASSERT_EQ(found.size(), 1u);
  // Go-to-definition must lead to the same set that the hover names as tb_pkg.sv:263.
  EXPECT_EQ(found.front().range.start.line + 1, 263u);
}

}  // namespace
}  // namespace zandrel::configdb
