// The rules about lint comments themselves: suppressions where the style
// guide wants waivers, waivers without a reason, IDs that name no rule,
// waivers that cover nothing and enables that end no disable. They read the
// file's waiver scan only, count no steps, and report at the comment.
#include <fmt/format.h>

#include "analysis/lint/config/config.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/waivers.h"

namespace zandrel::rules {

namespace {

const waivers::WaiverScan& waiver_rules_scan(const lint::LintContext& context) { return context.facts->waiver_scan; }

bool waiver_rules_known_id(std::string_view id) {
  return find_rule(id) != nullptr || config::is_style_guide_rule(id);
}

}  // namespace

void SuppressionNotWaiverRule::check(lint::LintContext& context) const {
  for (const waivers::LintComment& c : waiver_rules_scan(context).lint_comments)
    if (c.kind == waivers::LintCommentKind::Disable || c.kind == waivers::LintCommentKind::DisableFile)
      report(context, std::nullopt, c.span,
             "A zandrel-lint suppression: the style guide records exceptions as `// <ID> waived: <reason>` on the "
             "code they cover");
}

void WaiverWithoutReasonRule::check(lint::LintContext& context) const {
  for (const waivers::LintComment& c : waiver_rules_scan(context).lint_comments)
    if (c.kind != waivers::LintCommentKind::Enable && waivers::is_placeholder_reason(c.reason))
      report(context, std::nullopt, c.span, "This waiver gives no reason: say why the rule does not apply here");
}

void WaiverUnknownIdRule::check(lint::LintContext& context) const {
  for (const waivers::LintComment& c : waiver_rules_scan(context).lint_comments)
    for (const std::string& id : c.ids)
      if (!waiver_rules_known_id(id))
        report_with(context, std::nullopt, c.span, fmt::format("No rule is named {}: this waives nothing", id));
}

void WaiverUnattachedRule::check(lint::LintContext& context) const {
  for (const waivers::LintComment& c : waiver_rules_scan(context).lint_comments)
    if (c.kind == waivers::LintCommentKind::Waive && !c.attached)
      report(context, std::nullopt, c.span,
             "This waiver covers nothing: put it right before the statement or declaration it is for");
}

void SuppressionUnmatchedRule::check(lint::LintContext& context) const {
  for (const waivers::UnmatchedEnable& e : waiver_rules_scan(context).unmatched_enables)
    report_with(context, std::nullopt, e.span, fmt::format("This enable of {} ends no disable of it", e.id));
}

}  // namespace zandrel::rules
