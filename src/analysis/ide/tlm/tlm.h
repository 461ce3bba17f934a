// TLM ports, exports and imps of a test's UVM model, and the connections
// between them.
//
// Layout: tlm.cpp reads connect calls out of method bodies; endpoints.cpp
// recognises endpoint classes and adds the endpoints that UVM library base
// classes declare themselves; checks.cpp resolves and checks the connect
// calls of the model into a `TlmModel`; graph.cpp follows the connections
// from ports to the imps they reach and writes the texts and nodes the views
// show. `connection_model` runs the last three in order for one test.
//
// Everything here runs on the thread of one request over one snapshot; a
// `TlmModel` is built once and only read afterwards. Maps keyed by path are
// never iterated for output without sorting first.
#ifndef ZANDREL_ANALYSIS_IDE_TLM_TLM_H
#define ZANDREL_ANALYSIS_IDE_TLM_TLM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/views/statement_context.h"
#include "analysis/world/world.h"
#include "base/result.h"
#include "syntax/lexer.h"

namespace zandrel::views {
struct ComponentModel;
struct ComponentNode;
struct ModelContext;
}  // namespace zandrel::views

namespace zandrel::tlm {

inline constexpr std::size_t kMaxReceiverTokens = 32;

// One x.connect(y) call.
struct ConnectCall {
  std::uint64_t position = 0;        // the "connect" token in the scanned list
  views::CreationSite conditions;    // filled by the method scan
  std::vector<lexer::Token> receiver;  // before the final ".", the last 32 tokens at most
  std::vector<lexer::Token> argument;  // inside the parentheses; a named argument's value
  Span span;                           // of "connect"
  bool plain_chain = false;            // handles, dots and selects starting a statement
  std::string method;                  // filled by the phase walk
  world::UnitId unit = 0;              // likewise: where the tokens' references resolve
  friend bool operator==(const ConnectCall&, const ConnectCall&) = default;
};

// The connect calls of a token list, in token order; super.connect(...)
// is the base class's own method, not a connection.
std::vector<ConnectCall> connects_in(std::span<const lexer::Token> tokens);

// ---- Endpoints ----

enum class EndpointKind : std::uint8_t { Port = 0, Export = 1, Imp = 2, Unknown = 3 };

// Interface bits: what an endpoint calls (a port) or offers (an export or
// imp) is the union of its bits.
inline constexpr std::uint32_t kBlockingPut = 0x001;
inline constexpr std::uint32_t kNonblockingPut = 0x002;
inline constexpr std::uint32_t kBlockingGet = 0x004;
inline constexpr std::uint32_t kNonblockingGet = 0x008;
inline constexpr std::uint32_t kBlockingPeek = 0x010;
inline constexpr std::uint32_t kNonblockingPeek = 0x020;
inline constexpr std::uint32_t kBlockingTransport = 0x040;
inline constexpr std::uint32_t kNonblockingTransport = 0x080;
inline constexpr std::uint32_t kAnalysis = 0x100;
inline constexpr std::uint32_t kSeqItemPull = 0x200;
inline constexpr std::uint32_t kBlockingBits = 0x055;
inline constexpr std::uint32_t kNonblockingBits = 0x0AA;

// The interface words of endpoint class names, before a "blocking_" or
// "nonblocking_" restriction.
struct InterfaceWord {
  std::string_view word;
  std::uint32_t bits = 0;
};
inline constexpr std::array<InterfaceWord, 9> kInterfaceWords{{
    {"put", 0x003},
    {"get", 0x00C},
    {"peek", 0x030},
    {"get_peek", 0x03C},
    {"master", 0x03F},
    {"slave", 0x03F},
    {"transport", 0x0C0},
    {"analysis", 0x100},
    {"seq_item_pull", 0x200},
}};

// What the name of an endpoint class tells.
struct EndpointClass {
  std::string interface;  // the words between "uvm_" and the kind word, as written
  EndpointKind kind = EndpointKind::Unknown;
  std::uint32_t mask = 0;
  friend bool operator==(const EndpointClass&, const EndpointClass&) = default;
};

// uvm_<interface>_<port|export|imp>[_suffix]: uvm_blocking_put_port gives
// ("blocking_put", Port, 0x001), uvm_analysis_imp_scb ("analysis", Imp,
// 0x100). A restriction keeps only its half of the bits unless that leaves
// none. None for names without "uvm_", without a kind word, or with an
// interface that is no known word (uvm_port_base, uvm_tlm_analysis_fifo).
std::optional<EndpointClass> parse_endpoint_class(std::string_view name);

// What is known of one endpoint of the model.
struct EndpointInfo {
  std::optional<std::string> interface;  // absent when no class was recognised
  bool recognised = false;
  std::uint32_t mask = 0;   // meaningful only when recognised
  bool in_library = false;  // declared by a UVM library class, made by no creation of the testbench
  EndpointKind kind = EndpointKind::Unknown;
  friend bool operator==(const EndpointInfo&, const EndpointInfo&) = default;
};

// One endpoint that a UVM library class declares itself: the class, the
// properties that hold it (aliases of one object) and its instance name.
struct LibraryEndpoint {
  std::string_view cls;
  std::span<const std::string_view> properties;
  std::string_view instance;
};
std::span<const LibraryEndpoint> library_endpoints();

inline constexpr std::size_t kMaxEndpointClasses = 32;  // a class and its bases looked at
inline constexpr std::uint64_t kMaxEndpointDepth = 64;  // component levels below the root

// By the first class of the node's class and its bases (32 at most) whose
// name is an endpoint class; Unknown without one.
EndpointInfo endpoint_info(const world::World& world, const views::ComponentModel& node);

// Adds, below the node and every component under it (64 levels at most),
// the endpoints that their UVM library base classes declare and that the
// model does not hold yet (a creation it followed may have made one). Each
// is a child of kind "port" carrying its member declaration; the aliases of
// one endpoint become its other locations. Pass depth 0 for the root.
void endpoints(const world::World& world, views::ComponentModel& node, std::uint64_t depth);

// The variables of those names that `cls` (or a base) declares, in the
// order of the names; names without one are left out.
std::vector<world::ItemRef> library_members(const world::World& world, world::ItemRef cls,
                                            std::span<const std::string_view> names);

// ---- Connection checks ----

// One end of a connection: the endpoint's path when it resolved, else why
// it did not.
struct ConnectionEnd {
  bool resolved = false;
  std::string text;
  friend bool operator==(const ConnectionEnd&, const ConnectionEnd&) = default;
};

// One connect call with the outcome of its checks.
struct TlmConnection {
  ConnectionEnd source;
  ConnectionEnd target;
  std::string source_text;  // the receiver as written
  std::string target_text;  // the argument as written
  std::vector<std::string> conditions;
  std::string component;  // path of the component whose class makes the call
  std::optional<std::string> message;
  std::string method;  // the phase the call is made in ("new", "build_phase", ...)
  Span span;           // of "connect"
  bool conditional = false;  // under a condition, or in a loop that may not run
  friend bool operator==(const TlmConnection&, const TlmConnection&) = default;
};

// What a port or export reaches.
struct Reach {
  std::vector<std::string> implementations;  // endpoint paths, at most kMaxShownImplementations
  std::uint64_t more = 0;                    // further ones, saturating
  bool possibly = false;       // every route found passes a conditional connection
  bool more_is_bound = false;  // `more` is an upper bound, not a count
  bool incomplete = false;     // something on the way was not followed
  friend bool operator==(const Reach&, const Reach&) = default;
};

using PathIndex = boost::unordered_flat_map<std::string, std::vector<std::size_t>>;

// The connections of one test.
struct TlmModel {
  std::vector<TlmConnection> connections;  // in recording order; named by index
  PathIndex by_endpoint;   // connections whose source or target resolved to the path
  PathIndex by_component;  // connections made in the component whose source did not resolve
  boost::unordered_flat_map<std::string, EndpointInfo> endpoints;
  boost::unordered_flat_map<std::string, Reach> reach;  // ports and exports, after following
  std::uint64_t unresolved = 0;  // connections with an end that did not resolve
  bool cut = false;              // stopped at a limit or on cancellation
};

inline constexpr std::size_t kMaxConnections = 100000;

// Registers the endpoints of the node and every component below it, and
// resolves, checks and records the connect calls of their classes' phase
// methods. Stops (setting `cut`) below 64 levels, on the snapshot's cancel
// flag (read once per component) and after kMaxConnections connections.
void connect_checks(const world::World& world, const views::ComponentModel& node, TlmModel& model,
                    views::ModelContext& context, std::uint64_t depth);

// The endpoint that a chain of handles written in `component`'s class
// names (this.a.b[2].c), or why it names none. The tokens' references are
// looked up in `unit`.
Result<const views::ComponentModel*> resolve_chain(const world::World& world, const views::ComponentModel& component,
                                                   world::UnitId unit, std::span<const lexer::Token> tokens);

// ---- Connection graph ----

struct Edge {
  std::string target;
  bool conditional = false;
  friend bool operator==(const Edge&, const Edge&) = default;
};
using Edges = boost::unordered_flat_map<std::string, std::vector<Edge>>;
using PathSet = boost::unordered_flat_set<std::string>;

// The connections to follow: every checked connection without a message
// whose source resolved, as an edge when its target resolved too, else
// putting its source among the unfollowed endpoints.
struct ConnectionEdges {
  Edges edges;
  PathSet unfollowed;
};
ConnectionEdges connection_edges(const TlmModel& model);

inline constexpr std::size_t kMaxShownImplementations = 10;
inline constexpr std::uint64_t kMaxFollowDepth = 64;
inline constexpr std::uint64_t kMaxFollowSteps = 200000;
inline constexpr std::size_t kMaxConnectionNodes = 20;

// What one run of following shares: results by path (only complete ones
// and those of the top level), the paths being searched, and the searches
// made.
struct FollowState {
  boost::unordered_flat_map<std::string, Reach> memo;
  PathSet visiting;
  std::uint64_t steps = 0;
};

// The implementations the endpoint at `path` reaches through the edges.
// A cycle, a search deeper than 64 connections or past 200,000 searches in
// the run ends that search as incomplete.
Reach resolve_connections(std::string_view path, const ConnectionEdges& graph, const TlmModel& model,
                          FollowState& state, std::uint64_t depth);

// The nodes of the connections made in the component whose source did not
// resolve: 20 at most, then one "… {} more" node.
std::vector<views::ComponentNode> connection_graph(const world::World& world, std::string_view path,
                                                   const TlmModel& model);

// The one-line text of the endpoint at `path` (what it is and what it
// reaches) and the nodes of its connections.
std::pair<std::string, std::vector<views::ComponentNode>> connection_text(const world::World& world,
                                                                          std::string_view path,
                                                                          const TlmModel& model);

// The node of one connection, seen from the endpoint at `endpoint` when
// given, else from the component that makes it.
views::ComponentNode connection_node(const world::World& world, const TlmConnection& connection,
                                     std::optional<std::string_view> endpoint);

// Fills the model's reach: every port and export followed through the
// model's edges, in byte order of their paths, with one shared state.
void follow_connections(TlmModel& model);

// The TLM detail of one test's model: library endpoints added to it,
// connections checked into a fresh model, then followed.
TlmModel connection_model(const world::World& world, views::ComponentModel& root, views::ModelContext& context);

}  // namespace zandrel::tlm

#endif  // ZANDREL_ANALYSIS_IDE_TLM_TLM_H
