// The signal requests (checksOf, accessesOf) and the register requests
// (registerAt, registerFields) through their handlers on in-memory projects:
// when the client gets null, a refusal or an answer, the answers' members,
// the register-top cache as the handlers use it; and the two signal requests
// answered by the server program over the diagnostics fixture.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/ide/registers/registers.h"
#include "server/handler_fixture.h"
#include "server/scripted_client.h"
#include "server/protocol/message.h"

namespace zandrel::server {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace kinds = spawn_kinds;
using testing::at_position;
using testing::handler_uri;
using testing::HandlerProject;
using testing::HandlerSource;

// The answer of a handler as the client reads it, or "refused: {message}".
template <class P, class C>
json::value sig_ask(const HandlerProject& project, const SpawnKind<P, C>& kind, std::string_view method,
                    json::value params, std::shared_ptr<const world::World> snapshot, C context = C{}) {
  // The round trip through text hands the decoder the number kinds a parsed message has: an
  // unsigned 5 in the params, for instance, arrives as a signed integer.
  Result<P> decoded = kind.decode(json::parse(json::serialize(params)));
  // Decoding errors and the other dead ends below come back as strings, so a test that expects
  // null or an object fails and can print the reason.
  if (!decoded.ok()) return json::value("decoding failed: " + decoded.error());
  if (kind.handler == nullptr) return "no handler";
  // The decoded params, context and snapshot are moved into the handler. For the register requests
  // the context is a shared pointer copied by the caller, so the handler works on the fixture's
  // own cache.
  HandlerOutcome outcome =
      kind.handler(method, project.client, std::move(decoded).value(), std::move(context), std::move(snapshot));
  // The refusal's message is kept whole behind the prefix, so tests can compare blanks and letter
  // case exactly.
  if (const auto* refused = std::get_if<HandlerOutcome::Refused>(&outcome.outcome))
    return json::value("refused: " + refused->message);
  const auto* success = std::get_if<HandlerOutcome::Success>(&outcome.outcome);
  if (success == nullptr) return "failed";
  // A success that carries no value is written as null, which is what the tests check with
  // is_null().
  Result<json::value> written = write_result(success->value ? *success->value : json::value(nullptr));
  if (!written.ok()) return "unwritable";
  return json::parse(json::serialize(written.value()));
}

// Lists the member names in the order in which the object holds them, so a comparison with a full
// list checks the order as well as missing and extra members.
std::vector<std::string> sig_keys(const json::value& value) {
  std::vector<std::string> out;
  // A null or a string gives one odd entry with its text, which makes the comparison fail and show
  // what came instead of an object.
  if (!value.is_object()) return {"<not an object: " + json::serialize(value) + ">"};
  for (const auto& member : value.as_object()) out.emplace_back(member.key());
  return out;
}

// Reads the bytes unchanged. A file that cannot be opened records a failure but does not end the
// test, and the text is then empty.
std::string sig_read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in) << p;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- Signal requests ----------------------------------------------------------------------

constexpr const char* kSigIf = R"(// The producer side of a FIFO.
interface fifo_if #(parameter int W = 8) (input logic clk, input logic rst_n);
  logic         push;
  logic         full;
  logic [W-1:0] wdata;

  modport producer (output push, wdata, input full);

  property p_no_push_when_full;
    @(posedge clk) disable iff (!rst_n) full |-> !push;
  endproperty
  a_no_push_when_full: assert property (p_no_push_when_full);
endinterface
)";

// The needles carry the character after the name, as in `busy;` or `lanes #`, because the bare
// words already occur in the leading comment, ahead of the declarations.
constexpr const char* kSigLanes = R"(// N lanes that go busy while the FIFO is full.
module lanes #(parameter int N = 4) (input logic clk, input logic rst_n, fifo_if.producer bus);
  import lane_pkg::*;
  logic [N-1:0] busy;
  logic         idle;
  genvar g;

  generate
    for (g = 0; g < N; g++) begin : g_lane
      always_ff @(posedge clk) busy[g] <= bus.full;
    end
  endgenerate

  assign idle = ~|busy;

  function automatic logic any_busy(logic [N-1:0] b);
    return |b;
  endfunction

  a_busy_known: assert property (@(posedge clk) disable iff (!rst_n) !$isunknown(busy));
