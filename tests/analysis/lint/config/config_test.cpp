// The lint configuration file: path patterns and their matching, the reading
// of lint.json with every problem at its byte range, and a realistic file
// under random damage.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "analysis/lint/config/config.h"
#include "analysis/lint/json.h"

namespace zandrel::config {
namespace {

// The base folder for patterns comes from this path: parse_config drops the file name and the
// .zandrel folder, leaving "/proj". The pattern helpers below default to that same folder, so both
// ways of building a pattern agree.
constexpr std::string_view kConfigPath = "/proj/.zandrel/lint.json";

// check_path_pattern returns a variant whose string alternative is the refusal message. Folding
// success into "ok" lets one table hold accepted and refused patterns side by side.
std::string config_refusal(std::string_view text, std::string_view folder = "/proj") {
  auto result = check_path_pattern(text, folder);
  if (const auto* message = std::get_if<std::string>(&result)) return *message;
  return "ok";
}

// The streamed std::get<std::string> runs only when the expectation fails, which is when the
// variant holds the message; on success it would throw. A refused pattern is recorded as a failure
// and an empty PathPattern is returned, so the calling test goes on.
PathPattern config_pattern(std::string_view text, std::string_view folder = "/proj") {
  auto result = check_path_pattern(text, folder);
  EXPECT_TRUE(std::holds_alternative<PathPattern>(result)) << text << ": " << std::get<std::string>(result);
  return std::holds_alternative<PathPattern>(result) ? std::get<PathPattern>(result) : PathPattern{};
}

// Builds a path with exactly count distinct segments: 3 gives "d0/d1/d2". The first part takes no
// slash, since a leading one would make the path absolute and trigger a different refusal.
std::string config_many_parts(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? "/d" : "d") + std::to_string(i);
  return text;
}

// "message @start-end" for each problem, and the text it covers.
std::vector<std::string> config_problems(const LintConfig& config) {
  std::vector<std::string> out;
  for (const ConfigProblem& problem : config.problems) {
    // These two checks run for each problem of any configuration passed through here, so the tests
    // also verify the file path and the non-warning status without repeating it.
    EXPECT_EQ(problem.file, kConfigPath);
    EXPECT_FALSE(problem.warning);
    out.push_back(problem.message + " @" + std::to_string(problem.start) + "-" + std::to_string(problem.end));
  }
  return out;
}

// Problem ranges are half-open byte offsets into config.text, so end minus start is the length. A
// start beyond the text would make substr throw.
std::string config_span_text(const LintConfig& config, const ConfigProblem& problem) {
  return config.text->substr(problem.start, problem.end - problem.start);
}

// The single problem of a text, with the bytes it covers.
std::string config_single(std::string_view text) {
  LintConfig config = parse_config(kConfigPath, std::string(text));
  // With no problem or several, the result lists them all instead of indexing blindly. The
  // caller's string comparison then fails with the full list in its output.
  if (config.problems.size() != 1) {
    std::string all;
    for (const std::string& p : config_problems(config)) all += p + "; ";
    return "problems: " + all;
  }
  return config.problems[0].message + " | " + config_span_text(config, config.problems[0]);
}

TEST(LintPathPattern, SyntaxRefusals) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // The inputs also fix which refusal wins: "/a\b" is both absolute and contains a backslash, and
  // the backslash is reported. The limit is 64 parts, and a leading ".." does not count towards
  // it, so "../" plus 64 parts still passes.
  const std::vector<Case> cases = {
      {"", "an empty path"},
      {"/a\\b", "write paths with / (a \\ is not a separator here)"},
      {"src\\rtl", "write paths with / (a \\ is not a separator here)"},
      {"/src", "paths are relative to the folder that holds .zandrel"},
      {"C:/src", "paths are relative to the folder that holds .zandrel"},
      {"c:src", "paths are relative to the folder that holds .zandrel"},
      {"a/../b", "\"..\" may only start a path"},
      {"../a/..", "\"..\" may only start a path"},
      {"../../../x", "the path leaves the file system's root"},
      {config_many_parts(64), "ok"},
      {config_many_parts(65), "too many parts"},
      {"../" + config_many_parts(64), "ok"},
      {".", "ok"},
      {"src/**/*.sv", "ok"},
  };
  // The folder is two levels deep on purpose: "../../../x" uses two steps to reach "/" and the
  // third is the one that leaves the root.
  for (const Case& c : cases) EXPECT_EQ(config_refusal(c.text, "/work/proj"), c.expected) << c.text;
}

