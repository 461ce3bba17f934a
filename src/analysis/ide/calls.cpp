/*
 * Answers the call hierarchy queries from resolved references. A request starts in
 * prepare_call_hierarchy, which turns a cursor position into a prototype. From there
 * incoming_calls goes through the units' uses of that name, while outgoing_calls goes through the
 * references inside the one body. Both keep a use only after name resolution, identify caller and
 * callee by the position of the prototype's name, collect the sites in a CallSiteGroups and turn
 * the groups into records through call_hierarchy_item. Both hold a resolve session for their whole
 * run.
 */
#include "analysis/ide/calls.h"

#include <algorithm>
#include <initializer_list>

#include <fmt/core.h>

#include "analysis/ide/reference.h"
#include "analysis/resolve/resolve.h"
#include "base/utf8.h"

namespace zandrel::calls {

namespace {

using ast::ItemKind;

// Folds the words in the manner of FNV-1a, but takes a whole 32-bit word per step instead of a
// byte. The multiply after each xor makes the order count: {1, 2} and {2, 1} give different
// values.
std::uint64_t call_key_mix(std::initializer_list<std::uint32_t> words) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint32_t word : words) {
    h ^= word;
    h *= 0x100000001b3ull;
  }
  return h;
}

struct CallSpanHash {
  std::size_t operator()(const Span& s) const noexcept {
    return static_cast<std::size_t>(call_key_mix({s.file, s.start, s.end}));
  }
};

bool is_subroutine(ItemKind kind) { return kind == ItemKind::Function || kind == ItemKind::Task; }

// The kinds that can stand as the caller when a call lies outside every function and task, as in a
// continuous assignment of a module. enclosing_callable climbs past the kinds not listed here.
bool is_caller_container(ItemKind kind) {
  switch (kind) {
    case ItemKind::Module:
    case ItemKind::Interface:
    case ItemKind::Program:
    case ItemKind::Package:
    case ItemKind::Class:
    case ItemKind::InterfaceClass:
    case ItemKind::Checker:
    case ItemKind::Covergroup:
      return true;
    default:
      return false;
  }
}

// The callable's key: its prototype's name, which every unit and the
// out-of-block body share.
world::DeclKey name_key(const world::World& world, const world::ItemRef& prototype) {
  // The argument must already be a prototype, as resolve::prototype_of gives it. An out-of-block
  // body passed here would be keyed by the position of its own name instead.
  const Span& name = world::item(world, prototype.unit, prototype.item).name_span;
  return {name.file, name.start};
}

// The numbers are the protocol's symbol kinds. A subroutine is judged by the parent of its
// prototype, because an out-of-block body stands outside the class: with a class kind as direct
// parent it is 6, otherwise 12.
int symbol_kind(const world::World& world, const world::ItemRef& described) {
  const ast::Item& item = world::item(world, described.unit, described.item);
  switch (item.kind) {
    case ItemKind::Interface:
    case ItemKind::InterfaceClass:
      return 11;
    case ItemKind::Package:
      return 4;
    case ItemKind::Class:
      return 5;
    case ItemKind::Covergroup:
      return 23;
    case ItemKind::Function:
    case ItemKind::Task: {
      const world::ItemRef proto = resolve::prototype_of(world, described.unit, described.item);
      const ast::Item& p = world::item(world, proto.unit, proto.item);
      if (p.has_parent() && resolve::is_class_kind(world::item(world, proto.unit, p.parent).kind)) return 6;
      return 12;
    }
    default:
      return 2;
  }
}

std::string detail_of(const world::World& world, const world::ItemRef& described) {
  const ast::Item& item = world::item(world, described.unit, described.item);
  const std::string_view kind = ast::kind_name(item.kind);
  if (!is_subroutine(item.kind)) return std::string(kind);
  const world::ItemRef proto = resolve::prototype_of(world, described.unit, described.item);
  const std::string qualified = resolve::qualified_name(world, proto.unit, proto.item);
  // Only the last name is cut off: "p::C::run" leaves the scope "p::C". A name without "::" leaves
  // an empty scope, and the trim below then removes the blank after the kind word.
  const std::size_t cut = qualified.rfind("::");
  const std::string_view scope =
      cut == std::string::npos ? std::string_view{} : std::string_view(qualified).substr(0, cut);
  return std::string(utf8::trim_white_space(fmt::format("{} {}", kind, scope)));
}

}  // namespace

// ---- Call-site groups ----

std::size_t CallSiteGroups::SiteKeyHash::operator()(const SiteKey& k) const noexcept {
  return static_cast<std::size_t>(call_key_mix({k.key.file, k.key.start, k.site.file, k.site.start, k.site.end}));
}

