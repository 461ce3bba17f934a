#include "server/protocol/message.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value_stack.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/serializer.hpp>
#include <boost/json/string.hpp>
#include <fmt/core.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::message {

namespace json = boost::json;

json::value RequestId::to_json() const {
  if (is_number()) return json::value(number());
  return json::value(json::string_view(text()));
}

std::optional<RequestId> RequestId::from_json(const json::value& v) {
  if (v.is_int64()) return RequestId(v.get_int64());
  if (v.is_uint64()) {
    if (v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return RequestId(static_cast<std::int64_t>(v.get_uint64()));
    return std::nullopt;
  }
  if (v.is_string()) return RequestId(std::string(v.get_string()));
  return std::nullopt;
}

std::string RequestId::display() const {
  if (is_number()) return std::to_string(number());
  return json::serialize(json::value(json::string_view(text())));
}

Response Response::ok(RequestId id, json::value result) {
  return Response{std::move(id), std::move(result), std::nullopt};
}

Response Response::fail(std::optional<RequestId> id, std::int64_t code, std::string message) {
  return Response{std::move(id), nullptr, ResponseError{code, std::move(message), nullptr}};
}

namespace {

Malformed invalid(std::string detail) { return Malformed{kInvalidRequest, std::move(detail)}; }

// Takes member `key` out of `obj`, when present.
std::optional<json::value> take(json::object& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return std::move(it->value());
}

bool params_shape_ok(const json::value& v) { return v.is_null() || v.is_object() || v.is_array(); }

// An invalid request whose id could be read: answered under that id.
Malformed invalid_request(std::string detail, RequestId id, std::string method, json::value params) {
  return Malformed{kInvalidRequest, std::move(detail), std::move(id), std::move(method), std::move(params)};
}

}  // namespace

namespace {

// Builds the tree of a body as the library's own parser does, but takes the
// first string of at least `kTakenBytes` out of it: in the tree it is an
// empty string, and the handler keeps it with its place (a JSON pointer). A
// netlist opened in the editor is one string of tens of megabytes, which the
// library's parser would gather in a buffer of its own and then copy.
class TakingHandler {
 public:
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();
  static constexpr std::size_t kTakenBytes = std::size_t{1} << 19;

  // With `in_place`, the bytes of the body being parsed: the string taken is
  // then written over the body's start, behind what the parser has read (a
  // string's text is never longer than its JSON form, and the body holds
  // more before it), so that the body and the text are never both held.
  TakingHandler(std::size_t body_bytes, char* in_place) : body_bytes_(body_bytes), in_place_(in_place) {}

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return open_level(false); }
  bool on_object_end(std::size_t n, boost::system::error_code&) {
    st.push_object(n);
    return close_level();
  }
  bool on_array_begin(boost::system::error_code&) { return open_level(true); }
  bool on_array_end(std::size_t n, boost::system::error_code&) {
    st.push_array(n);
    return close_level();
  }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    if (literals_++ == mark_) mark_missed_ = true;
    key_.append(s.data(), s.size());
    st.push_key(key_);
    levels_.back().key = std::move(key_);
    key_.clear();
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, boost::system::error_code&) {
    append_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, boost::system::error_code&) {
    append_chars(s);
    if (literals_++ == mark_) {
      // The place of the string taken out before the parse.
      marked_ = true;
      taken_at_ = pointer();
      st.push_string({});
    } else if (placing_) {
      placing_ = false;
      placed_taken_ = true;
      taken_at_ = pointer();
      st.push_string({});
    } else if (!taken() && chars_.size() >= kTakenBytes) {
      taken_ = std::make_shared<std::string>(std::move(chars_));
      taken_at_ = pointer();
      st.push_string({});
    } else {
      st.push_string(chars_);
    }
    chars_.clear();
    value_done();
    return true;
  }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t i, json::string_view, boost::system::error_code&) {
    st.push_int64(i);
    value_done();
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, boost::system::error_code&) {
    st.push_uint64(u);
    value_done();
    return true;
  }
  bool on_double(double d, json::string_view, boost::system::error_code&) {
    st.push_double(d);
    value_done();
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    st.push_bool(b);
    value_done();
    return true;
  }
  bool on_null(boost::system::error_code&) {
    st.push_null();
    value_done();
    return true;
  }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }

  bool taken() const { return taken_ || placed_taken_; }
  // Marks the string that is literal `ordinal` of the body (keys and
  // strings counted in order from 0): its place is kept and it stays empty;
  // no other string is taken.
  void mark(std::size_t ordinal) { mark_ = ordinal; }
  // Whether the marked literal was a string.
  bool marked() const { return marked_ && !mark_missed_; }
  // Whether the body's start was written over.
  bool wrote_in_place() const { return placing_ || placed_taken_; }

  json::value_stack st;
  std::shared_ptr<std::string> taken_;  // the string taken, when not in place
  bool placed_taken_ = false;           // the string taken, in place
  std::size_t placed_ = 0;              // its size there
  std::string taken_at_;

 private:
  struct Level {
    bool array;
    std::size_t count;  // the elements of an array so far
    std::string key;    // the key of an object's member at hand
  };
  void append_chars(json::string_view s) {
    if (placing_) {
      std::memmove(in_place_ + placed_, s.data(), s.size());
      placed_ += s.size();
      return;
    }
    if (mark_ == kNoMark && !taken() && chars_.size() + s.size() >= kTakenBytes) {
      // A string this long is the one taken: over the body's start, or in
      // room for all the body could hold, so that it is never copied as it
      // grows.
      if (in_place_) {
        std::memmove(in_place_, chars_.data(), chars_.size());
        placed_ = chars_.size();
        std::memmove(in_place_ + placed_, s.data(), s.size());
        placed_ += s.size();
        placing_ = true;
        std::string().swap(chars_);
        return;
      }
      if (chars_.capacity() < body_bytes_) chars_.reserve(body_bytes_);
    }
    chars_.append(s.data(), s.size());
  }
  bool open_level(bool array) {
    levels_.push_back(Level{array, 0, {}});
    return true;
  }
  bool close_level() {
    levels_.pop_back();
    value_done();
    return true;
  }
  void value_done() {
    if (!levels_.empty() && levels_.back().array) ++levels_.back().count;
  }
  std::string pointer() const {
    std::string out;
    for (const Level& level : levels_) {
      out += '/';
      if (level.array) {
        out += std::to_string(level.count);
        continue;
      }
      for (const char c : level.key) {
        if (c == '~')
          out += "~0";
        else if (c == '/')
          out += "~1";
        else
          out += c;
      }
    }
    return out;
  }

  static constexpr std::size_t kNoMark = static_cast<std::size_t>(-1);
  std::size_t body_bytes_;
  char* in_place_;
  std::size_t mark_ = kNoMark;
  std::size_t literals_ = 0;
  bool marked_ = false;
  bool mark_missed_ = false;
  bool placing_ = false;  // writing the string taken over the body's start
  std::vector<Level> levels_;
  std::string key_;
  std::string chars_;
};

