/*
 * Tests the parts beneath a project load: progress texts, size-limited reading, the UVM test name
 * and the loader state. loader_context creates a loader, pending_invocation opens or returns the
 * current invocation, and begin_invocation closes it and starts the next. assemble then takes the
 * loader over, closes what is still open, runs automatic configuration and cleans the lists. Hooks
 * stand in for the configuration and UVM steps, so many tests need no files on disk.
 */
#include "project/project.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "fs_fixture.h"
#include "support/log_capture.h"

namespace zandrel::project {
namespace {

using zandrel::testing::AllowedHosts;
using zandrel::testing::LogCapture;
using zandrel::testing::TempDir;

TEST(ProgressTest, DescribeProgress) {
  struct Case {
    std::uint8_t phase;
    std::uint64_t done;
    std::uint64_t total;
    const char* text;
  };
  // In phase 3 a count above its total is cut down to it: 5 of 3 reads as 3 / 3. Phase 1 knows no
  // total and shows the count alone, phase 6 shows no counts, and the unknown phase 9 falls back
  // to "starting".
  const Case cases[] = {
      {0, 0, 0, "starting"},
      {3, 5, 3, "reading 3 / 3 files"},
      {5, 12345, 1234567, "parsing 12,345 / 1,234,567 files"},
      {1, 0, 0, "looking for sources: 0 found"},
      {1, 1000, 0, "looking for sources: 1,000 found"},
      {2, 1, 2, "examining 1 / 2 files"},
      {4, 0, 7, "preprocessing 0 / 7 files"},
      {6, 3, 4, "indexing"},
      {9, 3, 4, "starting"},
  };
  for (const auto& c : cases) {
    BuildProgress p;
    p.done = c.done;
    p.total = c.total;
    p.phase = c.phase;
    EXPECT_EQ(describe_progress(p), c.text);
  }
  BuildProgress fresh;
  EXPECT_EQ(describe_progress(fresh), "starting");
  fresh.done = 9;
  // Entering a phase resets the count, so the 9 left from before does not show up in the new
  // phase.
  fresh.enter(BuildPhase::Reading, 10);
  EXPECT_EQ(describe_progress(fresh), "reading 0 / 10 files");
}

TEST(ProgressTest, GroupDigits) {
  // The last number is the largest 64-bit value; its 20 digits leave a first group of two.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1234567, "1,234,567"},
      {18446744073709551615ull, "18,446,744,073,709,551,615"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(group_digits(n), text);
}

TEST(ReadLimitedTest, LimitTypeAndHostChecks) {
  TempDir t;
  constexpr std::uint64_t kLimit = 2 * 1048576;
  std::string exact = t.file("exact.f");
  std::string over = t.file("over.f");
  // truncate gives the files their exact sizes without writing data: 2097152 bytes, and one byte
  // more.
  ASSERT_EQ(::truncate(exact.c_str(), kLimit), 0);
  ASSERT_EQ(::truncate(over.c_str(), kLimit + 1), 0);

  auto ok = read_limited(exact, kLimit);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->size(), kLimit);

  auto big = read_limited(over, kLimit);
  ASSERT_FALSE(big.ok());
  // The message derives its number from the limit passed in: 2097152 / 1048576 = 2.
  EXPECT_EQ(big.error(), "larger than 2 MB");
  EXPECT_EQ(read_limited(over, 5 * 1048576 + 7).ok(), true);

  auto dir = read_limited(t.path(), kLimit);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "not a regular file");

  std::string small = t.file("small.f", "-f x.f\n");
  auto text = read_limited(small, kBuildFileLimit);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "-f x.f\n");

  EXPECT_FALSE(read_limited(t / "missing.f", kLimit).ok());

  // The link has a local name but points to a network path, so the check has to look at the target
  // of the link and not just at the name given.
  std::string link = t.link("net.f", R"(\\srv\share\a.f)");
  // An empty list allows no network host, unlike an unset one, which restricts nothing.
  AllowedHosts guard(std::vector<std::string>{});
  auto refused = read_limited(link, kLimit);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the network host srv is not among your allowed hosts (security.allowedUNCHosts)");
}

