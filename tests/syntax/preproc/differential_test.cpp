// Differential check: a file written with a macro library preprocesses to the
// same tokens (kind and text) as the same file expanded by hand.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "syntax/preproc/helpers.h"

namespace zandrel::preproc {
namespace {

using test::problems;
using testing::MemorySource;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ZANDREL_FIXTURES) + "/preproc/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> kinds_and_texts(const std::vector<lexer::Token>& tokens) {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const lexer::Token& t : tokens) out.push_back(std::string(lexer::kind_name(t.kind)) + " " + t.text.str());
  return out;
}

struct Library {
  MemorySource source;
  IncludeSettings settings;
  FileId use = source.add("/fx/macro_use.sv", fixture("macro_use.sv"));
  FileId expanded = source.add("/fx/macro_use_expanded.sv", fixture("macro_use_expanded.sv"));
  FileId lib = source.add("/fx/macro_lib.svh", fixture("macro_lib.svh"));
};

TEST(PreprocDifferential, MacroLibraryMatchesHandExpansion) {
  Library l;
  Preprocessed with_macros = preprocess(l.source, l.settings, l.use, {});
  Preprocessed by_hand = preprocess(l.source, l.settings, l.expanded, {});
  EXPECT_TRUE(with_macros.problems.empty()) << problems(with_macros)[0];
  EXPECT_TRUE(by_hand.problems.empty());
  ASSERT_GT(by_hand.tokens.size(), 200u);
  const auto got = kinds_and_texts(with_macros.tokens);
  const auto want = kinds_and_texts(by_hand.tokens);
  // Compared element by element so that a mismatch names its position.
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i)
    ASSERT_EQ(got[i], want[i]) << "token " << i << " of " << preproc::tokens_to_text(with_macros.tokens);
  EXPECT_EQ(got.size(), want.size());

  // The library was entered twice, the second time stopped by its guard.
  ASSERT_EQ(with_macros.includes.size(), 2u);
  EXPECT_EQ(with_macros.includes[1].file, l.lib);
  EXPECT_EQ(with_macros.files, (std::vector<FileId>{l.use, l.lib}));
  // Every macro use written in the file is recorded, with its definition.
  std::size_t written = 0;
  for (const MacroUse& m : with_macros.macro_uses) {
    EXPECT_TRUE(m.definition) << m.name.view();
    written += m.span.file == l.use ? 1 : 0;
  }
  EXPECT_EQ(written, with_macros.macro_uses.size());
  // 15 uses are written; the `MAX inside the second `CHECK is substituted
  // twice (into the condition and into the message) and recorded each time.
  EXPECT_EQ(written, 16u);
}

TEST(PreprocDifferential, ConditionalDefinitionFollowsTheIncomingTable) {
  Library l;
  Preprocessed p = preprocess(l.source, l.settings, l.use, test::table_of({"SIM"}));
  EXPECT_TRUE(p.problems.empty());
  const auto got = kinds_and_texts(p.tokens);
  EXPECT_NE(std::find(got.begin(), got.end(), "String \"trace: start\""), got.end());
}

}  // namespace
}  // namespace zandrel::preproc
