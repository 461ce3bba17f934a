// What lies at an offset and what it denotes: two units that share an
// included file, the geometry of the backward walk over reference sites, and
// a sweep over every reference site and declaration name of the example
// project.
#include "analysis/ide/reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "analysis/resolve/resolve.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "project/project.h"

namespace zandrel::ide {
namespace {

using diagnostics::testing::Fixture;
using diagnostics::testing::Source;

// Both packages include the shared header; only unit 1 defines FAST, so each
// unit sees one branch of it.
const char* const kCommon =
    "`ifdef FAST\n"
    "  int speed = fast_rate;\n"
    "`else\n"
    "  int speed = slow_rate;\n"
    "`endif\n";

const char* const kPackageA =
    "`define FAST\n"
    "`define ONLY_A 1\n"
    "`define TWICE 1\n"
    "package a_pkg;\n"
    "  int fast_rate = 2;\n"
    "  `include \"common.svh\"\n"
    "  class cfg;\n"
    "    int depth;\n"
    "    cfg child;\n"
    "  endclass\n"
    "  class holder;\n"
    "    cfg c;\n"
    "    function int get();\n"
    "      return c.child.depth + `ONLY_A;\n"
    "    endfunction\n"
    "  endclass\n"
    "  localparam int LOST = `NOT_DEFINED + 1;\n"
    "  `include \"missing.svh\"\n"
    "endpackage\n"
    "/* geometry of hand-made reference sites */\n";

const char* const kPackageB =
    "package b_pkg;\n"
    "  int slow_rate = 1;\n"
    "  `include \"common.svh\"\n"
    "`ifdef ONLY_A\n"
    "  int seen_a;\n"
    "`endif\n"
    "`ifdef TWICE\n"
    "  int twice;\n"
    "`endif\n"
    "`define TWICE 2\n"
    "endpackage\n";

std::string text_of(const world::World& w, const Span& span) {
  auto source = world::source_file(w, span.file);
  if (!source || !source->text || span.end > source->text->size()) return "?";
  return source->text->substr(span.start, span.end - span.start);
}

// "<variant>@u<unit> <text under the span>"; "none".
std::string describe(const world::World& w, const std::optional<ReferenceAt>& at) {
  if (!at) return "none";
  static const char* const kNames[] = {"reference", "declaration name", "macro use",
                                       "directive macro name", "macro definition", "include"};
  return std::string(kNames[at->index()]) + "@u" + std::to_string(unit_of(*at)) + " " + text_of(w, span_of(*at));
}

// "<kind> <qualified name>@u<unit>", "macro <name> <path>:<start>", "file <path>"; "none".
std::string describe(const world::World& w, const std::optional<Declaration>& d) {
  if (!d) return "none";
  if (auto* item = std::get_if<world::ItemRef>(&*d)) {
    const ast::Item& it = world::item(w, item->unit, item->item);
    return std::string(ast::kind_name(it.kind)) + " " + resolve::qualified_name(w, item->unit, item->item) + "@u" +
           std::to_string(item->unit);
  }
  if (auto* def = std::get_if<MacroDefPtr>(&*d))
    return "macro " + std::string((*def)->name.view()) + " " + w.vfs->path((*def)->site.file) + ":" +
           std::to_string((*def)->site.start);
  return "file " + w.vfs->path(std::get<FileId>(*d));
}

struct TwoUnits : ::testing::Test {
  Fixture f;
  world::World w = f.build({{"/ws/common.svh", kCommon, 0, false},
                            {"/ws/a_pkg.sv", kPackageA},
                            {"/ws/b_pkg.sv", kPackageB}});

