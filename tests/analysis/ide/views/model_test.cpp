// Factory override records and chains of the UVM model, condition texts of
// creation sites, over a package of classes with a component whose build
// phase holds loops, and over the testbench fixture's override calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/factory/factory.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::views {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// Returns the single package source that VmWorld builds. Its loop headers are chosen for their
// counts: repeat (0) never runs, the for loops run 4 and 3 times, and the while loop has no count
// to read. Changing a header, or adding a loop before these, shifts what loop() finds and the
// expected count texts.
std::string vm_source() {
  std::string s =
      "`define MAKE_FN function void made_fn(); endfunction\n"
      "package chain_pkg;\n"
      "  class base_obj; endclass\n"
      "  class A extends base_obj; endclass\n"
      "  class B extends A; endclass\n"
      "  class C extends A; endclass\n"
      "  class P #(int W = 1) extends A; endclass\n";
  // The bound is inclusive, so K0 to K64 are 65 classes. That is what 64 overrides, K0->K1 up to
  // K63->K64, need to form one unbroken chain.
  for (int i = 0; i <= 64; ++i) s += "  class K" + std::to_string(i) + "; endclass\n";
  // The three functions of chain_env give body_tokens different cases: build_phase has its body in
  // the class and one inactive preprocessor branch, connect_phase is only a prototype with its
  // body outside the class, and made_fn gets its name from a macro.
  s += "  class chain_env;\n"
       "    bit busy;\n"
       "    function void build_phase();\n"
       "      repeat (0) begin end\n"
       "      for (int i = 0; i < 4; i++) begin end\n"
       "      while (busy) begin end\n"
       "      for (int j = 0; j < 3; j++) begin end\n"
       "`ifdef NEVER_SET\n"
       "      hidden_call();\n"
       "`else\n"
       "      shown_call();\n"
       "`endif\n"
       "    endfunction\n"
       "    extern function void connect_phase();\n"
       "    `MAKE_FN\n"
       "  endclass\n"
       "  function void chain_env::connect_phase();\n"
       "    outside_call();\n"
       "  endfunction\n"
       "  function void setup(); endfunction\n"
       "endpackage\n";
  return s;
}

// Holds a built world with the package as unit 1, plus helpers that look up items and assemble
// override records by hand. The constructor builds w through f, and members are initialised in
// declaration order, so f has to stay declared before w.
struct VmWorld {
  Fixture f;
  world::World w;
  VmWorld() : w(f.build({{"/ws/chain_pkg.sv", vm_source()}})) {}

  // Returns the first item of unit 1 with this name and kind. The kind defaults to Class, so
  // functions such as setup need ItemKind::Function passed. A missing name records a test failure
  // but still returns item 0, so the caller runs on with a wrong item instead of stopping.
  world::ItemRef find(std::string_view name, ast::ItemKind kind = ast::ItemKind::Class) const {
    const auto& items = world::unit(w, 1).ast->items;
    for (ast::ItemId id = 0; id < items.size(); ++id)
      if (items[id].kind == kind && items[id].name == name) return {1, id};
    ADD_FAILURE() << "no item " << name;
    return {1, 0};
  }
  std::string name(world::ItemRef ref) const { return std::string(world::item(w, ref.unit, ref.item).name.view()); }

  // The header tokens of the first loop opened by `keyword` in the file.
  LoopContext loop(std::string_view keyword, int skip = 0) const {
    const vfs::TokenList tokens = world::file_tokens(w, world::item(w, 1, find("chain_env").item).span.file);
    LoopContext out{{}, keyword, 1, false, false};
    // Stopping one short of the end keeps i + 1, the position of the opening bracket, a valid
    // index.
    for (std::size_t i = 0; i + 1 < tokens->size(); ++i) {
      // skip is only counted down on a token that equals the keyword, because the first operand
      // short-circuits for others. With "for" and skip 1, the i loop is passed over and the j loop
      // is returned.
      if ((*tokens)[i].view() != keyword || skip-- > 0) continue;
      const std::size_t end = bracket_group_end(*tokens, i + 1);
      // The header leaves out its brackets: i + 2 steps over the keyword and the opening bracket,
      // and end - 1 stops before the closing one. For repeat (0) that leaves the single token 0.
      out.header.assign(tokens->begin() + static_cast<std::ptrdiff_t>(i) + 2,
                        tokens->begin() + static_cast<std::ptrdiff_t>(end) - 1);
      return out;
    }
    ADD_FAILURE() << "no loop " << keyword;
    return out;
  }

