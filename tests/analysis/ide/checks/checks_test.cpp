// The budgeted reference search: unit order and the once-per-span rule for
// included files, macro-made references per unit, the shared counter with its
// refunds and its stop, and out-of-block method bodies.
#include "analysis/ide/checks/checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "analysis/resolve/fixture.h"
#include "analysis/ide/diagnostics/fixture.h"

namespace zandrel::checks {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// Searches for references to declarations of one package across ten modules that all include the
// same file, and checks which unit reports each hit and what the search costs. The fixture makes
// the package unit 1 and the modules units 2 to 11, so the expected units and budget follow from
// kUsers. The budget is a counter passed by reference: a search adds to what earlier ones left in
// it and compares it with the limit given beside it. The remaining tests cover declaration keys
// and the lookup of a child by name.
constexpr const char* kLevelPkg =
    "package level_pkg;\n"
    "  logic [7:0] level;\n"
    "  logic spare;\n"
    "  class meter;\n"
    "    extern function int sample(int scale);\n"
    "    function int twice();\n"
    "      return sample(2);\n"
    "    endfunction\n"
    "  endclass\n"
    "  function int meter::sample(int scale);\n"
    "    return level * scale;\n"
    "  endfunction\n"
    "endpackage\n";

// The name level is spelled here and not at the invocation, so a hit made through this macro is
// reported on text that does not contain the name.
constexpr const char* kLevelMacros = "`define PEEK_LEVEL level_pkg::level\n";

// Two uses of the package signal, one macro-made.
constexpr const char* kLevelUse =
    "`include \"level_macros.svh\"\n"
    "function automatic logic [7:0] read_level();\n"
    "  return level_pkg::level;\n"
    "endfunction\n"
    "function automatic logic [7:0] peek_level();\n"
    "  return `PEEK_LEVEL;\n"
    "endfunction\n";

struct ChecksSearch : ::testing::Test {
  Fixture f;
  world::World w;
  // Fixes the expected numbers: macro hits in units 2 to 11, and a full search for level that
  // costs 1 + 1 + 10 = 12.
  static constexpr int kUsers = 10;

  void SetUp() override {
    // The two entries marked false are read only through includes and take no unit number, so
    // level_pkg.sv is unit 1 although it is listed last. The users are appended after it, which
    // makes user i unit 2 + i.
    std::vector<Source> sources = {{"/ws/level_macros.svh", kLevelMacros, 0, false},
                                   {"/ws/level_use.svh", kLevelUse, 0, false},
                                   {"/ws/level_pkg.sv", kLevelPkg}};
    for (int i = 0; i < kUsers; ++i)
      sources.push_back({"/ws/user" + std::to_string(i) + ".sv",
                         "module user" + std::to_string(i) + ";\n  `include \"level_use.svh\"\nendmodule\n"});
    w = f.build(sources);
  }
  // nth separates items that share a name: for sample, 0 is the prototype in the class and 1 the
  // body outside it.
  ast::ItemId item(std::string_view name, world::UnitId unit = 1, std::size_t nth = 0) {
    return resolve::testing::find_item(w, unit, name, std::nullopt, nth);
  }
  // Lines count from one here: the newlines before the hit, plus 1. substr(4) drops "/ws/", so the
  // use in the body of sample reads "level_pkg.sv:11".
  std::string line_of(const ReferenceHit& h) {
    const std::string& text = *world::source_file(w, h.span.file)->text;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + h.span.start, '\n'));
    return w.vfs->path(h.span.file).substr(4) + ":" + std::to_string(line);
  }
};

TEST_F(ChecksSearch, IncludedUsesOnceFromTheFirstUnitMacroUsesPerUnit) {
  std::uint64_t budget = 0;
  const ReferenceSearch s = find_references(w, 1, item("level"), budget, kReferenceBudget);
  EXPECT_FALSE(s.stop);
  std::vector<std::string> plain;
  std::vector<world::UnitId> macro_units;
  for (const ReferenceHit& h : s.hits) {
    if (h.from_macro) {
      macro_units.push_back(h.unit);
      // Comparing with the last hit works because that one is macro-made too, from the last user
      // unit.
      EXPECT_EQ(h.span, s.hits.back().span) << "every unit's macro-made hit sits on the one invocation";
    } else {
      plain.push_back(line_of(h) + "@u" + std::to_string(h.unit));
    }
  }
  // The package's own body reference resolves in unit 1 (which reads the
  // declaration's file); the include's plain use once, from unit 2.
  EXPECT_EQ(plain, (std::vector<std::string>{"level_pkg.sv:11@u1", "level_use.svh:3@u2"}));
  std::vector<world::UnitId> every_user;
  for (int i = 0; i < kUsers; ++i) every_user.push_back(static_cast<world::UnitId>(2 + i));
  EXPECT_EQ(macro_units, every_user);
  // Skipped occurrences are refunded: one per resolution actually made.
  EXPECT_EQ(budget, 1u + 1u + kUsers);
}

