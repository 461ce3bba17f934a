// The full build: reads and lexes every compiled file in parallel, lists the
// include folders, preprocesses each build invocation's files in order (each
// unit starting from the macro table the previous unit of its invocation
// left), parses the units in parallel on the worker pool, and indexes them.
// It can be cancelled between files and between phases. The store's token
// lists of the files that only small units read are let go as soon as those
// units are preprocessed (`TokenRelease`); when no edit follows the build,
// every file's list is, and no unit keeps tokens for a resumed parse.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "analysis/world/world.h"
#include "analysis/world/update.h"
#include "base/allocator.h"
#include "base/hand_back.h"
#include "base/logging.h"
#include "base/panic.h"
#include "base/paths.h"
#include "base/threads.h"
#include "project/auto.h"
#include "syntax/parser/parser.h"
#include "syntax/preproc/paths.h"
#include "syntax/token_buffers.h"

namespace zandrel::world {

namespace {

using Clock = std::chrono::steady_clock;

// A unit keeps its tokens and checkpoints for the parse after an edit when
// it has this many tokens: below, a parse from the start is about as quick.
// Debug builds keep them for every unit, so that the tests compare every
// resumed parse with a full one.
#ifdef NDEBUG
constexpr std::size_t kResumeMinTokens = 16384;
#else
constexpr std::size_t kResumeMinTokens = 0;
#endif
constexpr std::size_t kResumeMinCheckpoints = 2;
// A unit of at least this many tokens leaves the store's token lists of the
// files it read in place: an edit in it preprocesses all of them again. The
// files of a smaller unit are lexed again in about the time of its parse.
constexpr std::size_t kKeepFileTokensMin = 16384;
// A unit of a build indexes itself on several threads when it has this
// many tokens: below, the indexing takes less time than waking idle pool
// threads for it, and the pool's threads, woken and left without work, spin
// for a while.
constexpr std::size_t kSplitIndexingMinTokens = 65536;
// A root file of at least this many tokens that holds nothing for the
// preprocessor (a flat netlist) is parsed over blocks of its tokens when no
// edit follows the build: the parse then holds a few blocks rather than a
// token list several times the size of the text. Debug builds do so for
// nearly every such file, in small blocks, so that the tests go through it.
#ifdef NDEBUG
constexpr std::size_t kBlockParseMinTokens = std::size_t{1} << 20;
constexpr std::size_t kParseBlockTokens = 32768;
#else
constexpr std::size_t kBlockParseMinTokens = 32;
constexpr std::size_t kParseBlockTokens = 24;
#endif
constexpr std::size_t kParseBlocksAhead = 4;
// A root file of at least this size is planned into blocks without its
// token list when no edit follows the build (`preprocess_planned`), as long
// as the preprocessor passes its tokens on as they are: the whole list would
// take several times the text's size, if only for the moment before the
// parse cuts it into blocks. Debug builds plan nearly every such root file,
// so that the tests go through it.
#ifdef NDEBUG
constexpr std::size_t kPlanMinBytes = std::size_t{8} << 20;
#else
constexpr std::size_t kPlanMinBytes = 64;
#endif
// The most tokens a planned file's first lines (its directives) may hold.
constexpr std::size_t kMaxHeadTokens = 4096;
// Compiled files are read this many to a job (see `Vfs::read_disk_texts`).
constexpr std::size_t kReadBatch = 16;
// Included files are read ahead to this depth of includes.
constexpr std::size_t kReadAheadDepth = 8;

std::uint64_t elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

bool is_cancelled(const project::BuildProgress& progress) {
  return progress.cancelled.load(std::memory_order_acquire);
}

// Sorts a list that the parser wrote mostly in order: the entries that fall
// below the last one kept in place are taken out, sorted on their own and
// merged back, so that a few late entries cost one pass and not a full sort.
// `less` must be a strict total order, so the result is the full sort's.
template <class T, class Less>
void build_sort_nearly_sorted(std::vector<T>& list, Less less) {
  const auto first_out = std::is_sorted_until(list.begin(), list.end(), less);
  if (first_out == list.end()) return;
  std::vector<T> late;
  auto kept = first_out;
  for (auto it = first_out; it != list.end(); ++it) {
    if (less(*it, *(kept - 1))) {
      late.push_back(std::move(*it));
    } else {
      *kept++ = std::move(*it);
    }
  }
  std::sort(late.begin(), late.end(), less);
  std::move(late.begin(), late.end(), kept);
  std::inplace_merge(list.begin(), kept, list.end(), less);
}

bool contains(const Span& outer, const Span& inner) {
  return outer.file == inner.file && outer.start <= inner.start && outer.end >= inner.end;
}

bool can_hold_protected(ast::ItemKind k) {
  using K = ast::ItemKind;
  switch (k) {
    case K::Module: case K::Interface: case K::Program: case K::Package: case K::Class:
    case K::InterfaceClass: case K::Checker: case K::Function: case K::Task:
      return true;
    default:
      return false;
  }
}

bool is_scope_kind(ast::ItemKind k) {
  using K = ast::ItemKind;
  switch (k) {
    case K::CompilationUnit: case K::Module: case K::Interface: case K::Program: case K::Package:
    case K::Class: case K::InterfaceClass: case K::Checker: case K::Function: case K::Task:
    case K::Struct: case K::Enum: case K::Constraint: case K::Covergroup: case K::GenerateBlock:
    case K::Block: case K::Modport: case K::ClockingBlock: case K::Property: case K::Sequence:
      return true;
    default:
      return false;
  }
}

// Marks the innermost design unit, class or subroutine around each region
// (protected code, or code left out by conditional compilation), the first
// of equally short ones, so that the semantic checks pass over its members.
// The root item is never marked. Only items of those kinds in the region's
// own file can hold it: they are listed by file once, and each region looks
// through its file's list instead of the whole tree.
void mark_skipped_scopes(Ast& ast, const std::vector<Span>& protected_ranges,
                         const std::vector<Span>& inactive_ranges) {
  if (protected_ranges.empty() && inactive_ranges.empty()) return;
  boost::unordered_flat_map<FileId, std::vector<ast::ItemId>, ast::IdHash> holders;
  for (ast::ItemId id = 1; id < ast.items.size(); ++id)
    if (can_hold_protected(ast.items[id].kind)) holders[ast.items[id].span.file].push_back(id);
  const auto mark = [&](const Span& region) {
    const auto listed = holders.find(region.file);
    if (listed == holders.end()) return;
    std::optional<ast::ItemId> best;
    std::uint32_t best_len = 0;
    for (const ast::ItemId id : listed->second) {
      const ast::Item& it = ast.items[id];
      if (!contains(it.span, region)) continue;
      const std::uint32_t len = it.span.end - it.span.start;
      if (!best || len < best_len) {
        best = id;
        best_len = len;
      }
    }
    if (best) ast.items[*best].flags |= ast::ItemFlags::kSkipChecks;
  };
  for (const Span& region : protected_ranges) mark(region);
  for (const Span& region : inactive_ranges) mark(region);
}

static_assert(sizeof(RefSite) == 12, "a netlist's files list millions of sites");

// Trees with this many reference rows or more have their sites listed in
// ranges of kSiteRangeRows rows on the pool's threads.
constexpr std::size_t kSiteRangesMinRows = std::size_t{1} << 16;
constexpr std::size_t kSiteRangeRows = std::size_t{1} << 14;
constexpr std::size_t kPopulatedSitesMinBytes = std::size_t{4} << 20;

// Calls `visit(span, row, segment)` for each reference site of the rows
// [begin, end) in row order. A name that a macro expansion produced stands at
// no place of a file.
template <class Visit>
void each_site_in_rows(const Ast& ast, std::size_t begin, std::size_t end, Visit&& visit) {
  for (std::size_t r = begin; r < end; ++r) {
    const auto& segments = ast.references[r].segments;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      const Span& span = segments[s].span;
      // A site too long to be listed (a name of a megabyte) is left out.
      if (!segments[s].from_macro && RefSite::fits(span.end - span.start, s))
        visit(span, static_cast<std::uint32_t>(r), s);
    }
  }
}

// The reference sites of a large tree into the site list `list_for(file)`
// gives for each file (null: the file's sites are left out), each list in
// row order as a single pass over the rows makes it: the sites of each range
// of rows are counted by file, each list is made at its size, and each range
// writes its sites at its offsets. `list_for` is called on several threads
// once every file's list was asked for.
template <class ListFor>
void index_sites_in_ranges(const Ast& ast, ListFor& list_for, std::vector<FileId>& files) {
  using SiteCounts = boost::unordered_flat_map<FileId, std::size_t, ast::IdHash>;
  const std::size_t rows = ast.references.size();
  const std::size_t ranges = (rows + kSiteRangeRows - 1) / kSiteRangeRows;
  const auto range_sites = [&ast, rows](std::size_t range, auto&& visit) {
    each_site_in_rows(ast, range * kSiteRangeRows, std::min(rows, (range + 1) * kSiteRangeRows), visit);
  };
  std::vector<SiteCounts> offsets(ranges);
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t range) {
      allocator::prepare_pool_thread_heap();
      range_sites(range, [&](const Span& span, std::uint32_t, std::size_t) { ++offsets[range][span.file]; });
    });
  });
  // Each range's counts become its offsets in the lists.
  SiteCounts totals;
  for (SiteCounts& range : offsets)
    for (auto& [file, count] : range) {
      std::size_t& total = totals[file];
      const std::size_t at = total;
      total += count;
      count = at;
    }
  // A large list's fresh pages are faulted in on several threads first.
  for (const auto& [file, total] : totals) {
    std::vector<RefSite>* sites = list_for(file);
    if (!sites) continue;
    files.push_back(file);
    sites->reserve(total);
    if (const std::size_t bytes = total * sizeof(RefSite); bytes >= kPopulatedSitesMinBytes)
      allocator::populate_in_parallel(sites->data(), bytes);
    sites->resize(total);
  }
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, ranges, [&](std::size_t range) {
      SiteCounts& next = offsets[range];
      FileId last_file = kNoFile;
      RefSite* sites = nullptr;
      std::size_t* at = nullptr;
      range_sites(range, [&](const Span& span, std::uint32_t r, std::size_t s) {
        if (span.file != last_file || !at) {
          last_file = span.file;
          std::vector<RefSite>* list = list_for(span.file);
          sites = list ? list->data() : nullptr;
          at = &next.find(span.file)->second;
        }
        if (sites) sites[(*at)++] = RefSite{span, r, static_cast<std::uint16_t>(s)};
      });
    });
  });
