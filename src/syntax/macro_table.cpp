/*
 * Stores definitions in a hash trie that consumes five key bits per level and edits it by copy on
 * write. insert and remove walk down from the root and pass the node reference at every level
 * through make_mut, so nodes shared with another table are copied before being written. diff and
 * eq walk two tables side by side and skip parts that are one object on both. rebase feeds the
 * results of diff into insert and remove, while replace_defs and with_replacements swap
 * definitions by object identity. The key function is one atomic shared by the whole process, and
 * a trie is readable only under the function that built it.
 */
#include "syntax/macro_table.h"

#include <bit>
#include <functional>

#include "base/panic.h"
#include "syntax/preproc/preproc.h"

namespace zandrel::macro_table {

// Relaxed is enough because a new reference is taken through one that already keeps the node
// alive; the ordering needed for deletion is in the release below.
void intrusive_ptr_add_ref(const Node* node) noexcept { node->refs.fetch_add(1, std::memory_order_relaxed); }

void intrusive_ptr_release(const Node* node) noexcept {
  // fetch_sub yields the count before the decrement, so 1 means this was the last reference. The
  // release half publishes this owner's writes and the acquire half lets the deleting thread see
  // those of all former owners.
  if (node->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node;
}

namespace {

std::uint64_t standard_key(std::string_view name) { return std::hash<std::string_view>{}(name); }

std::atomic<KeyFunction> g_key_function{&standard_key};

unsigned index_at(std::uint64_t key, unsigned depth) {
  // Depth 12 shifts by 60 and leaves 4 bits, so its index is at most 15. Depth 13 would shift by
  // 65, which is undefined for a 64-bit value, hence the guard.
  const unsigned shift = kBitsPerLevel * depth;
  return shift >= 64 ? 0u : static_cast<unsigned>((key >> shift) & 31u);
}

// Counts the set bits below `bit`, which is the entry's place in the packed vector. With bitmap
// 0b10110 and bit 0b10000 the masked value is 0b00110, so the position is 2. The same number
// serves as the insertion point when the bit is not set yet.
unsigned position_of(std::uint32_t bitmap, std::uint32_t bit) {
  return static_cast<unsigned>(std::popcount(bitmap & (bit - 1)));
}

NodePtr new_node() { return NodePtr(new Node()); }

Entry leaf(MacroDefPtr def) { return Entry{nullptr, std::move(def)}; }
Entry child(NodePtr node) { return Entry{std::move(node), nullptr}; }

// A node holding two definitions with keys k1 (already present) and k2.
NodePtr make_pair_node(MacroDefPtr d1, std::uint64_t k1, MacroDefPtr d2, std::uint64_t k2, unsigned depth) {
  NodePtr node = new_node();
  // Depths 0 to 12 have compared all 64 bits by now, so the keys are equal and no further index
  // could separate the two names. The recursion ends here.
  if (depth >= kCollisionDepth) {
    node->collision = true;
    node->defs.push_back(std::move(d1));
    node->defs.push_back(std::move(d2));
    return node;
  }
  const unsigned i1 = index_at(k1, depth);
  const unsigned i2 = index_at(k2, depth);
  // The five bits agree at this level too, so a branch with a single child is made and the split
  // is retried one level down. Keys 0x01 and 0x21 both give index 1 at depth 0, then 0 and 1 at
  // depth 1, where they part.
  if (i1 == i2) {
    node->bitmap = 1u << i1;
    node->entries.push_back(child(make_pair_node(std::move(d1), k1, std::move(d2), k2, depth + 1)));
  } else {
    node->bitmap = (1u << i1) | (1u << i2);
    // Entries must follow ascending bit order, because position_of finds them by counting lower
    // bits.
    if (i1 < i2) {
      node->entries.push_back(leaf(std::move(d1)));
      node->entries.push_back(leaf(std::move(d2)));
    } else {
      node->entries.push_back(leaf(std::move(d2)));
      node->entries.push_back(leaf(std::move(d1)));
    }
  }
  return node;
}

bool insert_at(NodePtr& ref, unsigned depth, std::uint64_t key, MacroDefPtr& def) {
  // Going from the top down matters: copying a shared parent adds a reference to its children, so
  // make_mut then sees them as shared and copies them as well. Writing to a child first would
  // change it for the other tables.
  Node& node = make_mut(ref);
  if (node.collision) {
    for (MacroDefPtr& existing : node.defs) {
      if (existing->name == def->name) {
        // Replacing in place keeps names unique within the list, which match_lists and
        // compare_nodes count on.
        existing = std::move(def);
        return false;
      }
    }
    node.defs.push_back(std::move(def));
    return true;
  }
  const std::uint32_t bit = 1u << index_at(key, depth);
  const unsigned pos = position_of(node.bitmap, bit);
  if ((node.bitmap & bit) == 0) {
    node.bitmap |= bit;
    // The position was computed from the bitmap before the new bit was set; setting it does not
    // alter the count of lower bits, so it stays valid.
    node.entries.insert(node.entries.begin() + pos, leaf(std::move(def)));
    return true;
  }
  Entry& entry = node.entries[pos];
  if (!entry.is_leaf()) return insert_at(entry.child, depth + 1, key, def);
  if (entry.def->name == def->name) {
    entry.def = std::move(def);
    return false;
  }
  MacroDefPtr old = std::move(entry.def);
  // The old key is taken in a statement of its own because the next one moves `old` away, and the
  // order in which call arguments are evaluated is not fixed.
  const std::uint64_t old_key = key_of(old->name.view());
  // Two different names meet in one slot, so the leaf becomes a subtree. It starts at depth + 1
  // because both keys are known to agree up to this level.
  entry = child(make_pair_node(std::move(old), old_key, std::move(def), key, depth + 1));
  return true;
}

// The definition a node collapses to when it holds exactly one leaf, else null.
MacroDefPtr sole_leaf(const Node& node) {
  if (node.collision) return node.defs.size() == 1 ? node.defs.front() : nullptr;
  if (node.entries.size() == 1 && node.entries.front().is_leaf()) return node.entries.front().def;
  return nullptr;
}

// Copies shared nodes along the path even if the name turns out to be absent, which is why remove
// looks the name up first.
void remove_at(NodePtr& ref, unsigned depth, std::uint64_t key, std::string_view name) {
  Node& node = make_mut(ref);
  if (node.collision) {
    std::erase_if(node.defs, [&](const MacroDefPtr& d) { return d->name == name; });
    return;
  }
  const std::uint32_t bit = 1u << index_at(key, depth);
  if ((node.bitmap & bit) == 0) return;
  const unsigned pos = position_of(node.bitmap, bit);
  Entry& entry = node.entries[pos];
  if (entry.is_leaf()) {
    if (entry.def->name != name) return;
    node.entries.erase(node.entries.begin() + pos);
    node.bitmap &= ~bit;
    return;
  }
  // Collapsing keeps the trie's shape dependent on the names it holds and not on its history,
  // which nodes_eq needs. If two names share a full key and one is removed, the collision node
  // shrinks to one definition, and the chain above it folds until the survivor is a leaf in the
  // root.
  remove_at(entry.child, depth + 1, key, name);
  // A child left holding a single definition is replaced by that leaf; the
  // check at every level makes the collapse run all the way up.
  if (MacroDefPtr only = sole_leaf(*entry.child)) entry = leaf(std::move(only));
}

void collect(const Entry& entry, std::vector<MacroDefPtr>& out);

void collect(const Node& node, std::vector<MacroDefPtr>& out) {
  if (node.collision) {
    out.insert(out.end(), node.defs.begin(), node.defs.end());
    return;
  }
  for (const Entry& entry : node.entries) collect(entry, out);
}

void collect(const Entry& entry, std::vector<MacroDefPtr>& out) {
  if (entry.is_leaf())
    out.push_back(entry.def);
  else
    collect(*entry.child, out);
}

// Gives every definition of `defs` with none on the other side.
bool give_all(const std::vector<MacroDefPtr>& defs, bool old_side, const Visitor& visitor) {
  for (const MacroDefPtr& d : defs) {
    if (old_side ? visitor(d, nullptr) : visitor(nullptr, d)) return true;
  }
  return false;
}

// Pairs two lists by name, since their orders may differ. Old definitions come first, as changed
// or removed; the new ones left unmatched follow as additions.
bool match_lists(const std::vector<MacroDefPtr>& olds, const std::vector<MacroDefPtr>& news, const Visitor& visitor) {
  std::vector<bool> matched(news.size(), false);
  for (const MacroDefPtr& o : olds) {
    std::size_t found = news.size();
    for (std::size_t i = 0; i < news.size(); ++i) {
      if (news[i]->name == o->name) {
        found = i;
        break;
      }
    }
    if (found == news.size()) {
      if (visitor(o, nullptr)) return true;
      continue;
    }
    matched[found] = true;
    if (news[found] == o) continue;
    if (visitor(o, news[found])) return true;
  }
  for (std::size_t i = 0; i < news.size(); ++i) {
    if (!matched[i] && visitor(nullptr, news[i])) return true;
  }
  return false;
}

bool diff_nodes(const Node& a, const Node& b, const Visitor& visitor) {
  if (&a == &b) return false;
  // Collision lists are in insertion order and have no bitmap to align them by, so both sides are
  // flattened and matched by name.
  if (a.collision || b.collision) {
    std::vector<MacroDefPtr> olds, news;
    collect(a, olds);
    collect(b, news);
    return match_lists(olds, news, visitor);
  }
  const std::uint32_t both = a.bitmap | b.bitmap;
  for (std::uint32_t rest = both; rest != 0; rest &= rest - 1) {
    // Isolates the lowest set bit, and the loop step then clears it. For 0b10100 this gives
    // 0b00100, then 0b10000, so slots are visited in ascending order.
    const std::uint32_t bit = rest & (~rest + 1);
    const bool in_a = (a.bitmap & bit) != 0;
    const bool in_b = (b.bitmap & bit) != 0;
    if (in_a && in_b) {
      const Entry& ea = a.entries[position_of(a.bitmap, bit)];
      const Entry& eb = b.entries[position_of(b.bitmap, bit)];
      if (!ea.is_leaf() && !eb.is_leaf()) {
        if (diff_nodes(*ea.child, *eb.child, visitor)) return true;
      } else if (ea.is_leaf() && eb.is_leaf() && ea.def->name == eb.def->name) {
        if (ea.def != eb.def && visitor(ea.def, eb.def)) return true;
      } else {
        // Either a leaf faces a subtree or two leaves have different names. The leaf's name may
        // also occur inside the subtree, so matching by name reports it once as a change, or not
        // at all if it is the same object, instead of as a removal plus an addition.
        std::vector<MacroDefPtr> olds, news;
        collect(ea, olds);
        collect(eb, news);
        if (match_lists(olds, news, visitor)) return true;
      }
    } else {
      std::vector<MacroDefPtr> defs;
      collect(in_a ? a.entries[position_of(a.bitmap, bit)] : b.entries[position_of(b.bitmap, bit)], defs);
      if (give_all(defs, in_a, visitor)) return true;
    }
  }
  return false;
}

// Dereferences both pointers unless they are equal, so at most a pair of nulls may be passed;
// defs_differ rules out nulls beforehand.
bool defs_same(const MacroDefPtr& a, const MacroDefPtr& b) { return a == b || preproc::defs_equal(*a, *b); }

bool compare_nodes(const NodePtr& a, const NodePtr& b, EqMemo& memo) {
  if (a->collision != b->collision) return false;
  if (a->collision) {
    if (a->defs.size() != b->defs.size()) return false;
    // With equal sizes and unique names, finding every left definition on the right is enough; no
    // search the other way is needed.
    for (const MacroDefPtr& da : a->defs) {
      bool found = false;
      for (const MacroDefPtr& db : b->defs) {
        if (db->name == da->name) {
          found = defs_same(da, db);
          break;
        }
      }
      if (!found) return false;
    }
    return true;
  }
  // Equal bitmaps mean equal entry counts and the same slot at each position, so the loop can pair
  // entries by plain index.
  if (a->bitmap != b->bitmap) return false;
  for (std::size_t i = 0; i < a->entries.size(); ++i) {
    const Entry& ea = a->entries[i];
    const Entry& eb = b->entries[i];
    if (ea.is_leaf() != eb.is_leaf()) return false;
    // Children go back through nodes_eq and not straight into this function, so that identity and
    // the memo are consulted at every level.
    if (ea.is_leaf() ? !defs_same(ea.def, eb.def) : !nodes_eq(ea.child, eb.child, memo)) return false;
  }
  return true;
}

}  // namespace

std::uint64_t key_of(std::string_view name) { return g_key_function.load(std::memory_order_relaxed)(name); }

KeyFunction set_key_function(KeyFunction function) {
  return g_key_function.exchange(function ? function : &standard_key);
}

MacroDefPtr get(const MacroTable& table, std::string_view name) {
  const Node* node = table.root.get();
  if (!node) return nullptr;
  const std::uint64_t key = key_of(name);
  for (unsigned depth = 0; node; ++depth) {
    if (node->collision) {
      for (const MacroDefPtr& d : node->defs)
        if (d->name == name) return d;
      return nullptr;
    }
    const std::uint32_t bit = 1u << index_at(key, depth);
    if ((node->bitmap & bit) == 0) return nullptr;
    const Entry& entry = node->entries[position_of(node->bitmap, bit)];
    // Reaching a leaf proves only that the index bits used so far agree. A table with one
    // definition keeps it in the root, where any name with the same low five bits arrives, so the
    // name itself must be compared.
    if (entry.is_leaf()) return entry.def->name == name ? entry.def : nullptr;
    node = entry.child.get();
  }
  return nullptr;
}

bool insert(MacroTable& table, MacroDefPtr def) {
  ZCHECK(def != nullptr, "macro_table::insert of a null definition");
  if (!table.root) table.root = new_node();
  const std::uint64_t key = key_of(def->name.view());
  const bool added = insert_at(table.root, 0, key, def);
  if (added) ++table.size;
  return added;
}

void remove(MacroTable& table, std::string_view name) {
  // Ensures the name is present, so the size can be lowered below without wrapping and no nodes
  // are copied for nothing.
  if (!get(table, name)) return;
  // The last definition takes the root with it. eq relies on an empty table having a null root.
  if (--table.size == 0) {
    table.root.reset();
    return;
  }
  remove_at(table.root, 0, key_of(name), name);
}

Node& make_mut(NodePtr& ref) {
  ZCHECK(ref != nullptr, "macro_table::make_mut of a null node");
  // acquire: every release by a former co-owner happens before we write.
  if (ref->refs.load(std::memory_order_acquire) == 1) return *ref;
  // The copy shares its children, so their counts rise and later edits below copy them in turn.
  // Assigning drops this owner's reference to the old node.
  ref = NodePtr(new Node(*ref));
  return *ref;
}

std::vector<MacroDefPtr> definitions(const MacroTable& table) {
  std::vector<MacroDefPtr> out;
  out.reserve(table.size);
  if (table.root) collect(*table.root, out);
  return out;
}

bool diff(const MacroTable* old_table, const MacroTable* new_table, Visitor visitor) {
  const Node* a = old_table ? old_table->root.get() : nullptr;
  const Node* b = new_table ? new_table->root.get() : nullptr;
  if (!a && !b) return false;
  if (!a || !b) {
    std::vector<MacroDefPtr> defs;
    collect(a ? *a : *b, defs);
    return give_all(defs, a != nullptr, visitor);
  }
  return diff_nodes(*a, *b, visitor);
}

bool defs_differ(const MacroDefPtr& old_def, const MacroDefPtr& new_def) {
  if (!old_def || !new_def) return true;
  return !defs_same(old_def, new_def);
}

std::size_t EqMemo::Hash::operator()(const std::pair<const Node*, const Node*>& key) const noexcept {
  const auto a = reinterpret_cast<std::uintptr_t>(key.first);
  const auto b = reinterpret_cast<std::uintptr_t>(key.second);
  // The two addresses are mixed differently because the pair is ordered: a result recorded for (a,
  // b) is not looked up for (b, a).
  return std::hash<std::uintptr_t>{}(a * 0x9E3779B97F4A7C15ull ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2)));
}

