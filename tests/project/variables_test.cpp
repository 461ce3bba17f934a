/*
 * Pins down how build variables are expanded and assigned, and how words of a build file become
 * paths. Text goes through expand_env, which looks in a table before the process environment;
 * expand_path_word adds path resolution and the host check on top. Tests that need a loader get it
 * from make_loader, then read back its variables table, the running variables_size and the
 * problems it gathered. The environment, the log and the file system are changed through scoped
 * objects, which must exist before the calls they affect.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fs_fixture.h"
#include "project/project.h"
#include "support/log_capture.h"

namespace zandrel::project {
namespace {

using zandrel::testing::AllowedHosts;
using zandrel::testing::FakeFileSystem;
using zandrel::testing::LogCapture;

// Sets a process variable for one test and removes it afterwards.
class VariablesEnv {
 public:
  VariablesEnv(const char* name, const char* value) : name_(name) { ::setenv(name, value, 1); }
  ~VariablesEnv() { ::unsetenv(name_); }

 private:
  // Kept as the caller's pointer, not a copy, so the name must outlive this object; the tests pass
  // string literals.
  const char* name_;
};

std::string expand(std::string_view text, const BuildVariables& vars, bool strict = false) {
  auto out = expand_env(text, vars, strict);
  return out ? *out : "<failed>";
}

std::vector<std::string> messages(const BuildLoader& loader) {
  std::vector<std::string> out;
  for (const auto& p : loader.project.problems) out.push_back(p.message);
  return out;
}

BuildLoader make_loader(const BuildVariables& vars = {}, bool annotate = false) {
  return loader_context("/proj", "/proj/.zandrel/default.build", vars, annotate);
}

TEST(ExpandEnvTest, NotationsAndTheirEdges) {
  // FOO and FOO.bar are both set to tell the notations apart: a bare name ends at the dot, so
  // $FOO.bar gives x.bar, while ${FOO.bar} takes everything up to the brace and gives q.
  const BuildVariables vars{{"FOO", "x"}, {"FOO.bar", "q"}, {"shell pwd", "/here"}, {"5", "five"},
                            {"B", "y"},   {"V", "$FOO"},    {"E", ""}};
  for (const char* form : {"$FOO/a", "${FOO}/a", "$(FOO)/a", "$::env(FOO)/a", "$:env(FOO)/a", "%FOO%/a"})
    EXPECT_EQ(expand(form, vars, true), "x/a") << form;
  // A form that is incomplete or has no value stays as written. In $$FOO the first dollar sign
  // starts no name and stays, then $FOO gives x. In %A%B% the name A is unset, so its closing
  // percent sign is free to open %B%, which gives %Ay.
  const std::pair<const char*, const char*> cases[] = {
      {"$FOO.bar", "x.bar"},
      {"${FOO.bar}", "q"},
      {"$(shell pwd)", "/here"},  // a name like any other: nothing is run
      {"$5", "five"},
      {"$-x", "$-x"},
      {"a$", "a$"},
      {"${FOO", "${FOO"},
      {"$(FOO", "$(FOO"},
      {"${}x", "${}x"},
      {"$:env()x", "$:env()x"},
      {"$::env(FOO", "$::env(FOO"},
      {"$$FOO", "$x"},
      {"%NOT SET%", "%NOT SET%"},
      {"100%", "100%"},
      {"%%FOO%", "%x"},
      {"%A%B%", "%Ay"},
      {"$V", "$FOO"},  // inserted values are not scanned again
      {"[$E]", "[]"},
      {"$UNSET/a", "$UNSET/a"},
      {"$(NOPE)${NOPE}$:env(NOPE)", "$(NOPE)${NOPE}$:env(NOPE)"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(expand(in, vars), want) << in;

  // Strict: an unknown "$" form fails the whole text; "%" forms never do.
  EXPECT_EQ(expand("$FOO/$UNSET/a", vars, true), "<failed>");
  EXPECT_EQ(expand("${UNSET}", vars, true), "<failed>");
  EXPECT_EQ(expand("%UNSET%/$FOO", vars, true), "%UNSET%/x");
  // A dollar sign that starts no name is plain text, not an unknown variable, so strict mode lets
  // it through.
  EXPECT_EQ(expand("$-x a$", vars, true), "$-x a$");
}

TEST(ExpandEnvTest, ProcessEnvironmentAndTheServerToken) {
  VariablesEnv p("ZANDREL_VARTEST_P", "p");
  // The byte FF never occurs in UTF-8, so this variable exists in the process yet has no usable
  // value.
  VariablesEnv bad("ZANDREL_VARTEST_BAD", "\xFF");
  VariablesEnv token("ZANDREL_TOKEN", "secret");
  BuildVariables vars{{"ZANDREL_VARTEST_P", "table"}};
  EXPECT_EQ(expand("$ZANDREL_VARTEST_P", {}), "p");
  EXPECT_EQ(expand("$ZANDREL_VARTEST_P", vars), "table");  // the table comes first
  // A value that is not UTF-8 counts as unset.
  EXPECT_EQ(expand("$ZANDREL_VARTEST_BAD", {}, true), "<failed>");
  // The server's token is never a value, whether from the process or the table.
  BuildVariables with_token{{"ZANDREL_TOKEN", "x"}};
  for (const char* form : {"$ZANDREL_TOKEN", "${ZANDREL_TOKEN}", "%ZANDREL_TOKEN%", "$(zandrel_token)"}) {
    EXPECT_EQ(expand(form, {}), form);
    EXPECT_EQ(expand(form, with_token), form);
  }
  EXPECT_EQ(expand("$ZANDREL_TOKEN", {}, true), "<failed>");
  // The lookup itself hides the token, although the table passed to it holds an entry.
  EXPECT_EQ(lookup_variable(with_token, "ZANDREL_TOKEN"), std::nullopt);
}

TEST(ExpandEnvTest, ResultIsBoundedByOneMebibyte) {
  // Two H values fill the limit exactly, so one extra byte before or after them decides the
  // outcome. $BIG/$BIG would come to 1,200,001 bytes.
  BuildVariables vars{{"H", std::string(kMaxExpansion / 2, 'h')}, {"BIG", std::string(600'000, 'b')}};
  EXPECT_EQ(expand_env("$H$H", vars, false)->size(), kMaxExpansion);
  EXPECT_EQ(expand_env("$H$H.", vars, false), std::nullopt);
  EXPECT_EQ(expand_env(".$H$H", vars, false), std::nullopt);
  EXPECT_EQ(expand_env("$BIG/$BIG", vars, false), std::nullopt);
  EXPECT_EQ(expand_env(std::string(kMaxExpansion + 1, 'z'), vars, false), std::nullopt);
  EXPECT_EQ(expand_env(std::string(kMaxExpansion, 'z'), vars, false)->size(), kMaxExpansion);
}

TEST(SetVariableTest, OverridingQuotesAndLogs) {
  VariablesEnv p("ZANDREL_VARTEST_P", "process");
  LogCapture log;
  auto loader = make_loader();
  set_variable(loader, "f", 0, "A=1", true);
  set_variable(loader, "f", 0, "A=2", false);
  EXPECT_EQ(loader.variables->at("A"), "1");
  // A value in the process environment counts as already set, so nothing enters the table.
  set_variable(loader, "f", 0, "ZANDREL_VARTEST_P=mine", false);
  EXPECT_EQ(loader.variables->count("ZANDREL_VARTEST_P"), 0u);
  // Replacing a value adds to variables_size without giving back the old bytes: A=1 and A=3 cost 2
  // each, which with 6 for Q and 4 for the quoted N makes 14.
  set_variable(loader, "f", 0, "A=3", true);
  // The value is expanded and loses its quotes, giving 3 b; on the next line the quotes belong to
  // the name and stay part of the key.
  set_variable(loader, "f", 0, "Q=\"$A b\"", true);
  set_variable(loader, "f", 0, "\"N\"=v", true);
  // Text without an equals sign is dropped and leaves neither a problem nor a log line.
  set_variable(loader, "f", 0, "no assignment", true);
  EXPECT_EQ(loader.variables->at("A"), "3");
  EXPECT_EQ(loader.variables->at("Q"), "3 b");
  EXPECT_EQ(loader.variables->at("\"N\""), "v");
  EXPECT_TRUE(loader.project.problems.empty());
  // Accounted before quote removal: A=1, A=3, Q="3 b", "N"=v.
  EXPECT_EQ(loader.variables_size, 2u + 2u + (1u + 5u) + (3u + 1u));
  EXPECT_EQ(log.matching("build: environment"),
            (std::vector<std::string>{"build: environment A set", "build: environment A already set, kept",
                                      "build: environment ZANDREL_VARTEST_P already set, kept",
                                      "build: environment A set", "build: environment Q set",
                                      "build: environment \"N\" set"}));

  // The loader that annotates logs nothing.
  LogCapture quiet;
  auto annotating = make_loader({}, true);
  set_variable(annotating, "f", 0, "A=1", true);
  set_variable(annotating, "f", 0, "A=2", false);
  EXPECT_TRUE(quiet.matching("build: environment").empty());
}

TEST(SetVariableTest, RefusedAssignments) {
  auto loader = make_loader({{"BIG", std::string(600'000, 'b')}});
  loader.current_span = {4, 9};
  // One BIG fits in an expansion, but two make 1,200,000 bytes; the assignment is dropped as a
  // whole instead of being cut short.
  set_variable(loader, "f.build", 2, "TWICE=$BIG$BIG", true);
  EXPECT_EQ(loader.variables->count("TWICE"), 0u);
  ASSERT_EQ(messages(loader), std::vector<std::string>{"TWICE would take more than 1 MB; it is not set"});
  EXPECT_EQ(loader.project.problems[0].range, (Span32{4, 9}));
  EXPECT_EQ(loader.project.problems[0].line, 2u);
  EXPECT_EQ(loader.project.problems[0].file, "f.build");

  // Up to the limit exactly, then refused one by one.
  loader.project.problems.clear();
  loader.variables_size = kMaxVariablesSize - 3;
  set_variable(loader, "f", 0, "AB=c", true);
  EXPECT_EQ(loader.variables_size, kMaxVariablesSize);
  set_variable(loader, "f", 0, "D=e", true);
  // An empty value does not make the entry free: the one byte of the name is already too much.
  set_variable(loader, "f", 0, "F=", true);
  EXPECT_EQ(messages(loader), (std::vector<std::string>{"The build's variables take more than 64 MB; D is not set",
                                                        "The build's variables take more than 64 MB; F is not set"}));
  EXPECT_EQ(loader.variables->count("D"), 0u);
}

TEST(SetVariableTest, ASharedTableIsCountedAgainAndLeftUnchanged) {
  auto loader = make_loader();
  set_variable(loader, "f", 0, "A=1", true);
  // What a copy of the table costs. It is added up from the table itself, which may hold entries
  // that came with the context and not through set_variable.
  const std::uint64_t table_bytes = [&] {
    std::uint64_t n = 0;
    for (const auto& [k, v] : *loader.variables) n += k.size() + v.size();
    return n;
  }();
  // An argument file's context captures the table.
  SharedVariables captured = loader.variables;
  const std::uint64_t before = loader.variables_size;
  // While captured shares the table, the loader must write to a copy: the assignment pays for its
  // own 2 bytes and for the whole copied table, and captured never sees B.
  set_variable(loader, "f", 0, "B=2", true);
  EXPECT_EQ(loader.variables_size, before + 2 + table_bytes);
  EXPECT_EQ(captured->count("B"), 0u);
  EXPECT_EQ(loader.variables->at("B"), "2");
  // Private again: the next assignment counts only itself.
  set_variable(loader, "f", 0, "C=3", true);
  EXPECT_EQ(loader.variables_size, before + 2 + table_bytes + 2);

  // Near the limit, the copy of a shared table is what tips it over.
  captured = loader.variables;
  // Ten bytes are enough for D=4 alone, which needs 2, but not together with a copy of the table.
  // Once captured lets go below, no copy is needed and the same assignment fits.
  loader.variables_size = kMaxVariablesSize - 10;
  set_variable(loader, "f", 0, "D=4", true);
  EXPECT_EQ(messages(loader), std::vector<std::string>{"The build's variables take more than 64 MB; D is not set"});
  captured.reset();
  set_variable(loader, "f", 0, "D=4", true);
  EXPECT_EQ(loader.variables->at("D"), "4");
}

TEST(ExpansionFailureTest, ExplainsWhy) {
  VariablesEnv bad("ZANDREL_VARTEST_BAD", "\xFF");
  VariablesEnv token("ZANDREL_TOKEN", "secret");
  // The message names a variable that is unset, so in $SET/$UNSET_X/a it passes over SET. The name
  // may stand in a form that is never closed, as NO does in the second row. The token is reported
  // as unset although the process has it, while a value that is not UTF-8 gets the general
  // message.
  const std::pair<const char*, const char*> cases[] = {
      {"$SET/$UNSET_X/a", "Environment variable UNSET_X is not set (in $SET/$UNSET_X/a); set it before starting the "
                          "editor or with +zandrel_setenv+"},
      {"${SET)}/$(NO", "Environment variable NO is not set (in ${SET)}/$(NO); set it before starting the editor or "
                       "with +zandrel_setenv+"},
      {"$(shell pwd)", "Environment variable shell pwd is not set (in $(shell pwd)); set it before starting the "
                       "editor or with +zandrel_setenv+"},
      {"$ZANDREL_TOKEN", "Environment variable ZANDREL_TOKEN is not set (in $ZANDREL_TOKEN); set it before "
                         "starting the editor or with +zandrel_setenv+"},
      {"$BIG/$BIG", "$BIG/$BIG expands to more than 1 MB"},
      {"$ZANDREL_VARTEST_BAD/a", "Undefined environment variable in $ZANDREL_VARTEST_BAD/a"},
  };
  for (const auto& [word, want] : cases) {
    auto loader = make_loader({{"SET", "s"}, {"BIG", std::string(600'000, 'b')}});
    EXPECT_EQ(expand_path_word(loader, "f", 0, word, "/base"), std::nullopt) << word;
    EXPECT_EQ(messages(loader), std::vector<std::string>{want}) << word;
  }
}

TEST(ExpandPathWordTest, ResolvesAgainstBaseAndPathMap) {
  auto loader = make_loader({{"D", "/root"}, {"W", "C:\\work"}});
  loader.path_map = {{"C:/work", "/mnt/work/"}};
  EXPECT_EQ(expand_path_word(loader, "f", 0, "$D/b/../c.sv", "/base"), "/root/c.sv");
  EXPECT_EQ(expand_path_word(loader, "f", 0, "src/./a.sv", "/base"), "/base/src/a.sv");
  // The quotes go, the name W ends at the backslash, and the word becomes C:\work\rtl\x.sv. The
  // rule matches although it is written with a slash, and its target's final slash is not doubled.
  EXPECT_EQ(expand_path_word(loader, "f", 0, "\"$W\\rtl\\x.sv\"", "/base"), "/mnt/work/rtl/x.sv");
  // The test never sets this name: the context supplies it, with the project root given in
  // make_loader.
  EXPECT_EQ(expand_path_word(loader, "f", 0, "$(ZANDREL_PROJECT_LOC)/a.f", "/base"), "/proj/a.f");
  EXPECT_TRUE(loader.project.problems.empty());
}

TEST(CheckAllowedHostTest, RefusesNetworkHostsAndTestsOnlyTheLiteralBaseOfPatterns) {
  FakeFileSystem fake;
  std::vector<std::string> seen;
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<fsx::IoError> {
    seen.push_back(p);
    return zandrel::testing::wildcard_names_invalid(op, p);
  };
  fsx::testing::ScopedFileSystem use(&fake);
  AllowedHosts guard(std::vector<std::string>{"good"});
  auto loader = make_loader();

  EXPECT_FALSE(check_allowed_host(loader, "f", 1, R"(\\srv\share\a.sv)"));
  EXPECT_FALSE(check_allowed_host(loader, "f", 1, R"(\\srv\share\rtl\*.sv)"));
  EXPECT_TRUE(check_allowed_host(loader, "f", 1, R"(\\good\share\rtl\*.sv)"));
  EXPECT_EQ(messages(loader),
            (std::vector<std::string>{
                R"(\\srv\share\a.sv is on the network host srv, which is not among your allowed hosts )"
                R"((security.allowedUNCHosts): it is not read)",
                R"(\\srv\share\rtl\*.sv is on the network host srv, which is not among your allowed hosts )"
                R"((security.allowedUNCHosts): it is not read)"}));

  // A local pattern passes although the platform refuses names holding "*";
  // the wildcard component itself is never examined.
  seen.clear();
  EXPECT_TRUE(check_allowed_host(loader, "f", 1, "/tmp/rtl/*/x?.sv"));
  EXPECT_TRUE(check_allowed_host(loader, "f", 1, "/tmp/rtl/[ab]/x.sv"));
  EXPECT_TRUE(check_allowed_host(loader, "f", 1, "/tmp/rtl/a.sv"));
  EXPECT_EQ(messages(loader).size(), 2u);
  // Without this check the loop below would pass even if no path had been recorded.
  EXPECT_FALSE(seen.empty());
  for (const auto& p : seen) EXPECT_EQ(p.find_first_of("*?["), std::string::npos) << p;

  // expand_path_word refuses a word that leads to a refused host.
  auto other = make_loader({{"NET", R"(\\srv\share)"}});
  // The word names no host until NET is expanded, so the check has to work on the expanded text.
  EXPECT_EQ(expand_path_word(other, "f", 0, "$NET/x", "/base"), std::nullopt);
  ASSERT_EQ(other.project.problems.size(), 1u);
  EXPECT_NE(other.project.problems[0].message.find("network host srv"), std::string::npos);
}