// Leading ".." steps are taken off the base folder instead of being kept as segments, so matching
// never has to deal with them. "." parts, doubled slashes and a trailing slash vanish from the
// segments.
TEST(LintPathPattern, PreparedBaseAndSegments) {
  PathPattern up = config_pattern("../x", "/work/proj");
  EXPECT_EQ(up.base, "/work");
  EXPECT_EQ(up.segments, std::vector<std::string>{"x"});
  // The pattern field keeps the text as written, even though base and segments hold the resolved
  // form.
  EXPECT_EQ(up.pattern, "../x");
  PathPattern dotted = config_pattern("./src//rtl/", "/work/proj");
  EXPECT_EQ(dotted.base, "/work/proj");
  EXPECT_EQ(dotted.segments, (std::vector<std::string>{"src", "rtl"}));
  PathPattern root = config_pattern(".", "/work/proj");
  // No segments means the base folder itself, which is why "." matches everything below "/proj" in
  // the matching test.
  EXPECT_TRUE(root.segments.empty());
  PathPattern two_up = config_pattern("../../a", "/work/proj");
  EXPECT_EQ(two_up.base, "/");
}

// A pattern that matches a leading run of whole segments also covers everything beneath it: "src"
// takes "/proj/src/x/b.sv" but not "/proj/srcx/a.sv". A pattern ending in a file glob still has to
// match that segment in full, so "*.sv" rejects "a.svh".
TEST(LintPathPattern, Matching) {
  struct Case {
    std::string pattern;
    std::string file;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"src", "/proj/src/a.sv", true},
      {"src", "/proj/src/x/b.sv", true},
      {"src", "/proj/src", true},
      {"src", "/proj/srcx/a.sv", false},
      {"src/*.sv", "/proj/src/a.sv", true},
      {"src/*.sv", "/proj/src/x/b.sv", false},
      {"src/*.sv", "/proj/src/a.svh", false},
      {"src/**/b.sv", "/proj/src/b.sv", true},
      {"src/**/b.sv", "/proj/src/x/y/b.sv", true},
      {"src/**/b.sv", "/proj/src/x/y/c.sv", false},
      {"**/tb", "/proj/a/b/tb/env.sv", true},
      {"src/?_pkg.sv", "/proj/src/a_pkg.sv", true},
      {"src/[ab]*.sv", "/proj/src/c.sv", false},
      {"Src", "/proj/src/a.sv", false},
      {"RTL", "/proj/RTL/a.sv", true},
      {".", "/proj/a.sv", true},
      {".", "/proj/deep/er/a.sv", true},
      {".", "/other/a.sv", false},
      {".", "/pro/a.sv", false},
      {"src", "/proj/../proj/src/a.sv", true},
      {"src", "/proj/src/../../elsewhere/src/a.sv", false},
      {"../lib", "/lib/x.sv", true},
      {"../lib", "/proj/lib/x.sv", false},
      {"src", "relative/src/a.sv", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_matches(config_pattern(c.pattern), c.file), c.matches) << c.pattern << " vs " << c.file;
  }
}

// Only the drive letter is compared without regard to case; "C:/P" and "C:/p" remain different
// folders. A path without a drive does not match a base that has one.
TEST(LintPathPattern, VolumesCompareTheirDriveLetterOnly) {
  PathPattern src = config_pattern("src", "C:/p");
  EXPECT_TRUE(path_matches(src, "c:/p/src/a.sv"));
  // Backslashes act as separators in a file path on a drive, although check_path_pattern refuses
  // them in a pattern.
  EXPECT_TRUE(path_matches(src, "C:\\p\\src\\a.sv"));
  EXPECT_FALSE(path_matches(src, "C:/P/src/a.sv"));
  EXPECT_FALSE(path_matches(src, "D:/p/src/a.sv"));
  EXPECT_FALSE(path_matches(src, "/p/src/a.sv"));
}

