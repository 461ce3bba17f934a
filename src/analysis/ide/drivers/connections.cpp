// The connections of the accesses query: what a reference inside parentheses
// makes of a signal (gate terminal, subroutine or system task argument, port
// connection of an instance), and the connections that reach a declaration
// without naming it there (".*" instances, bind directives, and the instances
// of a port's module one level up).
#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <utility>

#include "analysis/ide/brackets.h"
#include "analysis/ide/drivers/drivers.h"
#include "analysis/ide/views/views.h"

namespace zandrel::drivers {

namespace {

// Bounds how many named-connection parentheses gates_and_arguments climbs out of. When it runs
// out, the parenthesis reached so far is used as it stands.
constexpr std::size_t kConnClimbs = 64;
// An instance name may be followed by up to this many bracket groups. With more, the token reached
// is still a "]", which is no identifier, so the instance step does not apply.
constexpr std::size_t kConnBracketGroups = 16;
// One budget for the whole walk: follow_connection going down and port_instance_sites going up
// both add to walk.connections_followed. Connection 500 is still handled; number 501 records
// kLimitConnections instead.
constexpr std::uint64_t kConnMaxFollowed = 500;
// Counts distinct instances of one port's module that pass the filter, so a module with exactly 50
// raises no limit and the 51st does.
constexpr std::size_t kConnMaxInstances = 50;
// The cancel flag is polled at entries 256, 512 and so on, which keeps the atomic load out of the
// other iterations.
constexpr std::size_t kConnBindCancelEvery = 256;
constexpr std::size_t kConnIndexStopEvery = 1024;
// Bounds the climbs along parent links, so a chain that loops back on itself still ends.
constexpr std::size_t kConnMaxAncestors = 1000;

bool conn_punct(const lexer::Token& t, std::string_view text) {
  return t.kind == lexer::TokenKind::Punct && t.view() == text;
}
bool conn_ident(const lexer::Token& t) { return t.kind == lexer::TokenKind::Ident; }

// Switch stands for a terminal that can carry the signal both ways, so it belongs neither to the
// writes nor to the reads and is listed under both modes.
enum class ConnRole : std::uint8_t { Output, Input, Switch };

// The role of terminal `j` of `n` of the gate or switch named `keyword`;
// none when the keyword names no gate.
std::optional<ConnRole> conn_gate_role(std::string_view keyword, std::size_t j, std::size_t n) {
  static constexpr std::array<std::string_view, 16> kFirstOut = {
      "and", "nand", "or", "nor", "xor", "xnor", "bufif0", "bufif1",
      "notif0", "notif1", "nmos", "pmos", "cmos", "rnmos", "rpmos", "rcmos"};
  static constexpr std::array<std::string_view, 6> kSwitches = {"tran", "rtran", "tranif0",
                                                                "tranif1", "rtranif0", "rtranif1"};
  const auto in = [&](const auto& table) { return std::find(table.begin(), table.end(), keyword) != table.end(); };
  if (in(kFirstOut)) return j == 0 ? ConnRole::Output : ConnRole::Input;
  // These gates put their single input last and may have several outputs before it. For buf (o1,
  // o2, in), n is 3: j = 0 and 1 are outputs because j + 1 < 3, and j = 2 is the input.
  if (keyword == "buf" || keyword == "not") return j + 1 < n ? ConnRole::Output : ConnRole::Input;
  // The first two terminals are the two ends of the switch and a third one is its control. In
  // tranif1 (a, b, en), a and b get Switch and en gets Input.
  if (in(kSwitches)) return j < 2 ? ConnRole::Switch : ConnRole::Input;
  if (keyword == "pullup" || keyword == "pulldown") return ConnRole::Output;
  return std::nullopt;
}

// A direction without a name is shown as "input", which agrees with conn_direction_passes, where
// whatever is not Output, Inout or Ref counts as an input.
std::string_view conn_direction_name(ast::Direction direction) {
  const std::string_view name = ast::direction_name(direction);
  return name.empty() ? std::string_view("input") : name;
}

// Whether a port of this direction passes the mode's filter.
bool conn_direction_passes(ast::Direction direction, bool writes) {
  // Seen from the signal outside, an output port drives it and an input port reads it, while inout
  // and ref do both and so pass in either mode. port_instance_sites looks from the inside and
  // needs the opposite test.
  if (direction == ast::Direction::Inout || direction == ast::Direction::Ref) return true;
  if (direction == ast::Direction::Output) return writes;
  return !writes;
}

// The index of the ")" closing the "(" at `open`, or `limit` when none does
// before it.
std::size_t conn_matching_close(const std::vector<lexer::Token>& tokens, std::size_t open, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = open; i < limit && i < tokens.size(); ++i) {
    const lexer::Token& tok = tokens[i];
    if (tok.kind != lexer::TokenKind::Punct) continue;
    const std::string_view text = tok.view();
    // The opener at `open` itself raises depth to 1. In "( a [ 1 ] )" the "[" makes it 2, the "]"
    // brings it back to 1, and the ")" at index 5 is then returned. Kinds of bracket are not
    // matched against each other, only counted. The token "'{" has to be listed since its "}" is
    // counted as a closer.
    if (text == "(" || text == "[" || text == "{" || text == "'{") ++depth;
    if (text == ")" || text == "]" || text == "}") {
      if (depth <= 1) return i;
      --depth;
    }
  }
  return std::min(limit, tokens.size());
}

// Token lists are kept per file for the length of the walk. A missing list is stored as null too,
// so the file is not asked for again, and an empty list is turned into null so that callers need
// only test the pointer.
const vfs::TokenList& conn_tokens(DriversWalk& walk, FileId file) {
  const auto found = walk.tokens.find(file);
  if (found != walk.tokens.end()) return found->second;
  vfs::TokenList list = world::file_tokens(walk.world, file);
  if (list && list->empty()) list = nullptr;
  return walk.tokens.emplace(file, std::move(list)).first->second;
}

const std::optional<instances::ConnectionList>& conn_list_at(DriversWalk& walk,
                                                             const std::vector<lexer::Token>& tokens,
                                                             FileId file, std::size_t paren) {
  // The key holds a token index, so `tokens` must be the complete list of `file`; an index into a
  // slice would collide with another list. A failed parse is cached as an empty optional and is
  // not repeated.
  const auto key = std::pair(file, paren);
  auto found = walk.connection_lists.find(key);
  if (found == walk.connection_lists.end())
    found = walk.connection_lists.emplace(key, instances::parse_connections(tokens, paren)).first;
  return found->second;
}

bool conn_is_design_element(const world::World& world, const resolve::OptRef& ref) {
  return ref && resolve::is_design_element_kind(world::item(world, ref->unit, ref->item).kind);
}

// The nearest design element among the item's ancestors.
std::optional<ast::ItemId> conn_design_element_of(const Ast& ast, ast::ItemId item) {
  // The climb starts at the parent, so an item that is itself a design element yields the one
  // enclosing it, or none at the top level.
  ast::ItemId at = item < ast.items.size() ? ast.items[item].parent : ast::kNoItem;
  for (std::size_t n = 0; at != ast::kNoItem && at < ast.items.size() && n < kConnMaxAncestors; ++n) {
    if (resolve::is_design_element_kind(ast.items[at].kind)) return at;
    at = ast.items[at].parent;
  }
  return std::nullopt;
}

bool conn_is_bind(const ast::Item& item) { return (item.flags & ast::ItemFlags::kBindInstance) != 0; }

// The site of an argument passed to a subroutine or system task.
GateAnswer conn_argument_site(DriversWalk& walk, const checks::ReferenceHit& hit, world::UnitId unit,
                              ast::ItemId item, bool written, bool read, std::string_view callee,
                              const std::string& context) {
  const resolve::OptRef scope = resolve::member_scope_of(walk.world, unit, item);
  const bool class_typed = scope && resolve::is_class_kind(world::item(walk.world, scope->unit, scope->item).kind);
  // With a path such as h.data, where h is a class handle, the call may change the member but not
  // the handle. A hit that is not the last segment therefore counts as a read of the handle,
  // whatever the argument's direction. With h alone as the argument, the direction decides as
  // usual.
  if (class_typed) {
    const ast::ReferencePath& row = checked_at(world::unit(walk.world, hit.unit).ast->references, hit.path);
    if (hit.segment + 1u != row.segments.size()) {
      if (walk.writes) return {GateAnswer::Kind::Skip, std::nullopt};
      written = false;
      read = true;
    }
  }
  // An inout or ref argument arrives with both flags set and gets a site in either mode. One that
  // does not match the mode is answered with Skip, meaning it was recognised and has nothing to
  // show.
  if (walk.writes ? !written : !read) return {GateAnswer::Kind::Skip, std::nullopt};
  AccessSite site = push_site(walk, "argument", walk.writes ? "writes" : "reads", hit.span, context);
  site.label = "argument of " + std::string(callee);
  return {GateAnswer::Kind::Site, std::move(site)};
}

// Step of `gates_and_arguments` for a call of a function or task named by the
// token before the "(": none when the token names no subroutine.
std::optional<GateAnswer> conn_subroutine(DriversWalk& walk, const std::vector<lexer::Token>& tokens,
                                          std::size_t paren, const instances::ConnectionItem& slot, std::size_t j,
                                          const checks::ReferenceHit& hit, world::UnitId unit, ast::ItemId item,
                                          const std::string& context) {
  // The caller has already checked that this token is an identifier, which also guarantees that
  // paren is at least 1.
  const lexer::Token& name = tokens[paren - 1];
  const world::Unit& u = world::unit(walk.world, hit.unit);
  if (!u.file_index) return std::nullopt;
  const auto file = u.file_index->find(name.span.file);
  if (file == u.file_index->end()) return std::nullopt;
  const std::vector<world::RefSite>& sites = file->second.sites;
  // The binary search relies on the sites of a file being sorted by start offset. Several sites
  // may share one start, so the loop after it goes on to the one that also ends where the name
  // token ends.
  auto at = std::lower_bound(sites.begin(), sites.end(), name.span.start,
                             [](const world::RefSite& s, std::uint32_t start) { return s.start < start; });
  for (; at != sites.end() && at->start == name.span.start; ++at)
    if (at->end() == name.span.end) break;
  // When no site with this start had the right end, the loop has moved on to a later start or to
  // the end of the vector, and both cases are caught here.
  if (at == sites.end() || at->start != name.span.start) return std::nullopt;
  const resolve::OptRef callee = resolve::resolve_ref_by_index(walk.world, hit.unit, at->reference, at->segment());
  if (!callee) return std::nullopt;
  const ast::Item& sub = world::item(walk.world, callee->unit, callee->item);
  if (sub.kind != ast::ItemKind::Function && sub.kind != ast::ItemKind::Task) return std::nullopt;
  const Ast& ast = *world::unit(walk.world, callee->unit).ast;
  const ast::Item* argument = nullptr;
  // Counts Argument children only, so other children of the subroutine do not shift the positions.
  // For a positional call, slot j = 1 picks the second Argument even when other items are declared
  // between the two.
  std::size_t position = 0;
  for (const ast::ItemId child : sub.children) {
    const ast::Item& a = checked_at(ast.items, child);
    if (a.kind != ast::ItemKind::Argument) continue;
    const bool named =
        slot.kind == instances::ConnectionKind::Named || slot.kind == instances::ConnectionKind::NamedBare;
    if (named ? a.name.view() == slot.name.view() : position == j) {
      argument = &a;
      break;
    }
    ++position;
  }
  // An argument that cannot be matched, for instance because the call passes too many, leaves
  // `argument` null and is treated as read and not written. Output is written only, inout and ref
  // are both, and the remaining directions are read only.
  const ast::Direction d = argument ? argument->direction : ast::Direction::None;
  const bool written =
      argument && (d == ast::Direction::Output || d == ast::Direction::Inout || d == ast::Direction::Ref);
  const bool read = !argument || d != ast::Direction::Output;
  return conn_argument_site(walk, hit, unit, item, written, read, name.view(), context);
}

// The expression range [lo, hi) of a bind slot that may hold the signal and
// the port name it connects, for the bind rule.
struct ConnBindSlot {
  std::string port;
  std::size_t lo = 0;
  std::size_t hi = 0;
  bool wildcard = false;
};

}  // namespace

