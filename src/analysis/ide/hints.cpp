/*
 * Produces "name:" labels for values that are bound by position in calls, instance parameter lists
 * and port connections. `inlay_hints` gathers the file's tokens and reference sites, then passes
 * each token near the requested range to `HintScan::visit`. That resolves the reference written
 * there, reads the formal names from the declaration found, and hands them with the split value
 * list to `positional_hints`, which decides which values get a label. The scan object lives for
 * one request and keeps the name lists it has computed, so repeated instances of one module do not
 * collect them again.
 */
#include "analysis/ide/hints.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/instances/instances.h"
#include "analysis/resolve/resolve.h"
#include "base/panic.h"

namespace zandrel::hints {

namespace {

// Both refusals look at every value before any is paired with a name.
bool binds_by_position(std::span<const lexer::Token> tokens, std::span<const ide::ArgumentRange> values) {
  // One directive inside any value refuses the whole list: conditional directives can add or
  // remove values, which would shift every later position. The bounds check comes first because
  // the loop indexes the tokens directly.
  for (const ide::ArgumentRange& v : values) {
    ZCHECK(v.first <= v.end && v.end <= tokens.size(), "value tokens [{}, {}) outside the {} tokens", v.first, v.end,
           tokens.size());
    for (std::size_t i = v.first; i < v.end; ++i)
      if (tokens[i].kind == TokenKind::Directive) return false;
  }
  // A value that opens with "." or ".*" is bound by name, so the list as a whole is not positional
  // and even its other values get no hint.
  for (const ide::ArgumentRange& v : values) {
    // An omitted value, as between the commas of (a, , c), has no first token to look at.
    if (v.first == v.end) continue;
    const lexer::Token& first = tokens[v.first];
    if (first.is(TokenKind::Punct, ".") || first.is(TokenKind::Punct, ".*")) return false;
  }
  return true;
}

}  // namespace

// Pairs the k-th value with the k-th name and ignores the surplus of the longer list. An omitted
// value still uses up its name: (a, , c) against clk, rst, data gives "clk:" at a and "data:" at
// c.
void positional_hints(std::span<const lexer::Token> tokens, std::uint32_t range_start, std::uint32_t range_end,
                      std::span<const ide::ArgumentRange> values, std::span<const std::string_view> names,
                      std::vector<Hint>& out) {
  if (!binds_by_position(tokens, values)) return;
  const std::size_t pairs = std::min(values.size(), names.size());
  for (std::size_t k = 0; k < pairs; ++k) {
    const ide::ArgumentRange& v = values[k];
    const std::string_view name = names[k];
    if (v.first == v.end || name.empty()) continue;
    const lexer::Token& first = tokens[v.first];
    // A value that is just the formal's own name needs no label; for the formal clk, the value clk
    // is skipped, while ~clk is labelled.
    if (v.end - v.first == 1 && first.kind == TokenKind::Ident && first.view() == name) continue;
    const std::uint32_t offset = first.span.start;
    // Both ends of the range are inclusive. This test also drops the values of lists that the scan
    // entered before the range.
    if (offset >= range_start && offset <= range_end) out.push_back({offset, fmt::format("{}:", name)});
  }
}

// ---- Hints of a file range ----

namespace {

using HintNames = std::vector<std::string_view>;
using HintDecl = std::pair<world::UnitId, ast::ItemId>;

// Item ids are looked up per unit, so the unit has to take part in the hash. With a 64-bit size_t,
// unit 1 item 2 gives 0x100000002 and unit 2 item 1 gives 0x200000001.
struct HintDeclHash {
  std::size_t operator()(const HintDecl& id) const noexcept {
    return (static_cast<std::size_t>(id.first) << 32) ^ id.second;
  }
};

// Names in binding order. An empty list yields no hints, which is how ports that cannot be matched
// by position are expressed.
struct ElementHintNames {
  HintNames parameters;
  HintNames ports;
};

// The state of one `inlay_hints` call: the file's tokens and sites, and the
// name lists of every declaration met, computed once.
class HintScan {
 public:
  // The unit must be present and have an AST, since its reference table is bound here without a
  // test; `inlay_hints` checks both first.
  HintScan(const world::World& world, world::UnitId unit, const world::FileIndex& entry,
           std::span<const lexer::Token> tokens, std::uint32_t start, std::uint32_t end, const HintSettings& settings)
      : world_(world), unit_(unit), rows_(world::unit(world, unit).ast->references), entry_(entry), tokens_(tokens),
        start_(start), end_(end), settings_(settings) {}

