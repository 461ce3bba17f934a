// Folder listings, existence tests and changes on disk.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "analysis/vfs/vfs.h"
#include "project/fs_fixture.h"

namespace zandrel::vfs {
namespace {

using zandrel::testing::FakeFileSystem;
using zandrel::testing::TempDir;

SharedText listing_text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

// Counts the folder reads of each path.
struct CountingFs : FakeFileSystem {
  std::atomic<int> dir_reads{0};
  std::string counted;
  CountingFs() {
    fail = [this](std::string_view op, const std::string& p) -> std::optional<fsx::IoError> {
      if (op == "read_dir" && p == counted) ++dir_reads;
      return std::nullopt;
    };
  }
};

TEST(VfsListing, LookupRules) {
  FolderListing entries;
  entries.state = FolderListing::State::Entries;
  entries.kinds = {{"a.sv", kEntryFile}, {"inc", kEntryFolder}, {"link.sv", kEntryOther}, {"Mixed.SV", kEntryFile}};
  entries.folded = {"a.sv", "inc", "link.sv", "mixed.sv"};
  FolderListing unreadable;
  unreadable.state = FolderListing::State::Unreadable;
  const FolderListing missing;

  struct Case {
    const FolderListing* listing;
    const char* name;
    EntryKind kind;
  } cases[] = {
      {&entries, "a.sv", kEntryFile},       {&entries, "inc", kEntryFolder},   {&entries, "link.sv", kEntryOther},
      {&entries, "mixed.sv", kEntryOther},  {&entries, "A.SV", kEntryOther},   {&entries, "PROGRA~1", kEntryOther},
      {&entries, "b.sv", kEntryAbsent},     {&unreadable, "x", kEntryOther},   {&missing, "a.sv", kEntryAbsent},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_path(*c.listing, c.name), c.kind) << c.name;
}

TEST(VfsListing, ScanKindsAndFailures) {
  TempDir t;
  t.file("d/f.sv");
  t.dir("d/sub");
  t.link("d/lf.sv", t / "d/f.sv");
  t.link("d/ld", t / "d/sub");
  t.file("plain.sv");

  auto d = scan_folder(t / "d");
  ASSERT_EQ(d.state, FolderListing::State::Entries);
  EXPECT_EQ(d.kinds.at("f.sv"), kEntryFile);
  EXPECT_EQ(d.kinds.at("sub"), kEntryFolder);
  EXPECT_EQ(d.kinds.at("lf.sv"), kEntryOther);
  EXPECT_EQ(d.kinds.at("ld"), kEntryOther);
  EXPECT_EQ(scan_folder(t / "none").state, FolderListing::State::Missing);
  EXPECT_EQ(scan_folder(t / "plain.sv").state, FolderListing::State::Missing);

  // A folder that exists but cannot be listed.
  FakeFileSystem fake;
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<fsx::IoError> {
    if (op == "read_dir" && p == t / "d") return fsx::IoError{fsx::ErrorKind::PermissionDenied, "Access is denied."};
    return std::nullopt;
  };
  fsx::testing::ScopedFileSystem scope(&fake);
  EXPECT_EQ(scan_folder(t / "d").state, FolderListing::State::Unreadable);
  // Every existence test in it then goes to the disk.
  Vfs store;
  EXPECT_TRUE(store.exists_on_disk(t / "d/f.sv"));
  EXPECT_FALSE(store.exists_on_disk(t / "d/sub"));
  EXPECT_FALSE(store.exists_on_disk(t / "d/nothing.sv"));
}

TEST(VfsListing, ExistenceOnDisk) {
  TempDir t;
  t.file("src/a.sv");
  t.dir("src/folder.sv");
  t.link("src/to_file.sv", t / "src/a.sv");
  t.link("src/to_folder.sv", t / "src/folder.sv");
  CountingFs fake;
  fake.counted = t / "src/none";
  fsx::testing::ScopedFileSystem scope(&fake);
  Vfs store;

  struct Case {
    std::string path;
    bool exists;
  } cases[] = {
      {t / "src/a.sv", true},           {t / "src/./a.sv", true},           {t / "src/x/../a.sv", true},
      {t / "src/a.sv/", true},          {t / "src/folder.sv", false},       {t / "src/to_file.sv", true},
      {t / "src/to_folder.sv", false},  {t / "src/b.sv", false},            {t / "src/none/a.sv", false},
      {t / "src/A.sv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(store.exists_on_disk(c.path), c.exists) << c.path;

  // The parent does not list "none": it is cached as missing without a read.
  EXPECT_EQ(fake.dir_reads.load(), 0);
  auto none = store.cached_listing(t / "src/none");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->state, FolderListing::State::Missing);

  // `exists` counts editor texts of known files; the disk decides otherwise.
  EXPECT_FALSE(store.exists(t / "src/new.sv"));
  store.set_text(t / "src/new.sv", listing_text("module n; endmodule"), 1);
  EXPECT_TRUE(store.exists(t / "src/new.sv"));
  store.close(t / "src/new.sv");
  EXPECT_FALSE(store.exists(t / "src/new.sv"));
}

TEST(VfsListing, CacheIsSharedAndAScanOvertakenByAClearIsNotKept) {
  TempDir t;
  t.file("inc/a.svh");
  CountingFs fake;
  fake.counted = t / "inc";
  fsx::testing::ScopedFileSystem scope(&fake);
  Vfs store;

  store.index_folder(t / "x/../inc");
  auto first = store.cached_listing(t / "inc");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(store.folder_listing(t / "inc"), first);
  EXPECT_EQ(fake.dir_reads.load(), 1);

  store.clear_folder_cache();
  EXPECT_EQ(store.cached_listing(t / "inc"), nullptr);
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<fsx::IoError> {
    if (op == "read_dir" && p == t / "inc") store.clear_folder_cache();
    return std::nullopt;
  };
  auto during = store.folder_listing(t / "inc");
  EXPECT_EQ(during->kinds.count("a.svh"), 1u);
  EXPECT_EQ(store.cached_listing(t / "inc"), nullptr);
}

TEST(VfsChanges, FilesUnderFoldersFilesAndUnknownPaths) {
  TempDir t;
  const std::string a = t.file("rtl/a.sv", "module a; endmodule\n");
  const std::string b = t.file("rtl/sub/b.sv", "module b; endmodule\n");
  const std::string c = t.file("tb/c.sv", "module c; endmodule\n");
  Vfs store;
  const FileId ia = store.file_id(a);
  const FileId ib = store.file_id(b);
  const FileId ic = store.file_id(c);
  // A second written form of `b` must not list it twice.
  store.file_id(t / "rtl/sub/../sub/b.sv");
  for (FileId id : {ia, ib, ic}) store.text_and_tokens(id);
  store.set_text(b, listing_text("module b2; endmodule\n"), 3);
  const auto revision = store.revision();

  // A folder: every known file below it, one revision step.
  auto under = store.files_under(t / "rtl");
  std::sort(under.begin(), under.end());
  EXPECT_EQ(under, (std::vector<FileId>{ia, ib}));
  EXPECT_EQ(store.revision(), revision + 1);
  EXPECT_FALSE(store.entry(ia)->disk_loaded);
  EXPECT_TRUE(store.entry(ic)->disk_loaded);
  // The editor text and the token cache stay.
  EXPECT_TRUE(store.is_open(ib));
  EXPECT_TRUE(store.entry(ia)->lexed);

  // A file: only that file, and its disk text is read anew.
  t.file("tb/c.sv", "module c2; endmodule\n");
  EXPECT_EQ(store.files_under(c), (std::vector<FileId>{ic}));
  EXPECT_EQ(store.text_and_tokens(ic)->tokens->at(1).view(), "c2");
  EXPECT_EQ(store.first_file_under(t / "tb/./c.sv"), ic);
  EXPECT_EQ(store.revision(), revision + 3);

  // Nothing known there: empty, and the revision stays.
  EXPECT_TRUE(store.files_under(t / "docs").empty());
  EXPECT_EQ(store.first_file_under(t / "tb/none.sv"), std::nullopt);
  EXPECT_EQ(store.revision(), revision + 3);
}

// `existing_file` remembers what the listings answered; every way a file can
// appear or go away must show in its next answer.
TEST(VfsChanges, ExistingFileFollowsChangesOnDiskAndEditorTexts) {
  TempDir t;
  const std::string item = t.file("tb/inc/item.svh", "class item; endclass\n");
  const std::string added = t / "tb/inc/added.svh";
  const std::string opened = t / "tb/inc/opened.svh";
  const std::string unsaved = t / "tb/inc/unsaved.svh";
  const std::string later = t / "tb/inc/later.svh";
  Vfs store;
  const FileId item_id = store.file_id(item);
  for (int round = 0; round < 2; ++round) {  // the second round answers from what the first learnt
    EXPECT_EQ(store.existing_file(item, nullptr), item_id);
    for (const std::string* p : {&added, &opened, &unsaved, &later})
      EXPECT_EQ(store.existing_file(*p, nullptr), std::nullopt) << *p;
  }

  // Created on disk: found once the change is reported, under the id that
  // its other written forms get.
  t.file("tb/inc/added.svh", "class added; endclass\n");
  store.files_under(added);
  const auto added_id = store.existing_file(added, nullptr);
  ASSERT_TRUE(added_id.has_value());
  EXPECT_EQ(store.existing_file(t / "tb/inc/../inc/added.svh", nullptr), added_id);
  EXPECT_EQ(store.file_id(added), *added_id);

  // Opened in the editor without a file on disk: found while open, in the
  // store and through an overlay taken meanwhile.
  const FileId opened_id = store.set_text(opened, listing_text("class opened; endclass\n"), 1);
  EXPECT_EQ(store.existing_file(opened, nullptr), opened_id);
  store.set_text(unsaved, listing_text("class unsaved; endclass\n"), 1);
  const auto overlay = store.open_files();
  store.close(opened);
  store.close(unsaved);
  EXPECT_EQ(store.existing_file(opened, nullptr), std::nullopt);
  EXPECT_EQ(store.existing_file(unsaved, nullptr), std::nullopt);
  EXPECT_EQ(store.existing_file(unsaved, overlay.get()), store.file_id(unsaved));
  EXPECT_EQ(store.existing_file(opened, overlay.get()), opened_id);

  // Removed from disk: missed once reported, unless open.
  std::filesystem::remove(item);
  store.files_under(item);
  EXPECT_EQ(store.existing_file(item, nullptr), std::nullopt);
  store.set_text(item, listing_text("class item2; endclass\n"), 2);
  EXPECT_EQ(store.existing_file(item, nullptr), item_id);

  // A cleared listing cache (as every full build starts) is as good as a report.
  t.file("tb/inc/later.svh", "class later; endclass\n");
  store.clear_folder_cache();
  EXPECT_TRUE(store.existing_file(later, nullptr).has_value());
}

TEST(VfsChanges, ChangeInsideAFolderPrunesOnlyTheListingsItCanAffect) {
  TempDir t;
  t.file("p/f/a.sv");
  t.file("p/f/deep/x.sv");
  t.file("p/g/b.sv");
  t.file("p/top.sv");
  Vfs store;
  for (const char* folder : {"p", "p/f", "p/f/deep", "p/g"}) store.index_folder(t / folder);

  store.files_under(t / "p/f/a.sv");
  EXPECT_EQ(store.cached_listing(t / "p/f"), nullptr);  // its own entry changed
  EXPECT_NE(store.cached_listing(t / "p"), nullptr);    // f is listed there as a folder
  EXPECT_NE(store.cached_listing(t / "p/f/deep"), nullptr);
  EXPECT_NE(store.cached_listing(t / "p/g"), nullptr);
  EXPECT_NE(store.cached_listing(t.path()), nullptr);  // filled on the way down

  // A change at a folder drops it and everything below it.
  store.index_folder(t / "p/f");
  store.files_under(t / "p/f");
  EXPECT_EQ(store.cached_listing(t / "p/f"), nullptr);
  EXPECT_EQ(store.cached_listing(t / "p/f/deep"), nullptr);
  EXPECT_EQ(store.cached_listing(t / "p"), nullptr);  // f is an entry of p itself
  EXPECT_NE(store.cached_listing(t / "p/g"), nullptr);

  // A change below a name that the listing shows as a file drops it.
  store.index_folder(t / "p");
  store.files_under(t / "p/top.sv/inner");
  EXPECT_EQ(store.cached_listing(t / "p"), nullptr);
}

}  // namespace
}  // namespace zandrel::vfs
