/*
 * Checks the JSON-RPC message layer, its Content-Length framing, the reader and writer loops, the
 * connection handshake and the transport over real pipes. The tests climb in that order: decoding
 * and encoding strings, then reading frames from scripted chunks, then channels between threads,
 * then file descriptors. Bytes pass through a BufferedReader and read_message into Message values,
 * and back through write_message into a sink, so most checks compare encoded text or a round trip.
 * Where two sides wait for each other, one side runs on its own thread, and its results are read
 * only after the join.
 */
#include "server/protocol/transport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "transport_test_support.h"

namespace zandrel::transport {
namespace {

using namespace std::chrono_literals;
using message::Malformed;
using message::Message;
using message::Notification;
using message::Request;
using message::RequestId;
using message::Response;
using testing::reader_of;

// Builds one complete frame. The length is body.size(), which counts bytes and not characters, so
// a body with multi-byte UTF-8 text is announced at its true length.
std::string framed(std::string_view body) { return fmt::format("Content-Length: {}\r\n\r\n{}", body.size(), body); }

// Reads every message until the end or a framing error.
struct ReadAll {
  // Holds what came before the stream stopped, together with the way it stopped: either clean_end
  // is set or error has the text. Messages read before a framing error are kept.
  std::vector<Message> messages;
  bool clean_end = false;
  std::string error;
};
ReadAll read_all(BufferedReader& reader) {
  ReadAll out;
  for (;;) {
    // The result has two layers. A failed outer result is a framing or source error, a good one
    // with an empty optional is the end of the stream between messages, and a good one with a
    // value is a message, which may itself be a Malformed record.
    auto r = read_message(reader);
    if (!r) {
      out.error = r.error();
      return out;
    }
    if (!*r) {
      out.clean_end = true;
      return out;
    }
    out.messages.push_back(std::move(**r));
  }
}

// ---------------------------------------------------------------------------
// Message records

TEST(MessageTest, DecodesTheThreeKindsAndKeepsIdKinds) {
  auto req = message::decode(R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"a":[1]}})");
  ASSERT_TRUE(std::holds_alternative<Request>(req));
  // The id 7 and the id "7" are different ids. A client matches answers by id, so a number that
  // came back as text would not be recognised.
  EXPECT_EQ(std::get<Request>(req).id, RequestId(7));
  EXPECT_NE(std::get<Request>(req).id, RequestId("7"));
  EXPECT_EQ(std::get<Request>(req).params.at("a").at(0), 1);

  auto text_id = message::decode(R"({"jsonrpc":"2.0","id":"7","method":"m"})");
  EXPECT_EQ(std::get<Request>(text_id).id, RequestId("7"));
  // Params that were left out are stored as a null value, so a reader of the message need not tell
  // a missing member from an explicit null.
  EXPECT_TRUE(std::get<Request>(text_id).params.is_null());

  // What makes this a notification is the missing id; the explicit null params do not get it
  // refused.
  auto note = message::decode(R"({"jsonrpc":"2.0","method":"exit","params":null})");
  EXPECT_TRUE(message::is_notification(note, "exit"));

  // A result that is present but null is still a success, so presence of the member has to be
  // tested and not its value. The id is one in the server's own style, as in an answer to a
  // request the server sent.
  auto ok = message::decode(R"({"jsonrpc":"2.0","id":"zandrel-1","result":null})");
  ASSERT_TRUE(std::holds_alternative<Response>(ok));
  EXPECT_EQ(std::get<Response>(ok).id, RequestId("zandrel-1"));
  EXPECT_FALSE(std::get<Response>(ok).error);

  auto err = message::decode(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"no","data":[2]}})");
  const auto& e = std::get<Response>(err);
  // A null id in a response is stored as no id at all, not as an id of some special value.
  EXPECT_FALSE(e.id.has_value());
  ASSERT_TRUE(e.error);
  EXPECT_EQ(e.error->code, -32601);
  EXPECT_EQ(e.error->message, "no");
  EXPECT_EQ(e.error->data.at(0), 2);
}

TEST(MessageTest, RejectsBodiesThatAreNotJsonRpcMessages) {
  // The two codes split the work: text that is not JSON gives kParseError, while good JSON of the
  // wrong shape gives kInvalidRequest. The id 18446744073709551615 is 2^64 - 1, beyond the signed
  // 64-bit range that ends at 9223372036854775807, so it is refused and not wrapped to -1. A
  // response needs an id and exactly one of result and error.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"not json", message::kParseError},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"a\"", message::kParseError},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"caf\xC3\"}", message::kParseError},  // invalid UTF-8
      {"[]", message::kInvalidRequest},
      {"42", message::kInvalidRequest},
      {R"({"method":"a"})", message::kInvalidRequest},
      {R"({"jsonrpc":"1.0","method":"a"})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","method":5})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","method":"a","params":"x"})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"a"})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":[1],"method":"a"})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"a"})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","result":1})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":1,"message":"m"}})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":"x","message":"m"}})", message::kInvalidRequest},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})", message::kInvalidRequest},
  };
  for (const auto& [body, code] : cases) {
    auto m = message::decode(body);
    // Stops the test here on another kind of message, since std::get on the wrong alternative
    // would throw before the body is printed.
    ASSERT_TRUE(std::holds_alternative<Malformed>(m)) << body;
    EXPECT_EQ(std::get<Malformed>(m).code, code) << body;
  }
  // A request whose id can be read is refused under that id; only a refusal
  // for the params' shape keeps the method and the params.
  struct IdCase {
    const char* body;
    std::optional<RequestId> id;
    const char* method;
    boost::json::value params;
  };
  // An empty method and null params mean that the refusal kept neither. In the fifth row the
  // params are wrong too, but the id 1.5 is unusable, so nothing is kept. In the last row the id 9
  // belongs to a response, and it is not reported because there is no request to answer under it.
  const IdCase id_cases[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"zandrel/fs/stat","params":5})", RequestId(2), "zandrel/fs/stat", 5},
      {R"({"jsonrpc":"2.0","id":"q","method":"textDocument/hover","params":"x"})", RequestId("q"),
       "textDocument/hover", "x"},
      {R"({"jsonrpc":"1.0","id":7,"method":"a","params":{}})", RequestId(7), "", nullptr},
      {R"({"jsonrpc":"2.0","id":8,"method":5})", RequestId(8), "", nullptr},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"a","params":5})", std::nullopt, "", nullptr},
      {R"({"jsonrpc":"2.0","method":"a","params":5})", std::nullopt, "", nullptr},
      {R"({"jsonrpc":"2.0","id":9,"error":{"code":1}})", std::nullopt, "", nullptr},
  };
  for (const IdCase& c : id_cases) {
    SCOPED_TRACE(c.body);
    const auto m = message::decode(c.body);
    ASSERT_TRUE(std::holds_alternative<Malformed>(m));
    const Malformed& bad = std::get<Malformed>(m);
    EXPECT_EQ(bad.code, message::kInvalidRequest);
    EXPECT_EQ(bad.id, c.id);
    EXPECT_EQ(bad.method, c.method);
    EXPECT_EQ(bad.params, c.params);
    // The answer carries the id found in the refused body, so the client can end its pending
    // request; without a readable id the answer has none either.
    EXPECT_EQ(message::answer_malformed(bad).id, c.id);
  }
  // Deep nesting is refused, not recursed into.
  std::string deep = R"({"jsonrpc":"2.0","method":"a","params":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The 100000 opening brackets are matched by as many closing ones, so the text is well formed
  // and depth alone makes it a parse error. Recursing once per level could exhaust the stack.
  EXPECT_EQ(std::get<Malformed>(message::decode(deep)).code, message::kParseError);
}

