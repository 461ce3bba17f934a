// A testbench folder of tests/fixtures copied to a temporary folder of its
// own, with a build file that compiles the real UVM 1.2 package before the
// testbench's files, loaded as the server loads a project. Places are found
// by text; answers are described as "file:line text"; a rename's edit is
// written to the copy, so that `load` builds the renamed code.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_NAV_UVM_FOLDER_H
#define ZANDREL_TESTS_ANALYSIS_IDE_NAV_UVM_FOLDER_H

#ifdef ZANDREL_CORPORA

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ide/diagnostics/diagnostics.h"
#include "analysis/ide/loaded_folder.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/world/world.h"
#include "project/fs_fixture.h"

namespace zandrel::nav::testing {

namespace fsys = std::filesystem;

inline std::string uvm_folder_read(const fsys::path& path) {
  std::stringstream ss;
  ss << std::ifstream(path, std::ios::binary).rdbuf();
  return ss.str();
}

inline void uvm_folder_write(const fsys::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct UvmFolder {
  zandrel::testing::TempDir dir;
  fsys::path root;
  world::World w;

  // Copies tests/fixtures/`fixture` to <tmp>/`name`/tb and writes a build
  // file that compiles UVM (unless `with_uvm` is false, for RTL), then
  // `sources` (paths below the copy's folder, "tb/..."), with tb on the
  // include path.
  void copy_and_load(const std::string& fixture, const std::string& name, const std::vector<std::string>& sources,
                     bool with_uvm = true) {
    root = fsys::canonical(dir.path()) / name;
    fsys::create_directories(root / ".zandrel");
    fsys::copy(fsys::path(ZANDREL_FIXTURES) / fixture, root / "tb");
    const std::string uvm = std::string(ZANDREL_CORPORA) + "/uvm-1.2/src";
    std::string build = with_uvm ? "+incdir+" + uvm + "\n" + uvm + "/uvm_pkg.sv\n+incdir+tb\n" : "+incdir+tb\n";
    for (const std::string& source : sources) build += source + "\n";
    uvm_folder_write(root / ".zandrel" / "default.build", build);
    load();
  }

  void load() { w = ide::testing::build_folder(root.string(), std::make_shared<vfs::Vfs>()); }

  std::string path(const std::string& name) const { return (root / "tb" / name).string(); }
  std::string text(const std::string& name) const { return uvm_folder_read(path(name)); }
  FileId file(const std::string& name) const { return *w.vfs->lookup(path(name)); }

  // The offset of `needle` in `name` (its `nth` occurrence), plus `delta`.
  std::uint32_t at(const std::string& name, std::string_view needle, std::uint32_t delta = 0, int nth = 0) const {
    const std::string t = text(name);
    std::size_t pos = t.find(needle);
    for (; nth > 0 && pos != std::string::npos; --nth) pos = t.find(needle, pos + 1);
    EXPECT_NE(pos, std::string::npos) << name << ": " << needle;
    return static_cast<std::uint32_t>(pos == std::string::npos ? 0 : pos) + delta;
  }

  // "file:line text" of a span or a location.
  std::string describe(const Span& s) const {
    const std::string p = w.vfs->path(s.file);
    const std::string t = uvm_folder_read(p);
    const auto line = 1 + std::count(t.begin(), t.begin() + s.start, '\n');
    return p.substr(p.rfind('/') + 1) + ":" + std::to_string(line) + " " + t.substr(s.start, s.end - s.start);
  }
  std::vector<std::string> describe(const std::vector<Span>& spans) const {
    std::vector<std::string> out;
    for (const Span& s : spans) out.push_back(describe(s));
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string describe(const std::vector<ide::Location>& ls) const {
    if (ls.empty()) return "none";
    const ide::Location& l = ls.front();
    const FileId f = *w.vfs->lookup(l.uri.substr(7));
    const auto start = ide::position_offset(w, f, l.range.start.line, l.range.start.character);
    const auto end = ide::position_offset(w, f, l.range.end.line, l.range.end.character);
    return describe(Span{f, *start, *end});
  }

  // "file:line message" of every problem of the project's files, UVM's
  // included.
  std::vector<std::string> problems() const {
    std::vector<std::string> out;
    for (FileId f : world::compiled_files(w)) {
      const std::string p = w.vfs->path(f);
      if (world::is_builtin_path(p)) continue;
      for (const Problem& problem : diagnostics::file_problems(w, f, true))
        out.push_back(describe(Span{f, problem.span.start, problem.span.start}) + problem.message);
    }
    return out;
  }

  // Replaces the first `written` of `name` by `replacement` on disk.
  void replace(const std::string& name, std::string_view written, std::string_view replacement) const {
    std::string t = text(name);
    const std::size_t pos = t.find(written);
    ASSERT_NE(pos, std::string::npos) << written;
    t.replace(pos, written.size(), replacement);
    uvm_folder_write(path(name), t);
  }

  // Renames what `needle` names and writes the edit; answers the edited
  // sites as "file:line old text".
  std::vector<std::string> rename_and_write(const std::string& name, std::string_view needle, std::uint32_t delta,
                                            const std::string& new_name) {
    const auto edit = rename(w, file(name), at(name, needle, delta), new_name);
    EXPECT_TRUE(edit.ok()) << (edit.ok() ? "" : edit.error());
    if (!edit.ok()) return {};
    std::vector<std::string> sites;
    for (const ide::TextDocumentEdit& doc : edit.value().document_changes) {
      const std::string p = doc.uri.substr(7);
      std::string t = uvm_folder_read(p);
      const span::LineIndex lines = span::line_index(t);
      std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
      for (const ide::TextEdit& e : doc.edits) {
        EXPECT_EQ(e.new_text, new_name);
        ranges.emplace_back(span::offset_at(lines, t, e.range.start.line, e.range.start.character),
                            span::offset_at(lines, t, e.range.end.line, e.range.end.character));
      }
      std::sort(ranges.rbegin(), ranges.rend());
      for (const auto& [start, end] : ranges) sites.push_back(describe(Span{*w.vfs->lookup(p), start, end}));
      for (const auto& [start, end] : ranges) t.replace(start, end - start, new_name);
      uvm_folder_write(p, t);
    }
    std::sort(sites.begin(), sites.end());
    return sites;
  }
};

}  // namespace zandrel::nav::testing

#endif  // ZANDREL_CORPORA

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_NAV_UVM_FOLDER_H