  // Builds a record directly, without going through override_record, so the chain tests control
  // each field. A non-empty path makes it an instance override, and an uncertain record gets one
  // alternative with the single condition "mode".
  FactoryOverride record(std::string_view from, std::string_view to, bool certain, std::string path = {},
                         bool replace = true) const {
    FactoryOverride r;
    r.overridden = find(from);
    r.replacement = find(to);
    r.overridden_key = class_key(w, r.overridden);
    // Has to be read before path is moved from on the next line.
    r.instance = !path.empty();
    r.path = std::move(path);
    r.replace = replace;
    r.certain = certain;
    r.set_in = "chain_env::build_phase";
    if (!certain) r.conditions = {{"mode"}};
    return r;
  }
  void add(OverrideTable& table, FactoryOverride r) const {
    // The key is copied out first because r is moved in the same call below, and the order in
    // which arguments are evaluated is not fixed.
    const ClassKey key = r.overridden_key;
    world::keyed_list_push(table.list, key, std::move(r));
  }

  // "from->to" per entry, "~" for a possible one.
  std::vector<std::string> entries(const std::vector<OverrideEntry>& list) const {
    std::vector<std::string> out;
    for (const OverrideEntry& e : list) out.push_back((e.applied ? "" : "~") + e.from + "->" + e.to);
    return out;
  }
};

using VmTexts = std::vector<std::string>;

TEST(OverrideChain, CertainOverridesAndTheirOrder) {
  VmWorld fx;
  const world::ItemRef a = fx.find("A");
  // Both records override A by type. With the replace flag the later A->B takes over from A->C;
  // without it the earlier A->C stays in force. Either way one entry is listed, so the losing
  // record does not show up in the chain.
  for (const bool replace : {false, true}) {
    OverrideTable table;
    fx.add(table, fx.record("A", "C", true));
    fx.add(table, fx.record("A", "B", true, {}, replace));
    const ChainResult r = override_chain(fx.w, table, a, std::nullopt, false);
    EXPECT_EQ(fx.name(r.made), replace ? "B" : "C");
    EXPECT_EQ(fx.entries(r.entries), VmTexts{replace ? "A->B" : "A->C"});
  }

  OverrideTable table;  // an instance override before a type override
  fx.add(table, fx.record("A", "C", true));
  fx.add(table, fx.record("A", "B", true, "top.env.*"));
  // The instance override wins where its pattern matches, although the type override was added
  // first. "top.env.*" covers top.env.agent but not top.other, and a creation whose path is
  // unknown (nullopt) falls back to the type override too.
  EXPECT_EQ(fx.name(override_chain(fx.w, table, a, "top.env.agent", false).made), "B");
  EXPECT_EQ(fx.name(override_chain(fx.w, table, a, "top.other", false).made), "C");
  EXPECT_EQ(fx.name(override_chain(fx.w, table, a, std::nullopt, false).made), "C");
  const auto entry = override_chain(fx.w, table, a, "top.env.agent", false).entries;
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_TRUE(entry[0].instance);
  EXPECT_EQ(entry[0].path, "top.env.*");
  EXPECT_EQ(entry[0].set_in, "chain_env::build_phase");

  // The walk goes from A to B and back to A, then stops at a class it has already met. Both steps
  // stay listed as applied, even though the class made is the one requested.
  OverrideTable cycle;
  fx.add(cycle, fx.record("A", "B", true));
  fx.add(cycle, fx.record("B", "A", true));
  const ChainResult c = override_chain(fx.w, cycle, a, std::nullopt, false);
  EXPECT_EQ(fx.name(c.made), "A");
  EXPECT_EQ(fx.entries(c.entries), (VmTexts{"A->B", "B->A"}));

  OverrideTable self;  // an override of a class by itself ends the chain
  fx.add(self, fx.record("A", "A", true));
  // With replace off this record does not displace A->A, so the chain still ends at A and lists
  // nothing.
  fx.add(self, fx.record("A", "B", true, {}, false));
  const ChainResult s = override_chain(fx.w, self, a, std::nullopt, false);
  EXPECT_EQ(fx.name(s.made), "A");
  EXPECT_TRUE(s.entries.empty());
}

