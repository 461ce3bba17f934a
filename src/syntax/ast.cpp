#include "syntax/ast.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <array>
#include <functional>

#include "base/panic.h"
#include "base/threads.h"

namespace zandrel::ast {

static_assert(sizeof(OptionalTypeRef) == sizeof(TypeRef), "an item's type costs no more room than the type");
static_assert(sizeof(Item) <= 96, "a unit holds tens of thousands of items, a netlist millions; keep Item small");

namespace {

// A tree of this many items has its name index filled on several threads,
// a thread for every so many items (`NameIndex::fill`). Debug builds fill
// nearly every index so, so that the tests go through it.
#ifdef NDEBUG
constexpr std::size_t kFilledItemsMin = 65536;
#else
constexpr std::size_t kFilledItemsMin = 16;
#endif
constexpr std::size_t kFilledItemsPerWorker = 32768;
// The items one job of such a fill reads at a time.
constexpr std::size_t kFillSliceItems = 65536;

constexpr std::array<std::string_view, kItemKindCount> kKindNames = {
    "compilation unit", "module",         "interface",      "program",         "package",
    "class",            "interface class", "checker",       "primitive",       "config",
    "function",         "task",           "variable",       "net",             "port",
    "parameter",        "localparam",     "type parameter", "typedef",         "struct",
    "enum",             "enum item",      "field",          "argument",        "constraint",
    "covergroup",       "coverpoint",     "cross",          "instance",        "generate block",
    "block",            "modport",        "clocking block", "property",        "sequence",
    "let",              "genvar",
};

constexpr std::array<std::string_view, 11> kAssignmentKindNames = {
    "continuous", "net initializer", "variable initializer", "blocking", "nonblocking", "compound",
    "increment",  "procedural assign", "force",              "release",  "deassign",
};

const std::optional<TypeRef> kNoType;

}  // namespace

static_assert(sizeof(SegmentList) == 40, "a path of one name is kept in place, without a heap block");
static_assert(sizeof(ReferencePath) == 48, "reference rows are stored by the hundred thousand");
static_assert(sizeof(TargetList) == 12 && alignof(TargetList) == 4, "a target list packs with 32-bit fields");
static_assert(sizeof(AssignmentRow) == 48, "assignment rows are stored by the hundred thousand");

void SegmentList::grow(std::size_t n) {
  const std::size_t cap = std::max<std::size_t>({n, 2, on_heap() ? std::size_t{heap_.capacity} * 2 : 0});
  auto* block = static_cast<Segment*>(::operator new(cap * sizeof(Segment)));
  Segment* old = data();
  const std::uint32_t size = count();
  for (std::uint32_t i = 0; i < size; ++i) {
    new (block + i) Segment(std::move(old[i]));
    old[i].~Segment();
  }
  if (on_heap()) ::operator delete(heap_.data);
  heap_ = Block{block, static_cast<std::uint32_t>(cap)};
  bits_ = size | kOnHeap;
}

void SegmentList::release_held() noexcept {
  clear();
  if (on_heap()) ::operator delete(heap_.data);
  bits_ = 0;
}

void IdList::assign(const ReferenceId* ids, std::size_t n) {
  size_ = static_cast<std::uint32_t>(n);
  if (n <= 1) {
    words_[0] = n ? ids[0] : 0;
    words_[1] = 0;
    return;
  }
  ReferenceId* block = allocate(n);
  std::memcpy(block, ids, n * sizeof(ReferenceId));
  std::memcpy(words_, &block, sizeof block);
}

IdList IdList::consecutive(ReferenceId first, ReferenceId end) {
  IdList list;
  if (end <= first) return list;
  const std::size_t n = end - first;
  list.size_ = static_cast<std::uint32_t>(n);
  if (n == 1) {
    list.words_[0] = first;
    return list;
  }
  ReferenceId* block = allocate(n);
  std::iota(block, block + n, first);
  std::memcpy(list.words_, &block, sizeof block);
  return list;
}

ReferenceId* IdList::allocate(std::size_t n) {
  return static_cast<ReferenceId*>(::operator new(std::bit_ceil(n) * sizeof(ReferenceId)));
}

void IdList::push_back(ReferenceId id) {
  const std::uint32_t n = size_;
  if (n == 0) {
    words_[0] = id;
  } else if (n == 1 || std::has_single_bit(n)) {
    // The block is full (or there is none yet): one twice the size.
    ReferenceId* block = allocate(std::size_t{n} + 1);
    std::memcpy(block, data(), n * sizeof(ReferenceId));
    block[n] = id;
    if (n > 1) ::operator delete(heap());
    std::memcpy(words_, &block, sizeof block);
  } else {
    heap()[n] = id;
  }
  size_ = n + 1;
}

ReferenceId IdList::at(std::size_t i) const {
  ZCHECK(i < size_, "IdList::at: index {} of {}", i, size_);
  return data()[i];
}

ReferenceId* IdList::erase(const ReferenceId* at) {
  const auto offset = static_cast<std::size_t>(at - data());
  ReferenceId* ids = data();
  std::move(ids + offset + 1, ids + size_, ids + offset);
  if (size_ == 2) {
    // The one id left goes back in place.
    const ReferenceId kept = ids[0];
    ::operator delete(heap());
    words_[0] = kept;
    words_[1] = 0;
  }
  --size_;
  return data() + offset;
}

std::string_view kind_name(ItemKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view("?");
}

std::string_view direction_name(Direction direction) {
  switch (direction) {
    case Direction::Input: return "input";
    case Direction::Output: return "output";
    case Direction::Inout: return "inout";
    case Direction::Ref: return "ref";
    case Direction::ConstRef: return "const ref";
    case Direction::None: break;
  }
  return {};
}

std::string_view assignment_kind_name(AssignmentKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kAssignmentKindNames.size() ? kAssignmentKindNames[i] : std::string_view("?");
}

Item::Item(const Item& other)
    : declared_type(other.declared_type),
      direction(other.direction),
      kind(other.kind),
      flags(other.flags),
      name(other.name),
      name_span(other.name_span),
      span(other.span),
      parent(other.parent),
      children(other.children),
      extras_(other.extras_ ? std::make_unique<ItemExtras>(*other.extras_) : nullptr) {}

Item& Item::operator=(const Item& other) {
  if (this != &other) {
    Item copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const std::optional<TypeRef>& Item::base() const { return extras_ ? extras_->base : kNoType; }

std::span<const TypeRef> Item::extra_bases() const {
  return extras_ ? std::span<const TypeRef>(extras_->extra_bases) : std::span<const TypeRef>();
}

std::span<const Import> Item::imports() const {
  return extras_ ? std::span<const Import>(extras_->imports) : std::span<const Import>();
}

std::span<const Import> Item::exports() const {
  return extras_ ? std::span<const Import>(extras_->exports) : std::span<const Import>();
}

const ArrayWalk* Item::walk() const { return extras_ && extras_->walk ? &*extras_->walk : nullptr; }
ReferenceId Item::clocked_signal() const { return extras_ ? extras_->clocked : kNoReference; }

const SmallStr& Item::value_text() const {
  static const SmallStr kNoText;
  return extras_ ? extras_->value_text : kNoText;
}

void Item::set_value_text(SmallStr text) {
  if (text.empty() && !extras_) return;
  extras().value_text = std::move(text);
}

ItemExtras& Item::extras() {
  if (!extras_) extras_ = std::make_unique<ItemExtras>();
  return *extras_;
}

std::size_t NameHash::operator()(std::string_view s) const noexcept {
  // FNV-1a: deterministic across runs and cheap for the short names of a design.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return static_cast<std::size_t>(h);
}

std::span<const ItemId> Ast::items_of_file(FileId file) const {
  const auto it = file_items.find(file);
  if (it == file_items.end()) return {};
  return it->second;
}

void NameIndex::clear() {
  slots_.clear();
  groups_.clear();
  keys_ = 0;
}

std::uint64_t NameIndex::hash(ItemId scope, std::string_view name) {
  std::uint64_t h = NameHash{}(name) ^ (std::uint64_t{scope} * 0x9E3779B97F4A7C15ull);
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

std::size_t NameIndex::probe(std::span<const Item> items, std::uint64_t h, ItemId scope,
                             std::string_view name) const {
  const std::size_t mask = slots_.size() - 1;
  const auto tag = static_cast<std::uint32_t>(h);
  for (std::size_t i = static_cast<std::size_t>(h >> 32) & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.entry == kEmpty) return i;
    if (slot.tag != tag) continue;
    if (slot.entry & kGroupBit) {
      const Group& g = groups_[slot.entry & ~kGroupBit];
      if (g.scope == scope && items[g.ids[0]].name.view() == name) return i;
    } else {
      const Item& item = items[slot.entry];
      if (item.parent == scope && item.name.view() == name) return i;
    }
  }
}

void NameIndex::reserve(std::span<const Item> items, std::size_t keys) {
  if (keys * 2 > slots_.size()) grow(items, keys);
}

void NameIndex::grow(std::span<const Item> items, std::size_t keys) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::bit_ceil(std::max<std::size_t>(16, keys * 2)), Slot{});
  const std::size_t mask = slots_.size() - 1;
  // The slots hold only part of each hash: the rest comes from the key.
  for (const Slot& slot : old) {
    if (slot.entry == kEmpty) continue;
    ItemId scope = 0;
    std::string_view name;
    if (slot.entry & kGroupBit) {
      const Group& g = groups_[slot.entry & ~kGroupBit];
      scope = g.scope;
      name = items[g.ids[0]].name.view();
    } else {
      scope = items[slot.entry].parent;
      name = items[slot.entry].name.view();
    }
    std::size_t i = static_cast<std::size_t>(hash(scope, name) >> 32) & mask;
    while (slots_[i].entry != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void NameIndex::add(std::span<const Item> items, ItemId scope, ItemId id) {
  if ((keys_ + 1) * 2 > slots_.size()) grow(items, keys_ + 1);
  const std::string_view name = items[id].name.view();
  const std::uint64_t h = hash(scope, name);
  Slot& slot = slots_[probe(items, h, scope, name)];
  if (slot.entry == kEmpty) {
    ++keys_;
    slot.tag = static_cast<std::uint32_t>(h);
    if (items[id].parent == scope && !(id & kGroupBit)) {
      slot.entry = id;
      return;
    }
    slot.entry = kGroupBit | static_cast<std::uint32_t>(groups_.size());
    groups_.push_back(Group{scope, ScopedIds{id}});
    return;
  }
  if (!(slot.entry & kGroupBit)) {
    const ItemId first = slot.entry;
    slot.entry = kGroupBit | static_cast<std::uint32_t>(groups_.size());
    groups_.push_back(Group{scope, ScopedIds{first}});
  }
  groups_[slot.entry & ~kGroupBit].ids.push_back(id);
}

void NameIndex::fill(std::span<const Item> items, std::span<const std::uint64_t> hashes,
                     std::vector<std::pair<ItemId, ItemId>> extra, unsigned workers) {
  // The slots are cut into stripes, each filled on its own by one job: an
  // item whose first probe lands in a stripe takes the first empty slot
  // after it there. One whose key is there already (a second item of the
  // name), or whose probe would run past the stripe's end, is entered
  // afterwards with `extra`, by `add`. Every probe of the jobs stays within
  // its stripe, and no slot is emptied: each key is found from its first
  // probe as `add` leaves it. The first item of a key is its lowest id in
  // the stripe, so a key's ids stay in increasing order, but for an entry
  // of `extra` that comes before it: the lists are put in order last. The
  // stripes do not depend on the number of threads, nor then the layout.
  constexpr std::size_t kStripes = 64;
  constexpr std::size_t kSlice = kFillSliceItems;
  const std::size_t mask = slots_.size() - 1;
  const std::size_t stripe_slots = std::max<std::size_t>(1, slots_.size() / kStripes);
  const std::size_t stripes = (slots_.size() + stripe_slots - 1) / stripe_slots;
  const auto count = static_cast<ItemId>(std::min<std::size_t>(items.size(), hashes.size()));
  const std::size_t slices = (count + kSlice - 1) / kSlice;
  const auto stripe_of = [&](std::uint64_t h) { return (static_cast<std::size_t>(h >> 32) & mask) / stripe_slots; };
  workers = std::max(1u, workers);

  // The ids of each stripe's items in increasing order, side by side: a
  // count of each slice's items by stripe, then each slice writes its ids
  // where its counts place them.
  std::vector<std::size_t> at(slices * stripes, 0);  // slice k, stripe s at [k * stripes + s]
  auto count_slice = [&](std::size_t k) {
    const std::size_t to = std::min<std::size_t>(count, (k + 1) * kSlice);
    for (std::size_t id = k * kSlice; id < to; ++id)
      if (hashes[id] != 0) ++at[k * stripes + stripe_of(hashes[id])];
  };
  threads::run_jobs(slices, workers, count_slice);
  std::vector<std::size_t> stripe_start(stripes + 1, 0);
  {
    std::size_t total = 0;
    for (std::size_t st = 0; st < stripes; ++st) {
      stripe_start[st] = total;
      for (std::size_t k = 0; k < slices; ++k) {
        const std::size_t n = at[k * stripes + st];
        at[k * stripes + st] = total;
        total += n;
      }
    }
    stripe_start[stripes] = total;
  }
  std::vector<ItemId> order(stripe_start[stripes]);
  auto place_slice = [&](std::size_t k) {
    const std::size_t to = std::min<std::size_t>(count, (k + 1) * kSlice);
    for (std::size_t id = k * kSlice; id < to; ++id)
      if (hashes[id] != 0) order[at[k * stripes + stripe_of(hashes[id])]++] = static_cast<ItemId>(id);
  };
  threads::run_jobs(slices, workers, place_slice);

  std::vector<std::vector<ItemId>> later(stripes);
  std::vector<std::size_t> keys(stripes, 0);
  auto stripe = [&](std::size_t st) {
    const std::size_t end = std::min(slots_.size(), (st + 1) * stripe_slots);
    for (std::size_t o = stripe_start[st]; o < stripe_start[st + 1]; ++o) {
      const ItemId id = order[o];
      const std::uint64_t h = hashes[id];
      const auto tag = static_cast<std::uint32_t>(h);
      const Item& item = items[id];
      for (std::size_t i = static_cast<std::size_t>(h >> 32) & mask;; ++i) {
        if (i == end) {
          later[st].push_back(id);
          break;
        }
        Slot& slot = slots_[i];
        if (slot.entry == kEmpty) {
          slot.tag = tag;
          slot.entry = id;
          ++keys[st];
          break;
        }
        const Item& there = items[slot.entry];
        if (slot.tag == tag && there.parent == item.parent && there.name.view() == item.name.view()) {
          later[st].push_back(id);
          break;
        }
      }
    }
  };
  threads::run_jobs(stripes, workers, stripe);

  for (std::size_t st = 0; st < stripes; ++st) {
    keys_ += keys[st];
    for (ItemId id : later[st]) extra.emplace_back(items[id].parent, id);
  }
  // An item's own entry before the extra ones of its id, as in id order.
  std::stable_sort(extra.begin(), extra.end(), [&](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return a.first == items[a.second].parent && b.first != items[b.second].parent;
  });
  for (const auto& [scope, id] : extra) add(items, scope, id);
  for (Group& g : groups_) std::sort(g.ids.begin(), g.ids.end());
}

std::span<const ItemId> NameIndex::find(std::span<const Item> items, ItemId scope, std::string_view name) const {
  if (keys_ == 0) return {};
  const Slot& slot = slots_[probe(items, hash(scope, name), scope, name)];
  if (slot.entry == kEmpty) return {};
  if (!(slot.entry & kGroupBit)) return {&slot.entry, 1};
  const Group& g = groups_[slot.entry & ~kGroupBit];
  return {g.ids.data(), g.ids.size()};
}

void build_name_index(Ast& ast) {
  ast.name_index.clear();
  ast.file_items.clear();
  const auto count = static_cast<ItemId>(ast.items.size());

  // The scopes an item's name is entered in: its parent, and for an enum
  // item also the scope that declares the enum (walking up from the enum
  // through enclosing typedefs and enums).
  auto enum_scope = [&](const Item& item) -> ItemId {
    ItemId at = item.parent;
    std::size_t steps = 0;
    while (steps++ < count) {
      const Item& here = ast.items[at];
      if (here.kind != ItemKind::Typedef && here.kind != ItemKind::Enum) break;
      if (!here.has_parent() || here.parent >= count) break;
      at = here.parent;
    }
    return at;
  };
  auto indexed = [&](const Item& item) {
    return item.has_parent() && item.parent < count &&
           !(item.flags & (ItemFlags::kOutOfBlock | ItemFlags::kBindInstance)) && !item.name.empty();
  };

  const std::span<const Item> items(ast.items);
  const auto add_in_order = [&](NameIndex& index) {
    for (ItemId id = 0; id < count; ++id) {
      const Item& item = ast.items[id];
      if (!indexed(item)) continue;
      index.add(items, item.parent, id);
      if (item.kind != ItemKind::EnumItem) continue;
      if (const ItemId at = enum_scope(item); at != item.parent) index.add(items, at, id);
    }
  };
  // An item that begins a file's part of the tree.
  const auto begins_file = [&](ItemId id) {
    const Item& item = ast.items[id];
    if (!item.has_parent() || item.parent >= count) return false;
    return item.parent == 0 || ast.items[item.parent].name_span.file != item.name_span.file;
  };

  // The table is sized before it is filled, so that it is never rehashed.
  const auto names_of = [&](const Item& item) -> std::size_t {
    if (!indexed(item)) return 0;
    return item.kind == ItemKind::EnumItem && enum_scope(item) != item.parent ? 2 : 1;
  };
  const unsigned cores = threads::available_cores();
  if (count >= kFilledItemsMin) {
    // The keys' hashes and the items that begin files on several threads,
    // a slice of the items each, then the stripes of the table
    // (`NameIndex::fill`).
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(cores, 1 + count / kFilledItemsPerWorker));
    constexpr std::size_t kSlice = kFillSliceItems;
    const std::size_t slices = (count + kSlice - 1) / kSlice;
    std::vector<std::uint64_t> hashes(count, 0);
    std::vector<std::vector<std::pair<ItemId, ItemId>>> extra(slices);
    std::vector<std::vector<ItemId>> starts(slices);
    std::vector<std::size_t> names(slices, 0);
    auto slice = [&](std::size_t k) {
      const auto to = static_cast<ItemId>(std::min<std::size_t>(count, (k + 1) * kSlice));
      for (auto id = static_cast<ItemId>(k * kSlice); id < to; ++id) {
        const Item& item = items[id];
        if (id != 0 && begins_file(id)) starts[k].push_back(id);
        const std::size_t n = names_of(item);
        if (n == 0) continue;
        names[k] += n;
        hashes[id] = NameIndex::key_hash(item.parent, item.name.view());
        if (hashes[id] == 0) extra[k].emplace_back(item.parent, id);
        if (n == 2) extra[k].emplace_back(enum_scope(item), id);
      }
    };
    threads::run_jobs(slices, workers, slice);
    std::size_t total = 0;
    std::vector<std::pair<ItemId, ItemId>> all;
    for (std::size_t k = 0; k < slices; ++k) {
      total += names[k];
      all.insert(all.end(), extra[k].begin(), extra[k].end());
      for (ItemId id : starts[k]) ast.file_items[ast.items[id].name_span.file].push_back(id);
    }
    ast.name_index.reserve(items, total);
    ast.name_index.fill(items, hashes, std::move(all), workers);
#ifndef NDEBUG
    // Debug builds check the index against one filled in order.
    NameIndex in_order;
    in_order.reserve(items, total);
    add_in_order(in_order);
    ZCHECK(in_order.same_keys(items, ast.name_index, items),
           "a name index filled in stripes differs from one filled in order");
#endif
    return;
  }

  std::size_t names = 0;
  for (ItemId id = 0; id < count; ++id) names += names_of(ast.items[id]);
  ast.name_index.reserve(ast.items, names);
  add_in_order(ast.name_index);
  for (ItemId id = 1; id < count; ++id)
    if (begins_file(id)) ast.file_items[ast.items[id].name_span.file].push_back(id);
}

bool NameIndex::same_keys(std::span<const Item> items, const NameIndex& other,
                          std::span<const Item> other_items) const {
  if (size() != other.size()) return false;
  bool same = true;
  each(items, [&](ItemId scope, std::string_view name, std::span<const ItemId> ids) {
    if (!same) return;
    const std::span<const ItemId> found = other.find(other_items, scope, name);
    same = std::equal(ids.begin(), ids.end(), found.begin(), found.end());
  });
  return same;
}

bool same_name_tables(const Ast& a, const Ast& b) {
  return a.file_items == b.file_items && a.name_index.same_keys(a.items, b.name_index, b.items);
}

std::span<const ItemId> lookup(const Ast& ast, ItemId scope, std::string_view name) {
  return ast.name_index.find(ast.items, scope, name);
}

const Specialisation* specialisation_of(const Ast& ast, ReferenceId row, std::uint32_t segment) {
  const auto& lists = ast.specialisations;
  const auto it = std::lower_bound(lists.begin(), lists.end(), std::make_pair(row, segment),
                                   [](const Specialisation& s, const std::pair<ReferenceId, std::uint32_t>& key) {
                                     return std::make_pair(s.row, s.segment) < key;
                                   });
  if (it == lists.end() || it->row != row || it->segment != segment) return nullptr;
  return &*it;
}

}  // namespace zandrel::ast
