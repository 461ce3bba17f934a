// The file store's tables: interning and aliases, editor texts, stamps and
// the revision, and their consistency under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "analysis/vfs/vfs.h"
#include "project/fs_fixture.h"
#include "syntax/lexer.h"
#include "syntax/preproc/paths.h"

namespace zandrel::vfs {
namespace {

SharedText store_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

using zandrel::testing::FakeFileSystem;
using zandrel::testing::TempDir;

TEST(VfsIntern, WrittenFormsOfOnePathShareOneIdWithoutTouchingTheDisk) {
  FakeFileSystem fake;
  fsx::testing::ScopedFileSystem scope(&fake);
  Vfs store;
  const FileId id = store.file_id("C:/p/a.sv");
  for (const char* form : {"c:\\p\\a.sv", "C:\\p\\.\\a.sv", "C:\\p\\x\\..\\a.sv", "C:/p//a.sv"}) {
    EXPECT_EQ(store.file_id(form), id) << form;
    EXPECT_EQ(store.lookup(form), id) << form;
  }
  EXPECT_EQ(fake.calls.load(), 0);
  EXPECT_EQ(store.file_count(), 1u);
  EXPECT_EQ(store.path(id), preproc::normalize_path("C:/p/a.sv"));
  EXPECT_EQ(store.file_id("C:/p/b.sv"), id + 1);
  EXPECT_EQ(store.path(999), "");
  EXPECT_FALSE(store.lookup("C:/p/c.sv"));
  EXPECT_EQ(store.file_count(), 2u);
}

TEST(VfsIntern, CaseVariantBecomesAnAliasOnlyWhenItNamesTheSameFile) {
  TempDir t;
  const std::string first = t.file("src/top.sv", "module top; endmodule\n");
  // The variant is a link to the file: it canonicalises to the same file, as
  // a case variant does on a file system that ignores case.
  const std::string variant = t.link("src/TOP.sv", first);
  t.file("src/b.sv", "b");
  t.file("src/B.sv", "B");

  FakeFileSystem fake;
  fsx::testing::ScopedFileSystem scope(&fake);
  Vfs store;
  const FileId id = store.file_id(first);

  // Lookup confirms on disk each time: it adds no alias.
  EXPECT_EQ(store.lookup(variant), id);
  const int after_first_lookup = fake.calls.load();
  EXPECT_GT(after_first_lookup, 0);
  EXPECT_EQ(store.lookup(variant), id);
  EXPECT_GT(fake.calls.load(), after_first_lookup);

  // Interning adds the alias; from then on it is found exactly.
  EXPECT_EQ(store.file_id(variant), id);
  const int after_alias = fake.calls.load();
  EXPECT_EQ(store.lookup(variant), id);
  EXPECT_EQ(store.file_id(variant), id);
  EXPECT_EQ(fake.calls.load(), after_alias);
  EXPECT_EQ(store.path(id), first);
  EXPECT_EQ(store.file_count(), 1u);

  // Distinct files in a case-sensitive folder, and a variant whose file does
  // not exist, keep ids of their own.
  const FileId lower = store.file_id(t / "src/b.sv");
  EXPECT_NE(store.file_id(t / "src/B.sv"), lower);
  const FileId absent = store.file_id(t / "src/new.sv");
  EXPECT_NE(store.file_id(t / "src/NEW.sv"), absent);
  EXPECT_EQ(store.file_count(), 5u);
}

TEST(VfsEditorTexts, StampsRevisionAndVersions) {
  Vfs store;
  const std::string p = "C:/w/a.sv";
  const FileId id = store.file_id(p);
  EXPECT_EQ(store.stamp(id), 0u);
  EXPECT_FALSE(store.is_open(id));

  // Equal contents still count as two changes.
  store.set_text(p, store_text("x"), 1);
  store.set_text(p, store_text("x"), 2);
  EXPECT_EQ(store.stamp(id), 2u);
  EXPECT_EQ(store.revision(), 2u);
  EXPECT_TRUE(store.is_open(id));
  EXPECT_EQ(store.open_version(id), 2);

  // Identity, not equality.
  SharedText current = store.shared_text(id);
  EXPECT_EQ(store.version_of_text(id, current), 2);
  EXPECT_EQ(store.version_of_text(id, store_text("x")), std::nullopt);
  EXPECT_EQ(store.version_of_text(999, current), std::nullopt);

  store.close("c:\\w\\a.sv");
  EXPECT_FALSE(store.is_open(id));
  EXPECT_EQ(store.open_version(id), std::nullopt);
  EXPECT_EQ(store.stamp(id), 3u);
  EXPECT_EQ(store.revision(), 3u);
  EXPECT_EQ(store.version_of_text(id, current), std::nullopt);

  // A close without an editor text clears only the version.
  store.set_text(p, nullptr, 7);
  EXPECT_EQ(store.entry(id)->version, 7);
  const auto stamp = *store.stamp(id);
  const auto revision = store.revision();
  store.close(p);
  EXPECT_EQ(store.entry(id)->version, std::nullopt);
  EXPECT_EQ(store.stamp(id), stamp);
  EXPECT_EQ(store.revision(), revision);

  // Closing an unknown path does not intern it.
  store.close("C:/w/unknown.sv");
  EXPECT_EQ(store.file_count(), 1u);
  EXPECT_FALSE(store.is_open(12345));
  EXPECT_EQ(store.stamp(12345), std::nullopt);
}

// The line starts a preprocessor run asks for are kept while the text is
// the file's current one, and never answer for another text.
TEST(VfsEditorTexts, LineStartsAreKeptForTheCurrentTextOnly) {
  Vfs store;
  const std::string p = "/w/a.sv";
  const SharedText first = store_text("a\nbb\n");
  const FileId id = store.set_text(p, first, 1);
  const auto lines = store.line_index(id, first);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->line_starts, (std::vector<std::uint32_t>{0, 2, 5}));
  EXPECT_EQ(store.line_index(id, first), lines);  // kept

