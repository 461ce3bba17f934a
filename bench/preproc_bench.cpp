// The persistent macro table (building, the per-unit copy and define, diff and
// equality of large tables), the preprocessor's directive loop over a large
// file full of definitions and conditionals, and whole-corpus preprocessing of
// the synthetic project (includes and macro expansion) at two sizes, to show
// source megabytes and output tokens per second and linear growth.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "synthetic_project.h"

#include "syntax/macro_table.h"
#include "syntax/preproc/preproc.h"

namespace {

using namespace zandrel;

// The body is a parameter so that two calls with the same index give one name with different
// definitions: make_def(7) and make_def(7, "2") both define MACRO_7. The table benchmarks use this
// to replace an entry instead of adding one.
MacroDefPtr make_def(std::size_t i, std::string_view body = "1") {
  return std::make_shared<const MacroDef>(preproc::predefine("MACRO_" + std::to_string(i), body));
}

// Called before the timed loops, so formatting names and allocating definitions is not charged to
// the table operations.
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
    // The table is also destroyed at the end of each iteration, so the time covers freeing it as
    // well as the inserts.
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
  // For a table of 10,000 this is MACRO_10001, outside the existing MACRO_0 to MACRO_9999, so
  // inserting it adds a key and does not replace one.
  const auto extra = make_def(state.range(0) + 1);
  for (auto _ : state) {
    // Each iteration starts again from the unchanged base; otherwise the second pass would find
    // the new key already present and MACRO_3 already gone.
    MacroTable t = base;
    macro_table::insert(t, extra);
    // MACRO_7 is already in the table with body 1, so this is the replacing case. The definition
    // is made inside the loop, so its allocation is timed too, unlike that of the added key.
    macro_table::insert(t, make_def(7, "2"));
    benchmark::DoNotOptimize(macro_table::get(t, "MACRO_42"));
    macro_table::remove(t, "MACRO_3");
  }
}
BENCHMARK(BM_MacroTableCopyDefineLookup)->Arg(10000);

void BM_MacroTableDiffOneChange(benchmark::State& state) {
  const MacroTable base = make_table(make_defs(static_cast<std::size_t>(state.range(0))));
  MacroTable changed = base;
  // The tables now differ in one entry, MACRO_123, whose body is 2 instead of 1. The table size
  // must stay above 123, or this would add a name and not change one.
  macro_table::insert(changed, make_def(123, "2"));
  for (auto _ : state) {
    std::size_t calls = 0;
    macro_table::diff(&base, &changed, [&](const MacroDefPtr&, const MacroDefPtr&) {
      ++calls;
      return false;
    });
    // Using the count keeps the compiler from discarding the walk.
    benchmark::DoNotOptimize(calls);
  }
}
BENCHMARK(BM_MacroTableDiffOneChange)->Arg(10000);

// Equality of two tables built separately (no shared nodes): a full walk.
void BM_MacroTableEqUnshared(benchmark::State& state) {
  const auto defs = make_defs(static_cast<std::size_t>(state.range(0)));
  const MacroTable a = make_table(defs);
  MacroTable b;
  // The reverse order builds the second table by its own sequence of inserts. Both tables still
  // point to the same definition objects; what they do not share is the table structure.
  for (auto it = defs.rbegin(); it != defs.rend(); ++it) macro_table::insert(b, *it);
  for (auto _ : state) {
    // The memo is new in each iteration, so a comparison cannot draw on what an earlier one
    // recorded.
    macro_table::EqMemo memo;
    benchmark::DoNotOptimize(macro_table::eq(a, b, memo));
  }
}
BENCHMARK(BM_MacroTableEqUnshared)->Arg(10000);

// Serves one text for whatever path or id is asked for. An include directive would therefore
// resolve to the file itself, so texts given to this class must not contain one.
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
  // Must stay declared before the token list: members are initialised in declaration order, and
  // the constructor lexes the text through this pointer.
  preproc::SharedText text_;
  preproc::TokenList tokens_;
};

// In each block the first condition holds, because FEATURE_n has just been defined and DISABLE_ALL
// is not defined anywhere in the text. The module header is kept and the elsif and else branches
// are skipped, which exercises both paths of the directive loop.
std::string conditional_heavy_file(std::size_t blocks) {
  std::string t;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    // The space after the name makes the parenthesis part of the body, not an argument list. The
    // backslash continues the definition onto the comment line.
    t += "`define FEATURE_" + n + " (" + n + " + 1) \\\n  // width\n";
    t += "`ifdef (FEATURE_" + n + " && !DISABLE_ALL || FEATURE_" + std::to_string(i / 2) + ")\n";
    t += "module m" + n + " #(parameter W = 8'h FF) (input logic [W-1:0] a, output logic y);\n";
    t += "  assign y = ^a; // reduce\n";
    t += "`elsif OTHER\n  wire unused_" + n + ";\n`else\n  initial $display(\"off\");\n`endif\n";
    t += "`timescale 1ns/1ps\nendmodule\n";
    // Block 9 removes FEATURE_4, block 19 removes FEATURE_14, and so on, so one definition in ten
    // goes away again: 20,000 blocks leave 18,000 FEATURE macros at the end of the file.
    if (i % 10 == 9) t += "`undef FEATURE_" + std::to_string(i - 5) + "\n";
  }
  return t;
}

