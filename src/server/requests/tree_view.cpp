// The tree request of the side panel: one request, four trees. The design
// hierarchy, the verification hierarchy of a test and the compiled files are
// walked by their view builders under the request's walk settings; the
// register tree is built from the cached register model and trimmed here
// (filter first, then the node budget per kept root).
//
// Every answer is one JSON object built key by key; the job's writer puts
// the keys in byte order.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/filter.h"
#include "analysis/ide/registers/registers.h"
#include "analysis/ide/view_tree.h"
#include "analysis/ide/views/views.h"
#include "analysis/ide/views/components.h"
#include "base/panic.h"
#include "server/reports/reports.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// A register block's tree is built with at most this many nodes before the
// request's own budget trims it.
constexpr std::uint64_t kTreeRegisterBuildNodes = 1'000'000;

// A writer's value; the view records hold nothing that fails to convert, so
// a failure is an internal fault for the crash guard.
template <class T>
T tree_written(Result<T> written, std::string_view what) {
  if (!written.ok()) ZPANIC("the {} cannot be written as JSON: {}", what, written.error());
  return std::move(written).value();
}

json::value tree_stop_value(const std::optional<views::StopReason>& stop) {
  if (!stop) return nullptr;
  return json::value(views::stop_text(*stop));
}

json::value tree_optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return json::value(*text);
}

json::array tree_name_array(std::vector<std::string> names) {
  json::array out;
  out.reserve(names.size());
  for (std::string& name : names) out.emplace_back(std::move(name));
  return out;
}

// The answer's trunk: the revision, the cut reason and the match count.
json::object tree_answer(std::uint64_t revision, json::value incomplete, std::uint64_t matches) {
  json::object out;
  out["incomplete"] = std::move(incomplete);
  out["matches"] = matches;
  out["revision"] = revision;
  return out;
}

json::object tree_design(const world::World& world, const TreeParams& params, const views::ViewQuery& query) {
  const std::uint64_t revision = snapshot_revision(world);
  // A subtree asked for a tree the client built on another snapshot: the
  // path may not exist any more, so only the staleness is answered.
  if (params.root && params.revision &&
      (*params.revision < 0 || static_cast<std::uint64_t>(*params.revision) != revision)) {
    return json::object{{"revision", revision}, {"stale", true}};
  }
  const views::DesignTree tree = views::design_hierarchy(world, tree_name(params.top), query);
  json::object out = tree_answer(revision, tree_stop_value(tree.stop), tree.matches);
  out["roots"] = tree_written(reports::symbol_node_to_value(tree.tops), "design tree");
  return out;
}

json::object tree_registers(const world::World& world, const TreeParams& params, const views::ViewQuery& query,
                            RegisterTopCache<registers::RegisterModel>& cache) {
  const std::uint64_t revision = snapshot_revision(world);
  const std::optional<std::string_view> name = tree_name(params.top);
  const registers::BlockChoice choice = registers::find_block(world, name);
  json::array blocks = tree_name_array(item_names(world, choice.classes.classes));
  json::array tops = tree_name_array(item_names(world, choice.classes.tops));

  std::optional<std::pair<std::string, std::shared_ptr<const registers::RegisterModel>>> top;
  if (choice.block) {
    // The block is the one just chosen on this snapshot; the cache is keyed
    // by its name.
    top = resolve_register_top<registers::RegisterModel>(
        world, name, cache, [&](const world::World&, std::optional<std::string_view>) { return choice.block; },
        [](const world::World& w, const world::ItemRef& block) {
          return std::make_shared<const registers::RegisterModel>(registers::build_model(w, block));
        });
  }
  if (!top) {
    json::object out;
    out["blocks"] = std::move(blocks);
    out["revision"] = revision;
    out["roots"] = json::array();
    out["tops"] = std::move(tops);
    return out;
  }

  registers::BlockTree built = registers::block_tree(world, *top->second, kTreeRegisterBuildNodes);
  bool cut = built.truncated;
  std::uint64_t matches = 0;
  std::vector<ide::ViewNode> kept;
  if (query.filter) {
    if (std::optional<ide::ViewNode> node = ide::filter_tree(std::move(built.root), *query.filter, matches))
      kept.push_back(std::move(*node));
  } else {
    kept.push_back(std::move(built.root));
  }
  // The first name of the reveal path stands for the root itself.
  const std::span<const std::string> below =
      query.path.empty() ? std::span<const std::string>() : std::span<const std::string>(query.path).subspan(1);
  json::array roots;
  for (ide::ViewNode& root : kept) {
    std::size_t budget = static_cast<std::size_t>(query.max_nodes);
    if (ide::limit_tree_nodes(root, budget, below)) cut = true;
    roots.push_back(reports::register_node_to_json(root));
  }

  json::object out = tree_answer(revision, cut ? json::value("nodes") : json::value(nullptr), matches);
  out["blocks"] = std::move(blocks);
  out["roots"] = std::move(roots);
  out["top"] = std::move(top->first);
  out["tops"] = std::move(tops);
  return out;
}

