// The lint engine over every compiled file of the generated corpus: the lint
// facts of each file, and the full lint run with every rule on, each on one
// thread and on all of them, each iteration from empty lint caches; the
// comment scan (comments and lint comments), the five rules about lint
// comments, and single rules (the statement, UVM factory, naming, layout,
// time-unit, coverage, UVM API, macro-use, reporting, sequence, phase,
// override and create-name rules, and the text and layout rules with
// formatter drift) on facts built beforehand, on one thread.
// Reported as files per second, single rules also in bytes of linted text per
// second. The reading of a lint.json that uses every
// key, in bytes per second. The baseline: the keys of the corpus's findings
// with every rule on, and matching them against a baseline of those keys,
// consuming and shared, in keys per second. The file scope of every corpus
// file under a three-level chain of lint.json files served from memory, in
// files per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include "analysis/disk_fs.h"
#include "analysis/lint/baseline.h"
#include "analysis/lint/config/config.h"
#include "analysis/lint/facts/facts.h"
#include "analysis/lint/lint.h"
#include "analysis/lint/rules/rules.h"
#include "analysis/lint/waivers.h"
#include "analysis/world/world.h"
#include "base/paths.h"
#include "written_corpus.h"

namespace {

struct LintCorpus {
  std::optional<zandrel::world::World> world;
  std::vector<std::pair<zandrel::FileId, zandrel::world::UnitId>> files;
  std::size_t bytes = 0;  // text of the files
};

const LintCorpus& lint_corpus() {
  static const LintCorpus corpus = [] {
    LintCorpus out;
    const zandrel::bench::WrittenCorpus& written = zandrel::bench::written_corpus_with_uvm("zandrel-lint-bench");
    out.world = zandrel::world::build_uncancellable(std::make_shared<zandrel::vfs::Vfs>(), written.project);
    for (zandrel::FileId file : zandrel::world::compiled_files(*out.world)) {
      if (zandrel::world::is_builtin_path(zandrel::world::store_path(*out.world, file))) continue;
      auto unit = zandrel::world::unit_of_file(*out.world, file);
      if (!unit) continue;
      out.files.push_back({file, *unit});
      if (auto source = zandrel::world::source_file(*out.world, file); source && source->text)
        out.bytes += source->text->size();
    }
    if (out.files.empty()) std::abort();
    return out;
  }();
  return corpus;
}

zandrel::lint::FileScope lint_bench_scope() {
  zandrel::lint::FileScope scope;
  for (const zandrel::rules::RuleMeta& meta : zandrel::rules::registry_meta())
    scope.rules[std::string(meta.id)].level = meta.default_level;
  return scope;
}

std::size_t lint_bench_threads(const benchmark::State& state) {
  return state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                             : static_cast<std::size_t>(state.range(0));
}

void BM_LintFactsOfCorpus(benchmark::State& state) {
  const LintCorpus& c = lint_corpus();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, lint_bench_threads(state));
  std::size_t tokens = 0;
  for (auto _ : state) {
    const zandrel::world::World w = zandrel::world::copy_with_fresh_caches(*c.world);
    std::atomic<std::size_t> seen{0};
    tbb::parallel_for(std::size_t{0}, c.files.size(), [&](std::size_t i) {
      seen += zandrel::facts::file_facts(w, c.files[i].second, c.files[i].first)->tokens.size();
    });
    tokens = seen.load();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.files.size()));
  state.counters["files"] = static_cast<double>(c.files.size());
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["threads"] = static_cast<double>(lint_bench_threads(state));
}

void BM_LintRunOfCorpus(benchmark::State& state) {
  const LintCorpus& c = lint_corpus();
  const zandrel::lint::FileScope scope = lint_bench_scope();
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, lint_bench_threads(state));
  std::size_t findings = 0;
  for (auto _ : state) {
    const zandrel::world::World w = zandrel::world::copy_with_fresh_caches(*c.world);
    std::atomic<std::size_t> found{0};
    tbb::parallel_for(std::size_t{0}, c.files.size(), [&](std::size_t i) {
      found += zandrel::lint::lint_file(w, c.files[i].first, scope, c.files[i].second).findings.size();
    });
    findings = found.load();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.files.size()));
  state.counters["files"] = static_cast<double>(c.files.size());
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["threads"] = static_cast<double>(lint_bench_threads(state));
}

