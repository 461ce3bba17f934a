// Handler of the status request: the statistics of the job's snapshot.
#include <utility>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/logging.h"
#include "base/panic.h"
#include "server/crash.h"
#include "server/reports/reports.h"
#include "server/dispatch/spawn.h"
#include "server/protocol/transport.h"

namespace zandrel::server {

namespace json = boost::json;

// Computes the snapshot's statistics and turns them into JSON inside the crash guard; a result
// that cannot be written is logged and answered as Failed, and any other result of the guard goes
// through guarded_outcome.
HandlerOutcome handle_status(std::string_view method, const ClientSender& client, json::value params, NoContext,
                             std::shared_ptr<const world::World> snapshot) {
  transport::ConnectionSink sink(client);
  bool unwritable = false;
  std::optional<json::value> value = crash::guard(method, &sink, [&]() -> json::value {
    // No parameter is read: moving them into a local and nulling it frees their memory before the
    // statistics are computed.
    json::value unread = std::move(params);
    unread = nullptr;
    ZCHECK(snapshot != nullptr, "status request without a snapshot");
    Result<json::object> written = reports::status_to_json(world::statistics(*snapshot));
    if (!written.ok()) {
      ZLOG_ERROR("{} failed: the result cannot be written as JSON: {}", method, written.error());
      unwritable = true;
      return nullptr;
    }
    return std::move(written).value();
  });
  // Must come before guarded_outcome: the null returned after a write error is only a placeholder,
  // and without the flag it would be passed on as the request's value.
  if (unwritable) return {HandlerOutcome::Failed{}};
  return guarded_outcome(std::move(value));
}

}  // namespace zandrel::server
