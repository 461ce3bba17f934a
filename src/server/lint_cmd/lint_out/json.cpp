// The JSON finding objects of the lint report. Objects are built in any
// order; the report prints them with sorted keys.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "server/lint_cmd/lint_out/lint_out.h"
#include "server/reports/reports.h"

namespace zandrel::lint_out {

namespace {

namespace json = boost::json;

json::object lint_json_position(const span::Position& position) {
  return json::object{{"character", position.character}, {"line", position.line}};
}

json::object lint_json_range(const ide::Range& range) {
  return json::object{{"end", lint_json_position(range.end)}, {"start", lint_json_position(range.start)}};
}

// None leaves the switch by break and ends at the null below, as would a value outside the
// enumerators. Baseline gives a fixed word and doesn't look at `text`.
json::value lint_json_suppressed(const SuppressionState& state) {
  switch (state.kind) {
    case SuppressionState::Kind::None: break;
    case SuppressionState::Kind::InSource: return json::value(state.text);
    case SuppressionState::Kind::Baseline: return json::value("baseline");
  }
  return nullptr;
}

}  // namespace

void related_to_json(std::span<const ReportRelated> related, json::array& out) {
  for (const ReportRelated& r : related)
    out.push_back(json::object{{"message", r.message}, {"path", r.report_path}, {"range", lint_json_range(r.range)}});
}

void finding_to_json(std::span<const ReportFinding> findings, json::array& out) {
  // The array may already hold elements, since this function appends, so the room asked for is the
  // old size plus the new findings.
  out.reserve(out.size() + findings.size());
  for (const ReportFinding& f : findings) out.push_back(finding_object(f));
}

// All ten members are set for every finding: what is absent becomes null or an empty array, so a
// reader can rely on the same keys each time. `display_path`, `outside_root` and
// `context_fingerprint` are not part of this object.
json::object finding_object(const ReportFinding& f) {
  json::object object;
  object["rule"] = f.rule;
  object["subcheck"] = f.subcheck ? json::value(*f.subcheck) : json::value(nullptr);
  object["level"] = reports::level_to_json(f.level);
  object["message"] = f.message;
  object["path"] = f.report_path;
  object["range"] = f.range ? json::value(lint_json_range(*f.range)) : json::value(nullptr);
  json::array contexts;
  // The finding is const and may be written to other reports too, so its contexts are copied, not
  // moved.
  for (const json::value& context : f.contexts) contexts.push_back(context);
  object["contexts"] = std::move(contexts);
  json::array related;
  related_to_json(f.related, related);
  object["related"] = std::move(related);
  object["suppressed"] = lint_json_suppressed(f.suppression);
  object["fingerprint"] = f.fingerprint;
  return object;
}

json::array write_json(std::span<const ReportFinding> findings) {
  json::array out;
  finding_to_json(findings, out);
  return out;
}

}  // namespace zandrel::lint_out