// The text of a large didOpen (a netlist opened in the editor) is taken out
// of the tree whole, escapes and all; any other large string, and a didOpen
// that carries an id, decode exactly as the library's parser decodes them.
TEST(MessageTest, ALargeOpenedTextIsTakenOutWholeAndOtherLargeStringsStay) {
  std::string text;
  for (int i = 0; text.size() < message::kTakenTextBodyBytes + 1000; ++i)
    text += "  wire \\u_core/n" + std::to_string(i) + " ;\t// caf\xC3\xA9 \"q\" \xF0\x9F\x98\x80\r\n";
  const auto body = [](boost::json::object message) { return boost::json::serialize(message); };
  const boost::json::object document{
      {"uri", "file:///ws/core_netlist.v"}, {"languageId", "verilog"}, {"version", 3}, {"text", text}};
  const std::string opened =
      body({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"}, {"params", {{"textDocument", document}}}});
  // Guards the test itself: below this size the body would not be a large one, and the checks that
  // follow would say nothing about the text being taken out.
  ASSERT_GE(opened.size(), message::kTakenTextBodyBytes);

  // Read from the body, or written over the body's own bytes, which then
  // become the text.
  boost::json::value expected = boost::json::parse(opened).at("params");
  // The text's place in the params stays, holding an empty string, and the text itself is found
  // only through opened_text. Code that looks for it in the params of a large didOpen gets "".
  expected.at("textDocument").at("text") = "";
  for (const Message& taken : {message::decode(opened), message::decode_owned(std::string(opened))}) {
    ASSERT_TRUE(std::holds_alternative<Notification>(taken));
    const Notification& note = std::get<Notification>(taken);
    ASSERT_NE(note.opened_text, nullptr);
    EXPECT_EQ(*note.opened_text, text);
    EXPECT_EQ(note.params, expected);
  }
  {
    std::string again = opened;
    // The address is noted before the move. Finding it again as the address of the text shows that
    // the body's own allocation was reused and that no second large buffer was made.
    const char* const again_bytes = again.data();
    const Message taken = message::decode_owned(std::move(again));
    EXPECT_EQ(std::get<Notification>(taken).opened_text->data(), again_bytes);
  }

  // Makes the uri the long string and the text a short one, so the body is over the threshold
  // although its text is not. Body size alone must not cause the text to be taken out.
  boost::json::object small_text = document;
  small_text["text"] = "module m; endmodule\n";
  small_text["uri"] = "file:///ws/" + std::string(message::kTakenTextBodyBytes, 'u') + ".v";
  // Three large bodies that keep their strings in the tree: one with another method, one whose
  // long string is not the text, and one whose id turns the didOpen into a request.
  const std::string stays[] = {
      body({{"jsonrpc", "2.0"}, {"method", "workspace/didChangeConfiguration"}, {"params", {{"settings", text}}}}),
      body({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"}, {"params", {{"textDocument", small_text}}}}),
      body({{"jsonrpc", "2.0"}, {"method", "textDocument/didOpen"}, {"params", {{"textDocument", document}}}, {"id", 4}}),
  };
  for (const std::string& large : stays) {
    ASSERT_GE(large.size(), message::kTakenTextBodyBytes);
    const boost::json::value params = boost::json::parse(large).at("params");
    for (const Message& decoded : {message::decode(large), message::decode_owned(std::string(large))}) {
      // The first two bodies decode to notifications and the one with an id to a request. Only a
      // notification is checked for opened_text, which must stay null here.
      if (const auto* n = std::get_if<Notification>(&decoded)) {
        EXPECT_EQ(n->opened_text, nullptr);
        EXPECT_EQ(n->params, params);
      } else {
        ASSERT_TRUE(std::holds_alternative<Request>(decoded));
        EXPECT_EQ(std::get<Request>(decoded).params, params);
      }
    }
  }
  // A large body that does not parse is refused as the library's parser
  // refuses it, also once its start is written over: cut short, with data
  // after its end, and broken after the text.
  const std::string broken_after = opened.substr(0, opened.size() - 1) + ",]";
  // The first body loses its last two braces, the second is whole but followed by " x", and the
  // third has its last brace replaced by ",]". In the last two the error comes after the text, so
  // decode_owned may have changed the buffer by the time it is found.
  for (const std::string& bad : {opened.substr(0, opened.size() - 2), opened + " x", broken_after}) {
    for (const Message& cut : {message::decode(bad), message::decode_owned(std::string(bad))}) {
      ASSERT_TRUE(std::holds_alternative<Malformed>(cut));
      EXPECT_EQ(std::get<Malformed>(cut).code, message::kParseError);
    }
  }
}

// A large text of printable ASCII and one-letter escapes (a netlist with
// escaped names, quotes, tabs and line ends) is unescaped a run at a time;
// the message is the one the library's parser gives, and a body the quick
// way does not take (other bytes, a "\u" escape, its longest string a key,
// a body that does not parse) decodes as it did.
TEST(MessageTest, AnAsciiTextIsUnescapedQuicklyToWhatTheLibraryParses) {
  std::string text;
  // Each line ends in a backslash, CR and LF, three escapes with no plain run between them. For i
  // = 0, 97, 194 and so on a fourth backslash follows, so the unescaping also meets runs of length
  // zero in varying numbers.
  for (int i = 0; text.size() < message::kTakenTextBodyBytes + 1000; ++i)
    text += "  NAND2X1 \\u_core/U" + std::to_string(i) + "  ( .A(\\u/n" + std::to_string(i) +
            " ), .Y(n1) );\t// \"q\" a/b\\\r\n" + (i % 97 == 0 ? "\\" : "");
  const auto body = [](boost::json::object message) { return boost::json::serialize(message); };
  // Builds a didOpen around the text; members in extra are added at the top level of the message,
  // which is how the id gets in further down.
  const auto opened_with = [&](const std::string& t, boost::json::object extra = {}) {
    boost::json::object m{{"jsonrpc", "2.0"},
                          {"method", "textDocument/didOpen"},
                          {"params",
                           {{"textDocument",
                             {{"uri", "file:///ws/n.v"}, {"languageId", "verilog"}, {"version", 2}, {"text", t}}}}}};
    for (auto& [k, v] : extra) m[k] = v;
    return body(m);
  };
  const std::string opened = opened_with(text);
  {
    std::string owned = opened;
    const char* const bytes = owned.data();
    // Takes the body by reference and gives an empty optional when it declines. On success the
    // body has been used up as storage for the text, so owned must not be read as JSON afterwards.
    std::optional<Message> quick = message::decode_plain_text(owned);
    ASSERT_TRUE(quick);
    const Notification& note = std::get<Notification>(*quick);
    ASSERT_NE(note.opened_text, nullptr);
    EXPECT_EQ(*note.opened_text, text);
    EXPECT_EQ(note.opened_text->data(), bytes);  // written over the body
    boost::json::value expected = boost::json::parse(opened).at("params");
    expected.at("textDocument").at("text") = "";
    EXPECT_EQ(note.params, expected);
  }
  // The longest string elsewhere, or a didOpen with an id: the text goes
  // back into the tree.
  for (const std::string& other :
       {body({{"jsonrpc", "2.0"}, {"method", "workspace/didChangeConfiguration"}, {"params", {{"settings", text}}}}),
        opened_with(text, {{"id", 4}})}) {
    // Works on a copy because the call may write over its argument, while other is still needed as
    // input for the library's parser.
    std::string owned = other;
    std::optional<Message> quick = message::decode_plain_text(owned);
    // The quick way still accepts these bodies. Only the place of the text differs: it is put back
    // into the params and opened_text stays null.
    ASSERT_TRUE(quick);
    const boost::json::value params = boost::json::parse(other).at("params");
    if (const auto* n = std::get_if<Notification>(&*quick)) {
      EXPECT_EQ(n->opened_text, nullptr);
      EXPECT_EQ(n->params, params);
    } else {
      ASSERT_TRUE(std::holds_alternative<Request>(*quick));
      EXPECT_EQ(std::get<Request>(*quick).params, params);
    }
  }
  // Left to the library, the body untouched; decoded as the library does.
  std::string keyed = R"({"jsonrpc":"2.0","method":"x","params":{")" + std::string(message::kTakenTextBodyBytes, 'k') + R"(":1}})";
  const std::string broken_after = opened.substr(0, opened.size() - 1) + ",]";
  for (const std::string& left :
       {opened_with(text + "caf\xC3\xA9"), opened_with(text + "\x01"), keyed, opened.substr(0, opened.size() - 2),
        opened + " x", broken_after}) {
    std::string owned = left;
    EXPECT_FALSE(message::decode_plain_text(owned)) << left.substr(left.size() - 20);
    // Declining must leave every byte as it was. A body already unescaped in part would no longer
    // be the JSON that was sent, and no other parser could take over.
    EXPECT_EQ(owned, left);
    const Message decoded = message::decode_owned(std::string(left));
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(left, ec);
    // The library's verdict on the same bytes picks the expectation: a parse error must come out
    // as Malformed. Otherwise the text is compared where it was taken out, and the whole params
    // where it was not.
    if (ec) {
      ASSERT_TRUE(std::holds_alternative<Malformed>(decoded));
      EXPECT_EQ(std::get<Malformed>(decoded).code, message::kParseError);
    } else if (const auto* n = std::get_if<Notification>(&decoded); n && n->opened_text) {
      EXPECT_EQ(*n->opened_text, parsed.at("params").at("textDocument").at("text").as_string());
    } else {
      ASSERT_TRUE(std::holds_alternative<Notification>(decoded));
      EXPECT_EQ(std::get<Notification>(decoded).params, parsed.at("params"));
    }
  }
}

// Params may be left out of a message, but a response needs a result or an error, and decode
// refuses one with neither. Dropping a null result would therefore produce a message that our own
// decoder rejects.
TEST(MessageTest, EncodesWithNullParamsLeftOutAndNullResultsKept) {
  EXPECT_EQ(message::encode(Request{RequestId("zandrel-3"), "workspace/inlayHint/refresh", nullptr}),
            R"({"jsonrpc":"2.0","id":"zandrel-3","method":"workspace/inlayHint/refresh"})");
  EXPECT_EQ(message::encode(Notification{"n", boost::json::array{1}}), R"({"jsonrpc":"2.0","method":"n","params":[1]})");
  EXPECT_EQ(message::encode(Response::ok(4, nullptr)), R"({"jsonrpc":"2.0","id":4,"result":null})");
  // The record's own text "x" does not reach the client; the wording sent follows from the code.
  // With no id in the record the answer says "id":null.
  EXPECT_EQ(message::encode(message::answer_malformed(Malformed{message::kParseError, "x"})),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(message::encode(message::answer_malformed(Malformed{message::kInvalidRequest, "x"})),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})");
  // Texts are escaped; every kind survives a round trip.
  Message tricky = Request{RequestId("a\"b\\"), "m\n\xC3\xA9", boost::json::object{{"k", "\x01"}}};
  // Compares encoded text, so the check covers everything that goes on the wire: quotes and a
  // backslash in the id, a line end in the method and a control byte in the params.
  EXPECT_EQ(message::encode(message::decode(message::encode(tricky))), message::encode(tricky));
}

// ---------------------------------------------------------------------------
// Framing

TEST(FramingTest, AMessageSplitAtEveryByteBoundary) {
  // The snowman takes three bytes in UTF-8, so some of the splits fall inside a character, as
  // others fall inside a header name, the number or the blank line.
  const std::string body1 = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"t":"caf\u00e9 ☃"}})";
  const std::string body2 = R"({"jsonrpc":"2.0","method":"initialized","params":{}})";
  const std::string stream = framed(body1) + "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" +
                             framed(body2);
  // Both ends are included: at 0 and at stream.size() one chunk is empty, and the two messages
  // must still arrive.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    auto reader = reader_of({stream.substr(0, split), stream.substr(split)}, 16);
    auto all = read_all(reader);
    ASSERT_TRUE(all.clean_end) << "split at " << split << ": " << all.error;
    ASSERT_EQ(all.messages.size(), 2u) << "split at " << split;
    EXPECT_EQ(message::encode(all.messages[0]), message::encode(message::decode(body1)));
    EXPECT_TRUE(message::is_notification(all.messages[1], "initialized"));
  }
  // Two messages arriving in one read.
  auto reader = reader_of({framed(body1) + framed(body2)});
  auto all = read_all(reader);
  EXPECT_TRUE(all.clean_end);
  EXPECT_EQ(all.messages.size(), 2u);
}

