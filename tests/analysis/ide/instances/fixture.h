// Small snapshots for the instance-list tests: one or more files, each its
// own unit, and helpers that find instances and offsets by text.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_INSTANCES_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_IDE_INSTANCES_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/instances/instances.h"
#include "analysis/resolve/fixture.h"

namespace zandrel::instances::testing {

using resolve::testing::find_item;
using resolve::testing::Source;
using resolve::testing::WorldBuilder;

struct Snapshot {
  WorldBuilder builder;
  world::World world;
  std::vector<std::string> texts;

  explicit Snapshot(std::vector<Source> sources) : world(builder.build(sources)) {
    for (const Source& s : sources) texts.push_back(s.text);
  }
  explicit Snapshot(std::string text) : Snapshot(std::vector<Source>{{"/ws/t.sv", std::move(text)}}) {}

  // The root file of unit `unit` (units count from 1 in source order).
  FileId file(world::UnitId unit = 1) const { return world::unit(world, unit).root; }
  const std::string& text(world::UnitId unit = 1) const { return texts.at(unit - 1); }
  ast::ItemId item(std::string_view name, std::optional<ast::ItemKind> kind = std::nullopt,
                   world::UnitId unit = 1) const {
    return find_item(world, unit, name, kind);
  }
  ast::ItemId instance(std::string_view name, world::UnitId unit = 1) const {
    return item(name, ast::ItemKind::Instance, unit);
  }
  // The byte offset of the n-th occurrence of `needle` in the unit's text.
  std::uint32_t offset(std::string_view needle, std::size_t nth = 0, world::UnitId unit = 1) const {
    const std::string& t = text(unit);
    std::size_t at = t.find(needle);
    while (at != std::string::npos && nth-- > 0) at = t.find(needle, at + 1);
    EXPECT_NE(at, std::string::npos) << "no " << needle;
    return static_cast<std::uint32_t>(at);
  }
  // The span of that occurrence in the unit's root file.
  Span span(std::string_view needle, std::size_t nth = 0, world::UnitId unit = 1) const {
    const std::uint32_t at = offset(needle, nth, unit);
    return Span{file(unit), at, at + static_cast<std::uint32_t>(needle.size())};
  }
};

// The text with every edit applied (edits may come in any order; they must
// not overlap).
inline std::string apply_edits(std::string text, std::vector<SourceEdit> edits) {
  std::sort(edits.begin(), edits.end(),
            [](const SourceEdit& a, const SourceEdit& b) { return a.span.start > b.span.start; });
  for (const SourceEdit& e : edits) text.replace(e.span.start, e.span.end - e.span.start, e.new_text);
  return text;
}

}  // namespace zandrel::instances::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_INSTANCES_FIXTURE_H
