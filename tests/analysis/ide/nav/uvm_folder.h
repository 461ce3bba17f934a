// A testbench folder of tests/fixtures copied to a temporary folder, with a
// build file that compiles the real UVM 1.2 package before the testbench's
// files, loaded as the server loads a project. Places are found by text;
// answers are described as "file:line text"; a rename's edit is written to
// the copy, so that `load` builds the renamed code.
//
// Loading UVM takes about a second, so the cases that only read share one
// loaded copy per test program (`share`); a case that writes asks for a copy
// of its own first (`own_copy`), and the helpers that write refuse the
// shared copy.
#ifndef ZANDREL_TESTS_ANALYSIS_IDE_NAV_UVM_FOLDER_H
#define ZANDREL_TESTS_ANALYSIS_IDE_NAV_UVM_FOLDER_H

#ifdef ZANDREL_CORPORA

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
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

// A copy loaded once and read by every case that shares it; nobody writes
// into `root`.
struct UvmFolderShared {
  std::string key;  // the arguments it was made with
  zandrel::testing::TempDir dir;
  fsys::path root;
  world::World w;
};

// The shared copy: one at a time, the one last asked for. Cases of a suite
// run one after another, so a suite loads its copy once per program however
// many suites the program runs; a case of other arguments replaces it.
inline std::shared_ptr<const UvmFolderShared>& uvm_folder_shared() {
  static std::shared_ptr<const UvmFolderShared> last;
  return last;
}

// Lets the shared copy go once the cases have run, before the program's
// statics are destroyed.
struct UvmFolderRelease : ::testing::Environment {
  void TearDown() override { uvm_folder_shared().reset(); }
};
inline ::testing::Environment* const uvm_folder_release = ::testing::AddGlobalTestEnvironment(new UvmFolderRelease);

// Whether `path` lies in the shared copy.
inline bool uvm_folder_in_shared(const fsys::path& path) {
  const auto& shared = uvm_folder_shared();
  if (!shared) return false;
  const fsys::path rel = path.lexically_normal().lexically_relative(shared->root);
  return !rel.empty() && *rel.begin() != "..";
}

