// The lint reports: the finding record that every report writer receives,
// and the writers that turn a run's list of findings into one text.
//
// The list keeps the order in which the run produced the findings (files in
// the order linted, a file's findings in the lint engine's order); every
// writer keeps that order. A writer only formats: it never sorts, filters by
// changed lines or matches a baseline. The text, JSON and SARIF reports are
// written as a stream (`ReportSink`), one finding after the other, so that a
// run's report takes little memory beside its findings; the other writers
// return the whole report as one text that the run writes unchanged.
//
// Two paths travel with each finding: `display_path` is the file store's full
// path and appears only in the text report; `report_path` is relative to the
// project folder with "/" separators when the file lies inside it and is the
// form every other report uses.
//
// Layout: lint_out.cpp (the record's text report, labels and the console
// escape), ci.cpp (JUnit XML, GitHub annotations and the
// changed-lines test that the run applies with server/lint_cmd/changed.h's map),
// json.cpp (the finding objects of the JSON report),
// sarif.cpp (the SARIF 2.1.0 log).
#ifndef ZANDREL_SERVER_LINT_CMD_LINT_OUT_LINT_OUT_H
#define ZANDREL_SERVER_LINT_CMD_LINT_OUT_LINT_OUT_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/ide.h"
#include "analysis/lint/lint.h"
#include "server/lint_cmd/changed.h"

namespace zandrel::rules {
struct RuleMeta;
}

namespace zandrel::lint_out {

// Where a finding stands with respect to waivers, suppressions and the
// baseline. `text` is set only for `InSource`: the waiver or suppression
// that covered the finding, as the lint engine renders it.
struct SuppressionState {
  enum class Kind : std::uint8_t { None, InSource, Baseline };
  Kind kind = Kind::None;
  std::string text;

