// Temporary stand-ins for the parts of the server that the event loop and
// server start call but that are not built yet. None of them pretends to do
// the work: requests are refused as unhandled, everything else is dropped or
// only disarms its timer. Each goes away when its real implementation lands.
#include <fmt/format.h>

#include <boost/json.hpp>

#include "server/dispatch.h"
#include "server/server.h"

namespace zandrel::server {

// Until the file operations exist every operation is refused as unknown,
// with the failure code of an operation that cannot be carried out.
void run_fs_job(ClientSender client, std::string operation, message::RequestId id, boost::json::value) {
  auto response =
      message::Response::fail(std::move(id), kHandlerRefused, fmt::format("unknown file system operation {}", operation));
  response.error->data = boost::json::object{{"code", "Unavailable"}};
  (void)client.send(std::move(response));
}

}  // namespace zandrel::server

namespace zandrel::lint_pub {

// Until the lint engine exists lint is off: there is no store to lint with,
// so problem checks publish problems alone.
std::shared_ptr<config::LintConfigStore> update_settings(LintPublisher&, std::string_view, const LintClientSettings&) {
  return nullptr;
}

}  // namespace zandrel::lint_pub
