// The expression parser over the constant expressions of real projects: the
// FIFO example and the generated benchmark corpus. Every parameter value and
// generate condition parses or is refused with one of the parser's reasons;
// the refusals met are listed in the test's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "analysis/ide/elab.h"
#include "analysis/ide/elab_fixture.h"
#include "analysis/ide/loaded_folder.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by diagnostics_clean_test.cpp.
#include "../../../bench/synthetic_project.h"

namespace zandrel::elab {
namespace {

std::filesystem::path elab_fifo_root() {
  return std::filesystem::weakly_canonical(std::filesystem::path(ZANDREL_FIXTURES) / ".." / ".." / "examples" /
                                           "fifo");
}

struct ParseTally {
  std::size_t parsed = 0;
  std::map<std::string, std::size_t> refusals;  // reason -> count
};

ParseTally parse_every_sample(const std::vector<testing::ExpressionSample>& samples) {
  ParseTally tally;
  for (const testing::ExpressionSample& s : samples) {
    ParsedExpr e = parse_expression(s.tokens);
    if (e) {
      ++tally.parsed;
      EXPECT_FALSE(s.tokens.empty()) << s.where;
      // The root covers the run from its first to its last token.
      EXPECT_EQ((*e)->span.start, s.tokens.front().span.start) << s.where;
      EXPECT_EQ((*e)->span.end, s.tokens.back().span.end) << s.where;
    } else {
      ++tally.refusals[e.why().reason];
    }
  }
  for (const auto& [reason, count] : tally.refusals) std::cout << "  refused " << count << "x: " << reason << "\n";
  return tally;
}

std::string parsed_tree(const std::vector<testing::ExpressionSample>& samples, std::string_view name) {
  for (const testing::ExpressionSample& s : samples)
    if (s.name == name) {
      ParsedExpr e = parse_expression(s.tokens);
      return e ? to_debug(**e) : "refused: " + e.why().reason;
    }
  return "missing";
}

TEST(ElabCorpus, FifoExampleParses) {
  const world::World w = ide::testing::build_folder(elab_fifo_root().string(), std::make_shared<vfs::Vfs>());
  const auto values = testing::parameter_value_samples(w);
  EXPECT_EQ(parsed_tree(values, "DATA_WIDTH"), "8s32");
  EXPECT_EQ(parsed_tree(values, "DEPTH"), "16s32");
  EXPECT_EQ(parsed_tree(values, "Depth"), "DEPTH");
  EXPECT_EQ(parsed_tree(values, "AddrWidth"), "($clog2 #1 Depth)");
  const ParseTally tally = parse_every_sample(values);
  EXPECT_GE(tally.parsed, 4u);
  EXPECT_TRUE(tally.refusals.empty());
}

TEST(ElabCorpus, GeneratedCorpusParses) {
  const std::string root = (std::filesystem::temp_directory_path() / "zandrel-elab-corpus").string();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 20000;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));
  const world::World w = ide::testing::build_folder(root, std::make_shared<vfs::Vfs>());
  const auto values = testing::parameter_value_samples(w);
  const auto conditions = testing::generate_condition_samples(w);
  std::cout << values.size() << " parameter values, " << conditions.size() << " generate conditions\n";
  const ParseTally v = parse_every_sample(values);
  const ParseTally c = parse_every_sample(conditions);
  EXPECT_GT(values.size(), 50u);
  EXPECT_GT(conditions.size(), 5u);
  // Everything parses except the real-valued localparams (the clock periods
  // of the agents), which the two-valued evaluator refuses by design.
  EXPECT_GT(v.parsed, values.size() * 3 / 4);
  for (const auto& [reason, count] : v.refusals) EXPECT_EQ(reason, "a real number") << count;
  EXPECT_EQ(c.parsed, conditions.size());
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace zandrel::elab
