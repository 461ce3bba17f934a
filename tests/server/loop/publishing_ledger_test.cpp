// The ledger's publication rule, the conversion of problems and build-file
// problems into diagnostics, the clearing rule of full rechecks, and the
// publication of open build files' check results.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/loop/diagnostics.h"
#include "server/loop/publishing_test_support.h"
#include "syntax/span.h"

namespace zandrel::server {
namespace {

using testing::PublishFixture;
using testing::Published;

// Gives a list of exactly one entry, as long as w holds text for the file: a problem whose place
// cannot be found in w would be left out and the list would be empty.
boost::json::array one_diagnostic(const world::World& w, FileId file) {
  Problem p{"UNDECLARED_IDENTIFIER: 'x' is not declared", "UNDECLARED_IDENTIFIER", Span{file, 0, 1}, Severity::Error};
  return problems_to_diagnostics({p}, w);
}

// ---- publish_diagnostics ------------------------------------------------------------

using Ledger = PublishFixture;

// The ledger holds the newest generation claimed for each URI, and a check may publish only while
// no higher one is recorded. The return value tells whether the check was still allowed to.
TEST_F(Ledger, OnlyTheNewestCheckOfADocumentPublishesWhicheverEndsFirst) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n");
  auto w = build({"/ws/a.sv"});
  const std::string u = uri("/ws/a.sv");

  // 5 ends after 6.
  ledger->generations[u] = 6;
  // Generation 6 matches the entry and goes out. Generation 5 comes later in time but is lower, so
  // its list must not replace the newer one.
  EXPECT_TRUE(publish_diagnostics(*ledger, client, *w, 6, a, u, one_diagnostic(*w, a)));
  EXPECT_FALSE(publish_diagnostics(*ledger, client, *w, 5, a, u, one_diagnostic(*w, a)));
  // 5 ends before 6: 6 was recorded when its check started.
  ledger->generations[u] = 8;
  // The list is empty on purpose: an overtaken check may not clear the document either, even
  // though check 8 has published nothing yet.
  EXPECT_FALSE(publish_diagnostics(*ledger, client, *w, 7, a, u, boost::json::array{}));
  EXPECT_TRUE(publish_diagnostics(*ledger, client, *w, 8, a, u, one_diagnostic(*w, a)));

  const auto all = sent();
  // Two messages with one problem each, from generations 6 and 8. The refused calls left no trace.
  EXPECT_EQ(PublishFixture::counts_for(all, u), (std::vector<std::size_t>{1, 1}));
  EXPECT_EQ(ledger->published.at(u), 1u);
}

TEST_F(Ledger, EmptyListsAreSentOnlyToClearWhatTheDocumentShows) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n");
  auto w = build({"/ws/a.sv"});
  const std::string u = uri("/ws/a.sv");
  ledger->generations[u] = 1;

  // True means that the check was still the newest, not that a message went out: the document
  // shows nothing, so there is nothing to clear.
  EXPECT_TRUE(publish_diagnostics(*ledger, client, *w, 1, a, u, {}));
  EXPECT_TRUE(sent().empty());
  EXPECT_FALSE(ledger->published.contains(u));

  EXPECT_TRUE(publish_diagnostics(*ledger, client, *w, 1, a, u, one_diagnostic(*w, a)));
  // The first empty list clears the one problem shown, and the second finds nothing left to clear.
  // The three calls thus send two messages, of sizes 1 and 0.
  EXPECT_TRUE(publish_diagnostics(*ledger, client, *w, 1, a, u, {}));
  EXPECT_TRUE(publish_diagnostics(*ledger, client, *w, 1, a, u, {}));
  EXPECT_EQ(PublishFixture::counts_for(sent(), u), (std::vector<std::size_t>{1, 0}));
  // A cleared document loses its entry instead of keeping a count of 0, so having an entry means
  // that the editor shows something.
  EXPECT_FALSE(ledger->published.contains(u));
}

TEST_F(Ledger, ADocumentWithoutAGenerationIsNeverPublished) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n");
  auto w = build({"/ws/a.sv"});
  // The ledger is not empty, but it has no entry for a.sv. The entry of another document must not
  // count for it.
  ledger->generations[uri("/ws/other.sv")] = 1;
  EXPECT_FALSE(publish_diagnostics(*ledger, client, *w, 1, a, uri("/ws/a.sv"), one_diagnostic(*w, a)));
  // Generation 0 is tried as well because a lookup that treats a missing entry as 0 would find
  // them equal and publish.
  EXPECT_FALSE(publish_diagnostics(*ledger, client, *w, 0, a, uri("/ws/a.sv"), one_diagnostic(*w, a)));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(ledger->published.empty());
}

