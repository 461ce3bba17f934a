// The SARIF log of the lint command: regions, artifact locations, results,
// rule descriptors and the log around them, the "sarif" format and
// --output-sarif, every log checked against the published SARIF 2.1.0
// schema, and a run over a copy of the bus testbench.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/lint/rules/rules.h"
#include "server/check/test_support.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/lint_cmd/lint_out/lint_out.h"
#include "server/reports/reports.h"

namespace zandrel::lint_out {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using lint::LintLevel;

// Lines and columns count from zero here, as in a finding; the expected regions in the tests count
// from one.
ide::Range sarif_range(std::uint32_t l1, std::uint32_t c1, std::uint32_t l2, std::uint32_t c2) {
  return ide::Range{{l1, c1}, {l2, c2}};
}

std::string sarif_read(const fs::path& path) {
  std::stringstream text;
  // The temporary stream lives until the end of this statement, long enough for the copy. A file
  // that can't be opened adds nothing, so a missing file reads as an empty string and not as an
  // error.
  text << std::ifstream(path, std::ios::binary).rdbuf();
  return text.str();
}

void sarif_write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // Replaces an existing file whole. The stream is a temporary, so the file is closed at the end
  // of the statement and a command started next sees all of it.
  std::ofstream(path, std::ios::binary) << text;
}

fs::path sarif_temp(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("lint_sarif_" + name);
  // Clears what an earlier call with the same name left behind. It also means that a name can be
  // used for one folder at a time: a second call with it empties the first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Comes after the folder is made, since canonical fails on a path that does not exist. The
  // result has no links in it, so it can be compared with other resolved paths.
  return fs::canonical(dir);
}

// Validates each log with the draft-04 validator of python3-jsonschema
// against the vendored SARIF 2.1.0 schema, with the system interpreter the
// package installs into; answers "<name> ok" or "<name> invalid" per log.
std::string sarif_validate(const std::vector<std::pair<std::string, std::string>>& logs) {
  const fs::path dir = sarif_temp("validate");
  std::string names;
  // The logs are stored by number, and line i of names.txt names log i. A name can therefore hold
  // blanks or dashes but no line feed.
  for (std::size_t i = 0; i < logs.size(); ++i) {
    sarif_write(dir / fmt::format("log{}.json", i), logs[i].second);
    names += logs[i].first + "\n";
  }
  sarif_write(dir / "names.txt", names);
  // The script checks the schema itself first, then writes one line per log to result.txt and up
  // to three errors per log to stderr. It still exits with 0 when a log is invalid, so a non-zero
  // exit means that the check could not be made.
  sarif_write(dir / "check.py", R"(import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft4Validator.check_schema(schema)
validator = jsonschema.Draft4Validator(schema)
folder = sys.argv[2]
names = open(folder + "/names.txt").read().splitlines()
with open(folder + "/result.txt", "w") as out:
    for i, name in enumerate(names):
        errors = list(validator.iter_errors(json.load(open(folder + "/log%d.json" % i))))
        out.write("%s %s\n" % (name, "ok" if not errors else "invalid"))
        for error in errors[:3]:
            sys.stderr.write("%s: %s at %s\n" % (name, error.message[:300], list(error.path)))
)");
  // The quotes keep paths with blanks in one piece. Standard output is redirected first and stderr
  // is then sent to the same place, so log.txt gets both.
  const std::string command = fmt::format(
      "/usr/bin/python3 '{}/check.py' '{}/lint/sarif/sarif-2.1.0.json' '{}' >'{}/log.txt' 2>&1", dir.string(),
      ZANDREL_FIXTURES, dir.string(), dir.string());
  // Reached, for example, when the interpreter or the jsonschema package is not installed; the
  // text of log.txt then tells the reason in the failed comparison.
  if (std::system(command.c_str()) != 0) return "validator failed: " + sarif_read(dir / "log.txt");
  const std::string result = sarif_read(dir / "result.txt");
  // The error details follow the result lines only when a log is invalid. With valid logs the
  // answer is exactly the "ok" lines, which the tests compare as a whole.
  if (result.find(" invalid") != std::string::npos) return result + sarif_read(dir / "log.txt");
  return result;
}

