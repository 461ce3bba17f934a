// Checkpoints of a parse and the parse that goes on from one of them: after
// an edit in the middle of a large unit, the rows made before the first
// changed token are taken from the previous tree and only the rest is parsed.
#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "syntax/parser.h"
#include "syntax/token_buffers.h"

namespace zandrel::parser {

namespace {

// A copy of an item without its child list (which the caller keeps a count
// of): copying the list of a package at every item boundary would cost its
// length each time.
ast::Item resume_copy_without_children(ast::Item& item) {
  std::vector<ItemId> children;
  children.swap(item.children);
  ast::Item copy(item);
  children.swap(item.children);
  return copy;
}

// The root item's span as `start_unit` makes it for these tokens.
Span resume_root_span(FileId file, std::span<const lexer::Token> tokens) {
  return Span{file, 0, tokens.empty() ? 0u : tokens.back().span.end};
}

template <class T>
void resume_take_rows(std::vector<T>& into, const std::vector<T>& from, std::uint32_t count) {
  into.insert(into.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count));
}

// The open item `id` of a resumed tree: its state at the checkpoint with the
// first `children` ids of its list in the finished tree.
void resume_restore_open(ast::Ast& into, const ast::Ast& before, ItemId id, const ast::Item& saved,
                         std::uint32_t children) {
  ast::Item item(saved);
  const std::vector<ItemId>& all = before.items[id].children;
  item.children.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(children));
  into.items[id] = std::move(item);
}

}  // namespace

ResumeLog::~ResumeLog() {
  if (owned_tokens.capacity() != 0) token_buffers::give_back(std::move(owned_tokens));
}

void record_checkpoint(Parser& p) {
  if (!p.checkpoints) return;
  auto& items = p.ast.items;
  const bool outermost = p.scopes.size() == 1 && p.scopes[0] == 0 && p.end_words.empty() && p.depth == 0;
  const bool in_package = p.scopes.size() == 2 && p.scopes[0] == 0 && p.end_words.size() == 1 &&
                          p.end_words[0] == "endpackage" && p.depth == 1 && p.scopes[1] < items.size() &&
                          items[p.scopes[1]].kind == ItemKind::Package && items[p.scopes[1]].parent == 0;
  if ((!outermost && !in_package) || items.empty() || p.block_counters.size() != p.scopes.size()) return;
  // The root's span is the one `start_unit` gave it (a parse from here
  // gives it again from the tokens it reads).
  if (items[0].span != resume_root_span(items[0].span.file, p.tokens)) return;
  // Header ports of an open scope may still be completed by later port
  // declarations, which change items made before this point.
  if (!p.port_cache.names.empty() && (p.port_cache.scope == 0 || (in_package && p.port_cache.scope == p.scopes[1])))
    return;

  Checkpoint c;
  c.pos = p.pos;
  c.seen = p.seen;
  const ast::Ast& a = p.ast;
  c.sizes = TableSizes{static_cast<std::uint32_t>(a.items.size()),        static_cast<std::uint32_t>(a.references.size()),
                       static_cast<std::uint32_t>(a.problems.size()),     static_cast<std::uint32_t>(a.bind_targets.size()),
                       static_cast<std::uint32_t>(a.bind_instances.size()), static_cast<std::uint32_t>(a.checks.size()),
                       static_cast<std::uint32_t>(a.assignments.size()),  static_cast<std::uint32_t>(a.processes.size()),
                       static_cast<std::uint32_t>(a.generates.size()),    static_cast<std::uint32_t>(a.defparams.size())};
  c.root = resume_copy_without_children(items[0]);
  c.root_children = static_cast<std::uint32_t>(items[0].children.size());
  if (in_package) {
    c.package = p.scopes[1];
    c.package_item = resume_copy_without_children(items[c.package]);
    c.package_children = static_cast<std::uint32_t>(items[c.package].children.size());
  }
  c.block_counters = p.block_counters;
  c.pending_label = p.pending_label;
  c.port_cache = p.port_cache;
  c.context_override = p.context_override;
  c.attribute_range = p.attribute_range;
  c.depth = p.depth;
  c.expression_depth = p.expression_depth;
  c.nesting_reported = p.nesting_reported;
  c.pattern_variables = p.pattern_variables;
  c.process = p.process;
  p.checkpoints->push_back(std::move(c));
}

std::optional<std::size_t> usable_checkpoint(const ResumeLog& log, std::span<const lexer::Token> tokens) {
  const std::span<const lexer::Token> old = log.tokens();
  const std::size_t common = std::min(old.size(), tokens.size());
  std::size_t same = 0;
  while (same < common && old[same] == tokens[same]) ++same;
  // Checkpoints come in parse order, so their `seen` never decreases.
  const auto after = std::upper_bound(log.checkpoints.begin(), log.checkpoints.end(), same,
                                      [](std::size_t d, const Checkpoint& c) { return d < c.seen; });
  if (after == log.checkpoints.begin()) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(after - log.checkpoints.begin()) - 1;
  // Only the root would be taken: nothing is saved.
  if (log.checkpoints[index].sizes.items <= 1) return std::nullopt;
  return index;
}

