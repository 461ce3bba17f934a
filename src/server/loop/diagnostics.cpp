// Diagnostics of documents: conversions of problems, the ledger's publication
// rule, the start of problem checks and the publication of build-file checks.
#include "server/loop/diagnostics.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <boost/json/object.hpp>

#include "analysis/ide/ide.h"
#include "base/logging.h"
#include "server/background.h"
#include "server/protocol/protocol.h"
#include "server/protocol/senders.h"

namespace zandrel::server {

namespace {

// Members in ascending key order.
boost::json::object diagnostic_json(std::string_view code, std::string_view message, boost::json::object range,
                                    int severity) {
  boost::json::object d;
  d["code"] = code;
  d["message"] = message;
  d["range"] = std::move(range);
  d["severity"] = severity;
  d["source"] = kDiagnosticSource;
  return d;
}

std::string uri_of(const world::World& world, FileId file) { return ide::file_url(world.vfs->path(file)); }

}  // namespace

// ---- Conversions ---------------------------------------------------------------------

std::optional<boost::json::object> problem_to_diagnostic(const world::World& world, const Problem& problem) {
  const std::optional<ide::Range> range = ide::span_range(world, problem.span);
  if (!range) return std::nullopt;
  std::string_view message = problem.message;
  // Semantic problems spell their code at the start of the message; the
  // diagnostic carries the code separately.
  if (!problem.code.empty() && message.size() > problem.code.size() + 1 && message.starts_with(problem.code) &&
      message.substr(problem.code.size(), 2) == ": ") {
    message.remove_prefix(problem.code.size() + 2);
  }
  return diagnostic_json(problem.code, message, range_to_json(*range),
                         static_cast<int>(problem.severity) + 1);
}

boost::json::array problems_to_diagnostics(const std::vector<Problem>& problems, const world::World& world) {
  boost::json::array out;
  out.reserve(problems.size());
  for (const Problem& p : problems) {
    if (auto d = problem_to_diagnostic(world, p)) out.push_back(std::move(*d));
  }
  return out;
}

void build_problems_to_diagnostics(const std::vector<project::BuildProblem>& problems, std::string_view text,
                                   const span::LineIndex& index, boost::json::array& out) {
  for (const project::BuildProblem& p : problems) {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    if (p.range && p.range->second <= text.size()) {
      start = p.range->first;
      end = p.range->second;
    } else {
      // The whole line: the index clamps the largest character to the line's end.
      start = span::offset_at(index, text, p.line, 0);
      end = span::offset_at(index, text, p.line, 0xFFFFFFFFu);
    }
    out.push_back(diagnostic_json(kBuildConfigCode, p.message,
                                  range_to_json({span::position_at(index, text, start), span::position_at(index, text, end)}),
                                  2));
  }
}

// ---- The ledger ------------------------------------------------------------------------

bool publish_diagnostics(DiagnosticsLedger& ledger, const ClientSender& client, const world::World& world,
                         std::uint64_t generation, FileId file, std::string uri, boost::json::array diagnostics) {
  // The version is looked up before the lock: the lock is held for the
  // bookkeeping and the send alone.
  std::optional<std::int32_t> version;
  if (world::SharedSourceFile source = world::source_file(world, file)) version = source->version;

  std::lock_guard lock(ledger.lock);
  const auto it = ledger.generations.find(uri);
  if (it == ledger.generations.end() || it->second != generation) return false;
  if (!diagnostics.empty()) {
    ledger.published.insert_or_assign(uri, diagnostics.size());
  } else if (ledger.published.erase(uri) == 0) {
    return true;  // the document shows nothing: nothing to clear
  }
  send_publish_diagnostics(client, PublishDiagnosticsParams{std::move(uri), std::move(diagnostics), version});
  return true;
}

void drop_open_build_files(std::vector<FileId>& files, const UriSet& build_uris, const world::World& world) {
  if (build_uris.empty()) return;
  std::erase_if(files, [&](FileId f) { return build_uris.contains(uri_of(world, f)); });
}

bool clearable_uri(std::string_view uri, const UriSet& first, const UriSet& second, const DiagnosticsLedger& ledger,
                   std::uint64_t generation) {
  const std::string key(uri);
  if (first.contains(key) || second.contains(key)) return false;
  const auto it = ledger.generations.find(key);
  return it == ledger.generations.end() || generation >= it->second;
}

// ---- Starting checks -------------------------------------------------------------------

void spawn_problem_check(ServerState& state, std::vector<FileId> files, bool full) {
  // The empty snapshot of the start would have every file told that the
  // project has no build file. The first build's announcement rechecks
  // everything the editor may show.
  if (state.build.before_first_build) return;
  std::shared_ptr<const world::World> world = state.world;
  UriSet build_uris;
  for (const auto& [uri, _] : state.build_documents) build_uris.insert(uri);
  drop_open_build_files(files, build_uris, *world);

  // URIs are made before the lock: naming a path reads the file store.
  std::vector<std::string> uris;
  uris.reserve(files.size());
  for (FileId f : files) uris.push_back(uri_of(*world, f));

  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.diagnostics_ledger->lock);
    DiagnosticsLedger& ledger = *state.diagnostics_ledger;
    generation = ++ledger.next_generation;
    for (std::string& uri : uris) ledger.generations.insert_or_assign(std::move(uri), generation);
    if (full) {
      for (auto& [uri, g] : ledger.generations) {
        if (g < generation && !build_uris.contains(uri)) g = generation;
      }
      ledger.full_check_generation = generation;
    }
  }

  ProblemCheckJob job;
  job.client = state.client;
  job.files = std::move(files);
  for (const auto& [f, _] : state.open_documents) job.open_documents.insert(f);
  job.world = world;
  job.publisher = state.lint_state;
  job.ledger = state.diagnostics_ledger;
  job.build_documents = std::move(build_uris);
  job.hooks = state.hooks;
  job.generation = generation;
  job.max_problems = state.settings.max_problems.value_or(kDefaultMaxProblems);
  job.full = full;

  if (state.hooks && state.hooks->fifth) state.hooks->fifth(true);
  if (state.lint_state) {
    const std::string root = world->project ? world->project->root : std::string();
    job.lint_store = lint_pub::update_settings(*state.lint_state, root, state.lint_settings);
  }

  // On the lane: a check of a large file takes seconds, which the requests
  // that follow an open or an edit should not wait behind.
  run_on_lane([job = std::move(job), work = BackgroundWork()]() mutable { run_problem_check_job(std::move(job)); });
}