// Positions count from 0. In $sscanf(str, fmt, a, b), str and fmt are inputs and everything from
// position 2 on is written; in $readmemh(file, mem) only position 1 is. A task that is not named
// here writes nothing, so its arguments are reported as reads.
bool system_task_writes(std::string_view name, std::size_t position) {
  if (name == "$sscanf" || name == "$fscanf") return position >= 2;
  if (name == "$readmemh" || name == "$readmemb" || name == "$value$plusargs") return position == 1;
  static constexpr std::array<std::string_view, 8> kFirst = {"$cast",     "$fgets",    "$fread",    "$swrite",
                                                             "$swriteb",  "$swriteh",  "$swriteo",  "$sformat"};
  return position == 0 && std::find(kFirst.begin(), kFirst.end(), name) != kFirst.end();
}

// Accepts a name followed by nothing but bracket groups, so a, a[3] and a[i][j] pass, while a.b, a
// + b and {a, b} do not. What stands inside the brackets is not looked at. Only such an expression
// maps directly to one signal, which is what makes a connection worth following.
bool is_plain_select(std::span<const lexer::Token> e) {
  if (e.empty() || !conn_ident(e[0])) return false;
  std::size_t depth = 0;
  for (std::size_t i = 1; i < e.size(); ++i) {
    if (conn_punct(e[i], "[")) {
      ++depth;
    } else if (conn_punct(e[i], "]")) {
      if (depth == 0) return false;
      --depth;
    } else if (depth == 0) {
      return false;
    }
  }
  return depth == 0;
}

