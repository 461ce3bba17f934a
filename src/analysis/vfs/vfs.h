// The file store: one stable `FileId` per file that the system names, the
// texts the editor holds open over the texts on disk, and caches of disk
// texts, token lists and folder listings.
//
// One store is shared by reference count among the server loop, every
// snapshot and the build and update workers; every operation is safe from
// any thread. Two reader-writer locks guard it: the tables lock (paths, file
// entries, the path index and the case-fold index) and the folder lock (the
// listing cache and its generation). No lock is held while the disk is
// touched, a path is canonicalised or a text is lexed, and the two are never
// held together. Work done without a lock is kept only when the state it
// started from did not move (an entry's stamp, the number of case-fold
// candidates, the listing generation), and is redone otherwise.
#ifndef ZANDREL_ANALYSIS_VFS_VFS_H
#define ZANDREL_ANALYSIS_VFS_VFS_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "project/fsx.h"
#include "syntax/lexer.h"
#include "syntax/preproc/preproc.h"
#include "syntax/span.h"

namespace zandrel::vfs {

inline constexpr std::string_view kLogTarget = "zan_analysis::vfs";

using SharedText = preproc::SharedText;
using TokenList = preproc::TokenList;
using TextAndTokens = preproc::TextAndTokens;

// Largest source file the store reads (1 GiB; exactly 1 GiB is accepted).
inline constexpr std::uint64_t kMaxFileSize = 1073741824;
// Both texts must be at least this long for the token cache to relex
// incrementally; shorter texts are lexed whole.
inline constexpr std::size_t kRelexThreshold = 32768;
// A text of at least this size lexed whole for a cache has its long names
// view it rather than copy it (a netlist's millions of long names). A view
// keeps the text alive: after the file changes, the old text stays for as
// long as tokens or names taken from it are held (those a relex or a resumed
// parse keeps). A relex copies the names it makes, so only texts lexed whole
// stay so.
inline constexpr std::size_t kViewedNamesMinBytes = std::size_t{1} << 20;

// The token cache of one file: the text that was lexed, the entry's stamp
// when that text was obtained, and its tokens.
struct Lexed {
  SharedText text;
  std::uint64_t stamp = 0;
  TokenList tokens;
};

// What the disk showed of a file just before its disk text was read, so that
// a write during or after the read shows as a difference later.
struct DiskStamp {
  bool present = false;           // a file was there (its read may still fail)
  std::uint64_t size = 0;
  std::uint64_t modified_ns = 0;  // last write, nanoseconds since the Unix epoch
  std::uint64_t taken_ns = 0;     // when the stamp was taken, on the same clock
  // Equal as the disk shows them; when they were taken does not count.
  bool same_state(const DiskStamp& other) const {
    return present == other.present && size == other.size && modified_ns == other.modified_ns;
  }
};

// The stamp of a path now (links followed): present when it names an entry
// of that type (a regular file unless asked for another).
DiskStamp disk_stamp(const std::string& path, fsx::FileType type = fsx::FileType::File);

// A stamp that a later write may share: the write it shows came so shortly
// before the stamp was taken that a file system with coarse timestamps could
// give the next write the same time. Such a file is compared by content.
inline constexpr std::uint64_t kRacyStampNs = 2'000'000'000;
bool is_racy(const DiskStamp& stamp);

// A file whose disk text the store holds while the disk now shows another
// state: changed, or present on one side only.
struct DiskChange {
  FileId file = 0;
  std::string path;
  bool was_present = false;
  bool present = false;
};

// The state of one file.
struct FileEntry {
  // The document version that came with the editor text; none without one
  // and after the file is closed.
  std::optional<std::int32_t> version;
  // The content as last read from disk (meaningful when `disk_loaded`).
  SharedText disk_text;
  // The editor's text; wins over the disk text.
  SharedText editor_text;
  // Raised each time the editor text is set or dropped and each time cached
  // texts are dropped; storing a freshly read text or token list leaves it.
  std::uint64_t stamp = 0;
  std::optional<Lexed> lexed;
  // The line starts of `lines_text`, kept once asked for while that was the
  // current text (`Vfs::line_index`).
  SharedText lines_text;
  std::shared_ptr<const span::LineIndex> lines;
  // What the disk showed when `disk_text` was read (meaningful when
  // `disk_loaded`).
  DiskStamp disk_stamp;
  // `disk_text` holds the result of a read; true with no text means the read
  // failed, and that stands until the entry is invalidated.
  bool disk_loaded = false;
};

// Why a source file could not be read. `Refused` (not a regular file, too
// large) and `NotFound` are expected and not logged; `Other` is.
struct ReadError {
  enum Kind : std::uint8_t { Refused, NotFound, Other } kind;
  std::string message;
};

// Reads a source file: regular files of at most `limit` bytes, after the
// network-host checks; text that is not UTF-8 gets U+FFFD in place of each
// invalid sequence. Logs nothing.
std::variant<std::string, ReadError> read_source_file(const std::string& path, std::uint64_t limit = kMaxFileSize);

// ---- Folder listings ----

// The kind of a folder entry: a regular file, a folder, or other (a link,
// or an answer that only the disk can settle). `kEntryAbsent` answers a name
// the folder does not hold.
using EntryKind = std::uint8_t;
inline constexpr EntryKind kEntryFile = 0;
inline constexpr EntryKind kEntryFolder = 1;
inline constexpr EntryKind kEntryOther = 2;
inline constexpr EntryKind kEntryAbsent = 255;

// One folder as read from disk.
struct FolderListing {
  enum class State : std::uint8_t {
    Missing,     // no folder there, not a folder, or a refused network host
    Unreadable,  // a folder whose entries could not be listed
    Entries,
  };
  State state = State::Missing;
  std::unordered_map<std::string, EntryKind> kinds;  // byte-exact names
  std::unordered_set<std::string> folded;            // case-folded names
};
using SharedListing = std::shared_ptr<const FolderListing>;

// Reads one folder from disk (after the network-host check of the folder).
FolderListing scan_folder(std::string_view path);

// The kind of `name` in a listing: the exact name's kind; other (2) when only
// a case variant is listed, when the name holds "~" (a short name that the
// listing cannot confirm) or when the folder was unreadable; absent (255)
// otherwise.
EntryKind lookup_path(const FolderListing& listing, std::string_view name);

// ---- Overlays ----

// The editor texts taken at one moment, with a cache of the tokens lexed from
// them. `texts` never changes after creation; `tokens` is filled on demand
// under `tokens_lock`.
struct TextOverlay {
  struct Text {
    SharedText text;
    std::optional<std::int32_t> version;
  };
  std::unordered_map<FileId, Text> texts;

