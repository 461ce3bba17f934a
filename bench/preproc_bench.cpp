// The persistent macro table (building, the per-unit copy and define, diff and
// equality of large tables) and the preprocessor's directive loop over a large
// file full of definitions and conditionals.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "syntax/macro_table.h"
#include "syntax/preproc.h"

namespace {

using namespace zandrel;

MacroDefPtr make_def(std::size_t i, std::string_view body = "1") {
  return std::make_shared<const MacroDef>(preproc::predefine("MACRO_" + std::to_string(i), body));
}

std::vector<MacroDefPtr> make_defs(std::size_t n) {
  std::vector<MacroDefPtr> defs;
  for (std::size_t i = 0; i < n; ++i) defs.push_back(make_def(i));
  return defs;
}

MacroTable make_table(const std::vector<MacroDefPtr>& defs) {
  MacroTable t;
  for (const auto& d : defs) macro_table::insert(t, d);
  return t;
}

void BM_MacroTableBuild(benchmark::State& state) {
  const auto defs = make_defs(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    MacroTable t = make_table(defs);
    benchmark::DoNotOptimize(t.root.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MacroTableBuild)->Arg(1000)->Arg(10000);

// What each unit of a build does: copy the incoming table, define a few
// macros, look a few up.
void BM_MacroTableCopyDefineLookup(benchmark::State& state) {
  const auto defs = make_defs(static_cast<std::size_t>(state.range(0)));
  const MacroTable base = make_table(defs);
  const auto extra = make_def(state.range(0) + 1);
  for (auto _ : state) {
    MacroTable t = base;
    macro_table::insert(t, extra);
    macro_table::insert(t, make_def(7, "2"));
    benchmark::DoNotOptimize(macro_table::get(t, "MACRO_42"));
    macro_table::remove(t, "MACRO_3");
  }
}
BENCHMARK(BM_MacroTableCopyDefineLookup)->Arg(10000);

void BM_MacroTableDiffOneChange(benchmark::State& state) {
  const MacroTable base = make_table(make_defs(static_cast<std::size_t>(state.range(0))));
  MacroTable changed = base;
  macro_table::insert(changed, make_def(123, "2"));
  for (auto _ : state) {
    std::size_t calls = 0;
    macro_table::diff(&base, &changed, [&](const MacroDefPtr&, const MacroDefPtr&) {
      ++calls;
      return false;
    });
    benchmark::DoNotOptimize(calls);
  }
}
BENCHMARK(BM_MacroTableDiffOneChange)->Arg(10000);

// Equality of two tables built separately (no shared nodes): a full walk.
void BM_MacroTableEqUnshared(benchmark::State& state) {
  const auto defs = make_defs(static_cast<std::size_t>(state.range(0)));
  const MacroTable a = make_table(defs);
  MacroTable b;
  for (auto it = defs.rbegin(); it != defs.rend(); ++it) macro_table::insert(b, *it);
  for (auto _ : state) {
    macro_table::EqMemo memo;
    benchmark::DoNotOptimize(macro_table::eq(a, b, memo));
  }
}
BENCHMARK(BM_MacroTableEqUnshared)->Arg(10000);

class OneFile : public preproc::SourceProvider {
 public:
  explicit OneFile(std::string text)
      : text_(std::make_shared<const std::string>(std::move(text))),
        tokens_(std::make_shared<const std::vector<Token>>(lexer::lex(*text_, 0))) {}
  FileId file_id(std::string_view) override { return 0; }
  std::string path(FileId) override { return "/bench/big.sv"; }
  preproc::SharedText shared_text(FileId) override { return text_; }
  std::optional<preproc::TextAndTokens> text_and_tokens(FileId) override {
    return preproc::TextAndTokens{text_, tokens_};
  }
  bool exists(std::string_view) override { return true; }
  std::size_t token_count() const { return tokens_->size(); }

 private:
  preproc::SharedText text_;
  preproc::TokenList tokens_;
};

std::string conditional_heavy_file(std::size_t blocks) {
  std::string t;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    t += "`define FEATURE_" + n + " (" + n + " + 1) \\\n  // width\n";
    t += "`ifdef (FEATURE_" + n + " && !DISABLE_ALL || FEATURE_" + std::to_string(i / 2) + ")\n";
    t += "module m" + n + " #(parameter W = 8'h FF) (input logic [W-1:0] a, output logic y);\n";
    t += "  assign y = ^a; // reduce\n";
    t += "`elsif OTHER\n  wire unused_" + n + ";\n`else\n  initial $display(\"off\");\n`endif\n";
    t += "`timescale 1ns/1ps\nendmodule\n";
    if (i % 10 == 9) t += "`undef FEATURE_" + std::to_string(i - 5) + "\n";
  }
  return t;
}

void BM_PreprocessConditionals(benchmark::State& state) {
  OneFile file(conditional_heavy_file(static_cast<std::size_t>(state.range(0))));
  const preproc::IncludeSettings settings;
  for (auto _ : state) {
    preproc::Preprocessed p = preproc::preprocess(file, settings, 0, MacroTable{});
    benchmark::DoNotOptimize(p.tokens.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(file.token_count()));
  state.counters["input_tokens"] = static_cast<double>(file.token_count());
}
BENCHMARK(BM_PreprocessConditionals)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
