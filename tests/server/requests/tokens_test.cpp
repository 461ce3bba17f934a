// The semantic-token handlers and their cache (result ids, reuse on one
// snapshot, the base list of a delta, which stores win, no lock held while
// computing, deltas that rebuild the new list under random edits of a
// generated corpus file) and the inlay-hint handler (the records' members,
// the switches, the range's ends, documents that answer null), then both
// over the FIFO example project.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis/ide/semantic_tokens.h"
#include "analysis/world/update.h"
#include "base/paths.h"
#include "server/handler_fixture.h"
#include "project/project.h"
#include "server/shared.h"

// The benchmark corpus generator; its definitions are compiled into this
// test program by symbols_test.cpp.
#include "../../../bench/synthetic_project.h"

namespace zandrel::server {
namespace {

namespace json = boost::json;
namespace kinds = spawn_kinds;
using testing::handler_uri;
using testing::HandlerProject;
using testing::HandlerSource;

using TokenInts = std::vector<std::uint32_t>;

const char* const kTokMacros =
    "`ifndef BUS_MACROS_SVH\n"
    "`define BUS_MACROS_SVH\n"
    "`define BUS_INFO(MSG) $display(\"[bus] %s\", MSG)\n"
    "`endif\n";

// This text is included inside bus_pkg after base_item, the class it extends, so it is not a
// complete unit by itself.
const char* const kTokItem =
    "class bus_item #(int W = 8) extends base_item;\n"
    "  rand bit [W-1:0] data;\n"
    "  function new(string name, int id);\n"
    "    super.new(name);\n"
    "  endfunction\n"
    "  function int pack(int shift, bit invert);\n"
    "    return invert ? ~(data << shift) : data << shift;\n"
    "  endfunction\n"
    "endclass\n";

// The names `value` and `factor` of scale() come back as labels in the inlay tests, "7:14 value:"
// and "7:17 factor:", so renaming a parameter here changes those expectations.
const char* const kTokPkg =
    "`include \"bus_macros.svh\"\n"
    "package bus_pkg;\n"
    "  class base_item;\n"
    "    function new(string name); endfunction\n"
    "  endclass\n"
    "  `include \"bus_item.svh\"\n"
    "  function automatic int scale(int value, int factor);\n"
    "    return value * factor;\n"
    "  endfunction\n"
    "endpackage\n";

// tb_top sets W by position, which gives the hint "4:11 W:". The port clk is connected to a signal
// of the same name and gives none.
const char* const kTokIf =
    "interface bus_if #(int W = 8) (input logic clk);\n"
    "  logic [W-1:0] data;\n"
    "  logic         valid;\n"
    "  modport source (output data, valid);\n"
    "  modport sink (input data, valid);\n"
    "endinterface\n";

// The order of the ports matters, since tb_top connects them by position: clk to clk, rst to
// rst_n, bus.data to wdata, full to full. Two of the four pairs differ in name, and these two get
// port hints.
const char* const kTokFifo =
    "module bus_fifo #(parameter int WIDTH = 8, parameter int DEPTH = 4) (\n"
    "  input  logic             clk,\n"
    "  input  logic             rst_n,\n"
    "  input  logic [WIDTH-1:0] wdata,\n"
    "  output logic             full\n"
    ");\n"
    "  logic [WIDTH-1:0] mem [DEPTH];\n"
    "  for (genvar i = 0; i < DEPTH; i++) begin : g_slot\n"
    "    always_ff @(posedge clk) if (!rst_n) mem[i] <= '0;\n"
    "  end\n"
    "  assign full = 1'b0;\n"
    "endmodule\n";

// Line numbers (from 0) matter: the hint tests name them.
const char* const kTokTop =
    "module tb_top;\n"                                     // 0
    "  import bus_pkg::*;\n"                               // 1
    "  logic clk, rst, full;\n"                            // 2
    "  int r;\n"                                           // 3
    "  bus_if #(16) bus (clk);\n"                          // 4
    "  bus_fifo #(16, 32) u_fifo (clk, rst, bus.data, full);\n"  // 5
    "  initial begin\n"                                    // 6
    "    r = scale(r, 3);\n"                               // 7
    "    `BUS_INFO(\"start\");\n"                          // 8
    "  end\n"                                              // 9
    "endmodule";                                           // 10 (no line end)

// Holds a small project, one snapshot of it and one cache. A test decides through open() and
// close() whether the handlers may store a list, and through revised() whether a request sees a
// new snapshot. The two included files are passed with an explicit false, the other four with the
// default.
struct TokenHandlers : ::testing::Test {
  HandlerProject project{std::vector<HandlerSource>{
      {"/ws/tb/bus_macros.svh", kTokMacros, false},
      {"/ws/tb/bus_item.svh", kTokItem, false},
      {"/ws/tb/bus_pkg.sv", kTokPkg},
      {"/ws/tb/bus_if.sv", kTokIf},
      {"/ws/rtl/bus_fifo.sv", kTokFifo},
      {"/ws/tb/tb_top.sv", kTokTop},
  }};
  // Must stay below `project`: members are initialised in the order of declaration, and this one
  // calls into it.
  std::shared_ptr<const world::World> world = project.build(1);
  TokenCache cache = std::make_shared<SemanticTokenCache>();
  const std::string top_uri = handler_uri("/ws/tb/tb_top.sv");

