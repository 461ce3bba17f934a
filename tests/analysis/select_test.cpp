// Compile-context names (before keys, candidates, references), finding them
// again after rebuilds, restoring saved choices, and the paged list of a
// file's contexts with its filter.
#include "analysis/select.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zandrel::select {
namespace {

using project::BuildInvocation;

// One store serves all worlds built in a test, so a file keeps its id across rebuilds, while unit
// ids belong to one world and may shift.
struct SelectFixture : ::testing::Test {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  FileId add(const std::string& path, std::string body) {
    return store->set_text(path, std::make_shared<const std::string>(std::move(body)), 1);
  }
  // The include directory is the same for all, so two invocations made here with the same mode
  // have equal settings even if their file lists differ.
  static BuildInvocation inv(std::vector<std::string> files, std::string mode = "default") {
    BuildInvocation i;
    i.mode = std::move(mode);
    i.files = std::move(files);
    i.include_dirs = {"/ws/inc"};
    return i;
  }
  // Can be called repeatedly in a test; each call makes a new world from what the store holds at
  // that moment, so files should be added first.
  World build(std::vector<BuildInvocation> invocations) {
    project::Project p;
    p.root = "/ws";
    p.build_file = "/ws/.zandrel/default.build";
    p.invocations = std::move(invocations);
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}));
    return world::build_uncancellable(store, loaded);
  }
  // The path must have been added before, since the lookup result is dereferenced without a check.
  FileId id(const std::string& path) { return *store->lookup(path); }
  // The build units rooted at the file, by id.
  std::vector<UnitId> rooted_at(const World& w, FileId root) {
    std::vector<UnitId> out;
    for (const auto& u : w.units)
      if (u && u->root == root && u->kind == world::UnitKind::Build) out.push_back(u->id);
    return out;
  }
  UnitId only_unit(const World& w, const std::string& path) {
    auto units = rooted_at(w, id(path));
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void. After a failure the caller gets the first unit, or unit 0, the built-in one,
    // if there is none.
    EXPECT_EQ(units.size(), 1u) << path;
    return units.empty() ? 0 : units[0];
  }
};

// ---- Before keys and references ----

TEST_F(SelectFixture, BeforeKeysHashLengthPrefixedPieces) {
  add("/ws/a.sv", "module a; endmodule\n");
  add("/ws/top.sv", "module top; endmodule\n");
  add("/ws/other.sv", "module other; endmodule\n");
  // /ws/missing.sv is listed but never added to the store; it stands before other.sv so that it
  // takes part in that unit's key.
  World w = build({inv({"/ws/a.sv", "/ws/top.sv", "/ws/missing.sv", "/ws/other.sv"})});
  // The first file of its invocation: the piece "top" alone.
  EXPECT_EQ(before_key(w, only_unit(w, "/ws/a.sv")), "22f394d289c21f51");
  // "top" then the files before the root, as written.
  EXPECT_EQ(before_key(w, only_unit(w, "/ws/top.sv")), "931a445ba6bcf0b7");
  // Entries the store does not know are hashed like the others.
  EXPECT_EQ(before_key(w, only_unit(w, "/ws/other.sv")), "0a4a9bfa345e0372");

  // Every ad-hoc unit has the key of the piece "adhoc".
  const FileId open = add("/ws/open.sv", "module open_doc; endmodule\n");
  // The result is a new world, and ids taken from w remain valid in it, as the role check on a.sv
  // below relies on.
  World with_adhoc = world::add_adhoc_unit(w, open);
  const UnitId adhoc = world::units_reading_file(with_adhoc, open).at(0);
  EXPECT_EQ(world::unit(with_adhoc, adhoc).kind, world::UnitKind::AdHoc);
  EXPECT_EQ(before_key(with_adhoc, adhoc), "54ec49b90de20581");
  EXPECT_EQ(root_role(world::unit(with_adhoc, adhoc)), "adhoc");
  EXPECT_EQ(root_role(world::unit(with_adhoc, 0)), "builtin");
  EXPECT_EQ(root_role(world::unit(with_adhoc, only_unit(w, "/ws/a.sv"))), "top");
}

