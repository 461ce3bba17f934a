// The `include directive: file names, the search order, Include records, the
// limit of open files and the recursion test.
#include <gtest/gtest.h>

#include <algorithm>

#include "syntax/preproc/helpers.h"

namespace zandrel::preproc {
namespace {

using test::problems;
using test::Strings;
using test::texts;
using testing::MemorySource;

// A file source that finds files under lexically normalised names, as a
// file system does with "." and ".." components.
class NormalizingSource : public MemorySource {
 public:
  bool exists(std::string_view path) override { return MemorySource::exists(normalize_path(path)); }
};

struct Tree {
  NormalizingSource source;
  IncludeSettings settings{{"/i1", "/i2"}, "/proj"};

  Preprocessed run(const std::string& root, MacroTable macros = {}) {
    return preprocess(source, settings, source.file_id(root), std::move(macros));
  }
};

std::vector<std::string> paths_of(IncludeCandidates candidates) {
  std::vector<std::string> out;
  for (const IncludeCandidate& c : candidates.rest()) out.push_back(c.path);
  return out;
}

TEST(IncludeCandidates, SearchOrder) {
  const IncludeSettings settings{{"/i1", "/i2"}, "/proj"};
  EXPECT_EQ(paths_of(include_candidates("x.svh", "/p/src", settings)),
            (Strings{"/p/src/x.svh", "/i1/x.svh", "/i2/x.svh", "/proj/x.svh"}));
  // Without an including folder the search starts at the include directories.
  EXPECT_EQ(paths_of(include_candidates("x.svh", std::nullopt, settings)),
            (Strings{"/i1/x.svh", "/i2/x.svh", "/proj/x.svh"}));
  // Absolute names are tried only as written, by the Windows rules too.
  EXPECT_EQ(paths_of(include_candidates("/abs/x.svh", "/p", settings)), Strings{"/abs/x.svh"});
  EXPECT_EQ(paths_of(include_candidates(R"(C:\inc\x.svh)", "/p", settings)), Strings{R"(C:\inc\x.svh)"});
  // Candidates come one at a time with their origin.
  IncludeCandidates lazy = include_candidates("x.svh", "/p", settings);
  EXPECT_EQ(lazy.next()->origin, (IncludeOrigin{1, 0}));
  EXPECT_EQ(lazy.next()->origin, (IncludeOrigin{2, 0}));
  EXPECT_EQ(lazy.next()->origin, (IncludeOrigin{2, 1}));
  EXPECT_EQ(lazy.next()->origin, (IncludeOrigin{3, 0}));
  EXPECT_FALSE(lazy.next());
}

TEST(IncludeDirective, FindsTheFirstExistingCandidate) {
  struct Case {
    Strings existing;
    std::string found;
    IncludeOrigin origin;
  };
  const Case cases[] = {
      {{"/proj/x.svh"}, "/proj/x.svh", {3, 0}},
      {{"/proj/x.svh", "/i2/x.svh"}, "/i2/x.svh", {2, 1}},
      {{"/proj/x.svh", "/i2/x.svh", "/i1/x.svh"}, "/i1/x.svh", {2, 0}},
      {{"/proj/x.svh", "/i1/x.svh", "/p/x.svh"}, "/p/x.svh", {1, 0}},
  };
  for (const Case& c : cases) {
    Tree t;
    t.source.add("/p/a.sv", "`include \"x.svh\"\nafter");
    for (const std::string& path : c.existing) t.source.add(path, "\"" + path + "\"");
    Preprocessed p = t.run("/p/a.sv");
    EXPECT_TRUE(p.problems.empty());
    ASSERT_EQ(p.includes.size(), 1u);
    const Include& inc = p.includes[0];
    EXPECT_EQ(inc.file, t.source.file_id(c.found)) << c.found;
    EXPECT_EQ(inc.found_via, c.origin) << c.found;
    EXPECT_TRUE(inc.entered);
    EXPECT_EQ(texts(p), (Strings{"\"" + c.found + "\"", "after"}));
  }
}

TEST(IncludeDirective, AbsoluteAndRelativeNames) {
  Tree t;
  t.source.add("/p/src/a.sv", "`include \"../inc/./y.svh\"\n`include \"/abs/z.svh\"\n`include \"/i1/w.svh\"");
  t.source.add("/p/inc/y.svh", "y");
  t.source.add("/abs/z.svh", "z");
  Preprocessed p = t.run("/p/src/a.sv");
  // The file id of a relative find is that of the normalised path.
  ASSERT_EQ(p.includes.size(), 3u);
  EXPECT_EQ(p.includes[0].file, t.source.file_id("/p/inc/y.svh"));
  EXPECT_EQ(p.includes[0].found_via, (IncludeOrigin{1, 0}));
  EXPECT_EQ(p.includes[1].found_via, (IncludeOrigin{0, 0}));
  // An absolute name is not searched for elsewhere.
  EXPECT_FALSE(p.includes[2].file);
  EXPECT_FALSE(p.includes[2].entered);
  EXPECT_EQ(problems(p), Strings{"INCLUDE_NOT_FOUND: Cannot find include file \"/i1/w.svh\""});
  EXPECT_EQ(texts(p), (Strings{"y", "z"}));
}

TEST(IncludeDirective, RecordsChainAndSpans) {
  Tree t;
  //                     0         1         2
  //                     0123456789012345678901234567
  t.source.add("/p/a.sv", "x `include \"b.svh\" y\n`include <  c . svh>\nz");
  t.source.add("/p/b.svh", "`include \"c.svh\"\nb");
  t.source.add("/p/c.svh", "c");
  Preprocessed p = t.run("/p/a.sv");
  EXPECT_TRUE(p.problems.empty());
  // The rest of the directive line is read after the included file.
  EXPECT_EQ(texts(p), (Strings{"x", "c", "b", "y", "c", "z"}));
  ASSERT_EQ(p.includes.size(), 3u);
  EXPECT_EQ(p.includes[0].name, "b.svh");
  EXPECT_EQ(p.includes[0].span, (Span{0, 11, 18}));
  EXPECT_FALSE(p.includes[0].parent);
  EXPECT_EQ(p.includes[1].name, "c.svh");
  EXPECT_EQ(p.includes[1].parent, 0u);
  // An angle-bracket name is joined without blanks; its span runs from "<"
  // to ">".
  EXPECT_EQ(p.includes[2].name, "c.svh");
  EXPECT_FALSE(p.includes[2].parent);
  EXPECT_EQ(p.includes[2].span, (Span{0, 30, 41}));
  EXPECT_EQ(p.files, (std::vector<FileId>{t.source.file_id("/p/a.sv"), t.source.file_id("/p/b.svh"),
                                          t.source.file_id("/p/c.svh")}));
  EXPECT_EQ(p.file_texts.size(), 3u);
}

TEST(IncludeDirective, SyntaxProblems) {
  struct Case {
    const char* text;
    Strings problems;
    Strings tokens;
    std::size_t includes;
  };
  const Case cases[] = {
      {"`include\nx", {"INCLUDE_SYNTAX: `include needs a file name"}, {"x"}, 0},
      {"`include foo x", {"INCLUDE_SYNTAX: `include needs a quoted file name"}, {"x"}, 0},
      // A line that ends before ">" gives the name read so far.
      {"`include <c.svh\nx", {}, {"c", "x"}, 1},
      {"`include <>", {"INCLUDE_NOT_FOUND: Cannot find include file \"\""}, {}, 1},
  };
  for (const Case& c : cases) {
    Tree t;
    t.source.add("/p/a.sv", c.text);
    t.source.add("/p/c.svh", "c");
    Preprocessed p = t.run("/p/a.sv");
    EXPECT_EQ(problems(p), c.problems) << c.text;
    EXPECT_EQ(texts(p), c.tokens) << c.text;
    EXPECT_EQ(p.includes.size(), c.includes) << c.text;
  }
}

TEST(IncludeDirective, NameFromAMacro) {
  struct Case {
    const char* text;
    Strings problems;
    Strings tokens;
  };
  const Case cases[] = {
      {"`define F \"c.svh\"\n`include `F x", {}, {"c", "x"}},
      {"`define F(n) `\"n.svh`\"\n`include `F(c) x", {}, {"c", "x"}},
      {"`define F <c.svh>\n`include `F", {}, {"c"}},
      {"`define F foo\n`include `F x", {"INCLUDE_SYNTAX: `F does not expand to a file name"}, {"x"}},
      {"`define F <>\n`include `F", {"INCLUDE_SYNTAX: `F does not expand to a file name"}, {}},
      // An undefined macro gives the same problem and no UNDEFINED_MACRO.
      {"`include `NOPE x", {"INCLUDE_SYNTAX: `NOPE does not expand to a file name"}, {"x"}},
  };
  for (const Case& c : cases) {
    Tree t;
    t.source.add("/p/a.sv", c.text);
    t.source.add("/p/c.svh", "c");
    Preprocessed p = t.run("/p/a.sv");
    EXPECT_EQ(problems(p), c.problems) << c.text;
    EXPECT_EQ(texts(p), c.tokens) << c.text;
  }
  // The macro uses of the name's expansion are recorded.
  Tree t;
  t.source.add("/p/a.sv", "`define F \"c.svh\"\n`include `F");
  t.source.add("/p/c.svh", "c");
  Preprocessed p = t.run("/p/a.sv");
  ASSERT_EQ(p.macro_uses.size(), 1u);
  EXPECT_EQ(p.macro_uses[0].name, "F");
  ASSERT_EQ(p.includes.size(), 1u);
  EXPECT_EQ(p.includes[0].name, "c.svh");
}

TEST(IncludeDirective, IncludeWrittenInAMacroHasTheSiteSpan) {
  Tree t;
  t.source.add("/p/a.sv", "`define I `include \"c.svh\"\n  `I");
  t.source.add("/p/c.svh", "c");
  Preprocessed p = t.run("/p/a.sv");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), Strings{"c"});
  ASSERT_EQ(p.includes.size(), 1u);
  EXPECT_EQ(p.includes[0].span, (Span{0, 29, 31}));
}