#ifndef NDEBUG
  // Debug builds check the lists against a single pass over the rows.
  FileIndexMap single;
  for (std::size_t range = 0; range < ranges; ++range)
    range_sites(range, [&](const Span& span, std::uint32_t r, std::size_t s) {
      single[span.file].sites.edit().push_back(RefSite{span, r, static_cast<std::uint16_t>(s)});
    });
  for (const auto& [file, index] : single)
    if (const std::vector<RefSite>* list = list_for(file))
      ZCHECK(*list == index.sites.list(), "the site list of file {} differs", file);
#endif
}

// Sites by span start, then end. The lists were filled in row order, so
// ties are broken by that order: the sort is stable without the merge buffer
// of a stable sort.
bool site_less(const RefSite& a, const RefSite& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end() != b.end()) return a.end() < b.end();
  return a.reference != b.reference ? a.reference < b.reference : a.segment() < b.segment();
}

// The site lists of every file of `ast`, through `list_for` as above.
template <class ListFor>
void list_sites(const Ast& ast, ListFor&& list_for) {
  std::vector<FileId> files;
  if (ast.references.size() >= kSiteRangesMinRows) {
    index_sites_in_ranges(ast, list_for, files);
  } else {
    FileId last_file = kNoFile;
    bool looked_up = false;
    std::vector<RefSite>* sites = nullptr;
    each_site_in_rows(ast, 0, ast.references.size(), [&](const Span& span, std::uint32_t r, std::size_t s) {
      if (span.file != last_file || !looked_up) {
        last_file = span.file;
        looked_up = true;
        sites = list_for(span.file);
        if (sites && std::find(files.begin(), files.end(), span.file) == files.end()) files.push_back(span.file);
      }
      if (sites) sites->push_back(RefSite{span, r, static_cast<std::uint16_t>(s)});
    });
  }
  for (FileId file : files) build_sort_nearly_sorted(*list_for(file), site_less);
}

}  // namespace

// Lists the sites of a unit's files the first time one of its lists is read.
struct SiteFill {
  std::once_flag once;
  std::atomic<bool> done{false};
  std::shared_ptr<const Ast> ast;  // let go of once the lists are made
  const FileIndexMap* map = nullptr;

  // Leaves the lists of `map`, the index of `ast`, to be made on first use.
  static void attach(FileIndexMap& map, std::shared_ptr<const Ast> ast) {
    auto fill = std::make_shared<SiteFill>();
    fill->ast = std::move(ast);
    fill->map = &map;
    for (auto& [file, index] : map) index.sites.fill_ = fill;
  }

