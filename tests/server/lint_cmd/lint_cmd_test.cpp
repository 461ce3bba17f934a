// The lint command line: option parsing and its messages, the order of the
// modes, the rule list in its three formats, the rule pages, the rule
// explanation and JSON, and the worker pool of a lint run.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <tbb/task_arena.h>

#include "analysis/lint/config/config.h"
#include "analysis/lint/rules/rules.h"
#include "server/check/test_support.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/reports/reports.h"

namespace zandrel::lint_cmd {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

using CmdRun = check::CheckRun;

// Runs lint_main in this process with a captured console and hands back its exit code, standard
// output and standard error. Nearly every command-line check below goes through here, so the exit
// code and both streams can be compared exactly.
CmdRun cmd_run(const std::vector<std::string>& args) {
  return check::capture_console([&](const check::Console& console) { return lint_main(args, console); });
}

// The usage as the command prints it: USAGE and one newline. Tests compare the whole of standard
// error with it, so stray text before or after the usage fails them.
std::string lint_usage() { return std::string(USAGE) + "\n"; }

// Binary mode keeps line ends as they are on disk, so pages and listings are compared byte for
// byte. A file that cannot be opened reads as "" and does not throw, so a missing file shows up as
// a mismatch with the expected text.
std::string lint_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder under the test temporary directory.
fs::path lint_temp(const std::string& name) {
  // Each caller needs a name of its own: the folder is emptied first, so two users of one name
  // would wipe each other's files. Emptying it also clears what an earlier, aborted run left
  // behind.
  const fs::path dir = fs::path(::testing::TempDir()) / ("lint_cmd_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Splits on newlines, and a final newline adds no empty last entry: "a\nb\n" gives two lines and
// "" gives none. The line counts below rely on this.
std::vector<std::string> lint_lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// ---- Parsing -----------------------------------------------------------------------------------

TEST(LintCommandLine, RefusedArguments) {
  // One refused command line. The expected standard error is "lint: " with the message, a newline
  // and the usage; standard output must stay empty.
  struct Case {
    std::vector<std::string> args;
    std::string message;  // "" for the usage alone
    int code;
  };
  // A following word that starts with two dashes is not taken as a value, so --output before
  // --format lacks one, while "-1" is taken and then fails as a number. The twenty-digit --jobs
  // value is above 18446744073709551615, the largest that fits 64 bits. "nosuch=fatal" has two
  // faults and reports the level, so the level is checked before the rule name.
  const std::vector<Case> cases = {
      {{}, "", 2},
      {{"proj", "--build"}, "--build needs a value", 2},
      {{"proj", "--output", "--format", "json"}, "--output needs a value", 2},
      {{"--bogus", "-h"}, "unknown option --bogus", 2},
      {{"--"}, "unknown option --", 2},
      {{"proj", "--jobs", "-1"}, "--jobs needs a number", 2},
      {{"proj", "--jobs", "1x"}, "--jobs needs a number", 2},
      {{"proj", "--jobs", ""}, "--jobs needs a number", 2},
      {{"proj", "--jobs", "+"}, "--jobs needs a number", 2},
      {{"proj", "--jobs", "99999999999999999999"}, "--jobs needs a number", 2},
      {{"proj", "--rule", "line-length"}, "--rule needs ID=LEVEL", 2},
      {{"proj", "--rule", "nosuch=fatal"}, "unknown level fatal (off, hint, info, warning, error)", 2},
      {{"proj", "--rule", "nosuch=off"}, "unknown rule nosuch (see --list-rules)", 2},
      {{"proj", "--rule", "line-length=Error"}, "unknown level Error (off, hint, info, warning, error)", 2},
      {{"proj", "--rulesets", "Wuxo"}, "unknown ruleset Wuxo", 2},
      {{"proj", "--fail-on", "off"}, "--fail-on takes error, warning, info, hint or never, not off", 2},
      {{"--format", "xml", "--schema"}, "unknown format xml", 2},
      {{"proj", "--changed-exact"}, "--changed-exact goes with --changed-since REF", 2},
      {{"proj", "--env", "NAME"}, "--env needs NAME=VALUE", 2},
      // The first fault stops before a later -h.
      {{"proj", "--jobs", "x", "--help"}, "--jobs needs a number", 2},
  };
  for (const Case& c : cases) {
    const CmdRun run = cmd_run(c.args);
    // An empty message stands for the case without a "lint:" line, here the empty argument list.
    const std::string expected = c.message.empty() ? lint_usage() : "lint: " + c.message + "\n" + lint_usage();
    EXPECT_EQ(run.err, expected) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.code, c.code) << ::testing::PrintToString(c.args);
    EXPECT_EQ(run.out, "");
  }

  // Help before a fault.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h", "--bogus"}, {"proj", "--help"}, {"--list-rules", "-h"}}) {
    // Arguments are read from left to right: "-h --bogus" is help with code 0, while "--bogus -h"
    // in the table above is a fault with code 2. Help goes to standard error too, so the exit code
    // and the missing "lint:" line tell the two apart.
    const CmdRun run = cmd_run(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.err, lint_usage());
    EXPECT_EQ(run.out, "");
  }
  // Pins the length of the usage text; an option that adds a line to it must change this number as
  // well.
  EXPECT_EQ(lint_lines(std::string(USAGE)).size(), 9u);
}

TEST(LintCommandLine, AcceptedValues) {
  // ADD_FAILURE records the failure and goes on, because a fatal assertion cannot be used in a
  // lambda that returns a value. The default options returned then let the remaining checks run.
  // The options are copied out, since the parse result they point into ends with the call.
  const auto parse = [](std::vector<std::string> args) {
    Parsed parsed = parse_options(args);
    const LintOptions* options = std::get_if<LintOptions>(&parsed);
    if (options == nullptr) ADD_FAILURE() << ::testing::PrintToString(args);
    return options ? *options : LintOptions{};
  };
  using rules::Ruleset;

  // A word with a single dash that is no known option counts as the folder, unlike "--bogus" or a
  // bare "--", which are refused.
  const LintOptions defaults = parse({"-x"});
  EXPECT_EQ(defaults.dir, "-x");
  EXPECT_EQ(defaults.format, "text");
  // The threshold is held as a plain number, so that it can carry either a lint level or
  // kFailNever.
  EXPECT_EQ(defaults.fail_on, static_cast<std::uint8_t>(lint::LintLevel::Warning));
  EXPECT_TRUE(defaults.fail_on_compile_errors);

  // One long command line mixes cases that could disturb each other: repeated options, empty
  // words, "-" as a path and as an output, and --changed-exact placed before the --changed-since
  // it depends on. That last order must pass, so the pair cannot be judged on what came before
  // --changed-exact.
  const LintOptions many = parse({"proj", "a.sv", "-", "", "--jobs", "+4", "--output", "-", "--list-rules", "--rule",
                                  "FAC-2=error", "--rule", "line-length=off", "--env", "A=1=2", "--env", "=x", "--env",
                                  "A=3", "--fail-on", "never", "--build", "one.build", "--build", "two.build",
                                  "--no-fail-on-compile-errors", "--format", "md", "--changed-exact",
                                  "--changed-since", "HEAD~1"});
  EXPECT_EQ(many.dir, "proj");
  // The first free word becomes the folder and the later ones become paths in the order given. "-"
  // and the empty string are kept as paths and are not dropped.
  EXPECT_EQ(many.paths, (std::vector<std::string>{"a.sv", "-", ""}));
  // A leading plus sign is allowed when digits follow; "+" alone is refused in the table above.
  EXPECT_EQ(many.jobs, 4u);
  EXPECT_EQ(many.output, "-");
  EXPECT_TRUE(many.list_rules);
  // A style-guide reference stands for the rules that list it: FAC-2=error becomes two entries
  // with the level error. Entries keep the order of the command line, so the line-length one comes
  // last.
  EXPECT_EQ(many.rule_levels, (std::vector<std::pair<std::string, lint::LintLevel>>{
                                  {"uvm-registration-mismatch", lint::LintLevel::Error},
                                  {"uvm-class-not-registered", lint::LintLevel::Error},
                                  {"line-length", lint::LintLevel::Off}}));
  // The split is at the first "=", so "A=1=2" sets A to "1=2" until the later "A=3" replaces it.
  // "=x" is accepted with an empty name.
  EXPECT_EQ(many.env, (std::map<std::string, std::string>{{"", "x"}, {"A", "3"}}));
  EXPECT_EQ(many.fail_on, kFailNever);
  // The last --build wins; the values are not collected.
  EXPECT_EQ(many.build, "two.build");
  EXPECT_FALSE(many.fail_on_compile_errors);
  EXPECT_EQ(many.format, "md");
  EXPECT_TRUE(many.changed_exact);
  // The largest 64-bit value must pass unchanged, which fixes the upper bound exactly.
  EXPECT_EQ(parse({"--jobs", "18446744073709551615"}).jobs, 18446744073709551615u);

  // Names are trimmed and blank pieces between commas are skipped, so this list yields two
  // rulesets in the written order.
  EXPECT_EQ(parse({"--rulesets", " wuxo , ,recommended"}).rulesets,
            (std::vector<Ruleset>{Ruleset::Wuxo, Ruleset::Recommended}));
  // A list of nothing but separators is still a given list, an empty one. It differs from a
  // missing --rulesets, which leaves the optional without a value as checked below.
  EXPECT_EQ(parse({"--rulesets", ","}).rulesets, std::vector<Ruleset>{});
  // A later list replaces an earlier one.
  EXPECT_EQ(parse({"--rulesets", "wuxo", "--rulesets", "recommended-preview"}).rulesets,
            std::vector<Ruleset>{Ruleset::RecommendedPreview});
  EXPECT_FALSE(parse({}).rulesets.has_value());

  // The settings of the command line.
  const LintOptions chosen = parse({"--rulesets", "wuxo", "--rule", "line-length=error"});
  const config::LintSettings settings = command_line_settings(chosen);
  // The chosen rulesets go to forced_rulesets, and the ordinary rulesets field keeps its default.
  // Without --rulesets the forced field stays unset, so code that reads the settings can tell "not
  // given" from "given".
  EXPECT_EQ(settings.rulesets, config::default_settings().rulesets);
  EXPECT_EQ(settings.forced_rulesets, std::vector<Ruleset>{Ruleset::Wuxo});
  EXPECT_EQ(settings.rule_levels, chosen.rule_levels);
  EXPECT_FALSE(command_line_settings(parse({})).forced_rulesets.has_value());
}

// ---- Modes -------------------------------------------------------------------------------------

TEST(LintCommandModes, OrderAndOutput) {
  const fs::path dir = lint_temp("modes");

  // --docs wins over --list-rules: only the pages are written.
  const CmdRun docs = cmd_run({"--docs", (dir / "pages").string(), "--list-rules"});
  EXPECT_EQ(docs.code, 0) << docs.err;
  EXPECT_EQ(docs.out, "");
  EXPECT_EQ(docs.err, "");
  // Empty standard output shows that the listing was not printed; the index page shows that the
  // pages were really written.
  EXPECT_TRUE(fs::exists(dir / "pages" / "README.md"));

  // --list-rules wins over --explain.
  const CmdRun listed = cmd_run({"--list-rules", "--explain", "line-length"});
  EXPECT_EQ(listed.code, 0);
  EXPECT_EQ(listed.out, list_rules("text"));

  // An unknown rule is reported without the usage, unlike the parsing faults: the command line
  // itself was well formed. The exit code is 2 all the same.
  const CmdRun unknown = cmd_run({"--explain", "nosuch"});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(unknown.err, "lint: no rule nosuch (see --list-rules)\n");
  EXPECT_EQ(unknown.out, "");

  const CmdRun explained = cmd_run({"--explain", "FMT-2"});
  EXPECT_EQ(explained.code, 0);
  // explain_rule returns an optional, so this comparison also fails if the reference matches no
  // rule.
  EXPECT_EQ(explained.out, explain_rule("FMT-2"));

  // A missing output file is created with the text; a second write replaces it.
  const fs::path listing = dir / "rules.txt";
  EXPECT_EQ(cmd_run({"--list-rules", "--format", "json", "--output", listing.string()}).code, 0);
  EXPECT_EQ(lint_read(listing), list_rules("json"));
  // The explanation of one rule is much shorter than the JSON of the whole registry, so a write
  // that did not truncate the file would leave the old tail behind and fail the next check.
  EXPECT_EQ(cmd_run({"--explain", "line-length", "--output", listing.string()}).code, 0);
  EXPECT_EQ(lint_read(listing), explain_rule("line-length"));

  // An output that is a symbolic link stops every mode, even --schema.
  fs::create_symlink(listing, dir / "link.txt");
  // The link points to a regular file that exists, so the refusal is about the link and not about
  // a missing target. Each of the three output options is tried on its own.
  for (const std::string option : {"--output", "--output-sarif", "--write-baseline"}) {
    const CmdRun linked = cmd_run({"--schema", option, (dir / "link.txt").string()});
    EXPECT_EQ(linked.code, 2) << option;
    EXPECT_EQ(linked.err, "lint: " + (dir / "link.txt").string() + " is a symbolic link: give the file itself\n");
  }
  // The target still holds the earlier explanation, so nothing was written through the link.
  EXPECT_EQ(lint_read(listing), explain_rule("line-length"));

  // An output in a missing folder is written after the folder is made; one
  // that cannot be written is named.
  const fs::path nested = dir / "no" / "such.txt";
  EXPECT_EQ(cmd_run({"--list-rules", "--output", nested.string()}).code, 0);
  EXPECT_EQ(lint_read(nested), list_rules("text"));
  // rules.txt is a regular file but is used here as a folder, so the missing parent cannot be
  // made. The message ends with the system's own error text, and the code is 3, where a bad
  // command line gives 2.
  const std::string blocked = (dir / "rules.txt" / "such.txt").string();
  const CmdRun unwritable = cmd_run({"--list-rules", "--output", blocked});
  EXPECT_EQ(unwritable.code, 3);
  EXPECT_EQ(unwritable.err, "lint: cannot write the output " + blocked + ": Not a directory\n");

  // --config must name a regular file, for the report and for the run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--print-config", "a.sv", "--config", dir.string()},
        std::vector<std::string>{dir.string(), "--config", (dir / "missing.json").string()}}) {
    // In both argument lists the configuration path is the last word, which is why args.back()
    // gives the expected name. A folder and a missing file get the same message.
    const CmdRun refused = cmd_run(args);
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.err, "lint: cannot read the configuration " + args.back() + "\n");
  }

  // A run without a folder: the usage alone.
  const CmdRun bare = cmd_run({"--stats"});
  // --stats alone passes the parser; it is the run that then lacks its folder.
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.err, lint_usage());
  fs::remove_all(dir);
}

