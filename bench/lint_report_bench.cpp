// The lint reports of a run with 200,000 findings, per format (text, JSON,
// SARIF): the time to write the report and the memory it takes. Each run
// happens in a child process that makes the findings, notes its resident
// size, writes the report through the command's last step (`finish_run`,
// output to /dev/null) and ends; the parent reads the child's peak resident
// size, so one format's memory never hides another's.
//
// Counters: write_s (the report's wall time), peak_MB (the child's peak
// resident size), findings_MB (its resident size once the findings were
// made) and report_MB (the difference: what writing the report added).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "analysis/lint/rules/rules.h"
#include "server/lint_cmd/lint_cmd.h"
#include "server/lint_cmd/lint_out/lint_out.h"

namespace {

using namespace zandrel;

constexpr std::size_t kReportFindings = 200000;

// Findings as a large testbench's run gives them: a few hundred files, each
// with findings of several rules, some with related locations, some waived
// or in the baseline.
lint_cmd::RunOutcome report_outcome(std::size_t count) {
  lint_cmd::RunOutcome outcome;
  outcome.root = "/proj/soc_tb";
  const std::span<const rules::RuleMeta> rules = rules::registry_meta();
  outcome.findings.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t file = i / 500;
    const rules::RuleMeta& rule = rules[(i * 7) % rules.size()];
    lint_out::ReportFinding f;
    f.report_path = fmt::format("tb/agents/agent_{}/agent_{}_driver.svh", file % 40, file);
    f.display_path = outcome.root + "/" + f.report_path;
    f.message = fmt::format("{} (seen at item {} of the driver's request queue)", rule.summary, i % 97);
    f.rule = rule.id;
    const auto line = static_cast<std::uint32_t>(10 + (i % 500) * 3);
    f.range = ide::Range{{line, 4}, {line, 40}};
    f.fingerprint = fmt::format("{:016x}:{}", i * 0x9e3779b97f4a7c15ull, 1 + i % 3);
    f.context_fingerprint = fmt::format("{:016x}", i * 0xc2b2ae3d27d4eb4full);
    f.contexts.push_back(boost::json::object{{"before", 0}, {"invocation", 0}, {"nth", 1}, {"root", "tb/tb_top.sv"}});
    if (i % 10 == 0)
      f.related.push_back({f.report_path, ide::Range{{line + 1, 2}, {line + 1, 9}}, "declared here", false});
    if (i % 50 == 0) f.suppression = lint_out::SuppressionState::in_source("LNG-10 waived: replayed from a seed");
    if (i % 50 == 1) f.suppression = lint_out::SuppressionState::baseline();
    f.level = static_cast<lint::LintLevel>(1 + i % 4);
    outcome.findings.push_back(std::move(f));
  }
  for (std::size_t file = 0; file * 500 < count; ++file)
    outcome.linted.push_back(fmt::format("tb/agents/agent_{}/agent_{}_driver.svh", file % 40, file));
  outcome.owned = outcome.linted.size();
  return outcome;
}

// The resident size of this process, in bytes.
double resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

struct ReportRun {
  bool ok = false;
  double write_s = 0;
  double findings_bytes = 0;
  double peak_bytes = 0;
};

ReportRun run_report(const std::string& format) {
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::close(channel[0]);
    double sent[2] = {-1, 0};
    {
      const lint_cmd::RunOutcome outcome = report_outcome(kReportFindings);
      sent[1] = resident_bytes();
      lint_cmd::LintOptions options;
      options.format = format;
      options.output = "/dev/null";
      options.fail_on = lint_cmd::kFailNever;
      std::FILE* quiet = std::fopen("/dev/null", "w");
      const auto start = std::chrono::steady_clock::now();
      const int code = lint_cmd::finish_run(options, outcome, check::Console{quiet, quiet});
      if (code == 0) sent[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const bool written = ::write(channel[1], sent, sizeof sent) == static_cast<ssize_t>(sizeof sent);
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  double got[2] = {-1, 0};
  const bool read = ::read(channel[0], got, sizeof got) == static_cast<ssize_t>(sizeof got);
  ::close(channel[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !read || got[0] < 0) return {};
  ReportRun r;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  r.write_s = got[0];
  r.findings_bytes = got[1];
  r.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  return r;
}

void BM_LintReport(benchmark::State& state, const std::string& format) {
  ReportRun last;
  for (auto _ : state) {
    last = run_report(format);
    if (!last.ok) {
      state.SkipWithError("the report child failed");
      return;
    }
    state.SetIterationTime(last.write_s);
  }
  constexpr double kMB = 1024.0 * 1024.0;
  state.counters["write_s"] = last.write_s;
  state.counters["peak_MB"] = last.peak_bytes / kMB;
  state.counters["findings_MB"] = last.findings_bytes / kMB;
  state.counters["report_MB"] = (last.peak_bytes - last.findings_bytes) / kMB;
}

BENCHMARK_CAPTURE(BM_LintReport, text, std::string("text"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LintReport, json, std::string("json"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LintReport, sarif, std::string("sarif"))->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