  void run() {
    // The lists are written in place: every reader of any of them waits on
    // `once` first, and no entry is added to the map.
    list_sites(*ast, [this](FileId file) -> std::vector<RefSite>* {
      const auto it = map->find(file);
      return it == map->end() ? nullptr : &it->second.sites.list_;
    });
    ast.reset();
  }
};

void SiteList::fill_now() const {
  SiteFill& fill = *fill_;
  if (fill.done.load(std::memory_order_acquire)) return;
  std::call_once(fill.once, [&fill] {
    fill.run();
    fill.done.store(true, std::memory_order_release);
  });
}

SiteList::~SiteList() = default;

bool SiteList::made() const { return !fill_ || fill_->done.load(std::memory_order_acquire); }

namespace {

// Where each file's reference segments, scopes, instances and named items
// stand in the tree, and the source record of each file the unit read (the texts are
// moved out of `pre`).
// With `sites_later` the site lists are left empty, to be listed on first
// use (`SiteFill`); each file with sites still has its entry.
void index_unit_files(vfs::Vfs& store, const vfs::TextOverlay* overlay, const Ast& ast, preproc::Preprocessed& pre,
                      FileIndexMap& file_index, SourceMap& sources, bool sites_later) {
  // Consecutive rows mostly stand in one file: the entry of the last file is
  // kept (a new key may move the entries, so it is looked up again then).
  FileId last_file = kNoFile;
  FileIndex* last_index = nullptr;
  auto index_of = [&](FileId file) -> FileIndex& {
    if (file != last_file || !last_index) {
      last_index = &file_index[file];
      last_file = file;
    }
    return *last_index;
  };
  const auto each_site = [&ast](auto&& visit) { each_site_in_rows(ast, 0, ast.references.size(), visit); };
  const auto is_named = [](const ast::Item& it) {
    return !it.name.empty() && !(it.flags & ast::ItemFlags::kNotInSource);
  };
  // The lists are counted first and made at their size: the site list of a
  // large file is the largest table made here, and growing it by doubling
  // would hold its old and new blocks at once.
  struct Counts {
    std::size_t sites = 0, scopes = 0, named = 0, instances = 0;
  };
  boost::unordered_flat_map<FileId, Counts, ast::IdHash> counts;
  // A large tree's sites are counted as they are listed (on several
  // threads); sites listed later are counted for their files' entries.
  const bool count_sites = sites_later || ast.references.size() < kSiteRangesMinRows;
  {
    FileId counted_file = kNoFile;
    Counts* counted = nullptr;
    auto count_of = [&](FileId file) -> Counts& {
      if (file != counted_file || !counted) {
        counted = &counts[file];
        counted_file = file;
      }
      return *counted;
    };
    if (count_sites)
      each_site([&](const Span& span, std::uint32_t, std::size_t) { ++count_of(span.file).sites; });
    for (ast::ItemId i = 1; i < ast.items.size(); ++i) {
      const ast::Item& it = ast.items[i];
      if (is_scope_kind(it.kind)) ++count_of(it.span.file).scopes;
      if (it.kind == ast::ItemKind::Instance) ++count_of(it.span.file).instances;
      if (is_named(it)) ++count_of(it.name_span.file).named;
    }
  }
  // The entries are made in id order, each at the end of the map.
  std::vector<FileId> files;
  files.reserve(counts.size());
  for (const auto& entry : counts) files.push_back(entry.first);
  std::sort(files.begin(), files.end());
  file_index.reserve(file_index.size() + files.size());
  for (FileId file : files) {
    const Counts& count = counts[file];
    FileIndex& index = file_index[file];
    if (!sites_later) index.sites.edit().reserve(count.sites);
    index.scopes.reserve(count.scopes);
    index.named.reserve(count.named);
    index.instances.reserve(count.instances);
  }
  if (!sites_later) list_sites(ast, [&file_index](FileId file) { return &file_index[file].sites.edit(); });
  for (ast::ItemId i = 1; i < ast.items.size(); ++i) {
    const ast::Item& it = ast.items[i];
    if (is_scope_kind(it.kind)) index_of(it.span.file).scopes.push_back(i);
    if (it.kind == ast::ItemKind::Instance) index_of(it.span.file).instances.push_back(i);
    if (is_named(it)) index_of(it.name_span.file).named.push_back(i);
  }
  // Named items by the start of the name; filled in item order, which
  // breaks the ties.
  for (auto& [file, index] : file_index) {
    const auto named_less = [&ast](ast::ItemId a, ast::ItemId b) {
      const std::uint32_t sa = ast.items[a].name_span.start;
      const std::uint32_t sb = ast.items[b].name_span.start;
      return sa != sb ? sa < sb : a < b;
    };
    build_sort_nearly_sorted(index.named, named_less);
  }

  std::vector<SourceMap::value_type> rows;
  rows.reserve(sources.size() + pre.file_texts.size());
  for (auto& row : sources) rows.push_back(std::move(row));
  for (auto& [file, text] : pre.file_texts) {
    auto version = version_for(store, overlay, file, text);
    rows.emplace_back(file, std::make_shared<const SourceFile>(version, std::move(text)));
  }
  sources = SourceMap(std::move(rows));
}

// Counts the parsing jobs: those that end before the parsing phase starts are
// held back and added to `done` when it starts, so that the phase counts
// every unit from 0.
class ParseCounter {
 public:
  void finished(project::BuildProgress& progress) {
    std::uint64_t s = state_.load(std::memory_order_acquire);
    while (!(s & kLive))
      if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel)) return;
    progress.done.fetch_add(1, std::memory_order_relaxed);
  }
  void go_live(project::BuildProgress& progress) {
    const std::uint64_t early = state_.fetch_or(kLive, std::memory_order_acq_rel);
    progress.done.fetch_add(early & ~kLive, std::memory_order_relaxed);
  }

 private:
  static constexpr std::uint64_t kLive = 1ull << 63;
  std::atomic<std::uint64_t> state_{0};
};

// The units waiting for their parsing job during a full build, and the pool
// tasks ("takers") that parse them. The preprocessing (one thread, in order)
// puts each unit in; a taker takes units until the queue is closed and
// empty. A taker that finds the queue empty waits awake for a while first
// (units come a few tens of microseconds apart, less than a sleep and a
// wake-up cost), then sleeps while the queue is empty. A sleeping taker is
// woken when a batch of units waits, and the pool's other threads are not
// woken for every unit (each wake-up of the pool makes its idle threads spin
// before they sleep again). A taker is added only when units pile up and no
// taker is free, up to one for each pool thread beside the preprocessing
// thread.
//
// Only the preprocessing thread puts, adds takers and closes; any thread
// takes. Closing wakes every taker; the queue must be closed before the
// takers' task group is waited for (`Closer` closes it on every way out).
class UnitQueue {
 public:
  using Item = std::pair<std::size_t, PendingUnit>;

