// The background problem check: computes the problems of a list of files on
// one snapshot and publishes each file's list through the ledger, open
// documents with their lint findings; then lints the closed files within what
// is left of the problem limit, publishes the problems of the loaded lint.json
// files and, after a full recheck, clears the documents that nothing
// published any more. What a step leaves of a closed file (its lint facts,
// the token list it had the store lex) is let go after that step.
#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/ide.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/facts/facts.h"
#include "base/logging.h"
#include "server/crash.h"
#include "server/loop/diagnostics.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/protocol/senders.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

std::optional<std::vector<Problem>> run_problem_check(std::string_view feature, const ClientSender& client,
                                                      const world::World& world, FileId file,
                                                      const std::function<void(FileId)>& before) {
  transport::ConnectionSink sink(client);
  return crash::guard(feature, &sink, [&] {
    if (before) before(file);
    std::vector<Problem> problems = diagnostics::file_problems(world, file, false);
    if (problems.size() > kCheckProblemsPerFile) {
      problems.erase(problems.begin() + static_cast<std::ptrdiff_t>(kCheckProblemsPerFile), problems.end());
    }
    return problems;
  });
}

namespace {

// A closed file whose lint waits until every file's problems are out.
struct PendingLint {
  std::string uri;
  boost::json::array diagnostics;  // the problems published for it
  FileId file = 0;
  bool had_tokens = false;  // the store held the file's tokens before the check
};

// Lets go of what a step of the check left of a closed file: its lint facts
// in the snapshot and, unless the store held it before the check came to the
// file, its token list. A check of every file would otherwise keep the tokens
// of every file until the next edit; a later reader lexes the file again.
void let_go(const world::World& world, FileId file, bool had_tokens) {
  facts::forget_file_facts(world, file);
  if (!had_tokens) world.vfs->release_tokens(std::span<const FileId>(&file, 1));
}

// The files the project's build problems point into: the build file and its
// argument files. Their problems explain those of the sources (a library the
// build could not find leaves every use of it unknown), so they are shown
// whatever the limit and take none of it.
boost::unordered_flat_set<FileId> build_problem_files(const world::World& world) {
  boost::unordered_flat_set<FileId> files;
  if (!world.project || !world.vfs) return files;
  for (const project::BuildProblem& p : world.project->project.problems) {
    if (p.file.empty()) continue;
    if (std::optional<FileId> file = world.vfs->lookup(p.file)) files.insert(*file);
  }
  return files;
}

// Whether the ledger still records `generation` for the URI.
bool check_is_current(DiagnosticsLedger& ledger, const std::string& uri, std::uint64_t generation) {
  std::lock_guard lock(ledger.lock);
  const auto it = ledger.generations.find(uri);
  return it != ledger.generations.end() && it->second == generation;
}

// The lint of the closed files, in file order, each within what is left of
// the limit; a file is published again only when lint adds something.
void lint_closed_files(ProblemCheckJob& job, const LintContextRef& lint, std::vector<PendingLint>& pending,
                       std::uint64_t& taken) {
  bool earlier_cut = false;
  for (PendingLint& record : pending) {
    if (!check_is_current(*job.ledger, record.uri, job.generation)) continue;
    lint_pub::LintPublishResult result = lint_one_file(lint, record.file, record.diagnostics.size());
    let_go(*job.world, record.file, record.had_tokens);
    bool limit_reached = false;
    if (job.max_problems != 0) {
      const std::uint64_t share = taken >= job.max_problems ? 0 : job.max_problems - taken;
      const bool cut = result.diagnostics.size() > share;
      if (cut) {
        result.hidden += result.diagnostics.size() - share;
        result.diagnostics.resize(static_cast<std::size_t>(share));
      }
      // Only the first cut file names the limit; later ones get the short note.
      if (cut && earlier_cut) {
        result.notes.clear();
      } else {
        earlier_cut = earlier_cut || cut;
        limit_reached = cut;
      }
    }
    taken += result.diagnostics.size();
    boost::json::array added = lint_pub::limit_note(std::move(result), limit_reached);
    if (added.empty()) continue;
    boost::json::array diagnostics = std::move(record.diagnostics);
    for (boost::json::value& d : added) diagnostics.push_back(std::move(d));
    publish_diagnostics(*job.ledger, job.client, *job.world, job.generation, record.file, record.uri,
                        std::move(diagnostics));
  }
}

// The problems of every loaded lint.json, outside the limit, unless a newer
// check covers the file.
void publish_lint_configs(ProblemCheckJob& job, UriSet& published) {
  DiagnosticsLedger& ledger = *job.ledger;
  for (const config::SharedConfig& config : config::loaded_configs(*job.lint_store)) {
    if (!config) continue;
    auto [uri, diagnostics] = lint_pub::config_problems(*job.lint_store, *config);
    std::lock_guard lock(ledger.lock);
    if (ledger.full_check_generation > job.generation) continue;
    if (const auto it = ledger.generations.find(uri); it != ledger.generations.end() && it->second > job.generation)
      continue;
    ledger.generations.insert_or_assign(uri, job.generation);
    if (diagnostics.empty()) {
      ledger.published.erase(uri);
    } else {
      ledger.published.insert_or_assign(uri, diagnostics.size());
    }
    published.insert(uri);
    send_publish_diagnostics(job.client, PublishDiagnosticsParams{std::move(uri), std::move(diagnostics), std::nullopt});
  }
}

void run_job(ProblemCheckJob& job) {
  const world::World& world = *job.world;
  DiagnosticsLedger& ledger = *job.ledger;

  // Open documents first, each group in the starter's order.
  if (job.files.size() >= 2 && !job.open_documents.empty()) {
    std::stable_sort(job.files.begin(), job.files.end(), [&](FileId a, FileId b) {
      return job.open_documents.contains(a) && !job.open_documents.contains(b);
    });
  }

  std::uint64_t taken = 0;  // the share of `max_problems` used up
  UriSet published;         // URIs this job published
  // URIs whose problems could not be computed: the editor keeps what it
  // showed, so the clearing pass must not empty them either.
  UriSet failed;
  std::vector<PendingLint> pending;
  const LintContextRef lint{job.lint_store, job.world, job.publisher, job.before_lint};
  const boost::unordered_flat_set<FileId> build_files = build_problem_files(world);

  for (FileId file : job.files) {
    const std::string path = world.vfs->path(file);
    if (world::is_builtin_path(path)) continue;
    std::string uri = ide::file_url(path);
    const bool open = job.open_documents.contains(file);
    const bool build_file = build_files.contains(file);

    {
      std::lock_guard lock(ledger.lock);
      const auto it = ledger.generations.find(uri);
      if (it == ledger.generations.end() || it->second != job.generation) {
        // A newer check took the document over. A closed document keeps what
        // it last showed, which still counts toward the limit.
        if (!open && !build_file) {
          const auto shown = ledger.published.find(uri);
          if (shown != ledger.published.end()) taken += shown->second;
        }
        continue;
      }
    }

    const bool had_tokens = !open && world.vfs->holds_tokens(file);
    std::optional<std::vector<Problem>> problems =
        run_problem_check(kProblemCheckFeature, job.client, world, file, job.before_problems);
    if (!open) let_go(world, file, had_tokens);
    if (!problems) {
      ZLOG_ERROR("no problems shown for {}", path);
      failed.insert(std::move(uri));
      continue;
    }

    boost::json::array diagnostics = problems_to_diagnostics(*problems, world);
    std::uint64_t count = diagnostics.size();
    if (open) {
      // Open documents show all their problems and their lint at once; only
      // the problems count toward the limit.
      for (boost::json::value& d : lint_pub::limit_note(lint_one_file(lint, file, count), false))
        diagnostics.push_back(std::move(d));
    } else if (build_file) {
      // Shown in full and not counted; a build file has no SystemVerilog to
      // lint.
      count = 0;
    } else {
      // Closed sources share the limit, and their lint waits.
      if (job.max_problems != 0) {
        const std::uint64_t share = taken >= job.max_problems ? 0 : job.max_problems - taken;
        if (count >= share) {
          diagnostics.resize(static_cast<std::size_t>(share));
          count = share;
        }
      }
      if (job.lint_store) pending.push_back(PendingLint{uri, diagnostics, file, had_tokens});
    }

    if (publish_diagnostics(ledger, job.client, world, job.generation, file, uri, std::move(diagnostics))) {
      published.insert(std::move(uri));
    }
    taken += count;
  }

  lint_closed_files(job, lint, pending, taken);
  if (job.lint_store) publish_lint_configs(job, published);

  if (!job.full) return;

  // After a full recheck: documents that still show diagnostics but that this
  // job did not publish (dropped from the build, closed ad-hoc files) are
  // cleared, unless a newer check covers them.
  std::lock_guard lock(ledger.lock);
  std::vector<std::string> cleared;
  for (const auto& [uri, _] : ledger.published) {
    if (!failed.contains(uri) && clearable_uri(uri, job.build_documents, published, ledger, job.generation)) {
      cleared.push_back(uri);
    }
  }
  std::sort(cleared.begin(), cleared.end());
  for (std::string& uri : cleared) {
    ledger.published.erase(uri);
    ledger.generations.insert_or_assign(uri, job.generation);
    send_publish_diagnostics(job.client, PublishDiagnosticsParams{std::move(uri), {}, std::nullopt});
  }
  // The map keeps only documents that show diagnostics or that a newer check
  // covers.
  boost::unordered::erase_if(ledger.generations, [&](const auto& entry) {
    return entry.second <= job.generation && !ledger.published.contains(entry.first);
  });
}

}  // namespace

void run_problem_check_job(ProblemCheckJob job) {
  // The job runs on the worker pool, where an escaping exception would end
  // the process.
  try {
    run_job(job);
  } catch (const std::exception& e) {
    ZLOG_ERROR("problem check failed: {}", e.what());
  } catch (...) {
    ZLOG_ERROR("problem check failed: unknown error");
  }
  if (job.hooks && job.hooks->check_published) {
    try {
      job.hooks->check_published();
    } catch (...) {
      ZLOG_ERROR("problem check: the completion hook failed");
    }
  }
}

}  // namespace zandrel::server
