// The SARIF 2.1.0 log of a lint run: one run whose tool driver describes
// every registered rule, and one result per reported finding that points at
// its rule by position. Objects are built in any order; the log is printed
// with sorted keys.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "analysis/lint/rules/rules.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/lint_cmd/lint_out/lint_out.h"

namespace zandrel::lint_out {

namespace {

namespace json = boost::json;

// Relative locations name this ID in `uriBaseId`, and `sarif_log` defines it under
// `originalUriBaseIds`. Both must use the same text, or a viewer can't resolve the paths.
constexpr std::string_view kSarifBaseId = "%SRCROOT%";
constexpr std::string_view kSarifBaselineJustification = "listed in the lint baseline";

// The bytes a relative URI keeps as they are: ASCII letters and digits,
// "-", ".", "_", "~" and the "/" between segments.
bool sarif_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// Works byte by byte, so a character of several UTF-8 bytes gives several groups: a space becomes
// %20 and "é" becomes %C3%A9. A "%" in the path becomes %25, so the input must not be encoded
// already.
std::string sarif_percent_encoded(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char ch : path) {
    // Where char is signed, a byte from 0x80 up would be negative, and the shift below would then
    // index outside the hex table.
    const auto c = static_cast<unsigned char>(ch);
    if (sarif_unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

json::object sarif_message(std::string_view text) { return json::object{{"text", text}}; }

json::object sarif_physical_location(json::object artifact, std::optional<json::object> region) {
  json::object out{{"artifactLocation", std::move(artifact)}};
  // Without a range the key is left out altogether; it is not written as null.
  if (region) out["region"] = std::move(*region);
  return out;
}

json::object sarif_rule_descriptor(const rules::RuleMeta& meta) {
  // Made once and used twice, so the link in the markdown help and `helpUri` can't differ.
  const std::string help_uri = lint_cmd::rule_docs_address(meta.id);
  json::array tags;
  for (const rules::Ruleset ruleset : meta.rulesets) tags.emplace_back(rules::ruleset_name(ruleset));
  for (const std::string_view reference : meta.guide) tags.emplace_back(reference);
  return json::object{
      {"defaultConfiguration", json::object{{"level", sarif_level(meta.default_level)}}},
      {"fullDescription", sarif_message(meta.rationale)},
      {"help", json::object{{"markdown", fmt::format("**{}**\n\n{}\n\n[Rule documentation]({})", meta.summary,
                                                     meta.rationale, help_uri)},
                            {"text", fmt::format("{}\n\n{}", meta.summary, meta.rationale)}}},
      {"helpUri", help_uri},
      {"id", meta.id},
      {"name", meta.id},
      {"properties", json::object{{"tags", std::move(tags)}}},
      {"shortDescription", sarif_message(meta.summary)},
  };
}

// Every kind but Baseline is written as "inSource", None included, so the caller must first check
// that the finding is not active.
json::object sarif_suppression(const SuppressionState& state) {
  if (state.kind == SuppressionState::Kind::Baseline)
    return json::object{{"justification", kSarifBaselineJustification}, {"kind", "external"}};
  return json::object{{"justification", state.text}, {"kind", "inSource"}};
}

// `rules` must be the list that the tool driver prints, in the same order, because `ruleIndex` is
// a position in it.
json::object sarif_result(const ReportFinding& finding, std::span<const rules::RuleMeta> rules) {
  std::optional<json::object> region;
  if (finding.range) region = sarif_region(*finding.range);
  json::object location{{"physicalLocation", sarif_physical_location(sarif_artifact_location(
                                                                          finding.report_path, finding.outside_root),
                                                                      std::move(region))}};
  json::object out{
      {"level", sarif_level(finding.level)},
      {"locations", json::array{std::move(location)}},
      {"message", sarif_message(finding.message)},
      {"partialFingerprints", json::object{{"zandrelLint/v1", finding.fingerprint},
                                           {"zandrelLintContext/v1", finding.context_fingerprint}}},
      {"ruleId", finding.rule},
  };
  if (!finding.related.empty()) out["relatedLocations"] = sarif_location(finding.related);
  // The search ends at the first rule with a matching ID. If none matches, the result keeps only
  // its `ruleId` and has no index.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].id != finding.rule) continue;
    out["ruleIndex"] = i;
    break;
  }
  // An active finding gets no `suppressions` key at all, not even an empty array.
  if (!finding.suppression.active()) out["suppressions"] = json::array{sarif_suppression(finding.suppression)};
  return out;
}

}  // namespace

// Hint and Info share one SARIF level, so the log's level alone can't tell them apart.
std::string_view sarif_level(lint::LintLevel level) {
  switch (level) {
    case lint::LintLevel::Off: return "none";
    case lint::LintLevel::Hint:
    case lint::LintLevel::Info: return "note";
    case lint::LintLevel::Warning: return "warning";
    case lint::LintLevel::Error: return "error";
  }
  // Reached only by a value that is none of the enumerators.
  return "none";
}

json::object sarif_region(const ide::Range& range) {
  // Counted from 1 in 32 bits, as the range is: the largest value wraps to 0.
  const auto one_based = [](std::uint32_t value) { return static_cast<std::uint32_t>(value + 1U); };
  return json::object{{"endColumn", one_based(range.end.character)},
                      {"endLine", one_based(range.end.line)},
                      {"startColumn", one_based(range.start.character)},
                      {"startLine", one_based(range.start.line)}};
}

json::object sarif_artifact_location(std::string_view path, bool absolute) {
  // A file URL is complete by itself, so there is no `uriBaseId` that it would be resolved
  // against.
  if (absolute) return json::object{{"uri", ide::file_url(path)}};
  return json::object{{"uri", sarif_percent_encoded(path)}, {"uriBaseId", kSarifBaseId}};
}

json::array sarif_rules(std::span<const rules::RuleMeta> rules) {
  json::array out;
  out.reserve(rules.size());
  // Nothing is skipped or reordered here: a rule's place in this array is the number that results
  // give as `ruleIndex`.
  for (const rules::RuleMeta& meta : rules) out.push_back(sarif_rule_descriptor(meta));
  return out;
}

json::array sarif_location(std::span<const ReportRelated> related) {
  json::array out;
  out.reserve(related.size());
  // The IDs start again from 0 for every finding, so they are unique only within one result.
  for (std::size_t i = 0; i < related.size(); ++i) {
    const ReportRelated& r = related[i];
    out.push_back(json::object{
        {"id", i},
        {"message", sarif_message(r.message)},
        {"physicalLocation", sarif_physical_location(sarif_artifact_location(r.report_path, r.outside_root),
                                                     sarif_region(r.range))},
    });
  }
  return out;
}

json::array sarif_results(std::span<const ReportFinding> findings, std::span<const rules::RuleMeta> rules) {
  json::array out;
  out.reserve(findings.size());
  for (const ReportFinding& finding : findings) out.push_back(sarif_result(finding, rules));
  return out;
}

json::array sarif_notifications(std::span<const ToolNotification> notifications) {
  json::array out;
  out.reserve(notifications.size());
  for (const ToolNotification& n : notifications) {
    // `line` already counts from 1 and goes in unchanged, unlike the lines of a finding, which
    // pass through `sarif_region`. The region has no column.
    json::object location{{"physicalLocation",
                           sarif_physical_location(sarif_artifact_location(n.report_path, n.outside_root),
                                                   json::object{{"startLine", n.line}})}};
    out.push_back(json::object{{"level", n.error ? "error" : "warning"},
                               {"locations", json::array{std::move(location)}},
                               {"message", sarif_message(n.message)}});
  }
  return out;
}

namespace {

// The log with the results left out: the one run's "results" is empty.
json::object sarif_log(std::string_view base_url, bool complete, std::string_view version,
                       std::span<const ToolNotification> notifications) {
  // `write_sarif` and `stream_sarif` take their rules from this same registry call, which keeps
  // each `ruleIndex` in step with the driver's list.
  const std::span<const rules::RuleMeta> rules = rules::registry_meta();
  json::object driver{
      {"informationUri", lint_cmd::kInformationUri},
      {"name", "Zandrel Lint"},
      {"rules", sarif_rules(rules)},
      {"semanticVersion", version},
      {"version", version},
  };
  // This says whether the analysis was complete. Findings, even errors, do not make it false.
  json::object invocation{{"executionSuccessful", complete}};
  if (!notifications.empty()) invocation["toolExecutionNotifications"] = sarif_notifications(notifications);
  // The empty "results" must be present: `stream_sorted` writes the elements in place of this
  // value when it meets the key, and without the key the log would come out with no results and no
  // failure.
  json::object run{
      {"columnKind", "utf16CodeUnits"},
      {"invocations", json::array{std::move(invocation)}},
      {"originalUriBaseIds", json::object{{kSarifBaseId, json::object{{"uri", base_url}}}}},
      {"results", json::array{}},
      {"tool", json::object{{"driver", std::move(driver)}}},
  };
  return json::object{{"$schema", lint_cmd::kSarifSchema}, {"runs", json::array{std::move(run)}}, {"version", "2.1.0"}};
}

}  // namespace

json::object write_sarif(std::span<const ReportFinding> findings, std::string_view base_url, bool complete,
                         std::string_view version, std::span<const ToolNotification> notifications) {
  json::object log = sarif_log(base_url, complete, version, notifications);
  // Follows the shape built by `sarif_log`, one run at position 0, and replaces its empty array.
  // The whole log is then held in memory, which `stream_sarif` avoids.
  log.at("runs").as_array().at(0).as_object()["results"] = sarif_results(findings, rules::registry_meta());
  return log;
}

bool stream_sarif(std::span<const ReportFinding> findings, std::string_view base_url, bool complete,
                  std::string_view version, std::span<const ToolNotification> notifications, const ReportSink& sink) {
  const std::span<const rules::RuleMeta> rules = rules::registry_meta();
  // The path to the placeholder in the skeleton; array positions are given as text, so "0" is the
  // only run.
  constexpr std::string_view kResults[] = {"runs", "0", "results"};
  // The lambda keeps references to the arguments and to `rules`. That holds because
  // `stream_sorted` calls it only before it returns. One result exists at a time.
  return stream_sorted(
      sarif_log(base_url, complete, version, notifications), kResults, findings.size(),
      [&](std::size_t i) { return json::value(sarif_result(findings[i], rules)); }, sink);
}

}  // namespace zandrel::lint_out