endmodule
)";

// The module above imports this package by wildcard. Its class name is one of the positions where
// checksOf has to answer null.
constexpr const char* kSigPkg = R"(package lane_pkg;
  class lane_cfg;
    int unsigned n_lanes = 4;
  endclass
endpackage
)";

// Asks both signal requests about three small sources. The helpers read `snapshot` when they are
// called, so a test that replaces it moves its later questions to the new revision.
struct SignalRequests : ::testing::Test {
  // Must stay declared before `snapshot`, whose initializer calls build on it.
  HandlerProject project{std::vector<HandlerSource>{
      {"/ws/rtl/lane_pkg.sv", kSigPkg}, {"/ws/rtl/fifo_if.sv", kSigIf}, {"/ws/rtl/lanes.sv", kSigLanes}}};
  // The 7 is the revision that the answers have to repeat.
  std::shared_ptr<const world::World> snapshot = project.build(7);

  json::value checks(std::string_view path, std::string_view needle, std::uint32_t delta = 0) {
    return sig_ask(project, kinds::kChecksOf, "zandrel/checksOf",
                   at_position(path, project.position_of(path, needle, delta)), snapshot);
  }
  // The mode goes in as given, unchecked, beside the position members, so tests can also send
  // spellings that the handler refuses.
  json::value accesses(std::string_view path, std::string_view needle, std::string mode, std::uint32_t delta = 0) {
    json::value params = at_position(path, project.position_of(path, needle, delta));
    params.as_object()["mode"] = std::move(mode);
    return sig_ask(project, kinds::kAccessesOf, "zandrel/accessesOf", std::move(params), snapshot);
  }
};

TEST_F(SignalRequests, NullForUnknownDocumentsAndNamesOutsideTheQueries) {
  json::value unknown = at_position("/ws/rtl/none.sv", json::object{{"line", 0}, {"character", 0}});
  EXPECT_TRUE(sig_ask(project, kinds::kChecksOf, "zandrel/checksOf", unknown, snapshot).is_null());
  // A module, a class and a function name: no checks query.
  EXPECT_TRUE(checks("/ws/rtl/lanes.sv", "lanes #").is_null());
  EXPECT_TRUE(checks("/ws/rtl/lane_pkg.sv", "lane_cfg;").is_null());
  EXPECT_TRUE(checks("/ws/rtl/lanes.sv", "any_busy(").is_null());
}