// `r` is the reference's index within `e`, not within the file. For top.u.sig[3] with the
// reference at sig, r is 4: the even tokens must be identifiers, the odd ones dots, and the rest
// from index 4 on a plain select. A name used as an index, such as i in a[i], also passes here
// through the first test; instance_port sorts it out afterwards by counting brackets.
bool is_plain_connection(std::span<const lexer::Token> e, std::size_t r) {
  if (is_plain_select(e)) return true;
  if (e.empty() || r >= e.size() || !conn_ident(e[0])) return false;
  // A dotted name ending at the reference.
  for (std::size_t i = 0; i <= r; ++i) {
    const bool want_ident = i % 2 == 0;
    if (want_ident ? !conn_ident(e[i]) : !conn_punct(e[i], ".")) return false;
  }
  // An odd r would put the reference on a dot, so it cannot be the end of a dotted name.
  if (r % 2 != 0) return false;
  return is_plain_select(std::span<const lexer::Token>(e.begin() + static_cast<std::ptrdiff_t>(r), e.end()));
}

// Builds the instance's path inside its module from the generate blocks around it. The climb
// collects them innermost first, so they are written out in reverse: u in block g2 inside g1
// becomes "g1.g2.u". Other ancestors, the module among them, add nothing.
std::string instance_text(const world::World& world, world::ItemRef instance) {
  const Ast& ast = *world::unit(world, instance.unit).ast;
  std::vector<std::string_view> names;
  const ast::Item& own = checked_at(ast.items, instance.item);
  ast::ItemId at = own.parent;
  for (std::size_t n = 0; at != ast::kNoItem && at < ast.items.size() && n < kConnMaxAncestors; ++n) {
    if (ast.items[at].kind == ast::ItemKind::GenerateBlock) names.push_back(ast.items[at].name.view());
    at = ast.items[at].parent;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += *it;
    out += '.';
  }
  out += own.name.view();
  return out;
}

// The first call for a unit indexes its Instance items by the file and start of their name, so
// later lookups need no scan over the items. The end offset is compared after the lookup because
// it is not part of the key.
std::optional<ast::ItemId> instance_named_at(DriversWalk& walk, world::UnitId unit, const Span& name) {
  auto& slot = walk.instance_names[unit];
  if (!slot) {
    auto names = std::make_shared<InstanceNames>();
    const Ast& ast = *world::unit(walk.world, unit).ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i)
      if (ast.items[i].kind == ast::ItemKind::Instance)
        names->emplace(std::pair(ast.items[i].name_span.file, ast.items[i].name_span.start), i);
    slot = std::move(names);
  }
  const auto found = slot->find(std::pair(name.file, name.start));
  if (found == slot->end()) return std::nullopt;
  const Span& own = world::item(walk.world, unit, found->second).name_span;
  if (own.end != name.end) return std::nullopt;
  return found->second;
}

// Used when the reference clearly sits on an instance but the port cannot be determined. The site
// is still listed, with the reason in a note, so the connection does not vanish from the answer.
AccessSite unfollowed_connection_site(DriversWalk& walk, const Span& span, const std::string& context,
                                      world::ItemRef instance, std::string_view message) {
  AccessSite site = push_site(walk, "port", "connections", span, context);
  site.label = "connection of " + std::string(world::item(walk.world, instance.unit, instance.item).name.view());
  site.notes.push_back(std::string(message) + ": not followed");
  return site;
}

std::optional<AccessSite> follow_connection(DriversWalk& walk, world::ItemRef instance, world::ItemRef port,
                                            const Span& span, bool follow, std::string_view suffix,
                                            const std::string& context, std::uint32_t depth) {
  // The count comes first, before a site is made, so a connection over the limit leaves nothing
  // behind but the recorded limit.
  if (++walk.connections_followed > kConnMaxFollowed) {
    add_limit(walk, kLimitConnections);
    return std::nullopt;
  }
  const ast::Item& p = world::item(walk.world, port.unit, port.item);
  const std::string text = instance_text(walk.world, instance);
  AccessSite site = push_site(walk, "port", "connections", span, context);
  site.label = std::string(p.name.view()) + " of " + text + std::string(suffix) + " (" +
               std::string(conn_direction_name(p.direction)) + ")";
  if (follow) {
    // The context grows with each level down: with context "u_core" and instance text "g.u_alu",
    // the sites found inside carry "u_core.g.u_alu".
    const std::string child = context.empty() ? text : context + "." + text;
    // The walk goes on from the port's declaration inside the module. The instance is handed over
    // so that the deeper walk knows where it came in: scope_connection_sites checks it against
    // binds to named instances, and port_instance_sites does not climb out again when one is set.
    site.children = drivers_walk(walk, port.unit, port.item, child, instance, std::nullopt, depth + 1);
  } else {
    site.notes.emplace_back("connected in an expression: not followed");
  }
  return site;
}

