// JSON forms of a file's compile contexts: the page of the context list, the
// context report of one file with the explanation of its effective context.
// Every key of these records is written, absent values as null; the request
// job sorts the keys before it answers.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/context.h"
#include "analysis/select.h"
#include "server/reports.h"

namespace zandrel::reports {

namespace json = boost::json;

namespace {

// Also writes the elements of `chain` and `others`. A plain location passed there turns into a
// filled optional on the call, so those arrays hold objects and no nulls.
json::value contexts_location(const std::optional<context::LineLocation>& at) {
  if (!at) return nullptr;
  return json::object{{"line", at->line}, {"uri", at->uri}};
}

// Tests for presence, not content: a text that is there but empty is written as "", which keeps it
// apart from an absent one.
json::value contexts_optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return json::value(*text);
}

// A saved choice is a triple read by position: root, invocation key, nth. Changing the order of
// the elements changes the format, and sorting keys later does not touch it.
json::value contexts_unavailable(const std::optional<select::UnavailableContext>& saved) {
  if (!saved) return nullptr;
  return json::array{json::value(saved->root), json::value(saved->invocation_key), json::value(saved->nth)};
}

// Keeps the order of the list, and an empty list gives an empty array, not null. `write` may
// return a value, an array or an object, since `push_back` turns each into a JSON value. It is
// called once per element, so it is used as it is and not forwarded.
template <class T, class Write>
json::array contexts_array(const std::vector<T>& list, Write&& write) {
  json::array out;
  out.reserve(list.size());
  for (const T& element : list) out.push_back(write(element));
  return out;
}

json::value contexts_invocation(const std::optional<context::InvocationSummary>& summary) {
  if (!summary) return nullptr;
  const context::InvocationSummary& s = *summary;
  // Indexing with a new key inserts it and then assigns. A key name used twice in one of these
  // writers would silently keep only the last value.
  json::object out;
  out["auto"] = s.auto_configured;
  out["defines"] = contexts_array(s.defines, [](const project::Define& d) {
    // A define is a pair of name and value. `W` with value `8` gives ["W","8"]; with the value
    // absent it gives ["W",null], and with an empty one ["W",""].
    return json::array{json::value(d.name), contexts_optional_text(d.value)};
  });
  // The total is copied from the summary, not counted from the array above, so the two may differ.
  // The same holds for the other `_total` keys.
  out["defines_total"] = s.defines_total;
  out["incdirs"] = contexts_array(s.incdirs, [](const std::string& d) { return json::value(d); });
  out["incdirs_total"] = s.incdirs_total;
  out["index"] = s.index;
  out["lib_dirs"] = s.lib_dirs;
  out["lib_files"] = s.lib_files;
  out["mode"] = s.mode;
  out["top_files"] = s.top_files;
  out["undefines"] = contexts_array(s.undefines, [](const std::string& u) { return json::value(u); });
  return out;
}

json::object contexts_macro_state(const context::MacroState& state) {
  json::object out;
  out["at"] = contexts_location(state.at);
  out["command_line"] = state.command_line;
  out["count"] = state.count;
  out["defined"] = state.defined;
  out["params"] = contexts_optional_text(state.params);
  // Written only when set, while `defined` and `command_line` are written either way. A reader has
  // to take a missing `predefined` as false.
  if (state.predefined) out["predefined"] = true;
  out["value"] = state.value;
  return out;
}

json::object contexts_macro(const context::MacroUsage& macro) {
  json::object out;
  out["name"] = macro.name;
  // Each state goes through `contexts_macro_state`, in the order the usage holds them.
  out["seen"] = contexts_array(macro.seen, contexts_macro_state);
  out["states_cut"] = macro.states_cut;
  out["tested"] = macro.tested;
  out["undefined"] = macro.undefined;
  out["used"] = macro.used;
  return out;
}

json::object contexts_include(const context::IncludeStep& step) {
  json::object out;
  out["entered"] = step.entered;
  // The two halves of `incdir` become a two-element array. Both arms are wrapped in `json::value`
  // because the conditional operator needs one common type, which an array and `nullptr` do not
  // have.
  out["incdir"] = step.incdir ? json::value(json::array{json::value(step.incdir->first), json::value(step.incdir->second)})
                              : json::value(nullptr);
  out["line"] = step.line;
  out["resolved"] = contexts_optional_text(step.resolved);
  out["shadowed"] = contexts_array(step.shadowed, [](const std::string& uri) { return json::value(uri); });
  // The test is for presence, so a step that is there is written even when its value is zero.
  out["step"] = step.step ? json::value(*step.step) : json::value(nullptr);
  out["text"] = step.text;
  return out;
}

json::object contexts_duplicate(const context::Duplicate& duplicate) {
  json::object out;
  // `default` and `here` are tested separately, so either can be null while the other is an
  // object.
  out["default"] = contexts_location(duplicate.default_location);
  out["here"] = contexts_location(duplicate.here);
  out["kind"] = duplicate.kind;
  out["name"] = duplicate.name;
  out["others"] = contexts_array(duplicate.others, [](const context::LineLocation& at) { return contexts_location(at); });
  out["others_total"] = duplicate.others_total;
  out["rule"] = duplicate.rule;
  return out;
}

json::object contexts_detail(const context::ContextDetail& detail) {
  json::object out;
  out["duplicates"] = contexts_array(detail.duplicates, contexts_duplicate);
  out["duplicates_cut"] = detail.duplicates_cut;
  out["inactive_lines"] = detail.inactive_lines;
  out["includes"] = contexts_array(detail.includes, contexts_include);
  out["includes_total"] = detail.includes_total;
  // Null when the detail carries no invocation, unlike the lists around it, which become empty
  // arrays.
  out["invocation"] = contexts_invocation(detail.invocation);
  out["macros"] = contexts_array(detail.macros, contexts_macro);
  out["macros_total"] = detail.macros_total;
  out["preprocessing"] = contexts_array(detail.preprocessing, [](const context::PreprocessingProblem& p) {
    return json::object{{"code", p.code}, {"line", p.line}, {"message", p.message}};
  });
  out["probes_cut"] = detail.probes_cut;
  // Each count is a pair such as ["late",3]. An array of pairs keeps the producer's order, which
  // an object keyed by the first element would lose once the keys are sorted.
  out["problem_counts"] = contexts_array(detail.problem_counts, [](const std::pair<std::string, std::uint64_t>& c) {
    return json::array{json::value(c.first), json::value(c.second)};
  });
  out["problems_capped"] = detail.problems_capped;
  return out;
}

// One unit in the report of a file.
json::object contexts_report_entry(const context::ContextEntry& entry) {
  json::object out;
  // The chain keeps the entry's order; `chain_cut` is copied beside it and not worked out from the
  // length.
  out["chain"] = contexts_array(entry.chain, [](const context::LineLocation& at) { return contexts_location(at); });
  out["chain_cut"] = entry.chain_cut;
  out["chosen"] = entry.chosen;
  out["invocation"] = entry.invocation;
  out["is_root"] = entry.is_root;
  out["mode"] = entry.mode;
  // Either a two-element array, read by position, or null.
  out["order"] = entry.order ? json::value(json::array{json::value(entry.order->first), json::value(entry.order->second)})
                             : json::value(nullptr);
  out["ordinal"] = entry.ordinal;
  out["root"] = entry.root;
  out["root_role"] = entry.root_role;
  return out;
}

// One unit on a page of the context list.
json::object contexts_page_entry(const select::ContextItem& item) {
  json::object out;
  out["before"] = contexts_optional_text(item.before);
  out["chosen"] = item.chosen;
  // The same shape that `contexts_location` writes: an object with `line` and `uri`, or null.
  out["includer"] = item.includer ? json::value(json::object{{"line", item.includer->line}, {"uri", item.includer->uri}})
                                  : json::value(nullptr);
  out["invocation"] = item.invocation;
  // `root`, `invocation_key` and `nth` appear here as named keys; `contexts_unavailable` writes
  // fields of the same names as a triple.
  out["invocation_key"] = item.invocation_key;
  out["mode"] = item.mode;
  out["nth"] = item.nth;
  out["ordinal"] = item.ordinal;
  out["root"] = item.root;
  out["root_role"] = item.root_role;
  return out;
}

json::value contexts_optional_page_entry(const std::optional<select::ContextItem>& item) {
  if (!item) return nullptr;
  return contexts_page_entry(*item);
}

}  // namespace