// ---- The rule list -----------------------------------------------------------------------------

TEST(LintRuleList, ThreeFormats) {
  const std::vector<std::string> text = lint_lines(list_rules("text"));
  ASSERT_EQ(text.size(), rules::kRuleCount);
  // The id column is 32 characters wide and a space follows, 33 in all. The first id must not be
  // longer than 32 characters, because the subtraction is unsigned and would wrap round to a huge
  // count.
  EXPECT_EQ(text.front().substr(0, 33), std::string(rules::registry_meta().front().id) +
                                            std::string(32 - rules::registry_meta().front().id.size(), ' ') + " ");
  for (const std::string& line : text) {
    // This id has exactly 32 characters and fills its column, so a single space is left before the
    // level. "warning" is padded to 8 characters and followed by one space, hence the two spaces
    // after it.
    if (line.starts_with("factory-incompatible-constructor")) {
      EXPECT_TRUE(line.starts_with("factory-incompatible-constructor warning  recommended ")) << line;
    }
    if (line.starts_with("line-length")) {
      // The column widths traced: 11 characters of id and 22 spaces make 33, "info" and 5 spaces
      // make 9, "wuxo" and 19 spaces make 23. The summary comes last without padding.
      EXPECT_EQ(line, "line-length" + std::string(22, ' ') + "info" + std::string(5, ' ') + "wuxo" +
                          std::string(19, ' ') + "A line is longer than the limit.");
    }
  }

  const std::vector<std::string> md = lint_lines(list_rules("md"));
  // Two lines more than there are rules: the table header and its separator.
  ASSERT_EQ(md.size(), rules::kRuleCount + 2);
  EXPECT_EQ(md[0], "| Rule | Guide | Rulesets | Level | Summary |");
  EXPECT_EQ(md[1], "|---|---|---|---|---|");
  const auto todo = std::find_if(md.begin(), md.end(), [](const std::string& l) { return l.starts_with("| `todo"); });
  ASSERT_NE(todo, md.end());
  // A plain "|" would end the table cell, so the ones inside a summary must come out with a
  // backslash.
  EXPECT_NE(todo->find("TODO:<owner>:<P1\\|P2\\|P3>"), std::string::npos) << *todo;
  EXPECT_EQ(list_rules("sarif"), list_rules("text"));

  const json::value listed = json::parse(list_rules("json"));
  ASSERT_EQ(listed.as_array().size(), rules::kRuleCount);
  for (std::size_t i = 0; i < rules::kRuleCount; ++i) {
    EXPECT_EQ(listed.at(i).at("id").as_string(), rules::registry_meta()[i].id);
    // Position i in the list must be rule i of the registry, and its object must equal the one
    // rule_to_json builds for that rule alone.
    EXPECT_EQ(listed.at(i), rule_to_json(rules::registry_meta()[i]));
  }
  EXPECT_TRUE(list_rules("json").ends_with("\n]\n"));
}