ast::Ast parse_tree_from(std::span<const lexer::Token> tokens, FileId file, const TableRoom& room,
                         const ast::Ast& before, const ResumeLog& log, std::size_t index,
                         std::vector<Checkpoint>* checkpoints) {
  const Checkpoint& c = log.checkpoints.at(index);
  Parser p(tokens, file);
  reserve_tables(p, room);

  // The rows made before the checkpoint, as the previous parse left them:
  // none of them is changed after it, except the open scopes.
  ast::Ast& a = p.ast;
  resume_take_rows(a.items, before.items, c.sizes.items);
  // Only the analysis marks items to be passed over; the parser never does.
  for (ast::Item& item : a.items) item.flags &= ~ast::ItemFlags::kSkipChecks;
  resume_restore_open(a, before, 0, c.root, c.root_children);
  a.items[0].span = resume_root_span(c.root.span.file, tokens);
  if (c.package != ast::kNoItem) resume_restore_open(a, before, c.package, c.package_item, c.package_children);
  resume_take_rows(a.references, before.references, c.sizes.references);
  resume_take_rows(a.problems, before.problems, c.sizes.problems);
  resume_take_rows(a.bind_targets, before.bind_targets, c.sizes.bind_targets);
  resume_take_rows(a.bind_instances, before.bind_instances, c.sizes.bind_instances);
  resume_take_rows(a.checks, before.checks, c.sizes.checks);
  resume_take_rows(a.assignments, before.assignments, c.sizes.assignments);
  resume_take_rows(a.processes, before.processes, c.sizes.processes);
  resume_take_rows(a.generates, before.generates, c.sizes.generates);
  resume_take_rows(a.defparams, before.defparams, c.sizes.defparams);

  // The parser's state; the list loop entered below records this checkpoint
  // again as its first.
  p.scopes = {0};
  if (c.package != ast::kNoItem) p.scopes.push_back(c.package);
  p.block_counters = c.block_counters;
  p.pending_label = c.pending_label;
  p.port_cache = c.port_cache;
  p.context_override = c.context_override;
  p.attribute_range = c.attribute_range;
  p.pos = c.pos;
  p.seen = c.seen;
  p.depth = c.depth;
  p.expression_depth = c.expression_depth;
  p.nesting_reported = c.nesting_reported;
  p.pattern_variables = c.pattern_variables;
  p.process = c.process;
  if (checkpoints) checkpoints->insert(checkpoints->end(), log.checkpoints.begin(), log.checkpoints.begin() + index);
  p.checkpoints = checkpoints;

  if (c.package != ast::kNoItem) {
    // The rest of the package (as `parse_design_unit` ends it), then the
    // rest of the outermost list, the package being one of its items.
    p.list_recorded = checkpoints != nullptr;
    parse_item_list(p, "endpackage");
    pop_scope(p);
    close_span(p, c.package);
    --p.depth;
  }
  p.list_recorded = checkpoints != nullptr;
  parse_item_list(p, std::nullopt);
  return finish_tree(p);
}

// ---------------------------------------------------------------------------
// Comparing trees

namespace {

std::string resume_show_span(Span s) { return fmt::format("{}:{}-{}", s.file, s.start, s.end); }

// The first field in which two items differ; empty when none does.
std::string resume_item_difference(const ast::Item& a, const ast::Item& b) {
  if (a.kind != b.kind) return "kind";
  if (a.name != b.name) return fmt::format("name '{}' / '{}'", a.name.view(), b.name.view());
  if (a.value_text != b.value_text) return "value text";
  if (a.name_span != b.name_span) return fmt::format("name span {} / {}", resume_show_span(a.name_span), resume_show_span(b.name_span));
  if (a.span != b.span) return fmt::format("span {} / {}", resume_show_span(a.span), resume_show_span(b.span));
  if (a.parent != b.parent) return "parent";
  if (a.qualifier != b.qualifier) return "qualifier";
  if (a.flags != b.flags) return fmt::format("flags {:#x} / {:#x}", a.flags, b.flags);
  if (a.direction != b.direction) return "direction";
  if (a.children != b.children) return fmt::format("children ({} / {})", a.children.size(), b.children.size());
  if (a.declared_type != b.declared_type) return "declared type";
  if (a.base() != b.base()) return "base";
  const auto differ = [](auto x, auto y) { return !std::equal(x.begin(), x.end(), y.begin(), y.end()); };
  if (differ(a.extra_bases(), b.extra_bases())) return "extra bases";
  if (differ(a.imports(), b.imports())) return "imports";
  if (differ(a.exports(), b.exports())) return "exports";
  return {};
}

template <class T>
bool resume_same_rows(const char* table, const std::vector<T>& a, const std::vector<T>& b, std::string* difference) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (difference) *difference = fmt::format("{} row {}", table, i);
    return false;
  }
  if (a.size() == b.size()) return true;
  if (difference) *difference = fmt::format("{}: {} rows / {}", table, a.size(), b.size());
  return false;
}

}  // namespace

bool same_tables(const ast::Ast& a, const ast::Ast& b, std::string* difference) {
  const std::size_t n = std::min(a.items.size(), b.items.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string d = resume_item_difference(a.items[i], b.items[i]);
    if (d.empty()) continue;
    if (difference) *difference = fmt::format("item {}: {}", i, d);
    return false;
  }
  if (a.items.size() != b.items.size()) {
    if (difference) *difference = fmt::format("items: {} rows / {}", a.items.size(), b.items.size());
    return false;
  }
  return resume_same_rows("references", a.references, b.references, difference) &&
         resume_same_rows("problems", a.problems, b.problems, difference) &&
         resume_same_rows("bind targets", a.bind_targets, b.bind_targets, difference) &&
         resume_same_rows("bind instances", a.bind_instances, b.bind_instances, difference) &&
         resume_same_rows("checks", a.checks, b.checks, difference) &&
         resume_same_rows("assignments", a.assignments, b.assignments, difference) &&
         resume_same_rows("processes", a.processes, b.processes, difference) &&
         resume_same_rows("generates", a.generates, b.generates, difference) &&
         resume_same_rows("defparams", a.defparams, b.defparams, difference);
}

}  // namespace zandrel::parser