TEST(IncludeLimits, SelfIncludeWithoutGuardIsReadSixtyFourTimes) {
  Tree t;
  t.source.add("/p/a.sv", "`include \"a.sv\"\nX");
  Preprocessed p = t.run("/p/a.sv");
  EXPECT_EQ(problems(p),
            Strings{"RECURSIVE_INCLUDE: Recursive include of \"a.sv\" (64 levels deep and not stopped by a guard)"});
  EXPECT_EQ(texts(p), Strings(64, "X"));
  ASSERT_EQ(p.includes.size(), 64u);
  EXPECT_TRUE(p.includes[62].entered);
  EXPECT_FALSE(p.includes[63].entered);
  EXPECT_EQ(p.includes[63].parent, 62u);
  EXPECT_EQ(p.files.size(), 1u);
  EXPECT_EQ(p.file_texts.size(), 1u);
}

// Two unguarded includes of the file itself: the second one at each level
// would double the reading at every level down to the limit; once the first
// recursion reached the limit, the file is not entered again while open.
TEST(IncludeLimits, SelfIncludeTwiceIsReadAsOftenAsOnce) {
  Tree t;
  t.source.add("/p/pkg.sv", "`include \"a.svh\"\nP");
  t.source.add("/p/a.svh", "A\n`ifndef OFF\n`include \"a.svh\"\n`endif\n`include \"a.svh\"\nB");
  Preprocessed p = t.run("/p/pkg.sv");
  EXPECT_EQ(problems(p),
            Strings{"RECURSIVE_INCLUDE: Recursive include of \"a.svh\" (64 levels deep and not stopped by a guard)"});
  const Strings out = texts(p);
  EXPECT_EQ(std::count(out.begin(), out.end(), "A"), 63);
  EXPECT_EQ(std::count(out.begin(), out.end(), "B"), 63);
  EXPECT_EQ(out.back(), "P");
  // The package's include and 62 of the file's own are entered; the one that
  // met the limit and every second include on the way back are refused.
  EXPECT_EQ(std::count_if(p.includes.begin(), p.includes.end(), [](const Include& i) { return i.entered; }), 63);
  EXPECT_EQ(p.includes.size(), 1u + 2u * 63u);
}