TEST(LintConfigFile, DocumentLevelProblems) {
  // An empty text yields one zero-width problem at offset 0. The base folder is still filled in,
  // because it depends on the path alone and not on a successful read.
  LintConfig empty = parse_config(kConfigPath, "");
  EXPECT_EQ(config_problems(empty), std::vector<std::string>{"Not valid JSON: a value is missing @0-0"});
  EXPECT_EQ(empty.base_folder, "/proj");
  EXPECT_FALSE(empty.owned.has_value());
  EXPECT_FALSE(empty.rulesets.has_value());

  // The range covers the array without the spaces around it: the bracket opens at byte 1 and the
  // six bytes of "[1, 2]" end at 7.
  LintConfig array = parse_config(kConfigPath, " [1, 2] ");
  EXPECT_EQ(config_problems(array), std::vector<std::string>{"The configuration must be a JSON object @1-7"});

  // The problem sits at the closing brace, byte 38, where the parser finds no further key, and not
  // at the comma at byte 36.
  LintConfig trailing = parse_config(kConfigPath, "{\"rulesets\": [\"wuxo\"],\n \"uvm\": \"1.2\",\n}");
  EXPECT_EQ(config_problems(trailing),
            std::vector<std::string>{"Not valid JSON: a trailing comma is not allowed in JSON @38-38"});
  // A syntax error discards the whole document: the rulesets and uvm keys were well formed before
  // the error, yet neither is applied.
  EXPECT_FALSE(trailing.rulesets.has_value());
  EXPECT_FALSE(trailing.uvm.has_value());

  // Without a .zandrel folder in the path, the folder that holds the file becomes the base; a bare
  // file name leaves it empty.
  EXPECT_EQ(parse_config("/proj/lint.json", "{}").base_folder, "/proj");
  EXPECT_EQ(parse_config("lint.json", "{}").base_folder, "");
}

