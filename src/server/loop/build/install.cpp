// Installing a new snapshot: the user's compile-context choices carried over,
// the semantic-token refresh when chosen contexts changed, the revision stamp,
// and the client's watchers of the build inputs kept in step with the project.
#include <boost/json.hpp>

#include <algorithm>

#include "analysis/ide/ide.h"
#include "analysis/select.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "project/fsx.h"
#include "server/loop/build/build.h"
#include "server/main/main.h"
#include "server/server.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

constexpr std::string_view kWatcherId = "zandrel-build-inputs";
constexpr std::string_view kWatchedFilesMethod = "workspace/didChangeWatchedFiles";

std::string escape(std::string_view text, bool keep_backslash) {
  std::string out(text);
  for (char& c : out) {
    switch (c) {
      case '*':
      case '?':
      case '[':
      case ']':
      case '{':
      case '}':
        c = '?';
        break;
      case '\\':
        if (!keep_backslash) c = '?';
        break;
      default:
        break;
    }
  }
  return out;
}

// Files whose chosen unit differs between two choice tables, looked at from
// both sides.
void add_changed_choices(const world::CompileContexts* before, const world::CompileContexts* after,
                         std::vector<FileId>& out) {
  static const world::CompileContexts kNone;
  const world::CompileContexts& a = before ? *before : kNone;
  const world::CompileContexts& b = after ? *after : kNone;
  for (const auto& [file, unit] : a.chosen) {
    auto it = b.chosen.find(file);
    if (it == b.chosen.end() || it->second != unit) out.push_back(file);
  }
  for (const auto& [file, unit] : b.chosen)
    if (!a.chosen.contains(file)) out.push_back(file);
}

void update_watchers(ServerState& state, const project::Project& project) {
  if (!state.client_flags.watch_registration) return;
  std::vector<std::string> inputs = watched_inputs(project, main::log_file_path());
  if (inputs == state.registered_watchers) return;
  if (!state.registered_watchers.empty()) {
    json::object unregistration{{"id", kWatcherId}, {"method", kWatchedFilesMethod}};
    (void)send_request(state.client, state.next_request_number, "client/unregisterCapability",
                       json::object{{"unregisterations", json::array{std::move(unregistration)}}});
  }
  json::array watchers;
  for (const std::string& input : inputs) {
    if (fsx::forbidden_host(input, 0, true)) continue;
    if (auto watcher = build_input_watcher(input, state.client_flags.watch_relative_patterns))
      watchers.push_back(std::move(*watcher));
  }
  if (!watchers.empty()) {
    json::object registration{{"id", kWatcherId},
                              {"method", kWatchedFilesMethod},
                              {"registerOptions", json::object{{"watchers", std::move(watchers)}}}};
    std::string id = send_request(state.client, state.next_request_number, "client/registerCapability",
                                  json::object{{"registrations", json::array{std::move(registration)}}});
    state.watch_registration_id = message::RequestId(std::move(id));
  }
  state.registered_watchers = std::move(inputs);
}

}  // namespace

std::string escape_glob(std::string_view text) { return escape(text, false); }
std::string escape_glob_keep_backslash(std::string_view text) { return escape(text, true); }

std::vector<std::string> watched_inputs(const project::Project& project, const std::optional<std::string>& log_file) {
  std::vector<std::string> out;
  for (const std::string& input : project.inputs)
    if (!is_log_file(input, log_file)) out.push_back(input);
  return out;
}

std::optional<json::object> build_input_watcher(std::string_view path, bool relative_patterns) {
  const auto parts = paths::components(path);
  if (parts.empty() || parts.back().kind != paths::ComponentKind::Normal) return std::nullopt;
  const std::optional<std::string_view> parent = paths::parent(path);
  const std::string_view name = parts.back().text;
  if (!parent || name.empty() || !utf8::is_valid(name)) return std::nullopt;
  if (relative_patterns) {
    json::object pattern{{"baseUri", ide::file_url(*parent)}, {"pattern", escape_glob(name)}};
    return json::object{{"globPattern", std::move(pattern)}};
  }
  std::string folder = utf8::lossy(*parent);
  if (folder.starts_with("\\\\?\\")) folder.erase(0, 4);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  return json::object{{"globPattern", escape_glob_keep_backslash(folder) + "/" + escape_glob(name)}};
}

std::vector<FileId> install_snapshot(ServerState& state, std::shared_ptr<const world::World> snapshot) {
  // 1: a register model of the old snapshot must not serve the new one.
  if (state.register_top_cache) state.register_top_cache->clear();

  // 2: the saved choices are written into the snapshot itself. A snapshot
  // reaches installation before any request job or other thread reads it:
  // its producer handed it over through an event, or the caller has just
  // made it; so it is still the main thread's to complete.
  world::World& fresh = const_cast<world::World&>(*snapshot);
  std::vector<select::SavedChoice> saved;
  saved.reserve(state.context_selections.size());
  for (const auto& [path, choice] : state.context_selections) saved.emplace_back(path, choice);
  std::vector<FileId> changed = select::restore_compile_contexts(fresh, saved, state.context_revision);

  // 3, 4: choices that differ from the current snapshot's.
  add_changed_choices(state.world ? state.world->contexts.get() : nullptr, fresh.contexts.get(), changed);
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());

  // 5
  if (!changed.empty() && state.client_flags.semantic_tokens_refresh)
    (void)send_request(state.client, state.next_request_number, "workspace/semanticTokens/refresh", nullptr);

  // 6, 7
  ++state.revision;
  fresh.spare_word = state.revision;
  state.world = std::move(snapshot);
  state.previous_world.reset();

  // 8-11
  if (state.world->project) update_watchers(state, state.world->project->project);

  // 12
  request_inlay_hint_refresh(state, false);
  return changed;
}

}  // namespace zandrel::server
