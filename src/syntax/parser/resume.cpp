// Checkpoints of a parse and the parse that goes on from one of them: after
// an edit in the middle of a large unit, the rows made before the first
// changed token are taken from the previous tree and only the rest is parsed,
// up to the first item boundary where the parse is back in step with the
// previous one (same state, same tokens from there on): the rows after it are
// taken from the previous tree too.
#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "base/panic.h"
#include "syntax/parser/parser.h"
#include "syntax/token_buffers.h"

namespace zandrel::parser {

namespace {

// A copy of an item without its child list (which the caller keeps a count
// of): copying the list of a package at every item boundary would cost its
// length each time.
ast::Item resume_copy_without_children(ast::Item& item) {
  ast::IdList children;
  children.swap(item.children);
  ast::Item copy(item);
  children.swap(item.children);
  return copy;
}

// Token equality, quick for two copies of one lexed token, whose texts are
// one piece of memory.
bool resume_same_token(const lexer::Token& a, const lexer::Token& b) {
  if (a.kind != b.kind || a.flags != b.flags || a.span != b.span) return false;
  const std::string_view x = a.text.view();
  const std::string_view y = b.text.view();
  return (x.data() == y.data() && x.size() == y.size()) || a.text == b.text;
}

// The root item's span as `start_unit` makes it for these tokens.
Span resume_root_span(FileId file, const TokenSeq& tokens) {
  return Span{file, 0, tokens.empty() ? 0u : tokens.back().span.end};
}

template <class T>
void resume_take_rows(std::vector<T>& into, const std::vector<T>& from, std::uint32_t count) {
  into.insert(into.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count));
}

// Calls `f(name, table, size)` for each row table of a tree besides its
// items, with the table's member of `ast::Ast` and its count's member of
// `TableSizes`, while `f` answers true.
template <class F>
bool resume_each_row_table(F&& f) {
  return f("references", &ast::Ast::references, &TableSizes::references) &&
         f("problems", &ast::Ast::problems, &TableSizes::problems) &&
         f("bind targets", &ast::Ast::bind_targets, &TableSizes::bind_targets) &&
         f("bind instances", &ast::Ast::bind_instances, &TableSizes::bind_instances) &&
         f("checks", &ast::Ast::checks, &TableSizes::checks) &&
         f("assignments", &ast::Ast::assignments, &TableSizes::assignments) &&
         f("processes", &ast::Ast::processes, &TableSizes::processes) &&
         f("generates", &ast::Ast::generates, &TableSizes::generates) &&
         f("defparams", &ast::Ast::defparams, &TableSizes::defparams) &&
         f("end labels", &ast::Ast::end_labels, &TableSizes::end_labels) &&
         f("specialisations", &ast::Ast::specialisations, &TableSizes::specialisations) &&
         f("patterns", &ast::Ast::patterns, &TableSizes::patterns);
}

// The open item `id` of a resumed tree: its state at the checkpoint with the
// first `children` ids of its list in the finished tree.
void resume_restore_open(ast::Ast& into, const ast::Ast& before, ItemId id, const ast::Item& saved,
                         std::uint32_t children) {
  ast::Item item(saved);
  const ast::IdList& all = before.items[id].children;
  item.children.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(children));
  into.items[id] = std::move(item);
}

// Whether items [first, end) of `a` declare what those of `b` do, as the name
// index and the file items see them.
bool resume_same_declarations(const ast::Ast& a, const ast::Ast& b, std::uint32_t first, std::uint32_t end) {
  constexpr std::uint32_t kIndexed = ast::ItemFlags::kOutOfBlock | ast::ItemFlags::kBindInstance;
  if (end > a.items.size() || end > b.items.size() || first > end) return false;
  for (std::uint32_t id = first; id < end; ++id) {
    const ast::Item& x = a.items[id];
    const ast::Item& y = b.items[id];
    if (x.kind != y.kind || x.parent != y.parent || (x.flags & kIndexed) != (y.flags & kIndexed) ||
        x.name_span.file != y.name_span.file || x.name != y.name)
      return false;
  }
  return true;
}

}  // namespace

// The previous parse's tail, offered to a resumed parse: the new tokens from
// `equal_from` on are the old ones from `equal_from - delta` on.
struct ResumeTail {
  const ast::Ast& before;
  const ResumeLog& log;
  std::ptrdiff_t delta = 0;  // new token count less the old one
  std::size_t equal_from = 0;
  std::size_t next = 0;  // the first old checkpoint not passed yet
  std::optional<std::size_t> joined;  // the old checkpoint the parse is in step with
};

namespace {
// Ends the parse (its cursor put at the end of the tokens) when the
// checkpoint just recorded matches one of the previous parse in the tail.
void resume_try_join(Parser& p);
// Replaces what the parse made after the joined checkpoint by the previous
// tree's rows and appends the previous parse's later checkpoints.
void resume_take_tail(Parser& p, const ResumeTail& tail);
}  // namespace

ResumeLog::~ResumeLog() {
  if (owned_tokens.capacity() != 0) token_buffers::give_back(std::move(owned_tokens));
}

