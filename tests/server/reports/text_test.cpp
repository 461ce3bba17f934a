// Pretty JSON text: the writer's layout and escapes, the member writers, the
// sorted and stored-order forms of a value, and the compile-context choice
// in its two forms (the protocol value and the check command's text) on
// hand-built records and on the FIFO example.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/ide/context/context.h"
#include "analysis/select.h"
#include "analysis/vfs/vfs.h"
#include "analysis/world/world.h"
#include "server/check/test_support.h"
#include "project/netpath.h"
#include "server/check/check.h"
#include "server/reports/reports.h"
#include "server/dispatch/spawn.h"

namespace zandrel::reports {
namespace {

namespace json = boost::json;
using Keys = std::vector<std::string>;

// Works for objects only, as as_object throws on other kinds. An object keeps its members in the
// order they were added, and json::parse adds them in text order, so the keys of a parsed text
// show the order in which it was written.
Keys text_keys(const json::value& value) {
  Keys out;
  for (const json::key_value_pair& member : value.as_object()) out.emplace_back(member.key());
  return out;
}

// Uses the form of context_choice_to_json that writes into a TextWriter. The form without a writer
// returns the protocol value instead; expect_forms_agree sets the two side by side.
std::string choice_text(const context::ContextReport& report) {
  TextWriter writer;
  context_choice_to_json(writer, report);
  return writer.take();
}

// The text parsed back with its keys sorted, and the protocol value as the
// wire carries it: the two must be equal.
void expect_forms_agree(const context::ContextReport& report) {
  json::value from_text = json::parse(choice_text(report));
  // The comparison below is on serialized strings, where key order counts. The parsed text stands
  // in the record's order and must be sorted first to match what write_result gives.
  server::sort_json_keys(from_text);
  Result<json::value> wire = server::write_result(context_choice_to_json(report));
  ASSERT_TRUE(wire.ok()) << wire.error();
  // Comparing compact text removes the layout from the comparison, so only keys, values and array
  // order can differ. The uri names the report that failed.
  EXPECT_EQ(json::serialize(from_text), json::serialize(wire.value())) << report.uri;
}

// ---- Layout, order and escapes ---------------------------------------------------------------

TEST(PrettyText, SortedAndStoredOrder) {
  // The keys go in as b, a, _, the exact reverse of their sorted order, so neither form can pass
  // by accident. The underscore sorts first because its byte 0x5F lies below the letter a at 0x61.
  json::object value;
  value["b"] = json::array{};
  value["a"] = json::object{};
  value["_"] = 1;
  EXPECT_EQ(sorted_text(value), "{\n  \"_\": 1,\n  \"a\": {},\n  \"b\": []\n}");
  EXPECT_EQ(value_text(value), "{\n  \"b\": [],\n  \"a\": {},\n  \"_\": 1\n}");
  // The sorted form is of a copy.
  EXPECT_EQ(text_keys(value), (Keys{"b", "a", "_"}));

  // Setting a key again replaces its value in place.
  value["b"] = false;
  // Key b keeps the first place although its value went from an array to false. A writer that
  // relies on stored order can thus fill in a member early and replace it later.
  EXPECT_EQ(value_text(value), "{\n  \"b\": false,\n  \"a\": {},\n  \"_\": 1\n}");

  json::value keys = json::object{{"definition", 1}, {"def_uri", 2}, {"def_line", 3}, {"def", 4}};
  server::sort_json_keys(keys);
  // Keys compare byte by byte and a prefix comes first: def stands before def_line. All three keys
  // with def_ stand before definition, since the underscore (0x5F) is below the letter i (0x69).
  EXPECT_EQ(text_keys(keys), (Keys{"def", "def_line", "def_uri", "definition"}));

  // Scalars alone, and the largest count.
  EXPECT_EQ(value_text(json::value(nullptr)), "null");
  // This is the largest 64-bit unsigned count. A signed 64-bit integer cannot hold it and a double
  // would round it up to ...616, so the exact digits show that the value is written as an unsigned
  // integer.
  EXPECT_EQ(value_text(json::value(std::uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(value_text(json::value(std::int64_t{-3})), "-3");
  EXPECT_EQ(value_text(json::array{}), "[]");
}

TEST(PrettyText, NestedArraysOfObjectsIndentTwoSpacesPerLevel) {
  // The input mixes filled and empty objects and arrays at several depths. An empty one stays on
  // its own line as {} or [], even as an array element. The innermost "line" sits five levels
  // deep, hence ten spaces: top object, findings, finding, related, related entry.
  const json::value value = json::parse(
      R"({"findings":[{"rule":"R1","related":[{"line":3},{}]},{"rule":"R2","related":[]}],"count":2,"tags":[[1],[]]})");
  EXPECT_EQ(value_text(value),
            "{\n"
            "  \"findings\": [\n"
            "    {\n"
            "      \"rule\": \"R1\",\n"
            "      \"related\": [\n"
            "        {\n"
            "          \"line\": 3\n"
            "        },\n"
            "        {}\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"rule\": \"R2\",\n"
            "      \"related\": []\n"
            "    }\n"
            "  ],\n"
            "  \"count\": 2,\n"
            "  \"tags\": [\n"
            "    [\n"
            "      1\n"
            "    ],\n"
            "    []\n"
            "  ]\n"
            "}");
}

TEST(PrettyText, Escapes) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir", R"("C:\\dir")"},
      {"a\tb", R"("a\tb")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {std::string("\x1f", 1), R"("\u001f")"},
      {std::string("\0x", 2), R"("\u0000x")"},
      {"\x7f", "\"\x7f\""},       // DEL raw
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // é raw
      {"a/b", R"("a/b")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_text(json::value(c.text)), c.written) << c.written;
    // Keys are escaped the same way.
    json::object keyed;
    // The same text is used as a key here, which would show a writer that escapes values but
    // copies keys as they are.
    keyed[c.text] = 0;
    EXPECT_EQ(value_text(keyed), "{\n  " + c.written + ": 0\n}");
  }
}

TEST(PrettyText, MemberWriters) {
  // One object takes the member writers in turn. No call here writes a comma, line break or indent
  // itself: the writer adds these from its own state, so the expected text checks that state as
  // much as the values.
  TextWriter w;
  w.open_object();
  w.text_member("name", "fifo_env");
  // A missing optional is written as null and not dropped, so the keys of a record do not depend
  // on its contents. A caller that wants a key left out has to skip the call.
  w.optional_text_member("value", std::nullopt);
  w.optional_text_member("why", std::string("no\tvalue"));
  w.optional_fixed_text_member("step", std::string_view("incdir"));
  w.optional_fixed_text_member("rule", std::nullopt);
  // The counts take the full 64 bits and the plain numbers the largest 32-bit value, 4294967295,
  // so a narrower or signed conversion on the way would show in the digits.
  w.count_member("total", 18446744073709551615u);
  w.number_member("line", 4294967295u);
  w.optional_number_member("def_line", std::nullopt);
  w.optional_number_member("end_line", 7u);
  w.flag_member("inactive", false);
  w.texts_member("notes", {"word addressing", "in register file rf"});
  w.texts_member("empty", {});
  w.places_member("others", {{"file:///p/a.sv", 3}, {"file:///p/b.svh", 0}});
  w.places_member("none", {});
  // The pair is an array of a number and a text, [2, "/p/inc"], laid out over several lines like
  // any other filled array.
  w.pair_member("incdir", 2, "/p/inc");
  // key() writes only the name; the object opened next becomes its value. It is closed at once,
  // which gives {} on the same line.
  w.key("nested");
  w.open_object();
  w.close_object();
  w.close_object();
  // Two objects were opened and two closed, so the level is back at 0. A forgotten close would
  // leave it above 0 and the text cut short.
  EXPECT_EQ(w.level(), 0u);
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"name\": \"fifo_env\",\n"
            "  \"value\": null,\n"
            "  \"why\": \"no\\tvalue\",\n"
            "  \"step\": \"incdir\",\n"
            "  \"rule\": null,\n"
            "  \"total\": 18446744073709551615,\n"
            "  \"line\": 4294967295,\n"
            "  \"def_line\": null,\n"
            "  \"end_line\": 7,\n"
            "  \"inactive\": false,\n"
            "  \"notes\": [\n"
            "    \"word addressing\",\n"
            "    \"in register file rf\"\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"others\": [\n"
            "    {\n"
            "      \"uri\": \"file:///p/a.sv\",\n"
            "      \"line\": 3\n"
            "    },\n"
            "    {\n"
            "      \"uri\": \"file:///p/b.svh\",\n"
            "      \"line\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"incdir\": [\n"
            "    2,\n"
            "    \"/p/inc\"\n"
            "  ],\n"
            "  \"nested\": {}\n"
            "}");

  // An object inside an array, written member by member, and an empty object
  // at the top.
  TextWriter list;
  list.open_array();
  // In an array element() comes before each hand-written entry, in the place key() has within an
  // object. The object opened after it starts on a line of its own, one level in.
  list.element();
  list.open_object();
  list.flag_member("ok", true);
  list.close_object();
  list.close_array();
  EXPECT_EQ(list.text(), "[\n  {\n    \"ok\": true\n  }\n]");
  TextWriter empty;
  empty.open_object();
  empty.close_object();
  EXPECT_EQ(empty.text(), "{}");
}

// ---- The compile-context choice in both forms ------------------------------------------------

context::ContextEntry text_entry(std::uint64_t ordinal) {
  // Only the ordinal differs between entries. The order pair (3, 7) and the chain of two places
  // give the array and object members something to write; is_root, chosen and chain_cut keep their
  // initial values, and callers set them where needed.
  context::ContextEntry entry;
  entry.invocation = 0;
  entry.mode = "sim";
  entry.root_role = "top";
  entry.root = "file:///ws/tb/tb_top.sv";
  entry.order = std::make_pair(3u, 7u);
  entry.ordinal = ordinal;
  entry.chain = {{"file:///ws/tb/tb_top.sv", 2}, {"file:///ws/tb/env_pkg.sv", 5}};
  return entry;
}

// A report that fills every record of the detail.
context::ContextReport text_full_report() {
  // The tests below read these values back by position, such as seen[1] or includes[1], so the
  // order in which the lists are filled here matters as much as the values.
  context::ContextReport report;
  report.uri = "file:///ws/tb/env_defs.svh";
  report.known = true;
  report.build_file = "file:///ws/.zandrel/default.build";
  context::ContextEntry root = text_entry(1);
  // The entry for the file as its own root: the root is the report's uri, with no chain of
  // includes and no order. It makes the writer show an empty array and a null where the second
  // entry has values.
  root.root = report.uri;
  root.is_root = true;
  root.chain.clear();
  root.order.reset();
  report.contexts = {root, text_entry(2)};
  // The total is larger than the two entries listed, so it cannot be taken from the length of the
  // list. The chosen entry has ordinal 120 and is not among the two either, which is why it is
  // written separately.
  report.contexts_total = 120;
  report.choice = select::ContextState::Chosen;
  report.chosen_context = text_entry(120);
  report.chosen_context->chosen = true;
  report.chosen_context->chain_cut = true;
  report.unavailable = select::UnavailableContext{"file:///ws/old_top.sv", "v1-00000000000000cd", 2};
  report.skip_matches = {{0, "**/gen/*.svh"}, {2, "tb/*_defs.svh"}};

  context::ContextDetail d;
  context::InvocationSummary inv;
  inv.index = 0;
  inv.mode = "sim";
  inv.top_files = 4;
  // WIDTH has a value and TRACE has none. The text must keep the two apart: ["WIDTH","8"] but
  // ["TRACE",null].
  inv.defines = {{"WIDTH", "8"}, {"TRACE", std::nullopt}};
  inv.defines_total = 2;
  inv.undefines = {"SYNTHESIS"};
  inv.incdirs = {"/ws/tb", "/ws/lib"};
  inv.incdirs_total = 2;
  inv.lib_dirs = 1;
  inv.lib_files = 3;
  d.invocation = inv;

  context::MacroUsage macro;
  macro.name = "env_info";
  macro.used = true;
  macro.tested = true;
  // Three states of one macro: a body from the source with a location and parameters, a predefined
  // one with a value but no location, and one that is not defined and carries only a count.
  // Between them they reach the filled and the null form of the optional members.
  context::MacroState body;
  body.defined = true;
  body.at = context::LineLocation{report.uri, 4};
  body.params = "(ID, MSG)";
  // The \t is a real tab character in the string, so the writer has to escape it; the quotes
  // around the format text need escaping too.
  body.value = "$display(\"%s:\t%s\", ID, MSG);";
  body.count = 2;
  context::MacroState builtin;
  builtin.defined = true;
  builtin.predefined = true;
  builtin.value = "1";
  builtin.count = 1;
  context::MacroState undefined;
  undefined.count = 1;
  macro.seen = {body, builtin, undefined};
  macro.states_cut = 1;
  d.macros = {macro};
  d.macros_total = 1;

  context::IncludeStep found;
  found.line = 9;
  found.text = "env_cfg.svh";
  found.resolved = "file:///ws/lib/env_cfg.svh";
  found.entered = true;
  found.step = "incdir";
  found.incdir = std::make_pair(2u, std::string("/ws/lib"));
  found.shadowed = {"file:///ws/env_cfg.svh"};
  // Only the line and the text are set. Resolved, step and incdir must come out as null, entered
  // as false and shadowed as an empty array, the opposite of the step built before it.
  context::IncludeStep missing;
  missing.line = 10;
  missing.text = "gone.svh";
  d.includes = {found, missing};
  d.includes_total = 2;
  d.probes_cut = true;
  d.inactive_lines = 6;

  context::Duplicate twice;
  twice.kind = "class";
  twice.name = "env_cfg";
  twice.here = {report.uri, 12};
  twice.others = {{"file:///ws/lib/env_cfg.svh", 1}};
  twice.others_total = 1;
  // Copies the place set just above, so here has to be filled first. In the output this member has
  // the key "default".
  twice.default_location = twice.here;
  twice.rule = "this compilation unit's own";
  d.duplicates = {twice};
  // The expected text lists the pairs in the same order, the two counts of 1 included, so the
  // writer must neither sort nor merge them.
  d.problem_counts = {{"UNDECLARED", 3}, {"ARITY", 1}, {"WIDTH", 1}};
  d.problems_capped = false;
  d.preprocessing = {{"MACRO_REDEFINED", 4, "`env_info redefined"}};
  report.detail = d;
  return report;
}

TEST(ContextChoiceText, MembersStandInTheRecordsOrderAtEveryLevel) {
  const context::ContextReport report = text_full_report();
  // Parsing loses the layout but not the order of the keys, so comparing key lists on the parsed
  // value checks the order in the text at each level without spelling out the whole text.
  const json::value text = json::parse(choice_text(report));
  EXPECT_EQ(text_keys(text), (Keys{"uri", "known", "auto", "build_file", "contexts", "contexts_total", "choice",
                                   "chosen_context", "unavailable", "skip_matches", "detail"}));
  // The list entries and the chosen entry must have the same ten keys, so a reader can handle both
  // with one piece of code.
  const Keys item{"invocation", "mode", "root_role", "root", "order", "is_root", "ordinal", "chosen", "chain",
                  "chain_cut"};
  EXPECT_EQ(text_keys(text.at("contexts").at(1)), item);
  EXPECT_EQ(text_keys(text.at("chosen_context")), item);
  const Keys location{"uri", "line"};
  EXPECT_EQ(text_keys(text.at("chosen_context").at("chain").at(0)), location);

  const json::value& d = text.at("detail");
  EXPECT_EQ(text_keys(d), (Keys{"invocation", "macros", "macros_total", "includes", "includes_total", "probes_cut",
                                "inactive_lines", "duplicates", "duplicates_cut", "problem_counts", "problems_capped",
                                "preprocessing"}));
  EXPECT_EQ(text_keys(d.at("invocation")),
            (Keys{"index", "mode", "auto", "top_files", "defines", "defines_total", "undefines", "incdirs",
                  "incdirs_total", "lib_dirs", "lib_files"}));
  const json::value& macro = d.at("macros").at(0);
  EXPECT_EQ(text_keys(macro), (Keys{"name", "used", "tested", "undefined", "seen", "states_cut"}));
  // The first state has no predefined key at all, while the next one has it between command_line
  // and params. It is the one key here that depends on the value; an unset location or parameter
  // list is written as null.
  EXPECT_EQ(text_keys(macro.at("seen").at(0)), (Keys{"defined", "at", "command_line", "params", "value", "count"}));
  EXPECT_EQ(text_keys(macro.at("seen").at(0).at("at")), location);
  EXPECT_EQ(text_keys(macro.at("seen").at(1)),
            (Keys{"defined", "at", "command_line", "predefined", "params", "value", "count"}));
  EXPECT_EQ(text_keys(d.at("includes").at(0)),
            (Keys{"line", "text", "resolved", "entered", "step", "incdir", "shadowed"}));
  const json::value& duplicate = d.at("duplicates").at(0);
  EXPECT_EQ(text_keys(duplicate), (Keys{"kind", "name", "here", "others", "others_total", "default", "rule"}));
  EXPECT_EQ(text_keys(duplicate.at("here")), location);
  EXPECT_EQ(text_keys(duplicate.at("others").at(0)), location);
  EXPECT_EQ(text_keys(duplicate.at("default")), location);
  EXPECT_EQ(text_keys(d.at("preprocessing").at(0)), (Keys{"code", "line", "message"}));

  expect_forms_agree(report);
}

TEST(ContextChoiceText, ReportValues) {
  context::ContextReport report = text_full_report();
  const std::string full = choice_text(report);
  // The tab of a macro body is escaped.
  EXPECT_NE(full.find(R"("value": "$display(\"%s:\t%s\", ID, MSG);")"), std::string::npos) << full;

  const json::value d = json::parse(full).at("detail");
  EXPECT_EQ(d.at("invocation").at("defines"), json::parse(R"([["WIDTH","8"],["TRACE",null]])"));
  const json::array& seen = d.at("macros").at(0).at("seen").as_array();
  EXPECT_FALSE(seen.at(0).as_object().contains("predefined"));
  EXPECT_EQ(seen.at(1).at("predefined"), true);
  EXPECT_EQ(seen.at(1).at("at"), nullptr);
  EXPECT_EQ(seen.at(2).at("params"), nullptr);
  EXPECT_EQ(seen.at(2).at("defined"), false);
  EXPECT_EQ(d.at("includes").at(0).at("incdir"), json::parse(R"([2,"/ws/lib"])"));
  // The whole step is compared at once. Objects compare without regard to key order, so this
  // checks the values; the order is the concern of the test before.
  EXPECT_EQ(d.at("includes").at(1), json::parse(R"({"line":10,"text":"gone.svh","resolved":null,"entered":false,)"
                                                R"("step":null,"incdir":null,"shadowed":[]})"));
  EXPECT_EQ(d.at("problem_counts"), json::parse(R"([["UNDECLARED",3],["ARITY",1],["WIDTH",1]])"));

  // A unit without a build invocation and with nothing to list.
  report.detail = context::ContextDetail{};
  const std::string bare = choice_text(report);
  const json::value b = json::parse(bare).at("detail");
  // With everything empty the detail still has its twelve keys, so a reader need not test for any
  // of them.
  EXPECT_EQ(b.as_object().size(), 12u);
  EXPECT_EQ(b.at("invocation"), nullptr);
  // The five lists must each appear as [] on the line of the key. The four leading spaces are the
  // indent of a member of detail, two levels down.
  for (const char* list : {"macros", "includes", "duplicates", "problem_counts", "preprocessing"}) {
    EXPECT_NE(bare.find("    \"" + std::string(list) + "\": []"), std::string::npos) << list << "\n" << bare;
  }
  EXPECT_NE(bare.find("    \"invocation\": null,\n"), std::string::npos) << bare;
  expect_forms_agree(report);
}

TEST(ContextChoiceText, ChoiceValues) {
  const context::ContextReport full = text_full_report();
  const json::value text = json::parse(choice_text(full));
  // The root file's own unit.
  EXPECT_EQ(text.at("contexts").at(0).at("is_root"), true);
  // The root entry's empty chain is an array and its missing order is null: a list with nothing in
  // it and a value that does not exist are kept apart.
  EXPECT_EQ(text.at("contexts").at(0).at("chain"), json::array{});
  EXPECT_EQ(text.at("contexts").at(0).at("order"), nullptr);
  EXPECT_EQ(text.at("contexts").at(1).at("order"), json::parse("[3,7]"));
  EXPECT_EQ(text.at("chosen_context").at("ordinal"), 120);
  // The record of an unavailable context is written as an array of three, so its values are told
  // apart by position and the order is part of the format.
  EXPECT_EQ(text.at("unavailable"), json::parse(R"(["file:///ws/old_top.sv","v1-00000000000000cd",2])"));
  EXPECT_EQ(text.at("skip_matches"), json::parse(R"([[0,"**/gen/*.svh"],[2,"tb/*_defs.svh"]])"));

  // A path the file store does not know.
  context::ContextReport unknown;
  unknown.uri = "file:///ws/gone.sv";
  unknown.auto_configured = true;
  const std::string written = choice_text(unknown);
  // The whole text is spelled out here, since an almost unset report is short. The choice was
  // never set and reads "default"; known is false, and the missing build file, chosen context and
  // detail are null.
  EXPECT_EQ(written,
            "{\n"
            "  \"uri\": \"file:///ws/gone.sv\",\n"
            "  \"known\": false,\n"
            "  \"auto\": true,\n"
            "  \"build_file\": null,\n"
            "  \"contexts\": [],\n"
            "  \"contexts_total\": 0,\n"
            "  \"choice\": \"default\",\n"
            "  \"chosen_context\": null,\n"
            "  \"unavailable\": null,\n"
            "  \"skip_matches\": [],\n"
            "  \"detail\": null\n"
            "}");
  expect_forms_agree(unknown);
}

TEST(ContextPageValue, EntriesInTheRecordsOrder) {
  select::ContextItem root;
  root.root = "file:///ws/tb/tb_top.sv";
  root.invocation_key = "v1-00000000000000ab";
  root.ordinal = 1;
  root.mode = "sim";
  root.root_role = "top";
  // Starts as a copy, so both items share root, invocation_key, mode and root_role. They differ in
  // ordinal, nth, before, includer and chosen, which are the members the checks below tell them
  // apart by.
  select::ContextItem included = root;
  included.ordinal = 2;
  included.nth = 1;
  included.before = "0123456789abcdef";
  included.includer = select::Includer{"file:///ws/tb/env_pkg.sv", 5};
  included.chosen = true;
  select::ContextPage page;
  page.total = 2;
  page.matched = 2;
  page.offset = 0;
  page.state = select::ContextState::Chosen;
  // Copied after included.chosen was set, so the entry stored here carries the flag too; the items
  // list takes its own copies further down.
  page.chosen = included;
  page.default_item = root;
  page.unavailable = select::UnavailableContext{"file:///ws/old_top.sv", "none", 0};
  page.items = {root, included};

  // This gives a JSON value and not text, so the keys are read from it directly in the order they
  // were added.
  const json::object value = page_to_json(page);
  EXPECT_EQ(text_keys(value),
            (Keys{"total", "matched", "offset", "state", "chosen", "default", "unavailable", "items"}));
  // One key list serves the default entry and the items. Members without a value, such as includer
  // on the root, must be there as null for the lists to match.
  const Keys entry{"root",       "invocation_key", "nth",       "before",   "ordinal",
                   "invocation", "mode",           "root_role", "includer", "chosen"};
  EXPECT_EQ(text_keys(value.at("default")), entry);
  EXPECT_EQ(text_keys(value.at("items").at(1)), entry);
  EXPECT_EQ(text_keys(value.at("items").at(1).at("includer")), (Keys{"uri", "line"}));
  // A root file's entry: no includer; `before` only when shared.
  EXPECT_EQ(value.at("items").at(0).at("includer"), nullptr);
  EXPECT_EQ(value.at("items").at(0).at("before"), nullptr);
  EXPECT_EQ(value.at("items").at(1).at("before"), "0123456789abcdef");
  EXPECT_EQ(value.at("unavailable"), json::parse(R"(["file:///ws/old_top.sv","none",0])"));
}

// ---- The FIFO example ------------------------------------------------------------------------

TEST(ContextChoiceText, FifoExample) {
  const std::string root =
      std::filesystem::canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo")
          .string();
  auto load = check::load_project("check", root, std::nullopt, {}, stderr);
  netpath::set_allowed_hosts(std::nullopt);
  ASSERT_TRUE(load.ok());
  // The world gets a store of its own, and the file ids below are looked up through world.vfs,
  // since an id has a meaning only in the store that gave it out.
  const world::World world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), load.value().project);

  for (const char* rel : {"lib/mini_uvm_macros.svh", "lib/mini_uvm_pkg.sv", "rtl/fifo_pkg.sv", "rtl/sync_fifo.sv",
                          "tb/fifo_if.sv", "tb/fifo_tb_pkg.sv", "tb/tb_top.sv"}) {
    const std::string path = root + "/" + rel;
    const std::optional<FileId> file = world.vfs->lookup(path);
    // Must stop the test, as the id is dereferenced in the next call.
    ASSERT_TRUE(file.has_value()) << rel;
    // The flag asks for the detail, which the next check expects to be there for all seven files,
    // included headers as well as compiled sources. The two written forms are then compared on
    // real reports.
    const context::ContextReport report = context::compile_contexts(world, path, true, *file);
    EXPECT_TRUE(report.detail.has_value()) << rel;
    expect_forms_agree(report);
  }

  const std::string path = root + "/lib/mini_uvm_macros.svh";
  const context::ContextReport macros = context::compile_contexts(world, path, true, *world.vfs->lookup(path));
  // The folder differs from one machine to the next, so its path is replaced by $ROOT before the
  // comparison. The writer ends at the closing brace; the added newline matches the one at the end
  // of the stored text.
  EXPECT_EQ(check::with_root_placeholder(choice_text(macros) + "\n", root, "$ROOT"),
            check::fixture_text("check/golden/fifo_context_macros.txt"));
}

}  // namespace
}  // namespace zandrel::reports