TEST_F(SignalRequests, ChecksOfAnswersEveryCheckableDeclaration) {
  // A variable that no check uses: an object, hits [] and limits [].
  const json::value idle = checks("/ws/rtl/lanes.sv", "idle;");
  // The list is exact, so it also shows that a checks answer has no `mode` or `sites` member,
  // unlike an accesses answer.
  EXPECT_EQ(sig_keys(idle), (std::vector<std::string>{"hits", "limits", "notes", "revision", "target"}));
  EXPECT_EQ(idle.at("limits"), json::array());
  EXPECT_EQ(idle.at("hits"), json::array());
  EXPECT_EQ(idle.at("revision"), json::value(7));
  EXPECT_EQ(idle.at("target").at("name"), json::value("idle"));
  EXPECT_EQ(idle.at("target").at("uri"), json::value(handler_uri("/ws/rtl/lanes.sv")));

  // A used signal: the assertion, with a form and without a process member.
  const json::value busy = checks("/ws/rtl/lanes.sv", "busy;");
  ASSERT_TRUE(busy.is_object()) << busy;
  const json::array& hits = busy.at("hits").as_array();
  // Without at least one hit the loop below would check nothing.
  ASSERT_FALSE(hits.empty()) << busy;
  bool found = false;
  for (const json::value& hit : hits) {
    EXPECT_TRUE(hit.as_object().contains("children")) << hit;
    EXPECT_FALSE(hit.as_object().contains("process")) << hit;
    // `label` is looked for before it is read, because at() throws on a missing member and a hit
    // may have none. The flag gathers over all hits, so the place of the assertion in the list
    // does not matter.
    found = found || (hit.as_object().contains("label") && hit.at("label") == json::value("a_busy_known"));
  }
  EXPECT_TRUE(found) << busy;

  // A parameter, a genvar and a property answer checksOf but not accessesOf.
  struct Case {
    const char* path;
    const char* needle;
  };
  // For these three only the kind of answer is checked: an object from checksOf, whatever its
  // hits, and null from accessesOf in both valid modes, so the null cannot be blamed on the mode.
  for (const Case& c : {Case{"/ws/rtl/lanes.sv", "N = 4"}, Case{"/ws/rtl/lanes.sv", "g;"},
                        Case{"/ws/rtl/fifo_if.sv", "p_no_push_when_full;"}}) {
    EXPECT_TRUE(checks(c.path, c.needle).is_object()) << c.needle;
    EXPECT_TRUE(accesses(c.path, c.needle, "reads").is_null()) << c.needle;
    EXPECT_TRUE(accesses(c.path, c.needle, "writes").is_null()) << c.needle;
  }
}

TEST_F(SignalRequests, AccessesOfJudgesTheModeExactlyAfterThePosition) {
  EXPECT_EQ(accesses("/ws/rtl/lanes.sv", "busy;", "Writes"), json::value("refused: unknown mode Writes"));
  // Two blanks follow "mode": one belongs to the message, the other is the first character of the
  // mode sent, which is neither trimmed nor accepted.
  EXPECT_EQ(accesses("/ws/rtl/lanes.sv", "busy;", " writes"), json::value("refused: unknown mode  writes"));
  // An empty mode is refused like any other unknown one, and the message then ends in its own
  // blank.
  EXPECT_EQ(accesses("/ws/rtl/lanes.sv", "busy;", ""), json::value("refused: unknown mode "));
  // An unknown document is null whatever the mode.
  json::value unknown = at_position("/ws/rtl/none.sv", json::object{{"line", 0}, {"character", 0}});
  // This mode is refused for a known document above, so a null here shows that the document is
  // looked up before the mode is judged.
  unknown.as_object()["mode"] = "Writes";
  EXPECT_TRUE(sig_ask(project, kinds::kAccessesOf, "zandrel/accessesOf", unknown, snapshot).is_null());

  for (const char* mode : {"reads", "writes"}) {
    const json::value answer = accesses("/ws/rtl/lanes.sv", "busy;", mode);
    // Both modes give the same members, with `sites` where a checks answer has `hits`, and `mode`
    // repeating the request.
    EXPECT_EQ(sig_keys(answer),
              (std::vector<std::string>{"limits", "mode", "notes", "revision", "sites", "target"}));
    EXPECT_EQ(answer.at("mode"), json::value(mode));
    const json::array& sites = answer.at("sites").as_array();
    ASSERT_FALSE(sites.empty()) << mode;
    for (const json::value& site : sites) {
      EXPECT_TRUE(site.as_object().contains("children")) << site;
      EXPECT_FALSE(site.as_object().contains("form")) << site;
      // `context` may be absent, but when it is present it must hold text: having none is told by
      // leaving the member out, not by an empty string.
      if (site.as_object().contains("context")) {
        EXPECT_NE(site.at("context"), json::value("")) << site;
      }
    }
  }
  // The writes of busy are in the generate loop's always_ff; idle's one in
  // a continuous assignment has no process member.
  const json::value busy = accesses("/ws/rtl/lanes.sv", "busy;", "writes");
  EXPECT_EQ(busy.at("sites").at(0).at("process"), json::value("always_ff")) << busy;
  const json::value idle = accesses("/ws/rtl/lanes.sv", "idle;", "writes");
  // The single assign to idle is its only write, so exactly one site is expected and index 0 below
  // is that assignment.
  ASSERT_EQ(idle.at("sites").as_array().size(), 1u) << idle;
  EXPECT_EQ(idle.at("sites").at(0).at("kind"), json::value("continuous"));
  EXPECT_FALSE(idle.at("sites").at(0).as_object().contains("process"));
}

