// Testbenches for the UVM rule tests: the fixture's stand-in UVM library
// compiled first (unit 1), then the project's files, and one rule's findings
// and undecidable places rendered as readable lines.
#ifndef ZANDREL_TESTS_ANALYSIS_LINT_RULES_UVM_RULES_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_LINT_RULES_UVM_RULES_FIXTURE_H

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/lint/lint.h"
#include "analysis/lint/fixture.h"

namespace zandrel::lint::testing {

inline std::string uvm_rules_text_at(const world::World& w, Span span) {
  const std::shared_ptr<const std::string> text = world::source_file(w, span.file)->text;
  return text->substr(span.start, span.end - span.start);
}

// "<text at the span>: <message>" per finding in the result's order, then
// "? <reason> at <text>" per kept sample and "? <reason>" per count that
// kept none.
inline std::vector<std::string> uvm_rules_lines(const world::World& w, const FileLintResult& r) {
  std::vector<std::string> out;
  for (const Finding& f : r.findings) out.push_back(uvm_rules_text_at(w, f.span) + ": " + f.message);
  std::map<std::string_view, std::uint32_t> sampled;
  for (const UnknownSample& s : r.unknown_samples) {
    out.push_back("? " + std::string(s.reason) + " at " + uvm_rules_text_at(w, s.span));
    ++sampled[s.reason];
  }
  for (const auto& [key, count] : r.unknown)
    for (std::uint32_t i = sampled[key.second]; i < count; ++i) out.push_back("? " + std::string(key.second));
  return out;
}

// One rule's lines over a file linted in a unit; the run must be complete.
inline std::vector<std::string> uvm_rule_run(const world::World& w, FileId file, world::UnitId unit,
                                             std::string_view rule) {
  const FileLintResult r = lint_file(w, file, scope_with({rule}), unit);
  for (const IncompleteNote& note : r.incomplete) ADD_FAILURE() << note.what << ": " << note.reason;
  return uvm_rules_lines(w, r);
}

// The stand-in library with `extra` written into uvm_pkg just before its
// `endpackage`, followed by the project's sources (units 2, 3, ... for the
// compiled ones, in order).
struct UvmTestbench {
  LintWorld lw;
  world::World w;

  explicit UvmTestbench(std::vector<Source> project, std::string_view extra = "")
      : w(build(std::move(project), extra)) {}

  FileId file(std::string_view path) const { return lw.file(path); }

 private:
  world::World build(std::vector<Source> project, std::string_view extra) {
    lw.include_dirs = {std::string(kFixtureUvmFolder)};
    std::vector<Source> sources = fixture_uvm_sources();
    if (!extra.empty()) {
      std::string& pkg = sources.front().text;
      const std::size_t at = pkg.find("endpackage");
      EXPECT_NE(at, std::string::npos);
      pkg.insert(at, std::string(extra));
    }
    sources.insert(sources.end(), project.begin(), project.end());
    return lw.build(sources);
  }
};

// A copy of the lint fixtures' projects in a fresh temporary folder, removed
// again at the end of the test, whose testbench files the test edits.
class FixtureCopy {
 public:
  explicit FixtureCopy(std::string_view tag) {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / (std::string(tag) + "-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::copy(lint_fixture_path(""), root_, fs::copy_options::recursive);
  }
  ~FixtureCopy() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FixtureCopy(const FixtureCopy&) = delete;
  FixtureCopy& operator=(const FixtureCopy&) = delete;

  // Replaces the first `from` in tb/<file> with `to`.
  void edit(std::string_view file, std::string_view from, std::string_view to) const {
    const std::filesystem::path path = root_ / "tb" / file;
    std::stringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    std::string s = text.str();
    const std::size_t at = s.find(from);
    ASSERT_NE(at, std::string::npos) << file << ": " << from;
    s.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
  }

  std::string root() const { return std::filesystem::weakly_canonical(root_).string(); }

 private:
  std::filesystem::path root_;
};

}  // namespace zandrel::lint::testing

#endif  // ZANDREL_TESTS_ANALYSIS_LINT_RULES_UVM_RULES_FIXTURE_H
