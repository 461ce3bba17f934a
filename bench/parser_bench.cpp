// Parser throughput over the synthetic project (tokens and source bytes per
// second) and the memory held by the resulting trees (bytes per source line).
// Each file is parsed as its own unit from its lexer tokens. The front-end
// benchmark runs the preprocessor and the parser over every compilation unit
// as a build does.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "synthetic_project.h"
#include "syntax/ast.h"
#include "syntax/lexer.h"
#include "syntax/parser/parser.h"
#include "syntax/preproc/preproc.h"

// Live heap bytes of this program, for the memory figure: every allocation
// through operator new is counted with its usable size.
namespace {
std::atomic<std::int64_t> g_live_bytes{0};
}

void* operator new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  g_live_bytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using zandrel::bench::SyntheticProject;

struct Corpus {
  SyntheticProject project;
  std::vector<std::vector<zandrel::lexer::Token>> tokens;  // one list per file
  std::size_t token_count = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    zandrel::bench::SyntheticOptions options;
    options.min_lines = 100000;
    out.project = zandrel::bench::generate_project(options);
    for (std::size_t i = 0; i < out.project.files.size(); ++i) {
      out.tokens.push_back(zandrel::lexer::lex(out.project.files[i].text, static_cast<zandrel::FileId>(i)));
      out.token_count += out.tokens.back().size();
    }
    return out;
  }();
  return c;
}

void BM_ParseProject(benchmark::State& state) {
  const Corpus& c = corpus();
  std::size_t references = 0;
  for (auto _ : state) {
    references = 0;
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      const auto ast = zandrel::parser::parse_unit(c.tokens[i], static_cast<zandrel::FileId>(i));
      references += ast.references.size();
      benchmark::DoNotOptimize(ast.items.data());
    }
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.project.byte_count()));
  state.counters["tokens_per_s"] =
      benchmark::Counter(iterations * static_cast<double>(c.token_count), benchmark::Counter::kIsRate);
  state.counters["tokens"] = static_cast<double>(c.token_count);
  state.counters["lines"] = static_cast<double>(c.project.line_count());
  state.counters["references"] = static_cast<double>(references);
}
BENCHMARK(BM_ParseProject)->Unit(benchmark::kMillisecond);