  // A sleeping taker is woken when this many units wait: a wake-up costs
  // about as much as the parse of a small unit, so it is paid once for a
  // batch.
  static constexpr std::size_t kWakeBatch = 8;
  static constexpr std::uint32_t kIdleWaitMicroseconds = 10000;
  // How long a taker waits awake for the next unit before it sleeps.
  static constexpr std::uint32_t kAwakeWaitMicroseconds = 100;

  // `room`: the most units expected to wait at once (more are taken too).
  UnitQueue(std::size_t max_takers, std::size_t room)
      : max_takers_(max_takers), ring_(std::max<std::size_t>(room, 1)) {}

  // Puts a unit in; true when a taker should be added for it.
  bool put(std::size_t position, PendingUnit unit) {
    std::unique_lock hold(lock_);
    push(Item(position, std::move(unit)));
    const std::size_t waiting = count_;
    if (sleeping_ > 0) {
      if (waiting < kWakeBatch) return false;
      // The taker woken counts as awake from now on, so that the next unit
      // does not call it again.
      --sleeping_;
      ++wakes_;
      signal_.fetch_add(1, std::memory_order_relaxed);
      hold.unlock();
      threads::wake_one(signal_);
      return false;
    }
    // No taker is free: add one when units pile up.
    if (takers_ < max_takers_ && waiting >= (takers_ == 0 ? kWakeBatch : 2 * kWakeBatch)) {
      ++takers_;
      return true;
    }
    return false;
  }

  // The next unit; none once the queue is closed and empty. A taker (`wait`
  // set) sleeps while the queue is open and empty, and leaves (none) when no
  // unit came for `kIdleWaitMicroseconds`: it does not hold a pool thread
  // that other work could use through a long pause of the preprocessing.
  std::optional<Item> take(bool wait) {
    std::unique_lock hold(lock_);
    bool waited_awake = false;
    while (count_ == 0) {
      if (closed_ || !wait) return std::nullopt;
      if (!waited_awake) {
        waited_awake = true;
        const std::uint32_t seen = posted_.load(std::memory_order_relaxed);
        hold.unlock();
        threads::spin_while_equal(posted_, seen, kAwakeWaitMicroseconds);
        hold.lock();
        continue;
      }
      ++sleeping_;
      // The word is read under the lock: a wake-up asked for after it
      // changes the word, and the sleep does not begin.
      const std::uint32_t seen = signal_.load(std::memory_order_relaxed);
      hold.unlock();
      const bool in_time = threads::sleep_while_equal(signal_, seen, kIdleWaitMicroseconds);
      hold.lock();
      // A wake-up that `put` asked for already took a sleeper off; any
      // other (a time-out, closing, a spurious one) takes itself off.
      const bool called = wakes_ > 0;
      if (called) --wakes_;
      else --sleeping_;
      if (!called && !in_time && count_ == 0 && !closed_) {
        --takers_;
        return std::nullopt;
      }
    }
    std::optional<Item>& slot = ring_[head_];
    Item item = std::move(*slot);
    slot.reset();
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return item;
  }

  std::size_t waiting() {
    std::lock_guard hold(lock_);
    return count_;
  }

  void close() {
    {
      std::lock_guard hold(lock_);
      closed_ = true;
      posted_.fetch_add(1, std::memory_order_release);
      signal_.fetch_add(1, std::memory_order_relaxed);
    }
    threads::wake_all(signal_);
  }

  // Closes the queue when it goes out of scope.
  struct Closer {
    UnitQueue& queue;
    ~Closer() { queue.close(); }
  };

 private:
  void push(Item item) {
    if (count_ == ring_.size()) {
      std::vector<std::optional<Item>> larger(2 * ring_.size());
      for (std::size_t i = 0; i < count_; ++i) larger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
      ring_ = std::move(larger);
      head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()].emplace(std::move(item));
    ++count_;
    posted_.fetch_add(1, std::memory_order_release);
  }

  const std::size_t max_takers_;
  threads::SpinMutex lock_;
  // Raised for each wake-up `put` asks for and on closing; sleeping takers
  // wait on it.
  std::atomic<std::uint32_t> signal_{0};
  // Raised for each unit put in and on closing; takers waiting awake watch it.
  std::atomic<std::uint32_t> posted_{0};
  // The waiting units in put order: `count_` slots from `head_`, wrapping.
  // Slots are moved into and out of, so that the queue allocates nothing
  // per unit: a block the preprocessing thread allocated and a taker freed
  // went back to that thread's heap under the heap's lock, against the
  // preprocessing thread's own allocations.
  std::vector<std::optional<Item>> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;

  std::size_t takers_ = 0;
  std::size_t sleeping_ = 0;
  std::size_t wakes_ = 0;  // wake-ups `put` asked for that no taker took yet
  bool closed_ = false;
};

// Whether a unit indexes itself on several threads: always (a unit made
// again after an edit, waited for on its own), or only when it is large (a
// unit among many of a build, which keep the pool busy as they are).
enum class SplitIndexing { Always, LargeUnits };

Unit make_unit(vfs::Vfs& store, const vfs::TextOverlay* overlay, UnitId id, FileId root, UnitKind kind,
               std::int64_t invocation, preproc::Preprocessed pre, MacroTable incoming, const parser::TableRoom& room,
               const Unit* previous, std::size_t known_equal, bool edits_follow, SplitIndexing split,
               std::shared_ptr<parser::BlockPlan> plan = nullptr);

}  // namespace

Unit build_unit(vfs::Vfs& store, const vfs::TextOverlay* overlay, UnitId id, FileId root, UnitKind kind,
                std::int64_t invocation, preproc::Preprocessed pre, MacroTable incoming) {
  return make_unit(store, overlay, id, root, kind, invocation, std::move(pre), std::move(incoming), {}, nullptr, 0,
                   true, SplitIndexing::LargeUnits);
}

std::optional<std::int32_t> version_for(vfs::Vfs& store, const vfs::TextOverlay* overlay, FileId file,
                                        const vfs::SharedText& text) {
  if (!overlay) return store.version_of_text(file, text);
  auto it = overlay->texts.find(file);
  if (it != overlay->texts.end() && it->second.text == text) return it->second.version;
  return std::nullopt;
}

Unit build_unit_with_room(vfs::Vfs& store, const vfs::TextOverlay* overlay, UnitId id, FileId root, UnitKind kind,
                          std::int64_t invocation, preproc::Preprocessed pre, MacroTable incoming,
                          const parser::TableRoom& room, const Unit* previous, std::size_t known_equal,
                          bool edits_follow) {
  return make_unit(store, overlay, id, root, kind, invocation, std::move(pre), std::move(incoming), room, previous,
                   known_equal, edits_follow, SplitIndexing::Always);
}