void record_checkpoint(Parser& p) {
  if (!p.checkpoints || (p.tail && p.tail->joined)) return;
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
  c.sizes.items = static_cast<std::uint32_t>(a.items.size());
  resume_each_row_table([&](const char*, auto table, auto size) {
    c.sizes.*size = static_cast<std::uint32_t>((a.*table).size());
    return true;
  });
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
  c.outer_port_reads = p.outer_port_reads;
  p.checkpoints->push_back(std::move(c));
  if (p.tail) resume_try_join(p);
}

std::optional<std::size_t> usable_checkpoint(const ResumeLog& log, std::span<const lexer::Token> tokens,
                                             std::size_t known_equal) {
  const std::span<const lexer::Token> old = log.tokens();
  const std::size_t common = std::min(old.size(), tokens.size());
  std::size_t same = std::min(known_equal, common);
#ifndef NDEBUG
  for (std::size_t i = 0; i < same; ++i)
    ZCHECK(old[i] == tokens[i], "token {} differs though it was known to agree", i);
#endif
  while (same < common && resume_same_token(old[same], tokens[same])) ++same;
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
                         std::vector<Checkpoint>* checkpoints, std::size_t known_equal_tail, bool* same_names) {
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
  resume_each_row_table([&](const char*, auto table, auto size) {
    resume_take_rows(a.*table, before.*table, c.sizes.*size);
    return true;
  });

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
  p.outer_port_reads = c.outer_port_reads;
  // The new tokens that end as the old ones do (not looking below the
  // checkpoint, before which they agree anyway).
  const std::span<const lexer::Token> old_tokens = log.tokens();
  const std::size_t common = std::min(tokens.size(), old_tokens.size());
  const std::size_t limit = common - std::min(c.pos, common);
  std::size_t equal_tail = std::min(known_equal_tail, limit);
#ifndef NDEBUG
  for (std::size_t i = 0; i < equal_tail; ++i)
    ZCHECK(tokens[tokens.size() - 1 - i] == old_tokens[old_tokens.size() - 1 - i],
           "token {} from the end differs though it was known to agree", i);
#endif
  while (equal_tail < limit &&
         resume_same_token(tokens[tokens.size() - 1 - equal_tail], old_tokens[old_tokens.size() - 1 - equal_tail]))
    ++equal_tail;
  ResumeTail tail{before, log,
                  static_cast<std::ptrdiff_t>(tokens.size()) - static_cast<std::ptrdiff_t>(old_tokens.size()),
                  tokens.size() - equal_tail, index, std::nullopt};
  p.tail = &tail;
  // The join compares with the checkpoint just recorded: a list is kept
  // when the caller wants none.
  std::vector<Checkpoint> own_checkpoints;
  if (!checkpoints) checkpoints = &own_checkpoints;
  checkpoints->insert(checkpoints->end(), log.checkpoints.begin(), log.checkpoints.begin() + index);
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
  if (same_names) *same_names = false;
  if (tail.joined) {
    // The items made anew, before the tail replaces what ending early added.
    const std::uint32_t first_new = c.sizes.items;
    const std::uint32_t first_taken = tail.log.checkpoints[*tail.joined].sizes.items;
    if (same_names) *same_names = resume_same_declarations(p.ast, before, first_new, first_taken);
    resume_take_tail(p, tail);
  }
  p.tail = nullptr;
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
  if (a.value_text() != b.value_text()) return "value text";
  if (a.name_span != b.name_span) return fmt::format("name span {} / {}", resume_show_span(a.name_span), resume_show_span(b.name_span));
  if (a.span != b.span) return fmt::format("span {} / {}", resume_show_span(a.span), resume_show_span(b.span));
  if (a.parent != b.parent) return "parent";
  if (a.qualifier() != b.qualifier()) return "qualifier";
  if (a.flags != b.flags) return fmt::format("flags {:#x} / {:#x}", a.flags, b.flags);
  if (a.direction != b.direction) return "direction";
  if (a.children != b.children) return fmt::format("children ({} / {})", a.children.size(), b.children.size());
  if (a.declared_type != b.declared_type) return "declared type";
  if (a.base() != b.base()) return "base";
  const auto differ = [](auto x, auto y) { return !std::equal(x.begin(), x.end(), y.begin(), y.end()); };
  if (differ(a.extra_bases(), b.extra_bases())) return "extra bases";
  if (differ(a.imports(), b.imports())) return "imports";
  if (differ(a.exports(), b.exports())) return "exports";
  if ((a.walk() == nullptr) != (b.walk() == nullptr) || (a.walk() && *a.walk() != *b.walk())) return "walk";
  if (a.clocked_signal() != b.clocked_signal()) return "clocked signal";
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
  return resume_each_row_table([&](const char* name, auto table, auto) {
    return resume_same_rows(name, a.*table, b.*table, difference);
  });
}

// ---------------------------------------------------------------------------
// Taking the tail of the previous tree