TEST_F(SelectFixture, BeforeKeyReplacesInvalidUtf8BeforeMeasuring) {
  add("/ws/top.sv", "module top; endmodule\n");
  World w = build({inv({"/ws/\xff.sv", "/ws/top.sv"})});
  // "/ws/\xff.sv" is hashed as "/ws/\u{FFFD}.sv": 11 bytes, not 9.
  EXPECT_EQ(before_key(w, only_unit(w, "/ws/top.sv")), "fcbaf415d3cb0ccb");
}

TEST_F(SelectFixture, LibraryUnitsHashTheEarlierLibraryRootsOfTheirInvocation) {
  // The file list names only top.sv. The two modules it instantiates are found in the library
  // directory and become library units.
  add("/ws/top.sv", "module top; first u1(); second u2(); endmodule\n");
  add("/lib/first.v", "module first; endmodule\n");
  add("/lib/second.v", "module second; endmodule\n");
  BuildInvocation i = inv({"/ws/top.sv"});
  i.library_dirs = {"/lib"};
  World w = build({i});
  ASSERT_EQ(w.library_units->size(), 2u);
  const UnitId first = (*w.library_units)[0];
  const UnitId second = (*w.library_units)[1];
  // Fixes which unit is which before the keys are compared, as the second key depends on the first
  // root.
  ASSERT_EQ(*world::unit(w, first).root_path, "/lib/first.v");
  EXPECT_EQ(root_role(world::unit(w, first)), "library");
  EXPECT_EQ(before_key(w, first), "e920271331096fe5");
  EXPECT_EQ(before_key(w, second), "b3dd00d906adeeb4");

  // Library units of another invocation do not count.
  add("/ws/top2.sv", "module top2; second u2(); endmodule\n");
  BuildInvocation j = inv({"/ws/top2.sv"}, "other");
  j.library_dirs = {"/lib"};
  BuildInvocation k = inv({"/ws/top.sv"});
  k.library_dirs = {"/lib0"};
  // Replaces the file list given just above, so this invocation reads top3.sv only and needs
  // "zero" from /lib0.
  k.files = {"/ws/top3.sv"};
  add("/ws/top3.sv", "module top3; zero u0(); endmodule\n");
  add("/lib0/zero.v", "module zero; endmodule\n");
  // Here k is invocation 0 and j is invocation 1, so "second" is the second library unit of the
  // world but the first of its own invocation.
  World split = build({k, j});
  ASSERT_EQ(split.library_units->size(), 2u);
  EXPECT_EQ(world::unit(split, (*split.library_units)[1]).invocation, 1);
  // Both have no earlier library root in their invocation, so they share the key that first.v had
  // above, whatever their own paths are.
  for (UnitId lib : *split.library_units) EXPECT_EQ(before_key(split, lib), "e920271331096fe5") << lib;
}

TEST_F(SelectFixture, ReferenceOfASingleUnitFindsItAfterARebuildThatAddsFiles) {
  add("/ws/top.sv", "module top; endmodule\n");
  World before = build({inv({"/ws/top.sv"})});
  // With one candidate for root and key, the reference leaves the before key out. That is what
  // lets it survive the rebuild below, where another file comes to stand ahead of the root.
  const ContextRef ref = context_ref(before, only_unit(before, "/ws/top.sv"));
  EXPECT_EQ(ref.root, "/ws/top.sv");
  EXPECT_EQ(ref.invocation_key, before.project->fingerprints[0]);
  EXPECT_EQ(ref.invocation_key.substr(0, 3), "v1-");
  EXPECT_EQ(ref.nth, 0u);
  EXPECT_FALSE(ref.before.has_value());

  add("/ws/x.sv", "module x; endmodule\n");
  add("/ws/y.sv", "module y; endmodule\n");
  // The new x.sv takes an earlier place, so top.sv gets another unit id. The settings are
  // unchanged, so the invocation key still matches, and the single candidate is found although the
  // files before it differ.
  World after = build({inv({"/ws/x.sv", "/ws/top.sv", "/ws/y.sv"})});
  const UnitId now = only_unit(after, "/ws/top.sv");
  EXPECT_NE(now, only_unit(before, "/ws/top.sv"));
  EXPECT_EQ(find_context(after, id("/ws/top.sv"), ref), now);
  // The unit must read the file asked about.
  EXPECT_EQ(find_context(after, id("/ws/x.sv"), ref), std::nullopt);
  // Unknown root, other key.
  EXPECT_EQ(find_context(after, id("/ws/top.sv"), ContextRef{"/ws/nowhere.sv", ref.invocation_key, 0, {}}),
            std::nullopt);
  EXPECT_EQ(find_context(after, id("/ws/top.sv"), ContextRef{"/ws/top.sv", "none", 0, {}}), std::nullopt);
}