namespace {

// The root file's text among those a unit read.
vfs::SharedText root_text(const preproc::Preprocessed& pre, FileId root) {
  const auto text = std::find_if(pre.file_texts.begin(), pre.file_texts.end(),
                                 [root](const auto& entry) { return entry.first == root; });
  return text == pre.file_texts.end() ? nullptr : text->second;
}

// The blocks to parse a unit over (see `kBlockParseMinTokens`), its token
// list let go of; none when the unit is parsed over its list. A planned
// unit is parsed over the blocks of its plan.
std::unique_ptr<parser::TokenBlocks> parse_blocks(preproc::Preprocessed& pre, FileId root, bool edits_follow,
                                                  std::shared_ptr<parser::BlockPlan>& plan) {
  // Lexed a few blocks ahead of the parse on a thread of its own, where
  // there is a core for it.
  const std::size_t ahead = threads::available_cores() > 1 ? kParseBlocksAhead : 0;
  if (plan) {
    vfs::SharedText text = root_text(pre, root);
    ZCHECK(text != nullptr, "a planned unit read its root file");
    auto blocks = std::make_unique<parser::TokenBlocks>(std::move(text), root, std::move(*plan), ahead);
    plan.reset();
    pre.shared_tokens.reset();
    return blocks;
  }
  const std::span<const lexer::Token> tokens = preproc::output_tokens(pre);
  // With edits to follow, the store keeps the list anyway (for the open
  // file, or for the preprocessing after an edit), and so does the resume log.
  if (edits_follow || !pre.shared_tokens || tokens.size() < kBlockParseMinTokens ||
      !(tokens.front().flags & lexer::NEWLINE_BEFORE) || tokens.front().span.file != root)
    return nullptr;
  vfs::SharedText text = root_text(pre, root);
  if (!text) return nullptr;
  auto blocks = std::make_unique<parser::TokenBlocks>(std::move(text), root, tokens, kParseBlockTokens, ahead);
  pre.shared_tokens.reset();
  return blocks;
}

Unit make_unit(vfs::Vfs& store, const vfs::TextOverlay* overlay, UnitId id, FileId root, UnitKind kind,
               std::int64_t invocation, preproc::Preprocessed pre, MacroTable incoming, const parser::TableRoom& room,
               const Unit* previous, std::size_t known_equal, bool edits_follow, SplitIndexing split,
               std::shared_ptr<parser::BlockPlan> plan) {
  const auto start = Clock::now();
  const std::span<const lexer::Token> tokens = preproc::output_tokens(pre);
  // A planned unit's tokens are those of its plan.
  const std::size_t token_count = plan ? plan->size : tokens.size();
  std::vector<parser::Checkpoint> checkpoints;
  std::optional<Ast> parsed;
  bool same_names = false;
  if (!plan && previous && previous->resume && previous->ast && previous->root == root)
    if (const std::optional<std::size_t> at = parser::usable_checkpoint(*previous->resume, tokens, known_equal)) {
      parsed = parser::parse_tree_from(tokens, root, room, *previous->ast, *previous->resume, *at, &checkpoints,
                                       pre.previous_tail, &same_names);
#ifndef NDEBUG
      // Debug builds check the resumed parse against a parse from the start.
      std::string difference;
      const Ast full = parser::parse_tree(tokens, root, room);
      ZCHECK(parser::same_tables(full, *parsed, &difference), "a resumed parse differs from a full one: {}", difference);
      if (same_names) {
        Ast indexed = full;
        ast::build_name_index(indexed);
        ZCHECK(ast::same_name_tables(indexed, *previous->ast), "a resumed parse kept name tables that differ");
      }
#endif
    }
  if (!parsed) {
    // Over blocks, the list is let go of: `tokens` keeps only its size.
    if (std::unique_ptr<parser::TokenBlocks> blocks = parse_blocks(pre, root, edits_follow, plan))
      parsed = parser::parse_tree(*blocks, root, room);
    else
      parsed = parser::parse_tree(tokens, root, room, &checkpoints);
  }
  Ast ast = std::move(*parsed);
  // A large unit keeps its tokens and checkpoints for the parse after an
  // edit; other units' token lists serve the next unit.
  std::shared_ptr<parser::ResumeLog> resume;
  if (edits_follow && token_count >= kResumeMinTokens && checkpoints.size() >= kResumeMinCheckpoints) {
    resume = std::make_shared<parser::ResumeLog>();
    resume->checkpoints = std::move(checkpoints);
    if (pre.shared_tokens) {
      resume->shared_tokens = std::move(pre.shared_tokens);
      resume->shared_from = pre.shared_from;
    }
    else resume->owned_tokens = std::move(pre.tokens);
    resume->file_starts.reserve(pre.files.size());
    for (std::size_t i = 0; i < pre.files.size() && i < pre.file_starts.size(); ++i)
      resume->file_starts.emplace_back(pre.files[i], pre.file_starts[i]);
  }
  mark_skipped_scopes(ast, pre.protected_ranges, pre.inactive_ranges);

  // The name index (written into the tree) and the per-file indexes with the
  // sources (read from it) can be made at once: the tree's items are not
  // changed by either, and each writes only its own tables. Beside them the
  // tokens the unit does not keep are emptied and their list goes back for
  // the next unit (none of the other two reads the tokens).
  auto file_index = std::make_shared<FileIndexMap>();
  auto sources = std::make_shared<SourceMap>();
  // A resumed parse whose new items declare what the previous ones did has
  // the previous tree's name tables: a copy costs less than filling them.
  const Ast* names_from = same_names ? previous->ast.get() : nullptr;
  auto name_index = [&ast, names_from] {
    allocator::prepare_pool_thread_heap();
    if (names_from) {
      // The index reads its keys from the items it is given, and these
      // declare the names the previous ones did, under the same ids.
      ast.name_index = names_from->name_index;
      ast.file_items = names_from->file_items;
    } else {
      ast::build_name_index(ast);
    }
  };
  auto file_indexes = [&] {
    allocator::prepare_pool_thread_heap();
    index_unit_files(store, overlay, ast, pre, *file_index, *sources, !edits_follow);
  };
  auto drop_tokens = [&pre] {
    token_buffers::give_back(std::move(pre.tokens));
    pre.shared_tokens.reset();
  };
  // With the name tables copied the three are short: waiting for pool
  // threads (busy, or preempted on a loaded machine) would cost more than
  // it saves, and makes the slow updates slower.
  if (!names_from && token_count >= kSplitIndexingMinTokens) {
    // The tokens of a large unit go first: each pool thread that joins in
    // brings a heap of its own, which would otherwise come on top of them.
    drop_tokens();
    // The first lexing pass's long names were freed in the heaps of the
    // plain threads that lexed it, which the rest of the build hardly uses:
    // given back before the indexes take their room, where nothing edits
    // what is built (an edit's parse would only fault the pages in again).
    if (!edits_follow) allocator::return_free_memory();
    tbb::this_task_arena::isolate([&] { tbb::parallel_invoke(name_index, file_indexes); });
  } else if (!names_from && split == SplitIndexing::Always) {
    tbb::this_task_arena::isolate([&] { tbb::parallel_invoke(name_index, file_indexes, drop_tokens); });
  } else {
    name_index();
    file_indexes();
    drop_tokens();
  }
  Unit unit;
  unit.parse_ms = elapsed_ms(start);
  unit.root_path = std::make_shared<const std::string>(store.path(root));
  unit.incoming_macros = std::move(incoming);
  unit.outgoing_macros = std::move(pre.macro_table);
  unit.invocation = invocation;
  unit.ast = std::make_shared<const Ast>(std::move(ast));
  // Where no edit follows (`check`), the site lists are made only if asked
  // for.
  if (!edits_follow) SiteFill::attach(*file_index, unit.ast);
  unit.file_index = std::move(file_index);
  unit.name_use_cell = std::make_shared<OnceCell<NameUses>>();
  unit.sources = std::move(sources);
  unit.includes = std::move(pre.includes);
  unit.macro_uses = std::move(pre.macro_uses);
  unit.macro_defs = std::move(pre.defines);
  unit.definition_refs = std::move(pre.macro_refs);
  unit.nested_macro_names = std::move(pre.indirect_macro_names);
  unit.read_files = std::move(pre.files);
  unit.inactive_ranges = std::move(pre.inactive_ranges);
  unit.protected_ranges = std::move(pre.protected_ranges);
  unit.problems = std::move(pre.problems);
  if (resume) unit.preproc_resume = std::move(pre.resume_points);
  unit.resume = std::move(resume);
  unit.id = id;
  unit.root = root;
  unit.kind = kind;
  unit.library = false;
  return unit;
}

}  // namespace

