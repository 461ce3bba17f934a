// Handlers of the requests about the design and the testbench as a snapshot
// models them, and of the two lookups for the client's views: the design
// tops, the compiled files, the design and verification hierarchies, the
// component a path names, the files a written path means, and what encloses
// a position.
//
// The analyses own what is found, the walks' budgets and cut marks and the
// texts of every node; the handlers read their parameters, choose the walk
// limits and write the records. Most of these requests take raw parameters:
// a key counts only when its value is a JSON string, and no shape is ever
// refused. A cancel during a walk leaves a partial tree; the job, not the
// handler, answers it as cancelled.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/ide.h"
#include "analysis/ide/nav/nav.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "base/logging.h"
#include "base/panic.h"
#include "server/crash.h"
#include "server/reports/reports.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// A handler body's answer; none when a record could not be written as JSON
// (logged, and answered as a failure without a crash report).
using ViewsAnswer = std::optional<json::value>;

HandlerOutcome request_views_outcome(std::string_view method, const ClientSender& client,
                                     const std::function<ViewsAnswer()>& body) {
  transport::ConnectionSink sink(client);
  std::optional<ViewsAnswer> answer = crash::guard(method, &sink, body);
  if (!answer || !*answer) return {HandlerOutcome::Failed{}};
  return guarded_outcome(std::move(**answer));
}

// The written record, or none after logging why it could not be written.
template <class T>
std::optional<T> request_views_written(std::string_view method, Result<T> written) {
  if (written.ok()) return std::move(written).value();
  ZLOG_ERROR("{} failed: the result cannot be written as JSON: {}", method, written.error());
  return std::nullopt;
}

// A raw parameter: the member `key` of the params object when its value is
// a string; none for any other value, a missing key, or params that are not
// an object.
std::optional<std::string> request_views_string(const json::value& params, std::string_view key) {
  const json::object* object = params.if_object();
  if (object == nullptr) return std::nullopt;
  const json::value* value = object->if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const json::string& text = value->get_string();
  return std::string(text.data(), text.size());
}

// A test name: present only as a non-empty string.
std::optional<std::string> request_views_test(const json::value& params) {
  std::optional<std::string> test = request_views_string(params, "test");
  if (test && test->empty()) return std::nullopt;
  return test;
}

std::shared_ptr<const views::ViewQuery> request_views_query(views::WalkLimits limits) {
  return std::make_shared<const views::ViewQuery>(views::query_with(limits));
}

json::value request_views_optional(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return json::value(*text);
}

}  // namespace

HandlerOutcome handle_design_tops(std::string_view method, const ClientSender& client, json::value params, NoContext,
                                  std::shared_ptr<const world::World> snapshot) {
  params = nullptr;
  return request_views_outcome(method, client, [&]() -> ViewsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    json::array names;
    for (const world::ItemRef& top : views::design_tops(world))
      names.emplace_back(world::item(world, top.unit, top.item).name.view());
    return json::value(std::move(names));
  });
}

HandlerOutcome handle_compiled_files(std::string_view method, const ClientSender& client, json::value params,
                                     NoContext, std::shared_ptr<const world::World> snapshot) {
  params = nullptr;
  return request_views_outcome(method, client, [&]() -> ViewsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const views::CompiledFiles files =
        views::compiled_files_view(*snapshot, views::query_with(views::kCompiledFilesLimits));
    std::optional<json::array> roots = request_views_written(method, reports::compiled_files_to_json(files.trees));
    if (!roots) return std::nullopt;
    return json::value(std::move(*roots));
  });
}