Message with_taken_text(json::value value, const std::string& taken_at, std::shared_ptr<const std::string> text);

// The message of a large body with the text of a `didOpen` taken out; none
// when the body does not parse (the library's parser then tells why) or
// takes no string. Given `owned`, the body's own string, the text taken is
// written over it and becomes it; a body written over and then found not to
// parse is refused here, as the library's parser refuses it.
std::optional<Message> decode_taking_text(std::string_view body, const json::parse_options& options,
                                          std::string* owned) {
  json::basic_parser<TakingHandler> parser(options, body.size(), owned ? owned->data() : nullptr);
  TakingHandler& handler = parser.handler();
  handler.st.reset();
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
  if (ec || used != body.size() || !parser.done()) {
    if (!handler.wrote_in_place()) return std::nullopt;
    if (!ec) ec = used != body.size() ? json::error::extra_data : json::error::incomplete;
    return Message(Malformed{kParseError, ec.message()});
  }
  json::value value = handler.st.release();
  if (!handler.taken()) return from_json(std::move(value));
  std::shared_ptr<const std::string> text = std::move(handler.taken_);
  if (!text) {
    owned->resize(handler.placed_);
    text = std::make_shared<const std::string>(std::move(*owned));
  }
  return with_taken_text(std::move(value), handler.taken_at_, std::move(text));
}

// The message of a tree whose string at `taken_at` was taken out as `text`.
Message with_taken_text(json::value value, const std::string& taken_at, std::shared_ptr<const std::string> text) {
  // Only the text of an opened document stays out of the tree; any other
  // string goes back where it was.
  const json::object* object = value.if_object();
  const json::value* method = object ? object->if_contains("method") : nullptr;
  const bool opened = method && method->is_string() && method->get_string() == "textDocument/didOpen" &&
                      !object->contains("id") && taken_at == "/params/textDocument/text";
  if (!opened) {
    boost::system::error_code at;
    if (json::value* place = value.find_pointer(taken_at, at))
      *place = json::string(json::string_view(text->data(), text->size()));
    return from_json(std::move(value));
  }
  Message message = from_json(std::move(value));
  if (auto* notification = std::get_if<Notification>(&message)) notification->opened_text = std::move(text);
  return message;
}

