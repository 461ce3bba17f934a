// The language server: the initialize handshake and capabilities, the server
// state that the event loop owns, the records that the build, update and
// check work hands back to it, and the event loop itself.
//
// Only the main thread touches `ServerState`. Other threads get what they
// need through shared records (each with its own lock, if any) and report
// back through the event channel; request jobs answer the client directly
// through their clone of the client sender.
#ifndef ZANDREL_SERVER_SERVER_H
#define ZANDREL_SERVER_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "analysis/world/world.h"
#include "base/result.h"
#include "project/project.h"
#include "server/protocol/channel.h"
#include "server/editor/lint_pub/lint_pub.h"
#include "server/protocol/message.h"
#include "server/protocol/params.h"
#include "server/protocol/senders.h"
#include "server/shared.h"
#include "syntax/span.h"

namespace zandrel::transport {
struct Connection;
}

// The register model of the register views, defined with them.
namespace zandrel::registers {
struct RegisterModel;
}

namespace zandrel::server {

inline constexpr std::string_view kLogTarget = "zandrel_server::server";

inline constexpr std::string_view kServerName = "zandrel-server";
inline constexpr std::string_view kServerVersion = "0.9.1";

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The edit timer fires this long after the last change.
inline constexpr std::chrono::milliseconds kEditDelay{200};
// While a build runs the loop wakes at least this often, to report progress.
inline constexpr std::chrono::milliseconds kProgressInterval{500};
// The wait when nothing is due.
inline constexpr std::chrono::seconds kIdleWait{3600};

// The token of build progress before any build reported progress.
inline constexpr std::string_view kDefaultProgressToken = "zandrel-build";
// The command a client offers to pick the reason of a lint waiver.
inline constexpr std::string_view kSelectReasonCommand = "zandrel.lint.selectReason";

// ---- Cancellation and requests in flight ------------------------------------------------

// The shared cancel flag of a request (the type a snapshot carries in
// `World::cancel`).
using CancelToken = std::shared_ptr<std::atomic<bool>>;

struct RequestIdHash {
  std::size_t operator()(const message::RequestId& id) const;
};

// Cancel flags of the requests that run or are held, by request id.
struct InFlightTable {
  std::mutex lock;
  boost::unordered_flat_map<message::RequestId, CancelToken, RequestIdHash> tokens;
};

// The one-shot job of a request: given the snapshot to run against, it starts
// the request's work. Move-only; running it empties the handle.
class RequestJob {
 public:
  RequestJob() = default;
  template <class F>
  explicit RequestJob(F body) : body_(std::make_unique<Holder<F>>(std::move(body))) {}
  RequestJob(RequestJob&&) noexcept = default;
  RequestJob& operator=(RequestJob&&) noexcept = default;
  RequestJob(const RequestJob&) = delete;
  RequestJob& operator=(const RequestJob&) = delete;

  explicit operator bool() const { return body_ != nullptr; }

  // Runs the job once; an empty handle does nothing.
  void run(std::shared_ptr<const world::World> snapshot) {
    if (!body_) return;
    std::unique_ptr<Body> body = std::move(body_);
    body->run(std::move(snapshot));
  }

