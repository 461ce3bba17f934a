// The request dispatcher: every request but `shutdown` enters here on the
// event-loop thread. Requests on open build documents are answered before
// their method is matched; the rest go by the method table to the spawner, to
// one of the requests answered here (rebuild, lint rules, document links, the
// compile-context choices, formatting), to the file-operation job, or are
// refused as unhandled.
//
// The jobs this file starts (formatting, file operations, build-file checks)
// and the two text scans that pick the edited completion kind are reached
// through `DispatchHooks`, so that tests can watch them.
#ifndef ZANDREL_SERVER_DISPATCH_DISPATCH_H
#define ZANDREL_SERVER_DISPATCH_DISPATCH_H

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "project/project.h"
#include "server/server.h"
#include "server/dispatch/spawn.h"
#include "syntax/format/format.h"

namespace zandrel::build_docs {
struct BuildFileFindings;
}

namespace zandrel::server {

// The answer code of a refusal by a request's own handling.
inline constexpr std::int64_t kHandlerRefused = -32803;

// ---- The method table ------------------------------------------------------------------

// How a method of the table is answered.
enum class Route : std::uint8_t {
  Spawn,     // `spawn_request` of the method's kind
  OwnSpawn,  // the spawner's steps with the dispatcher's own extra input (definition, declaration, build configurations)
  Dispatch,  // answered here, or a job of its own started here
};

struct MethodRoute {
  std::string_view method;
  Route route;
  void (*handle)(ServerState& state, message::Request request);
};

// The 52 methods the dispatcher knows, with their routes.
std::span<const MethodRoute> method_table();

// The prefix of the file-operation family.
inline constexpr std::string_view kFsPrefix = "zandrel/fs/";

// The operation name of a file-operation method: every leading "zandrel/fs/"
// removed (may leave nothing). None when the method does not begin with the
// prefix.
std::optional<std::string_view> fs_operation(std::string_view method);

// ---- Edited completion ---------------------------------------------------------------

// What the line scan finds when an analysed text and an editor text differ
// only within one line: the line's start (the same in both), the analysed
// line's length and the editor's line text.
struct EditRegion {
  std::uint32_t line_start = 0;
  std::uint32_t analysed_length = 0;
  std::string editor_line;
};

// The two scans that decide whether completion and signature help may be
// answered from the last snapshot and the editor's current line.
struct PendingTextScans {
  std::function<std::optional<EditRegion>(std::string_view analysed, std::string_view editor, std::uint32_t line)>
      edit_region;
  std::function<bool(const world::World& world, FileId file, std::uint32_t first, std::uint32_t second)>
      within_one_body;
};

// The scans the server uses: `completion::edit_region` and
// `ide::within_one_body`.
PendingTextScans default_pending_text_scans();

// The editor's current line up to the cursor, when a completion or
// signature-help request may be answered from the last snapshot: its
// document is known to the snapshot, no build runs, no world is parked, the
// document is the only one with unapplied edits, `position` decodes, both the
// analysed and the editor text exist, the texts differ only within the
// cursor's line, and that line lies within one body.
std::optional<PendingTextContext> pending_text_context(const ServerState& state, const message::Request& request);
std::optional<PendingTextContext> pending_text_context(const ServerState& state, const message::Request& request,
                                                       const PendingTextScans& scans);

// The text of `line` taken while fewer than `column` UTF-16 code units have
// been taken: a character straddling the column is taken whole, a column past
// the end takes the whole line.
std::string prefix_to_column(std::string_view line, std::uint32_t column);

// ---- Formatting ------------------------------------------------------------------------

// The protocol's formatting options.
struct FormattingOptions {
  std::uint32_t tab_size = 2;
  bool insert_spaces = true;
  std::map<std::string, boost::json::value> properties;  // further members: booleans, integers or texts
  std::optional<bool> trim_trailing_whitespace;
  std::optional<bool> insert_final_newline;
  std::optional<bool> trim_final_newlines;
  bool operator==(const FormattingOptions&) const = default;
};

// What the formatting job is given, gathered at dispatch.
struct FormattingJob {
  std::optional<format::LineRange> lines;  // the first line and the line after the last; none: the whole document
  ClientSender client;
  message::RequestId id{std::int64_t{0}};
  std::optional<std::string> path;  // none when the URI names no file path
  vfs::SharedText text;             // the file store's current text; null when the store does not know the file
  FormattingOptions options;
  boost::json::value settings;  // a copy of `format_settings`
};

// The URL of the document: the member `uri` of the params' `textDocument`
// when it is a text that parses as an absolute URL.
std::optional<std::string> formatting_document(const boost::json::value& uri);
// The options, or none when the value is not an object or does not decode.
std::optional<FormattingOptions> formatting_options(const boost::json::value& options);
// The member `range` of the params as {start, end} positions, or none.
std::optional<Range> formatting_range(const boost::json::value& params);
// The formatting job's input for a formatting (`range` false) or
// range-formatting request.
FormattingJob formatting_job_input(const ServerState& state, const message::Request& request, bool range);

// The job that formats and answers; runs on the worker pool.
void run_formatting_job(FormattingJob job);

// The answer of a formatting request: the text edits of the document (only
// the lines of `lines` when given), or null when there is no text, the
// settings switch formatting off, or the formatter refuses its result.
boost::json::value run_formatting(const boost::json::value& settings, const std::optional<std::string>& path,
                                  const FormattingOptions& options, std::optional<format::LineRange> lines,
                                  const vfs::SharedText& text);
// A function called at the start of every formatting run, for tests; an
// empty one removes it.
void set_formatting_test_hook(std::function<void()> hook);

// ---- Build documents ---------------------------------------------------------------------

// In which setting an open build document is read.
struct BuildFileContext {
  std::string root;                                     // the folder the loader works from
  std::optional<project::ArgumentFileContext> entry;    // the loader settings when the project reads it as a file list
  bool keep_problems = false;                           // false: the check gives hovers and links only
};

// What the build-file check of one request needs.
struct BuildFileRequest {
  ClientSender client;
  std::string path;
  BuildFileContext context;
  vfs::SharedText text;
  project::BuildVariables environment;
  std::int32_t version = 0;
};

// The check input for the open build document under `key` (a normalised
// document URI), or none when there is none. A check number other than 0 is
// recorded in the document as the number of the check now started.
std::optional<BuildFileRequest> build_file_request(ServerState& state, const std::string& key,
                                                   const project::BuildVariables& environment,
                                                   std::uint64_t check_number);

// The job that checks a build document and answers a hover or document-link
// request from the result (null without an input or after a failed check);
// the result is not kept. Runs on the worker pool.
void run_build_file_request_job(std::optional<BuildFileRequest> input, ClientSender client, message::RequestId id,
                                std::string method, boost::json::value params);

// The input of a background check: the request, where its event goes, and
// the document and check number the event loop recorded for it.
struct BuildCheckJob {
  BuildFileRequest request;
  EventSender events;
  std::string uri;
  std::uint64_t check_number = 0;
};

// The feature name under which build-file checks run in the crash guard.
inline constexpr std::string_view kBuildFileCheckFeature = "build file check";

// What `build_docs::check_build_file` finds for the request, run under the
// crash guard as `feature` (reporting to the request's client); none when it
// failed.
std::optional<build_docs::BuildFileFindings> run_build_file_check(std::string_view feature,
                                                                  const BuildFileRequest& request);
// The check's result over the request's text and version; none when it failed.
std::optional<BuildFileResult> build_file_check(BuildFileRequest request);
// Checks and sends `BuildFileChecked` on the event channel; sends nothing when
// the check failed, so the document keeps its stored result.
void run_build_check_job(BuildCheckJob job);

// A function called at the start of every build-file check, for tests; an
// empty one removes it.
void set_build_file_check_test_hook(std::function<void()> hook);

// ---- File operations ----------------------------------------------------------------------

// The job of a `zandrel/fs/` request; runs on the worker pool.
void run_fs_job(ClientSender client, std::string operation, message::RequestId id, boost::json::value params);

// ---- Compile-context choices ------------------------------------------------------------

// `zandrel/setCompileContext`: the result {revision, aliases}, or the
// refusal text.
Result<boost::json::value> set_compile_context(ServerState& state, const SetContextParams& params);
// `zandrel/restoreCompileContexts`: the result {revision}.
boost::json::value restore_compile_contexts(ServerState& state, const RestoreContextsParams& params);
// Adds one choice per entry whose URI and root are file paths, a later entry
// for a path replacing an earlier one; nothing is checked against a build.
void context_choices_from_entries(ContextSelections& table, std::span<const RestoreEntry> entries);
// The display texts of removed choice keys: each key's own text, sorted.
boost::json::array uris_to_display_paths(std::vector<std::string> paths);

// ---- Lint rules ---------------------------------------------------------------------------

// One value per rule of `registry`, in its order, as `to_json` writes it.
template <class Registry, class ToJson>
boost::json::array lint_rules_json(const Registry& registry, ToJson&& to_json) {
  boost::json::array out;
  for (const auto& rule : registry) out.push_back(to_json(rule));
  return out;
}

// The `zandrel/lintRules` result over the server's rule registry: {rules}.
boost::json::value lint_rules_result();

// ---- Hooks for tests ---------------------------------------------------------------------

// Where the dispatcher's jobs and spawns go. An empty member keeps the
// server's own: the spawner, the three jobs on the worker pool, the build-file
// help and the text scans above.
struct DispatchHooks {
  // Called instead of `spawn_request`, with the address of the spawn kind
  // and its extra input.
  std::function<void(ServerState& state, message::Request request, const void* kind, std::any context)> spawn;
  std::function<void(ClientSender client, std::string operation, message::RequestId id, boost::json::value params)>
      fs_job;
  std::function<void(FormattingJob job)> formatting_job;
  std::function<void(std::optional<BuildFileRequest> input, ClientSender client, message::RequestId id,
                     std::string method, boost::json::value params)>
      build_file_job;
  // The answer of a hover or document-link request from a current check result.
  std::function<boost::json::value(std::string_view method, const boost::json::value& params,
                                    const BuildFileResult& result)>
      answer_build_file;
  // Which of the project's build files, if any, a document is.
  std::function<BuildFileContext(std::string_view path, const std::optional<std::string>& root,
                                 const world::LoadedProject* project, const project::BuildVariables& environment)>
      find_build_file;
  PendingTextScans scans;
};

// Replaces the hooks; `{}` puts the server's own back.
void set_dispatch_hooks(DispatchHooks hooks);

// The scans in use: the hooks' where set, else the server's own.
PendingTextScans current_pending_text_scans();
// Which build file a document is, through the hook when set.
BuildFileContext find_build_file_with_hooks(std::string_view path, const std::optional<std::string>& root,
                                            const world::LoadedProject* project,
                                            const project::BuildVariables& environment);

// Routes one request to its handler (see `MethodRoute`).
void dispatch_request(std::string_view method, ClientSender client, ServerState& state, message::Request request);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_DISPATCH_DISPATCH_H
