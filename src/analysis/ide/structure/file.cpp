// The structure of one file: its outline merged with its include and define
// entries in source order, the "Inactive code" group, the name filter, the
// node ids and the compile status.
#include <algorithm>

#include <fmt/format.h>

#include "analysis/ide/structure/structure.h"
#include "base/utf8.h"

namespace zandrel::structure {

namespace {

struct KeyedNode {
  std::uint32_t key = 0;
  StructureNode node;
};

void collect_includes(OutlineContext& context, const world::Unit& unit, std::vector<KeyedNode>& out) {
  for (const preproc::Include& include : unit.includes) {
    if (include.span.file != context.file) continue;
    std::optional<ide::Location> target;
    if (include.file)
      target = ide::Location{ide::file_url(world::store_path(context.world, *include.file)), ide::Range{}};
    std::optional<StructureNode> node = make_node(context, "`include \"" + include.name + "\"", "include",
                                                  std::nullopt, include.span, std::move(target));
    if (node) out.push_back({include.span.start, std::move(*node)});
  }
}

void collect_defines(OutlineContext& context, const world::Unit& unit, std::vector<KeyedNode>& out) {
  for (const MacroDefPtr& def : unit.macro_defs) {
    if (!def || def->site.file != context.file) continue;
    std::optional<std::string> detail;
    if (def->params) {
      std::string list;
      for (const MacroParam& p : *def->params) list += (list.empty() ? "" : ", ") + p.name.str();
      detail = "(" + list + ")";
    }
    std::optional<StructureNode> node =
        make_node(context, "`" + def->name.str(), "define", std::move(detail), def->site, std::nullopt);
    if (node) out.push_back({def->site.start, std::move(*node)});
  }
}

void collect_items(OutlineContext& context, const world::Unit& unit, std::vector<KeyedNode>& out) {
  if (!unit.ast) return;
  for (ast::ItemId id : unit.ast->items_of_file(context.file)) {
    const std::uint32_t start = checked_at(unit.ast->items, id).span.start;
    for (StructureNode& node : outline(context, id)) {
      const std::uint32_t key = node.extent ? start : 0;
      out.push_back({key, std::move(node)});
    }
  }
}

// The "Inactive code" group, when at least one of its nodes was made.
std::optional<StructureNode> inactive_group(OutlineContext& context, const world::Unit& unit) {
  std::vector<Span> ranges;
  for (const Span& s : unit.inactive_ranges)
    if (s.file == context.file) ranges.push_back(s);
  std::stable_sort(ranges.begin(), ranges.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
  const vfs::TokenList tokens = cached_file_tokens(context, context.file);
  std::vector<StructureNode> nodes;
  for (const Span& s : ranges) {
    const std::optional<ide::Range> range = ide::span_range(context.world, s);
    if (!range) continue;
    const std::uint32_t first = range->start.line + 1;
    const std::uint32_t last = range->end.line + 1;
    const std::string name =
        first == last ? fmt::format("line {}", first) : fmt::format("lines {}\u2013{}", first, last);
    std::optional<std::string> detail;
    if (tokens) detail = inactive_label(*tokens, s.start);
    std::optional<StructureNode> node = make_node(context, name, "inactive", std::move(detail), s, std::nullopt);
    if (!node) break;
    node->inactive = true;
    nodes.push_back(std::move(*node));
  }
  if (nodes.empty()) return std::nullopt;
  return group_node("Inactive code", std::move(nodes));
}

// Keeps the nodes whose name matches (whole), and the groups and nodes
// with a surviving child (with those children only). Children lists are
// moved out and refilled in place.
void filter_nodes(std::vector<StructureNode>& nodes, const filter::FilterPattern& pattern) {
  std::vector<StructureNode> kept;
  kept.reserve(nodes.size());
  for (StructureNode& node : nodes) {
    if (node.kind != "group" && filter::matches(pattern, node.name, U'.')) {
      kept.push_back(std::move(node));
      continue;
    }
    filter_nodes(node.children, pattern);
    if (!node.children.empty()) kept.push_back(std::move(node));
  }
  nodes = std::move(kept);
}

void set_status(const world::World& world, FileId file, const world::Unit& unit, FileStructure& out) {
  const std::size_t readers = world::units_reading_file(world, file).size();
  out.others = readers > 0 ? readers - 1 : 0;
  const bool adhoc = unit.kind == world::UnitKind::AdHoc;
  if (readers < 2 && adhoc && unit.root == file) {
    out.status = "not-compiled";
    return;
  }
  const std::string root = world::store_path(world, unit.root);
  if (!root.empty() && utf8::is_valid(root)) out.context = root;
  out.status = adhoc ? "not-compiled" : "ok";
}

}  // namespace

std::optional<std::string> directive_label(std::span<const lexer::Token> tokens, std::size_t index) {
  if (index >= tokens.size() || tokens[index].kind != lexer::TokenKind::Directive) return std::nullopt;
  const std::string_view text = tokens[index].view();
  if (text == "else") return std::string("`else");
  if (text == "ifdef" || text == "ifndef" || text == "elsif") {
    if (index + 1 >= tokens.size()) return std::nullopt;
    return "`" + std::string(text) + " " + tokens[index + 1].text.str();
  }
  return std::nullopt;
}

std::optional<std::string> inactive_label(std::span<const lexer::Token> tokens, std::uint32_t offset) {
  const std::size_t index = static_cast<std::size_t>(
      std::partition_point(tokens.begin(), tokens.end(), [&](const lexer::Token& t) { return t.span.start < offset; }) -
      tokens.begin());
  if (auto label = directive_label(tokens, index)) return label;
  if (index >= 2)
    if (auto label = directive_label(tokens, index - 2)) return label;
  if (index >= 1)
    if (auto label = directive_label(tokens, index - 1)) return label;
  return std::nullopt;
}

void assign_ids(std::vector<StructureNode>& nodes, std::string_view parent_id) {
  boost::unordered_flat_map<std::string, std::size_t> counts;
  boost::unordered_flat_set<std::string> given;
  for (StructureNode& node : nodes) {
    std::string base = fmt::format("{}\x1f{}:{}", parent_id, node.kind, node.name);
    std::size_t& count = counts[base];
    ++count;
    std::string id = count == 1 ? base : fmt::format("{}#{}", base, count);
    while (given.contains(id)) id = fmt::format("{}#{}", base, ++count);
    given.insert(id);
    node.id = std::move(id);
    assign_ids(node.children, node.id);
  }
}

FileStructure file_structure(const world::World& world, FileId file,
                             const std::optional<filter::FilterPattern>& filter, std::size_t budget) {
  FileStructure out;
  const std::optional<world::UnitId> unit_id = world::unit_of_file(world, file);
  if (!unit_id) return out;
  const world::Unit& unit = world::unit(world, *unit_id);

  OutlineContext context(world, *unit_id, file, budget);
  std::vector<KeyedNode> entries;
  collect_includes(context, unit, entries);
  collect_defines(context, unit, entries);
  collect_items(context, unit, entries);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const KeyedNode& a, const KeyedNode& b) { return a.key < b.key; });
  out.nodes.reserve(entries.size() + 1);
  for (KeyedNode& e : entries) out.nodes.push_back(std::move(e.node));
  if (std::optional<StructureNode> inactive = inactive_group(context, unit)) out.nodes.push_back(std::move(*inactive));

  if (filter) filter_nodes(out.nodes, *filter);
  assign_ids(out.nodes, "");
  set_status(world, file, unit, out);
  out.incomplete = context.truncated;
  return out;
}

}  // namespace zandrel::structure