std::optional<AccessSite> instance_port(DriversWalk& walk, const std::vector<lexer::Token>& tokens,
                                        world::ItemRef instance, const instances::ConnectionList& list,
                                        std::size_t slot, std::size_t first, std::size_t end, std::size_t t,
                                        const checks::ReferenceHit& hit, world::UnitId unit, ast::ItemId item,
                                        const std::string& context, std::uint32_t depth) {
  // The member scope of an instance is the module it instantiates. When that is not a design
  // element there are no ports to match, and the site is kept without being followed.
  const resolve::OptRef element = resolve::member_scope_of(walk.world, instance.unit, instance.item);
  if (!conn_is_design_element(walk.world, element))
    return unfollowed_connection_site(walk, hit.span, context, instance, "module not found");
  const instances::FormalList ports = instances::formal_ports(walk.world, element->unit, element->item);
  const instances::ConnectionItem& c = list.items[slot];
  std::string name;
  bool follow = true;
  switch (c.kind) {
    case instances::ConnectionKind::Wildcard:
    case instances::ConnectionKind::Empty:
      return std::nullopt;
    case instances::ConnectionKind::Ordered: {
      // An ordered connection is matched by counting, so it needs the complete port list; with a
      // gap in it, a slot could be matched to the wrong port.
      if (!ports.complete) return unfollowed_connection_site(walk, hit.span, context, instance, "port list not known");
      if (slot >= ports.entries.size() || !ports.entries[slot].name)
        return unfollowed_connection_site(walk, hit.span, context, instance, "port not known");
      name = std::string(ports.entries[slot].name->view());
      const std::size_t hi = std::min(end, tokens.size());
      // The expression's tokens are handed over as a slice, so the reference's index has to be
      // shifted by the slice's start. A reference outside the slice is listed but not followed.
      if (first <= t && t < hi)
        follow = is_plain_connection(std::span<const lexer::Token>(tokens.data() + first, hi - first), t - first);
      else
        follow = false;
      break;
    }
    case instances::ConnectionKind::Named: {
      // The reference lies at or before the "(", so it is the port name in .name(...) and not the
      // signal connected to it.
      if (c.parenthesis >= t) return std::nullopt;
      name = std::string(c.name.view());
      const std::size_t close = conn_matching_close(tokens, c.parenthesis, end);
      const std::size_t lo = c.parenthesis + 1;
      if (lo <= t && t < close)
        follow = is_plain_connection(std::span<const lexer::Token>(tokens.data() + lo, close - lo), t - lo);
      else
        follow = false;
      break;
    }
    // In .clk the one name stands for both the port and the signal, so there is no expression to
    // test and the connection is followed.
    case instances::ConnectionKind::NamedBare:
      name = std::string(c.name.view());
      break;
  }
  const resolve::OptRef port = resolve::lookup_member(walk.world, element->unit, element->item, name);
  if (!port || world::item(walk.world, port->unit, port->item).kind != ast::ItemKind::Port)
    return unfollowed_connection_site(walk, hit.span, context, instance, "port not found");
  // The port reached can be the declaration being walked itself, as when a module instantiates
  // itself and passes its port on. Following it would start the same walk again. Keys are compared
  // rather than unit and item numbers.
  if (checks::declaration_key(walk.world, port->unit, port->item) == checks::declaration_key(walk.world, unit, item))
    return std::nullopt;
  if (!conn_direction_passes(world::item(walk.world, port->unit, port->item).direction, walk.writes))
    return std::nullopt;
  // Counts the brackets still open between the start of the slot and the reference. In
  // .d(mem[idx]) one is open at idx, so idx merely selects an element: it becomes a plain read, or
  // nothing in writes mode, and the port is not followed on its behalf.
  std::ptrdiff_t brackets = 0;
  for (std::size_t i = first; i < t && i < tokens.size(); ++i) {
    if (conn_punct(tokens[i], "[")) ++brackets;
    if (conn_punct(tokens[i], "]")) --brackets;
  }
  if (brackets > 0) {
    if (walk.writes) return std::nullopt;
    return push_site(walk, "read", "reads", hit.span, context);
  }
  // A bind directive's connection reached by a hierarchical name of its
  // target (plain names are the bind list's).
  std::string_view suffix;
  if (conn_is_bind(world::item(walk.world, instance.unit, instance.item))) {
    const resolve::BindTargets targets = resolve::bind_targets(walk.world, instance.unit, instance.item);
    suffix = targets.kind == resolve::BindTargets::Kind::Instances ? " (bind, named instances)" : " (bind)";
  }
  return follow_connection(walk, instance, *port, hit.span, follow, suffix, context, depth);
}

