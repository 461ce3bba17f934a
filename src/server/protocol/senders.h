// What the server sends to the editor on its own initiative: its requests
// (with ids "zandrel-{n}" from one counter), its notifications, published
// diagnostics and build progress.
//
// Every message goes through the client sender, the sending side of the
// connection's outgoing channel. That channel holds no messages: a send
// returns once the writer thread has taken the message. When the writer has
// stopped (writing to the editor failed), the channel refuses the message and
// it is dropped quietly: no log line, no error to the caller, no retry.
#ifndef ZANDREL_SERVER_PROTOCOL_SENDERS_H
#define ZANDREL_SERVER_PROTOCOL_SENDERS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "server/protocol/channel.h"
#include "server/protocol/message.h"

namespace zandrel::server {

// The sending side of the connection's outgoing channel (the same type as
// `transport::MessageSender`).
using ClientSender = channel::Sender<message::Message>;

inline constexpr std::string_view kPublishDiagnosticsMethod = "textDocument/publishDiagnostics";
inline constexpr std::string_view kProgressMethod = "$/progress";

// The parameters of "textDocument/publishDiagnostics". Written with the
// members in the order uri, diagnostics, version; `version` left out when
// absent.
struct PublishDiagnosticsParams {
  std::string uri;
  boost::json::array diagnostics;  // the protocol's diagnostics, already in JSON form
  std::optional<std::int32_t> version;
};

// The three forms of a work-done progress value. Each is written with `kind`
// first, then its members in the order declared here; absent ones left out.
struct WorkDoneProgressBegin {
  std::string title;
  std::optional<bool> cancellable;
  std::optional<std::string> message;
  std::optional<std::uint32_t> percentage;
};

struct WorkDoneProgressReport {
  std::optional<bool> cancellable;
  std::optional<std::string> message;
  std::optional<std::uint32_t> percentage;
};

struct WorkDoneProgressEnd {
  std::optional<std::string> message;
};

using WorkDoneProgress = std::variant<WorkDoneProgressBegin, WorkDoneProgressReport, WorkDoneProgressEnd>;

// The parameters of "$/progress": {token, value}.
struct ProgressParams {
  std::string token;
  WorkDoneProgress value;
};

// The JSON forms the two senders below write (the records are taken over).
boost::json::object to_json(PublishDiagnosticsParams params);
boost::json::object to_json(const WorkDoneProgress& value);
boost::json::object to_json(ProgressParams params);

// A new request id: "zandrel-{}" with the counter's current value, then the
// counter advanced. Every request the server sends takes its id from here,
// through one counter that starts at 1 and only grows.
std::string make_request_id(std::uint64_t& counter);

// Sends a request with a new id and `params` (null params are left out on
// the wire). The id is spent and returned even when the message is dropped.
std::string send_request(const ClientSender& client, std::uint64_t& counter, std::string_view method,
                         boost::json::value params);

// Sends a notification carrying a deep copy of `params`; the caller keeps its
// value and may change it right after the call.
void send_notification(const ClientSender& client, std::string_view method, const boost::json::value& params);

// Sends "textDocument/publishDiagnostics".
void send_publish_diagnostics(const ClientSender& client, PublishDiagnosticsParams params);

// Sends "$/progress".
void send_progress(const ClientSender& client, ProgressParams params);

}  // namespace zandrel::server

#endif  // ZANDREL_SERVER_PROTOCOL_SENDERS_H