// ---- Rule metadata -----------------------------------------------------------------------------

TEST(LintRuleJson, PiecesAndObjects) {
  const rules::RuleMeta* line_length = rules::find_rule("line-length");
  ASSERT_NE(line_length, nullptr);
  // Comparing JSON values ignores the order of an object's members. The serialized comparison
  // after it is the one that fixes the order.
  EXPECT_EQ(reports::rule_params_to_json(line_length->params),
            json::parse(R"([{"default":120,"doc":"the longest line allowed, in characters","max":1000,"min":40,)"
                        R"("name":"max"},{"default":4,"doc":"the columns a tab counts for","max":16,"min":1,)"
                        R"("name":"tab-width"}])"));
  EXPECT_EQ(json::serialize(reports::rule_params_to_json(line_length->params).at(0)),
            R"({"default":120,"doc":"the longest line allowed, in characters","max":1000,"min":40,"name":"max"})");
  // The three numbers are the minimum, the maximum and the default, in that order. Negative ones
  // must stay signed in the JSON.
  const rules::RuleParam negative[] = {{"shift", "a signed value", -8, -1, -4}};
  EXPECT_EQ(json::serialize(reports::rule_params_to_json(negative)),
            R"([{"default":-4,"doc":"a signed value","max":-1,"min":-8,"name":"shift"}])");

  const rules::Ruleset wuxo[] = {rules::Ruleset::Wuxo};
  const rules::Ruleset both[] = {rules::Ruleset::Recommended, rules::Ruleset::RecommendedPreview};
  EXPECT_EQ(reports::rulesets_to_json(wuxo), json::parse(R"(["wuxo"])"));
  EXPECT_EQ(reports::rulesets_to_json(both), json::parse(R"(["recommended","recommended-preview"])"));

  const json::object naming = rule_to_json(*rules::find_rule("naming-case"));
  EXPECT_EQ(naming.at("subchecks"), json::parse(R"(["lower","upper"])"));
  EXPECT_EQ(naming.at("guide"), json::parse(R"(["NAM-1","NAM-2"])"));
  std::vector<std::string> keys;
  for (const auto& member : naming) keys.emplace_back(member.key());
  // Boost.JSON keeps members in insertion order, so this checks that rule_to_json adds them
  // alphabetically. The serialized text therefore stays the same from run to run.
  EXPECT_EQ(keys, (std::vector<std::string>{"defaultLevel", "docs", "guide", "id", "params", "rulesets", "subchecks",
                                            "summary", "why"}));
  EXPECT_EQ(naming.at("docs"), json::value(std::string(kDocsBase) + "naming-case.md"));
  EXPECT_TRUE(std::string(kDocsBase).ends_with("docs/lint/"));

  // 7 is outside the known levels 0 to 4 and must fall back to "off".
  const std::vector<std::pair<int, std::string>> levels = {{0, "off"},     {1, "hint"},  {2, "info"},
                                                           {3, "warning"}, {4, "error"}, {7, "off"}};
  for (const auto& [number, name] : levels)
    EXPECT_EQ(reports::level_to_json(static_cast<lint::LintLevel>(number)), json::value(name)) << number;

  // A rule without references, subchecks or parameters.
  const rules::RuleMeta* bare = nullptr;
  // The loop does not stop at a match, so it ends on the last such rule; which one it is does not
  // matter to the checks.
  for (const rules::RuleMeta& rule : rules::registry_meta())
    if (rule.guide.empty() && rule.subchecks.empty() && rule.params.empty()) bare = &rule;
  ASSERT_NE(bare, nullptr);
  const json::object bare_json = rule_to_json(*bare);
  // In JSON the keys stay present with empty arrays, whereas the text explanation below leaves the
  // matching lines out.
  for (const char* key : {"guide", "subchecks", "params"}) EXPECT_EQ(bare_json.at(key), json::array{}) << key;
  const std::string bare_text = *explain_rule(bare->id);
  EXPECT_EQ(bare_text.find("Style guide:"), std::string::npos);
  EXPECT_EQ(bare_text.find("Subchecks:"), std::string::npos);
  // With no style-guide reference to cite, the waiver comment names the rule id itself.
  EXPECT_NE(bare_text.find("Waive with: // " + std::string(bare->id) + " waived: <reason>\n"), std::string::npos);
}