TEST_F(SignalRequests, AnswersCarryTheRevisionOfTheirSnapshot) {
  const json::value first = checks("/ws/rtl/lanes.sv", "busy;");
  // The sources stay the same and only the revision changes. `first` was answered before this line
  // and keeps 7, while later calls pass the new snapshot.
  snapshot = project.build(8);
  const json::value second = checks("/ws/rtl/lanes.sv", "busy;");
  EXPECT_EQ(first.at("revision"), json::value(7));
  EXPECT_EQ(second.at("revision"), json::value(8));
  EXPECT_EQ(accesses("/ws/rtl/lanes.sv", "busy;", "reads").at("revision"), json::value(8));
}

// ---- Register requests --------------------------------------------------------------------

// The peripheral register package: block periph_reg_block with its map at
// 0x1000 (ctrl at 0x0, data[0] and data[1] at 0x10 and 0x14), and the second
// top periph_sec_block with its map at 0x8000.
std::vector<HandlerSource> sig_periph_sources() {
  const fs::path periph = fs::path(ZANDREL_FIXTURES) / "registers" / "periph";
  // Files from three fixture folders are laid out together under /ws/ral. The .svh files carry
  // false because they are not compiled as units of their own; the two packages are.
  return {
      {"/ws/ral/uvm_macros.svh", sig_read(fs::path(ZANDREL_FIXTURES) / "diagnostics" / "uvm_macros.svh"), false},
      {"/ws/ral/periph_regs.svh", sig_read(periph / "periph_regs.svh"), false},
      {"/ws/ral/periph_block.svh", sig_read(periph / "periph_block.svh"), false},
      {"/ws/ral/uvm_pkg.sv", sig_read(fs::path(ZANDREL_FIXTURES) / "registers" / "soc" / "uvm_pkg.sv")},
      {"/ws/ral/periph_ral_pkg.sv", sig_read(periph / "periph_ral_pkg.sv")},
  };
}

// Asks both register requests over the peripheral package. The two helpers share one snapshot and
// one cache, so a test can follow what an earlier request leaves for a later one.
struct RegisterRequests : ::testing::Test {
  HandlerProject project{sig_periph_sources()};
  std::shared_ptr<const world::World> snapshot = project.build(3);
  // Each test gets its own fixture and so starts with an empty cache. The handlers receive copies
  // of this pointer, which lets a test see through entry() what a request built.
  RegisterCache cache = std::make_shared<RegisterTopCache<registers::RegisterModel>>();

  json::value at(std::string address, std::optional<std::string> top = std::nullopt) {
    json::object params{{"address", std::move(address)}};
    // Without a top the member is left out altogether, not sent as null, and the handler chooses
    // the default block.
    if (top) params["top"] = *top;
    return sig_ask(project, kinds::kRegisterAt, "zandrel/registerAt", params, snapshot, cache);
  }
  // `reg` is an index into the model's registers, not an address. `revision` is signed so that a
  // test can send a negative one.
  json::value fields(std::uint64_t reg, std::optional<std::int64_t> revision = std::nullopt,
                     std::optional<std::string> top = std::nullopt) {
    json::object params{{"register", reg}};
    if (revision) params["revision"] = *revision;
    if (top) params["top"] = *top;
    return sig_ask(project, kinds::kRegisterFields, "zandrel/registerFields", params, snapshot, cache);
  }
};

