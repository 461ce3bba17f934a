/*
 * Renders lint findings as plain text, one line each, in the order given. Paths, messages and
 * suppression texts are decoded and escaped straight into the shared output string, while
 * positions, levels and rule labels are formatted in between. Nothing is kept between calls.
 */
#include "server/lint_out.h"

#include <fmt/format.h>

#include "analysis/lint/rules/rules.h"
#include "base/utf8.h"

namespace zandrel::lint_out {

namespace {

bool lint_out_is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

void lint_out_append_printable(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Decoded d = utf8::decode_at(text, i);
    if (lint_out_is_control(d.code_point))
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(d.code_point));
    else if (d.code_point == 0xFFFD)
      out += utf8::kReplacement;  // also what an invalid part reads as
    else
      out.append(text.substr(i, d.length));
    // Counts bytes, not characters; the loop ends only if the decoder reports at least 1, even for
    // invalid input.
    i += d.length;
  }
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  // Only a first estimate, since escapes outgrow their source.
  out.reserve(text.size());
  lint_out_append_printable(out, text);
  return out;
}

std::string rule_label(const ReportFinding& finding) {
  const rules::RuleMeta* meta = rules::find_rule(finding.rule);
  // The empty check must precede front().
  if (meta == nullptr || meta->guide.empty()) return std::string(finding.rule);
  return fmt::format("{}/{}", finding.rule, meta->guide.front());
}

std::string write_text(std::span<const ReportFinding> findings, bool show_suppressed) {
  std::string out;
  for (const ReportFinding& f : findings) {
    if (!show_suppressed && !f.suppression.active()) continue;
    // Widened before adding 1, so the largest narrower value cannot wrap to 0.
    const std::uint64_t line = f.range ? std::uint64_t{f.range->start.line} + 1 : 1;
    const std::uint64_t column = f.range ? std::uint64_t{f.range->start.character} + 1 : 1;
    lint_out_append_printable(out, f.display_path);
    fmt::format_to(std::back_inserter(out), ":{}:{}: {}: ", line, column, level_name(f.level));
    lint_out_append_printable(out, f.message);
    fmt::format_to(std::back_inserter(out), " [{}]", rule_label(f));
    switch (f.suppression.kind) {
      case SuppressionState::Kind::None: break;
      case SuppressionState::Kind::InSource:
        out += " (suppressed: ";
        lint_out_append_printable(out, f.suppression.text);
        out += ')';
        break;
      case SuppressionState::Kind::Baseline: out += " (in the baseline)"; break;
    }
    out += '\n';
  }
  return out;
}

}  // namespace zandrel::lint_out