// Fixes the layout of an explanation: summary, reason, references, rulesets with level, parameters
// with range and default, waiver and link. The block ends with an empty line, so blocks can be
// joined without a separator.
TEST(LintRuleExplanation, Blocks) {
  const std::string line_length = *explain_rule("line-length");
  EXPECT_EQ(line_length,
            "line-length: A line is longer than the limit.\n\n"
            "Long lines are hard to read side by side in reviews and diffs.\n\n"
            "Style guide: " + std::string(rules::find_rule("line-length")->guide.front()) + "\n"
            "Rulesets: wuxo; default level: info\n"
            "Parameter max (40..1000, default 120): the longest line allowed, in characters\n"
            "Parameter tab-width (1..16, default 4): the columns a tab counts for\n"
            "Waive with: // " + std::string(rules::find_rule("line-length")->guide.front()) + " waived: <reason>\n"
            "Documentation: " + std::string(kDocsBase) + "line-length.md\n\n");

  // A style-guide reference explains every rule that lists it, in registry
  // order, a blank line between blocks.
  const std::vector<const rules::RuleMeta*> fmt2 = matching_rules("FMT-2");
  ASSERT_GE(fmt2.size(), 2u);
  std::string joined;
  for (const rules::RuleMeta* rule : fmt2) joined += *explain_rule(rule->id);
  EXPECT_EQ(*explain_rule("FMT-2"), joined);
  // The pointers lead into the registry table, so rising addresses mean registry order and also
  // rule out duplicates.
  for (std::size_t i = 1; i < fmt2.size(); ++i) EXPECT_LT(fmt2[i - 1], fmt2[i]);
  const std::string naming = *explain_rule("naming-case");
  EXPECT_NE(naming.find("Subchecks: lower, upper\n"), std::string::npos);
  EXPECT_NE(naming.find("Style guide: NAM-1, NAM-2\n"), std::string::npos);
  // Both references appear on the style-guide line, but the waiver cites just the first.
  EXPECT_NE(naming.find("Waive with: // NAM-1 waived: <reason>\n"), std::string::npos);
  // Lookup is case-sensitive, and an empty name matches no rule, not even those without a
  // reference.
  EXPECT_FALSE(explain_rule("Line-Length").has_value());
  EXPECT_FALSE(explain_rule("").has_value());
}

