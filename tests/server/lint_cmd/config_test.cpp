// The configuration tooling of the lint command: the JSON Schema of
// lint.json (checked by itself and by a draft-07 validator against real
// configurations), the bounds of a guide ID's parameters, positions in
// configuration texts, and the configuration report of --print-config.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "analysis/lint/config/config.h"
#include "analysis/lint/rules/rules.h"
#include "server/check/test_support.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/reports/reports.h"

namespace zandrel::lint_cmd {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using PcfgRun = check::CheckRun;

// Runs the lint command inside the test process against a captured console, so the result carries
// the exit code together with the text of both output streams. Paths in the arguments are taken
// from the working directory of the test program, which is why most tests pass absolute ones.
PcfgRun pcfg_run(const std::vector<std::string>& args) {
  return check::capture_console([&](const check::Console& console) { return lint_main(args, console); });
}

// Reads the bytes unchanged, so comparisons see the line feeds as written. A file that cannot be
// opened gives an empty string instead of an error; a missing golden file therefore shows up as a
// text mismatch.
std::string pcfg_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void pcfg_write(const fs::path& path, const std::string& text) {
  // Parent folders are made first because an output stream does not create them; callers can name
  // a nested file in an empty project directly.
  fs::create_directories(path.parent_path());
  // The stream is a temporary that is flushed and closed at the end of this statement, so a run
  // started on the next line reads the whole text. An existing file is replaced, which later steps
  // of a test rely on to change a configuration.
  std::ofstream(path, std::ios::binary) << text;
}

// A final line feed adds no empty element: "a\nb\n" gives two lines, as does "a\nb". The exact
// line count expected from a report depends on this.
std::vector<std::string> pcfg_lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// A fresh project folder, canonical, under the test temporary directory.
fs::path pcfg_project(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("lint_config_" + name);
  // What an earlier run left behind must go, or a stale lint.json would take part in the next one.
  // Two tests sharing a name would delete each other's files, so each caller uses its own.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The path must exist before it can be made canonical, hence the order. Without this step a
  // temporary directory reached through a symbolic link could be spelled differently in the report
  // and in the expected text.
  return fs::canonical(dir);
}

// The reference points into the argument, so the schema has to be held in a named variable for as
// long as the result is used. A missing key throws and fails the test at once.
const json::object& pcfg_rule_keys(const json::object& schema) {
  return schema.at("definitions").as_object().at("rules").as_object().at("properties").as_object();
}

// The inner properties of a rule or guide entry: the object form of "oneOf".
const json::object& pcfg_inner(const json::object& entry) {
  // Index 1 is the object form because index 0 is the plain level, a reference to the shared
  // "level" definition. Changing the order of the alternatives in the schema breaks this lookup.
  return entry.at("oneOf").as_array().at(1).as_object().at("properties").as_object();
}

std::vector<std::string> pcfg_keys(const json::object& object) {
  std::vector<std::string> keys;
  for (const auto& member : object) keys.emplace_back(member.key());
  // Sorting makes the comparison independent of the order in which the schema was built. Byte
  // order applies, so "$schema" comes before every key that begins with a letter.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// ---- The schema --------------------------------------------------------------------------------

TEST(LintConfigSchema, TopLevelDefinitionsAndProperties) {
  const json::object schema = config_schema();
  EXPECT_EQ(pcfg_keys(schema), (std::vector<std::string>{"$schema", "additionalProperties", "definitions",
                                                          "properties", "title", "type"}));
  EXPECT_EQ(schema.at("$schema"), "http://json-schema.org/draft-07/schema#");
  EXPECT_EQ(schema.at("additionalProperties"), false);
  EXPECT_EQ(schema.at("title"), "Zandrel lint configuration");
  EXPECT_EQ(pcfg_keys(schema.at("definitions").as_object()),
            (std::vector<std::string>{"level", "path", "paths", "rules", "rulesets", "setting"}));
  EXPECT_EQ(pcfg_keys(schema.at("properties").as_object()),
            (std::vector<std::string>{"$schema", "baseline", "comment", "examples", "exclude", "extends", "formatter",
                                      "include", "overrides", "owned", "rules", "rulesets", "uvm"}));

  // The printed form: sorted keys, arrays in their own order, the long texts
  // exactly as editors show them.
  const std::string text = reports::sorted_text(schema);
  // Neighbouring literals without a comma between them join into one expected line. The leading
  // spaces are part of the text and pin the nesting depth as well as the wording.
  const std::vector<std::string> expected_lines = {
      R"x(  "$schema": "http://json-schema.org/draft-07/schema#",)x",
      R"x(      "description": "Rule IDs or style guide rule IDs, with a level or { \"level\", \"comment\", parameters }",)x",
      R"x(      "description": "recommended: provable correctness rules; recommended-preview: correctness rules still )x"
      R"x(under review (none at present; it does not include recommended); wuxo: the WUXO SV/UVM Style Guide )x"
      R"x((includes the others)",)x",
      R"x(      "description": "The project's formatter (FMT-13): with \"zandrel\", the wuxo rule formatter-drift )x"
      R"x(reports lines Zandrel's formatter would change",)x",
      R"x(      "description": "A baseline file (written by `zandrel lint --write-baseline`), relative to the folder )x"
      R"x(holding .zandrel: the findings it lists do not fail the run (the text output hides them, JSON and SARIF )x"
      R"x(mark them, the editor shows them as hints)",)x",
  };
  // The line feeds on both sides force a match of a whole line, so extra text before or after the
  // expected words fails too.
  for (const std::string& line : expected_lines)
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line;
  // The levels run from weakest to strongest. If arrays were sorted like keys, "error" would come
  // first and this block would not be found.
  EXPECT_NE(text.find(R"("enum": [
        "off",
        "hint",
        "info",
        "warning",
        "error"
      ])"),
            std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"$schema\""));

  // "setting" is printed though nothing refers to it.
  EXPECT_EQ(text.find("#/definitions/setting"), std::string::npos);
  // The absence of references alone would also hold if the definition had been dropped, so its
  // presence is checked separately.
  EXPECT_TRUE(schema.at("definitions").as_object().at("setting").as_object().contains("oneOf"));

  // The mode prints the same text and one line feed.
  const PcfgRun printed = pcfg_run({"--schema"});
  EXPECT_EQ(printed.code, 0);
  EXPECT_EQ(printed.err, "");
  EXPECT_EQ(printed.out, text + "\n");
}

