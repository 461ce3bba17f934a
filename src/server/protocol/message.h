// Protocol messages exchanged with the editor (JSON-RPC 2.0 as the Language
// Server Protocol uses it): requests, responses, notifications, and the record
// the reader hands on for a well-framed body that is no valid message.
#ifndef ZANDREL_SERVER_PROTOCOL_MESSAGE_H
#define ZANDREL_SERVER_PROTOCOL_MESSAGE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

namespace zandrel::message {

// Error codes of JSON-RPC and of the Language Server Protocol.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kInvalidRequest = -32600;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;
inline constexpr std::int64_t kServerNotInitialized = -32002;
inline constexpr std::int64_t kRequestCancelled = -32800;
inline constexpr std::int64_t kContentModified = -32801;

// A request id: an integer or a text. A number never equals a text, even one
// made of the same digits.
class RequestId {
 public:
  RequestId(std::int64_t number) : v_(number) {}
  RequestId(std::string text) : v_(std::move(text)) {}
  RequestId(const char* text) : v_(std::string(text)) {}

  bool is_number() const { return v_.index() == 0; }
  std::int64_t number() const { return std::get<0>(v_); }
  const std::string& text() const { return std::get<1>(v_); }

  friend bool operator==(const RequestId&, const RequestId&) = default;

  boost::json::value to_json() const;
  // An integer (fitting 64 signed bits) or a string; anything else is none.
  static std::optional<RequestId> from_json(const boost::json::value& v);
  // For logs: 7 or "7".
  std::string display() const;

 private:
  std::variant<std::int64_t, std::string> v_;
};

// `params` null means absent: it is then left out of the written message.
struct Request {
  RequestId id;
  std::string method;
  boost::json::value params;
};

struct Notification {
  std::string method;
  boost::json::value params;
  // The text of a large `textDocument/didOpen` (an opened netlist's), taken
  // out while the body was decoded so that it is never copied into `params`,
  // where "text" then holds an empty string. Null for every other message.
  std::shared_ptr<const std::string> opened_text{};
};

struct ResponseError {
  std::int64_t code = 0;
  std::string message;
  boost::json::value data;  // null: left out
};

// A result too large to hold as text (the outline of a netlist), written
// piece by piece while it is sent. `bytes` is the exact size of its text,
// known before the first piece goes out; `write` hands the pieces in order
// to `put` and answers false when `put` failed or the text did not come out
// at `bytes` (the message is then broken off).
struct StreamedResult {
  using Put = std::function<bool(std::string_view)>;
  std::size_t bytes = 0;
  std::function<bool(const Put& put)> write;
};
// Appends the whole text of a streamed result to `out`; false, with `out`
// as it was, when the text did not come out whole at its size.
bool append_streamed(std::string& out, const StreamedResult& result);

// A response carries either a result (which may be null) or an error. Its id
// is null only when answering a message whose id could not be read.
struct Response {
  std::optional<RequestId> id;
  boost::json::value result;
  std::optional<ResponseError> error;
  // The result already written as JSON text; when not empty it is sent in
  // place of `result`.
  std::string written_result{};
  // The result written while it is sent; when set it is sent in place of
  // `result` and `written_result`.
  std::shared_ptr<const StreamedResult> streamed_result{};

  static Response ok(RequestId id, boost::json::value result);
  static Response fail(std::optional<RequestId> id, std::int64_t code, std::string message);
};

// A well-framed body that is not JSON (code kParseError) or is JSON but no
// JSON-RPC message (code kInvalidRequest). Whoever receives it answers with
// `answer_malformed`; it is never written itself. A request whose id can be
// read keeps it, so that the answer reaches the client under that id.
struct Malformed {
  std::int64_t code = kParseError;
  std::string detail;  // why, for the log
  std::optional<RequestId> id = std::nullopt;
  // Only for a request refused for the shape of its params: its method and
  // params as sent (otherwise empty and null).
  std::string method{};
  boost::json::value params{};
};

using Message = std::variant<Request, Response, Notification, Malformed>;

// Nesting depth accepted in a message body; deeper bodies are parse errors.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Decodes one message body. Never fails: bad input gives a Malformed record.
// The text of a `textDocument/didOpen` body of at least `kTakenTextBodyBytes`
// is taken out of the tree (`Notification::opened_text`).
Message decode(std::string_view body);
inline constexpr std::size_t kTakenTextBodyBytes = std::size_t{1} << 20;
// `decode` of a body it may write over: the text taken out is written over
// the body's own bytes and becomes that string, so that a large body and its
// text are never both held.
Message decode_owned(std::string&& body);
// The quick way of `decode_owned` for a large body whose longest string
// holds printable ASCII and one-letter escapes only (a netlist's text):
// the string is unescaped a run at a time over the body's start. None, with
// the body as it was, for any other body.
std::optional<Message> decode_plain_text(std::string& body);
Message from_json(boost::json::value&& value);

// The JSON text of a message ("jsonrpc" first, then id, method and params or
// result/error; null params are left out). A Malformed record has no JSON form
// and gives an empty text.
std::string encode(const Message& message);
// Appends the JSON text of a message to `out`.
void encode_to(std::string& out, const Message& message);

// The JSON text of a response whose result is already written, or is
// written while it is sent, in three parts that are sent one after the other
// without joining them: the text before the result, the result (a view of
// `written_result`, or the pieces of `streamed`) and the text after it. None
// for every other message.
struct WrittenParts {
  std::string before;
  std::string_view result;
  std::string_view after;
  const StreamedResult* streamed = nullptr;

  std::size_t size() const { return before.size() + (streamed ? streamed->bytes : result.size()) + after.size(); }
};
std::optional<WrittenParts> written_parts(const Message& message);

// The error response for a malformed body: -32700 "Parse error" or -32600
// "Invalid Request", with the request's id when it could be read, else null.
Response answer_malformed(const Malformed& malformed);

// Short description for logs: "request 'initialize' (id 1)", "notification
// 'exit'", "response (id "zandrel-1")", "malformed message (...)".
std::string describe(const Message& message);

bool is_notification(const Message& message, std::string_view method);
bool is_request(const Message& message, std::string_view method);

}  // namespace zandrel::message

#endif  // ZANDREL_SERVER_PROTOCOL_MESSAGE_H
