// Document symbols, workspace symbols and folding ranges over real projects:
// the FIFO example and the generated benchmark corpus. Every symbol's range
// holds its name's range, and the folds are sorted, multi-line and one per
// start line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/ide/ide.h"
#include "analysis/ide/symbols.h"
#include "analysis/world/world.h"
#include "project/project.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by diagnostics/clean_test.cpp.
#include "../../../bench/synthetic_project.h"

namespace zandrel::symbols {
namespace {

namespace fs = std::filesystem;

// Loads a project from disk into a World, walks the outline and folds of each compiled file, and
// checks their shape while a shared Tally counts what was seen. The shape checks pass on empty
// answers, so each test then holds the tally to a minimum. The FIFO test also compares one
// module's outline and two searches exactly, while the corpus test writes its project to a
// temporary directory first and bounds a class search by the classes in the syntax trees.
world::World load_symbols_project(const std::string& root) {
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  // This must come before p is moved from below. A failure is recorded and loading goes on, since
  // an ASSERT can't be used in a function that returns a value.
  EXPECT_FALSE(p.invocations.empty()) << root;
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  return world::build_uncancellable(std::make_shared<vfs::Vfs>(), std::move(loaded));
}

// Equal positions count as in order, so a range that is exactly its name's range still holds it:
// 3:8 against 3:8 passes, 3:9 against 3:8 does not.
bool position_not_after(const span::Position& a, const span::Position& b) {
  return a.line < b.line || (a.line == b.line && a.character <= b.character);
}

// Nested symbols are counted in both symbols and nested, so nested never exceeds symbols.
struct Tally {
  std::size_t symbols = 0;
  std::size_t nested = 0;
  std::size_t folds = 0;
};

// Recurses through the children with nested set to true. A symbol adds one to the tally at
// whatever depth it sits.
void check_symbol_tree(const std::vector<DocumentSymbol>& symbols, const std::string& path, Tally& tally,
                       bool nested) {
  for (const DocumentSymbol& s : symbols) {
    ++tally.symbols;
    tally.nested += nested;
    EXPECT_TRUE(position_not_after(s.range.start, s.selection_range.start) &&
                position_not_after(s.selection_range.end, s.range.end))
        << path << ": " << s.name;
    EXPECT_FALSE(s.name.empty()) << path;
    // A leaf must leave children unset; a list that is present but empty is a failure.
    if (s.children) {
      EXPECT_FALSE(s.children->empty()) << path << ": " << s.name;
      check_symbol_tree(*s.children, path, tally, true);
    }
  }
}

void check_folds(const std::vector<ide::FoldingRange>& folds, const std::string& path, Tally& tally) {
  tally.folds += folds.size();
  for (std::size_t i = 0; i < folds.size(); ++i) {
    EXPECT_LT(folds[i].start_line, folds[i].end_line) << path;
    // The strict comparison checks order and uniqueness at once: starts 3, 5 pass, while 3, 3 and
    // 5, 3 fail. The guard keeps the unsigned i - 1 from wrapping at the first fold.
    if (i > 0) {
      EXPECT_LT(folds[i - 1].start_line, folds[i].start_line) << path;
    }
  }
}

Tally check_every_file(const world::World& w) {
  Tally tally;
  for (FileId file : world::compiled_files(w)) {
    const std::string path = w.vfs->path(file);
    check_symbol_tree(document_symbols(w, file), path, tally, false);
    check_folds(ide::folding_ranges(w, file), path, tally);
  }
  return tally;
}

fs::path fifo_example() { return fs::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" / "fifo"; }

TEST(SymbolsOnProjects, FifoExample) {
  // Resolves the ".." parts of the example's path. The lookup of sync_fifo.sv below normalises its
  // path the same way, so the two spellings agree.
  const world::World w = load_symbols_project(fs::weakly_canonical(fifo_example()).string());
  const Tally tally = check_every_file(w);
  EXPECT_GT(tally.symbols, 60u);
  EXPECT_GT(tally.nested, 40u);
  EXPECT_GT(tally.folds, 20u);

  // The design module's outline: parameters, ports with their directions,
  // the local parameter and the signals; the procedural block adds nothing.
  const FileId rtl = *w.vfs->lookup(fs::weakly_canonical(fifo_example() / "rtl" / "sync_fifo.sv").string());
  const std::vector<DocumentSymbol> outline = document_symbols(w, rtl);
  // Stops the test here on failure, because outline[0] is read next.
  ASSERT_EQ(outline.size(), 1u);
  EXPECT_EQ(outline[0].name, "sync_fifo");
  EXPECT_EQ(outline[0].kind, 2);
  ASSERT_TRUE(outline[0].children);
  std::vector<std::string> children;
  for (const DocumentSymbol& c : *outline[0].children)
    children.push_back(c.name + " " + std::to_string(c.kind) + " " + c.detail.value_or("-"));
  // Compares the whole list, so a missing, extra or reordered child fails; "-" would show a child
  // without detail.
  EXPECT_EQ(children, (std::vector<std::string>{
                          "Depth 14 int unsigned", "clk 7 input logic", "rst_n 7 input logic",
                          "push 7 input logic", "wdata 7 input word_t", "pop 7 input logic",
                          "rdata 7 output word_t", "full 7 output logic", "empty 7 output logic",
                          "AddrWidth 14 int unsigned", "mem 13 word_t", "wr_ptr 13 logic [AddrWidth-1:0]",
                          "rd_ptr 13 logic [AddrWidth-1:0]", "count 13 logic [AddrWidth:0]"}));

  // The search box over the example: the test classes by their base, the
  // testbench top by file name.
  std::vector<std::string> tests;
  for (const SymbolInformation& s : workspace_symbols(w, "extends:mu_test", 500))
    tests.push_back(s.name + " " + s.container_name.value_or("-"));
  // The class is matched through its base: its own name has no "u", so "mu_test" could not match
  // it.
  EXPECT_EQ(tests, std::vector<std::string>{"fifo_random_test fifo_tb_pkg"});
  std::vector<std::string> files;
  for (const SymbolInformation& s : workspace_symbols(w, "file:top", 500)) files.push_back(s.name);
  EXPECT_EQ(files, std::vector<std::string>{"tb_top.sv"});
}

TEST(SymbolsOnProjects, GeneratedCorpus) {
  const std::string root = (fs::temp_directory_path() / "zandrel-symbols-corpus").string();
  std::error_code ec;
  // Clears what a run that stopped at an ASSERT may have left behind, as the removal at the end is
  // then skipped. With the error code a failed removal does not throw.
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = load_symbols_project(root);
  ASSERT_GT(w.units.size(), 5u);
  const Tally tally = check_every_file(w);
  EXPECT_GT(tally.symbols, 2000u);
  EXPECT_GT(tally.folds, 1000u);

  // Every class is found by "class:", once, with a location in its file.
  std::size_t classes = 0;
  // Skips null units and the built-in one, and leaves out class items flagged as out-of-block.
  for (const world::SharedUnit& u : w.units)
    if (u && u->kind != world::UnitKind::BuiltIn)
      for (const ast::Item& item : u->ast->items)
        classes += item.kind == ast::ItemKind::Class && !(item.flags & ast::ItemFlags::kOutOfBlock);
  // The limit must stay above the number of classes, since an answer cut short could still satisfy
  // both bounds below.
  const std::vector<SymbolInformation> found = workspace_symbols(w, "class:", 100000);
  EXPECT_GT(found.size(), 50u);
  // Only an upper bound: a class in a file read by two units is counted twice above, but the
  // search lists it once.
  EXPECT_LE(found.size(), classes);
  for (const SymbolInformation& s : found) EXPECT_EQ(s.kind, 5) << s.name;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::symbols
