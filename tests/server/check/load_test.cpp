/*
 * Tests how the check command gets its project ready: which build problems block a run, how paths
 * are normalised, when the build argument asks for automatic configuration, which network hosts
 * are allowed, and what a load accepts or refuses. The first tests feed tables of inputs to small
 * helpers. The later ones lay out a project in a temporary folder, call load_project and read its
 * messages back through a Capture. A load reads an environment variable and sets a host list for
 * the whole process, so each test that loads holds a ScopedEnv, which undoes both at its end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "analysis/world/world.h"
#include "project/fs_fixture.h"
#include "project/netpath.h"
#include "server/check/check.h"

namespace zandrel::check {
namespace {

using zandrel::testing::TempDir;

// Captures what a call writes to a stream.
class Capture {
 public:
  Capture() : stream_(open_memstream(&data_, &size_)) {}
  // The order matters: fclose still writes to the buffer and updates data_, and only then may the
  // buffer, which open_memstream leaves to its caller, be freed.
  ~Capture() {
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* stream() { return stream_; }
  // open_memstream brings data_ and size_ up to date only on a flush or close, so the flush must
  // come before they are read. The text is everything written since construction; reading does not
  // clear it.
  std::string text() {
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  // This and size_ must be declared before stream_. Members are initialised in order of
  // declaration, so these defaults are in place before open_memstream receives the two addresses.
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_;
};

// Sets an environment variable for one test, and lifts the host restriction
// that a load leaves behind.
class ScopedEnv {
 public:
  // The old value is copied before the change, because the pointer from getenv may not survive a
  // setenv. Without a value the variable is removed for the test.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  // A variable that was not set before is removed again rather than left empty. For the hosts,
  // nullopt means no restriction, whereas an empty list would refuse every network host.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
    netpath::set_allowed_hosts(std::nullopt);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Runs `body` with the process's working folder set to `dir`.
template <class F>
void in_folder(const std::string& dir, F&& body) {
  // A failed ASSERT inside a lambda body returns from the lambda alone, so the old working folder
  // is still restored and the test goes on after the call.
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  body();
  std::filesystem::current_path(old);
}

// True marks a problem that left some input unread. The last rows show that case and position
// count: "Cannot read" blocks but "cannot read" does not, and "so it is not read" blocks at the
// end of a message while "it is not read, really" does not.
TEST(CheckLoadTest, BlockingBuildProblems) {
  const std::pair<std::string, bool> cases[] = {
      {"File not found: /p/a.sv", true},
      {"Include directory not found: /p/inc", true},
      {"-y needs a directory", true},
      {"The argument file /p/a.f includes itself", true},
      {"a.f reads itself", true},
      {"Argument files nested too deeply", true},
      {"Variable FOO is not set", true},
      {"No pattern matches nothing", true},
      {"uvm_pkg.sv: the file is missing, so it is not read", true},
      {"No files match /p/*.sv", true},
      {"Cannot read /p/a.f: denied", true},
      {"Unknown option -incdr (ignored); did you mean -incdir?", false},
      {"cannot read the lower-case form", false},
      {"File Not Found", false},
      {"it is not read, really", false},
  };
  for (const auto& [message, blocks] : cases)
    EXPECT_EQ(build_problem_text(project::BuildProblem{"f", message, std::nullopt, 0}), blocks) << message;
}

// Only the network form and the drive form lose their prefix. A volume name, a "C" without its
// colon and the `\\.\` device form have no plain equivalent here and stay as they are.
TEST(CheckLoadTest, VerbatimPrefixes) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(\\?\UNC\srv\share\p\x.sv)", R"(\\srv\share\p\x.sv)"},
      {R"(\\?\C:\proj\top.sv)", R"(C:\proj\top.sv)"},
      {R"(\\?\Volume{1234}\p)", R"(\\?\Volume{1234}\p)"},
      {R"(\\?\C)", R"(\\?\C)"},
      {R"(\\.\C:\x)", R"(\\.\C:\x)"},
      {"/plain/path", "/plain/path"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(drop_verbatim_prefix(in), want) << in;
  // A path that cannot be canonicalised is used as it stands.
  EXPECT_EQ(strip_verbatim_prefix(R"(\\?\C:\proj\top.sv)"), R"(C:\proj\top.sv)");
  // A relative path that does not exist stays relative; it is not joined to the working folder.
  EXPECT_EQ(strip_verbatim_prefix("no/such/dir/x.sv"), "no/such/dir/x.sv");
}

TEST(CheckLoadTest, StripFollowsLinksToTheCanonicalPath) {
  TempDir t;
  const std::string real = t.dir("real/sub");
  t.link("alias", real);
  const std::string canonical = std::filesystem::canonical(real).string();
  EXPECT_EQ(strip_verbatim_prefix(t / "alias"), canonical);
  EXPECT_EQ(strip_verbatim_prefix(t / "real/./sub/../sub"), canonical);
  in_folder(t.path(), [&] { EXPECT_EQ(strip_verbatim_prefix("alias"), canonical); });
}

// Trailing slashes do not count, but case and leading components do. A build file that is really
// named auto can therefore be given as "./auto".
TEST(CheckLoadTest, AutoIsComparedAsAPath) {
  const std::pair<std::string, bool> cases[] = {
      {"auto", true}, {"auto/", true}, {"auto//", true}, {"AUTO", false}, {"Auto", false},
      {"./auto", false}, {"autox", false}, {"", false}, {"x/auto", false},
  };
  for (const auto& [build, want] : cases) EXPECT_EQ(is_auto_build(build), want) << build;
}

TEST(CheckLoadTest, AllowedHostsListThenOwnHosts) {
  using V = std::vector<std::string>;
  // The entries are trimmed, empty ones are dropped and their case is kept. The plain path "/p"
  // adds no host.
  EXPECT_EQ(allowed_hosts(" a , ,B ", "/p", std::nullopt), (V{"a", "B"}));
  // Without a list the hosts come from the folder and then from the build file, in lower case, and
  // the `\\?\UNC\` form counts as a network path too.
  EXPECT_EQ(allowed_hosts(std::nullopt, R"(\\Srv\share\proj)", std::string(R"(\\?\UNC\bld\s\x.build)")),
            (V{"srv", "bld"}));
  // The byte 0xFF is never valid in UTF-8, and it voids the whole list, including the valid "x".
  EXPECT_EQ(allowed_hosts("x,\xFF", "/p", std::string("auto")), V{});
}

TEST(CheckLoadTest, LoadSetsTheAllowedHosts) {
  TempDir t;
  // Destroyed after `unset` below, so the two restore in reverse order and the value from before
  // the test comes back last.
  ScopedEnv env("ZANDREL_ALLOWED_UNC_HOSTS", " a , ,B ");
  Capture err;
  auto load = load_project("check", t.path(), std::string("auto"), {}, err.stream());
  ASSERT_TRUE(load) << err.text();
  // The list in force is in lower case, although allowed_hosts itself keeps "B" as written.
  EXPECT_EQ(netpath::allowed_hosts(), (std::vector<std::string>{"a", "b"}));

  // Unset: a list is still set, so that other network hosts are refused.
  ScopedEnv unset("ZANDREL_ALLOWED_UNC_HOSTS", std::nullopt);
  ASSERT_TRUE(load_project("check", t.path(), std::nullopt, {}, err.stream()));
  EXPECT_EQ(netpath::allowed_hosts(), std::vector<std::string>{});
}

TEST(CheckLoadTest, FolderMustBeAFolder) {
  TempDir t;
  ScopedEnv env("ZANDREL_ALLOWED_UNC_HOSTS", std::nullopt);
  const std::string file = t.file("a.sv", "module a; endmodule\n");
  // A file, a missing path and something that looks like an option all get the same message;
  // "--help" has no special meaning here.
  for (const std::string& folder : {file, t / "missing", std::string("--help")}) {
    Capture err;
    auto load = load_project("lint", folder, std::nullopt, {}, err.stream());
    ASSERT_FALSE(load);
    EXPECT_EQ(err.text(), "lint: " + folder + " is not a folder\n");
  }
}

TEST(CheckLoadTest, AutoConfiguresEvenWithABuildFile) {
  TempDir t;
  ScopedEnv env("ZANDREL_ALLOWED_UNC_HOSTS", std::nullopt);
  t.file("a.sv", "module a; endmodule\n");
  t.file("b.sv", "module b; endmodule\n");
  t.file(".zandrel/default.build", "a.sv\n");
  Capture err;
  // The build file names one source and the folder holds two, so the number of files tells which
  // way the project was configured.
  for (std::string build : {"auto", "auto/"}) {
    auto load = load_project("check", t.path(), build, {}, err.stream());
    ASSERT_TRUE(load) << err.text();
    EXPECT_FALSE((*load).project->project.build_file) << build;
    EXPECT_EQ((*load).project->project.invocations.at(0).files.size(), 2u) << build;
  }
  // Without --build the folder's build file is read.
  auto load = load_project("check", t.path(), std::nullopt, {}, err.stream());
  ASSERT_TRUE(load);
  ASSERT_TRUE((*load).project->project.build_file);
  EXPECT_EQ((*load).project->project.invocations.at(0).files.size(), 1u);
  EXPECT_EQ((*load).project->root, std::filesystem::canonical(t.path()).string());
  // One Capture serves all three loads, so this covers the automatic ones as well.
  EXPECT_EQ(err.text(), "");
}

TEST(CheckLoadTest, UnreadableBuildFilesFail) {
  TempDir t;
  ScopedEnv env("ZANDREL_ALLOWED_UNC_HOSTS", std::nullopt);
  const std::string folder = t.dir("proj");
  // A folder with the name of a build file: it exists but cannot be read as a file. The failure
  // may surface when opening or when reading it, so two messages are accepted below.
  t.dir("proj/.zandrel/dir.build");
  in_folder(folder, [&] {
    // "AUTO" is a path like any other, relative to the working folder.
    Capture err;
    EXPECT_FALSE(load_project("check", folder, std::string("AUTO"), {}, err.stream()));
    EXPECT_TRUE(err.text().starts_with("check: Cannot read the build file ")) << err.text();
    EXPECT_NE(err.text().find("AUTO"), std::string::npos) << err.text();
  });
  Capture err;
  EXPECT_FALSE(load_project("check", folder, t / "proj/.zandrel/dir.build", {}, err.stream()));
  EXPECT_TRUE(err.text().starts_with("check: Cannot read the build file ") ||
              err.text() == "check: cannot read the build file " + (t / "proj/.zandrel/dir.build") + "\n")
      << err.text();
}

TEST(CheckLoadTest, RelativeBuildPathIsFromTheWorkingFolder) {
  TempDir t;
  ScopedEnv env("ZANDREL_ALLOWED_UNC_HOSTS", std::nullopt);
  const std::string folder = t.dir("proj");
  t.file("proj/top.sv", "module top; endmodule\n");
  // This build file lies outside the project, so it reaches the source through the project
  // location variable and not relative to itself.
  t.file("cwd/b.build", "$(ZANDREL_PROJECT_LOC)/top.sv\n");
  in_folder(t / "cwd", [&] {
    Capture err;
    auto load = load_project("check", folder, std::string("b.build"), {}, err.stream());
    ASSERT_TRUE(load) << err.text();
    EXPECT_EQ((*load).project->project.invocations.at(0).files.size(), 1u);
  });
  // The same relative path from the project folder names nothing.
  in_folder(folder, [&] {
    Capture err;
    EXPECT_FALSE(load_project("check", folder, std::string("b.build"), {}, err.stream()));
    EXPECT_TRUE(err.text().starts_with("check: Cannot read the build file")) << err.text();
  });
}

TEST(CheckLoadTest, EnvironmentReachesTheBuildFile) {
  TempDir t;
  ScopedEnv env("ZANDREL_ALLOWED_UNC_HOSTS", std::nullopt);
  t.file("rtl/top.sv", "module top; endmodule\n");
  t.file(".zandrel/default.build", "$(SRC)/top.sv\n");
  Capture err;
  // SRC is handed over in the map and never set in the process, so the build file can only get it
  // from there.
  auto load = load_project("check", t.path(), std::nullopt, {{"SRC", t / "rtl"}}, err.stream());
  ASSERT_TRUE(load) << err.text();
  // An unset variable would be reported as a problem, so an empty list shows that $(SRC) was
  // expanded.
  EXPECT_TRUE((*load).project->project.problems.empty());
  EXPECT_EQ((*load).project->environment.at("SRC"), t / "rtl");
}

}  // namespace
}  // namespace zandrel::check
