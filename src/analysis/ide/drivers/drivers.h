// The accesses query: where the signal declared at a position is written
// ("writes" mode) or read ("reads" mode) across the design. The answer is a
// tree of sites; a site that stands for a connection carries the sites found
// on the other side of it as children.
//
// One `DriversWalk` holds the state that every level of one query shares:
// the caches, the counters behind the limits and the stack of declarations
// being walked. Limits never fail the query: the answer carries what was found
// and the reasons in `limits`. "sites", "cancelled" and "candidates" stop every
// walk level at its next stop check; "depth", "connections" and "instances"
// only cut one branch.
#ifndef ZANDREL_ANALYSIS_IDE_DRIVERS_DRIVERS_H
#define ZANDREL_ANALYSIS_IDE_DRIVERS_DRIVERS_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "analysis/ide/checks/checks.h"
#include "analysis/ide/instances/instances.h"
#include "analysis/resolve/session.h"
#include "analysis/world/world.h"
#include "syntax/lexer.h"

namespace zandrel::drivers {

inline constexpr std::uint64_t kMaxSites = 2000;
inline constexpr std::size_t kMaxNotes = 20;
inline constexpr std::uint32_t kMaxDepth = 4;
// A site's detail line longer than this many characters is cut.
inline constexpr std::size_t kDetailChars = 140;

inline constexpr std::string_view kLimitSites = "sites";
inline constexpr std::string_view kLimitCancelled = "cancelled";
inline constexpr std::string_view kLimitCandidates = "candidates";
inline constexpr std::string_view kLimitDepth = "depth";
inline constexpr std::string_view kLimitConnections = "connections";
inline constexpr std::string_view kLimitInstances = "instances";

inline constexpr std::string_view kClassFieldNote = "a class field: the sites are those of every object of the class";

// The declaration the query is about.
struct SignalTarget {
  std::string name;
  std::string kind;  // "port of m" for a port of m, else the item kind's display name
  std::optional<std::string> uri;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> character;
};

// One place where the signal is written or read, or one connection the walk
// followed. `kind`, `group` and `process` are static texts.
struct AccessSite {
  std::string_view kind;
  std::string_view group;  // "writes", "reads", "control", "other" or "connections"
  std::optional<std::string_view> process;
  std::string label;
  std::string detail;   // the trimmed source line holding the site's start
  std::string context;  // empty in the queried declaration's own walk
  std::optional<std::string> uri;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> character;
  std::vector<AccessSite> children;
  std::vector<std::string> notes;
};

struct Accesses {
  SignalTarget target;
  std::string_view mode;  // "reads" or "writes"
  std::vector<AccessSite> sites;
  std::vector<std::string_view> limits;
  std::vector<std::string> notes;
};

// A declaration being walked on the current recursion path, with the context
// label of its level.
struct WalkEntry {
  resolve::DeclarationKey key;
  std::string context;
};

// The named instances through which a port may be followed outward at one depth.
struct InstanceFilter {
  std::uint32_t depth = 0;
  std::vector<resolve::DeclarationKey> keys;
};

// One bind directive of the design: the element it binds into, the directive's
// own item and, for a directive that names instance paths, the keys of the
// instances it binds into (absent: every instance of the element).
struct BindEntry {
  std::string name;
  world::UnitId unit = 0;
  ast::ItemId item = 0;
  std::optional<std::vector<resolve::DeclarationKey>> named_instances;
};
using BindList = std::vector<BindEntry>;
// A design element's key to its instance items (bind instances included), in
// unit order and item order.
using InstanceIndex =
    boost::unordered_flat_map<resolve::DeclarationKey, std::vector<world::ItemRef>, world::DeclKeyHash>;
// The name position (file, start) of every instance item of a unit.
using InstanceNames = std::map<std::pair<FileId, std::uint32_t>, ast::ItemId>;
// A connection list parsed at an opening parenthesis (file, token index);
// none when no list closes there.
using ConnectionLists = std::map<std::pair<FileId, std::size_t>, std::optional<instances::ConnectionList>>;

// Reference-path index to the index of the unit's last access record that
// writes it.
using AccessIndex = boost::unordered_flat_map<ReferenceId, std::uint32_t, ast::IdHash>;
// A unit's process blocks sorted by the position (file, offset) of their keyword.
using SortedProcesses = std::vector<ast::ProcessBlock>;

// The state of one query, shared by all its walk levels. Owned by one thread.
struct DriversWalk {
  explicit DriversWalk(const world::World& world, bool writes) : world(world), writes(writes) {}

