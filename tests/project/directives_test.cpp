/*
 * Feeds short build-file texts to the real build-file reader and checks what comes out: problems
 * with their spans, hovers, variables, path rules and the finished invocations. A `TempDir`
 * supplies a project folder on disk, and `Load` owns the loader whose state `read` fills. State
 * still held in the loader, such as `pending`, `hovers` and `path_map`, has to be examined before
 * `done` moves the loader into `assemble`. Spans are half-open offsets into the text that was
 * read, so several tests compute them with `text.find`.
 */
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs_fixture.h"
#include "project/project.h"

namespace zandrel::project {
namespace {

using zandrel::testing::TempDir;
using Strings = std::vector<std::string>;
using Rules = std::vector<std::pair<std::string, std::string>>;

// `root` has to stay declared before `loader`: members are initialised in declaration order, and
// the loader's context is built from `root`.
struct Load {
  std::string root;
  BuildLoader loader;
  explicit Load(std::string folder, const BuildVariables& vars = {})
      : root(std::move(folder)),
        loader(loader_context(root, root + "/.zandrel/default.build", vars, true, standard_hooks())) {}
  // The text is read as if it were the default build file, with `root` as its folder. State stays
  // in the loader, so a second call would add to the first.
  Load& read(std::string_view text) {
    read_build_file(loader, *loader.project.build_file, text, root);
    return *this;
  }
  Strings problems() const {
    Strings out;
    for (const auto& p : loader.project.problems) out.push_back(p.message);
    return out;
  }
  // Returns the first match in recorded order, or null. The pointer refers into `loader.hovers`,
  // so it must not be used after another `read` or after `done`.
  const BuildHover* hover_starting(std::string_view prefix) const {
    for (const auto& h : loader.hovers)
      if (h.text.starts_with(prefix)) return &h;
    return nullptr;
  }
  // Call this last and once: the loader is moved from, and references into it must not be used
  // afterwards.
  Project done() {
    BuildProgress progress;
    return assemble(std::move(loader), progress);
  }
};

TEST(DirectiveTest, UnknownDirectivesAndMissingValues) {
  TempDir t;
  struct Case {
    std::string text;
    std::string problem;
    // A directive that is unknown or has no value is marked as a whole word; a malformed value is
    // marked alone. In "+zandrel_setenv+FOO" the prefix takes 16 characters, so FOO is 16 to 19.
    std::optional<Span32> range;
  };
  const Case cases[] = {
      {"+zandrel_seten+X=1", "Unknown directive +zandrel_seten; did you mean +zandrel_setenv?", Span32{0, 18}},
      {"+zandrel_frobnicate+", "Unknown directive +zandrel_frobnicate (see docs/build-files.md)", Span32{0, 20}},
      {"+zandrel_Init", "Unknown directive +zandrel_Init; did you mean +zandrel_init?", Span32{0, 13}},
      {"+zandrel_setenv+", "+zandrel_setenv+ needs NAME=VALUE", Span32{0, 16}},
      {"+zandrel_setenv+FOO", "+zandrel_setenv+ needs NAME=VALUE", Span32{16, 19}},
      {"+zandrel_env+A+B", "+zandrel_env+ needs NAME=VALUE", Span32{13, 16}},
      {"+zandrel_path_map+C:/a", "+zandrel_path_map+ needs FROM=TO", Span32{18, 22}},
      {"+zandrel_path_map+=/x", "+zandrel_path_map+ needs FROM=TO", Span32{18, 21}},
      {"+zandrel_path_map+proj/src=/x", "+zandrel_path_map+: proj/src is not an absolute path", Span32{18, 29}},
      {"+zandrel_undefine", "+zandrel_undefine+ needs a macro name", Span32{0, 17}},
      {"+zandrel_skip_compile++", "+zandrel_skip_compile+ needs a file pattern", Span32{0, 23}},
      {"+zandrel_compilation_root+", "+zandrel_compilation_root+ needs a directory", Span32{0, 26}},
      {"+zandrel_uvm_home+", "+zandrel_uvm_home+ needs a directory", Span32{0, 18}},
      {"+zandrel_uvmhome_override+", "+zandrel_uvmhome_override+ needs a directory", Span32{0, 26}},
      {"+zandrel_include_config+", "+zandrel_include_config+ needs a file name", Span32{0, 24}},
      {"+zandrel_test+", "+zandrel_test+ needs a file", Span32{0, 14}},
      {"+zandrel_switches+", "+zandrel_switches+ needs switch names", Span32{0, 18}},
      {"+zandrel_init_from_simlog+", "+zandrel_init_from_simlog+ needs a simulation log", Span32{0, 26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new loader for each case keeps problems and pending state from leaking into the next one.
    Load l(t.path());
    l.read(c.text);
    // This must be an ASSERT, because the next check indexes the first problem.
    ASSERT_EQ(l.problems(), Strings{c.problem});
    EXPECT_EQ(l.loader.project.problems[0].range, c.range);
    // A refused directive changes nothing.
    EXPECT_FALSE(l.loader.pending);
    EXPECT_TRUE(l.loader.path_map.empty());
  }
}

TEST(DirectiveTest, Variables) {
  TempDir t;
  // The value itself holds a plus sign, which must not split it the way it splits lists in other
  // directives.
  const std::string word = "+zandrel_setenv+SIM=/tools/a+b";
  Load l(t.path());
  // A is already 1 when the no-override form offers 2, so it stays 1; B has no value yet and takes
  // 3.
  l.read(word + " +zandrel_env+A=1 +zandrel_setenv_no_override+A=2 +zandrel_setenv_no_override+B=3");
  const auto& vars = *l.loader.variables;
  EXPECT_EQ(vars.at("SIM"), "/tools/a+b");
  EXPECT_EQ(vars.at("A"), "1");
  EXPECT_EQ(vars.at("B"), "3");
  const BuildHover* sim = l.hover_starting("**environment variable** `SIM`");
  ASSERT_TRUE(sim);
  EXPECT_EQ(sim->text, "**environment variable** `SIM` = `/tools/a+b`");
  // The hover covers NAME=VALUE only, starting after the 16 characters of "+zandrel_setenv+".
  EXPECT_EQ(sim->range, (Span32(16, word.size())));
  EXPECT_EQ(l.hover_starting("**environment variable** `A` = `1`") != nullptr, true);
  EXPECT_TRUE(l.problems().empty());
}

TEST(DirectiveTest, NoOverrideKeepsTheEnvironmentValue) {
  const char* name = "ZANDREL_DIRECTIVE_TEST_HOME";
  ::setenv(name, "/from/env", 1);
  TempDir t;
  Load l(t.path());
  l.read(std::string("+zandrel_setenv_no_override+") + name + "=/x");
  ::unsetenv(name);
  // The value from the process environment wins but is not copied into `variables`; only the hover
  // reports it.
  EXPECT_EQ(l.loader.variables->count(name), 0u);
  ASSERT_EQ(l.loader.hovers.size(), 1u);
  EXPECT_EQ(l.loader.hovers[0].text, std::string("**environment variable** `") + name + "` = `/from/env`");
}

TEST(DirectiveTest, InvocationsUndefinesSkipsAndTests) {
  TempDir t;
  Load l(t.path());
  const std::string text =
      "a.sv +zandrel_undefine+X+Y +zandrel_init+vcs b.sv +zandrel_init_auto c.sv "
      "+zandrel_skip_compile+not+regex+tb_top.sv +zandrel_test+tb_top.sv+t2.sv+t2.sv";
  l.read(text);
  // Each test file gets its own span, found on from the previous one.
  const auto& problems = l.loader.project.problems;
  // Problems follow reading order: a.sv, b.sv, c.sv, tb_top.sv, then t2.sv twice, which puts the
  // two repeats at indexes 4 and 5.
  ASSERT_EQ(problems.size(), 6u);  // every named file is missing
  std::size_t first = text.find("t2.sv");
  EXPECT_EQ(problems[4].range, (Span32(first, first + 5)));
  EXPECT_EQ(problems[5].range, (Span32(first + 6, first + 11)));

  Project p = l.done();
  // Each init directive closes the invocation before it, so a.sv with its undefines, b.sv, and
  // c.sv with the skip and test files form three.
  ASSERT_EQ(p.invocations.size(), 3u);
  EXPECT_EQ(p.invocations[0].mode, "default");
  EXPECT_EQ(p.invocations[0].files, (Strings{t / "a.sv"}));
  EXPECT_EQ(p.invocations[0].undefines, (Strings{"X", "Y"}));
  EXPECT_EQ(p.invocations[1].mode, "vcs");
  EXPECT_FALSE(p.invocations[1].auto_configured);
  EXPECT_EQ(p.invocations[2].mode, "default");
  EXPECT_TRUE(p.invocations[2].auto_configured);
  // The leading "not" and "regex" are not stored as patterns.
  EXPECT_EQ(p.invocations[2].skip_patterns, (Strings{"tb_top.sv"}));
  // tb_top.sv is skipped when the project is assembled; t2.sv is kept once.
  EXPECT_EQ(p.invocations[2].files, (Strings{t / "c.sv", t / "t2.sv"}));
}

TEST(DirectiveTest, InitFromSimlogHandsTheLogToTheImport) {
  TempDir t;
  struct Call {
    std::string mode;
    std::string log;
    std::uint32_t line;
    Span32 span;
  };
  std::vector<Call> calls;
  Load l(t.path());
  // The constructor installs the standard hooks, so the replacement has to come after it and
  // before `read`.
  l.loader.hooks.import_simlog = [&](BuildLoader& loader, std::string_view, std::uint32_t line, std::string_view log,
                                     std::string_view) {
    // Mode and span are taken during the call, since the loader moves on to later words
    // afterwards.
    calls.push_back({loader.pending->mode, std::string(log), line, loader.current_span});
  };
  const std::string text = "a.sv\n+zandrel_init_from_simlog+vcs+compile.log+extra +zandrel_init_from_simlog+c.log";
  l.read(text);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].mode, "vcs");
  EXPECT_EQ(calls[0].log, "compile.log");
  // Lines count from zero, so the directive on the second line reports 1.
  EXPECT_EQ(calls[0].line, 1u);
  std::size_t at = text.find("compile.log");
  EXPECT_EQ(calls[0].span, (Span32(at, at + 11)));
  // With a single value there is no mode to take, so c.log is the log and the mode falls back to
  // default.
  EXPECT_EQ(calls[1].mode, "default");
  EXPECT_EQ(calls[1].log, "c.log");
  Project p = l.done();
  // The hook adds no files, yet both imported invocations are kept beside the one holding a.sv.
  EXPECT_EQ(p.invocations.size(), 3u);
}

TEST(DirectiveTest, CompilationRoot) {
  TempDir t;
  t.file("sub/a.sv");
  // b.sv is created in sub, not in sub/lists, so it is found only if entries of a -f list resolve
  // from the compilation root rather than the list's own folder.
  t.file("sub/lists/l.f", "b.sv\n");
  t.file("sub/b.sv");
  t.file("c.sv");
  Load l(t.path());
  l.read("+zandrel_init+questa +zandrel_compilation_root+sub a.sv -f lists/l.f "
         "+zandrel_init+questa c.sv +zandrel_compilation_root+nowhere");
  EXPECT_EQ(l.problems(), Strings{"Compilation root directory not found: " + (t / "nowhere")});
  // A missing directory is reported but still becomes the root.
  EXPECT_EQ(l.loader.compilation_root, t / "nowhere");
  const BuildHover* hover = l.hover_starting("**compilation root directory**");
  ASSERT_TRUE(hover);
  EXPECT_EQ(hover->text, "**compilation root directory** `" + (t / "sub") + "` — found");
  Project p = l.done();
  ASSERT_EQ(p.invocations.size(), 2u);
  // After the directive, words and -f lists resolve from the new root; the
  // next invocation starts from the project folder again.
  EXPECT_EQ(p.invocations[0].files, (Strings{t / "sub/a.sv", t / "sub/b.sv"}));
  EXPECT_EQ(p.invocations[1].files, (Strings{t / "c.sv"}));
}

TEST(DirectiveTest, IncludeConfigReadsFromTheFilesFolderAndKeepsSpans) {
  TempDir t;
  t.file("cfg/inner.f", "y.sv\n");
  t.file("cfg/y.sv");
  // x.sv is never created, which places a problem from inside a nested file between the two
  // missing arguments.
  t.file("a.f", "x.sv\n");
  Load l(t.path());
  const std::string text = "+zandrel_init+questa +zandrel_include_config+missing1.f+cfg/inner.f+a.f+missing2.f";
  l.read(text);
  const auto& problems = l.loader.project.problems;
  ASSERT_EQ(problems.size(), 3u);
  std::size_t m1 = text.find("missing1.f");
  std::size_t m2 = text.find("missing2.f");
  EXPECT_EQ(problems[0].message, "Argument file not found: " + (t / "missing1.f"));
  EXPECT_EQ(problems[0].range, (Span32(m1, m1 + 10)));
  EXPECT_EQ(problems[1].message, "File not found: " + (t / "x.sv"));
  EXPECT_EQ(problems[1].file, t / "a.f");
  // This span counts within a.f, not within the outer text.
  EXPECT_EQ(problems[1].range, (Span32{0, 4}));
  // The word's span and search position come back after the nested file.
  EXPECT_EQ(problems[2].message, "Argument file not found: " + (t / "missing2.f"));
  EXPECT_EQ(problems[2].range, (Span32(m2, m2 + 10)));
  // y.sv resolves from cfg, the folder of inner.f. x.sv is listed although it was reported
  // missing.
  EXPECT_EQ(l.loader.pending->files, (Strings{t / "cfg/y.sv", t / "x.sv"}));
}

TEST(DirectiveTest, SwitchesApplyToFilesReadLater) {
  TempDir t;
  t.file("s.f", "{% if 'fast' in switches %}fast.sv{% else %}slow.sv{% endif %}\n");
  Load l(t.path());
  // The condition in this text sees no switches, so here.sv is left out. The second switches
  // directive replaces the first, so x is gone when s.f is read.
  l.read("{% if 'fast' in switches %}here.sv{% endif %} +zandrel_switches+x +zandrel_switches+fast+gate -f s.f");
  EXPECT_EQ(l.loader.switches, (Strings{"fast", "gate"}));
  EXPECT_EQ(l.loader.pending->files, (Strings{t / "fast.sv"}));
  EXPECT_TRUE(l.hover_starting("**Jinja switches** `fast, gate` for the conditions of argument files read after this"));
}

TEST(DirectiveTest, PathMapRules) {
  TempDir t;
  t.file("real/x.sv");
  Load l(t.path(), {{"FROMV", "C:\\data\\"}});
  l.read("+zandrel_path_map+C:\\proj\\=" + t.path() + " +zandrel_path_map+$(FROMV)=\"" + t.path() + "\"" +
         " +zandrel_path_map+/proj/a=real /PROJ/a/x.sv");
  // The streamed `front()` runs only when the check fails, so it is not called on an empty list.
  EXPECT_TRUE(l.problems().empty()) << l.problems().front();
  // FROM loses its trailing separator and gets forward slashes, variables and quotes are resolved,
  // and the relative target "real" becomes absolute. All three FROM texts have seven characters,
  // so they keep the order of definition.
  EXPECT_EQ(l.loader.path_map, (Rules{{"C:/proj", t.path()}, {"C:/data", t.path()}, {"/proj/a", t / "real"}}));
  EXPECT_EQ(l.loader.pending->files, (Strings{t / "real/x.sv"}));
  const BuildHover* source = l.hover_starting("**source file**");
  ASSERT_TRUE(source);
  EXPECT_EQ(source->text, "**source file** `" + (t / "real/x.sv") + "` — found\n\n`/PROJ/a/x.sv` is read as `" +
                              (t / "real") + "/x.sv` (`+zandrel_path_map+`)");
  EXPECT_TRUE(l.hover_starting("**path map** `/proj/a` is read as `" + (t / "real") + "` — found"));

  // Longest FROM first; a FROM defined again replaces the earlier rule.
  Load order(t.path());
  order.read("+zandrel_path_map+/a=/x +zandrel_path_map+/q=/v +zandrel_path_map+/a/b/c=/y +zandrel_path_map+/a/b=/z "
             "+zandrel_path_map+/a=/w");
  // /q and /a are equally long. Redefining /a drops the old rule and adds the new one after /q, so
  // /a comes last.
  EXPECT_EQ(order.loader.path_map, (Rules{{"/a/b/c", "/y"}, {"/a/b", "/z"}, {"/q", "/v"}, {"/a", "/w"}}));
  // All five targets are missing folders, and the rule replaced later was reported too; the rules
  // are kept regardless.
  EXPECT_EQ(order.problems().size(), 5u);
  EXPECT_EQ(order.problems().front(), "+zandrel_path_map+: folder not found: /x");
}

TEST(DirectiveTest, MapPathMatchesWholeComponents) {
  const Rules rules = {{"C:/work", "D:/mirror"}};
  // Case and slash direction are ignored when matching, but the rest of the path keeps its own
  // case.
  EXPECT_EQ(map_path(rules, "c:\\Work\\src\\a.sv"), "D:/mirror/src/a.sv");
  EXPECT_EQ(map_path(rules, "C:/work"), "D:/mirror");
  // The text begins with C:/work, but the match would end inside the component "workshop", so no
  // rule applies.
  EXPECT_EQ(map_path(rules, "C:/workshop/a.sv"), std::nullopt);
}

}  // namespace
}  // namespace zandrel::project