TEST_F(RegisterRequests, AddressesInEveryFormFindTheSameRegister) {
  // The reference answer for the other spellings: the map's base 0x1000 plus ctrl's offset 0x0.
  const json::value hex = at("0x1000");
  EXPECT_EQ(sig_keys(hex), (std::vector<std::string>{"cut", "hits", "revision", "top"}));
  EXPECT_EQ(hex.at("revision"), json::value(3));
  EXPECT_EQ(hex.at("top"), json::value("periph_reg_block"));
  EXPECT_TRUE(hex.at("cut").is_null());
  ASSERT_EQ(hex.at("hits").as_array().size(), 1u) << hex;
  const json::value& hit = hex.at("hits").at(0);
  EXPECT_EQ(sig_keys(hit), (std::vector<std::string>{"address", "map", "path"}));
  EXPECT_EQ(hit.at("path").as_array().back(), json::value("ctrl")) << hit;
  EXPECT_EQ(hit.at("map"), json::value("default_map"));
  // Whole answers are compared, not just the hits. Decimal 4096 equals 0x1000, and the blanks, the
  // size before 'h, the capital X and the underscore make no difference.
  for (const char* text : {"'d4096", " 0x1000 ", "32'h1000", "0X10_00", "1000"}) EXPECT_EQ(at(text), hex) << text;
  // Bare digits are hexadecimal: 1010 is data[0] at 0x1010, not 0x3f2.
  const json::value data = at("1010");
  ASSERT_EQ(data.at("hits").as_array().size(), 1u) << data;
  // The answer writes the address with its 0x prefix, though the question had bare digits. It is
  // the base 0x1000 plus the offset 0x10.
  EXPECT_EQ(data.at("hits").at(0).at("address"), json::value("0x1010"));
  EXPECT_EQ(data.at("hits").at(0).at("path").as_array().back(), json::value("data_0"));
  // The digits that reached ctrl as 'd4096 miss it here, since without the decimal mark they are
  // read as hexadecimal.
  EXPECT_EQ(at("4096").at("hits"), json::array());  // 0x4096 lies in no map
}

TEST_F(RegisterRequests, BadAddressesAreRefusedBeforeAnyModelWork) {
  EXPECT_EQ(at("32'b1"), json::value("refused: not an address: 32'b1"));
  // The message repeats the address as sent, outer blanks included, hence the two blanks after the
  // colon and the one at the end.
  EXPECT_EQ(at(" 8'o17 "), json::value("refused: not an address:  8'o17 "));
  EXPECT_EQ(at("0x"), json::value("refused: not an address: 0x"));
  // Still no entry after three refusals, so none of them stored a model.
  EXPECT_FALSE(cache->entry());

  // A design without register blocks: still refused, else null.
  HandlerProject plain(std::vector<HandlerSource>{{"/ws/m.sv", "module m; logic a; endmodule\n"}});
  // From here the helpers ask about a design with no register blocks. `plain` stays alive until
  // the test ends, and the handler is still given the fixture project's client.
  snapshot = plain.build(1);
  EXPECT_EQ(at("32'b1"), json::value("refused: not an address: 32'b1"));
  EXPECT_TRUE(at("0x1000").is_null());
  // Without a block the answer is null, whereas an index past the end of an existing model gives
  // an empty field list.
  EXPECT_TRUE(fields(0).is_null());
}