const NameUses& name_uses(const Unit& unit) {
  static const NameUses kNone;
  if (!unit.ast || !unit.name_use_cell) return kNone;
  return *unit.name_use_cell->get_or_init([&unit] {
    auto uses = std::make_shared<NameUses>();
    const auto& references = unit.ast->references;
    for (std::uint32_t r = 0; r < references.size(); ++r) {
      const auto& segments = references[r].segments;
      for (std::size_t s = 0; s < segments.size(); ++s)
        (*uses)[segments[s].text].push_back(NameUse{r, static_cast<std::uint16_t>(s)});
    }
    return std::shared_ptr<const NameUses>(std::move(uses));
  });
}

void job_warm_file(vfs::Vfs& store, project::BuildProgress& progress, FileId file) {
  allocator::prepare_pool_thread_heap();
  if (!is_cancelled(progress)) (void)store.text_and_tokens(file);
  progress.done.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// The tokens of a root file's first lines up to the first token that is no
// directive and starts a line, that one included: what the preprocessor
// reads of a file it passes on as it is before it shares the rest. Empty
// when they are too many.
std::vector<lexer::Token> head_tokens(std::string_view text, FileId file) {
  lexer::Lexer lx(text, file);
  lexer::TokenFlags flags = lexer::NEWLINE_BEFORE;
  while (lexer::next_token(lx, flags)) {
    const lexer::Token& t = lx.tokens.back();
    if (t.kind != TokenKind::Directive && (lx.tokens.size() == 1 || (t.flags & lexer::NEWLINE_BEFORE))) break;
    if (lx.tokens.size() > kMaxHeadTokens) return {};
  }
  return std::move(lx.tokens);
}

// The store, but for a root file's text, whose tokens are its first lines'.
class HeadSource : public preproc::SourceProvider {
 public:
  HeadSource(vfs::Vfs& store, FileId root, vfs::SharedText text, vfs::TokenList head)
      : store_(store), root_(root), text_(std::move(text)), head_(std::move(head)) {}
  FileId file_id(std::string_view path) override { return store_.file_id(path); }
  std::string path(FileId file) override { return store_.path(file); }
  vfs::SharedText shared_text(FileId file) override { return file == root_ ? text_ : store_.shared_text(file); }
  std::optional<preproc::TextAndTokens> text_and_tokens(FileId file) override {
    if (file == root_) return preproc::TextAndTokens{text_, head_};
    return store_.text_and_tokens(file);
  }
  std::shared_ptr<const span::LineIndex> line_index(FileId file, const vfs::SharedText& text) override {
    return store_.line_index(file, text);
  }
  bool exists(std::string_view path) override { return store_.exists(path); }
  std::optional<FileId> find_file(std::string_view path, bool as_written) override {
    return store_.find_file(path, as_written);
  }

 private:
  vfs::Vfs& store_;
  FileId root_;
  vfs::SharedText text_;
  vfs::TokenList head_;
};

// Whether `preprocess_planned` tries a file of this text.
bool plan_candidate(const vfs::SharedText& text) { return text && text->size() >= kPlanMinBytes; }

// Whether the reading phase leaves a file's tokens to `preprocess_planned`.
bool planned_later(vfs::Vfs& store, FileId file, const BuildSettings& settings) {
  return !settings.edits_follow && plan_candidate(store.shared_text(file));
}

// The preprocessing of a large root file that holds nothing for the
// preprocessor past its first lines (a flat netlist) without its whole token
// list: the preprocessor runs over the first lines' tokens, and the rest,
// which it passes on as they are, is planned into blocks (`plan`). None,
// with nothing planned, for any other file; it is then preprocessed as
// usual.
std::optional<preproc::Preprocessed> preprocess_planned(vfs::Vfs& store, const preproc::IncludeSettings& settings,
                                                        FileId root, const MacroTable& macros,
                                                        std::shared_ptr<parser::BlockPlan>& plan) {
  if (store.holds_tokens(root)) return std::nullopt;
  vfs::SharedText text = store.shared_text(root);
  if (!plan_candidate(text)) return std::nullopt;
  std::vector<lexer::Token> head = head_tokens(*text, root);
  if (head.empty()) return std::nullopt;
  const std::uint32_t rest = head.back().span.start;
  const lexer::TokenFlags rest_flags = head.back().flags;
  // A directive or a macro mark past the first lines starts with a backquote.
  if (std::memchr(text->data() + rest, '`', text->size() - rest)) return std::nullopt;
  const std::size_t head_size = head.size();
  HeadSource source(store, root, text, lexer::share(std::move(head)));
  preproc::Preprocessed pre = preproc::preprocess(source, settings, root, macros, true, false);
  // Only when the preprocessor ran the first lines and shares the rest from
  // the first token after them.
  if (!pre.shared_tokens || pre.shared_tokens->size() != head_size || pre.shared_from + 1 != head_size)
    return std::nullopt;
  std::optional<parser::BlockPlan> found = parser::plan_blocks(*text, root, rest, rest_flags, kParseBlockTokens);
  if (!found) return std::nullopt;
  plan = std::make_shared<parser::BlockPlan>(std::move(*found));
  ZLOG_DEBUG("{}: {} tokens planned into {} blocks", store.path(root), plan->size, plan->blocks.size());
  return pre;
}

}  // namespace

