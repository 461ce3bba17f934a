// Macro definitions and the persistent macro table.
//
// A `MacroTable` maps macro names to their current definitions. Tables are
// copied for every compilation unit and changed a little each time, so the
// table is a persistent hash trie: copying costs one reference count, and a
// change copies only the nodes on the path to the changed entry. Nodes carry
// an intrusive atomic count so that "nobody else refers to this node" can be
// tested reliably for copy on write.
//
// Definitions and nodes are compared by object identity first: two tables
// that share a subtree share the very node object, and the comparison walks
// never enter it.
#ifndef ZANDREL_SYNTAX_MACRO_TABLE_H
#define ZANDREL_SYNTAX_MACRO_TABLE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "base/small_str.h"
#include "syntax/lexer.h"
#include "syntax/span.h"

namespace zandrel::macro_table {

// One formal parameter of a function-like macro.
struct MacroParam {
  SmallStr name;
  // The tokens after "=" when a default was written (possibly none); the
  // field is named `default` in the macro's description, a C++ keyword.
  std::optional<std::vector<lexer::Token>> default_value;
};

// One text macro definition. Immutable once built and shared by reference
// count; its identity (the object, not its content) matters to the tables.
struct MacroDef {
  SmallStr name;
  // Absent for an object-like macro; present, possibly empty, for a
  // function-like one.
  std::optional<std::vector<MacroParam>> params;
  std::vector<lexer::Token> body;
  std::string text;
  Span site;
};

using MacroDefPtr = std::shared_ptr<const MacroDef>;

struct Node;
void intrusive_ptr_add_ref(const Node* node) noexcept;
void intrusive_ptr_release(const Node* node) noexcept;
using NodePtr = boost::intrusive_ptr<Node>;

// One entry of a branch node: a leaf (a definition) or a child node.
struct Entry {
  NodePtr child;    // set for a child entry
  MacroDefPtr def;  // set for a leaf entry
  bool is_leaf() const { return !child; }
};

// A trie node. Branch nodes (depths 0 to 12) hold one entry per set bit of
// `bitmap`, in ascending bit order; collision nodes (depth 13 only) hold the
// definitions whose names share all 64 key bits, in insertion order.
struct Node {
  mutable std::atomic<std::uint32_t> refs{0};
  bool collision = false;
  std::uint32_t bitmap = 0;
  std::vector<Entry> entries;      // branch node
  std::vector<MacroDefPtr> defs;   // collision node

  Node() = default;
  // A shallow copy: entries and definitions are shared, the count starts anew.
  Node(const Node& other)
      : collision(other.collision), bitmap(other.bitmap), entries(other.entries), defs(other.defs) {}
  Node& operator=(const Node&) = delete;
};

inline constexpr unsigned kBitsPerLevel = 5;
inline constexpr unsigned kCollisionDepth = 13;

// A persistent table: `root` is null for the empty table; `size` counts the
// definitions beneath the root.
struct MacroTable {
  NodePtr root;
  std::size_t size = 0;
};

// The 64-bit key of a name: a fixed string hash, the same for every table of
// the process.
std::uint64_t key_of(std::string_view name);

// Replaces the key function (tests force full key collisions with it); null
// restores the standard one. Answers the previous function. Tables built under
// one key function must not be used under another.
using KeyFunction = std::uint64_t (*)(std::string_view);
KeyFunction set_key_function(KeyFunction function);

// The definition of `name`, or null.
MacroDefPtr get(const MacroTable& table, std::string_view name);
// True when the name was new; false when an earlier definition was replaced.
bool insert(MacroTable& table, MacroDefPtr def);
// Removes the name's definition; nothing happens when it is absent.
void remove(MacroTable& table, std::string_view name);
// The node behind `ref`, safe to change: the node itself when nothing else
// refers to it, else a shallow copy that replaces the reference.
Node& make_mut(NodePtr& ref);

// Every definition of the table, in trie order.
std::vector<MacroDefPtr> definitions(const MacroTable& table);

// ---- Comparison and rebasing ----

// A non-owning callable reference for the walks: given (old or null, new or
// null), answers whether the walk must stop.
class Visitor {
 public:
  // Any callable; it must outlive the walk it is passed to (a temporary in
  // the call expression does).
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Visitor> &&
                                              !std::is_function_v<std::remove_reference_t<F>>>>
  Visitor(F&& f)  // NOLINT: implicit on purpose
      : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, const MacroDefPtr& a, const MacroDefPtr& b) {
          return static_cast<bool>((*static_cast<std::remove_reference_t<F>*>(o))(a, b));
        }) {}
  Visitor(bool (*f)(const MacroDefPtr&, const MacroDefPtr&))
      : object_(reinterpret_cast<void*>(f)), call_([](void* o, const MacroDefPtr& a, const MacroDefPtr& b) {
          return reinterpret_cast<bool (*)(const MacroDefPtr&, const MacroDefPtr&)>(o)(a, b);
        }) {}
  bool operator()(const MacroDefPtr& old_def, const MacroDefPtr& new_def) const {
    return call_(object_, old_def, new_def);
  }

 private:
  void* object_;
  bool (*call_)(void*, const MacroDefPtr&, const MacroDefPtr&);
};

