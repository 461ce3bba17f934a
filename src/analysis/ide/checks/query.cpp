/*
 * Builds the tree of assertions, covers, coverage constructs and helper declarations that use a
 * given declaration, directly or through other declarations. A query enters at a file offset or at
 * an item, and checks_walk turns each reference found into a node, using a per-unit table that
 * maps reference rows to the construct section holding them. Helpers and coverpoints are walked in
 * turn for their own users, so the walk is mutually recursive. One ChecksWalk is shared by all
 * levels and carries the caches, the path of declarations in progress, the node count, and the
 * limits and notes. Sorting comes after the walk, because a level refers to its nodes by index
 * while it is being built.
 */
#include "analysis/ide/checks/query.h"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <utility>

#include "analysis/ide/ide.h"
#include "analysis/ide/reference.h"
#include "base/panic.h"

namespace zandrel::checks {

namespace {

// A group added here also needs a rank in checks_query_group_rank, or its nodes sort after the
// known groups.
constexpr std::string_view kGroupChecks = "checks";
constexpr std::string_view kGroupCovers = "covers";
constexpr std::string_view kGroupCoverage = "coverage";
constexpr std::string_view kGroupHelpers = "helpers";

// Kinds that checks_at answers for; for any other kind it returns nullopt instead of an empty
// tree.
bool checks_query_accepted(ast::ItemKind kind) {
  using K = ast::ItemKind;
  switch (kind) {
    case K::Variable: case K::Net: case K::Port: case K::Parameter: case K::Localparam: case K::EnumItem:
    case K::Field: case K::Argument: case K::Coverpoint: case K::ClockingBlock: case K::Property:
    case K::Sequence: case K::Let: case K::Genvar:
      return true;
    default:
      return false;
  }
}

bool checks_query_design_kind(ast::ItemKind kind) {
  using K = ast::ItemKind;
  return kind == K::Module || kind == K::Interface || kind == K::Program || kind == K::Checker ||
         kind == K::Primitive || kind == K::Config;
}

// Where the climb to an enclosing helper ends without one.
bool checks_query_climb_stop(ast::ItemKind kind) {
  using K = ast::ItemKind;
  return kind == K::CompilationUnit || kind == K::Package || kind == K::Class || checks_query_design_kind(kind);
}

int checks_query_group_rank(std::string_view group) {
  if (group == kGroupChecks) return 0;
  if (group == kGroupCovers) return 1;
  if (group == kGroupCoverage) return 2;
  if (group == kGroupHelpers) return 3;
  return 4;
}

// Three-way comparison that needs only operator<. A missing value sorts before a present one: with
// a empty and b set the result is 0 - 1 = -1, and two empty values compare equal.
template <typename T>
int checks_query_compare_optional(const std::optional<T>& a, const std::optional<T>& b) {
  if (!a || !b) return static_cast<int>(a.has_value()) - static_cast<int>(b.has_value());
  if (*a < *b) return -1;
  return *b < *a ? 1 : 0;
}

bool checks_query_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// UTF-8 continuation bytes have the form 10xxxxxx, so a position is a boundary unless its byte
// matches that. The end of the text counts as one too.
bool checks_query_char_boundary(std::string_view text, std::size_t at) {
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Counts code points by skipping continuation bytes: the two bytes C3 A9 count as one.
std::size_t checks_query_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// The current level's nodes with the helper table that maps a helper's key to
// its node (none: the helper made no node).
struct ChecksLevel {
  std::vector<CheckNode> nodes;
  // The stored index stays right because nodes are only appended or merged in place while the
  // table is in use. Sorting or erasing nodes during the walk would break it.
  boost::unordered_flat_map<resolve::DeclarationKey, std::optional<std::size_t>, world::DeclKeyHash> helpers;
};

// Adds the node of a property, sequence or let that holds a reference, with the helper's own users
// as children. A helper is walked once per level: a later reference to it only adds its role to
// the existing node, or does nothing if the helper made no node.
void checks_query_helper(ChecksWalk& walk, ChecksLevel& level, world::UnitId unit, ast::ItemId helper,
                         ast::SectionRole role, std::uint32_t depth) {
  const resolve::DeclarationKey key = declaration_key(walk.world, unit, helper);
  if (const auto found = level.helpers.find(key); found != level.helpers.end()) {
    if (found->second) {
      CheckNode& node = level.nodes[*found->second];
      const std::string_view text = role_text(role);
      if (std::find(node.roles.begin(), node.roles.end(), text) == node.roles.end()) node.roles.push_back(text);
    }
    return;
  }
  const ast::Item& item = world::item(walk.world, unit, helper);
  const std::string_view kind = item.kind == ast::ItemKind::Property   ? "property"
                                : item.kind == ast::ItemKind::Sequence ? "sequence"
                                                                       : "let";
  // Whether the walk of the helper really ran: a cut walk says nothing about
  // the helper's users.
  const bool walked = depth + 1 < kMaxCheckDepth &&
                      std::find(walk.path.begin(), walk.path.end(), key) == walk.path.end() && !stopped(walk);
  std::vector<CheckNode> children = checks_walk(walk, unit, helper, depth + 1);
  // A let that leads to no further node is left out. The empty entry records that, so further
  // references to it return at once without another walk.
  if (item.kind == ast::ItemKind::Let && children.empty()) {
    level.helpers.emplace(key, std::nullopt);
    return;
  }
  ++walk.nodes;
  CheckNode node;
  node.kind = kind;
  node.group = kGroupHelpers;
  node.roles.push_back(role_text(role));
  node.label = std::string(item.name.view());
  node.detail = source_excerpt(walk.world, item.span.file, item.span.start, item.span.end);
  drivers::SiteLocation at = site_location(walk, item.name_span);
  node.uri = std::move(at.uri);
  node.line = at.line;
  node.character = at.character;
  if (children.empty() && walked) node.notes.emplace_back(kDeclarationOnly);
  node.children = std::move(children);
  node.span = item.name_span;
  node.end_span = item.name_span;
  // Copied because the node is moved away on the next line and its span is still needed for the
  // lookup.
  const Span name = node.span;
  add_node(level.nodes, std::move(node));
  // The node may have been merged into an existing one instead of appended, so its index is
  // searched for by the same identity add_node uses. A helper node keeps nth at 0.
  const auto held = std::find_if(level.nodes.begin(), level.nodes.end(), [&](const CheckNode& n) {
    return n.span == name && n.end_span == name && n.nth == 0;
  });
  level.helpers.emplace(key, static_cast<std::size_t>(held - level.nodes.begin()));
}

// The construct and role of a reference row, by the unit's role table.
std::optional<RoleEntry> checks_query_role_of(ChecksWalk& walk, world::UnitId unit, std::uint32_t row) {
  const RoleTable& table = role_table(walk, unit);
  const auto after = std::upper_bound(table.begin(), table.end(), row,
                                      [](std::uint32_t r, const RoleEntry& e) { return r < e.first; });
  if (after == table.begin()) return std::nullopt;
  const RoleEntry& entry = *std::prev(after);
  if (row < entry.end) return entry;
  return std::nullopt;
}


}  // namespace

// The enum value is the index, so the order of the texts must follow ast::CheckKind. A value past
// the table gives "?".
std::string_view check_kind_text(ast::CheckKind kind) {
  static constexpr std::string_view kTexts[] = {
      "assert",   "assume",           "cover",           "restrict",         "expect",
      "cover sequence", "coverpoint", "cross",           "covergroup event", "default clocking",
      "default disable", "property",  "sequence",        "clocking"};
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kTexts) ? kTexts[i] : std::string_view("?");
}

// Kinds not named here, such as clocking blocks and the default statements, fall into the checks
// group.
std::string_view check_group_text(ast::CheckKind kind) {
  using K = ast::CheckKind;
  switch (kind) {
    case K::Cover: case K::CoverSequence: return kGroupCovers;
    case K::Coverpoint: case K::Cross: case K::CovergroupEvent: return kGroupCoverage;
    case K::PropertyDeclaration: case K::SequenceDeclaration: return kGroupHelpers;
    default: return kGroupChecks;
  }
}

// Indexed by the enum value, so the order must follow ast::SectionRole. Nodes store and compare
// roles by this text, so two roles with the same text would merge into one.
std::string_view role_text(ast::SectionRole role) {
  static constexpr std::string_view kTexts[] = {"checked", "clock", "reset", "gate", "bins", "cross item"};
  const auto i = static_cast<std::size_t>(role);
  return i < std::size(kTexts) ? kTexts[i] : std::string_view("?");
}

std::optional<std::string_view> form_text(ast::CheckForm form) {
  switch (form) {
    case ast::CheckForm::Concurrent: return "concurrent";
    case ast::CheckForm::SimpleImmediate: return "immediate";
    case ast::CheckForm::DeferredImmediate: return "deferred";
    default: return std::nullopt;
  }
}

void add_limit(ChecksWalk& walk, std::string_view reason) {
  if (std::find(walk.limits.begin(), walk.limits.end(), reason) == walk.limits.end())
    walk.limits.push_back(reason);
}

// The cap is tested first, so once the list is full a new note is dropped without a trace.
void add_note(ChecksWalk& walk, std::string note) {
  if (walk.notes.size() >= kMaxQueryNotes) return;
  if (std::find(walk.notes.begin(), walk.notes.end(), note) == walk.notes.end())
    walk.notes.push_back(std::move(note));
}

// Cancellation is recorded as a limit, which keeps the answer true for the rest of the walk even
// if the flag is cleared. The depth limit is not in the list: it cuts one branch while its
// siblings go on. A relaxed load is enough, as no other data is read on the strength of the flag.
bool stopped(ChecksWalk& walk) {
  if (walk.world.cancel && walk.world.cancel->load(std::memory_order_relaxed)) add_limit(walk, kStopCancelled);
  return std::any_of(walk.limits.begin(), walk.limits.end(), [](std::string_view reason) {
    return reason == kStopCancelled || reason == kStopCandidates || reason == kLimitHits;
  });
}

const vfs::TokenList& cached_tokens(ChecksWalk& walk, FileId file) {
  const auto found = walk.tokens.find(file);
  if (found != walk.tokens.end()) return found->second;
  vfs::TokenList list = world::file_tokens(walk.world, file);
  return walk.tokens.emplace(file, std::move(list)).first->second;
}

drivers::SiteLocation site_location(const ChecksWalk& walk, const Span& span) {
  const auto range = ide::span_range(walk.world, span);
  if (!range) return {};
  std::string uri = ide::file_url(world::store_path(walk.world, span.file));
  if (uri.empty()) uri = "file:///";
  return {std::move(uri), range->start.line, range->start.character};
}

// Two nodes are the same construct if both spans and nth agree. A signal used as both clock and
// checked expression of one assertion thus gives one node with two roles. On a merge only the
// roles are taken over; the rest of the new node is dropped.
void add_node(std::vector<CheckNode>& level, CheckNode node) {
  for (CheckNode& held : level) {
    if (held.span == node.span && held.end_span == node.end_span && held.nth == node.nth) {
      for (const std::string_view role : node.roles)
        if (std::find(held.roles.begin(), held.roles.end(), role) == held.roles.end()) held.roles.push_back(role);
      return;
    }
  }
  level.push_back(std::move(node));
}

// Orders by group, then URI, line and character, with missing positions first. The stable sort
// keeps the order of discovery for ties, and children are sorted the same way at every depth.
void sort_site_tree(std::vector<CheckNode>& nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const CheckNode& a, const CheckNode& b) {
    const int ga = checks_query_group_rank(a.group);
    const int gb = checks_query_group_rank(b.group);
    if (ga != gb) return ga < gb;
    if (const int c = checks_query_compare_optional(a.uri, b.uri)) return c < 0;
    if (const int c = checks_query_compare_optional(a.line, b.line)) return c < 0;
    return checks_query_compare_optional(a.character, b.character) < 0;
  });
  for (CheckNode& node : nodes) sort_site_tree(node.children);
}