std::optional<Unit> job_build_unit(vfs::Vfs& store, project::BuildProgress& progress, PendingUnit pending,
                                   std::size_t position, BuildSettings settings) {
  if (is_cancelled(progress)) return std::nullopt;
  allocator::prepare_pool_thread_heap();
  return make_unit(store, nullptr, static_cast<UnitId>(1 + position), pending.root, UnitKind::Build,
                   pending.invocation, std::move(pending.preprocessed), std::move(pending.incoming), {}, nullptr, 0,
                   settings.edits_follow, SplitIndexing::LargeUnits, std::move(pending.plan));
}

bool same_path(std::string_view a, std::string_view b) { return a == b || paths::equivalent(a, b); }

// The names of the `include directives of a text that name a file in
// double quotes. Found in the text rather than its tokens: a directive in a
// comment or in a branch that preprocessing skips only costs a read.
std::vector<std::string_view> quoted_includes(std::string_view text) {
  constexpr std::string_view kDirective = "`include";
  std::vector<std::string_view> names;
  for (std::size_t at = text.find(kDirective); at != std::string_view::npos; at = text.find(kDirective, at)) {
    at += kDirective.size();
    std::size_t i = at;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '"') continue;
    const std::size_t end = text.find_first_of("\"\n", i + 1);
    if (end == std::string_view::npos || text[end] != '"' || end == i + 1) continue;
    names.push_back(text.substr(i + 1, end - i - 1));
    at = end;
  }
  return names;
}

// Included files read ahead. Preprocessing runs on one thread and reads
// each included file as it meets its `include; here the files that the
// compiled files name in quoted includes, then the files those name, level
// by level, are read first, many to a system call (`Vfs::read_ahead`), each
// where preprocessing finds it (the first of the including file's folder,
// the include folders and the project folder that has it). Nothing is
// interned, so file ids come out as without it; a file read for a
// directive that preprocessing skips is read for nothing, no more.
void read_included_ahead(vfs::Vfs& fs, project::BuildProgress& progress,
                         const std::vector<PreprocessSettings>& settings, const std::vector<FileId>& compiled,
                         const std::vector<std::uint32_t>& invocation) {
  struct Source {
    preproc::SharedText text;
    std::string path;
    std::uint32_t invocation = 0;
  };
  // The compiled files' texts are in the store already.
  std::vector<Source> level;
  boost::unordered_flat_set<std::string> seen;
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    std::string path = fs.path(compiled[i]);
    seen.insert(path);
    level.push_back(Source{fs.shared_text(compiled[i]), std::move(path), invocation[i]});
  }

  for (std::size_t depth = 0; depth < kReadAheadDepth && !level.empty() && !is_cancelled(progress); ++depth) {
    // The first place of each include that the folder listings show a file
    // at, as preprocessing finds it (the listings are kept for it).
    std::vector<std::string> wanted;
    std::vector<std::uint32_t> from;  // the including source's invocation
    for (const Source& source : level) {
      if (!source.text) continue;
      const auto folder = paths::parent(source.path);
      for (std::string_view name : quoted_includes(*source.text)) {
        if (paths::is_absolute(name)) continue;
        preproc::IncludeCandidates candidates(name, folder, checked_at(settings, source.invocation));
        while (auto c = candidates.next()) {
          std::string path = preproc::normalize_path(c->path);
          if (seen.contains(path)) break;  // read already, or a compiled file
          if (!fs.exists_on_disk(path)) continue;
          seen.insert(path);
          wanted.push_back(std::move(path));
          from.push_back(source.invocation);
          break;
        }
      }
    }
    // On this thread, whose heap would hold the texts anyway: pool threads
    // that lex nothing (a build of one large package) would each bring a
    // heap of their own for them.
    std::vector<preproc::SharedText> texts = fs.read_ahead(wanted);
    std::vector<Source> next;
    for (std::size_t w = 0; w < wanted.size(); ++w)
      if (texts[w]) next.push_back(Source{std::move(texts[w]), std::move(wanted[w]), from[w]});
    level = std::move(next);
  }
}

// The store's token lists that the preprocessing thread lets go of, handed
// back to the reading threads that made them (see `hand_back`).
using ListsForOwners = hand_back::HandBack<vfs::TokenList>;
const void* list_block(const vfs::TokenList& list) { return list ? list->data() : nullptr; }

// Releases the store's token lists that the build has no more use for. Once a
// unit is preprocessed, its output holds the tokens of the files it read; a
// file that no unit before it read is released (unless the unit is large and
// edits follow the build), and a file that a later unit reads again is lexed
// again and kept from then on, so no file is lexed more than twice. Runs on
// the preprocessing thread.
class TokenRelease {
 public:
  TokenRelease(vfs::Vfs& store, bool edits_follow, ListsForOwners& owners)
      : store_(store), edits_follow_(edits_follow), owners_(owners) {}

  void preprocessed(const preproc::Preprocessed& pre) {
    const bool release = !edits_follow_ || preproc::output_tokens(pre).size() < kKeepFileTokensMin;
    released_.clear();
    for (FileId file : pre.files)
      if (++readers_[file] == 1 && release) released_.push_back(file);
    if (!released_.empty()) owners_.give(store_.take_tokens(released_));
  }

 private:
  vfs::Vfs& store_;
  bool edits_follow_;
  ListsForOwners& owners_;
  boost::unordered_flat_map<FileId, std::uint32_t, ast::IdHash> readers_;
  std::vector<FileId> released_;
};