  mutable std::mutex tokens_lock;
  mutable std::unordered_map<FileId, TextAndTokens> tokens;
};

// ---- The store ----

// The relex check switch of the process: on when ZANDREL_CHECK_RELEX is
// exactly "1". Read once, on first use.
bool read_relex_switch();
// The rule of the switch for one value of the variable (none: unset).
bool relex_switch_value(const char* value);

using RelexFn = std::function<std::vector<Token>(std::string_view old_text, std::span<const Token> old_tokens,
                                                 std::string_view new_text, FileId file)>;

class Vfs final : public preproc::SourceProvider {
 public:
  struct Options {
    // Largest source file read from disk.
    std::uint64_t max_file_size = kMaxFileSize;
    // Compare each incremental relex with a full lex; the process switch
    // (`read_relex_switch`) when unset.
    std::optional<bool> check_relex;
    // The incremental relex; `lexer::relex` when unset.
    RelexFn relex;
  };

  Vfs();
  explicit Vfs(Options options);
  ~Vfs() override;
  Vfs(const Vfs&) = delete;
  Vfs& operator=(const Vfs&) = delete;

  // -- Ids and paths --

  // The id of a path, interning it when it is new. The path is normalised
  // lexically first. A new written form that differs from a known path only
  // in letter case becomes an alias of that file when both canonicalise to
  // the same file on disk; otherwise it gets an id of its own.
  FileId file_id(std::string_view path) override;
  // The same search without interning and without adding an alias.
  std::optional<FileId> lookup(std::string_view path);
  // The path under which the id was first interned (normalised); empty for
  // an id the store never issued.
  std::string path(FileId file) override;
  // Number of ids issued so far.
  std::size_t file_count();