void BM_LintCommentScanOfCorpus(benchmark::State& state) {
  const LintCorpus& c = lint_corpus();
  std::vector<std::shared_ptr<const zandrel::facts::LintFacts>> facts;
  for (const auto& [file, unit] : c.files) facts.push_back(zandrel::facts::file_facts(*c.world, unit, file));
  std::size_t comments = 0;
  std::size_t lint_comments = 0;
  for (auto _ : state) {
    comments = 0;
    lint_comments = 0;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const auto [file, unit] = c.files[i];
      const auto found = zandrel::waivers::attach_waivers(*c.world, unit, file, facts[i]->tokens);
      const auto scan = zandrel::waivers::collect_waivers(*c.world, file, facts[i]->tokens, found);
      comments += found.size();
      lint_comments += scan.lint_comments.size();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.files.size()));
  state.counters["comments"] = static_cast<double>(comments);
  state.counters["lint_comments"] = static_cast<double>(lint_comments);
}

void BM_LintCommentRulesOfCorpus(benchmark::State& state) {
  const LintCorpus& c = lint_corpus();
  zandrel::lint::FileScope scope;
  for (std::string_view id : {"suppression-not-waiver", "waiver-without-reason", "waiver-unknown-id",
                              "waiver-unattached", "suppression-unmatched"})
    scope.rules[std::string(id)].level = zandrel::lint::LintLevel::Warning;
  for (const auto& [file, unit] : c.files) benchmark::DoNotOptimize(zandrel::facts::file_facts(*c.world, unit, file));
  std::size_t findings = 0;
  for (auto _ : state) {
    findings = 0;
    for (const auto& [file, unit] : c.files)
      findings += zandrel::lint::lint_file(*c.world, file, scope, unit).findings.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.files.size()));
  state.counters["findings"] = static_cast<double>(findings);
}

// Single rules on facts built beforehand, on one thread: the statement
// rules about randomize(), $cast and reporting tasks, the UVM factory rules,
// the naming, class-declaration and file-layout rules, the time-unit rules,
// the coverage rules, the UVM API, macro-use, reporting and sequence rules,
// the rules about phase methods, overrides and create names, and the text and
// layout rules (formatter drift with the formatter named). Argument:
// the rule's index in `kRuleBenchIds`, or its size for all of them together.
constexpr std::string_view kRuleBenchIds[] = {
    "randomize-result-discarded", "randomize-in-assert",       "cast-as-task",
    "randomize-void-cast",        "display-in-uvm-class",      "uvm-registration-mismatch",
    "factory-incompatible-constructor", "uvm-class-not-registered", "component-created-with-new",
    "naming-case", "naming-prefix", "constraint-name", "extern-method", "compilation-unit-import",
    "class-outside-package", "include-guard", "file-extension", "program-block",
    "timescale",                  "delay-without-unit",        "timeunit-first",
    "coverage-weight-goal",       "illegal-bins",
    "uvm-deprecated-api",         "uvm-internal-member",       "direct-report-call",
    "message-id-get-name",        "objection-without-description", "default-sequence",
    "extends-uvm-transaction",    "field-macros-in-component", "uvm-do-macros",
    "p-sequencer",
    "uvm-override-signature",     "missing-super-phase-call",  "virtual-on-override",
    "pre-do-override",            "create-name-chars",         "create-name-matches",
    "trailing-whitespace",        "formatter-drift",           "ascii-only",
    "final-newline",              "line-length",               "end-label",
    "end-comment",                "todo-format"};

void BM_RuleOfCorpus(benchmark::State& state) {
  const LintCorpus& c = lint_corpus();
  const auto which = static_cast<std::size_t>(state.range(0));
  zandrel::lint::FileScope scope;
  scope.formatter = "zandrel";
  for (std::size_t i = 0; i < std::size(kRuleBenchIds); ++i)
    if (which == std::size(kRuleBenchIds) || i == which)
      scope.rules[std::string(kRuleBenchIds[i])].level = zandrel::lint::LintLevel::Warning;
  state.SetLabel(which < std::size(kRuleBenchIds) ? std::string(kRuleBenchIds[which]) : "all of them");
  // Facts and class ancestries are cached by the first pass, as in a lint run
  // where other rules have asked first.
  for (const auto& [file, unit] : c.files) benchmark::DoNotOptimize(zandrel::lint::lint_file(*c.world, file, scope, unit));
  std::size_t findings = 0;
  std::size_t unknown = 0;
  for (auto _ : state) {
    findings = 0;
    unknown = 0;
    for (const auto& [file, unit] : c.files) {
      const zandrel::lint::FileLintResult r = zandrel::lint::lint_file(*c.world, file, scope, unit);
      findings += r.findings.size();
      for (const auto& [key, count] : r.unknown) unknown += count;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * c.files.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.bytes));
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["unknown"] = static_cast<double>(unknown);
}