void BM_PreprocessConditionals(benchmark::State& state) {
  OneFile file(conditional_heavy_file(static_cast<std::size_t>(state.range(0))));
  const preproc::IncludeSettings settings;
  for (auto _ : state) {
    // An empty incoming table each time means that no definition from the previous iteration is
    // seen.
    preproc::Preprocessed p = preproc::preprocess(file, settings, 0, MacroTable{});
    benchmark::DoNotOptimize(p.tokens.data());
  }
  // Items are input tokens here, since much of the work is skipping branches whose tokens do not
  // reach the output.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(file.token_count()));
  state.counters["input_tokens"] = static_cast<double>(file.token_count());
}
BENCHMARK(BM_PreprocessConditionals)->Arg(20000)->Unit(benchmark::kMillisecond);

// A compact stand-in for the UVM macro header, with bodies of realistic shape
// (nested uses, strings, pasting, default arguments).
constexpr std::string_view kUvmMacros = R"(`ifndef UVM_MACROS_SVH
`define UVM_MACROS_SVH
`define uvm_file `__FILE__
`define uvm_line `__LINE__
`define uvm_info(ID, MSG, VERBOSITY) \
  begin \
    if (uvm_report_enabled(VERBOSITY, UVM_INFO, ID)) \
      uvm_report_info(ID, MSG, VERBOSITY, `uvm_file, `uvm_line, "", 1); \
  end
`define uvm_error(ID, MSG) \
  begin \
    if (uvm_report_enabled(UVM_NONE, UVM_ERROR, ID)) \
      uvm_report_error(ID, MSG, UVM_NONE, `uvm_file, `uvm_line, "", 1); \
  end
`define uvm_fatal(ID, MSG) \
  begin \
    if (uvm_report_enabled(UVM_NONE, UVM_FATAL, ID)) \
      uvm_report_fatal(ID, MSG, UVM_NONE, `uvm_file, `uvm_line, "", 1); \
  end
`define m_uvm_object_registry_internal(T, S) \
  typedef uvm_object_registry#(T, `"S`") type_id; \
  static function type_id get_type(); return type_id::get(); endfunction \
  virtual function string get_type_name(); return `"S`"; endfunction
`define uvm_object_utils(T) `m_uvm_object_registry_internal(T, T)
`define uvm_object_utils_begin(T) `uvm_object_utils(T) \
  function void __m_uvm_field_automation(uvm_object tmp_data__, int what__, string str__);
`define uvm_object_utils_end endfunction
`define uvm_component_utils(T) \
  typedef uvm_component_registry#(T, `"T`") type_id; \
  virtual function string get_type_name(); return `"T`"; endfunction
`define uvm_field_int(ARG, FLAG = UVM_DEFAULT) \
  m_uvm_field_int_``ARG(`"ARG`", ARG, FLAG, what__, tmp_data__);
`define uvm_field_queue_int(ARG, FLAG = UVM_DEFAULT) \
  m_uvm_field_qda_int(`"ARG`", ARG, FLAG, what__, tmp_data__);
