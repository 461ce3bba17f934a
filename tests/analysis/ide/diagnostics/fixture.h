// Builds small snapshots from SystemVerilog texts for the problem-list tests:
// with or without a build file, with build-configuration problems, with files
// included from a folder, and reads the problems of a file back as texts.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_DIAGNOSTICS_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_IDE_DIAGNOSTICS_FIXTURE_H

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"

namespace zandrel::diagnostics::testing {

struct Source {
  std::string path;
  std::string text;
  std::int64_t invocation = 0;
  bool compiled = true;  // false: only an include target, no unit of its own
};

struct Options {
  bool build_file = true;
  std::vector<project::BuildProblem> build_problems;
};

struct Fixture {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();

  // Units 1.. for the compiled sources in the order given; unit 0 is the
  // built-in unit. The project root is "/ws".
  world::World build(const std::vector<Source>& sources, const Options& options = {}) {
    std::vector<world::SharedUnit> slots;
    slots.push_back(world::make_builtin_unit(*store));
    for (const Source& s : sources) store->set_text(s.path, std::make_shared<const std::string>(s.text), 1);
    std::int64_t invocations = 1;
    world::UnitId id = 1;
    for (const Source& s : sources) {
      if (!s.compiled) continue;
      invocations = std::max(invocations, s.invocation + 1);
      const FileId root = *store->lookup(s.path);
      world::PreprocessSettings settings;
      settings.project_folder = "/ws";
      auto pre = preproc::preprocess(*store, settings, root, MacroTable{});
      world::Unit u = world::build_unit(*store, nullptr, id++, root, world::UnitKind::Build, s.invocation,
                                        std::move(pre), MacroTable{});
      slots.push_back(std::make_shared<const world::Unit>(std::move(u)));
    }
    project::Project p;
    p.root = "/ws";
    p.invocations.resize(static_cast<std::size_t>(invocations));
    for (auto& inv : p.invocations) inv.auto_configured = !options.build_file;
    if (options.build_file) p.build_file = "/ws/project.build";
    p.problems = options.build_problems;
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}));
    world::World w = world::assemble(slots, store, loaded);
    w.library_units = std::make_shared<const std::vector<world::UnitId>>();
    world::build_indexes(w);
    return w;
  }

  FileId file(std::string_view path) { return *store->lookup(path); }
};

inline std::vector<std::string> messages(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  for (const Problem& p : problems) out.push_back(p.message);
  return out;
}

// The semantic problems of the root file of unit 1 (or of `unit`).
inline std::vector<std::string> semantic(const world::World& w, world::UnitId unit = 1) {
  std::vector<SkippedUse> uses;
  return messages(semantic_problems(w, unit, world::unit(w, unit).root, uses));
}

inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/diagnostics/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace zandrel::diagnostics::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_DIAGNOSTICS_FIXTURE_H
