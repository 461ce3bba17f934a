// Completion after a name that still needs a select: on the scoreboard's
// queue, associative, dynamic and fixed arrays of items (declared directly
// or through a typedef) only the array's methods are offered; an element
// («pending_q[0].») offers the item's members as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/nav/scoreboard_fixture.h"

namespace zandrel::completion {
namespace {

using Labels = std::vector<std::string>;

struct ScoreboardArrays : ::testing::Test, scoreboard_testing::ScoreboardProject {
  Labels labels_at(std::string_view name, std::string_view marker, std::string_view prefix) {
    std::vector<std::string> out;
    for (const CompletionItem& item : complete_edited(w, file(name), at(name, marker), prefix))
      out.push_back(item.label);
    return out;
  }
};

bool arrays_has(const Labels& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

TEST_F(ScoreboardArrays, AnUnselectedArrayOffersItsMethodsOnly) {
  // What a queue of items offers, in order: its own methods, the ordering,
  // locator and reduction methods.
  EXPECT_EQ(labels_at("sb_scoreboard.svh", "// @write", "    pending_q."),
            (Labels{"size", "insert", "delete", "pop_front", "pop_back", "push_front", "push_back", "reverse", "sort",
                    "rsort", "shuffle", "find", "find_index", "find_first", "find_first_index", "find_last",
                    "find_last_index", "min", "max", "unique", "unique_index", "sum", "product", "and", "or",
                    "xor"}));

  const struct {
    const char* prefix;
    Labels offered;
    Labels not_offered;
  } rows[] = {
      {"    by_id.", {"num", "exists", "first", "next", "delete", "find", "sum"}, {"push_back", "sort"}},
      // An index type named by a typedef is associative; a constant's name is a size.
      {"    by_key.", {"exists", "num"}, {"push_back", "sort"}},
      {"    slots.", {"sort", "find", "sum"}, {"size", "exists", "push_back"}},
      {"    window.", {"size", "delete", "sort", "find"}, {"exists", "push_back"}},
      // A queue typedef, here and in the monitor's variable.
      {"    retired.", {"push_back", "pop_front", "sort"}, {"exists"}},
      {"    this.pending_q.", {"push_back"}, {"exists"}},
      // A 2-D array: each dimension in turn.
      {"    grid.", {"sort", "sum"}, {"size", "push_back"}},
      {"    grid[1].", {"sort", "sum"}, {"size", "push_back"}},
      // The payload array of an element.
      {"    pending_q[0].payload.", {"size", "delete", "sort"}, {"push_back", "exists"}},
      {"    by_id[3].payload.", {"size", "delete"}, {"push_back"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.prefix);
    const Labels labels = labels_at("sb_scoreboard.svh", "// @write", r.prefix);
    for (const std::string& label : r.offered) EXPECT_TRUE(arrays_has(labels, label)) << label;
    for (const std::string& label : r.not_offered) EXPECT_FALSE(arrays_has(labels, label)) << label;
    // Never the element class's members or the class built-ins.
    for (const char* label : {"is_excl", "addr", "payload", "id", "randomize", "rand_mode", "constraint_mode",
                               "srandom", "c_len"})
      EXPECT_FALSE(arrays_has(labels, label)) << label;
  }
  const Labels monitor = labels_at("sb_monitor.svh", "item_q_t_v.push_back", "      item_q_t_v.");
  EXPECT_TRUE(arrays_has(monitor, "push_back"));
  EXPECT_FALSE(arrays_has(monitor, "is_excl"));
}

TEST_F(ScoreboardArrays, AnElementOffersTheClassMembers) {
  for (const char* prefix : {"    pending_q[0].", "    by_id[t.id].", "    window[1].", "    slots[0].",
                             "    retired[0].", "    t."}) {
    SCOPED_TRACE(prefix);
    const Labels labels = labels_at("sb_scoreboard.svh", "// @write", prefix);
    for (const char* label : {"addr", "payload", "id", "excl", "is_excl", "randomize", "srandom"})
      EXPECT_TRUE(arrays_has(labels, label)) << label;
    for (const char* label : {"push_back", "exists", "sort"}) EXPECT_FALSE(arrays_has(labels, label)) << label;
  }
  // Through the argument named like its class.
  const Labels through_argument = labels_at("sb_scoreboard.svh", "if (item != null", "    item.");
  EXPECT_TRUE(arrays_has(through_argument, "is_excl"));
  EXPECT_TRUE(arrays_has(through_argument, "randomize"));
  EXPECT_FALSE(arrays_has(through_argument, "push_back"));
  // The typed word filters the members.
  EXPECT_EQ(labels_at("sb_scoreboard.svh", "// @write", "    pending_q[0].is_"),
            (Labels{"is_excl", "randomize", "rand_mode", "constraint_mode", "srandom"}));
}

}  // namespace
}  // namespace zandrel::completion
