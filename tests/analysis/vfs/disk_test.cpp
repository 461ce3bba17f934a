// The file store's disk texts and token cache: reading with its limits,
// refusals and log line, the stamp re-check, lexing with the relex check, and
// dropping cached texts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "analysis/disk_fs.h"
#include "analysis/vfs/vfs.h"
#include "project/fs_fixture.h"
#include "support/log_capture.h"
#include "syntax/lexer.h"

namespace zandrel::vfs {
namespace {

using zandrel::testing::FakeFileSystem;
using zandrel::testing::LogCapture;
using zandrel::testing::TempDir;

SharedText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

std::string error_of(const std::variant<std::string, ReadError>& read) {
  return std::holds_alternative<ReadError>(read) ? std::get<ReadError>(read).message : "(read)";
}

TEST(VfsDiskRead, SizeLimitAtAndOverTheBoundary) {
  TempDir t;
  const std::string exact = t.file("exact.sv");
  const std::string over = t.file("over.sv");
  ASSERT_EQ(::truncate(exact.c_str(), 1048576), 0);
  ASSERT_EQ(::truncate(over.c_str(), 1048577), 0);
  LogCapture log;

  auto read = read_source_file(exact, 1048576);
  ASSERT_TRUE(std::holds_alternative<std::string>(read));
  EXPECT_EQ(std::get<std::string>(read).size(), 1048576u);
  EXPECT_EQ(error_of(read_source_file(over, 1048576)), over + " is larger than 1 MB");

  // The store's own limit, from the file's size alone (a sparse file).
  const std::string huge = t.file("huge.sv");
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kMaxFileSize) + 1), 0);
  EXPECT_EQ(error_of(read_source_file(huge)), huge + " is larger than 1024 MB");

  // Through the store: none, remembered, and nothing logged.
  Vfs::Options small_limit;
  small_limit.max_file_size = 1048576;
  Vfs store(small_limit);
  EXPECT_EQ(store.load_text(store.file_id(exact), false)->first->size(), 1048576u);
  const FileId too_big = store.file_id(over);
  EXPECT_EQ(store.load_text(too_big, false), std::nullopt);
  EXPECT_TRUE(store.entry(too_big)->disk_loaded);
  EXPECT_TRUE(log.lines().empty());
}

// Texts read many at a time: by id for files of the store, and ahead by
// path for files a build is about to ask for, which the first read of the
// path takes while nothing in the store changed since.
TEST(VfsDiskRead, BatchedAndReadAheadTexts) {
  TempDir t;
  const std::string pkg =
      t.file("agent/agent_pkg.sv", "package agent_pkg;\n  `include \"agent_seq.svh\"\nendpackage\n");
  const std::string seq = t.file("agent/agent_seq.svh", "class agent_seq;\nendclass\n");
  const std::string drv = t.file("agent/agent_drv.svh", "class agent_drv;\nendclass\n");
  const std::string cfg = t.file("agent/agent_cfg.svh", "class agent_cfg;\nendclass\n");
  auto rewrite = [](const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };

  {
    Vfs store;
    const FileId a = store.file_id(pkg);
    const FileId b = store.file_id(seq);
    const FileId open = store.file_id(drv);
    store.set_text(drv, text("// editor text\n"), 3);
    const std::vector<FileId> batch = {a, b, open};
    store.read_disk_texts(batch);
    EXPECT_TRUE(store.entry(a)->disk_loaded);
    EXPECT_TRUE(store.entry(b)->disk_loaded);
    // A file open in the editor is not read from disk.
    EXPECT_FALSE(store.entry(open)->disk_loaded);
    rewrite(seq, "class changed;\nendclass\n");
    EXPECT_EQ(*store.shared_text(b), "class agent_seq;\nendclass\n");
    EXPECT_EQ(*store.shared_text(open), "// editor text\n");
  }

  rewrite(seq, "class agent_seq;\nendclass\n");
  const std::vector<std::string> ahead = {seq, drv, cfg};
  {
    // Taken once: the read-ahead text, then (after the file's cache is
    // dropped) the disk's.
    Vfs store;
    const auto texts = store.read_ahead(ahead);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(*texts[0], "class agent_seq;\nendclass\n");
    EXPECT_EQ(store.file_count(), 0u);  // nothing interned
    rewrite(seq, "class v2;\nendclass\n");
    const FileId b = store.file_id(seq);
    EXPECT_EQ(*store.shared_text(b), "class agent_seq;\nendclass\n");
    store.invalidate_file(b);
    EXPECT_EQ(*store.shared_text(b), "class v2;\nendclass\n");
  }
  {
    // A change in the store since: read again.
    Vfs store;
    rewrite(seq, "class v1;\nendclass\n");
    store.read_ahead(ahead);
    rewrite(seq, "class v2;\nendclass\n");
    store.set_text(pkg, text("package agent_pkg;\nendpackage\n"), 1);
    EXPECT_EQ(*store.shared_text(store.file_id(seq)), "class v2;\nendclass\n");
  }
  {
    // Invalidated before its first read, or dropped: read again.
    Vfs store;
    const FileId c = store.file_id(cfg);
    store.read_ahead(ahead);
    rewrite(cfg, "class cfg2;\nendclass\n");
    store.invalidate_file(c);
    EXPECT_EQ(*store.shared_text(c), "class cfg2;\nendclass\n");
    store.read_ahead(ahead);
    rewrite(drv, "class drv2;\nendclass\n");
    store.drop_read_ahead();
    EXPECT_EQ(*store.shared_text(store.file_id(drv)), "class drv2;\nendclass\n");
  }
}