TEST(AddProblemTest, RangeOnlyWhenNotEmptyAndLoggedUnlessAnnotating) {
  LogCapture log;
  auto loader = make_loader();
  loader.current_span = {5, 5};
  add_problem(loader, "a.build", 2, "first");
  loader.current_span = {5, 9};
  add_problem(loader, "a.build", 3, "second");
  ASSERT_EQ(loader.project.problems.size(), 2u);
  EXPECT_EQ(loader.project.problems[0].range, std::nullopt);
  EXPECT_EQ(loader.project.problems[1].range, (Span32{5, 9}));
  // Lines count from 0 in the call and from 1 in the log, so 2 is written as 3.
  EXPECT_EQ(log.matching("build file problem"),
            (std::vector<std::string>{"build file problem: a.build:3: first",
                                      "build file problem: a.build:4: second"}));

  auto annotating = make_loader({}, true);
  add_problem(annotating, "a.build", 0, "quiet");
  EXPECT_EQ(annotating.project.problems.size(), 1u);
  EXPECT_EQ(log.matching("build file problem").size(), 2u);
}

TEST(WordPathTest, MapPath) {
  // C:/WORK/deep/q fits both of the first two rules and follows the deeper one. A rule matches
  // whole components only, so C:/work does not apply to C:/workshop. Whether a target ends in a
  // slash, a backslash or neither, the result has one slash at the join.
  const std::vector<std::pair<std::string, std::string>> rules = {
      {"C:/work/deep", "E:/deep\\"}, {"C:/work", "D:/mirror/"}, {"/x", "/y"}};
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"(c:\Work\src\a.sv)", "D:/mirror/src/a.sv"},
      {"C:/workshop/a.sv", std::nullopt},
      {"C:/work", "D:/mirror"},
      {"C:/WORK/deep/q", "E:/deep/q"},
      {"/x/1", "/y/1"},
      {"/xy", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(map_path(rules, in), want) << in;
  EXPECT_EQ(map_path({}, "C:/work/a"), std::nullopt);
}

