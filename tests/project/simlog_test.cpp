/*
 * Checks how simulator compile logs become compile records, and how a log named by the
 * +zandrel_init_from_simlog+ directive becomes invocations of a build. The first group hands log
 * text straight to read_simlog and its helper functions, so it touches no files. The import group
 * writes logs and sources into a temporary folder through ImportFixture, loads a build text that
 * names the log, and looks at the resulting invocations, problems and hovers. The last two tests
 * call project helpers directly on small folders of their own.
 */
#include "project/simlog.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "project/fs_fixture.h"
#include "project/project.h"

namespace zandrel {
namespace {

using simlog::CompileCommand;
using simlog::read_simlog;
using zandrel::testing::TempDir;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Reading logs

TEST(SimlogTest, VcsCommandLineWithParsedFiles) {
  // The sample mixes line ends and both quote styles, and names /w/a.sv twice to show that a
  // repeated file is listed once. The a.sv of the command line does not join design_files, which
  // here come from the "Parsing" lines.
  auto records = read_simlog(
      "Chronologic VCS (TM)\n"
      "Command: /opt/tools/bin/vcs -sverilog +define+A=1+B +incdir+inc a.sv\r\n"
      "Parsing design file '/w/a.sv'\n"
      "Parsing included file \"/w/inc/a.svh\".\n"
      "Parsing library file '/w/lib.v'\n"
      "Parsing design file '/w/a.sv'\n");
  // ASSERT stops the test here on a wrong count, because the records[0] below would otherwise read
  // past the end.
  ASSERT_EQ(records.size(), 1u);
  const CompileCommand& r = records[0];
  EXPECT_EQ(r.tool, "vcs");
  EXPECT_EQ(r.defines, (Strings{"A=1", "B"}));
  EXPECT_EQ(r.include_dirs, Strings{"inc"});
  EXPECT_EQ(r.design_files, Strings{"/w/a.sv"});
  EXPECT_EQ(r.included_files, Strings{"/w/inc/a.svh"});
  EXPECT_EQ(r.library_files, Strings{"/w/lib.v"});
  // Arguments leave out the tool word and keep the rest as written, so +define+A=1+B stays one
  // word here although it was split into two defines above.
  EXPECT_EQ(r.arguments, (Strings{"-sverilog", "+define+A=1+B", "+incdir+inc", "a.sv"}));
  EXPECT_TRUE(r.has_command_line);
}

TEST(SimlogTest, QuestaTranscriptLine) {
  // The transcript's "# " prefix is stripped before the tool word is looked for, and the note line
  // adds no record.
  auto records = read_simlog("# vlog -work work +incdir+rtl top.sv\n# ** Note: done\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tool, "vlog");
  EXPECT_EQ(records[0].arguments, (Strings{"-work", "work", "+incdir+rtl", "top.sv"}));
  EXPECT_EQ(records[0].include_dirs, Strings{"rtl"});
}

TEST(SimlogTest, CommandsSplitTheLogIntoRecords) {
  // Echoed twice before any parsed file: one record.
  auto echoed = read_simlog("vcs a.sv\nvcs a.sv\nParsing design file 'a.sv'\n");
  ASSERT_EQ(echoed.size(), 1u);
  EXPECT_EQ(echoed[0].design_files, Strings{"a.sv"});

  // After a parsed file the same command line starts a new record.
  auto two = read_simlog(
      "Parsing design file 'early.sv'\n"
      "vlogan -sverilog a.sv\nParsing design file 'a.sv'\nParsing design file 'shared.sv'\n"
      "vlogan -sverilog a.sv\nParsing design file 'shared.sv'\n");
  // early.sv comes before the first command, yet it joins that command's record instead of forming
  // one of its own. Duplicates are dropped per record, so shared.sv appears in both.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].design_files, (Strings{"early.sv", "a.sv", "shared.sv"}));
  EXPECT_EQ(two[1].design_files, Strings{"shared.sv"});
  EXPECT_EQ(two[1].tool, "vlogan");
}

TEST(SimlogTest, ContinuationLinesAreJoinedAsWritten) {
  // Unescaped, the second line is "# +define+X \" followed by two blanks: blanks after the
  // backslash do not end the continuation. The "#" that opens a joined line stays as a word,
  // unlike the one that opens a transcript command.
  auto records = read_simlog("vcs a.sv \\\n# +define+X \\  \n  b.sv\nParsing design file 'a.sv'\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].arguments, (Strings{"a.sv", "#", "+define+X", "b.sv"}));
  EXPECT_EQ(records[0].defines, Strings{"X"});
  EXPECT_EQ(records[0].design_files, Strings{"a.sv"});

  // A backslash with no line after it is dropped and the command is still kept.
  auto at_end = read_simlog("vlog a.sv \\");
  ASSERT_EQ(at_end.size(), 1u);
  EXPECT_EQ(at_end[0].arguments, Strings{"a.sv"});
}

TEST(SimlogTest, Options) {
  struct Case {
    const char* line;
    Strings defines;
    Strings include_dirs;
  };
  // Quotes protect a plus, so 'c+d' stays one folder. A bare +define+ adds nothing and a repeated
  // A is listed once. In N=a+1+... style values the character after the plus matters: "N=a+1"
  // stays whole, while "A=1+B" in the first test splits before B.
  const Case cases[] = {
      {"vcs -incdir a+b", {}, {"ab"}},
      {"vcs +incdir+a+b +incdir+'c+d'", {}, {"a", "b", "c+d"}},
      {"vcs -D A=1 -define B -DA=2", {"A=1", "B"}, {}},
      {"vcs +define+ +define+N=a+1 +define+X+Y", {"N=a+1", "X", "Y"}, {}},
      {"vcs +define+A +define+A", {"A"}, {}},
  };
  for (const auto& c : cases) {
    // These lines have no newline at the end, so this also covers a command on an unterminated
    // last line.
    auto records = read_simlog(c.line);
    ASSERT_EQ(records.size(), 1u) << c.line;
    EXPECT_EQ(records[0].defines, c.defines) << c.line;
    EXPECT_EQ(records[0].include_dirs, c.include_dirs) << c.line;
  }
}

TEST(SimlogTest, ToolWords) {
  // Quotes, a folder with either kind of slash and an .exe ending are removed before the name is
  // compared. The comparison is exact and case-sensitive, so VCS and vcsx fail, and ".exe" leaves
  // no name. A nullptr marks a word that must be refused.
  const std::pair<const char*, const char*> cases[] = {
      {"vcs", "vcs"},      {"vcs.exe", "vcs"}, {"/usr/bin/vcs", "vcs"}, {"\"vcs\"", "vcs"},
      {"C:\\t\\vlog.exe", "vlog"}, {"qverilog", "qverilog"}, {"vhdlan", "vhdlan"},
      {"VCS", nullptr},    {"vcsx", nullptr},  {".exe", nullptr},       {"", nullptr},
  };
  for (const auto& [word, tool] : cases) {
    auto got = simlog::is_compile_command(word);
    // A null tool must not reach the std::string constructor, hence the separate branch for
    // refused words.
    if (tool)
      EXPECT_EQ(got, std::optional<std::string>(tool)) << word;
    else
      EXPECT_FALSE(got) << word;
  }
}

TEST(SimlogTest, CommandWords) {
  using Words = std::optional<Strings>;
  // Words keep their quotes and backslashes; these stop a blank from splitting a word but are not
  // removed at this stage.
  EXPECT_EQ(simlog::command_words("vlog \"a b.sv\" x\\ y 'q r'"), (Words{{"vlog", "\"a b.sv\"", "x\\ y", "'q r'"}}));
  EXPECT_EQ(simlog::command_words("vlog it's q"), (Words{{"vlog", "it's", "q"}}));  // a quote after a letter opens nothing
  // The quote in 8'h0 follows a digit and opens nothing either. If it did, it would pair with the
  // quote before q and break the last word apart.
  EXPECT_EQ(simlog::command_words("vlog 8'h0 'q r'"), (Words{{"vlog", "8'h0", "'q r'"}}));
  EXPECT_EQ(simlog::command_words("Command: make all"), std::nullopt);
  EXPECT_EQ(simlog::command_words("Command make vcs"), std::nullopt);  // no word ends in ":" or "="
  // Unlike "make all" above, this line is accepted, and the words begin after the colon, so "run"
  // comes first.
  EXPECT_EQ(simlog::command_words("Command line: run +define+LONGER x"),
            (Words{{"run", "+define+LONGER", "x"}}));
  EXPECT_EQ(simlog::command_words("Command: a b c d vcs"), std::nullopt);  // the tool is the fifth word
  // A tool name later in a line does not make it a command when no "Command:" style prefix comes
  // before it.
  EXPECT_EQ(simlog::command_words("running vcs"), std::nullopt);
}

TEST(SimlogTest, ParsedFileLinesAndPlusParts) {
  // Either quote character closes the name, even if the other one opened it, and the text after it
  // is ignored. The cases below give no file: no closing quote, an empty name, or a kind other
  // than the one asked for.
  EXPECT_EQ(simlog::parsed_file("Parsing design file '/a b.sv\" tail", "design"), "/a b.sv");
  EXPECT_EQ(simlog::parsed_file("Parsing design file '/a.sv", "design"), std::nullopt);
  EXPECT_EQ(simlog::parsed_file("Parsing design file ''", "design"), std::nullopt);
  EXPECT_EQ(simlog::parsed_file("Parsing design file '/a.sv'", "library"), std::nullopt);
  // Quotes are removed after they have protected the plus in "b+c", and a quoted part joins the
  // text next to it, so 'd'e becomes de. The empty pieces from "++" and the last plus are dropped.
  EXPECT_EQ(simlog::split_plus("a+\"b+c\"++'d'e+"), (Strings{"a", "b+c", "de"}));
}

TEST(SimlogTest, LogsWithoutCommandLinesOrAnythingRecognisable) {
  // Parsed lines alone are enough for a record; has_command_line stays false, which tells "no
  // defines known" apart from "compiled without defines".
  auto parsed_only = read_simlog("Parsing design file 'a.sv'\nParsing design file 'b.sv'\n");
  ASSERT_EQ(parsed_only.size(), 1u);
  EXPECT_FALSE(parsed_only[0].has_command_line);
  EXPECT_TRUE(parsed_only[0].defines.empty());
  EXPECT_EQ(parsed_only[0].design_files, (Strings{"a.sv", "b.sv"}));

  // An unrecognised log still yields one record, equal to a default-built one. The number of
  // records therefore cannot tell a useless log from a usable one; its contents must be looked at.
  auto nothing = read_simlog("hello\nworld\n");
  ASSERT_EQ(nothing.size(), 1u);
  EXPECT_EQ(nothing[0], CompileCommand{});
}

// ---------------------------------------------------------------------------
// Importing a log into a build

struct ImportFixture {
  // Serves as the base folder of the build, from which relative words in the build text are
  // resolved.
  TempDir dir;
  // Just a path: the build text is passed in as a string, so the file need not exist unless a test
  // creates it.
  std::string build_file() const { return dir / ".zandrel/default.build"; }

  project::Project load(const std::string& text) {
    project::BuildProgress progress;
    return project::load_build(dir.path(), build_file(), text, {}, progress);
  }
  // Runs the text through the checking entry point, which returns hovers, links and problems
  // instead of a finished project.
  project::BuildFileCheck check(const std::string& text) {
    return project::load_build_text(dir.path(), build_file(), text, {}, std::nullopt);
  }
  // Drops positions but keeps order, so a test can compare the whole list and notice an extra
  // problem.
  static Strings messages(const std::vector<project::BuildProblem>& problems) {
    Strings out;
    for (const auto& p : problems) out.push_back(p.message);
    return out;
  }
};

TEST(ImportSimlogTest, EachVcsCommandBecomesAnInvocationOfTheDirectivesMode) {
  ImportFixture f;
  for (const char* name : {"a.sv", "b.sv", "c.sv", "x.SV"}) f.dir.file(std::string("w/") + name, "module m; endmodule");
  // Parsed paths are resolved from the log's own folder: "../w/a.sv" in logs/ gives w/a.sv. The
  // .vhd and .cpp files are left out of the import, while x.SV is kept despite its upper-case
  // ending.
  const std::string log = f.dir.file("logs/compile.log",
                                     "Command: vlogan -sverilog +define+A=1 a.sv\n"
                                     "Parsing design file '../w/a.sv'\n"
                                     "Parsing design file '../w/x.vhd'\n"
                                     "Parsing design file '../w/x.cpp'\n"
                                     "Parsing design file '../w/x.SV'\n"
                                     "Command: vlogan b.sv\nParsing design file '../w/b.sv'\n"
                                     "Command: vcs c.sv\nParsing library file '../w/c.sv'\n");
  auto project = f.load("first.sv\n+zandrel_init_from_simlog+vcs+logs/compile.log\n+incdir+after\n");
  // first.sv makes invocation 0 and the three commands make 1 to 3, so the loop below starts at 1.
  ASSERT_EQ(project.invocations.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(project.invocations[i].mode, "vcs");
  EXPECT_EQ(project.invocations[1].files, (Strings{f.dir / "w/a.sv", f.dir / "w/x.SV"}));
  EXPECT_EQ(project.invocations[1].defines, (std::vector<project::Define>{{"A", "1"}}));
  EXPECT_EQ(project.invocations[2].files, Strings{f.dir / "w/b.sv"});
  EXPECT_EQ(project.invocations[3].library_files, Strings{f.dir / "w/c.sv"});
  // Words after the directive go on in the last imported invocation.
  EXPECT_EQ(project.invocations[3].include_dirs, Strings{f.dir / "after"});
  EXPECT_NE(std::find(project.inputs.begin(), project.inputs.end(), log), project.inputs.end());

  // This text holds the directive alone. The hover counts what was imported, not what the log
  // lists: a.sv, x.SV and b.sv are the 3 files and c.sv the library file.
  auto check = f.check("+zandrel_init_from_simlog+vcs+logs/compile.log\n");
  ASSERT_EQ(check.hovers.size(), 1u);
  EXPECT_EQ(check.hovers[0].second, "**simulation log** `" + log +
                                        "`\n\n3 compile commands (one invocation each): 3 files, 1 library files, 1 "
                                        "defines, 0 include directories");
  EXPECT_EQ(check.links.size(), 1u);
  EXPECT_TRUE(check.problems.empty());
}

TEST(ImportSimlogTest, IncludeFoldersFromIncludedFilesAndTheSourcesThatNameThem) {
  ImportFixture f;
  const std::string inc = f.dir.file("p/inc/sub/a.svh", "`define A");
  // The source says "sub/a.svh", so p/inc is needed as well as the header's own folder p/inc/sub.
  // Taking the included path off the end of p/inc/sub/a.svh gives p/inc.
  const std::string top = f.dir.file("p/top.sv", "`include \"sub/a.svh\"\nmodule top; endmodule");
  f.dir.file("run.log", "Parsing design file '" + top + "'\nParsing included file '" + inc + "'\n");
  auto project = f.load("+zandrel_init_from_simlog+run.log");
  ASSERT_EQ(project.invocations.size(), 1u);
  const auto& dirs = project.invocations[0].include_dirs;
  EXPECT_EQ(std::set<std::string>(dirs.begin(), dirs.end()),
            (std::set<std::string>{f.dir / "p/inc/sub", f.dir / "p/inc"}));
  // The set above ignores order; this line pins the header's own folder to the front.
  EXPECT_EQ(dirs.front(), f.dir / "p/inc/sub");

  auto check = f.check("+zandrel_init_from_simlog+run.log");
  ASSERT_EQ(check.hovers.size(), 1u);
  EXPECT_TRUE(check.hovers[0].second.ends_with("\n\nNo command line found in the log: no defines from it."));
}

TEST(ImportSimlogTest, QuestaCommandsAreReadAsBuildFileLines) {
  ImportFixture f;
  // a.sv, b.sv and list.f are created but missing.sv is not, so that one word of the command
  // causes problems.
  f.dir.file("sim/a.sv");
  f.dir.file("sim/b.sv");
  f.dir.file("sim/list.f", "");
  // The command's relative words are resolved from sim/, where the log lies. The quoted +incdir+
  // word holds a blank and two folders, "/my dir" and "/c".
  f.dir.file("sim/transcript.log",
             "# vlog a.sv +define+A=1 b.sv \"+incdir+/my dir+/c\" +zandrel_switches+x missing.sv -f list.f\n");
  auto project = f.load("+zandrel_init_from_simlog+sim/transcript.log\n");
  ASSERT_EQ(project.invocations.size(), 1u);
  const auto& inv = project.invocations[0];
  EXPECT_EQ(inv.mode, "default");
  // A file that does not exist keeps its place in the list; it is reported, not removed.
  EXPECT_EQ(inv.files, (Strings{f.dir / "sim/a.sv", f.dir / "sim/b.sv", f.dir / "sim/missing.sv"}));
  EXPECT_EQ(inv.defines, (std::vector<project::Define>{{"A", "1"}}));
  EXPECT_EQ(inv.include_dirs, (Strings{"/my dir", "/c"}));
  // Argument files inside the command are read in the mode "questa"; the invocation keeps its own.
  ASSERT_EQ(project.argument_files.size(), 1u);
  EXPECT_EQ(project.argument_files[0].mode, "questa");

  // Problems of the command's words show at the directive, naming the log.
  const std::string log = f.dir / "sim/transcript.log";
  // The list holds other problems too, so the message is searched for instead of expected at a
  // fixed index.
  bool found = false;
  for (const auto& p : project.problems) {
    if (p.message == "File not found: " + (f.dir / "sim/missing.sv") + " (in the vlog command of " + log + ")") {
      found = true;
      EXPECT_EQ(p.file, f.build_file());
      // Lines count from zero, and the directive is on the first line of the build text.
      EXPECT_EQ(p.line, 0u);
    }
  }
  EXPECT_TRUE(found) << ::testing::PrintToString(ImportFixture::messages(project.problems));
  // This summary comes in addition to the problem for the single file: of a.sv, b.sv and
  // missing.sv, one is absent.
  const std::string missing_problem = "1 of the 3 files in " + log +
                                      " are not on this machine (first: " + (f.dir / "sim/missing.sv") +
                                      "); the log may come from another machine";
  auto messages = ImportFixture::messages(project.problems);
  EXPECT_NE(std::find(messages.begin(), messages.end(), missing_problem), messages.end());
}

TEST(ImportSimlogTest, FailuresLeaveTheDirectivesEmptyInvocation) {
  ImportFixture f;
  // The build file must exist on disk here, so that the first case names a real file. Creating it
  // also creates the .zandrel folder, which the last case uses as a log that is not a regular
  // file.
  f.dir.file(".zandrel/default.build");
  f.dir.file("junk.log", "hello\nworld\n");
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"+zandrel_init_from_simlog+.zandrel/default.build",
       "Simulation log " + f.build_file() + " reads itself"},
      {"+zandrel_init_from_simlog+junk.log",
       "No compiled files in " + (f.dir / "junk.log") +
           ": not a VCS, vlogan or Questa vlog compile log, or the compile stopped before parsing (look for "
           "'Parsing design file' or a 'vlog' command line)"},
      {"+zandrel_init_from_simlog+none.log", "Simulation log not found: " + (f.dir / "none.log")},
      {"+zandrel_init_from_simlog+.zandrel", "Cannot read simulation log " + (f.dir / ".zandrel") +
                                                 ": not a regular file"},
  };
  for (const auto& c : cases) {
    auto project = f.load(c.text);
    // Comparing the whole list also proves that a failure is reported once, with no follow-up
    // problem.
    EXPECT_EQ(ImportFixture::messages(project.problems), Strings{c.message}) << c.text;
    ASSERT_EQ(project.invocations.size(), 1u);
    EXPECT_TRUE(project.invocations[0].files.empty());
  }
}

TEST(ImportSimlogTest, ScanSourcesFindsTheFoldersThatIncludePathsNeed) {
  TempDir dir;
  const std::string src = dir.file("a.sv", "`include \"./x/y.svh\"\n`include \"sub\\z.svh\"\n`include \"w.svh\"");
  // "./x/y.svh" is matched as x/y.svh and gives /p/q and /s. /p/qx/y.svh does not match, because
  // the path must begin at a folder boundary. The backslash in "sub\z.svh" counts as a separator
  // and gives /r. "w.svh" names no folder, so /w.svh adds nothing.
  const Strings included = {"/p/q/x/y.svh", "/r/sub/z.svh", "/p/qx/y.svh", "/w.svh", "/s/x/y.svh"};
  // The second source does not exist; it must be passed over without losing the folders found
  // through the first.
  auto folders = project::scan_sources({src, dir / "missing.sv"}, included);
  EXPECT_EQ(std::set<std::string>(folders.begin(), folders.end()), (std::set<std::string>{"/p/q", "/r", "/s"}));
  // The set would hide duplicates, so the size is checked separately.
  EXPECT_EQ(folders.size(), 3u);
}

TEST(ImportSimlogTest, NotRegularFilesStepsOverBothLists) {
  TempDir dir;
  const Strings first = {dir.file("a.sv"), dir / "gone.sv"};
  // A folder and a link whose target does not exist both count as not regular.
  const Strings second = {dir.path(), dir.link("dangling.sv", dir / "nowhere")};
  auto it = project::not_regular_files(first, second);
  Strings got;
  while (auto p = it.next()) got.push_back(*p);
  // Results follow the order of the first list and then the second; a.sv is stepped over because
  // it is a regular file.
  EXPECT_EQ(got, (Strings{dir / "gone.sv", dir.path(), dir / "dangling.sv"}));
}

}  // namespace
}  // namespace zandrel
