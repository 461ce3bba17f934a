// JSON forms of a file's compile contexts: the page of the context list, the
// context report of one file with the explanation of its effective context.
// Every key of these records is written, absent values as null. Keys are
// inserted in the record's order, the order of the check command's text; the
// request job sorts them before it answers.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/context/context.h"
#include "analysis/select.h"
#include "server/reports/reports.h"

namespace zandrel::reports {

namespace json = boost::json;

namespace {

// A missing location becomes a bare null, not an object with null members, so a reader tests the
// whole value once before it takes uri or line from it.
json::value contexts_location(const std::optional<context::LineLocation>& at) {
  if (!at) return nullptr;
  return json::object{{"uri", at->uri}, {"line", at->line}};
}

// Presence decides, not content: an empty string that is present stays "" and only an absent text
// turns into null.
json::value contexts_optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return json::value(*text);
}

// The three parts are told apart by position alone, so their order is part of the format. With
// root "top.sv", some key K and nth 0 the result is ["top.sv", K, 0]; with nothing saved it is
// null rather than an empty array.
json::value contexts_unavailable(const std::optional<select::UnavailableContext>& saved) {
  if (!saved) return nullptr;
  return json::array{json::value(saved->root), json::value(saved->invocation_key), json::value(saved->nth)};
}

// Runs write over the list in order and keeps duplicates; an empty list gives [], not null. The
// callable is used once per element, so it is called as an lvalue and not forwarded. It may return
// an object, an array or a value, since push_back converts each of them.
template <class T, class Write>
json::array contexts_array(const std::vector<T>& list, Write&& write) {
  json::array out;
  out.reserve(list.size());
  for (const T& element : list) out.push_back(write(element));
  return out;
}

// Returns one null for the whole summary when there is none, so a reader must check this member
// before it looks at mode or defines.
json::value contexts_invocation(const std::optional<context::InvocationSummary>& summary) {
  if (!summary) return nullptr;
  const context::InvocationSummary& s = *summary;
  json::object out;
  out["index"] = s.index;
  out["mode"] = s.mode;
  out["auto"] = s.auto_configured;
  out["top_files"] = s.top_files;
  // A define is a pair of name and value, where null marks a define without a value: WIDTH with
  // the text 8 gives ["WIDTH", "8"], a bare DEBUG gives ["DEBUG", null]. An empty but present
  // value stays "" and so remains distinct from the bare form.
  out["defines"] = contexts_array(s.defines, [](const project::Define& d) {
    return json::array{json::value(d.name), contexts_optional_text(d.value)};
  });
  // The total is copied from the summary and not taken from the array above, so the two may
  // differ; a reader must not use the array's length as the total. The same holds for
  // incdirs_total.
  out["defines_total"] = s.defines_total;
  out["undefines"] = contexts_array(s.undefines, [](const std::string& u) { return json::value(u); });
  out["incdirs"] = contexts_array(s.incdirs, [](const std::string& d) { return json::value(d); });
  out["incdirs_total"] = s.incdirs_total;
  out["lib_dirs"] = s.lib_dirs;
  out["lib_files"] = s.lib_files;
  return out;
}

// Describes one state of a macro; contexts_macro collects these under "seen" in the order the
// usage holds them.
json::object contexts_macro_state(const context::MacroState& state) {
  json::object out;
  out["defined"] = state.defined;
  out["at"] = contexts_location(state.at);
  out["command_line"] = state.command_line;
  // Written only when true, so a reader has to take a missing key as false.
  if (state.predefined) out["predefined"] = true;
  out["params"] = contexts_optional_text(state.params);
  out["value"] = state.value;
  out["count"] = state.count;
  return out;
}

json::object contexts_macro(const context::MacroUsage& macro) {
  json::object out;
  out["name"] = macro.name;
  out["used"] = macro.used;
  out["tested"] = macro.tested;
  out["undefined"] = macro.undefined;
  out["seen"] = contexts_array(macro.seen, contexts_macro_state);
  out["states_cut"] = macro.states_cut;
  return out;
}

// Whether the include was resolved and whether it was entered are separate members, and neither is
// derived from the other here. A null resolved says that the record holds no resolved text.
json::object contexts_include(const context::IncludeStep& step) {
  json::object out;
  out["line"] = step.line;
  out["text"] = step.text;
  out["resolved"] = contexts_optional_text(step.resolved);
  out["entered"] = step.entered;
  // The test is on the presence of the step, not on its value, so a step of 0 is written as 0 and
  // not as null.
  out["step"] = step.step ? json::value(*step.step) : json::value(nullptr);
  out["incdir"] = step.incdir ? json::value(json::array{json::value(step.incdir->first), json::value(step.incdir->second)})
                              : json::value(nullptr);
  out["shadowed"] = contexts_array(step.shadowed, [](const std::string& uri) { return json::value(uri); });
  return out;
}

json::object contexts_duplicate(const context::Duplicate& duplicate) {
  json::object out;
  out["kind"] = duplicate.kind;
  out["name"] = duplicate.name;
  out["here"] = contexts_location(duplicate.here);
  // Each location is turned into an optional that holds a value, so this array has no null
  // entries, unlike "here" and "default", which can be null.
  out["others"] = contexts_array(duplicate.others, [](const context::LineLocation& at) { return contexts_location(at); });
  out["others_total"] = duplicate.others_total;
  out["default"] = contexts_location(duplicate.default_location);
  out["rule"] = duplicate.rule;
  return out;
}

// Puts together what the helpers above build. A detail can exist while its invocation is null, so
// the one does not imply the other.
json::object contexts_detail(const context::ContextDetail& detail) {
  json::object out;
  out["invocation"] = contexts_invocation(detail.invocation);
  out["macros"] = contexts_array(detail.macros, contexts_macro);
  out["macros_total"] = detail.macros_total;
  out["includes"] = contexts_array(detail.includes, contexts_include);
  out["includes_total"] = detail.includes_total;
  out["probes_cut"] = detail.probes_cut;
  out["inactive_lines"] = detail.inactive_lines;
  out["duplicates"] = contexts_array(detail.duplicates, contexts_duplicate);
  out["duplicates_cut"] = detail.duplicates_cut;
  // Pairs keep the order of the list and would keep a repeated name, which an object keyed by name
  // would merge. A name X counted 3 times gives ["X", 3].
  out["problem_counts"] = contexts_array(detail.problem_counts, [](const std::pair<std::string, std::uint64_t>& c) {
    return json::array{json::value(c.first), json::value(c.second)};
  });
  out["problems_capped"] = detail.problems_capped;
  out["preprocessing"] = contexts_array(detail.preprocessing, [](const context::PreprocessingProblem& p) {
    return json::object{{"code", p.code}, {"line", p.line}, {"message", p.message}};
  });
  return out;
}

// One unit in the report of a file.
json::object contexts_report_entry(const context::ContextEntry& entry) {
  json::object out;
  out["invocation"] = entry.invocation;
  out["mode"] = entry.mode;
  out["root_role"] = entry.root_role;
  out["root"] = entry.root;
  // Both numbers of the pair are present or the whole member is null; there is no half-filled
  // form. Both arms are made json::value so that the conditional has a single type.
  out["order"] = entry.order ? json::value(json::array{json::value(entry.order->first), json::value(entry.order->second)})
                             : json::value(nullptr);
  out["is_root"] = entry.is_root;
  out["ordinal"] = entry.ordinal;
  out["chosen"] = entry.chosen;
  out["chain"] = contexts_array(entry.chain, [](const context::LineLocation& at) { return contexts_location(at); });
  out["chain_cut"] = entry.chain_cut;
  return out;
}

// One unit on a page of the context list.
json::object contexts_page_entry(const select::ContextItem& item) {
  json::object out;
  out["root"] = item.root;
  out["invocation_key"] = item.invocation_key;
  out["nth"] = item.nth;
  out["before"] = contexts_optional_text(item.before);
  out["ordinal"] = item.ordinal;
  out["invocation"] = item.invocation;
  out["mode"] = item.mode;
  out["root_role"] = item.root_role;
  // The item's includer is repacked as a LineLocation so that contexts_location gives it the same
  // uri and line shape as the other locations.
  out["includer"] = item.includer ? contexts_location(context::LineLocation{item.includer->uri, item.includer->line})
                                  : json::value(nullptr);
  out["chosen"] = item.chosen;
  return out;
}

// Uses the writer of the list items, so the chosen and default entries of a page have the same
// keys as the entries in "items".
json::value contexts_optional_page_entry(const std::optional<select::ContextItem>& item) {
  if (!item) return nullptr;
  return contexts_page_entry(*item);
}

}  // namespace

