// Snapshots from in-memory SystemVerilog texts for the lint tests, file
// scopes that switch rules on, and rules whose checks the tests script.
#ifndef ZANDREL_TESTS_ANALYSIS_LINT_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_LINT_FIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/world/world.h"
#include "project/project.h"

namespace zandrel::lint::testing {

struct Source {
  std::string path;
  std::string text;
  bool compiled = true;  // false: only an include target
};

// Units 1.. for the compiled sources in the order given (unit 0 is the
// built-in unit); the project root is "/ws" and includes resolve beside the
// including file.
struct LintWorld {
  std::shared_ptr<vfs::Vfs> store = std::make_shared<vfs::Vfs>();
  // Searched after the including file's folder, as +incdir folders are.
  std::vector<std::string> include_dirs;

  world::World build(const std::vector<Source>& sources) {
    std::vector<world::SharedUnit> slots;
    slots.push_back(world::make_builtin_unit(*store));
    for (const Source& s : sources) store->set_text(s.path, std::make_shared<const std::string>(s.text), 1);
    world::UnitId id = 1;
    for (const Source& s : sources) {
      if (!s.compiled) continue;
      const FileId root = *store->lookup(s.path);
      world::PreprocessSettings settings;
      settings.project_folder = "/ws";
      settings.include_dirs = include_dirs;
      auto pre = preproc::preprocess(*store, settings, root, MacroTable{});
      world::Unit u = world::build_unit(*store, nullptr, id++, root, world::UnitKind::Build, 0, std::move(pre),
                                        MacroTable{});
      slots.push_back(std::make_shared<const world::Unit>(std::move(u)));
    }
    project::Project p;
    p.root = "/ws";
    p.invocations.resize(1);
    p.build_file = "/ws/project.build";
    auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables("/ws", std::move(p), {}));
    world::World w = world::assemble(slots, store, loaded);
    w.library_units = std::make_shared<const std::vector<world::UnitId>>();
    world::build_indexes(w);
    return w;
  }

  FileId file(std::string_view path) const { return *store->lookup(path); }
};

// A project folder on disk loaded as the server loads one.
inline world::World load_folder(const std::string& root) {
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::make_shared<vfs::Vfs>(), std::move(loaded));
}

inline std::string lint_fixture_path(std::string_view name) {
  return std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / "lint" / name).string();
}

// The stand-in UVM library of the lint fixtures as sources under "/ws/uvm":
// uvm_pkg.sv compiled, the files it includes only included. Put them first
// so that the package is unit 1, and give the LintWorld the include folder
// `kFixtureUvmFolder` so that other files find uvm_macros.svh.
inline constexpr std::string_view kFixtureUvmFolder = "/ws/uvm";
inline std::vector<Source> fixture_uvm_sources() {
  std::vector<Source> out;
  const std::filesystem::path folder = std::filesystem::path(ZANDREL_FIXTURES) / "lint" / "uvm";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string name = file.filename().string();
    Source source{"/ws/uvm/" + name, text.str(), name == "uvm_pkg.sv"};
    if (source.compiled) {
      out.insert(out.begin(), std::move(source));
    } else {
      out.push_back(std::move(source));
    }
  }
  return out;
}

// The first item of the unit with that kind and name; kNoItem when none.
inline ast::ItemId find_item(const world::World& w, world::UnitId unit, ast::ItemKind kind, std::string_view name) {
  const std::vector<ast::Item>& items = world::unit(w, unit).ast->items;
  for (ast::ItemId id = 0; id < items.size(); ++id)
    if (items[id].kind == kind && items[id].name == name) return id;
  return ast::kNoItem;
}

// A linted scope with the named rules at `level` and no other rule.
inline FileScope scope_with(std::initializer_list<std::string_view> ids, LintLevel level = LintLevel::Warning) {
  FileScope scope;
  for (std::string_view id : ids) scope.rules[std::string(id)].level = level;
  return scope;
}

// A linted scope with every registry rule at its default level.
inline FileScope scope_all_rules() {
  FileScope scope;
  for (const rules::RuleMeta& meta : rules::registry_meta()) scope.rules[std::string(meta.id)].level = meta.default_level;
  return scope;
}

// A rule whose check the test supplies; its metadata may be a registry row.
class ScriptedRule final : public rules::Rule {
 public:
  ScriptedRule(const rules::RuleMeta& meta, std::function<void(LintContext&)> body)
      : meta_(meta), body_(std::move(body)) {}
  const rules::RuleMeta& meta() const override { return meta_; }
  void check(LintContext& context) const override { body_(context); }

 private:
  const rules::RuleMeta& meta_;
  std::function<void(LintContext&)> body_;
};

// Metadata for test rules that are no registry rule.
inline rules::RuleMeta test_meta(std::string_view id, bool text_only = false) {
  rules::RuleMeta meta;
  meta.id = id;
  meta.summary = "A test rule.";
  meta.text_only = text_only;
  return meta;
}

}  // namespace zandrel::lint::testing

#endif  // ZANDREL_TESTS_ANALYSIS_LINT_FIXTURE_H