// ---- Rule pages --------------------------------------------------------------------------------

TEST(LintRulePages, WrittenIntoANewNestedFolder) {
  // lint_temp makes just the outer folder; "a" and "b" are left for write_rule_pages to create.
  const fs::path dir = lint_temp("pages") / "a" / "b";
  ASSERT_EQ(write_rule_pages(dir.string(), stderr), 0);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  // One page for each rule and the index, with no other files.
  EXPECT_EQ(names.size(), rules::kRuleCount + 1);
  EXPECT_TRUE(names.contains("README.md"));

  const std::string waive = "\n## Waive\n\n";
  // The leading backtick closes the code span that the expected text opens before the rule's "off"
  // setting.
  const std::string off_tail = "` in `.zandrel/lint.json`, for all files or under `overrides` for some.\n";
  EXPECT_TRUE(lint_read(dir / "waiver-without-reason.md")
                  .ends_with(waive + "Its findings are about waivers themselves and cannot be waived or suppressed in "
                                     "the code: correct the comment. The rule: `\"waiver-without-reason\": \"off\"" +
                             off_tail));
  EXPECT_TRUE(lint_read(dir / "end-comment.md")
                  .ends_with(waive +
                             "A waiver cannot cover where this rule reports. Turn it off for some lines with `// "
                             "zandrel-lint: disable=end-comment <reason>` and `// zandrel-lint: enable=end-comment`, "
                             "or for a file with `// zandrel-lint: disable-file=end-comment <reason>`. The rule: "
                             "`\"end-comment\": \"off\"" +
                             off_tail));
  const std::string todo_guide(rules::find_rule("todo-format")->guide.front());
  EXPECT_TRUE(lint_read(dir / "todo-format.md")
                  .ends_with(waive + "A TODO on a comment line of its own: `// " + todo_guide +
                             " waived: <reason>` on the line before (a waiver covers the comment lines down to the "
                             "statement after them); one behind code cannot be waived. Turn it off for some lines "
                             "with `// zandrel-lint: disable=todo-format <reason>` and `// zandrel-lint: "
                             "enable=todo-format`, or for a file with `// zandrel-lint: disable-file=todo-format "
                             "<reason>`. The rule: `\"todo-format\": \"off\"" +
                             off_tail));
  const std::string guide(rules::find_rule("line-length")->guide.front());
  const std::string page = lint_read(dir / "line-length.md");
  EXPECT_TRUE(page.starts_with("# line-length\n\nA line is longer than the limit.\n\n- Rulesets: wuxo\n"
                               "- Default level: info\n- Style guide: [" + guide + "](" + std::string(kStyleGuideUrl) +
                               ")\n\n"))
      << page;
  EXPECT_TRUE(page.ends_with(waive + "One finding: `// " + guide +
                             " waived: <reason>` on the line before the statement or declaration. The rule: "
                             "`\"line-length\": \"off\"" + off_tail));
  const std::string index = lint_read(dir / "README.md");
  EXPECT_TRUE(index.starts_with("# Zandrel Lint rules\n\nGenerated by `zandrel lint --docs docs/lint`"));
  EXPECT_NE(index.find("| [`todo-format`](todo-format.md) | "), std::string::npos);
  // Eight fixed lines surround the one table row per rule.
  EXPECT_EQ(lint_lines(index).size(), 8 + rules::kRuleCount);

  // The index is written last: when it cannot be, every page is there.
  const fs::path blocked = lint_temp("blocked");
  // A folder named README.md stops the index from being opened for writing, while the other pages
  // are unaffected.
  fs::create_directories(blocked / "README.md");
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&data, &size);
  EXPECT_EQ(write_rule_pages(blocked.string(), err), 3);
  // The stream must be closed before data and size are read, as open_memstream sets them on a
  // flush or close. The buffer then belongs to the caller, hence the free below.
  std::fclose(err);
  EXPECT_EQ(std::string(data, size),
            "lint: cannot write the rule pages in " + blocked.string() + ": Is a directory\n");
  std::free(data);
  EXPECT_TRUE(fs::exists(blocked / "waiver-without-reason.md"));
  EXPECT_TRUE(fs::exists(blocked / (std::string(rules::registry_meta().back().id) + ".md")));
  fs::remove_all(blocked);
  // Two levels up from "a/b" is the folder that lint_temp made.
  fs::remove_all(dir.parent_path().parent_path());
}