// Built on the first request for a unit, then reused. Sorting by first is what lets
// checks_query_role_of use a binary search. The table sits behind a shared pointer, so the
// returned reference does not move if the map grows.
const RoleTable& role_table(ChecksWalk& walk, world::UnitId unit) {
  auto& slot = walk.role_ranges[unit];
  if (!slot) {
    auto table = std::make_shared<RoleTable>();
    const ast::Ast& ast = *world::unit(walk.world, unit).ast;
    for (std::size_t c = 0; c < ast.checks.size(); ++c)
      for (const ast::CheckSection& section : ast.checks[c].sections)
        if (section.first < section.end) table->push_back(RoleEntry{c, section.first, section.end, section.role});
    std::stable_sort(table->begin(), table->end(),
                     [](const RoleEntry& a, const RoleEntry& b) { return a.first < b.first; });
    slot = std::move(table);
  }
  return *slot;
}

// Cached like the role table. The order by file and then start is required by the binary search in
// construct_node.
const MacroUseTable& macro_use_table(ChecksWalk& walk, world::UnitId unit) {
  auto& slot = walk.macro_uses[unit];
  if (!slot) {
    auto table = std::make_shared<MacroUseTable>();
    for (const preproc::MacroUse& use : world::unit(walk.world, unit).macro_uses)
      if (use.use_span.start < use.use_span.end) table->push_back(use.use_span);
    std::stable_sort(table->begin(), table->end(), [](const Span& a, const Span& b) {
      return std::pair(a.file, a.start) < std::pair(b.file, b.start);
    });
    slot = std::move(table);
  }
  return *slot;
}