GateAnswer gates_and_arguments(DriversWalk& walk, const std::vector<lexer::Token>& tokens, std::size_t paren,
                               std::size_t t, const checks::ReferenceHit& hit, world::UnitId unit, ast::ItemId item,
                               const std::string& context, std::optional<world::ItemRef> came_up_from,
                               std::uint32_t depth) {
  // The three answers differ for the caller: not_applicable says that these parentheses are none
  // of the kinds handled here, Skip that the reference was understood but adds no site, and Site
  // that there is one to add.
  const GateAnswer not_applicable{};
  const GateAnswer skip{GateAnswer::Kind::Skip, std::nullopt};
  // 1. Out of the parentheses of named connections: ".name(" inside a list,
  // first in its entry or after the entry's attributes «(* async *) .name(».
  for (std::size_t climbs = 0; climbs < kConnClimbs; ++climbs) {
    // In u1 (.a(x)) the inner "(" is preceded by a, "." and "(", so the climb moves to the outer
    // one, where the list really starts. The third token back tells this from a hierarchical call
    // such as p.f(x), where an identifier stands before the dot. The test for paren < 3 keeps the
    // three lookbacks inside the vector.
    if (paren < 3 || !conn_ident(tokens[paren - 1]) || !conn_punct(tokens[paren - 2], ".") ||
        !(conn_punct(tokens[paren - 3], "(") || conn_punct(tokens[paren - 3], ",") ||
          conn_punct(tokens[paren - 3], "*)")))
      break;
    const auto outer = enclosing_paren(tokens, paren - 2);
    if (!outer) return not_applicable;
    paren = *outer;
  }
  // 2. The statement's first token, past a label and attribute groups.
  std::size_t k = statement_start(tokens, paren);
  // Labels and attributes can come in either order, hence the loop. For (* keep *) g : and (y, a),
  // the first pass moves k behind "*)", the second behind the colon, and k ends at "and", which
  // the gate step needs to see.
  for (std::size_t guard = 0; k < paren && guard < 64; ++guard) {
    if (k + 1 < paren && conn_ident(tokens[k]) && conn_punct(tokens[k + 1], ":")) {
      k += 2;
    } else if (conn_punct(tokens[k], "(*")) {
      while (k < paren && !conn_punct(tokens[k], "*)")) ++k;
      if (k < paren) ++k;
    } else {
      break;
    }
  }
  if (k < tokens.size() && tokens[k].kind == lexer::TokenKind::Keyword) {
    // Parentheses in the header of a design element hold its parameter or port declarations, which
    // connect nothing.
    const std::string_view word = tokens[k].view();
    if (word == "module" || word == "macromodule" || word == "program" || word == "checker" || word == "interface")
      return skip;
  }
  // 3. The list and the slot holding the reference.
  const auto& list = conn_list_at(walk, tokens, tokens[paren].span.file, paren);
  if (!list) return not_applicable;
  std::optional<std::size_t> slot;
  for (std::size_t j = 0; j < list->items.size(); ++j) {
    const instances::ConnectionItem& c = list->items[j];
    // An entry with an empty range still covers one token through c.start + 1, so a reference at
    // that token finds its slot.
    if (c.start <= t && t < std::max(c.end, c.start + 1)) {
      slot = j;
      break;
    }
  }
  // The steps below look at the token before the parenthesis, so index 0 has to be ruled out
  // first.
  if (!slot || paren == 0) return not_applicable;
  const std::size_t j = *slot;
  const lexer::Token& before = tokens[paren - 1];
  // 4. A gate or switch terminal.
  if (k < tokens.size() && tokens[k].kind == lexer::TokenKind::Keyword &&
      (conn_punct(before, "]") || conn_ident(before) || paren == k + 1)) {
    // The keyword alone is not enough: the token before the "(" must be a gate name, the "]" of
    // its range, or the keyword itself. In and #(d) g (y, a), the parenthesis after "#" meets none
    // of these, so d is not mistaken for terminal 0.
    if (const auto role = conn_gate_role(tokens[k].view(), j, list->items.size())) {
      std::string_view kind;
      std::string_view group;
      bool made = false;
      switch (*role) {
        case ConnRole::Output: kind = "gate output"; group = "writes"; made = walk.writes; break;
        case ConnRole::Input: kind = "gate input"; group = "reads"; made = !walk.writes; break;
        case ConnRole::Switch: kind = "switch terminal"; group = "other"; made = true; break;
      }
      if (!made) return skip;
      return {GateAnswer::Kind::Site, push_site(walk, kind, group, hit.span, context)};
    }
  }
  // 5. A port connection of an instance.
  std::size_t x = paren - 1;
  // Steps back over the ranges of an instance array to the name. For u[3:0] (...) x starts at the
  // "]", the inner loop finds its "[", and x lands on u. The scan begins on a "]", so depth_count
  // is at least 1 before the first "[" lowers it, and the unsigned count does not wrap.
  for (std::size_t groups = 0; groups < kConnBracketGroups && conn_punct(tokens[x], "]"); ++groups) {
    std::size_t depth_count = 0;
    std::size_t i = x + 1;
    bool matched = false;
    while (i-- > 0) {
      if (conn_punct(tokens[i], "]")) ++depth_count;
      if (conn_punct(tokens[i], "[") && --depth_count == 0) {
        matched = true;
        break;
      }
    }
    if (!matched || i == 0) return not_applicable;
    x = i - 1;
  }
  if (conn_ident(tokens[x])) {
    if (const auto instance = instance_named_at(walk, hit.unit, tokens[x].span)) {
      const ast::Item& inst = world::item(walk.world, hit.unit, *instance);
      // A plain name in a bind directive belongs to scope_connection_sites, which goes through the
      // bind list. Answering it here as well would list the connection twice; only hierarchical
      // names, with a segment above 0, go on.
      if (conn_is_bind(inst) && hit.segment == 0) return skip;
      const world::ItemRef ref{hit.unit, *instance};
      // The walk climbed out of this very instance to reach the signal, so going down into it
      // again would lead back to where it came from.
      if (came_up_from && *came_up_from == ref) return skip;
      const instances::ConnectionItem& c = list->items[j];
      auto site = instance_port(walk, tokens, ref, *list, j, c.first, c.end, t, hit, unit, item, context, depth);
      if (!site) return skip;
      return {GateAnswer::Kind::Site, std::move(site)};
    }
  }
  // 6. A function or task call.
  if (conn_ident(before)) {
    // This step comes after the instance step because both kinds have an identifier before the
    // "(". Only a name that is no instance in this unit is tried as a call.
    if (auto answer = conn_subroutine(walk, tokens, paren, list->items[j], j, hit, unit, item, context))
      return std::move(*answer);
    return not_applicable;
  }
  // 7. A system task or function.
  if (before.kind == lexer::TokenKind::SysIdent) {
    // A system task argument is either written or read here, not both, so whatever
    // system_task_writes does not claim becomes a read.
    const bool written = system_task_writes(before.view(), j);
    return conn_argument_site(walk, hit, unit, item, written, !written, before.view(), context);
  }
  return not_applicable;
}

// ---- Connections of the declaration's scope ----

std::shared_ptr<const BindList> bind_list(DriversWalk& walk) {
  // Built once per walk and shared from then on. Without indexes an empty list is cached, which
  // callers handle like a design without binds.
  if (walk.binds) return walk.binds;
  const world::World& w = walk.world;
  auto out = std::make_shared<BindList>();
  if (!w.indexes) return walk.binds = std::move(out);
  std::set<std::pair<world::UnitId, std::pair<FileId, std::uint32_t>>> seen;
  std::size_t examined = 0;
  for (const auto& named : w.indexes->bind_instances) {
    for (const world::ItemRef& ref : named.second) {
      // A cancelled build returns null and leaves walk.binds unset, so a partial list is not taken
      // for the full one later.
      if (++examined % kConnBindCancelEvery == 0 && w.cancel && w.cancel->load(std::memory_order_relaxed)) {
        add_limit(walk, kLimitCancelled);
        return nullptr;
      }
      const ast::Item& item = world::item(w, ref.unit, ref.item);
      // The same directive can turn up more than once in the index, so entries are told apart by
      // unit and name position, and repeats are dropped before the costlier target lookup.
      if (!seen.insert({ref.unit, {item.name_span.file, item.name_span.start}}).second) continue;
      const resolve::BindTargets targets = resolve::bind_targets(w, ref.unit, ref.item);
      if (targets.kind == resolve::BindTargets::Kind::NoBind || !targets.target) continue;
      BindEntry entry;
      entry.name = std::string(world::item(w, targets.target->unit, targets.target->item).name.view());
      entry.unit = ref.unit;
      entry.item = ref.item;
      if (targets.kind == resolve::BindTargets::Kind::Instances) {
        // An engaged named_instances restricts the bind to the instances listed in it, while a
        // disengaged one means the bind applies to the target module as a whole. The two must not
        // be confused, since an engaged but empty list matches no instance.
        entry.named_instances.emplace();
        for (const world::ItemRef& inst : targets.instances)
          entry.named_instances->push_back(checks::declaration_key(w, inst.unit, inst.item));
      }
      out->push_back(std::move(entry));
    }
  }
  // Sorting by unit and item makes the order of the reported sites independent of the order in
  // which the index is traversed.
  std::stable_sort(out->begin(), out->end(), [](const BindEntry& a, const BindEntry& b) {
    return std::pair(a.unit, a.item) < std::pair(b.unit, b.item);
  });
  return walk.binds = std::move(out);
}