json::object page_to_json(const select::ContextPage& page) {
  json::object out;
  // `chosen` and `default` are full entries in the same form as those in `items`, written whether
  // or not `items` also holds them.
  out["chosen"] = contexts_optional_page_entry(page.chosen);
  out["default"] = contexts_optional_page_entry(page.default_item);
  out["items"] = contexts_array(page.items, contexts_page_entry);
  out["matched"] = page.matched;
  out["offset"] = page.offset;
  // The state goes out as the text from `select::state_name`, as `choice` does in the file report,
  // so a renamed state changes both answers.
  out["state"] = select::state_name(page.state);
  out["total"] = page.total;
  out["unavailable"] = contexts_unavailable(page.unavailable);
  return out;
}

json::object context_choice_to_json(const context::ContextReport& report) {
  json::object out;
  out["auto"] = report.auto_configured;
  out["build_file"] = contexts_optional_text(report.build_file);
  out["choice"] = select::state_name(report.choice);
  // Written by the same function as the elements of `contexts`, so both have the same keys.
  out["chosen_context"] =
      report.chosen_context ? json::value(contexts_report_entry(*report.chosen_context)) : json::value(nullptr);
  out["contexts"] = contexts_array(report.contexts, contexts_report_entry);
  out["contexts_total"] = report.contexts_total;
  // The detail is converted only when the report has one; otherwise the key stays, with null.
  out["detail"] = report.detail ? json::value(contexts_detail(*report.detail)) : json::value(nullptr);
  out["known"] = report.known;
  // Each match is a pair read by position: the invocation, then the pattern.
  out["skip_matches"] = contexts_array(report.skip_matches, [](const context::SkipMatch& m) {
    return json::array{json::value(m.invocation), json::value(m.pattern)};
  });
  out["unavailable"] = contexts_unavailable(report.unavailable);
  out["uri"] = report.uri;
  return out;
}

}  // namespace zandrel::reports