// A finding as the run fills it.
ReportFinding sarif_finding(std::string path, std::string_view rule, LintLevel level, std::optional<ide::Range> range,
                            SuppressionState suppression = SuppressionState::none()) {
  ReportFinding f;
  // The path is read for the message and the display path before it is moved away, so these three
  // statements have to stay in this order.
  f.message = fmt::format("{} at {}", rule, path);
  f.display_path = "/p/" + path;
  f.report_path = std::move(path);
  f.rule = rule;
  f.level = level;
  f.range = range;
  f.suppression = std::move(suppression);
  // Fixed values, the same for every finding, so that expected results can be written out in full.
  f.fingerprint = "0123456789abcdef:1";
  f.context_fingerprint = "fedcba9876543210";
  return f;
}

std::string sarif_log_text(std::span<const ReportFinding> findings, bool complete = true) {
  // The root "/p" matches the "/p/" that sarif_finding puts in front of its display paths.
  return lint_cmd::sarif_text(findings, "/p", complete);
}

TEST(LintSarif, RegionCountsFromOneIn32Bits) {
  EXPECT_EQ(json::value(sarif_region(sarif_range(0, 4, 0, 9))),
            json::parse(R"({"endColumn": 10, "endLine": 1, "startColumn": 5, "startLine": 1})"));
  EXPECT_EQ(json::value(sarif_region(sarif_range(4294967295U, 7, 4294967294U, 4294967295U))),
            json::parse(R"({"endColumn": 0, "endLine": 4294967295, "startColumn": 8, "startLine": 0})"));
}

