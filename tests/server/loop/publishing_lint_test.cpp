// Lint in the problem check: open documents linted with their problems,
// closed files linted afterwards within what the problem limit leaves, the
// notes of cut files, overtaken records, and the lint.json lists.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analysis/lint/facts/facts.h"
#include "base/panic.h"
#include "server/loop/diagnostics.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/editor/lint_pub/test_support.h"
#include "server/loop/publishing_test_support.h"
#include "support/log_capture.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
using testing::LintProject;
using testing::package_with_unknown_waivers;
using testing::Published;
using testing::PublishFixture;

// The sources of a list, in order ("zandrel" or "zandrel-lint").
std::size_t count_source(const json::array& list, std::string_view source) {
  std::size_t n = 0;
  for (const json::value& d : list) n += d.at("source").as_string() == source ? 1 : 0;
  return n;
}

// Returns the messages in list order, so tests can compare the notes and their sequence in one go.
// `at` throws on a diagnostic without a "code", so each entry must carry one.
std::vector<std::string> lint_notes(const json::array& list) {
  std::vector<std::string> out;
  for (const json::value& d : list)
    if (d.at("code") == "lint-incomplete") out.emplace_back(d.at("message").as_string());
  return out;
}

// Builds jobs over a project of its own: sources go into `project.store`, not the base fixture's
// `store`, while the client channel and the ledger are the inherited ones. A test adds its files,
// assigns `w`, and only then calls `job`, which dereferences `w`.
struct LintCheckJob : PublishFixture {
  // gtest constructs the fixture while its test is current, so `current_test_info()` is not null
  // here.
  LintProject project{::testing::UnitTest::GetInstance()->current_test_info()->name()};
  std::shared_ptr<lint_pub::LintPublisher> publisher = std::make_shared<lint_pub::LintPublisher>();
  std::shared_ptr<const world::World> w;

  FileId add(const std::string& rel, std::string text) { return project.put(rel, std::move(text)); }
  std::string uri_of(const std::string& rel) const { return uri(project.path(rel)); }

  // `files` is the order in which the check is given its files and `open` the subset to treat as
  // editor documents. Jobs of one test share ledger and publisher, so a later job sees what an
  // earlier one recorded.
  ProblemCheckJob job(const std::vector<FileId>& files, std::uint64_t max_problems, std::vector<FileId> open = {},
                      bool lint = true) {
    ProblemCheckJob j;
    j.client = client;
    j.files = files;
    for (FileId f : open) j.open_documents.insert(f);
    j.world = w;
    j.ledger = ledger;
    j.publisher = publisher;
    // The generation is claimed when the job is made, not when it runs, and only for the URIs of
    // `files`. A test that plays a newer check must therefore change the ledger after this call.
    j.generation = claim(*w, files);
    j.max_problems = max_problems;
    // With `lint` false, `lint_store` keeps its default, which is how a test turns lint off.
    if (lint) j.lint_store = lint_pub::update_settings(*publisher, project.root.string(), {});
    return j;
  }

  // A later list replaces an earlier one for the same URI, so the last match is what the editor
  // would show. The result refers into `all`, which must outlive it.
  static const Published& last_for(const std::vector<Published>& all, const std::string& u) {
    const Published* found = nullptr;
    for (const Published& p : all)
      if (p.uri == u) found = &p;
    EXPECT_NE(found, nullptr) << u;
    // Static, so that the reference returned after a miss stays valid; the caller then fails on an
    // empty list rather than crashing.
    static const Published none;
    return found != nullptr ? *found : none;
  }
};