TEST(LintConfigSchema, RuleAndGuideEntries) {
  const json::object schema = config_schema();
  // This refers into the local schema above, which stays alive to the end of the test.
  const json::object& rules_keys = pcfg_rule_keys(schema);
  // Rule IDs and guide IDs share one object whose keys are unique. The sum is reached only if no
  // ID occurs in both tables and none is left out.
  EXPECT_EQ(rules_keys.size(), rules::kRuleCount + config::kStyleGuideRuleCount);
  // The literal total fails when an entry is added or removed, even though the sum above would
  // follow the tables by itself. It has to be updated along with them.
  EXPECT_EQ(rules_keys.size(), 242u);

  for (const rules::RuleMeta& rule : rules::registry_meta()) {
    const json::object& entry = rules_keys.at(rule.id).as_object();
    // The text is Markdown: the empty line between summary and rationale makes them two
    // paragraphs. Rules carry it under this key alone, while guide entries use the plain
    // "description".
    EXPECT_EQ(entry.at("markdownDescription"), json::value(fmt::format("{}\n\n{}", rule.summary, rule.rationale))) << rule.id;
    EXPECT_FALSE(entry.contains("description")) << rule.id;
    EXPECT_EQ(entry.at("oneOf").as_array().at(0), (json::object{{"$ref", "#/definitions/level"}}));
    // The 2 stands for "level" and "comment", which every rule entry accepts; each parameter adds
    // one key. For line-length, with "max" and "tab-width", that makes 4.
    EXPECT_EQ(pcfg_inner(entry).size(), 2 + rule.params.size()) << rule.id;
  }
  for (const config::StyleGuideRule& guide : style_guide()) {
    const json::object& entry = rules_keys.at(guide.id).as_object();
    EXPECT_TRUE(entry.contains("description")) << guide.id;
    EXPECT_FALSE(entry.contains("markdownDescription")) << guide.id;
    // A guide ID can set several rules at once, and its entry gives the range of a parameter
    // without a default. The "max" of FMT-3 below is that of line-length minus the 120.
    for (const auto& member : pcfg_inner(entry))
      EXPECT_FALSE(member.value().as_object().contains("default")) << guide.id << " " << member.key();
  }

  const json::object& line_length = pcfg_inner(rules_keys.at("line-length").as_object());
  EXPECT_EQ(pcfg_keys(line_length), (std::vector<std::string>{"comment", "level", "max", "tab-width"}));
  EXPECT_EQ(line_length.at("max"), (json::object{{"default", 120},
                                                 {"description", "the longest line allowed, in characters"},
                                                 {"maximum", 1000},
                                                 {"minimum", 40},
                                                 {"type", "integer"}}));
  EXPECT_EQ(line_length.at("tab-width"), (json::object{{"default", 4},
                                                       {"description", "the columns a tab counts for"},
                                                       {"maximum", 16},
                                                       {"minimum", 1},
                                                       {"type", "integer"}}));

  const json::object& fmt3 = rules_keys.at("FMT-3").as_object();
  EXPECT_EQ(fmt3.at("description"), "Style guide rule FMT-3: sets line-length");
  // FMT-3 sets line-length alone, so the range is taken over unchanged: 40 to 1000.
  EXPECT_EQ(pcfg_inner(fmt3).at("max"), (json::object{{"description", "the longest line allowed, in characters"},
                                                       {"maximum", 1000},
                                                       {"minimum", 40},
                                                       {"type", "integer"}}));
  EXPECT_EQ(pcfg_inner(fmt3).at("tab-width").at("minimum"), 1);
  EXPECT_EQ(pcfg_inner(fmt3).at("tab-width").at("maximum"), 16);
  // The rules are not listed alphabetically here, so sorting them while building the description
  // would change this text.
  EXPECT_EQ(rules_keys.at("LNG-10").at("description"),
            "Style guide rule LNG-10: sets randomize-result-discarded, randomize-in-assert, randomize-void-cast");
  const json::object& fmt1 = rules_keys.at("FMT-1").as_object();
  // A guide ID that no lint rule covers is still a known key, so a configuration may name it
  // without an error. It has no parameters to offer, only a level and a comment.
  EXPECT_EQ(fmt1.at("description"), "Style guide rule FMT-1 (no lint rule checks it yet)");
  EXPECT_EQ(pcfg_keys(pcfg_inner(fmt1)), (std::vector<std::string>{"comment", "level"}));
}