TEST_F(SelectFixture, RootListedTwiceGivesTheSecondUnitNthOne) {
  add("/ws/a.sv", "module a; endmodule\n");
  add("/ws/top.sv", "module top; endmodule\n");
  // The same root twice in one invocation gives two units with equal before keys, so only nth can
  // tell them apart.
  World w = build({inv({"/ws/a.sv", "/ws/top.sv", "/ws/top.sv"})});
  const auto units = rooted_at(w, id("/ws/top.sv"));
  ASSERT_EQ(units.size(), 2u);
  const ContextRef r0 = context_ref(w, units[0]);
  const ContextRef r1 = context_ref(w, units[1]);
  ASSERT_TRUE(r0.before && r1.before);
  EXPECT_EQ(*r0.before, *r1.before);
  EXPECT_EQ(r0.nth, 0u);
  EXPECT_EQ(r1.nth, 1u);
  EXPECT_EQ(find_context(w, id("/ws/top.sv"), r0), units[0]);
  EXPECT_EQ(find_context(w, id("/ws/top.sv"), r1), units[1]);
  ContextRef past = r1;
  // Positions 0 and 1 exist, so 2 is one past the last; the answer is none and not the nearest
  // unit.
  past.nth = 2;
  EXPECT_EQ(find_context(w, id("/ws/top.sv"), past), std::nullopt);
  // A reference made while there was one candidate names none of two.
  EXPECT_EQ(find_context(w, id("/ws/top.sv"), ContextRef{"/ws/top.sv", r0.invocation_key, 0, {}}), std::nullopt);
}

TEST_F(SelectFixture, TwoInvocationsWithEqualSettingsShareTheKey) {
  add("/ws/a.sv", "module a; endmodule\n");
  add("/ws/b.sv", "module b; endmodule\n");
  add("/ws/top.sv", "module top; endmodule\n");
  // The file lists differ but the settings do not, so the key is shared and both units are
  // candidates for the same root.
  World w = build({inv({"/ws/a.sv", "/ws/top.sv"}), inv({"/ws/b.sv", "/ws/top.sv"})});
  const auto units = rooted_at(w, id("/ws/top.sv"));
  ASSERT_EQ(units.size(), 2u);
  const ContextRef r0 = context_ref(w, units[0]);
  const ContextRef r1 = context_ref(w, units[1]);
  EXPECT_EQ(r0.invocation_key, r1.invocation_key);
  EXPECT_EQ(context_candidates(w, id("/ws/top.sv"), r0.invocation_key), units);
  ASSERT_TRUE(r0.before && r1.before);
  // One unit has a.sv before it and the other b.sv, so the before keys separate them. nth counts
  // only among units with the same before key, which is why it is 0 for both.
  EXPECT_NE(*r0.before, *r1.before);
  EXPECT_EQ(r0.nth, 0u);
  EXPECT_EQ(r1.nth, 0u);
  EXPECT_EQ(find_context(w, id("/ws/top.sv"), r1), units[1]);
  // A different mode gives a different key and no shared candidates.
  World modes = build({inv({"/ws/top.sv"}, "sim"), inv({"/ws/top.sv"}, "lint")});
  const auto mu = rooted_at(modes, id("/ws/top.sv"));
  ASSERT_EQ(mu.size(), 2u);
  EXPECT_NE(context_ref(modes, mu[0]).invocation_key, context_ref(modes, mu[1]).invocation_key);
  // With its own key the unit is the only candidate again, so no before key is stored.
  EXPECT_FALSE(context_ref(modes, mu[1]).before.has_value());
}

// ---- Restoring saved choices ----