  std::vector<std::string_view> limits;
  std::vector<std::string> notes;
  std::vector<WalkEntry> path;
  std::optional<InstanceFilter> filter;
  const world::World& world;
  boost::unordered_flat_map<world::UnitId, std::shared_ptr<const AccessIndex>, ast::IdHash> access_index;
  boost::unordered_flat_map<world::UnitId, std::shared_ptr<const SortedProcesses>, ast::IdHash> processes;
  boost::unordered_flat_map<FileId, vfs::TokenList, ast::IdHash> tokens;  // null: the file has no tokens
  ConnectionLists connection_lists;
  boost::unordered_flat_map<world::UnitId, std::shared_ptr<const InstanceNames>, ast::IdHash> instance_names;
  std::shared_ptr<const BindList> binds;               // null until built (or after a cancelled build)
  std::shared_ptr<const InstanceIndex> instance_index;  // null until built (or after an abandoned build)
  std::uint64_t budget = 0;
  std::uint64_t sites_made = 0;
  std::uint64_t connections_followed = 0;
  bool writes = false;
};

struct SiteLocation {
  std::optional<std::string> uri;
  std::optional<std::uint32_t> line;
  std::optional<std::uint32_t> character;
};

// The accesses of the declaration named at `offset` of `file`; none when no
// variable, net, port, field or argument is named there. Opens a resolve
// session unless the thread has one.
std::optional<Accesses> accesses(const world::World& world, FileId file, std::uint32_t offset, bool writes);

// One walk level: the sites of the declaration (`unit`, `item`) in `context`.
// `entered_through` is the instance through which the walk came down into the
// declaration's module, `came_up_from` the one it climbed out of.
std::vector<AccessSite> drivers_walk(DriversWalk& walk, world::UnitId unit, ast::ItemId item,
                                     const std::string& context, std::optional<world::ItemRef> entered_through,
                                     std::optional<world::ItemRef> came_up_from, std::uint32_t depth);

// Makes a site (counted against the site limit even when the caller drops it).
AccessSite push_site(DriversWalk& walk, std::string_view kind, std::string_view group, const Span& span,
                     const std::string& context);
// The uri, line and character of a span's start; all absent when the span has
// no editor range.
SiteLocation site_location(const DriversWalk& walk, const Span& span);
void add_limit(DriversWalk& walk, std::string_view reason);
// Appends a note unless it is there already or 20 notes are.
void push_note(DriversWalk& walk, std::string note);
// True once "sites", "cancelled" or "candidates" is a limit; notices the
// cancel flag.
bool should_stop(DriversWalk& walk);

// What a connection made of a reference inside parentheses answers.
struct GateAnswer {
  enum class Kind : std::uint8_t { Site, Skip, NotApplicable };
  Kind kind = Kind::NotApplicable;
  std::optional<AccessSite> site;
};

// The connection (gate terminal, subroutine argument or port) that the
// reference `hit` (at token `t`) makes inside the parenthesis at token
// `paren`. The declaration walked is (`unit`, `item`); `came_up_from` is the
// instance the walk climbed out of.
GateAnswer gates_and_arguments(DriversWalk& walk, const std::vector<lexer::Token>& tokens, std::size_t paren,
                               std::size_t t, const checks::ReferenceHit& hit, world::UnitId unit, ast::ItemId item,
                               const std::string& context, std::optional<world::ItemRef> came_up_from,
                               std::uint32_t depth);

// The site the reference at token `t` makes in slot `slot` of the connection
// list of the instance (`instance`); the slot's content is [first, end).
std::optional<AccessSite> instance_port(DriversWalk& walk, const std::vector<lexer::Token>& tokens,
                                        world::ItemRef instance, const instances::ConnectionList& list,
                                        std::size_t slot, std::size_t first, std::size_t end, std::size_t t,
                                        const checks::ReferenceHit& hit, world::UnitId unit, ast::ItemId item,
                                        const std::string& context, std::uint32_t depth);

// A "port" site for the connection of `instance` to `port`, with the port's
// own sites (walked one level down) as children when `follow` is set; none
// past the connection limit.
std::optional<AccessSite> follow_connection(DriversWalk& walk, world::ItemRef instance, world::ItemRef port,
                                            const Span& span, bool follow, std::string_view suffix,
                                            const std::string& context, std::uint32_t depth);
// A "port" site for a connection that cannot be followed, with the reason.
AccessSite unfollowed_connection_site(DriversWalk& walk, const Span& span, const std::string& context,
                                      world::ItemRef instance, std::string_view message);
// Whether a connection expression (the reference at position `r`) passes the
// signal through unchanged: a name with selects, or a dotted name ending at
// the reference with selects.
bool is_plain_connection(std::span<const lexer::Token> expression, std::size_t r);
// Whether one identifier followed only by bracket groups "[...]".
bool is_plain_select(std::span<const lexer::Token> expression);
// Whether the system task writes its argument at `position` (from 0).
bool system_task_writes(std::string_view name, std::size_t position);
// The enclosing generate block names and the instance's name, joined by ".".
std::string instance_text(const world::World& world, world::ItemRef instance);
// The instance item of `unit` whose name span equals `name`, or none.
std::optional<ast::ItemId> instance_named_at(DriversWalk& walk, world::UnitId unit, const Span& name);

// ---- Connections of the declaration's scope ----

// The bind directives of the design; none when the build was cancelled.
std::shared_ptr<const BindList> bind_list(DriversWalk& walk);
// The instances of every design element; none when the build was stopped.
std::shared_ptr<const InstanceIndex> instance_index(DriversWalk& walk);
// The port connection list of an instance item, or none.
std::optional<instances::ConnectionList> instance_connections(DriversWalk& walk, world::ItemRef instance);

// What a port connection of an instance reaches.
struct ConnectionTarget {
  enum class Kind : std::uint8_t { Unconnected, Expression, Signal, Unresolved };
  Kind kind = Kind::Unconnected;
  std::string text;        // Expression: the connection as written
  world::ItemRef signal{};  // Signal: the declaration the name resolves to
};
// The target of the connection tokens [lo, hi), names looked up from `scope`.
ConnectionTarget connection_target(const world::World& world, const std::vector<lexer::Token>& tokens,
                                   world::ItemRef scope, std::size_t lo, std::size_t hi);

// The sites of the ".*" instances and bind directives that connect the
// declaration, in that order.
void scope_connection_sites(DriversWalk& walk, world::UnitId unit, ast::ItemId item, const std::string& context,
                            std::optional<world::ItemRef> entered_through,
                            std::optional<world::ItemRef> came_up_from, std::uint32_t depth,
                            std::vector<AccessSite>& out);
// The sites of the instances of the port's module, for a port walked without
// an instance it was entered through.
void port_instance_sites(DriversWalk& walk, world::UnitId unit, ast::ItemId item, const std::string& context,
                         std::optional<world::ItemRef> entered_through, std::uint32_t depth,
                         std::vector<AccessSite>& out);

// The index of the innermost unclosed "(" before token `t`, or none.
std::optional<std::size_t> enclosing_paren(const std::vector<lexer::Token>& tokens, std::size_t t);
// The index of the first token of the statement that holds token `t`.
std::size_t statement_start(const std::vector<lexer::Token>& tokens, std::size_t t);

}  // namespace zandrel::drivers

#endif  // ZANDREL_ANALYSIS_IDE_DRIVERS_DRIVERS_H