  // An edit: the new text gets its own starts, the old one is not kept.
  const SharedText second = store_text("a\n\nbb\n");
  store.set_text(p, second, 2);
  const auto edited = store.line_index(id, second);
  EXPECT_EQ(edited->line_starts, (std::vector<std::uint32_t>{0, 2, 3, 6}));
  const auto old = store.line_index(id, first);
  EXPECT_EQ(old->line_starts, lines->line_starts);
  EXPECT_EQ(store.line_index(id, second), edited);

  // A closed file's starts follow its disk text.
  store.close(p);
  EXPECT_NE(store.line_index(id, second), edited);
}

TEST(VfsEditorTexts, OpenFilesTakesTheEditorTextsOfOneMoment) {
  Vfs store;
  const FileId a = store.set_text("/w/a.sv", store_text("a"), 4);
  const FileId b = store.set_text("/w/b.sv", store_text("b"), std::nullopt);
  store.file_id("/w/c.sv");
  auto overlay = store.open_files();
  store.set_text("/w/a.sv", store_text("a2"), 5);

  ASSERT_EQ(overlay->texts.size(), 2u);
  EXPECT_EQ(*overlay->texts.at(a).text, "a");
  EXPECT_EQ(overlay->texts.at(a).version, 4);
  EXPECT_EQ(overlay->texts.at(b).version, std::nullopt);
  EXPECT_TRUE(overlay->tokens.empty());
}

// Several threads intern, read, set and close the same files at once; the
// tables must end consistent: one id per file, every written form finding it,
// one revision step per stamp step, and cached tokens matching their texts.
TEST(VfsConcurrency, InterningReadingAndSettingTextsAtOnce) {
  Vfs store;
  constexpr int kFiles = 16;
  constexpr int kThreads = 6;
  constexpr int kRounds = 150;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::vector<std::vector<FileId>> seen(kThreads, std::vector<FileId>(kFiles, kNoFile));
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        const int f = (r * 7 + t) % kFiles;
        const std::string path = (t % 2 ? "C:\\proj\\.\\f" : "c:/proj/x/../f") + std::to_string(f) + ".sv";
        const FileId id = store.file_id(path);
        if (seen[t][f] == kNoFile) seen[t][f] = id;
        EXPECT_EQ(seen[t][f], id);
        switch ((r + t) % 4) {
          case 0:
            store.set_text(path, store_text("module m" + std::to_string(r) + "; endmodule\n"), r);
            break;
          case 1:
            store.text_and_tokens(id);
            break;
          case 2:
            store.shared_text(id);
            store.version_of_text(id, store.shared_text(id));
            break;
          case 3:
            if (r % 3 == 0) store.close(path);
            store.open_files();
            break;
        }
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();

  ASSERT_EQ(store.file_count(), static_cast<std::size_t>(kFiles));
  std::uint64_t stamps = 0;
  for (int f = 0; f < kFiles; ++f) {
    const FileId expected = store.file_id("C:/proj/f" + std::to_string(f) + ".sv");
    for (int t = 0; t < kThreads; ++t)
      if (seen[t][f] != kNoFile) {
        EXPECT_EQ(seen[t][f], expected) << "file " << f << " thread " << t;
      }
  }
  for (FileId id = 0; id < kFiles; ++id) {
    EXPECT_EQ(store.file_id(store.path(id)), id);
    stamps += *store.stamp(id);
    // Whatever the last state, the tokens answered belong to the text answered.
    if (auto pair = store.text_and_tokens(id)) {
      EXPECT_EQ(*pair->tokens, lexer::lex(*pair->text, id));
    }
  }
  EXPECT_EQ(store.revision(), stamps);
}

}  // namespace
}  // namespace zandrel::vfs