TEST(LintSarif, ArtifactLocationsEncodeBytesOrUseFileUrls) {
  struct Case {
    std::string_view path;
    bool absolute;
    std::string_view want;
  };
  const Case cases[] = {
      {"src/my file.sv", false, R"({"uri": "src/my%20file.sv", "uriBaseId": "%SRCROOT%"})"},
      {"tb/\xC3\xA9t\xC3\xA9.sv", false, R"({"uri": "tb/%C3%A9t%C3%A9.sv", "uriBaseId": "%SRCROOT%"})"},
      {"c:x.sv", false, R"({"uri": "c%3Ax.sv", "uriBaseId": "%SRCROOT%"})"},
      {"a-b.c/_~1", false, R"({"uri": "a-b.c/_~1", "uriBaseId": "%SRCROOT%"})"},
      {"tb/100%#?.sv", false, R"({"uri": "tb/100%25%23%3F.sv", "uriBaseId": "%SRCROOT%"})"},
      // Absolute: the file URL, whatever the text would look like relative.
      {"/work/vendor ip/x.sv", true, R"({"uri": "file:///work/vendor%20ip/x.sv"})"},
      {"//server/share/x.sv", true, R"({"uri": "file://server/share/x.sv"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    // Both sides are compared as JSON values, so the order of keys in the expected text does not
    // matter.
    EXPECT_EQ(json::value(sarif_artifact_location(c.path, c.absolute)), json::parse(c.want));
  }
}

TEST(LintSarif, ResultsKeepEveryFindingWithItsState) {
  std::vector<ReportFinding> findings;
  // Together the four findings cover the four levels. Hint and Info both have to come out as
  // "note", because SARIF has no finer level below a warning.
  findings.push_back(sarif_finding("tb/bus_env.sv", "naming-case", LintLevel::Hint, std::nullopt));
  findings.push_back(sarif_finding("tb/bus_item.svh", "factory-incompatible-constructor", LintLevel::Info,
                                   sarif_range(13, 11, 13, 14), SuppressionState::in_source("")));
  // The last field of each entry says whether the file lies outside the root. It selects between a
  // relative URI with a base and a file URL.
  findings.back().related = {{"tb/bus_item.svh", sarif_range(5, 2, 5, 28), "registered with `uvm_object_utils", false},
                             {"/work/vendor/apb.sv", sarif_range(0, 0, 0, 3), "second", true},
                             {"//server/share/x.sv", sarif_range(1, 0, 1, 1), "third", true}};
  // Here the report path is itself absolute. It needs outside_root, set next, to be written as a
  // file URL.
  findings.push_back(sarif_finding("/elsewhere/gen.sv", "waiver-unknown-id", LintLevel::Error,
                                   sarif_range(2, 0, 2, 5), SuppressionState::baseline()));
  findings.back().outside_root = true;
  findings.back().related = {{"tb/a.sv", sarif_range(0, 0, 0, 1), "only", false}};
  findings.push_back(sarif_finding("tb/a.sv", "no-such-rule", LintLevel::Warning, sarif_range(0, 0, 0, 1),
                                   SuppressionState::in_source("the monitor samples on both edges")));

  const std::span<const rules::RuleMeta> rules = rules::registry_meta();
  const json::array results = sarif_results(findings, rules);
  // Fatal, because the checks below index into the results.
  ASSERT_EQ(results.size(), findings.size());
  // Gives the place of a rule in the registry, or -1. A result's ruleIndex must be this place, as
  // SARIF reads it as an index into the driver's list of rules.
  const auto index_of = [&](std::string_view id) {
    for (std::size_t i = 0; i < rules.size(); ++i)
      if (rules[i].id == id) return static_cast<std::int64_t>(i);
    return std::int64_t{-1};
  };

  // No range: a location without region; no related locations: no key.
  EXPECT_EQ(results[0], json::parse(fmt::format(R"({{
      "level": "note",
      "locations": [{{"physicalLocation": {{"artifactLocation": {{"uri": "tb/bus_env.sv", "uriBaseId": "%SRCROOT%"}}}}}}],
      "message": {{"text": "naming-case at tb/bus_env.sv"}},
      "partialFingerprints": {{"zandrelLint/v1": "0123456789abcdef:1", "zandrelLintContext/v1": "fedcba9876543210"}},
      "ruleId": "naming-case",
      "ruleIndex": {}}})",
                                                index_of("naming-case"))));
  // Three related locations numbered from 0, the outside ones as file URLs;
  // a waiver with an empty reason still justifies.
  const json::object& waived = results[1].as_object();
  EXPECT_EQ(waived.at("level"), "note");
  EXPECT_EQ(waived.at("ruleIndex"), index_of("factory-incompatible-constructor"));
  EXPECT_EQ(waived.at("suppressions"), json::parse(R"([{"justification": "", "kind": "inSource"}])"));
  EXPECT_EQ(waived.at("relatedLocations"), json::parse(R"([
      {"id": 0, "message": {"text": "registered with `uvm_object_utils"},
       "physicalLocation": {"artifactLocation": {"uri": "tb/bus_item.svh", "uriBaseId": "%SRCROOT%"},
                            "region": {"endColumn": 29, "endLine": 6, "startColumn": 3, "startLine": 6}}},
      {"id": 1, "message": {"text": "second"},
       "physicalLocation": {"artifactLocation": {"uri": "file:///work/vendor/apb.sv"},
                            "region": {"endColumn": 4, "endLine": 1, "startColumn": 1, "startLine": 1}}},
      {"id": 2, "message": {"text": "third"},
       "physicalLocation": {"artifactLocation": {"uri": "file://server/share/x.sv"},
                            "region": {"endColumn": 2, "endLine": 2, "startColumn": 1, "startLine": 2}}}])"));
  // Outside the root: the file URL; the next finding's ids restart at 0.
  const json::object& baselined = results[2].as_object();
  EXPECT_EQ(baselined.at("level"), "error");
  EXPECT_EQ(baselined.at("locations").at(0).at("physicalLocation").at("artifactLocation"),
            json::parse(R"({"uri": "file:///elsewhere/gen.sv"})"));
  EXPECT_EQ(baselined.at("relatedLocations").at(0).at("id"), 0);
  EXPECT_EQ(baselined.at("suppressions"),
            json::parse(R"([{"justification": "listed in the lint baseline", "kind": "external"}])"));
  // A rule the registry does not know still gives a result, without index.
  const json::object& unknown = results[3].as_object();
  EXPECT_EQ(unknown.at("level"), "warning");
  EXPECT_EQ(unknown.at("ruleId"), "no-such-rule");
  EXPECT_FALSE(unknown.contains("ruleIndex"));
  EXPECT_FALSE(results[0].as_object().contains("suppressions"));

  // Printed keys come in byte order at every level.
  const std::string text = reports::sorted_text(results[1]);
  std::vector<std::size_t> at;
  for (std::string_view key : {"\"level\"", "\"locations\"", "\"message\"", "\"partialFingerprints\"",
                               "\"relatedLocations\"", "\"ruleId\"", "\"ruleIndex\"", "\"suppressions\""})
    at.push_back(text.find(key));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << text;
  // Needed beside the order check: a missing key gives npos, the largest value, and at the end of
  // the list it would still count as sorted.
  EXPECT_EQ(std::count(at.begin(), at.end(), std::string::npos), 0);

  // Each finding shape in a whole log is valid SARIF; the one form the
  // schema refuses, a null region, shows that the check can fail.
  json::object broken = write_sarif(std::span(findings).first(1), "file:///p/", true, "0.9.1");
  broken["runs"].as_array()[0].as_object()["results"].as_array()[0].as_object()["locations"].as_array()[0]
      .as_object()["physicalLocation"].as_object()["region"] = nullptr;
  // The second log has no findings and an unsuccessful run, so the empty shape is validated too.
  const std::string checked = sarif_validate({{"findings", sarif_log_text(findings)},
                                              {"incomplete", sarif_log_text({}, false)},
                                              {"null-region", reports::sorted_text(broken)}});
  // Compares only the beginning, since the expected failure of the third log adds the validator's
  // messages behind the three lines.
  EXPECT_TRUE(checked.starts_with("findings ok\nincomplete ok\nnull-region invalid\n")) << checked;
  // The validator prints the path to the error as a Python list. Ending in 'region' shows that the
  // log was refused for the null region and not for something else.
  EXPECT_NE(checked.find("'physicalLocation', 'region']"), std::string::npos) << checked;
}

// Build-file problems ride on the invocation as tool execution
// notifications: level by whether an input went unread, the build file
// located like a finding's file, and the log stays valid SARIF.
TEST(LintSarif, BuildProblemsAreToolExecutionNotifications) {
  // The fields are the path, whether it is outside the root, the line, the message, and whether an
  // input went unread. The last one makes the level "error" instead of "warning". The line counts
  // from one already and is passed on as it is: 8 stays 8.
  const std::vector<ToolNotification> notes = {
      {".zandrel/default.build", false, 8, "Argument file not found: /p/lists/extra.f", true},
      {"/elsewhere/common.f", true, 3, "Unknown directive +zandrel_incdri (see docs/build-files.md)", false},
  };
  const json::value log = json::parse(lint_cmd::sarif_text({}, "/p", true, notes));
  // The raw string has the delimiter "json" because the last message ends in )" and would close a
  // plain R"( literal early. A notification's region holds just the start line, as no column is
  // known.
  EXPECT_EQ(log.at("runs").at(0).at("invocations"), json::parse(R"json([{
    "executionSuccessful": true,
    "toolExecutionNotifications": [
      {"level": "error",
       "locations": [{"physicalLocation": {
         "artifactLocation": {"uri": ".zandrel/default.build", "uriBaseId": "%SRCROOT%"},
         "region": {"startLine": 8}}}],
       "message": {"text": "Argument file not found: /p/lists/extra.f"}},
      {"level": "warning",
       "locations": [{"physicalLocation": {"artifactLocation": {"uri": "file:///elsewhere/common.f"},
                                           "region": {"startLine": 3}}}],
       "message": {"text": "Unknown directive +zandrel_incdri (see docs/build-files.md)"}}]}])json"));
  // The same notes with an unsuccessful run, so the schema check also covers a log that has both.
  EXPECT_EQ(sarif_validate({{"notifications", lint_cmd::sarif_text({}, "/p", false, notes)}}), "notifications ok\n");
}