TEST_F(LintCheckJob, ClosedFilesShareWhatTheProblemsLeave) {
  // a: 600 findings, cut by the per-file cap only; e: 300. b: syntax errors
  // and 450 findings, the first file the limit cuts. c: the same with 300,
  // cut entirely. d: problems and no findings.
  const auto broken = [](const std::string& name, std::size_t findings) {
    std::string text = package_with_unknown_waivers(name, findings);
    // The malformed declaration goes inside the package, just before its end, so the waivers above
    // it are still there to be found.
    return text.insert(text.find("endpackage"), "  int = ;\n");
  };
  const FileId a = add("a_pkg.sv", package_with_unknown_waivers("a_pkg", 600));
  const FileId e = add("e_pkg.sv", package_with_unknown_waivers("e_pkg", 300));
  const FileId b = add("b_pkg.sv", broken("b_pkg", 450));
  const FileId c = add("c_pkg.sv", broken("c_pkg", 300));
  const FileId d = add("d_pkg.sv", package_with_unknown_waivers("d_pkg", 0, 3));
  w = project.build({"a_pkg.sv", "e_pkg.sv", "b_pkg.sv", "c_pkg.sv", "d_pkg.sv"});
  run_problem_check_job(job({a, e, b, c, d}, 1000));
  const auto all = sent();

  // Problems first (files without any send nothing); then only the files
  // lint adds to, in order.
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0].uri, uri_of("b_pkg.sv"));
  EXPECT_EQ(all[1].uri, uri_of("c_pkg.sv"));
  EXPECT_EQ(all[2].uri, uri_of("d_pkg.sv"));
  // The number of problems the syntax error causes is read from the first lists instead of being
  // fixed here; the sums below build on it.
  const std::size_t problems_b = all[0].diagnostics.size();
  const std::size_t problems_c = all[1].diagnostics.size();
  ASSERT_GT(problems_b, 0u);
  EXPECT_EQ(all[2].diagnostics.size(), 3u);
  std::vector<std::string> order;
  // The first three publications are the problem lists, so the lint lists start at index 3.
  for (std::size_t i = 3; i < all.size(); ++i) order.push_back(all[i].uri);
  EXPECT_EQ(order, (std::vector<std::string>{uri_of("a_pkg.sv"), uri_of("e_pkg.sv"), uri_of("b_pkg.sv"),
                                             uri_of("c_pkg.sv")}));

  const json::array& la = all[3].diagnostics;
  // 500 of the 600 findings plus the note about the other 100.
  EXPECT_EQ(la.size(), 501u);
  EXPECT_EQ(lint_notes(la), std::vector<std::string>{"Lint: 100 more findings in this file are not shown"});
  EXPECT_EQ(all[4].diagnostics.size(), 300u);

  // The problems took problems_b + problems_c + 3, a's and e's lint 800.
  const std::size_t share_b = 1000 - (problems_b + problems_c + 3) - 800;
  const json::array& lb = all[5].diagnostics;
  EXPECT_EQ(count_source(lb, "zandrel"), problems_b);
  // The 2 are the limit note and the syntax error note, checked next.
  EXPECT_EQ(lb.size(), problems_b + share_b + 2);
  EXPECT_EQ(lint_notes(lb),
            (std::vector<std::string>{
                fmt::format("Lint: {} findings in this file are not shown (the problem limit, zandrel.maxProblems, is "
                            "reached)",
                            450 - share_b),
                "Lint did not finish checking this file (lint: syntax errors in the file); some findings may be "
                "missing"}));
  // Problems come before every lint diagnostic.
  for (std::size_t i = 0; i < problems_b; ++i) EXPECT_EQ(lb[i].at("source"), "zandrel");

  // Later cut files: the short note only, none of their other notes.
  const json::array& lc = all[6].diagnostics;
  // The list repeats c's problems because it replaces the one sent before; b has used up the
  // limit, so no finding is left in it.
  EXPECT_EQ(lc.size(), problems_c + 1);
  EXPECT_EQ(lint_notes(lc), std::vector<std::string>{"Lint: 300 more findings in this file are not shown"});
}

TEST_F(LintCheckJob, OpenDocumentsAreLintedAtOnceAndNeverCut) {
  const FileId open = add("env_pkg.sv", package_with_unknown_waivers("env_pkg", 30, 4));
  const FileId closed = add("seq_pkg.sv", package_with_unknown_waivers("seq_pkg", 8));
  w = project.build({"seq_pkg.sv", "env_pkg.sv"});
  // The closed file is passed first, yet the open one must be published first. The limit of 10 is
  // below the open document's 30 findings, so a cut would show.
  run_problem_check_job(job({closed, open}, 10, {open}));
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  // One list: the problems, then the findings.
  EXPECT_EQ(all[0].uri, uri_of("env_pkg.sv"));
  ASSERT_EQ(all[0].diagnostics.size(), 34u);
  EXPECT_EQ(all[0].diagnostics[3].at("source"), "zandrel");
  EXPECT_EQ(all[0].diagnostics[4].at("source"), "zandrel-lint");
  // Only the open document's 4 problems count: 6 of the closed file's 8
  // findings fit.
  EXPECT_EQ(all[1].uri, uri_of("seq_pkg.sv"));
  // Six findings and the note, which has the lint source too.
  EXPECT_EQ(count_source(all[1].diagnostics, "zandrel-lint"), 7u);
  EXPECT_EQ(lint_notes(all[1].diagnostics),
            std::vector<std::string>{
                "Lint: 2 findings in this file are not shown (the problem limit, zandrel.maxProblems, is reached)"});
}

