// Temporary stand-ins for the parts of the server that the event loop and
// server start call but that are not built yet. None of them pretends to do
// the work: requests are refused as unhandled, everything else is dropped or
// only disarms its timer. Each goes away when its real implementation lands.
#include <fmt/format.h>

#include "server/server.h"

namespace zandrel::server {

// Until the request dispatcher exists every request is refused.
void dispatch_request(std::string_view method, ClientSender client, ServerState&, message::Request request) {
  (void)client.send(
      message::Response::fail(std::move(request.id), message::kMethodNotFound, fmt::format("unhandled method {}", method)));
}

// Until the document notifications exist they are dropped.
void handle_notification(std::string_view, ClientSender, ServerState&, message::Notification) {}

// Until the build-file checks exist no check starts (the loop has disarmed
// the timer).
void check_build_files(ServerState&) {}

}  // namespace zandrel::server

namespace zandrel::lint_pub {

// Until the lint engine exists lint is off: there is no store to lint with,
// so problem checks publish problems alone.
std::shared_ptr<config::LintConfigStore> update_settings(LintPublisher&, std::string_view, const LintClientSettings&) {
  return nullptr;
}

}  // namespace zandrel::lint_pub
