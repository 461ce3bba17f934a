// Server start: the initialize handshake, the editor settings and client
// flags, the first (empty) snapshot, the channels and the assembled state.
#include <boost/json.hpp>
#include <fmt/format.h>

#include "base/logging.h"
#include "project/netpath.h"
#include "server/loop/build/build.h"
#include "server/loop/disk_check.h"
#include "server/loop/edits/edits.h"
#include "server/server.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// `["a", "b"]`: each name quoted, as the log shows lists of names.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::serialize(json::value(names[i]));
  }
  out += "]";
  return out;
}

std::string root_text(const std::optional<std::string>& root) {
  if (!root) return "None";
  return fmt::format("Some({})", json::serialize(json::value(*root)));
}

// The network hosts the `uncHosts` member names: none when it is absent or
// null, the strings of an array, and an empty list for any other value.
std::optional<std::vector<std::string>> named_hosts(const json::value& options) {
  const auto* object = options.if_object();
  if (object == nullptr) return std::nullopt;
  const auto* hosts = object->if_contains("uncHosts");
  if (hosts == nullptr || hosts->is_null()) return std::nullopt;
  std::vector<std::string> list;
  if (const auto* array = hosts->if_array()) {
    for (const auto& element : *array)
      if (const auto* s = element.if_string()) list.emplace_back(*s);
  }
  return list;
}

}  // namespace

Result<ServerState> start(transport::Connection& connection, ServerHooks hooks) {
  // 1-3: the handshake.
  auto init = connection.initialize_start();
  if (!init) return Error{init.error()};
  auto decoded = decode_initialize_params(init->params);
  if (!decoded) {
    // The client learns why; the server then ends with the same error.
    (void)connection.sender.send(message::Response::fail(init->id, message::kInvalidParams, decoded.error()));
    return Error{decoded.error()};
  }
  if (auto done = connection.initialize_finish(init->id, initialize_result()); !done) return Error{done.error()};

  // 4: the workspace root.
  std::optional<std::string> root = workspace_root(*decoded);

  // 5: the initialization options.
  const json::value& options = decoded->initialization_options;
  const bool have_options = !options.is_null();
  Settings settings;
  if (have_options) {
    if (auto read = read_params<Settings>(options)) settings = std::move(read).value();
  }
  const std::optional<std::vector<std::string>> hosts = named_hosts(options);
  if (hosts) ZLOG_INFO("network hosts allowed: {}", quoted_list(*hosts));
  // Without a list of its own the project's own host stays readable and no
  // other network host is.
  std::vector<std::string> own_paths;
  if (root) own_paths.push_back(*root);
  netpath::restrict_to_project(hosts, own_paths);

  const ClientFlags flags = client_flags(decoded->capabilities);
  InlayHintOptions inlay_hints;
  json::value format_settings;
  lint_pub::LintClientSettings lint_settings;
  bool select_reason = false;
  if (have_options) {
    inlay_hints = inlay_hint_options(options);
    lint_settings = lint_settings_from_json(options);
    if (const auto* object = options.if_object()) {
      if (const auto* format = object->if_contains("format")) format_settings = *format;
      if (const auto* commands = object->if_contains("clientCommands"); commands != nullptr && commands->is_array())
        select_reason = client_has_select_reason(commands->get_array());
    }
  }

  // 6
  ZLOG_INFO("workspace root: {}; settings: {}", root_text(root), settings);

  // 7: the first snapshot, of an empty project at the root.
  auto store = std::make_shared<vfs::Vfs>();
  project::Project empty;
  empty.root = root.value_or("/");
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(empty.root, empty, {}));
  auto first = std::make_shared<world::World>(world::build_uncancellable(store, loaded));

  // 8-10: the channels, the hooks and the update thread.
  auto [event_sender, event_receiver] = channel::unbounded<Event>();
  auto [job_sender, job_receiver] = channel::unbounded<UpdateJob>();
  auto shared_hooks = std::make_shared<const ServerHooks>(std::move(hooks));
  if (Result<void> spawned = start_update_thread(event_sender, connection.sender, std::move(job_receiver), shared_hooks);
      !spawned) {
    return Error{spawned.error()};
  }

  // 11-13: the shared records, the clock and the state.
  const Instant started = Clock::now();
  ServerState state;
  state.client = connection.sender;
  state.vfs = std::move(store);
  state.world = std::move(first);
  state.root = std::move(root);
  state.settings = std::move(settings);
  state.format_settings = std::move(format_settings);
  state.lint_settings = std::move(lint_settings);
  state.lint_state = std::make_shared<lint_pub::LintPublisher>();
  state.events = std::move(event_sender);
  state.event_receiver = std::move(event_receiver);
  state.diagnostics_ledger = std::make_shared<DiagnosticsLedger>();
  state.semantic_tokens = std::make_shared<SemanticTokenCache>();
  state.register_top_cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();
  state.edits.update_jobs = std::move(job_sender);
  state.in_flight = std::make_shared<InFlightTable>();
  state.hooks = std::move(shared_hooks);
  state.build.started_at = started;
  state.build.progress_logged_at = Clock::now();
  state.build.before_first_build = true;
  state.inlay_hints = inlay_hints;
  state.client_select_reason = select_reason;
  state.client_flags = flags;
  return state;
}

Result<void> run(transport::Connection connection, ServerHooks hooks) {
  Result<ServerState> started = start(connection, std::move(hooks));
  if (!started) return Error{started.error()};
  Result<void> result;
  {
    // Dropping the state closes the update-job channel, so the update thread
    // ends by itself, and releases the state's client sender.
    ServerState state = std::move(started).value();
    start_build(state);
    arm_disk_check(state, Clock::now() + kDiskCheckInterval);
    result = main_loop(state, connection);
  }
  return result;
}

}  // namespace zandrel::server