  // Hints for the candidate at token `i`.
  void visit(std::size_t i, std::vector<Hint>& out) {
    const lexer::Token& token = tokens_[i];
    // A constructor call is spelled with the keyword "new", so that keyword is a candidate besides
    // identifiers.
    if (token.kind != TokenKind::Ident && !token.is(TokenKind::Keyword, "new")) return;
    const auto& sites = entry_.sites;
    // Relies on the sites being sorted by start. Several may begin at the same offset, so the loop
    // tries each until one settles the token.
    auto it = std::lower_bound(sites.begin(), sites.end(), token.span.start,
                               [](const world::RefSite& s, std::uint32_t at) { return s.start < at; });
    for (; it != sites.end() && it->start == token.span.start; ++it) {
      if (it->end() != token.span.end || it->reference >= rows_.size()) continue;
      const ast::ReferencePath& row = rows_[it->reference];
      if (it->segment() >= row.segments.size()) continue;
      if (row.context == ast::ContextKind::kDesignElement) {
        const resolve::OptRef found = resolve::resolve_path(world_, unit_, row, it->segment());
        // A site that does not resolve to a design element gives way to the next site at this
        // offset instead of ending the search.
        if (!found || !resolve::is_design_element_kind(world::item(world_, found->unit, found->item).kind)) continue;
        instance_hints(i + 1, element_names(*found), out);
        return;
      }
      if (settings_.arguments && i + 1 < tokens_.size() && ide::is_punct(tokens_[i + 1], "(")) {
        const resolve::OptRef found = resolve::resolve_path(world_, unit_, row, it->segment());
        if (found) {
          const ast::ItemKind kind = world::item(world_, found->unit, found->item).kind;
          if (kind == ast::ItemKind::Function || kind == ast::ItemKind::Task)
            call_hints(i + 1, argument_names(*found), out);
        }
      }
      // The first usable site of any other context is final, whether or not it resolved to a
      // function or task.
      return;
    }
  }

 private:
  void add(const ide::ArgumentSplit& split, const HintNames& names, std::vector<Hint>& out) const {
    positional_hints(tokens_, start_, end_, split.arguments, names, out);
  }

  // From the token after the design element's name: the parameter values,
  // then each instance of the statement with its connections.
  void instance_hints(std::size_t j, const ElementHintNames& names, std::vector<Hint>& out) const {
    const std::size_t n = tokens_.size();
    if (j + 1 < n && ide::is_punct(tokens_[j], "#") && ide::is_punct(tokens_[j + 1], "(")) {
      const ide::ArgumentSplit split = ide::split_arguments(tokens_, j + 1);
      if (settings_.parameters) add(split, names.parameters, out);
      // The list is stepped over even when parameter hints are off, because the instance names
      // start after it.
      j = split.next;
    }
    // Each round reads one instance: its name, any array dimensions, then its connections. In "u0
    // (a, b), u1 (c, d);" the comma leads to a second round with the same port names, and the ";"
    // ends the walk.
    while (j < n && tokens_[j].kind == TokenKind::Ident) {
      ++j;
      while (j < n && ide::is_punct(tokens_[j], "[")) j = ide::skip_brackets(tokens_, j);
      if (j < n && ide::is_punct(tokens_[j], "(")) {
        const ide::ArgumentSplit split = ide::split_arguments(tokens_, j);
        if (settings_.ports) add(split, names.ports, out);
        j = split.next;
      }
      if (j >= n || !ide::is_punct(tokens_[j], ",")) return;
      ++j;
    }
  }

