/*
 * Checks how a request such as -uvm in a build text adds the UVM library to an invocation: which
 * home folder wins, which package file and include folder it gives, and where they land among the
 * other words. UvmLoad drives the tests: read feeds text to a BuildLoader, and done consumes that
 * loader to assemble a Project. One test calls uvm_library itself after read, to look at the
 * loader before assembly. The process environment is shared state that can supply a home, so tests
 * clear it before loading and restore it when they end.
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

// Sets or unsets one process environment variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The value is copied into old_ before the variable is changed, because the pointer from
    // getenv may stop being valid after setenv or unsetenv. An unset variable leaves old_ empty.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // Unset and set-to-empty are different states, so a variable that did not exist is removed again
  // instead of being set to "". Objects for the same variable must end in reverse order of
  // creation, as nested scopes do.
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Holds the caller's pointer, not a copy, and the destructor uses it again; the name must
  // outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// No UVM location in the process environment unless a test sets one.
struct NoUvmEnvironment {
  ScopedEnv a{"UVM_HOME", std::nullopt};
  ScopedEnv b{"ZANDREL_UVM_HOME", std::nullopt};
};

struct UvmLoad {
  // Must stay declared before loader: members are built in declaration order, and the loader's
  // initialiser reads root.
  std::string root;
  BuildLoader loader;
  explicit UvmLoad(std::string folder, const BuildVariables& vars = {})
      : root(std::move(folder)),
        loader(loader_context(root, root + "/.zandrel/default.build", vars, true, standard_hooks())) {}
  // Takes the text from the argument, not from disk, with root as the base folder for relative
  // words. The loader's build_file must be set, since it is dereferenced here.
  UvmLoad& read(std::string_view text) {
    read_build_file(loader, *loader.project.build_file, text, root);
    return *this;
  }
  // Moves the loader away, so it has to be the last call on this object.
  Project done() {
    BuildProgress progress;
    return assemble(std::move(loader), progress);
  }
};

std::vector<std::string> messages(const Project& p) {
  std::vector<std::string> out;
  for (const auto& problem : p.problems) out.push_back(problem.message);
  return out;
}

TEST(UvmTest, LibraryInsertedWhereRequested) {
  NoUvmEnvironment env;
  TempDir t;
  t.file("uvm/src/uvm_pkg.sv");
  t.dir("inc1");
  t.dir("inc2");
  UvmLoad l(t.path(), {{"UVM_HOME", t / "uvm"}});
  const std::string text = "+incdir+inc1 a.sv -uvm +incdir+inc2 b.sv";
  l.read(text);
  Project p = l.done();
  ASSERT_EQ(p.invocations.size(), 1u);
  // The package stands where -uvm was written, between a.sv and b.sv, and its folder likewise goes
  // between inc1 and inc2 instead of at the end.
  EXPECT_EQ(p.invocations[0].files, (Strings{t / "a.sv", t / "uvm/src/uvm_pkg.sv", t / "b.sv"}));
  EXPECT_EQ(p.invocations[0].include_dirs, (Strings{t / "inc1", t / "uvm/src", t / "inc2"}));
}

TEST(UvmTest, HoverAndProblemsStandAtTheRequest) {
  NoUvmEnvironment env;
  TempDir t;
  t.dir("empty_home");
  const std::string text = "a.sv\n-uvm b.sv -uvm";
  {
    UvmLoad l(t.path());
    l.read(text);
    // Called directly, without done, so that the pending invocation and the loader's hovers can
    // still be inspected. The call also clears the pending request.
    uvm_library(l.loader);
    EXPECT_FALSE(l.loader.pending_uvm);
    const auto& problems = l.loader.project.problems;
    ASSERT_EQ(problems.size(), 3u);  // two missing sources, then the library
    EXPECT_EQ(problems[2].message, "no UVM library location for -uvm: give -uvmhome DIR or set UVM_HOME or ZANDREL_UVM_HOME");
    EXPECT_EQ(problems[2].line, 1u);
    EXPECT_EQ(problems[2].range, (Span32{5, 9}));
    EXPECT_EQ(l.loader.pending->files, (Strings{t / "a.sv", t / "b.sv"}));
    EXPECT_TRUE(l.loader.pending->include_dirs.empty());
  }
  {
    UvmLoad l(t.path(), {{"UVM_HOME", t / "empty_home"}});
    l.read(text);
    // An unrelated span is set first, to show that the call reports at the request's own span and
    // then puts the caller's span back.
    l.loader.current_span = {100, 200};
    uvm_library(l.loader);
    EXPECT_EQ(l.loader.current_span, (Span32{100, 200}));  // restored
    const auto& problems = l.loader.project.problems;
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[2].message, "-uvm: no uvm_pkg.sv in " + (t / "empty_home"));
    EXPECT_EQ(problems[2].range, (Span32{5, 9}));
    ASSERT_FALSE(l.loader.hovers.empty());
    EXPECT_EQ(l.loader.hovers.back().text, "**UVM library** `" + (t / "empty_home") + "` — **not found**");
    EXPECT_EQ(l.loader.hovers.back().range, (Span32{5, 9}));
    // The include folder is added even without a package file.
    EXPECT_EQ(l.loader.pending->include_dirs, (Strings{t / "empty_home"}));
    EXPECT_EQ(l.loader.pending->files, (Strings{t / "a.sv", t / "b.sv"}));
  }
}

TEST(UvmTest, HomeLayouts) {
  NoUvmEnvironment env;
  TempDir t;
  t.file("flat/uvm_pkg.sv");
  t.file("old/src/uvm.sv");
  t.file("both/src/uvm.sv");
  t.file("both/src/uvm_pkg.sv");
  struct Case {
    const char* home;
    const char* include;
    const char* package;
  };
  // Covers a package directly in the home, one under src, and a src folder with both names, where
  // uvm_pkg.sv is preferred to uvm.sv.
  const Case cases[] = {
      {"flat", "flat", "flat/uvm_pkg.sv"},
      {"old", "old/src", "old/src/uvm.sv"},
      {"both", "both/src", "both/src/uvm_pkg.sv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home);
    UvmLoad l(t.path(), {{"UVM_HOME", t / c.home}});
    // The word -ovm goes through the same lookup and uses UVM_HOME too.
    l.read("-ovm");
    Project p = l.done();
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(p.problems.empty()) << messages(p).front();
    EXPECT_EQ(p.invocations.at(0).files, (Strings{t / c.package}));
    EXPECT_EQ(p.invocations.at(0).include_dirs, (Strings{t / c.include}));
  }
}

TEST(UvmTest, WhereTheHomeComesFrom) {
  NoUvmEnvironment env;
  TempDir t;
  // These homes have the package at their top level, so the include folder equals the home. That
  // is how the lambda below can tell which home was chosen.
  for (const char* h : {"var", "env", "zvar", "zenv", "opt/uvm", "mapped", "rel/uvm"}) t.file(std::string(h) + "/uvm_pkg.sv");
  auto library = [&](const BuildVariables& vars, std::string_view text) {
    UvmLoad l(t.path(), vars);
    l.read(text);
    Project p = l.done();
    EXPECT_TRUE(p.problems.empty()) << messages(p).front();
    return p.invocations.at(0).include_dirs.at(0);
  };
  {
    ScopedEnv u("UVM_HOME", t / "env");
    ScopedEnv z("ZANDREL_UVM_HOME", t / "zenv");
    // The build variable UVM_HOME, then the environment's, then ZANDREL_UVM_HOME.
    EXPECT_EQ(library({{"UVM_HOME", t / "var"}, {"ZANDREL_UVM_HOME", t / "zvar"}}, "-uvm"), t / "var");
    // The order goes by name before source: UVM_HOME from the environment beats ZANDREL_UVM_HOME
    // even when the latter is a build variable.
    EXPECT_EQ(library({{"ZANDREL_UVM_HOME", t / "zvar"}}, "-uvm"), t / "env");
  }
  {
    // The block above has ended, so UVM_HOME is unset again and the two sources of
    // ZANDREL_UVM_HOME can be compared: the build variable wins over the environment.
    ScopedEnv z("ZANDREL_UVM_HOME", t / "zenv");
    EXPECT_EQ(library({{"ZANDREL_UVM_HOME", t / "zvar"}}, "-uvm"), t / "zvar");
    EXPECT_EQ(library({}, "-uvm"), t / "zenv");
  }
  // A folder word wins over the variables and is resolved from the base
  // folder; a later word with a folder replaces the home but not the place.
  EXPECT_EQ(library({{"UVM_HOME", t / "var"}}, "-uvmhome rel/uvm"), t / "rel/uvm");
  EXPECT_EQ(library({}, "-uvm +zandrel_uvm_home+" + (t / "opt/uvm")), t / "opt/uvm");
  EXPECT_EQ(library({}, "-uvmhome rel/uvm +zandrel_uvmhome_override+" + (t / "opt/uvm")), t / "opt/uvm");
  // A folder word with an unset variable leaves the request to the variables.
  EXPECT_EQ(library({{"UVM_HOME", t / "var"}}, "-uvmhome $(NOPE)/uvm"), t / "var");
  // Path-map rules apply to a home taken from a variable.
  EXPECT_EQ(library({{"UVM_HOME", "C:\\tools\\uvm"}}, "+zandrel_path_map+C:/tools/uvm=" + (t / "mapped") + " -uvm"),
            t / "mapped");
}

TEST(UvmTest, OneLibraryPerInvocation) {
  NoUvmEnvironment env;
  TempDir t;
  t.file("uvm/src/uvm_pkg.sv");
  UvmLoad l(t.path(), {{"UVM_HOME", t / "uvm"}});
  // Repeated requests in one invocation add the library once, at the place of the first.
  // +zandrel_init+second starts a new invocation, which needs its own request and gets its own
  // copy after d.sv.
  l.read("a.sv -uvm b.sv -uvm c.sv +zandrel_init+second d.sv -uvm");
  Project p = l.done();
  ASSERT_EQ(p.invocations.size(), 2u);
  EXPECT_EQ(p.invocations[0].files, (Strings{t / "a.sv", t / "uvm/src/uvm_pkg.sv", t / "b.sv", t / "c.sv"}));
  EXPECT_EQ(p.invocations[1].files, (Strings{t / "d.sv", t / "uvm/src/uvm_pkg.sv"}));
  EXPECT_EQ(p.invocations[1].include_dirs, (Strings{t / "uvm/src"}));
}

}  // namespace
}  // namespace zandrel::project
