// Every file of real projects through the lint run with all rules on: the
// lint fixtures, the FIFO example and the generated benchmark corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>

#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/fixture.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by analysis/ide/diagnostics/clean_test.cpp.
#include "../../../bench/synthetic_project.h"

namespace zandrel::lint {
namespace {

namespace fs = std::filesystem;

// Runs the linter with every registry rule on over each compiled file of a project and checks
// rules that must hold for any input, rather than particular findings. lint_every_file takes a
// loaded world, skips built-in files, lints the rest, then fetches the same file's facts through
// the unit the lint result names. It counts files and bodies in a ProjectTally, which the tests
// print and hold against lower bounds, so that a folder that loads as empty cannot pass.
struct ProjectTally {
  std::size_t files = 0;
  std::size_t bodies = 0;
  std::vector<std::string> unread;  // "path:first-token-offset"
};

// Lints every compiled file and checks the invariants of the result and of
// the file's facts.
ProjectTally lint_every_file(const world::World& w) {
  ProjectTally tally;
  const FileScope scope = testing::scope_all_rules();
  for (FileId file : world::compiled_files(w)) {
    const std::string path = world::store_path(w, file);
    if (world::is_builtin_path(path)) continue;
    SCOPED_TRACE(path);
    ++tally.files;
    const FileLintResult r = lint_file(w, file, scope);
    EXPECT_TRUE(r.linted);
    EXPECT_TRUE(r.unit.has_value());
    // Other reasons for an incomplete result are accepted; running out of budget on these projects
    // is not.
    for (const IncompleteNote& note : r.incomplete) EXPECT_NE(note.reason, "budget") << note.what;
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
      EXPECT_EQ(r.findings[i].span.file, file);
      if (i > 0) {
        // Findings are ordered by start offset, and several may share one.
        EXPECT_LE(r.findings[i - 1].span.start, r.findings[i].span.start);
      }
    }
    // The facts need a unit, and its absence has already been recorded as a failure above.
    if (!r.unit) continue;
    const std::shared_ptr<const facts::LintFacts> f = facts::file_facts(w, *r.unit, file);
    for (std::size_t i = 0; i < f->bodies.size(); ++i) {
      const facts::StatementBody& b = f->bodies[i];
      ++tally.bodies;
      if (i > 0) {
        EXPECT_LE(f->bodies[i - 1].first, b.first);
      }
      EXPECT_LE(b.end, f->tokens.size());
      // An unread body is noted, not failed, because each caller decides whether any are allowed.
      // The note gives path, offset and up to the first 12 tokens, stopping early at the body's
      // end.
      if (!b.statements) {
        std::string head = path + ":" + std::to_string(f->tokens.at(b.first).span.start) + ":";
        for (std::size_t k = b.first; k < std::min(b.end, b.first + 12); ++k) head += " " + std::string(f->tokens[k].view());
        tally.unread.push_back(std::move(head));
        continue;
      }
      for (const stmt::StatementExtent& e : *b.statements) {
        EXPECT_LE(b.first, e.start);
        EXPECT_LE(e.start, e.end);
        // Strictly less, because e.end is the statement's last token while b.end is one past the
        // body.
        EXPECT_LT(e.end, b.end);
      }
    }
    for (const facts::TokenRange& d : f->defines) EXPECT_EQ(f->tokens.at(d.start).view(), "define");
  }
  return tally;
}

void print_tally(std::string_view name, const ProjectTally& t) {
  std::cout << name << ": " << t.files << " files, " << t.bodies << " bodies, " << t.unread.size()
            << " the recogniser could not read\n";
  for (const std::string& u : t.unread) std::cout << "  unread " << u << "\n";
}

TEST(LintOnProjects, LintFixturesAndFifoExample) {
  const ProjectTally lint_fixtures = lint_every_file(testing::load_folder(testing::lint_fixture_path("")));
  print_tally("lint fixtures", lint_fixtures);
  EXPECT_GE(lint_fixtures.files, 4u);
  EXPECT_GT(lint_fixtures.bodies, 40u);
  // Only the lint fixtures must be read in full; for the other projects unread bodies are just
  // printed.
  EXPECT_TRUE(lint_fixtures.unread.empty());

  const fs::path fifo = fs::weakly_canonical(fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo");
  const ProjectTally example = lint_every_file(testing::load_folder(fifo.string()));
  print_tally("examples/fifo", example);
  EXPECT_GE(example.files, 5u);
  EXPECT_GT(example.bodies, 20u);
}

TEST(LintOnProjects, GeneratedCorpus) {
  const std::string root = (fs::temp_directory_path() / "zandrel-lint-corpus").string();
  std::error_code ec;
  // Files left by an earlier run would be loaded along with the new corpus. The error code
  // overload keeps a missing folder from throwing.
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const ProjectTally corpus = lint_every_file(testing::load_folder(root));
  print_tally("generated corpus", corpus);
  EXPECT_GT(corpus.files, 20u);
  EXPECT_GT(corpus.bodies, 200u);
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::lint
