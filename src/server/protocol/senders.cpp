#include "server/protocol/senders.h"

#include <utility>

#include <boost/json/storage_ptr.hpp>
#include <fmt/core.h>

namespace zandrel::server {

namespace json = boost::json;

namespace {

// Hands a message to the writer. A refused message (the writer has stopped)
// is dropped on purpose: the editor is gone and nobody waits for it.
void deliver(const ClientSender& client, message::Message m) { (void)client.send(std::move(m)); }

// Appends the progress members common to the begin and report forms.
template <class Form>
void put_progress_tail(json::object& out, const Form& form) {
  if (form.cancellable) out["cancellable"] = *form.cancellable;
  if (form.message) out["message"] = *form.message;
  if (form.percentage) out["percentage"] = *form.percentage;
}

}  // namespace

json::object to_json(PublishDiagnosticsParams params) {
  json::object out;
  out["uri"] = std::move(params.uri);
  out["diagnostics"] = std::move(params.diagnostics);
  if (params.version) out["version"] = *params.version;
  return out;
}

json::object to_json(const WorkDoneProgress& value) {
  json::object out;
  if (const auto* begin = std::get_if<WorkDoneProgressBegin>(&value)) {
    out["kind"] = "begin";
    out["title"] = begin->title;
    put_progress_tail(out, *begin);
  } else if (const auto* report = std::get_if<WorkDoneProgressReport>(&value)) {
    out["kind"] = "report";
    put_progress_tail(out, *report);
  } else {
    const auto& end = std::get<WorkDoneProgressEnd>(value);
    out["kind"] = "end";
    if (end.message) out["message"] = *end.message;
  }
  return out;
}

json::object to_json(ProgressParams params) {
  json::object out;
  out["token"] = std::move(params.token);
  out["value"] = to_json(params.value);
  return out;
}

std::string make_request_id(std::uint64_t& counter) {
  std::string id = fmt::format("zandrel-{}", counter);
  // 64 bits: the counter cannot wrap within any server's lifetime.
  ++counter;
  return id;
}

std::string send_request(const ClientSender& client, std::uint64_t& counter, std::string_view method,
                         json::value params) {
  std::string id = make_request_id(counter);
  deliver(client, message::Request{message::RequestId(id), std::string(method), std::move(params)});
  return id;
}

void send_notification(const ClientSender& client, std::string_view method, const json::value& params) {
  // A copy into the default storage owns all its memory, whatever resource the
  // caller's value lives on: the writer thread reads it after this returns.
  deliver(client, message::Notification{std::string(method), json::value(params, json::storage_ptr())});
}

void send_publish_diagnostics(const ClientSender& client, PublishDiagnosticsParams params) {
  deliver(client, message::Notification{std::string(kPublishDiagnosticsMethod), to_json(std::move(params))});
}

void send_progress(const ClientSender& client, ProgressParams params) {
  deliver(client, message::Notification{std::string(kProgressMethod), to_json(std::move(params))});
}

}  // namespace zandrel::server