TEST_F(Ledger, TheVersionIsTheAnalysedTextsAndLeftOutWithoutOne) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n", 3);
  const FileId d = put("/ws/d.sv", "module d; endmodule\n", std::nullopt);
  auto w = build({"/ws/a.sv", "/ws/d.sv"});
  // Comes after build(), so the snapshot still holds version 3 while the store already has 4. The
  // positions in the list fit the text of version 3, and that is the version the message must
  // carry.
  put("/ws/a.sv", "module a; wire w; endmodule\n", 4);  // a newer edit the snapshot lacks
  ledger->generations[uri("/ws/a.sv")] = 1;
  ledger->generations[uri("/ws/d.sv")] = 1;

  ASSERT_TRUE(publish_diagnostics(*ledger, client, *w, 1, a, uri("/ws/a.sv"), one_diagnostic(*w, a)));
  ASSERT_TRUE(publish_diagnostics(*ledger, client, *w, 1, d, uri("/ws/d.sv"), one_diagnostic(*w, d)));
  const auto all = sent();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].version, 3);
  // The text of d was stored without a version, so the message has no such member, rather than a
  // made-up number.
  EXPECT_FALSE(all[1].has_version);
}

// ---- problem_to_diagnostic ----------------------------------------------------------

using ProblemConversion = PublishFixture;

// The code is cut from the front of the message only when the message starts with the code
// followed by ": ". The diagnostic carries the code in a member of its own, so nothing is lost.
TEST_F(ProblemConversion, SeverityCodeSourceMessageAndRange) {
  const FileId a = put("/ws/a.sv", "module a;\n  assign y = x;\nendmodule\n");
  auto w = build({"/ws/a.sv"});
  struct Case {
    std::string message;
    std::string_view code;
    Severity severity;
    std::string want_message;
    int want_severity;
  };
  // The severities Error, Warning and Info become 1, 2 and 3. In the last row the code stands
  // behind another one, and since only the very start is compared, the message stays whole.
  const Case cases[] = {
      {"UNDECLARED_IDENTIFIER: 'x' is not declared", "UNDECLARED_IDENTIFIER", Severity::Error, "'x' is not declared", 1},
      {"SKIPPED_CODE: left out", "SKIPPED_CODE", Severity::Warning, "left out", 2},
      {"a note", "UNDEFINED_MACRO", Severity::Info, "a note", 3},
      // Only the code itself, or the code without ": ", stays whole.
      {"UNDECLARED_IDENTIFIER", "UNDECLARED_IDENTIFIER", Severity::Error, "UNDECLARED_IDENTIFIER", 1},
      {"UNDECLARED_IDENTIFIER:x", "UNDECLARED_IDENTIFIER", Severity::Error, "UNDECLARED_IDENTIFIER:x", 1},
      {"NOT_A_MEMBER: UNDECLARED_IDENTIFIER: y", "UNDECLARED_IDENTIFIER", Severity::Error,
       "NOT_A_MEMBER: UNDECLARED_IDENTIFIER: y", 1},
  };
  for (const Case& c : cases) {
    // "x" on line 1, character 13.
    const auto d = problem_to_diagnostic(*w, Problem{c.message, c.code, Span{a, 23, 24}, c.severity});
    ASSERT_TRUE(d) << c.message;
    const boost::json::object want{
        {"code", c.code},
        {"message", c.want_message},
        {"range",
         {{"end", {{"character", 14}, {"line", 1}}}, {"start", {{"character", 13}, {"line", 1}}}}},
        {"severity", c.want_severity},
        {"source", "zandrel"}};
    // Objects of boost::json compare equal whatever the order of their members, so the order needs
    // the separate look at the serialized text.
    EXPECT_EQ(*d, want) << c.message;
    // Members in ascending key order.
    EXPECT_EQ(boost::json::serialize(*d).find("\"code\""), 1u);
  }
}