// The heap held by the trees of the whole project while they are alive.
void BM_TreeMemory(benchmark::State& state) {
  const Corpus& c = corpus();
  double bytes = 0;
  std::size_t items = 0;
  std::size_t references = 0;
  for (auto _ : state) {
    const std::int64_t before = g_live_bytes.load();
    std::vector<zandrel::ast::Ast> trees;
    trees.reserve(c.tokens.size());
    for (std::size_t i = 0; i < c.tokens.size(); ++i)
      trees.push_back(zandrel::parser::parse_unit(c.tokens[i], static_cast<zandrel::FileId>(i)));
    bytes = static_cast<double>(g_live_bytes.load() - before);
    items = 0;
    references = 0;
    for (const auto& t : trees) {
      items += t.items.size();
      references += t.references.size();
    }
    benchmark::DoNotOptimize(trees.data());
  }
  state.counters["bytes_per_line"] = bytes / static_cast<double>(c.project.line_count());
  state.counters["tree_MiB"] = bytes / (1024.0 * 1024.0);
  state.counters["items"] = static_cast<double>(items);
  state.counters["references"] = static_cast<double>(references);
  state.counters["sizeof_Item"] = sizeof(zandrel::ast::Item);
  state.counters["sizeof_ReferencePath"] = sizeof(zandrel::ast::ReferencePath);
  state.counters["sizeof_Segment"] = sizeof(zandrel::ast::Segment);
}
BENCHMARK(BM_TreeMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------------------
// Front end: preprocess + parse

// The project in memory with its token lists made up front (lexing is
// measured by the lexer benchmark); the units are the .sv files, and they
// start from the table of the shared macro header, as in a build.
class FrontEndCorpus : public zandrel::preproc::SourceProvider {
 public:
  explicit FrontEndCorpus(std::size_t min_lines) {
    zandrel::bench::SyntheticOptions options;
    options.min_lines = min_lines;
    const auto project = zandrel::bench::generate_project(options);
    lines = project.line_count();
    for (const auto& f : project.files) {
      const zandrel::FileId id = add("/proj/" + f.path, f.text);
      if (f.path.ends_with(".sv")) units.push_back(id);
    }
    // The UVM macro subset that the tests use, found beside this source.
    const auto macros = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "uvm" /
                        "uvm_macros.svh";
    std::ifstream in(macros, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    add("/proj/uvm_macros.svh", text.str());
    settings.include_dirs = {"/proj"};
    settings.project_folder = "/proj";
    incoming = zandrel::preproc::preprocess(*this, settings, file_id("/proj/common/bench_common.svh"), {}).macro_table;
  }

  zandrel::FileId file_id(std::string_view path) override {
    auto it = ids_.find(std::string(path));
    if (it != ids_.end()) return it->second;
    paths_.emplace_back(path);
    return ids_[std::string(path)] = static_cast<zandrel::FileId>(paths_.size() - 1);
  }
  std::string path(zandrel::FileId file) override { return file < paths_.size() ? paths_[file] : std::string(); }
  zandrel::preproc::SharedText shared_text(zandrel::FileId file) override {
    return file < texts_.size() ? texts_[file] : nullptr;
  }
  std::optional<zandrel::preproc::TextAndTokens> text_and_tokens(zandrel::FileId file) override {
    if (file >= texts_.size() || !texts_[file]) return std::nullopt;
    return zandrel::preproc::TextAndTokens{texts_[file], tokens_[file]};
  }
  bool exists(std::string_view path) override {
    auto it = ids_.find(std::string(path));
    return it != ids_.end() && it->second < texts_.size() && texts_[it->second];
  }

  std::vector<zandrel::FileId> units;
  zandrel::preproc::IncludeSettings settings;
  zandrel::MacroTable incoming;
  std::size_t lines = 0;

 private:
  zandrel::FileId add(const std::string& path, std::string text) {
    const zandrel::FileId id = file_id(path);
    texts_.resize(paths_.size());
    tokens_.resize(paths_.size());
    texts_[id] = std::make_shared<const std::string>(std::move(text));
    tokens_[id] = std::make_shared<const std::vector<zandrel::lexer::Token>>(zandrel::lexer::lex(*texts_[id], id));
    return id;
  }

  std::vector<std::string> paths_;
  std::map<std::string, zandrel::FileId> ids_;
  std::vector<zandrel::preproc::SharedText> texts_;
  std::vector<zandrel::preproc::TokenList> tokens_;
};

// Every unit preprocessed and parsed once per iteration. Bytes are the texts
// each unit read (a header counts once per unit that includes it); items are
// the preprocessed tokens the parser consumed. Problems of either stage are
// counted: the corpus is expected to have none.
void BM_FrontEnd(benchmark::State& state) {
  FrontEndCorpus corpus(static_cast<std::size_t>(state.range(0)));
  std::int64_t bytes = 0;
  std::int64_t tokens = 0;
  std::int64_t problems = 0;
  std::int64_t checks = 0;
  for (auto _ : state) {
    bytes = tokens = problems = checks = 0;
    for (zandrel::FileId unit : corpus.units) {
      auto pre = zandrel::preproc::preprocess(corpus, corpus.settings, unit, corpus.incoming);
      const auto ast = zandrel::parser::parse_unit(pre.tokens, unit);
      for (const auto& [file, text] : pre.file_texts) bytes += static_cast<std::int64_t>(text->size());
      tokens += static_cast<std::int64_t>(pre.tokens.size());
      problems += static_cast<std::int64_t>(pre.problems.size() + ast.problems.size());
      checks += static_cast<std::int64_t>(ast.checks.size());
      benchmark::DoNotOptimize(ast.items.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * tokens);
  state.SetComplexityN(state.range(0));
  state.counters["units"] = static_cast<double>(corpus.units.size());
  state.counters["lines"] = static_cast<double>(corpus.lines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(corpus.lines),
                         benchmark::Counter::kIsRate);
  state.counters["source_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["problems"] = static_cast<double>(problems);
  state.counters["check_rows"] = static_cast<double>(checks);
}
BENCHMARK(BM_FrontEnd)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