// An item that is itself a design element is its own answer. The step bound ends the climb even if
// the parent links formed a loop, and an index outside the items gives nullopt.
std::optional<ast::ItemId> design_element_of(const ast::Ast& ast, ast::ItemId item) {
  ast::ItemId at = item;
  for (std::size_t step = 0; step <= kMaxAncestors; ++step) {
    if (at >= ast.items.size()) return std::nullopt;
    const ast::Item& it = ast.items[at];
    if (checks_query_design_kind(it.kind)) return at;
    if (!it.has_parent()) return std::nullopt;
    at = it.parent;
  }
  return std::nullopt;
}

std::string source_excerpt(const world::World& world, FileId file, std::uint32_t from, std::uint32_t to) {
  // The order test comes first so that the unsigned subtraction cannot wrap. A span over the byte
  // limit gives no excerpt at all, not a shortened one.
  if (from >= to || to - from > kExcerptBytes) return {};
  const world::SharedSourceFile source = world::source_file(world, file);
  if (!source || !source->text) return {};
  const std::string_view text = *source->text;
  // Since from is below to, checking to alone bounds both. Cutting inside a UTF-8 sequence would
  // produce invalid text.
  if (to > text.size() || !checks_query_char_boundary(text, from) || !checks_query_char_boundary(text, to))
    return {};
  const std::string_view piece = text.substr(from, to - from);
  std::string out;
  bool gap = false;
  for (const char c : piece) {
    if (checks_query_blank(c)) {
      gap = true;
      continue;
    }
    // A run of blanks becomes one space, written only when another character follows. Leading and
    // trailing blanks therefore vanish: " a\n  && b " becomes "a && b".
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.push_back(c);
  }
  // One character is given up for the ellipsis, so the result still fits kExcerptChars.
  if (checks_query_chars(out) > kExcerptChars) return fmt::format("{}\u2026", ide::first_chars(out, kExcerptChars - 1));
  return out;
}