TEST(LintConfigSchema, ParameterBoundsIntersectCarriers) {
  static constexpr std::string_view kGuideA[] = {"FMT-3"};
  static constexpr std::string_view kGuideTwice[] = {"FMT-3", "FMT-3"};
  static constexpr std::string_view kGuideOther[] = {"NAM-1"};
  // The third and fourth values of each entry are the lower and upper bound; this one allows 40 to
  // 1000.
  static constexpr rules::RuleParam kWide[] = {{"max", "wide", 40, 1000, 100}};
  // The "min" entry belongs to the same rule but to another parameter. Its range of -5 to 5 must
  // leave the bounds of "max" alone.
  static constexpr rules::RuleParam kNarrow[] = {{"max", "narrow", 60, 500, 100}, {"min", "other", -5, 5, 0}};
  // This range hangs on a different guide ID. If the ID were ignored, the first result below would
  // shrink to 90 to 95.
  static constexpr rules::RuleParam kOutside[] = {{"max", "elsewhere", 90, 95, 90}};
  static constexpr rules::RuleParam kNegative[] = {{"max", "negative", -100, -10, -50}};
  const auto rule = [](std::string_view id, std::span<const std::string_view> guide,
                       std::span<const rules::RuleParam> params) {
    rules::RuleMeta meta;
    meta.id = id;
    meta.guide = guide;
    meta.params = params;
    return meta;
  };
  // The full 64-bit range is the neutral start of an intersection: whatever range a rule has can
  // only narrow it, and getting it back unchanged shows that nothing matched.
  constexpr std::pair<std::int64_t, std::int64_t> widest{std::numeric_limits<std::int64_t>::min(),
                                                          std::numeric_limits<std::int64_t>::max()};
  const std::vector<rules::RuleMeta> two = {rule("a", kGuideA, kWide), rule("b", kGuideA, kNarrow),
                                            rule("c", kGuideOther, kOutside)};
  // The larger lower bound and the smaller upper bound win: 60 out of 40 and 60, 500 out of 1000
  // and 500. A value inside the result suits both rules.
  EXPECT_EQ(parameter_bounds(two, "FMT-3", "max", widest), (std::pair<std::int64_t, std::int64_t>{60, 500}));
  // A rule that names the guide ID twice counts once; here its range alone.
  const std::vector<rules::RuleMeta> twice = {rule("a", kGuideTwice, kNarrow)};
  EXPECT_EQ(parameter_bounds(twice, "FMT-3", "max", widest), (std::pair<std::int64_t, std::int64_t>{60, 500}));
  // No carrier of the parameter, or no rule under the ID: the starting pair.
  EXPECT_EQ(parameter_bounds(two, "FMT-3", "width", widest), widest);
  EXPECT_EQ(parameter_bounds(two, "FMT-9", "max", widest), widest);
  // Signed comparisons: negative ranges narrow the pair too.
  const std::vector<rules::RuleMeta> negative = {rule("n", kGuideA, kNegative)};
  EXPECT_EQ(parameter_bounds(negative, "FMT-3", "max", widest), (std::pair<std::int64_t, std::int64_t>{-100, -10}));
  // The lower bound stays at 0, since 0 is above -100, while the upper one drops to -10. Ranges
  // that do not overlap thus give a pair whose first value exceeds its second; it is returned as
  // it is, neither swapped nor reset.
  EXPECT_EQ(parameter_bounds(negative, "FMT-3", "max", {0, 0}), (std::pair<std::int64_t, std::int64_t>{0, -10}));
}