// Maps a module's declaration key to its instances in all loaded units, bind instances included,
// which is what port_instance_sites needs to go one level up. Like bind_list it is stored only
// when complete; a stop in between returns null and the next call starts over.
std::shared_ptr<const InstanceIndex> instance_index(DriversWalk& walk) {
  if (walk.instance_index) return walk.instance_index;
  auto out = std::make_shared<InstanceIndex>();
  std::size_t seen = 0;
  for (const world::SharedUnit& slot : walk.world.units) {
    if (!slot || !slot->ast) continue;
    const Ast& ast = *slot->ast;
    for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
      if (ast.items[i].kind != ast::ItemKind::Instance) continue;
      if (++seen % kConnIndexStopEvery == 0 && should_stop(walk)) return nullptr;
      const resolve::OptRef element = resolve::member_scope_of(walk.world, slot->id, i);
      if (!conn_is_design_element(walk.world, element)) continue;
      (*out)[checks::declaration_key(walk.world, element->unit, element->item)].push_back({slot->id, i});
    }
  }
  return walk.instance_index = std::move(out);
}

// Finds the instance's name token, skips the ranges of an instance array and expects the "(" right
// after them. None means that the tokens, the name or a parsable list could not be had; callers
// must not take that for an empty list.
std::optional<instances::ConnectionList> instance_connections(DriversWalk& walk, world::ItemRef instance) {
  const Span name = world::item(walk.world, instance.unit, instance.item).name_span;
  const vfs::TokenList& list = conn_tokens(walk, name.file);
  if (!list) return std::nullopt;
  const std::vector<lexer::Token>& tokens = *list;
  const auto at = instances::find_name_token(tokens, name);
  if (!at) return std::nullopt;
  std::size_t i = *at + 1;
  for (std::size_t guard = 0; i < tokens.size() && conn_punct(tokens[i], "[") && guard < 64; ++guard)
    i = ide::skip_brackets(tokens, i);
  if (i >= tokens.size() || !conn_punct(tokens[i], "(")) return std::nullopt;
  return conn_list_at(walk, tokens, name.file, i);
}

// Classifies what a port is connected to. The range of .q() is empty and yields the default
// target, the same value port_instance_sites uses for a port that no entry connects. For bus[3:0]
// the signal is bus and the select is dropped. Anything else, a dotted name included, is returned
// as text.
ConnectionTarget connection_target(const world::World& world, const std::vector<lexer::Token>& tokens,
                                   world::ItemRef scope, std::size_t lo, std::size_t hi) {
  hi = std::min(hi, tokens.size());
  if (lo >= hi) return {};
  const std::span<const lexer::Token> range(tokens.data() + lo, hi - lo);
  if (!is_plain_select(range))
    return {ConnectionTarget::Kind::Expression, views::tokens_text(range), {}};
  const resolve::OptRef found = resolve::lookup_name(world, scope.unit, scope.item, range[0].view());
  if (!found) return {ConnectionTarget::Kind::Unresolved, {}, {}};
  return {ConnectionTarget::Kind::Signal, {}, *found};
}

