// JSON pieces of a rule's static metadata: text lists, ruleset lists, the
// parameter objects and the name of a level.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"
#include "server/reports/reports.h"

namespace zandrel::reports {

namespace json = boost::json;

json::array str_list_to_json(std::span<const std::string_view> texts) {
  json::array out;
  out.reserve(texts.size());
  for (const std::string_view text : texts) out.emplace_back(text);
  return out;
}

json::array rulesets_to_json(std::span<const rules::Ruleset> rulesets) {
  json::array out;
  out.reserve(rulesets.size());
  for (const rules::Ruleset ruleset : rulesets) {
    switch (ruleset) {
      case rules::Ruleset::Recommended:
      case rules::Ruleset::RecommendedPreview:
        out.emplace_back(rules::ruleset_name(ruleset));
        break;
      default:
        out.emplace_back(rules::ruleset_name(rules::Ruleset::Wuxo));
        break;
    }
  }
  return out;
}

json::array rule_params_to_json(std::span<const rules::RuleParam> params) {
  json::array out;
  out.reserve(params.size());
  for (const rules::RuleParam& param : params) {
    // Inserted in byte order of the keys.
    json::object p;
    p["default"] = param.fallback;
    p["doc"] = param.doc;
    p["max"] = param.max;
    p["min"] = param.min;
    p["name"] = param.name;
    out.push_back(std::move(p));
  }
  return out;
}

json::value level_to_json(lint::LintLevel level) { return json::value(lint::level_name(level)); }

}  // namespace zandrel::reports
