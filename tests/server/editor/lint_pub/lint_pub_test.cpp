// The lint publisher: which configuration store the editor's settings get,
// what dropping the caches keeps, and the lint diagnostics of one file (cap,
// order, baseline, notes, failures) and of the lint.json files.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "analysis/disk_fs.h"
#include "analysis/ide/ide.h"
#include "analysis/lint/baseline.h"
#include "analysis/lint/config/config.h"
#include "base/panic.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/editor/lint_pub/test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using lint_pub::LintClientSettings;
using lint_pub::LintPublisher;
using lint_pub::Ruleset;
using testing::LintProject;
using testing::package_with_unknown_waivers;

constexpr Ruleset kRec = Ruleset::Recommended;
constexpr Ruleset kWuxo = Ruleset::Wuxo;

// The generation is read under the store's own lock and returned by value, so the lock is released
// before the caller compares. Tests call this before and after a step and look at the difference:
// an unchanged number means that the step did not invalidate the store.
std::uint64_t generation_of(const config::LintConfigStore& store) {
  std::lock_guard lock(store.lock);
  return store.generation;
}

// Keeps the order of the list, so comparing the result checks both the texts and their order. at()
// throws when a diagnostic has no "message", which fails the test instead of skipping the entry.
std::vector<std::string> lint_pub_messages(const json::array& list) {
  std::vector<std::string> out;
  for (const json::value& d : list) out.emplace_back(d.at("message").as_string());
  return out;
}

// A baseline file of one entry for the key, under another rule name when
// `rule` is given; `around` empty when `loose`.
std::string baseline_of(const baseline::Fingerprint& key, std::string_view rule, bool loose) {
  json::object entry{{"rule", rule}, {"path", key.path}, {"text", key.text}};
  // The key is left out, not written as an empty string, when the finding has no symbol.
  if (!key.symbol.empty()) entry["symbol"] = key.symbol;
  entry["around"] = loose ? std::string() : key.around;
  entry["count"] = 1;
  return json::serialize(
      json::object{{"version", 1}, {"fingerprint", 1}, {"tool", "zandrel 0.9.1"}, {"findings", json::array{entry}}});
}

// ---- The store the settings get ----------------------------------------------------------