TEST(WordPathTest, JoinAndResolve) {
  // Nested quotes both go. A path that starts with a backslash but has no drive takes the drive of
  // the base. From /p, the first .. of ../../../a removes p; the other two have nothing left to
  // remove and stay.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"\"'a.sv'\"", "/p", "/p/a.sv"},
      {"/abs/./x/../y", "/p", "/abs/y"},
      {R"(\x)", R"(C:\base)", R"(C:\x)"},
      {R"(..\y)", R"(C:\b\c)", R"(C:\b\y)"},
      {R"(D:\z)", R"(C:\b)", R"(D:\z)"},
      {"", "/p", "/p"},
      {"../../../a", "/p", "/../../a"},
  };
  for (const auto& [word, base, want] : cases) EXPECT_EQ(join_path(word, base), want) << word;

  auto loader = make_loader();
  loader.path_map = {{"C:/work", "/mnt/w"}};
  // The quotes need not match: one at each end is removed whatever its kind, and the rule for
  // C:/work then applies.
  EXPECT_EQ(resolve_word_path(loader, "'C:\\work\\a.sv\"", "/p"), "/mnt/w/a.sv");
  EXPECT_EQ(resolve_word_path(loader, "other/a.sv", "/p"), "/p/other/a.sv");
}

}  // namespace
}  // namespace zandrel::project