TEST(VfsDiskRead, RefusalsMissingFilesAndInvalidUtf8) {
  TempDir t;
  const std::string folder = t.dir("dir.sv");
  const std::string latin1 = t.file("latin1.sv", "// caf\xe9\nmodule m; endmodule\n");
  LogCapture log;
  Vfs store;

  EXPECT_EQ(error_of(read_source_file(folder)), folder + " is not a regular file");
  EXPECT_EQ(store.shared_text(store.file_id(folder)), nullptr);
  EXPECT_EQ(store.shared_text(store.file_id(t / "missing.sv")), nullptr);
  EXPECT_EQ(store.text_and_tokens(store.file_id(t / "missing.sv")), std::nullopt);
  EXPECT_EQ(store.text_and_tokens(4242), std::nullopt);
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(*store.shared_text(store.file_id(latin1)), "// caf\xEF\xBF\xBD\nmodule m; endmodule\n");
}

// The short read settles plain files only; everything else goes the checked
// way, which reads links and refuses the rest as before.
TEST(VfsDiskRead, ShortReadTakesPlainFilesAndLeavesTheRestToTheCheckedRead) {
  TempDir t;
  const std::string body = "module m; endmodule\n";
  const std::string plain = t.file("plain.sv", body);
  const std::string empty = t.file("empty.sv");
  const std::string big = t.file("big.sv", std::string(100, 'x'));
  const std::string linked = t.link("linked.sv", plain);
  const std::string folder = t.dir("folder.sv");
  const std::string pipe = t / "pipe.sv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::optional<std::string> short_read;  // none: left to the checked read
    std::string checked;                    // the text, or the refusal
  };
  const Case cases[] = {
      {plain, body, body},
      {empty, "", ""},
      {big, std::nullopt, big + " is larger than 0 MB"},  // over the limit of 99 bytes
      {linked, std::nullopt, body},                        // a link is followed by the checked read
      {folder, std::nullopt, folder + " is not a regular file"},
      {pipe, std::nullopt, pipe + " is not a regular file"},  // opened without waiting for a writer
      {t / "missing.sv", std::nullopt, "(missing)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(disk_fs::read_plain_file(c.path, 99), c.short_read) << c.path;
    const auto read = read_source_file(c.path, 99);
    if (const auto* error = std::get_if<ReadError>(&read); error && error->kind == ReadError::NotFound)
      EXPECT_EQ("(missing)", c.checked) << c.path;
    else
      EXPECT_EQ(std::holds_alternative<std::string>(read) ? std::get<std::string>(read) : error_of(read), c.checked)
          << c.path;
  }

  // A test's file system in place of the disk is always asked.
  FakeFileSystem fake;
  fsx::testing::ScopedFileSystem scope(&fake);
  EXPECT_EQ(disk_fs::read_plain_file(plain, 99), std::nullopt);
  EXPECT_EQ(std::get<std::string>(read_source_file(plain, 99)), body);
  EXPECT_GT(fake.calls.load(), 0);
}