`endif
)";

// The synthetic project held in memory with its token lists made up front
// (lexing is measured by the lexer benchmark); units are the .sv files.
class Corpus : public preproc::SourceProvider {
 public:
  // Generating and lexing happen here, outside the timed loop. The files are added before the
  // shared header is preprocessed, because that call looks up files through this same object.
  explicit Corpus(std::size_t min_lines) {
    bench::SyntheticOptions options;
    options.min_lines = min_lines;
    const bench::SyntheticProject project = bench::generate_project(options);
    for (const auto& f : project.files) {
      const FileId id = add("/proj/" + f.path, f.text);
      if (f.path.ends_with(".sv")) units.push_back(id);
    }
    add("/proj/uvm_macros.svh", std::string(kUvmMacros));
    settings.include_dirs = {"/proj"};
    settings.project_folder = "/proj";
    // Units of a build start from the table the units before them left: here
    // the shared macro header's definitions.
    incoming = preproc::preprocess(*this, settings, file_id("/proj/common/bench_common.svh"), {}).macro_table;
  }

  // Gives an unknown path the next free id, so an id is the index of its path and stays valid.
  // Asking alone creates no text: after three files, a new path gets id 3 while the text list
  // still has three entries.
  FileId file_id(std::string_view path) override {
    auto it = ids_.find(std::string(path));
    if (it != ids_.end()) return it->second;
    paths_.emplace_back(path);
    return ids_[std::string(path)] = static_cast<FileId>(paths_.size() - 1);
  }
  std::string path(FileId file) override { return file < paths_.size() ? paths_[file] : std::string(); }
  preproc::SharedText shared_text(FileId file) override { return file < texts_.size() ? texts_[file] : nullptr; }
  std::optional<preproc::TextAndTokens> text_and_tokens(FileId file) override {
    // Covers an id past the end of the list and also an empty slot, which arises when a path got
    // its id by lookup and a later add grew the lists past it.
    if (file >= texts_.size() || !texts_[file]) return std::nullopt;
    return preproc::TextAndTokens{texts_[file], tokens_[file]};
  }
  // Searches the map directly and not through file_id, so probing for a missing file does not
  // register its path. A file with empty text still exists, because the pointer is tested and not
  // the length.
  bool exists(std::string_view path) override {
    auto it = ids_.find(std::string(path));
    return it != ids_.end() && it->second < texts_.size() && texts_[it->second];
  }

  std::vector<FileId> units;
  preproc::IncludeSettings settings;
  MacroTable incoming;

 private:
  // Getting the id can lengthen the path list, so the other two lists are resized afterwards to
  // keep one index valid for all three. Adding a path again replaces its text and tokens under the
  // same id.
  FileId add(const std::string& path, std::string text) {
    const FileId id = file_id(path);
    texts_.resize(paths_.size());
    tokens_.resize(paths_.size());
    texts_[id] = std::make_shared<const std::string>(std::move(text));
    // Lexes the stored string, since the parameter has been moved from by now.
    tokens_[id] = std::make_shared<const std::vector<Token>>(lexer::lex(*texts_[id], id));
    return id;
  }

  std::vector<std::string> paths_;
  std::map<std::string, FileId> ids_;
  std::vector<preproc::SharedText> texts_;
  std::vector<preproc::TokenList> tokens_;
};

// Preprocesses every unit of the corpus once per iteration. Bytes are the
// texts of the files each unit read (a header counts once per unit that
// includes it); items are output tokens. Run at 100,000 and 200,000 lines:
// the time per iteration doubles with the corpus when the work is linear.
void BM_PreprocessCorpus(benchmark::State& state) {
  Corpus corpus(static_cast<std::size_t>(state.range(0)));
  std::int64_t bytes = 0;
  std::int64_t tokens = 0;
  std::int64_t uses = 0;
  std::int64_t problems = 0;
  for (auto _ : state) {
    // The totals describe one pass and are multiplied by the iteration count below, so they must
    // restart here.
    bytes = tokens = uses = problems = 0;
    for (FileId unit : corpus.units) {
      // Each unit gets the same incoming table and not the one left by the unit before it, so its
      // work does not depend on the order of units.
      preproc::Preprocessed p = preproc::preprocess(corpus, corpus.settings, unit, corpus.incoming);
      for (const auto& [file, text] : p.file_texts) bytes += static_cast<std::int64_t>(text->size());
      tokens += static_cast<std::int64_t>(p.tokens.size());
      uses += static_cast<std::int64_t>(p.macro_uses.size());
      problems += static_cast<std::int64_t>(p.problems.size());
      benchmark::DoNotOptimize(p.tokens.data());
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * tokens);
  // The size used for the growth fit is the requested minimum of lines, not the generated count.
  state.SetComplexityN(state.range(0));
  state.counters["units"] = static_cast<double>(corpus.units.size());
  state.counters["source_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["out_tokens"] = static_cast<double>(tokens);
  state.counters["macro_uses"] = static_cast<double>(uses);
  state.counters["problems"] = static_cast<double>(problems);
}
BENCHMARK(BM_PreprocessCorpus)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// Macro-heavy input: a file of nested, pasted and stringified uses, doubled.
void BM_PreprocessMacroUses(benchmark::State& state) {
  // The macro definitions are put in front of the uses, so no include is needed. The include guard
  // is undefined at the start of each iteration because the table is empty.
  std::string text(kUvmMacros);
  text += "`define CAT(a, b) a``b\n`define MAX(a, b) ((a) > (b) ? (a) : (b))\n";
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    const std::string n = std::to_string(i);
    // For i = 3 the inner use pastes v_3, and MAX then gives ((v_3) > (3) ? (v_3) : (3)), all
    // inside an argument of uvm_info, whose own body uses two more macros.
    text += "`uvm_info(\"ID" + n + "\", $sformatf(\"v=%0d\", `MAX(`CAT(v_, " + n + "), " + n + ")), UVM_LOW)\n";
    // The second argument is left out, so FLAG takes its default UVM_DEFAULT. For i = 3, ARG is
    // pasted into m_uvm_field_int_f3 and also turned into the string "f3".
    text += "`uvm_field_int(f" + n + ")\n";
  }
  OneFile file(text);
  const preproc::IncludeSettings settings;
  std::int64_t tokens = 0;
  for (auto _ : state) {
    preproc::Preprocessed p = preproc::preprocess(file, settings, 0, MacroTable{});
    // Assigned and not added up, since an iteration processes just one file.
    tokens = static_cast<std::int64_t>(p.tokens.size());
    benchmark::DoNotOptimize(p.tokens.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * tokens);
  state.SetComplexityN(state.range(0));
  state.counters["out_tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_PreprocessMacroUses)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