// Makes the node for one row of the unit's check table. The caller passes it to add_node, which
// may merge it away; the node counter has gone up by then, so merged nodes also use up the
// kMaxNodes allowance.
CheckNode construct_node(ChecksWalk& walk, world::UnitId unit, std::uint64_t check, ast::SectionRole role,
                         std::uint32_t depth) {
  ++walk.nodes;
  const ast::Ast& ast = *world::unit(walk.world, unit).ast;
  const ast::CheckRow& row = ast.checks[check];
  CheckNode node;
  // Numbers constructs that share both spans by their order in the table: three of them get 0, 1
  // and 2. Without this add_node would fold them into one.
  for (std::uint64_t c = 0; c < check; ++c)
    if (check_span(ast.checks[c]) == check_span(row) && check_end_span(ast.checks[c]) == check_end_span(row))
      ++node.nth;
  node.kind = check_kind_text(row.kind);
  node.group = check_group_text(row.kind);
  if (row.label) {
    node.label = std::string(row.label->view());
  } else if (row.kind == ast::CheckKind::Coverpoint || row.kind == ast::CheckKind::Cross ||
             row.kind == ast::CheckKind::CovergroupEvent) {
    node.label = fmt::format("{} of {}", node.kind, ast.items[check_item(row)].name.view());
  }
  drivers::SiteLocation at = site_location(walk, check_span(row));
  node.uri = std::move(at.uri);
  node.line = at.line;
  node.character = at.character;
  if (row.kind == ast::CheckKind::DefaultClocking || row.kind == ast::CheckKind::DefaultDisable) {
    const bool clocking = row.kind == ast::CheckKind::DefaultClocking;
    const ast::SectionRole own = clocking ? ast::SectionRole::ClockingEvent : ast::SectionRole::DisableIff;
    // For a default clocking or default disable, counts the concurrent rows of the same design
    // element that have no such section of their own. With four concurrent rows, one of which
    // names its own clock, the note says 3. Two items outside any design element both give nullopt
    // and so count as the same element.
    const auto element = design_element_of(ast, check_item(row));
    std::size_t n = 0;
    for (const ast::CheckRow& other : ast.checks) {
      if (other.form != ast::CheckForm::Concurrent) continue;
      if (design_element_of(ast, check_item(other)) != element) continue;
      if (std::any_of(other.sections.begin(), other.sections.end(),
                      [own](const ast::CheckSection& s) { return s.role == own; }))
        continue;
      ++n;
    }
    node.notes.push_back(fmt::format("applies to {} concurrent assertion{} without their own {}", n,
                                     n == 1 ? "" : "s", clocking ? "clock" : "disable iff"));
  }
  if (row.kind == ast::CheckKind::Coverpoint) {
    // A coverpoint can be referenced by name, so its declared item is walked as well and what
    // refers to it becomes the children.
    if (const auto declared = check_declared_item(row)) node.children = checks_walk(walk, unit, *declared, depth + 1);
  }
  node.form = form_text(row.form);
  node.roles.push_back(role_text(role));

  // The widest macro use that covers the construct shows its text instead.
  const Span& start = check_span(row);
  const MacroUseTable& uses = macro_use_table(walk, unit);
  auto after = std::upper_bound(uses.begin(), uses.end(), std::pair(start.file, start.start),
                                [](const std::pair<FileId, std::uint32_t>& p, const Span& s) {
                                  return p < std::pair(s.file, s.start);
                                });
  std::optional<Span> cover;
  // The search goes back from the last use starting at or before the construct and looks at no
  // more than kMacroLookBack entries. For a construct at 100-120, the use 95-125 is met first and
  // then replaced by the wider 80-130. On equal widths the one earlier in the table wins.
  for (std::size_t looked = 0; after != uses.begin() && looked < kMacroLookBack; ++looked) {
    --after;
    if (after->file != start.file || after->end < start.end) continue;
    if (!cover || after->end - after->start >= cover->end - cover->start) cover = *after;
  }
  if (cover) {
    node.detail = source_excerpt(walk.world, cover->file, cover->start, cover->end);
  } else if (check_end_span(row).file == start.file) {
    node.detail = source_excerpt(walk.world, start.file, start.start, check_end_span(row).end);
  }
  node.span = check_span(row);
  node.end_span = check_end_span(row);
  return node;
}

