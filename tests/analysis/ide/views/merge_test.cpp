// How the creations of a component class merge: the same creation reached
// under two conditions, creations nested as alternatives or replacing the
// earlier ones, condition lists and their comparison, and the texts of
// conditions and loops.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "analysis/ide/views/views.h"
#include "syntax/lexer.h"

namespace zandrel::views {
namespace {

CreationSite vm_if(const char* text, bool in_else = false) { return {IfContext{text, in_else}}; }

ActivityCreation vm_record(const char* target, CreationSite site, std::uint32_t start = 10,
                           world::ItemRef method = {1, 5}) {
  ActivityCreation record;
  record.phase = {1, {}};
  record.method = method;
  record.creation.target = target;
  record.creation.target_span = {1, start, start + 5};
  record.sites.push_back(std::move(site));
  return record;
}

TEST(CreationMerge, SameCreationUnderTwoBranches) {
  // A method whose only creation is m_env, called from both branches of if (c).
  PhaseActivity activity;
  add_creation(activity, vm_record("m_env", vm_if("c")));
  add_creation(activity, vm_record("m_env", vm_if("c", true)));
  ASSERT_EQ(activity.creations.size(), 1u);
  EXPECT_EQ(activity.creations[0].sites, (std::vector<CreationSite>{vm_if("c"), vm_if("c", true)}));
  EXPECT_EQ(activity.creations[0].ordinal, 2u);
  EXPECT_TRUE(activity.creations[0].nested.empty());

  // Another creation in between: the second m_env no longer merges, it nests.
  PhaseActivity between;
  add_creation(between, vm_record("m_env", vm_if("c")));
  add_creation(between, vm_record("m_agent", {}, 40));
  add_creation(between, vm_record("m_env", vm_if("c", true)));
  ASSERT_EQ(between.creations.size(), 2u);
  ASSERT_EQ(between.creations[0].nested.size(), 1u);
  EXPECT_EQ(between.creations[0].sites.size(), 1u);

  // A different override count (model value) or instance name is no merge.
  PhaseActivity other;
  add_creation(other, vm_record("m_env", vm_if("c")));
  ActivityCreation later = vm_record("m_env", vm_if("c", true));
  later.overrides_before = 1;
  add_creation(other, std::move(later));
  EXPECT_EQ(other.creations[0].sites.size(), 1u);
  EXPECT_EQ(other.creations[0].nested.size(), 1u);
}

TEST(CreationMerge, NestAndReplace) {
  // Unconditional, then inside if (cfg.active): nested under the first.
  PhaseActivity nest;
  add_creation(nest, vm_record("m_agent", {}, 10));
  add_creation(nest, vm_record("m_agent", vm_if("cfg.active"), 30));
  ASSERT_EQ(nest.creations.size(), 1u);
  ASSERT_EQ(nest.creations[0].nested.size(), 1u);
  EXPECT_EQ(nest.creations[0].nested[0].sites[0], vm_if("cfg.active"));

  // Inside if (a), then unconditional: the empty list starts every list, so
  // the new record replaces the first and nothing is nested.
  PhaseActivity replace;
  add_creation(replace, vm_record("m_agent", vm_if("a"), 10));
  add_creation(replace, vm_record("m_agent", {}, 30));
  ASSERT_EQ(replace.creations.size(), 1u);
  EXPECT_TRUE(replace.creations[0].nested.empty());
  EXPECT_EQ(replace.creations[0].creation.target_span.start, 30u);
  EXPECT_FALSE(replace.creations[0].hidden);

  // Two shown records of the handle with different instance names; a third
  // without a name replaces the first and hides the second.
  PhaseActivity hide;
  ActivityCreation x = vm_record("h", vm_if("a"), 10);
  x.creation.name = "x";
  ActivityCreation y = vm_record("h", vm_if("a"), 20);
  y.creation.name = "y";
  add_creation(hide, std::move(x));
  add_creation(hide, std::move(y));
  ASSERT_EQ(hide.creations.size(), 2u);  // names differ: no candidate, a second record
  add_creation(hide, vm_record("h", vm_if("a"), 30));
  EXPECT_EQ(hide.creations[0].creation.target_span.start, 30u);
  EXPECT_TRUE(hide.creations[1].hidden);
  // A hidden record is no candidate any more; another phase neither.
  ActivityCreation connect_time = vm_record("h", {}, 50);
  connect_time.phase = {2, "connect_phase"};
  add_creation(hide, std::move(connect_time));
  EXPECT_EQ(hide.creations.size(), 3u);

  // A 17th nested record is dropped.
  PhaseActivity full;
  add_creation(full, vm_record("m", {}, 1));
  for (std::uint32_t k = 0; k < 17; ++k)
    add_creation(full, vm_record("m", vm_if(("c" + std::to_string(k)).c_str()), 100 + 10 * k));
  ASSERT_EQ(full.creations[0].nested.size(), kMaxNestedCreations);
  EXPECT_EQ(full.creations[0].nested.back().sites[0], vm_if("c15"));
}

TEST(CreationMerge, ConditionAlternatives) {
  ActivityCreation record = vm_record("m", vm_if("a"));
  add_condition_alternative(record, vm_if("a"));  // held already
  EXPECT_EQ(record.sites.size(), 1u);
  for (int k = 0; k < 20; ++k) add_condition_alternative(record, vm_if(("b" + std::to_string(k)).c_str()));
  EXPECT_EQ(record.sites.size(), kMaxAlternatives);
  add_condition_alternative(record, {});
  EXPECT_EQ(record.sites, std::vector<CreationSite>{CreationSite{}});
  add_condition_alternative(record, vm_if("z"));  // unconditional stays so
  EXPECT_EQ(record.sites, std::vector<CreationSite>{CreationSite{}});
}

LoopContext vm_loop(std::string_view keyword, const char* header) {
  return {lexer::lex(header, 1), keyword, 1, false, false};
}

TEST(CreationMerge, ConditionListComparison) {
  const LoopContext loop = vm_loop("for", "int i = 0; i < 4; i++");
  struct Case {
    StatementContext a;
    StatementContext b;
    bool equal;
  };
  LoopContext flagged = loop;
  flagged.exits_early = true;
  LoopContext moved = loop;
  moved.header[0].span.start += 1;
  LoopContext spaced = loop;
  spaced.header[1].flags = 0;
  LoopContext other_unit = loop;
  other_unit.unit = 2;
  const Case cases[] = {
      {IfContext{"a", false}, IfContext{"a", false}, true},
      {IfContext{"a", false}, IfContext{"a", true}, false},
      {IfContext{"a", false}, IfContext{"b", false}, false},
      {CaseContext{"m: A"}, CaseContext{"m: A"}, true},
      {CaseContext{"m: A"}, IfContext{"m: A"}, false},
      {UnstructuredContext{}, UnstructuredContext{}, true},
      {loop, loop, true},
      {loop, flagged, false},
      {loop, moved, false},   // a header token's span
      {loop, spaced, false},  // a header token's flags
      {loop, other_unit, false},
      {loop, vm_loop("while", "int i = 0; i < 4; i++"), false},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const CreationSite a{cases[k].a};
    const CreationSite b{cases[k].b};
    EXPECT_EQ(node_keys_equal(a, b, 1), cases[k].equal) << k;
  }

  // all_start_with: front list, each record's lists, back list.
  const CreationSite prefix = vm_if("a");
  const CreationSite longer{IfContext{"a", false}, CaseContext{"m: A"}};
  const std::vector<CreationSite> front{longer, prefix};
  std::vector<ActivityCreation> records{vm_record("x", longer)};
  EXPECT_TRUE(all_start_with(front, records, {}, prefix));
  EXPECT_TRUE(all_start_with({}, {}, {}, prefix));
  const std::vector<CreationSite> shorter{CreationSite{}};
  EXPECT_FALSE(all_start_with(front, records, shorter, prefix));  // a path shorter than the prefix
  records.push_back(vm_record("y", vm_if("b")));
  EXPECT_FALSE(all_start_with(front, records, {}, prefix));
  EXPECT_TRUE(all_start_with(shorter, {}, {}, CreationSite{}));
}

TEST(CreationMerge, ConditionAndLoopTexts) {
  EXPECT_EQ(shorten_text(std::string(119, 'x')), std::string(119, 'x'));
  EXPECT_EQ(shorten_text(std::string(120, 'x')), std::string(119, 'x') + "...");
  // Code points, not bytes: 119 two-byte characters stay whole.
  std::string wide;
  for (int k = 0; k < 120; ++k) wide += "\xC3\xA9";
  EXPECT_EQ(shorten_text(wide), wide.substr(0, 238) + "...");

  EXPECT_EQ(loop_text(vm_loop("foreach", "arr[i]")), "foreach (arr[i])");
  EXPECT_EQ(loop_text(vm_loop("for", "int i = 0; i < n; i++")), "for (int i = 0; i < n; i++)");
  EXPECT_EQ(loop_text(vm_loop("do", "!done")), "do ... while (!done)");
  EXPECT_EQ(loop_text(vm_loop("forever", "")), "forever");
  EXPECT_EQ(loop_text(IfContext{"a", false}), std::nullopt);

  EXPECT_EQ(condition_text(IfContext{"cfg.has_agent", false}), "cfg.has_agent");
  EXPECT_EQ(condition_text(IfContext{"cfg.has_agent", true}), "!(cfg.has_agent)");
  EXPECT_EQ(condition_text(CaseContext{"mode: ACTIVE"}), "case mode: ACTIVE");
  EXPECT_EQ(condition_text(UnstructuredContext{}), "?");
  EXPECT_EQ(condition_text(vm_loop("repeat", "4")), std::nullopt);
}

}  // namespace
}  // namespace zandrel::views