// Fixes the limit on both sides. From K0 the chain needs 64 steps, which is refused as a whole:
// the made class falls back to the requested K0 and one placeholder entry without a call stands
// for the chain. From K1 it needs 63 steps and is followed to K64.
TEST(OverrideChain, SixtyFourStepsAreTooLong) {
  VmWorld fx;
  OverrideTable table;
  for (int i = 0; i < 64; ++i)
    fx.add(table, fx.record("K" + std::to_string(i), "K" + std::to_string(i + 1), true));
  const ChainResult r = override_chain(fx.w, table, fx.find("K0"), std::nullopt, false);
  EXPECT_EQ(fx.name(r.made), "K0");
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].set_in, "(an override chain too long to follow)");
  EXPECT_EQ(r.entries[0].to, "?");
  EXPECT_FALSE(r.entries[0].applied);
  EXPECT_FALSE(r.entries[0].call);

  const ChainResult shorter = override_chain(fx.w, table, fx.find("K1"), std::nullopt, false);
  EXPECT_EQ(fx.name(shorter.made), "K64");
  EXPECT_EQ(shorter.entries.size(), 63u);
}

// Certain overrides decide the made class; possible ones are only reported, marked "~", and only
// if they would lead to a different class.
TEST(OverrideChain, PossibleOverridesAreListedWhenTheyChangeTheClass) {
  VmWorld fx;
  const world::ItemRef a = fx.find("A");
  OverrideTable table;
  fx.add(table, fx.record("A", "C", true));
  fx.add(table, fx.record("A", "C", false));  // changes nothing
  fx.add(table, fx.record("A", "B", false));
  fx.add(table, fx.record("B", "K1", false));  // not under a key of the chain
  const ChainResult r = override_chain(fx.w, table, a, std::nullopt, false);
  EXPECT_EQ(fx.name(r.made), "C");
  // The certain A->C settles on C. The possible A->C would give C again and is left out, while the
  // possible A->B would give B and is listed with its conditions.
  EXPECT_EQ(fx.entries(r.entries), (VmTexts{"A->C", "~A->B"}));
  EXPECT_EQ(r.entries[1].conditions, (ConditionSets{{"mode"}}));

  // A parameterized creation: nothing is certain, every change is possible.
  const ChainResult p = override_chain(fx.w, table, a, std::nullopt, true);
  EXPECT_EQ(fx.name(p.made), "A");
  // Since A itself is now the made class, both A->C records count as a change. They are listed
  // separately, in the order they were added, with no merging of equal pairs.
  EXPECT_EQ(fx.entries(p.entries), (VmTexts{"~A->C", "~A->C", "~A->B"}));

  OverrideTable many;
  // One more than the listing holds: K1 to K16 fill entries 0 to 15, and entry 16 is a marker that
  // says the rest is left out instead of naming K17.
  for (int i = 1; i <= 17; ++i) fx.add(many, fx.record("A", "K" + std::to_string(i), false));
  const ChainResult m = override_chain(fx.w, many, a, std::nullopt, false);
  ASSERT_EQ(m.entries.size(), 17u);
  EXPECT_EQ(fx.entries(m.entries)[15], "~A->K16");
  EXPECT_EQ(m.entries[16].set_in, "(more possible overrides not listed)");
  EXPECT_EQ(m.entries[16].to, "?");
  EXPECT_EQ(m.entries[16].from, "A");
}

// A recorded override call as if found in chain_env::build_phase. An empty site means the call is
// unconditional, so a test adds only the property it wants to examine.
RecordedOverride vm_recorded(const VmWorld& fx, std::string_view from, std::string_view to, CreationSite site = {}) {
  RecordedOverride e;
  e.phase = {1, {}};
  e.call.overridden = fx.find(from);
  e.call.replacement = fx.find(to);
  e.site = std::move(site);
  e.method = fx.find("build_phase", ast::ItemKind::Function);
  return e;
}

