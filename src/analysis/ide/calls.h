// Call hierarchy: which functions, tasks and design elements call a function
// or task (incoming calls), and which functions and tasks it calls (outgoing
// calls), each with the ranges of the call sites. Built from the units'
// reference tables and name resolution, never from text search: a site
// counts only when its name resolves to the function.
//
// A function or task is identified by its prototype: an out-of-block method
// body and its prototype in the class are one callable, keyed by the file and
// start of the prototype's name, so the same declaration seen through several
// units is one callable too. The protocol records are the request handler's;
// these are plain records.
#ifndef ZANDREL_ANALYSIS_IDE_CALLS_H
#define ZANDREL_ANALYSIS_IDE_CALLS_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"

namespace zandrel::calls {

// One callable as the editor shows it. `kind` is the protocol's symbol kind.
struct CallHierarchyItem {
  std::string name;
  int kind = 0;
  std::string detail;
  std::string uri;
  ide::Range range;            // the whole declaration, or `selection_range`
  ide::Range selection_range;  // the name
  friend bool operator==(const CallHierarchyItem&, const CallHierarchyItem&) = default;
};

// A caller of the asked callable and the ranges of its calls in `from`'s file.
struct IncomingCall {
  CallHierarchyItem from;
  std::vector<ide::Range> from_ranges;
  friend bool operator==(const IncomingCall&, const IncomingCall&) = default;
};

// A callee of the asked callable and the ranges of the calls to it.
struct OutgoingCall {
  CallHierarchyItem to;
  std::vector<ide::Range> from_ranges;
  friend bool operator==(const OutgoingCall&, const OutgoingCall&) = default;
};

// Call sites grouped by callable (the key: file and start of its name span),
// the groups in the order their keys first appeared, the sites of a group in
// the order added, each (key, site) pair once.
class CallSiteGroups {
 public:
  struct Group {
    world::UnitId unit = 0;
    ast::ItemId item = 0;
    std::vector<Span> sites;
    friend bool operator==(const Group&, const Group&) = default;
  };

  // A new key starts a group with this unit and item; a later site of the
  // key keeps the group's first unit and item.
  void add(world::DeclKey key, world::UnitId unit, ast::ItemId item, const Span& site);
  bool empty() const { return groups_.empty(); }
  // The groups in first-seen key order; leaves this empty.
  std::vector<Group> take_items();

 private:
  struct SiteKey {
    world::DeclKey key;
    Span site;
    friend bool operator==(const SiteKey&, const SiteKey&) = default;
  };
  struct SiteKeyHash {
    std::size_t operator()(const SiteKey& k) const noexcept;
  };
  std::vector<Group> groups_;
  boost::unordered_flat_map<world::DeclKey, std::size_t, world::DeclKeyHash> index_;
  boost::unordered_flat_set<SiteKey, SiteKeyHash> added_;
};

// The function or task whose name (as a reference or a declaration) lies at
// `offset` of `file`, as its prototype; none for anything else.
std::optional<world::ItemRef> prepare_call_hierarchy(const world::World& world, FileId file, std::uint32_t offset);

// The description of a callable or of a caller. A prototype whose body is
// written outside its class is described by that body. None when the item's
// name has no location (no text, or a built-in file).
std::optional<CallHierarchyItem> call_hierarchy_item(const world::World& world, world::UnitId unit,
                                                     ast::ItemId item);

// The callers of a function or task over every unit, each call site once. A
// set cancel flag ends the scan between units with what was found.
std::vector<IncomingCall> incoming_calls(const world::World& world, world::UnitId unit, ast::ItemId item);

// The functions and tasks called in the body of a function or task.
std::vector<OutgoingCall> outgoing_calls(const world::World& world, world::UnitId unit, ast::ItemId item);

// From a scope upward: the first function or task; else the innermost module,
// interface, program, package, class, interface class, checker or
// covergroup; none when neither encloses it.
std::optional<world::ItemRef> enclosing_callable(const world::World& world, world::UnitId unit, ast::ItemId scope);

// Adds `site` to the group of the callable keyed by (key_file, key_start).
void add_call_site(CallSiteGroups& groups, FileId key_file, std::uint32_t key_start, world::UnitId unit,
                   ast::ItemId item, const Span& site);

}  // namespace zandrel::calls

#endif  // ZANDREL_ANALYSIS_IDE_CALLS_H