TEST(LintStore, SettingsAndRootChooseTheStore) {
  using Rulesets = std::optional<std::vector<Ruleset>>;
  // An empty optional means that the client sent no rulesets at all, while an empty vector means
  // that it asked for none. The two lead to different stores, so the table needs both forms.
  struct Case {
    const char* what;
    Rulesets first;
    std::string second_root;
    Rulesets second;
    bool same;
  };
  // The ruleset lists are compared element by element: a repeat or another order makes a new store
  // even though the same rulesets are named. The root is compared after its separators are tidied,
  // so "/ws//p" equals "/ws/p". Absent rulesets stand for [recommended], so they match that list
  // but not an empty one.
  const std::vector<Case> cases = {
      {"equal root and rulesets", std::vector{kRec, kWuxo}, "/ws/p", std::vector{kRec, kWuxo}, true},
      {"the root with a repeated separator", std::vector{kWuxo}, "/ws//p", std::vector{kWuxo}, true},
      {"a repeated ruleset", std::vector{kWuxo, kWuxo}, "/ws/p", std::vector{kWuxo}, false},
      {"the order of the rulesets", std::vector{kRec, kWuxo}, "/ws/p", std::vector{kWuxo, kRec}, false},
      {"absent and [recommended]", std::nullopt, "/ws/p", std::vector{kRec}, true},
      {"absent and []", std::nullopt, "/ws/p", std::vector<Ruleset>{}, false},
      {"another root", std::vector{kWuxo}, "/ws/q", std::vector{kWuxo}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh publisher for each row, so that the first call cannot pick up the store of the row
    // before.
    LintPublisher publisher;
    const auto first = lint_pub::update_settings(publisher, "/ws/p", LintClientSettings{true, c.first});
    ASSERT_TRUE(first);
    // A marker entry: whether it is still there after the second call tells if the caches were
    // kept or dropped along with the store.
    publisher.baselines["/ws/p/baseline.json"] = {};
    const auto second = lint_pub::update_settings(publisher, c.second_root, LintClientSettings{true, c.second});
    ASSERT_TRUE(second);
    // This compares which store it is, not what the store holds. Two stores with equal contents
    // would still count as different here.
    EXPECT_EQ(first == second, c.same);
    EXPECT_EQ(publisher.store, second);
    // A new store starts without the old store's baselines.
    EXPECT_EQ(publisher.baselines.size(), c.same ? 1u : 0u);
    // Zero on both paths: a new store starts there, and a kept store is not invalidated by
    // settings that match its own.
    EXPECT_EQ(generation_of(*second), 0u);
  }
}

// Default settings leave lint on, since a store comes back. With no rulesets sent, the store falls
// back to recommended and records the origin as Default, which tells a fallback apart from a
// choice made by the user.
TEST(LintStore, NewStoreSettings) {
  LintPublisher publisher;
  auto store = lint_pub::update_settings(publisher, "/p", LintClientSettings{});
  EXPECT_EQ(store->root, "/p");
  EXPECT_EQ(store->settings.rulesets, std::vector<Ruleset>{kRec});
  EXPECT_EQ(store->settings.rulesets_origin.kind, lint::SettingOrigin::Kind::Default);
  EXPECT_TRUE(store->settings.rule_levels.empty());
  EXPECT_FALSE(store->config_file);

  // An empty list is a choice, not a missing value: no ruleset is filled in, and the origin
  // becomes EditorSettings.
  store = lint_pub::update_settings(publisher, "/p", LintClientSettings{true, std::vector<Ruleset>{}});
  EXPECT_TRUE(store->settings.rulesets.empty());
  EXPECT_EQ(store->settings.rulesets_origin.kind, lint::SettingOrigin::Kind::EditorSettings);
}

TEST(LintStore, SwitchingLintOffKeepsStoreAndCaches) {
  LintPublisher publisher;
  const auto store = lint_pub::update_settings(publisher, "/p", LintClientSettings{true, std::vector{kWuxo}});
  publisher.baselines["/p/baseline.json"] = {};
  publisher.configs_stale = true;

  // With lint off the call returns null before it touches anything. The root "/q" differs from the
  // store's "/p" and would otherwise replace the store, but it is ignored here, and the stale flag
  // waits for the next call with lint on.
  EXPECT_EQ(lint_pub::update_settings(publisher, "/q", LintClientSettings{false, std::nullopt}), nullptr);
  EXPECT_EQ(publisher.store, store);
  EXPECT_EQ(publisher.baselines.size(), 1u);
  EXPECT_TRUE(publisher.configs_stale);
  EXPECT_EQ(generation_of(*store), 0u);

  // On again with the same rulesets: the old store, now invalidated once for
  // the stale flag, which is cleared.
  EXPECT_EQ(lint_pub::update_settings(publisher, "/p", LintClientSettings{true, std::vector{kWuxo}}), store);
  EXPECT_EQ(generation_of(*store), 1u);
  EXPECT_FALSE(publisher.configs_stale);
  // The same call once more, now without the flag: the generation stays at 1, so it was the flag
  // and not the repeated call that raised it.
  EXPECT_EQ(lint_pub::update_settings(publisher, "/p", LintClientSettings{true, std::vector{kWuxo}}), store);
  EXPECT_EQ(generation_of(*store), 1u);
}

TEST(LintStore, ResetDropsConfigurationsAndBaselinesOnly) {
  LintPublisher publisher;
  // A new publisher has no store, so reset must cope with a null one.
  lint_pub::reset(publisher);  // nothing to drop yet
  const auto store = lint_pub::update_settings(publisher, "/p", LintClientSettings{});
  publisher.baselines["/p/baseline.json"] = {};
  // Set before the reset to show that reset neither uses nor clears the flag. Clearing it is the
  // work of update_settings, as the test above checks.
  publisher.configs_stale = true;
  lint_pub::reset(publisher);
  EXPECT_EQ(publisher.store, store);
  // The store object stays, so contexts that hold it remain valid; its raised generation is what
  // marks the configurations loaded so far as outdated.
  EXPECT_EQ(generation_of(*store), 1u);
  EXPECT_TRUE(publisher.baselines.empty());
  EXPECT_TRUE(publisher.configs_stale);
}

// ---- The diagnostics of one file ---------------------------------------------------------

struct LintFile : ::testing::Test {
  // The project takes the name of the running test, which keeps the tests' projects apart.
  // current_test_info() is null outside a running test, so this relies on gtest building the
  // fixture for each test.
  LintProject project{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  // One publisher serves each context made in a test, so cached baselines and the stale flag carry
  // over from one lint to the next.
  std::shared_ptr<LintPublisher> publisher = std::make_shared<LintPublisher>();

  // Each call goes through update_settings and so also consumes a pending stale flag and may
  // invalidate the store. A test that watches configs_stale or the generation has to make one
  // context and reuse it. The last member, the before_lint hook, is left empty.
  LintContextRef context(const std::shared_ptr<const world::World>& w) {
    return LintContextRef{lint_pub::update_settings(*publisher, project.root.string(), LintClientSettings{}), w,
                          publisher, {}};
  }
};

TEST_F(LintFile, CapsCountAgainstTheDiagnosticsHeld) {
  struct Case {
    std::size_t findings;
    std::uint64_t used;
    std::size_t shown;
    std::uint64_t hidden;
  };
  // The cap is 500 diagnostics, including those already held. With 480 held there are 20 slots, so
  // 50 findings split into 20 shown and 30 hidden. With 700 held the free count must stop at zero:
  // an unsigned 500 - 700 would wrap to a huge number and show everything. With nothing held, 600
  // findings give 500 shown and 100 hidden.
  const std::vector<Case> cases = {
      {50, 480, 20, 30}, {50, 500, 0, 50}, {50, 700, 0, 50}, {600, 0, 500, 100}, {50, 0, 50, 0}, {0, 480, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.findings << " findings, " << c.used << " held");
    // Each row writes the same path again with its own number of unknown waivers, one finding per
    // waiver, and then builds a new world from it.
    const FileId f = project.put("seq_pkg.sv", package_with_unknown_waivers("seq_pkg", c.findings));
    const auto w = project.build({"seq_pkg.sv"});
    const lint_pub::LintPublishResult r = lint_one_file(context(w), f, c.used);
    EXPECT_EQ(r.diagnostics.size(), c.shown);
    EXPECT_EQ(r.hidden, c.hidden);
    EXPECT_TRUE(r.notes.empty());
    // The first findings of the file are the ones shown.
    if (c.shown > 0) {
      EXPECT_EQ(r.diagnostics[0].at("message"), "No rule is named legacy-check-0: this waives nothing");
    }
  }

  const FileId f = project.put("seq_pkg.sv", package_with_unknown_waivers("seq_pkg", 50));
  const auto w = project.build({"seq_pkg.sv"});
  // The note does not count against the cap: 20 findings fill the slots from 480 to 500, and the
  // note follows as the 21st entry. With false, the text does not blame the problem limit.
  const json::array list = lint_pub::limit_note(lint_one_file(context(w), f, 480), false);
  ASSERT_EQ(list.size(), 21u);
  EXPECT_EQ(list[20].at("message"), "Lint: 30 more findings in this file are not shown");
  EXPECT_EQ(list[20].at("code"), "lint-incomplete");
}

TEST_F(LintFile, WaivedAndSuppressedFindingsAreNeitherShownNorCounted) {
  const FileId f = project.put("bus_pkg.sv",
                               "package bus_pkg;\n"
                               "  class bus_item;\n"
                               "    rand bit [7:0] len;\n"
                               "    constraint len_c { len inside {[1:16]}; }\n"
                               "  endclass\n"
                               "\n"
                               "  class bus_stimulus;\n"
                               "    bus_item tr;\n"
                               "    task send_burst();\n"
                               "      tr = new();\n"
                               "      // randomize-result-discarded waived: the scoreboard checks every length\n"
                               "      tr.randomize();\n"
                               "      // zandrel-lint: disable=randomize-result-discarded replayed from a seed\n"
                               "      tr.randomize() with { len == 4; };\n"
                               "      // zandrel-lint: enable=randomize-result-discarded\n"
                               "      tr.randomize();\n"
                               "    endtask\n"
                               "  endclass\n"
                               "endpackage\n");
  // The package has three unchecked randomize() calls. The first is waived by the comment above
  // it, the second lies between the disable and enable comments, and the third comes after enable,
  // so nothing covers it.
  const auto w = project.build({"bus_pkg.sv"});
  // One slot left: only the finding nothing covers competes for it.
  const lint_pub::LintPublishResult r = lint_one_file(context(w), f, 499);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  // Zero shows that the covered findings are removed before the cap is applied. If they were
  // counted, the two of them would compete for the single slot and turn up as hidden.
  EXPECT_EQ(r.hidden, 0u);
  EXPECT_EQ(r.diagnostics[0].at("code"), "randomize-result-discarded");
  EXPECT_EQ(r.diagnostics[0].at("range").at("start").at("line"), 15);
  EXPECT_TRUE(json::value_to<std::string>(r.diagnostics[0].at("message")).ends_with(" (LNG-10)"));
}

TEST_F(LintFile, FindingDiagnostic) {
  const FileId f = project.put("a_pkg.sv", "package a_pkg;\n  int x;\nendpackage\n");
  const auto w = project.build({"a_pkg.sv"});
  // The built-in declarations have a file id but no file on disk that an editor could open, which
  // makes them a good target for a location that cannot be placed.
  const auto builtin = w->vfs->lookup(world::builtin_path());
  ASSERT_TRUE(builtin);

  lint::Finding discarded;
  discarded.rule = "randomize-result-discarded";
  discarded.message = "The result of randomize() is not checked";
  discarded.span = Span{f, 17, 22};  // "int x" on line 1
  discarded.level = lint::LintLevel::Error;
  // The built-in location comes first, so its absence from the expected JSON shows that an
  // unplaceable entry is skipped without losing the ones after it.
  discarded.related = {{Span{*builtin, 0, 1}, "built in"}, {Span{f, 0, 7}, "the package"}};
  const auto d = lint_pub::finding_diagnostic(*w, discarded);
  ASSERT_TRUE(d);
  // Both sides are compared as JSON values, so the order of the keys does not matter. The message
  // gains the rule's style-guide reference, and the level Error becomes severity 1.
  EXPECT_EQ(json::value(*d), json::parse(
            R"j({"code":"randomize-result-discarded","codeDescription":{"href":")j"
            R"j(https://github.com/zandrel-dev/zandrel/blob/main/docs/lint/randomize-result-discarded.md"},)j"
            R"j("message":"The result of randomize() is not checked (LNG-10)",)j"
            R"j("range":{"start":{"line":1,"character":2},"end":{"line":1,"character":7}},)j"
            R"j("relatedInformation":[{"location":{"uri":")j" +
                ide::file_url(project.path("a_pkg.sv")) +
                R"j(","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":7}}},)j"
                R"j("message":"the package"}],"severity":1,"source":"zandrel-lint"})j"));

  struct Case {
    const char* what;
    std::string_view rule;
    lint::LintLevel level;
    std::vector<lint::RelatedLocation> related;
    std::optional<int> severity;  // none: no diagnostic
  };
  // Severities follow the protocol: warning 2, info 3, hint 4. A finding with its level off, or
  // with a rule the registry does not know, gives no diagnostic at all. The hint row has just a
  // built-in related location, so the relatedInformation key must be missing, not an empty array.
  const std::vector<Case> cases = {
      {"warning", "waiver-unknown-id", lint::LintLevel::Warning, {}, 2},
      {"info", "waiver-unknown-id", lint::LintLevel::Info, {}, 3},
      {"hint, only unplaceable related", "waiver-unknown-id", lint::LintLevel::Hint,
       {{Span{*builtin, 0, 1}, "built in"}}, 4},
      {"level off", "waiver-unknown-id", lint::LintLevel::Off, {}, std::nullopt},
      {"unregistered rule", "no-such-rule", lint::LintLevel::Warning, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lint::Finding finding;
    finding.rule = c.rule;
    finding.message = "plain";
    finding.span = Span{f, 0, 7};
    finding.level = c.level;
    finding.related = c.related;
    const auto got = lint_pub::finding_diagnostic(*w, finding);
    // This has to be an ASSERT: once both sides agree, a diagnostic that exists guarantees that
    // c.severity holds a value to dereference below.
    ASSERT_EQ(got.has_value(), c.severity.has_value());
    if (!got) continue;
    EXPECT_EQ(got->at("severity"), *c.severity);
    EXPECT_EQ(got->at("message"), "plain");  // no style-guide reference
    EXPECT_FALSE(got->contains("relatedInformation"));
  }

  // The span lies in no file, so there is no document or range to report, even though the rule is
  // a registered one.
  lint::Finding elsewhere;
  elsewhere.rule = "waiver-unknown-id";
  elsewhere.span = Span{kNoFile, 0, 1};
  EXPECT_FALSE(lint_pub::finding_diagnostic(*w, elsewhere));
}