  static SuppressionState none() { return {}; }
  static SuppressionState in_source(std::string text) { return {Kind::InSource, std::move(text)}; }
  static SuppressionState baseline() { return {Kind::Baseline, {}}; }
  bool active() const { return kind == Kind::None; }
  friend bool operator==(const SuppressionState&, const SuppressionState&) = default;
};

// A related location in report form: a related location without a range
// never gets here. `outside_root` is set as the finding's is, by the same
// test of the location's own file against the project folder.
struct ReportRelated {
  std::string report_path;
  ide::Range range;
  std::string message;
  bool outside_root = false;
  friend bool operator==(const ReportRelated&, const ReportRelated&) = default;
};

// One finding as the report writers receive it.
struct ReportFinding {
  std::string message;
  std::string display_path;  // the file store's path, unchanged
  std::string report_path;   // relative with "/" inside the project folder, else the full path
  std::vector<ReportRelated> related;
  // One object {before, invocation, nth, root} per compile context that
  // reported this finding, in the order the contexts were linted.
  std::vector<boost::json::value> contexts;
  std::string fingerprint;          // "{16 hex digits}:{occurrence}"
  std::string context_fingerprint;  // 16 hex digits summarising the lines around
  SuppressionState suppression;
  std::string_view rule;  // static: a registry ID, or a text that outlives the report
  std::optional<std::string_view> subcheck;
  std::optional<ide::Range> range;
  bool outside_root = false;
  lint::LintLevel level = lint::LintLevel::Warning;
};

// A problem of the build description that the run met (a list it could not
// read, a template or directive it could not use), reported beside the
// findings: in the SARIF log as a tool execution notification.
struct ToolNotification {
  std::string report_path;  // the build file's, in report form
  bool outside_root = false;
  std::uint32_t line = 1;  // counted from 1
  std::string message;
  bool error = false;  // the problem keeps an input of the build from being read
  friend bool operator==(const ToolNotification&, const ToolNotification&) = default;
};

// "off", "hint", "info", "warning", "error": the one spelling of levels in
// every report.
using lint::level_name;

// The text with every character from U+0000 to U+001F and from U+007F to
// U+009F written as "\u{h}" (lower-case hex, no leading zeros). The text is
// decoded as UTF-8 first: each maximal invalid part becomes one U+FFFD, so a
// stray byte 0x85 is a replacement character, never "\u{85}". Reports and
// console lines pass paths and messages through it.
std::string printable(std::string_view text);

// The label shown in brackets by the text report: "{ID}/{first reference}"
// for a registry rule with style-guide references, else the rule ID.
std::string rule_label(const ReportFinding& finding);

// Where a streamed report goes, piece by piece (each about 64 KiB or less);
// answers false when a piece could not be written, which ends the report.
using ReportSink = std::function<bool(std::string_view)>;

// The pretty text of `skeleton` with every object's keys sorted, exactly as
// `reports::sorted_text` prints it, handed to `sink` in pieces. The array
// `hole` (a value inside `skeleton`, reached through object keys and array
// positions; its own contents are ignored) is written as `count` elements:
// element i is made by `element(i)`, sorted and written, then dropped. False
// when the sink refused a piece.
bool stream_sorted(const boost::json::value& skeleton, std::span<const std::string_view> hole, std::size_t count,
                   const std::function<boost::json::value(std::size_t)>& element, const ReportSink& sink);

// The text report: one line per finding,
//   "{display path}:{line}:{column}: {level}: {message} [{label}]{suffix}\n"
// with the range's start counted from 1 (1:1 without a range). Suppressed and
// baselined findings are left out unless `show_suppressed`; then they carry
// " (suppressed: {text})" or " (in the baseline)". Empty for no line.
std::string write_text(std::span<const ReportFinding> findings, bool show_suppressed);
// The same lines handed to `sink` in pieces; false when it refused one.
bool stream_text(std::span<const ReportFinding> findings, bool show_suppressed, const ReportSink& sink);

// ---- The JSON report's findings (json.cpp) ----

// Appends one object per finding, in order: contexts, fingerprint, level,
// message, path, range ({end, start} of {character, line}, or null),
// related, rule, subcheck (or null), suppressed (null, "baseline" or the
// waiver or suppression text).
void finding_to_json(std::span<const ReportFinding> findings, boost::json::array& out);
// The object of one finding, as `finding_to_json` appends it.
boost::json::object finding_object(const ReportFinding& finding);
// Appends one object {message, path, range} per related location, in order.
void related_to_json(std::span<const ReportRelated> related, boost::json::array& out);
// The finding objects of the findings, in order.
boost::json::array write_json(std::span<const ReportFinding> findings);

// ---- The SARIF 2.1.0 log (sarif.cpp) ----
//
// Every object is built with its keys in any order: the log is printed
// through a sorted copy, so the keys come in byte order at every level.

// The SARIF level of a lint level: "none" for off, "note" for hint and info,
// "warning", "error".
std::string_view sarif_level(lint::LintLevel level);
// {endColumn, endLine, startColumn, startLine}: the range counted from 1 in
// 32-bit arithmetic (the largest value wraps to 0); the end stays exclusive.
boost::json::object sarif_region(const ide::Range& range);
// Absolute: {uri: the path's file URL ("file:///" when it has none)}.
// Otherwise {uri: the path with every byte but ASCII letters, digits, "-",
// ".", "/", "_" and "~" written as "%XX", uriBaseId: "%SRCROOT%"}.
boost::json::object sarif_artifact_location(std::string_view path, bool absolute);
// One rule descriptor per rule, in order: defaultConfiguration,
// fullDescription, help, helpUri, id, name, properties (tags: the rulesets,
// then the style-guide references), shortDescription.
boost::json::array sarif_rules(std::span<const rules::RuleMeta> rules);
// One result per finding, in order, none dropped: level, locations (one,
// without region when the finding has no range), message,
// partialFingerprints, relatedLocations (when there are some), ruleId,
// ruleIndex (the position of the first rule of `rules` with that ID, when
// there is one), suppressions (when the finding is not active).
boost::json::array sarif_results(std::span<const ReportFinding> findings, std::span<const rules::RuleMeta> rules);
// One location per related location, numbered from 0 ("id"), absolute
// exactly when its `outside_root` is set.
boost::json::array sarif_location(std::span<const ReportRelated> related);
// One notification object per build problem, in order: level ("error" or
// "warning"), locations (the build file and the line, as a region's
// startLine), message.
boost::json::array sarif_notifications(std::span<const ToolNotification> notifications);
// The log of a run: "$schema", "version" 2.1.0 and one run with the tool
// driver (every registered rule), the folder URL `base_url` (ending in "/")
// as "%SRCROOT%", "columnKind", whether the analysis was complete (with the
// build problems as "toolExecutionNotifications" when there are some), and
// the results.
boost::json::object write_sarif(std::span<const ReportFinding> findings, std::string_view base_url, bool complete,
                                std::string_view version, std::span<const ToolNotification> notifications = {});
// The same log as sorted pretty text (`stream_sorted`), the results made and
// written one by one; no final line feed. False when the sink refused a piece.
bool stream_sarif(std::span<const ReportFinding> findings, std::string_view base_url, bool complete,
                  std::string_view version, std::span<const ToolNotification> notifications, const ReportSink& sink);

// ---- JUnit XML (ci.cpp) ----

// The compile test case's failure: the number of compile errors plus unread
// build inputs, and its body (the error lines, then "{n} build inputs not
// read" when some were not read).
struct CompileCase {
  std::uint64_t count = 0;
  std::string body;
};

// The text escaped for XML content and attribute values: the five markup
// characters as entities; tab, line feed and carriage return kept; other
// characters below U+0020, U+FFFE and U+FFFF (none of them allowed in XML)
// as "&#xfffd;". Invalid UTF-8 parts become U+FFFD.
std::string xml_escape(std::string_view text);

// The JUnit report: a suite "zandrel" with the cases "compile" and
// "incomplete", then one suite per registry rule with one case per linted
// file (report paths, in the order linted). A rule's case fails when the file
// has active findings of the rule at or above `fail_on` (none: never). The
// compile and incomplete cases fail exactly when their data is given; the
// incomplete body is the compact JSON of the incomplete entries, one a line.
std::string write_junit(std::span<const ReportFinding> findings, std::span<const std::string> linted_files,
                        std::optional<lint::LintLevel> fail_on, const std::optional<CompileCase>& compile,
                        const std::optional<std::string>& incomplete);

// ---- GitHub workflow annotations (ci.cpp) ----

// "%" as "%25", then CR as "%0D" and LF as "%0A".
std::string escape_data(std::string_view text);
// `escape_data`, then ":" as "%3A" and "," as "%2C".
std::string escape_property(std::string_view text);

// One "::{error|warning|notice} file=…,title=…[,line=…]::{message}" line per
// active finding, at most ten per annotation level (hint and info share
// "notice"), then a notice per level on how many more were left out. The file
// is relative to `base_folder` with "/" when the finding's file lies inside
// it, else the report path. Messages are cut to 4000 bytes on a character
// boundary.
std::string write_github(std::span<const ReportFinding> findings, const std::optional<std::string>& base_folder);

// ---- Changed lines ----

// Whether lines `first_line` to `last_line` (from 1) of `file_path` meet a
// changed range. Keys and the path are compared with "\" read as "/" and
// without regard to letter case; the first matching key decides. A file that
// is not in the map has no changed line.
bool in_changed_lines(const changed::ChangedLines& changed, std::string_view file_path, std::uint32_t first_line,
                      std::uint32_t last_line);

}  // namespace zandrel::lint_out

#endif  // ZANDREL_SERVER_LINT_CMD_LINT_OUT_LINT_OUT_H