void recheck_open_documents(ServerState& state) {
  const world::World& world = *state.world;
  std::vector<FileId> files;
  boost::unordered_flat_set<FileId> seen;
  auto add = [&](FileId f) {
    if (seen.insert(f).second) files.push_back(f);
  };
  for (FileId f : world::compiled_files(world)) add(f);
  for (const auto& [f, _] : state.open_documents) add(f);
  if (world.project) {
    for (const project::BuildProblem& p : world.project->project.problems) {
      if (!p.file.empty()) add(world.vfs->file_id(p.file));
    }
  }
  spawn_problem_check(state, std::move(files), true);
}

// ---- Open build files --------------------------------------------------------------

void on_build_file_checked(ServerState& state, BuildFileChecked event) {
  const auto it = state.build_documents.find(event.uri);
  if (it == state.build_documents.end() || !event.result) return;
  BuildDocument& doc = it->second;
  // A newer check or a newer text exists.
  if (doc.check_number != event.check_number || doc.version != event.result->version) return;

  const BuildFileResult& result = *event.result;
  const std::string_view text = result.text ? std::string_view(*result.text) : std::string_view();
  boost::json::array diagnostics;
  build_problems_to_diagnostics(result.problems, text, result.line_index, diagnostics);
  doc.last_check = std::move(event.result);

  std::lock_guard lock(state.diagnostics_ledger->lock);
  DiagnosticsLedger& ledger = *state.diagnostics_ledger;
  // A problem check still running for this URI loses it.
  ledger.generations.insert_or_assign(event.uri, ++ledger.next_generation);
  if (diagnostics.empty()) {
    ledger.published.erase(event.uri);
  } else {
    ledger.published.insert_or_assign(event.uri, diagnostics.size());
  }
  send_publish_diagnostics(state.client,
                           PublishDiagnosticsParams{std::move(event.uri), std::move(diagnostics), doc.version});
}

}  // namespace zandrel::server