struct RestoreFixture : SelectFixture {
  World w;
  FileId hdr = 0;
  std::vector<UnitId> readers;
  // One header is read by two units. Without a saved choice it belongs to the first of them,
  // readers[0], so choosing readers[1] is a visible change.
  void SetUp() override {
    add("/ws/inc/h.svh", "localparam H = 1;\n");
    add("/ws/a.sv", "`include \"h.svh\"\nmodule a; endmodule\n");
    add("/ws/b.sv", "`include \"h.svh\"\nmodule b; endmodule\n");
    w = build({inv({"/ws/a.sv", "/ws/b.sv"})});
    hdr = id("/ws/inc/h.svh");
    readers = world::units_containing_file(w, hdr);
    // A fatal failure in SetUp keeps the test body from running, so the tests can index
    // readers[1].
    ASSERT_EQ(readers.size(), 2u);
  }
};

TEST_F(RestoreFixture, ChoosesUnitsRecordsUnavailableAndUnknownPaths) {
  const ContextRef b = context_ref(w, readers[1]);
  const ContextRef gone{"/ws/c.sv", b.invocation_key, 0, {}};
  // One entry for each outcome: a known file with a unit that exists, a known file whose reference
  // names an unknown root, and a path the store does not know.
  const std::vector<SavedChoice> saved = {
      {"/ws/inc/h.svh", b}, {"/ws/a.sv", gone}, {"/ws/later.sv", b}};
  const auto changed = restore_compile_contexts(w, saved, 7);
  // Only the header moves to another unit. a.sv is recorded as unavailable but keeps the unit it
  // had, so it is not reported.
  EXPECT_EQ(changed, std::vector<FileId>{hdr});
  EXPECT_EQ(w.contexts->revision, 7u);
  EXPECT_EQ(world::unit_of_file(w, hdr), readers[1]);
  EXPECT_EQ(world::units_of_file(w, hdr), std::vector<UnitId>{readers[1]});
  ASSERT_TRUE(w.contexts->unavailable.contains(id("/ws/a.sv")));
  EXPECT_EQ(w.contexts->unavailable.at(id("/ws/a.sv")), gone);
  ASSERT_EQ(w.contexts->by_path.size(), 1u);
  EXPECT_EQ(w.contexts->by_path.begin()->second.first, "/ws/later.sv");

  // Once the path is known, the next restore moves it out of the unknown paths.
  add("/ws/later.sv", "module later; endmodule\n");
  // The store now knows the path, but w was not rebuilt and none of its units reads the file, so
  // the entry becomes unavailable. The header's choice is the same as before, hence no change to
  // report.
  const auto again = restore_compile_contexts(w, saved, 8);
  EXPECT_TRUE(again.empty());
  EXPECT_TRUE(w.contexts->by_path.empty());
  EXPECT_TRUE(w.contexts->unavailable.contains(id("/ws/later.sv")));

  // Dropping every choice changes the header back.
  EXPECT_EQ(restore_compile_contexts(w, {}, 9), std::vector<FileId>{hdr});
  EXPECT_EQ(world::unit_of_file(w, hdr), readers[0]);
}

TEST_F(RestoreFixture, EqualRestoreLeavesTheCachesAlone) {
  const std::vector<SavedChoice> saved = {{"/ws/inc/h.svh", context_ref(w, readers[1])}};
  // The copies are compared with the fields after the restore to tell whether it replaced them. A
  // restore that moves a file to another unit must replace all three, as their contents may depend
  // on that unit.
  auto calls = w.config_db_calls;
  auto memo = w.override_memo;
  auto skipped = w.skipped_regions;
  ASSERT_EQ(restore_compile_contexts(w, saved, 1), std::vector<FileId>{hdr});
  EXPECT_NE(w.config_db_calls, calls);
  EXPECT_NE(w.override_memo, memo);
  EXPECT_NE(w.skipped_regions, skipped);

  calls = w.config_db_calls;
  memo = w.override_memo;
  skipped = w.skipped_regions;
  auto facts = w.config_db_facts;
  auto before = w.contexts;
  // The same choices again, with a higher revision: no file changes its unit, so the caches stay
  // while the revision still advances.
  EXPECT_TRUE(restore_compile_contexts(w, saved, 2).empty());
  EXPECT_EQ(w.config_db_calls, calls);
  EXPECT_EQ(w.config_db_facts, facts);
  EXPECT_EQ(w.override_memo, memo);
  EXPECT_EQ(w.skipped_regions, skipped);
  // The record is replaced whole, never changed in place.
  EXPECT_NE(w.contexts, before);
  // The holder of the old record still sees revision 1, so a reader that took it earlier is not
  // disturbed by a restore.
  EXPECT_EQ(before->revision, 1u);
  EXPECT_EQ(w.contexts->revision, 2u);
}