// Finds the users of one declaration and returns them unsorted. An empty result can also mean a
// cycle, the depth limit or a stop, so a caller that needs to tell these apart must test for them
// itself, as checks_query_helper does.
std::vector<CheckNode> checks_walk(ChecksWalk& walk, world::UnitId unit, ast::ItemId item, std::uint32_t depth) {
  ChecksLevel level;
  const resolve::DeclarationKey key = declaration_key(walk.world, unit, item);
  // A declaration already in progress further up would recurse forever. This comes before the
  // depth test so that a plain cycle is not reported as a depth limit.
  if (std::find(walk.path.begin(), walk.path.end(), key) != walk.path.end()) return {};
  if (depth >= kMaxCheckDepth) {
    add_limit(walk, kLimitDepth);
    return {};
  }
  if (stopped(walk)) return {};
  // Matched by the pop at the end. An early return between the two would leave the key behind, and
  // later walks would take this declaration for a cycle.
  walk.path.push_back(key);

  const ReferenceSearch search = find_references(walk.world, unit, item, walk.budget_used, kReferenceBudget);
  // The hits gathered before the search stopped are still used; the reason is only reported.
  if (search.stop) add_limit(walk, *search.stop);

  for (const ReferenceHit& hit : search.hits) {
    // The added limit also makes stopped() true, so no nested walk starts after this. Leaving by
    // break still reaches the pop of the path.
    if (walk.nodes >= kMaxNodes) {
      add_limit(walk, kLimitHits);
      break;
    }
    const ast::Ast& ast = *world::unit(walk.world, hit.unit).ast;
    // The row is used as an index into the references further down, so a bad one must end here.
    if (hit.path >= ast.references.size()) ZPANIC("checks: reference row {} outside its table", hit.path);
    if (const auto entry = checks_query_role_of(walk, hit.unit, hit.path)) {
      const ast::CheckRow& row = ast.checks[entry->check];
      if (row.kind == ast::CheckKind::PropertyDeclaration || row.kind == ast::CheckKind::SequenceDeclaration) {
        // A reference inside a property or sequence declaration counts for whatever uses that
        // declaration, so it goes through the helper path and not through construct_node.
        checks_query_helper(walk, level, hit.unit, check_declared_item(row).value_or(check_item(row)), entry->role,
                            depth);
      } else if (row.kind == ast::CheckKind::ClockingBlock) {
        const auto element = design_element_of(ast, check_item(row));
        // A clocking block gets no node itself. Listed instead are the default clocking rows in
        // the same design element that carry the block's label and have no sections of their own.
        // If none matches, the hit adds nothing.
        for (std::size_t d = 0; d < ast.checks.size(); ++d) {
          const ast::CheckRow& other = ast.checks[d];
          if (other.kind != ast::CheckKind::DefaultClocking || !other.sections.empty()) continue;
          if (other.label != row.label) continue;
          if (design_element_of(ast, check_item(other)) != element) continue;
          add_node(level.nodes, construct_node(walk, hit.unit, d, ast::SectionRole::ClockingEvent, depth));
        }
      } else {
        add_node(level.nodes, construct_node(walk, hit.unit, entry->check, entry->role, depth));
      }
      continue;
    }
    // Outside constructs: the helper that holds the reference, if any.
    bool helped = false;
    ast::ItemId at = ast.references[hit.path].scope;
    // Climbs from the scope of the reference to the innermost property, sequence or let. The climb
    // ends without one at a class, package, compilation unit or design element.
    for (std::size_t step = 0; step <= kMaxAncestors && at < ast.items.size(); ++step) {
      const ast::Item& it = ast.items[at];
      if (it.kind == ast::ItemKind::Property || it.kind == ast::ItemKind::Sequence || it.kind == ast::ItemKind::Let) {
        checks_query_helper(walk, level, hit.unit, at, ast::SectionRole::Body, depth);
        helped = true;
        break;
      }
      if (checks_query_climb_stop(it.kind) || !it.has_parent()) break;
      at = it.parent;
    }
    // A helper takes precedence over a connection, and hits that come from a macro are not tried
    // as connections.
    if (helped || hit.from_macro) continue;
    if (auto node = connection_at(walk, hit, depth)) add_node(level.nodes, std::move(*node));
  }

  const ast::ItemKind kind = world::item(walk.world, unit, item).kind;
  // Runs after the hits and before the pop, so the item still counts as in progress while implicit
  // connections are added.
  if (kind == ast::ItemKind::Variable || kind == ast::ItemKind::Net || kind == ast::ItemKind::Port ||
      kind == ast::ItemKind::Parameter || kind == ast::ItemKind::Localparam)
    add_implicit_connections(walk, unit, item, level.nodes, depth);

  walk.path.pop_back();
  // The explicit move is needed: a member of a local variable is not moved implicitly on return,
  // so the tree would be copied.
  return std::move(level.nodes);
}