std::optional<bool> EqMemo::find(const Node* a, const Node* b) const {
  auto it = entries_.find({a, b});
  if (it == entries_.end()) return std::nullopt;
  return it->second.equal;
}

void EqMemo::record(const NodePtr& a, const NodePtr& b, bool equal) {
  // The stored references do more than pin the addresses: while a table also holds the node its
  // count is at least 2, so make_mut copies it instead of changing a node whose result is
  // recorded.
  entries_.insert_or_assign({a.get(), b.get()}, Value{a, b, equal});
}

bool eq(const MacroTable& a, const MacroTable& b, EqMemo& memo) {
  if (a.size != b.size) return false;
  if (!a.root || !b.root) return !a.root && !b.root;
  return nodes_eq(a.root, b.root, memo);
}

bool nodes_eq(const NodePtr& a, const NodePtr& b, EqMemo& memo) {
  if (a == b) return true;
  if (!a || !b) return false;
  // A remembered false is a valid answer too, so the test is on the optional and not on the value
  // inside it.
  if (auto known = memo.find(a.get(), b.get())) return *known;
  const bool equal = compare_nodes(a, b, memo);
  memo.record(a, b, equal);
  return equal;
}

std::size_t DefIdentityHash::operator()(const MacroDefPtr& def) const noexcept {
  return std::hash<const void*>{}(def.get());
}

