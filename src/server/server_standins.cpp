// Temporary stand-ins for the parts of the server that the event loop and
// server start call but that are not built yet. None of them pretends to do
// the work: requests are refused as unhandled, everything else is dropped or
// only disarms its timer. Each goes away when its real implementation lands.
#include "server/lint_pub.h"

namespace zandrel::lint_pub {

// Until the lint engine exists lint is off: there is no store to lint with,
// so problem checks publish problems alone.
std::shared_ptr<config::LintConfigStore> update_settings(LintPublisher&, std::string_view, const LintClientSettings&) {
  return nullptr;
}

}  // namespace zandrel::lint_pub
