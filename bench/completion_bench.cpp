// Completion and signature help at 1,000 positions each inside the class
// methods of the generated corpus (with the UVM stand-in, so that handles
// resolve), drawn with a fixed seed. Completion: every other position is a
// member place (just after the "." of a "name." written in the method), the
// others a general place (two characters into a name written there).
// Signature help: just after the "(" or a "," of a call's argument list
// (constructor calls included, the method's own argument list not).
// One call each on one thread, as the editor asks while typing; reports the
// 50th and 99th percentile of one call, and the mean item count or the share
// of positions answered.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "analysis/ide/completion/completion.h"
#include "analysis/world/world.h"
#include "seeded_positions.h"
#include "written_corpus.h"

namespace {

using zandrel::lexer::Token;
using zandrel::lexer::TokenKind;

struct MethodPosition {
  zandrel::FileId file = 0;
  std::uint32_t offset = 0;
};

struct MethodPlaces {
  std::vector<MethodPosition> member;     // just after "name."
  std::vector<MethodPosition> general;    // two characters into a name
  std::vector<MethodPosition> arguments;  // just after a call's "(" or one of its ","
};

struct CompletionTarget {
  std::optional<zandrel::world::World> world;
  std::vector<MethodPosition> positions;
  std::vector<MethodPosition> argument_positions;
};

constexpr std::size_t kCompletionPositions = 1'000;
constexpr std::uint64_t kCompletionSeed = 0xc0de'1e7e;

// The member and general places inside the bodies of every class method.
MethodPlaces method_places(const zandrel::world::World& w) {
  using namespace zandrel;
  MethodPlaces out;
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
      bool in_header = true;          // the method's own argument list, up to its ";"
      for (; it != tokens->end() && it->span.end <= item.span.end; ++it) {
        const bool after_name = it != tokens->begin() && std::prev(it)->kind == TokenKind::Ident;
        // A constructor call ("super.new(", "= new(") is a call too.
        const bool after_callee =
            after_name || (it != tokens->begin() && std::prev(it)->is(TokenKind::Keyword, "new"));
        const bool header = in_header;
        if (it->is(TokenKind::Punct, ";")) in_header = false;
        if (it->kind == TokenKind::Ident && it->text.size() >= 2)
          out.general.push_back({item.span.file, it->span.start + 2});
        if (it->is(TokenKind::Punct, ".") && after_name) out.member.push_back({item.span.file, it->span.end});
        if (it->kind != TokenKind::Punct) continue;
        const std::string_view p = it->view();
        if (p == "(" || p == "[" || p == "{") {
          open_calls.push_back(p == "(" && after_callee);
          if (open_calls.back() && !header) out.arguments.push_back({item.span.file, it->span.end});
        } else if ((p == ")" || p == "]" || p == "}") && !open_calls.empty()) {
          open_calls.pop_back();
        } else if (p == "," && !open_calls.empty() && open_calls.back() && !header) {
          out.arguments.push_back({item.span.file, it->span.end});
        }
      }
    }
  }
  return out;
}

const CompletionTarget& completion_target() {
  static const CompletionTarget t = [] {
    using namespace zandrel;
    CompletionTarget out;
    const bench::WrittenCorpus& corpus = bench::written_corpus_with_uvm("zandrel-completion-bench");
    out.world = world::build_uncancellable(std::make_shared<vfs::Vfs>(), corpus.project);
    const MethodPlaces places = method_places(*out.world);
    if (places.member.empty() || places.general.empty() || places.arguments.empty()) std::abort();
    std::mt19937_64 random(kCompletionSeed);
    for (std::size_t i = 0; i < kCompletionPositions; ++i) {
      const std::vector<MethodPosition>& from = i % 2 == 0 ? places.member : places.general;
      std::uniform_int_distribution<std::size_t> pick(0, from.size() - 1);
      out.positions.push_back(from[pick(random)]);
    }
    std::uniform_int_distribution<std::size_t> pick_argument(0, places.arguments.size() - 1);
    for (std::size_t i = 0; i < kCompletionPositions; ++i)
      out.argument_positions.push_back(places.arguments[pick_argument(random)]);
    return out;
  }();
  return t;
}

void BM_CompletionInClassMethods(benchmark::State& state) {
  const CompletionTarget& t = completion_target();
  const zandrel::world::World& w = *t.world;
  std::vector<double> call_us;
  call_us.reserve(t.positions.size());
  std::size_t items = 0;
  std::size_t members_listed = 0;  // member places with at least one item
  for (auto _ : state) {
    call_us.clear();
    items = 0;
    members_listed = 0;
    for (std::size_t i = 0; i < t.positions.size(); ++i) {
      const MethodPosition& p = t.positions[i];
      const auto start = std::chrono::steady_clock::now();
      auto answer = zandrel::completion::complete(w, p.file, p.offset);
      const auto stop = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(answer);
      items += answer.size();
      if (i % 2 == 0 && !answer.empty()) ++members_listed;
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  state.counters["positions"] = static_cast<double>(call_us.size());
  state.counters["mean_items"] = call_us.empty() ? 0.0 : static_cast<double>(items) / call_us.size();
  state.counters["member_listed_share"] =
      call_us.empty() ? 0.0 : static_cast<double>(members_listed) / ((call_us.size() + 1) / 2);
  zandrel::bench::set_percentiles(state, call_us, {50, 99});
}

BENCHMARK(BM_CompletionInClassMethods)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SignatureHelpInArgumentLists(benchmark::State& state) {
  const CompletionTarget& t = completion_target();
  const zandrel::world::World& w = *t.world;
  std::vector<double> call_us;
  call_us.reserve(t.argument_positions.size());
  std::size_t answered = 0;
  for (auto _ : state) {
    call_us.clear();
    answered = 0;
    for (const MethodPosition& p : t.argument_positions) {
      const auto start = std::chrono::steady_clock::now();
      auto answer = zandrel::completion::signature_help(w, p.file, p.offset);
      const auto stop = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(answer);
      answered += answer.has_value();
      call_us.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
    }
  }
  state.counters["positions"] = static_cast<double>(call_us.size());
  state.counters["answered_share"] = call_us.empty() ? 0.0 : static_cast<double>(answered) / call_us.size();
  zandrel::bench::set_percentiles(state, call_us, {50, 99});
}

BENCHMARK(BM_SignatureHelpInArgumentLists)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