TEST(VfsDiskRead, UnreadableFileIsLoggedOnceUntilInvalidated) {
  TempDir t;
  const std::string file = t.file("locked.sv", "module m; endmodule\n");
  FakeFileSystem fake;
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<fsx::IoError> {
    if (op == "metadata" && p == file) return fsx::IoError{fsx::ErrorKind::PermissionDenied, "Access is denied."};
    return std::nullopt;
  };
  fsx::testing::ScopedFileSystem scope(&fake);
  LogCapture log;
  Vfs store;
  const FileId id = store.file_id(file);

  EXPECT_EQ(store.shared_text(id), nullptr);
  EXPECT_EQ(store.text_and_tokens(id), std::nullopt);
  EXPECT_EQ(store.load_text(id, false), std::nullopt);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logging::Level::Warn);
  EXPECT_EQ(lines[0].message, "cannot read " + file + ": Access is denied.");

  // Invalidation makes the store try again.
  fake.fail = nullptr;
  store.invalidate_file(id);
  EXPECT_EQ(*store.shared_text(id), "module m; endmodule\n");
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(VfsDiskRead, ReadOvertakenByAnEditIsDiscardedAndRedone) {
  TempDir t;
  const std::string file = t.file("a.sv", "disk");
  FakeFileSystem fake;
  Vfs store;
  const FileId id = store.file_id(file);
  std::atomic<int> reads{0};
  fake.fail = [&](std::string_view op, const std::string& p) -> std::optional<fsx::IoError> {
    // The editor opens the file while the store reads it for the first time.
    if (op == "metadata" && p == file && reads++ == 0) store.set_text(file, text("editor"), 1);
    return std::nullopt;
  };
  fsx::testing::ScopedFileSystem scope(&fake);

  auto loaded = store.load_text(id, false);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded->first, "disk");
  EXPECT_EQ(loaded->second, 1u);  // the newer stamp
  // Two reads, each after a look at the file's stamp.
  EXPECT_EQ(reads.load(), 4);
  EXPECT_EQ(store.entry(id)->disk_text, loaded->first);
  // With the editor text first, the edit wins.
  EXPECT_EQ(*store.shared_text(id), "editor");
}

// Sets a file's last write `seconds_ago` before now.
void set_modified(const std::string& path, int seconds_ago) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(VfsDiskStamps, HeldTextsAreComparedWithTheDiskNow) {
  TempDir t;
  const std::string kept = t.file("kept.sv", "module kept; endmodule\n");
  const std::string grown = t.file("grown.sv", "module g; endmodule\n");
  const std::string gone = t.file("gone.sv", "module gone; endmodule\n");
  const std::string fresh = t.file("fresh.sv", "module f; endmodule\n");  // written just now: racy
  const std::string same = t.file("same.sv", "module s; endmodule\n");    // racy, content kept
  const std::string open = t.file("open.sv", "module o; endmodule\n");
  const std::string unread = t.file("unread.sv", "module u; endmodule\n");
  const std::string later = t.path() + "/later.sv";
  for (const std::string& p : {kept, grown, gone, open, unread}) set_modified(p, 3600);
  Vfs store;
  std::vector<FileId> ids;
  for (const std::string& p : {kept, grown, gone, fresh, same, open, unread, later}) ids.push_back(store.file_id(p));
  // Two at once take the batched read; the others one by one.
  store.read_disk_texts(std::vector<FileId>{ids[0], ids[1]});
  for (FileId id : {ids[2], ids[3], ids[4], ids[5], ids[7]}) store.load_text(id, false);
  store.set_text(open, text("module o2; endmodule\n"), 1);
  EXPECT_TRUE(store.entry(ids[0])->disk_stamp.present);
  EXPECT_FALSE(store.entry(ids[7])->disk_stamp.present);
  EXPECT_TRUE(store.changed_on_disk(ids).empty());

  t.file("grown.sv", "module grown; endmodule\n");
  set_modified(grown, 3000);
  ASSERT_EQ(::unlink(gone.c_str()), 0);
  // The same size and last write: only the content can tell.
  const std::uint64_t fresh_modified = store.entry(ids[3])->disk_stamp.modified_ns;
  t.file("fresh.sv", "module F; endmodule\n");
  struct timespec times[2] = {{static_cast<time_t>(fresh_modified / 1000000000), static_cast<long>(fresh_modified % 1000000000)}, {}};
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, fresh.c_str(), times, 0), 0);
  t.file("open.sv", "module changed_under_the_editor; endmodule\n");
  t.file("unread.sv", "module changed_unread; endmodule\n");
  t.file("later.sv", "module later; endmodule\n");

  const std::uint64_t same_taken = store.entry(ids[4])->disk_stamp.taken_ns;
  std::vector<DiskChange> changes = store.changed_on_disk(ids);
  std::sort(changes.begin(), changes.end(), [](const DiskChange& a, const DiskChange& b) { return a.file < b.file; });
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[0].path, grown);
  EXPECT_TRUE(changes[0].was_present && changes[0].present);
  EXPECT_EQ(changes[1].path, gone);
  EXPECT_TRUE(changes[1].was_present && !changes[1].present);
  EXPECT_EQ(changes[2].path, fresh);
  EXPECT_TRUE(changes[2].was_present && changes[2].present);
  EXPECT_EQ(changes[3].path, later);
  EXPECT_TRUE(!changes[3].was_present && changes[3].present);
  // A racy stamp whose content still matched was taken again.
  EXPECT_GT(store.entry(ids[4])->disk_stamp.taken_ns, same_taken);

  // Once dropped, nothing is held to compare; the next read stamps anew.
  store.invalidate_file(ids[1]);
  EXPECT_FALSE(store.entry(ids[1])->disk_loaded);
  store.load_text(ids[1], false);
  EXPECT_TRUE(store.changed_on_disk(std::vector<FileId>{ids[1]}).empty());
}