TEST(ProjectTest, UvmTestname) {
  // Builds a project with one invocation per inner list, keeping the order, since uvm_testname
  // depends on it.
  auto with = [](std::vector<std::vector<Plusarg>> per_invocation) {
    Project p;
    for (auto& args : per_invocation) {
      BuildInvocation inv;
      inv.plusargs = std::move(args);
      p.invocations.push_back(std::move(inv));
    }
    return p;
  };
  EXPECT_EQ(uvm_testname(with({{{"UVM_TESTNAME", "a"}}, {{"UVM_TESTNAME", "b"}}})), "b");
  // The last UVM_TESTNAME decides even when it is empty or has no value: the result is then
  // nullopt and the earlier "a" does not come back.
  EXPECT_EQ(uvm_testname(with({{{"UVM_TESTNAME", "a"}}, {{"UVM_TESTNAME", ""}}})), std::nullopt);
  EXPECT_EQ(uvm_testname(with({{{"UVM_TESTNAME", "a"}, {"UVM_TESTNAME", std::nullopt}}})), std::nullopt);
  // The name is matched with its exact case, so uvm_testname is just another plusarg.
  EXPECT_EQ(uvm_testname(with({{{"UVM_TESTNAME", "a"}, {"uvm_testname", "x"}, {"OTHER", "y"}}})), "a");
  EXPECT_EQ(uvm_testname(with({})), std::nullopt);
}

TEST(LoaderTest, ContextSetsProjectVariablesAndOpenFile) {
  TempDir t;
  std::string build = t.file(".zandrel/default.build");
  BuildVariables given{{"ZANDREL_PROJECT_LOC", "old"}, {"X", "1"}};
  // The /./ in the path checks that the open file is recorded in canonical form. Argument files
  // are compared with this entry to detect inclusion of themselves, so another spelling of the
  // path must not hide a match.
  auto loader = loader_context(t.path(), t.path() + "/.zandrel/./default.build", given, false);
  EXPECT_EQ(loader.variables->at("ZANDREL_PROJECT_LOC"), t.path());
  EXPECT_EQ(loader.variables->at("ZANDREL_PROJECT_PARENT_LOC"), std::filesystem::path(t.path()).parent_path().string());
  EXPECT_EQ(loader.variables->at("X"), "1");
  // The loader works on its own copy of the variables; the caller's map keeps the old value.
  EXPECT_EQ(given.at("ZANDREL_PROJECT_LOC"), "old");
  ASSERT_EQ(loader.open_files.size(), 1u);
  EXPECT_EQ(loader.open_files[0], fsx::canonicalize(build).value());
  EXPECT_EQ(loader.compilation_root, t.path());
  EXPECT_FALSE(loader.pending.has_value());

  // The root folder has no parent, so the parent variable is not set at all. A build file that
  // does not exist keeps its path as given.
  auto missing = loader_context("/", "/no/such.build", {}, false);
  EXPECT_EQ(missing.open_files[0], "/no/such.build");
  EXPECT_EQ(missing.variables->count("ZANDREL_PROJECT_PARENT_LOC"), 0u);

  // Variables shared with a recorded context are copied before a change.
  SharedVariables kept = loader.variables;
  variables_for_write(loader)["Y"] = "2";
  EXPECT_EQ(kept->count("Y"), 0u);
  EXPECT_EQ(loader.variables->at("Y"), "2");
}