TEST(FramingTest, HeadersAreMatchedLooselyAndOthersIgnored) {
  const std::string body = R"({"jsonrpc":"2.0","method":"x","params":{"s":"\u00fcnïcødé"}})";
  // The variants are another header placed first, a lower-case name with no space after the colon
  // and blanks after the number, and lines that end in LF alone.
  const std::string streams[] = {
      "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body,
      "content-length:" + std::to_string(body.size()) + "  \r\n\r\n" + body,
      "Content-Length: " + std::to_string(body.size()) + "\n\n" + body,
  };
  for (const auto& s : streams) {
    auto reader = reader_of({s});
    auto all = read_all(reader);
    EXPECT_TRUE(all.clean_end) << s;
    ASSERT_EQ(all.messages.size(), 1u) << s;
    EXPECT_EQ(std::get<Notification>(all.messages[0]).params.at("s"), "\u00fcnïcødé");
  }
}

TEST(FramingTest, BrokenFramingEndsTheReader) {
  const std::string good = framed(R"({"jsonrpc":"2.0","method":"a"})");
  const std::string cases[] = {
      "Content-Type: text\r\n\r\n{}",                 // no Content-Length
      "Content-Length: abc\r\n\r\n{}",                // not a number
      "Content-Length: -2\r\n\r\n{}",                 // not a number
      "Content-Length: \r\n\r\n{}",                   // empty
      "Content-Length: 2147483649\r\n\r\n{}",         // above 2 GiB
      "Content-Length: 99999999999999999999999\r\n\r\n",  // overflow
      "Content-Length: 2147483648\r\n\r\n{}",         // 2 GiB announced, stream ends inside the body
      "Content-Length: 10\r\n\r\n{}",                 // stream ends inside the body
      "Content-Length: 2\r\n",                        // stream ends inside the header
      "garbage without colon\r\n\r\n",
      "X: " + std::string(70000, 'y') + "\r\n\r\n",   // header line too long
  };
  for (const auto& bad : cases) {
    // A good message goes first, which shows that it is still delivered and that the error belongs
    // to the frame after it. Once the framing is broken nobody knows where the next message
    // starts, so the reader has to end.
    auto reader = reader_of({good, bad});
    auto all = read_all(reader);
    EXPECT_FALSE(all.clean_end) << bad.substr(0, 60);
    EXPECT_FALSE(all.error.empty());
    EXPECT_EQ(all.messages.size(), 1u) << bad.substr(0, 60);
  }
  // A failing source also ends it.
  BufferedReader failing(std::make_unique<testing::ChunkSource>(std::vector<std::string>{"Content-Le"}, true));
  EXPECT_FALSE(read_message(failing));
  // An empty stream is a clean end.
  auto empty = reader_of({});
  auto r = read_message(empty);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

// A large body is read into room made once for all of it, not regrown as
// it arrives (each regrowth holds the old copy and the new one at once),
// however the stream splits it.
TEST(FramingTest, ALargeBodyIsGivenItsRoomOnce) {
  // This is 5 MiB and 123 bytes, or 5243003, sent as 74 chunks of 70000 and a last one of 63003.
  // The odd size keeps the total from matching a power of two or a whole number of chunks.
  const std::size_t n = (std::size_t{5} << 20) + 123;
  std::vector<std::string> chunks;
  for (std::size_t sent = 0; sent < n; sent += 70000) chunks.push_back(std::string(std::min<std::size_t>(70000, n - sent), 'x'));
  auto reader = reader_of(std::move(chunks));
  std::string body;
  body.reserve(1 << 20);  // less room than the body needs, as a reader gives at first
  ASSERT_TRUE(reader.read_exact(body, n));
  EXPECT_EQ(body.size(), n);
  // Doubling from the 1 MiB reserved above would go through 2 and 4 to 8 MiB. A capacity of
  // exactly n shows that the room was made in one step for the announced size.
  EXPECT_EQ(body.capacity(), n);
  EXPECT_EQ(body.find_first_not_of('x'), std::string::npos);
}

// Unlike a broken header, a bad body does no harm to the framing: its length was right, so the
// reader knows where the next frame begins. The record comes out as Malformed and the following
// message is still read.
TEST(FramingTest, BadBodiesArePassedOnAndReadingGoesOn) {
  auto reader = reader_of({framed("{oops"), framed("\"just a string\""), framed("{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}"),
                           framed(R"({"jsonrpc":"2.0","method":"ok"})")});
  auto all = read_all(reader);
  EXPECT_TRUE(all.clean_end);
  ASSERT_EQ(all.messages.size(), 4u);
  EXPECT_EQ(std::get<Malformed>(all.messages[0]).code, message::kParseError);
  EXPECT_EQ(std::get<Malformed>(all.messages[1]).code, message::kInvalidRequest);
  EXPECT_EQ(std::get<Malformed>(all.messages[2]).code, message::kParseError);
  EXPECT_TRUE(message::is_notification(all.messages[3], "ok"));
}

TEST(FramingTest, WriterFramesAndRefusesMalformedRecords) {
  std::string out;
  testing::StringSink sink(&out);
  Message m = Notification{"zandrel/revision", boost::json::object{{"revision", 3}}};
  ASSERT_TRUE(write_message(sink, m));
  // The 69 is the byte count of the JSON alone, without the header and its blank line.
  EXPECT_EQ(out, "Content-Length: 69\r\n\r\n{\"jsonrpc\":\"2.0\",\"method\":\"zandrel/revision\",\"params\":{\"revision\":3}}");
  EXPECT_EQ(out, frame(m));
  // A Malformed record describes refused input and is not a message to send; answer_malformed
  // turns it into a response that can be written.
  EXPECT_FALSE(write_message(sink, Malformed{}));
}

// Seeded, bounded fuzzing of the reader: random bytes, damaged frames, huge
// lengths, invalid UTF-8. Every input must end (message, clean end or error)
// without crashing; the sanitizer build checks memory safety.
TEST(FramingTest, FuzzedInputNeverCrashesOrHangs) {
  // The fixed seed makes each run produce the same inputs, so the round number in a failure
  // message is enough to find the input again.
  std::mt19937_64 rng(0x5eed2024);
  const std::string seeds[] = {
      framed(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"rootUri":"file:///w"}})"),
      framed(R"({"jsonrpc":"2.0","method":"textDocument/didChange","params":{"contentChanges":[{"text":"é"}]}})"),
      framed(R"({"jsonrpc":"2.0","id":"x","result":[1,2,{"a":null}]})"),
      "Content-Length: 4294967296\r\n\r\n",
      "Content-Length: 2147483648\r\n\r\n{",
      "Content-Type: x\r\nContent-Length: 3\r\n\r\n\xff\xfe\xfd",
  };
  // Gives a value from 0 to n - 1. The modulo needs n above zero, which is why the callers below
  // test for an empty string or add one to a size.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // Joins one to four pieces, so that damage in one frame also shifts where the reader looks for
    // the next.
    const int parts = 1 + static_cast<int>(pick(4));
    for (int p = 0; p < parts; ++p) {
      std::string s = seeds[pick(std::size(seeds))];
      switch (pick(5)) {
        case 0:  // random bytes
          s.resize(pick(200));
          for (auto& c : s) c = static_cast<char>(rng());
          break;
        case 1:  // flip some bytes
          // Changes up to four bytes at random places; the same place can be hit twice.
          for (int k = 0; k < 4 && !s.empty(); ++k) s[pick(s.size())] = static_cast<char>(rng());
          break;
        case 2:  // truncate
          // The + 1 allows every length from empty up to the whole piece.
          s.resize(pick(s.size() + 1));
          break;
        case 3:  // huge or odd length
          // Half of the lengths are any 64-bit number and half lie between 0 and 63. The blank
          // line ends the new header, so the piece's own header then counts as body bytes.
          s = fmt::format("Content-Length: {}\r\n\r\n", rng() % 2 ? rng() : rng() % 64) + s;
          break;
        default:
          break;
      }
      input += s;
    }
    // Deliver in random-sized chunks.
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < input.size();) {
      // At least one byte per chunk, or the loop would not end. The last n may reach past the
      // input; substr stops at the end, and the loop ends as at passes the size.
      std::size_t n = 1 + pick(64);
      chunks.push_back(input.substr(at, n));
      at += n;
    }
    auto reader = reader_of(std::move(chunks), 32);
    for (int step = 0;; ++step) {
      // An input is at most four pieces of about 200 bytes or less, and a message uses up at least
      // its header. Reaching 10000 steps therefore means that read_message returns without
      // consuming anything.
      ASSERT_LT(step, 10000) << "the reader does not progress (round " << round << ")";
      auto r = read_message(reader);
      if (!r || !*r) break;
    }
  }
}