std::optional<Rebased> rebase(const MacroTable& new_table, const MacroTable& old_table, const MacroTable* base,
                              std::size_t count, const ReplacementMap& map) {
  if (!base) {
    Rebased result{new_table, 0};
    // Sees only what diff yields, so a definition that both tables hold as one object is not
    // looked up in the map. Inserting during the walk is fine because the result shares nodes with
    // `new_table`, and copy on write leaves the walked ones untouched.
    auto visitor = [&](const MacroDefPtr&, const MacroDefPtr& new_def) {
      if (new_def) {
        auto it = map.find(new_def);
        if (it != map.end()) {
          insert(result.table, it->second);
          ++result.count;
        }
      }
      return false;
    };
    diff(&old_table, &new_table, visitor);
    if (result.count == 0) return std::nullopt;
    return result;
  }

  Rebased result{*base, count};
  const Node* base_root = base->root.get();
  auto visitor = [&](const MacroDefPtr& old_def, const MacroDefPtr& new_def) {
    // The count follows the replaced definitions. Starting from 2, a name whose old definition is
    // in the map and whose new one is not brings it to 1; if both are in the map it goes to 1 and
    // back to 2. The check keeps the unsigned count from wrapping.
    if (old_def && map.contains(old_def)) {
      ZCHECK(result.count > 0, "macro_table::rebase: more replaced definitions left than counted");
      --result.count;
    }
    // A removal is needed only when the name is gone. If a new definition exists, the insert below
    // overwrites the entry under that name.
    if (old_def && !new_def) remove(result.table, old_def->name.view());
    if (new_def) {
      auto it = map.find(new_def);
      if (it != map.end()) {
        ++result.count;
        insert(result.table, it->second);
      } else {
        insert(result.table, new_def);
      }
    }
    return false;
  };
  diff(&old_table, &new_table, visitor);
  // Ending at 0 discards the patched table, even if other definitions in it were changed.
  if (result.count == 0) return std::nullopt;
  // The result gets a root object of its own (callers tell patched tables from
  // their base by the root): when no change touched the root, copy it once.
  // Old and new sharing their root means nothing was patched at all.
  if (old_table.root != new_table.root && result.table.root && result.table.root.get() == base_root)
    result.table.root = NodePtr(new Node(*base_root));
  return result;
}