TEST_F(RestoreFixture, LaterPathInComponentOrderDecidesForOneFile) {
  const ContextRef a = context_ref(w, readers[0]);
  const ContextRef b = context_ref(w, readers[1]);
  // "/ws/inc/x/../h.svh" sorts after "/ws/inc/h.svh" ("h.svh" < "x"), whatever
  // the order given.
  std::vector<SavedChoice> saved = {{"/ws/inc/x/../h.svh", b}, {"/ws/inc/h.svh", a}};
  restore_compile_contexts(w, saved, 1);
  EXPECT_EQ(world::unit_of_file(w, hdr), readers[1]);
  // The references are swapped and the paths stay, so the deciding path now gives the first
  // reader.
  saved = {{"/ws/inc/x/../h.svh", a}, {"/ws/inc/h.svh", b}};
  EXPECT_EQ(restore_compile_contexts(w, saved, 2), std::vector<FileId>{hdr});
  EXPECT_EQ(world::unit_of_file(w, hdr), readers[0]);
  // A later entry that names no unit replaces an earlier valid choice.
  saved = {{"/ws/inc/h.svh", a}, {"/ws/inc/x/../h.svh", ContextRef{"/ws/zz.sv", "none", 0, {}}}};
  restore_compile_contexts(w, saved, 3);
  // The header must not be in both records: the failed later entry takes away the valid earlier
  // one instead of falling back to it.
  EXPECT_FALSE(w.contexts->chosen.contains(hdr));
  EXPECT_TRUE(w.contexts->unavailable.contains(hdr));
}

// ---- The list ----

struct ListFixture : SelectFixture {
  // `count` units over `invocations` invocations, each root including h.svh.
  World many(std::size_t count, std::size_t invocations = 1) {
    add("/ws/inc/h.svh", "localparam H = 1;\n");
    std::vector<BuildInvocation> invs(invocations, inv({}));
    for (std::size_t i = 0; i < count; ++i) {
      const std::string path = fmt::format("/ws/u{:03}.sv", i);
      add(path, fmt::format("module u{};\n`include \"h.svh\"\nendmodule\n", i));
      invs[i % invocations].files.push_back(path);
    }
    // The modes must differ, or the invocations would have equal settings and share a key.
    for (std::size_t i = 0; i < invocations; ++i) invs[i].mode = fmt::format("mode{}", i);
    return build(std::move(invs));
  }
  // An ordinal is the place of a unit in the full, unfiltered list, counted from 1.
  static std::vector<std::uint64_t> ordinals(const ContextPage& page) {
    std::vector<std::uint64_t> out;
    for (const auto& item : page.items) out.push_back(item.ordinal);
    return out;
  }
};

TEST_F(ListFixture, PagesAHeaderReadByManyUnits) {
  World w = many(250);
  const FileId hdr = id("/ws/inc/h.svh");
  // The two counts cover the whole list and not the page: matched is what passes the filter, total
  // is everything. They are equal here because there is no filter.
  const ContextPage page = list_contexts(w, hdr, std::nullopt, 0, 200);
  EXPECT_EQ(page.total, 250u);
  EXPECT_EQ(page.matched, 250u);
  ASSERT_EQ(page.items.size(), 200u);
  EXPECT_EQ(page.items.front().ordinal, 1u);
  EXPECT_EQ(page.items.back().ordinal, 200u);
  ASSERT_TRUE(page.default_item);
  EXPECT_EQ(*page.default_item, page.items.front());
  EXPECT_EQ(page.state, ContextState::Default);
  EXPECT_FALSE(page.chosen);

  const ContextItem& first = page.items.front();
  EXPECT_EQ(first.root, "file:///ws/u000.sv");
  EXPECT_EQ(first.root_role, "top");
  EXPECT_EQ(first.mode, "mode0");
  EXPECT_EQ(first.invocation, 0);
  EXPECT_EQ(first.invocation_key, w.project->fingerprints[0]);
  ASSERT_TRUE(first.includer);
  EXPECT_EQ(first.includer->uri, "file:///ws/u000.sv");
  EXPECT_EQ(first.includer->line, 1u);

  // Offsets, the 1000 cap, an offset past the end.
  const ContextPage tail = list_contexts(w, hdr, std::nullopt, 240, 200);
  EXPECT_EQ(ordinals(tail).size(), 10u);
  EXPECT_EQ(tail.items.front().ordinal, 241u);
  EXPECT_EQ(tail.offset, 240u);
  EXPECT_EQ(list_contexts(w, hdr, std::nullopt, 0, 5000).items.size(), 250u);
  const ContextPage past = list_contexts(w, hdr, std::nullopt, 900, 10);
  EXPECT_TRUE(past.items.empty());
  // An offset past the end empties the page but not the counts, so a caller can still see how much
  // there is.
  EXPECT_EQ(past.matched, 250u);
  // The root file's own list: no includer.
  const ContextPage root = list_contexts(w, id("/ws/u007.sv"), std::nullopt, 0, 10);
  ASSERT_EQ(root.items.size(), 1u);
  EXPECT_FALSE(root.items[0].includer);
}