// ---------------------------------------------------------------------------
// The reader and writer loops

TEST(ReaderLoopTest, PassesMalformedRecordsOnAndStopsAfterExit) {
  auto [tx, rx] = channel::rendezvous<Message>();
  auto reader = reader_of({framed("nope"), framed(R"({"jsonrpc":"2.0","method":"exit"})"),
                           framed(R"({"jsonrpc":"2.0","method":"after-exit"})")});
  // The loop hands over each message to a waiting receiver, so it runs on its own thread while the
  // test receives. It owns both the reader and the sender, and its return closes the channel.
  std::thread t([r = std::move(reader), tx = std::move(tx)]() mutable { reader_loop(std::move(r), std::move(tx)); });
  auto first = rx.recv_timeout(10s);
  ASSERT_EQ(first.status, channel::RecvStatus::Ok);
  EXPECT_TRUE(std::holds_alternative<Malformed>(*first.value));
  auto second = rx.recv_timeout(10s);
  ASSERT_EQ(second.status, channel::RecvStatus::Ok);
  EXPECT_TRUE(message::is_notification(*second.value, "exit"));
  // Closed, and not a timeout, is what shows that the loop has returned and dropped its sender. A
  // loop that read on would deliver "after-exit" here.
  EXPECT_EQ(rx.recv_timeout(10s).status, channel::RecvStatus::Closed) << "the reader read past exit";
  t.join();
}

