// The request dispatcher: the build-document pre-check, the method table,
// the file-operation prefix and the unhandled answer.
#include "server/dispatch/dispatch.h"

#include <fmt/format.h>
#include <tbb/task_arena.h>

#include <array>
#include <exception>
#include <memory>
#include <mutex>

#include "analysis/ide/ide.h"
#include "base/logging.h"
#include "server/background.h"
#include "server/loop/build/build.h"
#include "server/loop/disk_check.h"
#include "server/requests/build_docs.h"
#include "server/shared.h"

namespace zandrel::server {

namespace {

std::mutex g_hooks_lock;
// Starts as an empty set of hooks, not as null, so callers can test the members of what hooks()
// returns without testing the pointer first.
std::shared_ptr<const DispatchHooks> g_hooks = std::make_shared<const DispatchHooks>();

// Hands out a shared reference taken under the lock. The caller's copy keeps that set of hooks
// alive even if set_dispatch_hooks replaces it meanwhile, and the lock is already released when a
// hook runs, so a hook may itself replace the hooks without a deadlock.
std::shared_ptr<const DispatchHooks> hooks() {
  std::lock_guard lock(g_hooks_lock);
  return g_hooks;
}

// Runs `body` on the worker pool; nobody waits for it, and nothing thrown
// leaves the task (it would end the process).
template <class F>
void on_pool(F body) {
  // The body sits behind a shared_ptr because this lambda's call operator is const, while the
  // bodies passed in are mutable and move their captures out; the pointer gives them non-const
  // access. The BackgroundWork object is created here on the calling thread and lives as long as
  // the task does.
  tbb::this_task_arena::enqueue([body = std::make_shared<F>(std::move(body)), work = BackgroundWork()] {
    try {
      (*body)();
    } catch (const std::exception& e) {
      ZLOG_ERROR("dispatched job failed: {}", e.what());
    } catch (...) {
      ZLOG_ERROR("dispatched job failed");
    }
  });
}

void answer(ServerState& state, message::RequestId id, boost::json::value result) {
  send(state, message::Response::ok(std::move(id), std::move(result)));
}

// ---- Starting jobs ----------------------------------------------------------------------

void start_fs_job(ServerState& state, std::string operation, message::Request request) {
  // The variable h lives until the end of the if statement, so the hooks cannot be destroyed while
  // the call is running. The other job starters use the same form.
  if (const auto h = hooks(); h->fs_job) {
    h->fs_job(state.client, std::move(operation), std::move(request.id), std::move(request.params));
    return;
  }
  // The job gets its own copy of the client and the moved parts of the request, and no reference
  // to the state, which belongs to the event-loop thread. The lambda is mutable so that the
  // captures can be moved on into the job.
  on_pool([client = state.client, operation = std::move(operation), id = std::move(request.id),
           params = std::move(request.params)]() mutable {
    run_fs_job(std::move(client), std::move(operation), std::move(id), std::move(params));
  });
}

void start_formatting_job(FormattingJob job) {
  if (const auto h = hooks(); h->formatting_job) {
    h->formatting_job(std::move(job));
    return;
  }
  on_pool([job = std::move(job)]() mutable { run_formatting_job(std::move(job)); });
}

// The input may be none; the request still goes to the job, which then answers null, so the client
// gets its reply either way.
void start_build_file_job(std::optional<BuildFileRequest> input, ClientSender client, message::Request request) {
  if (const auto h = hooks(); h->build_file_job) {
    h->build_file_job(std::move(input), std::move(client), std::move(request.id), std::move(request.method),
                      std::move(request.params));
    return;
  }
  on_pool([input = std::move(input), client = std::move(client), id = std::move(request.id),
           method = std::move(request.method), params = std::move(request.params)]() mutable {
    run_build_file_request_job(std::move(input), std::move(client), std::move(id), std::move(method),
                               std::move(params));
  });
}

// The spawner, or the hook that stands for it.
template <class P, class C>
void spawn_kind(ServerState& state, message::Request request, const SpawnKind<P, C>& kind,
                std::type_identity_t<C> context = C{}) {
  if (const auto h = hooks(); h->spawn) {
    // The hook receives the kind as a bare address, so it can tell kinds apart only by comparing
    // addresses. The any holds exactly C, the kind's own context type: type_identity_t keeps the
    // argument out of deduction, so whatever the caller passes is converted to C first, and an
    // any_cast must name that type.
    h->spawn(state, std::move(request), &kind, std::any(std::move(context)));
    return;
  }
  spawn_request(state, std::move(request), kind, std::move(context));
}

// ---- The build-document pre-check -------------------------------------------------------

// The key of the request's document in `build_documents`: its
// `textDocument.uri` made a path and the path made a URI again.
std::optional<std::string> build_document_key(const boost::json::value& params) {
  const auto* object = params.if_object();
  if (!object) return std::nullopt;
  const auto* document = object->if_contains("textDocument");
  if (!document || !document->is_object()) return std::nullopt;
  const auto* uri = document->as_object().if_contains("uri");
  if (!uri || !uri->is_string()) return std::nullopt;
  const auto path = uri_to_path(std::string_view(uri->as_string()));
  if (!path) return std::nullopt;
  // Going through the path gives one spelling per file: two URIs that uri_to_path turns into the
  // same path yield the same key, however the client wrote them. The keys of build_documents must
  // be made the same way, or the lookup would miss.
  return ide::file_url(*path);
}

// True when the request was answered or handed on as a build-document request.
bool build_document_precheck(ServerState& state, message::Request& request) {
  constexpr std::string_view kPrefix = "textDocument/";
  // The request is moved from only on the paths that return true. After false the caller still has
  // it whole and goes on to the method table. Methods with another prefix, such as
  // callHierarchy/incomingCalls, pass by even when they concern a build document.
  if (!request.method.starts_with(kPrefix)) return false;
  if (state.build_documents.empty()) return false;
  const auto key = build_document_key(request.params);
  if (!key) return false;
  const auto entry = state.build_documents.find(*key);
  if (entry == state.build_documents.end()) return false;

  const bool help = request.method == "textDocument/hover" || request.method == "textDocument/documentLink";
  if (!help) {
    // Every other textDocument/ method on an open build document gets null here, including names
    // the table does not have. A rename in such a document, for example, never reaches the rename
    // row.
    answer(state, std::move(request.id), nullptr);
    return true;
  }
  const BuildDocument& document = entry->second;
  // A stored check counts only for the exact text it was made from: a check of version 3 is not
  // used once the document is at version 4, and a document with no check yet is not current
  // either.
  const bool current = document.last_check && document.last_check->version == document.version;
  if (current) {
    const auto h = hooks();
    boost::json::value result = h->answer_build_file
                                    ? h->answer_build_file(request.method, request.params, *document.last_check)
                                    : build_docs::answer_build_file(request.method, request.params, *document.last_check);
    answer(state, std::move(request.id), std::move(result));
    return true;
  }
  // Check number 0 means that nothing is recorded in the document, so this one-off check does not
  // pass for the background check the event loop may be waiting for.
  auto input = build_file_request(state, *key, build_environment(state.settings), 0);
  start_build_file_job(std::move(input), state.client, std::move(request));
  return true;
}

// ---- Routes -------------------------------------------------------------------------------

// Completion and signature help: the edited kind when the editor's line can
// be used, else the plain kind.
template <class Plain, class Edited>
void spawn_text_kind(ServerState& state, message::Request request, const Plain& plain, const Edited& edited) {
  // The context must be worked out before the request is moved into the spawner, since it is read
  // from the request's params and the current state.
  if (auto context = pending_text_context(state, request)) {
    spawn_kind(state, std::move(request), edited, std::move(*context));
    return;
  }
  spawn_kind(state, std::move(request), plain);
}

void code_action(ServerState& state, message::Request request) {
  // Edits are made on the files as they are on disk now.
  check_disk_now(state);
  CodeActionContext context;
  context.select_reason = state.client_select_reason;
  if (state.lint_state) {
    // The root is the loaded project's; before a world with a project exists it is the empty
    // string, and the settings are still updated with that.
    const std::string root = state.world && state.world->project ? state.world->project->root : std::string();
    // None while lint is switched off: the job then offers no lint fixes.
    context.lint_store = lint_pub::update_settings(*state.lint_state, root, state.lint_settings);
  }
  // The context was filled on the event-loop thread, so the job takes its inputs along instead of
  // reading the server state for them.
  spawn_kind(state, std::move(request), spawn_kinds::kCodeAction, std::move(context));
}

void build_configs(ServerState& state, message::Request request) {
  BuildConfigsContext context;
  context.root = state.root;
  // The build file keeps its default value until a project is loaded, while the root above comes
  // from the server state and does not depend on one.
  if (state.world && state.world->project) context.build_file = state.world->project->project.build_file;
  spawn_kind(state, std::move(request), spawn_kinds::kBuildConfigs, std::move(context));
}

void rebuild(ServerState& state, message::Request request) {
  if (state.vfs) state.vfs->forget_disk_texts();
  if (state.lint_state) lint_pub::reset(*state.lint_state);
  // Started after the two calls above, so that the build does not begin with the stored disk texts
  // and lint state still in place.
  start_build(state);
  // The null goes out as soon as start_build returns and says nothing about how the build ended.
  answer(state, std::move(request.id), nullptr);
}

void lint_rules(ServerState& state, message::Request request) {
  answer(state, std::move(request.id), lint_rules_result());
}

void set_context(ServerState& state, message::Request request) {
  Result<SetContextParams> params = read_params<SetContextParams>(request.params);
  if (!params.ok()) {
    // Params that do not decode are refused with the same code as a choice that
    // set_compile_context turns down, unlike in restore_contexts, which answers them with
    // kInvalidParams. A client can tell the two cases apart here only by the message.
    send(state, message::Response::fail(std::move(request.id), kHandlerRefused,
                                        params_error_message(ParamsError{params.error()})));
    return;
  }
  Result<boost::json::value> result = set_compile_context(state, params.value());
  if (!result.ok()) {
    send(state, message::Response::fail(std::move(request.id), kHandlerRefused, result.error()));
    return;
  }
  answer(state, std::move(request.id), std::move(result).value());
}

void restore_contexts(ServerState& state, message::Request request) {
  Result<RestoreContextsParams> params = read_params<RestoreContextsParams>(request.params);
  if (!params.ok()) {
    send(state, message::Response::fail(std::move(request.id), message::kInvalidParams,
                                        params_error_message(ParamsError{params.error()})));
    return;
  }
  // Once the params decode there is no refusal: restore_compile_contexts returns a plain value,
  // not a Result.
  answer(state, std::move(request.id), restore_compile_contexts(state, params.value()));
}

void formatting(ServerState& state, message::Request request, bool range) {
  // The input is gathered here, on the event-loop thread, because the formatting itself runs on a
  // worker without access to the state.
  start_formatting_job(formatting_job_input(state, request, range));
}

// Makes one plain function per spawn kind, so that its address fits MethodRoute::handle, which
// cannot carry captures. The kind is a template argument by reference and so needs static storage;
// it is spawned with a default-made context.
template <const auto& Kind>
void plain(ServerState& state, message::Request request) {
  spawn_kind(state, std::move(request), Kind);
}

namespace kinds = spawn_kinds;

// Names are distinct, so the order of rows does not affect which one matches. Keep the array size
// equal to the number of rows: too many rows fail to compile, but too few leave trailing rows with
// an empty name and a null handler, which a request with an empty method would call. The Route
// value only describes a row; dispatch_request looks at nothing but the name and the handler.
constexpr std::array<MethodRoute, 52> kTable{{
    {"zandrel/tree", Route::Spawn,
     [](ServerState& s, message::Request r) { spawn_kind(s, std::move(r), kinds::kTree, s.register_top_cache); }},
    {"zandrel/status", Route::Spawn, &plain<kinds::kStatus>},
    {"zandrel/locate", Route::Spawn, &plain<kinds::kLocate>},
    {"zandrel/rebuild", Route::Dispatch, &rebuild},
    {"workspace/symbol", Route::Spawn, &plain<kinds::kWorkspaceSymbol>},
    {"zandrel/checksOf", Route::Spawn, &plain<kinds::kChecksOf>},
    {"zandrel/findFile", Route::Spawn, &plain<kinds::kFindFile>},
    {"zandrel/lintRules", Route::Dispatch, &lint_rules},
    {"zandrel/component", Route::Spawn, &plain<kinds::kComponent>},
    {"zandrel/structure", Route::Spawn, &plain<kinds::kStructure>},
    {"textDocument/hover", Route::Spawn, &plain<kinds::kHover>},
    {"zandrel/serverInfo", Route::Spawn, &plain<kinds::kServerInfo>},
    {"zandrel/designTops", Route::Spawn, &plain<kinds::kDesignTops>},
    {"zandrel/registerAt", Route::Spawn,
     [](ServerState& s, message::Request r) { spawn_kind(s, std::move(r), kinds::kRegisterAt, s.register_top_cache); }},
    {"zandrel/accessesOf", Route::Spawn, &plain<kinds::kAccessesOf>},
    {"zandrel/debug/fail", Route::Spawn, &plain<kinds::kDebugFail>},
    {"textDocument/rename", Route::Spawn,
     [](ServerState& s, message::Request r) {
       // Edits are made on the files as they are on disk now.
       check_disk_now(s);
       spawn_kind(s, std::move(r), kinds::kRename);
     }},
    {"zandrel/expandMacro", Route::Spawn, &plain<kinds::kExpandMacro>},
    {"zandrel/buildConfigs", Route::OwnSpawn, &build_configs},
    {"zandrel/compiledFiles", Route::Spawn, &plain<kinds::kCompiledFiles>},
    {"textDocument/inlayHint", Route::Spawn,
     [](ServerState& s, message::Request r) { spawn_kind(s, std::move(r), kinds::kInlayHint, s.inlay_hints); }},
    {"typeHierarchy/subtypes", Route::Spawn,
     [](ServerState& s, message::Request r) {
       // Subtypes and supertypes share one kind, and the direction passed as context is all that
       // separates them.
       spawn_kind(s, std::move(r), kinds::kTypeHierarchy, TypeHierarchyDirection::Subtypes);
     }},
    {"zandrel/registerFields", Route::Spawn,
     [](ServerState& s, message::Request r) { spawn_kind(s, std::move(r), kinds::kRegisterFields, s.register_top_cache); }},
    {"zandrel/compileContext", Route::Spawn, &plain<kinds::kCompileContext>},
    {"zandrel/includingFiles", Route::Spawn, &plain<kinds::kIncludingFiles>},
    {"textDocument/completion", Route::Spawn,
     [](ServerState& s, message::Request r) { spawn_text_kind(s, std::move(r), kinds::kCompletion, kinds::kCompletionPending); }},
    {"textDocument/definition", Route::OwnSpawn, &plain<kinds::kDefinition>},
    {"textDocument/references", Route::Spawn, &plain<kinds::kReferences>},
    {"textDocument/formatting", Route::Dispatch,
     [](ServerState& s, message::Request r) { formatting(s, std::move(r), false); }},
    {"textDocument/codeAction", Route::Spawn, &code_action},
    {"zandrel/designHierarchy", Route::Spawn, &plain<kinds::kDesignHierarchy>},
    {"zandrel/compileContexts", Route::Spawn, &plain<kinds::kCompileContexts>},
    {"textDocument/declaration", Route::OwnSpawn, &plain<kinds::kDefinition>},
    {"typeHierarchy/supertypes", Route::Spawn,
     [](ServerState& s, message::Request r) {
       spawn_kind(s, std::move(r), kinds::kTypeHierarchy, TypeHierarchyDirection::Supertypes);
     }},
    {"textDocument/foldingRange", Route::Spawn, &plain<kinds::kFoldingRange>},
    {"textDocument/documentLink", Route::Dispatch,
     [](ServerState& s, message::Request r) { answer(s, std::move(r.id), nullptr); }},
    {"zandrel/setCompileContext", Route::Dispatch, &set_context},
    {"textDocument/signatureHelp", Route::Spawn,
     [](ServerState& s, message::Request r) {
       // Like completion, this row names two kinds, and spawn_text_kind picks the pending one only
       // when a text context could be made.
       spawn_text_kind(s, std::move(r), kinds::kSignatureHelp, kinds::kSignatureHelpPending);
     }},
    {"textDocument/prepareRename", Route::Spawn, &plain<kinds::kPrepareRename>},
    {"textDocument/typeDefinition", Route::Spawn, &plain<kinds::kTypeDefinition>},
    {"textDocument/implementation", Route::Spawn, &plain<kinds::kImplementation>},
    {"textDocument/documentSymbol", Route::Spawn, &plain<kinds::kDocumentSymbol>},
    {"callHierarchy/incomingCalls", Route::Spawn, &plain<kinds::kIncomingCalls>},
    {"callHierarchy/outgoingCalls", Route::Spawn, &plain<kinds::kOutgoingCalls>},
    {"textDocument/rangeFormatting", Route::Dispatch,
     [](ServerState& s, message::Request r) { formatting(s, std::move(r), true); }},
    {"zandrel/verificationHierarchy", Route::Spawn, &plain<kinds::kVerificationHierarchy>},
    {"textDocument/documentHighlight", Route::Spawn, &plain<kinds::kDocumentHighlight>},
    {"zandrel/restoreCompileContexts", Route::Dispatch, &restore_contexts},
    {"textDocument/semanticTokens/full", Route::Spawn,
     [](ServerState& s, message::Request r) { spawn_kind(s, std::move(r), kinds::kSemanticTokens, s.semantic_tokens); }},
    {"textDocument/prepareTypeHierarchy", Route::Spawn, &plain<kinds::kPrepareTypeHierarchy>},
    {"textDocument/prepareCallHierarchy", Route::Spawn, &plain<kinds::kPrepareCallHierarchy>},
    {"textDocument/semanticTokens/full/delta", Route::Spawn,
     [](ServerState& s, message::Request r) {
       // Takes the same semantic_tokens member as the full request, so the two kinds work from the
       // same source.
       spawn_kind(s, std::move(r), kinds::kSemanticTokensDelta, s.semantic_tokens);
     }},
}};

}  // namespace

// The span points into a constant array of static lifetime, so it stays valid for as long as the
// program runs.
std::span<const MethodRoute> method_table() { return kTable; }

// Strips the prefix repeatedly: "zandrel/fs/zandrel/fs/read" gives "read", and "zandrel/fs/" alone
// gives an empty name, which is not the same as none. The result is a view into the argument, so
// it must not outlive the caller's text.
std::optional<std::string_view> fs_operation(std::string_view method) {
  if (!method.starts_with(kFsPrefix)) return std::nullopt;
  while (method.starts_with(kFsPrefix)) method.remove_prefix(kFsPrefix.size());
  return method;
}

void set_dispatch_hooks(DispatchHooks next) {
  // The new set is built before the lock is taken, which keeps the locked part down to swapping
  // the pointer. Calls already running go on with the set they fetched.
  auto shared = std::make_shared<const DispatchHooks>(std::move(next));
  std::lock_guard lock(g_hooks_lock);
  g_hooks = std::move(shared);
}

PendingTextScans current_pending_text_scans() {
  const auto h = hooks();
  // Starts from the server's own scans and replaces each one on its own, so a hook set for one
  // scan leaves the other in place and neither is ever left out.
  PendingTextScans scans = default_pending_text_scans();
  if (h->scans.edit_region) scans.edit_region = h->scans.edit_region;
  if (h->scans.within_one_body) scans.within_one_body = h->scans.within_one_body;
  return scans;
}

BuildFileContext find_build_file_with_hooks(std::string_view path, const std::optional<std::string>& root,
                                            const world::LoadedProject* project,
                                            const project::BuildVariables& environment) {
  if (const auto h = hooks(); h->find_build_file) return h->find_build_file(path, root, project, environment);
  return build_docs::find_build_file(path, root, project, environment);
}

void dispatch_request(std::string_view method, ClientSender, ServerState& state, message::Request request) {
  // The method view may point into the request, which moves on below.
  const std::string name(method);
  // Must come before the table, which also has rows for hover, formatting and the like; the other
  // way round, those rows would take requests on build documents.
  if (build_document_precheck(state, request)) return;
  for (const MethodRoute& route : kTable) {
    if (route.method == name) {
      route.handle(state, std::move(request));
      return;
    }
  }
  // Tried after the table, where no row begins with this prefix, so neither can hide the other. A
  // method that is just the prefix is still handed to the job, with an empty operation, rather
  // than refused below.
  if (const auto operation = fs_operation(name)) {
    // The operation is a view into the local name, so it is copied into a string that the job can
    // own after this function returns.
    start_fs_job(state, std::string(*operation), std::move(request));
    return;
  }
  ZLOG_DEBUG("unhandled method {}", name);
  // Even an unknown method is answered with an error under its own id, so the client is not left
  // waiting for it.
  send(state, message::Response::fail(std::move(request.id), message::kMethodNotFound,
                                      fmt::format("unhandled method {}", name)));
}

}  // namespace zandrel::server