TEST_F(LintCheckJob, ClosedFilesLeaveNoFactsAndOnlyTheTokensTheStoreHeldBefore) {
  // Files on disk are closed in the store; `held` has its token list there
  // before the check comes to it; `open` is an editor text.
  project.write("a_pkg.sv", package_with_unknown_waivers("a_pkg", 5, 1));
  project.write("held_pkg.sv", package_with_unknown_waivers("held_pkg", 5, 1));
  const FileId open = add("open_pkg.sv", package_with_unknown_waivers("open_pkg", 5, 1));
  w = project.build({"a_pkg.sv", "held_pkg.sv", "open_pkg.sv"});
  const FileId a = *project.store->lookup(project.path("a_pkg.sv"));
  const FileId held = *project.store->lookup(project.path("held_pkg.sv"));
  // This call is part of the setup: it makes the store hold the tokens of `held` before the check
  // runs.
  ASSERT_TRUE(project.store->text_and_tokens(held));
  // A limit of 0 cuts nothing here: all five findings of each file are expected.
  run_problem_check_job(job({a, held, open}, 0, {open}));
  const auto first = sent();
  // First the one problem alone, then the problem with the five findings.
  EXPECT_EQ(counts_for(first, uri_of("a_pkg.sv")), (std::vector<std::size_t>{1, 6}));
  EXPECT_EQ(counts_for(first, uri_of("held_pkg.sv")), (std::vector<std::size_t>{1, 6}));
  EXPECT_EQ(counts_for(first, uri_of("open_pkg.sv")), (std::vector<std::size_t>{6}));

  EXPECT_FALSE(project.store->holds_tokens(a));
  EXPECT_TRUE(project.store->holds_tokens(held));
  EXPECT_TRUE(project.store->holds_tokens(open));
  std::vector<FileId> with_facts;
  {
    const auto caches = facts::lint_caches(*w);
    ASSERT_TRUE(caches);
    // The cache map is read under its lock, and the braces release it before the second check
    // runs.
    std::lock_guard lock(caches->file_facts_lock);
    for (const auto& [key, _] : caches->file_facts) with_facts.push_back(static_cast<FileId>(key));
  }
  // `held` is missing here although its tokens stay: keeping tokens does not mean keeping facts.
  EXPECT_EQ(with_facts, std::vector<FileId>{open});

  // A second check lexes the released file again and finds the same.
  run_problem_check_job(job({a}, 0));
  // `sent` empties the channel, so this holds the second check's publications only.
  const auto second = sent();
  ASSERT_EQ(counts_for(second, uri_of("a_pkg.sv")), (std::vector<std::size_t>{1, 6}));
  EXPECT_EQ(last_for(second, uri_of("a_pkg.sv")).diagnostics, last_for(first, uri_of("a_pkg.sv")).diagnostics);
}

TEST_F(LintCheckJob, AnOvertakenRecordIsDropped) {
  const FileId a = add("a_pkg.sv", package_with_unknown_waivers("a_pkg", 5, 1));
  const FileId b = add("b_pkg.sv", package_with_unknown_waivers("b_pkg", 5, 1));
  w = project.build({"a_pkg.sv", "b_pkg.sv"});
  ProblemCheckJob j = job({a, b}, 0);
  // Copied out because the hook captures by reference and `j` is moved from before the hook runs.
  const std::uint64_t g = j.generation;
  // While b's problems are computed, a newer check takes a over.
  j.before_problems = [&](FileId f) {
    if (f != b) return;
    std::lock_guard lock(ledger->lock);
    // Only a's entry is raised. Its problems have already gone out by then, so what is dropped is
    // its later list with lint; b still gets both.
    ledger->generations[uri_of("a_pkg.sv")] = g + 1;
  };
  run_problem_check_job(std::move(j));
  const auto all = sent();
  EXPECT_EQ(counts_for(all, uri_of("a_pkg.sv")), (std::vector<std::size_t>{1}));
  EXPECT_EQ(counts_for(all, uri_of("b_pkg.sv")), (std::vector<std::size_t>{1, 6}));
}