TEST_F(RegisterRequests, TheTopAndTheCacheAsTheHandlersUseThem) {
  // registerAt then registerFields on one snapshot and top: one model.
  ASSERT_TRUE(at("0x1000").is_object());
  // Kept as the reference: the checks below compare the model then in the cache with this one to
  // tell reuse from a rebuild.
  const auto built = cache->entry();
  ASSERT_TRUE(built);
  EXPECT_EQ(built->block, "periph_reg_block");
  EXPECT_EQ(built->revision, 3u);
  ASSERT_TRUE(fields(0).is_object());
  EXPECT_EQ(cache->entry()->model, built->model);

  // A top that names no block answers with the default top, from the same
  // cache entry: the key is the chosen block's name.
  const json::value unknown = at("0x1000", "no_such_block");
  EXPECT_EQ(unknown.at("top"), json::value("periph_reg_block"));
  EXPECT_EQ(cache->entry()->model, built->model);

  // Another top rebuilds; its map lies at 0x8000.
  const json::value sec = at("0x8000", "periph_sec_block");
  EXPECT_EQ(sec.at("top"), json::value("periph_sec_block"));
  ASSERT_EQ(sec.at("hits").as_array().size(), 1u) << sec;
  EXPECT_EQ(cache->entry()->block, "periph_sec_block");
  EXPECT_NE(cache->entry()->model, built->model);
  // The address that finds ctrl under periph_reg_block finds nothing here, so the hits come from
  // the chosen top's map alone.
  EXPECT_EQ(at("0x1000", "periph_sec_block").at("hits"), json::array());

  // A new snapshot builds again.
  snapshot = project.build(4);
  EXPECT_EQ(at("0x8000", "periph_sec_block").at("revision"), json::value(4));
  EXPECT_EQ(cache->entry()->revision, 4u);
}

TEST_F(RegisterRequests, FieldsWithRangesAndTheStaleAnswer) {
  // Revision 3 is the snapshot's own, so the request is current and gets fields instead of the
  // stale answer.
  const json::value ctrl = fields(0, 3);
  EXPECT_EQ(sig_keys(ctrl), (std::vector<std::string>{"fields", "revision"}));
  const json::array& list = ctrl.at("fields").as_array();
  ASSERT_EQ(list.size(), 2u) << ctrl;
  EXPECT_EQ(list[0].at("name"), json::value("enable"));
  // A field of one bit is written with a single number. One of several bits gives the high bit
  // first, so the eight bits of divider below read [15:8].
  EXPECT_EQ(list[0].at("range"), json::value("[3]"));
  EXPECT_EQ(list[0].at("volatile"), json::value(false));
  EXPECT_EQ(list[1].at("name"), json::value("divider"));
  EXPECT_EQ(list[1].at("range"), json::value("[15:8]"));
  EXPECT_EQ(list[1].at("access"), json::value("RW"));
  EXPECT_EQ(list[1].at("uri"), json::value(handler_uri("/ws/ral/periph_regs.svh")));
  EXPECT_EQ(sig_keys(list[1]), (std::vector<std::string>{"access", "character", "kind", "line", "name", "notes",
                                                         "range", "reset", "uri", "volatile"}));
  EXPECT_EQ(fields(0), ctrl);  // no revision: always the fields

  // A register index past the model's end: no fields, not null.
  EXPECT_EQ(fields(99).at("fields"), json::array());
  // The low 32 bits of this index are zero, so an index cut to 32 bits would become 0 and wrongly
  // answer with ctrl's fields.
  EXPECT_EQ(fields(std::uint64_t{1} << 40).at("fields"), json::array());

  // A revision one below the current one, or negative: stale, with no model
  // work (the cache entry stays as it was).
  const auto before = cache->entry();
  ASSERT_TRUE(before);
  // 4 is newer than the snapshot and just as stale as 2: only a revision equal to the current one
  // gets the fields.
  for (const std::int64_t revision : {std::int64_t{2}, std::int64_t{-1}, std::int64_t{4}}) {
    EXPECT_EQ(fields(0, revision), (json::object{{"revision", 3}, {"stale", true}})) << revision;
  }
  // Starting from an empty cache, a model built for the stale answer would show up as an entry.
  cache->clear();
  EXPECT_EQ(fields(0, -1), (json::object{{"revision", 3}, {"stale", true}}));
  EXPECT_FALSE(cache->entry());
}

// ---- The server program -------------------------------------------------------------------

