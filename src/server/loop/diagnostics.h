// Diagnostics publishing: problems turned into the protocol's diagnostics,
// the ledger rule that lets only the newest check of a document publish, the
// background problem-check job, and the diagnostics of open build files.
//
// Problem checks run on the worker pool and may overlap. Each check takes a
// generation from the ledger on the main thread before it starts; a result is
// sent only while the ledger still records that generation for its document,
// and the send happens under the ledger's lock, so two publications for one
// document reach the client in the order of their ledger checks.
#ifndef ZANDREL_SERVER_LOOP_DIAGNOSTICS_H
#define ZANDREL_SERVER_LOOP_DIAGNOSTICS_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/world/world.h"
#include "project/project.h"
#include "server/server.h"
#include "syntax/span.h"

namespace zandrel::server {

// The protocol's source of problem diagnostics.
inline constexpr std::string_view kDiagnosticSource = "zandrel";
// The code of build-file diagnostics.
inline constexpr std::string_view kBuildConfigCode = "BUILD_CONFIG";
// The feature name of the problem computation under the crash guard.
inline constexpr std::string_view kProblemCheckFeature = "problem check";
// Problems of one file that a check converts and sends at most.
inline constexpr std::size_t kCheckProblemsPerFile = 500;
// The share of closed documents when the settings give no `maxProblems`.
inline constexpr std::uint64_t kDefaultMaxProblems = 1000;

// Document URIs, compared by their text.
using UriSet = boost::unordered_flat_set<std::string>;

// ---- Conversions ---------------------------------------------------------------------

// The protocol's diagnostic of a problem: {code, message, range, severity,
// source} in that key order. The message loses a leading "{code}: ". None
// when the snapshot has no text for the problem's file.
std::optional<boost::json::object> problem_to_diagnostic(const world::World& world, const Problem& problem);

// Every problem that can be placed, in order.
boost::json::array problems_to_diagnostics(const std::vector<Problem>& problems, const world::World& world);

// Appends one diagnostic per build-file problem (severity 2, code
// "BUILD_CONFIG"). A problem without a range, or whose range ends past the
// text, covers its whole line.
void build_problems_to_diagnostics(const std::vector<project::BuildProblem>& problems, std::string_view text,
                                   const span::LineIndex& index, boost::json::array& out);

// ---- The ledger ------------------------------------------------------------------------

// Sends a document's diagnostics when `generation` is still the newest check
// recorded for `uri`. An empty list is sent only when the document shows
// diagnostics. The version is the one of the text `world` analysed (left out
// when it has none). False, with nothing sent, when a newer check has claimed
// the document or the ledger has no generation for it.
bool publish_diagnostics(DiagnosticsLedger& ledger, const ClientSender& client, const world::World& world,
                         std::uint64_t generation, FileId file, std::string uri, boost::json::array diagnostics);

// Keeps, in place and in order, the files whose URI is not an open build file.
void drop_open_build_files(std::vector<FileId>& files, const UriSet& build_uris, const world::World& world);

// Whether a full recheck of generation `generation` may clear the diagnostics
// of `uri`: not when the URI is in `first` or `second`; else when the ledger
// has no generation for it or that generation is not above `generation`.
// The caller holds the ledger's lock.
bool clearable_uri(std::string_view uri, const UriSet& first, const UriSet& second, const DiagnosticsLedger& ledger,
                   std::uint64_t generation);

// ---- The problem-check job ---------------------------------------------------------

// Everything one problem check needs, filled in on the main thread.
struct ProblemCheckJob {
  ClientSender client;
  std::vector<FileId> files;  // open build files already removed
  boost::unordered_flat_set<FileId> open_documents;
  std::shared_ptr<const world::World> world;
  std::shared_ptr<lint_pub::LintPublisher> publisher;
  std::shared_ptr<DiagnosticsLedger> ledger;
  UriSet build_documents;
  std::shared_ptr<config::LintConfigStore> lint_store;  // none: lint off
  std::shared_ptr<const ServerHooks> hooks;
  std::uint64_t generation = 0;
  std::uint64_t max_problems = kDefaultMaxProblems;  // 0: no limit
  bool full = false;
  // Runs inside the guarded problem computation of each file, before it;
  // tests use it to make the computation fail.
  std::function<void(FileId)> before_problems;
  // The same inside the guarded lint of each file.
  std::function<void(FileId)> before_lint;
};

// The first 500 problems of a file under the crash guard ("problem check");
// none when the computation failed (the guard has logged and reported it).
std::optional<std::vector<Problem>> run_problem_check(std::string_view feature, const ClientSender& client,
                                                      const world::World& world, FileId file,
                                                      const std::function<void(FileId)>& before = {});

// The job body: publishes the problems of every file (open documents first,
// not cut and with their lint findings; the files that build problems point
// into in full, outside the share; other closed ones within the
// `max_problems` share), then the lint findings of the closed files within
// what is left of the share and the problems of the loaded lint.json files,
// then, after a full recheck, clears the documents that no longer show
// anything. Catches every exception; calls the `check_published` hook when
// it is done.
void run_problem_check_job(ProblemCheckJob job);

// Starts a background problem check of `files` on the current snapshot;
// `full` for a recheck of everything the editor may show. Nothing while the
// first build has not landed (`BuildState::before_first_build`).
void spawn_problem_check(ServerState& state, std::vector<FileId> files, bool full);
// A full problem check of the compiled files, the open documents and the
// files named by build-configuration problems.
void recheck_open_documents(ServerState& state);
// Takes in the finished check of an open build file.
void on_build_file_checked(ServerState& state, BuildFileChecked event);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_LOOP_DIAGNOSTICS_H