TEST(LintSarif, RuleDescriptorsForTheWholeRegistry) {
  const std::span<const rules::RuleMeta> registry = rules::registry_meta();
  const json::array descriptors = sarif_rules(registry);
  // Fatal, since the loop reads the descriptor at each registry index. The loop also fixes that
  // descriptors keep the registry's order, on which ruleIndex depends.
  ASSERT_EQ(descriptors.size(), rules::kRuleCount);
  for (std::size_t i = 0; i < registry.size(); ++i) {
    SCOPED_TRACE(std::string(registry[i].id));
    const json::object& d = descriptors[i].as_object();
    EXPECT_EQ(d.at("id"), json::value(registry[i].id));
    EXPECT_EQ(d.at("name"), json::value(registry[i].id));
    EXPECT_EQ(d.at("shortDescription").at("text"), json::value(registry[i].summary));
    EXPECT_EQ(d.at("fullDescription").at("text"), json::value(registry[i].rationale));
    // Each ruleset and each style-guide reference gives one tag, the rulesets first, as the exact
    // list ["recommended", "LNG-10"] below shows.
    EXPECT_EQ(d.at("properties").at("tags").as_array().size(), registry[i].rulesets.size() + registry[i].guide.size());
    // The eight members are id, name, shortDescription, fullDescription, help, helpUri,
    // defaultConfiguration and properties. A member added to the descriptor has to be counted
    // here.
    EXPECT_EQ(d.size(), 8u);
  }
  // Returns a reference into descriptors, so there is nothing to return for an unknown id; the
  // exception ends the test as failed.
  const auto descriptor = [&](std::string_view id) -> const json::object& {
    for (const json::value& d : descriptors)
      if (d.at("id").as_string() == id) return d.as_object();
    throw std::runtime_error("no descriptor");
  };
  const json::object& randomize = descriptor("randomize-result-discarded");
  const rules::RuleMeta& meta = *rules::find_rule("randomize-result-discarded");
  const std::string help_uri = std::string(lint_cmd::kDocsBase) + "randomize-result-discarded.md";
  EXPECT_EQ(randomize.at("properties").at("tags"), json::parse(R"(["recommended", "LNG-10"])"));
  EXPECT_EQ(randomize.at("helpUri"), json::value(help_uri));
  EXPECT_EQ(randomize.at("defaultConfiguration"), json::parse(R"({"level": "warning"})"));
  // The Markdown form adds bold type and the link to the documentation; the plain text has just
  // the summary and the rationale with an empty line between.
  EXPECT_EQ(randomize.at("help").at("markdown").as_string(),
            fmt::format("**{}**\n\n{}\n\n[Rule documentation]({})", meta.summary, meta.rationale, help_uri));
  EXPECT_EQ(randomize.at("help").at("text").as_string(), fmt::format("{}\n\n{}", meta.summary, meta.rationale));

  // A rule whose default level is off.
  rules::RuleMeta off = meta;
  // Works on a copy of the metadata, so the registry stays as it is. Off maps to SARIF's "none",
  // and with no guide references the ruleset is the one tag left.
  off.default_level = LintLevel::Off;
  off.guide = {};
  // Kept as an object of its own, because the array it is taken from is a temporary that ends with
  // this statement.
  const json::object quiet = sarif_rules(std::span(&off, 1)).at(0).as_object();
  EXPECT_EQ(quiet.at("defaultConfiguration"), json::parse(R"({"level": "none"})"));
  EXPECT_EQ(quiet.at("properties").at("tags"), json::parse(R"(["recommended"])"));
}