namespace {

std::size_t resume_shift(std::size_t index, std::ptrdiff_t delta) {
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(index) + delta);
}

std::pair<std::size_t, std::size_t> resume_shift_range(std::pair<std::size_t, std::size_t> range, std::ptrdiff_t delta) {
  if (range == std::pair<std::size_t, std::size_t>{0, 0}) return range;
  return {resume_shift(range.first, delta), resume_shift(range.second, delta)};
}

// Whether `now` (this parse) holds the state `then` (the previous parse)
// held, `delta` tokens further on.
bool resume_same_state(const Checkpoint& then, const Checkpoint& now, std::ptrdiff_t delta) {
  return resume_shift(then.pos, delta) == now.pos && resume_shift(then.seen, delta) == now.seen &&
         then.sizes == now.sizes && then.package == now.package && then.root_children == now.root_children &&
         then.package_children == now.package_children && then.block_counters == now.block_counters &&
         then.pending_label == now.pending_label && then.port_cache.scope == now.port_cache.scope &&
         then.port_cache.kind == now.port_cache.kind && then.port_cache.names == now.port_cache.names &&
         then.context_override.kind == now.context_override.kind &&
         then.context_override.owner == now.context_override.owner &&
         resume_shift_range(then.attribute_range, delta) == now.attribute_range && then.depth == now.depth &&
         then.expression_depth == now.expression_depth && then.nesting_reported == now.nesting_reported &&
         then.pattern_variables == now.pattern_variables && then.process == now.process &&
         resume_item_difference(then.root, now.root).empty() &&
         (then.package == ast::kNoItem || resume_item_difference(then.package_item, now.package_item).empty());
}

bool resume_same_children(const ast::Ast& a, const ast::Ast& b, ItemId id, std::uint32_t count) {
  const ast::IdList& x = a.items[id].children;
  const ast::IdList& y = b.items[id].children;
  return x.size() >= count && y.size() >= count && std::equal(x.begin(), x.begin() + count, y.begin());
}

void resume_try_join(Parser& p) {
  ResumeTail& tail = *p.tail;
  const Checkpoint& now = p.checkpoints->back();
  // The parse may look back one token from an item boundary.
  if (now.pos < tail.equal_from + 1) return;
  const std::vector<Checkpoint>& old = tail.log.checkpoints;
  const std::size_t want = resume_shift(now.pos, -tail.delta);
  while (tail.next < old.size() && old[tail.next].pos < want) ++tail.next;
  if (tail.next == old.size() || old[tail.next].pos != want) return;
  const Checkpoint& then = old[tail.next];
  // The previous parse's rows after `then` must not have read the rows of
  // the open scopes (which may differ now): it recorded its end, and the
  // port-name cache was not filled from them on the way.
  if (old.back().pos != tail.log.tokens().size() || old.back().outer_port_reads != then.outer_port_reads) return;
  if (!resume_same_state(then, now, tail.delta)) return;
  if (!resume_same_children(p.ast, tail.before, 0, now.root_children)) return;
  if (now.package != ast::kNoItem && !resume_same_children(p.ast, tail.before, now.package, now.package_children))
    return;
  tail.joined = tail.next;
  p.pos = p.tokens.size();
}

template <class T>
void resume_take_rest(std::vector<T>& into, const std::vector<T>& from, std::uint32_t count) {
  into.erase(into.begin() + static_cast<std::ptrdiff_t>(count), into.end());
  into.insert(into.end(), from.begin() + static_cast<std::ptrdiff_t>(count), from.end());
}

void resume_take_tail(Parser& p, const ResumeTail& tail) {
  const std::vector<Checkpoint>& old = tail.log.checkpoints;
  const Checkpoint& then = old.at(*tail.joined);
  const std::uint32_t port_reads = p.checkpoints->back().outer_port_reads;
  const ast::Ast& before = tail.before;
  ast::Ast& a = p.ast;
  // What ending the parse early added is dropped with the rest.
  resume_take_rest(a.items, before.items, then.sizes.items);
  for (std::size_t i = then.sizes.items; i < a.items.size(); ++i) a.items[i].flags &= ~ast::ItemFlags::kSkipChecks;
  a.items[0] = before.items[0];
  a.items[0].flags &= ~ast::ItemFlags::kSkipChecks;
  if (then.package != ast::kNoItem) {
    a.items[then.package] = before.items[then.package];
    a.items[then.package].flags &= ~ast::ItemFlags::kSkipChecks;
  }
  resume_each_row_table([&](const char*, auto table, auto size) {
    resume_take_rest(a.*table, before.*table, then.sizes.*size);
    return true;
  });
  for (std::size_t i = *tail.joined + 1; i < old.size(); ++i) {
    Checkpoint c = old[i];
    c.pos = resume_shift(c.pos, tail.delta);
    c.seen = resume_shift(c.seen, tail.delta);
    c.attribute_range = resume_shift_range(c.attribute_range, tail.delta);
    c.outer_port_reads = port_reads;
    p.checkpoints->push_back(std::move(c));
  }
}

}  // namespace

}  // namespace zandrel::parser
