// The walk budget of the tree views and the filter and target tests that
// count its hits.
#include <algorithm>

#include "analysis/ide/views/views.h"

namespace zandrel::views {

namespace {

// A hit counts once; reaching the limit stops every walk of the budget.
void budget_count_hit(WalkBudget& budget) {
  ++budget.matches;
  // The test is `>=`, so with a limit of 3 the third hit already stops the walk. The assignment
  // replaces an earlier "nodes" or "visits".
  if (budget.matches >= budget.query->max_matches) budget.stop = StopReason::Matches;
}

// Leaves an earlier reason in place, so running out of nodes does not hide a stop by visits or
// matches.
void budget_record_nodes(WalkBudget& budget) {
  if (!budget.stop) budget.stop = StopReason::Nodes;
}

// The name without its index groups: "[" opens a group, "]" closes one; a
// "]" outside every group stays.
std::string budget_strip_indices(std::string_view name) {
  // The depth counter handles nested groups: "a[b[1]].c" becomes "a.c". An unclosed "[" drops the
  // rest of the name, so "x[2" becomes "x".
  std::string out;
  out.reserve(name.size());
  std::size_t depth = 0;
  for (const char c : name) {
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string_view stop_text(StopReason reason) {
  switch (reason) {
    case StopReason::Visits: return "visits";
    case StopReason::Nodes: return "nodes";
    case StopReason::Matches: return "matches";
  }
  return "nodes";
}

std::uint64_t tree_node_limit(std::optional<std::uint64_t> max_nodes) {
  // An explicit 0 stays 0; only an absent value takes the default.
  return max_nodes ? std::min(*max_nodes, kTreeMaxNodes) : kTreeDefaultNodes;
}

WalkLimits tree_limits(std::optional<std::uint64_t> max_nodes, bool has_target) {
  const std::uint64_t nodes = tree_node_limit(max_nodes);
  // A request for 500000 nodes with a target gets 100000 for both nodes and matches; without a
  // target its match limit is 5000.
  return {nodes, has_target ? nodes : kMatchLimit, kVisitLimit};
}

WalkLimits check_hierarchy_limits(std::uint64_t max_nodes) { return {max_nodes, kMatchLimit, kVisitLimit}; }

ViewQuery query_with(WalkLimits limits) {
  ViewQuery query;
  query.max_nodes = limits.max_nodes;
  query.max_matches = limits.max_matches;
  query.max_visits = limits.max_visits;
  return query;
}

WalkBudget::WalkBudget(std::shared_ptr<const ViewQuery> q, std::shared_ptr<const std::atomic<bool>> flag)
    : query(std::move(q)), cancel(std::move(flag)) {
  // `query` is the member here. The parameter `q` has been moved from, and the pointer must not be
  // null.
  nodes = query->max_nodes;
  visits = query->max_visits;
}

WalkBudget start_walk(const world::World& world, std::shared_ptr<const ViewQuery> query) {
  return WalkBudget(std::move(query), world.cancel);
}

bool admit_node(WalkBudget& budget) {
  // "nodes" is let through because `keep_node` can hand nodes back, after which a later node can
  // be built again.
  if (budget.stop == StopReason::Matches || budget.stop == StopReason::Visits) return false;
  if (budget.visits == 0) {
    budget.stop = StopReason::Visits;
    return false;
  }
  // The visit is spent before the cancel and node tests, so refused nodes use up visits too.
  --budget.visits;
  if (budget.cancel && budget.cancel->load(std::memory_order_relaxed)) return false;
  if (budget.nodes == 0) {
    budget_record_nodes(budget);
    return false;
  }
  --budget.nodes;
  return true;
}

bool keep_node(WalkBudget& budget, bool matched, bool kept_child) {
  if (matched || kept_child) return true;
  // Only the node is returned, not the visit, so a filter that rejects nearly everything is still
  // bounded by the visit limit.
  ++budget.nodes;
  return false;
}

bool admit_ready(WalkBudget& budget, bool& truncated) {
  // Visits are tested first, so "visits" is the reason when both counters are at zero. The cancel
  // flag is not looked at here.
  if (budget.visits == 0) {
    budget.stop = StopReason::Visits;
    truncated = true;
    return false;
  }
  --budget.visits;
  if (budget.nodes == 0) {
    budget_record_nodes(budget);
    truncated = true;
    return false;
  }
  --budget.nodes;
  return true;
}

bool filter_matches(WalkBudget& budget, std::span<const NameEntry> names) {
  const ViewQuery& query = *budget.query;
  if (query.target) return false;
  if (!query.filter) return true;
  const filter::FilterPattern& pattern = *query.filter;
  // With a bracket-free filter, a name such as "u_core[2]" that fails is tried once more as
  // "u_core".
  const bool retry = pattern.text.find('[') == std::string::npos;
  for (const NameEntry& name : names) {
    bool hit = filter::matches(pattern, name.text, name.separator);
    if (!hit && retry && name.text.find('[') != std::string_view::npos)
      hit = filter::matches(pattern, budget_strip_indices(name.text), name.separator);
    if (hit) {
      // Returning at the first hit makes a node count once even when several of its names match.
      budget_count_hit(budget);
      return true;
    }
  }
  return false;
}

bool is_target(WalkBudget& budget, std::string_view instance, std::string_view definition,
               std::string_view enclosing_definition, std::string_view class_name) {
  const std::optional<Target>& target = budget.query->target;
  if (!target) return false;
  bool hit = false;
  if (target->class_name) {
    // A class in the target takes precedence over its definition and instance. A target holding
    // nothing but an instance hits no node.
    hit = class_name == *target->class_name;
  } else if (target->definition) {
    hit = target->instance ? instance == *target->instance && enclosing_definition == *target->definition
                           : definition == *target->definition;
  }
  if (hit) budget_count_hit(budget);
  return hit;
}

}  // namespace zandrel::views