TEST(LintSarif, LogAroundTheRun) {
  // Parsed back from the printed text, so the checks apply to what a reader of the file gets and
  // not to the value before printing.
  const json::value log = json::parse(sarif_log_text({}, false));
  const json::object& run = log.at("runs").at(0).as_object();
  EXPECT_EQ(log.at("version"), "2.1.0");
  EXPECT_EQ(log.at("$schema"), json::value(lint_cmd::kSarifSchema));
  EXPECT_TRUE(std::string_view(lint_cmd::kSarifSchema).ends_with("/sarif-2.1.0.json"));
  EXPECT_EQ(log.at("runs").as_array().size(), 1u);
  // Tells readers how columns are counted. It matters on lines with characters beyond U+FFFF,
  // which take two units in UTF-16.
  EXPECT_EQ(run.at("columnKind"), "utf16CodeUnits");
  EXPECT_EQ(run.at("invocations"), json::parse(R"([{"executionSuccessful": false}])"));
  EXPECT_EQ(run.at("originalUriBaseIds"), json::parse(R"({"%SRCROOT%": {"uri": "file:///p/"}})"));
  // Without findings the key stays, with an empty array, and is not left out.
  EXPECT_EQ(run.at("results"), json::array());
  const json::object& driver = run.at("tool").at("driver").as_object();
  EXPECT_EQ(driver.at("name"), "Zandrel Lint");
  // Written out as literals, so these two lines have to be changed along with the tool's version.
  EXPECT_EQ(driver.at("version"), "0.9.1");
  EXPECT_EQ(driver.at("semanticVersion"), "0.9.1");
  EXPECT_EQ(driver.at("informationUri"), json::value(lint_cmd::kInformationUri));
  // The whole registry is listed even though this run has no results, so the list does not depend
  // on which rules reported something.
  EXPECT_EQ(driver.at("rules").as_array().size(), rules::kRuleCount);

  // One "/" after the folder, also when the folder's URL has one already.
  for (std::string_view folder : {"/p", "/p/", "/work/my proj"}) {
    SCOPED_TRACE(std::string(folder));
    const json::value base = json::parse(lint_cmd::sarif_text({}, folder, true));
    const std::string uri(base.at("runs").at(0).at("originalUriBaseIds").at("%SRCROOT%").at("uri").as_string());
    // Exactly one slash: with none, relative URIs would resolve beside the folder instead of
    // inside it.
    EXPECT_TRUE(uri.ends_with("/") && !uri.ends_with("//")) << uri;
    EXPECT_EQ(base.at("runs").at(0).at("invocations").at(0).at("executionSuccessful"), true);
  }
  // Sorted keys, two-space indentation, one line feed at the end.
  const std::string text = sarif_log_text({});
  // "$" comes before all letters in byte order, which puts $schema first.
  EXPECT_TRUE(text.starts_with("{\n  \"$schema\": ")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("}\n") && !text.ends_with("\n\n"));
}

// ---- Through the command ---------------------------------------------------------------------

using SarifRun = check::CheckRun;

SarifRun sarif_run(const std::vector<std::string>& args) {
  // Runs the command inside the test process and collects its exit code, output and error text, so
  // no built program has to be found.
  return check::capture_console([&](const check::Console& console) { return lint_cmd::lint_main(args, console); });
}

// The bus testbench of the lint fixtures with its stand-in UVM library, as
// a project folder of its own.
fs::path sarif_testbench(const std::string& name) {
  const fs::path dir = sarif_temp(name);
  fs::copy(fs::path(ZANDREL_FIXTURES) / "lint" / "tb", dir / "tb", fs::copy_options::recursive);
  fs::copy(fs::path(ZANDREL_FIXTURES) / "lint" / "uvm", dir / "uvm", fs::copy_options::recursive);
  // The sources are compiled in this order: the UVM package comes before the bus package that uses
  // it, and the top module comes last.
  sarif_write(dir / ".zandrel" / "default.build",
              "+incdir+uvm\n+incdir+tb\nuvm/uvm_pkg.sv\ntb/bus_if.sv\ntb/bus_pkg.sv\ntb/tb_top.sv\n");
  // Besides the recommended set, two rules are given a level by name. The tests below provoke both
  // of them with their edits.
  sarif_write(dir / ".zandrel" / "lint.json",
              R"({"rulesets": ["recommended"], "rules": {"uvm-class-not-registered": "warning",
                  "component-created-with-new": "warning"}})");
  return dir;
}