TEST(ReaderLoopTest, StopsWhenTheReceiverIsGone) {
  auto [tx, rx] = channel::rendezvous<Message>();
  // Dropped before the loop starts, so the very first send fails. The loop runs on the test's own
  // thread, and one that kept waiting for a receiver would hang the test.
  rx.reset();
  auto reader = reader_of({framed(R"({"jsonrpc":"2.0","method":"a"})"), framed(R"({"jsonrpc":"2.0","method":"b"})")});
  reader_loop(std::move(reader), std::move(tx));  // returns instead of blocking
}

// Accepts the first write and fails from the second on. The count lives outside, behind a pointer,
// because the writer loop owns the sink and the test reads the number after the sink is gone.
class FailingSink : public ByteSink {
 public:
  explicit FailingSink(int* writes) : writes_(writes) {}
  bool write_all(std::string_view, std::string_view, std::string_view) override { return ++*writes_ < 2; }

 private:
  int* writes_;
};

TEST(WriterLoopTest, EndsWhenAllSendersAreGoneOrAWriteFails) {
  {
    auto [tx, rx] = channel::rendezvous<Message>();
    std::string out;
    std::thread w([rx = std::move(rx), &out]() mutable {
      writer_loop(std::move(rx), std::make_unique<testing::StringSink>(&out));
    });
    // The second sender keeps the channel open after tx is reset, so "two" must still be written.
    // The loop ends, and the join returns, only when the clone has been reset too.
    auto clone = tx;  // as a job would hold
    ASSERT_TRUE(tx.send(Notification{"one", nullptr}));
    tx.reset();
    ASSERT_TRUE(clone.send(Notification{"two", nullptr}));
    clone.reset();
    w.join();
    EXPECT_EQ(out, frame(Notification{"one", nullptr}) + frame(Notification{"two", nullptr}));
  }
  {
    auto [tx, rx] = channel::rendezvous<Message>();
    int writes = 0;
    std::thread w([rx = std::move(rx), &writes]() mutable {
      writer_loop(std::move(rx), std::make_unique<FailingSink>(&writes));
    });
    EXPECT_TRUE(tx.send(Notification{"ok", nullptr}));
    // The result is not checked: the message can be handed over before its write fails, so the
    // send itself tells nothing about the failure.
    tx.send(Notification{"fails", nullptr});
    // The join has to come before the next send. Only once the loop has returned is its receiver
    // certainly gone, and the refusal certain.
    w.join();
    EXPECT_FALSE(tx.send(Notification{"refused", nullptr})) << "the sender still accepts after the writer stopped";
    // The sink is called once per message: "ok" makes 1, "fails" makes 2, and the refused message
    // does not reach it.
    EXPECT_EQ(writes, 2);
  }
}