// The committed rule pages are the program's own output.
TEST(LintRulePages, CommittedPagesAreCurrent) {
  const fs::path committed = fs::path(ZANDREL_FIXTURES) / ".." / ".." / "docs" / "lint";
  const fs::path fresh = lint_temp("fresh");
  ASSERT_EQ(write_rule_pages(fresh.string(), stderr), 0);
  std::set<std::string> fresh_names, committed_names;
  for (const auto& entry : fs::directory_iterator(fresh)) fresh_names.insert(entry.path().filename().string());
  for (const auto& entry : fs::directory_iterator(committed))
    committed_names.insert(entry.path().filename().string());
  // Comparing the sets of names catches a page left over from a removed rule, which the loop over
  // the fresh names would not visit.
  EXPECT_EQ(committed_names, fresh_names);
  for (const std::string& name : fresh_names)
    EXPECT_EQ(lint_read(committed / name), lint_read(fresh / name)) << name << ": run zandrel-server lint --docs docs/lint";
  fs::remove_all(fresh);
}

// ---- The worker pool of a run ------------------------------------------------------------------

TEST(LintRunPool, RunsOnAWorkerAndAnswersItsCode) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id runner;
  int concurrency = 0;
  // The body's return value must come back as the result. The captured variables are written on
  // the worker and read here after the call has returned, so they need no lock.
  EXPECT_EQ(run_in_pool(2,
                        [&] {
                          runner = std::this_thread::get_id();
                          concurrency = tbb::this_task_arena::max_concurrency();
                          return 4;
                        },
                        stderr),
            4);
  EXPECT_NE(runner, caller);
  // Read inside the body, this is the limit of the arena the body runs in, and it must equal the 2
  // workers asked for.
  EXPECT_EQ(concurrency, 2);

  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* err = open_memstream(&data, &size);
  // An exception in the body becomes code 3 and a general message; its own text must not appear in
  // err, which is compared whole below.
  EXPECT_EQ(run_in_pool(0, []() -> int { throw std::runtime_error("rule table broken"); }, err), 3);
  // 2 to the power 40 is 1099511627776, the number in the message. The result is 3 and not the
  // body's 0.
  EXPECT_EQ(run_in_pool(std::uint64_t{1} << 40, [] { return 0; }, err), 3);
  std::fclose(err);
  EXPECT_EQ(std::string(data, size), "lint: internal error (see the message above)\n"
                                     "lint: cannot start 1099511627776 threads: too many threads\n");
  std::free(data);
}

}  // namespace
}  // namespace zandrel::lint_cmd