// A project's lint.json with every key in use.
constexpr std::string_view kLintBenchConfig = R"json({
  "$schema": "https://zandrel.dev/schema/lint.json",
  "comment": "Lint setup of the bus agent testbench",
  "extends": "none",
  "rulesets": ["recommended", "wuxo"],
  "rules": {
    "line-length": {"level": "warning", "max": 110, "tab-width": 2, "comment": "wide monitors"},
    "uvm-do-macros": "error",
    "FMT-2": "info",
    "todo-format": {"level": "off"},
    "naming-prefix": "warning",
    "LNG-10": {"level": "error", "comment": "every randomize() is checked"}
  },
  "overrides": [
    {
      "paths": ["tb/legacy/**", {"path": "tb/env/*_scoreboard.svh", "reason": "ported as is"}],
      "rulesets": ["recommended"],
      "rules": {"naming-prefix": "off", "LNG-10": "warning"},
      "reason": "legacy environment kept as delivered",
      "comment": "remove once the scoreboard is rewritten"
    },
    {
      "paths": ["rtl/**/*_pkg.sv", "rtl/vendor"],
      "rules": {"end-label": "off", "include-guard": "hint"},
      "reason": "vendor packages follow their own layout"
    }
  ],
  "owned": ["rtl", "tb", {"path": "../common/bus_if", "reason": "shared interface"}],
  "exclude": [{"path": "tb/gen/**", "reason": "generated", "comment": "by regtool"}],
  "include": ["tb/gen/bus_pkg.sv"],
  "examples": ["docs/examples", "docs/style/**/*.sv"],
  "uvm": "ieee",
  "baseline": ".zandrel/baseline.json",
  "formatter": "zandrel"
}
)json";

void BM_LintConfigParse(benchmark::State& state) {
  const std::string text(kLintBenchConfig);
  for (auto _ : state) {
    zandrel::config::LintConfig config = zandrel::config::parse_config("/proj/.zandrel/lint.json", text);
    if (!config.problems.empty()) std::abort();
    benchmark::DoNotOptimize(config);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// The corpus's findings with every rule on, linted once, plus one finding at
// every recognised statement: the generated corpus is written clean, so the
// rules alone find next to nothing there.
struct BaselineBenchFindings {
  std::vector<std::pair<zandrel::world::UnitId, zandrel::lint::Finding>> findings;
  std::vector<zandrel::baseline::Fingerprint> keys;
  std::string root;
  std::size_t from_rules = 0;
};

const BaselineBenchFindings& baseline_bench_findings() {
  static const BaselineBenchFindings found = [] {
    BaselineBenchFindings out;
    const LintCorpus& c = lint_corpus();
    out.root = zandrel::bench::written_corpus_with_uvm("zandrel-lint-bench").root;
    const zandrel::lint::FileScope scope = lint_bench_scope();
    for (const auto& [file, unit] : c.files) {
      for (zandrel::lint::Finding& f : zandrel::lint::lint_file(*c.world, file, scope, unit).findings) {
        out.findings.emplace_back(unit, std::move(f));
        ++out.from_rules;
      }
      const auto facts = zandrel::facts::file_facts(*c.world, unit, file);
      for (const zandrel::facts::StatementBody& body : facts->bodies) {
        if (!body.statements) continue;
        for (const zandrel::stmt::StatementExtent& e : *body.statements) {
          zandrel::lint::Finding f;
          f.rule = "statement-check";
          f.span = facts->tokens.at(e.start).span;
          f.span.end = facts->tokens.at(e.end).span.end;
          out.findings.emplace_back(unit, std::move(f));
        }
      }
    }
    for (const auto& [unit, f] : out.findings)
      out.keys.push_back(zandrel::baseline::finding_key(*c.world, unit, f, out.root));
    if (out.findings.empty()) std::abort();
    return out;
  }();
  return found;
}

void BM_BaselineKeysOfCorpus(benchmark::State& state) {
  const LintCorpus& c = lint_corpus();
  const BaselineBenchFindings& found = baseline_bench_findings();
  for (auto _ : state) {
    for (const auto& [unit, finding] : found.findings)
      benchmark::DoNotOptimize(zandrel::baseline::finding_key(*c.world, unit, finding, found.root));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * found.findings.size()));
  state.counters["keys"] = static_cast<double>(found.findings.size());
  state.counters["from_rules"] = static_cast<double>(found.from_rules);
}

// A baseline of the corpus's keys in which every entry with an even index
// has moved lines, so half of the keys match only loosely.
zandrel::baseline::Baseline baseline_bench_table() {
  zandrel::baseline::BaselineFile file = zandrel::baseline::count_entries(baseline_bench_findings().keys, "bench");
  for (std::size_t i = 0; i < file.findings.size(); i += 2) file.findings[i].around = "0000000000000000";
  return zandrel::baseline::index_entries(file.findings);
}

void BM_BaselineApply(benchmark::State& state) {
  const BaselineBenchFindings& found = baseline_bench_findings();
  const zandrel::baseline::Baseline table = baseline_bench_table();
  for (auto _ : state) {
    state.PauseTiming();
    zandrel::baseline::Baseline fresh = table;
    state.ResumeTiming();
    benchmark::DoNotOptimize(zandrel::baseline::apply_baseline(fresh, found.keys));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * found.keys.size()));
}