  // Marks the document as open. Without the mark the handlers still answer, but they store
  // nothing, so no later delta has a base.
  void open(std::string_view path) {
    std::lock_guard guard(cache->lock);
    cache->open.insert(project.file(path));
  }
  // Drops the stored list along with the open mark, so a document opened again starts without a
  // base. The counter is left alone, which is why ids go on rising over a close.
  void close(std::string_view path) {
    std::lock_guard guard(cache->lock);
    cache->open.erase(project.file(path));
    cache->entries.erase(project.file(path));
  }
  // The number behind the last result id given out, read under the lock like the other shared
  // members of the cache.
  std::uint64_t counter() {
    std::lock_guard guard(cache->lock);
    return cache->counter;
  }
  // The same snapshot stamped with another revision.
  std::shared_ptr<const world::World> revised(std::uint64_t revision) const {
    // The revision travels in `spare_word`; an entry stored from revised(5) carries revision 5.
    // The text stays the same, so in these tests a new list comes from the computation and not
    // from the sources.
    world::World copy = world::plain_copy(*world);
    copy.spare_word = revision;
    return std::make_shared<const world::World>(std::move(copy));
  }
};

// ---- Semantic tokens -------------------------------------------------------------------

// Which of two racing computations the current thread ran (0 or 1).
thread_local int tokens_race_order = -1;

// A token computation that answers the list the test sets and counts its
// calls; it also checks that the cache's lock is free while it runs.
struct CountingTokens {
  // Read when the computation runs, not when fake() is called, so a test can change the list
  // between requests and go on using the same function.
  TokenInts next;
  std::atomic<int> calls{0};
  std::atomic<int> locked{0};
  // Has to be set before the first request, since the computation goes through this pointer to try
  // the lock.
  TokenCache cache;