TEST(VfsTokens, CachedPerStampAndRenewedAfterChanges) {
  TempDir t;
  const std::string file = t.file("a.sv", "module a; endmodule\n");
  Vfs store;
  const FileId id = store.file_id(file);
  auto first = store.text_and_tokens(id);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first->tokens, lexer::lex(*first->text, id));
  auto again = store.text_and_tokens(id);
  EXPECT_EQ(again->tokens, first->tokens);
  EXPECT_EQ(again->text, first->text);

  // Opened with the text on disk: the tokens lexed already serve it.
  store.set_text(file, text("module a; endmodule\n"), 1);
  auto opened = store.text_and_tokens(id);
  EXPECT_NE(opened->text, first->text);
  EXPECT_EQ(opened->tokens, first->tokens);

  // An editor text wins and is lexed in its turn.
  store.set_text(file, text("module b; endmodule\n"), 1);
  auto edited = store.text_and_tokens(id);
  EXPECT_EQ(*edited->text, "module b; endmodule\n");
  EXPECT_EQ(edited->tokens->at(1).view(), "b");
  // Invalidation leaves an open document alone.
  const auto stamp = store.stamp(id);
  store.invalidate_file(id);
  EXPECT_EQ(store.stamp(id), stamp);
  EXPECT_EQ(store.text_and_tokens(id)->tokens, edited->tokens);

  // Closed: the stamp moved, so the disk text is lexed again.
  store.close(file);
  auto closed = store.text_and_tokens(id);
  EXPECT_EQ(closed->text, first->text);
  EXPECT_NE(closed->tokens, first->tokens);
  EXPECT_EQ(*closed->tokens, *first->tokens);

  // Invalidated while closed: both caches go and the stamp rises.
  t.file("a.sv", "module c; endmodule\n");
  const auto before = *store.stamp(id);
  const auto revision = store.revision();
  store.invalidate_file(id);
  EXPECT_EQ(store.stamp(id), before + 1);
  EXPECT_FALSE(store.entry(id)->lexed);
  EXPECT_FALSE(store.entry(id)->disk_loaded);
  EXPECT_EQ(store.text_and_tokens(id)->tokens->at(1).view(), "c");
  EXPECT_EQ(store.revision(), revision);
}

// A relex stand-in that counts its calls and can answer a damaged list.
struct RelexProbe {
  std::atomic<int> calls{0};
  bool damage = false;
  RelexFn fn() {
    return [this](std::string_view old_text, std::span<const Token> old_tokens, std::string_view new_text,
                  FileId file) {
      ++calls;
      auto tokens = lexer::relex(old_text, old_tokens, new_text, file);
      if (damage) tokens.at(2).span.end += 1;
      return tokens;
    };
  }
};

std::string module_text(std::size_t min_size, std::string_view name) {
  std::string s;
  int i = 0;
  while (s.size() < min_size) s += "module " + std::string(name) + std::to_string(i++) + "; endmodule\n";
  return s;
}