// Runs a whole query with fresh caches and limits. The limits and notes are moved out last, once
// the walk is finished with them. For a port the kind names its parent, as in "port of top".
ChecksResult checks_of(const world::World& world, world::UnitId unit, ast::ItemId item) {
  ChecksWalk walk(world);
  ChecksResult out;
  out.hits = checks_walk(walk, unit, item, 0);
  sort_site_tree(out.hits);
  const ast::Item& it = world::item(world, unit, item);
  out.target.name = std::string(it.name.view());
  const ast::Item* parent = it.has_parent() ? &world::item(world, unit, it.parent) : nullptr;
  out.target.kind = it.kind == ast::ItemKind::Port && parent ? "port of " + std::string(parent->name.view())
                                                             : std::string(ast::kind_name(it.kind));
  drivers::SiteLocation where = site_location(walk, it.name_span);
  out.target.uri = std::move(where.uri);
  out.target.line = where.line;
  out.target.character = where.character;
  out.limits = std::move(walk.limits);
  out.notes = std::move(walk.notes);
  return out;
}

// Returns nullopt if the offset holds no reference, or if its declaration is not an item or not of
// an accepted kind. An accepted declaration without users gives a result with empty hits instead.
std::optional<ChecksResult> checks_at(const world::World& world, FileId file, std::uint32_t offset) {
  // Opened before the first lookup and held until checks_of has returned, so one session spans the
  // whole query.
  const resolve::session_guard session(world);
  const auto at = ide::reference_at(world, file, offset);
  if (!at) return std::nullopt;
  const auto declaration = ide::queried_declaration(world, *at);
  if (!declaration) return std::nullopt;
  const world::ItemRef* decl = std::get_if<world::ItemRef>(&*declaration);
  if (!decl) return std::nullopt;
  if (!checks_query_accepted(world::item(world, decl->unit, decl->item).kind)) return std::nullopt;
  return checks_of(world, decl->unit, decl->item);
}

}  // namespace zandrel::checks