TEST(LintConfigSchema, StyleGuideIsTheConfigurationTable) {
  // Comparing addresses proves that the function hands out the configuration's own table, not a
  // copy that could drift from it.
  EXPECT_EQ(style_guide().data(), config::STYLE_GUIDE_RULES.data());
  EXPECT_EQ(style_guide().size(), 190u);
}

// Runs the draft-07 validator of python3-jsonschema over each document, with
// the system interpreter the package installs into rather than the first
// python3 on the PATH; answers one line per document: its name and "ok" or
// "invalid".
std::string pcfg_validate(const std::string& schema, const std::vector<std::pair<std::string, std::string>>& docs) {
  const fs::path dir = pcfg_project("validate");
  pcfg_write(dir / "schema.json", schema);
  std::string names;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    // Files are numbered because document names may be relative paths with slashes. The names go
    // line by line into names.txt in the same order, and the script pairs both by index.
    pcfg_write(dir / fmt::format("doc{}.json", i), docs[i].second);
    names += fmt::format("{}\n", docs[i].first);
  }
  pcfg_write(dir / "names.txt", names);
  // The script checks the schema itself first; a malformed schema raises an exception and ends it
  // with a failure status. The text must not contain a closing parenthesis directly followed by a
  // double quote, which would end the raw literal.
  pcfg_write(dir / "check.py", R"(import json, sys
import jsonschema
folder = sys.argv[1]
schema = json.load(open(folder + "/schema.json"))
jsonschema.Draft7Validator.check_schema(schema)
validator = jsonschema.Draft7Validator(schema)
names = open(folder + "/names.txt").read().splitlines()
with open(folder + "/result.txt", "w") as out:
    for i, name in enumerate(names):
        doc = json.load(open(folder + "/doc%d.json" % i))
        errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
        out.write("%s %s\n" % (name, "ok" if not errors else "invalid"))
)");
  // Both streams go to the log, so a Python traceback, for example for a module that is not
  // installed, can be shown in the test's failure.
  const std::string command =
      fmt::format("/usr/bin/python3 '{}/check.py' '{}' >'{}/log.txt' 2>&1", dir.string(), dir.string(), dir.string());
  // The returned message never equals a list of results, so a validator that could not run fails
  // the comparison instead of passing unnoticed.
  if (std::system(command.c_str()) != 0) return "validator failed: " + pcfg_read(dir / "log.txt");
  return pcfg_read(dir / "result.txt");
}

TEST(LintConfigSchema, ValidatesRealConfigurationsAndRefusesWrongOnes) {
  std::vector<std::pair<std::string, std::string>> valid;
  for (const fs::path& root : {fs::path(ZANDREL_FIXTURES), fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples"})
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.path().filename() == "lint.json" && entry.path().parent_path().filename() == ".zandrel")
        valid.emplace_back(fs::relative(entry.path(), root).string(), pcfg_read(entry.path()));
  // Guards against a wrong fixture path or a renamed folder: with no file found, the checks below
  // would cover only the texts written here.
  ASSERT_GE(valid.size(), 2u);
  // The first text uses every top-level key the schema allows, and mixes plain strings with object
  // entries in the lists that take both. A new key should be added here as well.
  const std::vector<std::pair<std::string, std::string>> written = {
      {"every-key", R"({
  "$schema": "https://example.invalid/lint.schema.json",
  "comment": "Block-level verification environment of the DMA engine",
  "extends": "none",
  "rulesets": ["wuxo"],
  "uvm": "ieee",
  "formatter": "zandrel",
  "baseline": "lint/baseline.json",
  "owned": ["rtl", "tb", {"path": "sim/models", "comment": "behavioural models"}],
  "exclude": [{"path": "tb/gen/**", "reason": "written by the register generator"}],
  "include": ["tb/gen/dma_reg_pkg.sv"],
  "examples": ["docs/examples"],
  "rules": {
    "line-length": {"level": "warning", "max": 100, "tab-width": 4, "comment": "team screens"},
    "FAC-2": "error",
    "FMT-3": {"max": 132},
    "todo-format": "off"
  },
  "overrides": [
    {
      "paths": ["tb/legacy/**", {"path": "tb/vip", "reason": "vendor VIP"}],
      "rules": {"uvm-do-macros": "hint", "LNG-10": {"level": "info"}},
      "rulesets": ["recommended"],
      "reason": "The legacy sequences are replaced next quarter",
      "comment": "tracked in the DMA plan"
    }
  ]
})"},
      {"empty", "{}"},
      {"parent", R"({"extends": "parent", "uvm": "1.2", "formatter": "none", "rulesets": []})"},
      {"override-minimal", R"({"overrides": [{"paths": ["x"]}]})"},
  };
  valid.insert(valid.end(), written.begin(), written.end());
  // The path is made up, since parsing looks at the text alone. The first text names a baseline
  // that is not there and still has no problem; the configuration report is what complains about a
  // missing one.
  for (const auto& [name, text] : valid)
    EXPECT_EQ(config::parse_config("/p/.zandrel/lint.json", text).problems, std::vector<config::ConfigProblem>{})
        << name;

  // Each text has a single mistake, so a refusal can only come from that one. The numbers lie just
  // outside the range 40 to 1000: 30 is too small and 2000 too large.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"unknown-top-level-key", R"({"rule": {"line-length": "error"}})"},
      {"unknown-rule", R"({"rules": {"line-lenght": "error"}})"},
      {"level-warn", R"({"rules": {"line-length": "warn"}})"},
      {"unknown-override-key", R"({"overrides": [{"paths": ["a"], "reasn": "x"}]})"},
      {"param-out-of-range", R"({"rules": {"line-length": {"max": 30}}})"},
      {"guide-with-default-free-param", R"({"rules": {"FMT-3": {"max": 2000}}})"},
  };
  for (const auto& [name, text] : refused)
    EXPECT_FALSE(config::parse_config("/p/.zandrel/lint.json", text).problems.empty()) << name;

  std::vector<std::pair<std::string, std::string>> docs = valid;
  // The order, accepted texts first and refused ones after, must match the order in which the
  // expected lines are put together below.
  docs.insert(docs.end(), refused.begin(), refused.end());
  std::string expected;
  for (const auto& [name, text] : valid) expected += name + " ok\n";
  for (const auto& [name, text] : refused) expected += name + " invalid\n";
  // The same texts have now gone through the parser and the schema. A rule changed in only one of
  // them makes the two disagree and fails here or in the loops above.
  EXPECT_EQ(pcfg_validate(reports::sorted_text(config_schema()), docs), expected);
}