void CallSiteGroups::add(world::DeclKey key, world::UnitId unit, ast::ItemId item, const Span& site) {
  // The stored value is the index the new group is about to get, so this must run before the
  // push_back. For a known key nothing is stored and the entry leads to the existing group.
  auto [at, fresh] = index_.try_emplace(key, groups_.size());
  if (fresh) groups_.push_back({unit, item, {}});
  if (added_.insert(SiteKey{key, site}).second) groups_[at->second].sites.push_back(site);
}

std::vector<CallSiteGroups::Group> CallSiteGroups::take_items() {
  // A moved-from vector has no promised content, so it is cleared explicitly. The index holds
  // positions in groups_ and must be emptied with it, or a later add would use a stale position.
  std::vector<Group> out = std::move(groups_);
  groups_.clear();
  index_.clear();
  added_.clear();
  return out;
}

void add_call_site(CallSiteGroups& groups, FileId key_file, std::uint32_t key_start, world::UnitId unit,
                   ast::ItemId item, const Span& site) {
  groups.add(world::DeclKey{key_file, key_start}, unit, item, site);
}

// ---- Items ----

std::optional<world::ItemRef> prepare_call_hierarchy(const world::World& world, FileId file, std::uint32_t offset) {
  const auto declaration = ide::declaration_at(world, file, offset);
  if (!declaration) return std::nullopt;
  // The declaration found can be something other than an item; such an answer has no callable
  // behind it.
  const auto* item = std::get_if<world::ItemRef>(&*declaration);
  if (!item) return std::nullopt;
  const world::ItemRef proto = resolve::prototype_of(world, item->unit, item->item);
  if (!is_subroutine(world::item(world, proto.unit, proto.item).kind)) return std::nullopt;
  return proto;
}

std::optional<CallHierarchyItem> call_hierarchy_item(const world::World& world, world::UnitId unit,
                                                     ast::ItemId item) {
  const world::ItemRef described = resolve::body_of_prototype(world, unit, item).value_or(world::ItemRef{unit, item});
  const ast::Item& d = world::item(world, described.unit, described.item);
  const std::optional<ide::Location> name = ide::span_location(world, d.name_span);
  if (!name) return std::nullopt;
  CallHierarchyItem out;
  out.uri = name->uri;
  out.selection_range = name->range;
  // The name's range is the fallback. The whole declaration replaces it only when it lies in the
  // same file as the name, since the record has one uri for both ranges.
  out.range = name->range;
  if (d.span.file == d.name_span.file)
    if (const auto whole = ide::span_range(world, d.span)) out.range = *whole;
  out.kind = symbol_kind(world, described);
  out.detail = detail_of(world, described);
  out.name = std::string(d.name.view());
  return out;
}

std::optional<world::ItemRef> enclosing_callable(const world::World& world, world::UnitId unit, ast::ItemId scope) {
  const world::Unit& u = world::unit(world, unit);
  std::optional<world::ItemRef> container;
  // The first container met is remembered but does not end the climb, so a function or task
  // further out still wins over it. A scope id past the item table gives none.
  for (ast::ItemId id = scope; id < u.ast->items.size();) {
    const ast::Item& item = u.ast->items[id];
    if (is_subroutine(item.kind)) return world::ItemRef{unit, id};
    if (!container && is_caller_container(item.kind)) container = world::ItemRef{unit, id};
    if (!item.has_parent()) break;
    id = item.parent;
  }
  return container;
}

// ---- Incoming and outgoing calls ----