  // The returned function captures `this`, so the object must outlive each request that uses it.
  TokenComputation fake() {
    return [this](const world::World&, FileId) {
      ++calls;
      if (cache->lock.try_lock()) {
        cache->lock.unlock();
      } else {
        ++locked;
      }
      return ide::PackedTokens::from_flat(next);
    };
  }
};

// Sends the handler's result through text and back, so the tests compare what a client would
// parse. A result that cannot be written turns into a string that equals no expected answer, and
// the test fails with a readable value.
json::value tokens_full_request(const TokenHandlers& f, const std::shared_ptr<const world::World>& snapshot,
                         const TokenComputation& compute, const std::string& uri) {
  HandlerOutcome outcome = handle_semantic_tokens("textDocument/semanticTokens/full", f.project.client,
                                                  SemanticTokensParams{{uri}}, f.cache, snapshot, compute);
  Result<json::value> written = write_result(testing::outcome_value(outcome));
  return written.ok() ? json::parse(json::serialize(written.value())) : json::value("<unwritable>");
}

// As tokens_full_request, with `previous` as the id of the list the client claims to hold. The
// answer has either "edits" or, when that id is no usable base, the "data" of a full answer.
json::value tokens_delta_request(const TokenHandlers& f, const std::shared_ptr<const world::World>& snapshot,
                          const TokenComputation& compute, const std::string& uri, std::string previous) {
  HandlerOutcome outcome =
      handle_semantic_tokens_delta("textDocument/semanticTokens/full/delta", f.project.client,
                                   SemanticTokensDeltaParams{{uri}, std::move(previous)}, f.cache, snapshot, compute);
  Result<json::value> written = write_result(testing::outcome_value(outcome));
  return written.ok() ? json::parse(json::serialize(written.value())) : json::value("<unwritable>");
}

// Builds the expected full answer. The order of the members does not matter here, because
// Boost.JSON compares objects by key.
json::value tokens_full_answer(std::string id, const TokenInts& data) {
  json::array a;
  for (std::uint32_t n : data) a.emplace_back(n);
  return json::object{{"data", std::move(a)}, {"resultId", std::move(id)}};
}

// to_number takes signed and unsigned number kinds alike, so this reads both a parsed answer and
// the value a handler returned directly.
TokenInts token_ints(const json::value& v) {
  TokenInts out;
  for (const json::value& n : v.as_array()) out.push_back(static_cast<std::uint32_t>(n.to_number<std::uint64_t>()));
  return out;
}

// The previous list with every edit of a delta answer applied.
TokenInts apply_token_delta(TokenInts data, const json::value& delta) {
  // Edits are applied in the order given, and each start counts in the list that the edits before
  // it left. With kTokThree, the edit start 5, deleteCount 5, data [1,4,7,2,1] replaces integers 5
  // to 9 and gives kTokMiddleLonger.
  for (const json::value& e : delta.at("edits").as_array()) {
    const auto start = e.at("start").to_number<std::size_t>();
    const auto count = e.at("deleteCount").to_number<std::size_t>();
    // Checked before the erase, because iterators past the end would be undefined behaviour. The
    // list is returned as far as it was edited.
    if (start + count > data.size()) {
      ADD_FAILURE() << "edit beyond the list: " << e;
      return data;
    }
    data.erase(data.begin() + start, data.begin() + start + count);
    const TokenInts inserted = token_ints(e.at("data"));
    data.insert(data.begin() + start, inserted.begin(), inserted.end());
  }
  return data;
}

// Three tokens, then the same with the middle one longer, then the first two.
const TokenInts kTokThree{0, 2, 6, 1, 0, 1, 4, 5, 2, 1, 0, 8, 3, 3, 0};
// Differs from kTokThree in one integer, index 7 (5 becomes 7). The third token keeps its record,
// since its start is counted from the start of the middle token and not from its end.
const TokenInts kTokMiddleLonger{0, 2, 6, 1, 0, 1, 4, 7, 2, 1, 0, 8, 3, 3, 0};
// The first ten integers of kTokMiddleLonger, so the step from that list to this one is a pure
// deletion at the end.
const TokenInts kTokFirstTwo{0, 2, 6, 1, 0, 1, 4, 7, 2, 1};

// Walks one open document through revisions 1 to 4. The requests build on each other: every id
// expected below depends on the number of computations before it.
TEST_F(TokenHandlers, ResultIdsReuseAndDeltaBases) {
  open("/ws/tb/tb_top.sv");
  CountingTokens tokens;
  tokens.cache = cache;
  const TokenComputation compute = tokens.fake();
  tokens.next = kTokThree;

  // The first full request computes and stores; the second reuses it.
  EXPECT_EQ(tokens_full_request(*this, world, compute, top_uri), tokens_full_answer("1", kTokThree));
  // The same id "1" comes back, so the counter moves with a computation and not with a request.
  EXPECT_EQ(tokens_full_request(*this, world, compute, top_uri), tokens_full_answer("1", kTokThree));
  EXPECT_EQ(tokens.calls, 1);
  EXPECT_EQ(counter(), 1u);

  // A new snapshot: the delta against "1" is one edit of the changed token.
  const auto second = revised(2);
  tokens.next = kTokMiddleLonger;
  // Although one integer differs, the edit covers the whole token: index 7 lies in the token at 5
  // to 9, hence start 5 and deleteCount 5.
  EXPECT_EQ(tokens_delta_request(*this, second, compute, top_uri, "1"),
            json::parse(R"({"edits":[{"data":[1,4,7,2,1],"deleteCount":5,"start":5}],"resultId":"2"})"));
  // The current id on the same snapshot: no edits, nothing computed.
  EXPECT_EQ(tokens_delta_request(*this, second, compute, top_uri, "2"), json::parse(R"({"edits":[],"resultId":"2"})"));
  // One call for each of the two snapshots so far; the request with id "2" was answered from the
  // entry.
  EXPECT_EQ(tokens.calls, 2);
  // An id the cache does not know now (also the replaced "1"): the full list.
  for (const char* unknown : {"1", "7", "", "02"})
    EXPECT_EQ(tokens_delta_request(*this, second, compute, top_uri, unknown),
              tokens_full_answer("2", kTokMiddleLonger))
        << unknown;
  // All four answers came from the stored list. "1" is unknown because the document's entry was
  // replaced, and "02" shows that ids are compared as text, not as numbers.
  EXPECT_EQ(tokens.calls, 2);

  // Recomputed but equal: a new id and no edits.
  EXPECT_EQ(tokens_delta_request(*this, revised(3), compute, top_uri, "2"),
            json::parse(R"({"edits":[],"resultId":"3"})"));
  // Trailing tokens removed: integers deleted, `data` written empty.
  tokens.next = kTokFirstTwo;
  // Old and new list agree in their first ten integers, so the edit starts at 10 and removes the
  // last token's five.
  EXPECT_EQ(tokens_delta_request(*this, revised(4), compute, top_uri, "3"),
            json::parse(R"({"edits":[{"data":[],"deleteCount":5,"start":10}],"resultId":"4"})"));
  // Four revisions, four computations and four ids, although more requests than that were made.
  EXPECT_EQ(tokens.calls, 4);
  EXPECT_EQ(counter(), 4u);
  EXPECT_EQ(tokens.locked, 0);
}

// An id is spent on each computation even if the list is not kept, so the expected numbers count
// the computations from 1 to 5.
TEST_F(TokenHandlers, DocumentsThatAreNotOpenAreNeverStored) {
  CountingTokens tokens;
  tokens.cache = cache;
  const TokenComputation compute = tokens.fake();
  tokens.next = kTokThree;
  // Never opened: a new id on every call and always the full list.
  EXPECT_EQ(tokens_full_request(*this, world, compute, top_uri), tokens_full_answer("1", kTokThree));
  EXPECT_EQ(tokens_full_request(*this, world, compute, top_uri), tokens_full_answer("2", kTokThree));
  // "2" was given out by the call just before and on the same snapshot, but no entry holds its
  // list, so it cannot serve as a base.
  EXPECT_EQ(tokens_delta_request(*this, world, compute, top_uri, "2"), tokens_full_answer("3", kTokThree));
  EXPECT_TRUE(cache->entries.empty());

  // Closed and opened again: the first delta answers the full list.
  open("/ws/tb/tb_top.sv");
  EXPECT_EQ(tokens_full_request(*this, world, compute, top_uri), tokens_full_answer("4", kTokThree));
  close("/ws/tb/tb_top.sv");
  open("/ws/tb/tb_top.sv");
  // close() removed the entry of "4", so the list is computed again. The document is open now, so
  // this answer is stored as "5" and the next delta finds it.
  EXPECT_EQ(tokens_delta_request(*this, world, compute, top_uri, "4"), tokens_full_answer("5", kTokThree));
  EXPECT_EQ(tokens_delta_request(*this, world, compute, top_uri, "5"), json::parse(R"({"edits":[],"resultId":"5"})"));
  // Three calls while not open, one after opening and one after opening again; the last delta
  // reused the entry.
  EXPECT_EQ(tokens.calls, 5);
}

// Three ways to miss: a scheme other than file, a path the store does not know, and a known path
// written without a scheme. The result is null, which is different from a full answer with an
// empty list.
TEST_F(TokenHandlers, DocumentsThatDoNotResolveAnswerNull) {
  open("/ws/tb/tb_top.sv");
  CountingTokens tokens;
  tokens.cache = cache;
  const TokenComputation compute = tokens.fake();
  for (const std::string uri : {"untitled:Untitled-1", "file:///ws/tb/missing.sv", "/ws/tb/tb_top.sv"}) {
    EXPECT_EQ(tokens_full_request(*this, world, compute, uri), json::value(nullptr)) << uri;
    EXPECT_EQ(tokens_delta_request(*this, world, compute, uri, "1"), json::value(nullptr)) << uri;
  }
  // The document is looked up before any work, so a failed request costs neither a computation nor
  // an id.
  EXPECT_EQ(tokens.calls, 0);
  EXPECT_EQ(counter(), 0u);
  // Asking for an unknown path must not add it to the store.
  EXPECT_FALSE(project.store->lookup("/ws/tb/missing.sv").has_value());
}

// Calls cached_semantic_tokens directly, since the answers' `previous` member and the entries'
// revisions are under test. The first part stores out of order, the second lets two threads miss
// on one snapshot.
TEST_F(TokenHandlers, StoresKeepTheNewestRevisionAndTheFirstOfOne) {
  open("/ws/tb/tb_top.sv");
  const FileId top = project.file("/ws/tb/tb_top.sv");
  CountingTokens tokens;
  tokens.cache = cache;
  tokens.next = kTokThree;
  const TokenComputation compute = tokens.fake();

  // A request on an older snapshot computes but leaves the newer entry.
  EXPECT_EQ(cached_semantic_tokens(*cache, *revised(5), top, compute).result_id, "1");
  tokens.next = kTokMiddleLonger;
  // Revision 4 arrives after revision 5 was stored. The caller gets the list of its own snapshot
  // under a new id, with the stored entry handed over as `previous`, while the entry itself stays
  // at revision 5.
  const SemanticTokensAnswer older = cached_semantic_tokens(*cache, *revised(4), top, compute);
  EXPECT_EQ(older.result_id, "2");
  EXPECT_EQ(older.tokens->flat(), kTokMiddleLonger);
  ASSERT_TRUE(older.previous.has_value());
  EXPECT_EQ(older.previous->result_id, "1");
  EXPECT_EQ(cache->entries.at(top).result_id, "1");
  EXPECT_EQ(cache->entries.at(top).revision, 5u);
  // Clears the entry of revision 5 so that both threads below start without one. The counter stays
  // at 2, hence the ids "3" and "4" of the race.
  close("/ws/tb/tb_top.sv");
  open("/ws/tb/tb_top.sv");

  // Two misses at once on one snapshot: both compute (neither holds the
  // lock), each gets its own id, and the first store stays.
  // Waits are bounded, so that a lock held while computing fails the test
  // instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::atomic<int> computing{0};
  std::promise<void> first_answered;
  std::shared_future<void> first_done = first_answered.get_future().share();
  std::atomic<int> order{0};
  std::atomic<int> locked{0};
  std::atomic<bool> checked{false};
  std::atomic<bool> overlapped{false};
  const TokenComputation racing = [&](const world::World&, FileId) {
    // The order of arrival gives each computation its role. It is kept per thread, so `run` can
    // read it on the same thread once the answer is back.
    tokens_race_order = order++;
    // Neither side goes on before both have arrived here or the deadline has passed. If the lock
    // were held around the computation, the second could not arrive and the wait would run out.
    ++computing;
    while (computing < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (tokens_race_order == 1) {
      // Both are computing: nothing may hold the lock now.
      if (cache->lock.try_lock()) {
        cache->lock.unlock();
      } else {
        ++locked;
      }
      // Lets the computation with role 0 go on. It was held back until now so that it could not
      // return and take the lock for its store during the check above.
      checked = true;
      // The second computation ends only after the first request answered.
      first_done.wait_until(deadline);
      return ide::PackedTokens::from_flat(kTokFirstTwo);
    }
    while (!checked && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // False here means that the wait ended by the deadline, so the two computations did not
    // overlap and the test has to fail.
    overlapped = checked.load();
    return ide::PackedTokens::from_flat(kTokThree);
  };
  // Both threads use this one snapshot, so their stores carry the same revision, 6.
  const auto snapshot = revised(6);
  // Each thread writes its own slot, and the slots are read after both joins, so they need no
  // lock.
  SemanticTokensAnswer answers[2];
  auto run = [&](int k) {
    answers[k] = cached_semantic_tokens(*cache, *snapshot, top, racing);
    // Set after the answer is back, by which time the entry is stored. This fixes the order: the
    // second computation returns when "3" is already in the cache.
    if (tokens_race_order == 0) first_answered.set_value();
  };
  std::thread a(run, 0);
  std::thread b(run, 1);
  a.join();
  b.join();
  // Either thread may arrive first, so the roles are found again from the lists, which differ
  // between the two.
  const bool a_first = answers[0].tokens->flat() == kTokThree;
  const SemanticTokensAnswer& first = answers[a_first ? 0 : 1];
  const SemanticTokensAnswer& second = answers[a_first ? 1 : 0];
  EXPECT_TRUE(overlapped);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(first.result_id, "3");
  EXPECT_EQ(first.tokens->flat(), kTokThree);
  EXPECT_EQ(second.result_id, "4");
  EXPECT_EQ(second.tokens->flat(), kTokFirstTwo);
  // The later store has the same revision and must not replace the entry, or the id "3" already
  // given out would stop being a usable base.
  EXPECT_EQ(cache->entries.at(top).result_id, "3");
  EXPECT_EQ(cache->entries.at(top).tokens->flat(), kTokThree);
  EXPECT_EQ(counter(), 4u);
  // Now current: answered without a computation or a previous list.
  const SemanticTokensAnswer again = cached_semantic_tokens(*cache, *snapshot, top, racing);
  EXPECT_EQ(again.result_id, "3");
  EXPECT_FALSE(again.previous.has_value());
  // Still two, so the last request did not run `racing`.
  EXPECT_EQ(order, 2);
}

// Goes through the request kinds and JSON parameters, and passes no computation, so the real
// analysis fills the cache.
TEST_F(TokenHandlers, TheSpawnKindsAnswerWithTheAnalysisTokens) {
  open("/ws/tb/tb_top.sv");
  const json::value full = testing::ask(project, kinds::kSemanticTokens, "textDocument/semanticTokens/full",
                                        json::object{{"textDocument", {{"uri", top_uri}}}}, world, cache);
  ASSERT_TRUE(full.is_object()) << full;
  EXPECT_EQ(full.at("resultId"), "1");
  EXPECT_EQ(token_ints(full.at("data")), ide::semantic_tokens_flat(*world, project.file("/ws/tb/tb_top.sv")));
  // At least ten tokens of five integers, so that two empty lists cannot pass the comparison
  // above.
  EXPECT_GE(full.at("data").as_array().size(), 5u * 10);
  const json::value delta =
      testing::ask(project, kinds::kSemanticTokensDelta, "textDocument/semanticTokens/full/delta",
                   json::object{{"textDocument", {{"uri", top_uri}}}, {"previousResultId", "1"}}, world, cache);
  EXPECT_EQ(delta, json::parse(R"({"edits":[],"resultId":"1"})"));
}

// For seeded random edits of an open corpus file, each delta applied to the
// list received before gives exactly the new full list.
TEST(TokenDeltasOfCorpus, EachDeltaRebuildsTheNewList) {
  namespace fs = std::filesystem;
  const std::string root = (fs::temp_directory_path() / "zandrel-token-deltas-corpus").string();
  std::error_code ec;
  // The folder name is fixed, so leftovers of a run that broke off are removed before the new
  // corpus is written.
  fs::remove_all(root, ec);
  bench::SyntheticOptions options;
  options.min_lines = 2500;
  options.seed = 61;
  ASSERT_TRUE(bench::write_project(bench::generate_project(options), root));

  auto store = std::make_shared<vfs::Vfs>();
  project::BuildProgress progress;
  project::Project p = project::load_project(root, std::nullopt, {}, progress);
  auto loaded = std::make_shared<const world::LoadedProject>(world::build_define_tables(root, std::move(p), {}));
  world::World first = world::build_uncancellable(store, loaded);
  // Each step below raises this number by one. The cache tells snapshots apart by it, and with a
  // repeated number it would answer with the list it already holds.
  first.spare_word = 1;
  auto current = std::make_shared<const world::World>(std::move(first));

  // The compiled file with the most tokens.
  FileId file = 0;
  std::size_t most = 0;
  for (const world::SharedUnit& unit : current->units) {
    if (!unit || unit->invocation < 0) continue;
    const std::size_t n = ide::semantic_tokens_flat(*current, unit->root).size();
    // With equal counts the first file stays. If nothing is found, `most` is 0 and the assertion
    // after the loop ends the test before `file` is used.
    if (n > most) {
      most = n;
      file = unit->root;
    }
  }
  ASSERT_GT(most, 5u * 200);
  const std::string uri = handler_uri(store->path(file));
  auto cache = std::make_shared<SemanticTokenCache>();
  // Without the open mark no list would be stored, and each delta request would answer a full list
  // without "edits".
  cache->open.insert(file);
  HandlerProject client;  // only its client sender

  auto ask_full = [&] {
    return testing::outcome_value(handle_semantic_tokens("full", client.client, SemanticTokensParams{{uri}}, cache,
                                                         current));
  };
  const json::value start = ask_full();
  // `id` and `held` play the client's part and belong together: the id names exactly the list
  // held.
  std::string id = std::string(start.at("resultId").as_string());
  TokenInts held = token_ints(start.at("data"));

  // The sequence of this engine is fixed by the standard, and the values are reduced with % and
  // not by a distribution, so the edits are the same with every standard library.
  std::mt19937_64 random(61);
  std::int32_t version = 2;
  int deltas = 0;
  for (int step = 0; step < 12; ++step) {
    // One edit: a line removed, a line doubled, or a declaration inserted.
    std::string text = *store->shared_text(file);
    std::vector<std::size_t> starts{0};
    // Stops before the last character, so a final line end opens no empty line: "a\nb\n" gives the
    // starts 0 and 2.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
      if (text[i] == '\n') starts.push_back(i + 1);
    const std::size_t line = random() % starts.size();
    const std::size_t begin = starts[line];
    // A line reaches up to the start of the next and so includes its line end; the last one
    // reaches to the end of the text.
    const std::size_t end = line + 1 < starts.size() ? starts[line + 1] : text.size();
    switch (random() % 3) {
      case 0: text.erase(begin, end - begin); break;
      case 1: text.insert(begin, text.substr(begin, end - begin)); break;
      // The step in the name keeps the inserted declarations distinct from each other.
      default: text.insert(begin, "  int extra_" + std::to_string(step) + ";\n"); break;
    }
    // world::update is told which file changed but gets no text, so the store must have the new
    // text first.
    store->set_text(store->path(file), std::make_shared<const std::string>(std::move(text)), version++);
    const std::vector<FileId> changed{file};
    std::optional<world::World> next = world::update(*current, changed, progress);
    ASSERT_TRUE(next.has_value());
    next->spare_word = current->spare_word + 1;
    current = std::make_shared<const world::World>(std::move(*next));

    const json::value answer = testing::outcome_value(handle_semantic_tokens_delta(
        "delta", client.client, SemanticTokensDeltaParams{{uri}, id}, cache, current));
    // A full answer here would mean that the cache lost the base. Asserted, because the code below
    // reads "edits".
    ASSERT_TRUE(answer.as_object().contains("edits")) << "step " << step;
    const TokenInts expected = ide::semantic_tokens_flat(*current, file);
    // `held` is not reset to the expected list, so later steps build on what the deltas alone
    // produced.
    held = apply_token_delta(std::move(held), answer);
    EXPECT_EQ(held, expected) << "step " << step;
    deltas += answer.at("edits").as_array().empty() ? 0 : 1;
    id = std::string(answer.at("resultId").as_string());
  }
  // An edit of the text may leave the tokens as they were, so not all twelve steps need to count,
  // but enough must to make the test mean something.
  EXPECT_GE(deltas, 8);
  fs::remove_all(root, ec);
}

// ---- Inlay hints -------------------------------------------------------------------------

json::object inlay_range(std::uint32_t l0, std::uint32_t c0, std::uint32_t l1, std::uint32_t c1) {
  // Each inner list of pairs that start with a string becomes a JSON object, so this has the shape
  // of a range in the protocol, with lines and characters from 0.
  return {{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}};
}

struct InlayHandler : TokenHandlers {
  // Sends the request by kind with JSON parameters, on the fixture's snapshot. The answer is null
  // for a document that does not resolve and an array otherwise.
  json::value hints(std::string uri, json::object range, InlayHintOptions options = {}) {
    return testing::ask(project, kinds::kInlayHint, "textDocument/inlayHint",
                        json::object{{"textDocument", {{"uri", std::move(uri)}}}, {"range", std::move(range)}}, world,
                        options);
  }
  // "line:character label" of each record.
  std::vector<std::string> shown(const json::value& answer) {
    std::vector<std::string> out;
    // A null answer is reported as a failure with its value, where as_array would throw.
    if (!answer.is_array()) {
      ADD_FAILURE() << answer;
      return out;
    }
    for (const json::value& h : answer.as_array()) {
      const json::value& p = h.at("position");
      out.push_back(json::serialize(p.at("line")) + ":" + json::serialize(p.at("character")) + " " +
                    std::string(h.at("label").as_string()));
    }
    return out;
  }
};

TEST_F(InlayHandler, RecordsOfPositionalValues) {
  const json::value all = hints(top_uri, inlay_range(0, 0, 10, 9));
  // Positions are where the value starts: in "  bus_fifo #(16, 32) u_fifo (clk, rst, ..." 16
  // stands at character 13, 32 at 17 and rst at 34.
  EXPECT_EQ(shown(all), (std::vector<std::string>{
                            "4:11 W:",                                         // bus_if #(16)
                            "5:13 WIDTH:", "5:17 DEPTH:",                      // bus_fifo #(16, 32)
                            "5:34 rst_n:", "5:39 wdata:",                      // clk and full bind their own names
                            "7:14 value:", "7:17 factor:",                     // scale(r, 3)
                        }));
  for (const json::value& h : all.as_array()) {
    const json::object& o = h.as_object();
    std::vector<std::string> keys;
    for (const auto& member : o) keys.emplace_back(member.key());
    // A Boost.JSON object is walked in order of insertion, so this checks the order of the members
    // as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"kind", "label", "paddingLeft", "paddingRight", "position"}));
    EXPECT_EQ(o.at("kind"), 2);
    EXPECT_EQ(o.at("paddingLeft"), false);
    EXPECT_EQ(o.at("paddingRight"), true);
    EXPECT_TRUE(o.at("label").as_string().ends_with(":"));
  }
}

TEST_F(InlayHandler, SwitchesAndRangeEnds) {
  InlayHintOptions off;
  off.ports = off.parameters = off.arguments = false;
  // With everything switched off the answer is an empty array and not null, which stands for a
  // document that does not resolve.
  EXPECT_EQ(hints(top_uri, inlay_range(0, 0, 10, 9), off), json::array{});
  InlayHintOptions only_ports;
  only_ports.parameters = only_ports.arguments = false;
  EXPECT_EQ(shown(hints(top_uri, inlay_range(0, 0, 10, 9), only_ports)),
            (std::vector<std::string>{"5:34 rst_n:", "5:39 wdata:"}));

  // An end past the last line or past its line's end covers the rest.
  const json::value whole = hints(top_uri, inlay_range(0, 0, 10, 9));
  EXPECT_EQ(hints(top_uri, inlay_range(0, 0, 400, 0)), whole);
  EXPECT_EQ(hints(top_uri, inlay_range(0, 0, 10, 4000)), whole);
  // Hints exactly at the start and the end are in.
  EXPECT_EQ(shown(hints(top_uri, inlay_range(5, 17, 5, 34))), (std::vector<std::string>{"5:17 DEPTH:", "5:34 rst_n:"}));
  // One character in from both ends of the range before: 17 and 34 fall outside, and no hint lies
  // between them.
  EXPECT_EQ(shown(hints(top_uri, inlay_range(5, 18, 5, 33))), std::vector<std::string>{});
  // An empty range still contains a hint at its own position, as both ends are inclusive.
  EXPECT_EQ(shown(hints(top_uri, inlay_range(7, 17, 7, 17))), std::vector<std::string>{"7:17 factor:"});

  for (const std::string uri : {"untitled:Untitled-1", "file:///ws/tb/missing.sv"})
    EXPECT_EQ(hints(uri, inlay_range(0, 0, 10, 0)), json::value(nullptr)) << uri;
}

// ---- The FIFO example ---------------------------------------------------------------------

const std::string kTokFifoRoot = paths::normalize(ZANDREL_FIXTURES "/../../examples/fifo");

// Loads a project folder from disk with default settings and a fresh store. The world is stamped
// with revision 1 while it is still a local value, before it is shared as const.
std::shared_ptr<const world::World> load_token_folder(const std::string& root) {
  project::BuildProgress progress;
  auto loaded = std::make_shared<const world::LoadedProject>(load_project_for_build(root, Settings{}, progress));
  world::World w = world::build_uncancellable(std::make_shared<vfs::Vfs>(), loaded);
  w.spare_word = 1;
  return std::make_shared<const world::World>(std::move(w));
}

TEST(TokenHandlersOfTheExample, FullTokensDecodeInOrderInsideTheText) {
  const auto w = load_token_folder(kTokFifoRoot);
  // No file is marked as open, so each answer is computed for itself and nothing is kept.
  auto cache = std::make_shared<SemanticTokenCache>();
  HandlerProject client;
  std::size_t files = 0;
  std::size_t tokens = 0;
  for (const char* relative : {"/rtl/fifo_pkg.sv", "/rtl/sync_fifo.sv", "/tb/fifo_if.sv", "/tb/fifo_tb_pkg.sv",
                               "/tb/tb_top.sv", "/lib/mini_uvm_pkg.sv", "/lib/mini_uvm_macros.svh"}) {
    const std::string path = kTokFifoRoot + relative;
    const json::value answer = testing::outcome_value(handle_semantic_tokens(
        "textDocument/semanticTokens/full", client.client, SemanticTokensParams{{handler_uri(path)}}, cache, w));
    ASSERT_TRUE(answer.is_object()) << path << ": " << answer;
    const TokenInts data = token_ints(answer.at("data"));
    // The loop below reads a whole record at each step, so a list of another length would be read
    // past its end.
    ASSERT_EQ(data.size() % kTokenWidth, 0u) << path;
    std::vector<std::string> lines;
    {
      std::ifstream in(path);
      std::stringstream all;
      all << in.rdbuf();
      std::string line;
      std::istringstream split(all.str());
      while (std::getline(split, line)) lines.push_back(line);
    }
    std::uint32_t line = 0;
    std::uint32_t character = 0;
    for (std::size_t i = 0; i < data.size(); i += kTokenWidth) {
      const std::uint32_t delta_line = data[i];
      const std::uint32_t delta_start = data[i + 1];
      // Strictly after the previous token.
      EXPECT_TRUE(i == 0 || delta_line > 0 || delta_start > 0) << path << " token " << i / kTokenWidth;
      line += delta_line;
      character = delta_line > 0 ? delta_start : character + delta_start;
      // Asserted and not just expected, because the line is used as an index below.
      ASSERT_LT(line, lines.size()) << path;
      EXPECT_GT(data[i + 2], 0u);
      EXPECT_LE(character + data[i + 2], lines[line].size()) << path << ":" << line;
      EXPECT_LT(data[i + 3], 17u);
      // Below 16, so no bit above the four lowest may be set.
      EXPECT_LT(data[i + 4], 16u);
    }
    ++files;
    tokens += data.size() / kTokenWidth;
  }
  EXPECT_EQ(files, 7u);
  // A file with an empty list passes every check in the loop; this total makes sure that there was
  // something to check.
  EXPECT_GT(tokens, 200u);
}

// The testbench top of a copy of the example, with the FIFO connected by
// position: the hints name the parameter and each port before its value.
TEST(TokenHandlersOfTheExample, OrderedConnectionsOfTheFifoAreNamed) {
  namespace fs = std::filesystem;
  // The test rewrites tb_top.sv, so it works on a copy and leaves the example as it is.
  const fs::path copy = fs::temp_directory_path() / "zandrel-inlay-fifo-copy";
  std::error_code ec;
  fs::remove_all(copy, ec);
  fs::copy(kTokFifoRoot, copy, fs::copy_options::recursive, ec);
  ASSERT_FALSE(ec) << ec.message();
  const fs::path top = copy / "tb" / "tb_top.sv";
  std::string text;
  {
    std::ifstream in(top);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  const std::size_t from = text.find("sync_fifo #(.Depth(16)) dut (");
  // If the first search fails, this one starts at npos and finds nothing either, so both results
  // can be checked afterwards.
  const std::size_t to = text.find(");", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string ordered =
      "sync_fifo #(16) dut (clk, bus.rst_n, bus.push, bus.wdata, bus.pop, bus.rdata, bus.full, bus.empty);";
  // The 2 takes in the ");" itself, which the new text brings along.
  text.replace(from, to + 2 - from, ordered);
  {
    // The block closes the stream, so the new text is on disk before the folder is loaded.
    std::ofstream out(top, std::ios::trunc);
    out << text;
  }

  const auto w = load_token_folder(copy.string());
  HandlerProject client;
  const json::value answer = testing::outcome_value(handle_inlay_hint(
      "textDocument/inlayHint", client.client,
      InlayHintParams{{handler_uri(top.string())}, Range{{0, 0}, {1000, 0}}}, InlayHintOptions{}, w));
  ASSERT_TRUE(answer.is_array()) << answer;
  // Each label with the text it stands before.
  std::vector<std::string> shown;
  // `from` still fits the rewritten text, since nothing before it was changed.
  const std::size_t instance_line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + from, '\n'));
  // On the first line rfind gives npos, and npos + 1 wraps to 0, the right start.
  const std::size_t line_start = text.rfind('\n', from) + 1;
  for (const json::value& h : answer.as_array()) {
    const auto line = h.at("position").at("line").to_number<std::size_t>();
    const auto character = h.at("position").at("character").to_number<std::size_t>();
    if (line != instance_line) continue;
    const std::size_t at = line_start + character;
    // The value is cut at the next comma or closing bracket, so "#(16)" gives "Depth:16". A value
    // that contains either character itself would be cut short.
    shown.push_back(std::string(h.at("label").as_string()) + text.substr(at, text.find_first_of(",)", at) - at));
  }
  // Nine values give eight hints: clk is connected to a plain name equal to its port, while
  // bus.rst_n and the others are member accesses and keep their hint although the last part
  // matches.
  EXPECT_EQ(shown, (std::vector<std::string>{"Depth:16", "rst_n:bus.rst_n",
                                             "push:bus.push", "wdata:bus.wdata", "pop:bus.pop", "rdata:bus.rdata",
                                             "full:bus.full", "empty:bus.empty"}));
  fs::remove_all(copy, ec);
}

}  // namespace
}  // namespace zandrel::server
