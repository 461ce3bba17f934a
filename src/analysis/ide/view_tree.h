// Node trees of the register view, and the two transformations a tree
// request applies before it answers: the name filter (matching nodes, their
// subtrees and their ancestors) and the node limit (the first nodes in
// pre-order plus every node named along a reveal path).
//
// A tree is a value: each node owns its children, and both transformations
// move children lists out and back instead of copying.
#ifndef ZANDREL_ANALYSIS_IDE_VIEW_TREE_H
#define ZANDREL_ANALYSIS_IDE_VIEW_TREE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/ide/filter.h"

namespace zandrel::ide {

// One element of a register model: a block, map, register, memory, register
// file, field, or the group of elements in no map. Fields in the order the
// check command writes them. (`class_name` and `register_index` stand for
// the written keys "class" and "register".)
struct ViewNode {
  ViewNode() = default;
  ViewNode(std::string name, std::string_view kind) : name(std::move(name)), kind(kind) {}

  std::string name;
  std::string_view kind;  // "block", "map", "register", "memory", "regfile", "field" or "group"
  std::optional<std::string> class_name;
  std::optional<std::string> offset;
  std::optional<std::string> address;
  std::optional<std::string> rights;
  std::optional<std::string> bits;
  std::optional<std::string> range;
  std::optional<std::string> access;
  std::optional<std::string> reset;
  std::vector<std::string> notes;
  std::optional<std::uint64_t> register_index;
  std::optional<std::string> uri;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> character;
  std::optional<std::string> def_uri;
  std::optional<std::uint32_t> def_line;
  std::vector<ViewNode> children;
  bool truncated = false;  // some children were left out

  friend bool operator==(const ViewNode&, const ViewNode&) = default;
};

// The node with only the matching parts of its subtree: a node whose name or
// class the filter accepts ("." separates) stays whole; any other stays with
// its surviving children, or is dropped when none survives. Adds to
// `matches` the number of matching nodes of the whole tree.
std::optional<ViewNode> filter_tree(ViewNode node, const filter::FilterPattern& filter, std::uint64_t& matches);

// Cuts the children of `node` and below to `budget` nodes in pre-order,
// always keeping the child named (exactly) like the first name of `reveal`
// and, below it, the rest of the path. A node that lost a child is marked
// `truncated`. True when anything below `node` was cut.
bool limit_tree_nodes(ViewNode& node, std::size_t& budget, std::span<const std::string> reveal);

}  // namespace zandrel::ide

#endif  // ZANDREL_ANALYSIS_IDE_VIEW_TREE_H