TEST(LoaderTest, InvocationsAreClosedInOrder) {
  LogCapture log;
  auto loader = loader_context("/ws", "/ws/.zandrel/default.build", {}, false);
  // No invocation is open after loader_context; asking for the pending one creates it, here with
  // mode "default".
  pending_invocation(loader).files.push_back("/ws/a.sv");
  loader.compilation_root = "/elsewhere";
  begin_invocation(loader, "", true);
  // Starting an invocation puts the compilation root back to the project folder, so a change made
  // for one invocation does not leak into the next.
  EXPECT_EQ(loader.compilation_root, "/ws");
  EXPECT_EQ(loader.pending_base.kind, PendingBase::Restore);
  pending_invocation(loader).files.push_back("/ws/b.sv");
  begin_invocation(loader, "questa", false);
  BuildProgress progress;
  Project p = assemble(std::move(loader), progress);
  // The questa invocation is kept although no file was added to it. An empty mode, as passed for
  // the second one, becomes "default".
  ASSERT_EQ(p.invocations.size(), 3u);
  EXPECT_EQ(p.invocations[0].mode, "default");
  EXPECT_EQ(p.invocations[1].mode, "default");
  EXPECT_TRUE(p.invocations[1].auto_configured);
  EXPECT_EQ(p.invocations[1].files, std::vector<std::string>{"/ws/b.sv"});
  EXPECT_EQ(p.invocations[2].mode, "questa");
  EXPECT_EQ(log.matching("build: invocation 2 starts"),
            std::vector<std::string>{"build: invocation 2 starts (mode default, auto-configured)"});
  EXPECT_EQ(log.matching("build: invocation 3 starts"), std::vector<std::string>{"build: invocation 3 starts (mode questa)"});
  EXPECT_EQ(log.matching("build: invocation 1 (mode default): 1 files, 0 include directories, 0 defines, 0 -y "
                         "directories, 0 -v files")
                .size(),
            1u);
  EXPECT_EQ(log.matching("build:   compiles /ws/a.sv").size(), 1u);
}