TEST_F(ListFixture, FilterWordsAndInvocationNumbers) {
  World w = many(24, 12);
  const FileId hdr = id("/ws/inc/h.svh");
  // "INV 2" is one term that matches the second invocation only, not the twelfth.
  const ContextPage second = list_contexts(w, hdr, "INV 2", 0, 200);
  EXPECT_EQ(second.matched, 2u);
  for (const auto& item : second.items) EXPECT_EQ(item.invocation, 1) << item.root;
  EXPECT_EQ(list_contexts(w, hdr, "inv12", 0, 200).matched, 2u);
  // Ordinals do not depend on the filter.
  const ContextPage all = list_contexts(w, hdr, std::nullopt, 0, 200);
  std::vector<std::uint64_t> want;
  for (const auto& item : all.items)
    if (item.invocation == 1) want.push_back(item.ordinal);
  // The ordinals wanted are taken from the unfiltered list, so a filter that renumbered its
  // matches would fail here.
  EXPECT_EQ(ordinals(second), want);

  struct Case {
    const char* filter;
    std::uint64_t matched;
  };
  // u001 is in invocation 1 and so has mode1, which is why adding "mode2" leaves nothing. "mode1"
  // is a plain substring, matching three modes of two units each. All root names contain "u0", so
  // the ideographic space case is decided by mode3 alone: u003 and u015.
  const Case cases[] = {
      {"u001", 1},                       // a root path
      {"U001 MODE1", 1},                 // two words: both must match
      {"u001 mode2", 0},                 //
      {"mode1", 6},                      // "mode1" is in mode1, mode10 and mode11
      {"h.svh", 0},                      // the header itself is not in the text
      {"u0\xe3\x80\x80mode3", 2},        // ideographic space separates words
      {"   ", 24},                       // no words: no filter
      {"inv", 24},                       // a bare "inv" matches anywhere
  };
  for (const Case& c : cases)
    EXPECT_EQ(list_contexts(w, hdr, c.filter, 0, 200).matched, c.matched) << c.filter;
}

TEST_F(ListFixture, FilterLowerCasesFullUnicodeAndSeesTheIncludingFile) {
  add("/ws/inc/h.svh", "localparam H = 1;\n");
  add("/ws/inc/mid.svh", "`include \"h.svh\"\n");
  // The name starts with a capital A with diaeresis, whose lower case differs in the second byte.
  // Lower-casing ASCII letters only would leave it as it is, and the lower-case filter below would
  // not match.
  add("/ws/\xc3\x84RGER.sv", "module m1;\n`include \"mid.svh\"\nendmodule\n");
  add("/ws/plain.sv", "module m2;\n`include \"h.svh\"\nendmodule\n");
  World w = build({inv({"/ws/\xc3\x84RGER.sv", "/ws/plain.sv"})});
  const FileId hdr = id("/ws/inc/h.svh");
  EXPECT_EQ(list_contexts(w, hdr, "\xc3\xa4rger", 0, 10).matched, 1u);
  EXPECT_EQ(list_contexts(w, hdr, "\xc3\x84RGER", 0, 10).matched, 1u);
  // The file holding the directive that reads the header is searched.
  const ContextPage mid = list_contexts(w, hdr, "mid.svh", 0, 10);
  ASSERT_EQ(mid.matched, 1u);
  ASSERT_TRUE(mid.items[0].includer);
  EXPECT_EQ(mid.items[0].includer->uri, "file:///ws/inc/mid.svh");
  EXPECT_EQ(mid.items[0].includer->line, 0u);
}