std::vector<IncomingCall> incoming_calls(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const resolve::session_guard session(world);
  const world::ItemRef target = resolve::prototype_of(world, unit, item);
  const world::DeclKey target_key = name_key(world, target);
  const std::string_view name = world::item(world, target.unit, target.item).name.view();

  CallSiteGroups groups;
  // Only counted sites enter this set. A site in a file that several units read is therefore tried
  // again in the next unit until one of them resolves it to the target, and is skipped from then
  // on.
  boost::unordered_flat_set<Span, CallSpanHash> seen;
  for (world::UnitId id = 0; id < world.units.size(); ++id) {
    const world::Unit* u = world.units[id].get();
    if (!u || u->kind == world::UnitKind::BuiltIn) continue;
    if (world.cancel && world.cancel->load(std::memory_order_relaxed)) break;
    if (!u->ast) continue;
    const world::NameUses& by_name = world::name_uses(*u);
    const auto uses = by_name.find(name);
    if (uses == by_name.end()) continue;
    for (const world::NameUse& use : uses->second) {
      if (use.reference >= u->ast->references.size()) continue;
      const ast::ReferencePath& row = u->ast->references[use.reference];
      if (use.segment >= row.segments.size()) continue;
      const ast::Segment& segment = row.segments[use.segment];
      // Macro-made names and a bare "new" are dropped before any resolution is spent on them.
      if (segment.from_macro) continue;
      if (segment.text == "new" && segment.separator == ast::kSeparatorNone) continue;
      if (seen.contains(segment.span)) continue;
      const resolve::OptRef found = resolve::resolve_path(world, id, row, use.segment);
      if (!found || name_key(world, resolve::prototype_of(world, found->unit, found->item)) != target_key) continue;
      const std::optional<world::ItemRef> caller = enclosing_callable(world, id, row.scope);
      if (!caller) continue;
      const world::DeclKey caller_key = name_key(world, resolve::prototype_of(world, caller->unit, caller->item));
      // Inside the target itself its name can be a plain use, such as the assignment of a
      // function's return value. There only a segment marked as called counts, which keeps real
      // recursion. In other callers any resolved use counts.
      if (caller_key == target_key && !segment.called) continue;
      seen.insert(segment.span);
      groups.add(caller_key, caller->unit, caller->item, segment.span);
    }
  }

  std::vector<IncomingCall> out;
  for (const CallSiteGroups::Group& group : groups.take_items()) {
    // The group holds the caller as first seen, which can be an out-of-block body. The record is
    // built from the prototype, from which call_hierarchy_item finds the body again.
    const world::ItemRef caller = resolve::prototype_of(world, group.unit, group.item);
    std::optional<CallHierarchyItem> from = call_hierarchy_item(world, caller.unit, caller.item);
    if (!from) continue;
    IncomingCall call{std::move(*from), {}};
    // The ranges are read against the uri of the caller's record, so a site in another file is
    // left out. The caller stays in the answer even if no range is left.
    for (const Span& site : group.sites)
      if (const auto at = ide::span_location(world, site); at && at->uri == call.from.uri)
        call.from_ranges.push_back(at->range);
    out.push_back(std::move(call));
  }
  return out;
}

std::vector<OutgoingCall> outgoing_calls(const world::World& world, world::UnitId unit, ast::ItemId item) {
  const resolve::session_guard session(world);
  const world::ItemRef caller = resolve::prototype_of(world, unit, item);
  const world::DeclKey caller_key = name_key(world, caller);
  // The references to scan belong to the text of the body, so its unit and file are used. Without
  // a separate body the prototype is scanned itself.
  const world::ItemRef body = resolve::body_of_prototype(world, caller.unit, caller.item).value_or(caller);
  const Span whole = world::item(world, body.unit, body.item).span;
  const world::Unit& u = world::unit(world, body.unit);
  if (!u.file_index || !u.ast) return {};
  const auto entry = u.file_index->find(whole.file);
  if (entry == u.file_index->end()) return {};

  CallSiteGroups groups;
  const std::vector<world::RefSite>& sites = entry->second.sites;
  // The sites are ordered by start, so the scan can begin at the first one not before the body and
  // end at the first one past it.
  auto it = std::lower_bound(sites.begin(), sites.end(), whole.start,
                             [](const world::RefSite& s, std::uint32_t at) { return s.start < at; });
  for (; it != sites.end() && it->start <= whole.end; ++it) {
    if (it->reference >= u.ast->references.size()) continue;
    const ast::ReferencePath& row = u.ast->references[it->reference];
    if (it->segment() >= row.segments.size()) continue;
    const ast::Segment& segment = row.segments[it->segment()];
    if (segment.text == "new" && segment.separator == ast::kSeparatorNone) continue;
    // Lying in the text range is not enough: the nearest callable around the reference must be
    // this very body.
    if (enclosing_callable(world, body.unit, row.scope) != body) continue;
    const resolve::OptRef found = resolve::resolve_path(world, body.unit, row, it->segment());
    if (!found) continue;
    const world::ItemRef callee = resolve::prototype_of(world, found->unit, found->item);
    // References to variables, types and other items resolve too, but only functions and tasks are
    // callees.
    if (!is_subroutine(world::item(world, callee.unit, callee.item).kind)) continue;
    const world::DeclKey callee_key = name_key(world, callee);
    if (callee_key == caller_key && !segment.called) continue;
    groups.add(callee_key, callee.unit, callee.item, it->span_in(entry->first));
  }

  std::vector<OutgoingCall> out;
  for (const CallSiteGroups::Group& group : groups.take_items()) {
    std::optional<CallHierarchyItem> to = call_hierarchy_item(world, group.unit, group.item);
    if (!to) continue;
    OutgoingCall call{std::move(*to), {}};
    // All sites come from the one file of the body, so no uri has to be compared here.
    for (const Span& site : group.sites)
      if (const auto range = ide::span_range(world, site)) call.from_ranges.push_back(*range);
    out.push_back(std::move(call));
  }
  return out;
}

}  // namespace zandrel::calls