// Writes `text` to `path`; fails the case instead when `path` is in the
// shared copy.
inline void uvm_folder_write(const fsys::path& path, const std::string& text) {
  if (uvm_folder_in_shared(path)) {
    ADD_FAILURE() << path << " is in the shared copy: a case that writes needs a copy of its own (own_copy)";
    return;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

struct UvmFolder {
  // The case's folder: the shared copy, or the case's own.
  fsys::path root;
  // The snapshot the case reads.
  world::World w;

  // Reads a copy of tests/fixtures/`fixture` made as `copy_and_load` makes
  // it, loaded once per program for these arguments and read by every case
  // that asks for the same.
  void share(const std::string& fixture, const std::string& name, const std::vector<std::string>& sources,
             bool with_uvm = true) {
    remember(fixture, name, sources, with_uvm);
    auto& shared = uvm_folder_shared();
    if (!shared || shared->key != key_) {
      shared.reset();  // one loaded copy at a time
      auto made = std::make_shared<UvmFolderShared>();
      made->key = key_;
      made->root = fsys::canonical(made->dir.path()) / name;
      make_copy(made->root);
      made->w = load_folder(made->root);
      shared = std::move(made);
    }
    shared_ = shared;
    own_dir_.reset();
    root = loaded_ = shared_->root;
    w = shared_->w;
  }

  // A copy of its own of the folder the case shares, for a case that
  // writes. Its files are those of the shared copy, so the case reads the
  // shared snapshot until it loads its copy; each call makes a fresh copy.
  void own_copy() {
    if (!shared_) {
      ADD_FAILURE() << "own_copy of a folder that is not shared";
      return;
    }
    own_dir_ = std::make_unique<zandrel::testing::TempDir>();
    root = fsys::canonical(own_dir_->path()) / name_;
    make_copy(root);
    loaded_ = shared_->root;
    w = shared_->w;
  }

  // Copies tests/fixtures/`fixture` to <tmp>/`name`/tb, a folder of the
  // case's own, and writes a build file that compiles UVM (unless
  // `with_uvm` is false, for RTL), then `sources` (paths below the copy's
  // folder, "tb/..."), with tb on the include path; then loads it.
  void copy_and_load(const std::string& fixture, const std::string& name, const std::vector<std::string>& sources,
                     bool with_uvm = true) {
    remember(fixture, name, sources, with_uvm);
    shared_.reset();
    own_dir_ = std::make_unique<zandrel::testing::TempDir>();
    root = fsys::canonical(own_dir_->path()) / name;
    make_copy(root);
    load();
  }

  // Builds the case's own copy as it is on disk.
  void load() {
    if (!owned()) return refuse("load");
    w = load_folder(root);
    loaded_ = root;
  }

  std::string path(const std::string& name) const { return (root / "tb" / name).string(); }
  std::string text(const std::string& name) const { return uvm_folder_read(path(name)); }
  // The file of `w` that is `name` of the case's folder.
  FileId file(const std::string& name) const { return *w.vfs->lookup((loaded_ / "tb" / name).string()); }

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

  // A rename from the declaration at `needle` (+`delta`) of `file`: the
  // sites it edits ("file:line old text", sorted).
  struct RenameCase {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    const char* new_name;
    std::vector<std::string> edited;
  };
  // Each case in a copy of its own: the sites edited, and the renamed copy
  // builds without a problem.
  void expect_renames_build(const std::vector<RenameCase>& cases) {
    for (const RenameCase& c : cases) {
      SCOPED_TRACE(c.needle);
      own_copy();
      EXPECT_EQ(rename_and_write(c.file, c.needle, c.delta, c.new_name), c.edited);
      load();
      EXPECT_EQ(problems(), std::vector<std::string>{});
    }
  }

  // A place given by text (`needle` in `file`, plus `delta`) and where
  // definition there leads: "file:line name".
  struct DefinitionCase {
    const char* file;
    const char* needle;
    std::uint32_t delta;
    const char* target;
  };
  void expect_definitions(const std::vector<DefinitionCase>& cases) const {
    for (const DefinitionCase& c : cases)
      EXPECT_EQ(describe(nav::definition(w, file(c.file), at(c.file, c.needle, c.delta))), c.target)
          << c.file << ": " << c.needle << " +" << c.delta;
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
    if (!owned()) return refuse("replace");
    std::string t = text(name);
    const std::size_t pos = t.find(written);
    ASSERT_NE(pos, std::string::npos) << written;
    t.replace(pos, written.size(), replacement);
    uvm_folder_write(path(name), t);
  }

  // Renames what `needle` names in `w` and writes the edit to the case's
  // folder; answers the edited sites as "file:line old text".
  std::vector<std::string> rename_and_write(const std::string& name, std::string_view needle, std::uint32_t delta,
                                            const std::string& new_name) {
    if (!owned()) {
      refuse("rename_and_write");
      return {};
    }
    const auto edit = rename(w, file(name), at(name, needle, delta), new_name);
    EXPECT_TRUE(edit.ok()) << (edit.ok() ? "" : edit.error());
    if (!edit.ok()) return {};
    std::vector<std::string> sites;
    for (const ide::TextDocumentEdit& doc : edit.value().document_changes) {
      const std::string p = doc.uri.substr(7);
      // The same file in the case's folder.
      const fsys::path rel = fsys::path(p).lexically_relative(loaded_);
      EXPECT_TRUE(!rel.empty() && *rel.begin() != "..") << p << " is not in the copy";
      if (rel.empty() || *rel.begin() == "..") continue;
      const fsys::path mine = root / rel;
      std::string t = uvm_folder_read(mine);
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
      uvm_folder_write(mine, t);
    }
    std::sort(sites.begin(), sites.end());
    return sites;
  }

 private:
  std::string fixture_, name_;
  std::vector<std::string> sources_;
  bool with_uvm_ = true;
  std::string key_;
  std::shared_ptr<const UvmFolderShared> shared_;       // null: the folder is not shared
  std::unique_ptr<zandrel::testing::TempDir> own_dir_;  // null: the case has no copy of its own
  fsys::path loaded_;                                   // the folder `w` was loaded from

  bool owned() const { return own_dir_ != nullptr; }
  static void refuse(const char* what) {
    ADD_FAILURE() << what << " in the shared copy: a case that changes files needs a copy of its own (own_copy)";
  }

  void remember(const std::string& fixture, const std::string& name, const std::vector<std::string>& sources,
                bool with_uvm) {
    fixture_ = fixture;
    name_ = name;
    sources_ = sources;
    with_uvm_ = with_uvm;
    key_ = fixture + '\n' + name + '\n' + (with_uvm ? "uvm" : "no uvm");
    for (const std::string& source : sources) key_ += '\n' + source;
  }

  void make_copy(const fsys::path& to) const {
    fsys::create_directories(to / ".zandrel");
    fsys::copy(fsys::path(ZANDREL_FIXTURES) / fixture_, to / "tb");
    const std::string uvm = std::string(ZANDREL_CORPORA) + "/uvm-1.2/src";
    std::string build = with_uvm_ ? "+incdir+" + uvm + "\n" + uvm + "/uvm_pkg.sv\n+incdir+tb\n" : "+incdir+tb\n";
    for (const std::string& source : sources_) build += source + "\n";
    uvm_folder_write(to / ".zandrel" / "default.build", build);
  }

  static world::World load_folder(const fsys::path& folder) {
    return ide::testing::build_folder(folder.string(), std::make_shared<vfs::Vfs>());
  }
};

}  // namespace zandrel::nav::testing

#endif  // ZANDREL_CORPORA

#endif  // ZANDREL_TESTS_ANALYSIS_IDE_NAV_UVM_FOLDER_H