TEST(OverrideRecord, PathsCertaintyAndOrigin) {
  VmWorld fx;
  ModelContext context;
  const std::string_view at = "uvm_test_top.env";

  // Two calls that give no record at all, rather than an uncertain one: a class overridden by
  // itself by name, and a call inside repeat (0), which never runs.
  RecordedOverride self = vm_recorded(fx, "A", "A");
  self.call.by_name = true;
  EXPECT_FALSE(override_record(fx.w, self, at, true, context));
  EXPECT_FALSE(override_record(fx.w, vm_recorded(fx, "A", "B", {fx.loop("repeat")}), at, true, context));

  struct PathCase {
    const char* written;
    bool relative;
    const char* pattern;
  };
  // A relative path is joined to the component's path with a dot: "agent*" at uvm_test_top.env
  // becomes uvm_test_top.env.agent*. An empty relative path gives the component's own path without
  // a trailing dot, and an absolute one is kept as written.
  for (const PathCase& c : {PathCase{"agent*", true, "uvm_test_top.env.agent*"}, PathCase{"", true, "uvm_test_top.env"},
                            PathCase{"top.x", false, "top.x"}}) {
    RecordedOverride e = vm_recorded(fx, "A", "B");
    e.call.instance = true;
    e.call.relative = c.relative;
    e.call.path = c.written;
    const auto r = override_record(fx.w, e, at, true, context);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->path, c.pattern);
    EXPECT_TRUE(r->instance);
  }

  struct CertainCase {
    const char* what;
    RecordedOverride entry;
    bool component_certain;
    bool certain;
  };
  // Same header as the certain "in a loop of 4" case, so the flag alone accounts for the different
  // result.
  LoopContext early = fx.loop("for");
  early.exits_early = true;
  LoopContext assigned = fx.loop("for");
  assigned.variable_assigned = true;
  RecordedOverride not_literal = vm_recorded(fx, "A", "B");
  not_literal.call.replace_not_literal = true;
  RecordedOverride parameterized = vm_recorded(fx, "A", "B");
  parameterized.call.parameterized = true;
  // Each uncertain row differs from the plain one in a single respect, which shows that any of
  // these is enough to lose certainty. The record is still produced in each case. The loop of 4
  // stays certain because its header proves that the body runs.
  const CertainCase cases[] = {
      {"plain", vm_recorded(fx, "A", "B"), true, true},
      {"in a loop of 4", vm_recorded(fx, "A", "B", {fx.loop("for")}), true, true},
      {"component not certain", vm_recorded(fx, "A", "B"), false, false},
      {"conditional", vm_recorded(fx, "A", "B", {IfContext{"mode", false}}), true, false},
      {"loop may end early", vm_recorded(fx, "A", "B", {early}), true, false},
      {"loop count not trusted", vm_recorded(fx, "A", "B", {assigned}), true, false},
      {"while loop", vm_recorded(fx, "A", "B", {fx.loop("while")}), true, false},
      {"replace not literal", not_literal, true, false},
      {"parameterized call", parameterized, true, false},
      {"class with parameters", vm_recorded(fx, "P", "B"), true, false},
  };
  for (const CertainCase& c : cases) {
    const auto r = override_record(fx.w, c.entry, at, c.component_certain, context);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->certain, c.certain) << c.what;
    EXPECT_EQ(r->set_in, "chain_env::build_phase") << c.what;
    EXPECT_EQ(r->overridden_key, class_key(fx.w, c.entry.call.overridden)) << c.what;
  }
  // Index 3 is the "conditional" row, the one under if (mode). Inserting a row above it would make
  // this line check another case.
  EXPECT_EQ(override_record(fx.w, cases[3].entry, at, true, context)->conditions, (ConditionSets{{"mode"}}));

  RecordedOverride outside = vm_recorded(fx, "A", "B");
  outside.method = fx.find("setup", ast::ItemKind::Function);
  // A function declared directly in the package has no class to prefix, so its name stands alone.
  EXPECT_EQ(override_record(fx.w, outside, at, true, context)->set_in, "setup");
}