  // -- Editor texts --

  // Interns the path, then replaces its editor text and version.
  FileId set_text(std::string_view path, SharedText text, std::optional<std::int32_t> version);
  // Forgets the editor text of a known path (an unknown path is not interned).
  void close(std::string_view path);
  bool is_open(FileId file);
  std::optional<std::int32_t> open_version(FileId file);
  // The version when the file's editor text is that very shared text (the same
  // allocation, not equal contents).
  std::optional<std::int32_t> version_of_text(FileId file, const SharedText& text);
  // Every current editor text with its version, taken at one moment.
  std::shared_ptr<TextOverlay> open_files();
  // Store-wide counter of editor-text changes and changes on disk.
  std::uint64_t revision() const { return revision_.load(std::memory_order_acquire); }
  // The entry's change stamp; none for an id never issued.
  std::optional<std::uint64_t> stamp(FileId file);
  // A copy of the entry, for diagnostics and tests.
  std::optional<FileEntry> entry(FileId file);

  // -- Texts and tokens --

  // The file's text with the entry's stamp: the editor text first when
  // `editor_first`, else the disk text (read once and cached).
  std::optional<std::pair<SharedText, std::uint64_t>> load_text(FileId file, bool editor_first);
  // Reads the disk texts of those of `files` that have neither an editor
  // text nor a disk text read yet, many at a time (`disk_fs::read_plain_files`).
  // A file the batch does not settle is left for `load_text` to read.
  void read_disk_texts(std::span<const FileId> files);
  // Reads the disk texts of `paths` (normalised, as files are interned),
  // many at a time, ahead of a build that is about to ask for them, and
  // returns them (null where the batch did not settle a file). Each is kept
  // until the first disk read of a file with that path takes it, or
  // `drop_read_ahead` drops it. Interns nothing.
  std::vector<SharedText> read_ahead(std::span<const std::string> paths);
  void drop_read_ahead();
  // The current text (editor text first); null when it cannot be had.
  SharedText shared_text(FileId file) override;
  // The current text and its tokens, lexed and cached on demand.
  std::optional<TextAndTokens> text_and_tokens(FileId file) override;
  // The line starts of `text`; kept for the next caller while `text` is the
  // file's current text.
  std::shared_ptr<const span::LineIndex> line_index(FileId file, const SharedText& text) override;
  // Lexes a text for a cache, relexing from `previous` when both texts are
  // long enough, and cross-checking the relex when the check is on.
  std::vector<Token> lex_file(const std::optional<TextAndTokens>& previous, std::string_view text, FileId file);
  // The same for a shared text, whose long names view it when it is lexed
  // whole (see `kViewedNamesMinBytes`).
  std::vector<Token> lex_file(const std::optional<TextAndTokens>& previous, const SharedText& text, FileId file);
  // Drops the cached texts of a file that has no editor text.
  void invalidate_file(FileId file);
  // Compares the disk texts held for `files` with the disk now: the stamp
  // taken when each was read with the file's state now, and the content when
  // the stamp is racy (`is_racy`). Files with an editor text or without a
  // disk text read are left out; a racy stamp whose content still matches is
  // renewed. Reads the disk without any lock held; safe from any thread.
  std::vector<DiskChange> changed_on_disk(std::span<const FileId> files);
  // Drops the cached texts of every file without editor text for which
  // `referenced` (is the file read by the snapshot's units) answers false.
  // The predicate runs under the tables lock and must not call the store.
  void evict_unreferenced(const std::function<bool(FileId)>& referenced);
  // Forgets every disk text read so far; the token caches stay as the start
  // of an incremental relex.
  void forget_disk_texts();
  // Drops the cached token lists of those files that have no editor text;
  // their texts stay. The next reader lexes such a file again (a whole lex:
  // with no list before it there is nothing to relex from).
  void release_tokens(std::span<const FileId> files);
  // `release_tokens`, handing the dropped lists to the caller.
  std::vector<TokenList> take_tokens(std::span<const FileId> files);
  // Whether the store holds a token list for the file's current text.
  bool holds_tokens(FileId file);

  // -- Folder listings and changes on disk --

  // A folder's listing through the cache.
  SharedListing folder_listing(std::string_view path);
  // The cached listing of a folder, without reading anything; null if none.
  SharedListing cached_listing(std::string_view path);
  // Normalises the path and fills the cache for it.
  void index_folder(std::string_view path);
  // Empties the listing cache; scans under way are then not stored.
  void clear_folder_cache();
  // A regular file exists at the path.
  bool exists_on_disk(std::string_view path);
  // A known file with an editor text, or a regular file on disk.
  bool exists(std::string_view path) override;
  // `exists` and `file_id` in one step, with one normalisation and one key
  // of the path (the store interns normalised paths, so `as_written` changes
  // nothing here).
  std::optional<FileId> find_file(std::string_view path, bool as_written) override;
  // The same with the editor texts of `overlay` in place of the store's (as
  // `OverlayView` answers `exists`); the store's own when null. What the
  // folder listings answered is remembered by the written path until the
  // listings change (`clear_folder_cache`, `files_under`); whether a file is
  // open is asked anew each time.
  std::optional<FileId> existing_file(std::string_view path, const TextOverlay* overlay);
  // Records a change on disk at a path: prunes the listings it can affect,
  // forgets the disk texts of the files it touches and answers their ids (the
  // file itself, its case variants, else the known files below it).
  std::vector<FileId> files_under(std::string_view path);
  std::optional<FileId> first_file_under(std::string_view path);

 private:
  struct State;
  struct Candidate {
    FileId id;
    std::string path;
  };

  std::optional<FileId> intern(std::string_view path, bool add);
  // Interning once `key` (the comparison key of the normalised `path`) was
  // not found at a first look.
  std::optional<FileId> intern_normalized(std::string path, const std::string& key, bool add);
  // `exists_on_disk` for a path that is normalised already.
  bool normalized_exists_on_disk(std::string_view path);
  // Whether the cached listing of a normalised path's folder shows a regular
  // file there; none when the listing cannot tell (the disk must be asked).
  std::optional<bool> listed_as_file(std::string_view path);
  // Whether a known file is open: in `overlay`, or in the store when null.
  bool open_in(FileId file, const TextOverlay* overlay);
  // The case-fold candidates of a folded key: the ids filed under it, in
  // interning order, with their first paths. Runs under the caller's lock.
  std::vector<Candidate> path_key(const std::string& folded_key) const;
  // The first candidate whose canonical path (links resolved, names as the
  // file system stores them) equals the asked path's; failures skip a candidate.
  static std::optional<FileId> canonical_path(const std::vector<Candidate>& candidates, const std::string& path);
  // The disk text of a path, with the stamp taken just before it was read.
  std::pair<SharedText, DiskStamp> read_disk(const std::string& path) const;
  bool check_relex() const;

  Options options_;
  std::unique_ptr<State> state_;
  std::atomic<std::uint64_t> revision_{0};
};

// Reads through a store with an optional overlay in front of its disk texts:
// a file in the overlay answers its substitute text; any other file its disk
// text, never an editor text that the overlay lacks. Borrows both.
class OverlayView final : public preproc::SourceProvider {
 public:
  OverlayView(Vfs& store, const TextOverlay* overlay) : store_(store), overlay_(overlay) {}

  FileId file_id(std::string_view path) override { return store_.file_id(path); }
  std::string path(FileId file) override { return store_.path(file); }
  SharedText shared_text(FileId file) override;
  std::optional<TextAndTokens> text_and_tokens(FileId file) override;
  std::shared_ptr<const span::LineIndex> line_index(FileId file, const SharedText& text) override {
    return store_.line_index(file, text);
  }
  bool exists(std::string_view path) override;
  std::optional<FileId> find_file(std::string_view path, bool as_written) override;

 private:
  SharedText text_of(FileId file);

  Vfs& store_;
  const TextOverlay* overlay_;
};

}  // namespace zandrel::vfs

#endif  // ZANDREL_ANALYSIS_VFS_VFS_H