// A string literal of a body: the offsets of its two quotes, and its place
// among the body's literals (keys and strings, from 0).
struct Literal {
  std::size_t open = 0;
  std::size_t close = 0;
  std::size_t ordinal = 0;
};

// The longest string literal of a body read as JSON: outside literals a
// quote opens one, inside a quote after an even run of backslashes closes
// it. None for a body without one or with one left open (the library's
// parser then says what is wrong).
std::optional<Literal> longest_literal(std::string_view body) {
  const char* const d = body.data();
  const std::size_t n = body.size();
  std::optional<Literal> best;
  std::size_t ordinal = 0;
  for (std::size_t at = 0;;) {
    const void* opens = std::memchr(d + at, '"', n - at);
    if (!opens) return best;
    const std::size_t open = static_cast<std::size_t>(static_cast<const char*>(opens) - d);
    std::size_t close = open + 1;
    for (;;) {
      const void* quote = close < n ? std::memchr(d + close, '"', n - close) : nullptr;
      if (!quote) return std::nullopt;
      close = static_cast<std::size_t>(static_cast<const char*>(quote) - d);
      std::size_t slashes = 0;
      while (close - slashes > open + 1 && d[close - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 0) break;
      ++close;
    }
    if (!best || close - open > best->close - best->open) best = Literal{open, close, ordinal};
    ++ordinal;
    at = close + 1;
  }
}

// The character an escape of one letter stands for; 0 for none of the
// eight (or for "u", which the fast path leaves to the library).
char simple_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

// The size of the text a literal's content stands for, when the content
// holds only printable ASCII and escapes of one letter (a netlist's text:
// escaped names, quotes, tabs, line ends); none otherwise, for the library
// to decode (bytes of 128 or more, which it checks as UTF-8, "\u" escapes,
// control characters it refuses).
std::optional<std::size_t> plain_escaped_size(std::string_view content) {
  const auto* s = reinterpret_cast<const unsigned char*>(content.data());
  const std::size_t n = content.size();
  std::size_t size = 0;
  std::size_t i = 0;
  while (i < n) {
    // Eight bytes at a time while none is a backslash, a control character
    // or of 128 or more.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + i, 8);
      const std::uint64_t slashes = word ^ (kOnes * '\\');
      const std::uint64_t controls = word & (kOnes * 0xE0);  // zero where the byte is below 32
      if (((((slashes - kOnes) & ~slashes) | ((controls - kOnes) & ~controls) | word) & kHighs) != 0) break;
      i += 8;
      size += 8;
    }
    if (i >= n) break;
    const unsigned char c = s[i];
    if (c == '\\') {
      if (i + 1 >= n || simple_escape(static_cast<char>(s[i + 1])) == 0) return std::nullopt;
      i += 2;
    } else {
      if (c < 0x20 || c >= 0x80) return std::nullopt;
      ++i;
    }
    ++size;
  }
  return size;
}

// Writes the text of a literal's content checked by `plain_escaped_size`
// over `out` (which may be the content's own start or before it).
void unescape_plain(std::string_view content, char* out) {
  const char* s = content.data();
  const char* const end = s + content.size();
  while (s < end) {
    const void* slash = std::memchr(s, '\\', static_cast<std::size_t>(end - s));
    const char* run_end = slash ? static_cast<const char*>(slash) : end;
    const std::size_t run = static_cast<std::size_t>(run_end - s);
    std::memmove(out, s, run);
    out += run;
    s = run_end;
    if (s < end) {
      *out++ = simple_escape(s[1]);
      s += 2;
    }
  }
}

