// Names declared over an array, in a package over the real UVM 1.2: the
// loop variable of a `foreach` over an associative array indexed by a class
// (`bit waiters[wait_key]`) is a `wait_key`, and the iterator of an array
// method's `with` clause (`item`, or the name given in `sort(t)`) is an
// element of the array. Members reached through them answer definition,
// hover, completion, references and rename; a misspelt member through a
// loop variable is reported, one inside a `with` clause is not.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/ide/hover/hover.h"
#include "analysis/ide/nav/uvm_folder.h"

#ifdef ZANDREL_CORPORA

namespace zandrel::nav {
namespace {

using Names = std::vector<std::string>;

struct ArrayWalks : ::testing::Test, testing::UvmFolder {
  void SetUp() override { share("array_walks/waiters", "waiters", {"tb/wait_pkg.sv", "tb/tb_top.sv"}); }

  std::string hover_text(const std::string& name, std::string_view needle, std::uint32_t delta) const {
    const auto h = hover::hover(w, file(name), at(name, needle, delta));
    return h ? h->text : std::string("none");
  }

  // The labels completion offers at `delta` bytes into `needle`.
  Names labels(const std::string& name, std::string_view needle, std::uint32_t delta) const {
    Names out;
    for (const completion::CompletionItem& item : completion::complete(w, file(name), at(name, needle, delta)))
      out.push_back(item.label);
    return out;
  }
};

TEST_F(ArrayWalks, NoProblemsInTheFixtureNorInUvm) { EXPECT_EQ(problems(), Names{}); }

TEST_F(ArrayWalks, DefinitionThroughLoopVariablesAndIterators) {
  const std::vector<DefinitionCase> cases = {
      // The keys of `waiters[wait_key]`, in a method and an out-of-block body
      // whose loop walks two dimensions.
      {"wait_pool.svh", "w.key == k", 0, "wait_pool.svh:15 w"},
      {"wait_pool.svh", "w.key == k", 2, "wait_key.svh:3 key"},
      {"wait_pool.svh", "w.id == id) return", 2, "wait_key.svh:4 id"},
      {"wait_pool.svh", "w.id == id) count_for", 2, "wait_key.svh:4 id"},
      {"wait_pool.svh", "w.same(", 2, "wait_key.svh:12 same"},
      {"wait_pool.svh", "lookup(w.key", 9, "wait_key.svh:3 key"},
      {"wait_pool.svh", "w.id)))", 2, "wait_key.svh:4 id"},
      // `item` of `find_first() with` and `find with`.
      {"bus_sb.svh", "item.path == p", 5, "bus_txn.svh:5 path"},
      {"bus_sb.svh", "item.path == p", 13, "bus_sb.svh:19 p"},
      {"bus_sb.svh", "item.addr == a", 5, "bus_txn.svh:3 addr"},
      {"bus_sb.svh", "item.path != \"\"", 5, "bus_txn.svh:5 path"},
      // Named iterators: `sort(t) with` and `find_index(x) with`.
      {"bus_sb.svh", "t.prio", 0, "bus_sb.svh:32 t"},
      {"bus_sb.svh", "t.prio", 2, "bus_txn.svh:4 prio"},
      {"bus_sb.svh", "x.prio", 2, "bus_txn.svh:4 prio"},
      {"bus_sb.svh", "x.addr[0]", 2, "bus_txn.svh:3 addr"},
  };
  expect_definitions(cases);
}

TEST_F(ArrayWalks, HoverAndCompletionKnowTheElementType) {
  const auto contains = [](const std::string& text, std::string_view part) {
    return text.find(part) != std::string::npos;
  };
  const std::string key = hover_text("wait_pool.svh", "w.key == k", 0);
  EXPECT_TRUE(contains(key, "wait_key w")) << key;
  const std::string two = hover_text("wait_pool.svh", "w.same(", 0);
  EXPECT_TRUE(contains(two, "wait_key w")) << two;
  const std::string phase = hover_text("wait_pool.svh", "p == phase_name", 0);
  EXPECT_TRUE(contains(phase, "string p")) << phase;
  const std::string item = hover_text("bus_sb.svh", "item.path == p", 0);
  EXPECT_TRUE(contains(item, "bus_txn item")) << item;
  const std::string named = hover_text("bus_sb.svh", "t.prio", 0);
  EXPECT_TRUE(contains(named, "bus_txn t")) << named;
  const std::string member = hover_text("wait_pool.svh", "w.key == k", 2);
  EXPECT_TRUE(contains(member, "string key")) << member;

  const auto has = [](const Names& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  const Names after_key = labels("wait_pool.svh", "w.key == k", 2);
  EXPECT_TRUE(has(after_key, "key") && has(after_key, "same") && has(after_key, "get_name")) << after_key.size();
  const Names after_item = labels("bus_sb.svh", "item.path == p", 5);
  EXPECT_TRUE(has(after_item, "path") && has(after_item, "prio") && has(after_item, "addr")) << after_item.size();
}

TEST_F(ArrayWalks, ReferencesListUsesThroughLoopVariablesAndIterators) {
  const auto refs = [&](const char* name, const char* needle, std::uint32_t delta) {
    return describe(find_references(w, file(name), at(name, needle, delta), true));
  };
  EXPECT_EQ(refs("wait_key.svh", "string       key", 13),
            (Names{"wait_key.svh:13 key", "wait_key.svh:13 key", "wait_key.svh:3 key", "wait_pool.svh:16 key",
                   "wait_pool.svh:32 key"}));
  EXPECT_EQ(refs("bus_txn.svh", "string            path", 18),
            (Names{"bus_sb.svh:21 path", "bus_sb.svh:26 path", "bus_txn.svh:10 path", "bus_txn.svh:5 path"}));
  EXPECT_EQ(refs("bus_sb.svh", "t.prio", 0), (Names{"bus_sb.svh:32 t", "bus_sb.svh:32 t"}));
}

TEST_F(ArrayWalks, RenamesEditEveryUseAndTheRenamedCodeBuilds) {
  const struct {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    const char* new_name;
    Names sites;
    const char* old_text;  // no longer in the renamed file
  } cases[] = {
      {"wait_key.svh", "string       key", 13, "label",
       {"wait_key.svh:13 key", "wait_key.svh:13 key", "wait_key.svh:3 key", "wait_pool.svh:16 key",
        "wait_pool.svh:32 key"},
       "w.key"},
      {"bus_txn.svh", "string            path", 18, "route",
       {"bus_sb.svh:21 path", "bus_sb.svh:26 path", "bus_txn.svh:10 path", "bus_txn.svh:5 path"},
       "item.path"},
      {"bus_txn.svh", "rand int unsigned prio", 18, "rank",
       {"bus_sb.svh:32 prio", "bus_sb.svh:33 prio", "bus_txn.svh:4 prio", "bus_txn.svh:9 prio"},
       ".prio"},
      {"bus_sb.svh", "t.prio", 0, "e", {"bus_sb.svh:32 t", "bus_sb.svh:32 t"}, "t.prio"},
      {"wait_pool.svh", "w.key == k", 0, "waiter",
       {"wait_pool.svh:15 w", "wait_pool.svh:16 w", "wait_pool.svh:16 w", "wait_pool.svh:16 w"},
       "w.key == k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.needle) + " -> " + c.new_name);
    UvmFolder project;
    project.share("array_walks/waiters", "waiters", {"tb/wait_pkg.sv", "tb/tb_top.sv"});
    project.own_copy();
    EXPECT_EQ(project.rename_and_write(c.file, c.needle, c.delta, c.new_name), c.sites);
    project.load();
    EXPECT_EQ(project.problems(), Names{});
    for (const char* name : {"wait_pool.svh", "bus_sb.svh"})
      EXPECT_EQ(project.text(name).find(c.old_text), std::string::npos) << name;
  }
  // The implicit `item` is written nowhere: there is nothing to rename.
  EXPECT_FALSE(rename(w, file("bus_sb.svh"), at("bus_sb.svh", "item.path == p", 0), "it").ok());
}

// A member misspelt through a loop variable whose key class is known is
// reported; one inside a `with` clause stays silent, as its names do.
TEST_F(ArrayWalks, MisspeltMembersThroughLoopVariablesAreReported) {
  own_copy();
  replace("wait_pool.svh", "w.key == k", "w.kye == k");
  replace("wait_pool.svh", "lookup(w.key, w.id)", "lookup(w.key, w.idd)");
  replace("bus_sb.svh", "item.path == p", "item.pth == p");
  replace("bus_sb.svh", "t.prio", "t.pri");
  load();
  EXPECT_EQ(problems(), (Names{"wait_pool.svh:16 NOT_A_MEMBER: 'kye' is not a member of class 'wait_key'",
                               "wait_pool.svh:32 NOT_A_MEMBER: 'idd' is not a member of class 'wait_key'"}));
}

}  // namespace
}  // namespace zandrel::nav

#endif  // ZANDREL_CORPORA
