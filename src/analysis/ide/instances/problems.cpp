// Connection problems: a port or parameter connected twice, ordered and named
// connections mixed in one list, and more ordered connections than the
// element has formals.
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "analysis/ide/instances/instances.h"
#include "analysis/resolve/resolve.h"
#include "base/threads.h"
#include "syntax/lexer.h"

namespace zandrel::instances {

namespace {

constexpr std::string_view kDuplicate = "DUPLICATE_CONNECTION";
constexpr std::string_view kMixed = "MIXED_CONNECTIONS";
constexpr std::string_view kTooMany = "TOO_MANY_CONNECTIONS";

enum class ListKind : std::uint8_t { Ports = 0, Params = 1 };

// A window of a large file starts at an instance statement, a seam of the
// lexer's plain state, takes the statements that start within the window's
// size of it, and runs this many bytes past the end of the last one.
constexpr std::uint32_t kWindowMargin = 4096;
// Windows lexed at once at most.
constexpr unsigned kWindowBatch = 8;

struct FormalKey {
  world::DeclKey element;
  ListKind kind = ListKind::Ports;
  friend bool operator==(const FormalKey&, const FormalKey&) = default;
};
struct FormalKeyHash {
  std::size_t operator()(const FormalKey& k) const noexcept {
    return world::DeclKeyHash{}(k.element) * 31 + static_cast<std::size_t>(k.kind);
  }
};

bool is_named(ConnectionKind k) {
  return k == ConnectionKind::Named || k == ConnectionKind::NamedBare || k == ConnectionKind::Wildcard;
}

Problem error(std::string message, std::string_view code, Span span) {
  return Problem{std::move(message), code, span, Severity::Error};
}

// Checks one list; the formal list is computed only when a count needs it.
template <class Formals>
void check_list(const std::vector<lexer::Token>& t, const ConnectionList& list, std::string_view word,
                Formals&& formals, std::vector<Problem>& out) {
  boost::unordered_flat_set<std::string_view, ast::NameHash, ast::NameEqual> names;
  std::uint32_t named = 0, wildcards = 0, ordered = 0, blanks = 0;
  for (std::size_t p = 0; p < list.items.size(); ++p) {
    const ConnectionItem& e = list.items[p];
    switch (e.kind) {
      case ConnectionKind::Named:
      case ConnectionKind::NamedBare:
        if (!names.insert(e.name.view()).second)
          out.push_back(error(fmt::format("The {} '{}' is connected more than once", word, e.name.view()), kDuplicate,
                              t[e.name_index].span));
        ++named;
        break;
      case ConnectionKind::Wildcard:
        ++wildcards;
        ++named;
        if (wildcards > 1) out.push_back(error("'.*' is written more than once", kDuplicate, t[e.first].span));
        break;
      case ConnectionKind::Ordered:
        ++ordered;
        break;
      case ConnectionKind::Empty:
        // A lone empty entry, as in «( (* a *) )», is no connection at all.
        if (!(p == 0 && list.items.size() == 1)) ++blanks;
        break;
    }
  }
  // Blank entries count as ordered connections only where nothing is named:
  // a trailing comma after named connections is harmless.
  if (named == 0) ordered += blanks;
  if (named > 0 && ordered > 0) {
    for (const ConnectionItem& e : list.items) {
      if (!is_named(e.kind)) continue;
      out.push_back(error(fmt::format("Ordered and named {} connections cannot be mixed in one list", word), kMixed,
                          t[e.first].span));
      break;
    }
    return;
  }
  if (ordered == 0) return;
  const FormalList& f = formals();
  if (!f.complete || f.entries.size() >= ordered) return;
  // The first surplus entry, wildcards not counted.
  Span span = t[list.open].span;
  std::size_t seen = 0;
  for (const ConnectionItem& e : list.items) {
    if (e.kind == ConnectionKind::Wildcard) continue;
    if (seen++ < f.entries.size()) continue;
    if (e.start < e.end) span = t[e.start].span;
    break;
  }
  out.push_back(error(fmt::format("{} ordered {} connections, but only {} {}s", ordered, word, f.entries.size(), word),
                      kTooMany, span));
}

}  // namespace

std::vector<Problem> connection_problems(const world::World& world, FileId file, const ConnectionWindows& windows) {
  std::vector<Problem> out;
  const auto unit = world::unit_of_file(world, file);
  if (!unit) return out;
  const world::Unit& u = world::unit(world, *unit);
  if (!u.ast || !u.file_index) return out;
  const auto entry = u.file_index->find(file);
  if (entry == u.file_index->end()) return out;
  const resolve::session_guard session(world);
  const Ast& ast = *u.ast;

  // The tokens of the file, fetched once for all its instances, or those of
  // the current window of a large file.
  vfs::TokenList file_tokens;
  const world::SharedSourceFile source = world::source_file(world, file);
  const bool windowed = source && source->text && source->text->size() >= windows.from_file_bytes && world.vfs &&
                        !world.vfs->holds_tokens(file);
  // A large file's instances go in text order, so that each window is met
  // once.
  std::vector<ast::ItemId> sorted;
  std::span<const ast::ItemId> order = entry->second.instances;
  if (windowed) {
    sorted.assign(order.begin(), order.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](ast::ItemId a, ast::ItemId b) { return ast.items[a].span.start < ast.items[b].span.start; });
    order = sorted;
  }
  // The windows of a large file, each lexed when its first instance comes;
  // the windows of a batch (one per core, at most `kWindowBatch`) are lexed
  // at once, and a batch's lists are let go before the next one is lexed.
  struct Window {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    vfs::TokenList tokens;
  };
  std::vector<Window> windows_made;
  std::vector<std::size_t> window_of;  // by position in `order`; SIZE_MAX outside every window
  if (windowed) {
    window_of.assign(order.size(), SIZE_MAX);
    for (std::size_t at = 0; at < order.size(); ++at) {
      const ast::Item& item = ast.items[order[at]];
      if (item.name_span.file != file || item.span.file != file) continue;
      if (windows_made.empty() || item.span.start - windows_made.back().start > windows.window_bytes)
        windows_made.push_back(Window{item.span.start, item.span.end, nullptr});
      windows_made.back().end = std::max(windows_made.back().end, item.span.end);
      window_of[at] = windows_made.size() - 1;
    }
    for (Window& w : windows_made)
      w.end = static_cast<std::uint32_t>(std::min<std::size_t>(std::size_t{w.end} + kWindowMargin, source->text->size()));
  }
  const unsigned batch = std::clamp(threads::available_cores(), 1u, kWindowBatch);
  const auto window_tokens = [&](std::size_t w) -> vfs::TokenList {
    if (!windows_made[w].tokens) {
      const std::size_t first = w / batch * batch;
      const std::size_t count = std::min<std::size_t>(batch, windows_made.size() - first);
      for (std::size_t k = first >= batch ? first - batch : 0; k < first; ++k) windows_made[k].tokens.reset();
      auto lex_one = [&](std::size_t k) {
        Window& made = windows_made[first + k];
        made.tokens = std::make_shared<const std::vector<lexer::Token>>(
            lexer::lex_range(*source->text, file, made.start, made.end));
      };
      threads::run_jobs(count, batch, lex_one);
    }
    return windows_made[w].tokens;
  };