TEST(VfsLexFile, RelexOnlyWhenBothTextsAreLargeEnough) {
  RelexProbe probe;
  Vfs store(Vfs::Options{.check_relex = false, .relex = probe.fn()});
  const auto big_old = text(module_text(40000, "a"));
  const auto small_new = module_text(30000, "b");
  const auto big_new = module_text(40000, "b");
  std::optional<TextAndTokens> previous =
      TextAndTokens{big_old, std::make_shared<const std::vector<Token>>(lexer::lex(*big_old, 3))};

  EXPECT_EQ(store.lex_file(previous, small_new, 3), lexer::lex(small_new, 3));
  EXPECT_EQ(probe.calls.load(), 0);
  EXPECT_EQ(store.lex_file(std::nullopt, big_new, 3), lexer::lex(big_new, 3));
  EXPECT_EQ(probe.calls.load(), 0);
  EXPECT_EQ(store.lex_file(previous, big_new, 3), lexer::lex(big_new, 3));
  EXPECT_EQ(probe.calls.load(), 1);
}

// A large text lexed whole has its long names view it, and is kept by them;
// a smaller one, or the names a relex makes, are copies.
TEST(VfsLexFile, ALargeTextLexedWholeViewsItsNames) {
  Vfs store(Vfs::Options{.check_relex = false, .relex = {}});
  auto big = text(module_text(kViewedNamesMinBytes, "long_module_name_"));
  const std::weak_ptr<const std::string> watch = big;
  std::vector<Token> tokens = store.lex_file(std::nullopt, big, 3);
  EXPECT_EQ(tokens, lexer::lex(*big, 3));
  ASSERT_GT(tokens.size(), 2u);
  EXPECT_TRUE(tokens[1].text.is_view());
  EXPECT_EQ(tokens[1].text, "long_module_name_0");

  const auto small = text(module_text(kViewedNamesMinBytes / 2, "long_module_name_"));
  EXPECT_TRUE(store.lex_file(std::nullopt, small, 3)[1].text.is_pooled());

  // A line added after the first: the names before and after it are kept.
  const std::size_t second_line = big->find('\n') + 1;
  const auto edited =
      text(big->substr(0, second_line) + "module long_module_name_new; endmodule\n" + big->substr(second_line));
  std::optional<TextAndTokens> previous = TextAndTokens{big, std::make_shared<const std::vector<Token>>(tokens)};
  std::vector<Token> relexed = store.lex_file(previous, edited, 3);
  EXPECT_EQ(relexed, lexer::lex(*edited, 3));
  EXPECT_EQ(relexed[5].text, "long_module_name_new");
  EXPECT_TRUE(relexed[5].text.is_pooled());
  EXPECT_TRUE(relexed[relexed.size() - 3].text.is_view());

  previous.reset();
  big.reset();
  tokens.clear();
  EXPECT_FALSE(watch.expired());
  relexed.clear();
  EXPECT_TRUE(watch.expired());
}

TEST(VfsLexFile, RelexCheckLogsADifferenceAndAnswersTheFullLex) {
  RelexProbe probe;
  Vfs store(Vfs::Options{.check_relex = true, .relex = probe.fn()});
  const auto old_text = text(module_text(40000, "a"));
  const std::string new_text = "// edit\n" + *old_text;
  std::optional<TextAndTokens> previous =
      TextAndTokens{old_text, std::make_shared<const std::vector<Token>>(lexer::lex(*old_text, 7))};
  const auto full = lexer::lex(new_text, 7);
  LogCapture log;

  // Agreement: nothing logged.
  EXPECT_EQ(store.lex_file(previous, new_text, 7), full);
  EXPECT_TRUE(log.lines().empty());

  probe.damage = true;
  EXPECT_EQ(store.lex_file(previous, new_text, 7), full);
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, logging::Level::Error);
  Token damaged = full[2];
  damaged.span.end += 1;
  EXPECT_EQ(lines[0].message, fmt::format("relex of file 7 differs from a full lex at token 2 of {}: {} / {}",
                                          full.size(), lexer::to_debug(full[2]), lexer::to_debug(damaged)));
}

TEST(VfsLexFile, RelexCheckReportsAShorterListAtItsEnd) {
  const auto old_text = text(module_text(40000, "a"));
  const std::string new_text = *old_text + "wire w;\n";
  const auto full = lexer::lex(new_text, 1);
  Vfs store(Vfs::Options{.check_relex = true,
                         .relex = [&](auto, auto, auto, FileId) {
                           return std::vector<Token>(full.begin(), full.end() - 1);
                         }});
  LogCapture log;
  std::optional<TextAndTokens> previous =
      TextAndTokens{old_text, std::make_shared<const std::vector<Token>>(lexer::lex(*old_text, 1))};
  EXPECT_EQ(store.lex_file(previous, new_text, 1), full);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].message,
            fmt::format("relex of file 1 differs from a full lex at token {} of {}: {} / None", full.size() - 1,
                        full.size(), lexer::to_debug(full.back())));
}