  void call_hints(std::size_t open, const HintNames& names, std::vector<Hint>& out) const {
    const ide::ArgumentSplit split = ide::split_arguments(tokens_, open);
    // A call with a single argument stays unlabelled: f(x) gets nothing, f(x, y) can get two
    // hints.
    if (split.arguments.size() >= 2) add(split, names, out);
  }

  const ElementHintNames& element_names(const world::ItemRef& element) {
    const HintDecl key{element.unit, element.item};
    if (auto it = elements_.find(key); it != elements_.end()) return it->second;
    ElementHintNames names;
    const ast::Item& decl = world::item(world_, element.unit, element.item);
    std::vector<ast::ItemId> parameters = instances::collect_parameter_items(world_, element.unit, element.item);
    // When the header has a parameter list, only its members can be set by an instance, so
    // parameters declared in the body must not take up a position. Without such a list, all the
    // collected parameters count.
    const bool header_list = std::any_of(decl.children.begin(), decl.children.end(), [&](ast::ItemId c) {
      return (world::item(world_, element.unit, c).flags & ast::ItemFlags::kParameterPort) != 0;
    });
    for (const ast::ItemId p : parameters) {
      const ast::Item& item = world::item(world_, element.unit, p);
      if (!header_list || (item.flags & ast::ItemFlags::kParameterPort)) names.parameters.push_back(item.name.view());
    }
    const std::vector<ast::ItemId> ports = instances::collect_port_items(world_, element.unit, element.item);
    // Collected ports give the binding order only if they are declared in the header itself. For
    // "module m(b, a); input a; input b;" the names lie after the header's ";", where their order
    // may differ from the port list, so no port names are stored. The same holds when no header
    // end is found.
    if (const std::optional<std::uint32_t> header_end = header_end_of(decl)) {
      const bool all_in_header = std::all_of(ports.begin(), ports.end(), [&](ast::ItemId p) {
        const Span& name = world::item(world_, element.unit, p).name_span;
        return name.file == decl.span.file && name.start < *header_end;
      });
      if (all_in_header)
        for (const ast::ItemId p : ports) names.ports.push_back(world::item(world_, element.unit, p).name.view());
    }
    return elements_.emplace(key, std::move(names)).first->second;
  }

  const HintNames& argument_names(const world::ItemRef& callee) {
    const HintDecl key{callee.unit, callee.item};
    if (auto it = arguments_.find(key); it != arguments_.end()) return it->second;
    HintNames names;
    for (const ast::ItemId c : world::item(world_, callee.unit, callee.item).children) {
      const ast::Item& item = world::item(world_, callee.unit, c);
      if (item.kind == ast::ItemKind::Argument) names.push_back(item.name.view());
    }
    return arguments_.emplace(key, std::move(names)).first->second;
  }

  // The start of the ";" that ends the declaration's header: the first one
  // at parenthesis depth 0 within its span, among the tokens of its file,
  // that does not end a package import written in the header
  // ("module m import p::*; #(...) (...);").
  std::optional<std::uint32_t> header_end_of(const ast::Item& decl) {
    const vfs::TokenList& list = tokens_of(decl.span.file);
    if (!list) return std::nullopt;
    const std::vector<lexer::Token>& t = *list;
    // The declaration may lie in another file than the one being scanned, so the search runs over
    // that file's tokens, which must be sorted by start.
    auto it = std::lower_bound(t.begin(), t.end(), decl.span.start,
                               [](const lexer::Token& x, std::uint32_t at) { return x.span.start < at; });
    int depth = 0;
    bool in_import = false;
    for (; it != t.end() && it->span.start < decl.span.end; ++it) {
      if (depth == 0 && it->is(TokenKind::Keyword, "import")) {
        in_import = true;
        continue;
      }
      if (it->kind != TokenKind::Punct) continue;
      if (it->text == "(") {
        ++depth;
      } else if (it->text == ")") {
        // Counting parentheses passes over a ";" inside them, such as one in a struct type written
        // within a parameter list.
        --depth;
      } else if (it->text == ";" && depth == 0) {
        // The exchange also clears the flag, so an import's ";" is skipped once and the next one
        // at depth 0 ends the header.
        if (!std::exchange(in_import, false)) return it->span.start;
      }
    }
    return std::nullopt;
  }