// The cursor marks how far the recorded calls have been read, and the bound says how far they may
// be read now. Entries of another phase are passed over but still move the cursor, so a later call
// does not meet them again.
TEST(OverrideRecord, RecordedOverridesOfOnePhase) {
  VmWorld fx;
  ModelContext context;
  const PhaseTag build{1, {}};
  std::vector<RecordedOverride> entries = {vm_recorded(fx, "A", "B"), vm_recorded(fx, "A", "C"),
                                           vm_recorded(fx, "B", "C")};
  entries[1].phase = {2, "connect_phase"};

  OverrideTable table;
  // Starting at 1 leaves entry 0 (A->B) unread in both calls below. Of entries 1 and 2, the first
  // belongs to connect_phase, so only B->C reaches the table.
  std::size_t cursor = 1;
  apply_recorded_overrides(fx.w, entries, 3, build, 1, cursor, "top", true, table, context);
  EXPECT_EQ(cursor, 1u);  // a bound at the cursor reads nothing
  EXPECT_TRUE(table.list.records.empty());
  apply_recorded_overrides(fx.w, entries, 3, build, 3, cursor, "top", true, table, context);
  EXPECT_EQ(cursor, 3u);  // the connect-time entry is passed
  ASSERT_EQ(table.list.records.size(), 1u);
  EXPECT_EQ(fx.name(table.list.records[0].record.replacement), "C");
  EXPECT_EQ(table.list.records[0].record.overridden, fx.find("B"));

  // Both pairs agree in their number and differ in their name. For build, number 1, the name does
  // not matter; for the phases under number 2 it tells them apart.
  EXPECT_TRUE(same_phase({1, "build_phase"}, {1, "build"}));
  EXPECT_FALSE(same_phase({2, "connect_phase"}, {2, "end_of_elaboration_phase"}));

  OverrideTable full;
  // The counter is set just below the limit instead of filling the table. Entry 0 takes the last
  // place, entry 1 is skipped for its phase, and entry 2 finds no room and sets the overflow flag.
  full.matches = kMaxOverrideRecords - 1;
  cursor = 0;
  apply_recorded_overrides(fx.w, entries, 3, build, 3, cursor, "top", true, full, context);
  EXPECT_EQ(full.list.records.size(), 1u);  // the 200,000th is added, the next is not
  EXPECT_TRUE(full.overflow);
}

