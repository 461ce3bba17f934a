// Spawning requests: every request that needs an analysis snapshot is decoded,
// registered under its id with a fresh cancel flag, packed into a one-shot
// job, and then either handed to the worker pool at once with the current
// snapshot or held until the editor changes it depends on are analysed.
//
// A spawn kind fixes the parameter record and its decoder, how long a request
// of that kind may be held, the type of the extra value the dispatcher hands
// in (the "context"), and the handler the job runs. The kinds are listed in
// `spawn_kinds` below; the dispatcher picks one per method and calls
// `spawn_request` with it.
//
// Everything here runs on the event-loop thread except the job body, which
// runs on a worker thread.
#ifndef ZANDREL_SERVER_DISPATCH_SPAWN_H
#define ZANDREL_SERVER_DISPATCH_SPAWN_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "base/result.h"
#include "server/protocol/params.h"
#include "server/server.h"

namespace zandrel::message {
struct StreamedResult;
}  // namespace zandrel::message

namespace zandrel::actions {
struct QuickFix;
}

namespace zandrel::hints {
struct Hint;
}

namespace zandrel::views {
struct ViewQuery;
}

namespace zandrel::server {

// ---- Hold scopes and contexts ------------------------------------------------------

// How long a request of a kind may be held while edits are unapplied.
enum class HoldScope : std::uint8_t {
  All,       // waits for every edit noted before it
  Document,  // waits for the edits that can affect its document (all, without a known document)
  Never,     // starts at once
};

// The editor's current line for a completion or signature-help request that
// is answered from the last snapshot while its document's edits wait.
struct PendingTextContext {
  std::string prefix;          // the cursor line from its start up to the cursor (UTF-8)
  vfs::SharedText text;        // the document's editor text the prefix was taken from
  FileId file{};               // the document
  std::uint32_t line_start = 0;  // the cursor line's start, the same in the analysed and the editor text
};

// Kinds without an extra value carry this.
struct NoContext {};

enum class TypeHierarchyDirection : std::uint8_t { Supertypes, Subtypes };

// What the code-action handler gets besides its parameters.
// The job holds its own reference to the lint configuration store, so a
// settings change while it runs leaves it linting under the store it began
// with.
struct CodeActionContext {
  std::shared_ptr<config::LintConfigStore> lint_store;  // none while lint is off
  bool select_reason = false;                           // the client offers the reason-picking command
};

// What `zandrel/buildConfigs` captures as the request arrives.
struct BuildConfigsContext {
  std::optional<std::string> root;        // the workspace root folder
  std::optional<std::string> build_file;  // the build file of the current snapshot's project
};

using RegisterCache = std::shared_ptr<RegisterTopCache<registers::RegisterModel>>;
using TokenCache = std::shared_ptr<SemanticTokenCache>;

// ---- Decoding refusals ----------------------------------------------------------------

// A parameter-decoding error as a decoder reports it; decoders that work on an
// already parsed value report line 0.
struct ParamsError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
};

// "{message} at line {line} column {column}" when the line is not 0, else the
// message alone.
std::string params_error_message(const ParamsError& error);

// ---- The in-flight table -----------------------------------------------------------------

// Registers `token` under `id`, replacing the token of an earlier request
// with the same id (7 and "7" are different ids).
void register_in_flight(InFlightTable& table, const message::RequestId& id, CancelToken token);

// Removes the entry of `id` only while it still holds `token`, so that a
// finishing request never drops the entry of a newer request with its id.
// True when an entry was removed.
bool remove_in_flight(InFlightTable& table, const message::RequestId& id, const CancelToken& token);

// The token registered under `id`, if any.
std::optional<CancelToken> find_in_flight(InFlightTable& table, const message::RequestId& id);

// ---- Protocol parameter records ------------------------------------------------------
// Only the members the handlers read. They are read from JSON objects only
// (except `PrepareRenameParams`, which also takes [textDocument, position]);
// other members are skipped.

struct Range {
  Position start{};
  Position end{};
  bool operator==(const Range&) const = default;
};

// {textDocument, position}: hover, type definition, implementation, document
// highlights, call- and type-hierarchy preparation, definition and
// declaration, completion, signature help, prepareRename.
struct TextDocumentPositionParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  Position position{};                     // "position"
  bool operator==(const TextDocumentPositionParams&) const = default;
};
using HoverParams = TextDocumentPositionParams;
using DefinitionParams = TextDocumentPositionParams;
using TypeDefinitionParams = TextDocumentPositionParams;
using ImplementationParams = TextDocumentPositionParams;
using DocumentHighlightParams = TextDocumentPositionParams;
using CallHierarchyPrepareParams = TextDocumentPositionParams;
using TypeHierarchyPrepareParams = TextDocumentPositionParams;
using CompletionParams = TextDocumentPositionParams;
using SignatureHelpParams = TextDocumentPositionParams;

// The same two members, also accepted as a two-element array.
struct PrepareRenameParams {
  TextDocumentIdentifier text_document{};
  Position position{};
  bool operator==(const PrepareRenameParams&) const = default;
};

// {textDocument}: document symbols, folding ranges, full semantic tokens.
struct DocumentParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  bool operator==(const DocumentParams&) const = default;
};
using DocumentSymbolParams = DocumentParams;
using FoldingRangeParams = DocumentParams;
using SemanticTokensParams = DocumentParams;

