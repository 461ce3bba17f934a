// The file store's disk texts and token cache.
#include <chrono>
#include <cstdlib>

#include <fmt/core.h>

#include "analysis/disk_fs.h"
#include "analysis/vfs/vfs.h"
#include "analysis/vfs/state.h"
#include "base/logging.h"
#include "base/utf8.h"
#include "project/fsx.h"

namespace zandrel::vfs {

// Supplies the file store with disk texts, tokens and line indexes, and keeps them per file. A
// request runs from text_and_tokens through load_text to read_disk, which takes a text read ahead
// or reads the file. Disk reads and lexing run without the tables lock: a method notes the entry's
// stamp, works unlocked, and stores its result if the stamp is still the same. Changes to an entry
// must therefore move its stamp. Texts read ahead sit apart under their own lock and are tied to
// the store's revision.
bool relex_switch_value(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

// The environment is read on the first call, and that answer holds for the life of the process.
// Initialisation of a function-local static is thread-safe.
bool read_relex_switch() {
  static const bool on = relex_switch_value(std::getenv("ZANDREL_CHECK_RELEX"));
  return on;
}

namespace {
std::string valid_utf8(std::string bytes) {
  if (utf8::is_valid(bytes)) return bytes;
  return utf8::lossy(bytes);
}
}  // namespace

std::variant<std::string, ReadError> read_source_file(const std::string& path, std::uint64_t limit) {
  // Nearly every source is a plain file: read it the short way, and take the
  // checked way (which explains a refusal) only when that does not settle it.
  if (auto bytes = disk_fs::read_plain_file(path, limit)) return valid_utf8(std::move(*bytes));
  // The metadata is asked for first so that each refusal gets its own reason. A path that runs
  // through something other than a directory counts as missing, just like an absent file.
  auto meta = fsx::metadata(path);
  if (!meta) {
    const auto kind = meta.error().kind;
    const bool missing = kind == fsx::ErrorKind::NotFound || kind == fsx::ErrorKind::NotADirectory;
    return ReadError{missing ? ReadError::NotFound : ReadError::Other, meta.error().message};
  }
  // Folders, links that were not followed, devices and pipes are refused.
  if (!meta->is_file()) return ReadError{ReadError::Refused, fmt::format("{} is not a regular file", utf8::lossy(path))};
  // The message rounds down to whole units of 1048576 bytes: a limit of 8388608 is shown as 8 MB.
  if (meta->size > limit)
    return ReadError{ReadError::Refused, fmt::format("{} is larger than {} MB", utf8::lossy(path), limit / 1048576)};
  if (auto host = fsx::forbidden_host(path, fsx::kMaxLinkHops, true))
    return ReadError{ReadError::Other, fsx::forbidden_host_error(path, *host).message};
  auto bytes = disk_fs::read_bytes(path, meta->size, limit);
  if (!bytes) {
    // The file can vanish between the metadata call and this read, and is then reported as missing
    // too.
    const bool missing = bytes.error().kind == fsx::ErrorKind::NotFound;
    return ReadError{missing ? ReadError::NotFound : ReadError::Other, bytes.error().message};
  }
  return valid_utf8(std::move(bytes).value());
}

DiskStamp disk_stamp(const std::string& path, fsx::FileType type) {
  DiskStamp stamp;
  // The clock is read before the metadata. A delay between the two then makes the stamp look
  // older, which errs towards racy in is_racy.
  stamp.taken_ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto meta = fsx::metadata(path);
  // Something of another type at the path counts as absent, and the stamp keeps its default size
  // and time.
  if (!meta || meta->type != type) return stamp;
  stamp.present = true;
  stamp.size = meta->size;
  stamp.modified_ns = meta->modified_ns;
  return stamp;
}

bool is_racy(const DiskStamp& stamp) {
  // A last write in the future (a clock ahead of ours) stays racy.
  return stamp.present && stamp.taken_ns < stamp.modified_ns + kRacyStampNs;
}

std::pair<SharedText, DiskStamp> Vfs::read_disk(const std::string& path) const {
  {
    State& s = *state_;
    std::lock_guard hold(s.ahead_lock);
    if (!s.ahead.empty())
      if (auto it = s.ahead.find(path); it != s.ahead.end()) {
        // A change in the store since it was read (an edit, a change on
        // disk) leaves it unused: the file is read again.
        State::ReadAhead ahead = std::move(it->second);
        // An entry serves one request at most: it is removed whether or not its revision still
        // fits.
        s.ahead.erase(it);
        if (ahead.revision == revision()) return {ahead.text, ahead.stamp};
      }
  }
  // The stamp is taken before the text. A write between the two leaves an old stamp with a new
  // text, which a later comparison notices; the reverse order could pair an old text with a new
  // stamp and hide the change.
  DiskStamp stamp = disk_stamp(path);
  auto read = read_source_file(path, options_.max_file_size);
  if (auto* text = std::get_if<std::string>(&read)) return {std::make_shared<const std::string>(std::move(*text)), stamp};
  const auto& error = std::get<ReadError>(read);
  // Missing and refused files give a null text without a log line.
  if (error.kind == ReadError::Other) ZLOG_WARN("cannot read {}: {}", utf8::lossy(path), error.message);
  return {nullptr, stamp};
}

std::optional<std::pair<SharedText, std::uint64_t>> Vfs::load_text(FileId file, bool editor_first) {
  State& s = *state_;
  for (;;) {
    std::string path;
    std::uint64_t noted = 0;
    {
      std::shared_lock lock(s.tables);
      if (file >= s.files.size()) return std::nullopt;
      const FileEntry& e = s.files[file];
      // With editor_first false, the disk text is returned even while an editor text exists.
      if (editor_first && e.editor_text) return std::pair{e.editor_text, e.stamp};
      if (e.disk_loaded) {
        // A failed read stands until the entry is invalidated.
        if (!e.disk_text) return std::nullopt;
        return std::pair{e.disk_text, e.stamp};
      }
      path = s.paths[file];
      noted = e.stamp;
    }
    auto [text, stamp] = read_disk(path);
    std::unique_lock lock(s.tables);
    // The entry is looked up again because the table may have moved while the lock was released.
    // Its index is not checked again, so entries must not be removed during a read.
    FileEntry& e = s.files[file];
    if (e.stamp != noted) continue;  // an edit, close or invalidation came in between: read again
    // A failed read is stored as well: disk_loaded with a null text marks it, so the next call
    // does not go back to the disk.
    e.disk_text = text;
    e.disk_stamp = stamp;
    e.disk_loaded = true;
    if (!text) return std::nullopt;
    return std::pair{std::move(text), noted};
  }
}

namespace {
// The texts of `paths` that a batch settles (`disk_fs::read_plain_files`),
// null for the others, and the stamps taken before the batch.
std::vector<SharedText> read_texts(std::span<const std::string> paths, std::uint64_t limit,
                                   std::vector<DiskStamp>& stamps) {
  stamps.clear();
  stamps.reserve(paths.size());
  // Stamps come before the batch for the same reason as in read_disk. Both results run parallel to
  // `paths`, so index i means the same file in all three.
  for (const std::string& path : paths) stamps.push_back(disk_stamp(path));
  std::vector<std::optional<std::string>> read = disk_fs::read_plain_files(paths, limit);
  std::vector<SharedText> texts(read.size());
  for (std::size_t i = 0; i < read.size(); ++i)
    if (read[i]) texts[i] = std::make_shared<const std::string>(valid_utf8(std::move(*read[i])));
  return texts;
}
}  // namespace

void Vfs::read_disk_texts(std::span<const FileId> files) {
  State& s = *state_;
  std::vector<std::string> paths;
  std::vector<std::pair<FileId, std::uint64_t>> wanted;
  {
    std::shared_lock lock(s.tables);
    for (FileId file : files) {
      if (file >= s.files.size()) continue;
      const FileEntry& e = s.files[file];
      // Entries that have an editor text or a settled disk read, failed ones included, need no
      // preloading.
      if (e.editor_text || e.disk_loaded) continue;
      paths.push_back(s.paths[file]);
      wanted.emplace_back(file, e.stamp);
    }
  }
  if (paths.size() < 2) return;  // one file is read the usual way
  std::vector<DiskStamp> stamps;
  std::vector<SharedText> texts = read_texts(paths, options_.max_file_size, stamps);
  std::unique_lock lock(s.tables);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // A file the batch did not settle is left unloaded, so load_text later reads it alone and
    // finds the reason.
    if (!texts[i]) continue;
    FileEntry& e = s.files[wanted[i].first];
    // An edit, close or invalidation that came in between wins.
    if (e.stamp != wanted[i].second || e.disk_loaded) continue;
    e.disk_text = std::move(texts[i]);
    e.disk_stamp = stamps[i];
    e.disk_loaded = true;
  }
}

std::vector<SharedText> Vfs::read_ahead(std::span<const std::string> paths) {
  // The revision is noted before the files are read. If the store changes during the batch,
  // read_disk sees a different revision and ignores these texts.
  const std::uint64_t before = revision();
  std::vector<DiskStamp> stamps;
  std::vector<SharedText> texts = read_texts(paths, options_.max_file_size, stamps);
  State& s = *state_;
  std::lock_guard hold(s.ahead_lock);
  for (std::size_t i = 0; i < texts.size(); ++i)
    if (texts[i]) s.ahead.insert_or_assign(paths[i], State::ReadAhead{texts[i], stamps[i], before});
  return texts;
}

void Vfs::drop_read_ahead() {
  State& s = *state_;
  boost::unordered_flat_map<std::string, State::ReadAhead> dropped;
  {
    std::lock_guard hold(s.ahead_lock);
    // The swap keeps the time under the lock short; the texts are released when `dropped` goes out
    // of scope, after the lock is gone.
    dropped.swap(s.ahead);
  }
  if (dropped.empty()) return;
  std::size_t bytes = 0;
  for (const auto& [path, ahead] : dropped) bytes += ahead.text ? ahead.text->size() : 0;
  ZLOG_DEBUG("{} text(s) read ahead ({} bytes) were not asked for", dropped.size(), bytes);
}

SharedText Vfs::shared_text(FileId file) {
  auto loaded = load_text(file, true);
  return loaded ? loaded->first : nullptr;
}

std::optional<TextAndTokens> Vfs::text_and_tokens(FileId file) {
  State& s = *state_;
  std::optional<TextAndTokens> previous;
  {
    std::shared_lock lock(s.tables);
    if (file >= s.files.size()) return std::nullopt;
    const FileEntry& e = s.files[file];
    if (e.lexed) {
      // Tokens are current when they were lexed under the entry's present stamp. Older ones are
      // kept aside with their text, as the base for a relex.
      if (e.lexed->stamp == e.stamp) return TextAndTokens{e.lexed->text, e.lexed->tokens};
      previous = TextAndTokens{e.lexed->text, e.lexed->tokens};
    }
  }
  auto loaded = load_text(file, true);
  if (!loaded) return std::nullopt;
  // A text equal to the one lexed last (a document opened with its disk
  // text, an edit undone) has its tokens already.
  const bool same_text = previous && previous->text && previous->tokens &&
                         (previous->text == loaded->first || *previous->text == *loaded->first);
  auto tokens = same_text ? previous->tokens : lexer::share(lex_file(previous, loaded->first, file));
  {
    std::unique_lock lock(s.tables);
    FileEntry& e = s.files[file];
    // If the entry changed while the lexer ran, the result is not cached. The caller still gets
    // it, as a text and tokens that belong together.
    if (e.stamp == loaded->second) e.lexed = Lexed{loaded->first, loaded->second, tokens};
  }
  return TextAndTokens{std::move(loaded->first), std::move(tokens)};
}

std::shared_ptr<const span::LineIndex> Vfs::line_index(FileId file, const SharedText& text) {
  if (!text) return nullptr;
  State& s = *state_;
  // An index may be cached when `text` is the very object the entry now serves, with the editor
  // text ahead of the disk text. The test is on the pointer, not the contents.
  const auto current = [&text](const FileEntry& e) {
    return e.editor_text ? e.editor_text == text : e.disk_loaded && e.disk_text == text;
  };
  {
    std::shared_lock lock(s.tables);
    if (file >= s.files.size()) return nullptr;
    const FileEntry& e = s.files[file];
    if (e.lines && e.lines_text == text) return e.lines;
  }
  auto lines = std::make_shared<const span::LineIndex>(span::line_index(*text));
  std::unique_lock lock(s.tables);
  FileEntry& e = s.files[file];
  // A caller with an outdated text still gets a correct index for it, but the entry's cached index
  // is not replaced.
  if (current(e)) {
    e.lines_text = text;
    e.lines = lines;
  }
  return lines;
}

// An explicit option, true or false, overrides the environment switch.
bool Vfs::check_relex() const { return options_.check_relex ? *options_.check_relex : read_relex_switch(); }

namespace {
bool lexed_whole(const std::optional<TextAndTokens>& previous, std::string_view text) {
  // A relex needs a complete earlier result and both texts at or above kRelexThreshold; one short
  // text is enough for a whole lex.
  return !previous || !previous->text || !previous->tokens || previous->text->size() < kRelexThreshold ||
         text.size() < kRelexThreshold;
}
}  // namespace

std::vector<Token> Vfs::lex_file(const std::optional<TextAndTokens>& previous, const SharedText& text, FileId file) {
  // A large text that is lexed whole is handed over as the shared pointer. Other cases go through
  // the view overload, where a null text is lexed as an empty one.
  if (text && text->size() >= kViewedNamesMinBytes && lexed_whole(previous, *text)) return lexer::lex(text, file);
  return lex_file(previous, text ? std::string_view(*text) : std::string_view(), file);
}

std::vector<Token> Vfs::lex_file(const std::optional<TextAndTokens>& previous, std::string_view text, FileId file) {
  if (lexed_whole(previous, text)) return lexer::lex(text, file);
  // A relex function set in the options replaces the built-in one and is subject to the same check
  // below.
  std::vector<Token> relexed = options_.relex ? options_.relex(*previous->text, *previous->tokens, text, file)
                                              : lexer::relex(*previous->text, *previous->tokens, text, file);
  if (!check_relex()) return relexed;
  std::vector<Token> full = lexer::lex(text, file);
  const std::size_t common = std::min(full.size(), relexed.size());
  std::size_t at = 0;
  while (at < common && full[at] == relexed[at]) ++at;
  // Equal beginnings are not enough. If the full lex has 5 tokens and the relex just the first 3
  // of them, `at` stops at 3, which equals `common`, but the sizes differ. The log then shows a
  // null token for the relex side, and the full list is returned.
  if (at == common && full.size() == relexed.size()) return relexed;
  ZLOG_ERROR("relex of file {} differs from a full lex at token {} of {}: {} / {}", file, at, full.size(),
             lexer::to_debug(at < full.size() ? &full[at] : nullptr),
             lexer::to_debug(at < relexed.size() ? &relexed[at] : nullptr));
  return full;
}

namespace {
// Drops what an entry without editor text caches; true when it held anything.
bool drop_cached(FileEntry& e) {
  if (e.editor_text || (!e.disk_loaded && !e.lexed)) return false;
  e.disk_text.reset();
  e.disk_loaded = false;
  e.lexed.reset();
  e.lines_text.reset();
  e.lines.reset();
  // The new stamp disowns work begun under the old one: load_text and text_and_tokens compare
  // stamps before they store a result.
  ++e.stamp;
  return true;
}
}  // namespace

void Vfs::invalidate_file(FileId file) {
  State& s = *state_;
  std::string path;
  {
    std::unique_lock lock(s.tables);
    if (file >= s.files.size()) return;
    drop_cached(s.files[file]);
    path = s.paths[file];
  }
  // A text read ahead must go too, or the next read could take it in place of the disk. The tables
  // lock has been released by now, so the two locks are not nested here.
  std::lock_guard hold(s.ahead_lock);
  s.ahead.erase(path);
}

std::vector<DiskChange> Vfs::changed_on_disk(std::span<const FileId> files) {
  State& s = *state_;
  struct Held {
    FileId file;
    std::string path;
    SharedText text;
    DiskStamp stamp;
    std::uint64_t entry_stamp;
  };
  // Copies are taken under the shared lock so that the disk can be examined without it.
  std::vector<Held> held;
  {
    std::shared_lock lock(s.tables);
    held.reserve(files.size());
    for (FileId file : files) {
      if (file >= s.files.size()) continue;
      const FileEntry& e = s.files[file];
      // Entries whose read failed are kept in the list, which is how a file that has since
      // appeared is noticed.
      if (e.editor_text || !e.disk_loaded) continue;
      held.push_back(Held{file, s.paths[file], e.disk_text, e.disk_stamp, e.stamp});
    }
  }
  std::vector<DiskChange> changes;
  std::vector<std::pair<std::size_t, DiskStamp>> renewed;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const Held& h = held[i];
    const DiskStamp now = disk_stamp(h.path);
    bool changed = !now.same_state(h.stamp);
    if (!changed && is_racy(h.stamp)) {
      // Same size and time, but a write that soon after the last one may
      // not have moved the time: the content decides.
      auto read = read_source_file(h.path, options_.max_file_size);
      const auto* text = std::get_if<std::string>(&read);
      if (!text || !h.text) {
        // With a text missing on either side, a change means that the file became readable or
        // stopped being so. Unreadable both times counts as unchanged.
        changed = (text != nullptr) != (h.text != nullptr);
      } else {
        changed = *text != *h.text;
      }
      // The contents agree, so the later stamp can replace the racy one. Once a stamp lies outside
      // the racy window, later calls settle the file by stamp without reading it.
      if (!changed) renewed.emplace_back(i, now);
    }
    // The change is reported but the cached text stays; dropping it is left to a call such as
    // invalidate_file. The two flags tell a created file (false, true) from a deleted one (true,
    // false).
    if (changed) changes.push_back(DiskChange{h.file, h.path, h.stamp.present, now.present});
  }
  if (!renewed.empty()) {
    std::unique_lock lock(s.tables);
    for (const auto& [i, stamp] : renewed) {
      FileEntry& e = s.files[held[i].file];
      // The stamp belongs to the text compared above, so it is not written to an entry that has
      // changed since.
      if (e.stamp == held[i].entry_stamp && e.disk_loaded) e.disk_stamp = stamp;
    }
  }
  return changes;
}

