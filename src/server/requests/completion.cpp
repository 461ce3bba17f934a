// Handlers of completion and signature help, each in two variants that the
// dispatcher chooses between per request:
//
// - plain: the document and position of the parameters, in the snapshot the
//   job runs against (the request may have been held until the document's
//   edits were analysed);
// - pending: started at once while the document's edits wait for analysis,
//   from the dispatcher's `PendingTextContext`: the editor's line up to the
//   cursor, answered in the scope of that line's start in the analysed text.
//   The parameters are not read at all.
//
// The pending variant's freshness test is one identity comparison: the file
// store's current text must be the very object the context was taken from.
// Every edit gives the document a new text object, so a context that a later
// edit overtook answers null, also when that edit restored the same content.
// The context holds its own reference to the text, so the object cannot be
// freed and its address reused while the job waits.
//
// The engines' answers reach the client unchanged: the completion items in
// the engine's order, never sorted, filtered or cut here; only
// `isIncomplete` is the handler's.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "analysis/ide/completion/completion.h"
#include "base/panic.h"
#include "server/crash.h"
#include "server/protocol/protocol.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

using CompletionPosition = std::pair<FileId, std::uint32_t>;

std::optional<CompletionPosition> completion_position(const std::shared_ptr<const world::World>& snapshot,
                                                      const TextDocumentPositionParams& params) {
  ZCHECK(snapshot != nullptr, "request without a snapshot");
  return document_position(*snapshot, params.text_document.uri, params.position.line, params.position.character);
}

// Whether the store still holds the text the context was taken from.
bool completion_context_current(const std::shared_ptr<const world::World>& snapshot,
                                const PendingTextContext& context) {
  ZCHECK(snapshot != nullptr && snapshot->vfs != nullptr, "request without a snapshot");
  const auto current = snapshot->vfs->load_text(context.file, true);
  return current && current->first != nullptr && current->first.get() == context.text.get();
}

// Null without a call; a record without signatures would make the editor
// show an empty box, so it is null as well.
json::value signature_answer(const std::optional<completion::SignatureHelp>& help) {
  if (!help || help->signatures.empty()) return nullptr;
  return signature_help_to_json(*help);
}

}  // namespace

// ---- Completion -----------------------------------------------------------------------------

HandlerOutcome handle_completion(std::string_view method, const ClientSender& client, CompletionParams params,
                                 NoContext, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const std::optional<CompletionPosition> at = completion_position(snapshot, params);
    params = {};
    if (!at) return nullptr;
    return completion_list_to_json(completion::complete(*snapshot, at->first, at->second));
  });
}

HandlerOutcome handle_completion_pending(std::string_view method, const ClientSender& client, CompletionParams,
                                         PendingTextContext context, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    if (!completion_context_current(snapshot, context)) return nullptr;
    return completion_list_to_json(
        completion::complete_edited(*snapshot, context.file, context.line_start, context.prefix));
  });
}

// ---- Signature help -------------------------------------------------------------------------

HandlerOutcome handle_signature_help(std::string_view method, const ClientSender& client, SignatureHelpParams params,
                                     NoContext, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    const std::optional<CompletionPosition> at = completion_position(snapshot, params);
    params = {};
    if (!at) return nullptr;
    return signature_answer(completion::signature_help(*snapshot, at->first, at->second));
  });
}

HandlerOutcome handle_signature_help_pending(std::string_view method, const ClientSender& client,
                                             SignatureHelpParams, PendingTextContext context,
                                             std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    if (!completion_context_current(snapshot, context)) return nullptr;
    return signature_answer(
        completion::signature_help_edited(*snapshot, context.file, context.line_start, context.prefix));
  });
}

}  // namespace zandrel::server