struct ReferenceParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  Position position{};                     // "position"
  bool include_declaration = false;        // "context": {"includeDeclaration"}
  bool operator==(const ReferenceParams&) const = default;
};

struct RenameParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  Position position{};                     // "position"
  std::string new_name{};                  // "newName", exactly as sent
  bool operator==(const RenameParams&) const = default;
};

struct SemanticTokensDeltaParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  std::string previous_result_id{};        // "previousResultId"
  bool operator==(const SemanticTokensDeltaParams&) const = default;
};

struct InlayHintParams {
  TextDocumentIdentifier text_document{};  // "textDocument"
  Range range{};                           // "range"
  bool operator==(const InlayHintParams&) const = default;
};

struct CodeActionParams {
  TextDocumentIdentifier text_document{};        // "textDocument"
  Range range{};                                 // "range"
  std::optional<std::vector<std::string>> only;  // "context": {"only"}
  bool operator==(const CodeActionParams&) const = default;
};

struct WorkspaceSymbolParams {
  std::string query{};  // "query", exactly as sent
  bool operator==(const WorkspaceSymbolParams&) const = default;
};

// A call- or type-hierarchy item sent back by the client: only its `uri` and
// `selectionRange` find the declaration again.
struct HierarchyItem {
  std::string uri{};         // "uri"
  Range selection_range{};   // "selectionRange"
  bool operator==(const HierarchyItem&) const = default;
};

// {item}: incoming and outgoing calls, supertypes and subtypes.
struct HierarchyItemParams {
  HierarchyItem item{};  // "item"
  bool operator==(const HierarchyItemParams&) const = default;
};
using CallHierarchyIncomingCallsParams = HierarchyItemParams;
using CallHierarchyOutgoingCallsParams = HierarchyItemParams;
using TypeHierarchyParams = HierarchyItemParams;

// Reads one protocol record from a request's parameters.
template <class T>
Result<T> read_protocol_params(const boost::json::value& params);

template <>
Result<TextDocumentPositionParams> read_protocol_params<TextDocumentPositionParams>(const boost::json::value&);
template <>
Result<PrepareRenameParams> read_protocol_params<PrepareRenameParams>(const boost::json::value&);
template <>
Result<DocumentParams> read_protocol_params<DocumentParams>(const boost::json::value&);
template <>
Result<ReferenceParams> read_protocol_params<ReferenceParams>(const boost::json::value&);
template <>
Result<RenameParams> read_protocol_params<RenameParams>(const boost::json::value&);
template <>
Result<SemanticTokensDeltaParams> read_protocol_params<SemanticTokensDeltaParams>(const boost::json::value&);
template <>
Result<InlayHintParams> read_protocol_params<InlayHintParams>(const boost::json::value&);
template <>
Result<CodeActionParams> read_protocol_params<CodeActionParams>(const boost::json::value&);
template <>
Result<WorkspaceSymbolParams> read_protocol_params<WorkspaceSymbolParams>(const boost::json::value&);
template <>
Result<HierarchyItemParams> read_protocol_params<HierarchyItemParams>(const boost::json::value&);

// ---- Handlers ---------------------------------------------------------------------------

// What a handler gives back: a success value (none is sent as null), a
// refusal with the text sent to the client, or a failure the crash guard
// caught.
struct HandlerOutcome {
  struct Success {
    std::optional<boost::json::value> value;
    // The result already written as JSON text, sent in place of `value`: an
    // answer too large to build as a tree first (the outline of a netlist).
    std::optional<std::string> written = std::nullopt;
    // The result written while it is sent, in place of both: an answer too
    // large to hold as text.
    std::shared_ptr<const message::StreamedResult> streamed = nullptr;
  };
  struct Refused {
    std::string message;
  };
  struct Failed {};
  std::variant<Success, Refused, Failed> outcome;
};

// A request's handler: the method, the client sender, the parameters and the
// kind's context (both moved in), and the snapshot copy that carries the
// request's cancel flag.
template <class P, class C>
using Handler = HandlerOutcome (*)(std::string_view method, const ClientSender& client, P params, C context,
                                   std::shared_ptr<const world::World> snapshot);

// ---- Information handlers -------------------------------------------------------------
// Each runs its body under the crash guard with the method as the feature;
// the parameters are ignored.