TEST(LintConfigFile, UnknownKeysAndTheirSuggestions) {
  // "RULES" gets a suggestion although did_you_mean counts five edits for that pair, so the lookup
  // of keys must ignore case. The 70-letter key exceeds the 64 characters that did_you_mean
  // accepts and gets none. Keys inside overrides and path entries are checked against their own
  // key sets.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"rule\": {}}", "Unknown key \"rule\" (did you mean \"rules\"?) | \"rule\""},
      {"{\"RULES\": {}}", "Unknown key \"RULES\" (did you mean \"rules\"?) | \"RULES\""},
      {"{\"examplez\": []}", "Unknown key \"examplez\" (did you mean \"examples\"?) | \"examplez\""},
      {"{\"" + std::string(70, 'r') + "\": 1}", "Unknown key \"" + std::string(70, 'r') + "\" | \"" +
                                                    std::string(70, 'r') + "\""},
      {"{\"zzz\": 1}", "Unknown key \"zzz\" | \"zzz\""},
      {"{\"overrides\": [{\"paths\": [\"a\"], \"reasn\": \"x\"}]}",
       "Unknown key \"reasn\" (did you mean \"reason\"?) | \"reasn\""},
      {"{\"owned\": [{\"path\": \"a\", \"PATH\": \"b\"}]}", "Unknown key \"PATH\" (did you mean \"path\"?) | \"PATH\""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(config_single(text), expected) << text;
}

TEST(LintConfigFile, RuleEntries) {
  // Guide IDs are recognised in upper case only: "LNG-6" is reported as a missing guide rule,
  // while "lng-10" is treated as an ordinary rule ID. A fraction, a string and the overflowing
  // 1e400 all give the same range message as 30, with the range on the offending value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"rules\": {\"line-lenght\": \"error\"}}",
       "Unknown rule \"line-lenght\" (did you mean \"line-length\"?) | \"line-lenght\""},
      {"{\"rules\": {\"LNG-6\": \"error\"}}", "The style guide has no rule LNG-6 | \"LNG-6\""},
      {"{\"rules\": {\"lng-10\": \"error\"}}", "Unknown rule \"lng-10\" | \"lng-10\""},
      {"{\"rules\": {\"line-length\": {\"max\": 30}}}", "\"max\" must be a whole number from 40 to 1000 | 30"},
      {"{\"rules\": {\"line-length\": {\"max\": 80.5}}}", "\"max\" must be a whole number from 40 to 1000 | 80.5"},
      {"{\"rules\": {\"line-length\": {\"max\": \"80\"}}}", "\"max\" must be a whole number from 40 to 1000 | \"80\""},
      {"{\"rules\": {\"line-length\": {\"max\": 1e400}}}", "\"max\" must be a whole number from 40 to 1000 | 1e400"},
      {"{\"rules\": {\"line-length\": {\"width\": 1}}}", "Unknown parameter \"width\" | \"width\""},
      {"{\"rules\": {\"FMT-2\": {\"max\": 80}}}", "Unknown parameter \"max\" | \"max\""},
      {"{\"rules\": {\"line-length\": \"warn\"}}",
       "A level must be one of off, hint, info, warning, error | \"warn\""},
      {"{\"rules\": {\"line-length\": {\"level\": \"Error\"}}}",
       "A level must be one of off, hint, info, warning, error | \"Error\""},
      {"{\"rules\": {\"line-length\": 3}}", "A rule is set with a level or an object with \"level\" | 3"},
      {"{\"rules\": {\"line-length\": {\"comment\": 1}}}", "\"comment\" must be a string | 1"},
      {"{\"rules\": [\"line-length\"]}", "\"rules\" must be an object of rule IDs | [\"line-length\"]"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(config_single(text), expected) << text;

  // A bad level does not cost the entry its other settings: the level stays unset, and the valid
  // max of 90 is kept.
  LintConfig wrong = parse_config(kConfigPath, "{\"rules\": {\"line-length\": {\"level\": \"warn\", \"max\": 90}}}");
  ASSERT_EQ(wrong.rules.size(), 1u);
  EXPECT_FALSE(wrong.rules[0].level.has_value());
  EXPECT_EQ(wrong.rules[0].params, (lint::ParamValues{{"max", 90}}));
  // The offset of an entry points at its value, here the inner brace at byte 26, and not at the
  // rule's key.
  EXPECT_EQ(wrong.rules[0].offset, std::string_view(*wrong.text).find("{\"level\""));
}

TEST(LintConfigFile, GuideEntriesComeFirstAndAddressEveryCitingRule) {
  // The guide IDs are written last on purpose. The reader moves them ahead of the plain rule
  // entries, and within each group the order of the file is kept, giving LNG-10, CFG-1,
  // randomize-void-cast, line-length.
  LintConfig config = parse_config(kConfigPath,
                                    "{\"rules\": {\"randomize-void-cast\": \"off\", \"line-length\": {\"max\": 80,"
                                    " \"tab-width\": 2, \"level\": \"hint\"}, \"LNG-10\": \"error\", \"CFG-1\": \"info\"}}");
  // The call to front() is evaluated only if the expectation fails, when the list holds at least
  // one problem; on an empty vector it would be undefined.
  EXPECT_TRUE(config.problems.empty()) << config_problems(config).front();
  ASSERT_EQ(config.rules.size(), 4u);
  // The expected list is built from the registry in registry order, and the vector comparison
  // below is order-sensitive. The fixed count of 3 keeps the comparison from passing on two empty
  // lists, and needs changing when another rule cites LNG-10.
  std::vector<std::string_view> citing;
  for (const rules::RuleMeta& meta : rules::registry_meta()) {
    if (std::find(meta.guide.begin(), meta.guide.end(), "LNG-10") != meta.guide.end()) citing.push_back(meta.id);
  }
  EXPECT_EQ(citing.size(), 3u);
  EXPECT_TRUE(config.rules[0].from_guide);
  EXPECT_EQ(config.rules[0].rules, citing);
  EXPECT_EQ(config.rules[0].level, lint::LintLevel::Error);
  // A guide ID that no rule cites yet is accepted and addresses nothing.
  EXPECT_TRUE(config.rules[1].from_guide);
  EXPECT_TRUE(config.rules[1].rules.empty());
  EXPECT_EQ(config.rules[2].rules, std::vector<std::string_view>{"randomize-void-cast"});
  EXPECT_EQ(config.rules[2].level, lint::LintLevel::Off);
  EXPECT_EQ(config.rules[3].rules, std::vector<std::string_view>{"line-length"});
  EXPECT_EQ(config.rules[3].level, lint::LintLevel::Hint);
  EXPECT_EQ(config.rules[3].params, (lint::ParamValues{{"max", 80}, {"tab-width", 2}}));
}

TEST(LintConfigFile, RulesetsAndPathLists) {
  // Unknown entries are reported one by one and skipped while the valid "wuxo" survives. Offset 13
  // is the opening bracket of the array, not its first name.
  LintConfig rulesets = parse_config(kConfigPath, "{\"rulesets\": [\"wuxo\", \"x\", 3]}");
  EXPECT_EQ(rulesets.rulesets, std::vector<rules::Ruleset>{rules::Ruleset::Wuxo});
  EXPECT_EQ(rulesets.rulesets_offset, 13u);
  EXPECT_EQ(config_problems(rulesets),
            (std::vector<std::string>{"Unknown ruleset (known: recommended, recommended-preview, wuxo) @22-25",
                                      "Unknown ruleset (known: recommended, recommended-preview, wuxo) @27-28"}));
  EXPECT_EQ(config_single("{\"rulesets\": \"wuxo\"}"), "\"rulesets\" must be an array of ruleset names | \"wuxo\"");
  EXPECT_FALSE(parse_config(kConfigPath, "{\"rulesets\": \"wuxo\"}").rulesets.has_value());
  // An empty array is a set value, distinct from an absent key or one of the wrong type, both of
  // which leave the optional empty.
  LintConfig none = parse_config(kConfigPath, "{\"rulesets\": []}");
  ASSERT_TRUE(none.rulesets.has_value());
  EXPECT_TRUE(none.rulesets->empty());

  // Unlike rulesets, an owned key of the wrong type still counts as present, with an empty list.
  // Code that reads it must tell that apart from a file with no owned key.
  LintConfig owned = parse_config(kConfigPath, "{\"owned\": \"x\"}");
  EXPECT_EQ(config_single("{\"owned\": \"x\"}"), "\"owned\" must be an array of paths | \"x\"");
  ASSERT_TRUE(owned.owned.has_value());
  EXPECT_TRUE(owned.owned->empty());

  // The range depends on the fault: a bad path in an object entry covers the whole object, a
  // missing "path" covers only its opening brace, and a wrongly typed "reason" covers just the
  // value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"exclude\": [\"\"]}", "Bad path \"\": an empty path | \"\""},
      {"{\"exclude\": [\"" + config_many_parts(70) + "\"]}",
       "Bad path \"" + config_many_parts(70) + "\": too many parts | \"" + config_many_parts(70) + "\""},
      {"{\"exclude\": [{\"path\": \"/abs\", \"reason\": \"r\"}]}",
       "Bad path \"/abs\": paths are relative to the folder that holds .zandrel | "
       "{\"path\": \"/abs\", \"reason\": \"r\"}"},
      {"{\"include\": [{\"reason\": \"vendor\"}]}", "A path entry needs \"path\" | {"},
      {"{\"examples\": [7]}", "A path must be a string or an object with \"path\" | 7"},
      {"{\"exclude\": [{\"path\": \"a\", \"reason\": 1}]}", "\"reason\" must be a string | 1"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(config_single(text), expected) << text;

  // A "path" of the wrong type produces two problems, first for the value at byte 22 and then for
  // the entry that is left without a path at byte 13. Problems are therefore not sorted by
  // position, and the entry is dropped.
  LintConfig numeric = parse_config(kConfigPath, "{\"exclude\": [{\"path\": 5}]}");
  EXPECT_EQ(config_problems(numeric),
            (std::vector<std::string>{"\"path\" must be a string @22-23", "A path entry needs \"path\" @13-14"}));
  EXPECT_TRUE(numeric.exclude.empty());

  LintConfig lists = parse_config(
      kConfigPath, "{\"exclude\": [\"gen\", {\"path\": \"vendor/**\", \"reason\": \"third party\", \"comment\": \"c\"}]}");
  EXPECT_TRUE(lists.problems.empty());
  ASSERT_EQ(lists.exclude.size(), 2u);
  EXPECT_EQ(lists.exclude[0].offset, 13u);
  EXPECT_FALSE(lists.exclude[0].reason.has_value());
  EXPECT_EQ(lists.exclude[1].pattern.segments, (std::vector<std::string>{"vendor", "**"}));
  EXPECT_EQ(lists.exclude[1].reason, "third party");
  // For an object entry the offset is that of the path string at byte 29, not the brace at byte
  // 20.
  EXPECT_EQ(lists.exclude[1].offset, 29u);
  EXPECT_EQ(lists.exclude[1].pattern.base, "/proj");
}

TEST(LintConfigFile, OverridesAndScalarKeys) {
  // An override with no "paths" key is dropped together with its rules, and an element that is not
  // an object is reported without stopping the read.
  LintConfig missing = parse_config(kConfigPath, "{\"overrides\": [{\"rules\": {\"line-length\": \"off\"}}, 4]}");
  EXPECT_EQ(config_problems(missing), (std::vector<std::string>{"An override needs \"paths\" @15-16",
                                                                "An override must be an object with \"paths\" @50-51"}));
  EXPECT_TRUE(missing.overrides.empty());

  // Here "paths" is present but has the wrong type, so the override is kept with an empty path
  // list and its rulesets are still read. This differs from the missing key above, which removes
  // the override.
  LintConfig numeric = parse_config(kConfigPath, "{\"overrides\": [{\"paths\": 5, \"rulesets\": [\"wuxo\"]}]}");
  EXPECT_EQ(config_problems(numeric), std::vector<std::string>{"\"paths\" must be an array of paths @25-26"});
  ASSERT_EQ(numeric.overrides.size(), 1u);
  EXPECT_TRUE(numeric.overrides[0].paths.empty());
  EXPECT_EQ(numeric.overrides[0].offset, 15u);
  EXPECT_EQ(numeric.overrides[0].rulesets, std::vector<rules::Ruleset>{rules::Ruleset::Wuxo});
  EXPECT_EQ(numeric.overrides[0].rulesets_offset, 40u);

  // Values are compared exactly and by type: "Parent" is not "parent", the number 1.2 is not the
  // string "1.2", and null does not count as an absent comment. The baseline names a single file,
  // so a glob is refused as well as an absolute path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"overrides\": {}}", "\"overrides\" must be an array | {}"},
      {"{\"overrides\": [{\"paths\": [], \"reason\": 2}]}", "\"reason\" must be a string | 2"},
      {"{\"$schema\": 1}", "\"$schema\" must be a string | 1"},
      {"{\"comment\": null}", "\"comment\" must be a string | null"},
      {"{\"extends\": \"Parent\"}", "\"extends\" must be \"parent\" or \"none\" | \"Parent\""},
      {"{\"uvm\": 1.2}", "\"uvm\" must be \"1.2\" or \"ieee\" | 1.2"},
      {"{\"formatter\": \"clang\"}",
       "\"formatter\" must be \"zandrel\" (the project formats with Zandrel's formatter) or \"none\" | \"clang\""},
      {"{\"baseline\": \"lint/*.json\"}",
       "\"baseline\" must be a file path relative to the folder that holds .zandrel | \"lint/*.json\""},
      {"{\"baseline\": \"/b.json\"}",
       "\"baseline\" must be a file path relative to the folder that holds .zandrel | \"/b.json\""},
      {"{\"baseline\": true}", "\"baseline\" must be a file path relative to the folder that holds .zandrel | true"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(config_single(text), expected) << text;

  LintConfig baseline = parse_config(kConfigPath, "{\"baseline\": \"../shared/baseline.json\", \"extends\": \"parent\"}");
  EXPECT_TRUE(baseline.problems.empty());
  // The baseline is joined to the base folder as text, leaving the ".." in place, whereas a path
  // pattern resolves it. The start and end offsets, 13 and 38, include both quotes.
  EXPECT_EQ(baseline.baseline, "/proj/../shared/baseline.json");
  EXPECT_EQ(baseline.baseline_start, 13u);
  EXPECT_EQ(baseline.baseline_end, 38u);
  EXPECT_FALSE(baseline.extends_none);
}

TEST(LintConfigFile, DistanceAndSettingsHelpers) {
  // Swapping two neighbouring letters counts as two edits, not one. The comparison itself is
  // case-sensitive, so "rules" and "RULES" differ in all five letters.
  EXPECT_EQ(did_you_mean("line-lenght", "line-length"), 2u);
  EXPECT_EQ(did_you_mean("rules", "RULES"), 5u);
  EXPECT_EQ(did_you_mean("", "abc"), 3u);
  // UINT64_MAX means the pair is not comparable. Three missing letters are still measured and four
  // are not, yet five replaced letters are, so the cutoff is not on the distance alone.
  EXPECT_EQ(did_you_mean("", "abcd"), UINT64_MAX);
  EXPECT_EQ(did_you_mean("\xC3\xA9t\xC3\xA9", "ete"), 2u);  // counted in code points, not bytes
  EXPECT_EQ(did_you_mean(std::string(64, 'a'), std::string(64, 'a')), 0u);
  // One character over the limit of 64 is enough to refuse the pair, although the true distance
  // would be 1.
  EXPECT_EQ(did_you_mean(std::string(65, 'a'), std::string(64, 'a')), UINT64_MAX);

  LintSettings settings = default_settings();
  EXPECT_EQ(settings.rulesets, std::vector<rules::Ruleset>{rules::Ruleset::Recommended});
  EXPECT_TRUE(settings.enabled);
  EXPECT_FALSE(settings.forced_rulesets.has_value());
  EXPECT_TRUE(settings.rule_levels.empty());
  EXPECT_EQ(settings.rulesets_origin.kind, lint::SettingOrigin::Kind::Default);

  const LineLookup lines = [](std::string_view path, std::uint32_t offset) {
    EXPECT_EQ(path, kConfigPath);
    return offset / 10;
  };
  using Kind = lint::SettingOrigin::Kind;
  EXPECT_EQ(setting_origin_text({Kind::Default, "", 0}, lines), "default");
  EXPECT_EQ(setting_origin_text({Kind::EditorSettings, "", 0}, lines), "editor settings");
  EXPECT_EQ(setting_origin_text({Kind::CommandLine, "", 0}, lines), "command line");
  EXPECT_EQ(setting_origin_text({Kind::ConfigFile, std::string(kConfigPath), 42}, lines),
            "/proj/.zandrel/lint.json:5");
}

// A configuration as a project would write it, every key in use.
constexpr std::string_view kRealisticConfig = R"json({
  "$schema": "https://zandrel.dev/schema/lint.json",
  "comment": "Lint setup of the bus agent testbench",
  "extends": "none",
  "rulesets": ["recommended", "wuxo"],
  "rules": {
    "line-length": {"level": "warning", "max": 110, "tab-width": 2, "comment": "wide monitors"},
    "uvm-do-macros": "error",
    "FMT-2": "info",
    "todo-format": {"level": "off"}
  },
  "overrides": [
    {
      "paths": ["tb/legacy/**", {"path": "tb/env/*_scoreboard.svh", "reason": "ported as is"}],
      "rulesets": ["recommended"],
      "rules": {"naming-prefix": "off", "LNG-10": "warning"},
      "reason": "legacy environment kept as delivered",
      "comment": "remove once the scoreboard is rewritten"
    }
  ],
  "owned": ["rtl", "tb", {"path": "../common/bus_if", "reason": "shared interface"}],
  "exclude": [{"path": "tb/gen/**", "reason": "generated", "comment": "by regtool"}],
  "include": ["tb/gen/bus_pkg.sv"],
  "examples": ["docs/examples"],
  "uvm": "ieee",
  "baseline": ".zandrel/baseline.json",
  "formatter": "zandrel"
}
)json";

TEST(LintConfigFile, RealisticFileReadsCleanly) {
  LintConfig config = parse_config(kConfigPath, std::string(kRealisticConfig));
  EXPECT_TRUE(config.problems.empty()) << config_problems(config).front();
  EXPECT_TRUE(config.extends_none);
  EXPECT_EQ(config.rulesets, (std::vector<rules::Ruleset>{rules::Ruleset::Recommended, rules::Ruleset::Wuxo}));
  ASSERT_EQ(config.rules.size(), 4u);
  EXPECT_TRUE(config.rules[0].from_guide);  // FMT-2
  EXPECT_EQ(config.rules[0].rules.size(), 3u);
  EXPECT_EQ(config.rules[1].rules, std::vector<std::string_view>{"line-length"});
  EXPECT_EQ(config.rules[1].params, (lint::ParamValues{{"max", 110}, {"tab-width", 2}}));
  EXPECT_EQ(config.rules[3].level, lint::LintLevel::Off);
  ASSERT_EQ(config.overrides.size(), 1u);
  const ConfigOverride& legacy = config.overrides[0];
  ASSERT_EQ(legacy.paths.size(), 2u);
  EXPECT_TRUE(path_matches(legacy.paths[0], "/proj/tb/legacy/old/driver.svh"));
  EXPECT_TRUE(path_matches(legacy.paths[1], "/proj/tb/env/bus_scoreboard.svh"));
  EXPECT_FALSE(path_matches(legacy.paths[1], "/proj/tb/env/bus_env.svh"));
  EXPECT_EQ(legacy.rules.size(), 2u);
  // Guide entries are moved to the front inside an override too: LNG-10 is written after
  // naming-prefix.
  EXPECT_TRUE(legacy.rules[0].from_guide);
  EXPECT_EQ(legacy.reason, "legacy environment kept as delivered");
  EXPECT_EQ((*config.text)[legacy.offset], '{');
  ASSERT_TRUE(config.owned.has_value());
  ASSERT_EQ(config.owned->size(), 3u);
  // "../common/bus_if" climbs from "/proj" to "/", so an owned path may lie outside the project
  // folder.
  EXPECT_EQ((*config.owned)[2].pattern.base, "/");
  EXPECT_TRUE(path_matches((*config.owned)[2].pattern, "/common/bus_if/bus_if.sv"));
  EXPECT_EQ((*config.owned)[2].reason, "shared interface");
  ASSERT_EQ(config.exclude.size(), 1u);
  EXPECT_EQ(config.exclude[0].reason, "generated");
  EXPECT_EQ(config.include.size(), 1u);
  EXPECT_EQ(config.examples.size(), 1u);
  EXPECT_EQ(config.uvm, "ieee");
  EXPECT_EQ(config.baseline, "/proj/.zandrel/baseline.json");
  EXPECT_EQ(config.formatter, "zandrel");
}

TEST(LintConfigFile, DamagedFilesNeverBreakTheReader) {
  // The fixed seed and plain modulo on mt19937 output, instead of library distributions, give the
  // same damage on each run and platform, so a failing round can be repeated.
  std::mt19937 random(20261215);
  const std::string original(kRealisticConfig);
  // Mostly JSON structure characters, plus a number too large for a double, a complete two-byte
  // UTF-8 character and a three-byte one cut short.
  const std::string inserts[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "/", "1e999", "\xC3\xA9", "\xE2\x82", "\t"};
  for (int round = 0; round < 3000; ++round) {
    std::string text = original;
    int edits = 1 + static_cast<int>(random() % 4);
    // Erasing can remove the whole text, and the emptiness check keeps the modulo below from
    // dividing by zero. Since at is always less than the size, indexing and erasing stay in range,
    // and erase clips a count that runs past the end.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = static_cast<char>(text[at] ^ (1u << (random() % 8))); break;
        case 1: text.erase(at, 1 + random() % 40); break;
        default: text.insert(at, inserts[random() % std::size(inserts)]); break;
      }
    }
    LintConfig config = parse_config(kConfigPath, text);
    int invalid = 0;
    for (const ConfigProblem& problem : config.problems) {
      // Ranges must lie within the damaged text, whatever the fault; an end equal to the size is
      // allowed. ASSERT stops at the first violation and prints the text that caused it.
      ASSERT_LE(problem.start, problem.end) << text;
      ASSERT_LE(problem.end, text.size()) << text;
      if (problem.message.starts_with("Not valid JSON: ")) {
        ++invalid;
        EXPECT_EQ(problem.start, problem.end);
      }
    }
    EXPECT_LE(invalid, 1) << text;
    // A syntax error must stand alone with no rules read, as the trailing comma test shows for a
    // single case. Damage that leaves valid JSON may produce any number of ordinary problems
    // instead.
    if (invalid == 1) {
      EXPECT_EQ(config.problems.size(), 1u);
      EXPECT_TRUE(config.rules.empty());
    }
  }
}

}  // namespace
}  // namespace zandrel::config