// ---- Positions in configuration texts ----------------------------------------------------------

TEST(LintConfigPosition, LineAndColumnInCharacters) {
  // Offsets count bytes, while the expected line and column count from 0, the column in whole
  // characters.
  struct Case {
    std::string_view text;
    std::size_t offset;
    LineColumn expected;
  };
  // Six bytes: "ab", the line feed at 2, "c" at 3, and a letter that fills bytes 4 and 5.
  const std::string_view two_lines = "ab\nc\xC3\xA9";
  const Case cases[] = {
      {two_lines, 6, {1, 2}},     // the end, after a two-byte letter
      {two_lines, 5, {1, 1}},     // inside the letter: its start
      {two_lines, 0, {0, 0}},
      {two_lines, 2, {0, 2}},     // on the line feed
      {two_lines, 3, {1, 0}},     // just after it
      {two_lines, 600, {1, 2}},   // past the end: the end
      {"", 4, {0, 0}},
      {"\n\n\xE2\x82\xAC x", 6, {2, 2}},  // after a three-byte letter and a space
      {"\n\n\xE2\x82\xAC x", 4, {2, 0}},  // inside the three-byte letter
  };
  for (const Case& c : cases)
    EXPECT_EQ(line_column(c.text, c.offset), c.expected) << "offset " << c.offset;

  const ConfigTexts texts = {{"/p/.zandrel/lint.json", std::make_shared<const std::string>("{\n  \"a\": 1\n}")}};
  // Byte 4 is the quote that opens "a", after the brace, the line feed and two spaces, so it lies
  // on the second line, counted as 1.
  EXPECT_EQ(config_position(texts, "/p/.zandrel/lint.json", 4), 1u);
  // A path without a stored text has no position to look up and falls back to the first line.
  EXPECT_EQ(config_position(texts, "/q/.zandrel/lint.json", 4), 0u);
}

// ---- The configuration report ------------------------------------------------------------------

// The rule lines of a report: those that begin with two spaces and are not
// "from" or "problem" lines.
std::vector<std::string> pcfg_rule_lines(const std::string& report) {
  std::vector<std::string> out;
  for (const std::string& line : pcfg_lines(report))
    if (line.starts_with("  ") && !line.starts_with("  from ") && !line.starts_with("  problem: "))
      out.push_back(line);
  return out;
}