// The callback runs under the exclusive tables lock, so it must not call store methods that take
// that lock. Entries with an editor text keep their caches even when unreferenced.
void Vfs::evict_unreferenced(const std::function<bool(FileId)>& referenced) {
  std::unique_lock lock(state_->tables);
  for (std::size_t i = 0; i < state_->files.size(); ++i)
    if (!referenced(static_cast<FileId>(i))) drop_cached(state_->files[i]);
}

void Vfs::release_tokens(std::span<const FileId> files) {
  // The lists are freed after the lock is let go.
  (void)take_tokens(files);
}

std::vector<TokenList> Vfs::take_tokens(std::span<const FileId> files) {
  // The holder is sized before the lock is taken: nothing under the lock
  // waits on the allocator.
  std::vector<TokenList> released;
  // Each file adds at most one list, so this capacity suffices. A file named twice is skipped the
  // second time because its lexed result is already gone.
  released.reserve(files.size());
  std::unique_lock lock(state_->tables);
  for (FileId file : files) {
    if (file >= state_->files.size()) continue;
    FileEntry& e = state_->files[file];
    if (e.editor_text || !e.lexed) continue;
    released.push_back(std::move(e.lexed->tokens));
    // The entry's stamp and disk text stay as they are, so the next request for tokens finds no
    // earlier result and lexes the text whole.
    e.lexed.reset();
  }
  lock.unlock();
  return released;
}

bool Vfs::holds_tokens(FileId file) {
  std::shared_lock lock(state_->tables);
  if (file >= state_->files.size()) return false;
  const FileEntry& e = state_->files[file];
  // A list from an older stamp does not count as held, although text_and_tokens may still use it
  // as a base.
  return e.lexed && e.lexed->stamp == e.stamp;
}

void Vfs::forget_disk_texts() {
  std::unique_lock lock(state_->tables);
  for (FileEntry& e : state_->files) {
    // Unlike drop_cached, this also covers entries with an editor text, and it keeps the lexed
    // result. The moved stamp makes that result stale, but if the text turns out equal on the next
    // request, text_and_tokens reuses its tokens. Remembered read failures are forgotten as well,
    // so those files are tried again.
    if (!e.disk_loaded) continue;
    e.disk_text.reset();
    e.disk_loaded = false;
    ++e.stamp;
  }
}

}  // namespace zandrel::vfs