TEST(VfsLexFile, SwitchIsOnOnlyForExactlyOne) {
  EXPECT_TRUE(relex_switch_value("1"));
  for (const char* off : {"0", "01", " 1", "1 ", "true", "yes", ""}) EXPECT_FALSE(relex_switch_value(off)) << off;
  EXPECT_FALSE(relex_switch_value(nullptr));
}

TEST(VfsDrop, ForgetDiskTextsKeepsTokensForARelexAndEvictionFollowsThePredicate) {
  TempDir t;
  const std::string big = t.file("big.sv", module_text(40000, "a"));
  const std::string small = t.file("small.sv", "module s; endmodule\n");
  const std::string open = t.file("open.sv", "module o; endmodule\n");
  RelexProbe probe;
  Vfs store(Vfs::Options{.check_relex = false, .relex = probe.fn()});
  const FileId b = store.file_id(big);
  const FileId s = store.file_id(small);
  const FileId o = store.set_text(open, text("module o2; endmodule\n"), 1);
  const auto old_big = store.text_and_tokens(b);
  store.text_and_tokens(s);
  store.text_and_tokens(o);
  store.load_text(o, false);

  t.file("big.sv", "// changed\n" + module_text(40000, "a"));
  store.forget_disk_texts();
  EXPECT_FALSE(store.entry(b)->disk_loaded);
  EXPECT_TRUE(store.entry(b)->lexed);
  auto new_big = store.text_and_tokens(b);
  EXPECT_EQ(probe.calls.load(), 1);
  EXPECT_EQ(*new_big->tokens, lexer::lex(*new_big->text, b));
  EXPECT_NE(new_big->text, old_big->text);

  // Only `small` is unreferenced; an open file is never evicted.
  const auto open_stamp = store.stamp(o);
  const auto revision = store.revision();
  store.evict_unreferenced([&](FileId id) { return id == b; });
  EXPECT_FALSE(store.entry(s)->disk_loaded);
  EXPECT_FALSE(store.entry(s)->lexed);
  EXPECT_TRUE(store.entry(b)->lexed);
  EXPECT_TRUE(store.entry(o)->lexed);
  EXPECT_EQ(store.stamp(o), open_stamp);
  EXPECT_EQ(store.revision(), revision);
}

TEST(VfsDrop, ReleasedTokensOfClosedFilesAreLexedAgainInFull) {
  TempDir t;
  const std::string big = t.file("big.sv", module_text(40000, "a"));
  const std::string open = t.file("open.sv", "module o; endmodule\n");
  RelexProbe probe;
  Vfs store(Vfs::Options{.check_relex = false, .relex = probe.fn()});
  const FileId b = store.file_id(big);
  const FileId o = store.set_text(open, text("module o2; endmodule\n"), 1);
  const FileId never = store.file_id(t / "never.sv");
  const auto before = store.text_and_tokens(b);
  const auto open_before = store.text_and_tokens(o);
  const auto stamp = store.stamp(b);
  const auto revision = store.revision();

  const std::vector<FileId> files{b, o, never, 999};
  store.release_tokens(files);
  EXPECT_FALSE(store.entry(b)->lexed);
  EXPECT_TRUE(store.entry(b)->disk_loaded);
  EXPECT_EQ(store.stamp(b), stamp);
  EXPECT_EQ(store.revision(), revision);
  EXPECT_EQ(store.text_and_tokens(o)->tokens, open_before->tokens);  // an open file keeps its list

  // The same text, lexed anew (not relexed: there is no list to start from)
  // and cached again.
  const auto after = store.text_and_tokens(b);
  EXPECT_EQ(after->text, before->text);
  EXPECT_NE(after->tokens, before->tokens);
  EXPECT_EQ(*after->tokens, *before->tokens);
  EXPECT_EQ(probe.calls.load(), 0);
  EXPECT_EQ(store.text_and_tokens(b)->tokens, after->tokens);
}

}  // namespace
}  // namespace zandrel::vfs