// The message of a large owned body whose longest string holds only what
// `plain_escaped_size` takes: the rest of the body is parsed with that
// string empty, and the string is unescaped over the body's start a run at
// a time, where the library's parser goes a character at a time through a
// text with an escape every few bytes (a netlist's escaped names). None,
// with the body untouched, for any other body.
std::optional<Message> decode_plain_text_with(std::string& body, const json::parse_options& options) {
  const std::optional<Literal> literal = longest_literal(body);
  if (!literal || literal->close - literal->open - 1 < TakingHandler::kTakenBytes) return std::nullopt;
  const std::string_view content(body.data() + literal->open + 1, literal->close - literal->open - 1);
  const std::optional<std::size_t> size = plain_escaped_size(content);
  if (!size) return std::nullopt;
  std::string rest;
  rest.reserve(body.size() - content.size());
  rest.append(body, 0, literal->open + 1);
  rest.append(body, literal->close, std::string::npos);
  json::basic_parser<TakingHandler> parser(options, rest.size(), nullptr);
  TakingHandler& handler = parser.handler();
  handler.st.reset();
  handler.mark(literal->ordinal);
  boost::system::error_code ec;
  const std::size_t used = parser.write_some(false, rest.data(), rest.size(), ec);
  if (ec || used != rest.size() || !parser.done() || !handler.marked()) return std::nullopt;
  json::value value = handler.st.release();
  unescape_plain(content, body.data());
  body.resize(*size);
  return with_taken_text(std::move(value), handler.taken_at_, std::make_shared<const std::string>(std::move(body)));
}

json::parse_options decode_options() {
  json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  return options;
}

}  // namespace

Message decode(std::string_view body) {
  const json::parse_options options = decode_options();
  if (body.size() >= kTakenTextBodyBytes)
    if (std::optional<Message> taken = decode_taking_text(body, options, nullptr)) return std::move(*taken);
  boost::system::error_code ec;
  json::value v = json::parse(json::string_view(body.data(), body.size()), ec, {}, options);
  if (ec) return Malformed{kParseError, ec.message()};
  return from_json(std::move(v));
}

std::optional<Message> decode_plain_text(std::string& body) { return decode_plain_text_with(body, decode_options()); }

Message decode_owned(std::string&& body) {
  if (body.size() < kTakenTextBodyBytes) return decode(std::string_view(body));
  if (std::optional<Message> fast = decode_plain_text(body)) return std::move(*fast);
  const std::string_view view(body);
  if (std::optional<Message> taken = decode_taking_text(view, decode_options(), &body)) return std::move(*taken);
  // Nothing was written over the body.
  return decode(view);
}

Message from_json(json::value&& value) {
  if (!value.is_object()) return invalid("the message is not a JSON object");
  json::object& obj = value.get_object();

  auto method = take(obj, "method");
  auto id = take(obj, "id");
  // A request's id is read first, so that every refusal of it carries the id.
  std::optional<RequestId> request_id;
  if (method && id) request_id = RequestId::from_json(*id);
  // Only a refusal for the params' shape keeps the method and the params.
  auto refuse = [&](std::string detail, bool for_params = false) -> Message {
    if (!request_id) return invalid(std::move(detail));
    if (!for_params) return invalid_request(std::move(detail), std::move(*request_id), {}, nullptr);
    return invalid_request(std::move(detail), std::move(*request_id), std::string(method->get_string()),
                           take(obj, "params").value_or(nullptr));
  };

  auto version = obj.find("jsonrpc");
  if (version == obj.end() || !version->value().is_string() || version->value().get_string() != "2.0")
    return refuse("\"jsonrpc\" is not \"2.0\"");

  if (method) {
    if (!method->is_string()) return refuse("\"method\" is not a string");
    if (id && !request_id) return invalid("the request id is neither an integer nor a string");
    if (auto params = obj.find("params"); params != obj.end() && !params_shape_ok(params->value()))
      return refuse("\"params\" is neither an object nor an array", true);
    json::value params = take(obj, "params").value_or(nullptr);
    std::string name(method->get_string());
    if (!request_id) return Notification{std::move(name), std::move(params)};
    return Request{std::move(*request_id), std::move(name), std::move(params)};
  }

  // A response.
  if (!id) return invalid("a message without \"method\" has no \"id\"");
  std::optional<RequestId> rid;
  if (!id->is_null()) {
    rid = RequestId::from_json(*id);
    if (!rid) return invalid("the response id is neither an integer nor a string");
  }
  auto result = take(obj, "result");
  auto error = take(obj, "error");
  if (error && error->is_null()) error.reset();
  if (result.has_value() == error.has_value())
    return invalid("a response needs exactly one of \"result\" and \"error\"");
  if (result) return Response{std::move(rid), std::move(*result), std::nullopt};
  if (!error->is_object()) return invalid("\"error\" is not an object");
  json::object& e = error->get_object();
  auto code = e.find("code");
  auto text = e.find("message");
  if (code == e.end() || !code->value().is_int64()) return invalid("the error has no integer \"code\"");
  if (text == e.end() || !text->value().is_string()) return invalid("the error has no string \"message\"");
  ResponseError re{code->value().get_int64(), std::string(text->value().get_string()),
                   take(e, "data").value_or(nullptr)};
  return Response{std::move(rid), nullptr, std::move(re)};
}