json::object tree_verification(const world::World& world, const TreeParams& params, views::ViewQuery query) {
  std::optional<std::string> test;
  if (const std::optional<std::string_view> name = tree_name(params.test)) test = std::string(*name);
  const views::VerificationHierarchy hierarchy =
      views::verification_hierarchy(world, test, std::make_shared<const views::ViewQuery>(std::move(query)));
  json::object out = tree_answer(snapshot_revision(world), tree_optional_text(hierarchy.stop), hierarchy.matches);
  out["configured"] = tree_optional_text(hierarchy.configured);
  out["hint"] = tree_optional_text(hierarchy.hint);
  out["roots"] = tree_written(reports::component_nodes_to_json(hierarchy.roots), "component tree");
  out["test"] = tree_optional_text(hierarchy.test);
  out["tests"] = tree_name_array(hierarchy.tests);
  return out;
}

json::object tree_compiled_files(const world::World& world, const views::ViewQuery& query) {
  const views::CompiledFiles files = views::compiled_files_view(world, query);
  json::object out = tree_answer(snapshot_revision(world), tree_stop_value(files.stop), files.matches);
  out["roots"] = tree_written(reports::compiled_files_to_json(files.trees), "compiled-files tree");
  return out;
}

}  // namespace

std::optional<std::string_view> tree_name(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return std::string_view(*text);
}

views::ViewQuery tree_query(const TreeParams& params) {
  const bool targeted = params.target.has_value();
  views::ViewQuery query = views::query_with(views::tree_limits(params.max_nodes, targeted));
  query.ports = params.ports.value_or(true);
  query.objects = params.objects.value_or(false);
  query.inactive = params.inactive.value_or(false);
  if (params.view == "design" && params.root) {
    query.rooted = true;
    query.path = *params.root;
    return query;
  }
  if (params.reveal) query.path = *params.reveal;
  if (params.filter) query.filter = filter::compile_pattern(*params.filter);
  if (params.target) {
    query.target = views::Target{params.target->definition, params.target->instance, params.target->class_name};
  }
  return query;
}

std::vector<std::string> item_names(const world::World& world, std::span<const world::ItemRef> items) {
  return views::item_names(world, items);
}

json::object tree_view(const world::World& world, const TreeParams& params,
                       RegisterTopCache<registers::RegisterModel>& cache) {
  views::ViewQuery query = tree_query(params);
  if (params.view == "design") return tree_design(world, params, query);
  if (params.view == "registers") return tree_registers(world, params, query, cache);
  if (params.view == "verification") return tree_verification(world, params, std::move(query));
  return tree_compiled_files(world, query);
}

HandlerOutcome handle_tree(std::string_view method, const ClientSender& client, TreeParams params,
                           RegisterCache context, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr, "tree request without a snapshot");
    ZCHECK(context != nullptr, "tree request without the register-top cache");
    return tree_view(*snapshot, params, *context);
  });
}

}  // namespace zandrel::server
