// Handlers of the requests that colour and annotate a document: the semantic
// tokens, full and as a delta, and the inlay hints of a range.
//
// Token lists are kept per open document in the server's one
// `SemanticTokenCache`, under the revision of the snapshot they were
// computed on and a result id that the client sends back with its next
// delta request. The cache's lock is held only to copy an entry out or to
// number and store a new list, never while tokens are computed; lists are
// immutable, packed and shared, and only the response unpacks one.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "analysis/ide/hints.h"
#include "analysis/ide/ide.h"
#include "analysis/ide/semantic_tokens.h"
#include "base/panic.h"
#include "server/crash.h"
#include "server/protocol/protocol.h"
#include "server/shared.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

namespace {

// The full answer: the list unpacked into the response.
json::value tokens_full_json(std::string result_id, const SharedTokens& tokens) {
  ZCHECK(tokens != nullptr, "semantic tokens without a list");
  return semantic_tokens_to_json(std::move(result_id), tokens->flat());
}

// The list the client holds as `previous_id`, when it is one of the two the
// answer knows: its own (unchanged) list or the one it replaced.
const ide::PackedTokens* tokens_delta_base(const SemanticTokensAnswer& answer, const std::string& previous_id) {
  if (!answer.previous) return previous_id == answer.result_id ? answer.tokens.get() : nullptr;
  return previous_id == answer.previous->result_id ? answer.previous->tokens.get() : nullptr;
}

}  // namespace

// ---- Semantic tokens ------------------------------------------------------------------

ide::PackedTokens packed_semantic_tokens(const world::World& world, FileId file) {
  return ide::semantic_tokens_packed(world, file);
}

SemanticTokensAnswer cached_semantic_tokens(SemanticTokenCache& cache, const world::World& snapshot, FileId file,
                                            const TokenComputation& compute) {
  const std::uint64_t revision = snapshot_revision(snapshot);
  std::optional<SemanticTokenEntry> before;
  {
    std::lock_guard guard(cache.lock);
    if (const auto it = cache.entries.find(file); it != cache.entries.end()) before = it->second;
  }
  if (before && before->revision == revision)
    return SemanticTokensAnswer{std::move(before->result_id), std::move(before->tokens), std::nullopt};

  auto tokens = std::make_shared<const ide::PackedTokens>(compute(snapshot, file));
  std::string result_id;
  SharedTokens replaced;  // released after the lock
  {
    std::lock_guard guard(cache.lock);
    result_id = std::to_string(++cache.counter);
    if (cache.open.contains(file)) {
      const auto it = cache.entries.find(file);
      if (it == cache.entries.end()) {
        cache.entries.emplace(file, SemanticTokenEntry{result_id, tokens, revision});
      } else if (it->second.revision < revision) {
        replaced = std::exchange(it->second.tokens, tokens);
        it->second.result_id = result_id;
        it->second.revision = revision;
      }
    }
  }
  SemanticTokensAnswer answer{std::move(result_id), std::move(tokens), std::nullopt};
  if (before) answer.previous = SemanticTokensAnswer::Previous{std::move(before->result_id), std::move(before->tokens)};
  return answer;
}

HandlerOutcome handle_semantic_tokens(std::string_view method, const ClientSender& client, SemanticTokensParams params,
                                      TokenCache cache, std::shared_ptr<const world::World> snapshot,
                                      const TokenComputation& compute) {
  // A large list (a netlist's, whose tree would take 24 bytes an integer)
  // is answered as text written while it is sent.
  return guarded_tree_or_text(method, client, [&]() -> TreeOrText {
    ZCHECK(snapshot != nullptr && cache != nullptr, "semantic tokens without a snapshot or cache");
    const std::optional<FileId> file = document_file(*snapshot, params.text_document.uri);
    if (!file) return TreeOrText{std::in_place_index<0>, nullptr};
    SemanticTokensAnswer tokens = cached_semantic_tokens(*cache, *snapshot, *file, compute);
    tokens.previous.reset();
    if (tokens.tokens && kTokenWidth * tokens.tokens->size() >= kWrittenTokenIntegers) {
      // Written while it is sent, from the list the cache shares.
      if (auto streamed = streamed_semantic_tokens(tokens.result_id, tokens.tokens))
        return TreeOrText{std::in_place_index<2>, std::move(streamed)};
    }
    return TreeOrText{std::in_place_index<0>, tokens_full_json(std::move(tokens.result_id), tokens.tokens)};
  });
}

HandlerOutcome handle_semantic_tokens(std::string_view method, const ClientSender& client, SemanticTokensParams params,
                                      TokenCache cache, std::shared_ptr<const world::World> snapshot) {
  return handle_semantic_tokens(method, client, std::move(params), std::move(cache), std::move(snapshot),
                                packed_semantic_tokens);
}

HandlerOutcome handle_semantic_tokens_delta(std::string_view method, const ClientSender& client,
                                            SemanticTokensDeltaParams params, TokenCache cache,
                                            std::shared_ptr<const world::World> snapshot,
                                            const TokenComputation& compute) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr && cache != nullptr, "semantic tokens without a snapshot or cache");
    const std::optional<FileId> file = document_file(*snapshot, params.text_document.uri);
    if (!file) return nullptr;
    SemanticTokensAnswer answer = cached_semantic_tokens(*cache, *snapshot, *file, compute);
    const ide::PackedTokens* base = tokens_delta_base(answer, params.previous_result_id);
    if (base == nullptr) return tokens_full_json(std::move(answer.result_id), answer.tokens);
    return semantic_tokens_delta_to_json(std::move(answer.result_id), semantic_tokens_edits(*base, *answer.tokens));
  });
}

HandlerOutcome handle_semantic_tokens_delta(std::string_view method, const ClientSender& client,
                                            SemanticTokensDeltaParams params, TokenCache cache,
                                            std::shared_ptr<const world::World> snapshot) {
  return handle_semantic_tokens_delta(method, client, std::move(params), std::move(cache), std::move(snapshot),
                                      packed_semantic_tokens);
}

// ---- Inlay hints ----------------------------------------------------------------------

json::array collect_inlay_hints(std::vector<hints::Hint> hints, const world::World& world, FileId file) {
  json::array out;
  out.reserve(hints.size());
  for (hints::Hint& hint : hints) {
    const std::optional<ide::Range> range = ide::span_range(world, Span{file, hint.offset, hint.offset});
    if (!range) continue;
    out.push_back(inlay_hint_to_json(range->start, std::move(hint.label)));
  }
  return out;
}

HandlerOutcome handle_inlay_hint(std::string_view method, const ClientSender& client, InlayHintParams params,
                                 InlayHintOptions options, std::shared_ptr<const world::World> snapshot) {
  return guarded_answer(method, client, [&]() -> json::value {
    ZCHECK(snapshot != nullptr, "inlay hints without a snapshot");
    const world::World& world = *snapshot;
    const auto start = document_position(world, params.text_document.uri, params.range.start.line,
                                         params.range.start.character);
    if (!start) return nullptr;
    const auto [file, start_offset] = *start;
    // Positions clamp to the text, so the end resolves once the start has.
    const std::optional<std::uint32_t> end_offset =
        ide::position_offset(world, file, params.range.end.line, params.range.end.character);
    ZCHECK(end_offset.has_value(), "the end of a resolved range has no offset");
    const hints::HintSettings settings{options.ports, options.parameters, options.arguments};
    return collect_inlay_hints(hints::inlay_hints(world, file, start_offset, *end_offset, settings), world, file);
  });
}

}  // namespace zandrel::server