void scope_connection_sites(DriversWalk& walk, world::UnitId unit, ast::ItemId item, const std::string& context,
                            std::optional<world::ItemRef> entered_through,
                            std::optional<world::ItemRef> came_up_from, std::uint32_t depth,
                            std::vector<AccessSite>& out) {
  const world::World& w = walk.world;
  const Ast& ast = *world::unit(w, unit).ast;
  const ast::Item& decl = checked_at(ast.items, item);
  if (decl.kind != ast::ItemKind::Variable && decl.kind != ast::ItemKind::Net && decl.kind != ast::ItemKind::Port)
    return;
  const auto element = conn_design_element_of(ast, item);
  if (!element) return;
  const std::string_view name = decl.name.view();
  // Names found by lookup are compared with this key throughout, so that another declaration with
  // the same name, for instance one in an inner scope, is not taken for this one.
  const resolve::DeclarationKey key = checks::declaration_key(w, unit, item);

  // ".*" instances of the declaration's module.
  for (ast::ItemId i = 0; i < ast.items.size(); ++i) {
    const ast::Item& inst = ast.items[i];
    // Only instances flagged for wildcard ports are of interest, because other connections name
    // the signal in the source and are found as references. Binds are left to the second half, as
    // their names belong to the target module.
    if (inst.kind != ast::ItemKind::Instance || (inst.flags & ast::ItemFlags::kWildcardPorts) == 0 ||
        conn_is_bind(inst))
      continue;
    if (conn_design_element_of(ast, i) != element) continue;
    const world::ItemRef ref{unit, i};
    if (came_up_from && *came_up_from == ref) continue;
    if (should_stop(walk)) break;
    // The lookup starts where the instance stands, since a generate block may declare the same
    // name again. ".*" would then connect the inner declaration, and this one is not affected.
    const resolve::OptRef named = resolve::lookup_name(w, unit, inst.parent, name);
    if (!named || checks::declaration_key(w, named->unit, named->item) != key) continue;
    const resolve::OptRef bound = resolve::member_scope_of(w, unit, i);
    if (!conn_is_design_element(w, bound)) continue;
    const resolve::OptRef port = resolve::lookup_member(w, bound->unit, bound->item, name);
    if (!port || world::item(w, port->unit, port->item).kind != ast::ItemKind::Port) continue;
    const auto list = instance_connections(walk, ref);
    if (!list) continue;
    // An explicit .name(...) or .name in the same list takes the port away from the wildcard. Such
    // an entry is reached through its own reference, if it mentions the signal at all.
    const bool overridden = std::any_of(list->items.begin(), list->items.end(), [&](const auto& c) {
      return (c.kind == instances::ConnectionKind::Named || c.kind == instances::ConnectionKind::NamedBare) &&
             c.name.view() == name;
    });
    if (overridden) continue;
    if (!conn_direction_passes(world::item(w, port->unit, port->item).direction, walk.writes)) continue;
    // The instance name is only the fallback; when the wildcard's token is found, the site points
    // at it.
    Span span = inst.name_span;
    const vfs::TokenList& tokens = conn_tokens(walk, inst.name_span.file);
    for (const auto& c : list->items)
      if (c.kind == instances::ConnectionKind::Wildcard && tokens && c.first < tokens->size())
        span = (*tokens)[c.first].span;
    if (auto site = follow_connection(walk, ref, *port, span, true, " (.*)", context, depth))
      out.push_back(std::move(*site));
  }

  // Bind directives into the declaration's module.
  if (!w.indexes || w.indexes->bind_instances.empty()) return;
  // Names in a bind's connections are looked up in the target module. A declaration that cannot be
  // reached by its plain name from there, such as one inside a generate block, is not connected by
  // any of these directives.
  const resolve::OptRef self = resolve::lookup_name(w, unit, *element, name);
  if (!self || checks::declaration_key(w, self->unit, self->item) != key) return;
  const auto binds = bind_list(walk);
  if (!binds) return;
  const std::string_view element_name = ast.items[*element].name.view();
  for (const BindEntry& entry : *binds) {
    if (entry.name != element_name) continue;
    const world::ItemRef ref{entry.unit, entry.item};
    if (came_up_from && *came_up_from == ref) continue;
    // When the walk came down through a particular instance, a bind to named instances counts only
    // if that instance is among them. Without such an instance the bind is kept, and the suffix
    // tells the reader that it covers only some.
    if (entered_through && entry.named_instances) {
      const resolve::DeclarationKey through = checks::declaration_key(w, entered_through->unit, entered_through->item);
      if (std::find(entry.named_instances->begin(), entry.named_instances->end(), through) ==
          entry.named_instances->end())
        continue;
    }
    if (should_stop(walk)) return;
    ++walk.budget;
    const resolve::OptRef bound = resolve::member_scope_of(w, entry.unit, entry.item);
    if (!conn_is_design_element(w, bound)) continue;
    const auto list = instance_connections(walk, ref);
    if (!list || list->has_directive) continue;
    const instances::FormalList ports = instances::formal_ports(w, bound->unit, bound->item);
    const std::string_view suffix = entry.named_instances ? " (bind, named instances)" : " (bind)";
    const Span bind_name = world::item(w, entry.unit, entry.item).name_span;
    const vfs::TokenList& token_list = conn_tokens(walk, bind_name.file);
    if (!token_list) continue;
    const std::vector<lexer::Token>& tokens = *token_list;
    const bool named_here = std::any_of(list->items.begin(), list->items.end(), [&](const auto& c) {
      return (c.kind == instances::ConnectionKind::Named || c.kind == instances::ConnectionKind::NamedBare) &&
             c.name.view() == name;
    });
    for (std::size_t o = 0; o < list->items.size(); ++o) {
      const instances::ConnectionItem& c = list->items[o];
      ConnBindSlot s;
      switch (c.kind) {
        case instances::ConnectionKind::Named:
          s.port = std::string(c.name.view());
          s.lo = c.parenthesis + 1;
          s.hi = conn_matching_close(tokens, c.parenthesis, c.end);
          break;
        case instances::ConnectionKind::NamedBare:
          // A bare name connects the signal of the same name, so an entry with another name cannot
          // concern this declaration. The range is then just the name token.
          if (c.name.view() != name) continue;
          s.port = std::string(name);
          s.lo = c.name_index;
          s.hi = c.name_index + 1;
          break;
        case instances::ConnectionKind::Wildcard:
          // An explicit entry for the port takes precedence over the wildcard, wherever in the
          // list it stands.
          if (named_here) continue;
          s.port = std::string(name);
          s.lo = c.first;
          s.hi = c.first + 1;
          s.wildcard = true;
          break;
        case instances::ConnectionKind::Ordered:
          if (!ports.complete || o >= ports.entries.size() || !ports.entries[o].name) continue;
          s.port = std::string(ports.entries[o].name->view());
          s.lo = c.first;
          s.hi = c.end;
          break;
        case instances::ConnectionKind::Empty:
          continue;
      }
      s.hi = std::min(s.hi, tokens.size());
      if (s.lo >= s.hi) continue;
      // Looks for the first use of the name as a plain identifier. After a "." or "::" it would be
      // a member of something else, as in s.en or pkg::en, and such a token is passed over.
      std::size_t mention = s.lo;
      if (!s.wildcard) {
        bool found = conn_ident(tokens[s.lo]) && tokens[s.lo].view() == name;
        for (std::size_t i = s.lo + 1; !found && i < s.hi; ++i) {
          if (conn_ident(tokens[i]) && tokens[i].view() == name && !conn_punct(tokens[i - 1], ".") &&
              !conn_punct(tokens[i - 1], "::")) {
            found = true;
            mention = i;
          }
        }
        if (!found) continue;
      }
      const resolve::OptRef port = resolve::lookup_member(w, bound->unit, bound->item, s.port);
      if (!port || world::item(w, port->unit, port->item).kind != ast::ItemKind::Port) continue;
      if (mention != s.lo) {
        // As in instance_port, an open bracket before the mention makes it an index. This comes
        // before the direction filter, because an index is read even when the port is an output.
        std::ptrdiff_t open = 0;
        for (std::size_t i = s.lo; i < mention; ++i) {
          if (conn_punct(tokens[i], "[")) ++open;
          if (conn_punct(tokens[i], "]")) --open;
        }
        if (open > 0) {
          if (!walk.writes) out.push_back(push_site(walk, "read", "reads", tokens[mention].span, context));
          continue;
        }
      }
      if (!conn_direction_passes(world::item(w, port->unit, port->item).direction, walk.writes)) continue;
      std::optional<AccessSite> site;
      if (s.wildcard) {
        site = follow_connection(walk, ref, *port, tokens[s.lo].span, true, std::string(suffix) + " (.*)", context,
                                 depth);
      } else {
        // The connection is followed only when the expression is the signal itself with optional
        // selects, such as q[3:0]. In {q, r} the mention is not the first token, so the site is
        // listed with a note instead.
        const bool follow =
            mention == s.lo && is_plain_select(std::span<const lexer::Token>(tokens.data() + s.lo, s.hi - s.lo));
        site = follow_connection(walk, ref, *port, tokens[mention].span, follow, suffix, context, depth);
      }
      if (site) out.push_back(std::move(*site));
    }
  }
}

