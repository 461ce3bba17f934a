// Endpoint classes and the endpoints that UVM library base classes declare.
#include <algorithm>
#include <array>
#include <string_view>

#include "analysis/ide/tlm/tlm.h"
#include "analysis/ide/views/views.h"
#include "analysis/resolve/session.h"

namespace zandrel::tlm {

namespace {

// Each array holds the property names that lead to one endpoint. The order matters: the first name
// found in the class supplies the new child's type and main location.
constexpr std::array<std::string_view, 1> kEndpointsSeqItemPort{"seq_item_port"};
constexpr std::array<std::string_view, 1> kEndpointsRspPort{"rsp_port"};
constexpr std::array<std::string_view, 1> kEndpointsReqExport{"req_export"};
constexpr std::array<std::string_view, 1> kEndpointsSeqItemExport{"seq_item_export"};
constexpr std::array<std::string_view, 1> kEndpointsRspExport{"rsp_export"};
constexpr std::array<std::string_view, 1> kEndpointsReqPort{"req_port"};
constexpr std::array<std::string_view, 1> kEndpointsAnalysisExport{"analysis_export"};
constexpr std::array<std::string_view, 3> kEndpointsPutExports{"put_export", "blocking_put_export",
                                                               "nonblocking_put_export"};
// Nine properties stand for a single endpoint here, so a connection through any of them counts for
// the same child.
constexpr std::array<std::string_view, 9> kEndpointsGetExports{
    "get_peek_export", "blocking_get_peek_export", "nonblocking_get_peek_export",
    "get_export",      "blocking_get_export",      "nonblocking_get_export",
    "peek_export",     "blocking_peek_export",     "nonblocking_peek_export"};
constexpr std::array<std::string_view, 1> kEndpointsPutAp{"put_ap"};
constexpr std::array<std::string_view, 1> kEndpointsGetAp{"get_ap"};

// Each row makes at most one child for a class: the class name, the properties to look for and the
// child's name. That name can differ from the property: `analysis_export` of `uvm_subscriber`
// becomes the child `analysis_imp`.
const std::array<LibraryEndpoint, 13> kLibraryEndpointRows{{
    {"uvm_driver", kEndpointsSeqItemPort, "seq_item_port"},
    {"uvm_driver", kEndpointsRspPort, "rsp_port"},
    {"uvm_push_driver", kEndpointsReqExport, "req_export"},
    {"uvm_push_driver", kEndpointsRspPort, "rsp_port"},
    {"uvm_sequencer", kEndpointsSeqItemExport, "seq_item_export"},
    {"uvm_sequencer_param_base", kEndpointsRspExport, "rsp_export"},
    {"uvm_push_sequencer", kEndpointsReqPort, "req_port"},
    {"uvm_subscriber", kEndpointsAnalysisExport, "analysis_imp"},
    {"uvm_tlm_analysis_fifo", kEndpointsAnalysisExport, "analysis_export"},
    {"uvm_tlm_fifo_base", kEndpointsPutExports, "put_export"},
    {"uvm_tlm_fifo_base", kEndpointsGetExports, "get_peek_export"},
    {"uvm_tlm_fifo_base", kEndpointsPutAp, "put_ap"},
    {"uvm_tlm_fifo_base", kEndpointsGetAp, "get_ap"},
}};

using EndpointLocation = std::pair<std::uint32_t, std::uint32_t>;

EndpointLocation endpoints_location_of(const world::World& world, world::ItemRef item) {
  const Span at = world::item(world, item.unit, item.item).name_span;
  return {at.file, at.start};
}

// Whether a child of the node stands at the location already.
bool endpoints_child_at(const views::ComponentModel& node, const EndpointLocation& at) {
  // Other locations count as well, since a child may be known under several declarations.
  for (const views::ComponentModel& child : node.children) {
    if (child.variable && *child.variable == at) return true;
    if (std::find(child.other_locations.begin(), child.other_locations.end(), at) != child.other_locations.end())
      return true;
  }
  return false;
}

// Endpoints are collected here first and become children only after the class walk. `locations` is
// never empty and starts with that of `member`.
struct TakenEndpoint {
  std::vector<EndpointLocation> locations;
  world::ItemRef member;
  std::string_view instance;
};

}  // namespace

std::span<const LibraryEndpoint> library_endpoints() { return kLibraryEndpointRows; }

// Splits a class name into interface and kind: `uvm_blocking_put_imp` gives the interface
// `blocking_put` and the kind `Imp`. Gives nothing for names without the prefix, a kind word or a
// known interface word.
std::optional<EndpointClass> parse_endpoint_class(std::string_view name) {
  if (name.size() <= 3 || !name.starts_with("uvm_")) return std::nullopt;
  std::string_view rest = name.substr(4);
  std::vector<std::string_view> words;
  // Without a further "_" the cut is `npos`, so the whole rest is taken as the last word before
  // the loop ends.
  while (true) {
    const std::size_t cut = rest.find('_');
    words.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::optional<EndpointKind> kind;
  std::size_t at = 0;
  // The first kind word ends the search. Words after it are ignored, so `uvm_analysis_imp_a` still
  // reads as an `analysis` imp.
  for (; at < words.size(); ++at) {
    if (words[at] == "imp")
      kind = EndpointKind::Imp;
    else if (words[at] == "export")
      kind = EndpointKind::Export;
    else if (words[at] == "port")
      kind = EndpointKind::Port;
    if (kind) break;
  }
  if (!kind) return std::nullopt;
  std::string interface;
  for (std::size_t k = 0; k < at; ++k) {
    if (k > 0) interface += '_';
    interface += words[k];
  }
  const bool blocking = interface.size() >= 9 && interface.starts_with("blocking_");
  const bool nonblocking = interface.size() >= 12 && interface.starts_with("nonblocking_");
  // The table is searched for the word without its blocking prefix: `nonblocking_get` is looked up
  // as `get`. The full text stays in `interface` for display.
  std::string_view word = interface;
  while (word.starts_with("blocking_")) word.remove_prefix(9);
  while (word.starts_with("nonblocking_")) word.remove_prefix(12);
  const auto row = std::find_if(kInterfaceWords.begin(), kInterfaceWords.end(),
                                [&](const InterfaceWord& w) { return w.word == word; });
  if (row == kInterfaceWords.end()) return std::nullopt;
  std::uint32_t mask = row->bits;
  // The prefix narrows the mask only if some bits remain. With a word mask of 0b11 and blocking
  // bits of 0b01 the result is 0b01; a word without blocking bits keeps its whole mask instead of
  // dropping to zero.
  if (blocking && (mask & kBlockingBits) != 0) mask &= kBlockingBits;
  if (nonblocking && (mask & kNonblockingBits) != 0) mask &= kNonblockingBits;
  return EndpointClass{std::move(interface), *kind, mask};
}

// The first class of the chain whose name can be parsed decides, so a user's class derived from a
// library port takes its kind and mask from that port. If no class fits, `recognised` stays unset.
EndpointInfo endpoint_info(const world::World& world, const views::ComponentModel& node) {
  EndpointInfo info;
  // Set before the early return, so it holds even when the class of the endpoint is not known.
  info.in_library = node.port.has_value();
  if (!node.created) return info;
  for (const world::ItemRef& at : resolve::chain_classes(world, views::created_seen(node), kMaxEndpointClasses)) {
    const world::ItemRef* cls = &at;
    if (std::optional<EndpointClass> parsed =
            parse_endpoint_class(world::item(world, cls->unit, cls->item).name.view())) {
      info.interface = std::move(parsed->interface);
      info.recognised = true;
      info.mask = parsed->mask;
      info.kind = parsed->kind;
      return info;
    }
  }
  return info;
}

// Keeps the order of `names` and skips those that are missing or not variables, so the result may
// be shorter than `names` or empty.
std::vector<world::ItemRef> library_members(const world::World& world, world::ItemRef cls,
                                            std::span<const std::string_view> names) {
  std::vector<world::ItemRef> out;
  for (const std::string_view name : names) {
    const resolve::OptRef found = resolve::lookup_member(world, cls.unit, cls.item, name);
    if (found && world::item(world, found->unit, found->item).kind == ast::ItemKind::Variable) out.push_back(*found);
  }
  return out;
}

// Adds the endpoints that library base classes declare as children of each component. Must run
// before any pointer to a child is taken, because adding children can move the list.
void endpoints(const world::World& world, views::ComponentModel& node, std::uint64_t depth) {
  if (depth > kMaxEndpointDepth) return;
  // Child components come first, while the list is still unchanged; the node's own additions at
  // the end would invalidate this loop.
  for (views::ComponentModel& child : node.children)
    if (child.kind != "port") endpoints(world, child, depth + 1);
  // Without a known class there is no chain to search, but the children above have been handled.
  if (!node.created) return;

  std::vector<TakenEndpoint> taken;
  for (const world::ItemRef& at : resolve::chain_classes(world, views::created_seen(node), kMaxEndpointClasses)) {
    const world::ItemRef* cls = &at;
    const std::string_view name = world::item(world, cls->unit, cls->item).name.view();
    for (const LibraryEndpoint& row : kLibraryEndpointRows) {
      if (row.cls != name) continue;
      const std::vector<world::ItemRef> members = library_members(world, *cls, row.properties);
      if (members.empty()) continue;
      std::vector<EndpointLocation> locations;
      for (const world::ItemRef& member : members) locations.push_back(endpoints_location_of(world, member));
      // One shared location is enough to drop the row. This prevents a second child for an
      // endpoint that the tree already has or that an earlier class or row of this walk supplied.
      const bool held = std::any_of(locations.begin(), locations.end(), [&](const EndpointLocation& at) {
        if (endpoints_child_at(node, at)) return true;
        return std::any_of(taken.begin(), taken.end(), [&](const TakenEndpoint& t) {
          return std::find(t.locations.begin(), t.locations.end(), at) != t.locations.end();
        });
      });
      if (held) continue;
      taken.push_back({std::move(locations), members.front(), row.instance});
    }
  }

  for (TakenEndpoint& row : taken) {
    views::ComponentModel child;
    child.name = std::string(row.instance);
    child.path = node.path + "." + child.name;
    child.kind = "port";
    // If the type cannot be followed, the child is still added without a class; `endpoint_info`
    // then reports it as not recognised.
    if (const resolve::OptRef scope = resolve::member_scope_of(world, row.member.unit, row.member.item))
      if (const resolve::OptRef type = resolve::follow_typedef(world, scope->unit, scope->item)) {
        child.created = type;
        child.requested = type;
      }
    child.variable = row.locations.front();
    // Lets `resolve_chain` find this child by its other properties: `blocking_put_export` of a
    // fifo leads to the child `put_export`.
    child.other_locations.assign(row.locations.begin() + 1, row.locations.end());
    // Marks the child as declared by the library, which `endpoint_info` reads as `in_library`.
    child.port = row.member;
    // Exactly one creation site with default contents, so the child carries no conditions of its
    // own.
    child.sites.assign(1, views::CreationSite{});
    // The endpoint exists just as its component does, so how sure its path and existence are is
    // taken over from the node.
    child.path_exact = node.path_exact;
    child.fixed_from = node.fixed_from;
    child.certain = node.certain;
    node.children.push_back(std::move(child));
  }
}

}  // namespace zandrel::tlm
