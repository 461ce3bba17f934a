// The rule registry: its rows, lookups by ID and parameter values.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "analysis/lint/rules/rules.h"
#include "analysis/lint/fixture.h"

namespace zandrel::rules {
namespace {

// The position of a rule is part of what is tested: adding or removing one shifts the rows after
// it, so the indexes below have to move too.
TEST(RuleRegistry, RowsInRunOrderWithTheirMetadata) {
  const std::span<const Rule* const> rules = registry();
  // Both sizes are checked with ASSERT because the loops below index the two tables by the same
  // position.
  ASSERT_EQ(rules.size(), kRuleCount);
  ASSERT_EQ(registry_meta().size(), kRuleCount);
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const RuleMeta& meta = rules[i]->meta();
    SCOPED_TRACE(meta.id);
    // Compares addresses: a rule must return the very entry of the metadata table at its own
    // index, not an equal copy.
    EXPECT_EQ(&meta, &registry_meta()[i]);
    // The insert reports false for an ID already in the set, which is how a duplicate shows up.
    EXPECT_TRUE(ids.insert(meta.id).second);
    // With exactly one ruleset per rule, looking at rulesets[0] covers the whole list, here and in
    // the row checks below.
    EXPECT_EQ(meta.rulesets.size(), 1u);
    EXPECT_NE(meta.rulesets[0], Ruleset::RecommendedPreview);
    EXPECT_FALSE(meta.summary.empty());
    EXPECT_FALSE(meta.rationale.empty());
    // No rule may default to Off, Hint or Error.
    EXPECT_TRUE(meta.default_level == lint::LintLevel::Warning || meta.default_level == lint::LintLevel::Info);
  }
  struct Row {
    std::size_t index;
    std::string_view id;
    std::vector<std::string_view> guide;
    Ruleset ruleset;
    lint::LintLevel level;
    bool text_only;
    std::vector<std::string_view> subchecks;
  };
  // A sample of the registry, not a full copy. Empty lists are expected values too:
  // uvm-override-signature must have no guide entry, and line-length no subchecks.
  const std::vector<Row> rows = {
      {0, "randomize-result-discarded", {"LNG-10"}, Ruleset::Recommended, lint::LintLevel::Warning, false, {}},
      {2, "uvm-registration-mismatch", {"FAC-2"}, Ruleset::Recommended, lint::LintLevel::Warning, false,
       {"other-class", "family", "param", "abstract"}},
      {4, "uvm-override-signature", {}, Ruleset::Recommended, lint::LintLevel::Warning, false,
       {"kind", "arguments", "return"}},
      {14, "pre-do-override", {"SEQ-14"}, Ruleset::Wuxo, lint::LintLevel::Info, false, {}},
      {25, "naming-case", {"NAM-1", "NAM-2"}, Ruleset::Wuxo, lint::LintLevel::Warning, false, {"lower", "upper"}},
      {35, "p-sequencer", {"FAC-8"}, Ruleset::Wuxo, lint::LintLevel::Warning, false, {}},
      {39, "suppression-not-waiver", {}, Ruleset::Wuxo, lint::LintLevel::Info, false, {}},
      {41, "formatter-drift", {"FMT-13"}, Ruleset::Wuxo, lint::LintLevel::Warning, true, {}},
      {44, "line-length", {"FMT-3"}, Ruleset::Wuxo, lint::LintLevel::Info, true, {}},
      {45, "end-label", {"FMT-6"}, Ruleset::Wuxo, lint::LintLevel::Warning, false, {}},
      {49, "waiver-unknown-id", {}, Ruleset::Recommended, lint::LintLevel::Warning, true, {}},
      {51, "suppression-unmatched", {}, Ruleset::Wuxo, lint::LintLevel::Info, true, {}},
  };
  for (const Row& row : rows) {
    const RuleMeta& meta = rules[row.index]->meta();
    SCOPED_TRACE(row.id);
    EXPECT_EQ(meta.id, row.id);
    // Copied into a vector so that the whole list is compared, order included.
    EXPECT_EQ(std::vector<std::string_view>(meta.guide.begin(), meta.guide.end()), row.guide);
    EXPECT_EQ(meta.rulesets[0], row.ruleset);
    EXPECT_EQ(meta.default_level, row.level);
    EXPECT_EQ(meta.text_only, row.text_only);
    EXPECT_EQ(std::vector<std::string_view>(meta.subchecks.begin(), meta.subchecks.end()), row.subchecks);
  }
  // Text-only rules are exactly the rows that read no syntax tree.
  std::size_t text_only = 0;
  // Each true adds one. Four of the sampled rows are text-only, so the total also guards rules
  // that have no row here.
  for (const RuleMeta& meta : registry_meta()) text_only += meta.text_only;
  EXPECT_EQ(text_only, 11u);
  EXPECT_EQ(registry_meta()[40].summary, "A line ends in spaces or tabs.");
}

// The lookup neither folds case nor trims: a capital letter or a trailing space is enough to miss.
// An ID in the style of the guide entries finds nothing either, and a miss gives a null pointer.
TEST(RuleRegistry, FindRuleIsExact) {
  ASSERT_NE(find_rule("line-length"), nullptr);
  EXPECT_EQ(find_rule("line-length"), &registry_meta()[44]);
  EXPECT_EQ(find_rule("p-sequencer")->summary, "`` `uvm_declare_p_sequencer ``.");
  EXPECT_EQ(find_rule("Line-Length"), nullptr);
  EXPECT_EQ(find_rule("FMT-2"), nullptr);
  EXPECT_EQ(find_rule("line-length "), nullptr);
  EXPECT_EQ(find_rule(""), nullptr);
}

// Turning a name back into its ruleset must give the same value for all three. The match is
// case-sensitive, so "Wuxo" is not accepted.
TEST(RuleRegistry, RulesetNames) {
  for (Ruleset r : {Ruleset::Recommended, Ruleset::RecommendedPreview, Ruleset::Wuxo})
    EXPECT_EQ(ruleset_named(ruleset_name(r)), r);
  EXPECT_EQ(ruleset_name(Ruleset::RecommendedPreview), "recommended-preview");
  EXPECT_EQ(ruleset_named("Wuxo"), std::nullopt);
}

// The value set in the context wins, then the default from the rule's metadata, then 0 for a name
// the rule does not declare. Setting tab-width to 8 leaves max at its default of 120.
TEST(RuleParams, ConfiguredThenDefaultThenZero) {
  lint::LintContext context;
  context.meta = find_rule("line-length");
  EXPECT_EQ(param(context, "max"), 120);
  EXPECT_EQ(param(context, "tab-width"), 4);
  context.params["tab-width"] = 8;
  EXPECT_EQ(param(context, "tab-width"), 8);
  EXPECT_EQ(param(context, "max"), 120);
  EXPECT_EQ(param(context, "width"), 0);
  const RuleMeta& meta = *find_rule("line-length");
  ASSERT_EQ(meta.params.size(), 2u);
  // The declared range for max, which its default of 120 lies within.
  EXPECT_EQ(meta.params[0].min, 40);
  EXPECT_EQ(meta.params[0].max, 1000);
  EXPECT_EQ(meta.params[1].doc, "the columns a tab counts for");
  // Defaults are looked up through the context's current rule, so the same name gives 0 once the
  // rule is one without a max parameter.
  context.meta = find_rule("end-label");
  EXPECT_EQ(param(context, "max"), 0);
}

// Level names are lower case and matched exactly, so "Error" gives no level.
TEST(LintLevels, NamesRoundTrip) {
  for (auto level : {lint::LintLevel::Off, lint::LintLevel::Hint, lint::LintLevel::Info, lint::LintLevel::Warning,
                     lint::LintLevel::Error})
    EXPECT_EQ(lint::level_named(lint::level_name(level)), level);
  EXPECT_EQ(lint::level_name(lint::LintLevel::Warning), "warning");
  EXPECT_EQ(lint::level_named("Error"), std::nullopt);
  // The enumerators are ordered by severity, so levels can be compared with less-than; reordering
  // them would change such comparisons.
  EXPECT_LT(lint::LintLevel::Info, lint::LintLevel::Warning);
}

}  // namespace
}  // namespace zandrel::rules
