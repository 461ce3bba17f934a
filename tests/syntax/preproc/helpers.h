// Helpers for the preprocessor tests: one unit preprocessed from in-memory
// files, and short views of its output.
#ifndef ZANDREL_TESTS_SYNTAX_PREPROC_HELPERS_H
#define ZANDREL_TESTS_SYNTAX_PREPROC_HELPERS_H

#include <initializer_list>
#include <string>
#include <vector>

#include "support/memory_source.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::preproc::test {

// Builds macro tables, preprocesses one unit held in memory and flattens the result into plain
// strings, so that a test can compare whole lists at once. A unit keeps its source between runs,
// so files added to it beforehand can be included by the text.
inline MacroTable table_of(std::initializer_list<const char*> names) {
  MacroTable t;
  for (const char* n : names) macro_table::insert(t, std::make_shared<const MacroDef>(predefine(n, std::nullopt)));
  return t;
}

struct Unit {
  zandrel::testing::MemorySource source;
  IncludeSettings settings;

  Preprocessed run(const std::string& text, MacroTable macros = {}) {
    // The fixed path makes /p the including folder: `include "inc.svh" finds a file added as
    // /p/inc.svh.
    const FileId file = source.add("/p/a.sv", text);
    return preprocess(source, settings, file, std::move(macros));
  }
};

inline std::vector<std::string> texts(const std::vector<lexer::Token>& tokens) {
  std::vector<std::string> out;
  // Spacing and token kind are lost here; `F(1) with body [a] gives "[", "1", "]".
  for (const auto& t : tokens) out.push_back(t.text.str());
  return out;
}

inline std::vector<std::string> texts(const Preprocessed& p) { return texts(p.tokens); }

// "CODE: message" of every problem.
inline std::vector<std::string> problems(const Preprocessed& p) {
  std::vector<std::string> out;
  // Problems keep their order, so comparisons with an expected list depend on it.
  for (const auto& pr : p.problems) out.push_back(std::string(pr.code) + ": " + pr.message);
  return out;
}

using Strings = std::vector<std::string>;

}  // namespace zandrel::preproc::test

#endif  // ZANDREL_TESTS_SYNTAX_PREPROC_HELPERS_H