const char* sig_program() { return std::getenv("ZANDREL_TEST_BINARY"); }

// The line and character of the first `needle` in a file.
json::object sig_position(const std::string& text, std::string_view needle) {
  const std::size_t at = text.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  std::uint32_t line = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return {{"line", line}, {"character", at - start}};
}

TEST(SignalRequestsProgram, ChecksAndReadsOnTheBusInterface) {
  if (sig_program() == nullptr) FAIL() << "ZANDREL_TEST_BINARY names no program (ctest sets it to the built zandrel-server)";
  const std::string root = fs::canonical(fs::path(ZANDREL_FIXTURES) / "diagnostics").string();
  const std::string bus = root + "/bus_if.sv";
  const std::string text = sig_read(bus);
  const std::string uri = "file://" + bus;

  testing::ScriptedClient client({sig_program()});
  client.send(message::Request{message::RequestId(1), "initialize",
                               json::object{{"processId", nullptr},
                                            {"rootUri", "file://" + root},
                                            {"capabilities", json::object{}}}});
  client.send(message::Notification{"initialized", json::object{}});
  ASSERT_TRUE(client.response(1));
  // The questions are sent only after the server has reported a status.
  ASSERT_TRUE(client.notification("zandrel/status"));

  const json::object doc{{"uri", uri}};
  client.send(message::Request{message::RequestId(2), "zandrel/checksOf",
                               json::object{{"textDocument", doc}, {"position", sig_position(text, "valid;")}}});
  client.send(message::Request{
      message::RequestId(3), "zandrel/accessesOf",
      json::object{{"textDocument", doc}, {"position", sig_position(text, "ready;")}, {"mode", "reads"}}});
  client.send(message::Request{
      message::RequestId(4), "zandrel/accessesOf",
      json::object{{"textDocument", doc}, {"position", sig_position(text, "ready;")}, {"mode", "Reads"}}});

  // The three requests go out without waiting in between, and each answer is fetched by its id and
  // stored under it, so the checks do not depend on the order in which the server replies.
  std::map<std::int64_t, message::Response> answers;
  for (std::int64_t id = 2; id <= 4; ++id) {
    auto m = client.response(id);
    ASSERT_TRUE(m) << "no answer to " << id;
    answers[id] = std::get<message::Response>(*m);
  }
  const json::value& checks = answers[2].result;
  ASSERT_TRUE(checks.is_object()) << message::encode(message::Message(answers[2]));
  EXPECT_EQ(checks.at("target").at("name"), json::value("valid"));
  // Searching the serialized hits finds the name at any depth, children included. The quotes keep
  // a longer name that merely contains it from matching.
  const std::string checks_text = json::serialize(checks.at("hits"));
  EXPECT_NE(checks_text.find("\"a_handshake\""), std::string::npos) << checks_text;

  const json::value& reads = answers[3].result;
  ASSERT_TRUE(reads.is_object()) << message::encode(message::Message(answers[3]));
  EXPECT_EQ(reads.at("mode"), json::value("reads"));
  EXPECT_EQ(reads.at("target").at("name"), json::value("ready"));
  EXPECT_FALSE(reads.at("sites").as_array().empty()) << reads;

  ASSERT_TRUE(answers[4].error);
  // In the server program a refusal reaches the client as an error response, here with the
  // protocol's RequestFailed code. The message lacks the "refused: " prefix, which only sig_ask
  // adds.
  EXPECT_EQ(answers[4].error->code, -32803);
  EXPECT_EQ(answers[4].error->message, "unknown mode Reads");

  // Under the protocol, exit ends the server with status 0 only when shutdown was requested before
  // it, so this answer is awaited before exit is sent.
  client.send(message::Request{message::RequestId(5), "shutdown", nullptr});
  ASSERT_TRUE(client.response(5));
  client.send(message::Notification{"exit", nullptr});
  EXPECT_EQ(client.server.wait(), 0);
}

}  // namespace
}  // namespace zandrel::server