// `zandrel/status`: the snapshot's statistics as the status object.
HandlerOutcome handle_status(std::string_view method, const ClientSender& client, boost::json::value params,
                             NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/serverInfo`: {version, pid, host, os, arch, home}.
HandlerOutcome handle_server_info(std::string_view method, const ClientSender& client, boost::json::value params,
                                  NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/buildConfigs`: {current, available}: the build file in use (null:
// none) and the build files of the root's `.zandrel` folder, sorted.
HandlerOutcome handle_build_configs(std::string_view method, const ClientSender& client, boost::json::value params,
                                    BuildConfigsContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/debug/fail`: always fails, to exercise the failure path.
HandlerOutcome debug_fail(std::string_view method, const ClientSender& client, boost::json::value params,
                          NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/structure`: {revision, version, status, context, others,
// incomplete, nodes}: the outline of the document under the request's filter
// and node limit (capped like the tree request's), `version` and `context`
// null when there is none; {revision, status: "none", nodes: []} for a
// document the snapshot does not know.
HandlerOutcome handle_structure(std::string_view method, const ClientSender& client, StructureParams params,
                                NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/compileContexts`: one page of the document's compile contexts
// (the empty page, with the state of a saved choice, for a document the
// store does not know), with the snapshot's `revision`.
HandlerOutcome handle_compile_contexts(std::string_view method, const ClientSender& client, ContextListParams params,
                                       NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/compileContext`: the context report of the document's path,
// known to the store or not; refused "not a file" for a URI without a path.
HandlerOutcome handle_compile_context(std::string_view method, const ClientSender& client,
                                      TextDocumentIdentifierParams params, NoContext context,
                                      std::shared_ptr<const world::World> snapshot);

// ---- Design, verification and lookup handlers ----------------------------------------
// Each runs its body under the crash guard with the method as the feature
// (server/requests/views.cpp). The raw kinds read a key only when its value is a
// JSON string and refuse no shape; a cut walk answers its partial tree.

// `zandrel/designTops`: the names of the design tops; params not read.
HandlerOutcome handle_design_tops(std::string_view method, const ClientSender& client, boost::json::value params,
                                  NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/compiledFiles`: one file tree per unit, no node or visit limit.
HandlerOutcome handle_compiled_files(std::string_view method, const ClientSender& client, boost::json::value params,
                                     NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/designHierarchy`: the trees below `top` (the empty name is a
// present name and finds nothing), else below every design top.
HandlerOutcome handle_design_hierarchy(std::string_view method, const ClientSender& client, boost::json::value params,
                                       NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/verificationHierarchy`: {test, configured, tests, roots, hint?}
// for `test` ("*": every test; absent or empty: the configured test, else
// every test).
HandlerOutcome handle_verification_hierarchy(std::string_view method, const ClientSender& client,
                                             boost::json::value params, NoContext context,
                                             std::shared_ptr<const world::World> snapshot);
// `zandrel/component`: {revision, hit}, `hit` null when `path` names no
// component of any test tried.
HandlerOutcome handle_component(std::string_view method, const ClientSender& client, boost::json::value params,
                                NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/findFile`: {files}, the URIs of the files `path` means, `base`
// (a `file:` URI) joined onto first when given.
HandlerOutcome handle_find_file(std::string_view method, const ClientSender& client, boost::json::value params,
                                NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/locate`: {revision, design, instance, class}, the three null for
// a document position the snapshot cannot place.
HandlerOutcome handle_locate(std::string_view method, const ClientSender& client, LocateParams params,
                             NoContext context, std::shared_ptr<const world::World> snapshot);

// ---- Signal and register handlers ------------------------------------------------------
// Each runs its body under the crash guard with the method as the feature.
// Every answer object carries the snapshot's `revision`.

// `zandrel/checksOf`: {revision, target, hits, limits, notes} for the
// declaration at the position; null for a document position the snapshot
// cannot place or a name the checks query does not answer.
HandlerOutcome handle_checks_of(std::string_view method, const ClientSender& client, LocateParams params,
                                NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/accessesOf`: {revision, target, mode, sites, limits, notes}; null
// as for checksOf, judged before the mode; then refused "unknown mode {}"
// unless `mode` is exactly "writes" or "reads".
HandlerOutcome handle_accesses_of(std::string_view method, const ClientSender& client, AccessesParams params,
                                  NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/registerAt`: {revision, top, hits, cut}, `top` naming the block
// used and `cut` the model's stop reason or null; refused "not an address:
// {}" (the text as sent) before any model work; null without a register
// block.
HandlerOutcome handle_register_at(std::string_view method, const ClientSender& client, RegisterAtParams params,
                                  RegisterCache context, std::shared_ptr<const world::World> snapshot);
// `zandrel/registerFields`: {revision, stale: true} at once when the request
// names another revision (or a negative one); else {revision, fields} of the
// register, [] for an index past the model's; null without a register block.
HandlerOutcome handle_register_fields(std::string_view method, const ClientSender& client,
                                      RegisterFieldsParams params, RegisterCache context,
                                      std::shared_ptr<const world::World> snapshot);

// The server-information object; `home` is "" when absent or not UTF-8.
boost::json::object server_info_json(std::uint64_t pid, std::string host, const char* home);
// A guarded handler body's JSON value as the outcome: none is a failure.
HandlerOutcome guarded_outcome(std::optional<boost::json::value> value);
// Runs a handler body that answers a JSON value (null for none) under the
// crash guard with the method as the feature, reporting a failure to the
// client; the body's value as the outcome.
HandlerOutcome guarded_answer(std::string_view method, const ClientSender& client,
                              const std::function<boost::json::value()>& body);
// The same for a body that answers the result's tree, its text already
// written (`HandlerOutcome::Success::written`) or its text to be written
// while it is sent (`HandlerOutcome::Success::streamed`).
using TreeOrText =
    std::variant<boost::json::value, std::string, std::shared_ptr<const message::StreamedResult>>;
HandlerOutcome guarded_tree_or_text(std::string_view method, const ClientSender& client,
                                    const std::function<TreeOrText()>& body);

// ---- Semantic tokens and inlay hints ---------------------------------------------------
// Each handler runs its body under the crash guard with the method as the
// feature; a document the store does not know answers null.

// A token list as the client gets it, five integers per token
// (`kTokenWidth`), packed; shared between the cache and the answers.
using SharedTokens = std::shared_ptr<const ide::PackedTokens>;

// Computes the token list of a file on a snapshot.
using TokenComputation = std::function<ide::PackedTokens(const world::World&, FileId)>;

// The token list of the semantic-token analysis.
ide::PackedTokens packed_semantic_tokens(const world::World& world, FileId file);

// The tokens of a file with their result id. `previous` is the entry the
// cache held for the file when the call began, when the call computed the
// tokens again; none when that entry was current and is the answer itself.
struct SemanticTokensAnswer {
  struct Previous {
    std::string result_id;
    SharedTokens tokens;
  };
  std::string result_id;
  SharedTokens tokens;
  std::optional<Previous> previous;
};

// The tokens of `file` on the snapshot: the cached entry when it was
// computed on this snapshot's revision, else a new computation with the
// next result id. A new list is kept only for an open document, and only
// over an entry of a lower revision. The cache's lock is never held while
// `compute` runs, so two requests missing at once both compute.
SemanticTokensAnswer cached_semantic_tokens(SemanticTokenCache& cache, const world::World& snapshot, FileId file,
                                            const TokenComputation& compute = packed_semantic_tokens);

// `textDocument/semanticTokens/full`: {resultId, data}.
HandlerOutcome handle_semantic_tokens(std::string_view method, const ClientSender& client, SemanticTokensParams params,
                                      TokenCache cache, std::shared_ptr<const world::World> snapshot);
// `textDocument/semanticTokens/full/delta`: {resultId, edits} against the
// list the client names by `previousResultId` when the cache still knows it,
// else the full {resultId, data}.
HandlerOutcome handle_semantic_tokens_delta(std::string_view method, const ClientSender& client,
                                            SemanticTokensDeltaParams params, TokenCache cache,
                                            std::shared_ptr<const world::World> snapshot);
// The same two with the token computation given.
HandlerOutcome handle_semantic_tokens(std::string_view method, const ClientSender& client, SemanticTokensParams params,
                                      TokenCache cache, std::shared_ptr<const world::World> snapshot,
                                      const TokenComputation& compute);
HandlerOutcome handle_semantic_tokens_delta(std::string_view method, const ClientSender& client,
                                            SemanticTokensDeltaParams params, TokenCache cache,
                                            std::shared_ptr<const world::World> snapshot,
                                            const TokenComputation& compute);

// `textDocument/inlayHint`: the hints of the range (both ends included) with
// the editor's switches; [] when every switch is off.
HandlerOutcome handle_inlay_hint(std::string_view method, const ClientSender& client, InlayHintParams params,
                                 InlayHintOptions options, std::shared_ptr<const world::World> snapshot);
// The hints of `file` as `InlayHint` records {position, label, kind: 2,
// paddingLeft: false, paddingRight: true}, in their order; a hint whose
// position has no range in the snapshot is dropped.
boost::json::array collect_inlay_hints(std::vector<hints::Hint> hints, const world::World& world, FileId file);
// ---- Code actions ---------------------------------------------------------------------------

// `textDocument/codeAction`, under the crash guard with the method as the
// feature: the fixes of the problems touching the range, then the rewrites
// offered at the range's start (the pure virtual methods to implement, then
// the instance's connection rewrites), each kept only when the `only` kinds
// admit it and every edit outside the request's document lands in a file the
// user may edit. Null for a document that does not resolve. Edits are
// answered as `documentChanges`; the job rewrites them for other clients.
HandlerOutcome handle_code_action(std::string_view method, const ClientSender& client, CodeActionParams params,
                                  CodeActionContext context, std::shared_ptr<const world::World> snapshot);
// The `quickfix` action of one fix: none when its edits give no workspace
// edit; without `diagnostics` when its problem cannot be placed.
std::optional<boost::json::object> problem_for_code_action(const world::World& world, const actions::QuickFix& fix);
// Whether a requested kind admits an action kind: the empty kind admits
// every kind, any other kind itself and the kinds below it ("refactor"
// admits "refactor.rewrite", "quick" admits nothing).
bool code_action_kind_admits(std::string_view requested, std::string_view kind);

// ---- Navigation, rename, hover and macro expansion handlers ---------------------------
// Each runs its body under the crash guard with the method as the feature.
// A document or position that does not resolve answers null; the answers
// are the analyses' lists in their order.

// `textDocument/definition` and `textDocument/declaration`: [Location].
HandlerOutcome handle_definition(std::string_view method, const ClientSender& client, DefinitionParams params,
                                 NoContext context, std::shared_ptr<const world::World> snapshot);
// `textDocument/typeDefinition`: [Location], at most one.
HandlerOutcome handle_type_definition(std::string_view method, const ClientSender& client,
                                      TypeDefinitionParams params, NoContext context,
                                      std::shared_ptr<const world::World> snapshot);
// `textDocument/implementation`: [Location].
HandlerOutcome handle_implementation(std::string_view method, const ClientSender& client,
                                     ImplementationParams params, NoContext context,
                                     std::shared_ptr<const world::World> snapshot);
// `textDocument/references`: [Location], with the declaration when asked.
HandlerOutcome handle_references(std::string_view method, const ClientSender& client, ReferenceParams params,
                                 NoContext context, std::shared_ptr<const world::World> snapshot);
// `textDocument/documentHighlight`: [DocumentHighlight] of the requested
// document only, each of kind 1.
HandlerOutcome handle_document_highlight(std::string_view method, const ClientSender& client,
                                         DocumentHighlightParams params, NoContext context,
                                         std::shared_ptr<const world::World> snapshot);
// `zandrel/includingFiles`: [Location] of the directives including the
// document, which needs no text; [] (never null) when it does not resolve.
HandlerOutcome handle_including_files(std::string_view method, const ClientSender& client,
                                      TextDocumentIdentifierParams params, NoContext context,
                                      std::shared_ptr<const world::World> snapshot);
// `textDocument/prepareRename`: the plain Range of the renamable name, or null.
HandlerOutcome handle_prepare_rename(std::string_view method, const ClientSender& client,
                                     PrepareRenameParams params, NoContext context,
                                     std::shared_ptr<const world::World> snapshot);
// `textDocument/rename`: the WorkspaceEdit as `documentChanges`, or the
// analysis's refusal unchanged.
HandlerOutcome handle_rename(std::string_view method, const ClientSender& client, RenameParams params,
                             NoContext context, std::shared_ptr<const world::World> snapshot);
// `textDocument/hover`: Hover {contents: markdown, range}, or null.
HandlerOutcome handle_hover(std::string_view method, const ClientSender& client, HoverParams params,
                            NoContext context, std::shared_ptr<const world::World> snapshot);
// `zandrel/expandMacro`: {text} of the use at the position, one level deep
// unless `all` is true; null outside any use.
HandlerOutcome handle_expand_macro(std::string_view method, const ClientSender& client, ExpandParams params,
                                   NoContext context, std::shared_ptr<const world::World> snapshot);

// ---- Hierarchy, symbol and folding handlers ------------------------------------------------
// Each runs its body under the crash guard with the method as feature. A
// document that cannot be found answers null; a follow-up item is found again
// by its `uri` and `selectionRange.start` alone, in the follow-up's snapshot.

// `textDocument/prepareCallHierarchy`: [item] of the function or task at the
// position (as its prototype), [] for anything else.
HandlerOutcome handle_prepare_call_hierarchy(std::string_view method, const ClientSender& client,
                                             CallHierarchyPrepareParams params, NoContext context,
                                             std::shared_ptr<const world::World> snapshot);
// `callHierarchy/incomingCalls` and `callHierarchy/outgoingCalls`: the calls
// of the item declaration the item names, as its prototype; null when the
// item names none (nothing there, a macro, an included file).
HandlerOutcome handle_incoming_calls(std::string_view method, const ClientSender& client,
                                     CallHierarchyIncomingCallsParams params, NoContext context,
                                     std::shared_ptr<const world::World> snapshot);
HandlerOutcome handle_outgoing_calls(std::string_view method, const ClientSender& client,
                                     CallHierarchyOutgoingCallsParams params, NoContext context,
                                     std::shared_ptr<const world::World> snapshot);
// `textDocument/prepareTypeHierarchy`: [item] of the class the position
// reaches (through typedefs and declared types), else [].
HandlerOutcome handle_prepare_type_hierarchy(std::string_view method, const ClientSender& client,
                                             TypeHierarchyPrepareParams params, NoContext context,
                                             std::shared_ptr<const world::World> snapshot);
// `typeHierarchy/supertypes` and `typeHierarchy/subtypes`: null unless the
// item names a class or interface class itself.
HandlerOutcome handle_type_hierarchy(std::string_view method, const ClientSender& client, TypeHierarchyParams params,
                                     TypeHierarchyDirection direction, std::shared_ptr<const world::World> snapshot);
// `textDocument/documentSymbol`: the outline, always hierarchical.
HandlerOutcome handle_document_symbol(std::string_view method, const ClientSender& client,
                                      DocumentSymbolParams params, NoContext context,
                                      std::shared_ptr<const world::World> snapshot);
// The most records a symbol search answers.
inline constexpr std::size_t kWorkspaceSymbolLimit = 500;
// Outlines of this many symbols or more (as `symbols::outline_extent`
// counts them) are answered as text written while it is sent rather than as
// a JSON tree.
inline constexpr std::size_t kWrittenOutlineSymbols = 20'000;
// Token lists of this many integers or more likewise.
inline constexpr std::size_t kWrittenTokenIntegers = 100'000;
// `workspace/symbol`: flat symbol information, never null.
HandlerOutcome handle_workspace_symbol(std::string_view method, const ClientSender& client,
                                       WorkspaceSymbolParams params, NoContext context,
                                       std::shared_ptr<const world::World> snapshot);
// `textDocument/foldingRange`: whole-line folds.
HandlerOutcome handle_folding_range(std::string_view method, const ClientSender& client, FoldingRangeParams params,
                                    NoContext context, std::shared_ptr<const world::World> snapshot);

// ---- Completion and signature help handlers ----------------------------------------------
// Each runs its body under the crash guard with the method as the feature.
// The plain handlers read the document and position of their parameters; a
// document or position that does not resolve answers null. The pending
// handlers read no parameter: they answer from the context's editor line,
// and null once the document's text is no longer the very text object the
// context was taken from (a later edit overtook it, even one restoring the
// same content). Trigger kinds, characters and retriggers are never read.

// `textDocument/completion`: CompletionList {isIncomplete, items}, never the
// bare array, also when empty; the engine's items in its order.
HandlerOutcome handle_completion(std::string_view method, const ClientSender& client, CompletionParams params,
                                 NoContext context, std::shared_ptr<const world::World> snapshot);
HandlerOutcome handle_completion_pending(std::string_view method, const ClientSender& client,
                                         CompletionParams params, PendingTextContext context,
                                         std::shared_ptr<const world::World> snapshot);
// `textDocument/signatureHelp`: the analysis's SignatureHelp, or null where
// no call surrounds the cursor.
HandlerOutcome handle_signature_help(std::string_view method, const ClientSender& client, SignatureHelpParams params,
                                     NoContext context, std::shared_ptr<const world::World> snapshot);
HandlerOutcome handle_signature_help_pending(std::string_view method, const ClientSender& client,
                                             SignatureHelpParams params, PendingTextContext context,
                                             std::shared_ptr<const world::World> snapshot);

// ---- Tree view ------------------------------------------------------------------------------
// `zandrel/tree`: the design, register, verification and compiled-files trees
// of the side panel (server/requests/tree_view.cpp).

// The walk settings of a tree request: the node budget (`maxNodes` capped at
// 100,000, 20,000 when absent), 5,000 filter matches (the node budget with a
// `target`), 2,000,000 visits, the switches with their defaults (ports on,
// objects and inactive code off), the reveal path, the compiled filter and
// the target. A design request with `root` walks in root mode: the reveal
// path is `root` and neither filter nor target applies.
views::ViewQuery tree_query(const TreeParams& params);

// A `top` or `test` of a tree request: an empty text counts as absent.
std::optional<std::string_view> tree_name(const std::optional<std::string>& text);

// The answer of a tree request on the snapshot, chosen by the exact `view`:
// "design", "registers", "verification", any other text the compiled files.
// Every answer carries the snapshot's `revision`; a tree cut by a budget
// names the reason in `incomplete` (null when nothing was cut). A design
// request with `root` and another (or a negative) `revision` answers only
// {revision, stale: true}. The register model comes through `cache`.
boost::json::object tree_view(const world::World& world, const TreeParams& params,
                              RegisterTopCache<registers::RegisterModel>& cache);

// The names of the items, in list order; an item of a unit the snapshot
// does not hold stops with "unit removed".
std::vector<std::string> item_names(const world::World& world, std::span<const world::ItemRef> items);

// The slot handler: `tree_view` under the crash guard with the method as
// the feature, the kind's context as the register cache.
HandlerOutcome handle_tree(std::string_view method, const ClientSender& client, TreeParams params,
                           RegisterCache context, std::shared_ptr<const world::World> snapshot);

// ---- Spawn kinds ----------------------------------------------------------------------------

// One spawn kind. `handler` stays empty until the request's handler exists.
template <class P, class C = NoContext>
struct SpawnKind {
  using Params = P;
  using Context = C;
  Result<P> (*decode)(boost::json::value params);
  HoldScope hold;
  Handler<P, C> handler;
};

// Decoders: the raw kinds keep the value itself and never refuse.
Result<boost::json::value> decode_raw(boost::json::value params);
template <class T>
Result<T> decode_own(boost::json::value params) {
  return read_params<T>(params);
}
template <class T>
Result<T> decode_protocol(boost::json::value params) {
  return read_protocol_params<T>(params);
}

namespace spawn_kinds {

using Raw = boost::json::value;

// Held until every edit noted before them is analysed.
inline constexpr SpawnKind<TreeParams, RegisterCache> kTree{&decode_own<TreeParams>, HoldScope::All, &handle_tree};
inline constexpr SpawnKind<LocateParams> kChecksOf{&decode_own<LocateParams>, HoldScope::All, &handle_checks_of};
inline constexpr SpawnKind<LocateParams> kLocate{&decode_own<LocateParams>, HoldScope::All, &handle_locate};
inline constexpr SpawnKind<AccessesParams> kAccessesOf{&decode_own<AccessesParams>, HoldScope::All,
                                                         &handle_accesses_of};
inline constexpr SpawnKind<RegisterAtParams, RegisterCache> kRegisterAt{&decode_own<RegisterAtParams>,
                                                                          HoldScope::All, &handle_register_at};
inline constexpr SpawnKind<RegisterFieldsParams, RegisterCache> kRegisterFields{
    &decode_own<RegisterFieldsParams>, HoldScope::All, &handle_register_fields};
inline constexpr SpawnKind<TextDocumentIdentifierParams> kIncludingFiles{
    &decode_own<TextDocumentIdentifierParams>, HoldScope::All, &handle_including_files};
inline constexpr SpawnKind<TextDocumentIdentifierParams> kCompileContext{
    &decode_own<TextDocumentIdentifierParams>, HoldScope::All, &handle_compile_context};
inline constexpr SpawnKind<ImplementationParams> kImplementation{&decode_protocol<ImplementationParams>,
                                                                 HoldScope::All, &handle_implementation};
inline constexpr SpawnKind<ReferenceParams> kReferences{&decode_protocol<ReferenceParams>, HoldScope::All,
                                                        &handle_references};
inline constexpr SpawnKind<CallHierarchyIncomingCallsParams> kIncomingCalls{
    &decode_protocol<CallHierarchyIncomingCallsParams>, HoldScope::All, &handle_incoming_calls};
// `typeHierarchy/supertypes` and `typeHierarchy/subtypes`.
inline constexpr SpawnKind<TypeHierarchyParams, TypeHierarchyDirection> kTypeHierarchy{
    &decode_protocol<TypeHierarchyParams>, HoldScope::All, &handle_type_hierarchy};
inline constexpr SpawnKind<WorkspaceSymbolParams> kWorkspaceSymbol{&decode_protocol<WorkspaceSymbolParams>,
                                                                   HoldScope::All, &handle_workspace_symbol};
inline constexpr SpawnKind<RenameParams> kRename{&decode_protocol<RenameParams>, HoldScope::All, &handle_rename};
inline constexpr SpawnKind<Raw> kFindFile{&decode_raw, HoldScope::All, &handle_find_file};
inline constexpr SpawnKind<Raw> kComponent{&decode_raw, HoldScope::All, &handle_component};
inline constexpr SpawnKind<Raw> kDesignTops{&decode_raw, HoldScope::All, &handle_design_tops};
inline constexpr SpawnKind<Raw> kCompiledFiles{&decode_raw, HoldScope::All, &handle_compiled_files};
inline constexpr SpawnKind<Raw> kDesignHierarchy{&decode_raw, HoldScope::All, &handle_design_hierarchy};
inline constexpr SpawnKind<Raw> kVerificationHierarchy{&decode_raw, HoldScope::All,
                                                                &handle_verification_hierarchy};
inline constexpr SpawnKind<Raw> kStatus{&decode_raw, HoldScope::All, &handle_status};

// Held until the edits that can affect their document are analysed.
inline constexpr SpawnKind<ExpandParams> kExpandMacro{&decode_own<ExpandParams>, HoldScope::Document,
                                                      &handle_expand_macro};
inline constexpr SpawnKind<StructureParams> kStructure{&decode_own<StructureParams>, HoldScope::Document,
                                                       &handle_structure};
inline constexpr SpawnKind<ContextListParams> kCompileContexts{&decode_own<ContextListParams>, HoldScope::Document,
                                                               &handle_compile_contexts};
inline constexpr SpawnKind<TypeDefinitionParams> kTypeDefinition{&decode_protocol<TypeDefinitionParams>,
                                                                 HoldScope::Document, &handle_type_definition};
inline constexpr SpawnKind<PrepareRenameParams> kPrepareRename{&decode_protocol<PrepareRenameParams>,
                                                               HoldScope::Document, &handle_prepare_rename};
inline constexpr SpawnKind<CompletionParams> kCompletion{&decode_protocol<CompletionParams>, HoldScope::Document,
                                                         &handle_completion};
inline constexpr SpawnKind<InlayHintParams, InlayHintOptions> kInlayHint{&decode_protocol<InlayHintParams>,
                                                                          HoldScope::Document, &handle_inlay_hint};
inline constexpr SpawnKind<CodeActionParams, CodeActionContext> kCodeAction{&decode_protocol<CodeActionParams>,
                                                                             HoldScope::Document, &handle_code_action};
inline constexpr SpawnKind<FoldingRangeParams> kFoldingRange{&decode_protocol<FoldingRangeParams>,
                                                             HoldScope::Document, &handle_folding_range};
inline constexpr SpawnKind<CallHierarchyPrepareParams> kPrepareCallHierarchy{
    &decode_protocol<CallHierarchyPrepareParams>, HoldScope::Document, &handle_prepare_call_hierarchy};
inline constexpr SpawnKind<CallHierarchyOutgoingCallsParams> kOutgoingCalls{
    &decode_protocol<CallHierarchyOutgoingCallsParams>, HoldScope::Document, &handle_outgoing_calls};
inline constexpr SpawnKind<SignatureHelpParams> kSignatureHelp{&decode_protocol<SignatureHelpParams>,
                                                               HoldScope::Document, &handle_signature_help};
inline constexpr SpawnKind<TypeHierarchyPrepareParams> kPrepareTypeHierarchy{
    &decode_protocol<TypeHierarchyPrepareParams>, HoldScope::Document, &handle_prepare_type_hierarchy};
inline constexpr SpawnKind<SemanticTokensParams, TokenCache> kSemanticTokens{
    &decode_protocol<SemanticTokensParams>, HoldScope::Document, &handle_semantic_tokens};
inline constexpr SpawnKind<SemanticTokensDeltaParams, TokenCache> kSemanticTokensDelta{
    &decode_protocol<SemanticTokensDeltaParams>, HoldScope::Document, &handle_semantic_tokens_delta};
inline constexpr SpawnKind<DocumentSymbolParams> kDocumentSymbol{&decode_protocol<DocumentSymbolParams>,
                                                                 HoldScope::Document, &handle_document_symbol};
inline constexpr SpawnKind<DocumentHighlightParams> kDocumentHighlight{&decode_protocol<DocumentHighlightParams>,
                                                                       HoldScope::Document, &handle_document_highlight};
inline constexpr SpawnKind<HoverParams> kHover{&decode_protocol<HoverParams>, HoldScope::Document, &handle_hover};
inline constexpr SpawnKind<Raw> kDebugFail{&decode_raw, HoldScope::Document, &debug_fail};
// `textDocument/definition` and `textDocument/declaration`; the job keeps
// the method it was asked with.
inline constexpr SpawnKind<DefinitionParams> kDefinition{&decode_protocol<DefinitionParams>, HoldScope::Document,
                                                         &handle_definition};

// Started at once.
inline constexpr SpawnKind<CompletionParams, PendingTextContext> kCompletionPending{
    &decode_protocol<CompletionParams>, HoldScope::Never, &handle_completion_pending};
inline constexpr SpawnKind<SignatureHelpParams, PendingTextContext> kSignatureHelpPending{
    &decode_protocol<SignatureHelpParams>, HoldScope::Never, &handle_signature_help_pending};
inline constexpr SpawnKind<Raw> kServerInfo{&decode_raw, HoldScope::Never, &handle_server_info};
inline constexpr SpawnKind<Raw, BuildConfigsContext> kBuildConfigs{&decode_raw, HoldScope::Never,
                                                                        &handle_build_configs};

}  // namespace spawn_kinds

// ---- Jobs -----------------------------------------------------------------------------------

// The fields of a spawned request's job that do not depend on its kind.
struct JobFields {
  ClientSender client;
  std::string method;
  message::RequestId id{std::int64_t{0}};
  CancelToken cancel;
  std::shared_ptr<InFlightTable> in_flight;
  std::uint64_t revision = 0;  // the file store's revision counter at dispatch
  bool edit = false;           // the result is a workspace edit checked against later changes
  bool rewrite = false;        // `documentChanges` are rewritten into `changes`
  // Where an edit job reports a file it found changed on disk.
  EventSender events;
};

// A spawned request's job with its kind's parameters and context. Calling
// the handler moves them into it, so a job's handler runs at most once.
class SpawnedJob : public JobFields {
 public:
  explicit SpawnedJob(JobFields fields) : JobFields(std::move(fields)) {}
  virtual ~SpawnedJob() = default;
  SpawnedJob(const SpawnedJob&) = delete;
  SpawnedJob& operator=(const SpawnedJob&) = delete;

  // False while the kind's handler is not built yet.
  virtual bool has_handler() const = 0;
  // Runs the handler with the method, the client sender, the parameters and
  // the context; without a handler (or on a second call) the outcome is failed.
  virtual HandlerOutcome call_handler(std::shared_ptr<const world::World> snapshot) = 0;
};

template <class P, class C>
class KindJob final : public SpawnedJob {
 public:
  KindJob(JobFields fields, P params, C context, Handler<P, C> handler)
      : SpawnedJob(std::move(fields)), params(std::move(params)), context(std::move(context)), handler_(handler) {}

  bool has_handler() const override { return handler_ != nullptr; }
  HandlerOutcome call_handler(std::shared_ptr<const world::World> snapshot) override {
    if (handler_ == nullptr) return {HandlerOutcome::Failed{}};
    const Handler<P, C> handler = std::exchange(handler_, nullptr);
    return handler(method, client, std::move(params), std::move(context), std::move(snapshot));
  }

  P params;
  C context;

 private:
  Handler<P, C> handler_;
};

// What a started job hands to the worker pool: the job and the snapshot it
// runs against.
struct RequestTask {
  std::unique_ptr<SpawnedJob> job;
  std::shared_ptr<const world::World> world;
};

// The body of a started job, run on a worker thread: the cancel check, the
// handler on a snapshot copy carrying the request's cancel flag, the
// response (the stale test and `changes` rewrite of edit results, the late
// cancel check), the slow-request log, the removal of the request's own
// in-flight entry, then the send. A kind whose handler is not there yet is
// answered -32601 "unhandled method {}".
void run_request_job(RequestTask task);
// The same with the monotonic clock read at the start and the end.
using JobClock = std::function<Instant()>;
void run_request_job(RequestTask task, const JobClock& now);

// The writer of every response result: members of every object in
// ascending byte order of their keys. Fails on what a JSON reader cannot
// take: a string or key that is not UTF-8, a number that is not finite.
Result<boost::json::value> write_result(boost::json::value value);

// The body that started jobs run instead of `run_request_job`, for tests;
// an empty function puts `run_request_job` back. Taken when a job starts.
using RequestJobBody = std::function<void(RequestTask)>;
void set_request_job_body(RequestJobBody body);

// The one-shot handle of a spawned job: invoking it with a snapshot moves the
// job and the snapshot into one task submitted to the worker pool, and
// returns at once.
RequestJob make_request_job(std::unique_ptr<SpawnedJob> job);

// ---- Spawning ---------------------------------------------------------------------------

namespace spawn_detail {

// Steps before decoding: the id copy, the document and the position flag.
struct Arrival {
  message::RequestId id;
  std::optional<FileId> document;
  bool position_dependent = false;
};
Arrival arrive(const ServerState& state, const message::Request& request);

// A refused decoding: the -32602 answer, nothing registered.
void refuse(ServerState& state, message::RequestId id, const ParamsError& error);

// The token, the in-flight entry and the kind-independent fields of the job.
JobFields register_job(ServerState& state, const message::Request& request);

// The hold decision: start the job now or queue it and start the update.
void hold_or_start(ServerState& state, Arrival arrival, HoldScope hold, RequestJob job);

}  // namespace spawn_detail

// Spawns one request of the given kind (on the event-loop thread): either one
// -32602 answer and nothing else, or an in-flight entry plus either a task on
// the worker pool or a held request (and an update started at once).
template <class P, class C>
void spawn_request(ServerState& state, message::Request request, const SpawnKind<P, C>& kind,
                   std::type_identity_t<C> context = C{}) {
  spawn_detail::Arrival arrival = spawn_detail::arrive(state, request);
  Result<P> decoded = kind.decode(std::move(request.params));
  if (!decoded.ok()) {
    spawn_detail::refuse(state, std::move(arrival.id), ParamsError{decoded.error()});
    return;
  }
  JobFields fields = spawn_detail::register_job(state, request);
  RequestJob job = make_request_job(
      std::make_unique<KindJob<P, C>>(std::move(fields), std::move(decoded).value(), std::move(context), kind.handler));
  spawn_detail::hold_or_start(state, std::move(arrival), kind.hold, std::move(job));
}

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_DISPATCH_SPAWN_H