TEST(LintConfigReport, FolderWithoutConfiguration) {
  const fs::path root = pcfg_project("bare");
  pcfg_write(root / "tb" / "bus_pkg.sv", "package bus_pkg;\nendpackage\n");
  const std::string file = (root / "tb" / "bus_pkg.sv").string();
  const PcfgRun run = pcfg_run({"--print-config", file, root.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = pcfg_lines(run.out);
  // Three heading lines, one line for each rule, and the closing count of guide rules.
  ASSERT_EQ(lines.size(), 3u + rules::kRuleCount + 1);
  EXPECT_EQ(lines[0], "Configuration of " + file);
  EXPECT_EQ(lines[1], "linted: yes (default)");
  EXPECT_EQ(lines[2], "rulesets: recommended (default)");
  // Of the 190 guide rules, 39 are thus covered by a lint rule. The number changes whenever a rule
  // takes on a guide ID that had none.
  EXPECT_EQ(lines.back(), "guide rules not checked by any lint rule: 151");

  // One line per rule, in byte order of the ID, never in registry order.
  std::vector<std::string> ids;
  // The ID starts at index 2 and ends before the next space. For "  end-label" followed by
  // padding, that space is at 11, which gives a length of 9.
  for (const std::string& line : pcfg_rule_lines(run.out)) ids.push_back(line.substr(2, line.find(' ', 2) - 2));
  std::vector<std::string> sorted_ids;
  for (const rules::RuleMeta& rule : rules::registry_meta()) sorted_ids.emplace_back(rule.id);
  std::sort(sorted_ids.begin(), sorted_ids.end());
  EXPECT_EQ(ids, sorted_ids);

  // A 32-character ID is followed by exactly one space; a rule without
  // parameters ends with its padded level and the origin.
  const std::string full = "  factory-incompatible-constructor ";
  // Makes sure the literal has exactly one space at its end; otherwise the check of the next
  // character would test the wrong column.
  ASSERT_EQ(full.size(), 2u + 32 + 1);
  bool seen = false;
  for (const std::string& line : lines)
    if (line.starts_with(full)) {
      seen = true;
      EXPECT_NE(line[full.size()], ' ');
      EXPECT_TRUE(line.ends_with(" (default)")) << line;
    }
  // Without this, a report lacking the rule would pass, because the loop would have checked
  // nothing.
  EXPECT_TRUE(seen);
  fs::remove_all(root);
}

TEST(LintConfigReport, ConfiguredFolder) {
  const fs::path root = pcfg_project("configured");
  const std::string root_json = (root / ".zandrel" / "lint.json").string();
  pcfg_write(root_json, R"({
  "rulesets": ["wuxo"],
  "rules": {"line-length": {"level": "error", "max": 100,
                            "tab-width": 4}},
  "owned": ["rtl", "tb"],
  "examples": ["tb/examples"],
  "overrides": [
    {"paths": ["tb/**"], "rules": {"todo-format": "off"}, "reason": "the agents are being rewritten"},
    {"paths": ["tb/examples"], "rules": {"end-label": "hint"}}
  ]
})");
  const std::string tb_json = (root / "tb" / ".zandrel" / "lint.json").string();
  pcfg_write(tb_json, "{\n  \"rules\": {\n    \"FAC-2\": \"info\"\n  },\n  \"baseline\": \"missing.json\"\n}\n");
  const std::string example = (root / "tb" / "examples" / "seq_example.sv").string();
  pcfg_write(example, "class seq_example;\nendclass\n");

  const PcfgRun run = pcfg_run({"--print-config", example, root.string()});
  EXPECT_EQ(run.code, 0) << "only a warning: " << run.out;
  const std::vector<std::string> lines = pcfg_lines(run.out);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Configuration of " + example);
  // The files are listed from the outer folder to the inner one.
  EXPECT_EQ(lines[1], "  from " + root_json);
  EXPECT_EQ(lines[2], "  from " + tb_json);
  EXPECT_EQ(lines[3], fmt::format("  problem: {}:5:15: The baseline {} does not exist (write it with `zandrel lint "
                                  "--write-baseline`)",
                                  tb_json, (root / "tb" / "missing.json").string()));
  EXPECT_EQ(lines[4], "linted: yes (" + root_json + ":5)");
  EXPECT_EQ(lines[5], "rulesets: wuxo (" + root_json + ":2)");
  EXPECT_EQ(lines[6], "override: " + root_json + ":8 (reason: the agents are being rewritten)");
  EXPECT_EQ(lines[7], "override: " + root_json + ":9");
  EXPECT_EQ(lines[8], "examples: yes (the guide's example exceptions apply)");
  // Starts at the line feed before the first rule line. Keeping that line feed lets the first rule
  // match patterns that begin with one, and cutting off the heading keeps its indented lines out
  // of the search.
  const std::string rule_lines = run.out.substr(run.out.find("\n  ", run.out.find("examples: yes")));
  EXPECT_NE(rule_lines.find(fmt::format("\n  line-length                      error    max=100 tab-width=4 ({}:3)\n",
                                        root_json)),
            std::string::npos)
      << rule_lines;
  // The nested file sets the guide ID FAC-2, but the report names the lint rule it reaches, with
  // the line where the guide ID is written.
  EXPECT_NE(rule_lines.find(fmt::format("\n  uvm-registration-mismatch        info     ({}:3)\n", tb_json)),
            std::string::npos)
      << rule_lines;
  EXPECT_NE(rule_lines.find(fmt::format("\n  end-label                        hint     ({}:9)\n", root_json)),
            std::string::npos)
      << rule_lines;

  // Command-line levels come last and say so.
  const PcfgRun forced = pcfg_run({"--print-config", example, root.string(), "--rule", "todo-format=error"});
  EXPECT_NE(forced.out.find("\n  todo-format                      error    (command line)\n"), std::string::npos)
      << forced.out;

  // A file that no owned folder holds.
  const std::string outside = (root / "docs" / "notes.sv").string();
  // The root configuration owns "rtl" and "tb" only, so "docs" is left out.
  pcfg_write(outside, "module notes; endmodule\n");
  const PcfgRun not_owned = pcfg_run({"--print-config", outside, root.string()});
  EXPECT_NE(not_owned.out.find("\nlinted: no: outside the owned folders\n"), std::string::npos) << not_owned.out;

  // A syntax error: its position in characters from 1, and exit 2.
  pcfg_write(tb_json, "{\n  \"rules\": {\"FAC-2\": \"info\",}\n}\n");
  const PcfgRun broken = pcfg_run({"--print-config", example, root.string()});
  EXPECT_EQ(broken.code, 2);
  const std::vector<std::string> broken_lines = pcfg_lines(broken.out);
  ASSERT_GE(broken_lines.size(), 4u);
  // Index 3 follows the heading and two lines of sources, so the broken file still counts as a
  // source.
  EXPECT_TRUE(broken_lines[3].starts_with("  problem: " + tb_json + ":2:")) << broken_lines[3];

  // --config alone governs every file, whatever the folders hold.
  const std::string named = (root / "ci-lint.json").string();
  // The nested file is still broken at this point. The expected exit code 0 therefore shows that
  // the folders' own files have no effect once a file is named.
  pcfg_write(named, "{\"extends\": \"none\", \"rulesets\": [\"recommended\"]}");
  const PcfgRun with_config = pcfg_run({"--print-config", example, root.string(), "--config", named});
  EXPECT_EQ(with_config.code, 0) << with_config.out;
  EXPECT_EQ(pcfg_lines(with_config.out).at(1), "  from " + named);
  // Directly after a single source line, and "default" because the named file lists no owned
  // folders.
  EXPECT_EQ(pcfg_lines(with_config.out).at(2), "linted: yes (default)");
  fs::remove_all(root);
}

TEST(LintConfigReport, ColumnsCountCharacters) {
  const fs::path root = pcfg_project("columns");
  const std::string config = (root / ".zandrel" / "lint.json").string();
  // "é" takes two bytes: the unknown key starts at the 19th character and
  // the 21st byte of its line.
  pcfg_write(config, "{\n\"comment\": \"\xC3\xA9t\xC3\xA9\", \"\xC3\xA9xclude\": []}\n");
  const std::string file = (root / "a.sv").string();
  pcfg_write(file, "module a; endmodule\n");
  const PcfgRun run = pcfg_run({"--print-config", file, root.string()});
  // An unknown key is an error, unlike the missing baseline in the test above, which leaves the
  // exit code at 0.
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.out.find("  problem: " + config + ":2:19: Unknown key"), std::string::npos) << run.out;
  fs::remove_all(root);
}

