// The cost of one keystroke in a 1 MB open document: a `textDocument/didChange`
// notification with one single-character ranged change, typed at the end of
// the document and at its start, through the notification handling (content
// change, file store update, edit bookkeeping). Analysis is not part of it:
// it waits for the edit timer.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <memory>
#include <string>

#include "analysis/ide/ide.h"
#include "analysis/vfs/vfs.h"
#include "server/server.h"
#include "server/util.h"

namespace {

namespace json = boost::json;
using namespace zandrel;

constexpr const char* kPath = "/bench/big.sv";

// About 1 MB of SystemVerilog-looking lines.
std::string big_document() {
  std::string text;
  text.reserve(1 << 20);
  std::size_t n = 0;
  while (text.size() < (1u << 20)) text += "  logic [31:0] signal_" + std::to_string(n++) + " = 32'h0; // a comment\n";
  return text;
}

struct Session {
  server::ServerState state;
  channel::Receiver<message::Message> client_rx;
  std::string uri = ide::file_url(kPath);
  std::uint32_t lines = 0;
  int version = 1;

  Session() {
    auto [tx, rx] = channel::unbounded<message::Message>();
    state.client = std::move(tx);
    client_rx = std::move(rx);
    state.vfs = std::make_shared<vfs::Vfs>();
    state.diagnostics_ledger = std::make_shared<server::DiagnosticsLedger>();
    state.semantic_tokens = std::make_shared<server::SemanticTokenCache>();
    state.in_flight = std::make_shared<server::InFlightTable>();
    const std::string text = big_document();
    for (char c : text) lines += c == '\n';
    state.vfs->set_text(kPath, std::make_shared<const std::string>(text), version);
  }

  void type_at(std::uint32_t line, std::uint32_t character) {
    json::object position{{"line", line}, {"character", character}};
    json::object params{
        {"textDocument", {{"uri", uri}, {"version", ++version}}},
        {"contentChanges", json::array{json::object{{"range", {{"start", position}, {"end", position}}}, {"text", "x"}}}}};
    server::handle_notification("textDocument/didChange", state.client, state,
                                message::Notification{"textDocument/didChange", std::move(params)});
  }
};

void BM_DidChangeTypingAtTheEnd(benchmark::State& bench) {
  Session session;
  std::uint32_t column = 0;
  for (auto _ : bench) session.type_at(session.lines, column++);
  bench.SetLabel("1 MB document");
}
BENCHMARK(BM_DidChangeTypingAtTheEnd)->Unit(benchmark::kMicrosecond);

void BM_DidChangeTypingAtTheStart(benchmark::State& bench) {
  Session session;
  std::uint32_t column = 0;
  for (auto _ : bench) session.type_at(0, column++);
  bench.SetLabel("1 MB document");
}
BENCHMARK(BM_DidChangeTypingAtTheStart)->Unit(benchmark::kMicrosecond);

// The content change alone, without the store and the bookkeeping.
void BM_ApplyOneKeystroke(benchmark::State& bench) {
  std::string text = big_document();
  std::uint32_t column = 0;
  for (auto _ : bench) {
    std::vector<util::ContentChange> changes{
        util::ContentChange{util::ChangeRange{{0, column}, {0, column}}, "x"}};
    ++column;
    text = util::apply_content_changes(text, std::move(changes));
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_ApplyOneKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace
