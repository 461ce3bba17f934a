// The analysis snapshot (`World`): every compilation unit of the project (the
// built-in `std` package in slot 0, one unit per compiled file of each build
// invocation, library units and ad-hoc units), the file store they were read
// through, the project record, the global indexes over all units and the
// caches that analyses fill on first use.
//
// A World is immutable once published. Operations that change units make a
// copy that shares every unchanged unit by reference count; the lazily built
// cells are shared by plain copies and replaced by fresh ones whenever the
// units change. Each World object carries its own snapshot id (unique and
// increasing): compare ids, never addresses, to tell snapshots apart.
#ifndef ZANDREL_ANALYSIS_WORLD_WORLD_H
#define ZANDREL_ANALYSIS_WORLD_WORLD_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/vfs/vfs.h"
#include "base/panic.h"
#include "base/small_str.h"
#include "project/project.h"
#include "syntax/ast.h"
#include "syntax/macro_table.h"
#include "syntax/preproc/preproc.h"
#include "syntax/span.h"

namespace zandrel::parser {
struct BlockPlan;
struct ResumeLog;
}

namespace zandrel::configdb {
struct ConfigDbIndex;
struct ConfigTests;
}

namespace zandrel::world {

inline constexpr std::string_view kLogTarget = "zan_analysis::world";

// Index of a unit slot; slot 0 always holds the built-in unit.
using UnitId = std::uint32_t;

enum class UnitKind : std::uint8_t {
  BuiltIn = 0,  // the built-in `std` package
  Build = 1,    // a compiled file of a build invocation, or a library unit
  AdHoc = 2,    // an open document that no build unit reads
};

// One item of one unit.
struct ItemRef {
  UnitId unit = 0;
  ast::ItemId item = 0;
  friend bool operator==(const ItemRef&, const ItemRef&) = default;
};

// The preprocessing settings of a build invocation: its include directories
// in order and the workspace folder (`project_folder`).
using PreprocessSettings = preproc::IncludeSettings;

// One segment of one reference of a unit's reference table, in the site
// list of the file it stands in (which the site does not repeat).
struct RefSite {
  std::uint32_t start = 0;
  std::uint32_t reference = 0;

  RefSite() = default;
  RefSite(const Span& span, std::uint32_t reference, std::uint16_t segment)
      : start(span.start), reference(reference), packed_(pack(span.end - span.start, segment)) {}
  std::uint32_t end() const { return start + (packed_ & kLengthMask); }
  std::uint16_t segment() const { return static_cast<std::uint16_t>(packed_ >> kLengthBits); }
  // The site's place in `file`, the file of its list.
  Span span_in(FileId file) const { return Span{file, start, end()}; }
  // Whether a site of this length and segment is kept (see `pack`).
  static bool fits(std::uint32_t length, std::size_t segment) {
    return length <= kLengthMask && segment < (std::size_t{1} << (32 - kLengthBits));
  }
  friend bool operator==(const RefSite&, const RefSite&) = default;

 private:
  // A site takes 12 bytes (a netlist lists millions): its length in the
  // low 20 bits, its segment above. A name of a megabyte or a path of 4096
  // segments would not fit; the lists leave such sites out.
  static constexpr unsigned kLengthBits = 20;
  static constexpr std::uint32_t kLengthMask = (1u << kLengthBits) - 1;
  static std::uint32_t pack(std::uint32_t length, std::uint16_t segment) {
    return (length & kLengthMask) | (static_cast<std::uint32_t>(segment) << kLengthBits);
  }
  std::uint32_t packed_ = 0;
};
static_assert(sizeof(RefSite) == 12);

struct NameUse {
  std::uint32_t reference = 0;
  std::uint16_t segment = 0;
  friend bool operator==(const NameUse&, const NameUse&) = default;
};

// A map from file ids for the few files of one unit: its entries in a vector
// ordered by id. The smallest block of a hash table holds fifteen entries,
// far more than most units read files, and a build makes two such maps per
// unit. Reads like the hash map: `find`, `end`, `operator[]`, iteration (in
// id order). Inserting moves the entries, as a rehash does.
template <class V>
class FileIdMap {
 public:
  using value_type = std::pair<FileId, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  FileIdMap() = default;
  // The entries of `rows`, in any order; of entries with one id the last
  // stands, as if each were assigned in turn.
  explicit FileIdMap(std::vector<value_type> rows) : rows_(std::move(rows)) {
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const value_type& a, const value_type& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (kept > 0 && rows_[kept - 1].first == rows_[i].first) --kept;
      if (kept != i) rows_[kept] = std::move(rows_[i]);
      ++kept;
    }
    rows_.resize(kept);
  }

  iterator begin() { return rows_.begin(); }
  iterator end() { return rows_.end(); }
  const_iterator begin() const { return rows_.begin(); }
  const_iterator end() const { return rows_.end(); }
  bool empty() const { return rows_.empty(); }
  std::size_t size() const { return rows_.size(); }
  void reserve(std::size_t n) { rows_.reserve(n); }

  iterator find(FileId file) {
    auto it = lower(file);
    return it != rows_.end() && it->first == file ? it : rows_.end();
  }
  const_iterator find(FileId file) const { return const_cast<FileIdMap*>(this)->find(file); }
  bool contains(FileId file) const { return find(file) != end(); }
  // The entry of `file`, which must be there (a panic otherwise).
  const V& at(FileId file) const {
    const auto it = find(file);
    ZCHECK(it != end(), "FileIdMap::at: no entry for file {}", file);
    return it->second;
  }
  std::size_t count(FileId file) const { return contains(file) ? 1 : 0; }

  // Removes the entry of `file`; how many there were (0 or 1).
  std::size_t erase(FileId file) {
    const auto it = find(file);
    if (it == rows_.end()) return 0;
    rows_.erase(it);
    return 1;
  }

  // The entry of `file`, made empty when missing.
  V& operator[](FileId file) {
    if (rows_.empty() || rows_.back().first < file) return rows_.emplace_back(file, V{}).second;
    auto it = lower(file);
    if (it == rows_.end() || it->first != file) it = rows_.emplace(it, file, V{});
    return it->second;
  }

  friend bool operator==(const FileIdMap&, const FileIdMap&) = default;

 private:
  iterator lower(FileId file) {
    return std::lower_bound(rows_.begin(), rows_.end(), file,
                            [](const value_type& row, FileId f) { return row.first < f; });
  }
  std::vector<value_type> rows_;
};

// What lists the sites of a unit's files on first use (in build.cpp).
struct SiteFill;

// The reference sites of one file of a unit, by span start, then end. Read
// as a const vector. A `check` of a large unit may leave them to be listed
// from the reference table the first time any file's list is read (the
// lists of all the unit's files are made then, at once): problems alone do
// not need them, and on a netlist they take 16 bytes for every name. A copy
// is complete.
class SiteList {
 public:
  SiteList() = default;
  SiteList(const SiteList& other) : list_(other.list()) {}
  SiteList& operator=(const SiteList& other) {
    if (this != &other) {
      list_ = other.list();
      fill_.reset();
    }
    return *this;
  }
  SiteList(SiteList&&) noexcept = default;
  SiteList& operator=(SiteList&&) noexcept = default;
  ~SiteList();

  const std::vector<RefSite>& list() const {
    if (fill_) fill_now();
    return list_;
  }
  operator const std::vector<RefSite>&() const { return list(); }  // NOLINT: reads as the vector
  std::vector<RefSite>::const_iterator begin() const { return list().begin(); }
  std::vector<RefSite>::const_iterator end() const { return list().end(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const RefSite& operator[](std::size_t i) const { return list()[i]; }
  const RefSite& front() const { return list().front(); }
  const RefSite& back() const { return list().back(); }
  const RefSite* data() const { return list().data(); }
  // The list to change (the build, tests), complete.
  std::vector<RefSite>& edit() {
    if (fill_) {
      fill_now();
      fill_.reset();
    }
    return list_;
  }
  friend bool operator==(const SiteList& a, const SiteList& b) { return a.list() == b.list(); }
  // Whether the list is made (one left for later is made when first read).
  bool made() const;

 private:
  friend struct SiteFill;
  void fill_now() const;
  std::shared_ptr<SiteFill> fill_;
  mutable std::vector<RefSite> list_;
};

// The references and items of one unit that lie in one file.
struct FileIndex {
  SiteList sites;                   // by span start, then end
  std::vector<ast::ItemId> named;   // named items, by the start of the name span
  std::vector<ast::ItemId> scopes;  // scope items, in item order
  std::vector<ast::ItemId> instances;  // instance items (bind instances too), in item order
  friend bool operator==(const FileIndex&, const FileIndex&) = default;
};

using FileIndexMap = FileIdMap<FileIndex>;
using NameUses = boost::unordered_flat_map<SmallStr, std::vector<NameUse>, ast::NameHash, ast::NameEqual>;

// A file's text as a snapshot sees it. Shared by reference count; the line
// index is built once, on first use (`init_line_index`).
struct SourceFile {
  std::optional<std::int32_t> version;
  vfs::SharedText text;

  SourceFile(std::optional<std::int32_t> version, vfs::SharedText text)
      : version(version), text(std::move(text)) {}
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Whether the line index was built already.
  bool has_line_index() const { return line_index_built_.load(std::memory_order_acquire); }

 private:
  friend const span::LineIndex& init_line_index(const SourceFile& file);
  friend std::shared_ptr<const SourceFile> same_text_source(const SourceFile& old, std::optional<std::int32_t> version,
                                                            vfs::SharedText text);
  mutable std::once_flag line_index_once_;
  mutable std::atomic<bool> line_index_built_{false};
  mutable span::LineIndex line_index_;
};
using SharedSourceFile = std::shared_ptr<const SourceFile>;
using SourceMap = FileIdMap<SharedSourceFile>;

// The line index of the file's text, built by the first caller and shared.
const span::LineIndex& init_line_index(const SourceFile& file);
// A record of `text`, equal to the text of `old`, under `version`: the line
// index `old` has built already is taken over (a large file's takes a tenth
// of a second to build again, in the first request after an open).
SharedSourceFile same_text_source(const SourceFile& old, std::optional<std::int32_t> version, vfs::SharedText text);

// A cell filled once by its first reader and shared by every later one.
// Exactly one caller runs the initialiser while the others wait on the
// condition variable; a failing initialiser (one that throws) leaves the cell
// empty and wakes the waiters, one of which then tries again. Once filled the
// value is read without taking the lock.
template <class T>
class OnceCell {
 public:
  template <class F>
  const std::shared_ptr<const T>& get_or_init(F&& init) {
    if (filled_.load(std::memory_order_acquire)) return value_;
    std::unique_lock lock(mutex_);
    while (running_ && !filled_.load(std::memory_order_relaxed)) ready_.wait(lock);
    if (filled_.load(std::memory_order_relaxed)) return value_;
    running_ = true;
    lock.unlock();
    std::shared_ptr<const T> made;
    try {
      made = init();
    } catch (...) {
      lock.lock();
      running_ = false;
      lock.unlock();
      ready_.notify_all();
      throw;
    }
    lock.lock();
    value_ = std::move(made);
    running_ = false;
    filled_.store(true, std::memory_order_release);
    lock.unlock();
    ready_.notify_all();
    return value_;
  }
  // The value when the cell was filled; null otherwise.
  std::shared_ptr<const T> get() const {
    return filled_.load(std::memory_order_acquire) ? value_ : nullptr;
  }
  bool filled() const { return filled_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool running_ = false;  // guarded by mutex_
  std::atomic<bool> filled_{false};
  std::shared_ptr<const T> value_;
};

// A cell that readers fill without waiting on each other: each reader that
// finds it empty builds its own value, and `offer` stores the first value
// offered while the cell is still empty. Once stored, the value never
// changes.
template <class T>
class SharedCell {
 public:
  // The stored value; null while the cell is empty.
  std::shared_ptr<const T> get() const { return value_.load(std::memory_order_acquire); }
  // Stores `made` when the cell is empty; whether it did.
  bool offer(std::shared_ptr<const T> made) {
    std::shared_ptr<const T> expected;
    return value_.compare_exchange_strong(expected, std::move(made), std::memory_order_acq_rel,
                                          std::memory_order_acquire);
  }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

// A value worked out once from one unit object's own tables. A copy of the
// unit starts without it: a copy may be given other tables. Readers on
// several threads may fill it at once; they store the same value.
class UnitMemo {
 public:
  UnitMemo() = default;
  UnitMemo(const UnitMemo&) {}
  UnitMemo& operator=(const UnitMemo&) { return *this; }

  std::optional<std::uint64_t> get() const {
    if (!known_.load(std::memory_order_acquire)) return std::nullopt;
    return value_.load(std::memory_order_relaxed);
  }
  void set(std::uint64_t value) const {
    value_.store(value, std::memory_order_relaxed);
    known_.store(true, std::memory_order_release);
  }

 private:
  mutable std::atomic<std::uint64_t> value_{0};
  mutable std::atomic<bool> known_{false};
};

// One compilation unit of a snapshot.
struct Unit {
  MacroTable incoming_macros;  // empty for the built-in unit
  MacroTable outgoing_macros;
  std::uint64_t parse_ms = 0;
  std::shared_ptr<const std::string> root_path;
  std::int64_t invocation = -1;  // -1 for the built-in unit
  std::shared_ptr<const Ast> ast;
  std::shared_ptr<const FileIndexMap> file_index;
  // Built on first use (`name_uses`): only searches by name read it. Copies
  // of a unit share the cell, which belongs to `ast`.
  std::shared_ptr<OnceCell<NameUses>> name_use_cell;
  std::shared_ptr<const SourceMap> sources;
  std::vector<preproc::Include> includes;
  std::vector<preproc::MacroUse> macro_uses;
  std::vector<MacroDefPtr> macro_defs;
  std::vector<preproc::MacroRef> definition_refs;
  std::vector<SmallStr> nested_macro_names;
  std::vector<FileId> read_files;
  std::vector<Span> inactive_ranges;
  // Regions of encrypted (`pragma protect) text: what they declare is unknown.
  std::vector<Span> protected_ranges;
  std::vector<Problem> problems;  // the preprocessor's; the parser's are in `ast`
  // What a parse of this unit after an edit can take from `ast` (large units
  // only; null otherwise).
  std::shared_ptr<const parser::ResumeLog> resume;
  // Where the preprocessing of this unit after an edit can start again
  // (units that keep `resume` only; null otherwise).
  std::shared_ptr<const preproc::ResumePoints> preproc_resume;
  UnitId id = 0;
  FileId root = 0;
  UnitKind kind = UnitKind::Build;
  bool library = false;
  // The unit's declaration digest (`declaration_digest`) once an edit's
  // comparison has worked it out from the unit alone, so that the next
  // edit's comparison, which meets it as the older unit, does not again.
  UnitMemo declaration_digest;
};
using SharedUnit = std::shared_ptr<const Unit>;

// The project record a World keeps: the loaded project and, per build
// invocation, its preprocessing settings, predefined macro table and
// fingerprint.
struct LoadedProject {
  std::string root;
  project::Project project;
  std::vector<PreprocessSettings> settings;  // at least one entry
  std::vector<MacroTable> define_tables;     // at least one entry
  std::vector<std::string> fingerprints;     // one per invocation
  project::BuildVariables environment;
};

// A package import written at compilation-unit scope of a build unit.
struct UnitImport {
  SmallStr package;
  std::optional<SmallStr> member;  // none for a wildcard import
  std::int64_t invocation = 0;
  UnitId unit = 0;
  friend bool operator==(const UnitImport&, const UnitImport&) = default;
};

using ItemRefMap = boost::unordered_flat_map<SmallStr, std::vector<ItemRef>, ast::NameHash, ast::NameEqual>;
using MacroIndex = boost::unordered_flat_map<SmallStr, std::vector<MacroDefPtr>, ast::NameHash, ast::NameEqual>;

// The indexes over all units of a snapshot, rebuilt whole whenever the units
// change. The lists of `packages`, `design_elements` and `unit_scope_names`
// with two or more entries are in declaration precedence order
// (`index_entry_less`); every other list keeps its insertion order.
struct GlobalIndexes {
  std::vector<UnitImport> unit_imports;
  ItemRefMap packages;
  ItemRefMap design_elements;   // module, interface, program, checker, primitive, config
  ItemRefMap unit_scope_names;  // every other named item at $unit scope, and its enum literals
  ItemRefMap bind_instances;    // bind target name → the instances bind directives add
  MacroIndex macros;            // the units' definitions first, then the define tables'
  ItemRefMap subclasses;        // last segment of a base name → the classes naming it
  ItemRefMap type_aliases;      // last segment of the type a typedef names → the typedefs
  // Some unit other than the built-in one declares a type parameter: there
  // is generic code whose names follow its specialisations.
  bool type_parameters = false;
  // The classes that declare a type parameter, as `generic_class_key` gives
  // them.
  boost::unordered_flat_set<std::uint64_t> generic_classes;
  std::optional<ItemRef> std_package;
};

// The key of class `cls` in `Indexes::generic_classes`.
inline std::uint64_t generic_class_key(ItemRef cls) { return (std::uint64_t{cls.unit} << 32) | cls.item; }

// For every file, the units that read it, in unit order.
using FileUnits = boost::unordered_flat_map<FileId, std::vector<UnitId>, ast::IdHash>;

// The name of a compile context that survives rebuilds and edits: the root
// file's path, the key of the unit's build invocation ("v1-" and 16 hex
// digits, or "none"), and, when several units share root and key, the
// unit's before key and its position among the units with that before key.
struct ContextRef {
  std::string root;
  std::string invocation_key;
  std::uint32_t nth = 0;
  std::optional<std::string> before;
  friend bool operator==(const ContextRef&, const ContextRef&) = default;
};

// The compile-context choices of a snapshot, replaced whole when they change:
// the unit chosen for a file, the saved choices of known files that name no
// unit reading the file, the saved choices of paths the file store does not
// know (keyed by `paths::comparison_key`, with the path as saved), and the
// revision of the choices they were made from.
struct CompileContexts {
  boost::unordered_flat_map<FileId, UnitId, ast::IdHash> chosen;
  boost::unordered_flat_map<FileId, ContextRef, ast::IdHash> unavailable;
  boost::unordered_flat_map<std::string, std::pair<std::string, ContextRef>> by_path;
  std::uint64_t revision = 0;
};

// A value behind its own mutex, created by its first user.
template <class T>
struct Guarded {
  std::mutex lock;
  std::shared_ptr<T> value;  // null until first use
};

// The values of the lazily built cells and memos; each is defined by the
// analysis that fills it.
struct SkippedRegionTable;
struct ModuleChoices;
struct InstanceIndex;
struct MethodBodyIndex;
struct OverrideMemo;
struct InstanceValues;
struct RegistrationsMemo;
struct FileClasses;
struct CarriedRegions;
struct MixinTree;

// Gives every World object its own id, also when copied.
class SnapshotId {
 public:
  SnapshotId();
  SnapshotId(const SnapshotId&);
  SnapshotId& operator=(const SnapshotId&);
  SnapshotId(SnapshotId&&) noexcept = default;
  SnapshotId& operator=(SnapshotId&&) noexcept = default;
  std::uint64_t value() const { return value_; }

 private:
  std::uint64_t value_;
};

// The immutable analysis snapshot.
struct World {
  SnapshotId id;  // unique per World object; increases with every new one
  std::uint64_t build_ms = 0;
  std::vector<SharedUnit> units;  // null: a removed unit
  std::shared_ptr<vfs::Vfs> vfs;
  std::shared_ptr<const LoadedProject> project;
  std::shared_ptr<const GlobalIndexes> indexes;
  std::shared_ptr<const FileUnits> file_units;
  std::shared_ptr<CompileContexts> contexts;
  std::shared_ptr<OnceCell<SkippedRegionTable>> skipped_regions;
  std::shared_ptr<OnceCell<ModuleChoices>> module_choices;
  std::shared_ptr<OnceCell<InstanceIndex>> instance_index;
  std::shared_ptr<OnceCell<MethodBodyIndex>> method_body_index;
  std::shared_ptr<SharedCell<configdb::ConfigDbIndex>> config_db_calls;
  std::shared_ptr<SharedCell<configdb::ConfigTests>> config_db_facts;
  std::shared_ptr<Guarded<OverrideMemo>> override_memo;
  std::shared_ptr<Guarded<InstanceValues>> instance_values_memo;
  std::shared_ptr<Guarded<RegistrationsMemo>> registrations_memo;
  std::shared_ptr<Guarded<FileClasses>> file_classes;
  std::shared_ptr<OnceCell<MixinTree>> mixin_tree;
  std::shared_ptr<const std::vector<UnitId>> library_units;
  std::uint64_t spare_word = 0;
  std::shared_ptr<const CarriedRegions> carried_regions;  // null: none
  std::shared_ptr<std::atomic<bool>> cancel;              // null: none
  std::shared_ptr<const vfs::TextOverlay> overlay;        // null: none
};

// A snapshot of `units` over the store and the project record, with empty
// indexes, contexts, cells and memos and no library units; `build_ms` 0.
World assemble(std::vector<SharedUnit> units, std::shared_ptr<vfs::Vfs> store,
               std::shared_ptr<const LoadedProject> project);

// A copy for work on the same units: every field shared, caches included.
World plain_copy(const World& world);
// A copy whose units are about to change: every lazily built cell and memo
// fresh and empty, carried regions cleared; everything else shared.
World copy_with_fresh_caches(const World& world);

// Replaces every lazily built cell and memo with a fresh, empty one; the
// skipped-region cell only when `skipped_regions` is set.
void reset_lazy_cells(World& world, bool skipped_regions);

// ---- Queries ----

// The unit in a slot. An id beyond the slots is an index fault; an empty slot
// stops the feature with "unit removed".
const Unit& unit(const World& world, UnitId id);
// The unit in a slot; null for an id beyond the slots or an empty slot.
const Unit* present_unit(const World& world, UnitId id);
// The build invocation an index names; null for none or one out of range.
const project::BuildInvocation* invocation_of(const World& world, std::int64_t index);
// The store's path of a file; empty without a store.
std::string store_path(const World& world, FileId file);
const ast::Item& item(const World& world, UnitId id, ast::ItemId item);
// The record of the file's text that the unit was built from; null when the
// unit did not read the file.
SharedSourceFile unit_source(const Unit& unit, FileId file);
// The file's text as the snapshot's units read it; else the store's current
// text (not kept); none when the file cannot be read.
SharedSourceFile source_file(const World& world, FileId file);
// The file's tokens: the store's cached list when it belongs to the very text
// of `source_file`, else a fresh lex of that text.
vfs::TokenList file_tokens(const World& world, FileId file);
// Every file read by a unit other than the built-in one, in unit order, each once.
std::vector<FileId> compiled_files(const World& world);
std::optional<UnitId> unit_of_file(const World& world, FileId file);
std::vector<UnitId> units_of_file(const World& world, FileId file);
// The units that read a file, in the order the compile-context features show
// them: build units by id; the ad-hoc unit of the file; other ad-hoc units by
// root path; the built-in unit.
std::vector<UnitId> units_containing_file(const World& world, FileId file);
std::optional<UnitId> default_unit_of_file(const World& world, FileId file);
// The file's entry of `file_units`; empty when it has none.
const std::vector<UnitId>& units_reading_file(const World& world, FileId file);
// The macro table from which the next unit of invocation `invocation` starts.
MacroTable next_unit_macros(const World& world, std::int64_t invocation);
// Whether a change of `changed` can alter how `other` is preprocessed.
bool can_affect(const World& world, FileId changed, FileId other);
// Files (of a project without build file) holding a design unit, class,
// struct or covergroup with inactive code directly in its body.
std::vector<FileId> design_element_files(const World& world);

struct WorldStatistics {
  std::uint64_t build_ms = 0;
  std::string root;
  std::optional<std::string> build_file;
  std::uint64_t invocations = 0;
  std::uint64_t top_files = 0;
  std::uint64_t files = 0;
  std::uint64_t units = 0;
  std::uint64_t declarations = 0;
  std::uint64_t macros = 0;
  std::uint64_t packages = 0;
  std::uint64_t classes = 0;
  std::uint64_t modules = 0;
  std::uint64_t problems_in_build_file = 0;
};
WorldStatistics statistics(const World& world);

// The precedence of a unit among same-named declarations.
struct UnitSortKey {
  std::uint8_t cls = 0;  // 0 build, 1 library, 2 built-in, 3 ad-hoc
  std::uint32_t rank = 0;
  std::optional<std::string> path;
  friend bool operator==(const UnitSortKey&, const UnitSortKey&) = default;
};
using UnitSortKeys = boost::unordered_flat_map<UnitId, UnitSortKey, ast::IdHash>;
UnitSortKeys unit_sort_keys(const World& world);
bool index_entry_less(const UnitSortKeys& keys, const ItemRef& a, const ItemRef& b);

// ---- Project record and define tables ----

LoadedProject build_define_tables(std::string root, project::Project project, project::BuildVariables environment);
MacroTable predefined_simulator_macros();
// "v1-" and the 16 hex digits of the FNV-1a hash of the invocation's
// preprocessing inputs.
std::string fnv1a_hash(const project::BuildInvocation& invocation);

// ---- Built-in package ----

inline constexpr std::string_view kBuiltinFolder = "/__zandrel_builtin__";
inline constexpr std::string_view kBuiltinFileName = "std.sv";
// The text of the built-in file (41 CRLF-ended lines).
std::string_view builtin_text();
// The built-in file's path: the folder joined with the file name.
std::string builtin_path();
// Whether a path lies in the built-in folder.
bool is_builtin_path(std::string_view path);
// Sets the built-in file's editor text in the store and builds unit 0 from it.
SharedUnit make_builtin_unit(vfs::Vfs& store);

// Every segment of the unit's reference table under its name, in reference
// then segment order; empty for a unit without a tree or without a cell.
const NameUses& name_uses(const Unit& unit);

// ---- Building ----

// One compiled file preprocessed and waiting to be parsed.
struct PendingUnit {
  preproc::Preprocessed preprocessed;
  FileId root = 0;
  std::int64_t invocation = 0;
  MacroTable incoming;
  // A root file whose tokens after its first lines the preprocessor passes
  // on as they are, planned into blocks without its token list (see
  // `parser::plan_blocks`); `preprocessed` then holds the first lines' tokens.
  std::shared_ptr<parser::BlockPlan> plan;
};

// Makes a unit from its preprocessor output. `overlay` is the text overlay of
// the view the unit was read through (null: the store itself).
Unit build_unit(vfs::Vfs& store, const vfs::TextOverlay* overlay, UnitId id, FileId root, UnitKind kind,
                std::int64_t invocation, preproc::Preprocessed preprocessed, MacroTable incoming);

// What a full build keeps for the updates after it. By default the world is
// edited afterwards: large units keep their tokens and checkpoints for a
// resumed parse, and the store keeps the token lists of the files they read.
// A run that only reads the world (a one-shot check) keeps neither: every
// file's list is let go once its first unit is preprocessed.
struct BuildSettings {
  bool edits_follow = true;
};

// The full build. None when `progress.cancelled` was set.
std::optional<World> build(std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const LoadedProject> project,
                           std::shared_ptr<project::BuildProgress> progress, BuildSettings settings = {});
// The full build under a progress record that nobody cancels.
World build_uncancellable(std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const LoadedProject> project,
                          BuildSettings settings = {});

// The job of the reading phase: reads and lexes one file into the store's caches.
void job_warm_file(vfs::Vfs& store, project::BuildProgress& progress, FileId file);
// The job of the parsing phase: the unit at `position` of the pending list
// (`UnitId` 1 + position); none, without parsing, when cancelled. The caller
// counts the finished jobs.
std::optional<Unit> job_build_unit(vfs::Vfs& store, project::BuildProgress& progress, PendingUnit pending,
                                   std::size_t position, BuildSettings settings = {});
// Equal texts, or equal components.
bool same_path(std::string_view a, std::string_view b);

// Fills `indexes` and `file_units` of a World being assembled and replaces
// every lazily built cell and memo except `skipped_regions` with a fresh one.
void build_indexes(World& world);

// ---- Library units ----

// Looks the design elements that the units use but no build unit declares up
// in the invocations' `-y` folders and `-v` files, wave by wave (at most 256
// waves), and adds each file found as a library unit; keeps the library units
// of the snapshot that are still found and start from the same macros,
// empties the slots of the others, rebuilds the indexes when anything moved
// and remakes the ad-hoc units whose incoming macros changed. Changes the
// snapshot in place; when cancelled the snapshot is left half done.
void add_library_units(World& world, project::BuildProgress& progress);

// The names of the design elements (module, interface, program, checker,
// primitive, config with a name, not an out-of-block body) among `items`, in
// order. Whether the items are root children is the caller's test.
std::vector<SmallStr> collect_design_elements(const Unit& unit, std::span<const ast::ItemId> items);

struct LibraryLookupNames {
  std::vector<SmallStr> declared;    // design elements at the unit's top, in item order
  std::vector<SmallStr> referenced;  // design-element references, each once, by first use
  friend bool operator==(const LibraryLookupNames&, const LibraryLookupNames&) = default;
};
LibraryLookupNames library_lookup_names(const Unit& unit);

// Equal definition counts and no differing name.
bool same_macros(const MacroTable& a, const MacroTable& b);

// What the library pass holds while it looks for a reusable unit.
struct LibraryReuse {
  const boost::unordered_flat_set<UnitId, ast::IdHash>* excluded = nullptr;  // the units kept so far
  std::optional<UnitId> bound;  // the last unit kept or added so far
  std::int64_t invocation = 0;
  const MacroTable* incoming = nullptr;
};
// Whether the unit can stand for a library file in the pass: not excluded,
// above the bound, of the invocation, starting from the same macros.
bool reusable_library_unit(const World& world, UnitId id, const LibraryReuse& context);

// ---- Open files and ad-hoc units ----

// Adds an ad-hoc unit for every listed file that no build unit reads and
// removes those of files that a build unit now reads, pass after pass until a
// pass changes nothing (at most files + 1 passes). None when cancelled.
std::optional<World> sync_open_files(const World& world, std::span<const FileId> open_files,
                                     const project::BuildProgress& progress);
// The snapshot with an ad-hoc unit for the file, unless a build unit reads it
// or it has one already (then a plain copy).
World add_adhoc_unit(const World& world, FileId file);
// The snapshot without the ad-hoc units rooted at the file (a plain copy when
// there are none).
World remove_adhoc_units(const World& world, FileId file);
// Whether a present build or library unit reads the file.
bool read_by_build_unit(const World& world, FileId file);
// Whether a present ad-hoc unit is rooted at the file.
bool has_adhoc_unit(const World& world, FileId file);

// ---- Lazily built indexes ----

struct MethodBodyIndex {
  ItemRefMap bodies;  // method name → out-of-block bodies, in unit then item order
};
struct InstanceIndex {
  ItemRefMap instances;  // design-element name → instances of it, in unit then item order
  ItemRefMap binds;      // design-element name → the bind directives that add an instance of it, same order
};
struct ModuleChoiceKey {
  UnitId unit = 0;
  FileId file = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const ModuleChoiceKey&, const ModuleChoiceKey&) = default;
};
struct ModuleChoiceKeyHash {
  std::size_t operator()(const ModuleChoiceKey& k) const noexcept;
};
struct ModuleChoices {
  boost::unordered_flat_map<ModuleChoiceKey, ItemRef, ModuleChoiceKeyHash> choices;
};

// Each reads the World's cell, filling it on first use (exactly one caller
// computes; the others wait). A World without the cell computes every time.
std::shared_ptr<const MethodBodyIndex> init_method_body_index(const World& world);
std::shared_ptr<const InstanceIndex> init_instance_index(const World& world);
std::shared_ptr<const ModuleChoices> init_module_choices(const World& world);

// The computations behind the cells.
MethodBodyIndex compute_method_body_index(const World& world);
InstanceIndex compute_instance_index(const World& world);
ModuleChoices compute_module_choices(const World& world);

// ---- Skipped regions ----

// One inactive region (as a unit's `inactive_ranges` hold it) that the
// semantic check of a compiled file met where a missing name could be declared.
struct SkippedRegionRef {
  FileId file = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const SkippedRegionRef&, const SkippedRegionRef&) = default;
};
using SkippedRegionList = std::shared_ptr<const std::vector<SkippedRegionRef>>;
using SkippedRegionsByFile = boost::unordered_flat_map<FileId, SkippedRegionList, ast::IdHash>;

// The records of every compiled file and, per region (file, start), how many
// records of all files name it. Empty for a project with a build file.
struct SkippedRegionTable {
  SkippedRegionsByFile by_file;
  boost::unordered_flat_map<std::uint64_t, std::uint64_t> counts;  // key: file << 32 | start

  static std::uint64_t key(FileId file, std::uint32_t start) { return (std::uint64_t{file} << 32) | start; }
  std::uint64_t uses(FileId file, std::uint32_t start) const {
    auto it = counts.find(key(file, start));
    return it == counts.end() ? 0 : it->second;
  }
};

// Lists of an older snapshot's table that are still valid for this one.
struct CarriedRegions {
  SkippedRegionsByFile by_file;
};

// The snapshot holds the table's cell; the table is filled by the semantic
// check of the files (`world::problem_table`, declared with the diagnostics).

// ---- Shared walks and lookups ----

// The first candidate whose item declares a child of every listed name
// directly in its scope; the first candidate when the list is empty.
std::optional<ItemRef> find_item_with_names(std::span<const ItemRef> candidates, const World& world,
                                            std::span<const SmallStr> names);

// The identifying pair of a declaration: the file and start of its name.
struct DeclKey {
  std::uint32_t file = 0;
  std::uint32_t start = 0;
  friend bool operator==(const DeclKey&, const DeclKey&) = default;
};
struct DeclKeyHash {
  std::size_t operator()(const DeclKey& k) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{k.file} << 32) | k.start);
  }
};

// Records in order, with the positions of the records of each key in the
// order they were added.
template <class R>
struct KeyedList {
  struct Entry {
    DeclKey key;
    R record;
  };
  std::vector<Entry> records;
  boost::unordered_flat_map<DeclKey, std::vector<std::size_t>, DeclKeyHash> index;
};

template <class R>
void keyed_list_push(KeyedList<R>& list, DeclKey key, R record) {
  list.index[key].push_back(list.records.size());
  list.records.push_back({key, std::move(record)});
}

// Drops records from the end until `length` are left, and their positions
// from the index.
template <class R>
void truncate_pair_index(KeyedList<R>& list, std::size_t length) {
  while (list.records.size() > length) {
    const DeclKey key = list.records.back().key;
    list.records.pop_back();
    if (list.index.empty()) continue;
    auto it = list.index.find(key);
    if (it == list.index.end()) continue;
    if (!it->second.empty()) it->second.pop_back();
    if (it->second.empty()) list.index.erase(it);
  }
}

}  // namespace zandrel::world

#endif  // ZANDREL_ANALYSIS_WORLD_WORLD_H