TEST_F(LintFile, BaselineFindingsComeLastAsHints) {
  // Raising the rule to error makes the new findings severity 1, well apart from the severity 4 of
  // a finding the baseline accepts.
  project.write(".zandrel/lint.json", R"({"rules": {"waiver-unknown-id": "error"}, "baseline": "lint-baseline.json"})");
  const FileId f = project.put("seq_pkg.sv", package_with_unknown_waivers("seq_pkg", 3));
  const auto w = project.build({"seq_pkg.sv"});
  const LintContextRef ctx = context(w);

  // Accept the first finding, keyed as the lint command keys it.
  const disk_fs::Disk disk;
  // The scope comes from the same store that lint_one_file uses below, so this run sees the same
  // rules and levels and its findings give matching keys.
  const lint::FileScope scope = lint::file_decision(*w, *ctx.store, disk, f);
  const lint::FileLintResult run = lint::lint_file(*w, f, scope);
  ASSERT_EQ(run.findings.size(), 3u);
  // finding_key needs the linted unit, so the test stops here if there is none.
  ASSERT_TRUE(run.unit);
  const baseline::Fingerprint key = baseline::finding_key(*w, *run.unit, run.findings[0], project.root.string());
  // Written before the first lint_one_file call, which is the one that reads the baseline and
  // caches it in the publisher.
  project.write("lint-baseline.json", baseline_of(key, key.rule, false));

  const lint_pub::LintPublishResult r = lint_one_file(ctx, f, 0);
  ASSERT_EQ(r.diagnostics.size(), 3u);
  EXPECT_EQ(lint_pub_messages(r.diagnostics),
            (std::vector<std::string>{"No rule is named legacy-check-1: this waives nothing",
                                      "No rule is named legacy-check-2: this waives nothing",
                                      "No rule is named legacy-check-0: this waives nothing"}));
  // In the file the order is 0, 1, 2. The accepted finding 0 moves behind the new ones, giving 1,
  // 2, 0, and drops from error to hint.
  EXPECT_EQ(r.diagnostics[0].at("severity"), 1);
  EXPECT_EQ(r.diagnostics[2].at("severity"), 4);

  // With one slot the baseline finding is the one left out.
  const lint_pub::LintPublishResult one = lint_one_file(ctx, f, 499);
  EXPECT_EQ(lint_pub_messages(one.diagnostics), std::vector<std::string>{"No rule is named legacy-check-1: this waives nothing"});
  // The two hidden are the new finding 2 and the accepted finding 0: a baseline finding still
  // counts as hidden when the cap cuts it off.
  EXPECT_EQ(one.hidden, 2u);
}

