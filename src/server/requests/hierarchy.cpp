// Handlers of the call- and type-hierarchy conversations: the item at a
// cursor, then the callers, callees, base classes or derived classes of an
// item the client sends back.
//
// An item sent back is found again by its `uri` and the start of its
// `selectionRange` alone, looked up in the follow-up request's own snapshot:
// the server hands out the declaration's name as `selectionRange`, so the
// same lookup that serves a cursor finds the declaration again, also after
// an edit. Nothing else of the item (name, kind, range, data) is read.
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/calls.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/reference.h"
#include "analysis/resolve/session.h"
#include "server/protocol/protocol.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// A located follow-up item: the file and byte offset of its name.
std::optional<std::pair<FileId, std::uint32_t>> locate_item(const world::World& world, const HierarchyItem& item) {
  return document_position(world, item.uri, item.selection_range.start.line, item.selection_range.start.character);
}

// The declaration a call-hierarchy follow-up names: the item declaration at
// the item's position as its prototype; none for nothing there, a macro
// definition or an included file.
std::optional<world::ItemRef> call_item_declaration(const world::World& world, FileId file, std::uint32_t offset) {
  const std::optional<ide::ReferenceAt> at = ide::reference_at(world, file, offset);
  if (!at) return std::nullopt;
  std::optional<ide::Declaration> declaration = ide::declaration_of(world, *at);
  if (!declaration) return std::nullopt;
  const auto* item = std::get_if<world::ItemRef>(&*declaration);
  if (item == nullptr) return std::nullopt;  // the macro definition's reference goes with `declaration`
  return resolve::prototype_of(world, item->unit, item->item);
}

}  // namespace

// ---- Call hierarchy ---------------------------------------------------------------------

HandlerOutcome handle_prepare_call_hierarchy(std::string_view method, const ClientSender& client,
                                             CallHierarchyPrepareParams params, NoContext,
                                             std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const world::World& world = *snapshot;
    const auto located =
        document_position(world, params.text_document.uri, params.position.line, params.position.character);
    if (!located) return nullptr;
    json::array out;
    if (const auto callable = calls::prepare_call_hierarchy(world, located->first, located->second)) {
      if (auto item = calls::call_hierarchy_item(world, callable->unit, callable->item)) {
        out.push_back(call_hierarchy_item_to_json(*item));
      }
    }
    return out;
  });
}

HandlerOutcome handle_incoming_calls(std::string_view method, const ClientSender& client,
                                     CallHierarchyIncomingCallsParams params, NoContext,
                                     std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const world::World& world = *snapshot;
    const auto located = locate_item(world, params.item);
    if (!located) return nullptr;
    const auto callable = call_item_declaration(world, located->first, located->second);
    if (!callable) return nullptr;
    json::array out;
    for (const calls::IncomingCall& call : calls::incoming_calls(world, callable->unit, callable->item)) {
      out.push_back(incoming_call_to_json(call));
    }
    return out;
  });
}

HandlerOutcome handle_outgoing_calls(std::string_view method, const ClientSender& client,
                                     CallHierarchyOutgoingCallsParams params, NoContext,
                                     std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const world::World& world = *snapshot;
    const auto located = locate_item(world, params.item);
    if (!located) return nullptr;
    const auto callable = call_item_declaration(world, located->first, located->second);
    if (!callable) return nullptr;
    json::array out;
    for (const calls::OutgoingCall& call : calls::outgoing_calls(world, callable->unit, callable->item)) {
      out.push_back(outgoing_call_to_json(call));
    }
    return out;
  });
}

// ---- Type hierarchy ---------------------------------------------------------------------

HandlerOutcome handle_prepare_type_hierarchy(std::string_view method, const ClientSender& client,
                                             TypeHierarchyPrepareParams params, NoContext,
                                             std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const world::World& world = *snapshot;
    const auto located =
        document_position(world, params.text_document.uri, params.position.line, params.position.character);
    if (!located) return nullptr;
    return type_hierarchy_items_to_json(nav::prepare_type_hierarchy(world, located->first, located->second));
  });
}

HandlerOutcome handle_type_hierarchy(std::string_view method, const ClientSender& client, TypeHierarchyParams params,
                                     TypeHierarchyDirection direction, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const world::World& world = *snapshot;
    const auto located = locate_item(world, params.item);
    if (!located) return nullptr;
    // Only a class or interface class itself: a typedef of one is not followed.
    const auto cls = nav::hierarchy_class(world, located->first, located->second);
    if (!cls) return nullptr;
    if (direction == TypeHierarchyDirection::Supertypes) {
      return type_hierarchy_items_to_json(nav::supertypes(world, cls->unit, cls->item));
    }
    json::array out;
    for (const world::ItemRef& derived : nav::subtypes(world, cls->unit, cls->item)) {
      if (auto item = nav::type_hierarchy_item(world, derived.unit, derived.item)) {
        out.push_back(type_hierarchy_item_to_json(*item));
      }
    }
    return out;
  });
}

}  // namespace zandrel::server