// ---------------------------------------------------------------------------
// Connection: initialize and shutdown

// The client end of an in-memory connection.
struct Pair {
  Connection server;
  MessageSender client_tx;
  MessageReceiver client_rx;
};
// Makes two channels and crosses their ends, so that what the client sends arrives at the server's
// receiver and the other way round. Resetting a client end plays a disconnection.
Pair make_pair() {
  auto [to_server_tx, to_server_rx] = channel::rendezvous<Message>();
  auto [to_client_tx, to_client_rx] = channel::rendezvous<Message>();
  Pair p;
  p.server.sender = std::move(to_client_tx);
  p.server.receiver = std::move(to_server_rx);
  p.client_tx = std::move(to_server_tx);
  p.client_rx = std::move(to_client_rx);
  return p;
}

TEST(ConnectionTest, InitializeAnswersEarlyRequestsAndDropsNotifications) {
  Pair p = make_pair();
  std::vector<Message> answers;
  // The client plays its part on a thread because the server calls below wait for it. It takes
  // each answer before it sends on, which fixes the order of the answers.
  std::thread client([&] {
    p.client_tx.send(Notification{"textDocument/didOpen", boost::json::object{}});
    p.client_tx.send(Request{RequestId(1), "textDocument/hover", boost::json::object{}});
    answers.push_back(*p.client_rx.recv());
    p.client_tx.send(Malformed{message::kParseError, "bad"});
    answers.push_back(*p.client_rx.recv());
    // A stray response before initialize gets no answer. If it got one, the next recv would take
    // that for the initialize result.
    p.client_tx.send(Response::ok(RequestId("zandrel-1"), nullptr));
    p.client_tx.send(Request{RequestId("init"), "initialize", boost::json::object{{"rootUri", "file:///w"}}});
    answers.push_back(*p.client_rx.recv());  // the initialize result
    p.client_tx.send(Notification{"initialized", boost::json::object{}});
  });
  auto init = p.server.initialize_start();
  ASSERT_TRUE(init) << init.error();
  EXPECT_EQ(init->id, RequestId("init"));
  EXPECT_EQ(init->params.at("rootUri"), "file:///w");
  // Sends the result and then waits for the client's `initialized`, so it returns only after the
  // client's last send.
  auto done = p.server.initialize_finish(init->id, boost::json::object{{"capabilities", boost::json::object{}}});
  client.join();
  EXPECT_TRUE(done) << done.error();
  // Five messages come before `initialized` and three are answered: the early request with an
  // error, the malformed record with a parse error, and initialize with its result. The didOpen
  // and the response are dropped.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(message::encode(answers[0]),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"server not initialized"}})");
  EXPECT_EQ(message::encode(answers[1]), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})");
  EXPECT_EQ(message::encode(answers[2]), R"({"jsonrpc":"2.0","id":"init","result":{"capabilities":{}}})");
}