 private:
  struct Body {
    virtual ~Body() = default;
    virtual void run(std::shared_ptr<const world::World> snapshot) = 0;
  };
  template <class F>
  struct Holder final : Body {
    explicit Holder(F f) : f(std::move(f)) {}
    void run(std::shared_ptr<const world::World> snapshot) override { f(std::move(snapshot)); }
    F f;
  };
  std::unique_ptr<Body> body_;
};

// A request held until the edits it depends on are analysed.
struct PendingRequest {
  std::vector<FileId> waits_for;
  message::RequestId id;
  std::optional<FileId> document;
  RequestJob job;
  std::uint64_t dispatch_sequence = 0;
  bool whole_project = false;
  bool position_sensitive = false;
};

// ---- Edit updates ----------------------------------------------------------------------

// An incremental update handed to the update thread.
struct UpdateJob {
  std::vector<FileId> files;       // ascending, no duplicates
  std::vector<FileId> open_files;  // ascending
  std::shared_ptr<const world::World> base;
  std::shared_ptr<const vfs::TextOverlay> texts;  // the editor texts when the update was made
  std::shared_ptr<project::BuildProgress> cancel;
  std::uint64_t generation = 0;
};

// The server's record of the update handed out and not yet finished; its
// shared parts are the same objects as the job's.
struct RunningUpdate {
  std::vector<FileId> files;
  std::vector<FileId> open_files;
  std::shared_ptr<const world::World> base;
  std::shared_ptr<const vfs::TextOverlay> texts;
  std::shared_ptr<project::BuildProgress> cancel;
  std::uint64_t generation = 0;
};

using UpdateJobSender = channel::Sender<UpdateJob>;
using UpdateJobReceiver = channel::Receiver<UpdateJob>;

// ---- Open build files ------------------------------------------------------------------

// A Markdown note on a byte range of a build file's text (end exclusive).
struct HoverAnnotation {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string text;
  bool operator==(const HoverAnnotation&) const = default;
};

// A byte range of a build file's text that names a file.
struct LinkAnnotation {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string path;
  bool operator==(const LinkAnnotation&) const = default;
};

// The result of one check of an open build file; immutable once made.
struct BuildFileResult {
  span::LineIndex line_index;  // of `text`
  std::vector<project::BuildProblem> problems;
  std::vector<HoverAnnotation> hovers;
  std::vector<LinkAnnotation> links;
  vfs::SharedText text;
  std::int32_t version = 0;
};

// An open build file, kept apart from the file store.
struct BuildDocument {
  std::string path;
  std::shared_ptr<const BuildFileResult> last_check;  // none until a check landed
  vfs::SharedText text;
  std::uint64_t check_number = 0;
  std::int32_t version = 0;
};

// ---- Diagnostics and semantic tokens ---------------------------------------------------

// Problem-check generations and the documents that show diagnostics, under
// one lock that is also held while diagnostics are sent.
struct DiagnosticsLedger {
  std::mutex lock;
  boost::unordered_flat_map<std::string, std::uint64_t> published;    // URI → diagnostics sent
  boost::unordered_flat_map<std::string, std::uint64_t> generations;  // URI → newest check
  std::uint64_t next_generation = 0;
  std::uint64_t full_check_generation = 0;
};

struct SemanticTokenEntry {
  std::string result_id;
  std::shared_ptr<const ide::PackedTokens> tokens;
  std::uint64_t revision = 0;
};

// The token lists last computed for the open documents, under one lock.
struct SemanticTokenCache {
  std::mutex lock;
  boost::unordered_flat_map<FileId, SemanticTokenEntry> entries;
  boost::unordered_flat_set<FileId> open;
  std::uint64_t counter = 0;
};

// ---- Builds ---------------------------------------------------------------------------

// The build file last announced to the user.
struct AnnouncedBuildFile {
  enum class Kind : std::uint8_t { Never, Automatic, Path };
  Kind kind = Kind::Never;
  std::string path;  // with Kind::Path
  bool operator==(const AnnouncedBuildFile&) const = default;
};

// The outcome of the build that just finished, until it is announced.
struct FinishedBuild {
  enum class Kind : std::uint8_t { Nothing, Finished, Failed };
  Kind kind = Kind::Nothing;
  std::string error;  // with Kind::Failed
  bool operator==(const FinishedBuild&) const = default;
};

// ---- Internal events -------------------------------------------------------------------

struct BuildFinished {
  std::optional<std::string> build_error;
  std::shared_ptr<const world::World> snapshot;  // none when the build was cancelled
  std::uint64_t build_generation = 0;
};

struct BuildFileChecked {
  std::string uri;
  std::uint64_t check_number = 0;
  std::shared_ptr<const BuildFileResult> result;
};

struct UpdateOutcome {
  std::shared_ptr<const world::World> snapshot;
  std::vector<FileId> reparsed_files;
  bool declarations_changed = false;
};

struct UpdateFinished {
  std::uint64_t generation = 0;
  std::optional<UpdateOutcome> outcome;  // none when cancelled or given up
};

struct UnwatchedChanges {
  std::vector<std::string> paths;  // never empty
  std::uint64_t build_generation = 0;
};

// One change on disk at a path, as a client's watcher reports it.
struct DiskEvent {
  static constexpr std::int64_t kCreated = 1;
  static constexpr std::int64_t kChanged = 2;
  static constexpr std::int64_t kDeleted = 3;
  std::string path;
  std::int64_t type = kChanged;
  bool operator==(const DiskEvent&) const = default;
};

// What the server's own look at the disk found (possibly nothing), or what
// a request found changed on disk; `scheduled` for the check the loop
// started itself.
struct DiskChecked {
  std::vector<DiskEvent> changes;
  bool scheduled = false;
};

// The event channel: one unbounded multi-producer channel of these events,
// whose receiver the event loop waits on.
using Event = std::variant<BuildFinished, BuildFileChecked, UpdateFinished, UnwatchedChanges, DiskChecked>;
using EventSender = channel::Sender<Event>;
using EventReceiver = channel::Receiver<Event>;

// ---- Hooks -----------------------------------------------------------------------------

// Optional observers, fixed for the server's lifetime and shared with the
// update thread, the build thread and the jobs. The program entry sets none.
struct ServerHooks {
  std::function<void()> before_update;
  std::function<void()> after_update;
  std::function<void()> after_build;
  std::function<void(std::string_view method)> request_started;
  std::function<void(bool)> fifth;  // called with true when a problem check starts
  std::function<void()> check_published;
};

// ---- The state ---------------------------------------------------------------------------

// A compile-context choice of the user, by the path it is for.
using ContextSelections = std::map<std::string, ContextSelection>;

// The client capability flags, each true only when its member is present and
// true.
struct ClientFlags {
  bool work_done_progress = false;
  bool watch_registration = false;
  bool watch_relative_patterns = false;
  bool inlay_hint_refresh = false;
  bool semantic_tokens_refresh = false;
  bool document_changes = false;
  bool operator==(const ClientFlags&) const = default;
};

// The build thread's run as the loop sees it: whether one runs or is due,
// the changes it may have missed, the snapshot it left while an update ran,
// and the progress shown to the client.
struct BuildState {
  std::shared_ptr<project::BuildProgress> progress;
  std::set<FileId> changed_during_build;
  std::set<std::string> disk_changes_during_build;
  std::shared_ptr<const world::World> parked_world;
  FinishedBuild finished;
  std::string last_progress_message;
  std::uint32_t last_progress_percent = 0;
  std::optional<message::RequestId> progress_create_id;
  std::string progress_token{kDefaultProgressToken};
  Instant started_at;
  Instant progress_logged_at;
  std::optional<Instant> rebuild_at;
  std::uint64_t generation = 0;
  std::uint64_t progress_token_number = 0;
  bool running = false;
  bool restart_pending = false;
  bool progress_begun = false;
  // The current snapshot is still the empty one of the start, which knows
  // neither the build file nor the project's files: set by `start`, cleared
  // when the first build is announced.
  bool before_first_build = false;
};

// The editor's changes on their way into a snapshot: the files changed since
// the last update, the edit timer, and the update handed to the update
// thread with what happened while it ran.
struct EditState {
  std::set<FileId> changed_files;
  std::optional<Instant> timer;
  UpdateJobSender update_jobs;
  std::optional<RunningUpdate> running_update;
  std::set<FileId> unread_disk_changes;
  std::map<FileId, std::pair<std::uint64_t, bool>> opened_during_update;
  std::map<FileId, std::uint64_t> unapplied_edits;
  std::map<FileId, std::uint64_t> edits_during_update;
  std::uint64_t update_generation = 0;
  std::uint64_t next_edit_sequence = 0;
};

// The folders whose entries the server's own disk check follows, defined
// with the check.
struct FolderWatch;

// The server's own look at the disk, for clients whose watchers do not
// report changes: when the next one is due, whether one runs, and what it
// compares.
struct DiskCheckState {
  std::optional<Instant> at;
  std::shared_ptr<FolderWatch> folders;
  // The files and folders of the snapshot `world_id` names.
  std::vector<FileId> files;
  std::vector<std::string> folder_paths;
  std::uint64_t world_id = 0;
  bool running = false;
};

struct ServerState {
  ClientSender client;
  std::shared_ptr<vfs::Vfs> vfs;
  std::shared_ptr<const world::World> world;
  std::optional<std::string> root;
  Settings settings;
  boost::json::value format_settings;
  lint_pub::LintClientSettings lint_settings;
  std::shared_ptr<lint_pub::LintPublisher> lint_state;
  ContextSelections context_selections;
  std::shared_ptr<const world::World> previous_world;
  std::map<FileId, std::string> open_documents;
  EventSender events;
  EventReceiver event_receiver;
  BuildState build;
  EditState edits;
  DiskCheckState disk_check;
  AnnouncedBuildFile announced_build_file;
  std::shared_ptr<DiagnosticsLedger> diagnostics_ledger;
  std::shared_ptr<SemanticTokenCache> semantic_tokens;
  std::shared_ptr<RegisterTopCache<registers::RegisterModel>> register_top_cache;
  std::vector<std::string> registered_watchers;
  std::optional<message::RequestId> watch_registration_id;
  std::map<std::string, BuildDocument> build_documents;
  std::vector<PendingRequest> pending_requests;
  std::shared_ptr<InFlightTable> in_flight;
  std::shared_ptr<const ServerHooks> hooks;
  std::optional<Instant> inlay_refresh_sent_at;
  std::optional<Instant> build_file_check_at;
  std::optional<Instant> inlay_refresh_at;
  std::uint64_t context_revision = 0;
  std::uint64_t revision = 0;
  std::uint64_t build_file_check_number = 0;
  std::uint64_t next_request_number = 1;
  InlayHintOptions inlay_hints;
  ClientFlags client_flags;
  bool client_select_reason = false;
};

// ---- Capabilities and start ------------------------------------------------------------

// The result of `initialize`: {capabilities, serverInfo}, members in
// ascending key order at every level, no nulls.
boost::json::value initialize_result();

ClientFlags client_flags(const boost::json::value& capabilities);

// True when an element of the array is the string "zandrel.lint.selectReason".
bool client_has_select_reason(const boost::json::array& commands);

// The initialize parameters as server start reads them. Decoding refuses
// what is not an object, an object without `capabilities`, and members of
// the wrong kind; the refusal is the text sent back and logged.
struct InitializeParams {
  boost::json::value capabilities;            // an object
  boost::json::value initialization_options;  // null when absent
  std::optional<std::string> root_uri;
  std::optional<std::string> root_path;
  std::vector<std::string> workspace_folder_uris;
};
Result<InitializeParams> decode_initialize_params(const boost::json::value& params);

// The workspace root: the first workspace folder's path, else the path of
// `rootUri`, else `rootPath`, else none.
std::optional<std::string> workspace_root(const InitializeParams& params);

// Start steps 1 to 13: the handshake, the settings and flags, the first
// snapshot, the channels and the assembled state. The connection stays the
// caller's.
Result<ServerState> start(transport::Connection& connection, ServerHooks hooks);

// The language server over an open connection, until the client leaves:
// success on `exit` or a closed connection, else the error of the handshake,
// of the initialize parameters or of the shutdown handling.
Result<void> run(transport::Connection connection, ServerHooks hooks);

// ---- The event loop ----------------------------------------------------------------------

// Where the loop hands requests and notifications; the defaults are the
// server's own dispatcher and notification handling.
struct LoopRoutes {
  std::function<void(std::string_view method, ClientSender client, ServerState& state, message::Request request)>
      request;
  std::function<void(std::string_view method, ClientSender client, ServerState& state,
                     message::Notification notification)>
      notification;
};
LoopRoutes default_routes();

Result<void> main_loop(ServerState& state, transport::Connection& connection);
Result<void> main_loop(ServerState& state, transport::Connection& connection, const LoopRoutes& routes);

// How long the loop may wait at `now`: up to the nearest timer, at most
// 500 ms while a build runs, else 3600 s.
Clock::duration loop_timeout(const ServerState& state, Instant now);

// Steps 4 to 8 of a pass: every timer due at `now` fires.
void fire_due_timers(ServerState& state, Instant now);

// A response of the client to one of the server's requests.
void handle_response(ServerState& state, message::Response response);

// Tells the running update and build to stop; the update's record is
// dropped and its files are not put back.
void cancel_running_work(ServerState& state);

// Sends one message to the client; a failed send (the client has gone) is
// dropped.
void send(ServerState& state, message::Message message);

// ---- Notifications and internal events ---------------------------------------------

// The notification handling (everything but `exit`).
void handle_notification(std::string_view method, ClientSender client, ServerState& state,
                         message::Notification notification);
// Handles one internal event: hands it to the handler of its kind
// (`on_build_finished`, `on_build_file_checked`, `on_update_finished`,
// `on_unwatched_changes`, `on_disk_checked`).
void handle_event(ServerState& state, Event event);
// Takes in changes on disk, whoever saw them (the client's watchers, a save
// of a file the editor does not hold, the server's own check): rebuilds when
// they can change the project, and updates of the files units read.
void apply_disk_changes(ServerState& state, std::span<const DiskEvent> changes);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_SERVER_H