void BM_BaselineApplyPublished(benchmark::State& state) {
  const BaselineBenchFindings& found = baseline_bench_findings();
  const zandrel::baseline::Baseline table = baseline_bench_table();
  for (auto _ : state) benchmark::DoNotOptimize(zandrel::baseline::apply_baseline_published(table, found.keys));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * found.keys.size()));
}

// Lint.json texts by path, counting reads.
class BenchConfigFiles final : public zandrel::disk_fs::FileAccess {
 public:
  std::map<std::string, std::string, std::less<>> texts;
  mutable std::atomic<std::size_t> reads{0};
  std::optional<std::string> read_text(std::string_view path) const override {
    ++reads;
    const auto it = texts.find(path);
    return it == texts.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool is_file(std::string_view path) const override { return texts.find(path) != texts.end(); }
};

void BM_DecideFileOfCorpus(benchmark::State& state) {
  const LintCorpus& c = lint_corpus();
  const std::string root = zandrel::bench::written_corpus_with_uvm("zandrel-lint-bench").root;
  const std::string outer(zandrel::paths::parent(root).value_or("/"));
  BenchConfigFiles files;
  files.texts[outer + "/.zandrel/lint.json"] = R"({"rulesets": ["wuxo"], "rules": {"line-length": {"max": 120}}})";
  files.texts[root + "/.zandrel/lint.json"] =
      R"({"overrides": [{"paths": ["rtl/**"], "rules": {"naming-prefix": "off"}, "reason": "vendor names"}],)"
      R"( "exclude": [{"path": "gen", "reason": "generated"}], "examples": ["tb/examples"]})";
  std::vector<std::string> paths;
  for (const auto& [file, unit] : c.files) {
    paths.push_back(zandrel::world::store_path(*c.world, file));
    if (auto folder = zandrel::paths::parent(paths.back()); folder && *folder != root)
      files.texts[std::string(*folder) + "/.zandrel/lint.json"] = R"({"rules": {"end-label": "error"}})";
  }
  auto store = zandrel::config::new_store(outer, zandrel::config::default_settings());
  std::size_t linted = 0;
  for (auto _ : state) {
    linted = 0;
    for (const std::string& path : paths)
      linted +=
          std::holds_alternative<zandrel::lint::Linted>(zandrel::config::decide_file(*store, files, path).decision);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
  state.counters["files"] = static_cast<double>(paths.size());
  state.counters["linted"] = static_cast<double>(linted);
  state.counters["config_reads"] = static_cast<double>(files.reads.load());
  state.counters["configs"] = static_cast<double>(zandrel::config::loaded_configs(*store).size());
}

BENCHMARK(BM_LintConfigParse);
BENCHMARK(BM_DecideFileOfCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineKeysOfCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineApply)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineApplyPublished)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LintCommentScanOfCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LintCommentRulesOfCorpus)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RuleOfCorpus)->DenseRange(0, static_cast<int>(std::size(kRuleBenchIds)))->Unit(benchmark::kMillisecond);

// Argument: threads (0: all).
BENCHMARK(BM_LintFactsOfCorpus)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LintRunOfCorpus)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