TEST_F(ListFixture, ChosenItemIsFoundOffPageAndLimitZeroGivesOnlyDefaultAndChosen) {
  World w = many(30);
  const FileId hdr = id("/ws/inc/h.svh");
  const auto units = world::units_containing_file(w, hdr);
  // Index 24 counts from 0, so this unit has ordinal 25 in the list.
  const std::vector<SavedChoice> saved = {{"/ws/inc/h.svh", context_ref(w, units[24])}};
  restore_compile_contexts(w, saved, 1);

  // The page holds ordinals 1 to 10. The chosen item lies outside it and is reported separately,
  // so no item on the page may carry the mark.
  const ContextPage page = list_contexts(w, hdr, std::nullopt, 0, 10);
  EXPECT_EQ(page.state, ContextState::Chosen);
  ASSERT_TRUE(page.chosen);
  EXPECT_EQ(page.chosen->ordinal, 25u);
  EXPECT_TRUE(page.chosen->chosen);
  EXPECT_EQ(page.items.size(), 10u);
  for (const auto& item : page.items) EXPECT_FALSE(item.chosen);
  // Filtered out, still found.
  const ContextPage other = list_contexts(w, hdr, "u003", 0, 10);
  ASSERT_TRUE(other.chosen);
  EXPECT_EQ(other.chosen->ordinal, 25u);
  // On the page, the item carries the mark.
  const ContextPage on = list_contexts(w, hdr, "u024", 0, 10);
  ASSERT_EQ(on.items.size(), 1u);
  EXPECT_TRUE(on.items[0].chosen);

  // A limit of zero is a valid request for the summary: counts, default and chosen item, without
  // the list.
  const ContextPage none = list_contexts(w, hdr, std::nullopt, 0, 0);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.matched, 30u);
  EXPECT_EQ(none.total, 30u);
  ASSERT_TRUE(none.default_item && none.chosen);
  EXPECT_EQ(none.default_item->ordinal, 1u);
  EXPECT_EQ(none.chosen->ordinal, 25u);
}

TEST_F(ListFixture, UnavailableChoicesAndUnknownPaths) {
  World w = many(3);
  const FileId hdr = id("/ws/inc/h.svh");
  // No unit matches this reference, so it can only be reported back. The page gives its root as a
  // URI, its key and its nth, but not the before key.
  const ContextRef gone{"/ws/gone.sv", "v1-0000000000000000", 3, std::string("abc")};
  std::vector<SavedChoice> saved = {{"/ws/inc/h.svh", gone}, {"/ws/not/known.sv", gone}};
  restore_compile_contexts(w, saved, 1);
  const ContextPage page = list_contexts(w, hdr, std::nullopt, 0, 10);
  EXPECT_EQ(page.state, ContextState::Unavailable);
  ASSERT_TRUE(page.unavailable);
  EXPECT_EQ(*page.unavailable, (UnavailableContext{"file:///ws/gone.sv", gone.invocation_key, 3}));
  EXPECT_FALSE(page.chosen);

  // The doubled slash is intended: the path must still match the saved "/ws/not/known.sv". The
  // store has no such file, so the state comes from the record of unknown paths and there is
  // nothing to list.
  const ContextPage unknown = context_state(w, "/ws/not//known.sv");
  EXPECT_EQ(unknown.state, ContextState::Unavailable);
  EXPECT_EQ(unknown.total, 0u);
  EXPECT_TRUE(unknown.items.empty());
  EXPECT_FALSE(unknown.default_item);
  EXPECT_EQ(context_state(w, "/ws/other.sv").state, ContextState::Default);
  EXPECT_EQ(state_name(ContextState::Unavailable), "unavailable");

  // A known file that no unit reads: nothing listed, no default.
  const FileId lone = add("/ws/lone.sv", "module lone; endmodule\n");
  const ContextPage empty = list_contexts(w, lone, std::nullopt, 0, 10);
  EXPECT_EQ(empty.total, 0u);
  EXPECT_FALSE(empty.default_item);
}

}  // namespace
}  // namespace zandrel::select