TEST_F(ChecksSearch, BudgetAndCancel) {
  const ast::ItemId level = item("level");
  const ast::ItemId spare = item("spare");
  {  // A name used nowhere costs nothing and does not stop.
    // Starts from a value other than zero, so the check below shows that the counter is left alone
    // and not merely reset.
    std::uint64_t budget = 7;
    const ReferenceSearch s = find_references(w, 1, spare, budget, kReferenceBudget);
    EXPECT_TRUE(s.hits.empty());
    EXPECT_FALSE(s.stop);
    EXPECT_EQ(budget, 7u);
  }
  {  // Past the limit: a used name stops at once, an unused one does not.
    // The counter is already past the limit on entry, as an earlier search could leave it. The
    // second search below goes on with the same counter, so it shows that an unused name finishes
    // even then.
    std::uint64_t budget = kReferenceBudget + 3;
    const ReferenceSearch used = find_references(w, 1, level, budget, kReferenceBudget);
    EXPECT_TRUE(used.hits.empty());
    EXPECT_EQ(used.stop, kStopCandidates);
    EXPECT_GT(budget, kReferenceBudget);
    const ReferenceSearch unused = find_references(w, 1, spare, budget, kReferenceBudget);
    EXPECT_FALSE(unused.stop);
  }
  {  // The limit reached in the middle keeps the hits found before it.
    // A full search costs 12; with a limit of 2 it ends after two hits and reports why it stopped.
    std::uint64_t budget = 0;
    const ReferenceSearch s = find_references(w, 1, level, budget, 2);
    EXPECT_EQ(s.stop, kStopCandidates);
    EXPECT_EQ(s.hits.size(), 2u);
  }
  {
    // The flag goes on a copy, so the world of the fixture is not cancelled. The stop reason
    // differs from the one for a spent budget.
    world::World cancelled = world::plain_copy(w);
    cancelled.cancel = std::make_shared<std::atomic<bool>>(true);
    std::uint64_t budget = 0;
    const ReferenceSearch s = find_references(cancelled, 1, level, budget, kReferenceBudget);
    EXPECT_EQ(s.stop, kStopCancelled);
    EXPECT_TRUE(s.hits.empty());
  }
}

TEST_F(ChecksSearch, OutOfBlockBodyAndPrototypeAreOneDeclaration) {
  const ast::ItemId prototype = item("sample", 1, 0);
  const ast::ItemId body = item("sample", 1, 1);
  ASSERT_NE(prototype, body);
  EXPECT_EQ(declaration_key(w, 1, prototype), declaration_key(w, 1, body));
  std::uint64_t budget = 0;
  const ReferenceSearch from_prototype = find_references(w, 1, prototype, budget, kReferenceBudget);
  const ReferenceSearch from_body = find_references(w, 1, body, budget, kReferenceBudget);
  // Two empty lists would compare equal, so the test first makes sure that there is a hit, such as
  // the call in twice().
  ASSERT_FALSE(from_prototype.hits.empty());
  EXPECT_EQ(from_prototype.hits, from_body.hits);
}

TEST(ChildNamed, FindsTheChildWithThatExactName) {
  Fixture fx;
  world::World w = fx.build({{"/ws/t.sv",
                              "module m(input a); endmodule\n"
                              "module n(input a, input b); endmodule\n"}});
  const ast::ItemId n = resolve::testing::find_item(w, 1, "n", ast::ItemKind::Module);

  const world::Unit& u = world::unit(w, 1);
  // The first item is the root, and the modules are its direct children.
  const auto& children = u.ast->items[0].children;
  EXPECT_EQ(checks::child_named(u, children, "n"), n);
  // Names are compared with their case, as SystemVerilog does.
  EXPECT_EQ(checks::child_named(u, children, "N"), std::nullopt);
}

}  // namespace
}  // namespace zandrel::checks