TEST(LintConfigReport, TwoLevelTreeMatchesGolden) {
  const fs::path root = fs::canonical(fs::path(ZANDREL_FIXTURES) / "lint" / "scoped");
  for (const std::string name : {"tb/scoped_env_pkg.sv", "src/legacy/scoped_old_fifo.sv"}) {
    SCOPED_TRACE(name);
    const PcfgRun run = pcfg_run({"--print-config", (root / name).string(), root.string()});
    EXPECT_EQ(run.code, 0) << run.err;
    // The golden file is named after the source without folders and extension:
    // "src/legacy/scoped_old_fifo.sv" leads to "print_config_scoped_old_fifo.txt".
    std::string golden_name = name.substr(name.rfind('/') + 1);
    golden_name = golden_name.substr(0, golden_name.find('.'));
    std::string expected = pcfg_read(fs::path(ZANDREL_FIXTURES) / "lint" / "golden" /
                                     ("print_config_" + golden_name + ".txt"));
    // The golden files hold a placeholder of 6 characters where the report prints the absolute
    // folder, so they fit wherever the sources are checked out.
    for (std::size_t at = expected.find("{root}"); at != std::string::npos; at = expected.find("{root}", at))
      expected.replace(at, 6, root.string());
    EXPECT_EQ(run.out, expected);
  }
}