TEST(IncludeLimits, GuardedSelfIncludeStopsAtTheSecondReading) {
  Tree t;
  t.source.add("/p/a.sv", "`ifndef G\n`define G\n`include \"a.sv\"\nX\n`endif\n");
  Preprocessed p = t.run("/p/a.sv");
  EXPECT_TRUE(p.problems.empty());
  EXPECT_EQ(texts(p), Strings{"X"});
  ASSERT_EQ(p.includes.size(), 1u);
  EXPECT_TRUE(p.includes[0].entered);
  EXPECT_EQ(p.inactive_ranges.size(), 1u);
}

TEST(IncludeLimits, ChainOfSixtyFiveFiles) {
  Tree t;
  for (int i = 1; i <= 65; ++i) {
    std::string text = "f" + std::to_string(i);
    if (i < 65) text = "`include \"f" + std::to_string(i + 1) + ".sv\"\n" + text;
    t.source.add("/p/f" + std::to_string(i) + ".sv", text);
  }
  Preprocessed p = t.run("/p/f1.sv");
  EXPECT_EQ(problems(p), Strings{"INCLUDE_TOO_DEEP: Includes nested more than 64 deep at \"f65.sv\""});
  EXPECT_EQ(p.files.size(), 64u);
  ASSERT_EQ(p.includes.size(), 64u);
  EXPECT_FALSE(p.includes.back().entered);
  EXPECT_EQ(p.includes.back().file, t.source.file_id("/p/f65.sv"));
  EXPECT_EQ(p.problems[0].span.file, t.source.file_id("/p/f64.sv"));
  // Files 64 down to 1 still produce their tokens.
  ASSERT_EQ(p.tokens.size(), 64u);
  EXPECT_EQ(p.tokens.front().text, "f64");
  EXPECT_EQ(p.tokens.back().text, "f1");
}

TEST(IncludeLimits, UnreadableFileIsReportedOnce) {
  Tree t;
  t.source.add("/p/a.sv", "`include \"bad.svh\"\n`include \"bad.svh\"\n`include \"bad.svh\"\nx");
  t.source.add_unreadable("/p/bad.svh");
  Preprocessed p = t.run("/p/a.sv");
  EXPECT_EQ(problems(p), Strings{"UNREADABLE_FILE: Cannot read /p/bad.svh"});
  EXPECT_EQ(p.includes.size(), 3u);
  EXPECT_TRUE(p.includes[2].entered);
  EXPECT_EQ(texts(p), Strings{"x"});
}

}  // namespace
}  // namespace zandrel::preproc