void sarif_edit(const fs::path& path, std::string_view from, std::string_view to) {
  std::string text = sarif_read(path);
  const std::size_t at = text.find(from);
  // Stops the helper if the text is gone from the fixture; without it, replace would throw on
  // npos. An assertion like this needs a function that returns void, and it ends the helper alone,
  // not the test that called it.
  ASSERT_NE(at, std::string::npos) << path << ": " << from;
  // Changes the first occurrence only, so the text to find should be long enough to name one
  // place.
  text.replace(at, from.size(), to);
  sarif_write(path, text);
}

TEST(LintSarifCommand, FormatAndFileGetTheSameBytes) {
  const fs::path dir = sarif_testbench("both");
  // Without this macro the monitor class is no longer registered with the factory, which gives the
  // single finding expected below.
  sarif_edit(dir / "tb" / "bus_monitor.svh", "`uvm_component_utils(bus_monitor)", "");
  // Neither "out" nor "deep" exists yet, so the command has to make the folders itself.
  const fs::path out = dir / "out" / "deep" / "x.sarif";
  const SarifRun run = sarif_run({dir.string(), "--format", "sarif", "--output-sarif", out.string()});
  EXPECT_EQ(run.code, 1) << run.err;
  // The stand-in UVM library leaves the testbench with compile errors,
  // printed before the summary.
  EXPECT_NE(run.err.find("\nzandrel lint: 1 finding(s)"), std::string::npos) << run.err;
  EXPECT_EQ(sarif_read(out), run.out);
  EXPECT_EQ(json::parse(run.out).at("runs").at(0).at("results").as_array().size(), 1u);
  // Beside another format the file is written in place, replacing it whole.
  sarif_write(out, std::string(100000, 'x'));
  // No format is given, so the text report goes to the console while the SARIF file is still
  // written.
  const SarifRun text = sarif_run({dir.string(), "--output-sarif", out.string()});
  EXPECT_EQ(text.code, 1);
  EXPECT_TRUE(text.out.find("[uvm-class-not-registered/FAC-2]") != std::string::npos) << text.out;
  EXPECT_EQ(sarif_read(out), run.out);
}

