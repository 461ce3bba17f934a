// A scoreboard package for the navigation and completion tests
// (tests/fixtures/scoreboard): a package that includes its class files, a
// parameterised component base, an item class, a scoreboard holding items in
// a queue, associative, dynamic and fixed arrays, nested `foreach` loops over
// a 2-D array and over the items' payload arrays, a check method whose
// argument is named like its class, and a monitor with a property named so.
// The texts are read from disk into an in-memory store; a rename's edit can
// be applied to them and the package built again.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_NAV_SCOREBOARD_FIXTURE_H
#define ZANDREL_TESTS_ANALYSIS_IDE_NAV_SCOREBOARD_FIXTURE_H

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/nav/apply_edit.h"
#include "syntax/span.h"

namespace zandrel::scoreboard_testing {

// The fixture's files in build order: the headers (no unit of their own),
// then the package and the top module.
inline const std::vector<std::pair<std::string, bool>>& scoreboard_files() {
  static const std::vector<std::pair<std::string, bool>> files = {
      {"sb_base.svh", false}, {"sb_item.svh", false}, {"sb_scoreboard.svh", false},
      {"sb_monitor.svh", false}, {"sb_pkg.sv", true}, {"sb_top.sv", true}};
  return files;
}

// Path under /ws -> text.
using Texts = std::map<std::string, std::string>;

inline Texts scoreboard_texts() {
  Texts out;
  for (const auto& [name, compiled] : scoreboard_files()) {
    std::ifstream in(std::string(ZANDREL_FIXTURES) + "/scoreboard/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out["/ws/" + name] = ss.str();
  }
  return out;
}

using PlacedSpan = std::tuple<std::string, std::uint32_t, std::uint32_t>;  // path, start, end

struct ScoreboardProject {
  Texts texts = scoreboard_texts();
  diagnostics::testing::Fixture f;
  world::World w = build();

  world::World build() {
    std::vector<diagnostics::testing::Source> sources;
    for (const auto& [name, compiled] : scoreboard_files())
      sources.push_back({"/ws/" + name, texts.at("/ws/" + name), 0, compiled});
    return f.build(sources);
  }

  FileId file(std::string_view name) { return f.file("/ws/" + std::string(name)); }

  // The offset `delta` bytes into the first occurrence of `needle` in the
  // file `name` (under /ws), searched from the first occurrence of `after`.
  std::uint32_t at(std::string_view name, std::string_view needle, std::uint32_t delta = 0,
                   std::string_view after = {}) {
    const std::string& text = texts.at("/ws/" + std::string(name));
    const std::size_t from = after.empty() ? 0 : text.find(after);
    EXPECT_NE(from, std::string::npos) << after;
    const std::size_t found = text.find(needle, from == std::string::npos ? 0 : from);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found) + delta;
  }

  // "<file name>:<line from 1>:<column from 1> <text>" of each span.
  std::vector<std::string> describe(const std::vector<Span>& spans) {
    std::vector<std::string> out;
    for (const Span& s : spans) {
      const std::string path = w.vfs->path(s.file);
      const std::string& text = *world::source_file(w, s.file)->text;
      const auto line = 1 + std::count(text.begin(), text.begin() + s.start, '\n');
      const std::size_t line_start = text.rfind('\n', s.start == 0 ? 0 : s.start - 1);
      const std::size_t column = s.start - (line_start == std::string::npos || s.start == 0 ? 0 : line_start + 1) + 1;
      out.push_back(path.substr(path.rfind('/') + 1) + ":" + std::to_string(line) + ":" + std::to_string(column) +
                    " " + text.substr(s.start, s.end - s.start));
    }
    return out;
  }

  // Every problem of the fixture's files, "name: message".
  std::vector<std::string> problems() {
    std::vector<std::string> out;
    for (const auto& [name, compiled] : scoreboard_files())
      for (const Problem& p : diagnostics::file_problems(w, file(name), true)) out.push_back(name + ": " + p.message);
    return out;
  }

  // Applies the edit to the texts and builds the project again; answers the
  // spans the new texts occupy, sorted.
  std::vector<PlacedSpan> apply_and_rebuild(const ide::WorkspaceEdit& edit) {
    std::vector<PlacedSpan> placed;
    for (const ide::TextDocumentEdit& doc : edit.document_changes) {
      EXPECT_TRUE(doc.uri.starts_with("file://")) << doc.uri;
      const std::string path = doc.uri.substr(7);
      std::string& text = texts.at(path);
      nav::testing::AppliedText applied = nav::testing::apply_text_edits(text, doc.edits);
      for (const auto& [start, end] : applied.placed) placed.emplace_back(path, start, end);
      text = std::move(applied.text);
    }
    std::sort(placed.begin(), placed.end());
    f = diagnostics::testing::Fixture{};
    w = build();
    return placed;
  }

  std::vector<PlacedSpan> placed(const std::vector<Span>& spans) {
    std::vector<PlacedSpan> out;
    for (const Span& s : spans) out.emplace_back(w.vfs->path(s.file), s.start, s.end);
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace zandrel::scoreboard_testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_NAV_SCOREBOARD_FIXTURE_H
