// Following checked connections from ports and exports to the imps they
// reach, and the texts and nodes that show them.
#include <algorithm>
#include <limits>
#include <string_view>

#include "analysis/ide/ide.h"
#include "analysis/ide/tlm/tlm.h"
#include "analysis/ide/views/views.h"

namespace zandrel::tlm {

namespace {

// The final dot is part of the prefix: `uvm_test_top.env.ap` is shown as `env.ap`, while
// `uvm_test_top` alone stays whole.
constexpr std::string_view kTlmGraphTestTop = "uvm_test_top.";

// Adds without wrapping: a sum past the largest value stays at that value.
std::uint64_t tlm_graph_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// For display only; the model's maps are keyed by full paths. The result is a view into the
// argument.
std::string_view tlm_graph_shown(std::string_view path) {
  if (path.starts_with(kTlmGraphTestTop)) path.remove_prefix(kTlmGraphTestTop.size());
  return path;
}

// The answer where the search is broken off: nothing found, but not to be read as "reaches
// nothing".
Reach tlm_graph_cut_result() {
  Reach out;
  out.incomplete = true;
  return out;
}

std::string tlm_graph_plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

// Call only with a `count` above `kMaxConnectionNodes`, or the unsigned subtraction wraps. Three
// rows over the limit give "… 3 more".
views::ComponentNode tlm_graph_more_node(std::size_t count) {
  views::ComponentNode node;
  node.name = "… " + std::to_string(count - kMaxConnectionNodes) + " more";
  node.kind = "connection";
  return node;
}

std::vector<views::ComponentNode> tlm_graph_nodes(const world::World& world, const TlmModel& model,
                                                  const PathIndex& index, std::string_view path,
                                                  std::optional<std::string_view> endpoint) {
  std::vector<views::ComponentNode> out;
  const auto found = index.find(std::string(path));
  if (found == index.end()) return out;
  const std::vector<std::size_t>& indices = found->second;
  for (std::size_t k = 0; k < indices.size() && k < kMaxConnectionNodes; ++k)
    out.push_back(connection_node(world, model.connections.at(indices[k]), endpoint));
  if (indices.size() > kMaxConnectionNodes) out.push_back(tlm_graph_more_node(indices.size()));
  return out;
}

}  // namespace

// Calls with an objection make no edge. A call whose target is not resolved marks its source
// instead, so that a search through it is reported as incomplete.
ConnectionEdges connection_edges(const TlmModel& model) {
  ConnectionEdges out;
  for (const TlmConnection& connection : model.connections) {
    if (connection.message || !connection.source.resolved) continue;
    if (connection.target.resolved)
      out.edges[connection.source.text].push_back({connection.target.text, connection.conditional});
    else
      out.unfollowed.insert(connection.source.text);
  }
  return out;
}

// Depth-first search for the implementations behind one endpoint. `state` is shared by all
// searches of a model: finished answers are reused, and the step limit applies to their sum.
Reach resolve_connections(std::string_view path, const ConnectionEdges& graph, const TlmModel& model,
                          FollowState& state, std::uint64_t depth) {
  const std::string key(path);
  // Looked up before the step is counted, so a reused answer costs nothing of the budget.
  if (const auto found = state.memo.find(key); found != state.memo.end()) return found->second;
  ++state.steps;
  if (depth > kMaxFollowDepth || state.steps > kMaxFollowSteps) return tlm_graph_cut_result();
  // The endpoint is already on the current route, so the connections form a cycle. The depth and
  // step test comes first, so its early return leaves no entry in `visiting`.
  if (!state.visiting.insert(key).second) return tlm_graph_cut_result();

  Reach out;
  // Starts true and is cleared by the first sure way to an implementation: with one conditional
  // and one unconditional edge that both reach one, the result is not "possibly".
  out.possibly = true;
  out.incomplete = graph.unfollowed.contains(key);
  std::size_t reaching = 0;
  if (const auto edges = graph.edges.find(key); edges != graph.edges.end()) {
    for (const Edge& edge : edges->second) {
      Reach sub;
      const auto info = model.endpoints.find(edge.target);
      // The search ends at an imp, and also at a library endpoint with no outgoing edges, because
      // the connection is then completed inside the library.
      const bool imp =
          info != model.endpoints.end() &&
          (info->second.kind == EndpointKind::Imp || (info->second.in_library && !graph.edges.contains(edge.target)));
      if (imp)
        sub.implementations.push_back(edge.target);
      else
        sub = resolve_connections(edge.target, graph, model, state, depth + 1);
      out.incomplete = out.incomplete || sub.incomplete;
      out.more_is_bound = out.more_is_bound || sub.more_is_bound;
      out.more = tlm_graph_add(out.more, sub.more);
      // Edges that reach nothing have no say in `possibly`.
      if (!sub.implementations.empty()) {
        ++reaching;
        out.possibly = out.possibly && (edge.conditional || sub.possibly);
      }
      for (std::string& found : sub.implementations) {
        if (std::find(out.implementations.begin(), out.implementations.end(), found) != out.implementations.end())
          continue;
        // Names over the display limit are only counted. They are not remembered, so the same one
        // can be counted again through another edge.
        if (out.implementations.size() < kMaxShownImplementations)
          out.implementations.push_back(std::move(found));
        else
          out.more = tlm_graph_add(out.more, 1);
      }
    }
  }
  // With no way to an implementation, the initial true would have no meaning.
  if (reaching == 0) out.possibly = false;
  // Two edges may have counted the same unlisted implementation, so the number is then only an
  // upper bound.
  if (out.more > 0 && reaching >= 2) out.more_is_bound = true;
  // There cannot be more implementations than endpoints, so a larger sum must hold repeats.
  if (out.more > model.endpoints.size()) {
    out.more = model.endpoints.size();
    out.more_is_bound = true;
  }
  // Only the current route counts as visited; another route may pass through this endpoint again.
  state.visiting.erase(key);
  // An incomplete answer from deeper down may depend on the route, through a cycle or the depth
  // limit, so it is not kept for others. At depth 0 there is no route above, and the answer is
  // final.
  if (depth == 0 || !out.incomplete) state.memo[key] = out;
  return out;
}

// With an `endpoint` the row shows only the other end, with an arrow for the direction; without
// one it shows both ends. The notes on the connection go into `class_name`.
views::ComponentNode connection_node(const world::World& world, const TlmConnection& connection,
                                     std::optional<std::string_view> endpoint) {
  const TlmConnection& k = connection;
  std::string prefix;
  if (k.message)
    prefix = "✕ ";
  else if (!k.source.resolved || !k.target.resolved)
    prefix = "? ";
  // An unresolved end is shown as written in the source, since its `text` holds the error.
  const std::string source = k.source.resolved ? std::string(tlm_graph_shown(k.source.text)) : k.source_text;
  const std::string target = k.target.resolved ? std::string(tlm_graph_shown(k.target.text)) : k.target_text;

  views::ComponentNode node;
  if (endpoint) {
    // An unresolved source means the row is listed under its target, so the arrow points inward.
    if (!k.source.resolved)
      node.name = prefix + "← " + k.source_text;
    else if (k.source.text == *endpoint)
      node.name = prefix + "→ " + target;
    else
      node.name = prefix + "← " + source;
  } else {
    node.name = prefix + source + " → " + target;
  }

  std::vector<std::string> notes;
  if (k.message)
    notes.push_back(*k.message);
  else if (!k.source.resolved)
    notes.push_back("not followed: " + k.source.text);
  else if (!k.target.resolved)
    notes.push_back("not followed: " + k.target.text);
  if (k.conditional) {
    // A single "?" among the conditions makes the whole list unknown, as does an empty list.
    const bool known =
        !k.conditions.empty() && std::find(k.conditions.begin(), k.conditions.end(), "?") == k.conditions.end();
    if (known) {
      std::string text = "only when ";
      // The conditions `a` and `b` give "only when `a` && `b`".
      for (std::size_t n = 0; n < k.conditions.size(); ++n) text += (n > 0 ? " && `" : "`") + k.conditions[n] + "`";
      notes.push_back(std::move(text));
    } else {
      notes.push_back("under conditions that are not known");
    }
  }
  // Left out beside a message, because the message about a late phase names the method itself.
  if (!k.message && k.method != "connect_phase") notes.push_back("made in " + k.method);

  node.path = k.component;
  for (std::size_t n = 0; n < notes.size(); ++n) node.class_name += (n > 0 ? " · " : "") + notes[n];
  node.kind = "connection";
  if (const std::optional<ide::Location> at = ide::span_location(world, k.span)) {
    node.uri = at->uri;
    node.line = at->range.start.line;
    node.character = at->range.start.character;
  }
  return node;
}

// `by_component` holds only calls whose source was not resolved, so this lists the calls that have
// no source endpoint to appear under.
std::vector<views::ComponentNode> connection_graph(const world::World& world, std::string_view path,
                                                   const TlmModel& model) {
  return tlm_graph_nodes(world, model, model.by_component, path, std::nullopt);
}

// Gives a one-line summary of an endpoint and the rows of its connections. The summary counts all
// connections, even when the rows are cut at their limit.
std::pair<std::string, std::vector<views::ComponentNode>> connection_text(const world::World& world,
                                                                          std::string_view path,
                                                                          const TlmModel& model) {
  EndpointInfo info;
  if (const auto found = model.endpoints.find(std::string(path)); found != model.endpoints.end()) info = found->second;
  std::vector<views::ComponentNode> nodes = tlm_graph_nodes(world, model, model.by_endpoint, path, path);

  std::uint64_t outgoing = 0;
  std::uint64_t incoming = 0;
  if (const auto found = model.by_endpoint.find(std::string(path)); found != model.by_endpoint.end())
    for (const std::size_t index : found->second) {
      const TlmConnection& k = model.connections.at(index);
      // Only calls that are followed count. A self-connection always has a message, so no call is
      // counted in both directions.
      if (k.message || !k.source.resolved || !k.target.resolved) continue;
      if (k.source.text == path) ++outgoing;
      if (k.target.text == path) ++incoming;
    }

  const std::string iface = info.interface ? *info.interface + " " : std::string();
  const std::string word = info.kind == EndpointKind::Port ? "port" : "export";
  const std::string cut = model.cut ? " (connections cut at a limit)" : "";
  std::string text;
  if (info.kind == EndpointKind::Unknown) {
    text = "endpoint of an unknown kind";
  } else if (info.kind == EndpointKind::Imp) {
    text = incoming > 0 ? iface + "imp · " + std::to_string(incoming) + " connection" + tlm_graph_plural(incoming) +
                              " to it" + cut
                        : iface + "imp · nothing found connecting to it" + cut;
  } else if (outgoing == 0) {
    // A library export without outgoing connections is complete as it is. Otherwise the unresolved
    // calls of the whole model are mentioned, since one of them may be the missing connection.
    if (info.in_library && info.kind == EndpointKind::Export)
      text = iface + word + " · handled inside the UVM library" + cut;
    else if (model.unresolved > 0)
      text = iface + word + " · no connection found (" + std::to_string(model.unresolved) + " connect() call" +
             tlm_graph_plural(model.unresolved) + " not followed)" + cut;
    else
      text = iface + word + " · no connection found" + cut;
  } else {
    Reach r;
    if (const auto found = model.reach.find(std::string(path)); found != model.reach.end()) r = found->second;
    // An empty list means "reaches nothing" only if the search was complete.
    if (r.implementations.empty()) {
      text = r.incomplete
                 ? iface + word +
                       " · what it reaches is not known (a call on the way not followed, or the search cut)" + cut
                 : iface + word + " · reaches no implementation" + cut;
    } else {
      std::string list;
      for (std::size_t n = 0; n < r.implementations.size(); ++n)
        list += (n > 0 ? ", " : "") + std::string(tlm_graph_shown(r.implementations[n]));
      std::string more;
      // An exact count reads "and 3 more", a bound "and up to 3 more".
      if (r.more > 0) more = (r.more_is_bound ? " and up to " : " and ") + std::to_string(r.more) + " more";
      const std::string perhaps = r.incomplete ? " (perhaps more: a call on the way not followed)" : "";
      text = iface + word + " · " + (r.possibly ? "possibly " : "") + "→ " + list + more + perhaps + cut;
    }
  }
  return {std::move(text), std::move(nodes)};
}

void follow_connections(TlmModel& model) {
  const ConnectionEdges graph = connection_edges(model);
  std::vector<std::string> paths;
  for (const auto& [path, info] : model.endpoints)
    if (info.kind == EndpointKind::Port || info.kind == EndpointKind::Export) paths.push_back(path);
  // Sorted because the order decides which searches use up the shared step limit; the same model
  // then gives the same answers.
  std::sort(paths.begin(), paths.end());
  FollowState state;
  for (const std::string& path : paths) {
    Reach reach = resolve_connections(path, graph, model, state, 0);
    model.reach[path] = std::move(reach);
  }
}

// The order of the steps is fixed. Library endpoints must be in the tree before calls are resolved
// against it, and the search needs all endpoints and connections. The tree under `root` keeps the
// added children.
TlmModel connection_model(const world::World& world, views::ComponentModel& root, views::ModelContext& context) {
  endpoints(world, root, 0);
  TlmModel model;
  connect_checks(world, root, model, context, 0);
  follow_connections(model);
  return model;
}

}  // namespace zandrel::tlm
