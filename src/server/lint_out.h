// The lint reports: the finding record that every report writer receives,
// and the writers that turn a run's list of findings into one text.
//
// The list keeps the order in which the run produced the findings (files in
// the order linted, a file's findings in the lint engine's order); every
// writer keeps that order. A writer only formats: it never sorts, filters by
// changed lines or matches a baseline, and it returns the whole report as one
// text that the run writes unchanged.
//
// Two paths travel with each finding: `display_path` is the file store's full
// path and appears only in the text report; `report_path` is relative to the
// project folder with "/" separators when the file lies inside it and is the
// form every other report uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "analysis/ide/ide.h"
#include "analysis/lint/lint.h"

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
// never gets here.
struct ReportRelated {
  std::string report_path;
  ide::Range range;
  std::string message;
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

// The text report: one line per finding,
//   "{display path}:{line}:{column}: {level}: {message} [{label}]{suffix}\n"
// with the range's start counted from 1 (1:1 without a range). Suppressed and
// baselined findings are left out unless `show_suppressed`; then they carry
// " (suppressed: {text})" or " (in the baseline)". Empty for no line.
std::string write_text(std::span<const ReportFinding> findings, bool show_suppressed);

}  // namespace zandrel::lint_out
