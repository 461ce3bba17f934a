/*
 * Turns findings into console lines, and prints a JSON document whose one long array is made while
 * it is written. Both ways collect text in a buffer and hand it to the caller's sink once it
 * reaches a piece; a sink that answers false stops the work, and that false travels back to the
 * caller. For JSON, the skeleton is copied and sorted, then walked down to the hole, where
 * elements are made, sorted, written and dropped in turn. The remaining text goes out in a last
 * call.
 */
#include "server/lint_cmd/lint_out/lint_out.h"

#include <fmt/format.h>

#include <boost/json/value.hpp>

#include "analysis/lint/rules/rules.h"
#include "base/utf8.h"
#include "server/reports/reports.h"

namespace zandrel::lint_out {

namespace {

// The test takes decoded code points, not bytes: a byte from 0x80 to 0x9F inside a longer UTF-8
// sequence is no control character.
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
    // The loop header has no step of its own; the decoded length moves `i` to the start of the
    // next character or past the invalid part.
    i += d.length;
  }
}

// A piece goes to the sink once the text held reaches this size.
constexpr std::size_t kLintOutPiece = 64 * 1024;

// Hands what the writer holds to the sink: always when `all`, else once it
// is a whole piece.
bool lint_out_flush(reports::TextWriter& writer, const ReportSink& sink, bool all) {
  // True means that the caller may go on, not that something was written. The sink is never called
  // with an empty piece.
  if (writer.text().empty() || (!all && writer.text().size() < kLintOutPiece)) return true;
  const std::string piece = writer.drain();
  return sink(piece);
}

// `reports::write_value` with the array at `hole` written from `element`.
bool lint_out_stream_value(reports::TextWriter& writer, const boost::json::value& value,
                           std::span<const std::string_view> hole, std::size_t count,
                           const std::function<boost::json::value(std::size_t)>& element, const ReportSink& sink) {
  // An empty path means that the walk has arrived: `value` is the placeholder and is not read.
  if (hole.empty()) {
    writer.open_array();
    for (std::size_t i = 0; i < count; ++i) {
      boost::json::value made = element(i);
      // The skeleton was sorted before the walk, but this element did not exist then, so it needs
      // its own sort.
      server::sort_json_keys(made);
      writer.element();
      reports::write_value(writer, made);
      // The size is looked at only between elements, so a piece can exceed the limit by what the
      // last element added.
      if (!lint_out_flush(writer, sink, false)) return false;
    }
    writer.close_array();
    return true;
  }
  // Only the containers on the way to the hole are walked here; every other
  // value is written whole.
  if (const boost::json::object* object = value.if_object()) {
    writer.open_object();
    for (const boost::json::key_value_pair& member : *object) {
      const std::string_view key(member.key().data(), member.key().size());
      writer.key(key);
      if (key == hole.front()) {
        // The matched step is dropped from the path. With {"runs", "0", "results"}, "runs" is
        // matched here, "0" in the array branch and "results" here again, after which the path is
        // empty.
        if (!lint_out_stream_value(writer, member.value(), hole.subspan(1), count, element, sink)) return false;
      } else {
        reports::write_value(writer, member.value());
      }
    }
    writer.close_object();
    return true;
  }
  if (const boost::json::array* array = value.if_array()) {
    writer.open_array();
    for (std::size_t i = 0; i < array->size(); ++i) {
      writer.element();
      // Path steps are text, so the position is compared in decimal form: "0" is the first
      // element.
      if (std::to_string(i) == hole.front()) {
        if (!lint_out_stream_value(writer, (*array)[i], hole.subspan(1), count, element, sink)) return false;
      } else {
        reports::write_value(writer, (*array)[i]);
      }
    }
    writer.close_array();
    return true;
  }
  // A scalar ends the walk even if path steps remain; then no element is made.
  reports::write_value(writer, value);
  return true;
}

}  // namespace

bool stream_sorted(const boost::json::value& skeleton, std::span<const std::string_view> hole, std::size_t count,
                   const std::function<boost::json::value(std::size_t)>& element, const ReportSink& sink) {
  boost::json::value sorted = skeleton;
  server::sort_json_keys(sorted);
  reports::TextWriter writer;
  // The final flush runs only after a complete walk, so a refusing sink is not called again.
  return lint_out_stream_value(writer, sorted, hole, count, element, sink) && lint_out_flush(writer, sink, true);
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  lint_out_append_printable(out, text);
  return out;
}

std::string rule_label(const ReportFinding& finding) {
  const rules::RuleMeta* meta = rules::find_rule(finding.rule);
  if (meta == nullptr || meta->guide.empty()) return std::string(finding.rule);
  return fmt::format("{}/{}", finding.rule, meta->guide.front());
}

std::string write_text(std::span<const ReportFinding> findings, bool show_suppressed) {
  std::string out;
  // This sink never refuses, so the result of `stream_text` carries no news and is dropped.
  stream_text(findings, show_suppressed, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

bool stream_text(std::span<const ReportFinding> findings, bool show_suppressed, const ReportSink& sink) {
  std::string out;
  for (const ReportFinding& f : findings) {
    if (!show_suppressed && !f.suppression.active()) continue;
    // The sum is made in 64 bits, so the largest 32-bit line, 4294967295, prints as 4294967296 and
    // does not wrap to 0.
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
    // The check comes after the line feed, so a piece ends at a line's end and no line is split
    // between two pieces.
    if (out.size() >= kLintOutPiece) {
      if (!sink(out)) return false;
      out.clear();
    }
  }
  return out.empty() || sink(out);
}

}  // namespace zandrel::lint_out
