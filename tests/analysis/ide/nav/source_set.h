// A project of in-memory sources for navigation cases that edit them: the
// sources by path, built into `w`; a rename applied to the sources and
// built again; the problems of every source.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_NAV_SOURCE_SET_H
#define ZANDREL_TESTS_ANALYSIS_IDE_NAV_SOURCE_SET_H

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/diagnostics/fixture.h"
#include "analysis/ide/nav/apply_edit.h"
#include "analysis/ide/nav/fixture.h"
#include "analysis/ide/nav/nav.h"

namespace zandrel::nav::testing {

struct SourceSet {
  std::map<std::string, std::string> sources;
  diagnostics::testing::Fixture f;
  world::World w;

  void load() {
    f = diagnostics::testing::Fixture{};
    std::vector<diagnostics::testing::Source> list;
    for (const auto& [path, text] : sources) list.push_back({path, text});
    w = f.build(list);
  }

  // Appends `code` before the `endpackage` of `path`.
  void add(const std::string& path, const std::string& code) {
    std::string& t = sources[path];
    t.insert(t.rfind("endpackage"), code);
  }

  std::uint32_t at(const std::string& path, std::string_view needle, std::uint32_t delta = 0) {
    const std::size_t found = sources[path].find(needle);
    EXPECT_NE(found, std::string::npos) << needle;
    return static_cast<std::uint32_t>(found == std::string::npos ? 0 : found) + delta;
  }

  // "file:line text" of each location, sorted.
  std::vector<std::string> lines_of(const std::vector<ide::Location>& found) {
    std::vector<std::string> out;
    for (const ide::Location& l : found) {
      const FileId file = f.file(l.uri.substr(7));
      const auto start = ide::position_offset(w, file, l.range.start.line, l.range.start.character);
      const auto end = ide::position_offset(w, file, l.range.end.line, l.range.end.character);
      out.push_back(describe_spans(w, {Span{file, *start, *end}}).front());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Renames, applies the edit to the sources and builds them again; answers
  // the edited sites ("file:line old text"), or the refusal.
  std::vector<std::string> rename_applied(const std::string& path, std::string_view needle, std::uint32_t delta,
                                          const std::string& new_name) {
    const Result<ide::WorkspaceEdit> edit = rename(w, f.file(path), at(path, needle, delta), new_name);
    if (!edit.ok()) return {"refused: " + edit.error()};
    std::vector<Span> edited;
    for (const ide::TextDocumentEdit& doc : edit.value().document_changes) {
      const std::string p = doc.uri.substr(7);
      const FileId file = f.file(p);
      for (const ide::TextEdit& e : doc.edits) {
        EXPECT_EQ(e.new_text, new_name);
        const auto start = ide::position_offset(w, file, e.range.start.line, e.range.start.character);
        const auto end = ide::position_offset(w, file, e.range.end.line, e.range.end.character);
        edited.push_back(Span{file, *start, *end});
      }
      sources[p] = apply_text_edits(sources[p], doc.edits).text;
    }
    std::vector<std::string> out = describe_spans(w, edited);
    std::sort(out.begin(), out.end());
    load();
    return out;
  }

  // "path: message" of every problem of every source.
  std::vector<std::string> problems() {
    std::vector<std::string> out;
    for (const auto& [path, text] : sources)
      for (const Problem& p : diagnostics::file_problems(w, f.file(path), true)) out.push_back(path + ": " + p.message);
    return out;
  }
};

}  // namespace zandrel::nav::testing

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_NAV_SOURCE_SET_H