// Sets the file's last-write time to `seconds` after the epoch.
void set_mtime(const std::string& path, std::time_t seconds) {
  // The first element is the access time and the second the modification time. Nanoseconds are
  // zero, so two calls with the same seconds give exactly equal times.
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  // ASSERT_EQ works only in a function returning void, and a failure here leaves this helper but
  // not the test that called it.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(LintFile, BaselineIsReadAgainOnlyWhenItChangesOnDisk) {
  project.write(".zandrel/lint.json", R"({"baseline": "lint-baseline.json"})");
  const FileId f = project.put("seq_pkg.sv", package_with_unknown_waivers("seq_pkg", 1));
  const auto w = project.build({"seq_pkg.sv"});

  // Missing: linted without a baseline, nothing said about it.
  lint_pub::LintPublishResult r = lint_one_file(context(w), f, 0);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].at("severity"), 2);
  EXPECT_TRUE(r.notes.empty());
  // Forgets what the lint above remembered about the missing file, so the next lint is a first
  // read and not a change on disk, and must leave configs_stale alone.
  publisher->baselines.clear();

  // One context for the rest of the test: calling context() again would run update_settings and
  // clear the flag that the checks below look at.
  const LintContextRef ctx = context(w);
  const lint::FileScope scope = lint::file_decision(*w, *ctx.store, disk_fs::Disk{}, f);
  const lint::FileLintResult run = lint::lint_file(*w, f, scope);
  const baseline::Fingerprint key = baseline::finding_key(*w, *run.unit, run.findings[0], project.root.string());
  // Two baselines of one size: one accepts the finding, one a finding of
  // another (same-length) rule name.
  const std::string accepting = baseline_of(key, "waiver-unknown-id", true);
  const std::string other = baseline_of(key, "waiver-unknown-xx", true);
  // Equal sizes matter, since size and time are what reveal a change. A difference in size would
  // cause a new read even with the time pinned.
  ASSERT_EQ(accepting.size(), other.size());
  const std::string file = project.path("lint-baseline.json");
  project.write("lint-baseline.json", accepting);
  // The time is pinned because the real clock would give the second write another time.
  set_mtime(file, 1'000'000);

  r = lint_one_file(ctx, f, 0);
  EXPECT_EQ(r.diagnostics[0].at("severity"), 4);
  EXPECT_FALSE(publisher->configs_stale);

  // The same size and time: the cached baseline stands, the file is not read.
  project.write("lint-baseline.json", other);
  set_mtime(file, 1'000'000);
  r = lint_one_file(ctx, f, 0);
  EXPECT_EQ(r.diagnostics[0].at("severity"), 4);
  EXPECT_FALSE(publisher->configs_stale);

  // Another time: read again, and the configurations are marked stale.
  set_mtime(file, 2'000'000);
  r = lint_one_file(ctx, f, 0);
  // The content written earlier is read only now: it names another rule, so the finding is no
  // longer accepted and returns to its warning severity.
  EXPECT_EQ(r.diagnostics[0].at("severity"), 2);
  EXPECT_TRUE(publisher->configs_stale);
  // Taken after the lint that set the flag, so the rise by one below belongs to update_settings
  // alone.
  const std::uint64_t before = generation_of(*ctx.store);
  EXPECT_EQ(lint_pub::update_settings(*publisher, project.root.string(), LintClientSettings{}), ctx.store);
  EXPECT_EQ(generation_of(*ctx.store), before + 1);
  EXPECT_FALSE(publisher->configs_stale);
}