TEST(ConnectionTest, InitializeFailures) {
  {  // exit before initialize
    Pair p = make_pair();
    std::thread client([&] { p.client_tx.send(Notification{"exit", nullptr}); });
    EXPECT_FALSE(p.server.initialize_start());
    client.join();
  }
  {  // disconnection before initialize
    Pair p = make_pair();
    p.client_tx.reset();
    EXPECT_FALSE(p.server.initialize_start());
  }
  {  // something other than `initialized` after the result
    Pair p = make_pair();
    std::thread client([&] {
      // The result must be taken first, because initialize_finish sends it before it listens for
      // the next message.
      p.client_rx.recv();
      p.client_tx.send(Request{RequestId(2), "textDocument/hover", nullptr});
    });
    auto r = p.server.initialize_finish(RequestId(1), boost::json::object{});
    client.join();
    ASSERT_FALSE(r);
    // The error names the method that came in place of `initialized`.
    EXPECT_NE(r.error().find("textDocument/hover"), std::string::npos) << r.error();
  }
}

// The result of handle_shutdown has three outcomes: false means the request was not a shutdown and
// is left to the caller, true means the shutdown was answered and completed, and an error means
// that no proper exit followed.
TEST(ConnectionTest, ShutdownHandling) {
  const Request shutdown{RequestId(9), "shutdown", nullptr};
  {  // not shutdown
    Pair p = make_pair();
    // No client thread is needed, since a request other than shutdown is neither answered nor
    // waited on here.
    auto r = p.server.handle_shutdown(Request{RequestId(1), "textDocument/hover", nullptr});
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  {  // shutdown then exit
    Pair p = make_pair();
    std::string answer;
    std::thread client([&] {
      answer = message::encode(*p.client_rx.recv());
      p.client_tx.send(Notification{"exit", nullptr});
    });
    auto r = p.server.handle_shutdown(shutdown);
    client.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
    EXPECT_EQ(answer, R"({"jsonrpc":"2.0","id":9,"result":null})");
  }
  {  // shutdown, the client's answer to a request the server sent before, then exit
    Pair p = make_pair();
    std::thread client([&] {
      p.client_rx.recv();
      p.client_tx.send(Response::ok(RequestId("zandrel-1"), nullptr));
      p.client_tx.send(Notification{"exit", nullptr});
    });
    auto r = p.server.handle_shutdown(shutdown);
    // Without this, a client still waiting to hand over its exit would never return, and the join
    // below would hang.
    p.server.receiver.reset();  // an exit nobody waits for any more is not sent
    client.join();
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(*r);
  }
  {  // shutdown then a request
    Pair p = make_pair();
    std::thread client([&] {
      p.client_rx.recv();
      p.client_tx.send(Request{RequestId(10), "textDocument/hover", nullptr});
    });
    auto r = p.server.handle_shutdown(shutdown);
    client.join();
    EXPECT_FALSE(r);
  }
  {  // silence past the wait
    Pair p = make_pair();
    // Replaces the normal wait to keep the test short. The client's sender stays open in the pair,
    // so the server sees silence and not a disconnection.
    p.server.shutdown_wait = 100ms;
    std::thread client([&] { p.client_rx.recv(); });
    auto start = std::chrono::steady_clock::now();
    auto r = p.server.handle_shutdown(shutdown);
    client.join();
    EXPECT_FALSE(r);
    // Checks only the lower bound, measured on a clock that cannot be set back. An upper bound
    // would fail on a busy machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  }
  {  // disconnection after shutdown
    Pair p = make_pair();
    std::thread client([&] {
      p.client_rx.recv();
      p.client_tx.reset();
    });
    auto r = p.server.handle_shutdown(shutdown);
    client.join();
    EXPECT_FALSE(r);
  }
}

TEST(ConnectionTest, CrashReportsGoToTheClientAndFailedSendsAreIgnored) {
  Pair p = make_pair();
  ConnectionSink sink(p.server.sender);
  // The call goes through the interface that the crash reporting knows, so the test covers the
  // sink as such a caller uses it.
  crash::NotificationSink& as_sink = sink;
  std::string got;
  std::thread client([&] { got = message::encode(*p.client_rx.recv()); });
  as_sink.send_notification("zandrel/internalError", boost::json::object{{"feature", "hover"}});
  client.join();
  EXPECT_EQ(got, R"({"jsonrpc":"2.0","method":"zandrel/internalError","params":{"feature":"hover"}})");
  // With the receiver gone the next send must fail. The sink has to swallow that, as a report
  // about one failure must not raise another.
  p.client_rx.reset();
  as_sink.send_notification("zandrel/internalError", boost::json::object{});  // returns, nothing thrown
}

// ---------------------------------------------------------------------------
// Standard-stream connection over real pipes

struct Pipe {
  UniqueFd read, write;
};
// Makes a pipe whose ends close themselves. O_CLOEXEC keeps the ends out of started programs,
// where a stray write end would keep the reader from seeing the end of input. EXPECT is used
// because the ASSERT macros cannot stand in a function that returns a value.
Pipe make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The result of a response written into a real pipe, in the partial writes
// a pipe takes, and read back by the reader; none when either side fails.
std::optional<boost::json::value> result_through_a_pipe(const Message& message) {
  Pipe pipe = make_pipe();
  bool written = false;
  // Writing needs its own thread: a pipe holds a limited number of bytes, and a writer with a
  // larger message blocks until somebody reads.
  std::thread writer([&] {
    // The write end moves into the sink and closes with it as the thread ends. After a write that
    // broke off, the reader then meets the end of the stream and does not wait for the missing
    // bytes.
    FdSink sink(std::move(pipe.write), false);
    written = static_cast<bool>(write_message(sink, message));
  });
  BufferedReader reader(std::make_unique<FdSource>(std::move(pipe.read)));
  auto read = read_message(reader);
  writer.join();
  EXPECT_TRUE(read) << read.error();
  // The flag is looked at only after the join, so the writer thread has finished with it.
  if (!written || !read || !*read) return std::nullopt;
  const auto* response = std::get_if<Response>(&**read);
  if (!response) return std::nullopt;
  return response->result;
}

// SIGPIPE is ignored first, because a write to a pipe whose reader has gone would otherwise end
// the whole test process; ignored, it comes back as a write error. The setting stays for the rest
// of the process.
TEST(StreamTransportTest, CarriesTenThousandMessagesBothWays) {
  ::signal(SIGPIPE, SIG_IGN);
  constexpr std::size_t kCount = 10000;
  Pipe in = make_pipe();   // client -> server
  Pipe out = make_pipe();  // server -> client
  // The transport gets the read end of one pipe and the write end of the other. The client keeps
  // the opposite ends.
  Transport t = open_streams(std::move(in.read), std::move(out.write));

  FdSink client_sink(std::move(in.write), false);
  BufferedReader client_reader(std::make_unique<FdSource>(std::move(out.read)));

  // The callback ends the client's input: assigning an empty sink drops the pipe's write end, and
  // the server's reader then sees the end of the stream.
  testing::exchange_bulk(std::move(t), client_sink, client_reader, kCount,
                         [&] { client_sink = FdSink(UniqueFd(), false); });  // end of input
}

// A result already written as text is framed as the same result built as a
// tree would be, also when the pipe takes a large one in many partial writes.
TEST(StreamTransportTest, AWrittenResultIsFramedLikeTheSameResultAsATree) {
  boost::json::array items;
  // Each name is a backslash, an "n" and a number, so it needs an escape when serialized. The
  // 40000 items come to 1188891 bytes of text, more than the 1 MiB asked for below.
  for (int i = 0; i < 40000; ++i) items.emplace_back(boost::json::object{{"name", "\\n" + std::to_string(i)}, {"kind", 13}});
  const boost::json::value tree = std::move(items);
  Response as_text = Response::ok(RequestId(std::int64_t{7}), nullptr);
  // The result in the tree stays null while the text is set, so a writer that looked at the tree
  // alone would send "result":null.
  as_text.written_result = boost::json::serialize(tree);
  ASSERT_GT(as_text.written_result.size(), std::size_t{1} << 20);

  std::string expected;
  testing::StringSink tree_sink(&expected);
  ASSERT_TRUE(write_message(tree_sink, Response::ok(RequestId(std::int64_t{7}), tree)));
  std::string out;
  testing::StringSink text_sink(&out);
  ASSERT_TRUE(write_message(text_sink, as_text));
  EXPECT_EQ(out, expected);

  EXPECT_EQ(result_through_a_pipe(as_text), tree);
}

// A result written while it is sent goes out in its pieces under the length
// it announced: the same bytes as the tree's message, also through a real
// pipe. One that comes out at another size, or throws, breaks the message
// off with an error, so that the writer stops.
TEST(StreamTransportTest, AResultWrittenWhileSentIsFramedLikeTheTreeAndBrokenOffWhenItComesShort) {
  boost::json::array items;
  for (int i = 0; i < 40000; ++i) items.emplace_back(boost::json::object{{"name", "\\n" + std::to_string(i)}, {"kind", 13}});
  const boost::json::value tree = std::move(items);
  const std::string text = boost::json::serialize(tree);
  // Makes a response whose result is produced during the write, with the announced size given
  // separately so that it can be wrong. The callback keeps a reference to text, which must outlive
  // the response.
  const auto streamed = [&text](std::size_t bytes, bool throws) {
    Response response = Response::ok(RequestId(std::int64_t{7}), nullptr);
    auto result = std::make_shared<message::StreamedResult>();
    result->bytes = bytes;
    result->write = [&text, throws](const message::StreamedResult::Put& put) {
      for (std::size_t at = 0; at < text.size(); at += 4096) {
        // Throws only from the second piece on, when the first 4096 bytes have already been put
        // out, so the failure falls in the middle of a message.
        if (throws && at > 0) throw std::runtime_error("walk failed");
        // Stops as soon as a piece is refused and passes the failure on, so the rest of the text
        // is not produced for nothing.
        if (!put(std::string_view(text).substr(at, 4096))) return false;
      }
      return true;
    };
    response.streamed_result = std::move(result);
    return response;
  };

  std::string expected;
  testing::StringSink tree_sink(&expected);
  ASSERT_TRUE(write_message(tree_sink, Response::ok(RequestId(std::int64_t{7}), tree)));
  std::string out;
  testing::StringSink sink(&out);
  ASSERT_TRUE(write_message(sink, streamed(text.size(), false)));
  EXPECT_EQ(out, expected);
  // encode gives the body without its frame, so the expected text is cut after the blank line; the
  // + 4 skips the CR LF CR LF itself.
  EXPECT_EQ(message::encode(streamed(text.size(), false)), expected.substr(expected.find("\r\n\r\n") + 4));

  // One byte more announced than comes, one byte fewer, and the right size with a throw. By then
  // the length in the header has been sent and cannot be corrected, so breaking off is the only
  // way to keep the client from misreading the next frame.
  for (const auto& [bytes, throws] : {std::pair{text.size() + 1, false}, std::pair{text.size() - 1, false},
                                      std::pair{text.size(), true}}) {
    std::string broken;
    testing::StringSink broken_sink(&broken);
    EXPECT_FALSE(write_message(broken_sink, streamed(bytes, throws)));
    if (!throws) {
      // Without a sink there is nothing to break off, so a size that does not match gives an empty
      // string. The throwing case is left out of this check.
      EXPECT_TRUE(message::encode(streamed(bytes, throws)).empty());
    }
  }

  EXPECT_EQ(result_through_a_pipe(streamed(text.size(), false)), tree);
}

TEST(StreamTransportTest, FinishEndsAReaderThatStillWaitsForInput) {
  Pipe in = make_pipe();
  Pipe out = make_pipe();
  // The test still holds the other ends of both pipes, so the server's reader gets neither data
  // nor an end of input, and finish has to return without either.
  Transport t = open_streams(std::move(in.read), std::move(out.write));
  // The client keeps its end open and sends nothing; finish must not hang.
  finish(std::move(t));
  SUCCEED();
}

}  // namespace
}  // namespace zandrel::transport