  const vfs::TokenList& tokens_of(FileId file) {
    if (auto it = file_tokens_.find(file); it != file_tokens_.end()) return it->second;
    // A null token list is stored as well, so a file without tokens is asked for only once.
    return file_tokens_.emplace(file, world::file_tokens(world_, file)).first->second;
  }

  const world::World& world_;
  world::UnitId unit_;
  const std::vector<ast::ReferencePath>& rows_;
  const world::FileIndex& entry_;
  std::span<const lexer::Token> tokens_;
  std::uint32_t start_;
  std::uint32_t end_;
  const HintSettings& settings_;
  // A flat map may move its values when it grows. References returned by `element_names`,
  // `argument_names` and `tokens_of` therefore hold only until the next insertion into the same
  // map; the callers here finish with them before that.
  boost::unordered_flat_map<HintDecl, ElementHintNames, HintDeclHash> elements_;
  boost::unordered_flat_map<HintDecl, HintNames, HintDeclHash> arguments_;
  boost::unordered_flat_map<FileId, vfs::TokenList, ast::IdHash> file_tokens_;
};

}  // namespace

std::vector<Hint> inlay_hints(const world::World& world, FileId file, std::uint32_t start, std::uint32_t end,
                              const HintSettings& settings) {
  if (!settings.ports && !settings.parameters && !settings.arguments) return {};
  // Must stay in scope to the end, since `tokens` and the scan only view its contents.
  const vfs::TokenList list = world::file_tokens(world, file);
  if (!list) return {};
  const std::optional<world::UnitId> unit_id = world::unit_of_file(world, file);
  if (!unit_id) return {};
  const world::Unit* unit = world::present_unit(world, *unit_id);
  if (!unit || !unit->ast || !unit->file_index) return {};
  const auto entry = unit->file_index->find(file);
  if (entry == unit->file_index->end()) return {};

  const std::span<const lexer::Token> tokens = *list;
  // Tokens that merely touch the range are kept. For the range 10 to 20, a token ending at 10 and
  // one starting at 20 are both inside.
  const auto first_it = std::lower_bound(tokens.begin(), tokens.end(), start,
                                         [](const lexer::Token& t, std::uint32_t at) { return t.span.end < at; });
  const auto last_it = std::upper_bound(tokens.begin(), tokens.end(), end,
                                        [](std::uint32_t at, const lexer::Token& t) { return at < t.span.start; });
  const auto first = static_cast<std::size_t>(first_it - tokens.begin());
  const auto last = static_cast<std::size_t>(last_it - tokens.begin());

  const resolve::session_guard session(world);
  HintScan scan(world, *unit_id, entry->second, tokens, start, end, settings);
  std::vector<Hint> out;
  // A value in the range may belong to a list whose name stands before it, so the scan starts up
  // to kHintLookBack tokens earlier. The comparison keeps the unsigned subtraction from wrapping
  // near the start of the file.
  for (std::size_t i = first > kHintLookBack ? first - kHintLookBack : 0; i < last; ++i) {
    // Cancellation is polled only at every kHintCancelStride-th token index, and it discards the
    // hints gathered so far.
    if (i % kHintCancelStride == 0 && world.cancel && world.cancel->load(std::memory_order_relaxed)) return {};
    scan.visit(i, out);
  }
  // Nested lists come out of order: for f(a, g(b, c), d) the scan adds the hints at a, g and d
  // before those at b and c. Sorting also brings equal hints at one offset together for the
  // removal below.
  std::stable_sort(out.begin(), out.end(), [](const Hint& a, const Hint& b) { return a.offset < b.offset; });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zandrel::hints
