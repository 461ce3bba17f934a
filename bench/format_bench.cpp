// Formatter throughput over the synthetic project: formatting each file as it
// is generated, formatting a copy whose indentation was flattened (every line
// re-indented), the edits alone (scan, marks and engine) and the verification
// pass alone. The counters report how many
// files were refused and how many are not idempotent (formatting the
// formatted text changes it again).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "synthetic_project.h"
#include "syntax/format/format.h"

namespace {

using zandrel::bench::SyntheticProject;
namespace format = zandrel::format;

const SyntheticProject& project() {
  static const SyntheticProject p = zandrel::bench::generate_project();
  return p;
}

// Each file with every line's leading white space removed.
const std::vector<std::string>& flattened() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (const auto& f : project().files) {
      std::string t;
      t.reserve(f.text.size());
      bool line_start = true;
      for (char c : f.text) {
        if (line_start && (c == ' ' || c == '\t')) continue;
        line_start = c == '\n';
        t += c;
      }
      out.push_back(std::move(t));
    }
    return out;
  }();
  return files;
}

struct Survey {
  std::size_t refused = 0;
  std::size_t changed = 0;
  std::size_t not_idempotent = 0;
};

// Formats every text and then its result again; names the files whose second
// pass still changes something, once, on standard error.
Survey survey(const std::vector<const std::string*>& texts, const format::FormatOptions& o, const char* label) {
  Survey s;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = *texts[i];
    auto edits = format::format_text(text, o);
    if (!edits) {
      ++s.refused;
      std::fprintf(stderr, "%s: refused %s\n", label, project().files[i].path.c_str());
      continue;
    }
    if (edits->empty()) continue;
    ++s.changed;
    std::string once = format::apply_edits(text, *edits);
    auto again = format::format_text(once, o);
    if (!again || !again->empty()) {
      ++s.not_idempotent;
      std::fprintf(stderr, "%s: not idempotent %s\n", label, project().files[i].path.c_str());
    }
  }
  return s;
}

void run(benchmark::State& state, const std::vector<const std::string*>& texts, const char* label) {
  format::FormatOptions o;
  o.max_blank_lines = 2;
  std::size_t bytes = 0;
  for (const auto* t : texts) bytes += t->size();
  for (auto _ : state) {
    for (const auto* t : texts) {
      auto edits = format::format_text(*t, o);
      benchmark::DoNotOptimize(edits);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  Survey s = survey(texts, o, label);
  state.counters["files"] = static_cast<double>(texts.size());
  state.counters["changed"] = static_cast<double>(s.changed);
  state.counters["refused"] = static_cast<double>(s.refused);
  state.counters["not_idempotent"] = static_cast<double>(s.not_idempotent);
}

void BM_FormatCorpus(benchmark::State& state) {
  std::vector<const std::string*> texts;
  for (const auto& f : project().files) texts.push_back(&f.text);
  run(state, texts, "corpus");
}
BENCHMARK(BM_FormatCorpus)->Unit(benchmark::kMillisecond);

void BM_FormatFlattenedCorpus(benchmark::State& state) {
  std::vector<const std::string*> texts;
  for (const auto& t : flattened()) texts.push_back(&t);
  run(state, texts, "flattened");
}
BENCHMARK(BM_FormatFlattenedCorpus)->Unit(benchmark::kMillisecond);

void BM_LineEditsCorpus(benchmark::State& state) {
  format::FormatOptions o;
  std::size_t bytes = 0;
  for (const auto& t : flattened()) bytes += t.size();
  for (auto _ : state) {
    for (const auto& t : flattened()) benchmark::DoNotOptimize(format::line_edits(t, o));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_LineEditsCorpus)->Unit(benchmark::kMillisecond);

void BM_VerifyCorpus(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const auto& f : project().files) bytes += f.text.size();
  for (auto _ : state) {
    for (const auto& f : project().files) benchmark::DoNotOptimize(format::verify(f.text, f.text, false));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_VerifyCorpus)->Unit(benchmark::kMillisecond);

}  // namespace