std::optional<World> build(std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const LoadedProject> project,
                           std::shared_ptr<project::BuildProgress> progress, BuildSettings build_settings) {
  using project::BuildPhase;
  const auto start = Clock::now();
  vfs::Vfs& fs = *store;
  project::BuildProgress& prog = *progress;
  const LoadedProject& lp = *project;
  const auto& invocations = lp.project.invocations;

  fs.clear_folder_cache();
  std::vector<SharedUnit> slots;
  slots.push_back(make_builtin_unit(fs));

  // Reading: every compiled file read and lexed into the store's caches.
  std::vector<FileId> read_list;
  std::vector<std::uint32_t> read_invocation;
  for (std::size_t inv = 0; inv < invocations.size(); ++inv)
    for (const std::string& path : invocations[inv].files) {
      read_list.push_back(fs.file_id(path));
      read_invocation.push_back(static_cast<std::uint32_t>(inv));
    }
  prog.enter(BuildPhase::Reading, read_list.size());
  // In batches: the texts of a batch are read with a few system calls in
  // all, then lexed one by one.
  const std::size_t batches = (read_list.size() + kReadBatch - 1) / kReadBatch;
  auto warm = [&](std::size_t b) {
    const std::size_t first = b * kReadBatch;
    const std::span<const FileId> batch(read_list.data() + first, std::min(kReadBatch, read_list.size() - first));
    allocator::prepare_pool_thread_heap();
    if (!is_cancelled(prog)) fs.read_disk_texts(batch);
    for (FileId file : batch) {
      if (planned_later(fs, file, build_settings)) {
        prog.done.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      job_warm_file(fs, prog, file);
    }
  };
  zandrel::threads::pull_jobs(batches, warm);
  if (is_cancelled(prog)) return std::nullopt;
  const std::uint64_t reading_ms = elapsed_ms(start);

  // Include folders, each listed once into the store's cache.
  std::vector<std::string_view> folders;
  for (const PreprocessSettings& s : lp.settings)
    for (const std::string& dir : s.include_dirs) folders.push_back(dir);
  if (folders.size() >= 2) {
    std::stable_sort(folders.begin(), folders.end(), autocfg::path_less);
    std::vector<std::string_view> kept;
    for (std::string_view f : folders)
      if (kept.empty() || !same_path(kept.back(), f)) kept.push_back(f);
    folders = std::move(kept);
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, folders.size()),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i) fs.index_folder(folders[i]);
                    });
  // What is read ahead and not taken by the end of the build is let go.
  struct DropReadAhead {
    vfs::Vfs& fs;
    ~DropReadAhead() { fs.drop_read_ahead(); }
  } drop_read_ahead{fs};
  read_included_ahead(fs, prog, lp.settings, read_list, read_invocation);

  // Preprocessing, strictly in order within each invocation. Each unit's
  // parsing is handed to the pool's takers as soon as its output is ready, so
  // the parallel parsing overlaps the sequential preprocessing; the parsing
  // phase then parses what is left, beside the takers.
  prog.enter(BuildPhase::Preprocessing, read_list.size());
  std::vector<std::optional<Unit>> built(read_list.size());
  ParseCounter counter;
  ListsForOwners owners(&list_block);  // outlives the takers
  auto parse = [&](UnitQueue::Item item) {
    owners.free_own();
    const std::size_t p = item.first;
    built[p] = job_build_unit(fs, prog, std::move(item.second), p, build_settings);
    if (built[p]) counter.finished(prog);
  };
  const std::size_t threads = zandrel::threads::available_cores();
  // Each waiting unit holds its whole token output: while this many wait,
  // the preprocessing thread parses one itself.
  const std::size_t ahead_limit = 4 * threads;
  UnitQueue queue(threads - 1, ahead_limit + 1);
  tbb::task_group takers;
  UnitQueue::Closer closer{queue};
  std::size_t position = 0;
  bool stopped = false;
  TokenRelease release(fs, build_settings.edits_follow, owners);
  for (std::size_t inv = 0; inv < invocations.size() && !stopped; ++inv) {
    const MacroTable& predefined = checked_at(lp.define_tables, inv);
    const PreprocessSettings& settings = checked_at(lp.settings, inv);
    MacroTable current = predefined;
    for (const std::string& path : invocations[inv].files) {
      if (is_cancelled(prog)) {
        stopped = true;
        break;
      }
      while (queue.waiting() >= ahead_limit)
        if (auto item = queue.take(false)) parse(std::move(*item));
      const FileId root = fs.file_id(path);
      std::shared_ptr<parser::BlockPlan> plan;
      std::optional<preproc::Preprocessed> planned;
      if (!build_settings.edits_follow) planned = preprocess_planned(fs, settings, root, current, plan);
      preproc::Preprocessed pre = planned ? std::move(*planned)
                                          : preproc::preprocess(fs, settings, root, current, true,
                                                                build_settings.edits_follow);
      release.preprocessed(pre);
      MacroTable incoming = std::move(current);
      current = pre.macro_table;
      if (queue.put(position, PendingUnit{std::move(pre), root, static_cast<std::int64_t>(inv), std::move(incoming),
                                          std::move(plan)}))
        takers.run([&queue, &parse] {
          while (auto item = queue.take(true)) parse(std::move(*item));
        });
      ++position;
      prog.done.fetch_add(1, std::memory_order_relaxed);
    }
  }
  queue.close();
  if (stopped) {
    takers.wait();
    return std::nullopt;
  }
  const std::uint64_t preprocessing_ms = elapsed_ms(start);

  // Parsing: the jobs finished so far are counted at once, the rest as they end.
  prog.enter(BuildPhase::Parsing, position);
  counter.go_live(prog);
  while (auto item = queue.take(false)) parse(std::move(*item));
  takers.wait();
  if (is_cancelled(prog)) return std::nullopt;
  for (auto& unit : built) {
    ZCHECK(unit.has_value(), "a parsing job that was not cancelled yields its unit");
    slots.push_back(std::make_shared<const Unit>(std::move(*unit)));
  }
  built.clear();

  const std::uint64_t parsing_ms = elapsed_ms(start);

  // Indexing.
  prog.enter(BuildPhase::Indexing, 0);
  World world = assemble(std::move(slots), store, project);
  build_indexes(world);
  add_library_units(world, prog);
  if (is_cancelled(prog)) return std::nullopt;
  world.build_ms = elapsed_ms(start);
  ZLOG_DEBUG("full build of {} unit(s) in {} ms (read by {} ms, preprocessed by {} ms, parsed by {} ms)",
             world.units.size(), world.build_ms, reading_ms, preprocessing_ms, parsing_ms);
  return world;
}

World build_uncancellable(std::shared_ptr<vfs::Vfs> store, std::shared_ptr<const LoadedProject> project,
                          BuildSettings settings) {
  auto world = build(std::move(store), std::move(project), std::make_shared<project::BuildProgress>(), settings);
  if (!world) ZPANIC("a build that nothing cancels finishes");
  return std::move(*world);
}

}  // namespace zandrel::world