// The middle problem points to no file and has no position to report. It is skipped on its own,
// and the problems around it keep their order.
TEST_F(ProblemConversion, AProblemWithoutTextIsLeftOut) {
  const FileId a = put("/ws/a.sv", "module a; endmodule\n");
  auto w = build({"/ws/a.sv"});
  const std::vector<Problem> problems = {
      Problem{"first", "SYNTAX_ERROR", Span{a, 0, 6}, Severity::Error},
      Problem{"nowhere", "SYNTAX_ERROR", Span{kNoFile, 0, 1}, Severity::Error},
      Problem{"second", "SYNTAX_ERROR", Span{a, 7, 8}, Severity::Warning},
  };
  EXPECT_FALSE(problem_to_diagnostic(*w, problems[1]));
  const boost::json::array got = problems_to_diagnostics(problems, *w);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].at("message"), "first");
  EXPECT_EQ(got[1].at("message"), "second");
}

// ---- clearable_uri --------------------------------------------------------------------

TEST(ClearableUri, Table) {
  // The table asks on behalf of a check of generation 7. The entries of b (5) and e (2) are older
  // than that, so only the two sets can keep these documents from being cleared.
  DiagnosticsLedger ledger;
  ledger.generations = {{"file:///b", 5}, {"file:///c", 7}, {"file:///d", 8}, {"file:///e", 2}};
  const UriSet build_files{"file:///a", "file:///e"};
  const UriSet own{"file:///b"};
  struct Case {
    std::string_view uri;
    bool want;
  } const cases[] = {
      {"file:///a", false},  // an open build file, no entry
      {"file:///e", false},  // an open build file with an old entry
      {"file:///b", false},  // published by the job
      {"file:///x", true},   // no entry
      {"file:///c", true},   // entry equal to the check's generation
      {"file:///d", false},  // a newer check covers it
  };
  for (const Case& c : cases) EXPECT_EQ(clearable_uri(c.uri, build_files, own, ledger, 7), c.want) << c.uri;
  // For generation 9 the entry 8 of d is no longer newer, so the same document may be cleared.
  EXPECT_TRUE(clearable_uri("file:///d", {}, {}, ledger, 9));
  // With an empty ledger even generation 0 may clear: a missing entry means that no newer check
  // covers the document.
  EXPECT_TRUE(clearable_uri("file:///anything", {}, {}, DiagnosticsLedger{}, 0));
}

// ---- build-file diagnostics ---------------------------------------------------------

TEST(BuildProblemsToDiagnostics, OwnRangeOrTheWholeLine) {
  std::string text;
  for (int i = 0; i < 14; ++i) text += "+incdir+line" + std::to_string(i) + "\n";  // line 12: "+incdir+line12"
  const span::LineIndex index = span::line_index(text);
  const std::uint32_t line12 = index.line_starts[12];
  const std::vector<project::BuildProblem> problems = {
      {"/ws/x.build", "no range", std::nullopt, 12},
      {"/ws/x.build", "past the text", project::Span32{line12 + 1, static_cast<std::uint32_t>(text.size()) + 1}, 12},
      {"/ws/x.build", "own range", project::Span32{line12 + 8, line12 + 14}, 12},
  };
  // The entry already in the array must survive, since the function appends. The diagnostic of
  // problems[i] is therefore found at out[i + 1].
  boost::json::array out{boost::json::object{{"kept", true}}};
  build_problems_to_diagnostics(problems, text, index, out);
  ASSERT_EQ(out.size(), 4u);
  auto range = [](std::uint32_t l0, std::uint32_t c0, std::uint32_t l1, std::uint32_t c1) {
    return boost::json::object{{"end", {{"character", c1}, {"line", l1}}},
                               {"start", {{"character", c0}, {"line", l0}}}};
  };
  // The whole line runs from character 0 to 14, without the line break.
  const boost::json::value whole = range(12, 0, 12, 14);
  EXPECT_EQ(out[1].at("range"), whole);
  EXPECT_EQ(out[2].at("range"), whole);
  // The range from line12 + 8 to line12 + 14 covers "line12", the text after "+incdir+".
  EXPECT_EQ(out[3].at("range"), boost::json::value(range(12, 8, 12, 14)));
  for (std::size_t i = 1; i < out.size(); ++i) {
    const boost::json::object& d = out[i].as_object();
    EXPECT_EQ(d.size(), 5u);
    EXPECT_EQ(d.at("severity"), 2);
    EXPECT_EQ(d.at("code"), "BUILD_CONFIG");
    EXPECT_EQ(d.at("source"), "zandrel");
    EXPECT_EQ(d.at("message").as_string(), problems[i - 1].message);
  }
}