ReplacedDefs replace_defs(const MacroTable& table, const MacroTable* start, std::size_t count,
                          std::span<const ReplacementEntry> entries, const ReplacementMap& map) {
  ReplacedDefs out;
  out.count = count;
  // Edits accumulate on `start` when it is given, but whether an entry still applies is judged
  // against `table`.
  if (start) out.table = *start;
  for (const ReplacementEntry& entry : entries) {
    const MacroDefPtr current = get(table, entry.name.view());
    // The entry's raw pointer is only compared, not dereferenced. A name that was removed or
    // redefined since the entry was made is skipped.
    if (!current || current.get() != entry.def) continue;
    auto it = map.find(current);
    ZCHECK(it != map.end(), "macro_table::replace_defs: no replacement for `{}", entry.name.view());
    // Without a start table the copy is made at the first entry that applies, so an absent table
    // in the result means nothing was replaced.
    if (!out.table) out.table = table;
    out.count += entry.flag;
    insert(*out.table, it->second);
  }
  return out;
}

// Leaves the input nodes untouched and adds to `counter` without resetting it. Slots and bitmap
// are carried over, so a replacement must have the name of the definition it replaces, or get
// would not find it.
NodePtr with_replacements(const NodePtr& node, const ReplacementMap& map, std::size_t& counter) {
  if (!node) return nullptr;
  if (node->collision) {
    std::vector<MacroDefPtr> defs = node->defs;
    bool changed = false;
    for (MacroDefPtr& d : defs) {
      auto it = map.find(d);
      if (it == map.end()) continue;
      d = it->second;
      ++counter;
      changed = true;
    }
    if (!changed) return nullptr;
    NodePtr copy = new_node();
    copy->collision = true;
    copy->defs = std::move(defs);
    return copy;
  }
  std::optional<std::vector<Entry>> entries;
  for (std::size_t i = 0; i < node->entries.size(); ++i) {
    const Entry& entry = node->entries[i];
    Entry replaced;
    if (entry.is_leaf()) {
      auto it = map.find(entry.def);
      if (it == map.end()) continue;
      ++counter;
      replaced = leaf(it->second);
    } else {
      NodePtr sub = with_replacements(entry.child, map, counter);
      // Null means nothing changed below, so the existing child stays shared.
      if (!sub) continue;
      replaced = child(std::move(sub));
    }
    // The entries are copied at the first change only; slots before `i` were unchanged and come
    // along with the copy.
    if (!entries) entries = node->entries;
    (*entries)[i] = std::move(replaced);
  }
  if (!entries) return nullptr;
  NodePtr copy = new_node();
  copy->bitmap = node->bitmap;
  copy->entries = std::move(*entries);
  return copy;
}

}  // namespace zandrel::macro_table