// Gives the visitor every name whose definition differs between the two tables
// (null tables are empty), skipping subtrees and definitions that are one
// object on both sides. Definitions that are different objects are always
// given, even when equal in content. True when the visitor stopped the walk.
bool diff(const MacroTable* old_table, const MacroTable* new_table, Visitor visitor);

// The visitor that stops at the first name missing on one side or whose two
// definitions are not equal (definition equality, `preproc::defs_equal`).
bool defs_differ(const MacroDefPtr& old_def, const MacroDefPtr& new_def);

// Remembers the results of node comparisons by node identity; holds both
// nodes so that their addresses cannot be reused while the memo lives.
class EqMemo {
 public:
  std::optional<bool> find(const Node* a, const Node* b) const;
  void record(const NodePtr& a, const NodePtr& b, bool equal);
  std::size_t size() const { return entries_.size(); }

 private:
  struct Hash {
    std::size_t operator()(const std::pair<const Node*, const Node*>& key) const noexcept;
  };
  struct Value {
    NodePtr a, b;
    bool equal;
  };
  boost::unordered_flat_map<std::pair<const Node*, const Node*>, Value, Hash> entries_;
};

// Same size, and both empty or equal roots.
bool eq(const MacroTable& a, const MacroTable& b, EqMemo& memo);
// The same names with equal definitions in the same trie shape.
bool nodes_eq(const NodePtr& a, const NodePtr& b, EqMemo& memo);

// Identity hashing of shared definitions.
struct DefIdentityHash {
  std::size_t operator()(const MacroDefPtr& def) const noexcept;
};
// From a definition object (by identity) to the definition that replaces it.
using ReplacementMap = boost::unordered_flat_map<MacroDefPtr, MacroDefPtr, DefIdentityHash>;

struct Rebased {
  MacroTable table;
  std::size_t count = 0;
};

// With a base: the base patched by the differences from `old_table` to
// `new_table` (replaced definitions counted through `count`); without a base:
// `new_table` with every definition that the map replaces, counted from 0.
// None when the count ends at 0.
std::optional<Rebased> rebase(const MacroTable& new_table, const MacroTable& old_table, const MacroTable* base,
                              std::size_t count, const ReplacementMap& map);

// One definition to replace: its name, its identity and the amount to add to
// the count (0 or 1).
struct ReplacementEntry {
  SmallStr name;
  const MacroDef* def = nullptr;
  std::uint8_t flag = 0;
};

struct ReplacedDefs {
  std::optional<MacroTable> table;
  std::size_t count = 0;
};

// Replaces, in a copy of `table`, each entry's definition that the table still
// holds as the very same object. The map must hold a replacement for every such
// definition.
ReplacedDefs replace_defs(const MacroTable& table, const MacroTable* start, std::size_t count,
                          std::span<const ReplacementEntry> entries, const ReplacementMap& map);

// A copy of the node with every definition found in the map replaced (each
// replacement counted), sharing the unchanged subtrees; null when nothing
// beneath the node is replaced.
NodePtr with_replacements(const NodePtr& node, const ReplacementMap& map, std::size_t& counter);

}  // namespace zandrel::macro_table

namespace zandrel {
using macro_table::MacroDef;
using macro_table::MacroDefPtr;
using macro_table::MacroParam;
using macro_table::MacroTable;
}  // namespace zandrel

#endif  // ZANDREL_SYNTAX_MACRO_TABLE_H