TEST_F(LintFile, SyntaxErrorsLeaveTextFindingsAndANote) {
  // The waiver comment is checked from the text, so its finding survives, while the missing
  // semicolon and the empty initializer keep the file from parsing fully.
  const FileId f = project.put("broken_pkg.sv",
                               "package broken_pkg;\n"
                               "  // old-check waived: from the first flow\n"
                               "  class item extends uvm_sequence_item\n"
                               "    rand int len = ;\n"
                               "  endclass\n"
                               "endpackage\n");
  const auto w = project.build({"broken_pkg.sv"});
  const json::array list = lint_pub::limit_note(lint_one_file(context(w), f, 0), false);
  EXPECT_EQ(lint_pub_messages(list), (std::vector<std::string>{
                                "No rule is named old-check: this waives nothing",
                                "Lint did not finish checking this file (lint: syntax errors in the file); some "
                                "findings may be missing"}));
  // A note about the whole file has no place of its own, so it sits as an empty range at the very
  // start, with severity 3 (information).
  EXPECT_EQ(list[1], json::parse(
            R"({"code":"lint-incomplete","message":"Lint did not finish checking this file (lint: syntax errors in )"
            R"(the file); some findings may be missing","range":{"start":{"line":0,"character":0},"end":{"line":0,)"
            R"("character":0}},"severity":3,"source":"zandrel-lint"})"));
}

TEST_F(LintFile, AFailedLintLeavesOnlyItsNote) {
  const FileId f = project.put("seq_pkg.sv", package_with_unknown_waivers("seq_pkg", 5));
  const auto w = project.build({"seq_pkg.sv"});
  zandrel::testing::LogCapture logs;
  LintContextRef ctx = context(w);
  // The hook runs inside the guarded part of lint_one_file, so the panic ends up as a log entry
  // and a note instead of reaching the caller.
  ctx.before_lint = [](FileId) { ZPANIC("broken rule table"); };
  const lint_pub::LintPublishResult r = lint_one_file(ctx, f, 0);
  EXPECT_TRUE(r.diagnostics.empty());
  // The five findings the file would have had are not reported as hidden, because none was
  // produced before the panic.
  EXPECT_EQ(r.hidden, 0u);
  EXPECT_EQ(lint_pub_messages(r.notes), std::vector<std::string>{"Lint failed on this file (see the Zandrel log)"});
  EXPECT_EQ(logs.matching("lint failed: broken rule table").size(), 1u);
}

TEST_F(LintFile, LintOffAddsNothing) {
  const FileId f = project.put("broken_pkg.sv", "package broken_pkg;\n  // old-check waived: x\n  int = ;\nendpackage\n");
  const auto w = project.build({"broken_pkg.sv"});
  // A null store is how lint being off reaches this function, the same value update_settings
  // returns for it. The hook panics if linting begins anyway, and the file holds both an unknown
  // waiver and a syntax error, so a finding or a note would show up.
  LintContextRef ctx{nullptr, w, publisher, [](FileId) { ZPANIC("linted while off"); }};
  const lint_pub::LintPublishResult r = lint_one_file(ctx, f, 0);
  // Even with the problem limit reached, limit_note adds nothing when no finding is hidden.
  EXPECT_TRUE(lint_pub::limit_note(r, true).empty());
  EXPECT_EQ(r.hidden, 0u);
}

TEST(LintNotes, LimitNoteOrder) {
  lint_pub::LintPublishResult r;
  r.diagnostics.push_back(json::object{{"message", "finding"}});
  r.notes.push_back(lint_pub::note_diagnostic("Lint did not finish checking this file (x: budget)"));
  r.hidden = 7;
  // Findings first, then the note on hidden ones, then the notes the lint itself left. Passing
  // true selects the text that names the problem limit.
  EXPECT_EQ(lint_pub_messages(lint_pub::limit_note(r, true)),
            (std::vector<std::string>{
                "finding",
                "Lint: 7 findings in this file are not shown (the problem limit, zandrel.maxProblems, is reached)",
                "Lint did not finish checking this file (x: budget)"}));
  // With nothing hidden the middle entry disappears, which leaves the finding and the lint's own
  // note.
  r.hidden = 0;
  EXPECT_EQ(lint_pub::limit_note(r, true).size(), 2u);
}

TEST_F(LintFile, ConfigProblemsComeInReadingOrder) {
  // The style guide's ruleset makes reasonless exclusions a problem.
  project.write(".zandrel/lint.json",
                "{\n"
                "  \"rulesets\": [\"wuxo\"],\n"
                "  \"colour\": \"auto\",\n"
                "  \"exclude\": [\"gen\"]\n"
                "}\n");
  const FileId f = project.put("seq_pkg.sv", package_with_unknown_waivers("seq_pkg", 1));
  const auto w = project.build({"seq_pkg.sv"});
  const LintContextRef ctx = context(w);
  // The result is ignored. The call is needed because the store loads a configuration when a file
  // under it is linted, and loaded_configs would otherwise have nothing to return.
  lint_one_file(ctx, f, 0);  // loads the configuration
  const auto configs = config::loaded_configs(*ctx.store);
  ASSERT_EQ(configs.size(), 1u);
  const auto [uri, list] = lint_pub::config_problems(*ctx.store, *configs[0]);
  EXPECT_EQ(uri, ide::file_url(project.path(".zandrel/lint.json")));
  ASSERT_EQ(list.size(), 2u);
  // The key's range, through the file's own lines: line 2, characters 2 to 10.
  EXPECT_EQ(list[0], json::parse(
            R"({"code":"lint-config","message":"Unknown key \"colour\"","range":{"start":{"line":2,"character":2},)"
            R"("end":{"line":2,"character":10}},"severity":1,"source":"zandrel-lint"})"));
  EXPECT_EQ(list[1].at("range").at("start").at("line"), 3);
  EXPECT_EQ(list[1].at("severity"), 2);
  EXPECT_EQ(list[1].at("code"), "lint-config");
  EXPECT_TRUE(json::value_to<std::string>(list[1].at("message")).starts_with("config-without-reason"));
}

}  // namespace
}  // namespace zandrel::server