TEST(LintSarifCommand, UnwritableSarifFileEndsTheRunWithoutSummary) {
  const fs::path dir = sarif_testbench("unwritable");
  sarif_write(dir / "plain", "a regular file\n");
  // The target's parent is a regular file, so the file can't be made there whatever rights the
  // user has; a read-only folder would not stop root.
  const std::string target = (dir / "plain" / "x.sarif").string();
  const SarifRun run = sarif_run({dir.string(), "--format", "json", "--output-sarif", target});
  EXPECT_EQ(run.code, 3);
  // The last line, after the compile errors, and no summary.
  const std::size_t last = run.err.rfind('\n', run.err.size() - 2);
  // The error text ends with a line feed, so the search for the one before it starts at size() -
  // 2. Were there just one line, rfind would give npos, and npos + 1 is 0, the start of the text.
  // The system's reason after the colon is not compared.
  EXPECT_TRUE(run.err.substr(last + 1).starts_with(fmt::format("lint: cannot write {}: ", target))) << run.err;
  EXPECT_EQ(run.err.find("zandrel lint:"), std::string::npos) << run.err;
  // The report itself was written before.
  EXPECT_EQ(json::parse(run.out).at("complete"), true);
}

// A waived finding, a baselined one and one with a related location: the
// log validates, every index names its own rule and every relative URI is a
// file of the project.
TEST(LintSarifCommand, TestbenchLogWithWaiverBaselineAndRelatedLocation) {
  const fs::path dir = sarif_testbench("realistic");
  sarif_edit(dir / "tb" / "bus_monitor.svh", "`uvm_component_utils(bus_monitor)", "");
  const fs::path baseline = dir / "lint" / "baseline.json";
  // The baseline is taken before the two edits below, so it lists the unregistered monitor and
  // nothing they cause. Writing it still ends with 1, as the finding is there.
  const SarifRun first = sarif_run({dir.string(), "--write-baseline", baseline.string()});
  ASSERT_EQ(first.code, 1) << first.err;
  // Without its default value the constructor can't be called the way the factory does it, which
  // gives the finding that stays active.
  sarif_edit(dir / "tb" / "bus_item.svh", "function new(string name = \"bus_item\");", "function new(string name);");
  // The replacement creates the monitor with new and puts the waiver on the line above, so this
  // finding ends up as "inSource".
  sarif_edit(dir / "tb" / "bus_agent.svh", "monitor = bus_monitor::type_id::create(\"monitor\", this);",
             "// FAC-1 waived: the monitor is never replaced by a factory override\n"
             "    monitor = new(\"monitor\", this);");

  const SarifRun run = sarif_run({dir.string(), "--format", "sarif", "--baseline", baseline.string()});
  // One finding is neither waived nor in the baseline, and that is enough for exit code 1.
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(sarif_validate({{"testbench", run.out}}), "testbench ok\n");

  const json::value log = json::parse(run.out);
  const json::array& rules = log.at("runs").at(0).at("tool").at("driver").at("rules").as_array();
  const json::array& results = log.at("runs").at(0).at("results").as_array();
  std::vector<std::string> kinds;
  bool related = false;
  // A std::function rather than auto, so that the lambda can call itself by name for nested
  // objects and arrays.
  const std::function<void(const json::value&)> check_uris = [&](const json::value& value) {
    if (const json::object* object = value.if_object()) {
      // An object with uriBaseId is a relative file location. Its URI is joined to the project
      // folder as it stands, which works because these file names hold nothing that gets
      // percent-encoded.
      if (const json::value* base = object->if_contains("uriBaseId")) {
        EXPECT_EQ(*base, "%SRCROOT%");
        EXPECT_TRUE(fs::is_regular_file(dir / std::string(object->at("uri").as_string()))) << object->at("uri");
      }
      for (const auto& member : *object) check_uris(member.value());
    } else if (const json::array* array = value.if_array()) {
      for (const json::value& item : *array) check_uris(item);
    }
  };
  for (const json::value& result : results) {
    const json::object& r = result.as_object();
    ASSERT_TRUE(r.contains("ruleIndex"));
    // Looks the index up in the log's own rules and not in the registry, as a reader of the file
    // would do.
    EXPECT_EQ(rules.at(static_cast<std::size_t>(r.at("ruleIndex").as_int64())).at("id"), r.at("ruleId"));
    // A suppressed finding is entered by its kind of suppression and an active one by its rule ID,
    // so one list of three strings checks both the states and the number of results.
    kinds.push_back(r.contains("suppressions") ? std::string(r.at("suppressions").at(0).at("kind").as_string())
                                               : std::string(r.at("ruleId").as_string()));
    related = related || r.contains("relatedLocations");
    check_uris(result);
  }
  // Sorting makes the comparison independent of the order in which the files are reported.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"external", "factory-incompatible-constructor", "inSource"})) << run.out;
  EXPECT_TRUE(related);
}

}  // namespace
}  // namespace zandrel::lint_out
