// The completion and signature-help handlers, plain and pending, at 1,000
// positions each inside the class methods of the generated corpus (with the
// UVM stand-in, so that handles resolve), drawn with a fixed seed.
// Completion: every other position is a member place (just after the "." of
// a "name." written in a method), the others a general place (two characters
// into a name written there); a second sample puts the cursor just before a
// name, where nothing is typed yet and the whole listing (up to 3000 items)
// is answered and written. Signature help: just after the "(" or a "," of a
// call's argument list.
//
// The plain handler gets the document and the editor position (line and
// UTF-16 character); the pending handler gets the context the dispatcher
// would make: the line up to the cursor, the line's start and the store's
// current text, which it tests by identity. One call is the handler plus the
// job's writing of the result (key order and the JSON text, up to 3000 items
// for completion), on one thread. Reports the 50th and 95th percentile of one
// call, the mean item count or the share of positions answered, and the
// share of completion lists marked incomplete.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "analysis/ide/ide.h"
#include "analysis/world/world.h"
#include "server/dispatch/spawn.h"
#include "seeded_positions.h"
#include "written_corpus.h"

namespace {

using zandrel::lexer::Token;
using zandrel::lexer::TokenKind;

struct HandlerPlace {
  zandrel::FileId file = 0;
  std::uint32_t offset = 0;
  // The same place as the plain handler is asked it.
  zandrel::server::TextDocumentPositionParams params;
  // ... and as the dispatcher hands it to the pending handler.
  std::string prefix;
  std::uint32_t line_start = 0;
};

struct HandlersTarget {
  std::shared_ptr<const zandrel::world::World> world;
  std::vector<HandlerPlace> completion;
  std::vector<HandlerPlace> listing;  // nothing typed yet
  std::vector<HandlerPlace> signature;
};

constexpr std::size_t kHandlerPlaces = 1'000;
constexpr std::uint64_t kHandlerSeed = 0xc0de'4a9d;

struct RawPlace {
  zandrel::FileId file = 0;
  std::uint32_t offset = 0;
};

// Member, general and argument places inside the bodies of class methods.
void collect_method_places(const zandrel::world::World& w, std::vector<RawPlace>& member,
                           std::vector<RawPlace>& general, std::vector<RawPlace>& listing,
                           std::vector<RawPlace>& arguments) {
  using namespace zandrel;
  for (const world::SharedUnit& unit : w.units) {
    if (!unit || unit->kind != world::UnitKind::Build) continue;
    const ast::Ast& ast = *unit->ast;
    for (const ast::Item& item : ast.items) {
      if (item.kind != ast::ItemKind::Function && item.kind != ast::ItemKind::Task) continue;
      if (!item.has_parent() || ast.items[item.parent].kind != ast::ItemKind::Class) continue;
      if ((item.flags & ast::ItemFlags::kNotInSource) || item.span.file != item.name_span.file) continue;
      const vfs::TokenList tokens = world::file_tokens(w, item.span.file);
      if (!tokens) continue;
      auto it = std::partition_point(tokens->begin(), tokens->end(),
                                     [&](const Token& t) { return t.span.start < item.name_span.end; });
      std::vector<bool> open_calls;  // per open bracket: whether it is a call's "("
      for (; it != tokens->end() && it->span.end <= item.span.end; ++it) {
        const bool after_name = it != tokens->begin() && std::prev(it)->kind == TokenKind::Ident;
        if (it->kind == TokenKind::Ident && it->text.size() >= 2) {
          general.push_back({item.span.file, it->span.start + 2});
          listing.push_back({item.span.file, it->span.start});
        }
        if (it->is(TokenKind::Punct, ".") && after_name) member.push_back({item.span.file, it->span.end});
        if (it->kind != TokenKind::Punct) continue;
        const std::string_view p = it->view();
        if (p == "(" || p == "[" || p == "{") {
          open_calls.push_back(p == "(" && after_name);
          if (open_calls.back()) arguments.push_back({item.span.file, it->span.end});
        } else if ((p == ")" || p == "]" || p == "}") && !open_calls.empty()) {
          open_calls.pop_back();
        } else if (p == "," && !open_calls.empty() && open_calls.back()) {
          arguments.push_back({item.span.file, it->span.end});
        }
      }
    }
  }
}

HandlerPlace handler_place(const zandrel::world::World& w, RawPlace raw) {
  using namespace zandrel;
  HandlerPlace out;
  out.file = raw.file;
  out.offset = raw.offset;
  const auto range = ide::span_range(w, Span{raw.file, raw.offset, raw.offset});
  if (!range) std::abort();
  out.params = server::TextDocumentPositionParams{{ide::file_url(w.vfs->path(raw.file))},
                                                  {range->start.line, range->start.character}};
  const std::string& text = *world::source_file(w, raw.file)->text;
  const std::size_t line_break = raw.offset == 0 ? std::string::npos : text.rfind('\n', raw.offset - 1);
  out.line_start = line_break == std::string::npos ? 0 : static_cast<std::uint32_t>(line_break + 1);
  out.prefix = text.substr(out.line_start, raw.offset - out.line_start);
  return out;
}

const HandlersTarget& handlers_target() {
  static const HandlersTarget t = [] {
    using namespace zandrel;
    HandlersTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-completion-handlers-bench");
    auto store = std::make_shared<vfs::Vfs>();
    out.world = std::make_shared<const world::World>(world::build_uncancellable(store, corpus.project));
    const world::World& w = *out.world;
    std::vector<RawPlace> member, general, listing, arguments;
    collect_method_places(w, member, general, listing, arguments);
    if (member.empty() || general.empty() || arguments.empty()) std::abort();
    std::mt19937_64 random(kHandlerSeed);
    for (std::size_t i = 0; i < kHandlerPlaces; ++i) {
      const std::vector<RawPlace>& from = i % 2 == 0 ? member : general;
      std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
      out.completion.push_back(handler_place(w, from[pick(random)]));
    }
    std::uniform_int_distribution<std::size_t> pick_listing(0, listing.size() - 1);
    for (std::size_t i = 0; i < kHandlerPlaces; ++i) out.listing.push_back(handler_place(w, listing[pick_listing(random)]));
    std::uniform_int_distribution<std::size_t> pick_argument(0, arguments.size() - 1);
    for (std::size_t i = 0; i < kHandlerPlaces; ++i)
      out.signature.push_back(handler_place(w, arguments[pick_argument(random)]));
    // The documents are open: the store's editor text is the analysed one.
    for (const auto& places : {out.completion, out.listing, out.signature}) {
      for (const HandlerPlace& p : places) {
        const auto source = world::source_file(w, p.file);
        store->set_text(w.vfs->path(p.file), source->text, 1);
      }
    }
    return out;
  }();
  return t;
}

enum class Variant { Plain, Pending };

template <class PlainHandler, class PendingHandler>
void run_completion_handler(benchmark::State& state, std::string_view method, const std::vector<HandlerPlace>& places,
                            Variant variant, PlainHandler plain, PendingHandler pending) {
  using namespace zandrel;
  const HandlersTarget& t = handlers_target();
  auto [client, client_rx] = channel::unbounded<message::Message>();
  std::vector<double> call_us;
  call_us.reserve(places.size());
  std::size_t answered = 0;
  std::size_t items = 0;
  std::size_t incomplete = 0;
  std::size_t written_bytes = 0;
  for (auto _ : state) {
    call_us.clear();
    answered = items = incomplete = written_bytes = 0;
    for (const HandlerPlace& p : places) {
      const auto start = std::chrono::steady_clock::now();
      server::HandlerOutcome outcome{server::HandlerOutcome::Failed{}};
      if (variant == Variant::Plain) {
        outcome = plain(method, client, p.params, server::NoContext{}, t.world);
      } else {
        server::PendingTextContext context{p.prefix, t.world->vfs->load_text(p.file, true)->first, p.file,
                                           p.line_start};
        outcome = pending(method, client, p.params, std::move(context), t.world);
      }
      boost::json::value value(nullptr);
      std::string text;
      if (auto* success = std::get_if<server::HandlerOutcome::Success>(&outcome.outcome)) {
        Result<boost::json::value> written =
            server::write_result(success->value ? std::move(*success->value) : boost::json::value(nullptr));
        if (written.ok()) {
          value = std::move(written).value();
          text = boost::json::serialize(value);
        }
      }
      const auto stop = std::chrono::steady_clock::now();
      answered += !value.is_null();
      if (const auto* list = value.if_object(); list != nullptr && list->contains("items")) {
        items += list->at("items").as_array().size();
        incomplete += list->at("isIncomplete").as_bool();
      }
      written_bytes += text.size();
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  const double n = static_cast<double>(call_us.size());
  state.counters["positions"] = n;
  state.counters["answered_share"] = n == 0 ? 0.0 : static_cast<double>(answered) / n;
  state.counters["mean_items"] = n == 0 ? 0.0 : static_cast<double>(items) / n;
  state.counters["incomplete_share"] = n == 0 ? 0.0 : static_cast<double>(incomplete) / n;
  state.counters["json_bytes"] = static_cast<double>(written_bytes);
  zandrel::bench::set_percentiles(state, call_us, {50, 95});
}

void BM_CompletionHandlerPlain(benchmark::State& state) {
  run_completion_handler(state, "textDocument/completion", handlers_target().completion, Variant::Plain,
                         &zandrel::server::handle_completion, &zandrel::server::handle_completion_pending);
}
void BM_CompletionHandlerPending(benchmark::State& state) {
  run_completion_handler(state, "textDocument/completion", handlers_target().completion, Variant::Pending,
                         &zandrel::server::handle_completion, &zandrel::server::handle_completion_pending);
}
void BM_CompletionHandlerPlainNothingTyped(benchmark::State& state) {
  run_completion_handler(state, "textDocument/completion", handlers_target().listing, Variant::Plain,
                         &zandrel::server::handle_completion, &zandrel::server::handle_completion_pending);
}
void BM_CompletionHandlerPendingNothingTyped(benchmark::State& state) {
  run_completion_handler(state, "textDocument/completion", handlers_target().listing, Variant::Pending,
                         &zandrel::server::handle_completion, &zandrel::server::handle_completion_pending);
}
void BM_SignatureHelpHandlerPlain(benchmark::State& state) {
  run_completion_handler(state, "textDocument/signatureHelp", handlers_target().signature, Variant::Plain,
                         &zandrel::server::handle_signature_help, &zandrel::server::handle_signature_help_pending);
}
void BM_SignatureHelpHandlerPending(benchmark::State& state) {
  run_completion_handler(state, "textDocument/signatureHelp", handlers_target().signature, Variant::Pending,
                         &zandrel::server::handle_signature_help, &zandrel::server::handle_signature_help_pending);
}

BENCHMARK(BM_CompletionHandlerPlain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompletionHandlerPending)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompletionHandlerPlainNothingTyped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_CompletionHandlerPendingNothingTyped)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SignatureHelpHandlerPlain)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SignatureHelpHandlerPending)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