TEST_F(LintCheckJob, AFailedLintIsANoteAndNoReport) {
  const FileId a = add("a_pkg.sv", package_with_unknown_waivers("a_pkg", 5, 2));
  const FileId b = add("b_pkg.sv", package_with_unknown_waivers("b_pkg", 5, 2));
  w = project.build({"a_pkg.sv", "b_pkg.sv"});
  zandrel::testing::LogCapture logs;
  // One closed and one open file, so the failure is met on both ways through the check.
  ProblemCheckJob j = job({a, b}, 1000, {b});
  j.before_lint = [](FileId) { ZPANIC("rule table broken"); };
  run_problem_check_job(std::move(j));
  const auto all = sent();
  // `sent` does the counting, so this must come after it. Zero means the panic was handled per
  // file and did not reach the crash guard.
  EXPECT_EQ(internal_errors, 0);
  for (const std::string& u : {uri_of("a_pkg.sv"), uri_of("b_pkg.sv")}) {
    const json::array& list = last_for(all, u).diagnostics;
    // The two problems survive, and the note stands in place of the five findings.
    ASSERT_EQ(list.size(), 3u) << u;
    EXPECT_EQ(lint_notes(list), std::vector<std::string>{"Lint failed on this file (see the Zandrel log)"}) << u;
  }
  EXPECT_EQ(logs.matching("lint failed: rule table broken").size(), 2u);
}

TEST_F(LintCheckJob, LintOffPublishesProblemsOnly) {
  // The same unknown key gets a diagnostic when lint is on, so a list for this file would show
  // that the settings were read.
  project.write(".zandrel/lint.json", R"({"colour": 1})");
  const FileId a = add("a_pkg.sv", package_with_unknown_waivers("a_pkg", 5, 2));
  const FileId b = add("b_pkg.sv", package_with_unknown_waivers("b_pkg", 5, 2));
  w = project.build({"a_pkg.sv", "b_pkg.sv"});
  run_problem_check_job(job({a, b}, 1000, {b}, false));
  const auto all = sent();
  // One list per source file and none for lint.json.
  ASSERT_EQ(all.size(), 2u);
  for (const Published& p : all) EXPECT_EQ(count_source(p.diagnostics, "zandrel-lint"), 0u) << p.uri;
}

TEST_F(LintCheckJob, EveryLoadedLintJsonGetsItsList) {
  project.write(".zandrel/lint.json", "{\n  \"colour\": 1\n}\n");
  project.write("agent/.zandrel/lint.json", "{}\n");
  project.write("scoreboard/.zandrel/lint.json", "{\"colour\": 2}\n");
  const FileId a = add("top_pkg.sv", package_with_unknown_waivers("top_pkg", 1));
  // Each directory with a lint.json has a source in the check.
  const FileId b = add("agent/agent_pkg.sv", package_with_unknown_waivers("agent_pkg", 1));
  const FileId c = add("scoreboard/sb_pkg.sv", package_with_unknown_waivers("sb_pkg", 1));
  w = project.build({"top_pkg.sv", "agent/agent_pkg.sv", "scoreboard/sb_pkg.sv"});
  ProblemCheckJob j = job({a, b, c}, 1000);
  // A newer check already covers the scoreboard's configuration.
  ledger->generations[uri_of("scoreboard/.zandrel/lint.json")] = j.generation + 1;
  run_problem_check_job(std::move(j));
  const auto all = sent();

  std::vector<std::string> uris;
  for (const Published& p : all)
    if (p.uri.ends_with("lint.json")) uris.push_back(p.uri);
  // In path order, the empty list included; never with a version.
  EXPECT_EQ(uris, (std::vector<std::string>{uri_of(".zandrel/lint.json"), uri_of("agent/.zandrel/lint.json")}));
  const Published& top = last_for(all, uri_of(".zandrel/lint.json"));
  EXPECT_FALSE(top.has_version);
  ASSERT_EQ(top.diagnostics.size(), 1u);
  // Lines count from 0, so 1 is the second line, where "colour" stands.
  EXPECT_EQ(top.diagnostics[0].at("range").at("start").at("line"), 1);
  EXPECT_TRUE(last_for(all, uri_of("agent/.zandrel/lint.json")).diagnostics.empty());
  // The ledger keeps the number of diagnostics for a non-empty list; the empty list was sent but
  // leaves no entry.
  EXPECT_EQ(ledger->published.at(uri_of(".zandrel/lint.json")), 1u);
  EXPECT_FALSE(ledger->published.contains(uri_of("agent/.zandrel/lint.json")));
}

}  // namespace
}  // namespace zandrel::server