// The state holds one open build file, at check 2 and version 4. A result is accepted only if its
// URI is open and both numbers agree, so tests make a stale result by changing one of the three.
struct BuildFileChecks : PublishFixture {
  ServerState state;
  const std::string u = uri("/ws/.zandrel/x.build");
  const std::string text = "+incdir+a\n-f missing.f\n";

  BuildFileChecks() {
    state.client = client;
    state.diagnostics_ledger = ledger;
    BuildDocument doc;
    doc.path = "/ws/.zandrel/x.build";
    doc.text = std::make_shared<const std::string>(text);
    doc.check_number = 2;
    doc.version = 4;
    state.build_documents[u] = std::move(doc);
  }

  // Builds a finished check as the loop receives it. The result carries its own text and line
  // index, from which the positions of its problems are worked out.
  BuildFileChecked event(std::uint64_t check, std::int32_t version, std::vector<project::BuildProblem> problems) {
    auto r = std::make_shared<BuildFileResult>();
    r->text = std::make_shared<const std::string>(text);
    r->line_index = span::line_index(text);
    r->problems = std::move(problems);
    r->version = version;
    return BuildFileChecked{u, check, std::move(r)};
  }
};

TEST_F(BuildFileChecks, StaleResultsAreDropped) {
  const project::BuildProblem missing{"/ws/.zandrel/x.build", "cannot read missing.f", std::nullopt, 1};
  // Each of the three events is wrong in one point only: here the version, next the check number,
  // and last the URI, which belongs to no open build file.
  on_build_file_checked(state, event(2, 3, {missing}));  // the editor has sent version 4
  on_build_file_checked(state, event(1, 4, {missing}));  // check 2 superseded check 1
  BuildFileChecked closed = event(2, 4, {missing});
  closed.uri = uri("/ws/.zandrel/closed.build");
  on_build_file_checked(state, std::move(closed));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(state.build_documents.at(u).last_check, nullptr);
  // The counter has not moved, so the stale results were dropped before they could claim a
  // generation and overtake another check.
  EXPECT_EQ(ledger->next_generation, 0u);
}

TEST_F(BuildFileChecks, ResultsArePublishedThroughTheLedger) {
  const project::BuildProblem missing{"/ws/.zandrel/x.build", "cannot read missing.f", std::nullopt, 1};
  BuildFileChecked first = event(2, 4, {missing});
  // Kept before the event is moved away, to show that the state stores this very object and not a
  // copy.
  const auto result = first.result;
  on_build_file_checked(state, std::move(first));
  EXPECT_EQ(state.build_documents.at(u).last_check, result);
  auto all = sent();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].uri, u);
  EXPECT_EQ(all[0].version, 4);
  ASSERT_EQ(all[0].diagnostics.size(), 1u);
  EXPECT_EQ(all[0].diagnostics[0].at("code"), "BUILD_CONFIG");
  EXPECT_EQ(ledger->published.at(u), 1u);

  // A problem check that claimed the URI before this publication loses it.
  const std::uint64_t running = ++ledger->next_generation;
  ledger->generations[u] = running;
  // Has the same check number and version as the first event. Accepting a result does not use
  // these up, so this one is taken as well and replaces last_check.
  BuildFileChecked clean = event(2, 4, {});
  const auto clean_result = clean.result;
  on_build_file_checked(state, std::move(clean));
  EXPECT_EQ(state.build_documents.at(u).last_check, clean_result);
  all = sent();
  ASSERT_EQ(all.size(), 1u);
  // An empty list is sent because the first result left one problem on display.
  EXPECT_TRUE(all[0].diagnostics.empty());
  EXPECT_FALSE(ledger->published.contains(u));
  // The publication took a new generation above the one claimed by the running check instead of
  // reusing an old one.
  EXPECT_GT(ledger->generations.at(u), running);

  auto w = build({});
  const FileId f = put("/ws/.zandrel/x.build", text);
  // When the problem check ends at last, its generation is lower than the recorded one. Its list
  // is refused, and the editor keeps showing the clean result.
  EXPECT_FALSE(publish_diagnostics(*ledger, client, *w, running, f, u, one_diagnostic(*w, f)));
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace zandrel::server