TEST(LoaderTest, AssembleRemovesRepeatsAndSkippedFiles) {
  LogCapture log;
  auto loader = loader_context("/ws", "/ws/.zandrel/default.build", {}, false);
  auto& inv = pending_invocation(loader);
  // Paths are normalised before comparison, so /ws//rtl/./a.sv repeats /ws/rtl/a.sv. The first
  // occurrence stays in its place.
  inv.files = {"/ws/rtl/a.sv", "/ws/tb/t.sv", "/ws/rtl/b.sv", "/ws//rtl/./a.sv", "/ws/tb/sub/u.sv", "/ws/rtl/b.sv"};
  inv.include_dirs = {"/ws/inc", "/ws/inc/", "/ws/other"};
  inv.skip_patterns = {"tb/**"};
  BuildProgress progress;
  Project p = assemble(std::move(loader), progress);
  ASSERT_EQ(p.invocations.size(), 1u);
  EXPECT_EQ(p.invocations[0].files, (std::vector<std::string>{"/ws/rtl/a.sv", "/ws/rtl/b.sv"}));
  EXPECT_EQ(p.invocations[0].include_dirs, (std::vector<std::string>{"/ws/inc", "/ws/other"}));
  EXPECT_EQ(log.matching("build: +zandrel_skip_compile+"),
            std::vector<std::string>{R"(build: +zandrel_skip_compile+ ["tb/**"] removed 2 file(s))"});
}

TEST(LoaderTest, AssembleRunsAutomaticConfigurationThroughItsHook) {
  TempDir t;
  int calls = 0;
  LoaderHooks hooks;
  // Replaces the real folder walk. It must receive the variables as the build file left them, not
  // just those given at the start.
  hooks.auto_configure = [&](const std::string& root, const BuildVariables& vars, BuildProgress&) {
    ++calls;
    EXPECT_EQ(root, t.path());
    EXPECT_EQ(vars.at("V"), "set-by-build-file");
    BuildInvocation configured;
    configured.files = {t / "found.sv", t / "own.sv"};
    configured.include_dirs = {t / "inc"};
    // Defines from the configured invocation are not taken over, whereas its files, include
    // directories and limit_reached are.
    configured.defines = {{"DROPPED", std::nullopt}};
    configured.limit_reached = true;
    return configured;
  };
  // assemble consumes its loader, so each of the three runs needs a fresh one.
  auto make = [&](bool annotate) {
    auto loader = loader_context(t.path(), t / ".zandrel/default.build", {}, annotate, hooks);
    variables_for_write(loader)["V"] = "set-by-build-file";
    begin_invocation(loader, "", true);
    pending_invocation(loader).files.push_back(t / "own.sv");
    pending_invocation(loader).include_dirs.push_back(t / "own_inc");
    begin_invocation(loader, "plain", false);
    return loader;
  };
  BuildProgress progress;
  Project p = assemble(make(false), progress);
  EXPECT_EQ(calls, 1);
  const auto& inv = p.invocations[0];
  // Configured entries come first and the build file's own entries follow. own.sv is in both lists
  // and stays once, at its first position.
  EXPECT_EQ(inv.files, (std::vector<std::string>{t / "found.sv", t / "own.sv"}));
  EXPECT_EQ(inv.include_dirs, (std::vector<std::string>{t / "inc", t / "own_inc"}));
  EXPECT_TRUE(inv.defines.empty());
  EXPECT_TRUE(inv.limit_reached);
  EXPECT_FALSE(p.invocations[1].limit_reached);
  EXPECT_EQ(p.inputs, std::vector<std::string>{t / ".gitignore"});
  EXPECT_EQ(p.input_stamps[0].state, FileStamp::kFailed);

  // Neither an annotating load nor a cancelled build configures.
  Project annotated = assemble(make(true), progress);
  // A cancelled build skips the configuration but still returns what the build file itself named.
  progress.cancelled = true;
  Project cancelled = assemble(make(false), progress);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(annotated.inputs.empty());
  EXPECT_EQ(cancelled.invocations[0].files, std::vector<std::string>{t / "own.sv"});
}

TEST(LoaderTest, PendingUvmRequestIsSettledWhenItsInvocationEnds) {
  std::vector<std::size_t> settled_with_files;
  LoaderHooks hooks;
  // The hook runs while the ending invocation is still the pending one, so it sees that
  // invocation's files.
  hooks.settle_uvm = [&](BuildLoader& l) { settled_with_files.push_back(pending_invocation(l).files.size()); };
  auto loader = loader_context("/ws", "/ws/b.build", {}, false, hooks);
  pending_invocation(loader).files.push_back("/ws/a.sv");
  loader.pending_uvm = UvmRequest{};
  begin_invocation(loader, "next", false);
  EXPECT_FALSE(loader.pending_uvm.has_value());
  begin_invocation(loader, "again", false);  // nothing pending: no call
  loader.pending_uvm = UvmRequest{};
  BuildProgress progress;
  (void)assemble(std::move(loader), progress);
  // The first request is settled by begin_invocation with one file present. The second is settled
  // by assemble, when the third invocation is still empty.
  EXPECT_EQ(settled_with_files, (std::vector<std::size_t>{1, 0}));
}

TEST(LoaderTest, InputsHoversAndLinks) {
  TempDir t;
  std::string file = t.file("a.f", "abc");
  std::string dir = t.dir("d");
  auto loader = loader_context(t.path(), file, {}, false);
  add_input(loader, file);
  FileStamp first = loader.project.input_stamps[0];
  EXPECT_EQ(first.state, FileStamp::kRead);
  EXPECT_EQ(first.size, 3u);
  { std::ofstream(file, std::ios::app) << "more"; }
  add_input(loader, t.path() + "//a.f");  // the same path: nothing added, first stamp kept
  // A file that cannot be read is still recorded as an input, with a failed stamp.
  add_input(loader, t / "missing.f");
  ASSERT_EQ(loader.project.inputs.size(), 2u);
  EXPECT_EQ(loader.project.input_stamps[0], first);
  EXPECT_EQ(loader.project.input_stamps[1].state, FileStamp::kFailed);

  // Hovers and links take their range from current_span, so it has to be set before they are
  // added.
  loader.current_span = {4, 9};
  add_hover(loader, file, "**x**");
  add_link(loader, file, file);
  EXPECT_TRUE(loader.hovers.empty());
  EXPECT_TRUE(loader.links.empty());

  auto annotating = loader_context(t.path(), file, {}, true);
  annotating.current_span = {4, 9};
  add_input(annotating, file);
  add_hover(annotating, file, "**x**");
  add_link(annotating, file, file);
  add_link(annotating, file, dir);
  add_link(annotating, file, t / "missing.sv");
  // An annotating load collects hovers and links but records no inputs. Of the three links only
  // the one to an existing file is kept; the folder and the absent file get none.
  EXPECT_TRUE(annotating.project.inputs.empty());
  ASSERT_EQ(annotating.hovers.size(), 1u);
  EXPECT_EQ(annotating.hovers[0].range, (Span32{4, 9}));
  EXPECT_EQ(annotating.hovers[0].text, "**x**");
  ASSERT_EQ(annotating.links.size(), 1u);
  EXPECT_EQ(annotating.links[0].target, file);
  EXPECT_EQ(annotating.links[0].range, (Span32{4, 9}));
}

}  // namespace
}  // namespace zandrel::project