  boost::unordered_flat_set<std::uint32_t> examined;  // start offsets of the lists' "(" tokens
  boost::unordered_flat_map<FormalKey, FormalList, FormalKeyHash> cache;
  // The file's instances from the unit's file index: a package of many
  // class files has none, and its other items are not looked at.
  for (std::size_t at = 0; at < order.size(); ++at) {
    const ast::ItemId i = order[at];
    const ast::Item& item = ast.items[i];
    if (item.flags & ast::ItemFlags::kBindInstance) continue;
    if (world.cancel && world.cancel->load(std::memory_order_relaxed)) break;
    const bool here = item.name_span.file == file;
    if (windowed) file_tokens = window_of[at] != SIZE_MAX ? window_tokens(window_of[at]) : nullptr;
    if (!windowed && !file_tokens && here) file_tokens = world::file_tokens(world, file);
    const auto lists = instance_lists(world, *unit, i, here ? file_tokens : nullptr);
    if (!lists) continue;
    const std::vector<lexer::Token>& t = *lists->tokens;
    const auto check = [&](const std::optional<ConnectionList>& list, ListKind kind) {
      if (!list || list->has_directive) return;
      if (!examined.insert(t[list->open].span.start).second) return;
      const auto formals = [&]() -> const FormalList& {
        const world::ItemRef proto = resolve::prototype_of(world, lists->element.unit, lists->element.item);
        const FormalKey key{resolve::declaration_key(world, proto.unit, proto.item), kind};
        auto found = cache.find(key);
        if (found == cache.end()) {
          const world::ItemRef e = lists->element;
          FormalList f = kind == ListKind::Ports ? formal_ports(world, e.unit, e.item)
                                                 : formal_parameters(world, e.unit, e.item);
          found = cache.emplace(key, std::move(f)).first;
        }
        return found->second;
      };
      check_list(t, *list, kind == ListKind::Ports ? "port" : "parameter", formals, out);
    };
    check(lists->ports, ListKind::Ports);
    check(lists->params, ListKind::Params);
  }
  return out;
}

}  // namespace zandrel::instances