void port_instance_sites(DriversWalk& walk, world::UnitId unit, ast::ItemId item, const std::string& context,
                         std::optional<world::ItemRef> entered_through, std::uint32_t depth,
                         std::vector<AccessSite>& out) {
  const world::World& w = walk.world;
  const ast::Item& port = world::item(w, unit, item);
  // Climbs only when the walk began at this level or came from below. After entering through an
  // instance, going up would reach other instances of the module that have nothing to do with the
  // path taken.
  if (port.kind != ast::ItemKind::Port || entered_through) return;
  const ast::Direction d = port.direction;
  const bool inward = d == ast::Direction::Inout || d == ast::Direction::Ref;
  // The reverse of conn_direction_passes: from inside the module, an input is written by what is
  // connected above and an output is read there. An output therefore ends the search in writes
  // mode and an input in reads mode.
  if (!inward && (d == ast::Direction::Output ? walk.writes : !walk.writes)) return;
  if (!port.has_parent()) return;
  const world::ItemRef element{unit, port.parent};
  if (!resolve::is_design_element_kind(world::item(w, unit, port.parent).kind)) return;
  const auto index = instance_index(walk);
  if (!index) return;
  const auto found = index->find(checks::declaration_key(w, element.unit, element.item));
  if (found == index->end()) return;
  std::optional<std::vector<resolve::DeclarationKey>> only;
  // The filter was left by the level below after a bind to named instances and is meant for
  // exactly this depth. It is taken out of the walk here, so that the levels above are not
  // restricted by it.
  if (walk.filter && walk.filter->depth == depth) {
    only = std::move(walk.filter->keys);
    walk.filter.reset();
  }
  std::set<std::pair<FileId, std::uint32_t>> seen;
  std::vector<world::ItemRef> chosen;
  for (const world::ItemRef& ref : found->second) {
    const Span name = world::item(w, ref.unit, ref.item).name_span;
    if (only && std::find(only->begin(), only->end(), checks::declaration_key(w, ref.unit, ref.item)) == only->end())
      continue;
    // The same source text can belong to several units, so instances are told apart by file and
    // offset and not by unit.
    if (!seen.insert({name.file, name.start}).second) continue;
    if (chosen.size() == kConnMaxInstances) {
      add_limit(walk, kLimitInstances);
      break;
    }
    chosen.push_back(ref);
  }
  const instances::FormalList ports = instances::formal_ports(w, element.unit, element.item);
  const std::string_view port_name = port.name.view();
  for (const world::ItemRef& ref : chosen) {
    if (should_stop(walk)) return;
    if (++walk.connections_followed > kConnMaxFollowed) {
      add_limit(walk, kLimitConnections);
      return;
    }
    const ast::Item& inst = world::item(w, ref.unit, ref.item);
    std::string_view suffix;
    std::optional<InstanceFilter> next;
    // The scope in which the connected names are looked up. For a bind it is the target module and
    // not the place where the directive is written; for an ordinary instance it is the design
    // element around it.
    world::ItemRef scope{ref.unit, 0};
    bool has_scope = false;
    if (conn_is_bind(inst)) {
      const resolve::BindTargets targets = resolve::bind_targets(w, ref.unit, ref.item);
      if (targets.kind == resolve::BindTargets::Kind::NoBind || !targets.target) continue;
      scope = *targets.target;
      has_scope = true;
      if (targets.kind == resolve::BindTargets::Kind::Instances) {
        suffix = " (bind, named instances)";
        next.emplace();
        // Going up through a bind to named instances ends in the target module, but only those
        // instances of it are relevant. Their keys are passed on to the next level, which is why
        // the depth is one higher.
        next->depth = depth + 1;
        for (const world::ItemRef& named : targets.instances)
          next->keys.push_back(checks::declaration_key(w, named.unit, named.item));
      } else {
        suffix = " (bind)";
      }
    } else if (const auto up = conn_design_element_of(*world::unit(w, ref.unit).ast, ref.item)) {
      scope = {ref.unit, *up};
      has_scope = true;
    }
    const std::string scope_name =
        has_scope ? std::string(world::item(w, scope.unit, scope.item).name.view()) : std::string();
    AccessSite site = push_site(walk, "instance", "connections", inst.name_span, context);
    site.label = std::string(port_name) + " of " + instance_text(w, ref) + std::string(suffix) + " in " + scope_name;

    // Stays Unresolved when the connection list cannot be used, so that the note does not claim
    // the port is unconnected.
    ConnectionTarget target{ConnectionTarget::Kind::Unresolved, {}, {}};
    const auto list = instance_connections(walk, ref);
    const vfs::TokenList& token_list = conn_tokens(walk, inst.name_span.file);
    if (list && !list->has_directive && token_list) {
      const std::vector<lexer::Token>& tokens = *token_list;
      const auto by_name = [&]() -> ConnectionTarget {
        const resolve::OptRef named = has_scope ? resolve::lookup_name(w, scope.unit, scope.item, port_name)
                                                : resolve::lookup_name(w, ref.unit, inst.parent, port_name);
        if (!named) return {ConnectionTarget::Kind::Unresolved, {}, {}};
        return {ConnectionTarget::Kind::Signal, {}, *named};
      };
      bool matched = false;
      // Looks through the explicit entries first and leaves the wildcard for afterwards, because
      // .* may stand before the entry that overrides it.
      for (std::size_t o = 0; o < list->items.size() && !matched; ++o) {
        const instances::ConnectionItem& c = list->items[o];
        if (c.kind == instances::ConnectionKind::Named && c.name.view() == port_name) {
          target = connection_target(w, tokens, has_scope ? scope : world::ItemRef{ref.unit, inst.parent},
                                     c.parenthesis + 1, conn_matching_close(tokens, c.parenthesis, c.end));
          matched = true;
        } else if (c.kind == instances::ConnectionKind::NamedBare && c.name.view() == port_name) {
          target = by_name();
          matched = true;
        } else if (c.kind == instances::ConnectionKind::Ordered && ports.complete && o < ports.entries.size() &&
                   ports.entries[o].name && ports.entries[o].name->view() == port_name) {
          target = connection_target(w, tokens, has_scope ? scope : world::ItemRef{ref.unit, inst.parent}, c.first,
                                     c.end);
          matched = true;
        }
      }
      if (!matched) {
        const bool wildcard = std::any_of(list->items.begin(), list->items.end(), [](const auto& c) {
          return c.kind == instances::ConnectionKind::Wildcard;
        });
        // With a wildcard the port takes the signal of its own name. Without one, nothing in the
        // list connects the port, and the default target says so.
        target = wildcard ? by_name() : ConnectionTarget{};
      }
    }
    switch (target.kind) {
      case ConnectionTarget::Kind::Signal: {
        // The filter is a single slot shared by the whole walk. It is put aside for the recursion
        // and restored afterwards, which also discards `next` if the deeper walk did not use it,
        // so the following instances are not narrowed by it.
        std::optional<InstanceFilter> saved = std::move(walk.filter);
        walk.filter = std::move(next);
        // Here the module's name replaces the context instead of extending it, as paths above are
        // relative to another module. `ref` goes in the second instance slot, where
        // follow_connection passes none, so the walk does not descend into the instance it just
        // left.
        site.children = drivers_walk(walk, target.signal.unit, target.signal.item, scope_name, std::nullopt, ref,
                                     depth + 1);
        walk.filter = std::move(saved);
        break;
      }
      case ConnectionTarget::Kind::Expression: site.notes.push_back("connected to an expression: " + target.text); break;
      case ConnectionTarget::Kind::Unresolved: site.notes.emplace_back("connection not resolved"); break;
      case ConnectionTarget::Kind::Unconnected: site.notes.emplace_back("left unconnected"); break;
    }
    out.push_back(std::move(site));
  }
}

}  // namespace zandrel::drivers
