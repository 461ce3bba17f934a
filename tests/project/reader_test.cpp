/*
 * Feeds build texts to the reader and checks what each word does. ReaderLoad holds one loader:
 * read adds words to its pending invocation, while problems, hovers and links gather beside it.
 * The tests go from single options and plus-words through name suggestions and file patterns to
 * nested argument files, ending with a whole fixture project. Most of them inspect the pending
 * invocation directly, before assemble removes repeats; done hands the loader over for the
 * finished project.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "project/project.h"

namespace zandrel::project {
namespace {

using zandrel::testing::AllowedHosts;
using zandrel::testing::TempDir;

// One load of a build text in a workspace folder, read with the reader's
// standard hooks.
struct ReaderLoad {
  // Must stay declared before loader: members are initialised in declaration order, and the loader
  // is built from root.
  std::string root;
  BuildLoader loader;
  // Annotating is the default because most tests look at hovers or links. Tests that check inputs
  // must pass false, since an annotating load records none.
  explicit ReaderLoad(std::string root_folder, bool annotate = true, const BuildVariables& vars = {})
      : root(std::move(root_folder)),
        loader(loader_context(root, root + "/.zandrel/default.build", vars, annotate, standard_hooks())) {}

  // Takes the text directly, so default.build need not exist on disk. Relative words resolve
  // against root.
  ReaderLoad& read(std::string_view text) {
    read_build_file(loader, *loader.project.build_file, text, root);
    return *this;
  }
  std::vector<std::string> problems() const {
    std::vector<std::string> out;
    for (const auto& p : loader.project.problems) out.push_back(p.message);
    return out;
  }
  std::vector<std::string> hovers() const {
    std::vector<std::string> out;
    for (const auto& h : loader.hovers) out.push_back(h.text);
    return out;
  }
  // Valid only once a word has opened an invocation; a text that just reports a problem may leave
  // none, so check loader.pending first.
  const BuildInvocation& pending() const { return *loader.pending; }
  // Moves the loader away, so the other members must not be used after this call.
  Project done() {
    BuildProgress progress;
    return assemble(std::move(loader), progress);
  }
};

using Strings = std::vector<std::string>;

TEST(ReaderTest, DashOptions) {
  TempDir t;
  struct Case {
    const char* text;
    Strings problems;
    Strings hovers;  // hovers expected among the recorded ones
  };
  // An unknown word close to a known option is reported; others, such as -abc, count as simulator
  // options and get a hover. A word that starts another option is not taken as a value, so "-y -v"
  // gives two problems. -timescale takes the next word along, but not when its value is joined
  // with =.
  const Case cases[] = {
      {"-incdr", {"Unknown option -incdr (ignored); did you mean -incdir?"}, {}},
      {"-INCDIR", {"Unknown option -INCDIR (ignored); did you mean -incdir?"}, {}},
      {"-abc", {}, {"`-abc` is a simulator option; Zandrel does not use it"}},
      {"-to", {}, {"`-to` is a simulator option; Zandrel does not use it"}},
      {"-top+tb+", {"-top+tb+: use \"-top tb\" (or +xmtop+tb)"}, {"**design top** `tb` of the Design Hierarchy"}},
      {"-timescale 1ns/1ps", {}, {"`-timescale` and its value are simulator settings; Zandrel does not use them"}},
      {"-makelib work", {}, {"`-makelib` and its value are simulator settings; Zandrel does not use them"}},
      {"-timescale=1ns/1ps", {}, {"`-timescale=1ns/1ps` is a simulator option; Zandrel does not use it"}},
      {"-y", {"-y needs a directory"}, {}},
      {"-y -v", {"-y needs a directory", "-v needs a file name"}, {}},
      {"-f", {"-f needs a file name"}, {}},
      {"-D +x", {"-D needs a macro (NAME or NAME=VALUE)"}, {}},
      {"-top", {"-top needs a module name"}, {}},
      {"-setenv", {"-setenv needs NAME=VALUE"}, {}},
      {"-uvmhome", {"-uvmhome needs the UVM directory"}, {}},
      {"-libext -endlib", {"-libext needs file extensions"}, {}},
      {"-incdir", {"-incdir needs a directory"}, {}},
      {"-setenv NOEQUALS -endlib", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReaderLoad l(t.path());
    l.read(c.text);
    // Problems must match exactly and in order, while the expected hovers need only be among those
    // recorded.
    EXPECT_EQ(l.problems(), c.problems);
    auto hovers = l.hovers();
    for (const auto& h : c.hovers) EXPECT_NE(std::find(hovers.begin(), hovers.end(), h), hovers.end()) << h;
    // None of these words names a source file.
    EXPECT_TRUE(!l.loader.pending || l.pending().files.empty());
  }
}

TEST(ReaderTest, DashOptionEffects) {
  TempDir t;
  t.dir("cells");
  t.file("prims.v");
  ReaderLoad l(t.path());
  // -libext splits at both + and comma. -D does not split at +, so N keeps the value a+1. A lone -
  // is a value and not an option, so it is looked up as a folder.
  l.read("-libext .v+.sv,.svh -top+tb+ -top chip -y cells -v prims.v -y nocells -v noprims.v -y - "
         "-D N=a+1 -define M -setenv X=1 -endlib");
  const auto& inv = l.pending();
  EXPECT_EQ(inv.library_extensions, (Strings{".v", ".sv", ".svh"}));
  EXPECT_EQ(inv.tops, (Strings{"tb", "chip"}));
  // Folders and files that are not found are reported and still kept in the lists.
  EXPECT_EQ(inv.library_dirs, (Strings{t / "cells", t / "nocells", t / "-"}));
  EXPECT_EQ(inv.library_files, (Strings{t / "prims.v", t / "noprims.v"}));
  EXPECT_EQ(inv.defines, (std::vector<Define>{{"N", "a+1"}, {"M", std::nullopt}}));
  EXPECT_EQ(l.loader.variables->at("X"), "1");
  EXPECT_EQ(l.problems(), (Strings{"-top+tb+: use \"-top tb\" (or +xmtop+tb)",
                                   "Library directory not found: " + (t / "nocells"),
                                   "Library file not found: " + (t / "noprims.v"),
                                   "Library directory not found: " + (t / "-")}));
  // The cells folder gets a hover but no link; of the existing paths only the file prims.v is
  // linked.
  ASSERT_EQ(l.loader.links.size(), 1u);
  EXPECT_EQ(l.loader.links[0].target, t / "prims.v");
  auto hovers = l.hovers();
  EXPECT_NE(std::find(hovers.begin(), hovers.end(), "**library directory** `" + (t / "cells") + "` — found"),
            hovers.end());
}

TEST(ReaderTest, ProblemRangesCoverOptionAndValue) {
  TempDir t;
  ReaderLoad l(t.path());
  const std::string text = "-f missing.f\n  -y";
  l.read(text);
  const auto& problems = l.loader.project.problems;
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].message, "Argument file not found: " + (t / "missing.f"));
  EXPECT_EQ(problems[0].range, (Span32{0, 12}));
  EXPECT_EQ(problems[0].line, 0u);
  EXPECT_EQ(problems[1].message, "-y needs a directory");
  EXPECT_EQ(problems[1].range, (Span32{15, 17}));
  EXPECT_EQ(problems[1].line, 1u);
}

TEST(ReaderTest, PlusWords) {
  TempDir t;
  struct Case {
    const char* text;
    std::vector<Define> defines;
    std::vector<Plusarg> plusargs;
    Strings problems;
  };
  // In +define+N=a+1 the + stays in the value, as no macro name starts with a digit. A plusarg
  // value ends at the next +, so +FOO=a+b gives "a". A misspelt option is reported and also kept
  // as a plusarg under the name as written.
  const Case cases[] = {
      {"+define+A=1+B=2", {{"A", "1"}, {"B", "2"}}, {}, {}},
      {"+define+N=a+1", {{"N", "a+1"}}, {}, {}},
      {"+define+S=\"x+y\"+T", {{"S", "\"x+y\""}, {"T", std::nullopt}}, {}, {}},
      {"+define+", {}, {}, {"+define+ needs a macro (NAME or NAME=VALUE)"}},
      {"+FOO=a+b", {}, {{"FOO", "a"}}, {}},
      {"+seed+5", {}, {{"seed", "5"}}, {}},
      {"+verbose", {}, {{"verbose", std::nullopt}}, {}},
      {"+defin+X", {}, {{"defin", "X"}}, {"Unknown option +defin+ (taken as a plusarg); did you mean +define+?"}},
      {"+", {}, {}, {"+: a name is missing after +"}},
      {"+=3", {}, {}, {"+=3: a name is missing after +"}},
      {"+incdir+", {}, {}, {"+incdir+ needs a directory"}},
      {"+undefine++", {}, {}, {"+undefine+ needs a macro name"}},
      {"+Zandrel_init",
       {},
       {{"Zandrel_init", std::nullopt}},
       {"Unknown directive +Zandrel_init (taken as a plusarg); did you mean +zandrel_init?"}},
      {"+zandral_seten+X=1",
       {},
       {{"zandral_seten", "X=1"}},
       {"Unknown directive +zandral_seten (taken as a plusarg); did you mean +zandrel_setenv?"}},
      {"+zandrelfoo", {}, {{"zandrelfoo", std::nullopt}}, {"Unknown directive +zandrelfoo (taken as a plusarg)"}},
      {"+UVM_TESTNAME=t", {}, {{"UVM_TESTNAME", "t"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ReaderLoad l(t.path());
    l.read(c.text);
    EXPECT_EQ(l.problems(), c.problems);
    // Words such as a bare + may open no invocation; empty lists stand in for it then.
    const auto* inv = l.loader.pending ? &l.pending() : nullptr;
    EXPECT_EQ(inv ? inv->defines : std::vector<Define>{}, c.defines);
    EXPECT_EQ(inv ? inv->plusargs : std::vector<Plusarg>{}, c.plusargs);
  }
}

TEST(ReaderTest, PlusOptionsAndPlusargHovers) {
  TempDir t;
  t.dir("inc");
  ReaderLoad l(t.path(), true, {{"SEED", "42"}});
  const std::string text = "+incdir+inc+inc +undefine+A+B +libext+.v+.sv +xmtop+top +nctop+chip +seed=$SEED "
                           "+UVM_TESTNAME=smoke +define+A=$(UNSET) +define+=1";
  l.read(text);
  const auto& inv = l.pending();
  // The repeated folder stays twice here; repeats are removed later, in assemble.
  EXPECT_EQ(inv.include_dirs, (Strings{t / "inc", t / "inc"}));
  EXPECT_EQ(inv.undefines, (Strings{"A", "B"}));
  EXPECT_EQ(inv.library_extensions, (Strings{".v", ".sv"}));
  EXPECT_EQ(inv.tops, (Strings{"top", "chip"}));
  EXPECT_EQ(inv.plusargs, (std::vector<Plusarg>{{"seed", "42"}, {"UVM_TESTNAME", "smoke"}}));
  // The value keeps an unset reference as written; a define without a name adds nothing.
  EXPECT_EQ(inv.defines, (std::vector<Define>{{"A", "$(UNSET)"}}));
  EXPECT_TRUE(l.problems().empty()) << l.problems().front();

  // Each value gets its own span, searched on from the previous value.
  ASSERT_GE(l.loader.hovers.size(), 2u);
  // The prefix +incdir+ takes 8 characters, so the first inc spans 8 to 11. The second follows the
  // + at 11 and spans 12 to 15; a search from the start would find the first again.
  EXPECT_EQ(l.loader.hovers[0].range, (Span32{8, 11}));
  EXPECT_EQ(l.loader.hovers[1].range, (Span32{12, 15}));
  EXPECT_EQ(l.loader.hovers[0].text, "**include directory** `" + (t / "inc") + "` — found");
  auto hovers = l.hovers();
  for (std::string h : {"**plusarg** `seed` = `42`: a simulation argument",
                        "**plusarg** `UVM_TESTNAME` = `smoke`: the UVM test, for the Verification Hierarchy",
                        "**design top** `chip` of the Design Hierarchy"})
    EXPECT_NE(std::find(hovers.begin(), hovers.end(), h), hovers.end()) << h;
  auto chip = std::find_if(l.loader.hovers.begin(), l.loader.hovers.end(),
                           [](const BuildHover& h) { return h.text.find("`chip`") != std::string::npos; });
  std::size_t at = text.find("chip");
  EXPECT_EQ(chip->range, (Span32(at, at + 4)));
}

TEST(ReaderTest, SplitDefines) {
  // A + splits only before a letter or underscore. In A=1++B the first + is followed by another +
  // and stays, giving "A=1+" and "B". Quoted text is kept whole, also across an escaped quote, but
  // the unclosed quote in '0 protects nothing.
  const std::pair<std::string, Strings> cases[] = {
      {"A=1+B=2", {"A=1", "B=2"}},
      {"N=a+1", {"N=a+1"}},
      {"+A", {"A"}},
      {"A=1++B", {"A=1+", "B"}},
      {"_X+_Y", {"_X", "_Y"}},
      {"S=\"a+b\"+T", {"S=\"a+b\"", "T"}},
      {"S=\"a\\\"+b\"+T", {"S=\"a\\\"+b\"", "T"}},
      {"Q='a+b'+R", {"Q='a+b'", "R"}},
      {"X='0+Y=1", {"X='0", "Y=1"}},
      {"", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(split_defines(text), expected) << text;
}

TEST(ReaderTest, ClosestName) {
  struct Case {
    std::string_view word;
    std::span<const std::string_view> table;
    std::optional<std::string_view> expected;
  };
  // One edit is enough for most matches: -incdr lacks one letter and --incdir has one dash too
  // many. Case does not count, as Setenv shows. In incdri the last two letters are swapped, which
  // costs two edits. The tables keep their own form: entries of kDashOptions include the dash, the
  // other two hold bare names.
  const Case cases[] = {
      {"-incdr", kDashOptions, "-incdir"},
      {"--incdir", kDashOptions, "-incdir"},
      {"-to", kDashOptions, std::nullopt},       // fewer than four characters
      {"-topp", kDashOptions, "-top"},           // the word counts, not the entry
      {"-dfine", kDashOptions, "-define"},
      {"-xdefine", kDashOptions, std::nullopt},  // another first character
      {"defin", kPlusOptions, "define"},
      {"incdri", kPlusOptions, "incdir"},        // two edits allowed at six characters
      {"inxdri", kPlusOptions, std::nullopt},    // three edits
      {"nctöp", kPlusOptions, "nctop"},          // one character, two bytes
      {"seten", kDirectives, "setenv"},
      {"Setenv", kDirectives, "setenv"},
      {"initt", kDirectives, "init"},
      {"uvmhome", kDirectives, "uvm_home"},
      {"frobnicate", kDirectives, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(closest_name(c.word, c.table), c.expected) << c.word;
}

// A long list of one folder's files is checked from a listing of the
// folder; what is missing or no file is reported all the same.
TEST(ReaderTest, LongListOfOneFolder) {
  TempDir t;
  std::string text = "+incdir+rtl/inc\n";
  Strings expected;
  for (int i = 0; i < 24; ++i) {
    t.file(fmt::format("rtl/block_{:02}.sv", i));
    text += fmt::format("rtl/block_{:02}.sv\n", i);
    expected.push_back(t / fmt::format("rtl/block_{:02}.sv", i));
    // Puts a name that does not exist and a folder in the middle of the list. Both are reported as
    // files not found, yet keep their places in the file list.
    if (i == 10) {
      text += "rtl/block_gone.sv\nrtl/inc\n";
      expected.push_back(t / "rtl/block_gone.sv");
      expected.push_back(t / "rtl/inc");
    }
  }
  t.dir("rtl/inc");
  text += "+incdir+rtl/inc_gone\n";
  // Runs once without a host setting and once with an empty list of allowed hosts; the result must
  // be the same.
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted);
    AllowedHosts guard(restricted ? std::optional<std::vector<std::string>>(std::vector<std::string>{})
                                  : std::nullopt);
    ReaderLoad l(t.path(), false);
    l.read(text);
    EXPECT_EQ(l.pending().files, expected);
    EXPECT_EQ(l.pending().include_dirs, (Strings{t / "rtl/inc", t / "rtl/inc_gone"}));
    EXPECT_EQ(l.problems(), (Strings{"File not found: " + (t / "rtl/block_gone.sv"), "File not found: " + (t / "rtl/inc"),
                                     "Include directory not found: " + (t / "rtl/inc_gone")}));
    ASSERT_TRUE(l.loader.folder_checks);
    // Sources and include folders all lie directly in rtl, so a single listing serves every check.
    EXPECT_EQ(l.loader.folder_checks->listed(), 1u);
  }
}

TEST(ReaderTest, SourcesAndPatterns) {
  TempDir t;
  // Created from f12 down to f01, so the ascending order expected below cannot come from the order
  // of creation.
  for (int i = 12; i >= 1; --i) t.file(fmt::format("rtl/f{:02}.sv", i));
  t.file("mixed/top.sv");
  t.file("mixed/dpi.c");
  t.file("dpi/model.cpp");
  ReaderLoad l(t.path());
  l.read("rtl/*.sv mixed/* dpi/model.cpp gone.sv nomatch/*.sv");
  Strings expected;
  for (int i = 1; i <= 12; ++i) expected.push_back(t / fmt::format("rtl/f{:02}.sv", i));
  expected.push_back(t / "mixed/top.sv");
  expected.push_back(t / "gone.sv");
  EXPECT_EQ(l.pending().files, expected);
  EXPECT_EQ(l.problems(), (Strings{"File not found: " + (t / "gone.sv"), "No files match " + (t / "nomatch/*.sv")}));

  auto hovers = l.hovers();
  ASSERT_GE(hovers.size(), 3u);
  std::string listing = "**12 files** match `" + (t / "rtl/*.sv") + "`";
  // The hover names the first ten matches and then counts the rest: 12 - 10 = 2.
  for (int i = 1; i <= 10; ++i) listing += "\n- `" + (t / fmt::format("rtl/f{:02}.sv", i)) + "`";
  listing += "\n- … and 2 more";
  EXPECT_EQ(hovers[0], listing);
  EXPECT_TRUE(hovers[1].starts_with("**2 files** match")) << hovers[1];
  EXPECT_EQ(hovers[2], "**file (not SystemVerilog; skipped)** `" + (t / "dpi/model.cpp") + "` — found");
  // Links go to existing files only.
  ASSERT_EQ(l.loader.links.size(), 1u);
  EXPECT_EQ(l.loader.links[0].target, t / "dpi/model.cpp");
}

TEST(ReaderTest, IsNotSystemVerilog) {
  for (std::string_view p : {"a.c", "x/b.CPP", "m.o", "l.a", "z.cc", "s.so", "q.cxx", "k.c++", "v.vhd", "w.VHDL"})
    EXPECT_TRUE(is_not_systemverilog(p)) << p;
  // The extension is that of the last path part: .c is a name without an extension, and the dot in
  // dir.c/file belongs to the folder.
  for (std::string_view p : {"a.sv", "b.v", "c.svh", ".c", "noext", "dir.c/file", ".."})
    EXPECT_FALSE(is_not_systemverilog(p)) << p;
}

TEST(ReaderTest, IncludeDirectories) {
  TempDir t;
  t.dir("inc/a");
  t.dir("inc/b");
  t.file("inc/file.svh");
  ReaderLoad l(t.path());
  // A pattern picks folders only, so inc/file.svh is passed over. The plain name that is not found
  // stays in the list, while the unmatched pattern leaves no entry.
  l.read("+incdir+inc/* +incdir+missing -incdir inc/none*");
  const auto& dirs = l.pending().include_dirs;
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ((Strings{dirs[0], dirs[1]}), (Strings{t / "inc/a", t / "inc/b"}));
  EXPECT_EQ(dirs[2], t / "missing");
  EXPECT_EQ(l.problems(), (Strings{"Include directory not found: " + (t / "missing"),
                                   "No directories match " + (t / "inc/none*")}));
  EXPECT_TRUE(l.hovers()[0].starts_with("**2 include directories** match")) << l.hovers()[0];
}

TEST(ArgumentFileTest, ChainStopsAt33OpenFiles) {
  TempDir t;
  // Each file names one source and then the next argument file, so the number of sources shows how
  // deep the reading went. a34.f exists, which means that the stop comes from the depth and not
  // from an absent file.
  for (int i = 1; i <= 34; ++i) t.file(fmt::format("a{}.f", i), fmt::format("x{}.sv\n-f a{}.f\n", i, i + 1));
  ReaderLoad l(t.path(), false);
  l.read("-f a1.f");
  const auto& files = l.pending().files;
  ASSERT_EQ(files.size(), 33u);
  EXPECT_EQ(files.back(), t / "x33.sv");
  ASSERT_EQ(l.loader.project.problems.size(), 34u);  // 33 sources missing, then the depth
  const auto& last = l.loader.project.problems.back();
  EXPECT_EQ(last.message, "Argument files nested too deeply");
  EXPECT_EQ(last.file, t / "a33.f");
  // The problem is placed at the refused -f, the second line of a33.f, and not at the start of the
  // chain.
  EXPECT_EQ(last.line, 1u);
  EXPECT_EQ(l.loader.count, 33u);
  // Every level has been left again: the depth is back at zero and the build file alone remains
  // open.
  EXPECT_EQ(l.loader.depth, 0u);
  EXPECT_EQ(l.loader.open_files.size(), 1u);
  EXPECT_EQ(l.loader.project.argument_files.size(), 33u);
}

TEST(ArgumentFileTest, ReadCountLimit) {
  TempDir t;
  t.file("e.f", "e.sv\n");
  t.file("e.sv");
  ReaderLoad l(t.path(), false);
  // Starts one short of the limit. The first -f brings the count to the limit and is read; the
  // second exceeds it and reports. The remaining two add neither a count nor another problem, so
  // the count ends one above the limit.
  l.loader.count = kMaxArgumentFiles - 1;
  l.read("-f e.f -f e.f -f e.f -f e.f");
  EXPECT_EQ(l.problems(), (Strings{"More than 10000 argument files read; the rest are skipped"}));
  EXPECT_EQ(l.pending().files, (Strings{t / "e.sv"}));
  EXPECT_EQ(l.loader.count, kMaxArgumentFiles + 1);
}

TEST(ArgumentFileTest, SelfInclusionAndUnreadableFiles) {
  TempDir t;
  // b.f refers back with ./a.f, which has to be recognised as the same file despite the other
  // spelling.
  t.file("a.f", "-f b.f\nafter_a.sv\n");
  t.file("b.f", "-f ./a.f\nafter_b.sv\n");
  t.file("c.f", "-f c.f\n");
  t.dir("folder.f");
  t.file(".zandrel/default.build");
  ReaderLoad l(t.path(), false);
  l.read("-f a.f -f c.f -f .zandrel/default.build -f folder.f -f nope.f last.sv");
  // A refused -f is skipped and its file read on, so after_b.sv comes before after_a.sv: b.f is
  // finished before the rest of a.f.
  EXPECT_EQ(l.problems(), (Strings{
                              "Argument file " + (t / "a.f") + " includes itself",
                              "File not found: " + (t / "after_b.sv"),
                              "File not found: " + (t / "after_a.sv"),
                              "Argument file " + (t / "c.f") + " includes itself",
                              "Argument file " + (t / ".zandrel/default.build") + " includes itself",
                              "Cannot read argument file " + (t / "folder.f") + ": not a regular file",
                              "Argument file not found: " + (t / "nope.f"),
                              "File not found: " + (t / "last.sv"),
                          }));
  EXPECT_EQ(l.pending().files, (Strings{t / "after_b.sv", t / "after_a.sv", t / "last.sv"}));
  // Inputs: every argument file that was read or attempted after the checks.
  Strings inputs = l.loader.project.inputs;
  // The build file is absent: reading its text does not record it, and its own -f is refused
  // before it would be.
  EXPECT_EQ(inputs, (Strings{t / "a.f", t / "b.f", t / "c.f", t / "folder.f", t / "nope.f"}));
}

TEST(ArgumentFileTest, RelativePathsDependOnTheMode) {
  TempDir t;
  t.file("sub/list.f", "a.sv\n");
  t.file("sub/a.sv");
  t.file("a.sv");
  ReaderLoad l(t.path(), false);
  // The same list is read four times. In the default mode and after vcs_compile its a.sv is taken
  // from the list's folder, sub. In questa mode -f resolves from the compilation root, giving the
  // outer a.sv, while -F still uses the list's folder.
  l.read("-f sub/list.f +zandrel_init+vcs_compile -f sub/list.f +zandrel_init+questa -f sub/list.f -F sub/list.f");
  Project p = l.done();
  ASSERT_EQ(p.invocations.size(), 3u);
  EXPECT_EQ(p.invocations[0].mode, "default");
  EXPECT_EQ(p.invocations[0].files, (Strings{t / "sub/a.sv"}));
  EXPECT_EQ(p.invocations[1].files, (Strings{t / "sub/a.sv"}));
  EXPECT_EQ(p.invocations[2].files, (Strings{t / "a.sv", t / "sub/a.sv"}));
  // One context is recorded per read, not per file, since base and mode can differ each time.
  ASSERT_EQ(p.argument_files.size(), 4u);
  EXPECT_EQ(p.argument_files[0].mode, "default");
  EXPECT_EQ(p.argument_files[0].base, t / "sub");
  EXPECT_EQ(p.argument_files[2].mode, "questa");
  EXPECT_EQ(p.argument_files[2].base, t.path());
  EXPECT_EQ(p.argument_files[2].compilation_root, t.path());
}

TEST(ReaderTest, JinjaSpansReferToTheFileAsWritten) {
  TempDir t;
  ReaderLoad l(t.path());
  // No switch is set, so the else branch is read and fast.sv is never looked for. Later ranges
  // must still count the dropped branch and the tags.
  const std::string text = "{% if 'fast' in switches %}\nfast.sv\n{% else %}\nslow.sv\n{% endif %}\n{% bad %} -y";
  l.read(text);
  const auto& problems = l.loader.project.problems;
  ASSERT_EQ(problems.size(), 3u);
  // The unknown tag is on the last line but reported first, because the template is worked through
  // before the words are read.
  EXPECT_EQ(problems[0].line, 5u);  // the unknown tag
  EXPECT_EQ(problems[1].message, "File not found: " + (t / "slow.sv"));
  std::size_t slow = text.find("slow.sv");
  EXPECT_EQ(problems[1].range, (Span32(slow, slow + 7)));
  EXPECT_EQ(problems[1].line, 3u);
  EXPECT_EQ(problems[2].message, "-y needs a directory");
  EXPECT_EQ(problems[2].range, (Span32(text.size() - 2, text.size())));
  EXPECT_EQ(problems[2].line, 5u);
  EXPECT_EQ(l.pending().files, (Strings{t / "slow.sv"}));
  // The condition's annotation is a hover at the tag.
  EXPECT_EQ(l.loader.hovers.front().range, (Span32{0, 27}));
}

// The realistic project of the fixtures: nested argument files, include
// folders, defines, library folders and files, the UVM library, Jinja
// switches and a second invocation for another simulator.
TEST(ReaderTest, RealisticProjectLoads) {
  // The build has to define ZANDREL_FIXTURES as a string literal with the path of the fixture
  // folder.
  const std::string root = std::string(ZANDREL_FIXTURES) + "/project/realistic";
  auto text = read_limited(root + "/.zandrel/default.build", kBuildFileLimit);
  ASSERT_TRUE(text.ok()) << text.error();
  ReaderLoad l(root, false);
  l.read(*text);
  Project p = l.done();

  // Lists every unexpected problem with its place, which tells more than a comparison of counts
  // would.
  for (const auto& problem : p.problems) ADD_FAILURE() << problem.file << ":" << problem.line << ": " << problem.message;
  ASSERT_EQ(p.invocations.size(), 2u);
  // Turns paths relative to the fixture into full ones, in the order given, since file and folder
  // order is part of the result.
  auto at = [&](std::initializer_list<const char*> rels) {
    Strings out;
    for (const char* r : rels) out.push_back(root + "/" + r);
    return out;
  };
  const auto& sim = p.invocations[0];
  EXPECT_EQ(sim.mode, "default");
  EXPECT_EQ(sim.files, at({"rtl/alu.sv", "rtl/gate/alu_gate.sv", "rtl/sub/regs.sv", "uvm/src/uvm_pkg.sv",
                           "tb/tb_pkg.sv", "tb/tb_top.sv"}));
  // Folders named in nested argument files end up in the same list as those of the build file, in
  // reading order.
  EXPECT_EQ(sim.include_dirs, at({"rtl/include", "rtl/sub", "uvm/src"}));
  EXPECT_EQ(sim.defines, (std::vector<Define>{{"WIDTH", "8"}, {"DEBUG", std::nullopt}}));
  EXPECT_EQ(sim.library_dirs, at({"lib/cells"}));
  EXPECT_EQ(sim.library_files, at({"lib/prims.v"}));
  EXPECT_EQ(sim.library_extensions, (Strings{".v", ".sv"}));
  EXPECT_EQ(sim.plusargs, (std::vector<Plusarg>{{"UVM_TESTNAME", "smoke_test"}}));

  const auto& questa = p.invocations[1];
  EXPECT_EQ(questa.mode, "questa");
  EXPECT_EQ(questa.files, at({"rtl/alu.sv", "tb/tb_pkg.sv"}));
  // The second invocation starts empty: WIDTH and DEBUG from the first do not carry over.
  EXPECT_EQ(questa.defines, (std::vector<Define>{{"SIM_QUESTA", std::nullopt}}));
  EXPECT_EQ(questa.tops, (Strings{"tb_top"}));

  EXPECT_EQ(p.inputs, at({"rtl/rtl.f", "rtl/sub/more.f", "tb/tb.f", "lists/questa.f"}));
  ASSERT_EQ(p.argument_files.size(), 4u);
  // The switches in force are recorded with the argument file, so it can be read again later under
  // the same conditions.
  EXPECT_EQ(p.argument_files[0].switches, (Strings{"gate"}));
  EXPECT_EQ(uvm_testname(p), "smoke_test");
}

}  // namespace
}  // namespace zandrel::project