  std::string text(std::string_view path) { return *world::source_file(w, f.file(path))->text; }
  std::uint32_t offset(std::string_view path, std::string_view needle, std::uint32_t delta) {
    const std::size_t at = text(path).find(needle);
    EXPECT_NE(at, std::string::npos) << needle;
    return static_cast<std::uint32_t>(at) + delta;
  }
};

TEST_F(TwoUnits, WhatLiesAtAnOffsetAndWhatItDenotes) {
  struct Row {
    const char* path;
    const char* needle;
    std::uint32_t delta;  // from the needle's first byte
    const char* at;
    const char* declaration;
  } const rows[] = {
      // The end of a name (just after its last character) still finds it.
      {"/ws/a_pkg.sv", "c.child.depth", 1, "reference@u1 c", "variable a_pkg::holder::c@u1"},
      // On a segment, the path resolves up to and including that segment.
      {"/ws/a_pkg.sv", "c.child.depth", 0, "reference@u1 c", "variable a_pkg::holder::c@u1"},
      {"/ws/a_pkg.sv", "c.child.depth", 3, "reference@u1 child", "variable a_pkg::cfg::child@u1"},
      {"/ws/a_pkg.sv", "c.child.depth", 10, "reference@u1 depth", "variable a_pkg::cfg::depth@u1"},
      // A declaration's own name.
      {"/ws/a_pkg.sv", "fast_rate = 2", 4, "declaration name@u1 fast_rate", "variable a_pkg::fast_rate@u1"},
      {"/ws/a_pkg.sv", "holder;", 6, "declaration name@u1 holder", "class a_pkg::holder@u1"},
      // Between names nothing is found.
      {"/ws/a_pkg.sv", "class holder", 2, "none", "none"},
      // A macro use from its backquote, and a use of an undefined macro.
      {"/ws/a_pkg.sv", "`ONLY_A;", 0, "macro use@u1 `ONLY_A", "macro ONLY_A /ws/a_pkg.sv:21"},
      {"/ws/a_pkg.sv", "`NOT_DEFINED", 3, "macro use@u1 `NOT_DEFINED", "none"},
      // A definition's site, and the name an `ifdef tests where it is defined.
      {"/ws/a_pkg.sv", "ONLY_A 1", 2, "macro definition@u1 ONLY_A", "macro ONLY_A /ws/a_pkg.sv:21"},
      {"/ws/common.svh", "FAST", 1, "directive macro name@u1 FAST", "macro FAST /ws/a_pkg.sv:8"},
      // Undefined at the `ifdef: the one definition elsewhere, or none for two.
      {"/ws/b_pkg.sv", "ONLY_A", 0, "directive macro name@u2 ONLY_A", "macro ONLY_A /ws/a_pkg.sv:21"},
      {"/ws/b_pkg.sv", "TWICE\n", 2, "directive macro name@u2 TWICE", "none"},
      // Includes, on the file name: resolved gives the file, unresolved none.
      {"/ws/a_pkg.sv", "\"common.svh\"", 3, "include@u1 \"common.svh\"", "file /ws/common.svh"},
      {"/ws/a_pkg.sv", "\"missing.svh\"", 12, "include@u1 \"missing.svh\"", "none"},
      // A file read by two units: the first unit that has anything answers.
      {"/ws/common.svh", "fast_rate", 2, "reference@u1 fast_rate", "variable a_pkg::fast_rate@u1"},
      {"/ws/common.svh", "slow_rate", 2, "reference@u2 slow_rate", "variable b_pkg::slow_rate@u2"},
      {"/ws/common.svh", "speed = slow", 1, "declaration name@u2 speed", "variable b_pkg::speed@u2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.path) + " " + r.needle + " +" + std::to_string(r.delta));
    const FileId file = f.file(r.path);
    const std::uint32_t at = offset(r.path, r.needle, r.delta);
    const auto found = reference_at(w, file, at);
    EXPECT_EQ(describe(w, found), r.at);
    EXPECT_EQ(describe(w, found ? declaration_of(w, *found) : std::nullopt), r.declaration);
    EXPECT_EQ(describe(w, declaration_at(w, file, at)), r.declaration);
  }
}

TEST_F(TwoUnits, UniqueMacroDefinition) {
  EXPECT_EQ(describe(w, Declaration{unique_macro_definition(w, "ONLY_A")}), "macro ONLY_A /ws/a_pkg.sv:21");
  EXPECT_EQ(unique_macro_definition(w, "TWICE"), nullptr);
  EXPECT_EQ(unique_macro_definition(w, "NOT_DEFINED"), nullptr);
}

TEST_F(TwoUnits, AFoundThingOfARemovedUnitIsACallerFault) {
  const auto found = reference_at(w, f.file("/ws/b_pkg.sv"), offset("/ws/b_pkg.sv", "slow_rate", 0));
  ASSERT_TRUE(found);
  world::World removed = world::plain_copy(w);
  removed.units[2] = nullptr;
  EXPECT_THROW(declaration_of(removed, *found), panic::InternalError);
  EXPECT_THROW(declaration_of(w, MacroUse{1, {}, 999}), panic::InternalError);
}

// Hand-made reference sites over the comment at the end of a_pkg.sv (real
// parses give disjoint sites) probe the backward walk. Offsets below are
// relative to the comment's start `c`.
struct Geometry : TwoUnits {
  FileId file = f.file("/ws/a_pkg.sv");
  std::uint32_t c = offset("/ws/a_pkg.sv", "/* geometry", 0);
  world::World crafted;

  void SetUp() override {
    world::Unit unit = world::unit(w, 1);
    auto index = std::make_shared<world::FileIndexMap>(*unit.file_index);
    std::vector<world::RefSite>& sites = (*index)[file].sites.edit();
    const auto add = [&](std::uint32_t start, std::uint32_t end) {
      sites.push_back(world::RefSite{Span{file, c + start, c + end}, 0, 0});
    };
    add(100, 140);  // a long site ...
    add(110, 120);  // ... and a shorter one inside it
    add(200, 210);  // two equally long overlapping sites
    add(205, 215);
    add(400, 1000);  // a long site followed by 64 small ones, 3 bytes apart
    for (std::uint32_t k = 0; k < 64; ++k) add(410 + 3 * k, 411 + 3 * k);
    add(1100, 2000);  // a long site and a small one that ends early
    add(1150, 1151);
    // The declaration name `fast_rate` under a site.
    for (const ast::Item& item : unit.ast->items)
      if (item.name == "fast_rate") sites.push_back(world::RefSite{item.name_span, 0, 0});
    std::stable_sort(sites.begin(), sites.end(), [](const world::RefSite& a, const world::RefSite& b) {
      return a.start != b.start ? a.start < b.start : a.end() < b.end();
    });
    unit.file_index = index;
    crafted = world::plain_copy(w);
    crafted.units[1] = std::make_shared<const world::Unit>(std::move(unit));
  }

  // The answer as "start-end" relative to the comment, "name" for a
  // declaration name, "none".
  std::string at(std::uint32_t relative) { return where(reference_at(crafted, file, c + relative)); }
  std::string where(const std::optional<ReferenceAt>& found) {
    if (!found) return "none";
    if (!std::holds_alternative<Reference>(*found)) return describe(crafted, found);
    const Span s = span_of(*found);
    if (s.start < c) return "reference " + text_of(crafted, s);
    return std::to_string(s.start - c) + "-" + std::to_string(s.end - c);
  }
};

TEST_F(Geometry, BackwardWalkOverSites) {
  // Nested: the shorter wins; outside the inner one the outer is found.
  EXPECT_EQ(at(115), "110-120");
  EXPECT_EQ(at(130), "100-140");
  EXPECT_EQ(at(140), "100-140");
  // Equally long: the one with the greater start.
  EXPECT_EQ(at(207), "205-215");
  // 63 small sites back the long one is still reached; 64 back it is not.
  EXPECT_EQ(at(598), "400-1000");
  EXPECT_EQ(at(601), "none");
  // A small site that ended more than 512 bytes before the offset stops the
  // walk; up to 512 bytes it does not.
  EXPECT_EQ(at(1151 + 512), "1100-2000");
  EXPECT_EQ(at(1151 + 513), "none");
  // A declaration name counts only where no site encloses the offset.
  const std::uint32_t name = offset("/ws/a_pkg.sv", "fast_rate = 2", 3);
  EXPECT_EQ(where(reference_at(crafted, file, name)), "reference fast_rate");
  EXPECT_EQ(where(reference_at(w, file, name)), "declaration name@u1 fast_rate");
}

// On the example project: at the start, inside and at the end of every
// reference site of every file, taken through the file's first unit, the
// declaration is what the site's row resolves to up to its segment; on every
// declaration name that no site encloses, it is that declaration.
TEST(ReferenceAtExample, EverySiteAndDeclarationName) {
  const std::string root = std::string(ZANDREL_FIXTURES) + "/../../examples/fifo";
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  ASSERT_FALSE(p.invocations.empty());
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  const world::World w = world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);

  std::size_t sites_checked = 0;
  std::size_t names_checked = 0;
  for (FileId file : world::compiled_files(w)) {
    if (world::is_builtin_path(w.vfs->path(file))) continue;
    const std::vector<world::UnitId> units = world::units_of_file(w, file);
    ASSERT_FALSE(units.empty());
    const world::Unit& unit = world::unit(w, units.front());
    const auto entry = unit.file_index->find(file);
    if (entry == unit.file_index->end()) continue;
    const std::vector<world::RefSite>& sites = entry->second.sites;
    const std::vector<ast::ItemId>& named = entry->second.named;
    // The winner among all sites enclosing the offset: the shortest, of
    // equally long ones the last in site order.
    const auto winner = [&](std::uint32_t offset) -> const world::RefSite* {
      const world::RefSite* best = nullptr;
      for (const world::RefSite& s : sites)
        if (s.start <= offset && offset <= s.end() &&
            (!best || s.end() - s.start <= best->end() - best->start))
          best = &s;
      return best;
    };
    for (const world::RefSite& site : sites) {
      for (std::uint32_t offset : {site.start, (site.start + site.end()) / 2, site.end()}) {
        const world::RefSite* expected = winner(offset);
        ASSERT_NE(expected, nullptr);
        const auto resolved =
            resolve::resolve_path(w, unit.id, unit.ast->references[expected->reference], expected->segment());
        const auto answer = declaration_at(w, file, offset);
        SCOPED_TRACE(w.vfs->path(file) + ":" + std::to_string(offset));
        if (resolved)
          EXPECT_EQ(describe(w, answer), describe(w, Declaration{*resolved}));
        else
          EXPECT_EQ(describe(w, answer), "none");
        ++sites_checked;
      }
    }
    for (std::size_t i = 0; i < named.size(); ++i) {
      const Span name = unit.ast->items[named[i]].name_span;
      for (std::uint32_t offset : {name.start, (name.start + name.end) / 2, name.end}) {
        if (winner(offset)) continue;
        // Of several names enclosing the offset, the nearest before it.
        ast::ItemId expected = named[i];
        for (std::size_t j = i + 1; j < named.size(); ++j) {
          const Span other = unit.ast->items[named[j]].name_span;
          if (other.start > offset) break;
          if (offset <= other.end) expected = named[j];
        }
        SCOPED_TRACE(w.vfs->path(file) + ":" + std::to_string(offset));
        EXPECT_EQ(describe(w, declaration_at(w, file, offset)),
                  describe(w, Declaration{world::ItemRef{unit.id, expected}}));
        ++names_checked;
      }
    }
  }
  EXPECT_GT(sites_checked, 300u);
  EXPECT_GT(names_checked, 200u);
}

}  // namespace
}  // namespace zandrel::ide