HandlerOutcome handle_design_hierarchy(std::string_view method, const ClientSender& client, json::value params,
                                       NoContext, std::shared_ptr<const world::World> snapshot) {
  return request_views_outcome(method, client, [&]() -> ViewsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    // The empty name is a present top that names nothing.
    const std::optional<std::string> top = request_views_string(params, "top");
    params = nullptr;
    const std::optional<std::string_view> name = top ? std::optional<std::string_view>(*top) : std::nullopt;
    const views::DesignTree tree =
        views::design_hierarchy(*snapshot, name, views::query_with(views::kHierarchyLimits));
    std::optional<json::array> roots = request_views_written(method, reports::symbol_node_to_value(tree.tops));
    if (!roots) return std::nullopt;
    return json::value(std::move(*roots));
  });
}

HandlerOutcome handle_verification_hierarchy(std::string_view method, const ClientSender& client, json::value params,
                                             NoContext, std::shared_ptr<const world::World> snapshot) {
  return request_views_outcome(method, client, [&]() -> ViewsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const std::optional<std::string> test = request_views_test(params);
    params = nullptr;
    const views::VerificationHierarchy hierarchy =
        views::verification_hierarchy(*snapshot, test, request_views_query(views::kHierarchyLimits));
    std::optional<json::object> out =
        request_views_written(method, reports::verification_hierarchy_to_json(hierarchy));
    if (!out) return std::nullopt;
    return json::value(std::move(*out));
  });
}

HandlerOutcome handle_component(std::string_view method, const ClientSender& client, json::value params, NoContext,
                                std::shared_ptr<const world::World> snapshot) {
  return request_views_outcome(method, client, [&]() -> ViewsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const std::string path = request_views_string(params, "path").value_or(std::string());
    const std::optional<std::string> test = request_views_test(params);
    params = nullptr;
    json::object out;
    out["revision"] = snapshot_revision(world);
    out["hit"] = nullptr;
    if (const std::optional<views::ComponentLookup> hit = views::component_by_path(world, test, path)) {
      std::optional<json::object> written = request_views_written(method, reports::component_lookup_to_json(*hit));
      if (!written) return std::nullopt;
      out["hit"] = std::move(*written);
    }
    return json::value(std::move(out));
  });
}

HandlerOutcome handle_find_file(std::string_view method, const ClientSender& client, json::value params, NoContext,
                                std::shared_ptr<const world::World> snapshot) {
  return request_views_outcome(method, client, [&]() -> ViewsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const std::string path = request_views_string(params, "path").value_or(std::string());
    // A base that is not a `file:` URI with a usable path is no base.
    std::optional<std::string> base;
    if (const std::optional<std::string> uri = request_views_string(params, "base")) base = uri_to_path(*uri);
    params = nullptr;
    const std::optional<std::string_view> base_path =
        base ? std::optional<std::string_view>(*base) : std::nullopt;
    json::array files;
    for (const std::string& found : nav::find_file(*snapshot, path, base_path))
      files.emplace_back(ide::file_url(found));
    return json::value(json::object{{"files", std::move(files)}});
  });
}

HandlerOutcome handle_locate(std::string_view method, const ClientSender& client, LocateParams params, NoContext,
                             std::shared_ptr<const world::World> snapshot) {
  return request_views_outcome(method, client, [&]() -> ViewsAnswer {
    ZCHECK(snapshot != nullptr, "request without a snapshot");
    const world::World& world = *snapshot;
    const auto at =
        document_position(world, params.text_document.uri, params.position.line, params.position.character);
    params = {};
    views::UvmLocation found;
    if (at) found = views::locate_uvm_class(world, at->first, at->second);
    json::object out;
    out["revision"] = snapshot_revision(world);
    out["design"] = nullptr;
    out["instance"] = request_views_optional(found.instance);
    out["class"] = nullptr;
    if (found.design) {
      std::optional<json::object> design = request_views_written(method, reports::located_to_json(*found.design));
      if (!design) return std::nullopt;
      out["design"] = std::move(*design);
    }
    if (found.cls) {
      std::optional<json::object> cls = request_views_written(method, reports::located_to_json(*found.cls));
      if (!cls) return std::nullopt;
      out["class"] = std::move(*cls);
    }
    return json::value(std::move(out));
  });
}

}  // namespace zandrel::server
