/*
 * Prunes a view tree by a filter or by a node budget. Filtering keeps a matching node with its
 * whole subtree and other nodes just as ancestors of a match; limiting drops children once the
 * budget is spent, except along the reveal path. Both move the child list out and refill it in its
 * old order.
 */
#include "analysis/ide/view_tree.h"

namespace zandrel::ide {

namespace {

bool view_node_matches(const ViewNode& node, const filter::FilterPattern& filter) {
  return filter::matches(filter, node.name, U'.') ||
         (node.class_name && filter::matches(filter, *node.class_name, U'.'));
}

// The matching nodes of a whole subtree, the root included, counted with an
// explicit stack: a kept subtree may be deep.
std::uint64_t count_matches(const ViewNode& root, const filter::FilterPattern& filter) {
  std::uint64_t count = 0;
  std::vector<const ViewNode*> stack{&root};
  while (!stack.empty()) {
    const ViewNode* node = stack.back();
    stack.pop_back();
    count += view_node_matches(*node, filter);
    for (const ViewNode& child : node->children) stack.push_back(&child);
  }
  return count;
}

}  // namespace

std::optional<ViewNode> filter_tree(ViewNode node, const filter::FilterPattern& filter, std::uint64_t& matches) {
  if (view_node_matches(node, filter)) {
    // The subtree is kept without recursing into it, so its matches are counted here.
    matches += count_matches(node, filter);
    return node;
  }
  std::vector<ViewNode> children = std::move(node.children);
  node.children.clear();
  for (ViewNode& child : children)
    if (std::optional<ViewNode> kept = filter_tree(std::move(child), filter, matches))
      node.children.push_back(std::move(*kept));
  if (node.children.empty()) return std::nullopt;
  return node;
}

bool limit_tree_nodes(ViewNode& node, std::size_t& budget, std::span<const std::string> reveal) {
  std::vector<ViewNode> children = std::move(node.children);
  node.children.clear();
  bool lost = false;
  bool cut_below = false;
  for (ViewNode& child : children) {
    if (!reveal.empty() && child.name == reveal.front()) {
      // A revealed child is kept even at budget 0, and the test stops the unsigned counter from
      // wrapping.
      if (budget > 0) --budget;
      cut_below = limit_tree_nodes(child, budget, reveal.subspan(1)) || cut_below;
      node.children.push_back(std::move(child));
    } else if (budget > 0) {
      // Depth first: with budget 2, a first child and its own child use it up, and a second child
      // is dropped.
      --budget;
      cut_below = limit_tree_nodes(child, budget, {}) || cut_below;
      node.children.push_back(std::move(child));
    } else {
      lost = true;
    }
  }
  // The flag marks the node that lost a direct child; the return value also reports cuts deeper
  // down.
  if (lost) node.truncated = true;
  return lost || cut_below;
}

}  // namespace zandrel::ide