// The program itself, from the source folder, with relative paths.
TEST(LintConfigReport, FifoExampleTestbench) {
  const char* program = std::getenv("ZANDREL_TEST_BINARY");
  // A missing variable fails the test and leaves it here, so a wrong test setup cannot pass as a
  // skipped check.
  if (program == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  const fs::path source = fs::canonical(fs::path(ZANDREL_FIXTURES) / ".." / "..");
  const fs::path logs = pcfg_project("fifo");
  // The change of folder gives the relative arguments their meaning, while the output goes to
  // absolute paths in the temporary directory and leaves the source tree untouched.
  const std::string command =
      fmt::format("cd '{}' && '{}' lint --print-config examples/fifo/tb/tb_top.sv examples/fifo >'{}' 2>'{}'",
                  source.string(), program, (logs / "out.txt").string(), (logs / "err.txt").string());
  const int status = std::system(command.c_str());
  // The returned value is a wait status, not an exit code. The code can be extracted only if the
  // shell ended normally, so this is asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << pcfg_read(logs / "err.txt");
  const std::string out = pcfg_read(logs / "out.txt");
  // The argument was relative, but the report names the file by its absolute path.
  EXPECT_TRUE(out.starts_with("Configuration of " + (source / "examples/fifo/tb/tb_top.sv").string() + "\n")) << out;
  EXPECT_NE(out.find("\nlinted: yes ("), std::string::npos) << out;
  EXPECT_EQ(out.find("  problem: "), std::string::npos) << out;
  fs::remove_all(logs);
}

// A checkout of the UVM library alone: the run and the report of one of its
// files give the same reason, which says how to lint it after all.
TEST(LintConfigReport, UvmLibraryAloneGivesItsReasonInBothOutputs) {
  const fs::path root = pcfg_project("uvm_only");
  pcfg_write(root / "src" / "uvm_macros.svh",
             "`ifndef UVM_MACROS_SVH\n`define UVM_MACROS_SVH\n"
             "`define uvm_info(ID, MSG, VERB) uvm_pkg::uvm_report_info(ID, MSG, VERB);\n`endif\n");
  pcfg_write(root / "src" / "base" / "uvm_object.svh",
             "virtual class uvm_object;\n  function new(string name = \"\");\n  endfunction : new\n"
             "endclass : uvm_object\n");
  pcfg_write(root / "src" / "base" / "uvm_report.svh",
             "function void uvm_report_info(string id, string message, int verbosity = 200);\n"
             "  $display(\"%s: %s\", id, message);\nendfunction : uvm_report_info\n");
  pcfg_write(root / "src" / "uvm_pkg.sv",
             "`include \"uvm_macros.svh\"\npackage uvm_pkg;\n  `include \"base/uvm_object.svh\"\n"
             "  `include \"base/uvm_report.svh\"\nendpackage : uvm_pkg\n");
  // The entries are relative to the project folder, not to the .zandrel folder that holds this
  // file.
  pcfg_write(root / ".zandrel" / "default.build", "+incdir+src\nsrc/uvm_pkg.sv\n");
  const std::string reason = "part of the UVM library: add \"include\": [\".\"] to lint.json to lint it";

  const PcfgRun run = pcfg_run({root.string()});
  // A run that finds nothing to lint ends with 2, while the report on such a file, checked below,
  // succeeds with 0: explaining why a file is left out is a valid answer.
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_NE(run.err.find("lint: no file to lint (" + reason + ")\n"), std::string::npos) << run.err;
  // One file is the package and the other is only included by it; both must count as part of the
  // library.
  for (const char* file : {"src/uvm_pkg.sv", "src/base/uvm_object.svh"}) {
    SCOPED_TRACE(file);
    const PcfgRun report = pcfg_run({"--print-config", (root / file).string(), root.string()});
    EXPECT_EQ(report.code, 0) << report.err;
    EXPECT_NE(report.out.find("\nlinted: no: " + reason + "\n"), std::string::npos) << report.out;
  }

  // Taken in as the reason says, it is linted by both.
  pcfg_write(root / ".zandrel" / "lint.json", R"({"include": ["."]})");
  // The code may be 0 or 1, since findings in these small sources do not matter here. What counts
  // is that it is no longer the 2 of a run without files.
  EXPECT_LE(pcfg_run({root.string()}).code, 1);
  const PcfgRun included = pcfg_run({"--print-config", (root / "src/uvm_pkg.sv").string(), root.string()});
  EXPECT_NE(included.out.find("\nlinted: yes ("), std::string::npos) << included.out;
  fs::remove_all(root);
}

TEST(LintConfigReport, UnwritableOutput) {
  const fs::path root = pcfg_project("unwritable");
  const std::string file = (root / "a.sv").string();
  pcfg_write(file, "module a; endmodule\n");
  // The path leads through a regular file as if it were a folder. That fails for every user,
  // whereas a write-protected folder would not stop a test run as root.
  const std::string blocked = (root / "a.sv" / "report.txt").string();
  const PcfgRun run = pcfg_run({"--print-config", file, root.string(), "--output", blocked});
  // Failing to write the output has its own code, distinct from the 2 that configuration errors
  // give.
  EXPECT_EQ(run.code, 3);
  EXPECT_EQ(run.err, "lint: cannot write the output " + blocked + ": Not a directory\n");
  fs::remove_all(root);
}

}  // namespace
}  // namespace zandrel::lint_cmd
