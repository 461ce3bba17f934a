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
// Threads that read windows at once at most, and windows read by one batch
// of jobs for each of them. A window's tokens are a few hundred kilobytes:
// the heap of each thread keeps the room its largest window took, and
// beyond four threads that room grows faster than the time falls.
constexpr unsigned kWindowThreads = 4;
constexpr unsigned kWindowsPerThread = 16;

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

using FormalCache = boost::unordered_flat_map<FormalKey, FormalList, FormalKeyHash>;

// The problems of one connection list, and where its "(" starts: an
// instance that shares its list with another one (the parameter values of
// «cell #(.W(2)) u1 (a), u2 (b);») reports it once.
struct ListProblems {
  std::uint32_t open = 0;
  std::vector<Problem> problems;
};
// An instance's port and parameter lists; none for a list that is not
// checked (absent, or with a directive among its entries).
struct InstanceProblems {
  std::optional<ListProblems> lists[2];
};

// The problems of the lists of instance `i`, read from `tokens` when the
// instance is named in the file (null: the instance's own tokens).
InstanceProblems instance_problems(const world::World& world, world::UnitId unit, ast::ItemId i,
                                   const vfs::TokenList& tokens, FormalCache& cache) {
  InstanceProblems out;
  const auto lists = instance_lists(world, unit, i, tokens);
  if (!lists) return out;
  const std::vector<lexer::Token>& t = *lists->tokens;
  const auto check = [&](const std::optional<ConnectionList>& list, ListKind kind) {
    if (!list || list->has_directive) return;
    ListProblems& made = out.lists[static_cast<std::size_t>(kind)].emplace();
    made.open = t[list->open].span.start;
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
    check_list(t, *list, kind == ListKind::Ports ? "port" : "parameter", formals, made.problems);
  };
  check(lists->ports, ListKind::Ports);
  check(lists->params, ListKind::Params);
  return out;
}

// Appends the problems of lists not met before.
void take_problems(InstanceProblems&& found, boost::unordered_flat_set<std::uint32_t>& examined,
                   std::vector<Problem>& out) {
  for (std::optional<ListProblems>& list : found.lists) {
    if (!list || !examined.insert(list->open).second) continue;
    for (Problem& p : list->problems) out.push_back(std::move(p));
  }
}

bool cancelled(const world::World& world) { return world.cancel && world.cancel->load(std::memory_order_relaxed); }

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

  const world::SharedSourceFile source = world::source_file(world, file);
  const bool windowed = source && source->text && source->text->size() >= windows.from_file_bytes && world.vfs &&
                        !world.vfs->holds_tokens(file);
  boost::unordered_flat_set<std::uint32_t> examined;  // start offsets of the lists' "(" tokens
  // The file's instances from the unit's file index: a package of many
  // class files has none, and its other items are not looked at.
  const std::span<const ast::ItemId> instances = entry->second.instances;
  if (!windowed) {
    // The tokens of the file, fetched once for all its instances.
    vfs::TokenList file_tokens;
    FormalCache cache;
    for (const ast::ItemId i : instances) {
      const ast::Item& item = ast.items[i];
      if (item.flags & (ast::ItemFlags::kBindInstance | ast::ItemFlags::kPlainConnections)) continue;
      if (cancelled(world)) break;
      const bool here = item.name_span.file == file;
      if (!file_tokens && here) file_tokens = world::file_tokens(world, file);
      take_problems(instance_problems(world, *unit, i, here ? file_tokens : nullptr, cache), examined, out);
    }
    return out;
  }

  // A large file (a netlist, which the store keeps no tokens of) is read in
  // windows, its instances in text order so that each window is met once.
  // A window and its instances are one job; a batch of jobs runs on a
  // thread per core (at most `kWindowThreads`), and a batch's findings are
  // taken in order, and let go, before the next batch starts. Instances
  // whose lists the parse found plain are not read at all: most cells of a
  // netlist are connected by name.
  std::vector<ast::ItemId> order;
  for (const ast::ItemId i : instances)
    if (!(ast.items[i].flags & (ast::ItemFlags::kBindInstance | ast::ItemFlags::kPlainConnections))) order.push_back(i);
  const auto text_order = [&](ast::ItemId a, ast::ItemId b) { return ast.items[a].span.start < ast.items[b].span.start; };
  if (!std::is_sorted(order.begin(), order.end(), text_order)) std::stable_sort(order.begin(), order.end(), text_order);
  struct Window {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::size_t first = 0;  // its instances: positions [first, last] of `order`
    std::size_t last = 0;
  };
  std::vector<Window> made;
  std::vector<std::size_t> window_of(order.size(), SIZE_MAX);  // SIZE_MAX outside every window
  for (std::size_t at = 0; at < order.size(); ++at) {
    const ast::Item& item = ast.items[order[at]];
    if (item.name_span.file != file || item.span.file != file) continue;
    if (made.empty() || item.span.start - made.back().start > windows.window_bytes)
      made.push_back(Window{item.span.start, item.span.end, at, at});
    made.back().end = std::max(made.back().end, item.span.end);
    made.back().last = at;
    window_of[at] = made.size() - 1;
  }
  for (Window& w : made)
    w.end = static_cast<std::uint32_t>(std::min<std::size_t>(std::size_t{w.end} + kWindowMargin, source->text->size()));

  const unsigned workers = std::clamp(threads::available_cores(), 1u, kWindowThreads);
  const std::size_t batch = std::size_t{workers} * kWindowsPerThread;
  FormalCache cache;  // for the instances read on this thread
  // Findings by position of `order`, for the positions of the batch at hand.
  std::vector<InstanceProblems> found;
  std::size_t found_first = 0;
  std::size_t next_window = 0;
  for (std::size_t at = 0; at < order.size(); ++at) {
    const ast::ItemId i = order[at];
    if (cancelled(world)) break;
    if (window_of[at] == SIZE_MAX) {
      // An instance written elsewhere (through a macro of another file)
      // reads its own tokens.
      take_problems(instance_problems(world, *unit, i, nullptr, cache), examined, out);
      continue;
    }
    if (window_of[at] >= next_window) {
      const std::size_t first = window_of[at];
      const std::size_t count = std::min<std::size_t>(batch, made.size() - first);
      found_first = made[first].first;
      found.clear();
      found.resize(made[first + count - 1].last + 1 - found_first);
      auto check_window = [&](std::size_t k) {
        const Window& w = made[first + k];
        const resolve::session_guard job_session(world);
        // Its long names view the text, which the snapshot holds anyway.
        const vfs::TokenList tokens =
            std::make_shared<const std::vector<lexer::Token>>(lexer::lex_range(source->text, file, w.start, w.end));
        FormalCache window_cache;
        for (std::size_t p = w.first; p <= w.last; ++p) {
          if (window_of[p] != first + k) continue;
          if (cancelled(world)) return;
          found[p - found_first] = instance_problems(world, *unit, order[p], tokens, window_cache);
        }
      };
      threads::run_jobs(count, workers, check_window);
      next_window = first + count;
    }
    take_problems(std::move(found[at - found_first]), examined, out);
  }
  return out;
}

}  // namespace zandrel::instances