// The chosen and default entries come from their own members of the page and are not looked up in
// "items", so they are written in full even when the current slice does not contain them. The
// offset and both counts are copied without a check against the number of items.
json::object page_to_json(const select::ContextPage& page) {
  json::object out;
  out["total"] = page.total;
  out["matched"] = page.matched;
  out["offset"] = page.offset;
  out["state"] = select::state_name(page.state);
  out["chosen"] = contexts_optional_page_entry(page.chosen);
  out["default"] = contexts_optional_page_entry(page.default_item);
  out["unavailable"] = contexts_unavailable(page.unavailable);
  out["items"] = contexts_array(page.items, contexts_page_entry);
  return out;
}

// Entries here come from contexts_report_entry, which has other keys than a page entry: is_root,
// order and chain instead of nth, before and includer. A reader can't treat the two kinds alike.
json::object context_choice_to_json(const context::ContextReport& report) {
  json::object out;
  out["uri"] = report.uri;
  out["known"] = report.known;
  out["auto"] = report.auto_configured;
  out["build_file"] = contexts_optional_text(report.build_file);
  out["contexts"] = contexts_array(report.contexts, contexts_report_entry);
  out["contexts_total"] = report.contexts_total;
  out["choice"] = select::state_name(report.choice);
  // Built by the same function as the entries in "contexts", so the two can be compared member by
  // member.
  out["chosen_context"] =
      report.chosen_context ? json::value(contexts_report_entry(*report.chosen_context)) : json::value(nullptr);
  out["unavailable"] = contexts_unavailable(report.unavailable);
  out["skip_matches"] = contexts_array(report.skip_matches, [](const context::SkipMatch& m) {
    return json::array{json::value(m.invocation), json::value(m.pattern)};
  });
  out["detail"] = report.detail ? json::value(contexts_detail(*report.detail)) : json::value(nullptr);
  return out;
}

// Goes through the object form, so text and object share their keys. Boost.JSON objects keep
// insertion order, so moving an assignment in the overload above also moves the key in this text.
void context_choice_to_json(TextWriter& writer, const context::ContextReport& report) {
  write_value(writer, context_choice_to_json(report));
}

}  // namespace zandrel::reports