TEST(MethodBodies, TokensAndLoopCounts) {
  VmWorld fx;
  ModelContext context;
  const auto texts = [&](world::ItemRef method) {
    std::string out;
    for (const lexer::Token& t : body_tokens(fx.w, method, context)) out += std::string(t.view()) + " ";
    return out;
  };
  const std::string build = texts(fx.find("build_phase", ast::ItemKind::Function));
  EXPECT_EQ(build.rfind("function void build_phase", 0), 0u) << build;
  EXPECT_NE(build.find("shown_call"), std::string::npos) << build;
  EXPECT_EQ(build.find("hidden_call"), std::string::npos) << build;
  EXPECT_EQ(build.find("outside_call"), std::string::npos) << build;
  // The suffix is 12 characters: the 11 of endfunction and the space that texts adds after each
  // token. It shows that the body ends at its own closing keyword and does not run on into the
  // next member.
  EXPECT_EQ(build.substr(build.size() - 12), "endfunction ") << build;

  const world::ItemRef cls = fx.find("chain_env");
  std::vector<std::string> empty;
  for (const ast::ItemId c : world::item(fx.w, cls.unit, cls.item).children) {
    const ast::Item& item = world::item(fx.w, cls.unit, c);
    // The children are visited directly because connect_phase exists twice, as the prototype in
    // the class and as the body outside it. Only the prototype is a child of chain_env, and it has
    // no body tokens.
    if (item.kind == ast::ItemKind::Function && item.name != "build_phase" && body_tokens(fx.w, {1, c}, context).empty())
      empty.push_back(std::string(item.name.view()));
  }
  std::sort(empty.begin(), empty.end());
  EXPECT_EQ(empty, (VmTexts{"connect_phase", "made_fn"}));  // a prototype, a name from a macro
  EXPECT_FALSE(context.tokens.empty());

  LoopContext early = fx.loop("for", 1);
  early.exits_early = true;
  LoopContext assigned = fx.loop("for");
  assigned.variable_assigned = true;
  struct Case {
    const char* what;
    CreationSite site;
    std::optional<std::string> text;
  };
  // Counts of nested loops are multiplied: 4 by 3 gives 12, and the if between them does not alter
  // it. An early exit turns the product into an upper bound, one loop without a usable count makes
  // the whole text "?", and a site with no loop has no text at all, which differs from "0".
  const Case cases[] = {
      {"4 by 3", {fx.loop("for"), IfContext{"busy", false}, fx.loop("for", 1)}, "12"},
      {"may end early", {fx.loop("for"), early}, "up to 12"},
      {"while", {fx.loop("for"), fx.loop("while")}, "?"},
      {"not trusted", {assigned}, "?"},
      {"never runs", {fx.loop("repeat")}, "0"},
      {"conditions only", {IfContext{"busy", false}}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(loop_count_text(fx.w, c.site, context), c.text) << c.what;
}

TEST(ConditionTexts, AlternativesAndShortening) {
  const CreationSite then_site = {IfContext{"a", false}};
  const CreationSite else_site = {IfContext{"a", true}, LoopContext{}};
  // The outer list holds alternatives and the inner one the conditions that apply together. The
  // repeated then_site is dropped, and the loop in else_site adds no condition text.
  EXPECT_EQ(condition_texts(std::vector<CreationSite>{then_site, else_site, then_site}), (ConditionSets{{"a"}, {"!(a)"}}));
  // A site made of a loop alone has no condition, so the creation is reached unconditionally by
  // that way and the other alternative no longer matters. The result is empty, not a list with an
  // empty member.
  EXPECT_EQ(condition_texts(std::vector<CreationSite>{then_site, CreationSite{LoopContext{}}}), ConditionSets{});
  EXPECT_EQ(condition_texts(std::vector<CreationSite>{CreationSite{CaseContext{"mode: 1"}, UnstructuredContext{}}}),
            (ConditionSets{{"case mode: 1", "?"}}));

  std::string long_text;
  for (int i = 0; i < 119; ++i) long_text += "\xc3\xa9";  // é, two bytes
  EXPECT_EQ(shorten_text(long_text), long_text);
  // The limit counts code points: 119 characters, here 238 bytes, are kept whole, and the 120th
  // causes the cut.
  EXPECT_EQ(shorten_text(long_text + "x"), long_text + "...");
  // The text is shortened before the negation is wrapped around it, so the closing bracket
  // survives the cut.
  EXPECT_EQ(condition_text(IfContext{long_text + "xy", true}), "!(" + long_text + "...)");
}

// The testbench of the class-facts fixture: the override calls of each
// test's build phase become records of the test at uvm_test_top, and the
// creations below it resolve through them.
struct VmBench {
  Fixture f;
  world::World w;

  // Opened in binary mode so that the bytes reach the lexer unchanged on any platform. A file that
  // cannot be opened yields an empty text rather than an error here.
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  VmBench() : w(f.build(sources())) {}
  static std::vector<Source> sources() {
    const std::filesystem::path dir = std::filesystem::path(ZANDREL_FIXTURES) / "views";
    const std::string macros = read(dir / "uvm_macros.svh");
    std::vector<Source> out = {{"/ws/lib/uvm_macros.svh", macros, 0, false},
                               {"/ws/tb/uvm_macros.svh", macros, 0, false}};
    for (const char* header : {"bus_item.svh", "shared_cfg.svh"})
      out.push_back({std::string("/ws/tb/") + header, read(dir / header), 0, false});
    // The order of the .sv sources fixes the unit numbers the tests pass to find: this package is
    // unit 1, followed by the agent as 2, the environment as 3 and the tests as 4. The headers
    // above take no number.
    out.push_back({"/ws/lib/uvm_pkg.sv", read(dir / "uvm_pkg.sv")});
    for (const char* unit : {"bus_agent_pkg.sv", "bus_env_pkg.sv", "bus_tests_pkg.sv"})
      out.push_back({std::string("/ws/tb/") + unit, read(dir / unit)});
    return out;
  }
  // With a parent, only its direct children are searched, and by name alone; without one, the
  // whole unit is searched for a class. build_phase occurs in several classes, so it has to be
  // looked up through its parent.
  world::ItemRef find(world::UnitId unit, std::string_view name, std::optional<world::ItemRef> parent = {}) const {
    const auto& items = world::unit(w, unit).ast->items;
    if (parent) {
      for (const ast::ItemId c : items[parent->item].children)
        if (items[c].name == name) return {unit, c};
    } else {
      for (ast::ItemId id = 0; id < items.size(); ++id)
        if (items[id].kind == ast::ItemKind::Class && items[id].name == name) return {unit, id};
    }
    ADD_FAILURE() << "no item " << name;
    return {unit, 0};
  }

  // The table of the test's build-phase overrides.
  OverrideTable table_of(std::string_view test, ModelContext& context) const {
    const world::ItemRef build = find(4, "build_phase", find(4, test));
    std::vector<RecordedOverride> entries;
    // Each call is entered with an empty site, so it counts as unconditional wherever it stands in
    // the body.
    for (const factory::OverrideCall& call : factory::overrides(w, 4, body_tokens(w, build, context)))
      entries.push_back({{1, {}}, call, {}, build});
    OverrideTable table;
    std::size_t cursor = 0;
    // The bound equals the number of entries, so the whole list is read in one go and the cursor
    // has to end at its size.
    apply_recorded_overrides(w, entries, entries.size(), {1, {}}, entries.size(), cursor, "uvm_test_top", true,
                             table, context);
    EXPECT_EQ(cursor, entries.size());
    return table;
  }
};

TEST(OverrideChain, CreationsOfTheFixtureTests) {
  VmBench fx;
  struct Case {
    const char* test;
    const char* requested;
    const char* path;
    const char* made;
    std::size_t applied;
    std::size_t possible;
  };
  const Case cases[] = {
      // type override by handle, then two that do not replace it; one with
      // a replace flag in a variable is possible but changes nothing
      {"bus_slow_test", "bus_driver", "uvm_test_top.env.agent.drv", "bus_slow_driver", 1, 0},
      // the relative pattern env.agent* is taken below uvm_test_top
      {"bus_slow_test", "bus_agent", "uvm_test_top.env.agent", "bus_fast_agent", 1, 0},
      {"bus_slow_test", "bus_agent", "uvm_test_top.env.m_agent", "bus_agent", 0, 0},
      {"bus_slow_test", "bus_cfg", "uvm_test_top.cfg", "bus_cfg", 0, 0},
      {"bus_fast_test", "bus_agent", "uvm_test_top.env.m_agent", "bus_fast_agent", 1, 0},
      {"bus_fast_test", "bus_agent", "uvm_test_top.m_agent", "bus_fast_agent", 1, 0},
      {"bus_fast_test", "bus_driver", "uvm_test_top.env.agent.drv", "bus_slow_driver", 1, 0},
      {"bus_fast_test", "bus_slow_driver", "uvm_test_top.env.agent.drv", "bus_slow_driver", 0, 0},
  };
  for (const Case& c : cases) {
    ModelContext context;
    const OverrideTable table = fx.table_of(c.test, context);
    const world::ItemRef requested = fx.find(2, c.requested);
    const std::size_t before = table.list.records.size();
    const ChainResult r = override_chain(fx.w, table, requested, c.path, false);
    const std::string what = std::string(c.test) + " " + c.requested + " at " + c.path;
    EXPECT_EQ(world::item(fx.w, r.made.unit, r.made.item).name.view(), c.made) << what;
    const auto applied = std::count_if(r.entries.begin(), r.entries.end(), [](const auto& e) { return e.applied; });
    EXPECT_EQ(static_cast<std::size_t>(applied), c.applied) << what;
    // What is not applied is possible, so the remainder of the list is compared with the expected
    // number of possible overrides.
    EXPECT_EQ(r.entries.size() - c.applied, c.possible) << what;
    EXPECT_EQ(table.list.records.size(), before);
    for (const OverrideEntry& e : r.entries) {
      EXPECT_EQ(e.set_in, std::string(c.test) + "::build_phase") << what;
      EXPECT_EQ(e.uri, "file:///ws/tb/bus_tests_pkg.sv") << what;
      EXPECT_TRUE(e.call) << what;
    }
  }
}

// The creation stands in bus_base_env::build_phase, but its type depends on the class that is
// built. Through the chain of bus_named_env both T and the declared type of m_agent resolve to
// bus_fast_agent, and the overrides are applied from there.
TEST(OverrideChain, MemberCreationOfASpecialisedEnvironment) {
  VmBench fx;
  ModelContext context;
  const world::ItemRef base = fx.find(3, "bus_base_env");
  const world::ItemRef build = fx.find(3, "build_phase", base);
  const std::vector<lexer::Token> tokens = body_tokens(fx.w, build, context);
  // Returns the span of the first token with this text in the body, so that the hand-made creation
  // points at real source positions.
  const auto token = [&](std::string_view text) {
    for (const lexer::Token& t : tokens)
      if (t.view() == text) return t.span;
    ADD_FAILURE() << "no token " << text;
    return Span{};
  };

  ComponentModel env;
  env.path = "uvm_test_top.env";
  env.certain = true;
  env.class_chain = user_class_chain(fx.w, fx.find(3, "bus_named_env"));
  ASSERT_EQ(env.class_chain.size(), 2u);

  const world::ItemRef agent = fx.find(2, "bus_agent");
  const world::ItemRef fast = fx.find(2, "bus_fast_agent");
  const world::ItemRef driver = fx.find(2, "bus_driver");
  factory::OverrideCall back;  // bus_fast_agent -> bus_agent
  back.overridden = fast;
  back.replacement = agent;
  factory::OverrideCall later = back;
  later.replacement = driver;
  const std::vector<RecordedOverride> overrides = {
      {{1, {}}, back, {}, build}, {{2, "connect_phase"}, later, {}, build}, {{1, {}}, later, {}, build}};

  ActivityCreation creation;
  creation.phase = {1, {}};
  creation.method = build;
  // Limits the recorded overrides to the first two. The second belongs to connect_phase and does
  // not count at build time, which leaves only bus_fast_agent -> bus_agent for this creation.
  creation.overrides_before = 2;
  creation.ordinal = 1;
  creation.creation.factory = true;
  creation.creation.type_span = token("T");
  creation.creation.target_span = token("m_agent");

  OverrideTable table;  // one override of the test already in force
  world::keyed_list_push(table.list, class_key(fx.w, driver),
                         FactoryOverride{"", {}, "t::build_phase", class_key(fx.w, driver), driver, agent, {}, false,
                                         true, true, std::nullopt, {}});
  const auto name = [&](std::optional<world::ItemRef> r) {
    return r ? std::string(world::item(fx.w, r->unit, r->item).name.view()) : std::string("none");
  };
  // The table is passed as a modifiable object and already holds the test's driver -> agent
  // override. The component's own overrides may affect one creation only, so records, index and
  // match count must all be as before afterwards; a leftover key for bus_fast_agent would leak
  // into the next creation.
  const auto check_table_unchanged = [&] {
    EXPECT_EQ(table.list.records.size(), 1u);
    EXPECT_EQ(table.list.index.size(), 1u);
    EXPECT_FALSE(table.list.index.contains(class_key(fx.w, fast)));
    EXPECT_EQ(table.matches, 0u);
  };

  // Through the written type T, then through the declared type of m_agent.
  for (const bool by_type : {true, false}) {
    ActivityCreation c = creation;
    // Without a written type the class has to come from the declaration of the target, m_agent.
    if (!by_type) c.creation.type_span.reset();
    const CreationClasses r = creation_class_and_chain(fx.w, env, overrides, 0, c, "uvm_test_top.env.m_agent",
                                                       table, context);
    EXPECT_EQ(name(r.requested), "bus_fast_agent");
    EXPECT_EQ(name(r.made), "bus_agent");  // the later override is not registered before the creation
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_TRUE(r.entries[0].applied);
    EXPECT_EQ(r.entries[0].set_in, "bus_base_env::build_phase");
    check_table_unchanged();
  }

  ActivityCreation all = creation;
  // Now the third entry counts as well, and it takes the place of the first because both override
  // bus_fast_agent.
  all.overrides_before = 3;
  EXPECT_EQ(name(creation_class_and_chain(fx.w, env, overrides, 0, all, std::nullopt, table, context).made),
            "bus_agent");  // fast -> driver (replacing fast -> agent), then the test's driver -> agent
  check_table_unchanged();

  ActivityCreation param = creation;
  // A parameterized creation keeps the requested class, and the same override that was applied
  // above is now listed as merely possible.
  param.creation.parameterized = true;
  const CreationClasses p = creation_class_and_chain(fx.w, env, overrides, 0, param, std::nullopt, table, context);
  EXPECT_EQ(name(p.made), "bus_fast_agent");
  ASSERT_EQ(p.entries.size(), 1u);
  EXPECT_FALSE(p.entries[0].applied);

  ActivityCreation with_new = creation;
  // A creation that does not go through the factory ignores overrides entirely: requested and made
  // are the same class and nothing is listed, not even as possible.
  with_new.creation.factory = false;
  const CreationClasses n = creation_class_and_chain(fx.w, env, overrides, 0, with_new, std::nullopt, table, context);
  EXPECT_EQ(name(n.made), "bus_fast_agent");
  EXPECT_EQ(name(n.requested), "bus_fast_agent");
  EXPECT_TRUE(n.entries.empty());

  ActivityCreation unknown = creation;
  // Neither token names a type or a member with a class type, so nothing resolves. Both results
  // stay empty, and the table must be unchanged on this path too.
  unknown.creation.type_span = token("create");
  unknown.creation.target_span = token("build_phase");
  const CreationClasses u = creation_class_and_chain(fx.w, env, overrides, 0, unknown, std::nullopt, table, context);
  EXPECT_FALSE(u.requested);
  EXPECT_FALSE(u.made);
  check_table_unchanged();
}

}  // namespace
}  // namespace zandrel::views
