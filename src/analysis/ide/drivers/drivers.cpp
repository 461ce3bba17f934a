/*
 * Finds where a declaration is written or read, and labels each site with a kind, a group, its
 * source line and, where known, the process or subroutine around it. `accesses` resolves the
 * cursor to a declaration, then `drivers_walk` searches its references, classifies each hit and
 * adds sites from clocking items, connections, initialisers and port instances. One `DriversWalk`
 * is passed through all of this and holds the mode, the per-unit and per-file caches, the site
 * count, the limits reached and the stack of declarations being walked. Limits end the work early
 * but keep the sites found so far, so a result has to be read together with its `limits`.
 */
#include "analysis/ide/drivers/drivers.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "base/panic.h"

namespace zandrel::drivers {

namespace {

// The first three groups come from access records or plain reads. `kGroupOther` marks alias and
// clocking sites, which are reported in both modes because they are decided before the mode is
// checked.
constexpr std::string_view kGroupWrites = "writes";
constexpr std::string_view kGroupReads = "reads";
constexpr std::string_view kGroupControl = "control";
constexpr std::string_view kGroupOther = "other";
// Tokens that `enclosing_paren` examines before it gives up at the next
// token that is not a bracket.
constexpr std::size_t kParenScanTokens = 2000;
// Bounds the backward scan of `statement_start`. When it runs out, the scan returns the position
// it has reached, which may lie inside a statement.
constexpr std::size_t kStatementScanTokens = 4001;

// The name of a procedural context; none for "none" and unknown codes.
std::optional<std::string_view> drivers_process_name(ast::ProcessKind kind) {
  switch (kind) {
    case ast::ProcessKind::Always: return "always";
    case ast::ProcessKind::AlwaysFf: return "always_ff";
    case ast::ProcessKind::AlwaysComb: return "always_comb";
    case ast::ProcessKind::AlwaysLatch: return "always_latch";
    case ast::ProcessKind::Initial: return "initial";
    case ast::ProcessKind::Final: return "final";
    case ast::ProcessKind::None: break;
  }
  return std::nullopt;
}

// The group of an access kind's site, and whether the mode makes one.
struct AccessGroup {
  std::string_view group;
  bool made = false;
};

// A compound assignment or an increment both reads and writes its target, so `x += 1` makes a site
// in either mode, grouped by the mode asked for. Release and deassign count as control and every
// remaining kind as a write, and these make a site only in writes mode. With `made` false the
// caller drops the hit.
AccessGroup drivers_access_group(ast::AssignmentKind kind, bool writes) {
  switch (kind) {
    case ast::AssignmentKind::Compound:
    case ast::AssignmentKind::Increment:
      return {writes ? kGroupWrites : kGroupReads, true};
    case ast::AssignmentKind::Release:
    case ast::AssignmentKind::Deassign:
      return {kGroupControl, writes};
    default:
      return {kGroupWrites, writes};
  }
}

// "function" or "task" when the first subroutine or design element around
// `scope` (itself included) is a function or task; none otherwise.
std::optional<std::string_view> drivers_subroutine_of(const Ast& ast, ast::ItemId scope) {
  // Climbs the parent links. The guard allows at most one step more than there are items, so a
  // cycle in the links cannot loop forever, and an out-of-range scope ends the climb with no name.
  for (std::size_t guard = 0; scope != ast::kNoItem && scope < ast.items.size() && guard <= ast.items.size();
       ++guard) {
    const ast::Item& item = ast.items[scope];
    switch (item.kind) {
      case ast::ItemKind::Function: return "function";
      case ast::ItemKind::Task: return "task";
      // Design elements and classes end the climb, so a function that lies further out is not
      // credited with code inside them.
      case ast::ItemKind::Module:
      case ast::ItemKind::Interface:
      case ast::ItemKind::Program:
      case ast::ItemKind::Class:
      case ast::ItemKind::Checker:
      case ast::ItemKind::Primitive:
      case ast::ItemKind::Config:
        return std::nullopt;
      default: break;
    }
    scope = item.parent;
  }
  return std::nullopt;
}

// Maps each target path of a unit to the row of its assignment record, built on first use and kept
// in the walk. If two rows list the same path, the later row wins. The reference returned points
// into an index that the walk owns.
const AccessIndex& drivers_access_index(DriversWalk& walk, world::UnitId unit) {
  auto& slot = walk.access_index[unit];
  if (!slot) {
    auto index = std::make_shared<AccessIndex>();
    const auto& rows = world::unit(walk.world, unit).ast->assignments;
    for (std::uint32_t r = 0; r < rows.size(); ++r)
      for (const ReferenceId path : rows[r].targets) (*index)[path] = r;
    slot = std::move(index);
  }
  return *slot;
}

// Keeps a sorted copy of the unit's process blocks, ordered by file and then by start offset. The
// binary search in `drivers_read_process` depends on exactly this order.
const SortedProcesses& drivers_processes(DriversWalk& walk, world::UnitId unit) {
  auto& slot = walk.processes[unit];
  if (!slot) {
    auto sorted = std::make_shared<SortedProcesses>(world::unit(walk.world, unit).ast->processes);
    std::stable_sort(sorted->begin(), sorted->end(), [](const ast::ProcessBlock& a, const ast::ProcessBlock& b) {
      return std::pair(a.keyword.file, a.keyword.start) < std::pair(b.keyword.file, b.keyword.start);
    });
    slot = std::move(sorted);
  }
  return *slot;
}

// A missing or empty token list is stored as null, so callers need only one test, and a file
// without tokens is not asked for again.
const vfs::TokenList& drivers_tokens(DriversWalk& walk, FileId file) {
  const auto found = walk.tokens.find(file);
  if (found != walk.tokens.end()) return found->second;
  vfs::TokenList list = world::file_tokens(walk.world, file);
  if (list && list->empty()) list = nullptr;
  return walk.tokens.emplace(file, std::move(list)).first->second;
}

// The process of a read: the last block that starts at or before the hit,
// when it holds the hit; else the subroutine rule on the hit's scope.
std::optional<std::string_view> drivers_read_process(DriversWalk& walk, const checks::ReferenceHit& hit,
                                                     ast::ItemId scope) {
  const Ast& ast = *world::unit(walk.world, hit.unit).ast;
  const SortedProcesses& blocks = drivers_processes(walk, hit.unit);
  const auto after = std::upper_bound(blocks.begin(), blocks.end(), std::pair(hit.span.file, hit.span.start),
                                      [](const std::pair<FileId, std::uint32_t>& at, const ast::ProcessBlock& b) {
                                        return at < std::pair(b.keyword.file, b.keyword.start);
                                      });
  // The search finds the first block that starts after the hit, and the one before it is the
  // candidate. With blocks starting at 10 and 50, a hit at 60 tests only the block at 50. If that
  // block ends at 55, the subroutine rule decides and the block at 10 is not tried.
  if (after != blocks.begin()) {
    const ast::ProcessBlock& block = *std::prev(after);
    if (block.keyword.file == hit.span.file && block.last.file == hit.span.file && block.last.end >= hit.span.end) {
      if (block.kind != ast::ProcessKind::None) return drivers_process_name(block.kind);
      return drivers_subroutine_of(ast, scope);
    }
  }
  return drivers_subroutine_of(ast, scope);
}

// Counts characters of UTF-8 text (continuation bytes do not start one).
std::size_t drivers_utf8_chars(std::string_view text) {
  std::size_t n = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

bool drivers_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Returns the trimmed source line that holds the start of the span, or an empty string when the
// file has no text. For the text "a;", a newline and "  b = 1;" with the span at offset 5, the
// previous newline is at 2, the line begins at 3 and trimming gives "b = 1;".
std::string drivers_detail(const world::World& world, const Span& span) {
  const world::SharedSourceFile source = world::source_file(world, span.file);
  if (!source || !source->text) return {};
  const std::string_view text = *source->text;
  // The clamp keeps an offset beyond the text in range. The search for the previous newline starts
  // at `at - 1`, so a span that starts on a newline gets the line which that newline ends. Offset
  // 0 is handled apart because the subtraction would wrap.
  const std::size_t at = std::min<std::size_t>(span.start, text.size());
  const std::size_t last_feed = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
  std::size_t begin = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) end = text.size();
  while (begin < end && drivers_blank(text[begin])) ++begin;
  while (end > begin && drivers_blank(text[end - 1])) --end;
  const std::string_view line = text.substr(begin, end - begin);
  if (drivers_utf8_chars(line) <= kDetailChars) return std::string(line);
  // Keep the first 139 characters: cut before the 140th character's lead byte.
  std::size_t chars = 0;
  std::size_t cut = 0;
  // Stops only at a lead byte, so a multi-byte character is never split. The ellipsis then takes
  // the place of the last allowed character, and the result has exactly `kDetailChars` characters.
  for (; cut < line.size(); ++cut) {
    if ((static_cast<unsigned char>(line[cut]) & 0xC0) != 0x80) {
      if (chars == kDetailChars - 1) break;
      ++chars;
    }
  }
  return std::string(line.substr(0, cut)) + "\u2026";
}

bool drivers_is_punct(const lexer::Token& t, std::string_view text) {
  return t.kind == lexer::TokenKind::Punct && t.view() == text;
}

// Every access record of the declaration's unit that initialises it.
void drivers_initializer_sites(DriversWalk& walk, world::UnitId unit, ast::ItemId item, const std::string& context,
                               std::vector<AccessSite>& out) {
  // An initialiser only writes, so reads mode gets nothing from this pass.
  if (!walk.writes) return;
  const Ast& ast = *world::unit(walk.world, unit).ast;
  const Span name = checked_at(ast.items, item).name_span;
  for (const ast::AssignmentRow& row : ast.assignments) {
    if (row.declared != item) continue;
    // The site is placed at the declaration's name, not at the initialising expression.
    AccessSite site = push_site(walk, ast::assignment_kind_name(row.kind), kGroupWrites, name, context);
    site.process = drivers_process_name(row.process);
    out.push_back(std::move(site));
  }
}

bool drivers_is_clocking_item(const world::World& world, const world::ItemRef& ref) {
  const ast::Item& item = world::item(world, ref.unit, ref.item);
  return item.kind == ast::ItemKind::Variable && item.has_parent() &&
         world::item(world, ref.unit, item.parent).kind == ast::ItemKind::ClockingBlock;
}

// The clocking items that name the declaration (`output req;` for `req`).
// A drive or a sample through one (`vif.cb.req <= 1`) is a write or a read of
// the declaration. None when the declaration is itself a clocking item: its
// walk answers for the uses of that item alone.
std::vector<world::ItemRef> drivers_clocking_items(const world::World& world, world::UnitId unit,
                                                   ast::ItemId item) {
  std::vector<world::ItemRef> out;
  if (drivers_is_clocking_item(world, {unit, item})) return out;
  for (const world::ItemRef& tied : nav::tied_declarations(world, unit, item))
    if (drivers_is_clocking_item(world, tied)) out.push_back(tied);
  return out;
}

// Holds the arguments of one `drivers_classify` call. The hit and the context are references and
// the name spans are a view, so an instance must not outlive the caller's data.
struct ClassifyInput {
  const checks::ReferenceHit& hit;
  world::UnitId unit = 0;
  ast::ItemId item = 0;
  const std::string& context;
  std::optional<world::ItemRef> entered_through;
  std::optional<world::ItemRef> came_up_from;
  bool class_typed = false;
  std::uint32_t depth = 0;
  // The name spans of the clocking items that name the declaration.
  std::span<const Span> clocking_names = {};
};

// The site a reference makes in this mode, if any.
std::optional<AccessSite> drivers_classify(DriversWalk& walk, const ClassifyInput& in) {
  const checks::ReferenceHit& h = in.hit;
  const Ast& ast = *world::unit(walk.world, h.unit).ast;
  const ast::ReferencePath& row = checked_at(ast.references, h.path);

  // When the walk entered through one instance, a path that starts at a different instance names
  // another copy of the declaration. Having entered through `u1`, a hit in `u2.req` is dropped
  // while `u1.req` stays. A first segment that does not resolve, or is not an instance, also
  // stays.
  if (h.segment != 0 && in.entered_through) {
    const resolve::OptRef first = resolve::resolve_path(walk.world, h.unit, row, 0);
    if (first && world::item(walk.world, first->unit, first->item).kind == ast::ItemKind::Instance &&
        checks::declaration_key(walk.world, first->unit, first->item) !=
            checks::declaration_key(walk.world, in.entered_through->unit, in.entered_through->item))
      return std::nullopt;
  }

  const AccessIndex& index = drivers_access_index(walk, h.unit);
  const auto record = index.find(h.path);
  const bool last_segment = h.segment + 1u == row.segments.size();
  // For a class-typed declaration only the last segment counts as the target: `obj.count = 1`
  // writes `count` and merely uses the handle `obj`. For other types, as with a struct `s` in `s.f
  // = 1`, writing a part counts as writing the whole.
  if (record != index.end() && (!in.class_typed || last_segment)) {
    const ast::AssignmentRow& access = checked_at(ast.assignments, record->second);
    const AccessGroup group = drivers_access_group(access.kind, walk.writes);
    // Returning here, instead of falling through, keeps the target of a plain assignment from
    // being reported as a read by the last rule.
    if (!group.made) return std::nullopt;
    AccessSite site = push_site(walk, ast::assignment_kind_name(access.kind), group.group, h.span, in.context);
    // The process stored in the record is preferred. Without one, the scope of the path may still
    // lie in a function or task.
    site.process = access.process != ast::ProcessKind::None ? drivers_process_name(access.process)
                                                            : drivers_subroutine_of(ast, row.scope);
    return site;
  }

  // Hits from macros are settled without looking at the file's tokens, so none of the token rules
  // below apply. They count as reads with no process, and make no site in writes mode.
  if (h.from_macro) {
    if (walk.writes) return std::nullopt;
    return push_site(walk, "read", kGroupReads, h.span, in.context);
  }
  const vfs::TokenList& list = drivers_tokens(walk, h.span.file);
  if (!list) return std::nullopt;
  const std::vector<lexer::Token>& tokens = *list;
  // Finds the first token that starts at or after the hit. The binary search needs the tokens in
  // order of their start offsets. Both backward scans below begin just before this index.
  const std::size_t t = static_cast<std::size_t>(
      std::partition_point(tokens.begin(), tokens.end(),
                           [&](const lexer::Token& token) { return token.span.start < h.span.start; }) -
      tokens.begin());
  // An enclosing parenthesis may belong to a gate or an argument list, which can turn a bare name
  // into a write or a read. The answer is a site, a skip that drops the hit, or neither, in which
  // case the statement rules below decide.
  if (const auto paren = enclosing_paren(tokens, t)) {
    GateAnswer answer =
        gates_and_arguments(walk, tokens, *paren, t, h, in.unit, in.item, in.context, in.came_up_from, in.depth);
    if (answer.kind == GateAnswer::Kind::Site) return std::move(answer.site);
    if (answer.kind == GateAnswer::Kind::Skip) return std::nullopt;
  }
  const std::size_t first = statement_start(tokens, t);
  // `statement_start` can return the size of the list, so the bound is checked before the token is
  // read.
  if (first < tokens.size() && tokens[first].is(lexer::TokenKind::Keyword, "alias"))
    return push_site(walk, "alias", kGroupOther, h.span, in.context);
  // A clocking item's own name is looked up from the scope around its block.
  if ((row.scope < ast.items.size() && ast.items[row.scope].kind == ast::ItemKind::ClockingBlock) ||
      std::find(in.clocking_names.begin(), in.clocking_names.end(), h.span) != in.clocking_names.end())
    return push_site(walk, "clocking", kGroupOther, h.span, in.context);
  if (walk.writes) return std::nullopt;
  AccessSite site = push_site(walk, "read", kGroupReads, h.span, in.context);
  site.process = drivers_read_process(walk, h, row.scope);
  return site;
}

// Other kinds of declaration make `accesses` return no result at all, which is different from a
// result with an empty site list.
bool drivers_supported_kind(ast::ItemKind kind) {
  return kind == ast::ItemKind::Variable || kind == ast::ItemKind::Net || kind == ast::ItemKind::Port ||
         kind == ast::ItemKind::Field || kind == ast::ItemKind::Argument;
}

}  // namespace

// Keeps each reason once, in the order first reached. `should_stop` searches this same list, so
// adding certain reasons also ends the walk.
void add_limit(DriversWalk& walk, std::string_view reason) {
  if (std::find(walk.limits.begin(), walk.limits.end(), reason) == walk.limits.end())
    walk.limits.push_back(reason);
}

// Notes beyond `kMaxNotes` are dropped without a limit being recorded, and repeated notes are
// stored once.
void push_note(DriversWalk& walk, std::string note) {
  if (walk.notes.size() >= kMaxNotes) return;
  if (std::find(walk.notes.begin(), walk.notes.end(), note) == walk.notes.end())
    walk.notes.push_back(std::move(note));
}

// Also polls for cancellation and records it, so calling this changes the walk. Only the three
// reasons below end the work. Any other, such as the depth limit, is reported but lets the
// remaining branches go on.
bool should_stop(DriversWalk& walk) {
  if (walk.world.cancel && walk.world.cancel->load(std::memory_order_relaxed)) add_limit(walk, kLimitCancelled);
  return std::any_of(walk.limits.begin(), walk.limits.end(), [](std::string_view reason) {
    return reason == kLimitSites || reason == kLimitCancelled || reason == kLimitCandidates;
  });
}

// A span that cannot be turned into a range gives a default location, and the site is still made.
SiteLocation site_location(const DriversWalk& walk, const Span& span) {
  const auto range = ide::span_range(walk.world, span);
  if (!range) return {};
  return {ide::file_url(world::store_path(walk.world, span.file)), range->start.line, range->start.character};
}

// Builds a site with everything except the process, which callers fill in when they know it. Each
// call counts towards the total for the whole walk, so call it only for a site that will be
// reported.
AccessSite push_site(DriversWalk& walk, std::string_view kind, std::string_view group, const Span& span,
                     const std::string& context) {
  // The site that reaches `kMaxSites` is still returned. The limit takes effect at the next
  // `should_stop`.
  if (++walk.sites_made >= kMaxSites) add_limit(walk, kLimitSites);
  AccessSite site;
  site.kind = kind;
  site.group = group;
  site.label = std::string(kind);
  site.detail = drivers_detail(walk.world, span);
  site.context = context;
  SiteLocation at = site_location(walk, span);
  site.uri = std::move(at.uri);
  site.line = at.line;
  site.character = at.character;
  return site;
}

// Walks backwards from `t`, counting closed brackets so that finished pairs are skipped. In
// `f(a[1], b)` a scan from `b` passes the pair around `1` and returns the index of `(`. A scan
// from `1` meets an unmatched `[` first and returns none, since an index expression is not itself
// an argument.
std::optional<std::size_t> enclosing_paren(const std::vector<lexer::Token>& tokens, std::size_t t) {
  std::size_t count = 0;
  std::size_t examined = 0;
  for (std::size_t i = std::min(t, tokens.size()); i-- > 0;) {
    const lexer::Token& token = tokens[i];
    const bool punct = token.kind == lexer::TokenKind::Punct;
    const std::string_view text = token.view();
    const bool closing = punct && (text == ")" || text == "]" || text == "}");
    const bool opening = punct && (text == "(" || text == "[" || text == "{" || text == "'{");
    if (++examined > kParenScanTokens && !closing && !opening) return std::nullopt;
    // A semicolon ends the scan even inside skipped brackets, so in a `for` header only the part
    // before the first semicolon finds the parenthesis.
    if (punct && text == ";") return std::nullopt;
    if (closing) {
      ++count;
    } else if (opening) {
      // An unmatched brace matches none of these branches, so the scan goes on outwards and a name
      // inside the concatenation in `f({a, b})` still finds the parenthesis of `f`.
      if (count > 0) {
        --count;
      } else if (text == "(") {
        return i;
      } else if (text == "[") {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

// Returns the index just after the nearest earlier semicolon, `begin`, `end` or other end keyword,
// or 0 at the start of the file. For the tokens of `x = 1; alias a = b;` a scan from `b` at index
// 7 stops at the semicolon at 3 and returns 4, the `alias` keyword.
std::size_t statement_start(const std::vector<lexer::Token>& tokens, std::size_t t) {
  std::size_t i = std::min(t, tokens.size());
  for (std::size_t scanned = 0; i > 0 && scanned < kStatementScanTokens; ++scanned) {
    const lexer::Token& token = tokens[i - 1];
    if (drivers_is_punct(token, ";")) return i;
    if (token.kind == lexer::TokenKind::Keyword &&
        (token.view() == "begin" || token.view() == "end" || lexer::is_end_keyword(token.view())))
      return i;
    --i;
  }
  return i;
}

std::vector<AccessSite> drivers_walk(DriversWalk& walk, world::UnitId unit, ast::ItemId item,
                                     const std::string& context, std::optional<world::ItemRef> entered_through,
                                     std::optional<world::ItemRef> came_up_from, std::uint32_t depth) {
  std::vector<AccessSite> sites;
  const resolve::DeclarationKey key = checks::declaration_key(walk.world, unit, item);
  // `walk.path` holds only the walks in progress, so this breaks cycles without stopping another
  // branch from visiting the same declaration later. The context is compared too, because one
  // declaration can be reached in different contexts.
  for (const WalkEntry& entry : walk.path)
    if (entry.key == key && entry.context == context) return sites;
  if (should_stop(walk)) return sites;
  if (depth >= kMaxDepth) {
    add_limit(walk, kLimitDepth);
    return sites;
  }
  // Every early return comes before this push. A return added between here and the pop at the end
  // would leave a stale entry that hides later walks of this declaration.
  walk.path.push_back(WalkEntry{key, context});

  const checks::ReferenceSearch search =
      checks::find_references(walk.world, unit, item, walk.budget, checks::kReferenceBudget);
  // A search that stops early still yields the hits it found. They are classified below unless the
  // reason is one that `should_stop` obeys.
  if (search.stop) add_limit(walk, *search.stop);

  // Found once for the declaration because the answer is the same for all of its own hits.
  const resolve::OptRef member_scope = resolve::member_scope_of(walk.world, unit, item);
  const bool class_typed =
      member_scope && resolve::is_class_kind(world::item(walk.world, member_scope->unit, member_scope->item).kind);

  const std::vector<world::ItemRef> clocking = drivers_clocking_items(walk.world, unit, item);
  // Lets the classifier recognise hits that are the clocking item's own name, as in `output req;`,
  // which would otherwise look like plain reads.
  std::vector<Span> clocking_names;
  for (const world::ItemRef& c : clocking) clocking_names.push_back(world::item(walk.world, c.unit, c.item).name_span);

  for (const checks::ReferenceHit& hit : search.hits) {
    if (should_stop(walk)) break;
    if (auto site = drivers_classify(walk, ClassifyInput{hit, unit, item, context, entered_through, came_up_from,
                                                         class_typed, depth, clocking_names}))
      sites.push_back(std::move(*site));
  }

  // The uses of the clocking items that name the declaration, classified as
  // uses of the declaration itself.
  for (const world::ItemRef& c : clocking) {
    if (should_stop(walk)) break;
    const checks::ReferenceSearch through =
        checks::find_references(walk.world, c.unit, c.item, walk.budget, checks::kReferenceBudget);
    if (through.stop) add_limit(walk, *through.stop);
    for (const checks::ReferenceHit& hit : through.hits) {
      if (should_stop(walk)) break;
      // Here the clocking item takes the place of the declaration as the item being classified,
      // while the context and the route of entry stay those of the declaration. The name spans are
      // left empty and the class rule is off.
      if (auto site = drivers_classify(
              walk, ClassifyInput{hit, c.unit, c.item, context, entered_through, came_up_from, false, depth}))
        sites.push_back(std::move(*site));
    }
  }

  // These passes append to the same list, so sites come out grouped by pass and not in source
  // order.
  scope_connection_sites(walk, unit, item, context, entered_through, came_up_from, depth, sites);
  drivers_initializer_sites(walk, unit, item, context, sites);
  port_instance_sites(walk, unit, item, context, entered_through, depth, sites);

  walk.path.pop_back();
  return sites;
}

std::optional<Accesses> accesses(const world::World& world, FileId file, std::uint32_t offset, bool writes) {
  // The guard comes before the first lookup and lives until the function returns, so all the work
  // below runs inside one session.
  const resolve::session_guard session(world);
  const auto at = ide::reference_at(world, file, offset);
  if (!at) return std::nullopt;
  const auto declaration = ide::queried_declaration(world, *at);
  if (!declaration) return std::nullopt;
  const world::ItemRef* decl = std::get_if<world::ItemRef>(&*declaration);
  // A queried declaration can be something other than an item, and then there is nothing to walk.
  if (!decl) return std::nullopt;
  const ast::Item& item = world::item(world, decl->unit, decl->item);
  if (!drivers_supported_kind(item.kind)) return std::nullopt;

  DriversWalk walk(world, writes);
  Accesses out;
  // The outermost walk has an empty context, no instance behind it and depth 0.
  out.sites = drivers_walk(walk, decl->unit, decl->item, std::string(), std::nullopt, std::nullopt, 0);

  out.target.name = std::string(item.name.view());
  const ast::Item* parent = item.has_parent() ? &world::item(world, decl->unit, item.parent) : nullptr;
  // A port is described by its owner, for example "port of fifo" when its parent is named `fifo`.
  // Other kinds, and a port without a parent, use the plain kind name.
  out.target.kind = item.kind == ast::ItemKind::Port && parent ? "port of " + std::string(parent->name.view())
                                                               : std::string(ast::kind_name(item.kind));
  SiteLocation where = site_location(walk, item.name_span);
  out.target.uri = std::move(where.uri);
  out.target.line = where.line;
  out.target.character = where.character;

  // Covers fields of any kind and also variables declared directly in a class. The note has to be
  // added before the notes are moved into the result.
  if (item.kind == ast::ItemKind::Field || (parent && parent->kind == ast::ItemKind::Class))
    push_note(walk, std::string(kClassFieldNote));

  out.mode = writes ? "writes" : "reads";
  // Moved only after the walk and the note are done, since both add to these lists. The walk must
  // not be used after this.
  out.limits = std::move(walk.limits);
  out.notes = std::move(walk.notes);
  return out;
}

}  // namespace zandrel::drivers