namespace {

void append_json(std::string& out, const json::value& v) {
  json::serializer sr;
  sr.reset(&v);
  char buf[16384];
  while (!sr.done()) out.append(sr.read(buf, sizeof buf));
}

void append_text(std::string& out, std::string_view text) {
  json::string s(json::string_view(text.data(), text.size()));
  json::serializer sr;
  sr.reset(&s);
  char buf[4096];
  while (!sr.done()) out.append(sr.read(buf, sizeof buf));
}

void append_id(std::string& out, const std::optional<RequestId>& id) {
  if (!id) {
    out += "null";
  } else if (id->is_number()) {
    out += std::to_string(id->number());
  } else {
    append_text(out, id->text());
  }
}

}  // namespace

void encode_to(std::string& out, const Message& message) {
  if (const std::optional<WrittenParts> parts = written_parts(message)) {
    out += parts->before;
    if (parts->streamed) {
      // A text that did not come out whole is no message.
      if (!append_streamed(out, *parts->streamed)) {
        out.clear();
        return;
      }
    } else {
      out += parts->result;
    }
    out += parts->after;
    return;
  }
  if (const auto* r = std::get_if<Request>(&message)) {
    out += "{\"jsonrpc\":\"2.0\",\"id\":";
    append_id(out, r->id);
    out += ",\"method\":";
    append_text(out, r->method);
    if (!r->params.is_null()) {
      out += ",\"params\":";
      append_json(out, r->params);
    }
    out += '}';
  } else if (const auto* n = std::get_if<Notification>(&message)) {
    out += "{\"jsonrpc\":\"2.0\",\"method\":";
    append_text(out, n->method);
    if (!n->params.is_null()) {
      out += ",\"params\":";
      append_json(out, n->params);
    }
    out += '}';
  } else if (const auto* s = std::get_if<Response>(&message)) {
    out += "{\"jsonrpc\":\"2.0\",\"id\":";
    append_id(out, s->id);
    if (s->error) {
      out += ",\"error\":{\"code\":";
      out += std::to_string(s->error->code);
      out += ",\"message\":";
      append_text(out, s->error->message);
      if (!s->error->data.is_null()) {
        out += ",\"data\":";
        append_json(out, s->error->data);
      }
      out += '}';
    } else {
      out += ",\"result\":";
      append_json(out, s->result);
    }
    out += '}';
  }
}

bool append_streamed(std::string& out, const StreamedResult& result) {
  const std::size_t at = out.size();
  const bool whole = result.write([&out](std::string_view piece) {
    out += piece;
    return true;
  });
  if (whole && out.size() - at == result.bytes) return true;
  out.resize(at);
  return false;
}

std::optional<WrittenParts> written_parts(const Message& message) {
  const auto* s = std::get_if<Response>(&message);
  if (!s || s->error || (s->written_result.empty() && !s->streamed_result)) return std::nullopt;
  WrittenParts parts;
  parts.before = "{\"jsonrpc\":\"2.0\",\"id\":";
  append_id(parts.before, s->id);
  parts.before += ",\"result\":";
  if (s->streamed_result)
    parts.streamed = s->streamed_result.get();
  else
    parts.result = s->written_result;
  parts.after = "}";
  return parts;
}

std::string encode(const Message& message) {
  std::string out;
  encode_to(out, message);
  return out;
}

Response answer_malformed(const Malformed& malformed) {
  const bool parse = malformed.code == kParseError;
  return Response::fail(malformed.id, parse ? kParseError : kInvalidRequest,
                        parse ? "Parse error" : "Invalid Request");
}

std::string describe(const Message& message) {
  if (const auto* r = std::get_if<Request>(&message))
    return fmt::format("request '{}' (id {})", r->method, r->id.display());
  if (const auto* n = std::get_if<Notification>(&message)) return fmt::format("notification '{}'", n->method);
  if (const auto* s = std::get_if<Response>(&message))
    return fmt::format("response (id {})", s->id ? s->id->display() : std::string("null"));
  return fmt::format("malformed message ({})", std::get<Malformed>(message).detail);
}

bool is_notification(const Message& message, std::string_view method) {
  const auto* n = std::get_if<Notification>(&message);
  return n && n->method == method;
}

bool is_request(const Message& message, std::string_view method) {
  const auto* r = std::get_if<Request>(&message);
  return r && r->method == method;
}

}  // namespace zandrel::message
