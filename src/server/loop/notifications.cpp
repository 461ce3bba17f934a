// The client's notifications (everything but `exit`): editor texts of open
// documents, open build files kept apart for their own check, edits numbered
// and scheduled, disk changes reported by the client's watchers, settings
// changes, and cancellation of held or running requests.
//
// Runs on the main thread with the server state to itself. Params that do
// not decode, methods not listed here and URIs that name no file are ignored
// without a word: notifications have no answer.
#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/ide/ide.h"
#include "base/logging.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/loop/build/build.h"
#include "server/loop/diagnostics.h"
#include "server/loop/disk_check.h"
#include "server/loop/edits/edits.h"
#include "server/server.h"
#include "server/shared.h"
#include "server/util.h"

namespace zandrel::server {

namespace {

namespace json = boost::json;
using std::chrono::milliseconds;

// A change of a build document moves its check this far ahead.
constexpr milliseconds kBuildDocumentCheckDelay{300};
// A saved build input is rebuilt after this long.
constexpr milliseconds kSavedInputRebuildDelay{800};
// A build input changed on disk is rebuilt after this long.
constexpr milliseconds kWatchedInputRebuildDelay{500};
// A file created or deleted on disk that can change the file list.
constexpr milliseconds kFileListRebuildDelay{1500};

constexpr std::int64_t kCreated = DiskEvent::kCreated;
constexpr std::int64_t kChanged = DiskEvent::kChanged;
constexpr std::int64_t kDeleted = DiskEvent::kDeleted;

// ---- Reading the params ----------------------------------------------------------

const json::value* member(const json::value& value, std::string_view key) {
  const auto* object = value.if_object();
  return object ? object->if_contains(key) : nullptr;
}

std::optional<std::string> string_member(const json::value& value, std::string_view key) {
  const json::value* got = member(value, key);
  if (!got || !got->is_string()) return std::nullopt;
  return std::string(got->get_string());
}

// An integer of the given range, from any JSON number that holds one exactly.
template <class Int>
std::optional<Int> integer_member(const json::value& value, std::string_view key) {
  const json::value* got = member(value, key);
  if (!got) return std::nullopt;
  if (got->is_int64()) {
    const std::int64_t n = got->get_int64();
    if (n < std::numeric_limits<Int>::min() || n > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return std::nullopt;
    return static_cast<Int>(n);
  }
  if (got->is_uint64()) {
    const std::uint64_t n = got->get_uint64();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(n);
  }
  return std::nullopt;
}

std::optional<Position> read_position(const json::value* value) {
  if (!value) return std::nullopt;
  auto line = integer_member<std::uint32_t>(*value, "line");
  auto character = integer_member<std::uint32_t>(*value, "character");
  if (!line || !character) return std::nullopt;
  return Position{*line, *character};
}

// The `uri` of the params' `textDocument`.
std::optional<std::string> document_uri(const json::value& params) {
  const json::value* document = member(params, "textDocument");
  if (!document) return std::nullopt;
  return string_member(*document, "uri");
}

// The content changes of a didChange; none when one of them does not decode.
std::optional<std::vector<util::ContentChange>> read_changes(const json::value& params) {
  const json::value* list = member(params, "contentChanges");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<util::ContentChange> changes;
  changes.reserve(list->get_array().size());
  for (const json::value& item : list->get_array()) {
    auto text = string_member(item, "text");
    if (!text) return std::nullopt;
    util::ContentChange change{std::nullopt, std::move(*text)};
    if (const json::value* range = member(item, "range"); range && !range->is_null()) {
      auto start = read_position(member(*range, "start"));
      auto end = read_position(member(*range, "end"));
      if (!start || !end) return std::nullopt;
      change.range = util::ChangeRange{*start, *end};
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

// ---- Documents ---------------------------------------------------------------

void take_disk_changes(ServerState& state, std::span<const DiskEvent> changes);

bool is_read_by_a_unit(const ServerState& state, FileId file) {
  return state.world && !world::units_reading_file(*state.world, file).empty();
}

// The text a unit of the snapshot holds for the file when it equals `text`
// byte for byte, else `text`: a document opened as it is on disk then shares
// the snapshot's copy instead of holding a second one.
vfs::SharedText shared_if_same(const ServerState& state, FileId file, vfs::SharedText text) {
  if (!state.world) return text;
  for (world::UnitId id : world::units_reading_file(*state.world, file)) {
    const world::Unit* unit = world::present_unit(*state.world, id);
    const world::SharedSourceFile source = unit ? world::unit_source(*unit, file) : nullptr;
    if (source && source->text && *source->text == *text) return source->text;
  }
  return text;
}

// Ends the diagnostics of a URI: checks still running for it can no longer
// publish, and the editor is sent an empty list. The ledger's lock is held
// while the list is sent when `send_locked`, as problem checks do.
void clear_diagnostics(ServerState& state, const std::string& uri, bool send_locked) {
  std::unique_lock guard(state.diagnostics_ledger->lock);
  DiagnosticsLedger& ledger = *state.diagnostics_ledger;
  ledger.next_generation += 1;
  ledger.generations[uri] = ledger.next_generation;
  ledger.published.erase(uri);
  if (!send_locked) guard.unlock();
  send_publish_diagnostics(state.client, PublishDiagnosticsParams{uri, {}, std::nullopt});
}

void did_open(ServerState& state, const json::value& params, std::shared_ptr<const std::string> opened_text) {
  const json::value* document = member(params, "textDocument");
  if (!document) return;
  auto uri = string_member(*document, "uri");
  auto language = string_member(*document, "languageId");
  auto version = integer_member<std::int32_t>(*document, "version");
  auto text = string_member(*document, "text");
  if (!uri || !language || !version || !text) return;
  const std::optional<std::string> path = uri_to_path(*uri);
  if (!path) return;

  // The text of a large document was taken out of the message whole.
  vfs::SharedText shared = opened_text ? std::move(opened_text) : std::make_shared<const std::string>(std::move(*text));
  if (*language == "zandrel-build" || has_build_file_name(*path)) {
    BuildDocument opened;
    opened.path = *path;
    opened.text = std::move(shared);
    opened.version = *version;
    state.build_documents.insert_or_assign(ide::file_url(*path), std::move(opened));
    state.build_file_check_at = Clock::now();
    return;
  }

  const FileId file = state.vfs->file_id(*path);
  state.vfs->set_text(*path, shared_if_same(state, file, std::move(shared)), *version);
  state.open_documents.insert_or_assign(file, *uri);
  {
    std::lock_guard guard(state.semantic_tokens->lock);
    state.semantic_tokens->open.insert(file);
  }
  // A file no unit reads may be what an include of some unit was looking for.
  if (!is_read_by_a_unit(state, file)) mark_same_named_changed(state, file, false, 0);
  document_changed(state, file);
  if (state.edits.running_update || state.build.parked_world || state.build.running)
    state.edits.opened_during_update.insert_or_assign(file, std::make_pair(state.edits.next_edit_sequence, false));
  // An opened document is analysed at once, without the edit delay.
  schedule_update(state);
  arm_disk_check(state, Clock::now());
}

void did_change(ServerState& state, const json::value& params) {
  const json::value* document = member(params, "textDocument");
  if (!document) return;
  auto uri = string_member(*document, "uri");
  auto version = integer_member<std::int32_t>(*document, "version");
  auto changes = read_changes(params);
  if (!uri || !version || !changes) return;
  const std::optional<std::string> path = uri_to_path(*uri);
  if (!path) return;

  if (auto found = state.build_documents.find(ide::file_url(*path)); found != state.build_documents.end()) {
    BuildDocument& build = found->second;
    const std::string_view old_text = build.text ? std::string_view(*build.text) : std::string_view();
    build.text = std::make_shared<const std::string>(util::apply_content_changes(old_text, std::move(*changes)));
    build.version = *version;
    state.build_file_check_at = Clock::now() + kBuildDocumentCheckDelay;
    return;
  }

  // A document never opened still gets a file: the changes apply to its disk
  // text, or to an empty text when there is none.
  const FileId file = state.vfs->file_id(*path);
  vfs::SharedText old_text = state.vfs->shared_text(file);
  if (!old_text) old_text = empty_text();
  auto new_text = std::make_shared<const std::string>(util::apply_content_changes(*old_text, std::move(*changes)));
  state.vfs->set_text(*path, std::move(new_text), *version);
  document_changed(state, file);
  // Each keystroke restarts the wait before the update.
  state.edits.timer = Clock::now();
}

void did_close(ServerState& state, const json::value& params) {
  auto uri = document_uri(params);
  if (!uri) return;
  const std::optional<std::string> path = uri_to_path(*uri);
  if (!path) return;

  const std::string url = ide::file_url(*path);
  if (state.build_documents.erase(url) > 0) {
    clear_diagnostics(state, url, false);
    // The project's own problems in this build file are shown again.
    if (state.world && state.world->project) {
      const auto& problems = state.world->project->project.problems;
      const bool named = std::any_of(problems.begin(), problems.end(), [&](const project::BuildProblem& problem) {
        return ide::paths_equal(problem.file, *path);
      });
      if (named) spawn_problem_check(state, {state.vfs->file_id(*path)}, false);
    }
    return;
  }

  state.vfs->close(*path);
  const std::optional<FileId> file = state.vfs->lookup(*path);
  if (!file) return;
  state.open_documents.erase(*file);
  {
    std::lock_guard guard(state.semantic_tokens->lock);
    state.semantic_tokens->entries.erase(*file);
    state.semantic_tokens->open.erase(*file);
  }
  // Files the build reads keep their cached disk text while the disk still
  // shows the state it was read in (a save since then shows as a change);
  // others are dropped.
  if (!state.world || !world::read_by_build_unit(*state.world, *file) ||
      !state.vfs->changed_on_disk(std::span<const FileId>(&*file, 1)).empty())
    state.vfs->invalidate_file(*file);
  document_changed(state, *file);
  arm_disk_check(state, Clock::now());
  if (state.world && world::has_adhoc_unit(*state.world, *file)) {
    clear_diagnostics(state, *uri, true);
    // The update drops the ad-hoc unit of a document no longer open.
    schedule_update(state);
  }
}

void did_save(ServerState& state, const json::value& params) {
  auto uri = document_uri(params);
  if (!uri) return;
  const std::optional<std::string> path = uri_to_path(*uri);
  if (!path) return;
  if (state.build.running && !is_log_file(*path)) state.build.disk_changes_during_build.insert(*path);
  if (state.world && is_build_input(*state.world, *path)) {
    state.build.rebuild_at = Clock::now() + kSavedInputRebuildDelay;
    return;
  }
  // An open document's saved text is its editor text, and its disk text is
  // read again when it closes (its stamp then differs). A file saved that
  // the editor does not hold here changed on disk.
  const std::optional<FileId> file = state.vfs->lookup(*path);
  if (file && !state.vfs->is_open(*file) && !is_log_file(*path)) {
    const DiskEvent change{*path, DiskEvent::kChanged};
    take_disk_changes(state, std::span<const DiskEvent>(&change, 1));
  }
  arm_disk_check(state, Clock::now());
}

// ---- Changes on disk ------------------------------------------------------------

bool configured_automatically(const ServerState& state) {
  return !state.world || !state.world->project || !state.world->project->project.build_file;
}

struct WatchedChange {
  std::string uri;
  std::int64_t type = 0;
};

std::optional<std::vector<WatchedChange>> read_watched_changes(const json::value& params) {
  const json::value* list = member(params, "changes");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<WatchedChange> changes;
  for (const json::value& item : list->get_array()) {
    auto uri = string_member(item, "uri");
    auto type = integer_member<std::int64_t>(item, "type");
    if (!uri || !type || *type < kCreated || *type > kDeleted) return std::nullopt;
    changes.push_back(WatchedChange{std::move(*uri), *type});
  }
  return changes;
}

// The handling of each change on disk, in order, then the lint configuration
// when one of them was a lint configuration file.
void take_disk_changes(ServerState& state, std::span<const DiskEvent> changes) {
  const Instant now = Clock::now();
  bool lint_configuration_changed = false;
  for (const DiskEvent& change : changes) {
    const std::string& path = change.path;
    const bool build_input = state.world && is_build_input(*state.world, path);
    if (is_config_json_path(path)) {
      lint_configuration_changed = true;
      if (!build_input) continue;
    }
    if (state.build.running && !is_log_file(path)) state.build.disk_changes_during_build.insert(path);
    if (build_input) {
      state.build.rebuild_at = now + kWatchedInputRebuildDelay;
      continue;
    }
    const bool known = state.vfs->lookup(path).has_value();
    const std::vector<FileId> files = state.vfs->files_under(path);

    if (change.type == kCreated || change.type == kDeleted) {
      const bool due = configured_automatically(state) || has_source_extension(path) ||
                       (!known && std::any_of(files.begin(), files.end(),
                                              [&](FileId f) { return is_read_by_a_unit(state, f); }));
      if (due) state.build.rebuild_at = now + kFileListRebuildDelay;
    }

    for (FileId file : files) {
      // An editor text stands for the file whatever happens on disk.
      if (state.vfs->is_open(file)) continue;
      if (state.build.running) state.build.changed_during_build.insert(file);
      if (is_read_by_a_unit(state, file)) {
        document_changed(state, file);
      } else if (state.edits.running_update || state.build.parked_world) {
        // Looked at again when the update lands.
        note_pending_edit(state, file);
        state.edits.unread_disk_changes.insert(file);
      }
    }
  }
  if (lint_configuration_changed) {
    if (state.lint_state) lint_pub::reset(*state.lint_state);
    recheck_open_documents(state);
  }
}

void did_change_watched_files(ServerState& state, const json::value& params) {
  auto changes = read_watched_changes(params);
  if (!changes) return;
  std::vector<DiskEvent> events;
  events.reserve(changes->size());
  bool other_than_change = false;
  for (const WatchedChange& change : *changes) {
    other_than_change = other_than_change || change.type != kChanged;
    // Changes whose URI names no file are skipped.
    if (std::optional<std::string> path = uri_to_path(change.uri))
      events.push_back(DiskEvent{std::move(*path), change.type});
  }
  // A creation or deletion may settle a path an open build file names, even
  // one whose URI is no file path.
  if (!state.build_documents.empty() && other_than_change)
    state.build_file_check_at = Clock::now() + kBuildDocumentCheckDelay;
  take_disk_changes(state, events);
}

// ---- Settings ------------------------------------------------------------------

void did_change_configuration(ServerState& state, const json::value& params) {
  const json::value* settings = member(params, "settings");
  if (!settings) return;
  const json::value* own = member(*settings, "zandrel");
  const json::value& section = own ? *own : *settings;

  const InlayHintOptions inlay = inlay_hint_options(section);
  const bool inlay_changed = inlay != state.inlay_hints;
  state.inlay_hints = inlay;

  const json::value* format = member(section, "format");
  state.format_settings = format ? *format : json::value(nullptr);

  lint_pub::LintClientSettings lint = lint_settings_from_json(section);
  const bool lint_changed = lint != state.lint_settings;
  state.lint_settings = std::move(lint);

  bool build_started = false;
  if (Result<Settings> decoded = read_params<Settings>(section); decoded && *decoded != state.settings) {
    ZLOG_INFO("settings changed: {}", *decoded);
    state.settings = std::move(*decoded);
    start_build(state);
    build_started = true;
  }
  // A started build refreshes and rechecks when it finishes.
  if (build_started) return;
  if (inlay_changed) request_inlay_hint_refresh(state, true);
  if (lint_changed) recheck_open_documents(state);
}

// ---- Cancellation ----------------------------------------------------------------

void cancel_request(ServerState& state, const json::value& params) {
  const json::value* id_value = member(params, "id");
  if (!id_value) return;
  std::optional<message::RequestId> id = message::RequestId::from_json(*id_value);
  if (!id) return;
  const bool held = std::any_of(state.pending_requests.begin(), state.pending_requests.end(),
                                [&](const PendingRequest& request) { return request.id == *id; });
  if (held) {
    answer_pending(state, id, true, false, FileId{});
    return;
  }
  if (!state.in_flight) return;
  std::lock_guard guard(state.in_flight->lock);
  // The running job answers -32800 itself once it sees the flag.
  if (auto found = state.in_flight->tokens.find(*id); found != state.in_flight->tokens.end() && found->second)
    found->second->store(true);
}

}  // namespace

void apply_disk_changes(ServerState& state, std::span<const DiskEvent> changes) {
  if (!state.build_documents.empty() &&
      std::any_of(changes.begin(), changes.end(), [](const DiskEvent& c) { return c.type != kChanged; }))
    state.build_file_check_at = Clock::now() + kBuildDocumentCheckDelay;
  take_disk_changes(state, changes);
}

void handle_notification(std::string_view method, ClientSender, ServerState& state,
                         message::Notification notification) {
  const json::value& params = notification.params;
  if (method == "$/cancelRequest") {
    cancel_request(state, params);
  } else if (method == "textDocument/didOpen") {
    did_open(state, params, std::move(notification.opened_text));
  } else if (method == "textDocument/didChange") {
    did_change(state, params);
  } else if (method == "textDocument/didClose") {
    did_close(state, params);
  } else if (method == "textDocument/didSave") {
    did_save(state, params);
  } else if (method == "workspace/didChangeWatchedFiles") {
    did_change_watched_files(state, params);
  } else if (method == "workspace/didChangeConfiguration") {
    did_change_configuration(state, params);
  }
}

}  // namespace zandrel::server
